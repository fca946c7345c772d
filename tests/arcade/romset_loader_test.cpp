/*
 * Runs load_romset on small zips and folders built in a temporary directory and compares the
 * report with exact expectations: chosen version, complete sets, status per row, extra files and
 * text. Sets supplies a synthetic table whose sets share files; a test takes a set's member list,
 * renames, damages or drops entries, writes the result to disk and passes the path to Sets::load.
 * The path's name matters, because a set's name steers the version choice and turns an item beside
 * the source into a neighbour that can lend content. Tests that pass no table options run against
 * the built-in sets and limits. A successful load fills the Romset passed in, a failed one must
 * leave it as it was.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "arcade/romset.h"
#include "romset_fixture.h"

namespace korvane::leland {
namespace {

using testing::make_bytes;
using testing::Member;
using testing::SyntheticTable;
using testing::TempDir;
using testing::write_file;
using testing::write_zip;
namespace fs = std::filesystem;

constexpr LoadMode C = LoadMode::Contiguous;
// Byte i of such a row lands at offset + 2 * i, so two rows one byte apart interleave.
constexpr LoadMode E = LoadMode::EveryOtherByte;
// Starts with the quote that closes the set name, so expectations end in "Closest set: MAME
// 'alpha" followed by this text.
constexpr char kSupported[] =
    "'. Supported: korvane (rev 4), korvane3 (rev 3), korvanem (Mile-Kit), korvanem2p "
    "(Mile-Kit, 2 players).\n";

// Four small sets shaped like the real ones: alpha and beta share a master
// row and the EEPROM, gamma shares them as well, delta has a row nobody knows.
struct Sets {
    SyntheticTable table;
    // One vector serves several rows, which is what makes the file shared: a single copy on disk
    // can satisfy the row in alpha, beta and gamma alike.
    std::vector<uint8_t> shared_m1 = make_bytes(1, 0x100);
    std::vector<uint8_t> shared_ee = make_bytes(2, 0x80);

    // The row order here is the order of report.checks, and tests index members by it. The sizes
    // matter as well: alpha adds up to 0x100 + 0x100 + 3 * 0x80 = 0x380 bytes, beta and gamma to
    // 0x2C0 each, and the cap tests use these sums to the byte.
    Sets() {
        table.add_set(GameVersion::Rev4, "alpha", "Alpha (rev 4)", 0x80000,
                      {{"alpha_m0.bin", Region::Master, 0x0000, C, make_bytes(10, 0x100)},
                       {"shared_m1.bin", Region::Master, 0x1000, C, shared_m1},
                       {"alpha_hi.bin", Region::AudioCpu, 0x40001, E, make_bytes(11, 0x80)},
                       {"alpha_lo.bin", Region::AudioCpu, 0x40000, E, make_bytes(12, 0x80)},
                       {"shared.ee", Region::Eeprom, 0, C, shared_ee}});
        // Beta comes second, so it loses to alpha wherever table order decides. Its four rows
        // against alpha's five also let a test tell a count of matches from a share of them.
        table.add_set(GameVersion::Rev3, "beta", "Beta (rev 3)", 0x80000,
                      {{"beta_m0.bin", Region::Master, 0x0000, C, make_bytes(20, 0x100)},
                       {"shared_m1.bin", Region::Master, 0x1000, C, shared_m1},
                       {"beta_s.bin", Region::Slave, 0x100, C, make_bytes(21, 0x40)},
                       {"shared.ee", Region::Eeprom, 0, C, shared_ee}});
        // The slave region is 0x90000 bytes here instead of 0x80000, which shows whether a loaded
        // Romset is sized by its set or by the general region table.
        table.add_set(GameVersion::MileKit, "gamma", "Gamma Mile-Kit", 0x90000,
                      {{"gamma_m0.bin", Region::Master, 0x0000, C, make_bytes(30, 0x100)},
                       {"shared_m1.bin", Region::Master, 0x1000, C, shared_m1},
                       {"gamma_s.bin", Region::Slave, 0x20000, C, make_bytes(31, 0x40)},
                       {"shared.ee", Region::Eeprom, 0, C, shared_ee}});
        table.add_set(GameVersion::MileKit2P, "delta", "Delta Mile-Kit (2 players)", 0x90000,
                      {{"delta_m0.bin", Region::Master, 0x0000, C, make_bytes(40, 0x100)},
                       // Not known: even a file of exactly this content cannot match it.
                       {"", Region::Master, 0x1000, C, make_bytes(41, 0x100)},
                       {"shared.ee", Region::Eeprom, 0, C, shared_ee}});
    }
    std::vector<Member> members(size_t set) const { return table.members(set); }
    // Loads against this table instead of the built-in one. With out left null only the report is
    // produced; limit replaces the cap on total bytes so that tests can reach it with tiny files.
    RomsetReport load(const fs::path& source, Romset* out = nullptr,
                      std::optional<GameVersion> wanted = std::nullopt,
                      uint64_t limit = kRomsetTotalLimit) const {
        RomsetLoadOptions options = table.options();
        options.total_limit = limit;
        return load_romset(source, out, wanted, options);
    }
};

// Gives the first line of details(). The path goes in unescaped, so this helper suits only paths
// without control characters.
std::string source_line(const fs::path& path) { return "Source: " + to_utf8(path) + "\n"; }

// Flattens the checks to their statuses in row order, so that one comparison covers a whole set.
std::vector<RomStatus> statuses(const RomsetReport& report) {
    std::vector<RomStatus> out;
    for (const RomCheck& check : report.checks) out.push_back(check.status);
    return out;
}

TEST(RomsetLoader, FilesAreFoundByContentUnderOtherNamesAndPlaced) {
    Sets s;
    TempDir dir;
    // The list keeps the table's row order, so chip0 must be found for row 0, chip1 for row 1 and
    // so on, although no name gives a hint.
    std::vector<Member> renamed = s.members(0);
    for (size_t i = 0; i < renamed.size(); ++i) renamed[i].name = "chip" + std::to_string(i);
    // The stem "mine" names no set, so Rev4 has to come from the content.
    const fs::path zip = dir / "mine.zip";
    ASSERT_TRUE(write_zip(zip, renamed));

    Romset romset;
    const RomsetReport report = s.load(zip, &romset);
    ASSERT_TRUE(report.ok()) << report.details();
    EXPECT_EQ(report.version, GameVersion::Rev4);
    EXPECT_EQ(report.complete, std::vector<GameVersion>{GameVersion::Rev4});
    EXPECT_TRUE(report.extra.empty());
    for (size_t i = 0; i < report.checks.size(); ++i)
        EXPECT_EQ(report.checks[i].found, "chip" + std::to_string(i));
    EXPECT_EQ(report.summary(), "Romset OK: all 5 files verified (Alpha (rev 4))");
    EXPECT_EQ(report.details(), source_line(zip) + report.summary() + "\n");

    // Placement: contiguous rows at their offsets, the audio pair interleaved,
    // the rest zero, sizes from the region table and the set's slave size.
    EXPECT_EQ(romset.version, GameVersion::Rev4);
    for (int r = 0; r < kRegionCount; ++r)
        EXPECT_EQ(romset.regions[r].size(), r == 1 ? 0x80000u : kRegionSizes[r]) << r;
    // Starts from zeroed regions and places the rows by hand. Comparing whole regions then also
    // catches a stray byte written outside a row.
    Romset expected = Romset::blank(s.table.sets()[0]);
    // Writes byte i to at + i * step. With step 2, the row at 0x40001 fills 0x40001, 0x40003 and
    // onwards, and its partner at 0x40000 fills the even addresses; 0x80 bytes each make up
    // 0x40000 to 0x400FF.
    auto put = [&](Region region, size_t at, const std::vector<uint8_t>& bytes, size_t step) {
        for (size_t i = 0; i < bytes.size(); ++i) expected.region(region)[at + i * step] = bytes[i];
    };
    put(Region::Master, 0, s.table.content(0, 0), 1);
    put(Region::Master, 0x1000, s.shared_m1, 1);
    put(Region::AudioCpu, 0x40001, s.table.content(0, 2), 2);
    put(Region::AudioCpu, 0x40000, s.table.content(0, 3), 2);
    put(Region::Eeprom, 0, s.shared_ee, 1);
    EXPECT_EQ(romset.regions, expected.regions);

    // Without a Romset the report is the same.
    const RomsetReport bare = s.load(zip, nullptr);
    EXPECT_EQ(bare.details(), report.details());
    EXPECT_EQ(statuses(bare), statuses(report));
}

// A row that finds no file by content falls back to the name, ignoring case. The fallback never
// verifies the row; it only turns MISSING into a reason, and "(as ...)" is added when the file's
// spelling differs from the row's.
TEST(RomsetLoader, WrongContentIsReportedByNameWithTheActualName) {
    Sets s;
    TempDir dir;
    std::vector<Member> files = s.members(0);
    files[0] = {"ALPHA_M0.BIN", make_bytes(99, 0x100)};  // same size, other content
    files[3] = {"alpha_lo.bin", make_bytes(12, 0x7F)};   // other size, exact name
    files.pop_back();                                    // shared.ee missing
    files.push_back({"readme.txt", {'h', 'i'}});
    const fs::path zip = dir / "mixed.zip";
    ASSERT_TRUE(write_zip(zip, files));

    // Uses a version other than the expected Rev4 and one marked byte, so that either a partial
    // fill or a reset by the failed load would show.
    Romset untouched = Romset::blank(GameVersion::MileKit);
    untouched.regions[0][5] = 0x77;
    Romset romset = untouched;
    const RomsetReport report = s.load(zip, &romset);
    EXPECT_FALSE(report.ok());
    EXPECT_TRUE(report.complete.empty());
    // Alpha is still the closest set: two of its rows verify, while beta and gamma only get the
    // shared master row.
    EXPECT_EQ(report.version, GameVersion::Rev4);
    EXPECT_EQ(statuses(report),
              (std::vector<RomStatus>{RomStatus::WrongChecksum, RomStatus::Ok, RomStatus::Ok,
                                      RomStatus::WrongSize, RomStatus::Missing}));
    // Pins the order of the text: source, summary, failing rows in table order, extra files, then
    // the closest set. Rows that verify are not listed.
    EXPECT_EQ(report.details(), source_line(zip) +
                                    "Romset problem: 2 of 5 files verified\n"
                                    "  alpha_m0.bin: WRONG CHECKSUM (as ALPHA_M0.BIN)\n"
                                    "  alpha_lo.bin: WRONG SIZE\n"
                                    "  shared.ee: MISSING\n"
                                    "Files not part of this set: readme.txt\n"
                                    "Closest set: MAME 'alpha" +
                                    kSupported);
    EXPECT_EQ(romset.regions, untouched.regions);
    EXPECT_EQ(romset.version, untouched.version);
}

// Two files whose names differ only in case compete for row 0, and neither has its content. The
// later one in the zip is reported; the earlier one becomes an extra file.
TEST(RomsetLoader, LaterOwnFileWinsTheNameIndex) {
    Sets s;
    TempDir dir;
    std::vector<Member> files = s.members(1);
    // The sizes tell the two apart: this file has 0x10 bytes and would give WrongSize, while the
    // later one has the row's 0x100 bytes and gives WrongChecksum.
    files[0] = {"beta_m0.bin", make_bytes(5, 0x10)};
    files.push_back({"Beta_M0.bin", make_bytes(6, 0x100)});
    const fs::path zip = dir / "dup.zip";
    ASSERT_TRUE(write_zip(zip, files));
    const RomsetReport report = s.load(zip);
    ASSERT_EQ(report.version, GameVersion::Rev3);
    EXPECT_EQ(report.checks[0].status, RomStatus::WrongChecksum);
    EXPECT_EQ(report.checks[0].found, "Beta_M0.bin");
    EXPECT_EQ(report.extra, std::vector<std::string>{"beta_m0.bin"});
}

TEST(RomsetLoader, KnownDigestMustMatchAndUnknownRowsNeverMatch) {
    SyntheticTable table;
    const auto a = make_bytes(1, 0x40), b = make_bytes(2, 0x40), c = make_bytes(3, 0x40);
    // The bad.bin row states a digest of its own, so a file with the right name, size and bytes
    // still fails while that digest disagrees. The row without a name cannot match even its own
    // content c: it stays Missing and third.bin counts as extra.
    table.add_set(GameVersion::Rev4, "alpha", "A", 0x80000,
                  {{"good.bin", Region::Master, 0, C, a},
                   {"bad.bin", Region::Master, 0x40, C, b, std::string(40, '0')},
                   {"", Region::Master, 0x80, C, c}});
    TempDir dir;
    const fs::path zip = dir / "alpha.zip";
    ASSERT_TRUE(write_zip(zip, {{"good.bin", a}, {"bad.bin", b}, {"third.bin", c}}));
    const RomsetReport report = load_romset(zip, nullptr, std::nullopt, table.options());
    EXPECT_EQ(statuses(report), (std::vector<RomStatus>{RomStatus::Ok, RomStatus::WrongChecksum,
                                                        RomStatus::Missing}));
    EXPECT_EQ(report.extra, std::vector<std::string>{"third.bin"});
}

// The source lacks two files that its neighbour alpha.zip holds, and the load must succeed by
// reading them from there.
TEST(RomsetLoader, MissingSetFilesAreBorrowedFromANeighbouringSet) {
    Sets s;
    TempDir dir;
    std::vector<Member> gamma = s.members(2);
    // Erases from the back, so that index 1 still means shared_m1.bin afterwards.
    gamma.erase(gamma.begin() + 3);  // shared.ee
    gamma.erase(gamma.begin() + 1);  // shared_m1.bin
    ASSERT_TRUE(write_zip(dir / "gamma.zip", gamma));
    ASSERT_TRUE(write_zip(dir / "alpha.zip", s.members(0)));

    Romset romset;
    const RomsetReport report = s.load(dir / "gamma.zip", &romset);
    ASSERT_TRUE(report.ok()) << report.details();
    EXPECT_EQ(report.version, GameVersion::MileKit);
    // Alpha is listed too, since its zip beside the source supplies its five files. The order is
    // that of the table, yet the version is MileKit because the source is named gamma.
    EXPECT_EQ(report.complete, (std::vector<GameVersion>{GameVersion::Rev4, GameVersion::MileKit}));
    // What a neighbour holds beyond the rows needed is not reported as extra.
    EXPECT_TRUE(report.extra.empty());
    EXPECT_EQ(report.checks[1].found, "shared_m1.bin");
    EXPECT_EQ(romset.region(Region::Slave).size(), 0x90000u);
    EXPECT_EQ(romset.region(Region::Eeprom), s.shared_ee);
}

TEST(RomsetLoader, NeighbourFilesCountByContentOnlyAndOwnFilesComeFirst) {
    Sets s;
    TempDir dir;
    std::vector<Member> gamma = s.members(2);
    // Renamed before the erase below, which moves this entry to index 2.
    gamma[3].name = "my.ee";         // shared.ee under its own name
    gamma.erase(gamma.begin() + 2);  // gamma_s.bin
    ASSERT_TRUE(write_zip(dir / "gamma.zip", gamma));
    // This gamma_s.bin has the row's name and its size of 0x40 but other content. In the source it
    // would be WrongChecksum; in a neighbour it must not count.
    ASSERT_TRUE(write_zip(dir / "alpha.zip",
                          {{"shared.ee", s.shared_ee}, {"gamma_s.bin", make_bytes(77, 0x40)}}));

    const RomsetReport report = s.load(dir / "gamma.zip");
    ASSERT_EQ(report.version, GameVersion::MileKit);
    EXPECT_EQ(report.checks[2].status, RomStatus::Missing);  // a neighbour's name is no match
    EXPECT_EQ(report.checks[2].found, "");
    // Both archives hold this content, and alpha's copy even has the row's name. The source's own
    // copy still wins.
    EXPECT_EQ(report.checks[3].found, "my.ee");
}

TEST(RomsetLoader, NeighbourKindsMustFitTheirNames) {
    Sets s;
    TempDir dir;
    std::vector<Member> gamma = s.members(2);
    gamma.erase(gamma.begin() + 1);  // shared_m1.bin, which only alpha could lend
    ASSERT_TRUE(write_zip(dir / "gamma.zip", gamma));

    // A folder named like a zip and a zip named like a folder are not neighbours.
    fs::create_directory(dir / "alpha.zip");
    write_file(dir / "alpha.zip" / "shared_m1.bin", s.shared_m1);
    // With a folder called alpha.zip and an archive called alpha, both hold the missing bytes, so
    // this load fails only because neither kind fits its name.
    ASSERT_TRUE(write_zip(dir / "alpha", s.members(0)));
    EXPECT_FALSE(s.load(dir / "gamma.zip").ok());

    // A folder without suffix is.
    fs::remove_all(dir / "alpha.zip");
    fs::remove(dir / "alpha");
    fs::create_directory(dir / "beta");
    // A neighbour need not be complete or use the table's file names: this folder holds a single
    // file under another name, and that is enough for the missing row.
    write_file(dir / "beta" / "lent.bin", s.shared_m1);
    const RomsetReport report = s.load(dir / "gamma.zip");
    EXPECT_TRUE(report.ok()) << report.details();
    EXPECT_EQ(report.checks[1].found, "lent.bin");
}

// Zips in the source folder that are named after a set are opened and their members searched. They
// do not appear as extra files themselves.
TEST(RomsetLoader, FolderOfSetZipsFindsEverySetAndHidesTheZips) {
    Sets s;
    TempDir dir;
    const fs::path sets = dir / "collection";
    fs::create_directory(sets);
    for (size_t i = 0; i < 4; ++i)
        ASSERT_TRUE(write_zip(sets / (std::string(s.table.sets()[i].name) + ".zip"), s.members(i)));
    // Named after no set, so it is treated as a plain file and reported as extra.
    ASSERT_TRUE(write_zip(sets / "notes.zip", {{"n.txt", {'x'}}}));

    for (const fs::path& source : {sets, fs::path(sets.string() + "/")}) {
        SCOPED_TRACE(source.string());
        const RomsetReport report = s.load(source);
        EXPECT_TRUE(report.ok());
        // Delta is absent although its zip is there, because its unknown row can never be
        // satisfied.
        EXPECT_EQ(report.complete, (std::vector<GameVersion>{GameVersion::Rev4, GameVersion::Rev3,
                                                             GameVersion::MileKit}));
        EXPECT_EQ(report.version, GameVersion::Rev4);
        EXPECT_EQ(report.extra, std::vector<std::string>{"notes.zip"});
        // An OK report ends after the summary, even though notes.zip is in the extra list.
        EXPECT_EQ(report.details(), source_line(source) + report.summary() + "\n");
    }
}

// For a path ending in a separator, std::filesystem gives an empty stem and the folder itself as
// parent_path. Taken literally, that would lose the set name and look for neighbours inside the
// folder instead of beside it.
TEST(RomsetLoader, TrailingSeparatorNamesTheFolderForStemAndNeighbours) {
    Sets s;
    TempDir dir;
    // Beta's own files in a folder named after it; what it shares lies beside it.
    const fs::path beta = dir / "beta";
    fs::create_directory(beta);
    // Keeps the names that start with "beta", so the shared master row and the EEPROM must come
    // from alpha.zip.
    for (const Member& m : s.members(1))
        if (m.name.rfind("beta", 0) == 0) write_file(beta / m.name, m.bytes);
    ASSERT_TRUE(write_zip(dir / "alpha.zip", s.members(0)));

    for (const std::string suffix : {"", "/", "//"}) {
        SCOPED_TRACE("suffix '" + suffix + "'");
        const RomsetReport report = s.load(fs::path(beta.string() + suffix));
        EXPECT_TRUE(report.ok());
        // Alpha is complete as well and earlier in the table, so Rev3 can come only from the name.
        EXPECT_EQ(report.version, GameVersion::Rev3);  // by the folder's name
        EXPECT_EQ(to_utf8(report.source), beta.string() + suffix);
    }
}

// "beta/." and "./" inside beta name beta just as "beta/" does.
TEST(RomsetLoader, DotElementsNameTheFolderTheyReach) {
    Sets s;
    TempDir dir;
    const fs::path beta = dir / "beta";
    // The subfolder has to exist for "sub/.." to resolve. It adds nothing to the set.
    fs::create_directories(beta / "sub");
    for (const Member& m : s.members(1))
        if (m.name.rfind("beta", 0) == 0) write_file(beta / m.name, m.bytes);
    ASSERT_TRUE(write_zip(dir / "alpha.zip", s.members(0)));

    // Remembers the working directory before the test changes it. Declared after dir, it is
    // destroyed first, so the process has left the temporary folder before that goes away. The
    // error_code overload keeps the destructor from throwing.
    struct Cwd {
        fs::path saved = fs::current_path();
        ~Cwd() {
            std::error_code ec;
            fs::current_path(saved, ec);
        }
    } restore;
    fs::current_path(beta);
    // The last two are relative and contain no folder name at all; they reach beta only through
    // the working directory.
    const std::string sources[] = {beta.string() + "/.", beta.string() + "/./",
                                   (beta / "sub" / "..").string(), ".", "./"};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const RomsetReport report = s.load(source);
        EXPECT_TRUE(report.ok()) << report.details();
        EXPECT_EQ(report.version, GameVersion::Rev3);
        EXPECT_EQ(to_utf8(report.source), source);
    }
}

// Alpha.zip and beta.zip are neighbours of each source used here, so both sets are complete in
// every case and only the choice between them varies.
TEST(RomsetLoader, VersionChoiceFollowsWantedThenStemThenTableOrder) {
    Sets s;
    TempDir dir;
    ASSERT_TRUE(write_zip(dir / "alpha.zip", s.members(0)));
    ASSERT_TRUE(write_zip(dir / "beta.zip", s.members(1)));
    fs::copy_file(dir / "beta.zip", dir / "Mine.zip");
    // copy_file refuses an existing target, so this needs a file system that tells BETA.ZIP from
    // beta.zip.
    fs::copy_file(dir / "beta.zip", dir / "BETA.ZIP");
    struct Case {
        const char* source;
        std::optional<GameVersion> wanted;
        GameVersion chosen;
    };
    // The fourth case shows that an incomplete wanted set is passed over for the stem, not
    // reported as a failure. The last shows that a wanted set beats the stem even when its files
    // come from a neighbour.
    const Case cases[] = {
        {"beta.zip", std::nullopt, GameVersion::Rev3},
        {"BETA.ZIP", std::nullopt, GameVersion::Rev3},          // the stem ignores case
        {"beta.zip", GameVersion::Rev4, GameVersion::Rev4},     // wanted and complete
        {"beta.zip", GameVersion::MileKit, GameVersion::Rev3},  // wanted but incomplete
        {"Mine.zip", std::nullopt, GameVersion::Rev4},          // first complete
        {"alpha.zip", GameVersion::Rev3, GameVersion::Rev3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Romset romset;
        const RomsetReport report = s.load(dir / c.source, &romset, c.wanted);
        ASSERT_TRUE(report.ok());
        EXPECT_EQ(report.complete,
                  (std::vector<GameVersion>{GameVersion::Rev4, GameVersion::Rev3}));
        EXPECT_EQ(report.version, c.chosen);
        // The filled Romset must follow the same choice as the report.
        EXPECT_EQ(romset.version, c.chosen);
    }
}

TEST(RomsetLoader, ClosestSetIsTheBestScoreEarlierOnATie) {
    Sets s;
    TempDir dir;
    const std::vector<Member> beta = s.members(1);
    // These are beta's own two files, so beta scores 2 and the other sets 0.
    ASSERT_TRUE(write_zip(dir / "two.zip", {beta[0], beta[2]}));
    const RomsetReport two = s.load(dir / "two.zip");
    EXPECT_EQ(two.version, GameVersion::Rev3);
    // Both files belong to the chosen set, so the text has neither an extra-files line nor a
    // closest-set line.
    EXPECT_EQ(two.details(), source_line(dir / "two.zip") +
                                 "Romset problem: 2 of 4 files verified\n"
                                 "  shared_m1.bin: MISSING\n"
                                 "  shared.ee: MISSING\n");

    // Alpha and beta verify one row each. The score is that count and not a share: beta's 1 of 4
    // would beat alpha's 1 of 5, yet alpha wins as the earlier set.
    ASSERT_TRUE(write_zip(dir / "tie.zip", {beta[0], s.members(0)[0]}));
    const RomsetReport tie = s.load(dir / "tie.zip");
    EXPECT_EQ(tie.version, GameVersion::Rev4);
    EXPECT_EQ(tie.details(), source_line(dir / "tie.zip") +
                                 "Romset problem: 1 of 5 files verified\n"
                                 "  shared_m1.bin: MISSING\n"
                                 "  alpha_hi.bin: MISSING\n"
                                 "  alpha_lo.bin: MISSING\n"
                                 "  shared.ee: MISSING\n"
                                 "Files not part of this set: beta_m0.bin\n"
                                 "Closest set: MAME 'alpha" +
                                 kSupported);
}

TEST(RomsetLoader, EmptyZipGivesTheRev4ChecksAllMissing) {
    TempDir dir;
    const fs::path zip = dir / "empty.zip";
    ASSERT_TRUE(write_zip(zip, {}));
    // No options are passed, so the built-in sets apply. With nothing found they tie at zero, and
    // the first one supplies the checks.
    const RomsetReport report = load_romset(zip, nullptr, std::nullopt);
    // An archive without members is still a valid zip and counts as opened, unlike the zero-byte
    // file in the next test.
    EXPECT_TRUE(report.opened);
    EXPECT_FALSE(report.ok());
    EXPECT_EQ(report.version, GameVersion::Rev4);
    ASSERT_EQ(report.checks.size(), 24u);
    std::string expected = source_line(zip) + "Romset problem: 0 of 24 files verified\n";
    for (const RomEntry& row : korvane_rev4_entries())
        expected += std::string("  ") + row.name + ": MISSING\n";
    EXPECT_EQ(report.details(), expected);
}

TEST(RomsetLoader, UnreadableSourcesFailWithTheirReason) {
    TempDir dir;
    write_file(dir / "text.zip", std::vector<uint8_t>(100, 'a'));
    write_file(dir / "zero.zip", {});
    {
        // The temporary stream closes at the end of this statement, so the file exists and is
        // flushed before it is resized to one byte over the limit.
        std::ofstream(dir / "huge.zip").put('x');
        fs::resize_file(dir / "huge.zip", kRomsetZipLimit + 1);  // sparse
    }
    struct Case {
        const char* name;
        const char* reason;
    };
    // The huge file is no zip either, but it must get the reading reason, so its size counts
    // before its format.
    const Case cases[] = {
        {"nothing-here.zip", "could not read the file (missing, unreadable, or larger than 64 MB)"},
        {"huge.zip", "could not read the file (missing, unreadable, or larger than 64 MB)"},
        {"text.zip", "not a valid .zip file"},
        {"zero.zip", "not a valid .zip file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Romset romset = Romset::blank(GameVersion::Rev3);
        const RomsetReport report = load_romset(dir / c.name, &romset, std::nullopt);
        EXPECT_FALSE(report.opened);
        EXPECT_FALSE(report.ok());
        // Nothing was compared, so there are no rows to list, and the summary carries the reason
        // instead.
        EXPECT_TRUE(report.checks.empty());
        EXPECT_EQ(report.summary(), std::string("Could not open romset: ") + c.reason);
        EXPECT_EQ(report.details(), source_line(dir / c.name) + report.summary() + "\n");
        EXPECT_EQ(romset.version, GameVersion::Rev3);
    }
}

TEST(RomsetLoader, UnreadableFolderFails) {
    // Root passes permission checks, so the folder would open and the test would prove nothing.
    if (geteuid() == 0) GTEST_SKIP() << "running as root: every folder is readable";
    TempDir dir;
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::none);
    const RomsetReport report = load_romset(dir / "locked", nullptr, std::nullopt);
    // Restored straight after the load and before the check, so the folder does not stay locked
    // whatever the outcome.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(report.summary(), "Could not open romset: could not open the folder");
}

TEST(RomsetLoader, OversizedAndDamagedMembersMatchByNameOnly) {
    Sets s;
    TempDir dir;
    std::vector<Member> files = s.members(0);
    // One byte over the member limit, so the content is not used and only the name can link it to
    // its row.
    files[0].bytes.assign(kRomsetMemberLimit + 1, 0);  // alpha_m0.bin
    // Stored without compression, its bytes appear verbatim in the archive, where the search below
    // can find them.
    files[2].stored = true;                            // alpha_hi.bin, damaged below
    const fs::path zip = dir / "alpha.zip";
    ASSERT_TRUE(write_zip(zip, files));

    // Flip one byte of the stored member's data: libzip then refuses its CRC.
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(zip, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto& hi = files[2].bytes;
    const auto at = std::search(bytes.begin(), bytes.end(), hi.begin(), hi.end());
    ASSERT_NE(at, bytes.end());
    // Changes a byte inside the member's data and keeps the archive's length, so the zip still
    // opens and only this member fails.
    at[10] ^= 0xFF;
    write_file(zip, bytes);

    const RomsetReport report = s.load(zip);
    EXPECT_TRUE(report.opened);
    // The oversized member is taken as 0 bytes; the damaged one keeps the
    // size its archive states, so its content is what is wrong.
    EXPECT_EQ(statuses(report),
              (std::vector<RomStatus>{RomStatus::WrongSize, RomStatus::Ok, RomStatus::WrongChecksum,
                                      RomStatus::Ok, RomStatus::Ok}));
    // The two bad members were matched by name, so they belong to rows and are not extra.
    EXPECT_TRUE(report.extra.empty());

    // Damaged with a stated size that is not the row's: the size is wrong too.
    files[2].bytes.push_back(0);
    ASSERT_TRUE(write_zip(zip, files));
    bytes.clear();
    {
        std::ifstream in(zip, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // hi refers to the vector in files[2], so it now includes the added byte and the search looks
    // for the 0x81-byte member.
    const auto again = std::search(bytes.begin(), bytes.end(), hi.begin(), hi.end());
    ASSERT_NE(again, bytes.end());
    again[10] ^= 0xFF;
    write_file(zip, bytes);
    EXPECT_EQ(s.load(zip).checks[2].status, RomStatus::WrongSize);
}

TEST(RomsetLoader, ReportEscapesControlCharactersInNames) {
    Sets s;
    TempDir dir;
    std::vector<Member> files = s.members(0);
    files[1] = {"SHARED_M1.BIN", make_bytes(77, 0x10)};  // matched by name
    // Printed raw, the line break in this name would start a line that reads like a successful
    // summary.
    files.push_back({"x\nRomset OK: all 5 files verified (Alpha (rev 4))", {3}});
    // Covers a carriage return, an escape sequence, DEL and U+009B, a control character that takes
    // two bytes in UTF-8. Both of its bytes are escaped.
    files.push_back({std::string("note\r\x1b[2J\x7f\xc2\x9b.txt"), {1}});
    files.push_back({"caf\xc3\xa9.txt", {2}});  // printable UTF-8 stays
    const fs::path folder = dir / "odd\nname";
    fs::create_directory(folder);
    for (const Member& m : files) write_file(folder / m.name, m.bytes);

    const RomsetReport report = s.load(folder);
    ASSERT_FALSE(report.ok());
    const std::string text = report.details();
    std::vector<std::string> lines;
    // Splits at line breaks. The loop relies on the text ending in one, so that each find succeeds
    // and no empty last line appears.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "Source: " + to_utf8(dir.path()) + "/odd\\x0aname");
    EXPECT_EQ(lines[1], "Romset problem: 4 of 5 files verified");
    EXPECT_EQ(lines[2], "  shared_m1.bin: WRONG SIZE (as SHARED_M1.BIN)");
    // Searches within the line instead of comparing it whole, since a folder's listing order is
    // unspecified and the three extra names may come in any order.
    EXPECT_NE(lines[3].find(" x\\x0aRomset OK: all 5 files verified (Alpha (rev 4))"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(" note\\x0d\\x1b[2J\\x7f\\xc2\\x9b.txt"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(" caf\xc3\xa9.txt"), std::string::npos) << lines[3];
    for (const std::string& line : lines) EXPECT_NE(line.rfind("Romset OK", 0), 0u) << line;
    // The names themselves stay as they are.
    EXPECT_EQ(report.extra.size(), 3u);
    // files[5] is the first name added after alpha's five. The list keeps it raw, so escaping
    // belongs to the text alone.
    EXPECT_EQ(std::count(report.extra.begin(), report.extra.end(), files[5].name), 1);
}

TEST(RomsetLoader, FolderSourceTakesFilesAndLinksButNotSubfolders) {
    Sets s;
    TempDir dir;
    const fs::path set = dir / "mine";
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(set);
    fs::create_directory(elsewhere);
    const std::vector<Member> alpha = s.members(0);
    for (size_t i = 0; i < alpha.size(); ++i) {
        if (i == 3) {
            write_file(elsewhere / alpha[i].name, alpha[i].bytes);
            // The link has a name of its own, and the report must give that name and not the
            // target's.
            fs::create_symlink(elsewhere / alpha[i].name, set / "lo-link");
        } else {
            write_file(set / alpha[i].name, alpha[i].bytes);
        }
    }
    fs::create_directory(set / "nested");
    write_file(set / "nested" / "inner.bin", {1, 2, 3});
    // The target does not exist. Such a link must neither fail the load nor show up as extra, and
    // the same goes for the nested folder.
    fs::create_symlink(dir / "gone", set / "dangling");

    Romset romset;
    const RomsetReport report = s.load(set, &romset);
    ASSERT_TRUE(report.ok()) << report.details();
    EXPECT_EQ(report.checks[3].found, "lo-link");
    EXPECT_TRUE(report.extra.empty());
    // The linked row starts at 0x40000 and takes every other byte, so its byte 1 sits at 0x40002.
    EXPECT_EQ(romset.region(Region::AudioCpu)[0x40002], alpha[3].bytes[1]);
}

TEST(RomsetLoader, TotalBytesOfSourceAndNeighboursAreCapped) {
    Sets s;
    TempDir dir;
    const std::string too_large = "Could not open romset: the romset files are too large in total";
    ASSERT_TRUE(write_zip(dir / "alpha.zip", s.members(0)));  // 0x380 bytes of members
    ASSERT_TRUE(write_zip(dir / "gamma.zip", s.members(2)));  // 0x2C0 bytes

    // The cap is inclusive: 0x380 + 0x2C0 = 0x640 bytes are allowed exactly, so alpha is read too
    // and appears as complete. One byte less drops alpha below.
    const RomsetReport both = s.load(dir / "gamma.zip", nullptr, std::nullopt, 0x380 + 0x2C0);
    EXPECT_EQ(both.summary(), "Romset OK: all 4 files verified (Gamma Mile-Kit)");
    EXPECT_EQ(both.complete, (std::vector<GameVersion>{GameVersion::Rev4, GameVersion::MileKit}));
    // A neighbour that would pass the cap is left out, silently.
    const RomsetReport alone = s.load(dir / "gamma.zip", nullptr, std::nullopt, 0x380 + 0x2C0 - 1);
    EXPECT_EQ(alone.summary(), "Romset OK: all 4 files verified (Gamma Mile-Kit)");
    EXPECT_EQ(alone.complete, std::vector<GameVersion>{GameVersion::MileKit});
    EXPECT_TRUE(alone.error.empty());
    // The source alone is over.
    Romset romset = Romset::blank(GameVersion::Rev3);
    // The limit is one byte under gamma's own 0x2C0. Unlike a neighbour, a source over the cap
    // fails the load.
    const RomsetReport own = s.load(dir / "gamma.zip", &romset, std::nullopt, 0x2BF);
    EXPECT_FALSE(own.opened);
    EXPECT_EQ(own.summary(), too_large);
    EXPECT_EQ(romset.version, GameVersion::Rev3);
}

TEST(RomsetLoader, NeighbourOverTheCapIsSkippedAndTheNextStillCounts) {
    Sets s;
    TempDir dir;
    // gamma lacks the files it shares; alpha (first in table order) holds
    // them but is padded past the cap, beta holds them and fits.
    std::vector<Member> alpha = s.members(0);
    // Brings alpha to 0x1380 bytes, far over the cap of 0x400 used below.
    alpha.push_back({"padding.bin", make_bytes(3, 0x1000)});
    ASSERT_TRUE(write_zip(dir / "alpha.zip", alpha));
    ASSERT_TRUE(write_zip(dir / "beta.zip", s.members(1)));  // 0x2C0 bytes
    const std::vector<Member> gamma = s.members(2);
    ASSERT_TRUE(write_zip(dir / "gamma.zip", {gamma[0], gamma[2]}));  // 0x140 bytes

    Romset romset;
    // Leaves exactly beta's 0x2C0 bytes after the source's 0x140. It works only if the skipped
    // alpha uses up none of the allowance.
    const RomsetReport report = s.load(dir / "gamma.zip", &romset, std::nullopt, 0x140 + 0x2C0);
    ASSERT_TRUE(report.ok()) << report.details();
    EXPECT_EQ(report.version, GameVersion::MileKit);
    EXPECT_EQ(report.complete, (std::vector<GameVersion>{GameVersion::Rev3, GameVersion::MileKit}));
    EXPECT_EQ(romset.region(Region::Eeprom)[0], s.shared_ee[0]);
}

TEST(RomsetLoader, DefaultCapRefusesHighlyCompressedZipsAndHugeFolders) {
    TempDir dir;
    // The division rounds down, so one member more than the quotient exceeds the total even when
    // each stays within the member limit.
    const int count = static_cast<int>(kRomsetTotalLimit / kRomsetMemberLimit) + 1;
    // A zip of a few hundred KiB asking for over 256 MiB.
    const Member zeros{"z", std::vector<uint8_t>(kRomsetMemberLimit, 0)};
    ASSERT_TRUE(testing::write_copies_zip(dir / "bomb.zip", zeros, count));
    // Keeps the archive itself under the zip limit, so the failure can come only from the unpacked
    // total.
    ASSERT_LT(fs::file_size(dir / "bomb.zip"), kRomsetZipLimit);
    EXPECT_EQ(load_romset(dir / "bomb.zip", nullptr, std::nullopt).error,
              "the romset files are too large in total");

    // A folder of large (sparse) files likewise.
    const fs::path folder = dir / "many";
    fs::create_directory(folder);
    for (int i = 0; i < count; ++i) {
        std::ofstream(folder / ("f" + std::to_string(i))).put('x');
        // Grown to exactly the member limit, each file is acceptable alone; only their sum is too
        // large.
        fs::resize_file(folder / ("f" + std::to_string(i)), kRomsetMemberLimit);
    }
    EXPECT_EQ(load_romset(folder, nullptr, std::nullopt).error,
              "the romset files are too large in total");
}

}  // namespace
}  // namespace korvane::leland
