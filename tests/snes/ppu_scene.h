// Picture-unit scenes built straight into registers, VRAM, CGRAM and OAM,
// with the expected colours worked out from the chip's own conversion.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "machine/pixel_tiles.h"
#include "snes/ppu.h"

namespace korvane::snes::test {

constexpr uint16_t bgr(int r, int g, int b) { return static_cast<uint16_t>(r | (g << 5) | (b << 10)); }

// 15-bit colour as the frame holds it: each 5-bit v widened to (v << 3) | (v >> 2).
constexpr uint32_t xrgb(uint16_t c) {
    const auto wide = [](uint32_t v) { return (v << 3) | (v >> 2); };
    return (wide(c & 31u) << 16) | (wide((c >> 5) & 31u) << 8) | wide((c >> 10) & 31u);
}

struct Scene {
    std::unique_ptr<Ppu> ppu = std::make_unique<Ppu>();

    Scene() { reg(0x00, 0x0F); }  // display on, full brightness

    void reg(int r, int v) { ppu->write(static_cast<uint8_t>(r), static_cast<uint8_t>(v)); }
    // Scroll and mode-7 registers: low byte, then high byte.
    void reg2(int r, int v) {
        reg(r, v & 0xFF);
        reg(r, (v >> 8) & 0xFF);
    }
    void colour(int index, uint16_t c) {
        ppu->cgram[2 * index] = static_cast<uint8_t>(c);
        ppu->cgram[2 * index + 1] = static_cast<uint8_t>(c >> 8);
    }
    // One pixel's colour number into the tile at word address `at`.
    void tile_pixel(unsigned at, int bpp, int row, int col, int n) {
        for (int p = 0; p < bpp; ++p) {
            uint16_t& w = ppu->vram[(at + static_cast<unsigned>(row) + 8u * static_cast<unsigned>(p / 2)) & 0x7FFF];
            const uint16_t bit = static_cast<uint16_t>((0x80 >> col) << (8 * (p & 1)));
            w = static_cast<uint16_t>(((n >> p) & 1) ? (w | bit) : (w & ~bit));
        }
    }
    template <class F>
    void tile(unsigned at, int bpp, F number) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) tile_pixel(at, bpp, r, c, number(r, c));
    }
    void solid(unsigned at, int bpp, int n) {
        tile(at, bpp, [n](int, int) { return n; });
    }
    static uint16_t entry(int tile, int palette = 0, bool high = false, bool hflip = false, bool vflip = false) {
        return static_cast<uint16_t>(tile | (palette << 10) | (high ? 0x2000 : 0) | (hflip ? 0x4000 : 0) |
                                     (vflip ? 0x8000 : 0));
    }
    void fill_map(unsigned base, uint16_t e, unsigned words = 1024) {
        for (unsigned i = 0; i < words; ++i) ppu->vram[(base + i) & 0x7FFF] = e;
    }
    // Sprite s with a 9-bit x; attr as OAM byte 3.
    void sprite(int s, int x, int y, int tile, int attr, bool large = false) {
        uint8_t* e = &ppu->oam[4 * s];
        e[0] = static_cast<uint8_t>(x);
        e[1] = static_cast<uint8_t>(y);
        e[2] = static_cast<uint8_t>(tile);
        e[3] = static_cast<uint8_t>(attr);
        uint8_t& hi = ppu->oam[512 + s / 4];
        const int shift = 2 * (s % 4);
        hi = static_cast<uint8_t>((hi & ~(3 << shift)) | ((((x >> 8) & 1) | (large ? 2 : 0)) << shift));
    }
    // Every sprite off screen: x = -256 leaves no column for any width.
    void hide_sprites() {
        for (int s = 0; s < 128; ++s) sprite(s, 0x100, 224, 0, 0);
    }
    void frame() {
        for (int line = 1; line <= 224; ++line) ppu->render_line(line);
    }
    uint32_t px(int line, int x) const { return ppu->frame[line - 1][x]; }
    uint32_t ref(int line, int x) const {
        const PixelTiles* t = ppu->published.get();
        return t ? t->refs[static_cast<size_t>(line - 1) * 256 + static_cast<size_t>(x)] : 0;
    }
};

// Where the scenes keep things: BG n's map at $0800 x (n + 1), its
// characters at nibble n + 3 (BG4 at 7), sprites at $6000 (OBSEL 3).
constexpr unsigned kMap[4] = {0x0800, 0x1000, 0x1800, 0x2000};
constexpr int kChrNibble[4] = {3, 4, 5, 7};
constexpr unsigned chr(int bg) { return static_cast<unsigned>(kChrNibble[bg]) << 12; }
constexpr unsigned kSprites = 0x6000;

// CGRAM colour i made recognisable: red = i AND 31, green = i / 32.
constexpr uint16_t ident(int i) { return bgr(i & 31, (i >> 5) & 31, 0); }

inline void layout(Scene& s, int mode) {
    s.reg(0x05, mode);
    for (int bg = 0; bg < 4; ++bg) s.reg(0x07 + bg, static_cast<int>(kMap[bg] >> 8));
    s.reg(0x0B, kChrNibble[0] | (kChrNibble[1] << 4));
    s.reg(0x0C, kChrNibble[2] | (kChrNibble[3] << 4));
    s.reg(0x01, 0x03);
    s.hide_sprites();
    for (int i = 0; i < 256; ++i) s.colour(i, ident(i));
}

}  // namespace korvane::snes::test
