/*
 * Covers pictures whose pixels carry references to tile records: compose_pixels enlarges the base
 * picture and lays replacement pixels over it, and dump_pixels writes the records in use as PNG
 * files. A reference leads to a record, and the record's key and colours hash lead to a tile in
 * the pack; a miss on the way leaves the base pixel. The composing tests fill the pack by hand,
 * while the last test joins both halves by dumping, loading and composing.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "machine/pixel_tiles.h"
#include "present/hd_pack.h"
#include "present/png_io.h"
#include "tests/config/test_files.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr int kW = 16, kH = 8;

// Each pixel gets its own value, so a wrong one tells where it was taken from. At s = 2, row 4,
// column 6 is 4 * 16 + 6 = 70, which is base + 0x46.
std::vector<uint32_t> numbered(int s, uint32_t base) {
    std::vector<uint32_t> tile(static_cast<size_t>(64 * s * s));
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = base + static_cast<uint32_t>(i);
    return tile;
}

// The position is taken before the push, so it points at the new tile; a repeated key moves on to
// the newest one. The caller sets scale and must pass 64 * scale * scale pixels.
void add(HdPack& pack, HdPack::Key key, std::vector<uint32_t> pixels) {
    pack.index[key] = static_cast<int32_t>(pack.tiles.size());
    pack.tiles.push_back(std::move(pixels));
}

// Row and column name the pixel in the stored tile, before any flip. They aren't masked, so they
// must stay within 0 to 7. ref(1, 2, 3) is 0x100 | 0x10 | 3 = 0x113.
uint32_t ref(uint32_t record, int row, int column, bool hflip = false, bool vflip = false) {
    return record << 8 | (hflip ? PixelTiles::kHFlip : 0) | (vflip ? PixelTiles::kVFlip : 0) |
           static_cast<uint32_t>(row) << 3 | static_cast<uint32_t>(column);
}

// Records 1 and 2 (keys 0x51 and 0x52, colour hashes 0x77 and 0x78) and no references.
PixelTiles two_records() {
    PixelTiles pt;
    // Record 0 stands for no tile, so two records take three entries.
    pt.tiles.resize(3);
    for (uint32_t r = 1; r <= 2; ++r) {
        pt.tiles[r].key = 0x50 + r;
        pt.tiles[r].colours_hash = 0x76 + r;
        // Every fifth pixel, from 0 on, is see-through. The others are opaque, with the record
        // number in red and the position in blue: pixel 7 of record 2 is 0xFF020007.
        for (size_t i = 0; i < 64; ++i) pt.tiles[r].pixels[i] = i % 5 == 0 ? 0 : 0xFF000000u | (r << 16) | static_cast<uint32_t>(i);
    }
    pt.refs.assign(kW * kH, 0);
    pt.brightness.assign(kH, 15);
    return pt;
}

struct Composed {
    std::vector<uint32_t> out;
    int width;
    uint32_t at(int x, int y) const { return out[static_cast<size_t>(y * width + x)]; }
};

Composed compose(const HdPack& pack, const std::vector<uint32_t>& rgb, const PixelTiles& pt) {
    Composed c;
    pack.compose_pixels(rgb.data(), kW, kH, pt, c.out);
    // A pack without tiles leaves the picture at its own size, whatever scale says.
    c.width = kW * (pack.tiles.empty() ? 1 : pack.scale);
    return c;
}

TEST(HdPackComposePixels, FlipsAtScaleTwo) {
    HdPack pack;
    pack.scale = 2;
    add(pack, {0x51, 0x77, false}, numbered(2, 0x800000));
    PixelTiles pt = two_records();
    // Row 2, column 3 of the stored tile in each of the four orientations.
    pt.refs[0] = ref(1, 2, 3);
    // The reference already points at the right stored pixel, so a flip only turns the 2x2 block
    // that replaces it: 0x46 0x47 becomes 0x47 0x46.
    pt.refs[1] = ref(1, 2, 3, true, false);
    pt.refs[2] = ref(1, 2, 3, false, true);
    pt.refs[3] = ref(1, 2, 3, true, true);
    const std::vector<uint32_t> rgb(kW * kH, 0x123456);
    const Composed c = compose(pack, rgb, pt);
    ASSERT_EQ(c.out.size(), static_cast<size_t>(kW * kH * 4));
    // Unflipped, the 2x2 block is rows 4 and 5, columns 6 and 7 of the 16x16 replacement.
    EXPECT_EQ(c.at(0, 0), 0x800046u);
    EXPECT_EQ(c.at(1, 0), 0x800047u);
    EXPECT_EQ(c.at(0, 1), 0x800056u);
    EXPECT_EQ(c.at(1, 1), 0x800057u);
    EXPECT_EQ(c.at(2, 0), 0x800047u);  // mirrored left to right
    EXPECT_EQ(c.at(3, 0), 0x800046u);
    EXPECT_EQ(c.at(3, 1), 0x800056u);
    EXPECT_EQ(c.at(4, 0), 0x800056u);  // upside down
    EXPECT_EQ(c.at(4, 1), 0x800046u);
    EXPECT_EQ(c.at(6, 0), 0x800057u);  // both
    EXPECT_EQ(c.at(7, 1), 0x800046u);
    EXPECT_EQ(c.at(8, 0), 0x123456u);  // no reference
}

TEST(HdPackComposePixels, BrightnessPerLine) {
    HdPack pack;
    pack.scale = 1;
    std::vector<uint32_t> tile(64, 0xFFFF80u);
    tile[1] = HdPack::kTransparent;
    add(pack, {0x51, 0, true}, tile);
    PixelTiles pt = two_records();
    pt.brightness = {15, 7, 0, 200, 1};  // lines 5 to 7 have no entry
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < 2; ++x) pt.refs[static_cast<size_t>(y * kW + x)] = ref(1, 0, x);
    const std::vector<uint32_t> rgb(kW * kH, 0x123456);
    const Composed c = compose(pack, rgb, pt);
    // The dimmed values work out in five bits: at 7, 255 is 31, 31 * 8 / 16 is 15, and 15 widened
    // to eight bits is 120 + 3 = 123. A line with no entry or one above 15 counts as full
    // brightness, which leaves the colour exactly as it is.
    struct Case {
        int line;
        uint32_t expected;
    };
    // At 7, 255 -> 123 and 128 -> 66; at 1, 255 -> 24 and 128 -> 16.
    for (const Case& k : {Case{0, 0xFFFF80}, Case{1, 0x7B7B42}, Case{2, 0}, Case{3, 0xFFFF80}, Case{4, 0x181810},
                          Case{5, 0xFFFF80}, Case{7, 0xFFFF80}}) {
        EXPECT_EQ(c.at(0, k.line), k.expected) << "line " << k.line;
        EXPECT_EQ(c.at(1, k.line), 0x123456u) << "line " << k.line;  // transparent keeps the base, undimmed
    }
}

TEST(HdPackComposePixels, WithoutAFullReferenceListOnlyTheBase) {
    HdPack pack;
    pack.scale = 3;
    add(pack, {0x51, 0, true}, numbered(3, 0x800000));
    PixelTiles pt = two_records();
    for (auto& r : pt.refs) r = ref(1, 1, 1);
    // The references that remain are good and match a tile, so the missing one alone turns
    // replacement off. The output still comes at scale 3.
    pt.refs.pop_back();
    std::vector<uint32_t> rgb(kW * kH);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint32_t>(i);
    const Composed c = compose(pack, rgb, pt);
    ASSERT_EQ(c.out.size(), static_cast<size_t>(kW * kH * 9));
    for (int y = 0; y < kH * 3; ++y)
        for (int x = 0; x < kW * 3; ++x) ASSERT_EQ(c.at(x, y), rgb[static_cast<size_t>((y / 3) * kW + x / 3)]);
}

TEST(HdPackComposePixels, RecordsWithoutReplacementOrPastTheListStayNative) {
    HdPack pack;
    pack.scale = 1;
    add(pack, {0x52, 0x78, false}, numbered(1, 0x800000));
    PixelTiles pt = two_records();
    pt.refs[0] = ref(1, 0, 0);   // record 1 has no file
    pt.refs[1] = ref(3, 0, 0);   // past the records
    pt.refs[2] = ref(0, 0, 5);   // record 0 is never a tile
    // Pixel 7 * 8 + 7 = 63 gives 0x80003F, which shows that the useless references before it don't
    // stop the line.
    pt.refs[3] = ref(2, 7, 7);
    const std::vector<uint32_t> rgb(kW * kH, 0x123456);
    const Composed c = compose(pack, rgb, pt);
    EXPECT_EQ(c.at(0, 0), 0x123456u);
    EXPECT_EQ(c.at(1, 0), 0x123456u);
    EXPECT_EQ(c.at(2, 0), 0x123456u);
    EXPECT_EQ(c.at(3, 0), 0x80003Fu);
}

TEST(HdPackComposePixels, RandomReferencesStayInRange) {
    std::mt19937 rng(15);
    for (int round = 0; round < 300; ++round) {
        HdPack pack;
        pack.scale = 1 + static_cast<int>(rng() % 8);
        PixelTiles pt;
        pt.tiles.resize(rng() % 6);
        for (size_t r = 0; r < pt.tiles.size(); ++r) {
            pt.tiles[r].key = rng() % 4;
            add(pack, {pt.tiles[r].key, 0, true}, numbered(pack.scale, 0x800000));
        }
        // 126 to 129 references for 128 pixels: too few, exact and one too many.
        pt.refs.resize(kW * kH - 2 + rng() % 4);
        // The mask allows record numbers up to 7, past the end of a list that has five entries at
        // most.
        for (auto& r : pt.refs) r = rng() % 3 == 0 ? 0 : (rng() & 0x7FF);
        pt.brightness.resize(rng() % 12);
        for (auto& b : pt.brightness) b = static_cast<uint8_t>(rng());
        const std::vector<uint32_t> rgb(kW * kH, 0x123456);
        const Composed c = compose(pack, rgb, pt);
        const int scale = pack.tiles.empty() ? 1 : pack.scale;
        ASSERT_EQ(c.out.size(), static_cast<size_t>(kW * kH * scale * scale));
    }
}

TEST(TileDumperPixels, WritesTheRecordsOnScreenOnce) {
    PixelTiles pt = two_records();
    pt.tiles.resize(4);
    pt.tiles[3].key = 0x53;  // never referenced
    // Two references to one record, one of them flipped, still make a single file.
    pt.refs[5] = ref(2, 3, 4, true);
    pt.refs[6] = ref(2, 0, 0);
    pt.refs[7] = ref(9, 0, 0);  // past the records
    TempDir dir;
    TileDumper dumper(dir / "hd-dump");
    EXPECT_EQ(dumper.dump_pixels(pt), 1);
    EXPECT_EQ(dumper.dump_pixels(pt), 0);
    pt.refs[8] = ref(1, 0, 0);
    EXPECT_EQ(dumper.dump_pixels(pt), 1);
    EXPECT_EQ(dumper.written, 2u);

    std::string bytes;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(read_file_capped(dumper.folder / "0000000000000052_00000078.png", kMaxTileFileBytes, bytes));
    ASSERT_TRUE(png_decode(bytes, 8, 8, pixels));
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(pixels[i], pt.tiles[2].pixels[i]) << i;  // colour 0 with alpha 0
    EXPECT_FALSE(fs::exists(dumper.folder / "0000000000000053_00000000.png"));
}

TEST(TileDumperPixels, SnesRoundTrip) {
    PixelTiles pt = two_records();
    std::mt19937 rng(7);
    const uint32_t backdrop = 0x203040;
    std::vector<uint32_t> frame(kW * kH), scrambled(kW * kH);
    for (size_t i = 0; i < frame.size(); ++i) {
        pt.refs[i] = rng() % 4 == 0 ? 0 : ref(1 + rng() % 2, static_cast<int>(rng() % 8), static_cast<int>(rng() % 8), rng() & 1, rng() & 1);
        // Flips don't matter here: at scale 1 a reference picks one stored pixel, whichever way
        // the tile is turned.
        const uint32_t shown = pt.refs[i] ? pt.tiles[pt.refs[i] >> 8].pixels[pt.refs[i] & 0x3F] : 0;
        frame[i] = shown ? shown & 0xFFFFFF : backdrop;
        // Only pixels a tile covers opaquely may differ in the base picture.
        scrambled[i] = shown ? 0x00FF00 : backdrop;
    }
    TempDir dir;
    TileDumper dumper(dir.path());
    EXPECT_EQ(dumper.dump_pixels(pt), 2);
    HdPack pack;
    std::string error;
    ASSERT_TRUE(pack.load(dir.path(), error)) << error;
    EXPECT_EQ(pack.scale, 1);
    // Green left in the output means that an opaque pixel or a key got lost between dump and load.
    // A wrong pixel over the backdrop means that a see-through one came back solid.
    const Composed c = compose(pack, scrambled, pt);
    for (size_t i = 0; i < frame.size(); ++i) ASSERT_EQ(c.out[i], frame[i]) << i;
}

}  // namespace
}  // namespace korvane
