// The board's background tiles: 8x8, three bit planes one after another in
// the graphics ROM, the first plane the high bit of each colour number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane::leland {

constexpr size_t kTileBytes = 24;  // 8 rows in each of the three planes

// Decodes as many whole tiles as both `gfx` and `pixels` hold into colour
// numbers 0-7, 64 a tile in row order; returns how many.
size_t decode_tiles(const std::vector<uint8_t>& gfx, std::span<uint8_t> pixels);

}  // namespace korvane::leland
