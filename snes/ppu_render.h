// Shared pieces of the line renderer: the bitplane and colour tables, tile
// row decoding and the rule by which a candidate pixel replaces another.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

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

inline void offer(Ppu::Pixel& p, uint16_t colour, uint8_t priority, uint8_t layer, uint32_t ref) {
    if (priority > p.priority) p = {colour, priority, layer, ref};
}

// Pixels as one 64-bit word (colour, priority, layer, ref from the low end),
// so that an offer is a select rather than a branch: tile data and
// priorities vary pixel by pixel and would defeat branch prediction.
static_assert(sizeof(Ppu::Pixel) == 8);
constexpr uint64_t pack(uint16_t colour, uint8_t priority, uint8_t layer, uint32_t ref) {
    return colour | (static_cast<uint64_t>(priority) << 16) | (static_cast<uint64_t>(layer) << 24) |
           (static_cast<uint64_t>(ref) << 32);
}

// enabled: 0 or 1; priority: the candidate's. The select is arithmetic so
// that it stays branch-free.
inline void offer_packed(Ppu::Pixel& p, uint64_t candidate, unsigned priority, unsigned enabled) {
    const uint64_t take = 0 - static_cast<uint64_t>(enabled & (priority > p.priority));
    uint64_t old;
    std::memcpy(&old, &p, sizeof old);
    const uint64_t v = old ^ ((old ^ candidate) & take);
    std::memcpy(&p, &v, sizeof v);
}

inline uint32_t make_ref(uint32_t record, bool hflip, bool vflip, unsigned row, unsigned column) {
    return (record << 8) | (hflip ? 0x80u : 0u) | (vflip ? 0x40u : 0u) | ((row & 7) << 3) | (column & 7);
}

}  // namespace korvane::snes::render
