// Mode 7: one 1024x1024 field of 8x8 tiles walked through the matrix, in
// 1/256 pixel steps. No references: a rotated pixel has no 8x8 tile spot.
#include "snes/ppu_render.h"

namespace korvane::snes {

using namespace render;

namespace {

// Reads the low 13 bits as two's complement, -4096 to 4095, and ignores bits 13-15: 0x1FFF gives
// 8191 - 8192 = -1.
int signed13(uint16_t v) { return static_cast<int>(v & 0x1FFF) - ((v & 0x1000) ? 0x2000 : 0); }

// The scroll-origin distance as the hardware keeps it: 10 bits and a sign.
int signed10(int d) { return (d & 0x2000) ? (d | ~0x3FF) : (d & 0x3FF); }

}  // namespace

void Ppu::draw_mode7(int line, Row& main, Row& sub, const bool (*masks)[256], const uint8_t (*prio)[2]) {
    const uint8_t tm = regs[kTm], ts = regs[kTs], tmw = regs[kTmw], tsw = regs[kTsw];
    const bool extbg = regs[kSetini] & 0x40;
    if (!((tm | ts) & (extbg ? 3 : 1))) return;

    const int a = static_cast<int16_t>(reg16[kM7a]);
    const int b = static_cast<int16_t>(reg16[kM7a + 1]);
    const int c = static_cast<int16_t>(reg16[kM7a + 2]);
    const int d = static_cast<int16_t>(reg16[kM7a + 3]);
    const int x0 = signed13(reg16[kM7x]);
    const int y0 = signed13(reg16[kM7y]);
    // Both terms lie in -4096 to 4095, so bit 13 of their difference is its sign, the bit signed10
    // tests. A distance of 1030 comes back as 6.
    const int dx = signed10(signed13(m7_hofs) - x0);
    const int dy = signed10(signed13(m7_vofs) - y0);
    const uint8_t sel = regs[kM7sel];
    const int y = (sel & 2) ? 255 - line : line;
    const unsigned outside = sel >> 6;

    // Each product loses its low six bits on its own, so they must not be summed first: 100 and
    // 100 mask to 64 + 64 = 128, but their sum 200 to 192.
    int px_pos = ((a * dx) & ~63) + ((b * dy) & ~63) + ((b * y) & ~63) + x0 * 256;
    int py_pos = ((c * dx) & ~63) + ((d * dy) & ~63) + ((d * y) & ~63) + y0 * 256;
    int step_x = a, step_y = c;
    // Flipped, the walk starts at the position of column 255 and steps back.
    if (sel & 1) {
        px_pos += 255 * a;
        py_pos += 255 * c;
        step_x = -a;
        step_y = -c;
    }

    const auto put = [&](int bg, int x, uint8_t index, uint8_t priority) {
        const auto bit = static_cast<uint8_t>(1u << bg);
        const auto layer = static_cast<uint8_t>(1u << bg);
        if ((tm & bit) && !((tmw & bit) && masks[bg][x])) offer(main, x, index, priority, layer, 0);
        if ((ts & bit) && !((tsw & bit) && masks[bg][x])) offer(sub, x, index, priority, layer, 0);
    };

    for (int x = 0; x < kWidth; ++x, px_pos += step_x, py_pos += step_y) {
        // The shift rounds down, so position -1 is pixel -1 and counts as outside the field.
        int px = px_pos >> 8;
        int py = py_pos >> 8;
        unsigned tile;
        if ((px | py) & ~1023) {
            if (outside == 2) continue;
            if (outside == 3) {
                tile = 0;
            } else {
                // Wrapped before dividing: a negative position must not round toward zero.
                px &= 1023;
                py &= 1023;
                tile = vram[((py >> 3) & 127) * 128 + ((px >> 3) & 127)] & 0xFF;
            }
        } else {
            tile = vram[((py >> 3) & 127) * 128 + ((px >> 3) & 127)] & 0xFF;
        }
        // Pixels sit in the high bytes of VRAM words, the tile map in the low bytes. Tile 255 ends
        // at word 16383.
        const unsigned n = vram[tile * 64 + (py & 7) * 8 + (px & 7)] >> 8;
        if (n == 0) continue;
        put(0, x, static_cast<uint8_t>(n), prio[0][0]);
        // The second layer takes bit 7 as its priority and the rest as colour: 0x85 is colour 5
        // with prio[1][1], while 0x80 is transparent here yet colour 128 above.
        if (extbg && (n & 0x7F)) put(1, x, static_cast<uint8_t>(n & 0x7F), prio[1][n >> 7]);
    }
}

}  // namespace korvane::snes
