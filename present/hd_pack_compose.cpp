// The arcade frame at the pack's scale.
#include <algorithm>
#include <cstring>

#include "present/hd_blend.h"
#include "present/hd_pack.h"
#include "present/tile_run.h"

namespace korvane {
namespace {

// What one compose call works from. The pointers are borrowed from the caller's arguments and are
// not kept after the call.
struct ArcadeFrame {
    const uint16_t* pixels;
    int width;
    int height;
    const uint32_t* palette;
    const TileSet* tiles;
    size_t usable_tiles;
    const std::vector<TileSpan>* spans;
    const uint32_t* line_starts;
    // Colours hash of each bank, worked out once per frame so that the spans needn't hash again.
    uint32_t bank_hash[8];
};

// Scale as a constant, so that the per-pixel copies unroll.
template <int S>
void compose_scaled(const HdPack& pack, const ArcadeFrame& f, uint32_t* out) {
    const size_t width = static_cast<size_t>(f.width);
    const size_t out_width = width * S;
    const size_t tile_width = 8 * S;
    const bool replace = !pack.tiles.empty();
    const size_t span_count = f.spans->size();
    for (int y = 0; y < f.height; ++y) {
        const uint16_t* src = f.pixels + static_cast<size_t>(y) * width;
        uint32_t* rows = out + static_cast<size_t>(y) * S * out_width;
        for (size_t x = 0; x < width; ++x) {
            // The mask keeps the index within the palette's 1,024 entries.
            const uint32_t c = f.palette[src[x] & 0x3FF];
            for (int k = 0; k < S; ++k) rows[x * S + static_cast<size_t>(k)] = c;
        }
        // The first output row is widened pixel by pixel and then copied to the other S - 1 rows,
        // at 4 bytes a pixel. This must be done before the spans, which blend over the finished
        // base picture.
        for (int k = 1; k < S; ++k) std::memcpy(rows + static_cast<size_t>(k) * out_width, rows, out_width * 4);
        if (!replace) continue;

        const size_t first = f.line_starts[y];
        // Keeps a line's range within the span list; if first is then past last, the loop doesn't
        // run.
        const size_t last = std::min<size_t>(f.line_starts[y + 1], span_count);
        for (size_t s = first; s < last; ++s) {
            const TileSpan& span = (*f.spans)[s];
            if (!tile_run_fits(span, f.width) || span.tile >= f.usable_tiles) continue;
            const std::vector<uint32_t>* rep = pack.find(f.tiles->keys[span.tile], f.bank_hash[span.bank]);
            // A picture too small for this scale would be read past its end below.
            if (!rep || rep->size() < tile_width * tile_width) continue;
            const size_t x0 = static_cast<size_t>(span.x);
            const size_t n = span.count;
            // At S = 2 the picture is 16 pixels wide, so row 3, column 5 starts at 3 * 2 * 16 + 5
            // * 2 = 106.
            const uint32_t* from = rep->data() + static_cast<size_t>(span.row) * S * tile_width +
                                   static_cast<size_t>(span.column) * S;
            uint32_t* to = rows + x0 * S;
            // Where the layer above covers the background the native pixel stays.
            bool whole = true;
            // Indices under 64 are the eight banks of eight colours that bank_hash covers.
            for (size_t i = 0; i < n; ++i) whole &= src[x0 + i] < 64;
            for (int k = 0; k < S; ++k, from += tile_width, to += out_width) {
                // A full, uncovered run gets a count known at compile time; a shorter one needs
                // the counted blend, and a partly covered one goes pixel by pixel.
                if (whole && n == 8) {
                    hd::blend<8 * S>(to, from);
                } else if (whole) {
                    hd::blend(to, from, n * S);
                } else {
                    for (size_t i = 0; i < n; ++i) {
                        if (src[x0 + i] < 64) hd::blend<S>(to + i * S, from + i * S);
                    }
                }
            }
        }
    }
}

using ComposeFn = void (*)(const HdPack&, const ArcadeFrame&, uint32_t*);
// Entry s - 1 holds the function for scale s.
constexpr ComposeFn kCompose[8] = {compose_scaled<1>, compose_scaled<2>, compose_scaled<3>, compose_scaled<4>,
                                   compose_scaled<5>, compose_scaled<6>, compose_scaled<7>, compose_scaled<8>};

}  // namespace

void HdPack::compose(const uint16_t* pixels, int width, int height, const uint32_t* palette,
                     const TileSet& tile_set, const std::vector<TileSpan>& spans,
                     const uint32_t* line_starts, std::vector<uint32_t>& out) const {
    // The clamp keeps the table index between 0 and 7.
    const int s = tiles.empty() ? 1 : std::clamp(scale, 1, 8);
    if (width < 1 || height < 1) {
        out.clear();
        return;
    }
    // Old contents needn't be cleared, as each pixel is written before anything blends onto it. A
    // 100 by 50 frame at scale 3 takes 100 * 50 * 9 = 45,000 pixels.
    out.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(s * s));

    ArcadeFrame f{pixels, width, height, palette, &tile_set, 0, &spans, line_starts, {}};
    // A tile set whose lists are shorter than its count is only used as far as they go.
    const size_t count = tile_set.count > 0 ? static_cast<size_t>(tile_set.count) : 0;
    f.usable_tiles = std::min(count, tile_set.keys.size());
    // Reads the first 64 palette entries; bank 7 starts at entry 56.
    for (int bank = 0; bank < 8; ++bank) f.bank_hash[bank] = tile_colours_hash(palette + bank * 8);
    kCompose[s - 1](*this, f, out.data());
}

}  // namespace korvane
