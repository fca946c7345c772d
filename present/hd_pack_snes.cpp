// The SNES side: composing from per-pixel tile references and dumping the
// picture unit's tile records.
#include <algorithm>
#include <cstring>

#include "machine/pixel_tiles.h"
#include "machine/simd.h"
#include "present/hd_blend.h"
#include "present/hd_pack.h"

namespace korvane {
namespace {

// How replaced pixels are written on a line, by its master brightness.
enum class Light { Full, Dark, Dimmed };

// The picture unit's brightness on 8-bit colours: each channel's top five bits
// times f = b + 1 (b 1 to 14 of 15), widened back to eight. The three products
// share one multiply in 10-bit fields, which they never overflow (31 x 15 < 1024).
template <Light L>
inline uint32_t lit(uint32_t p, uint32_t f) {
    if constexpr (L == Light::Full) {
        return p;
    } else if constexpr (L == Light::Dark) {
        return 0;
    } else {
        const uint32_t q = (((p >> 19) & 31) << 20 | ((p >> 11) & 31) << 10 | ((p >> 3) & 31)) * f;
        auto widen = [](uint32_t v) { return (v >> 4) << 3 | v >> 6; };
        return widen(q >> 20) << 16 | widen((q >> 10) & 1023) << 8 | widen(q & 1023);
    }
}

// n replacement pixels, lit and laid over the base where they aren't transparent.
template <Light L, size_t N>
inline void put(uint32_t* __restrict to, const uint32_t* __restrict from, size_t n, uint32_t f) {
    if constexpr (N != 0) n = N;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = from[i];
        const uint32_t keep = p == hd::kTransparent ? ~0u : 0u;
        to[i] = (to[i] & keep) | (lit<L>(p, f) & ~keep);
    }
}

// The n pixels ending at `last`, last first: a mirrored run reads its tile
// row backwards. Four at a time, since compilers won't vectorise a backward read.
inline void reverse_copy(uint32_t* __restrict to, const uint32_t* __restrict last, size_t n) {
    size_t i = 0;
#if KORVANE_SSE2
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last - i - 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)));
    }
#endif
    for (; i < n; ++i) to[i] = *(last - i);
}

template <int S, Light L>
void replace_line(const uint32_t* refs, size_t width, const std::vector<const std::vector<uint32_t>*>& lookup,
                  uint32_t f, uint32_t* rows, size_t out_width) {
    const size_t tile_width = 8 * S;
    const size_t records = lookup.size();
    uint32_t mirrored[8 * S];
    for (size_t x = 0; x < width;) {
        const uint32_t ref = refs[x];
        const size_t record = ref >> 8;
        const std::vector<uint32_t>* rep = ref != 0 && record < records ? lookup[record] : nullptr;
        if (!rep) {
            ++x;
            continue;
        }
        // A run of screen pixels across one tile row: the column steps by one
        // each pixel, down instead of up when the tile is mirrored.
        const bool hflip = (ref & PixelTiles::kHFlip) != 0, vflip = (ref & PixelTiles::kVFlip) != 0;
        const uint32_t column = ref & 7, row = (ref >> 3) & 7;
        const uint32_t room = hflip ? column : 7 - column;
        size_t n = 1;
        while (n <= room && x + n < width && refs[x + n] == (hflip ? ref - n : ref + n)) ++n;
        const uint32_t first = hflip ? column - static_cast<uint32_t>(n - 1) : column;
        for (int j = 0; j < S; ++j) {
            const size_t sub_row = static_cast<size_t>(vflip ? S - 1 - j : j);
            const uint32_t* line = rep->data() + (row * S + sub_row) * tile_width;
            uint32_t* to = rows + static_cast<size_t>(j) * out_width + x * S;
            const uint32_t* from = line + first * S;
            if (hflip) {
                reverse_copy(mirrored, line + (first + n) * S - 1, n * S);
                from = mirrored;
            }
            if (n == 8) put<L, 8 * S>(to, from, 0, f);
            else put<L, 0>(to, from, n * S, f);
        }
        x += n;
    }
}

template <int S>
void compose_scaled(const uint32_t* rgb, int width, int height, const PixelTiles& pt,
                    const std::vector<const std::vector<uint32_t>*>* lookup, uint32_t* out) {
    const size_t w = static_cast<size_t>(width);
    const size_t out_width = w * S;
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
        if (b >= 15) {
            replace_line<S, Light::Full>(refs, w, *lookup, 0, rows, out_width);
        } else if (b == 0) {
            replace_line<S, Light::Dark>(refs, w, *lookup, 0, rows, out_width);
        } else {
            replace_line<S, Light::Dimmed>(refs, w, *lookup, b + 1, rows, out_width);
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
