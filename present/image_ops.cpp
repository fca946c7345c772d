/*
 * Works on single colours and on whole pictures with 8-bit channels. The two colour functions
 * unpack a pixel into floats, share simulate for the cone arithmetic and end in pack, which rounds
 * and clamps; steps before it may therefore leave the range. The two picture functions use
 * integers only and write to buffers the caller owns: one triples a picture into a masked,
 * scanlined one, the other shrinks it by averaging square blocks. Nothing is kept between calls,
 * so the order of calls doesn't matter.
 */
#include "present/image_ops.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace korvane {
namespace {

// Through LMS cone space, the missing cone's response rebuilt from the other two.
void simulate(const float rgb[3], ColourFilter filter, float out[3]) {
    // The filter coefficients below are fitted to this scale of l, m and s, so the matrices can't
    // be swapped for another LMS set on their own.
    float l = 17.8824f * rgb[0] + 43.5161f * rgb[1] + 4.11935f * rgb[2];
    float m = 3.45565f * rgb[0] + 27.1554f * rgb[1] + 3.86714f * rgb[2];
    float s = 0.0299566f * rgb[0] + 0.184309f * rgb[1] + 1.46709f * rgb[2];
    switch (filter) {
        // White survives the replacement: rgb (1, 1, 1) gives m 34.478 and s 1.681, and 2.02344 *
        // m - 2.52581 * s is 65.52, the l it already had.
        case ColourFilter::Protan: l = 2.02344f * m - 2.52581f * s; break;
        case ColourFilter::Deutan: m = 0.494207f * l + 1.24827f * s; break;
        case ColourFilter::Tritan: s = -0.395913f * l + 0.801109f * m; break;
        // With no cone replaced, the two matrices undo each other and the input comes back almost
        // unchanged.
        default: break;
    }
    // Back to RGB with the inverse matrix. Results may fall below 0 or above the input's range;
    // callers clamp through pack.
    out[0] = 0.08094445f * l - 0.13050441f * m + 0.116721064f * s;
    out[1] = -0.010248533f * l + 0.05401933f * m - 0.11361471f * s;
    out[2] = -0.00036529693f * l - 0.0041216146f * m + 0.6935114f * s;
}

// Rounds before clamping and shifts red in first, so the top byte ends up 0: {300, 127.5, -4}
// packs to 0xFF8000.
uint32_t pack(const float c[3]) {
    uint32_t result = 0;
    for (int i = 0; i < 3; ++i) {
        const float v = std::clamp(std::round(c[i]), 0.0f, 255.0f);
        result = result << 8 | static_cast<uint32_t>(v);
    }
    return result;
}

// Plain mean of the channels, rounded down, not a perceptual weighting: pure red gives 85, as do
// pure green and pure blue.
int lum(uint32_t p) {
    return static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
}

// Mask factor in 256ths for a brightness of 0 to 255. White gets 256, which leaves channels
// untouched, mid grey 128 gets 217 and black 176, so the mask fades out in highlights and they
// keep their brightness.
int mask_weight(int l) { return 256 - (80 * (255 - l)) / 255; }

}  // namespace

uint32_t adjust_colour(uint32_t colour, const PresentSettings& settings) {
    float c[3] = {static_cast<float>((colour >> 16) & 0xFF), static_cast<float>((colour >> 8) & 0xFF),
                  static_cast<float>(colour & 0xFF)};
    // Luma is taken once from the unmodified colour; saturation moves the channels away from or
    // towards it, and at 0 all three equal y.
    const float y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
    const float sat = static_cast<float>(settings.saturation) / 100.0f;
    const float con = static_cast<float>(settings.contrast) / 100.0f;
    const float add = static_cast<float>(settings.brightness) * 2.55f;
    // Contrast pivots on 128 and brightness is added last, 100 being a full 255. The clamp has to
    // come before the gamma step, since a negative base with a fractional exponent gives NaN.
    for (float& v : c) v = std::clamp(((v - y) * sat + y - 128.0f) * con + 128.0f + add, 0.0f, 255.0f);

    if (settings.gamma != 100) {
        // The limits keep the exponent between 0.5 and 2 and rule out a division by zero. Gamma
        // 200 lifts 64 to about 128.
        const float g = static_cast<float>(std::clamp(settings.gamma, 50, 200));
        const float power = 100.0f / g;
        for (float& v : c) v = 255.0f * std::pow(v / 255.0f, power);
    }

    const ColourFilter filter = settings.colour_filter;
    if (filter == ColourFilter::Protan || filter == ColourFilter::Deutan || filter == ColourFilter::Tritan) {
        float sim[3];
        simulate(c, filter, sim);
        // The error is what the simulated viewer loses. It is added back on top of the colour, so
        // a colour that the simulation leaves alone is hardly changed.
        const float er = c[0] - sim[0], eg = c[1] - sim[1], eb = c[2] - sim[2];
        // Shift what the viewer can't tell apart into the channels they can.
        if (filter == ColourFilter::Tritan) {
            c[0] += er + 0.7f * eb;
            c[1] += eg + 0.7f * eb;
        } else {
            c[1] += eg + 0.7f * er;
            c[2] += eb + 0.7f * er;
        }
    }
    return pack(c);
}

// Uses the raw colour, without the settings of adjust_colour. A filter that simulate has no case
// for returns nearly the input.
uint32_t simulate_colour_blindness(uint32_t colour, ColourFilter filter) {
    const float c[3] = {static_cast<float>((colour >> 16) & 0xFF), static_cast<float>((colour >> 8) & 0xFF),
                        static_cast<float>(colour & 0xFF)};
    float sim[3];
    simulate(c, filter, sim);
    return pack(sim);
}

// Reads source rows while writing, so the buffers must not overlap. A source pixel becomes a 3x3
// cell: two identical mask rows and one darker row blended with the row below.
void crt_expand(const uint32_t* source, int width, int height, int scanlines, uint32_t* out) {
    if (width < 1 || height < 1) return;
    // Scanline strength as a factor in 128ths: 0 gives 128, no darkening, and 100 gives 28, which
    // turns 255 into 55.
    const uint32_t s = static_cast<uint32_t>(128 - std::clamp(scanlines, 0, 100));
    const size_t stride = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = source + static_cast<size_t>(y) * static_cast<size_t>(width);
        // The last row has none below it and is blended with itself.
        const uint32_t* below = source + static_cast<size_t>(std::min(y + 1, height - 1)) * static_cast<size_t>(width);
        uint32_t* top = out + static_cast<size_t>(y) * 3 * stride;
        uint32_t* mid = top + stride;
        uint32_t* scan = mid + stride;
        for (int x = 0; x < width; ++x) {
            const uint32_t c = row[x], n = below[x];
            const uint32_t m = static_cast<uint32_t>(mask_weight(lum(c)));
            const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            // No factor exceeds 256 before the shift by 8, so results stay within 255 and can be
            // packed without masking. Grey 0x808080 has m 217 and masked channels of 108, making
            // k0 0x806C6C.
            const uint32_t rm = (r * m) >> 8, gm = (g * m) >> 8, bm = (b * m) >> 8;
            // Each column of the triad lets one primary through unmasked.
            const uint32_t k0 = r << 16 | gm << 8 | bm;
            const uint32_t k1 = rm << 16 | g << 8 | bm;
            const uint32_t k2 = rm << 16 | gm << 8 | b;

            const uint32_t ar = (r + ((n >> 16) & 0xFF)) >> 1;
            const uint32_t ag = (g + ((n >> 8) & 0xFF)) >> 1;
            const uint32_t ab = (b + (n & 0xFF)) >> 1;
            // The scan row gets its own mask weight from the mean brightness of both rows,
            // matching the averaged colour it is applied to.
            const uint32_t m2 = static_cast<uint32_t>(mask_weight((lum(c) + lum(n)) >> 1));
            const uint32_t sr = (ar * s) >> 7, sg = (ag * s) >> 7, sb = (ab * s) >> 7;
            // Mask first, then scanline. The primary a column lets through skips the mask but is
            // still dimmed by s.
            const uint32_t sr2 = (((ar * m2) >> 8) * s) >> 7;
            const uint32_t sg2 = (((ag * m2) >> 8) * s) >> 7;
            const uint32_t sb2 = (((ab * m2) >> 8) * s) >> 7;

            const size_t o = static_cast<size_t>(x) * 3;
            top[o] = mid[o] = k0;
            top[o + 1] = mid[o + 1] = k1;
            top[o + 2] = mid[o + 2] = k2;
            scan[o] = sr << 16 | sg2 << 8 | sb2;
            scan[o + 1] = sr2 << 16 | sg << 8 | sb2;
            scan[o + 2] = sr2 << 16 | sg2 << 8 | sb;
        }
    }
}

void box_average(const uint32_t* source, int width, int height, int block, uint32_t* out) {
    if (block < 1 || width < 1 || height < 1) return;
    const int ow = width / block, oh = height / block;
    // A block larger than either side leaves no whole block, so nothing is written in that case
    // either.
    if (ow < 1 || oh < 1) return;
    // 64 bits, because a 32-bit channel sum could overflow from block 4105 upwards.
    const uint64_t area = static_cast<uint64_t>(block) * static_cast<uint64_t>(block);
    for (int oy = 0; oy < oh; ++oy) {
        for (int ox = 0; ox < ow; ++ox) {
            uint64_t r = 0, g = 0, b = 0;
            for (int y = oy * block; y < (oy + 1) * block; ++y) {
                const uint32_t* p = source + static_cast<size_t>(y) * static_cast<size_t>(width) +
                                    static_cast<size_t>(ox) * static_cast<size_t>(block);
                for (int x = 0; x < block; ++x) {
                    r += (p[x] >> 16) & 0xFF;
                    g += (p[x] >> 8) & 0xFF;
                    b += p[x] & 0xFF;
                }
            }
            // The division rounds down: a 2x2 block with reds 0, 0, 0 and 255 averages to 63. No
            // quotient exceeds 255, so the channels can't run into each other.
            out[static_cast<size_t>(oy) * static_cast<size_t>(ow) + static_cast<size_t>(ox)] =
                static_cast<uint32_t>(r / area) << 16 | static_cast<uint32_t>(g / area) << 8 |
                static_cast<uint32_t>(b / area);
        }
    }
}

}  // namespace korvane
