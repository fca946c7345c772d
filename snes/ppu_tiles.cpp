// Tile records for HD packs: one record per tile, bits per pixel and palette
// drawn in the frame, built from VRAM and CGRAM as they stand at first use.
#include <cstddef>
#include <cstring>

#include "machine/fnv.h"
#include "machine/pixel_tiles.h"
#include "snes/ppu_render.h"

namespace korvane::snes {
namespace render {

constinit const std::array<uint32_t, 32768> kRgb = [] {
    std::array<uint32_t, 32768> t{};
    for (unsigned c = 0; c < t.size(); ++c) t[c] = rgb_of(c);
    return t;
}();

}  // namespace render

namespace {

// Record indices live in bits 8-31 of a reference.
constexpr size_t kMaxRecords = size_t{1} << 24;

// The first slot to try for a key; the table's size is a power of two.
size_t slot_of(uint32_t key, size_t mask) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

uint32_t Ppu::tile_ref(unsigned address, int bpp, int palette) {
    if (!tiles) return 0;
    address &= 0x7FFF;
    // Never 0: bpp is at least 2.
    const uint32_t key = (static_cast<uint32_t>(bpp) << 16) | (static_cast<uint32_t>(palette & 0xFF) << 24) | address;
    if (tile_index.empty()) tile_index.assign(1024, 0);
    size_t mask = tile_index.size() - 1;
    size_t slot = slot_of(key, mask);
    for (; tile_index[slot] != 0; slot = (slot + 1) & mask)
        if ((tile_index[slot] >> 32) == key) return static_cast<uint32_t>(tile_index[slot]);
    if (tiles->tiles.size() >= kMaxRecords) return 0;

    uint8_t numbers[64];
    for (unsigned row = 0; row < 8; ++row) {
        const uint64_t bits = render::decode_row(vram, address + row, bpp);
        std::memcpy(numbers + 8 * row, &bits, sizeof bits);  // byte k = column k on a little-endian host
    }
    const auto index = static_cast<uint32_t>(tiles->tiles.size());
    TileRecord& rec = tiles->tiles.emplace_back();
    rec.key = fnv1a64(numbers, sizeof numbers);
    uint32_t hash = kFnv32Basis;
    const unsigned colours = 1u << bpp;
    for (unsigned n = 1; n < colours; ++n) {
        const uint32_t rgb = render::kRgb[render::cgram_colour(cgram, static_cast<unsigned>(palette) + n)];
        const uint8_t bytes[3] = {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                  static_cast<uint8_t>(rgb)};
        hash = fnv1a32(bytes, 3, hash);
    }
    rec.colours_hash = hash;
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned n = numbers[i];
        rec.pixels[i] = n ? 0xFF000000u | render::kRgb[render::cgram_colour(cgram, static_cast<unsigned>(palette) + n)] : 0;
    }

    if (2 * (tile_index_used + 1) > tile_index.size()) {
        // At most half full: twice the slots, every key placed again.
        std::vector<uint64_t> old(tile_index.size() * 2, 0);
        old.swap(tile_index);
        mask = tile_index.size() - 1;
        for (const uint64_t v : old) {
            if (v == 0) continue;
            size_t s = slot_of(static_cast<uint32_t>(v >> 32), mask);
            while (tile_index[s] != 0) s = (s + 1) & mask;
            tile_index[s] = v;
        }
        slot = slot_of(key, mask);
        while (tile_index[slot] != 0) slot = (slot + 1) & mask;
    }
    tile_index[slot] = (static_cast<uint64_t>(key) << 32) | index;
    ++tile_index_used;
    return index;
}

}  // namespace korvane::snes
