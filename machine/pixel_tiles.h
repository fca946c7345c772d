// The SNES picture unit's tile records for one frame: every tile drawn, and
// for every screen pixel the tile and the spot in it that the pixel shows.
// Made by the line renderer while recording; read-only once published.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace korvane {

struct TileRecord {
    uint64_t key = 0;           // fnv1a64 of the 64 colour numbers, row by row
    uint32_t colours_hash = 0;  // fnv1a32 of the palette's colours 1..2^bpp-1 as R, G, B bytes
    std::array<uint32_t, 64> pixels{};  // 0 for colour number 0, else 0xFF000000 | 0x00RRGGBB
};

struct PixelTiles {
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 224;

    // A reference: record index << 8 | h-flip << 7 | v-flip << 6 | row << 3 | column,
    // row and column being the spot in the stored (unflipped) tile; 0 for none.
    static constexpr uint32_t kHFlip = 0x80;
    static constexpr uint32_t kVFlip = 0x40;
    static constexpr uint32_t record_of(uint32_t ref) { return ref >> 8; }
    static constexpr int row_of(uint32_t ref) { return static_cast<int>((ref >> 3) & 7); }
    static constexpr int column_of(uint32_t ref) { return static_cast<int>(ref & 7); }

    std::vector<TileRecord> tiles;   // record 0 is all zeros and is never referenced
    std::vector<uint32_t> refs;      // kWidth x kHeight, row 0 = line 1
    std::vector<uint8_t> brightness; // per line, 0-15
};

}  // namespace korvane
