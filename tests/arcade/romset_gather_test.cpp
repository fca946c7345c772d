/*
 * Real files and zips in a temporary folder check how romset contents are collected, hashed and
 * limited. The folder and zip paths fill the same list of FoundFile entries and draw on one
 * GatherBudget. A single oversized file is kept by name without content and the gathering still
 * succeeds, while exceeding the total budget makes the whole call fail.
 */
#include "arcade/romset_gather.h"

#include <gtest/gtest.h>

#include "arcade/romset.h"
#include "romset_fixture.h"

namespace korvane::leland {
namespace {

using testing::make_bytes;
using testing::Member;
using testing::TempDir;
using testing::write_file;
using testing::write_zip;
namespace fs = std::filesystem;

TEST(RomsetGather, ReadWholeFileAcceptsExactlyTheLimit) {
    TempDir dir;
    write_file(dir / "f", make_bytes(1, 100));
    write_file(dir / "empty", {});
    // The 9 is a marker: it must survive the failed read, and the empty file must later replace
    // the old contents with nothing.
    std::vector<uint8_t> out = {9};
    EXPECT_FALSE(read_whole_file(dir / "f", 99, &out));
    EXPECT_EQ(out, std::vector<uint8_t>{9});  // untouched on failure
    EXPECT_FALSE(read_whole_file(dir / "missing", 1000, &out));
    EXPECT_FALSE(read_whole_file(dir.path(), 1000, &out));  // a folder has no file size
    ASSERT_TRUE(read_whole_file(dir / "f", 100, &out));
    EXPECT_EQ(out, make_bytes(1, 100));
    ASSERT_TRUE(read_whole_file(dir / "empty", 0, &out));
    EXPECT_TRUE(out.empty());
}

TEST(RomsetGather, FinalizeGivesCrcAndSha1) {
    FoundFile file;
    file.bytes = {'a', 'b', 'c'};
    finalize(&file);
    EXPECT_EQ(file.crc, 0x352441C2u);
    EXPECT_EQ(file.sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(RomsetGather, ZipMembersByOwnNameFoldersSkippedSizesLimited) {
    TempDir dir;
    const auto a = make_bytes(2, 0x40);
    // Equal bytes compress to far less than their size, yet the budget must drop by the full
    // limit: it counts unpacked bytes.
    const std::vector<uint8_t> at_limit(kRomsetMemberLimit, 7);
    const std::vector<uint8_t> over(kRomsetMemberLimit + 1, 7);
    ASSERT_TRUE(write_zip(dir / "t.zip", {{"roms", {}, true},
                                          {"roms/a.bin", a},
                                          {"x\\y\\b.bin", a},
                                          {"big", at_limit},
                                          {"bigger", over}}));
    std::vector<FoundFile> files;
    std::string error;
    GatherBudget budget{kRomsetTotalLimit, false};
    ASSERT_TRUE(gather_zip(dir / "t.zip", &files, &error, &budget));
    EXPECT_TRUE(error.empty());
    // Five entries give four files, since the folder entry is dropped. The checks by index also
    // require the archive's order to be kept.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name, "a.bin");
    EXPECT_EQ(files[1].name, "b.bin");
    EXPECT_EQ(files[0].bytes, a);
    EXPECT_EQ(files[0].crc, testing::crc_of(a));
    EXPECT_EQ(files[0].sha1, Sha1::hex(a.data(), a.size()));
    EXPECT_EQ(files[2].bytes.size(), kRomsetMemberLimit);
    EXPECT_EQ(files[3].name, "bigger");
    EXPECT_TRUE(files[3].bytes.empty());
    EXPECT_EQ(files[3].crc, 0u);
    EXPECT_TRUE(files[3].sha1.empty());
    // Oversized members cost nothing of the budget.
    EXPECT_EQ(budget.remaining, kRomsetTotalLimit - 2 * a.size() - kRomsetMemberLimit);
}

TEST(RomsetGather, FolderKeepsOversizedFilesWithoutContent) {
    TempDir dir;
    write_file(dir / "small", make_bytes(3, 10));
    {
        // The temporary stream closes at the end of this statement, so the byte is on file before
        // resize_file extends it past the limit.
        std::ofstream(dir / "large").put('x');
        fs::resize_file(dir / "large", kRomsetMemberLimit + 1);
    }
    std::vector<FoundFile> files;
    std::string error;
    GatherBudget budget{kRomsetTotalLimit, false};
    ASSERT_TRUE(gather_dir(dir.path(), &files, &error, &budget));
    ASSERT_EQ(files.size(), 2u);
    // Directory iteration has no fixed order, so the files are told apart by name instead of
    // index.
    for (const FoundFile& f : files) {
        if (f.name == "large") {
            EXPECT_TRUE(f.bytes.empty());
            EXPECT_TRUE(f.sha1.empty());
        } else {
            EXPECT_EQ(f.bytes, make_bytes(3, 10));
        }
    }
    EXPECT_EQ(budget.remaining, kRomsetTotalLimit - 10);
}

TEST(RomsetGather, FailuresLeaveTheirReason) {
    TempDir dir;
    std::vector<FoundFile> files;
    std::string error;
    GatherBudget budget{kRomsetTotalLimit, false};
    EXPECT_FALSE(gather_dir(dir / "none", &files, &error, &budget));
    EXPECT_EQ(error, "could not open the folder");
    EXPECT_FALSE(gather_zip(dir / "none.zip", &files, &error, &budget));
    EXPECT_EQ(error, "could not read the file (missing, unreadable, or larger than 64 MB)");

    ASSERT_TRUE(write_zip(dir / "z.zip", {{"a", make_bytes(4, 100)}, {"b", make_bytes(5, 100)}}));
    // The two members need 200 bytes, one more than this. The first would fit alone, so the empty
    // list below shows that the total is checked up front.
    budget.remaining = 199;
    EXPECT_FALSE(gather_zip(dir / "z.zip", &files, &error, &budget));
    EXPECT_TRUE(budget.exceeded);
    EXPECT_EQ(error, "the romset files are too large in total");
    EXPECT_TRUE(files.empty());  // refused before anything was read
}

}  // namespace
}  // namespace korvane::leland
