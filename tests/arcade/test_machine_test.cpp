/*
 * Feeds TestMachine a tile region whose pixels are known by hand and reads palette indices back
 * out of its frame. The constructor already draws a picture, so tests can look at frame 0 at once;
 * run_frame then takes one frame's inputs, while page, steering and frame number carry over from
 * call to call. The Canvas tests skip run_frame and call the drawing primitives directly on a
 * blanked picture.
 */
#include "arcade/test_machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "machine/fnv.h"

namespace korvane {
namespace {

using leland::Region;
using leland::Romset;

constexpr int kPlane = 4096 * 8;

// A row is one byte in each plane, leftmost pixel in bit 7. The first plane weighs 4, the second 2
// and the third 1, so 0xFF, 0x00, 0xFF gives 4 + 1 = 5 in all eight pixels.
void set_row(std::vector<uint8_t>& gfx, int tile, int row, uint8_t p0, uint8_t p1, uint8_t p2) {
    const int at = tile * 8 + row;
    gfx[at] = p0;
    gfx[kPlane + at] = p1;
    gfx[2 * kPlane + at] = p2;
}

// Three planes of 4,096 tiles, with a few rows whose pixels are known by hand.
Romset tile_romset() {
    Romset rs;
    std::vector<uint8_t> gfx(3 * kPlane, 0);
    set_row(gfx, 1, 0, 0x80, 0x00, 0x00);     // pixel 0 -> colour 4
    set_row(gfx, 2, 3, 0x00, 0x01, 0x00);     // pixel 7 -> colour 2
    set_row(gfx, 41, 7, 0xFF, 0x00, 0xFF);    // every pixel -> colour 5
    set_row(gfx, 800, 0, 0xFF, 0xFF, 0xFF);   // page 1, every pixel -> colour 7
    set_row(gfx, 4095, 0, 0x00, 0x00, 0x40);  // pixel 1 -> colour 1
    rs.region(Region::BgGfx) = std::move(gfx);
    return rs;
}

// Gives the palette index, not the colour. Pixels lie row by row, so x must stay within 0 to 319:
// x 320 would read the next line's first pixel.
int at(const TestMachine& m, int x, int y) { return m.frame().pixels[static_cast<size_t>(y) * 320 + x]; }

// Takes each index low byte first, so the golden values do not depend on the host's byte order.
// The palette is not hashed.
uint64_t frame_hash(const TestMachine& m) {
    uint64_t h = kFnv64Start;
    for (uint16_t p : m.frame().pixels) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8)};
        h = fnv1a64(bytes, 2, h);
    }
    return h;
}

MachineInputs idle() { return MachineInputs{}; }

TEST(TestMachine, IsAPlainMachineWithoutSoundOrState) {
    std::unique_ptr<Machine> m = make_test_machine(tile_romset());
    EXPECT_STREQ(m->name(), "Test pattern (phase 1)");
    EXPECT_EQ(m->frame_number(), 0);
    m->run_frame(idle());
    m->run_frame(idle());
    EXPECT_EQ(m->frame_number(), 2);

    std::vector<float> samples = {0.5f};
    m->drain_audio(samples);
    EXPECT_EQ(samples, std::vector<float>{0.5f});
    std::vector<uint8_t> state;
    EXPECT_FALSE(m->save_state(state));
    EXPECT_TRUE(state.empty());
    EXPECT_FALSE(m->load_state(state.data(), 0));
    EXPECT_EQ(m->sync_hash(), 0u);

    const FrameBuffer& f = m->frame();
    EXPECT_FALSE(f.rgb);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
    EXPECT_EQ(f.pixel_aspect, 1.0f);
    EXPECT_FALSE(f.tiles_valid);
}

TEST(TestMachine, PaletteIsTheGreyRampAndMeterColours) {
    TestMachine m(tile_romset());
    const auto& p = m.frame().palette;
    ASSERT_EQ(p.size(), 1024u);
    struct Case {
        int index;
        uint32_t xrgb;
    };
    const Case cases[] = {
        {0, 0x000000},  {1, 0x242400},  {7, 0xFFFFFF},  {16, 0x000000}, {17, 0xFFFFFF},
        {19, 0x242455}, {20, 0xFF2400}, {21, 0x24FF00}, {23, 0xFFFF00}, {24, 0x00FFFF},
        {8, 0},         {25, 0},        {1023, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(p[c.index], c.xrgb);
    }
}

TEST(TestMachine, TileSheetShowsDecodedColourNumbers) {
    TestMachine m(tile_romset());
    EXPECT_EQ(at(m, 8, 0), 4);
    EXPECT_EQ(at(m, 9, 0), 0);
    EXPECT_EQ(at(m, 16 + 7, 3), 2);
    EXPECT_EQ(at(m, 16 + 6, 3), 0);
    for (int x = 8; x < 16; ++x) EXPECT_EQ(at(m, x, 15), 5);
    EXPECT_EQ(at(m, 8, 14), 0);
    EXPECT_EQ(at(m, 0, 160), 16);  // below the sheet
}

// A page holds 40 * 20 = 800 tiles, so 4,096 tiles need six pages. A page turns when seat 0's
// nitro goes from released to pressed.
TEST(TestMachine, NitroPressesTurnThePages) {
    TestMachine m(tile_romset());
    EXPECT_EQ(m.tile_pages(), 6);
    MachineInputs press;
    press.players[0].nitro = 1;
    m.run_frame(press);
    EXPECT_EQ(m.page(), 1);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(at(m, x, 0), 7);
    m.run_frame(press);  // held: no second step
    m.run_frame(press);
    EXPECT_EQ(m.page(), 1);

    MachineInputs other;
    other.players[1].nitro = 1;
    m.run_frame(other);  // only seat 0 turns pages
    EXPECT_EQ(m.page(), 1);
    // Each pass releases before it presses, or the press would count as held. Five steps from page
    // 1 go past page 5 and wrap to 0.
    for (int i = 0; i < 5; ++i) {
        m.run_frame(idle());
        m.run_frame(press);
    }
    EXPECT_EQ(m.page(), 0);
}

TEST(TestMachine, LastPageStopsAfterTile4095) {
    TestMachine m(tile_romset());
    MachineInputs press;
    press.players[0].nitro = 1;
    for (int i = 0; i < 5; ++i) {
        m.run_frame(press);
        m.run_frame(idle());
    }
    ASSERT_EQ(m.page(), 5);
    // tile 4095 is row 2, column 15 of the page; the rest of the row is blank
    EXPECT_EQ(at(m, 15 * 8 + 1, 16), 1);
    // Index 0 is a blank pixel of an existing tile; 16 is the background from tile 4096 on, where
    // no tile exists.
    EXPECT_EQ(at(m, 15 * 8, 16), 0);
    EXPECT_EQ(at(m, 16 * 8, 16), 16);
    EXPECT_EQ(at(m, 0, 24), 16);
}

TEST(TestMachine, ShortOrEmptyTileRegionIsSafe) {
    Romset rs;
    // A tile takes 24 bytes, 8 in each of three planes. The 5 extra bytes must not become a third
    // tile, which would show at x 16.
    rs.region(Region::BgGfx) = std::vector<uint8_t>(24 * 2 + 5, 0xFF);  // two tiles and a stray tail
    TestMachine m(rs);
    EXPECT_EQ(at(m, 0, 0), 7);
    EXPECT_EQ(at(m, 15, 7), 7);
    EXPECT_EQ(at(m, 16, 0), 0);  // tiles past the region are empty

    TestMachine empty{Romset{}};
    EXPECT_EQ(at(empty, 0, 0), 0);
}

TEST(TestMachine, TimelineBandTicksAndMarker) {
    TestMachine m(tile_romset());
    EXPECT_EQ(at(m, 0, 161), 23);  // frame 0: marker at x 0
    EXPECT_EQ(at(m, 1, 168), 23);
    EXPECT_EQ(at(m, 2, 161), 16);
    for (int i = 0; i < 5; ++i) m.run_frame(idle());
    EXPECT_EQ(at(m, 5, 161), 23);
    EXPECT_EQ(at(m, 6, 168), 23);
    EXPECT_EQ(at(m, 7, 162), 19);
    EXPECT_EQ(at(m, 0, 162), 18);
    EXPECT_EQ(at(m, 33, 162), 18);
    EXPECT_EQ(at(m, 33, 167), 18);
    EXPECT_EQ(at(m, 33, 168), 19);
    EXPECT_EQ(at(m, 34, 165), 19);
    EXPECT_EQ(at(m, 297, 164), 18);
    EXPECT_EQ(at(m, 319, 164), 19);
    EXPECT_EQ(at(m, 40, 161), 16);
    EXPECT_EQ(at(m, 40, 169), 16);

    while (m.frame_number() < 319) m.run_frame(idle());
    // The marker's second column would be x 320; it is cut off and must not reappear at x 0.
    EXPECT_EQ(at(m, 319, 161), 23);  // one pixel wide at the edge
    EXPECT_EQ(at(m, 318, 161), 16);
    EXPECT_EQ(at(m, 0, 161), 16);
    m.run_frame(idle());
    EXPECT_EQ(at(m, 0, 161), 23);
}

TEST(TestMachine, PedalBarHeight) {
    struct Case {
        uint8_t gas;
        int top;  // first line of the bar; 237 for none
    };
    const Case cases[] = {{255, 181}, {128, 209}, {5, 236}, {4, 237}, {0, 237}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gas);
        TestMachine m(tile_romset());
        MachineInputs in;
        in.players[1].gas = c.gas;
        m.run_frame(in);
        // Seats are 106 pixels apart, and the bar starts 40 left of a panel's end: 104 - 40 = 64
        // for seat 0, 170 for seat 1.
        const int x = 104 + 106 - 40;
        EXPECT_EQ(at(m, x, c.top - 1), 19);
        if (c.top <= 236) {
            EXPECT_EQ(at(m, x, c.top), 21);
            EXPECT_EQ(at(m, x + 7, 236), 21);
        }
        EXPECT_EQ(at(m, x, 237), 19);
        EXPECT_EQ(at(m, x - 104, 236), 19);  // seat 0 has no gas
    }
}

TEST(TestMachine, SteeringNeedleFollowsTheAccumulator) {
    struct Case {
        std::vector<float> steer;  // seat 2, one value per frame
        int dx, dy;                // needle end from the dial centre
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The needle is 20 pixels long and points right at rest; 256 units of summed steering turn it
    // once, positive ones anticlockwise. 16 units are 22.5 degrees: 20 * cos = 18.48 and 20 * sin
    // = 7.65 end at (18, -8), as y grows downwards. An infinite value adds 0 instead of being
    // clamped to 31, so that case still sums to 31 + 31 + 2 = 64.
    const Case cases[] = {
        {{}, 20, 0},
        {{31, 31, 31, 31, 4}, -20, 0},       // 128: left
        {{31, 31, 2}, 0, -20},               // 64: up
        {{-31, -31, -2}, 0, 20},             // -64: down
        {{16}, 18, -8},                      // 16: 22.5 degrees
        {{1000, 1000, 2}, 0, -20},           // clamped to 31 per frame
        {{nan, 31, inf, 31, -inf, 2}, 0, -20},  // non-finite steering is ignored
        {{31, 31, 31, 31, 31, 31, 31, 31, 8}, 20, 0},  // 256: full turn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        TestMachine m(tile_romset());
        MachineInputs in;
        for (float s : c.steer) {
            in.players[2].steer = s;
            m.run_frame(in);
        }
        // A frame without steering must leave the angle where it is, not bring the needle back to
        // rest.
        m.run_frame(idle());
        const int cx = 104 + 212 - 70, cy = 204;
        EXPECT_EQ(at(m, cx + c.dx, cy + c.dy), 17);
        EXPECT_EQ(at(m, cx, cy), 17);
        // the two other seats' needles stay at rest
        EXPECT_EQ(at(m, cx - 212 + 20, cy), 17);
        EXPECT_EQ(at(m, cx - 106 + 20, cy), 17);
    }
}

TEST(TestMachine, DialPanelNitroAndCoinSquares) {
    TestMachine m(tile_romset());
    MachineInputs in;
    in.players[0].nitro = 1;
    in.coin[0] = 1;
    in.coin[2] = 3;
    m.run_frame(in);
    // seat 0's panel: offset 104
    EXPECT_EQ(at(m, 2, 171), 20);   // seat strip
    EXPECT_EQ(at(m, 101, 174), 20);
    EXPECT_EQ(at(m, 2, 175), 19);   // box
    EXPECT_EQ(at(m, 101, 238), 19);
    EXPECT_EQ(at(m, 1, 200), 16);
    EXPECT_EQ(at(m, 102, 200), 16);
    EXPECT_EQ(at(m, 108, 171), 22);  // seat 1 strip
    EXPECT_EQ(at(m, 214, 171), 23);  // seat 2 strip
    EXPECT_EQ(at(m, 34, 204 - 22), 18);  // dial circle, radius 22 around (34, 204)
    EXPECT_EQ(at(m, 34 - 22, 204), 18);
    EXPECT_EQ(at(m, 34, 204 + 21), 19);
    EXPECT_EQ(at(m, 80, 184), 24);   // nitro held
    EXPECT_EQ(at(m, 91, 195), 24);
    EXPECT_EQ(at(m, 186, 184), 16);  // seat 1: not held
    // The coin square's colour is 16 plus the coin input: 1 gives 17, 0 gives 16 and 3 gives 19.
    EXPECT_EQ(at(m, 80, 204), 17);   // coin 1
    EXPECT_EQ(at(m, 186, 204), 16);  // coin 0
    EXPECT_EQ(at(m, 292, 215), 19);  // coin 3
}

// Golden frames; each was first checked pixel by pixel by the tests above.
TEST(TestMachine, GoldenFrames) {
    TestMachine m(tile_romset());
    EXPECT_EQ(frame_hash(m), 0x016bb14b4218c8bfull) << std::hex << frame_hash(m);

    MachineInputs in;
    in.players[0] = {31.0f, 255, 1, 0, 0};
    in.players[1] = {-20.0f, 100, 0, 0, 0};
    in.players[2] = {7.0f, 0, 1, 0, 0};
    in.coin[1] = 1;
    m.run_frame(in);
    m.run_frame(in);
    EXPECT_EQ(frame_hash(m), 0xdd76dbc1417eac59ull) << std::hex << frame_hash(m);

    // Nitro held over the two frames above turned one page; four presses, each after a released
    // frame, lead from page 1 to 5.
    for (int i = 0; i < 4; ++i) {
        m.run_frame(idle());
        in.players[0].nitro = 1;
        m.run_frame(in);
    }
    ASSERT_EQ(m.page(), 5);
    EXPECT_EQ(frame_hash(m), 0xaa7a6bce199ed972ull) << std::hex << frame_hash(m);
}

// ---- drawing primitives ------------------------------------------------------------

struct Canvas : testing::Test {
    // SetUp wipes what the constructor drew, so painted() finds just the pixels a test put there
    // itself. Shapes get different colours so that they can be told apart without clearing in
    // between.
    TestMachine m{Romset{}};
    void SetUp() override { m.fill(0, 0, 320, 240, 0); }
    std::set<std::pair<int, int>> painted(int colour) const {
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                if (at(m, x, y) == colour) out.insert({x, y});
        return out;
    }
};

// Positions outside must be dropped, not wrapped: with pixels stored row by row, (320, 0) would
// land on (0, 1).
TEST_F(Canvas, PutAndFillClipToThePicture) {
    m.put(-1, 0, 9);
    m.put(320, 0, 9);
    m.put(0, 240, 9);
    m.put(319, 239, 9);
    EXPECT_EQ(painted(9), (std::set<std::pair<int, int>>{{319, 239}}));
    m.fill(-5, -5, 7, 7, 3);
    EXPECT_EQ(painted(3).size(), 4u);
    m.fill(318, 238, 1 << 30, 1 << 30, 4);
    EXPECT_EQ(painted(4).size(), 4u);
    m.fill(10, 10, 0, 5, 5);
    m.fill(10, 10, 5, -1, 5);
    EXPECT_TRUE(painted(5).empty());
}

TEST_F(Canvas, LineDrawsBothEndsInEveryDirection) {
    m.line(10, 10, 14, 12, 1);
    // ties take the diagonal step
    EXPECT_EQ(painted(1), (std::set<std::pair<int, int>>{{10, 10}, {11, 11}, {12, 11}, {13, 12}, {14, 12}}));
    // Drawn backwards, ties fall the other way: at x 13 the ideal y is 11.5 and the line now takes
    // 11, not 12. That is why just the length is compared.
    m.line(14, 12, 10, 10, 2);  // reversed: same length
    EXPECT_EQ(painted(2).size(), 5u);
    m.line(50, 50, 50, 50, 3);
    EXPECT_EQ(painted(3), (std::set<std::pair<int, int>>{{50, 50}}));
    m.line(100, 100, 97, 107, 6);  // steep
    const auto steep = painted(6);
    EXPECT_EQ(steep.size(), 8u);
    EXPECT_TRUE(steep.count({100, 100}));
    EXPECT_TRUE(steep.count({97, 107}));
    m.line(-10, 5, 5, 5, 7);  // partly off the picture
    EXPECT_EQ(painted(7).size(), 6u);
}

TEST_F(Canvas, MidpointCircle) {
    m.circle(100, 100, 3, 1);
    std::set<std::pair<int, int>> expect;
    // One eighth of the circle; signs and swapped coordinates give the rest. (0, 3) and (2, 2)
    // yield 4 different points each and (1, 3) yields 8, so 16 in all.
    for (auto [x, y] : {std::pair{0, 3}, {1, 3}, {2, 2}}) {
        for (int sx : {-1, 1})
            for (int sy : {-1, 1}) {
                expect.insert({100 + sx * x, 100 + sy * y});
                expect.insert({100 + sx * y, 100 + sy * x});
            }
    }
    EXPECT_EQ(expect.size(), 16u);
    EXPECT_EQ(painted(1), expect);

    m.circle(200, 200, 0, 2);
    EXPECT_EQ(painted(2), (std::set<std::pair<int, int>>{{200, 200}}));
    m.circle(200, 200, -4, 3);
    EXPECT_TRUE(painted(3).empty());
    m.circle(0, 0, 5, 4);  // three quarters off the picture
    EXPECT_TRUE(painted(4).count({5, 0}));
    EXPECT_TRUE(painted(4).count({0, 5}));
}

// Coordinates anywhere in int range are clipped, never overflowed.
TEST_F(Canvas, CircleFarOutsideThePictureDrawsNothing) {
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    // The right edge, kMax - 2 + 5, does not fit in an int, so clipping must not compute it in
    // that type.
    m.circle(kMax - 2, 100, 5, 1);
    m.circle(100, kMin + 2, 5, 1);
    m.circle(kMin, kMax, kMax, 1);
    EXPECT_TRUE(painted(1).empty());
    // Two rows from the centre the offset is sqrt(36 - 4) = 5.66, rounded to 6; three rows away it
    // is 5.20, rounded to 5, and misses the picture.
    m.circle(319 + 6, 120, 6, 2);  // only its flat left side reaches x 319
    EXPECT_EQ(painted(2), (std::set<std::pair<int, int>>{{319, 118}, {319, 119}, {319, 120}, {319, 121}, {319, 122}}));
}

}  // namespace
}  // namespace korvane
