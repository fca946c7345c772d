// One finished frame and the tile records that travel with it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "machine/pixel_tiles.h"

namespace korvane {

// The arcade background graphics as decoded 8x8 tiles, shared read-only.
struct TileSet {
    int32_t count = 0;
    std::vector<uint8_t> pixels;  // tile t, row r, column c at t*64 + r*8 + c; colour 0..7
    std::vector<uint64_t> keys;   // fnv1a64_tile() of each tile's 64 bytes
};

// One run of one tile row on one screen line.
struct TileSpan {
    int16_t x = 0;
    uint8_t count = 0;
    uint8_t column = 0;
    uint8_t row = 0;
    uint8_t bank = 0;
    uint16_t tile = 0;
};

struct FrameBuffer {
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kPaletteSize = 1024;

    std::vector<uint16_t> pixels = std::vector<uint16_t>(kWidth * kHeight, 0);
    std::vector<uint32_t> palette = std::vector<uint32_t>(kPaletteSize, 0);
    int32_t width = kWidth;
    int32_t height = kHeight;
    bool rgb = false;
    std::vector<uint32_t> rgb_pixels;
    float pixel_aspect = 1.0f;
    std::shared_ptr<const TileSet> tiles;
    std::vector<TileSpan> spans;
    std::array<uint32_t, kHeight + 1> line_start{};
    bool tiles_valid = false;
    std::shared_ptr<const PixelTiles> pixel_tiles;
};

// What a consumer shows of a FrameBuffer: either the indexed 320x240 picture
// or width x height xRGB pixels.
struct FrameView {
    bool rgb = false;
    int32_t width = FrameBuffer::kWidth;
    int32_t height = FrameBuffer::kHeight;
    float pixel_aspect = 1.0f;
    const uint16_t* pixels = nullptr;   // indexed form
    const uint32_t* palette = nullptr;  // indexed form
    const uint32_t* rgb_pixels = nullptr;
};

// Clamps the size before checking that rgb_pixels holds enough entries, so a
// hostile or stale size can never index past the vector.
FrameView frame_view(const FrameBuffer& frame);

// The runs of tile records on screen line y, or an empty range when the
// records are not valid for this frame or are malformed.
struct SpanRange {
    const TileSpan* begin = nullptr;
    const TileSpan* end = nullptr;
};
SpanRange line_spans(const FrameBuffer& frame, int y);

}  // namespace korvane
