// Backgrounds of modes 0-6: one tilemap entry and one tile row decoded per
// 8-pixel span (under mosaic, whenever the span changes), then offered pixel
// by pixel to the main and sub rows.
#include <algorithm>
#include <cstring>

#include "machine/simd.h"
#include "snes/ppu_render.h"

namespace korvane::snes {

using namespace render;

namespace {

// The decoded 8-pixel span of one tile row.
struct Span {
    uint64_t bits;      // colour numbers, byte k = screen column k of the span
    unsigned address;   // word address of the 8x8 tile
    unsigned row;       // data row inside that tile
    unsigned palette;   // CGRAM colour number of colour 0
    bool hflip;
    bool vflip;
    bool high;          // tile priority bit
};

struct BgSetup {
    const uint16_t (*vram)[32768];
    unsigned row_base;  // tilemap word address of the line's map row, column 0
    unsigned columns;   // column mask: 63 or 31
    bool wide;
    unsigned shift;     // 3 for 8x8 tiles, 4 for 16x16
    unsigned pixel_row; // row inside the (8 or 16) tile before flipping
    unsigned flipped_row;  // the same, flipped
    unsigned chr_base;
    unsigned palette_add;
};

// The tilemap entry of the tile under BG column bx.
[[gnu::always_inline]] inline uint16_t entry_at(const BgSetup& s, unsigned bx) {
    const unsigned column = (bx >> s.shift) & s.columns;
    // Columns 32-63 (only in a wide map: else the mask is 31) are the next 1024 words.
    const unsigned entry_address = (s.row_base + (column & 31) + ((column & 32) << 5)) & 0x7FFF;
    return (*s.vram)[entry_address];
}

// The tilemap entries of count tile columns from column on, copied by the
// runs that lie together in VRAM: each screen of the map holds 32 columns
// of the row, and the row's address is a multiple of 32.
void map_entries(const BgSetup& s, unsigned column, int count, uint16_t* out) {
    for (int k = 0; k < count;) {
        column &= s.columns;
        const int run = std::min(32 - static_cast<int>(column & 31), count - k);
        const unsigned at = (s.row_base + (column & 31) + ((column & 32) << 5)) & 0x7FFF;
        std::memcpy(out + k, *s.vram + at, static_cast<size_t>(run) * sizeof *out);
        k += run;
        column += static_cast<unsigned>(run);
    }
}

// The span at BG column bx, whose tilemap entry is e; Big: 16x16 tiles
// (s.shift 4).
template <int Bpp, bool Big>
[[gnu::always_inline]] inline Span fetch(const BgSetup& s, unsigned bx, uint16_t e) {
    Span span;
    span.hflip = (e >> 14) & 1;
    span.vflip = (e >> 15) & 1;
    span.high = (e >> 13) & 1;
    span.palette = (Bpp == 8 ? 0u : ((e >> 10) & 7u) << Bpp) + s.palette_add;  // 8 bpp has one palette
    unsigned tile = e & 0x3FF;
    const unsigned r = span.vflip ? s.flipped_row : s.pixel_row;
    if constexpr (Big) {
        const unsigned c = span.hflip ? 15 - (bx & 15) : (bx & 15);
        tile = (tile + (c >= 8 ? 1 : 0) + (r >= 8 ? 16 : 0)) & 0x3FF;
    }
    span.address = (s.chr_base + tile * 4u * Bpp) & 0x7FFF;
    span.row = r & 7;
    span.bits = decode_row<Bpp>(*s.vram, span.address + span.row);
    if (span.hflip) span.bits = reverse_columns(span.bits);
    return span;
}

template <int Bpp>
[[gnu::always_inline]] inline Span fetch(const BgSetup& s, unsigned bx) {
    const uint16_t e = entry_at(s, bx);
    return s.shift == 4 ? fetch<Bpp, true>(s, bx, e) : fetch<Bpp, false>(s, bx, e);
}

// The spans of a line whose flag in shown is set, from their entries.
template <int Bpp, bool Big, bool Record>
void fetch_spans(const BgSetup& s, unsigned hofs, int span_count, const uint16_t* entries, const bool* shown,
                 uint64_t* row_bits, uint8_t* palettes, uint8_t* highs, Span* spans) {
    for (int k = 0; k < span_count; ++k) {
        if (!shown[k]) {
            // Transparent; the pairs of spans read the other two as well.
            row_bits[k] = 0;
            palettes[k] = 0;
            highs[k] = 0;
            continue;
        }
        const Span span = fetch<Bpp, Big>(s, (hofs + 8u * static_cast<unsigned>(k)) & 0x3FF, entries[k]);
        row_bits[k] = span.bits;
        palettes[k] = static_cast<uint8_t>(span.palette);  // a colour number, at most 255
        highs[k] = span.high;
        if constexpr (Record) spans[k] = span;
    }
}

// Whether BG pixels reach a screen at each x (0 or 1): the layer's enable bit
// and, when its window applies there, outside the window. Eight bytes of
// slack let a span near the right edge read its flags as one word.
constexpr int kEnableSize = Ppu::kWidth + 8;

const uint8_t* screen_enable(bool on, bool windowed, const bool* mask, uint8_t* buffer) {
    static constexpr std::array<uint8_t, kEnableSize> kNone{};
    static constexpr std::array<uint8_t, kEnableSize> kAll = [] {
        std::array<uint8_t, kEnableSize> a{};
        for (uint8_t& b : a) b = 1;
        return a;
    }();
    if (!on) return kNone.data();
    if (!windowed) return kAll.data();
    const auto* m = reinterpret_cast<const uint8_t*>(mask);  // bool holds 0 or 1
    for (int x = 0; x < Ppu::kWidth; ++x) buffer[x] = (m[x] & 1) ^ 1;
    std::memset(buffer + Ppu::kWidth, 0, kEnableSize - Ppu::kWidth);
    return buffer;
}

template <int Bpp, bool Record, bool Main, bool Sub, bool Windowed>
void draw_spans(Ppu& ppu, const BgSetup& s, unsigned hofs, uint8_t layer, const uint8_t* prio, Ppu::Row& main,
                Ppu::Row& sub, const uint8_t* to_main, const uint8_t* to_sub) {
    // All of the line's spans are decoded first: their VRAM reads do not
    // wait behind the pixel stores, so cache misses overlap.
    constexpr int kSpans = Ppu::kWidth / 8 + 1;
    // What drawing reads of each span; the rest only while recording.
    uint64_t row_bits[kSpans];
    uint8_t palettes[kSpans];
    uint8_t highs[kSpans];
    [[maybe_unused]] Span spans[Record ? kSpans : 1];
    const unsigned lead = hofs & 7;
    const int span_count = lead ? kSpans : kSpans - 1;
    // Without records a span that reaches neither screen (a window covers
    // it) is never looked at; with them its tile still gets a record.
    // The flags of a span start at x = 8k - lead; eight bytes from there
    // cover it, and the slack keeps the read inside the buffers.
    // The entries are all read before any tile row, whose address each one
    // gives, so that those reads do not wait in turn.
    uint16_t entries[kSpans];
    bool shown[kSpans];
    for (int k = 0; k < span_count; ++k) {
        shown[k] = true;
        if constexpr (!Record && Windowed) {
            const int at = k == 0 ? 0 : 8 * k - static_cast<int>(lead);
            shown[k] = ((Main ? load8(to_main + at) : 0) | (Sub ? load8(to_sub + at) : 0)) != 0;
        }
    }
    if (s.shift == 3) {
        map_entries(s, hofs >> 3, span_count, entries);
    } else {
        // 16-pixel tiles: each span takes the entry of the tile it starts in.
        const unsigned within = hofs & 15;
        uint16_t tiles[kSpans / 2 + 2];
        map_entries(s, hofs >> 4, static_cast<int>((within + 8u * static_cast<unsigned>(span_count - 1)) >> 4) + 1,
                    tiles);
        for (int k = 0; k < span_count; ++k) entries[k] = tiles[(within + 8u * static_cast<unsigned>(k)) >> 4];
    }
    if (s.shift == 4)
        fetch_spans<Bpp, true, Record>(s, hofs, span_count, entries, shown, row_bits, palettes, highs, spans);
    else
        fetch_spans<Bpp, false, Record>(s, hofs, span_count, entries, shown, row_bits, palettes, highs, spans);

    // Span k from screen x: its columns first to first + count - 1.
    const auto paint = [&](int k, int x, unsigned first, int count) {
        const uint64_t bits = row_bits[k] >> (8 * first);
        if (bits == 0) return;
        const unsigned priority = prio[highs[k]];
        // Each pixel's priority byte, 0 where transparent or not on that screen.
        // Bytes past count belong to the next span or past the line's end.
        const uint64_t in_span = count == 8 ? ~0ull : (1ull << (8 * count)) - 1;
        const uint64_t opaque = opaque_bytes(bits) & (priority * 0x0101010101010101ull) & in_span;
        const uint64_t main_priorities = !Main ? 0 : Windowed ? opaque & (load8(to_main + x) * 0xFF) : opaque;
        const uint64_t sub_priorities = !Sub ? 0 : Windowed ? opaque & (load8(to_sub + x) * 0xFF) : opaque;
        if (!Record && Windowed && (main_priorities | sub_priorities) == 0) return;
        uint32_t ref_base = 0;
        unsigned flip_column = 0;
        unsigned column_mask = 0;
        if constexpr (Record) {
            const Span& span = spans[k];
            if (const uint32_t record = ppu.tile_ref(span.address, Bpp, static_cast<int>(span.palette))) {
                ref_base = make_ref(record, span.hflip, span.vflip, span.row, 0);
                flip_column = span.hflip ? 7 : 0;
                column_mask = 7;
            }
        }
        // Colour numbers: the palette's base plus each pixel's number
        // (at most 255, so no byte carries into the next).
        const uint64_t indices = bits + palettes[k] * 0x0101010101010101ull;
        const auto put = [&](Ppu::Row& row, uint64_t priorities) {
            const uint64_t take = take8(row, x, priorities, layer, indices);
            // All eight with selects (the row has slack past its end).
            if constexpr (Record)
#pragma GCC unroll 8
                for (int i = 0; i < 8; ++i) {
                    const uint32_t ref = ref_base | (((first + static_cast<unsigned>(i)) ^ flip_column) & column_mask);
                    row.ref[x + i] = (take >> (8 * i)) & 1 ? ref : row.ref[x + i];
                }
        };
        if constexpr (Main) put(main, main_priorities);
        if constexpr (Sub) put(sub, sub_priorities);
    };
    // The first span from its lead column, whole spans, then what is left
    // of the last one.
    paint(0, 0, lead, 8 - static_cast<int>(lead));
    int x = 8 - static_cast<int>(lead);
    int k = 1;
#if KORVANE_SSE2
    if constexpr (!Record) {
        // Without references, whole spans go two at a time: sixteen pixels
        // from x, their priorities compared and taken in one register each.
        const auto ones = [](unsigned v) { return static_cast<long long>(v * 0x0101010101010101ull); };
        const __m128i zero = _mm_setzero_si128();
        const __m128i layers = _mm_set1_epi8(static_cast<char>(layer));
        const auto take16 = [&](Ppu::Row& row, __m128i priorities, __m128i indices) {
            auto* at = reinterpret_cast<__m128i*>(row.priority + x);
            const __m128i old = _mm_loadu_si128(at);
            const __m128i take = _mm_cmpgt_epi8(priorities, old);  // every priority is below 128
            const auto blend = [&](uint8_t* p, __m128i v) {
                auto* q = reinterpret_cast<__m128i*>(p);
                _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(take, v), _mm_andnot_si128(take, _mm_loadu_si128(q))));
            };
            _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(take, priorities), _mm_andnot_si128(take, old)));
            blend(row.layer + x, layers);
            blend(row.index + x, indices);
        };
        const auto shown_at = [&](const uint8_t* to) {
            return _mm_xor_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(to + x)), zero),
                                 _mm_set1_epi8(-1));
        };
        for (; k + 1 < kSpans - 1; k += 2, x += 16) {
            const uint64_t first_bits = row_bits[k], second_bits = row_bits[k + 1];
            if ((first_bits | second_bits) == 0) continue;
            const __m128i bits = _mm_set_epi64x(static_cast<long long>(second_bits), static_cast<long long>(first_bits));
            const __m128i priorities = _mm_set_epi64x(ones(prio[highs[k + 1]]), ones(prio[highs[k]]));
            const __m128i opaque = _mm_andnot_si128(_mm_cmpeq_epi8(bits, zero), priorities);
            const __m128i indices = _mm_add_epi8(bits, _mm_set_epi64x(ones(palettes[k + 1]), ones(palettes[k])));
            if constexpr (Main) take16(main, Windowed ? _mm_and_si128(opaque, shown_at(to_main)) : opaque, indices);
            if constexpr (Sub) take16(sub, Windowed ? _mm_and_si128(opaque, shown_at(to_sub)) : opaque, indices);
        }
    }
#endif
    for (; k < kSpans - 1; ++k, x += 8) paint(k, x, 0, 8);
    if (lead) paint(kSpans - 1, x, 0, static_cast<int>(lead));
}

template <int Bpp, bool Record, bool Main, bool Sub>
void draw_spans(Ppu& ppu, const BgSetup& s, unsigned hofs, uint8_t layer, const uint8_t* prio, Ppu::Row& main,
                Ppu::Row& sub, const uint8_t* to_main, const uint8_t* to_sub, bool windowed) {
    if (windowed) draw_spans<Bpp, Record, Main, Sub, true>(ppu, s, hofs, layer, prio, main, sub, to_main, to_sub);
    else draw_spans<Bpp, Record, Main, Sub, false>(ppu, s, hofs, layer, prio, main, sub, to_main, to_sub);
}

template <int Bpp, bool Record>
void draw_spans(Ppu& ppu, const BgSetup& s, unsigned hofs, uint8_t layer, const uint8_t* prio, Ppu::Row& main,
                Ppu::Row& sub, const uint8_t* to_main, const uint8_t* to_sub, bool on_main, bool on_sub,
                bool windowed) {
    if (on_main && on_sub)
        draw_spans<Bpp, Record, true, true>(ppu, s, hofs, layer, prio, main, sub, to_main, to_sub, windowed);
    else if (on_main)
        draw_spans<Bpp, Record, true, false>(ppu, s, hofs, layer, prio, main, sub, to_main, to_sub, windowed);
    else
        draw_spans<Bpp, Record, false, true>(ppu, s, hofs, layer, prio, main, sub, to_main, to_sub, windowed);
}

template <int Bpp>
void draw_spans(Ppu& ppu, const BgSetup& s, unsigned hofs, uint8_t layer, const uint8_t* prio, Ppu::Row& main,
                Ppu::Row& sub, const uint8_t* to_main, const uint8_t* to_sub, bool on_main, bool on_sub,
                bool windowed) {
    if (ppu.tiles)
        draw_spans<Bpp, true>(ppu, s, hofs, layer, prio, main, sub, to_main, to_sub, on_main, on_sub, windowed);
    else
        draw_spans<Bpp, false>(ppu, s, hofs, layer, prio, main, sub, to_main, to_sub, on_main, on_sub, windowed);
}

}  // namespace

void Ppu::draw_bg(int bg, int bpp, int line, Row& main, Row& sub, const bool* mask, const uint8_t* prio) {
    const uint8_t bit = static_cast<uint8_t>(1u << bg);
    const bool on_main = regs[kTm] & bit;
    const bool on_sub = regs[kTs] & bit;
    if (!on_main && !on_sub) return;
    uint8_t main_buffer[kEnableSize], sub_buffer[kEnableSize];
    const uint8_t* to_main = screen_enable(on_main, regs[kTmw] & bit, mask, main_buffer);
    const uint8_t* to_sub = screen_enable(on_sub, regs[kTsw] & bit, mask, sub_buffer);
    // Whether a screen it reaches applies the window: else every flag read is 1.
    const bool windowed = (on_main && (regs[kTmw] & bit)) || (on_sub && (regs[kTsw] & bit));
    const uint8_t layer = bit;

    BgSetup s;
    s.vram = &vram;
    s.shift = (regs[kBgmode] >> (4 + bg)) & 1 ? 4 : 3;
    const unsigned sc = regs[kBg1sc + bg];
    s.wide = sc & 1;
    const bool tall = sc & 2;
    s.columns = s.wide ? 63 : 31;
    s.chr_base = ((regs[kBg12nba + (bg >> 1)] >> (4 * (bg & 1))) & 15) << 12;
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
    s.flipped_row = ((1u << s.shift) - 1) - s.pixel_row;

    if (!mosaic) {
        switch (bpp) {
        case 2: draw_spans<2>(*this, s, hofs, layer, prio, main, sub, to_main, to_sub, on_main, on_sub, windowed); break;
        case 4: draw_spans<4>(*this, s, hofs, layer, prio, main, sub, to_main, to_sub, on_main, on_sub, windowed); break;
        default: draw_spans<8>(*this, s, hofs, layer, prio, main, sub, to_main, to_sub, on_main, on_sub, windowed); break;
        }
        return;
    }

    // Mosaic: one BG position per block, decoded again only when its span
    // changes; no references.
    unsigned decoded = ~0u;
    Span span{};
    for (int xs = 0; xs < kWidth; xs += static_cast<int>(size)) {
        const unsigned bx = (hofs + static_cast<unsigned>(xs)) & 0x3FF;
        if ((bx >> 3) != decoded) {
            switch (bpp) {
            case 2: span = fetch<2>(s, bx & ~7u); break;
            case 4: span = fetch<4>(s, bx & ~7u); break;
            default: span = fetch<8>(s, bx & ~7u); break;
            }
            decoded = bx >> 3;
        }
        const auto n = static_cast<unsigned>((span.bits >> (8 * (bx & 7))) & 0xFF);
        if (n == 0) continue;
        const unsigned priority = prio[span.high];
        const auto index = static_cast<uint8_t>(span.palette + n);
        const int end = xs + static_cast<int>(size) < kWidth ? xs + static_cast<int>(size) : kWidth;
        for (int x = xs; x < end; ++x) {
            offer_if(main, x, index, priority, layer, 0, to_main[x]);
            offer_if(sub, x, index, priority, layer, 0, to_sub[x]);
        }
    }
}

}  // namespace korvane::snes
