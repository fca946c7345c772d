// The shared zip helpers: what opens, what is refused, who closes the
// descriptor, and that a failed write lets its archive go.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/zip.h"
#include "tests/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// F_GETFD fails with EBADF when the number is not an open descriptor; any other error still counts
// as open. errno is looked at only after a failure, so an old value can't mislead.
bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

std::string entry_text(zip_t* zip, uint64_t index) {
    const ZipEntry entry = open_zip_entry(zip, index);
    if (!entry) return "<no entry>";
    std::string text;
    char chunk[16];
    // Chunks of 16 bytes, so a longer entry takes several reads. zip_fread gives 0 at the end and
    // -1 on an error; both end the loop, and an error shows as a text cut short.
    for (zip_int64_t n; (n = zip_fread(entry.get(), chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    return text;
}

TEST(Zip, WrittenEntriesReadBackFromMemoryAndDescriptor) {
    TempDir dir;
    const fs::path file = dir / "two.zip";
    const std::vector<uint8_t> a = bytes_of("first entry"), b = bytes_of("second");
    Zip out = create_zip(file);
    ASSERT_TRUE(out);
    ASSERT_TRUE(add_zip_entry(out.get(), "a.txt", a));
    ASSERT_TRUE(add_zip_entry(out.get(), "dir/b.bin", b));
    // libzip writes the file when the archive is closed, so a and b have to live until here.
    ASSERT_TRUE(save_zip(std::move(out)));

    const std::vector<uint8_t> bytes = read_bytes(file);
    const Zip in_memory = open_zip(std::span<const uint8_t>(bytes));
    ASSERT_TRUE(in_memory);
    ASSERT_EQ(zip_get_num_entries(in_memory.get(), 0), 2);
    EXPECT_STREQ(zip_get_name(in_memory.get(), 1, 0), "dir/b.bin");
    EXPECT_EQ(entry_text(in_memory.get(), 0), "first entry");
    EXPECT_EQ(entry_text(in_memory.get(), 1), "second");
    // Two entries have the indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_FALSE(open_zip_entry(in_memory.get(), 2));

    // The archive takes over the descriptor, so the test doesn't close it.
    const Zip through_fd = open_zip(::open(file.c_str(), O_RDONLY));
    ASSERT_TRUE(through_fd);
    EXPECT_EQ(entry_text(through_fd.get(), 1), "second");
}

TEST(Zip, RefusesWhatIsNoZip) {
    // The end record alone is an empty zip; one byte less is none.
    std::vector<uint8_t> end = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Zip empty = open_zip(std::span<const uint8_t>(end));
    ASSERT_TRUE(empty);
    EXPECT_EQ(zip_get_num_entries(empty.get(), 0), 0);
    EXPECT_FALSE(open_zip(std::span<const uint8_t>(end.data(), end.size() - 1)));
    EXPECT_FALSE(open_zip(std::span<const uint8_t>()));
    const std::vector<uint8_t> text = bytes_of(std::string(64, 'x'));
    EXPECT_FALSE(open_zip(std::span<const uint8_t>(text)));
    // A failed open returns -1, so its result can be passed on unchecked, as the test above does.
    EXPECT_FALSE(open_zip(-1));
}

TEST(Zip, ClosesTheDescriptorOfAFileThatIsNoZip) {
    TempDir dir;
    const fs::path file = dir / "text.zip";
    std::ofstream(file) << std::string(64, 'x');
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(open_zip(fd));
    // Nothing is opened in between, so the number can't have been given to another file.
    EXPECT_FALSE(fd_open(fd));
}

TEST(Zip, FailedAddsAndWritesLetGo) {
    TempDir dir;
    const std::vector<uint8_t> bytes = bytes_of("x");
    Zip twice = create_zip(dir / "twice.zip");
    ASSERT_TRUE(twice);
    ASSERT_TRUE(add_zip_entry(twice.get(), "same", bytes));
    // A second entry of the same name is refused, not put in place of the first.
    EXPECT_FALSE(add_zip_entry(twice.get(), "same", bytes));

    const fs::path gone = dir / "gone";
    fs::create_directory(gone);
    Zip lost = create_zip(gone / "lost.zip");
    ASSERT_TRUE(lost);
    ASSERT_TRUE(add_zip_entry(lost.get(), "a", bytes));
    // remove takes only an empty folder, so this also relies on create_zip having put no file
    // there yet. The save then has no folder to write into and must fail.
    fs::remove(gone);
    EXPECT_FALSE(save_zip(std::move(lost)));
}

}  // namespace
}  // namespace korvane
