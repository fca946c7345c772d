// The SNES side: composing from per-pixel tile references and dumping the
// picture unit's tile records.
#include <algorithm>
#include <cstring>

#include "machine/pixel_tiles.h"
#include "present/hd_pack.h"

namespace korvane {
namespace {

// The picture unit's master brightness on an 8-bit channel, 1 to 14 of 15.
inline uint32_t dim(uint32_t pixel, uint32_t b) {
    auto channel = [b](uint32_t c) {
        const uint32_t v = (c >> 3) * (b + 1);
        return (v >> 4) << 3 | v >> 6;
    };
    return channel((pixel >> 16) & 0xFF) << 16 | channel((pixel >> 8) & 0xFF) << 8 | channel(pixel & 0xFF);
}

template <int S>
void compose_scaled(const uint32_t* rgb, int width, int height, const PixelTiles& pt,
                    const std::vector<const std::vector<uint32_t>*>* lookup, uint32_t* out) {
    const size_t w = static_cast<size_t>(width);
    const size_t out_width = w * S;
    const size_t tile_width = 8 * S;
    for (int y = 0; y < height; ++y) {
        const uint32_t* src = rgb + static_cast<size_t>(y) * w;
        uint32_t* rows = out + static_cast<size_t>(y) * S * out_width;
        for (size_t x = 0; x < w; ++x) {
            for (int k = 0; k < S; ++k) rows[x * S + static_cast<size_t>(k)] = src[x];
        }
        for (int k = 1; k < S; ++k) std::memcpy(rows + static_cast<size_t>(k) * out_width, rows, out_width * 4);
        if (!lookup) continue;

        const uint32_t b = static_cast<size_t>(y) < pt.brightness.size() ? pt.brightness[static_cast<size_t>(y)] : 15;
        const uint32_t* refs = pt.refs.data() + static_cast<size_t>(y) * w;
        const size_t records = lookup->size();
        for (size_t x = 0; x < w; ++x) {
            const uint32_t ref = refs[x];
            const size_t record = ref >> 8;
            if (ref == 0 || record >= records) continue;
            const std::vector<uint32_t>* rep = (*lookup)[record];
            if (!rep) continue;
            const size_t column = ref & 7, row = (ref >> 3) & 7;
            const bool hflip = (ref & PixelTiles::kHFlip) != 0, vflip = (ref & PixelTiles::kVFlip) != 0;
            for (int j = 0; j < S; ++j) {
                const size_t sub_row = static_cast<size_t>(vflip ? S - 1 - j : j);
                const uint32_t* from = rep->data() + (row * S + sub_row) * tile_width + column * S;
                uint32_t* to = rows + static_cast<size_t>(j) * out_width + x * S;
                for (int k = 0; k < S; ++k) {
                    const uint32_t p = from[hflip ? S - 1 - k : k];
                    if (p == HdPack::kTransparent) continue;
                    to[k] = b >= 15 ? p : b == 0 ? 0 : dim(p, b);
                }
            }
        }
    }
}

using ComposeFn = void (*)(const uint32_t*, int, int, const PixelTiles&,
                           const std::vector<const std::vector<uint32_t>*>*, uint32_t*);
constexpr ComposeFn kCompose[8] = {compose_scaled<1>, compose_scaled<2>, compose_scaled<3>, compose_scaled<4>,
                                   compose_scaled<5>, compose_scaled<6>, compose_scaled<7>, compose_scaled<8>};

}  // namespace

void HdPack::compose_pixels(const uint32_t* rgb, int width, int height, const PixelTiles& pt,
                            std::vector<uint32_t>& out) const {
    const int s = tiles.empty() ? 1 : std::clamp(scale, 1, 8);
    if (width < 1 || height < 1) {
        out.clear();
        return;
    }
    const size_t frame_pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    out.resize(frame_pixels * static_cast<size_t>(s * s));

    const bool replace = !tiles.empty() && pt.refs.size() >= frame_pixels;
    if (replace) {
        // One lookup per record, not per pixel.
        const size_t tile_pixels = static_cast<size_t>(64 * s * s);
        record_lookup.assign(pt.tiles.size(), nullptr);
        for (size_t r = 1; r < pt.tiles.size(); ++r) {
            const std::vector<uint32_t>* rep = find(pt.tiles[r].key, pt.tiles[r].colours_hash);
            if (rep && rep->size() >= tile_pixels) record_lookup[r] = rep;
        }
    }
    kCompose[s - 1](rgb, width, height, pt, replace ? &record_lookup : nullptr, out.data());
}

int TileDumper::dump_pixels(const PixelTiles& pt) {
    std::vector<bool> shown(pt.tiles.size(), false);
    for (uint32_t ref : pt.refs) {
        const size_t record = ref >> 8;
        if (ref != 0 && record < shown.size()) shown[record] = true;
    }
    int saved = 0;
    for (size_t r = 1; r < pt.tiles.size(); ++r) {
        if (!shown[r]) continue;
        const TileRecord& tile = pt.tiles[r];
        const std::string name = tile_file_name(tile.key, tile.colours_hash, false);
        // Colour 0 is stored with alpha 0 and stays see-through in the file.
        if (claim(name) && save(name, tile.pixels.data(), true)) ++saved;
    }
    return saved;
}

}  // namespace korvane
