// Single-line scenes: registers, VRAM, CGRAM and OAM set by the test, exact
// pixels checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/snes/ppu_scene.h"

namespace korvane::snes::test {
namespace {

struct Expect {
    int line;
    int x;
    uint16_t colour;  // 15-bit; the frame must hold xrgb(colour)
};

// The setup is a plain function pointer, so each lambda must stay captureless. A helper that needs
// an argument, such as bg3_and_sprite, is wrapped in a lambda that fixes it.
struct EdgeCase {
    const char* name;
    void (*setup)(Scene&);
    std::vector<Expect> expect;
};

// Mode 1 with BG3 (2 bpp) tile 1 solid colour 1 in palette 1 at map column 0,
// priority bit set, and a priority-3 sprite of palette 0 over x 0-15.
void bg3_and_sprite(Scene& s, int bgmode) {
    layout(s, bgmode);
    // A 2 bpp tile takes 8 words, so tile 1 starts 8 words in. The 4 bpp tiles below start at 16
    // instead.
    s.solid(chr(2) + 8, 2, 1);
    // Column 0 has the priority bit and column 1 does not, so one line shows both cases. BG3
    // pixels are CGRAM colour 1 x 4 + 1 = 5, sprite pixels 128 + 1 = 129.
    s.ppu->vram[kMap[2]] = Scene::entry(1, 1, true);
    s.ppu->vram[kMap[2] + 1] = Scene::entry(1, 1, false);
    s.solid(kSprites + 16, 4, 1);
    s.sprite(0, 0, 0, 1, 0x30);
    s.sprite(1, 8, 0, 1, 0x30);
    s.reg(0x2C, 0x14);
}

// ident(n) is the colour expected from CGRAM entry n where the case has not replaced it with
// colour(). Sprites read entries 128 + 16 x palette + colour number.
const EdgeCase kEdges[] = {
    {"forced_blank_is_black",
     [](Scene& s) {
         layout(s, 1);
         s.colour(0, bgr(31, 31, 31));
         s.reg(0x2C, 0x01);
         s.fill_map(kMap[0], Scene::entry(1));
         s.solid(chr(0) + 16, 4, 3);
         // Blank bit with brightness 15: the black can only come from bit 7, since the backdrop is
         // white and BG1 is opaque.
         s.reg(0x00, 0x8F);
     },
     {{1, 0, 0}, {100, 128, 0}, {224, 255, 0}}},
    {"mode1_bit3_bg3_high_covers_priority3_sprite", [](Scene& s) { bg3_and_sprite(s, 0x09); },
     {{1, 0, ident(5)}, {1, 7, ident(5)}, {1, 8, ident(129)}}},
    {"mode1_priority3_sprite_covers_bg3_without_bit3", [](Scene& s) { bg3_and_sprite(s, 0x01); },
     {{1, 0, ident(129)}, {1, 8, ident(129)}}},
    {"first_visited_sprite_wins_where_opaque",
     [](Scene& s) {
         layout(s, 1);
         // Sprite 0 is opaque in columns 0-3 only. There it hides sprite 1 in spite of the lower
         // priority; in columns 4-7 sprite 1 shows as 128 + 16 + 2 = 146.
         s.tile(kSprites + 16, 4, [](int, int c) { return c < 4 ? 1 : 0; });
         s.solid(kSprites + 32, 4, 2);
         s.sprite(0, 0, 0, 1, 0x00);  // priority 0, palette 0
         s.sprite(1, 0, 0, 2, 0x32);  // priority 3, palette 1
         s.reg(0x2C, 0x10);
     },
     {{1, 0, ident(129)}, {1, 3, ident(129)}, {1, 4, ident(146)}, {1, 7, ident(146)}}},
    {"first_visited_sprite_keeps_its_column_under_a_background",
     [](Scene& s) {
         layout(s, 1);
         s.tile(kSprites + 16, 4, [](int, int c) { return c < 4 ? 1 : 0; });
         s.solid(kSprites + 32, 4, 2);
         s.sprite(0, 0, 0, 1, 0x00);
         s.sprite(1, 0, 0, 2, 0x32);
         s.solid(chr(0) + 16, 4, 7);
         // The high BG1 tile ranks between the two sprites. If sprites were sorted by priority
         // first, x 0 would show 146; expected is 7, because sprite 0 has already claimed that
         // column. At x 4 sprite 0 is transparent, so sprite 1 competes and wins.
         s.ppu->vram[kMap[0]] = Scene::entry(1, 0, true);
         s.reg(0x2C, 0x11);
     },
     // BG1+ beats sprite 0 (priority 0); sprite 1 cannot show through there.
     {{1, 0, ident(7)}, {1, 3, ident(7)}, {1, 4, ident(146)}, {1, 8, ident(0)}}},
    {"thirty_third_sprite_on_a_line_is_not_drawn",
     [](Scene& s) {
         layout(s, 1);
         s.solid(kSprites + 16, 4, 1);
         for (int i = 0; i < 34; ++i) s.sprite(i, 7 * i, 0, 1, 0);
         s.reg(0x2C, 0x10);
     },
     {{1, 0, ident(129)}, {1, 220, ident(129)}, {1, 224, ident(129)}, {1, 226, ident(0)},
      {1, 235, ident(0)}, {9, 0, ident(0)}}},
    {"sprites_cut_at_both_screen_edges",
     [](Scene& s) {
         layout(s, 1);
         // Colour number = column + 1, so a pixel tells which column was fetched. At x -4, screen
         // x 0 is column 4, hence 128 + 5 = 133, and x 4 begins the second tile, 140. Flipped, x 4
         // is column 15 - 8 = 7, hence 136.
         s.tile(kSprites + 16, 4, [](int, int c) { return c + 1; });
         s.solid(kSprites + 32, 4, 12);
         s.sprite(0, 0x1FC, 0, 1, 0x00, true);  // x -4, 16x16
         s.sprite(1, 250, 0, 1, 0x00, true);
         s.sprite(2, 0x1FC, 40, 1, 0x40, true);  // h-flipped
         s.sprite(3, 0x1F9, 80, 1, 0x00, false);  // x -7, 8x8: one column left
         s.reg(0x2C, 0x10);
     },
     {{1, 0, ident(133)}, {1, 3, ident(136)}, {1, 4, ident(140)}, {1, 11, ident(140)}, {1, 12, ident(0)},
      {1, 249, ident(0)}, {1, 250, ident(129)}, {1, 255, ident(134)}, {41, 0, ident(140)}, {41, 3, ident(140)},
      {41, 4, ident(136)}, {41, 11, ident(129)}, {81, 0, ident(136)}, {81, 1, ident(0)}}},
    {"sprite_y240_height32_shows_rows_16_to_31_on_lines_1_to_16",
     [](Scene& s) {
         layout(s, 1);
         s.reg(0x01, 0x23);  // 8x8 / 32x32
         // Sprite row r has colour number 1 + r / 4 across its width.
         for (int r = 0; r < 32; ++r)
             for (int tc = 0; tc < 4; ++tc)
                 for (int c = 0; c < 8; ++c)
                     s.tile_pixel(kSprites + static_cast<unsigned>((r / 8) * 256 + tc * 16), 4, r % 8, c, 1 + r / 4);
         s.sprite(0, 0, 240, 0, 0, true);
         s.reg(0x2C, 0x10);
     },
     {{1, 0, ident(133)}, {4, 31, ident(133)}, {5, 0, ident(134)}, {16, 0, ident(136)}, {17, 0, ident(0)},
      {224, 0, ident(0)}}},
    {"cgwsel02_cgadsub41_over_sub_backdrop_adds_fixed_without_halving",
     [](Scene& s) {
         layout(s, 1);
         s.colour(1, bgr(8, 4, 30));
         s.colour(17, bgr(6, 2, 0));
         s.solid(chr(0) + 16, 4, 1);
         s.ppu->vram[kMap[0]] = Scene::entry(1);
         s.ppu->vram[kMap[0] + 1] = Scene::entry(1);
         s.solid(chr(1) + 16, 4, 1);
         // BG2 covers only the second column of the sub screen. At x 0 the fixed colour is added
         // in full: 8 + 10 = 18, 4 + 10 = 14, and 30 + 10 clamps to 31. At x 8 BG2 is added and
         // halved: (8 + 6) / 2 = 7, (4 + 2) / 2 = 3, 30 / 2 = 15.
         s.ppu->vram[kMap[1] + 1] = Scene::entry(1, 1);
         s.reg(0x2C, 0x01);
         s.reg(0x2D, 0x02);
         s.reg(0x32, 0xE0 | 10);
         s.reg(0x30, 0x02);
         s.reg(0x31, 0x41);
     },
     {{1, 0, bgr(18, 14, 31)}, {1, 8, bgr(7, 3, 15)}}},
    {"clip_region3_blackens_pixels_without_math",
     [](Scene& s) {
         layout(s, 1);
         s.colour(0, bgr(31, 31, 31));
         s.solid(chr(0) + 16, 4, 1);
         s.ppu->vram[kMap[0]] = Scene::entry(1);
         s.reg(0x2C, 0x01);
         // Clipping applies to the white backdrop at x 100 as well as to BG1 at x 0, with no layer
         // enabled for math.
         s.reg(0x30, 0xC0);
     },
     {{1, 0, 0}, {1, 100, 0}}},
    {"clip_region3_with_math_adds_fixed_to_black_unhalved",
     [](Scene& s) {
         layout(s, 1);
         s.solid(chr(0) + 16, 4, 1);
         s.ppu->vram[kMap[0]] = Scene::entry(1);
         s.reg(0x2C, 0x01);
         s.reg(0x32, 0x20 | 6);
         s.reg(0x32, 0x40 | 8);
         s.reg(0x32, 0x80 | 10);
         s.reg(0x30, 0xC0);
         // Add with halving, for BG1 only. The clipped pixel becomes black and takes the fixed
         // colour whole; halving would give (3, 4, 5). The backdrop at x 8 is clipped too but has
         // no math, so it stays black.
         s.reg(0x31, 0x41);
     },
     {{1, 0, bgr(6, 8, 10)}, {1, 8, 0}}},
    {"brightness8_turns_31_into_17",
     [](Scene& s) {
         layout(s, 1);
         s.colour(0, bgr(31, 0, 16));
         // Each component is scaled by (8 + 1) / 16 and rounded down: 31 x 9 / 16 = 17 and 16 x 9
         // / 16 = 9.
         s.reg(0x00, 0x08);
     },
     {{1, 0, bgr(17, 0, 9)}, {224, 255, bgr(17, 0, 9)}}},
    {"brightness0_is_black",
     [](Scene& s) {
         layout(s, 1);
         s.colour(0, bgr(31, 31, 31));
         // Brightness 0 is a case of its own: the (b + 1) / 16 scale would leave 31 / 16 = 1
         // instead of black.
         s.reg(0x00, 0x00);
     },
     {{1, 0, 0}}},
};

// Mode 7 with an identity matrix over tile 1 everywhere (colour 1), tile 0
// solid colour 2, scrolled so that x 4 and beyond leave the field.
void mode7_edge(Scene& s, int m7sel) {
    layout(s, 7);
    // In mode 7 a word's low byte is a map entry and its high byte a character pixel. This loop
    // writes whole words, so it must run before the two that set pixels; those keep 01 in the low
    // byte so that the map still names tile 1.
    for (unsigned w = 0; w < 0x4000; ++w) s.ppu->vram[w] = 1;
    for (unsigned w = 0; w < 64; ++w) s.ppu->vram[w] = 0x0201;
    for (unsigned w = 64; w < 128; ++w) s.ppu->vram[w] = 0x0101;
    s.reg2(0x1B, 0x0100);
    s.reg2(0x1E, 0x0100);
    // Screen x 0-3 show field positions 1020-1023, and x 4 is position 1024, the first one
    // outside.
    s.reg2(0x0D, 1020);
    s.reg(0x1A, m7sel);
    s.reg(0x2C, 0x01);
}

// The three outcomes give three colours at x 4: the backdrop (0), tile 0 (2) or the wrapped field
// (1).
const EdgeCase kMode7Edges[] = {
    {"m7sel80_outside_is_transparent", [](Scene& s) { mode7_edge(s, 0x80); },
     {{1, 0, ident(1)}, {1, 3, ident(1)}, {1, 4, ident(0)}, {1, 200, ident(0)}}},
    {"m7selC0_outside_shows_tile0", [](Scene& s) { mode7_edge(s, 0xC0); },
     {{1, 3, ident(1)}, {1, 4, ident(2)}, {1, 200, ident(2)}}},
    {"m7sel00_outside_wraps", [](Scene& s) { mode7_edge(s, 0x00); }, {{1, 4, ident(1)}, {1, 200, ident(1)}}},
};

class Edge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(Edge, Pixels) {
    Scene s;
    GetParam().setup(s);
    s.frame();
    for (const Expect& e : GetParam().expect)
        EXPECT_EQ(s.px(e.line, e.x), xrgb(e.colour)) << "line " << e.line << " x " << e.x;
}

// googletest builds test names from these strings, so they must be unique within a table and hold
// only letters, digits and underscores.
const auto kName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Ppu, Edge, ::testing::ValuesIn(kEdges), kName);
INSTANTIATE_TEST_SUITE_P(Mode7, Edge, ::testing::ValuesIn(kMode7Edges), kName);

TEST(PpuRender, LinesOutsideTheDisplayChangeNothing) {
    Scene s;
    layout(s, 1);
    s.colour(0, bgr(31, 0, 0));
    // With recording on, the null pointers checked at the end show that an outside line does not
    // even start a tile record.
    s.ppu->record_tiles = true;
    for (auto& row : s.ppu->frame)
        for (uint32_t& p : row) p = 0x123456;
    for (int line : {0, 225, 261, -1, 1000}) s.ppu->render_line(line);
    for (auto& row : s.ppu->frame)
        for (uint32_t p : row) ASSERT_EQ(p, 0x123456u);
    EXPECT_EQ(s.ppu->tiles, nullptr);
    EXPECT_EQ(s.ppu->published, nullptr);
}

// The renderer keeps CGRAM's colours converted between lines; every way CGRAM
// changes must show from the next line on: the data port, DMA or a loaded
// state writing the bytes themselves, and a high byte with bit 15 set.
struct CgramChange {
    const char* name;
    void (*change)(Scene&);
    uint16_t backdrop;  // after the change
};

// Each change starts from red, $001F. The port writes $03E0, low byte first; the low byte alone
// makes $001E, red 30; the high byte $80 makes $801F, which must still look like $001F.
const CgramChange kCgramChanges[] = {
    {"through_the_port",
     [](Scene& s) {
         s.reg(0x21, 0);
         s.reg(0x22, 0xE0);
         s.reg(0x22, 0x03);
     },
     bgr(0, 31, 0)},
    {"bytes_written_directly", [](Scene& s) { s.colour(0, bgr(0, 0, 31)); }, bgr(0, 0, 31)},
    {"low_byte_alone", [](Scene& s) { s.ppu->cgram[0] = 0x1E; }, bgr(30, 0, 0)},
    {"bit15_set_is_ignored", [](Scene& s) { s.ppu->cgram[1] = 0x80; }, bgr(31, 0, 0)},
};

class CgramChanged : public ::testing::TestWithParam<CgramChange> {};

TEST_P(CgramChanged, ShowsFromTheNextLine) {
    // Full brightness and a dimmed level, so that colours converted with scaling are covered as
    // well: at 9, red 31 becomes 31 x 10 / 16 = 19.
    for (const int brightness : {15, 9}) {
        Scene s;
        layout(s, 1);
        s.colour(0, bgr(31, 0, 0));
        s.colour(1, bgr(31, 0, 0));
        s.reg(0x00, brightness);
        s.frame();  // colours converted once already
        for (int line = 1; line <= 100; ++line) s.ppu->render_line(line);
        GetParam().change(s);
        for (int line = 101; line <= 224; ++line) s.ppu->render_line(line);
        const auto dim = [&](uint16_t c) {
            const auto f = [&](int v) { return v * (brightness + 1) / 16; };
            return brightness == 15 ? c : bgr(f(c & 31), f((c >> 5) & 31), f((c >> 10) & 31));
        };
        EXPECT_EQ(s.px(100, 17), xrgb(dim(bgr(31, 0, 0)))) << brightness;
        EXPECT_EQ(s.px(101, 17), xrgb(dim(GetParam().backdrop))) << brightness;
        EXPECT_EQ(s.px(224, 255), xrgb(dim(GetParam().backdrop))) << brightness;
    }
}

INSTANTIATE_TEST_SUITE_P(Ppu, CgramChanged, ::testing::ValuesIn(kCgramChanges), kName);

// ---- Priority order: for every mode, each entry of its front-to-back list
// against the next one, on one pixel.

// 0-3 sprites of that priority, 4 + 2 x bg + priority bit a background.
struct OrderCase {
    // The value for register $05, so 9 is mode 1 with bit 3 set.
    const char* name;
    int bgmode;
    std::vector<int> order;
};

constexpr int S0 = 0, S1 = 1, S2 = 2, S3 = 3;
constexpr int bgl(int n) { return 4 + 2 * (n - 1); }
constexpr int bgh(int n) { return 5 + 2 * (n - 1); }

const OrderCase kOrders[] = {
    {"mode0", 0, {S3, bgh(1), bgh(2), S2, bgl(1), bgl(2), S1, bgh(3), bgh(4), S0, bgl(3), bgl(4)}},
    {"mode1", 1, {S3, bgh(1), bgh(2), S2, bgl(1), bgl(2), S1, bgh(3), S0, bgl(3)}},
    {"mode1_bg3_first", 9, {bgh(3), S3, bgh(1), bgh(2), S2, bgl(1), bgl(2), S1, S0, bgl(3)}},
    {"mode2", 2, {S3, bgh(1), S2, bgh(2), S1, bgl(1), S0, bgl(2)}},
    {"mode3", 3, {S3, bgh(1), S2, bgh(2), S1, bgl(1), S0, bgl(2)}},
    {"mode4", 4, {S3, bgh(1), S2, bgh(2), S1, bgl(1), S0, bgl(2)}},
    {"mode5", 5, {S3, bgh(1), S2, bgh(2), S1, bgl(1), S0, bgl(2)}},
    {"mode6", 6, {S3, bgh(1), S2, S1, bgl(1), S0}},
    // Mode 7 BG1 has no priority bit; bgl(1) stands for it. BG2 is EXTBG.
    {"mode7", 7, {S3, S2, bgh(2), S1, bgl(1), S0, bgl(2)}},
};

// Bits per pixel by mode and background; 0 means the mode lacks that background. Mode 7 has no row
// because place() returns before the lookup.
constexpr int kBppOf[7][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0},
                              {8, 2, 0, 0}, {4, 2, 0, 0}, {4, 0, 0, 0}};

// Puts one layer entry on x 0-7 of line 1; returns its CGRAM colour number.
int place(Scene& s, int bgmode, int what, int* sprites) {
    const int mode = bgmode & 7;
    if (what < 4) {
        const int palette = what;  // a distinct palette per sprite priority
        s.solid(kSprites + 16 * static_cast<unsigned>(1 + what), 4, 1);
        s.sprite((*sprites)++, 0, 0, 1 + what, (what << 4) | (palette << 1));
        return 128 + 16 * palette + 1;
    }
    const int bg = (what - 4) / 2;
    const bool high = (what - 4) & 1;
    if (mode == 7) {
        // One colour number n: BG1 shows n, EXTBG's BG2 shows n AND $7F with priority from bit 7.
        const int n = bg == 0 ? 0x05 : (high ? 0x86 : 0x06);
        // Both backgrounds read these same pixels, so a second background placed in a scene would
        // overwrite the first. The mode 7 order never puts two backgrounds side by side, and any
        // change to it must keep that.
        for (unsigned w = 0; w < 64; ++w) s.ppu->vram[w] = static_cast<uint16_t>(n << 8);
        return n & 0x7F;
    }
    const int bpp = kBppOf[mode][bg];
    const int palette = bg + 1;
    // A tile takes 4 x bpp words, so this offset is tile 1 at every depth. At 8 bpp the pixel
    // value is the CGRAM number itself and the palette plays no part.
    s.solid(chr(bg) + static_cast<unsigned>(4 * bpp), bpp, bpp == 8 ? 200 + bg : 1);
    s.ppu->vram[kMap[bg]] = Scene::entry(1, palette, high);
    if (bpp == 8) return 200 + bg;
    // In mode 0 each background has its own 32 colours: BG3 with palette 3 gives 3 x 4 + 1 + 64 =
    // 77. A 4 bpp BG2 gives 2 x 16 + 1 = 33.
    return palette * (1 << bpp) + 1 + (bpp == 2 && mode == 0 ? 32 * bg : 0);
}

int layer_bit(int what) { return what < 4 ? 0x10 : 1 << ((what - 4) / 2); }

class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, EachEntryCoversTheNext) {
    const OrderCase& c = GetParam();
    const auto& o = c.order;
    for (size_t i = 0; i + 1 < o.size(); ++i) {
        const int front = o[i], back = o[i + 1];
        if (front < 4 && back < 4) continue;  // two sprites: the first visited wins instead
        SCOPED_TRACE(::testing::Message() << "entries " << i << " and " << i + 1);
        // The second pass draws the back entry alone. Without it, a back entry that never appeared
        // would let the front one pass unchallenged.
        for (bool both : {true, false}) {
            Scene s;
            layout(s, c.bgmode);
            if (c.bgmode == 7) s.reg(0x33, 0x40);
            // The matrix is set to identity for mode 7, where place() fills only tile 0; the map
            // bytes it leaves at 0 point to that tile.
            s.reg2(0x1B, 0x0100);
            s.reg2(0x1E, 0x0100);
            int sprites = 0;
            int front_colour = -1;
            if (both) front_colour = place(s, c.bgmode, front, &sprites);
            const int back_colour = place(s, c.bgmode, back, &sprites);
            s.reg(0x2C, (both ? layer_bit(front) : 0) | layer_bit(back));
            s.ppu->render_line(1);
            EXPECT_EQ(s.px(1, 3), xrgb(ident(both ? front_colour : back_colour))) << (both ? "both" : "back alone");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ppu, Order, ::testing::ValuesIn(kOrders), kName);

}  // namespace
}  // namespace korvane::snes::test
