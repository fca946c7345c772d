// One line of the picture: windows, the mode's priority values, the layers,
// then colour math and brightness into frame, with the line's tile
// references while recording. render_line keeps the per-frame records.
#include <algorithm>
#include <cstring>
#include <memory>

#include "machine/pixel_tiles.h"
#include "machine/simd.h"
#include "snes/ppu_render.h"

namespace korvane::snes {

using namespace render;

namespace {

// Bits per pixel of BG1-BG4 in modes 0-6 (0: no such layer).
constexpr uint8_t kBpp[7][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0},
                                {8, 2, 0, 0}, {4, 2, 0, 0}, {4, 0, 0, 0}};

// Drawing order front to back. 0-3: sprites of that priority; 4 + 2 x bg +
// tile priority bit: a background.
constexpr uint8_t O0 = 0, O1 = 1, O2 = 2, O3 = 3;
constexpr uint8_t bg_entry(int bg, bool high) { return static_cast<uint8_t>(4 + 2 * bg + (high ? 1 : 0)); }
constexpr uint8_t B1h = bg_entry(0, true), B1l = bg_entry(0, false), B2h = bg_entry(1, true),
                  B2l = bg_entry(1, false), B3h = bg_entry(2, true), B3l = bg_entry(2, false),
                  B4h = bg_entry(3, true), B4l = bg_entry(3, false);

struct Order {
    uint8_t count;
    uint8_t entries[12];
};
constexpr Order kMode0 = {12, {O3, B1h, B2h, O2, B1l, B2l, O1, B3h, B4h, O0, B3l, B4l}};
constexpr Order kMode1 = {10, {O3, B1h, B2h, O2, B1l, B2l, O1, B3h, O0, B3l}};
constexpr Order kMode1Bg3 = {10, {B3h, O3, B1h, B2h, O2, B1l, B2l, O1, O0, B3l}};
constexpr Order kMode2to5 = {8, {O3, B1h, O2, B2h, O1, B1l, O0, B2l}};
constexpr Order kMode6 = {6, {O3, B1h, O2, O1, B1l, O0}};
constexpr Order kMode7 = {8, {O3, O2, B2h, O1, B1l, B1h, O0, B2l}};

const Order& order_of(uint8_t bgmode) {
    switch (bgmode & 7) {
    case 0: return kMode0;
    case 1: return (bgmode & 0x08) ? kMode1Bg3 : kMode1;
    case 6: return kMode6;
    case 7: return kMode7;
    default: return kMode2to5;
    }
}

constexpr bool in_region(unsigned region, bool w) { return region == 3 || (region == 1 && !w) || (region == 2 && w); }

// Brightness on all three components at once: each 5-bit component gets a
// 10-bit field (bits 0, 10, 20), room for its product.
constexpr uint32_t kField5 = 0x1F | (0x1F << 10) | (0x1F << 20);

constexpr uint32_t spread(uint32_t c) { return (c & 0x1F) | ((c & 0x3E0) << 5) | ((c & 0x7C00) << 10); }
constexpr uint32_t narrow(uint32_t w) { return (w & 0x1F) | ((w >> 5) & 0x3E0) | ((w >> 10) & 0x7C00); }

// Colour math on 15-bit colours, the three 5-bit fields side by side.
// Each field's half sum: what both have, plus half of what one has, its low
// bit cleared so that nothing shifts into the field below.
constexpr uint32_t average15(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) & 0x7BDE) >> 1); }

// Each field's sum clamped to 31: a field whose half sum reaches 16 has
// overflowed; its carry into the next field is taken back and it is set to 31.
constexpr uint32_t add15(uint32_t a, uint32_t b) {
    const uint32_t over = average15(a, b) & 0x4210;  // bit 4 of each field
    const uint32_t carries = over << 1;              // bits 5, 10 and 15
    return ((a + b) - carries) | (carries - (over >> 4));
}

// Each field's difference, 0 where it would be negative: 31 - x is x ^ 31,
// and 31 - (a - b) is (31 - a) + b.
constexpr uint32_t subtract15(uint32_t a, uint32_t b) { return 0x7FFF ^ add15(a ^ 0x7FFF, b); }

static_assert(subtract15(0x0421, 0x0C63) == 0 && subtract15(0x7FFF, 0x0421) == 0x7BDE && subtract15(0x0010, 0x0003) == 0x000D);
static_assert(add15(0x7FFF, 0x7FFF) == 0x7FFF && add15(0x0421, 0x0842) == 0x0C63 && add15(0x001F, 0x0001) == 0x001F);
static_assert(average15(0x7FFF, 0x0000) == 0x3DEF && average15(0x0003, 0x0001) == 0x0002);

// Master brightness b (0-14): each component c x (b + 1) / 16.
constexpr uint32_t dim(uint32_t w, unsigned b) { return ((w * (b + 1)) >> 4) & kField5; }


struct Compose {
    uint8_t enable;       // CGADSUB bits 0-5, by layer bit
    uint8_t clip_at[2];   // by colour window state (outside, inside): main colour clipped to black
    uint8_t allow_at[2];  // by colour window state: colour math allowed
    uint32_t fixed_colour;  // 15-bit
    unsigned brightness;
    const uint8_t* cgram;
    const uint32_t* rgb;    // CGRAM as 0x00RRGGBB
};

#if KORVANE_SSE2
// Eight pixels' CGRAM colours, one per 16-bit lane (bit 15 cleared here
// for all eight, rather than by cgram_colour for each).
inline __m128i colours8(const uint8_t* cgram, const uint8_t* index) {
    const auto raw = [&](int i) {
        uint16_t v;
        std::memcpy(&v, cgram + 2 * static_cast<size_t>(index[i]), sizeof v);
        return v;
    };
    __m128i v = _mm_cvtsi32_si128(raw(0));
    v = _mm_insert_epi16(v, raw(1), 1);
    v = _mm_insert_epi16(v, raw(2), 2);
    v = _mm_insert_epi16(v, raw(3), 3);
    v = _mm_insert_epi16(v, raw(4), 4);
    v = _mm_insert_epi16(v, raw(5), 5);
    v = _mm_insert_epi16(v, raw(6), 6);
    v = _mm_insert_epi16(v, raw(7), 7);
    return _mm_and_si128(v, _mm_set1_epi16(0x7FFF));
}

// 0xFFFF in the lane of each byte of `bytes` that is not 0.
inline __m128i lanes_of(uint64_t bytes) {
    const __m128i b = _mm_cvtsi64_si128(static_cast<long long>(bytes));
    const __m128i zero = _mm_cmpeq_epi16(_mm_unpacklo_epi8(b, b), _mm_setzero_si128());
    return _mm_xor_si128(zero, _mm_set1_epi16(-1));
}

inline __m128i select8(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// average15 and add15 in eight 16-bit lanes: no field carries out of its lane.
inline __m128i average8(__m128i a, __m128i b) {
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi16(0x7BDE));
    return _mm_add_epi16(_mm_and_si128(a, b), _mm_srli_epi16(odd, 1));
}

inline __m128i add8(__m128i a, __m128i b, __m128i average) {
    const __m128i over = _mm_and_si128(average, _mm_set1_epi16(0x4210));
    const __m128i carries = _mm_slli_epi16(over, 1);
    return _mm_or_si128(_mm_sub_epi16(_mm_add_epi16(a, b), carries), _mm_sub_epi16(carries, _mm_srli_epi16(over, 4)));
}

// Eight pixels of colour math, clipping and brightness into out[x..x + 7]:
// both operands are worked out for every pixel and the answers selected.
template <bool Subtract, bool Half, bool SubOperand, bool Full>
[[gnu::always_inline]] inline void group8(const Compose& c, const Ppu::Row& main, const Ppu::Row& sub, int x, uint64_t maths, uint64_t clips,
            uint32_t* out) {
    const __m128i clip = lanes_of(clips);
    const __m128i own = _mm_andnot_si128(clip, colours8(c.cgram, main.index + x));
    __m128i operand = _mm_set1_epi16(static_cast<short>(c.fixed_colour));
    __m128i halve = Half ? _mm_xor_si128(clip, _mm_set1_epi16(-1)) : _mm_setzero_si128();
    if constexpr (SubOperand) {
        // Over the sub screen's own backdrop the fixed colour is added, not halved.
        // Where the sub screen shows its backdrop over all eight, its colours are not read.
        const uint64_t layers = load8(sub.layer + x) ^ (Ppu::kLayerBackdrop * 0x0101010101010101ull);
        if (layers != 0) {
            const __m128i shown = lanes_of(layers);
            operand = select8(shown, colours8(c.cgram, sub.index + x), operand);
            halve = _mm_and_si128(halve, shown);
        } else {
            halve = _mm_setzero_si128();
        }
    }
    __m128i result;
    if constexpr (Subtract) {
        const __m128i mask = _mm_set1_epi16(0x7FFF);
        const __m128i flipped = _mm_xor_si128(own, mask);
        const __m128i difference = _mm_xor_si128(add8(flipped, operand, average8(flipped, operand)), mask);
        result = Half ? select8(halve, _mm_and_si128(_mm_srli_epi16(difference, 1), _mm_set1_epi16(0x3DEF)), difference)
                      : difference;
    } else {
        const __m128i average = average8(own, operand);
        result = Half ? select8(halve, average, add8(own, operand, average)) : add8(own, operand, average);
    }
    const __m128i colour = select8(lanes_of(maths), result, own);
    const __m128i five = _mm_set1_epi16(31);
    __m128i r = _mm_and_si128(colour, five);
    __m128i g = _mm_and_si128(_mm_srli_epi16(colour, 5), five);
    __m128i b = _mm_srli_epi16(colour, 10);
    if constexpr (!Full) {
        const __m128i factor = _mm_set1_epi16(static_cast<short>(c.brightness ? c.brightness + 1 : 0));
        r = _mm_srli_epi16(_mm_mullo_epi16(r, factor), 4);
        g = _mm_srli_epi16(_mm_mullo_epi16(g, factor), 4);
        b = _mm_srli_epi16(_mm_mullo_epi16(b, factor), 4);
    }
    const auto wide = [](__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2)); };
    const __m128i low = _mm_or_si128(_mm_slli_epi16(wide(g), 8), wide(b));
    const __m128i high = wide(r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(low, high));
}
#endif

// Colour math, clipping and brightness of one line, specialised by
// subtract, half, sub-screen operand, full brightness and recording.
template <bool Subtract, bool Half, bool SubOperand, bool Full, bool Record>
void compose(const Compose& c, const Ppu::Row& main, const Ppu::Row& sub, const uint8_t* cw, uint32_t* out,
             uint32_t* refs) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    // Per byte of eight pixels: 1 where the state (outside, inside) has the flag.
    const auto by_window = [](uint64_t inside, const uint8_t* flag) {
        return ((flag[0] ? kOnes : 0) & ~inside) | ((flag[1] ? kOnes : 0) & inside);
    };
    for (int x = 0; x < Ppu::kWidth; x += 8) {
        const uint64_t inside = load8(cw + x) & kOnes;
        const uint64_t maths = opaque_bytes(load8(main.layer + x) & (c.enable * kOnes)) & by_window(inside, c.allow_at);
        const uint64_t clips = by_window(inside, c.clip_at);
        if (Full && (maths | clips) == 0) {
            // At full brightness plain pixels are their CGRAM colours.
            for (int i = 0; i < 8; ++i) out[x + i] = c.rgb[main.index[x + i]];
            if constexpr (Record) std::memcpy(refs + x, main.ref + x, 8 * sizeof *refs);
            continue;
        }
#if KORVANE_SSE2
        group8<Subtract, Half, SubOperand, Full>(c, main, sub, x, maths, clips, out);
        if constexpr (Record)
            for (int i = x; i < x + 8; ++i) refs[i] = ((maths | clips) >> (8 * (i - x))) & 1 ? 0 : main.ref[i];
#else
        for (int i = x; i < x + 8; ++i) {
            const bool math = (maths >> (8 * (i - x))) & 1;
            const bool clipped = (clips >> (8 * (i - x))) & 1;
            if (Full && !math) {
                out[i] = clipped ? 0 : c.rgb[main.index[i]];
                if constexpr (Record) refs[i] = clipped ? 0 : main.ref[i];
                continue;
            }
            uint32_t colour = clipped ? 0 : cgram_colour(c.cgram, main.index[i]);
            if (math) {
                bool halve = Half && !clipped;
                uint32_t operand = c.fixed_colour;
                if constexpr (SubOperand) {
                    // Over the sub screen's own backdrop the fixed colour is added, not halved.
                    if (sub.layer[i] != Ppu::kLayerBackdrop) operand = cgram_colour(c.cgram, sub.index[i]);
                    else halve = false;
                }
                if constexpr (Subtract) {
                    colour = subtract15(colour, operand);
                    if (halve) colour = (colour >> 1) & 0x3DEF;
                } else {
                    colour = halve ? average15(colour, operand) : add15(colour, operand);
                }
            }
            if constexpr (!Full) colour = c.brightness ? narrow(dim(spread(colour), c.brightness)) : 0;
            out[i] = rgb_split(colour);
            if constexpr (Record) refs[i] = (clipped | math) ? 0 : main.ref[i];
        }
#endif
    }
}

template <bool Subtract, bool Half, bool SubOperand>
void compose(const Compose& c, const Ppu::Row& main, const Ppu::Row& sub, const uint8_t* cw, uint32_t* out,
             uint32_t* refs) {
    const bool full = c.brightness == 15;
    if (refs) {
        if (full) compose<Subtract, Half, SubOperand, true, true>(c, main, sub, cw, out, refs);
        else compose<Subtract, Half, SubOperand, false, true>(c, main, sub, cw, out, refs);
    } else {
        if (full) compose<Subtract, Half, SubOperand, true, false>(c, main, sub, cw, out, refs);
        else compose<Subtract, Half, SubOperand, false, false>(c, main, sub, cw, out, refs);
    }
}
static_assert(narrow(dim(spread(31), 8)) == 17);

}  // namespace

void Ppu::render_line(int line) {
    if (skip_picture || line < 1 || line > kHeight) return;
    if (line == 1) {
        // Room for as many records as the last frame had, so that they are not copied as they grow.
        const size_t last_records = tiles ? tiles->tiles.size() : 1;
        tiles.reset();
        std::fill(tile_index.begin(), tile_index.end(), 0);
        tile_index_used = 0;
        if (record_tiles) {
            tiles = std::make_shared<PixelTiles>();
            tiles->tiles.reserve(last_records);
            tiles->tiles.assign(1, TileRecord{});
            tiles->refs.assign(static_cast<size_t>(PixelTiles::kWidth) * PixelTiles::kHeight, 0);
            tiles->brightness.assign(PixelTiles::kHeight, 15);
        }
    }
    draw_line(line);
    if (line == kHeight) published = tiles;
}

void Ppu::refresh_cgram_rgb() {
    if (std::memcmp(cgram_seen, cgram, sizeof cgram) == 0) return;
    for (unsigned i = 0; i < 256; ++i) {
        if (cgram_seen[2 * i] == cgram[2 * i] && cgram_seen[2 * i + 1] == cgram[2 * i + 1]) continue;
        cgram_rgb[i] = rgb_split(cgram_colour(cgram, i));
    }
    std::memcpy(cgram_seen, cgram, sizeof cgram);
}

void Ppu::window(int layer, bool* mask) const {
    unsigned setting, logic;
    if (layer < 4) {
        setting = (regs[kW12sel + (layer >> 1)] >> (4 * (layer & 1))) & 15;
        logic = (regs[kWbglog] >> (2 * layer)) & 3;
    } else {
        setting = (regs[kWobjsel] >> (layer == 4 ? 0 : 4)) & 15;
        logic = (regs[kWobjlog] >> (layer == 4 ? 0 : 2)) & 3;
    }
    const bool on1 = setting & 2, on2 = setting & 8;
    // Masks are filled as runs and combined bytewise (bool holds 0 or 1).
    auto* out = reinterpret_cast<uint8_t*>(mask);
    const auto fill = [](uint8_t* w, int left, int right, bool invert) {
        std::memset(w, invert ? 1 : 0, kWidth);
        if (left <= right) std::memset(w + left, invert ? 0 : 1, static_cast<size_t>(right - left + 1));
    };
    const int l1 = regs[kWh0], r1 = regs[kWh0 + 1], l2 = regs[kWh0 + 2], r2 = regs[kWh0 + 3];
    if (!on1 && !on2) {
        std::memset(out, 0, kWidth);
    } else if (!on2) {
        fill(out, l1, r1, setting & 1);
    } else if (!on1) {
        fill(out, l2, r2, setting & 4);
    } else {
        uint8_t w2[kWidth];
        fill(out, l1, r1, setting & 1);
        fill(w2, l2, r2, setting & 4);
        switch (logic) {
        case 0: for (int x = 0; x < kWidth; ++x) out[x] |= w2[x]; break;
        case 1: for (int x = 0; x < kWidth; ++x) out[x] &= w2[x]; break;
        case 2: for (int x = 0; x < kWidth; ++x) out[x] ^= w2[x]; break;
        default: for (int x = 0; x < kWidth; ++x) out[x] = (out[x] ^ w2[x]) ^ 1; break;
        }
    }
}

void Ppu::draw_line(int line) {
    uint32_t* out = frame[line - 1];
    uint32_t* refs = tiles ? tiles->refs.data() + static_cast<size_t>(line - 1) * kWidth : nullptr;
    const uint8_t inidisp = regs[kInidisp];
    if (inidisp & 0x80) {
        std::memset(out, 0, kWidth * sizeof *out);
        if (refs) std::memset(refs, 0, kWidth * sizeof *refs);
        return;
    }

    // Backdrop on both screens (CGRAM colour 0 on the main screen, the fixed
    // colour on the sub screen); the slack too, which eight-pixel stores read back.
    Row main;
    Row sub;
    const auto fixed_colour =
        static_cast<uint16_t>((fixed_r & 31) | ((fixed_g & 31) << 5) | ((fixed_b & 31) << 10));
    fill_row(main.priority, 0);
    fill_row(sub.priority, 0);
    fill_row(main.layer, kLayerBackdrop);
    fill_row(sub.layer, kLayerBackdrop);
    fill_row(main.index, 0);
    fill_row(sub.index, 0);
    if (refs) {
        std::memset(main.ref, 0, sizeof main.ref);
        std::memset(sub.ref, 0, sizeof sub.ref);  // never shown, but read back by the eight-pixel selects
    }

    const uint8_t cgwsel = regs[kCgwsel];
    const uint8_t cgadsub = regs[kCgadsub];
    const unsigned clip_region = cgwsel >> 6;
    const unsigned prevent_region = (cgwsel >> 4) & 3;

    // Only the masks something will look at are worked out; the layers read
    // theirs only where TMW or TSW apply it, composition only when a region
    // depends on the colour window.
    bool masks[6][kWidth];
    const uint8_t windowed = static_cast<uint8_t>((regs[kTmw] | regs[kTsw]) & (regs[kTm] | regs[kTs]));
    for (int layer = 0; layer < 5; ++layer)
        if (windowed & (1u << layer)) window(layer, masks[layer]);
    const bool colour_window = clip_region == 1 || clip_region == 2 || prevent_region == 1 || prevent_region == 2;
    if (colour_window) window(5, masks[5]);

    const uint8_t bgmode = regs[kBgmode];
    const Order& order = order_of(bgmode);
    uint8_t obj_prio[4] = {};
    uint8_t bg_prio[4][2] = {};
    for (int i = 0; i < order.count; ++i) {
        const auto value = static_cast<uint8_t>(order.count - i);
        const uint8_t e = order.entries[i];
        if (e < 4) obj_prio[e] = value;
        else bg_prio[(e - 4) >> 1][(e - 4) & 1] = value;
    }

    const unsigned mode = bgmode & 7;
    if (mode == 7) {
        draw_mode7(line, main, sub, masks, bg_prio);
    } else {
        for (int bg = 0; bg < 4; ++bg)
            if (kBpp[mode][bg]) draw_bg(bg, kBpp[mode][bg], line, main, sub, masks[bg], bg_prio[bg]);
    }
    draw_sprites(line, main, sub, masks[4], obj_prio);

    const unsigned brightness = inidisp & 15;
    if (brightness == 15) refresh_cgram_rgb();
    if (brightness == 15 && clip_region == 0 && (prevent_region == 3 || (cgadsub & 0x3F) == 0)) {
        for (int x = 0; x < kWidth; ++x) out[x] = cgram_rgb[main.index[x]];
        if (refs) std::memcpy(refs, main.ref, kWidth * sizeof *refs);
        return;
    }
    if (tiles) tiles->brightness[static_cast<size_t>(line - 1)] = static_cast<uint8_t>(brightness);

    Compose c;
    c.enable = static_cast<uint8_t>(cgadsub & 0x3F);  // the unmathed sprites' bit is not among them
    for (unsigned w = 0; w < 2; ++w) {
        c.clip_at[w] = in_region(clip_region, w);
        c.allow_at[w] = !in_region(prevent_region, w);
    }
    c.fixed_colour = fixed_colour;
    c.brightness = brightness;
    c.cgram = cgram;
    c.rgb = cgram_rgb;
    static constexpr uint8_t kNoWindow[kWidth] = {};
    const uint8_t* cw = colour_window ? reinterpret_cast<const uint8_t*>(masks[5]) : kNoWindow;
    const unsigned kind = ((cgadsub & 0x80) ? 4u : 0u) | ((cgadsub & 0x40) ? 2u : 0u) | ((cgwsel & 0x02) ? 1u : 0u);
    switch (kind) {
    case 0: compose<false, false, false>(c, main, sub, cw, out, refs); break;
    case 1: compose<false, false, true>(c, main, sub, cw, out, refs); break;
    case 2: compose<false, true, false>(c, main, sub, cw, out, refs); break;
    case 3: compose<false, true, true>(c, main, sub, cw, out, refs); break;
    case 4: compose<true, false, false>(c, main, sub, cw, out, refs); break;
    case 5: compose<true, false, true>(c, main, sub, cw, out, refs); break;
    case 6: compose<true, true, false>(c, main, sub, cw, out, refs); break;
    default: compose<true, true, true>(c, main, sub, cw, out, refs); break;
    }
}

}  // namespace korvane::snes
