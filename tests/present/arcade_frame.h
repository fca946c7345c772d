// A small arcade frame with tile records, built the way the board lays them out.
#pragma once

#include <memory>
#include <vector>

#include "machine/frame_buffer.h"

namespace korvane::testing {

// The constructor derives pixels, spans and line_starts from one layout, so at first they agree:
// each pixel equals index_of for the span that covers it. Tests then overwrite these fields to
// break the match, and nothing is recomputed when they do.
struct ArcadeFrame {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> pixels;
    std::vector<uint32_t> palette = std::vector<uint32_t>(1024);
    std::shared_ptr<TileSet> tiles = std::make_shared<TileSet>();
    std::vector<TileSpan> spans;
    std::vector<uint32_t> line_starts;

    // Tiles side by side (tile index per column of tiles, for every tile row),
    // each in its bank; pixels show the background.
    ArcadeFrame(int tiles_across, int tiles_down, int tile_count, const std::vector<uint16_t>& layout,
                const std::vector<uint8_t>& banks)
        : width(tiles_across * 8), height(tiles_down * 8) {
        // The odd multiplier keeps all 1024 colours distinct within 24 bits, so a wrong index
        // shows up as a wrong colour. Entry 69, for example, is 0x458ACF.
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint32_t>(i * 0x010203u) & 0xFFFFFF;
        tiles->count = tile_count;
        tiles->pixels.resize(static_cast<size_t>(tile_count) * 64);
        // Tile t holds (t - column) mod 8 in every row: tile 0 reads 0, 7, 6 down to 1, and tile 1
        // reads 1, 0, 7 down to 2.
        for (size_t i = 0; i < tiles->pixels.size(); ++i) tiles->pixels[i] = static_cast<uint8_t>((i * 7 + i / 64) % 8);
        for (int t = 0; t < tile_count; ++t) tiles->keys.push_back(0xA000 + static_cast<uint64_t>(t));
        pixels.resize(static_cast<size_t>(width * height));
        for (int y = 0; y < height; ++y) {
            line_starts.push_back(static_cast<uint32_t>(spans.size()));
            for (int tx = 0; tx < tiles_across; ++tx) {
                const size_t cell = static_cast<size_t>((y / 8) * tiles_across + tx);
                TileSpan s;
                s.x = static_cast<int16_t>(tx * 8);
                s.count = 8;
                s.column = 0;
                s.row = static_cast<uint8_t>(y % 8);
                s.bank = banks[cell];
                s.tile = layout[cell];
                spans.push_back(s);
                for (int c = 0; c < 8; ++c) pixels[static_cast<size_t>(y * width + tx * 8 + c)] = index_of(s, c);
            }
        }
        // The closing entry gives the last line an end too: line y owns the spans from
        // line_starts[y] up to, but not including, line_starts[y + 1].
        line_starts.push_back(static_cast<uint32_t>(spans.size()));
    }

    // Banks 0 to 7 give indices 0 to 63; bank 2 with tile value 5 gives 21.
    uint16_t index_of(const TileSpan& s, int c) const {
        return static_cast<uint16_t>(s.bank * 8 + tiles->pixels[static_cast<size_t>(s.tile) * 64 + s.row * 8 + c]);
    }
    uint32_t base(int x, int y) const { return palette[pixels[static_cast<size_t>(y * width + x)] & 0x3FF]; }
    const uint32_t* bank(int b) const { return palette.data() + b * 8; }
};

}  // namespace korvane::testing
