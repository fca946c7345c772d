/*
 * Pins down the text and layout helpers of the overlay with fixed inputs and expected results,
 * mostly as tables of cases. The text tests separate bytes from code points: formatting is limited
 * in bytes, while wrapping, counting and cutting go by code points. The numeric tests cover
 * clamping to 0..1 and the scale and placement derived from a window size. The tests share only
 * constant strings and a repeat helper, so they can run in any order.
 */
#include "ui/overlay_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvane::overlay_text {
namespace {

const std::string kE = "\xc3\xa9";        // é, two bytes
const std::string kArrow = "\xe2\x86\x92";  // →, three bytes

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(OverlayFmt, CutsAt255Bytes) {
    const std::string long_text(300, 'x');
    EXPECT_EQ(fmt("%s", long_text.c_str()), std::string(255, 'x'));
    EXPECT_EQ(fmt("%d%%, %s", 42, "100%"), "42%, 100%");
    EXPECT_EQ(fmt("%s", ""), "");
}

TEST(OverlayFmt, NeverEndsInsideACodePoint) {
    struct Case {
        int ascii;
        std::string tail;
        size_t bytes;
    };
    // The ten trailing b's push each text past 255 bytes, so the cut is always exercised. In the
    // last case the x after the dropped arrow must not move up into the free byte: output stops at
    // 254.
    const Case cases[] = {
        {254, kE, 254},         // é would take bytes 255 and 256: dropped whole
        {253, kE, 255},         // é fits exactly
        {253, kArrow, 253},     // only two of → fit
        {252, kArrow, 255},     // → fits exactly
        {254, kArrow + "x", 254},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(static_cast<size_t>(c.ascii), 'a') + c.tail + std::string(10, 'b');
        const std::string out = fmt("%s", text.c_str());
        EXPECT_EQ(out.size(), c.bytes) << c.ascii;
        EXPECT_EQ(out, text.substr(0, c.bytes)) << c.ascii;
    }
}

TEST(OverlayWrap, Table) {
    struct Case {
        std::string text;
        int width;
        std::vector<std::string> lines;
    };
    const std::string word45(45, 'w');
    // Widths are in code points: four é are 8 bytes but wrap at 3 as three and one. A space at a
    // break is dropped, while the double space inside a line stays. At width 4, "cdefgh" is longer
    // than a line and is split into "cdef" and "gh".
    const Case cases[] = {
        {word45, 38, {std::string(38, 'w'), std::string(7, 'w')}},
        {"a  b", 38, {"a  b"}},
        {"", 38, {}},
        {"the quick brown fox", 10, {"the quick", "brown fox"}},
        {"ab cdefgh", 4, {"ab", "cdef", "gh"}},
        {"ab c", 0, {"a", "b", "c"}},    // below 1 counts as 1
        {"ab c", -5, {"a", "b", "c"}},
        {times(kE, 4), 3, {times(kE, 3), kE}},
        {kE + kE + " " + kArrow, 4, {kE + kE + " " + kArrow}},
        {times(kE, 38) + " x", 38, {times(kE, 38), "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrap(c.text, c.width), c.lines) << c.text << " / " << c.width;
}

// The mixed string is 6 bytes but 3 cells. Capitals change ASCII letters only, so ß and é stay as
// they are.
TEST(OverlayText, CellsCountCodePoints) {
    EXPECT_EQ(cells(""), 0u);
    EXPECT_EQ(cells("abc"), 3u);
    EXPECT_EQ(cells(kE + kArrow + "x"), 3u);
    EXPECT_EQ(cut_cells(kE + kArrow + "x", 2), kE + kArrow);
    EXPECT_EQ(cut_cells("ab", 5), "ab");
    EXPECT_EQ(capitals("straße " + kE + " z9"), "STRAßE " + kE + " Z9");
}

TEST(OverlayText, UnitClamps) {
    // NaN compares false with everything, so it needs its own expected result.
    EXPECT_EQ(unit(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(unit(-1.0f), 0.0f);
    EXPECT_EQ(unit(0.25f), 0.25f);
    EXPECT_EQ(unit(7.0f), 1.0f);
    EXPECT_EQ(unit(std::numeric_limits<float>::infinity()), 1.0f);
}

TEST(OverlayScale, Table) {
    struct Case {
        int h;
        float ui;
        float scale;
    };
    // Without the ui factor the results match h / 360 with a floor of 2: 900 gives 2.5, 480 gives
    // 2. The factor applies after the floor, so 720 at 0.75 gives 1.5.
    const Case cases[] = {{480, 1, 2}, {720, 1, 2}, {900, 1, 2.5f}, {1080, 1, 3},
                          {2160, 1, 6}, {1080, 1.5f, 4.5f}, {720, 0.75f, 1.5f}, {0, 1, 2}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(scale_for(c.h, c.ui), c.scale) << c.h << " " << c.ui;
}

TEST(OverlayCanvas, Table) {
    struct Case {
        int w, h;
        float x, scale, extra, shift;
    };
    // The reference canvas is 1280 x 720. At 2560 x 1080 the scale is 1.5, leaving (2560 - 1920) /
    // 2 = 320 on each side. At 1280 x 960 the spare height goes to extra, 240, with a shift of 72,
    // and y stays 0.
    const Case cases[] = {
        {1280, 720, 0, 1, 0, 0},      {1920, 1080, 0, 1.5f, 0, 0}, {1600, 900, 0, 1.25f, 0, 0},
        {1280, 960, 0, 1, 240, 72},   {2560, 1080, 320, 1.5f, 0, 0}, {640, 360, 0, 0.5f, 0, 0},
        {0, 0, 0, 0, 0, 0},           {1, 0, 0, 0, 0, 0},          {0, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const CanvasFit fit = fit_canvas(c.w, c.h);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_FLOAT_EQ(fit.x, c.x);
        EXPECT_FLOAT_EQ(fit.y, 0);
        EXPECT_FLOAT_EQ(fit.scale, c.scale);
        EXPECT_FLOAT_EQ(fit.extra, c.extra);
        EXPECT_FLOAT_EQ(fit.shift, c.shift);
        // A window with a zero side has scale 0, and dividing by it would give infinity or NaN.
        EXPECT_TRUE(std::isfinite(fit.extra));
    }
}

}  // namespace
}  // namespace korvane::overlay_text
