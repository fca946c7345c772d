/*
 * Checks how HdPack::compose paints scaled replacement tiles over a native frame. Each test builds
 * an ArcadeFrame, fills a pack with numbered replacements and compares output pixels with either a
 * replacement value or the frame's own colour from base(). A replacement may show only where the
 * frame's pixel still carries the index its span predicts. The later tests damage the spans, keys
 * and line starts and expect the native picture to remain wherever a record can't be used.
 * Replacement colours start at 0x400000 or higher, above the colours of palette entries 0 to 63,
 * so the two can't be confused.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "present/hd_pack.h"
#include "tests/present/arcade_frame.h"

namespace korvane {
namespace {

using testing::ArcadeFrame;

// A replacement of scale s whose pixel i is base + i.
std::vector<uint32_t> numbered(int s, uint32_t base) {
    // The tile is 8 * s pixels wide and stored row by row, so at scale 2 row 1 starts at pixel 16.
    std::vector<uint32_t> tile(static_cast<size_t>(64 * s * s));
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = base + static_cast<uint32_t>(i);
    return tile;
}

void add(HdPack& pack, HdPack::Key key, std::vector<uint32_t> pixels) {
    // The position is taken before the push, when size() is still the index the new tile will get.
    pack.index[key] = static_cast<int32_t>(pack.tiles.size());
    pack.tiles.push_back(std::move(pixels));
}

// Coordinates are in output pixels, so a frame position has to be multiplied by the pack's scale
// first.
uint32_t at(const std::vector<uint32_t>& out, int out_width, int x, int y) {
    return out[static_cast<size_t>(y * out_width + x)];
}

std::vector<uint32_t> compose(const HdPack& pack, const ArcadeFrame& f) {
    std::vector<uint32_t> out;
    pack.compose(f.pixels.data(), f.width, f.height, f.palette.data(), *f.tiles, f.spans, f.line_starts.data(), out);
    return out;
}

TEST(HdPackCompose, ExactPixelsAtScaleTwo) {
    // Two tiles across, one down: tile 0 in bank 1, tile 1 in bank 2.
    ArcadeFrame f(2, 1, 2, {0, 1}, {1, 2});
    // Banks 0 to 7 reach only index 63, so 69 can't come from the tile and marks the pixel as
    // covered.
    f.pixels[2 * 16 + 3] = 64 + 5;  // (3, 2): the layer above covers the background
    HdPack pack;
    pack.scale = 2;
    std::vector<uint32_t> exact = numbered(2, 0x800000);
    exact[(1 * 2 + 0) * 16 + 0] = HdPack::kTransparent;  // tile row 1, column 0, top-left sub-pixel
    // The hash ties this replacement to the eight colours of bank 1. Entries added with 0 and true
    // match the tile key under any colours.
    add(pack, {0xA000, tile_colours_hash(f.bank(1)), false}, exact);
    add(pack, {0xA000, 0, true}, numbered(2, 0x400000));  // never used: the exact file wins
    add(pack, {0xA001, 0, true}, numbered(2, 0x900000));  // any palette

    const std::vector<uint32_t> out = compose(pack, f);
    ASSERT_EQ(out.size(), 32u * 16u);
    // Values can be read back as positions: output (31, 3) is row 3, column 15 of the second tile,
    // and 3 * 16 + 15 = 63 = 0x3F.
    EXPECT_EQ(at(out, 32, 0, 0), 0x800000u);
    EXPECT_EQ(at(out, 32, 2, 1), 0x800012u);   // frame (1, 0), sub-row 1: row 1 of 16, column 2
    EXPECT_EQ(at(out, 32, 15, 15), 0x8000FFu);  // the tile's last sub-pixel
    EXPECT_EQ(at(out, 32, 16, 0), 0x900000u);   // the key-only file in bank 2
    EXPECT_EQ(at(out, 32, 31, 3), 0x90003Fu);
    // The transparent marker keeps the upscaled native pixel.
    EXPECT_EQ(at(out, 32, 0, 2), f.base(0, 1));
    EXPECT_EQ(at(out, 32, 1, 2), 0x800021u);
    // The pixel under the layer above stays native in all four sub-pixels.
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) EXPECT_EQ(at(out, 32, 6 + dx, 4 + dy), f.palette[69]);
    // The next frame pixel is replaced again: 4 * 16 + 8 = 72 = 0x48.
    EXPECT_EQ(at(out, 32, 8, 4), 0x800048u);
}

// Both cells show tile 0, but only bank 1 has the hashed colours. Bank 3 has different ones, and
// with no entry for any palette it must stay native.
TEST(HdPackCompose, OtherPalettesWithoutAKeyOnlyFileStayNative) {
    ArcadeFrame f(2, 1, 2, {0, 0}, {1, 3});
    HdPack pack;
    pack.scale = 1;
    add(pack, {0xA000, tile_colours_hash(f.bank(1)), false}, numbered(1, 0x800000));
    const std::vector<uint32_t> out = compose(pack, f);
    EXPECT_EQ(at(out, 16, 1, 0), 0x800001u);
    EXPECT_EQ(at(out, 16, 9, 0), f.base(9, 0));
}

TEST(HdPackCompose, EmptyPackUpscalesNothing) {
    ArcadeFrame f(2, 2, 2, {0, 1, 1, 0}, {0, 1, 2, 3});
    // 0x3FF + 0x400 is 0x7FF, which masks back to entry 0x3FF.
    f.pixels[5] = 0x3FF + 0x400;  // only the low ten bits select the entry
    HdPack pack;
    const std::vector<uint32_t> out = compose(pack, f);
    ASSERT_EQ(out.size(), f.pixels.size());
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) ASSERT_EQ(at(out, 16, x, y), f.base(x, y));
}

// Each case breaks one limit and keeps the rest valid. "Past the width" covers 12 + 5 = 17 of 16
// pixels, and "past the tile" reads 5 + 4 = 9 of 8 columns. Such a run is skipped whole, not
// clipped.
TEST(HdPackCompose, RunsThatDontFitArePassedOver) {
    struct Case {
        const char* what;
        int x, count, column, row, bank, tile;
    };
    const Case cases[] = {
        {"x below 0", -1, 4, 0, 0, 0, 0},     {"count 0", 0, 0, 0, 0, 0, 0},
        {"count 9", 0, 9, 0, 0, 0, 0},        {"past the width", 12, 5, 0, 0, 0, 0},
        {"past the tile", 0, 4, 5, 0, 0, 0},  {"row 8", 0, 4, 0, 8, 0, 0},
        {"bank 8", 0, 4, 0, 0, 8, 0},         {"bank 200", 0, 4, 0, 0, 200, 0},
        {"tile past the set", 0, 4, 0, 0, 0, 2},
    };
    for (const Case& c : cases) {
        ArcadeFrame f(2, 1, 2, {0, 1}, {0, 0});
        HdPack pack;
        pack.scale = 2;
        add(pack, {0xA000, 0, true}, numbered(2, 0x800000));
        add(pack, {0xA001, 0, true}, numbered(2, 0x800000));
        // Line 0 holds the one bad run; everything else shows the base picture.
        f.spans = {TileSpan{static_cast<int16_t>(c.x), static_cast<uint8_t>(c.count), static_cast<uint8_t>(c.column),
                            static_cast<uint8_t>(c.row), static_cast<uint8_t>(c.bank), static_cast<uint16_t>(c.tile)}};
        f.line_starts.assign(9, 1);
        f.line_starts[0] = 0;
        const std::vector<uint32_t> out = compose(pack, f);
        for (int x = 0; x < 32; ++x) ASSERT_EQ(at(out, 32, x, 0), f.base(x / 2, 0)) << c.what << " x " << x;
    }
}

TEST(HdPackCompose, ShortTileSetListsAndLineStartsPastTheSpans) {
    ArcadeFrame f(2, 1, 2, {0, 1}, {0, 0});
    f.tiles->keys.resize(1);  // the count says 2
    HdPack pack;
    pack.scale = 1;
    add(pack, {0xA000, 0, true}, numbered(1, 0x800000));
    add(pack, {0xA001, 0, true}, numbered(1, 0x900000));
    // Line 0 claims line 7's two runs and a thousand that don't exist.
    f.line_starts[0] = 14;
    f.line_starts[1] = 1000;
    const std::vector<uint32_t> out = compose(pack, f);
    EXPECT_EQ(at(out, 16, 0, 0), 0x800038u);  // tile row 7
    EXPECT_EQ(at(out, 16, 8, 0), f.base(8, 0));
}

TEST(HdPackCompose, RandomRecordsStayInRange) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(22);
    for (int round = 0; round < 300; ++round) {
        const int across = 1 + static_cast<int>(rng() % 5), down = 1 + static_cast<int>(rng() % 4);
        ArcadeFrame f(across, down, 3, std::vector<uint16_t>(static_cast<size_t>(across * down), 0),
                      std::vector<uint8_t>(static_cast<size_t>(across * down), 0));
        HdPack pack;
        pack.scale = 1 + static_cast<int>(rng() % 8);
        for (uint64_t t = 0; t < 3; ++t) add(pack, {0xA000 + t, 0, true}, numbered(pack.scale, 0x800000));
        for (auto& p : f.pixels) p = static_cast<uint16_t>(rng());
        f.spans.resize(rng() % 60);
        // The ranges reach a little past each limit, mixing usable and unusable runs: count goes
        // to 11, column, row and bank to 9, and tile to 4 in a set of three.
        for (TileSpan& s : f.spans) {
            s.x = static_cast<int16_t>(static_cast<int>(rng() % 80) - 20);
            s.count = static_cast<uint8_t>(rng() % 12);
            s.column = static_cast<uint8_t>(rng() % 10);
            s.row = static_cast<uint8_t>(rng() % 10);
            s.bank = static_cast<uint8_t>(rng() % 10);
            s.tile = static_cast<uint16_t>(rng() % 5);
        }
        // Starts may point past the spans, which number at most 59, and needn't ascend.
        for (auto& l : f.line_starts) l = static_cast<uint32_t>(rng() % 70);
        const std::vector<uint32_t> out = compose(pack, f);
        const int ow = f.width * pack.scale;
        ASSERT_EQ(out.size(), static_cast<size_t>(ow * f.height * pack.scale));
        // Wherever the layer above shows, the native pixel stays.
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                // Below 64 a pixel might match its run by chance, so either result is allowed.
                // From 64 up no run can predict it, even when its low ten bits are small.
                if (f.pixels[static_cast<size_t>(y * f.width + x)] < 64) continue;
                ASSERT_EQ(at(out, ow, x * pack.scale, y * pack.scale), f.base(x, y));
            }
        }
    }
}

}  // namespace
}  // namespace korvane
