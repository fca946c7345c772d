// Backgrounds of modes 0-6: one tilemap entry and one tile row decoded per
// 8-pixel span (under mosaic, whenever the span changes), then offered pixel
// by pixel to the main and sub rows.
#include "snes/ppu_render.h"

namespace korvane::snes {

using namespace render;

namespace {

// The decoded 8-pixel span of one tile row.
struct Span {
    uint64_t bits;      // colour numbers, byte k = screen column k of the span
    unsigned address;   // word address of the 8x8 tile
    unsigned row;       // data row inside that tile
    uint16_t palette;   // CGRAM colour number of colour 0
    bool hflip;
    bool vflip;
    bool high;          // tile priority bit
};

struct BgSetup {
    const uint16_t* vram;
    unsigned row_base;  // tilemap word address of the line's map row, column 0
    unsigned columns;   // column mask: 63 or 31
    bool wide;
    unsigned shift;     // 3 for 8x8 tiles, 4 for 16x16
    unsigned pixel_row; // row inside the (8 or 16) tile before flipping
    unsigned chr_base;
    unsigned words;     // words per 8x8 tile
    int bpp;
    unsigned palette_step;  // colours per palette; 0 for 8 bpp, which has one
    unsigned palette_add;
};

inline Span fetch(const BgSetup& s, unsigned bx) {
    const unsigned column = (bx >> s.shift) & s.columns;
    const unsigned entry_address =
        (s.row_base + (column & 31) + (s.wide && column >= 32 ? 1024u : 0u)) & 0x7FFF;
    const uint16_t e = s.vram[entry_address];
    Span span;
    span.hflip = (e >> 14) & 1;
    span.vflip = (e >> 15) & 1;
    span.high = (e >> 13) & 1;
    span.palette = static_cast<uint16_t>(((e >> 10) & 7) * s.palette_step + s.palette_add);
    const unsigned last = (1u << s.shift) - 1;
    unsigned tile = e & 0x3FF;
    const unsigned r = span.vflip ? last - s.pixel_row : s.pixel_row;
    const unsigned c = span.hflip ? last - (bx & last) : (bx & last);
    if (s.shift == 4) tile = (tile + (c >= 8 ? 1 : 0) + (r >= 8 ? 16 : 0)) & 0x3FF;
    span.address = (s.chr_base + tile * s.words) & 0x7FFF;
    span.row = r & 7;
    span.bits = decode_row(s.vram, span.address + span.row, s.bpp);
    if (span.hflip) span.bits = reverse_columns(span.bits);
    return span;
}

}  // namespace

void Ppu::draw_bg(int bg, int bpp, int line, Pixel* main, Pixel* sub, const bool* mask, const uint8_t* prio) {
    const uint8_t bit = static_cast<uint8_t>(1u << bg);
    const bool to_main = regs[kTm] & bit;
    const bool to_sub = regs[kTs] & bit;
    if (!to_main && !to_sub) return;
    const bool main_window = regs[kTmw] & bit;
    const bool sub_window = regs[kTsw] & bit;
    const auto layer = static_cast<uint8_t>(bg);

    BgSetup s;
    s.vram = vram;
    s.shift = (regs[kBgmode] >> (4 + bg)) & 1 ? 4 : 3;
    const unsigned sc = regs[kBg1sc + bg];
    s.wide = sc & 1;
    const bool tall = sc & 2;
    s.columns = s.wide ? 63 : 31;
    s.chr_base = ((regs[kBg12nba + (bg >> 1)] >> (4 * (bg & 1))) & 15) << 12;
    s.words = 4u * static_cast<unsigned>(bpp);
    s.bpp = bpp;
    s.palette_step = bpp == 8 ? 0 : (1u << bpp);
    s.palette_add = (bpp == 2 && (regs[kBgmode] & 7) == 0) ? 32u * static_cast<unsigned>(bg) : 0u;

    const unsigned hofs = reg16[kBg1hofs + 2 * bg] & 0x3FF;
    const unsigned vofs = reg16[kBg1vofs + 2 * bg] & 0x3FF;
    const unsigned size = (regs[kMosaic] >> 4) + 1u;
    const bool mosaic = (regs[kMosaic] & bit) && size > 1;
    const int used = mosaic ? line - (line - 1) % static_cast<int>(size) : line;
    const unsigned y = (vofs + static_cast<unsigned>(used)) & 0x3FF;
    // The map repeats: rows and columns wrap at the map's size.
    const unsigned map_row = (y >> s.shift) & (tall ? 63u : 31u);
    s.row_base = ((sc & 0xFC) << 8) + (map_row & 31) * 32 + (map_row >= 32 ? (s.wide ? 2048u : 1024u) : 0u);
    s.pixel_row = y & ((1u << s.shift) - 1);

    const auto put = [&](int x, uint16_t colour, uint8_t priority, uint32_t ref) {
        if (to_main && !(main_window && mask[x])) offer(main[x], colour, priority, layer, ref);
        if (to_sub && !(sub_window && mask[x])) offer(sub[x], colour, priority, layer, ref);
    };

    if (mosaic) {
        // One BG position per block; no references for mosaic pixels.
        unsigned decoded = ~0u;
        Span span{};
        for (int xs = 0; xs < kWidth; xs += static_cast<int>(size)) {
            const unsigned bx = (hofs + static_cast<unsigned>(xs)) & 0x3FF;
            if ((bx >> 3) != decoded) {
                span = fetch(s, bx & ~7u);
                decoded = bx >> 3;
            }
            const auto n = static_cast<unsigned>((span.bits >> (8 * (bx & 7))) & 0xFF);
            if (n == 0) continue;
            const uint16_t colour = cgram_colour(cgram, span.palette + n);
            const uint8_t priority = prio[span.high];
            const int end = xs + static_cast<int>(size) < kWidth ? xs + static_cast<int>(size) : kWidth;
            for (int x = xs; x < end; ++x) put(x, colour, priority, 0);
        }
        return;
    }

    const bool recording = tiles != nullptr;
    int x = 0;
    while (x < kWidth) {
        const unsigned bx = (hofs + static_cast<unsigned>(x)) & 0x3FF;
        const unsigned first = bx & 7;
        int count = 8 - static_cast<int>(first);
        if (x + count > kWidth) count = kWidth - x;
        const Span span = fetch(s, bx);
        uint64_t bits = span.bits >> (8 * first);
        if (bits != 0) {
            const uint8_t priority = prio[span.high];
            uint32_t record = 0;
            bool have_record = false;
            for (int i = 0; i < count; ++i, bits >>= 8) {
                const auto n = static_cast<unsigned>(bits & 0xFF);
                if (n == 0) continue;
                uint32_t ref = 0;
                if (recording) {
                    if (!have_record) {
                        record = tile_ref(span.address, bpp, span.palette);
                        have_record = true;
                    }
                    if (record) {
                        const unsigned c = first + static_cast<unsigned>(i);
                        ref = make_ref(record, span.hflip, span.vflip, span.row, span.hflip ? 7 - c : c);
                    }
                }
                put(x + i, cgram_colour(cgram, span.palette + n), priority, ref);
            }
        }
        x += count;
    }
}

}  // namespace korvane::snes
