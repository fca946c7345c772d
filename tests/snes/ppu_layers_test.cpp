// Backgrounds, windows, colour math and mode 7, feature by feature, and the
// three places where positions and addresses must wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/snes/ppu_scene.h"

namespace korvane::snes::test {
namespace {

const auto kName = [](const auto& info) { return std::string(info.param.name); };

// ---- 16x16 and 8x8 tiles with flips. The test's own 16x16 picture is
// stored as tiles 2, 3, 18 and 19; colour number 1 + (3x + 5y) mod 15.
int picture(int x, int y) { return 1 + (3 * x + 5 * y) % 15; }

struct FlipCase {
    const char* name;
    bool big;
    bool hflip;
    bool vflip;
};

const FlipCase kFlips[] = {
    {"t8_plain", false, false, false}, {"t8_h", false, true, false},  {"t8_v", false, false, true},
    {"t8_hv", false, true, true},      {"t16_plain", true, false, false}, {"t16_h", true, true, false},
    {"t16_v", true, false, true},      {"t16_hv", true, true, true},
};

class Flip : public ::testing::TestWithParam<FlipCase> {};

TEST_P(Flip, ScreenShowsTheMirroredPicture) {
    const FlipCase& c = GetParam();
    Scene s;
    layout(s, 1);
    const int size = c.big ? 16 : 8;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            s.tile_pixel(chr(0) + 16u * static_cast<unsigned>(2 + x / 8 + 16 * (y / 8)), 4, y % 8, x % 8, picture(x, y));
    if (c.big) s.reg(0x05, 0x11);
    s.fill_map(kMap[0], Scene::entry(2, 0, false, c.hflip, c.vflip));
    s.reg2(0x0E, 0x3FF);  // vertical scroll -1: line 1 shows BG row 0
    s.reg(0x2C, 0x01);
    s.frame();
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int px = c.hflip ? size - 1 - x : x;
            const int py = c.vflip ? size - 1 - y : y;
            ASSERT_EQ(s.px(1 + y, x), xrgb(ident(picture(px, py)))) << "x " << x << " y " << y;
            // The next tile along repeats the pattern.
            ASSERT_EQ(s.px(1 + y, x + size), s.px(1 + y, x));
        }
}

INSTANTIATE_TEST_SUITE_P(Ppu, Flip, ::testing::ValuesIn(kFlips), kName);

// ---- Map sizes: each 32x32 screen of a 64x64 map gets its own solid tile.
struct MapCase {
    const char* name;
    int sc_size;  // BGnSC bits 0-1
    int hofs;
    int vofs;
    int line;
    int x;
    int screen;  // the 32x32 screen (0-3 in VRAM order) expected
};

const MapCase kMaps[] = {
    {"w64h64_origin", 3, 0, 0, 1, 0, 0},      {"w64h64_right", 3, 256, 0, 1, 0, 1},
    {"w64h64_below", 3, 0, 255, 1, 0, 2},     {"w64h64_both", 3, 256, 255, 1, 0, 3},
    {"w64h64_wraps_x", 3, 512, 0, 1, 0, 0},   {"w64h64_wraps_y", 3, 0, 511, 1, 0, 0},
    {"w64_right", 1, 256, 0, 1, 0, 1},        {"w64_wraps_y_at_256", 1, 0, 255, 1, 0, 0},
    {"h64_below", 2, 0, 255, 1, 0, 1},        {"h64_wraps_x_at_256", 2, 256, 0, 1, 0, 0},
    {"w32_repeats", 0, 256, 255, 1, 0, 0},    {"w64h64_edge_column", 3, 255, 0, 1, 1, 1},
};

class MapSize : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapSize, EntryComesFromTheRightScreen) {
    const MapCase& c = GetParam();
    Scene s;
    layout(s, 1);
    s.reg(0x07, static_cast<int>(kMap[0] >> 8) | c.sc_size);
    for (int screen = 0; screen < 4; ++screen) {
        s.solid(chr(0) + 16u * static_cast<unsigned>(1 + screen), 4, 1 + screen);
        s.fill_map(kMap[0] + 1024u * static_cast<unsigned>(screen), Scene::entry(1 + screen));
    }
    s.reg2(0x0D, c.hofs);
    s.reg2(0x0E, c.vofs);
    s.reg(0x2C, 0x01);
    s.ppu->render_line(c.line);
    EXPECT_EQ(s.px(c.line, c.x), xrgb(ident(1 + c.screen)));
}

INSTANTIATE_TEST_SUITE_P(Ppu, MapSize, ::testing::ValuesIn(kMaps), kName);

// ---- Mosaic: blocks of `size` pixels show the BG position of their first
// pixel and line; only the BGs named in MOSAIC are affected.
TEST(PpuLayers, MosaicRepeatsTheBlocksFirstPixelAndLine) {
    Scene s;
    layout(s, 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            s.tile_pixel(chr(0) + 16u * static_cast<unsigned>(2 + x / 8 + 16 * (y / 8)), 4, y % 8, x % 8, picture(x, y));
    s.reg(0x05, 0x11);
    s.fill_map(kMap[0], Scene::entry(2));
    s.fill_map(kMap[1], Scene::entry(2));
    s.reg(0x0B, 0x33);  // BG2 reads BG1's characters
    s.reg2(0x0D, 3);
    s.reg(0x06, 0x31);  // size 4, BG1 only
    s.reg(0x2C, 0x01);
    s.frame();
    for (int line = 1; line <= 12; ++line) {
        const int used = line - (line - 1) % 4;
        for (int x = 0; x < 32; ++x) {
            const int bx = (3 + x - x % 4) & 15;
            ASSERT_EQ(s.px(line, x), xrgb(ident(picture(bx, used % 16)))) << "line " << line << " x " << x;
        }
    }
    // The last block is cut at the right edge.
    EXPECT_EQ(s.px(1, 255), xrgb(ident(picture((3 + 252) & 15, 1))));
    // Size 1 is no mosaic at all.
    s.reg(0x06, 0x01);
    s.ppu->render_line(2);
    EXPECT_EQ(s.px(2, 5), xrgb(ident(picture(8, 2))));
}

// ---- Windows: masks by setting nibble and logic, window 1 = 10-20, window 2 = 15-30.
struct WindowCase {
    const char* name;
    int setting;  // bit 0 invert 1, bit 1 enable 1, bit 2 invert 2, bit 3 enable 2
    int logic;
    std::vector<int> inside;  // of the probe points 5, 12, 17, 25, 35
};

const WindowCase kWindows[] = {
    {"none", 0x0, 0, {}},
    {"none_even_inverted", 0x5, 0, {}},
    {"w1", 0x2, 0, {12, 17}},
    {"w1_inverted", 0x3, 0, {5, 25, 35}},
    {"w2", 0x8, 0, {17, 25}},
    {"w2_inverted", 0xC, 0, {5, 12, 35}},
    {"w2_alone_ignores_logic", 0x8, 1, {17, 25}},
    {"or", 0xA, 0, {12, 17, 25}},
    {"and", 0xA, 1, {17}},
    {"xor", 0xA, 2, {12, 25}},
    {"xnor", 0xA, 3, {5, 17, 35}},
    {"or_w1_inverted", 0xB, 0, {5, 17, 25, 35}},
    {"and_w2_inverted", 0xE, 1, {12}},
    {"xnor_both_inverted", 0xF, 3, {5, 17, 35}},
};

class Window : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Window, MaskOfEveryLayer) {
    const WindowCase& c = GetParam();
    const int probes[] = {5, 12, 17, 25, 35};
    for (int layer = 0; layer < 6; ++layer) {
        SCOPED_TRACE(::testing::Message() << "layer " << layer);
        Scene s;
        s.reg(0x26, 10);
        s.reg(0x27, 20);
        s.reg(0x28, 15);
        s.reg(0x29, 30);
        // The other layers get the opposite settings, which must not leak in.
        for (int r = 0x23; r <= 0x25; ++r) s.reg(r, 0xFF);
        s.reg(0x2A, 0xFF);
        s.reg(0x2B, 0xFF);
        if (layer < 4) {
            const int sel = 0x23 + layer / 2, shift = 4 * (layer % 2);
            s.reg(sel, (0xFF & ~(0xF << shift)) | (c.setting << shift));
            s.reg(0x2A, (0xFF & ~(3 << (2 * layer))) | (c.logic << (2 * layer)));
        } else {
            const int shift = layer == 4 ? 0 : 4;
            s.reg(0x25, (0xFF & ~(0xF << shift)) | (c.setting << shift));
            const int lshift = layer == 4 ? 0 : 2;
            s.reg(0x2B, (0x0F & ~(3 << lshift)) | (c.logic << lshift));
        }
        bool mask[256];
        s.ppu->window(layer, mask);
        for (int x : probes) {
            const bool want = std::find(c.inside.begin(), c.inside.end(), x) != c.inside.end();
            EXPECT_EQ(mask[x], want) << "x " << x;
        }
        // Edges are inclusive.
        if (c.setting == 0x2) {
            EXPECT_FALSE(mask[9]);
            EXPECT_TRUE(mask[10]);
            EXPECT_TRUE(mask[20]);
            EXPECT_FALSE(mask[21]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ppu, Window, ::testing::ValuesIn(kWindows), kName);

TEST(PpuLayers, WindowLeftPastRightCoversNothing) {
    Scene s;
    s.reg(0x23, 0x02);
    s.reg(0x26, 40);
    s.reg(0x27, 30);
    bool mask[256];
    s.ppu->window(0, mask);
    for (int x = 0; x < 256; ++x) ASSERT_FALSE(mask[x]) << x;
}

// TMW hides BG1 inside window 1 on the main screen only; TSW does the same
// on the sub screen, which shows through halved colour math.
TEST(PpuLayers, WindowMasksMainAndSubSeparately) {
    Scene s;
    layout(s, 1);
    s.colour(1, bgr(20, 20, 20));
    s.colour(0, bgr(2, 2, 2));
    s.solid(chr(0) + 16, 4, 1);
    s.fill_map(kMap[0], Scene::entry(1));
    s.reg(0x23, 0x02);
    s.reg(0x26, 8);
    s.reg(0x27, 15);
    s.reg(0x2C, 0x01);
    s.reg(0x2E, 0x01);
    s.ppu->render_line(1);
    EXPECT_EQ(s.px(1, 7), xrgb(bgr(20, 20, 20)));
    EXPECT_EQ(s.px(1, 8), xrgb(bgr(2, 2, 2)));
    EXPECT_EQ(s.px(1, 15), xrgb(bgr(2, 2, 2)));
    EXPECT_EQ(s.px(1, 16), xrgb(bgr(20, 20, 20)));

    // Main: backdrop with math; sub: BG1 except inside the window.
    s.reg(0x2C, 0x00);
    s.reg(0x2D, 0x01);
    s.reg(0x2E, 0x00);
    s.reg(0x2F, 0x01);
    s.reg(0x30, 0x02);
    s.reg(0x31, 0x60);
    s.reg(0x32, 0xE0 | 4);
    s.ppu->render_line(1);
    EXPECT_EQ(s.px(1, 7), xrgb(bgr(11, 11, 11)));  // (2 + 20) / 2
    EXPECT_EQ(s.px(1, 8), xrgb(bgr(6, 6, 6)));     // over the sub backdrop: 2 + 4, not halved
}

// ---- Colour math. BG1 (colour M) on the main screen over x 0-15, BG2
// (colour S) on the sub screen over x 0-7, fixed colour F (8, 30, 5), backdrop
// B; a sprite of palette 0 at x 32 and one of palette 4 at x 40.
constexpr uint16_t kM = bgr(20, 10, 4), kS = bgr(6, 14, 2), kB = bgr(1, 2, 3);
constexpr uint16_t kP = bgr(3, 3, 3), kQ = bgr(4, 4, 4);

struct MathCase {
    const char* name;
    int cgwsel;
    int cgadsub;
    int wobjsel;  // colour window from window 1 = x 0-3
    std::vector<std::pair<int, uint16_t>> expect;  // x, 15-bit colour
};

const MathCase kMath[] = {
    {"add_fixed", 0x00, 0x01, 0, {{0, bgr(28, 31, 9)}, {8, bgr(28, 31, 9)}, {16, kB}}},
    {"add_fixed_half", 0x00, 0x41, 0, {{0, bgr(14, 20, 4)}}},
    {"sub_fixed_clamps_at_0", 0x00, 0x81, 0, {{0, bgr(12, 0, 0)}}},
    {"sub_fixed_half", 0x00, 0xC1, 0, {{0, bgr(6, 0, 0)}}},
    {"add_sub_screen", 0x02, 0x01, 0, {{0, bgr(26, 24, 6)}, {8, bgr(28, 31, 9)}}},
    {"add_sub_screen_half", 0x02, 0x41, 0, {{0, bgr(13, 12, 3)}, {8, bgr(28, 31, 9)}}},
    {"sub_sub_screen", 0x02, 0x81, 0, {{0, bgr(14, 0, 2)}}},
    {"sub_sub_screen_half", 0x02, 0xC1, 0, {{0, bgr(7, 0, 1)}, {8, bgr(12, 0, 0)}}},
    {"only_enabled_layers", 0x00, 0x02, 0, {{0, kM}}},
    {"backdrop", 0x00, 0x20, 0, {{0, kM}, {16, bgr(9, 31, 8)}}},
    {"prevent_always", 0x30, 0x3F, 0, {{0, kM}, {16, kB}}},
    {"sprite_palettes_0_to_3_never", 0x00, 0x10, 0, {{32, kP}, {40, bgr(12, 31, 9)}}},
    {"clip_inside_window", 0x80, 0x00, 0x20, {{0, 0}, {3, 0}, {4, kM}, {16, kB}}},
    {"clip_outside_window", 0x40, 0x00, 0x20, {{0, kM}, {4, 0}, {16, 0}}},
    {"prevent_outside_window", 0x10, 0x01, 0x20, {{0, bgr(28, 31, 9)}, {4, kM}}},
    {"prevent_inside_window", 0x20, 0x01, 0x20, {{0, kM}, {4, bgr(28, 31, 9)}}},
    {"inverted_colour_window", 0x80, 0x00, 0x30, {{0, kM}, {4, 0}}},
};

class Math : public ::testing::TestWithParam<MathCase> {};

TEST_P(Math, Composition) {
    const MathCase& c = GetParam();
    Scene s;
    layout(s, 1);
    s.colour(0, kB);
    s.colour(1, kM);
    s.colour(17, kS);
    s.colour(129, kP);
    s.colour(128 + 64 + 1, kQ);
    s.solid(chr(0) + 16, 4, 1);
    s.ppu->vram[kMap[0]] = Scene::entry(1);
    s.ppu->vram[kMap[0] + 1] = Scene::entry(1);
    s.solid(chr(1) + 16, 4, 1);
    s.ppu->vram[kMap[1]] = Scene::entry(1, 1);
    s.solid(kSprites + 16, 4, 1);
    s.sprite(0, 32, 0, 1, 0x00);
    s.sprite(1, 40, 0, 1, 0x08);
    s.reg(0x2C, 0x11);
    s.reg(0x2D, 0x02);
    s.reg(0x32, 0x20 | 8);
    s.reg(0x32, 0x40 | 30);
    s.reg(0x32, 0x80 | 5);
    s.reg(0x25, c.wobjsel);
    s.reg(0x26, 0);
    s.reg(0x27, 3);
    s.reg(0x30, c.cgwsel);
    s.reg(0x31, c.cgadsub);
    s.ppu->render_line(1);
    for (const auto& [x, colour] : c.expect) EXPECT_EQ(s.px(1, x), xrgb(colour)) << "x " << x;
}

INSTANTIATE_TEST_SUITE_P(Ppu, Math, ::testing::ValuesIn(kMath), kName);

TEST(PpuLayers, BrightnessScalesAfterColourMath) {
    Scene s;
    layout(s, 1);
    s.colour(0, bgr(10, 0, 31));
    s.reg(0x31, 0x20);
    s.reg(0x32, 0xE0 | 21);
    for (int b = 1; b < 15; ++b) {
        s.reg(0x00, b);
        s.ppu->render_line(1);
        const int top = 31 * (b + 1) / 16;  // (10 + 21) and (31 + 21) both clamp to 31
        const int mid = 21 * (b + 1) / 16;
        ASSERT_EQ(s.px(1, 0), xrgb(bgr(top, mid, top))) << b;
    }
}

// ---- Mode 7. The test's field: map entry (tx, ty) = tile (tx AND 15) +
// 16 (ty AND 15); tile t's pixel (r, c) has colour number 1 + (t + 3r + c) mod 251.
int field(int px, int py) {
    const int t = (px / 8 % 16) + 16 * (py / 8 % 16);
    return 1 + (t + 3 * (py % 8) + (px % 8)) % 251;
}

void mode7_field(Scene& s) {
    layout(s, 7);
    for (int ty = 0; ty < 128; ++ty)
        for (int tx = 0; tx < 128; ++tx) {
            uint16_t& w = s.ppu->vram[ty * 128 + tx];
            w = static_cast<uint16_t>((w & 0xFF00) | ((tx & 15) + 16 * (ty & 15)));
        }
    for (int t = 0; t < 256; ++t)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                uint16_t& w = s.ppu->vram[t * 64 + r * 8 + c];
                w = static_cast<uint16_t>((w & 0x00FF) | ((1 + (t + 3 * r + c) % 251) << 8));
            }
    s.reg(0x2C, 0x01);
}

struct Mode7Case {
    const char* name;
    int a, b, c, d, x0, y0, h, v, sel;
    int line;
    // Field position expected at screen x on this case's line.
    int (*px)(int x, int line);
    int (*py)(int x, int line);
};

const Mode7Case kMode7[] = {
    {"identity", 0x100, 0, 0, 0x100, 0, 0, 0, 0, 0, 10,
     [](int x, int) { return x; }, [](int, int l) { return l; }},
    {"identity_scrolled", 0x100, 0, 0, 0x100, 0, 0, 100, 50, 0, 10,
     [](int x, int) { return x + 100; }, [](int, int l) { return l + 50; }},
    {"double_size", 0x80, 0, 0, 0x80, 0, 0, 0, 0, 0, 40,
     [](int x, int) { return x / 2; }, [](int, int l) { return l / 2; }},
    {"half_size", 0x200, 0, 0, 0x200, 0, 0, 0, 0, 0, 40,
     [](int x, int) { return 2 * x; }, [](int, int l) { return 2 * l; }},
    {"rotated_quarter", 0, 0x100, -0x100, 0, 0, 0, 0, 0, 0, 20,
     [](int, int l) { return l; }, [](int x, int) { return (1024 - x) & 1023; }},
    {"centre_and_scroll", 0x100, 0, 0, 0x100, 128, 112, 128, 112, 0, 5,
     [](int x, int) { return x + 128; }, [](int, int l) { return l + 112; }},
    {"h_flip", 0x100, 0, 0, 0x100, 0, 0, 0, 0, 1, 10,
     [](int x, int) { return 255 - x; }, [](int, int l) { return l; }},
    {"v_flip", 0x100, 0, 0, 0x100, 0, 0, 0, 0, 2, 10,
     [](int x, int) { return x; }, [](int, int l) { return 255 - l; }},
    // The distance from the origin is 10 bits and a sign: 1100 - 0 acts as 76.
    {"scroll_distance_wraps_at_10_bits", 0x100, 0, 0, 0x100, 0, 0, 1100, 0, 0, 3,
     [](int x, int) { return x + 76; }, [](int, int l) { return l; }},
};

class Mode7 : public ::testing::TestWithParam<Mode7Case> {};

TEST_P(Mode7, MatrixWalk) {
    const Mode7Case& c = GetParam();
    Scene s;
    mode7_field(s);
    s.reg2(0x1B, c.a);
    s.reg2(0x1C, c.b);
    s.reg2(0x1D, c.c);
    s.reg2(0x1E, c.d);
    s.reg2(0x1F, c.x0);
    s.reg2(0x20, c.y0);
    s.reg2(0x0D, c.h);
    s.reg2(0x0E, c.v);
    s.reg(0x1A, c.sel);
    s.ppu->render_line(c.line);
    for (int x = 0; x < 256; ++x) {
        const int px = c.px(x, c.line) & 1023, py = c.py(x, c.line) & 1023;
        ASSERT_EQ(s.px(c.line, x), xrgb(ident(field(px, py)))) << "x " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Ppu, Mode7, ::testing::ValuesIn(kMode7), kName);

// EXTBG: BG2 shows colour n AND $7F with the priority of bit 7; BG1 shows n.
TEST(PpuLayers, Mode7ExtbgSplitsTheColourNumber) {
    Scene s;
    mode7_field(s);
    s.reg2(0x1B, 0x100);
    s.reg2(0x1E, 0x100);
    s.reg(0x33, 0x40);
    s.solid(kSprites + 16, 4, 1);
    s.sprite(0, 0, 0, 1, 0x10);  // priority 1: between BG2+ and BG1
    s.reg(0x2C, 0x12);           // BG2 and sprites only
    s.ppu->render_line(1);
    for (int x = 0; x < 8; ++x) {
        const int n = field(x, 1);
        ASSERT_EQ(s.px(1, x), xrgb(ident((n & 0x80) ? n & 0x7F : 129))) << x;
    }
    for (int x = 8; x < 256; ++x) {
        const int n = field(x, 1);
        ASSERT_EQ(s.px(1, x), xrgb(ident((n & 0x7F) ? n & 0x7F : 0))) << x;
    }
    // Without EXTBG BG2 is absent.
    s.reg(0x33, 0x00);
    s.ppu->render_line(1);
    EXPECT_EQ(s.px(1, 100), xrgb(ident(0)));
}

// ---- Wrapping faults.

// Character base nibble 15 lies past the end of VRAM; addresses wrap.
TEST(PpuLayers, CharacterBaseNibble15WrapsInVram) {
    Scene s;
    layout(s, 1);
    s.reg(0x0B, 0x0F);
    s.solid((0xF000 + 16 * 1) & 0x7FFF, 4, 3);
    s.solid((0xF000 + 16 * 0x3FF) & 0x7FFF, 4, 9);
    s.ppu->vram[kMap[0]] = Scene::entry(1);
    s.ppu->vram[kMap[0] + 1] = Scene::entry(0x3FF);
    s.reg(0x2C, 0x01);
    s.ppu->record_tiles = true;
    s.frame();
    EXPECT_EQ(s.px(1, 0), xrgb(ident(3)));
    EXPECT_EQ(s.px(1, 8), xrgb(ident(9)));
    // The record is built from the same wrapped words.
    const PixelTiles& t = *s.ppu->published;
    EXPECT_EQ(t.tiles[PixelTiles::record_of(s.ref(1, 8))].pixels[0], 0xFF000000u | xrgb(ident(9)));
}

// A 32-high map repeats below row 31: vertical scroll 1,000 is row 125 = 29.
TEST(PpuLayers, VerticalScrollPastTheMapRepeatsIt) {
    Scene s;
    layout(s, 1);
    for (int k = 0; k < 4; ++k) s.solid(chr(0) + 16u * static_cast<unsigned>(1 + k), 4, 1 + k);
    for (int row = 0; row < 32; ++row)
        for (int col = 0; col < 32; ++col)
            s.ppu->vram[kMap[0] + static_cast<unsigned>(row * 32 + col)] = Scene::entry(1 + row / 8, row % 8);
    s.reg2(0x0E, 1000);
    s.reg(0x2C, 0x01);
    s.frame();
    for (int line = 1; line <= 224; ++line) {
        const int row = (((1000 + line) & 1023) / 8) % 32;
        ASSERT_EQ(s.px(line, 0), xrgb(ident(16 * (row % 8) + 1 + row / 8))) << "line " << line;
    }
}

// Mode 7 at position -1 wraps to 1023 (tile column 127, pixel 7) instead of
// rounding toward tile column 0.
TEST(PpuLayers, Mode7NegativePositionWraps) {
    Scene s;
    mode7_field(s);
    s.reg2(0x1B, 0x100);
    s.reg2(0x1E, 0x100);
    s.reg2(0x0D, 0x1FFF);  // -1
    s.reg2(0x0E, 0x1FFE);  // -2: line 1 shows row -1
    s.ppu->render_line(1);
    EXPECT_EQ(s.px(1, 0), xrgb(ident(field(1023, 1023))));
    EXPECT_EQ(s.px(1, 1), xrgb(ident(field(0, 1023))));
    EXPECT_NE(field(1023, 1023), field(7, 7));
}

}  // namespace
}  // namespace korvane::snes::test
