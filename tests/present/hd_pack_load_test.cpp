/*
 * Pins down how a folder of PNG files becomes a pack of replacement tiles: the name gives the key,
 * the size gives the scale, and the pixels go into a list that the index points into. The loading
 * tests build a temporary folder, call load and then read the pack's fields or look tiles up with
 * find. Files are taken in name order and the first accepted one fixes the scale, so the fixture
 * names are chosen for how they sort. A load that fails has to empty the pack.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "present/hd_pack.h"
#include "tests/config/test_files.h"
#include "tests/present/png_fixture.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::rgba_png;
using testing::solid_png;
using testing::TempDir;
using testing::write_file;

constexpr uint64_t kTile = 0x0123456789abcdefull;

// The hash is part of tile file names, so a different result here would mean that packs already on
// disk no longer match.
TEST(TileNames, ColoursHashAndNamesOfOnePalette) {
    const uint32_t palette[8] = {0x000000, 0xFFFFFF, 0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x102030};
    EXPECT_EQ(tile_colours_hash(palette), 0xd2f46c9eu);
    // The top byte plays no part.
    uint32_t tagged[8];
    for (int i = 0; i < 8; ++i) tagged[i] = palette[i] | 0xFF000000u;
    EXPECT_EQ(tile_colours_hash(tagged), 0xd2f46c9eu);

    // The flag drops the colours part, which gives the name that serves any palette. Both numbers
    // are padded with zeros, to 16 and 8 digits, because the loader accepts only stems of the
    // exact length.
    EXPECT_EQ(tile_file_name(0xcf7236ee29d93e83ull, 0xd2f46c9eu, false), "cf7236ee29d93e83_d2f46c9e.png");
    EXPECT_EQ(tile_file_name(0xcf7236ee29d93e83ull, 0xd2f46c9eu, true), "cf7236ee29d93e83.png");
    EXPECT_EQ(tile_file_name(0x1ull, 0x2u, false), "0000000000000001_00000002.png");
}

TEST(HdPackLoad, StemsThatNameKeys) {
    struct Case {
        const char* name;
        bool key;
        HdPack::Key expected;
    };
    // A stem is 16 digits alone, or 16 digits, an underscore and 8 digits. Without the second part
    // the key gets colours 0 and the flag that lets it stand in for any colours.
    const Case cases[] = {
        {"0123456789abcdef.png", true, {kTile, 0, true}},
        {"0123456789abcdef_00c0ffee.png", true, {kTile, 0x00c0ffee, false}},
        {"0123456789AbCdEf_00C0fFeE.png", true, {kTile, 0x00c0ffee, false}},
        {"0123456789abcdef.PNG", true, {kTile, 0, true}},
        {"0123456789abcde.png", false, {}},        // 15 digits
        {"0123456789abcdef0.png", false, {}},      // 17 digits
        {"0123456789abcdeg.png", false, {}},       // not a digit
        {"0123456789abcde_f00c0ffee.png", false, {}},  // "_" one place early
        {"0123456789abcdef-00c0ffee.png", false, {}},
        {"0123456789abcdef_00c0ffe.png", false, {}},   // 24 characters
        {"0123456789abcdef_00c0ffee0.png", false, {}}, // 26 characters
        {"0123456789abcdef_00c0ffe_.png", false, {}},
        {"0123456789abcdef.png.bak", false, {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / c.name, solid_png(16, 0x123456));
        // A file that names no key is passed over and not counted.
        write_file(dir / "0000000000000001.png", solid_png(8, 0));
        HdPack pack;
        std::string error;
        // The 8x8 tile lets load succeed and sets scale 1. If the odd name were taken for a key,
        // its 16x16 picture would be indexed or counted as skipped, and a check below would fail.
        if (!c.key) {
            ASSERT_TRUE(pack.load(dir.path(), error)) << c.name;
            EXPECT_EQ(pack.index.size(), 1u) << c.name;
            EXPECT_EQ(pack.skipped, 0u) << c.name;
            continue;
        }
        // The 8x8 file sorts first and sets scale 1: write it the same size.
        write_file(dir / "0000000000000001.png", solid_png(16, 0));
        ASSERT_TRUE(pack.load(dir.path(), error)) << c.name;
        ASSERT_EQ(pack.index.count(c.expected), 1u) << c.name;
        EXPECT_EQ(pack.tiles[static_cast<size_t>(pack.index.at(c.expected))][0], 0x123456u) << c.name;
    }
}

TEST(HdPackLoad, ExactColoursBeforeAnyColours) {
    TempDir dir;
    write_file(dir / "0123456789abcdef.png", solid_png(16, 0x0000AA));
    write_file(dir / "0123456789abcdef_00c0ffee.png", solid_png(16, 0x00BB00));
    HdPack pack;
    std::string error;
    ASSERT_TRUE(pack.load(dir.path(), error));
    EXPECT_EQ(pack.scale, 2);
    EXPECT_EQ(pack.tiles.size(), 2u);
    ASSERT_NE(pack.find(kTile, 0x00c0ffee), nullptr);
    EXPECT_EQ((*pack.find(kTile, 0x00c0ffee))[0], 0x00BB00u);
    // No file carries this colours hash, so the lookup falls back to the entry for any colours.
    ASSERT_NE(pack.find(kTile, 0x12345678), nullptr);
    EXPECT_EQ((*pack.find(kTile, 0x12345678))[255], 0x0000AAu);
    EXPECT_EQ(pack.find(kTile + 1, 0x00c0ffee), nullptr);
}

// Capitals sort before small letters in byte order, so the small-letter file loads second and
// takes over the index entry. The test needs a file system that tells the two names apart.
TEST(HdPackLoad, LowerCaseDigitsWinTheSameKey) {
    TempDir dir;
    write_file(dir / "0123456789ABCDEF.png", solid_png(8, 0x111111));
    write_file(dir / "0123456789abcdef.png", solid_png(8, 0x222222));
    HdPack pack;
    std::string error;
    ASSERT_TRUE(pack.load(dir.path(), error));
    EXPECT_EQ(pack.tiles.size(), 2u);  // the earlier pixels stay, unreferenced
    EXPECT_EQ(pack.index.size(), 1u);
    EXPECT_EQ((*pack.find(kTile, 0))[0], 0x222222u);
}

// A refused file doesn't fail the load: it's counted and the next one gets its turn. Where the bad
// file comes first, a good one follows so that there is something to load.
TEST(HdPackLoad, SizesAndScale) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> files;  // in name order
        int scale;
        uint64_t skipped;
        size_t tiles;
    };
    // The scale is the side over 8, and 8 is the largest taken: 64 gives 8, while 72 would give 9.
    // A refused file must not set the scale, so the 8x8 file after the 72 still gives 1. In the
    // first row the scale is already 2, and the 24x24 file, which would need 3, is skipped.
    const Case cases[] = {
        {"16 then 24", {{"0000000000000001.png", solid_png(16, 1)}, {"0000000000000002.png", solid_png(24, 2)}}, 2, 1, 1},
        {"64 gives scale 8", {{"0000000000000001.png", solid_png(64, 1)}}, 8, 0, 1},
        {"72 rejected", {{"0000000000000001.png", solid_png(72, 1)}, {"0000000000000002.png", solid_png(8, 2)}}, 1, 1, 1},
        {"not square", {{"0000000000000001.png", rgba_png(8, 16, {})}, {"0000000000000002.png", solid_png(8, 2)}}, 1, 1, 1},
        {"not a multiple of 8", {{"0000000000000001.png", solid_png(12, 1)}, {"0000000000000002.png", solid_png(8, 2)}}, 1, 1, 1},
        {"no pixels", {{"0000000000000001.png", rgba_png(0, 0, {})}, {"0000000000000002.png", solid_png(8, 2)}}, 1, 1, 1},
        {"not a PNG", {{"0000000000000001.png", "GIF89a, honestly"}, {"0000000000000002.png", solid_png(8, 2)}}, 1, 1, 1},
        {"truncated", {{"0000000000000001.png", solid_png(8, 1).substr(0, 50)}, {"0000000000000002.png", solid_png(8, 2)}}, 1, 1, 1},
        // Only the header speaks for the size: a claim of 65,535 x 65,535 is
        // refused before the decoder could ask for 16 GiB.
        {"claims 65535 square", {{"0000000000000001.png", rgba_png(8, 8, {}, 65535, 65535)}, {"0000000000000002.png", solid_png(8, 2)}}, 1, 1, 1},
        {"claims another size than it holds", {{"0000000000000001.png", rgba_png(8, 8, {}, 16, 16)}, {"0000000000000002.png", solid_png(16, 2)}}, 2, 1, 1},
        {"over the size cap", {{"0000000000000001.png", solid_png(8, 1) + std::string(kMaxTileFileBytes, '\0')}, {"0000000000000002.png", solid_png(8, 2)}}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const auto& [name, bytes] : c.files) write_file(dir / name, bytes);
        HdPack pack;
        std::string error;
        ASSERT_TRUE(pack.load(dir.path(), error)) << c.what << ": " << error;
        EXPECT_EQ(pack.scale, c.scale) << c.what;
        EXPECT_EQ(pack.skipped, c.skipped) << c.what;
        EXPECT_EQ(pack.tiles.size(), c.tiles) << c.what;
        for (const auto& tile : pack.tiles) EXPECT_EQ(tile.size(), static_cast<size_t>(64 * c.scale * c.scale)) << c.what;
    }
}

// The limit lies between 0x7F and 0x80: pixel 0 becomes kTransparent, pixel 1 keeps its full
// colour. Nothing is blended, and the alpha byte isn't stored.
TEST(HdPackLoad, AlphaBelow128IsTransparent) {
    TempDir dir;
    std::vector<uint32_t> pixels(64, 0xFF102030u);
    pixels[0] = 0x7F405060u;
    pixels[1] = 0x80405060u;
    pixels[2] = 0x00FFFFFFu;
    write_file(dir / "0123456789abcdef.png", rgba_png(8, 8, pixels));
    HdPack pack;
    std::string error;
    ASSERT_TRUE(pack.load(dir.path(), error));
    const std::vector<uint32_t>& tile = *pack.find(kTile, 0);
    EXPECT_EQ(tile[0], HdPack::kTransparent);
    EXPECT_EQ(tile[1], 0x405060u);
    EXPECT_EQ(tile[2], HdPack::kTransparent);
    EXPECT_EQ(tile[3], 0x102030u);
}

TEST(HdPackLoad, OnlyRegularFilesOfTheFolderItself) {
    TempDir dir;
    write_file(dir / "0000000000000001.png", solid_png(8, 1));
    // A folder may bear a tile's name. It's reported, and the file inside it must not be loaded.
    fs::create_directory(dir / "0000000000000002.png");
    write_file(dir / "0000000000000002.png" / "0000000000000003.png", solid_png(8, 3));
    write_file(dir / "sub" / "0000000000000004.png", solid_png(8, 4));
    ASSERT_EQ(::mkfifo((dir / "0000000000000005.png").c_str(), 0600), 0);
    fs::create_symlink(dir / "0000000000000001.png", dir / "0000000000000006.png");
    fs::create_symlink(dir / "missing.png", dir / "0000000000000007.png");
    // This link leads to a device that never runs out of bytes, so the loader has to check the
    // type before it reads to the end.
    fs::create_symlink("/dev/zero", dir / "0000000000000008.png");
    std::vector<std::string> lines;
    const ReadLog log{[](void* c, const std::string& line) { static_cast<std::vector<std::string>*>(c)->push_back(line); },
                      &lines};
    HdPack pack;
    std::string error;
    ASSERT_TRUE(pack.load(dir.path(), error, log));  // a FIFO would hang a reader that waits
    EXPECT_EQ(pack.index.size(), 2u);                // the file and the link to it
    EXPECT_NE(pack.find(0x6, 0), nullptr);
    // Refused regular files are what skipped counts; the other things found under tile names only
    // reach the log.
    EXPECT_EQ(pack.skipped, 0u);
    // One line for each tile name with no regular file under it; a dangling link is as if absent.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Skipped " + (dir / "0000000000000002.png").string() + ": not a regular file",
                         "Skipped " + (dir / "0000000000000005.png").string() + ": not a regular file",
                         "Skipped " + (dir / "0000000000000008.png").string() + ": not a regular file"}));
}

TEST(HdPackLoad, ErrorTextsLeaveThePackEmpty) {
    TempDir dir;
    std::string error;
    HdPack pack;
    write_file(dir / "good" / "0000000000000001.png", solid_png(8, 1));
    // Fills the pack first, so the checks below show that a failed load clears out the old tiles.
    ASSERT_TRUE(pack.load(dir / "good", error));

    EXPECT_FALSE(pack.load(dir / "absent", error));
    EXPECT_EQ(error, "can't read the folder");
    EXPECT_TRUE(pack.tiles.empty());
    EXPECT_EQ(pack.scale, 0);

    EXPECT_FALSE(pack.load(dir / "good" / "0000000000000001.png", error));
    EXPECT_EQ(error, "can't read the folder");

    fs::create_directory(dir / "empty");
    write_file(dir / "empty" / "readme.txt", "no tiles");
    EXPECT_FALSE(pack.load(dir / "empty", error));
    EXPECT_EQ(error, "no tiles in it");

    write_file(dir / "bad" / "0000000000000001.png", solid_png(72, 1));
    write_file(dir / "bad" / "0000000000000002.png", "not a png");
    // Both names are keys but both files are refused, which gets another text than a folder
    // without tile names. After the failure skipped is 0 again and doesn't report the two.
    EXPECT_FALSE(pack.load(dir / "bad", error));
    EXPECT_EQ(error, "its tiles aren't the same size");
    EXPECT_EQ(pack.skipped, 0u);
    EXPECT_TRUE(pack.index.empty());
}

}  // namespace
}  // namespace korvane
