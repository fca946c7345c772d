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

}  // namespace

uint32_t Ppu::tile_ref(unsigned address, int bpp, int palette) {
    if (!tiles) return 0;
    address &= 0x7FFF;
    const uint64_t key = (static_cast<uint64_t>(bpp) << 16) | (static_cast<uint64_t>(palette & 0xFF) << 24) | address;
    if (const auto it = tile_index.find(key); it != tile_index.end()) return it->second;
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

    tile_index.emplace(key, index);
    return index;
}

}  // namespace korvane::snes
