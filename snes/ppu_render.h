// Shared pieces of the line renderer: the bitplane and colour tables, tile
// row decoding and the rule by which a candidate pixel replaces another.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "machine/simd.h"
#include "snes/ppu.h"

namespace korvane::snes::render {

// Register numbers the renderer reads from Ppu::regs.
enum : uint8_t {
    kInidisp = 0x00, kObsel = 0x01, kOamaddh = 0x03, kBgmode = 0x05, kMosaic = 0x06,
    kBg1sc = 0x07, kBg12nba = 0x0B, kBg1hofs = 0x0D, kBg1vofs = 0x0E, kM7sel = 0x1A,
    kM7a = 0x1B, kM7x = 0x1F, kM7y = 0x20, kW12sel = 0x23, kWobjsel = 0x25, kWh0 = 0x26,
    kWbglog = 0x2A, kWobjlog = 0x2B, kTm = 0x2C, kTs = 0x2D, kTmw = 0x2E, kTsw = 0x2F,
    kCgwsel = 0x30, kCgadsub = 0x31, kSetini = 0x33,
};

// A bitplane byte spread over eight bytes, byte k taking bit 7 - k, so that
// or-ing a row's planes, plane p shifted by p, gives eight colour numbers in
// screen order.
inline constexpr std::array<uint64_t, 256> kPlanes = [] {
    std::array<uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned k = 0; k < 8; ++k) t[b] |= static_cast<uint64_t>((b >> (7 - k)) & 1) << (8 * k);
    return t;
}();

// 15-bit colour to 0x00RRGGBB, each component v as (v x 8) | (v / 4).
extern const std::array<uint32_t, 32768> kRgb;

constexpr uint32_t rgb_of(unsigned c) {
    const auto wide = [](unsigned v) { return (v << 3) | (v >> 2); };
    return (wide(c & 31) << 16) | (wide((c >> 5) & 31) << 8) | wide((c >> 10) & 31);
}

// rgb_of as two lookups, of the low and the high byte: green's bits 5-7 and
// 8-9 spread to bits that do not overlap, so the halves' answers or together.
inline constexpr std::array<uint32_t, 256> kRgbLow = [] {
    std::array<uint32_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = rgb_of(b);
    return t;
}();
inline constexpr std::array<uint32_t, 128> kRgbHigh = [] {
    std::array<uint32_t, 128> t{};
    for (unsigned b = 0; b < 128; ++b) t[b] = rgb_of(b << 8);
    return t;
}();

constexpr uint32_t rgb_split(unsigned c) { return kRgbLow[c & 0xFF] | kRgbHigh[(c >> 8) & 0x7F]; }

static_assert([] {
    for (unsigned c = 0; c < 32768; ++c)
        if (rgb_split(c) != rgb_of(c)) return false;
    return true;
}());

// Bit 15 is masked too: CGRAM restored from a saved state may carry it.
inline uint16_t cgram_colour(const uint8_t* cgram, unsigned index) {
    uint16_t v;
    std::memcpy(&v, cgram + 2 * (index & 0xFF), sizeof v);  // little-endian host
    return static_cast<uint16_t>(v & 0x7FFF);
}

// VRAM as an array reference, so that bounds checking sees every index.
using Vram = const uint16_t (&)[32768];

// One row of tile data (the word address of the row's first plane pair) as
// eight colour numbers, byte k = column k. Every word index wraps in VRAM.
template <int Bpp>
inline uint64_t decode_row(Vram vram, unsigned address) {
    uint64_t bits = 0;
    for (int k = 0; k < Bpp / 2; ++k) {
        const uint16_t w = vram[(address + 8u * static_cast<unsigned>(k)) & 0x7FFF];
        bits |= kPlanes[w & 0xFF] << (2 * k);
        bits |= kPlanes[w >> 8] << (2 * k + 1);
    }
    return bits;
}

inline uint64_t decode_row(Vram vram, unsigned address, int bpp) {
    uint64_t bits = 0;
    for (int k = 0; k < bpp / 2; ++k) {
        const uint16_t w = vram[(address + 8u * static_cast<unsigned>(k)) & 0x7FFF];
        bits |= kPlanes[w & 0xFF] << (2 * k);
        bits |= kPlanes[w >> 8] << (2 * k + 1);
    }
    return bits;
}

inline uint64_t reverse_columns(uint64_t bits) { return __builtin_bswap64(bits); }

// Per byte of eight colour numbers: 0xFF where the number is not 0.
inline uint64_t opaque_bytes(uint64_t bits) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t high = ((bits & kLow7) + kLow7) | bits;  // bit 7 of each non-zero byte
    return ((high >> 7) & 0x0101010101010101ull) * 0xFF;
}

inline uint64_t load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// A Row's byte array (or one of its size) set to v. Done with vector stores written out
// (a loop would be turned back into a memset): at this size the string
// instruction a memset becomes costs more than the stores.
inline void fill_row(uint8_t (&bytes)[Ppu::kWidth + 8], uint8_t v) {
#if KORVANE_SSE2
    const __m128i all = _mm_set1_epi8(static_cast<char>(v));
    [&]<size_t... I>(std::index_sequence<I...>) {
        (_mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16 * I), all), ...);
    }(std::make_index_sequence<Ppu::kWidth / 16>{});
    store8(bytes + Ppu::kWidth, v * 0x0101010101010101ull);
#else
    std::memset(bytes, v, sizeof bytes);
#endif
}

inline void offer(Ppu::Row& r, int x, uint8_t index, uint8_t priority, uint8_t layer, uint32_t ref) {
    if (priority > r.priority[x]) {
        r.priority[x] = priority;
        r.layer[x] = layer;
        r.index[x] = index;
        r.ref[x] = ref;
    }
}

// enabled: 0 or 1. Selects rather than a branch: tile data and priorities
// vary pixel by pixel and would defeat branch prediction.
inline void offer_if(Ppu::Row& r, int x, uint8_t index, unsigned priority, uint8_t layer, uint32_t ref,
                     unsigned enabled) {
    const bool take = (enabled & (priority > r.priority[x])) != 0;
    r.priority[x] = take ? static_cast<uint8_t>(priority) : r.priority[x];
    r.layer[x] = take ? layer : r.layer[x];
    r.index[x] = take ? index : r.index[x];
    r.ref[x] = take ? ref : r.ref[x];
}

// Per byte: 0xFF where a > b. Every byte of both is at most 127.
inline uint64_t greater_bytes(uint64_t a, uint64_t b) {
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kOne = 0x0101010101010101ull;
    const uint64_t t = ((a | kHigh) - (b + kOne)) & kHigh;  // a + 128 - b - 1 per byte, no borrow between bytes
    return (t >> 7) * 0xFF;
}

inline void blend8(uint8_t* p, uint64_t v, uint64_t mask) {
    const uint64_t old = load8(p);
    store8(p, old ^ ((old ^ v) & mask));
}

// Eight pixels from x: each takes its candidate (priority byte, 0 for none;
// the layer; colour number byte) where the priority beats the row's.
// Returns the mask, 0xFF per pixel taken, for the caller's references.
inline uint64_t take8(Ppu::Row& r, int x, uint64_t priorities, uint8_t layer, uint64_t indices) {
    const uint64_t take = greater_bytes(priorities, load8(r.priority + x));
    blend8(r.priority + x, priorities, take);
    blend8(r.layer + x, layer * 0x0101010101010101ull, take);
    blend8(r.index + x, indices, take);
    return take;
}

inline uint32_t make_ref(uint32_t record, bool hflip, bool vflip, unsigned row, unsigned column) {
    return (record << 8) | (hflip ? 0x80u : 0u) | (vflip ? 0x40u : 0u) | ((row & 7) << 3) | (column & 7);
}

}  // namespace korvane::snes::render
