// The drawing vocabulary: text, panels, the canvas mapping, quads, meters, big
// lettering, stickers and the glyph cache.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "screen_fixture.h"
#include "ui/overlay_colours.h"

namespace korvane {
namespace {

using test::checkers;
using test::dimmed;
using test::Rgb;
using test::Screen;

// Brighter than the grey 128 background, so extent_of can pick out the lettering by colour.
constexpr SDL_Color kWhite{255, 255, 255, 255};

// The scale is height / 360 but at least 2, times ui_scale: 900 / 360 = 2.5, while 480 / 360 =
// 1.33 is raised to 2. With ui_scale 1.5, 1080 lines give 3 * 1.5 = 4.5.
TEST(OverlayDraw, TextScaleFollowsHeightAndMenuSize) {
    struct Case {
        int w, h;
        float ui, scale;
    };
    const Case cases[] = {{640, 480, 1, 2}, {1280, 720, 1, 2}, {1600, 900, 1, 2.5f},
                          {1920, 1080, 1, 3}, {1920, 1080, 1.5f, 4.5f}};
    for (const Case& c : cases) {
        Screen screen(c.w, c.h);
        ASSERT_TRUE(screen.ok());
        screen.overlay->ui_scale = c.ui;
        screen.overlay->scale_override = 7;  // text_scale ignores it
        EXPECT_FLOAT_EQ(screen.overlay->text_scale(), c.scale) << c.h;
    }
}

TEST(OverlayDraw, TextCellsAreCodePoints) {
    // Three two-byte characters are three cells of 8 * s pixels.
    Screen screen(1280, 720);
    // Scale is 2 at 720 lines, so a cell is 16 pixels: x ends at 100 + 3 * 16 = 148 and y at 116.
    // The end of an extent is one past the last pixel.
    screen.overlay->text(100, 100, checkers(3), kWhite);
    EXPECT_EQ(screen.extent_of({255, 255, 255}, 0, 0, 1280, 720), (test::Extent{100, 100, 148, 116}));

    screen.clear();
    // The override takes the place of the scale of 2, giving cells of 24 pixels: 42 + 2 * 24 = 90
    // and 42 + 24 = 66.
    screen.overlay->scale_override = 3;
    screen.overlay->text(42, 42, checkers(2), kWhite);
    EXPECT_EQ(screen.extent_of({255, 255, 255}, 0, 0, 1280, 720), (test::Extent{42, 42, 90, 66}));
}

// The panel covers x 10 to 109 and y 10 to 59, so the samples stand one or two pixels either side
// of its edges. Black at 200 of 255 over grey 128 leaves about 28.
TEST(OverlayDraw, PanelBlendsBlack) {
    Screen screen(320, 200);
    screen.overlay->panel(10, 10, 100, 50, 200);
    EXPECT_NEAR(screen.grey(11, 11), dimmed(200), 1);
    EXPECT_NEAR(screen.grey(108, 58), dimmed(200), 1);
    EXPECT_EQ(screen.grey(9, 30), 128);
    EXPECT_EQ(screen.grey(111, 30), 128);
    EXPECT_EQ(screen.grey(50, 61), 128);
}

TEST(OverlayDraw, QuadShadesFromTopRowToBottomRow) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    o.begin_canvas();
    o.box(0, 0, 1, 1, kWhite);  // warm-up draw; the next checks are about the gradient
    // Corners go clockwise from the top left. The first colour belongs to the upper two and the
    // second to the lower two, so halfway down at y 150 red and blue are both near 128.
    const SDL_FPoint p[4] = {{100, 100}, {300, 100}, {300, 200}, {100, 200}};
    o.quad(p, {255, 0, 0, 255}, {0, 0, 255, 255});
    const Rgb top = screen.at(200, 101);
    const Rgb middle = screen.at(200, 150);
    const Rgb bottom = screen.at(200, 198);
    EXPECT_GE(top.r, 245);
    EXPECT_LE(top.b, 10);
    EXPECT_LE(bottom.r, 10);
    EXPECT_GE(bottom.b, 245);
    EXPECT_NEAR(middle.r, 128, 4);
    EXPECT_NEAR(middle.b, 128, 4);
    EXPECT_EQ(screen.grey(200, 98), 128);
    EXPECT_EQ(screen.grey(200, 202), 128);
}

// A second colour with alpha 0 means no gradient: the top colour fills the whole shape and does
// not fade out. The cyan given here would show at the bottom if it were mixed in.
TEST(OverlayDraw, QuadWithClearBottomIsFlat) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    o.begin_canvas();
    const SDL_FPoint p[4] = {{100, 100}, {300, 100}, {300, 200}, {100, 200}};
    o.quad(p, {200, 40, 10, 255}, {0, 255, 255, 0});
    EXPECT_EQ(screen.at(200, 101), (Rgb{200, 40, 10}));
    EXPECT_EQ(screen.at(200, 198), (Rgb{200, 40, 10}));
}

// Window pixel = offset + canvas unit * scale. At 2560 x 1080 the box runs from 320 + 150 = 470 to
// 500 across and from 150 to 180 down. At 1280 x 960 the width limits the scale to 1, and the
// spare height does not shift the canvas.
TEST(OverlayDraw, CanvasMapsIntoTheOutput) {
    struct Case {
        int w, h;
        float x0, scale;
    };
    const Case cases[] = {{1920, 1080, 0, 1.5f}, {2560, 1080, 320, 1.5f}, {1280, 960, 0, 1}};
    for (const Case& c : cases) {
        Screen screen(c.w, c.h);
        Overlay& o = *screen.overlay;
        o.begin_canvas();
        o.box(100, 100, 20, 20, colours::kKerb);
        const float lo = c.x0 + 100 * c.scale, hi = c.x0 + 120 * c.scale;
        const float ylo = 100 * c.scale, yhi = 120 * c.scale;
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(screen.at(lo + 1, ylo + 1), test::rgb(colours::kKerb));
        EXPECT_EQ(screen.at(hi - 2, yhi - 2), test::rgb(colours::kKerb));
        EXPECT_EQ(screen.grey(lo - 2, ylo + 5), 128);
        EXPECT_EQ(screen.grey(hi + 1, ylo + 5), 128);
        EXPECT_EQ(screen.grey(lo + 5, yhi + 1), 128);
    }
}

// The lower right corner comes to 200 - 26 = 174. Near the bottom, at y 148, the slanted edge is
// at about 175, between the samples at 170 and 180.
TEST(OverlayDraw, SlantMovesOnlyTheLowerRightCorner) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    o.begin_canvas();
    o.slant(100, 100, 100, 50, 26, colours::kChalk);
    const Rgb chalk = test::rgb(colours::kChalk);
    EXPECT_EQ(screen.at(198, 101), chalk);   // top right corner stays
    EXPECT_EQ(screen.at(101, 148), chalk);   // the left edge is upright
    EXPECT_EQ(screen.at(170, 148), chalk);
    EXPECT_EQ(screen.grey(180, 148), 128);  // the lower right corner moved in by 26
}

TEST(OverlayDraw, MeterLightsRoundedSegments) {
    struct Case {
        float fraction;
        int lit;
    };
    const Case cases[] = {{0.04f, 0}, {0.05f, 1}, {0.5f, 5}, {0.94f, 9}, {0.96f, 10}, {1.3f, 10},
                          {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
                          {std::numeric_limits<float>::infinity(), 10}};
    const Rgb gold = test::rgb(colours::kGold);
    const Rgb faint = test::over_grey({255, 255, 255, 255}, 28);
    for (const Case& c : cases) {
        Screen screen(1280, 720);
        Overlay& o = *screen.overlay;
        o.begin_canvas();
        o.meter(100, 100, 400, c.fraction);
        int lit = 0;
        for (int i = 0; i < 10; ++i) {
            // Segments start every 400 / 10 = 40 units, and 20 more lands in the middle of one.
            const Rgb seg = screen.at(100 + i * 40 + 20, 108);
            if (seg == gold) {
                ++lit;
            } else {
                EXPECT_NEAR(seg.r, faint.r, 1) << "segment " << i;
            }
        }
        EXPECT_EQ(lit, c.lit) << c.fraction;
        // Neighbours are 4 units apart: the gap between segments 0 and 1 is background.
        EXPECT_EQ(screen.grey(140 + 1, 102), 128) << c.fraction;
    }
}

// Two cells of 56 end at 100 + 112 = 212. Bold adds 4 units to the right and nothing to the
// height.
TEST(OverlayDraw, BigStretchesCellsAndBoldWidens) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    o.begin_canvas();
    // A checker cell of size 56: each font pixel is 7 units.
    o.big(100, 100, 56, checkers(2), kWhite, 0, false);
    EXPECT_EQ(screen.extent_of({255, 255, 255}, 0, 0, 1280, 720), (test::Extent{100, 100, 212, 156}));
    screen.clear();
    o.big(100, 300, 56, checkers(2), kWhite, 0, true);
    EXPECT_EQ(screen.extent_of({255, 255, 255}, 0, 0, 1280, 720), (test::Extent{100, 300, 216, 356}));
    // Shear leans the top to the right by shear * size.
    screen.clear();
    // The lean is 0.5 * 56 = 28 units at the top and runs out at the baseline. Four units above
    // the baseline it is still 2, which is why the bottom rows are expected at 102 and not 100.
    o.big(100, 500, 56, checkers(1), kWhite, 0.5f, false);
    const test::Extent top_row = screen.extent_of({255, 255, 255}, 0, 500, 1280, 504);
    const test::Extent bottom_row = screen.extent_of({255, 255, 255}, 0, 552, 1280, 556);
    EXPECT_NEAR(top_row.x0, 128, 2);
    EXPECT_NEAR(bottom_row.x0, 102, 3);
}

// Clear font pixels leave the background as it was. A font pixel is 7 units, so x 102 falls in the
// first and x 110 in the second.
TEST(OverlayDraw, BigColoursTheLettering) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    o.begin_canvas();
    o.big(100, 100, 56, checkers(1), colours::kKerb, 0, false);
    EXPECT_EQ(screen.at(102, 102), test::rgb(colours::kKerb));  // font pixel (0, 0) is set
    EXPECT_EQ(screen.grey(110, 102), 128);                       // font pixel (1, 0) is clear
}

TEST(OverlayDraw, StickerHasItsShadowDownRight) {
    // At scale 2 each canvas unit is two pixels.
    Screen screen(2560, 1440);
    Overlay& o = *screen.overlay;
    o.begin_canvas();
    o.sticker(100, 100, "AB", colours::kGold, colours::kBlack);
    EXPECT_EQ(screen.at(2 * 120, 2 * 110), test::rgb(colours::kGold));  // label (no lettering there)
    EXPECT_EQ(screen.at(2 * 120, 2 * 124), (Rgb{0, 0, 0}));            // shadow below the label
    // Pixel 293 is canvas x 146.5, a half unit that can only be sampled at this scale.
    EXPECT_EQ(screen.at(293, 2 * 110), (Rgb{0, 0, 0}));                // shadow past the right edge
    EXPECT_EQ(screen.grey(2 * 120, 2 * 126), 128);
    EXPECT_EQ(screen.grey(2 * 101, 2 * 101), 128);  // the label leans: its top starts at x + 6
    EXPECT_TRUE(test::cached(o, "AB"));
}

// The texture is kept at font size, 8 x 8 per character, so three characters are 24 wide although
// they take six bytes. A second request for the same string must return the same texture.
TEST(OverlayDraw, GlyphTexturesCountCodePoints) {
    Screen screen(640, 360);
    Overlay& o = *screen.overlay;
    SDL_Texture* t = o.glyphs(checkers(3));
    ASSERT_NE(t, nullptr);
    float w = 0, h = 0;
    SDL_GetTextureSize(t, &w, &h);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(o.glyphs(checkers(3)), t);  // cached
    EXPECT_EQ(o.glyph_cache.size(), 1u);
}

// 3000 characters would need 24000 pixels, so only the first 16384 / 8 = 2048 fit. The cache entry
// still goes under the full string, so the next request for it is a hit.
TEST(OverlayDraw, GlyphTextureStaysWithinTheLargestTexture) {
    // The software renderer names no limit; the overlay then keeps to 16384 pixels.
    Screen screen(640, 360);
    Overlay& o = *screen.overlay;
    const std::string very_long(3000, 'x');
    SDL_Texture* t = o.glyphs(very_long);
    ASSERT_NE(t, nullptr);
    float w = 0, h = 0;
    SDL_GetTextureSize(t, &w, &h);
    EXPECT_EQ(w, 16384);
    EXPECT_TRUE(test::cached(o, very_long));
}

// The size is checked before a new string is added, and only a count above 400 empties the cache.
// So the 401st string still goes in, and the 402nd clears the cache and is left as its single
// entry.
TEST(OverlayDraw, GlyphCacheFlushesPast400) {
    Screen screen(640, 360);
    Overlay& o = *screen.overlay;
    for (int i = 0; i < 400; ++i) ASSERT_NE(o.glyphs("t" + std::to_string(i)), nullptr);
    EXPECT_EQ(o.glyph_cache.size(), 400u);
    ASSERT_NE(o.glyphs("t400"), nullptr);
    EXPECT_EQ(o.glyph_cache.size(), 401u);
    // A hit never flushes.
    EXPECT_NE(o.glyphs("t7"), nullptr);
    EXPECT_EQ(o.glyph_cache.size(), 401u);
    ASSERT_NE(o.glyphs("t401"), nullptr);
    EXPECT_EQ(o.glyph_cache.size(), 1u);
    EXPECT_TRUE(test::cached(o, "t401"));
}

// No characters would mean a texture 0 pixels wide, so empty text has to stop before one is
// requested, in bold and inside a sticker too.
TEST(OverlayDraw, EmptyBigTextMakesNoTexture) {
    Screen screen(640, 360);
    Overlay& o = *screen.overlay;
    o.begin_canvas();
    o.big(10, 10, 20, "", kWhite, 0, true);
    o.sticker(10, 100, "", colours::kGold, colours::kBlack);
    EXPECT_TRUE(o.glyph_cache.empty());
}

// glyphs can be called while the caller is drawing into a texture of its own. If the target were
// not put back, the caller's next draws would land somewhere else.
TEST(OverlayDraw, GlyphTextureKeepsTheRenderTarget) {
    Screen screen(640, 360);
    Overlay& o = *screen.overlay;
    SDL_Texture* target = SDL_CreateTexture(screen.renderer(), SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, 16, 16);
    ASSERT_NE(target, nullptr);
    SDL_SetRenderTarget(screen.renderer(), target);
    ASSERT_NE(o.glyphs("abc"), nullptr);
    EXPECT_EQ(SDL_GetRenderTarget(screen.renderer()), target);
    SDL_SetRenderTarget(screen.renderer(), nullptr);
    SDL_DestroyTexture(target);
}

// A minimised window has a 0-wide or 0-high output: nothing is drawn and nothing
// divides by zero.
TEST(OverlayDraw, EmptyOutputDrawsNothing) {
    // Either side being 0 is enough to count as empty, so each is also tried alone.
    const int sizes[][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (const auto& size : sizes) {
        Screen screen(size[0], size[1]);
        ASSERT_TRUE(screen.ok());
        Overlay& o = *screen.overlay;
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        o.begin_canvas();
        // With a scale of 0 each length derived from the canvas becomes 0, which is what the empty
        // rectangles below rest on.
        EXPECT_EQ(o.canvas_scale, 0.0f);
        EXPECT_EQ(o.canvas_x, 0.0f);
        EXPECT_EQ(o.canvas_extra, 0.0f);
        EXPECT_EQ(o.hint_bar("Enter  Select", 1, true), 0.0f);
        o.toast("Saved", 1.0);
        o.view_tag(true, 0.5);
        o.hud({});
        o.controller_test({}, SteerMode::Gyro);
        o.message_screen("Title", {"line"});
        MenuLine line;
        line.label = "Resume";
        const std::vector<SDL_FRect> rects = o.menu("PAUSED", {line, line}, 0, "Esc  Back");
        // There is still one rectangle per line, so a caller can index the result by row without
        // checking the window size first.
        ASSERT_EQ(rects.size(), 2u);
        // The product is 0 as soon as one side is, so a rectangle may keep its other side and
        // still count as empty.
        for (const SDL_FRect& r : rects) EXPECT_EQ(r.w * r.h, 0.0f);
        const SDL_FRect tv = o.board_back(false);
        EXPECT_EQ(tv.w, 0.0f);
        EXPECT_EQ(tv.h, 0.0f);
        BoardView view;
        view.lines = {line, line, line};
        view.cursor = 1;
        view.note = "note";
        const std::vector<SDL_FRect> rows = o.board(view);
        ASSERT_EQ(rows.size(), 3u);
        for (const SDL_FRect& r : rows) EXPECT_EQ(r.w * r.h, 0.0f);
        // None of the calls above may prepare text for a picture that can't be seen.
        EXPECT_TRUE(o.glyph_cache.empty());
    }
}

// The smallest output that is not empty: the empty-window rule must not catch it, and the backdrop
// still darkens its one pixel, from 128 to about 20.
TEST(OverlayDraw, OnePixelOutputStillDraws) {
    Screen screen(1, 1);
    screen.overlay->controller_test({}, SteerMode::Stick);
    EXPECT_NEAR(screen.grey(0, 0), dimmed(215), 1);
}

}  // namespace
}  // namespace korvane
