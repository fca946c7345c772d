/*
 * Draws a test picture from the romset's background tiles and the latest inputs. The constructor
 * decodes the tiles, sets the palette and draws once, so frame() has a picture before the first
 * run_frame. Each run_frame then updates the counter, steering angles and tile page, stores the
 * inputs and repaints everything from that state. The tile sheet takes rows 0 to 159, the timeline
 * 161 to 168 and the seat panels 171 to 238, so they do not overlap.
 */
#include "arcade/test_machine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "arcade/korvane_machine.h"
#include "arcade/korvane_tiles.h"

namespace korvane {

namespace {

constexpr int kWidth = FrameBuffer::kWidth;
constexpr int kHeight = FrameBuffer::kHeight;

// Palette indices.
constexpr int kWhite = 17;
constexpr int kGrey = 18;
constexpr int kSlate = 19;
constexpr int kGreen = 21;
constexpr int kYellow = 23;
constexpr int kCyan = 24;
constexpr int kBlack = 16;
constexpr std::array<int, 3> kSeatColour = {20, 22, 23};

// BGR233 bytes: 0-7 a grey ramp so tile colour numbers show directly, 17-24
// the meter colours; everything else black.
constexpr std::array<uint8_t, 8> kGreyRamp = {0x00, 0x09, 0x52, 0x5B, 0xA4, 0xAD, 0xF6, 0xFF};
constexpr std::array<uint8_t, 8> kMeterColours = {0xFF, 0xA4, 0x49, 0x0F, 0x39, 0xD1, 0x3F, 0xF8};

// Seat panels: each hangs off its horizontal offset.
constexpr int kPanelOffset = 104;
// Panels are 100 wide and 106 apart. Their left edges fall at 2, 108 and 214, and the last one
// ends before x = 314.
constexpr int kPanelStride = 106;
constexpr int kPanelTop = 171;
constexpr int kPanelHeight = 68;
constexpr int kPanelWidth = 100;
constexpr int kDialY = 204;
constexpr int kDialRadius = 22;
constexpr int kNeedle = 20;
constexpr int kPedalFloor = 236;
constexpr int kPedalMax = 56;

constexpr float kSteerLimit = 31.0f;

// A steering value that is finite and within the dial range.
float clean_steer(float steer) {
    // steer_ accumulates, so a single NaN or infinity let through would leave that seat's angle
    // NaN for good.
    if (!std::isfinite(steer)) return 0.0f;
    return std::clamp(steer, -kSteerLimit, kSteerLimit);
}

}  // namespace

TestMachine::TestMachine(const leland::Romset& romset) : tiles_(size_t{kTileCount} * 64, 0) {
    leland::decode_tiles(romset.region(leland::Region::BgGfx), tiles_);

    std::array<uint8_t, FrameBuffer::kPaletteSize> table{};
    std::copy(kGreyRamp.begin(), kGreyRamp.end(), table.begin());
    // Entry 0 of the meter colours lands on index 17, kWhite. Index 16, kBlack, stays 0 from the
    // table's initialiser.
    std::copy(kMeterColours.begin(), kMeterColours.end(), table.begin() + 17);
    for (size_t i = 0; i < table.size(); ++i) frame_.palette[i] = bgr233_to_xrgb(table[i]);
    draw();
}

void TestMachine::run_frame(const MachineInputs& inputs) {
    ++frame_count_;
    for (int s = 0; s < 3; ++s) {
        // The angle repeats every 256 counts; wrapping keeps the float exact.
        steer_[s] = std::fmod(steer_[s] + clean_steer(inputs.players[s].steer), 256.0f);
    }
    // Only the press counts: holding nitro turns one page, because last_ still has the previous
    // frame's inputs here. With 4096 tiles there are (4096 + 799) / 800 = 6 pages, and page 5 is
    // followed by page 0.
    if (inputs.players[0].nitro != 0 && last_.players[0].nitro == 0) page_ = (page_ + 1) % tile_pages();
    last_ = inputs;
    draw();
}

void TestMachine::put(int x, int y, int colour) {
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
    frame_.pixels[static_cast<size_t>(y) * kWidth + x] = static_cast<uint16_t>(colour);
}

void TestMachine::fill(int x, int y, int w, int h, int colour) {
    if (w <= 0 || h <= 0) return;
    // The sums are done in 64 bits so that x + w cannot overflow. The right and bottom edges are
    // exclusive: x = -5 with w = 10 paints columns 0 to 4.
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t{x} + w, kWidth);
    const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(int64_t{y} + h, kHeight);
    if (x0 >= x1 || y0 >= y1) return;
    for (int64_t row = y0; row < y1; ++row) {
        uint16_t* p = frame_.pixels.data() + row * kWidth;
        std::fill(p + x0, p + x1, static_cast<uint16_t>(colour));
    }
}

// Bresenham's algorithm for all directions, with both ends painted; equal ends give one pixel.
// Both tests must use the e2 taken before either step. From (0,0) to (2,1) it paints (0,0), (1,1)
// and (2,1).
void TestMachine::line(int x0, int y0, int x1, int y1, int colour) {
    const int64_t dx = std::llabs(int64_t{x1} - x0), dy = -std::llabs(int64_t{y1} - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    for (;;) {
        put(x0, y0, colour);
        if (x0 == x1 && y0 == y1) return;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void TestMachine::circle(int cx, int cy, int r, int colour) {
    // 64-bit so that any int centre and radius neither overflows nor, when the
    // circle misses the picture, walks its whole outline.
    const int64_t ox = cx, oy = cy;
    if (ox + r < 0 || ox - r >= kWidth || oy + r < 0 || oy - r >= kHeight) return;
    const auto plot = [&](int64_t px, int64_t py) {
        if (px >= 0 && px < kWidth && py >= 0 && py < kHeight) put(static_cast<int>(px), static_cast<int>(py), colour);
    };
    // Walks one eighth of the outline and mirrors it. For r = 3 the points are (0,3), (1,3) and
    // (2,2). A negative radius paints nothing. The update of d needs y before it is decremented.
    int64_t x = 0, y = r, d = 1 - int64_t{r};
    while (x <= y) {
        plot(ox + x, oy + y);
        plot(ox - x, oy + y);
        plot(ox + x, oy - y);
        plot(ox - x, oy - y);
        plot(ox + y, oy + x);
        plot(ox - y, oy + x);
        plot(ox + y, oy - x);
        plot(ox - y, oy - x);
        if (d < 0) {
            d += 2 * x + 3;
        } else {
            d += 2 * (x - y) + 5;
            --y;
        }
        ++x;
    }
}

void TestMachine::draw() {
    fill(0, 0, kWidth, kHeight, kBlack);
    draw_tiles();
    draw_timeline();
    for (int s = 0; s < 3; ++s) draw_seat(s);
}

void TestMachine::draw_tiles() {
    for (int row = 0; row < 20; ++row) {
        for (int col = 0; col < 40; ++col) {
            const int tile = page_ * kTilesPerPage + row * 40 + col;
            // The last page holds only 96 tiles, two full rows and 16 more; the rest stays black.
            if (tile >= kTileCount) return;
            const uint8_t* src = tiles_.data() + static_cast<size_t>(tile) * 64;
            for (int r = 0; r < 8; ++r) {
                uint16_t* dst = frame_.pixels.data() + static_cast<size_t>(row * 8 + r) * kWidth + col * 8;
                for (int c = 0; c < 8; ++c) dst[c] = src[r * 8 + c];
            }
        }
    }
}

void TestMachine::draw_timeline() {
    fill(0, 162, kWidth, 7, kSlate);
    for (int x = 0; x <= 297; x += 33) fill(x, 162, 1, 6, kGrey);
    fill(static_cast<int>(frame_count_ % kWidth), 161, 2, 8, kYellow);
}

void TestMachine::draw_seat(int s) {
    const int o = kPanelOffset + kPanelStride * s;
    const int left = o - 102;
    fill(left, kPanelTop, kPanelWidth, kPanelHeight, kSlate);
    fill(left, kPanelTop, kPanelWidth, 4, kSeatColour[s]);

    const int cx = o - 70;
    circle(cx, kDialY, kDialRadius, kGrey);
    // A full turn is 256 counts. Angle 0 points right and 64 points up, as the sine is subtracted
    // from y.
    const double a = static_cast<double>(steer_[s]) * std::numbers::pi / 128.0;
    line(cx, kDialY, cx + static_cast<int>(std::lround(kNeedle * std::cos(a))),
         kDialY - static_cast<int>(std::lround(kNeedle * std::sin(a))), kWhite);

    const PlayerInput& in = last_.players[s];
    // Gas 255 gives the full 56 pixels and 128 gives 28. The bar grows upwards from row 236.
    const int pedal = in.gas * kPedalMax / 255;
    fill(o - 40, kPedalFloor - pedal + 1, 8, pedal, kGreen);
    fill(o - 24, 184, 12, 12, in.nitro != 0 ? kCyan : kBlack);
    // Coin 0 selects index 16, black, and 1 selects 17, white.
    fill(o - 24, 204, 12, 12, kBlack + last_.coin[s]);
}

std::unique_ptr<Machine> make_test_machine(const leland::Romset& romset) {
    return std::make_unique<TestMachine>(romset);
}

}  // namespace korvane
