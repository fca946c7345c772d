// Sprites: the 128 OAM entries visited from the priority-rotation start; the
// first visited opaque sprite pixel takes its column, whatever its priority.
// A taken column is offered to the main and sub rows at once: no later
// sprite can take it, so offering then or after the visit is the same.
#include <cstring>

#include "machine/simd.h"
#include "snes/ppu_render.h"

namespace korvane::snes {

using namespace render;

namespace {

// Small and large sizes of each OBSEL size set: {small, large}.
constexpr uint8_t kWidths[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};
constexpr uint8_t kHeights[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {32, 64}, {32, 32}};
constexpr int kMaxOnLine = 32;

// The 8-pixel row of one sprite tile on the line.
struct Sliver {
    uint64_t bits;      // colour numbers in screen order
    int sx;             // screen x of the first pixel
    unsigned address;   // word address of the 8x8 tile
    unsigned row;       // data row inside that tile
    unsigned attr;      // OAM byte 3
};

// Bit s set for each sprite s whose first line lies at most tallest - 1
// lines above this one (its y byte, which wraps, taken modulo 256).
unsigned __int128 sprites_near(const uint8_t* oam, int line, unsigned tallest) {
    unsigned __int128 near = 0;
#if KORVANE_SSE2
    const __m128i at = _mm_set1_epi8(static_cast<char>(line - 1));
    const __m128i last = _mm_set1_epi8(static_cast<char>(tallest - 1));
    const auto rows = [&](int q) {
        // Four entries of 4 bytes: the row of each y byte, all-ones where
        // row <= tallest - 1, then the y byte's answer spread over its entry.
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + 16 * q));
        const __m128i r = _mm_sub_epi8(at, e);
        const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(r, last), r);
        return _mm_srai_epi32(_mm_slli_epi32(in, 16), 24);
    };
    for (int g = 0; g < 8; ++g) {
        const __m128i a = _mm_packs_epi32(rows(4 * g), rows(4 * g + 1));
        const __m128i b = _mm_packs_epi32(rows(4 * g + 2), rows(4 * g + 3));
        const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        near |= static_cast<unsigned __int128>(bits) << (16 * g);
    }
#else
    for (unsigned s = 0; s < 128; ++s)
        if ((static_cast<unsigned>(line - 1 - oam[4 * s + 1]) & 0xFF) < tallest)
            near |= static_cast<unsigned __int128>(1) << s;
#endif
    return near;
}

struct SliverDraw {
    Ppu& ppu;
    Ppu::Row& main;
    Ppu::Row& sub;
    const uint8_t* win;  // the sprite window mask, read only when Windowed
    const uint8_t* prio;
    unsigned main_win;
    unsigned sub_win;
};

// The drawing, where the first opaque sliver pixel takes its column;
// specialised by the screens it reaches and whether a window applies.
template <bool Main, bool Sub, bool Windowed>
void draw_slivers(const SliverDraw& d, const Sliver* slivers, int count) {
    Ppu& ppu = d.ppu;
    const bool recording = ppu.tiles != nullptr;
    uint8_t taken[Ppu::kWidth + 8];
    fill_row(taken, 0);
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
        const auto layer = static_cast<uint8_t>((v.attr & 0x08) ? Ppu::kLayerSprite : Ppu::kLayerSpriteNoMath);
        const unsigned priority = d.prio[(v.attr >> 4) & 3];
        uint32_t ref_base = 0;
        unsigned flip_column = 0, column_mask = 0;
        const auto look_up = [&] {
            // Only tiles that take a column get a record.
            if (v.address != last_address || palette != last_palette) {
                last_record = ppu.tile_ref(v.address, 4, static_cast<int>(palette));
                last_address = v.address;
                last_palette = palette;
            }
            if (last_record) {
                ref_base = make_ref(last_record, hflip, vflip, v.row, 0);
                flip_column = hflip ? 7 : 0;
                column_mask = 7;
            }
        };
        const auto ref_at = [&](int c) { return ref_base | ((static_cast<unsigned>(c) ^ flip_column) & column_mask); };
        const auto offer_at = [&](int x, int c) {
            const auto n = static_cast<unsigned>(bits >> (8 * c)) & 0xFF;
            const auto index = static_cast<uint8_t>(palette + n);
            const unsigned outside = Windowed ? (d.win[x] & 1) ^ 1 : 1;
            if constexpr (Main) offer_if(d.main, x, index, priority, layer, ref_at(c), outside | (d.main_win ^ 1));
            if constexpr (Sub) offer_if(d.sub, x, index, priority, layer, ref_at(c), outside | (d.sub_win ^ 1));
        };
        // The columns this sliver takes: opaque, on screen and still free.
        uint64_t take = opaque_bytes(bits);
        if (v.sx >= 0 && v.sx <= Ppu::kWidth - 8) {
            // Wholly on screen: all eight columns in one pass without branches.
            uint8_t* free_at = taken + v.sx;
            const uint64_t free_word = load8(free_at);
            take &= ~(free_word * 0xFF);
            if (take == 0) continue;
            const uint64_t now_taken = free_word | (take & 0x0101010101010101ull);
            std::memcpy(free_at, &now_taken, sizeof now_taken);
            if (recording) look_up();
            const uint64_t indices = bits + palette * 0x0101010101010101ull;  // at most 255: no carries
            constexpr uint64_t kOnes = 0x0101010101010101ull;
            const uint64_t outside = Windowed ? (load8(d.win + v.sx) & kOnes) ^ kOnes : kOnes;
            const uint64_t taking = take & (priority * kOnes);
            const auto put = [&](Ppu::Row& row, unsigned row_win) {
                const uint64_t enabled = (outside | (row_win ? 0 : kOnes)) * 0xFF;
                const uint64_t took = take8(row, v.sx, taking & enabled, layer, indices);
                if (recording)
#pragma GCC unroll 8
                    for (int c = 0; c < 8; ++c) row.ref[v.sx + c] = (took >> (8 * c)) & 1 ? ref_at(c) : row.ref[v.sx + c];
            };
            if constexpr (Main) put(d.main, d.main_win);
            if constexpr (Sub) put(d.sub, d.sub_win);
            continue;
        }
        if (v.sx < 0) take &= ~0ull << (8 * -v.sx);
        if (v.sx > Ppu::kWidth - 8) take &= ~0ull >> (8 * (v.sx - (Ppu::kWidth - 8)));
        uint8_t* free_at = taken + (v.sx < 0 ? 0 : v.sx);
        // taken has eight bytes of slack, so the word read stays inside it.
        const int shift = v.sx < 0 ? -v.sx : 0;
        take &= ~((load8(free_at) * 0xFF) << (8 * shift));
        if (take && recording) look_up();
        while (take) {
            const int c = __builtin_ctzll(take) >> 3;
            take &= ~(0xFFull << (8 * c));
            const int x = v.sx + c;
            taken[x] = 1;
            offer_at(x, c);
        }
    }
}

}  // namespace

void Ppu::draw_sprites(int line, Row& main, Row& sub, const bool* mask, const uint8_t* prio) {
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

    // First the visit: the 8-pixel slivers of the sprites in range, in
    // visiting order, with their tile rows read (the reads overlap); then
    // the drawing, where the first opaque sliver pixel takes its column.
    Sliver slivers[kMaxOnLine * 8];
    int count = 0;
    int in_range = 0;
    // Most sprites are not on the line at all: those that may be are found
    // first, sixteen at a time, and visited in order from `first`.
    const unsigned __int128 near = sprites_near(oam, line, tallest);
    unsigned __int128 pending = first ? (near >> first) | (near << (128 - first)) : near;
    while (pending) {
        const auto low = static_cast<uint64_t>(pending);
        const unsigned i = low ? static_cast<unsigned>(__builtin_ctzll(low))
                               : 64u + static_cast<unsigned>(__builtin_ctzll(static_cast<uint64_t>(pending >> 64)));
        pending &= pending - 1;
        const unsigned s = (first + i) & 127;
        const uint8_t* e = &oam[4 * s];
        unsigned r = static_cast<unsigned>(line - 1 - e[1]) & 0xFF;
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

    const unsigned kind = (to_main ? 4u : 0u) | (to_sub ? 2u : 0u) | (windowed ? 1u : 0u);
    const SliverDraw d = {*this, main, sub, win, prio, main_win, sub_win};
    switch (kind) {
    case 2: draw_slivers<false, true, false>(d, slivers, count); break;
    case 3: draw_slivers<false, true, true>(d, slivers, count); break;
    case 4: draw_slivers<true, false, false>(d, slivers, count); break;
    case 5: draw_slivers<true, false, true>(d, slivers, count); break;
    case 6: draw_slivers<true, true, false>(d, slivers, count); break;
    default: draw_slivers<true, true, true>(d, slivers, count); break;
    }
}

}  // namespace korvane::snes
