// Sprites: the 128 OAM entries visited from the priority-rotation start; the
// first visited opaque sprite pixel takes its column, whatever its priority.
// A taken column is offered to the main and sub rows at once: no later
// sprite can take it, so offering then or after the visit is the same.
#include "snes/ppu_render.h"

namespace korvane::snes {

using namespace render;

namespace {

// Small and large sizes of each OBSEL size set: {small, large}.
constexpr uint8_t kWidths[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};
constexpr uint8_t kHeights[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {32, 64}, {32, 32}};
constexpr int kMaxOnLine = 32;

}  // namespace

void Ppu::draw_sprites(int line, Pixel* main, Pixel* sub, const bool* mask, const uint8_t* prio) {
    const bool to_main = regs[kTm] & 0x10;
    const bool to_sub = regs[kTs] & 0x10;
    if (!to_main && !to_sub) return;
    const auto* win = reinterpret_cast<const uint8_t*>(mask);  // bool holds 0 or 1
    const unsigned main_win = (regs[kTmw] & 0x10) ? 1 : 0;
    const unsigned sub_win = (regs[kTsw] & 0x10) ? 1 : 0;
    const bool windowed = main_win | sub_win;  // the mask is read only then

    const uint8_t obsel = regs[kObsel];
    const unsigned name_base = (obsel & 7u) << 13;
    const unsigned second = (((obsel >> 3) & 3u) + 1) << 12;
    const unsigned size_set = obsel >> 5;
    const unsigned tallest = kHeights[size_set][1];
    const unsigned first = (regs[kOamaddh] & 0x80) ? (oam_reload >> 2) & 127 : 0;
    const bool recording = tiles != nullptr;

    // First the visit: the 8-pixel slivers of the sprites in range, in
    // visiting order, with their tile rows read (the reads overlap); then
    // the drawing, where the first opaque sliver pixel takes its column.
    struct Sliver {
        uint64_t bits;      // colour numbers in screen order
        int sx;             // screen x of the first pixel
        unsigned address;   // word address of the 8x8 tile
        unsigned row;       // data row inside that tile
        unsigned attr;      // OAM byte 3
    };
    Sliver slivers[kMaxOnLine * 8];
    int count = 0;
    int in_range = 0;
    for (unsigned i = 0; i < 128; ++i) {
        const unsigned s = (first + i) & 127;
        const uint8_t* e = &oam[4 * s];
        unsigned r = static_cast<unsigned>(line - 1 - e[1]) & 0xFF;
        if (r >= tallest) continue;  // most sprites end here
        const unsigned hi = (oam[512 + (s >> 2)] >> (2 * (s & 3))) & 3;
        const int height = kHeights[size_set][hi >> 1];
        if (r >= static_cast<unsigned>(height)) continue;
        int x0 = e[0] | static_cast<int>((hi & 1) << 8);
        if (x0 >= 256) x0 -= 512;
        const int width = kWidths[size_set][hi >> 1];
        if (x0 + width <= 0) continue;
        if (++in_range > kMaxOnLine) break;

        const uint8_t t = e[2];
        const uint8_t attr = e[3];
        const bool hflip = attr & 0x40;
        if (attr & 0x80) r = static_cast<unsigned>(height) - 1 - r;
        const unsigned table = name_base + ((attr & 1) ? second : 0);
        const unsigned row_part = (((t >> 4) + (r >> 3)) & 15u) << 8;
        for (int g = 0; g < width; g += 8) {
            const int sx = x0 + g;
            if (sx >= kWidth) break;
            if (sx + 8 <= 0) continue;
            const unsigned c = hflip ? static_cast<unsigned>(width - 1 - g) : static_cast<unsigned>(g);
            const unsigned address = (table + row_part + (((t + (c >> 3)) & 15u) << 4)) & 0x7FFF;
            uint64_t bits = decode_row<4>(vram, address + (r & 7));
            if (hflip) bits = reverse_columns(bits);
            slivers[count++] = {bits, sx, address, r & 7, attr};
        }
    }
    if (count == 0) return;

    uint8_t taken[kWidth + 8] = {};
    unsigned last_address = ~0u;
    unsigned last_palette = ~0u;
    uint32_t last_record = 0;
    for (int k = 0; k < count; ++k) {
        const Sliver& v = slivers[k];
        uint64_t bits = v.bits;
        if (bits == 0) continue;
        const bool hflip = v.attr & 0x40;
        const bool vflip = v.attr & 0x80;
        const unsigned palette = 128 + ((v.attr >> 1) & 7u) * 16;
        const auto layer = static_cast<uint8_t>((v.attr & 0x08) ? kLayerSprite : kLayerSpriteNoMath);
        const unsigned priority = prio[(v.attr >> 4) & 3];
        uint64_t base = pack(0, static_cast<uint8_t>(priority), layer, 0);
        unsigned flip_column = 0, column_mask = 0;
        bool looked_up = !recording;
        // The columns this sliver takes: opaque, on screen and still free.
        uint64_t take = opaque_bytes(bits);
        if (v.sx < 0) take &= ~0ull << (8 * -v.sx);
        if (v.sx > kWidth - 8) take &= ~0ull >> (8 * (v.sx - (kWidth - 8)));
        uint8_t* free_at = taken + (v.sx < 0 ? 0 : v.sx);
        // taken has eight bytes of slack, so the word read stays inside it.
        const int shift = v.sx < 0 ? -v.sx : 0;
        take &= ~((load8(free_at) * 0xFF) << (8 * shift));
        while (take) {
            const int c = __builtin_ctzll(take) >> 3;
            take &= ~(0xFFull << (8 * c));
            const int x = v.sx + c;
            const auto n = static_cast<unsigned>(bits >> (8 * c)) & 0xFF;
            taken[x] = 1;
            if (!looked_up) {
                // Only tiles that take a column get a record.
                looked_up = true;
                if (v.address != last_address || palette != last_palette) {
                    last_record = tile_ref(v.address, 4, static_cast<int>(palette));
                    last_address = v.address;
                    last_palette = palette;
                }
                if (last_record) {
                    base |= static_cast<uint64_t>(make_ref(last_record, hflip, vflip, v.row, 0)) << 32;
                    flip_column = hflip ? 7 : 0;
                    column_mask = 7;
                }
            }
            const uint64_t candidate = base | cgram_colour(cgram, palette + n) |
                                       (static_cast<uint64_t>((static_cast<unsigned>(c) ^ flip_column) & column_mask) << 32);
            const unsigned outside = windowed ? (win[x] & 1) ^ 1 : 1;
            if (to_main) offer_packed(main[x], candidate, priority, outside | (main_win ^ 1));
            if (to_sub) offer_packed(sub[x], candidate, priority, outside | (sub_win ^ 1));
        }
    }
}

}  // namespace korvane::snes
