/*
 * Checks picture operations against numbers worked out by hand: colour adjustment and
 * colour-blindness filters, the enlargement of each pixel to a 3x3 block with a mask and a dark
 * row, and the averaging of square blocks. Pixels are packed as 0xRRGGBB, and a top byte set in
 * the input must not affect the result. The last two operations write into a buffer the caller
 * provides, so their tests fill it beforehand with a value that shows what was left unwritten.
 */
#include "present/image_ops.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

// Nothing is masked, so a channel above 255 would spill into its neighbour.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

PresentSettings neutral() { return PresentSettings{}; }

TEST(AdjustColour, EdgeCases) {
    struct Case {
        const char* what;
        uint32_t in;
        int brightness, contrast, saturation, gamma;
        // In adjust_colour a filter corrects the picture for the viewer and doesn't imitate what
        // the viewer sees: protan red gains green and blue here, but turns dark in
        // simulate_colour_blindness.
        ColourFilter filter;
        uint32_t out;
    };
    // No row changes more than one setting, so none depends on the order of the adjustments.
    // Results are rounded to nearest and clamped: 128 - 127.5 becomes 1, 200 - 127.5 becomes 73,
    // and 100 stops at 0. Gamma 200 means a power of one half: 255 * (64 / 255) ^ 0.5 is about
    // 128. Saturation 200 doubles the distance from the luma, here 140.75, so 100 goes to 200 -
    // 140.75, or 59.
    const Case cases[] = {
        {"neutral clears the top byte", 0xAB123456u, 0, 100, 100, 100, ColourFilter::None, 0x123456u},
        {"brightness 50 saturates mid grey", rgb(128, 128, 128), 50, 100, 100, 100, ColourFilter::None,
         rgb(255, 255, 255)},
        {"brightness -50 takes 127.5 away", rgb(128, 200, 100), -50, 100, 100, 100, ColourFilter::None,
         rgb(1, 73, 0)},
        {"contrast 150 around 128", rgb(128, 200, 60), 0, 150, 100, 100, ColourFilter::None, rgb(128, 236, 26)},
        {"gamma 200 brightens 64 to 128", rgb(64, 0, 255), 0, 100, 100, 200, ColourFilter::None, rgb(128, 0, 255)},
        {"gamma 30 acts as 50", rgb(64, 128, 255), 0, 100, 100, 30, ColourFilter::None, rgb(16, 64, 255)},
        {"gamma 50", rgb(64, 128, 255), 0, 100, 100, 50, ColourFilter::None, rgb(16, 64, 255)},
        {"saturation 0 gives the luma", rgb(255, 0, 0), 0, 100, 0, 100, ColourFilter::None, rgb(76, 76, 76)},
        {"saturation 200 away from the luma", rgb(100, 150, 200), 0, 100, 200, 100, ColourFilter::None,
         rgb(59, 159, 255)},
        {"protan red", rgb(255, 0, 0), 0, 100, 100, 100, ColourFilter::Protan, rgb(255, 130, 157)},
        {"deutan red", rgb(255, 0, 0), 0, 100, 100, 100, ColourFilter::Deutan, rgb(255, 52, 132)},
        {"tritan red", rgb(255, 0, 0), 0, 100, 100, 100, ColourFilter::Tritan, rgb(255, 255, 0)},
        {"an unknown filter changes nothing", rgb(255, 0, 0), 0, 100, 100, 100, static_cast<ColourFilter>(7),
         rgb(255, 0, 0)},
    };
    for (const Case& c : cases) {
        PresentSettings s = neutral();
        s.brightness = c.brightness;
        s.contrast = c.contrast;
        s.saturation = c.saturation;
        s.gamma = c.gamma;
        s.colour_filter = c.filter;
        EXPECT_EQ(adjust_colour(c.in, s), c.out) << c.what;
    }
}

TEST(AdjustColour, GreysStayUnderEveryFilter) {
    for (ColourFilter f : {ColourFilter::Protan, ColourFilter::Deutan, ColourFilter::Tritan}) {
        PresentSettings s = neutral();
        s.colour_filter = f;
        // Both ends of the range and the values next to them would be the first to show a tint
        // from rounding.
        for (uint32_t v : {0u, 1u, 64u, 128u, 200u, 255u}) {
            EXPECT_EQ(adjust_colour(rgb(v, v, v), s), rgb(v, v, v)) << static_cast<int>(f) << " " << v;
        }
    }
}

TEST(SimulateColourBlindness, NoneRoundTripsAndGreysStay) {
    for (uint32_t c : {rgb(255, 0, 0), rgb(0, 255, 0), rgb(12, 34, 56), rgb(255, 255, 255), 0u}) {
        // The tag in the top byte has to disappear even when no filter applies.
        EXPECT_EQ(simulate_colour_blindness(c | 0x5A000000u, ColourFilter::None), c);
    }
    for (ColourFilter f : {ColourFilter::Protan, ColourFilter::Deutan, ColourFilter::Tritan}) {
        EXPECT_EQ(simulate_colour_blindness(rgb(128, 128, 128), f), rgb(128, 128, 128));
    }
    // A protan viewer sees pure red as a dark olive (worked through the matrices by hand).
    EXPECT_EQ(simulate_colour_blindness(rgb(255, 0, 0), ColourFilter::Protan), rgb(29, 29, 1));
}

// The 3x3 block of source pixel (x, y) in a picture `width` wide, row by row.
std::vector<uint32_t> block(const std::vector<uint32_t>& out, int width, int x, int y) {
    // The output is three times as wide, so one row takes 3 * width entries. With width 2, the
    // third row of pixel (1, 0) starts at 2 * 6 + 3 = 15.
    std::vector<uint32_t> b;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            b.push_back(out[static_cast<size_t>((3 * y + r) * 3 * width + 3 * x + c)]);
    return b;
}

TEST(CrtExpand, BlocksByHand) {
    struct Case {
        const char* what;
        uint32_t pixel;
        int scanlines;
        std::vector<uint32_t> expected;
    };
    const uint32_t w = rgb(255, 255, 255);
    // lum 128: mask weight 217, so a masked 128 becomes 108.
    const std::vector<uint32_t> grey_rows = {rgb(128, 108, 108), rgb(108, 128, 108), rgb(108, 108, 128),
                                             rgb(128, 108, 108), rgb(108, 128, 108), rgb(108, 108, 128)};
    // Only the third row depends on scanlines, so the first two are fixed. Column 0 keeps red,
    // column 1 green and column 2 blue; the other two channels are masked.
    auto grey = [&](uint32_t kept, uint32_t other) {
        std::vector<uint32_t> b = grey_rows;
        b.insert(b.end(), {rgb(kept, other, other), rgb(other, kept, other), rgb(other, other, kept)});
        return b;
    };
    // The dark row fits a weight of 256 - 2 * scanlines over 256, rounded down: at 35, 255 * 186 /
    // 256 = 185 and 128 * 186 / 256 = 93; at 100, 128 * 56 / 256 = 28. White comes through the
    // mask unchanged, while grey loses 20 of 128.
    const Case cases[] = {
        {"black", 0, 35, std::vector<uint32_t>(9, 0)},
        {"white, scanlines 0", w, 0, std::vector<uint32_t>(9, w)},
        {"white, scanlines 35", w, 35, {w, w, w, w, w, w, rgb(185, 185, 185), rgb(185, 185, 185), rgb(185, 185, 185)}},
        {"white, scanlines 100", w, 100, {w, w, w, w, w, w, rgb(55, 55, 55), rgb(55, 55, 55), rgb(55, 55, 55)}},
        {"grey, scanlines 0", rgb(128, 128, 128), 0, grey(128, 108)},
        {"grey, scanlines 35", rgb(128, 128, 128), 35, grey(93, 78)},
        {"grey, scanlines 100", rgb(128, 128, 128), 100, grey(28, 23)},
        {"scanlines above 100 act as 100", rgb(128, 128, 128), 250, grey(28, 23)},
        {"the top byte is ignored", 0xFF000000u, 35, std::vector<uint32_t>(9, 0)},
    };
    for (const Case& c : cases) {
        // A 1-high picture: each pixel pairs with itself as the row below.
        const std::vector<uint32_t> source = {c.pixel, c.pixel};
        std::vector<uint32_t> out(6 * 3, 0xDEADBEEFu);
        crt_expand(source.data(), 2, 1, c.scanlines, out.data());
        EXPECT_EQ(block(out, 2, 0, 0), c.expected) << c.what;
        // The second block is the same as the first because the mask starts anew at each source
        // pixel.
        EXPECT_EQ(block(out, 2, 1, 0), c.expected) << c.what;
    }
}

TEST(CrtExpand, ScanlineRowAveragesWithTheRowBelow) {
    const std::vector<uint32_t> source = {rgb(255, 255, 255), 0};  // white above black
    std::vector<uint32_t> out(3 * 6, 0xDEADBEEFu);
    // Scanlines 0 keeps darkening out of it: 255 / 2 rounds down to 127, and 127 * 216 / 256 to
    // 107.
    crt_expand(source.data(), 1, 2, 0, out.data());
    // Average 127 at lum 127: mask weight 216, a masked 127 is 107.
    EXPECT_EQ(block(out, 1, 0, 0)[6], rgb(127, 107, 107));
    EXPECT_EQ(block(out, 1, 0, 0)[8], rgb(107, 107, 127));
    // The last row pairs with itself.
    EXPECT_EQ(block(out, 1, 0, 1), std::vector<uint32_t>(9, 0));
}

TEST(CrtExpand, EmptyPicturesWriteNothing) {
    const uint32_t source[1] = {0xFFFFFFu};
    // The size -1 by -1 has a positive product, so a check of the pixel count alone would let it
    // through.
    for (auto [w, h] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-1, -1}}) {
        uint32_t out[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        crt_expand(source, w, h, 35, out);
        for (uint32_t v : out) EXPECT_EQ(v, 1u);
    }
}

TEST(BoxAverage, SumsByHand) {
    // 5 x 3 with block 2: one row of two blocks; column 4 and row 2 ignored.
    const std::vector<uint32_t> source = {
        rgb(10, 0, 255), rgb(20, 1, 255), rgb(0, 0, 0),    rgb(4, 4, 4),    rgb(99, 99, 99),
        rgb(30, 2, 255), rgb(41, 2, 254), rgb(8, 8, 8),    rgb(12, 12, 13), rgb(99, 99, 99),
        rgb(99, 99, 99), rgb(99, 99, 99), rgb(99, 99, 99), rgb(99, 99, 99), rgb(99, 99, 99),
    };
    // Room for two results, 5 / 2 by 3 / 2 rounded down, and one marker behind them.
    std::vector<uint32_t> out(3, 0xDEADBEEFu);
    box_average(source.data(), 5, 3, 2, out.data());
    // (10+20+30+41)/4 = 25, (0+1+2+2)/4 = 1, (255*3+254)/4 = 254; (0+4+8+12)/4 = 6, 24/4 = 6, 25/4 = 6.
    EXPECT_EQ(out[0], rgb(25, 1, 254));
    EXPECT_EQ(out[1], rgb(6, 6, 6));
    EXPECT_EQ(out[2], 0xDEADBEEFu);
}

TEST(BoxAverage, FullFrameGivesTwentyByFifteen) {
    std::vector<uint32_t> source(320 * 240, rgb(1, 2, 3) | 0xFF000000u);
    // 320 / 16 = 20 and 240 / 16 = 15 make 300 results; the extra entry catches a write past the
    // end.
    std::vector<uint32_t> out(20 * 15 + 1, 0xDEADBEEFu);
    box_average(source.data(), 320, 240, 16, out.data());
    for (size_t i = 0; i < 300; ++i) ASSERT_EQ(out[i], rgb(1, 2, 3)) << i;
    EXPECT_EQ(out[300], 0xDEADBEEFu);
}

TEST(BoxAverage, NothingWrittenForBadBlocksOrSizes) {
    const std::vector<uint32_t> source(16, rgb(9, 9, 9));
    struct Case {
        int width, height, block;
    };
    // A block of 5 doesn't fit into 4 pixels, and 0 can't be a divisor. For -4 by -4 with block -1
    // both quotients are a positive 4, so the signs of the inputs matter: 16 results would overrun
    // the 4 entries of out.
    for (const Case& c : {Case{4, 4, 5}, Case{4, 4, 0}, Case{4, 4, -1}, Case{-4, -4, -1}, Case{0, 4, 2},
                          Case{4, -2, 2}}) {
        uint32_t out[4] = {7, 7, 7, 7};
        box_average(source.data(), c.width, c.height, c.block, out);
        for (uint32_t v : out) EXPECT_EQ(v, 7u) << c.width << "x" << c.height << " block " << c.block;
    }
}

}  // namespace
}  // namespace korvane
