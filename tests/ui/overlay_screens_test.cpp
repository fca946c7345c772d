// The text screens in output pixels: toast, view tag, hint bar, HUD, controller
// test and the menu page.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "screen_fixture.h"
#include "ui/overlay_lines.h"
#include "ui/overlay_text.h"

namespace korvane {
namespace {

using overlay_text::cells;
using test::checkers;
using test::dimmed;
using test::Extent;
using test::Rgb;
using test::Screen;

// Used as an age, to pin down that a toast with no valid age draws nothing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- toast ----

TEST(OverlayToast, FadesOutAfterTwoSeconds) {
    // At menu size 200 % on 720 lines the scale is 4: a three-cell text makes a box
    // at x 528, y 64, 224 x 96, and its first checker pixel covers (592..595, 96..99).
    struct Case {
        double age;
        int box_alpha, text_alpha;
    };
    // Full strength up to 2 seconds, then a linear fade over half a second. At 2.25 half is left:
    // 200 becomes 100, and 255 becomes 127 because the fraction is dropped.
    const Case cases[] = {{0.0, 200, 255}, {2.0, 200, 255}, {2.25, 100, 127}, {2.5, 0, 0}, {2.6, 0, 0}, {kNaN, 0, 0}};
    for (const Case& c : cases) {
        Screen screen(1280, 720);
        screen.overlay->ui_scale = 2;
        screen.overlay->toast(checkers(3), c.age);
        // The untouched output reads grey 128; dimmed gives the grey expected once a box of this
        // alpha lies over it.
        const int box = dimmed(c.box_alpha);
        SCOPED_TRACE(c.age);
        EXPECT_NEAR(screen.grey(530, 66), box, 1);
        // White text blended over the already dimmed box: at text alpha 0 this is the box's own
        // grey, at 255 it is 255.
        EXPECT_NEAR(screen.grey(593, 97), box + (255 - box) * c.text_alpha / 255, 1);
        EXPECT_NEAR(screen.grey(597, 97), box, 1);  // font pixel (1, 0) is clear
        // This point and the next lie two pixels left of the box and two above it, so they catch a
        // box that starts too early.
        EXPECT_EQ(screen.grey(526, 66), 128);
        EXPECT_EQ(screen.grey(530, 62), 128);
        // Zero means that no override is left behind, which would otherwise change the scale of
        // whatever is drawn next.
        EXPECT_EQ(screen.overlay->scale_override, 0.0f);
    }
}

TEST(OverlayToast, LongTextShrinksButKeepsItsTop) {
    // 204 cells shrink to 96 % of 1280: the box spans x 25.6 ... 1254.4, y 32 ... 50.
    Screen screen(1280, 720);
    // The text gets two cells of margin at either end, hence 204. A cell becomes 1228.8 / 204 =
    // 6.02 pixels and the box is three cells high, about 18. The top stays at 32, where the normal
    // scale of 2 puts it.
    screen.overlay->toast(std::string(200, 'x'), 0.5);
    EXPECT_EQ(screen.grey(640, 30), 128);
    EXPECT_NEAR(screen.grey(640, 33), dimmed(200), 1);
    EXPECT_EQ(screen.grey(24, 40), 128);
    EXPECT_NEAR(screen.grey(27, 33), dimmed(200), 1);
    EXPECT_EQ(screen.grey(640, 52), 128);
}

TEST(OverlayToast, WidthCountsCodePoints) {
    // 60 two-byte characters are 64 cells: a 1024-pixel box from x 128 at the normal scale.
    Screen screen(1280, 720);
    // Counting bytes would give 124 cells, which is 1984 pixels at this scale; the text would then
    // shrink and its box start at 25.6, darkening the point at x 126 that must stay clear.
    screen.overlay->toast(checkers(60), 0.5);
    EXPECT_EQ(screen.grey(126, 34), 128);
    EXPECT_NEAR(screen.grey(130, 34), dimmed(200), 1);
    // This point and the next straddle the right edge at 128 + 1024 = 1152.
    EXPECT_NEAR(screen.grey(1150, 34), dimmed(200), 1);
    EXPECT_EQ(screen.grey(1154, 34), 128);
}

// ---- view tag ----

TEST(OverlayViewTag, FadesAfterOneAndAHalfSeconds) {
    struct Case {
        double age;
        int alpha;
    };
    // The tag holds for 1.5 seconds and is gone half a second later, so at 1.75 half of 170 is
    // left, 85.
    const Case cases[] = {{1.0, 170}, {1.5, 170}, {1.75, 85}, {2.0, 0}, {2.01, 0}};
    for (const Case& c : cases) {
        Screen screen(1280, 720);
        screen.overlay->view_tag(false, c.age);  // "ENHANCED": box {1104, 16, 160, 32}
        SCOPED_TRACE(c.age);
        // The box is ten cells of 16 pixels, eight letters and one cell of margin on each side,
        // and ends 16 pixels short of the output's right edge. This point and the next are inside
        // opposite corners.
        EXPECT_NEAR(screen.grey(1106, 18), dimmed(c.alpha), 1);
        EXPECT_NEAR(screen.grey(1262, 46), dimmed(c.alpha), 1);
        EXPECT_EQ(screen.grey(1102, 18), 128);
        EXPECT_EQ(screen.grey(1106, 49), 128);
    }
}

TEST(OverlayViewTag, LabelAndColourFollowTheView) {
    Screen enhanced(1280, 720);
    enhanced.overlay->view_tag(false, 0.0);
    const Extent blue = enhanced.extent_of({120, 220, 255}, 0, 0, 1280, 720);
    // The letters start one cell into the box, at 1104 + 16. The bounds are inequalities because a
    // letter need not fill its cell up to the edges.
    EXPECT_GE(blue.x0, 1120);
    EXPECT_LE(blue.x1, 1120 + 8 * 16);
    EXPECT_GE(blue.y0, 24);
    EXPECT_LE(blue.y1, 40);

    Screen original(1280, 720);
    original.overlay->view_tag(true, 0.0);  // "ORIGINAL VIEW": box {1024, 16, 240, 32}
    EXPECT_NEAR(original.grey(1026, 18), dimmed(170), 1);
    const Extent gold = original.extent_of({255, 220, 90}, 0, 0, 1280, 720);
    EXPECT_GE(gold.x0, 1040);
    EXPECT_LE(gold.x1, 1040 + 13 * 16);
    // extent_of reports -1 when the colour is not found, so this shows that the original view uses
    // none of the other label's blue.
    EXPECT_EQ(original.extent_of({120, 220, 255}, 0, 0, 1280, 720).x0, -1);
}

// ---- hint bar ----

TEST(OverlayHintBar, LongTextFillsTheWidthExactly) {
    Screen screen(1280, 720);
    // The size of one character, about 8.31 pixels.
    const float g = 1280.0f / 154.0f;  // 150 cells plus four of margin fill 1280 pixels
    const float height = screen.overlay->hint_bar(checkers(150), 1, false);
    // The bar is 2.6 characters high, here 21.6 pixels, so at the bottom it begins at y 698.4. The
    // points at 700 and 697 lie on either side of that edge.
    EXPECT_NEAR(height, 2.6f * g, 1e-3);
    EXPECT_NEAR(screen.grey(5, 717), dimmed(200), 1);
    EXPECT_NEAR(screen.grey(5, 700), dimmed(200), 1);
    EXPECT_EQ(screen.grey(5, 697), 128);
    const Extent ink = screen.extent_of({255, 236, 160}, 0, 690, 1280, 720);
    // Ink starts and ends two characters from the output's edges. The checkers fill their cells
    // from side to side, which makes the extent a direct measure of the layout.
    EXPECT_NEAR(ink.x0, 2 * g, 1.5);
    EXPECT_NEAR(ink.x1, 1280 - 2 * g, 1.5);
    EXPECT_EQ(screen.overlay->scale_override, 0.0f);
}

TEST(OverlayHintBar, ShortTextKeepsMostOfTheScale) {
    // 0.85 of the normal scale 2: 1.7, so a character is 13.6 pixels.
    Screen screen(1280, 720);
    // With the last argument true the bar lies along the top edge. It is 35.36 pixels high, so y
    // 34 is inside it and y 37 is not.
    const float height = screen.overlay->hint_bar(checkers(20), 1, true);
    EXPECT_NEAR(height, 2.6f * 13.6f, 1e-3);
    EXPECT_NEAR(screen.grey(5, 34), dimmed(200), 1);
    EXPECT_EQ(screen.grey(5, 37), 128);
    const Extent ink = screen.extent_of({255, 236, 160}, 0, 0, 1280, 40);
    // Twenty characters take 272 pixels and are centred: (1280 - 272) / 2 = 504, and 504 + 272 =
    // 776.
    EXPECT_NEAR(ink.x0, 504, 1);
    EXPECT_NEAR(ink.x1, 776, 1);
    // The text starts 0.8 of a character below the bar's edge.
    EXPECT_NEAR(ink.y0, 0.8 * 13.6, 1);
}

TEST(OverlayHintBar, FadeTable) {
    struct Case {
        std::string text;
        float fade;
        bool drawn;
        int alpha;
    };
    // The box alpha is 200 times the fade. Unclamped, a fade of 3 would give 600, whose low 8 bits
    // are 88. A fade of zero or less, a fade that is not a number and an empty text draw nothing.
    const Case cases[] = {
        {"Enter  Select", 1, true, 200},  {"Enter  Select", 0.5f, true, 100},
        {"Enter  Select", 3, true, 200},  // clamped, not wrapped through the low 8 bits
        {"Enter  Select", 0, false, 0},   {"Enter  Select", -1, false, 0},
        {"Enter  Select", std::numeric_limits<float>::quiet_NaN(), false, 0},
        {"", 1, false, 0},
    };
    for (const Case& c : cases) {
        Screen screen(1280, 720);
        const float height = screen.overlay->hint_bar(c.text, c.fade, false);
        SCOPED_TRACE(c.fade);
        // A height of zero tells the caller that no bar was drawn and no room is taken.
        EXPECT_EQ(height > 0, c.drawn);
        EXPECT_NEAR(screen.grey(2, 718), c.drawn ? dimmed(c.alpha) : 128, 1);
    }
}

// ---- HUD ----

HudStats plain_stats() {
    HudStats s;
    s.display_fps = 59.94;
    s.game_fps = 57.5;
    s.speed_percent = 100.0;
    s.frame = 1234;
    s.vsync = true;
    s.machine_name = "Leland";
    s.code_label = "interpreter";
    return s;
}

TEST(OverlayHud, Lines) {
    HudStats s = plain_stats();
    // Eight lines in a fixed order, with the keys last. Other tests rely on that order when they
    // use back() for the keys or index a line directly.
    const std::vector<std::string> base = overlay_text::hud_lines(s);
    const std::vector<std::string> expected = {
        "Display   59.9 fps   vsync on",
        "Game     57.50 fps   speed 100.0%",
        "Frame   1234",
        "View    Enhanced",
        "Steer   stick",
        "Machine Leland",
        "Code    interpreter",
        "F1/L1 view  F2 hud  F3 pads  F4 steer  F5 scale  F6 scan  F7 blend  F8 vsync  F9 speed",
    };
    EXPECT_EQ(base, expected);

    // The picture settings add a line directly after the view, and the game's text adds one before
    // the keys. Steer therefore moves from index 4 to 5, and the game's text lands at 8.
    PresentSettings present;
    present.scanlines = 35;
    s.present = &present;
    s.game_text = "Lap 2 of 3";
    s.original_view = true;
    s.steer_mode = SteerMode::Trackpad;
    // The largest 64-bit value, which would come out as -1 if the frame number were printed as
    // signed.
    s.frame = 18446744073709551615ull;
    const std::vector<std::string> full = overlay_text::hud_lines(s);
    ASSERT_EQ(full.size(), 10u);
    EXPECT_EQ(full[2], "Frame   18446744073709551615");
    EXPECT_EQ(full[3], "View    Original");
    EXPECT_EQ(full[4], "        scale fit  filter sharp  scanlines 35  blend off");
    EXPECT_EQ(full[5], "Steer   trackpad");
    EXPECT_EQ(full[8], "Game    Lap 2 of 3");
}

TEST(OverlayHud, LineCounts) {
    PresentSettings present;
    struct Case {
        bool present;
        const char* game;
        size_t lines;
    };
    // Eight lines, plus one for picture settings, plus one for a game text that has characters in
    // it; an empty text counts like a null one.
    const Case cases[] = {{false, nullptr, 8}, {false, "", 8}, {false, "Race", 9}, {true, nullptr, 9}, {true, "Race", 10}};
    for (const Case& c : cases) {
        HudStats s = plain_stats();
        s.present = c.present ? &present : nullptr;
        s.game_text = c.game;
        EXPECT_EQ(overlay_text::hud_lines(s).size(), c.lines);
    }
}

TEST(OverlayHud, CasualUnlessExactlyFullSpeed) {
    struct Case {
        double speed;
        const char* line;
    };
    // The note is added on both sides of 100, so it marks speeds that differ from normal and not
    // just slow ones.
    const Case cases[] = {{100.0, "Game     57.50 fps   speed 100.0%"},
                          {99.9, "Game     57.50 fps   speed 99.9% (Casual)"},
                          {200.0, "Game     57.50 fps   speed 200.0% (Casual)"}};
    for (const Case& c : cases) {
        HudStats s = plain_stats();
        s.speed_percent = c.speed;
        EXPECT_EQ(overlay_text::hud_lines(s)[1], c.line);
    }
}

TEST(OverlayHud, NullTextsAreEmpty) {
    // A null machine name or code label still leaves its line with the caption alone, so the line
    // indexes hold. A null game text drops its line.
    HudStats s = plain_stats();
    s.machine_name = nullptr;
    s.code_label = nullptr;
    s.game_text = nullptr;
    const std::vector<std::string> lines = overlay_text::hud_lines(s);
    EXPECT_EQ(lines[5], "Machine ");
    EXPECT_EQ(lines[6], "Code    ");
}

TEST(OverlayHud, BoxFitsTheLines) {
    // Menu size 75 % on 720 lines: W = 12 and L = 16.8; the box starts at (6, 6).
    Screen screen(1280, 720);
    // The normal scale of 2 becomes 1.5, so a character is 12 pixels wide, a line is 1.4 times
    // that, and the box starts half a character in.
    screen.overlay->ui_scale = 0.75f;
    HudStats s = plain_stats();
    screen.overlay->hud(s);
    // The line of keys is the widest, 86 cells, which puts the right edge at 6 + 86 * 12 + 24 =
    // 1062.
    const float widest = static_cast<float>(cells(overlay_text::hud_lines(s).back()));
    const float right = 6 + widest * 12 + 24;
    // Eight lines and one character of padding: 6 + 134.4 + 12 = 152.4. The checks sit two pixels
    // to either side of the edge.
    const float bottom = 6 + 8 * 16.8f + 12;
    EXPECT_NEAR(screen.grey(10, bottom - 2), dimmed(200), 1);
    EXPECT_EQ(screen.grey(10, bottom + 2), 128);
    EXPECT_NEAR(screen.grey(right - 2, 12), dimmed(200), 1);
    EXPECT_EQ(screen.grey(right + 2, 12), 128);
    EXPECT_EQ(screen.grey(4, 12), 128);
    EXPECT_EQ(screen.grey(12, 4), 128);

    // A second screen, because drawing over the first would darken its box twice.
    Screen full(1280, 720);
    full.overlay->ui_scale = 0.75f;
    PresentSettings present;
    s.present = &present;
    s.game_text = "Race";
    full.overlay->hud(s);
    const float full_bottom = 6 + 10 * 16.8f + 12;
    EXPECT_NEAR(full.grey(10, full_bottom - 2), dimmed(200), 1);
    EXPECT_EQ(full.grey(10, full_bottom + 2), 128);
}

// A short output: the statistics keep to 40 % of its height, first in smaller
// letters (down to the font's own 8 pixels), then in fewer lines.
TEST(OverlayHud, GivesWayInAShortOutput) {
    PresentSettings present;
    struct Case {
        int w, h;
        bool full;       // 10 lines with the picture settings and the game's text, else 8
        float scale;     // the box starts half a cell in: at 4 * scale
        size_t lines;
    };
    // The height is 1.4 units per line plus one unit. At 300 pixels the limit is 120: eight lines
    // need 97.6 at scale 1, so the scale can be 120 / 97.6, while ten lines need exactly 120. At
    // 150 pixels the limit is 60, or 7.5 units, and (7.5 - 1) / 1.4 leaves room for four lines.
    const Case cases[] = {
        {1600, 720, false, 2.0f, 8},        // room enough: as ever
        {1600, 720, true, 2.0f, 10},
        {1900, 300, false, 120.0f / 97.6f, 8},  // smaller letters, every line
        {1900, 300, true, 1.0f, 10},        // the font's own size, just every line
        {1900, 150, false, 1.0f, 4},
        {1900, 40, false, 1.0f, 1},         // never none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.full ? " full" : ""));
        Screen screen(c.w, c.h);
        HudStats s = plain_stats();
        if (c.full) {
            s.present = &present;
            s.game_text = "Race";
        }
        ASSERT_EQ(overlay_text::hud_lines(s).size(), c.full ? 10u : 8u);
        // hud_area gives the box without drawing it, so the expected layout is measured first and
        // compared with the drawn one at the end.
        const SDL_FRect area = screen.overlay->hud_area(s);
        EXPECT_NEAR(area.x, 4.0f * c.scale, 0.01f);
        const float unit = 8.0f * c.scale;
        EXPECT_NEAR(area.h, static_cast<float>(c.lines) * 1.4f * unit + unit, 0.01f);
        // A single line is kept even when it exceeds the limit: at 40 pixels it needs 19.2 where
        // 16 are allowed, so the limit is not checked there.
        if (c.lines > 1) {
            EXPECT_LE(area.h, 0.4f * static_cast<float>(c.h) + 0.5f);
        }
        screen.overlay->hud(s);
        ASSERT_FALSE(screen.overlay->taken.empty());
        // Drawing must take the same height that hud_area announced, since other screens are
        // placed by these areas.
        EXPECT_EQ(screen.overlay->taken.back().h, area.h);
    }
}

// A narrow output keeps the letters at the font's own size at least (a
// larger one while everything fits); the lines that are then too wide wrap,
// the keys between two of them. In a short one too, lines go from the end.
TEST(OverlayHud, KeepsItsLettersInANarrowOutput) {
    const std::string keys = "F1/L1 view  F2 hud  F3 pads  F4 steer  F5 scale  F6 scan  F7 blend  F8 vsync  F9 speed";
    struct Case {
        int w, h;
        float scale;
        std::vector<std::string> keys;  // the key lines after the first seven
        // Zero means that the count is left unchecked, as at 200 pixels, where the first seven
        // lines may wrap too.
        size_t lines;                    // every line, wrapped ones among them
    };
    // The keys need 86 cells and three of margin, 712 pixels at the font's own size. At 640 pixels
    // 77 cells are left, enough for the 76 up to "F8 vsync", so "F9 speed" wraps. At 500 there are
    // 59.5, enough for the 56 up to "F6 scan".
    const Case cases[] = {
        {1280, 960, 1280.0f / 712.0f, {keys}, 8},  // the keys fit: as ever
        {720, 960, 720.0f / 712.0f, {keys}, 8},
        {640, 960, 1.0f, {"F1/L1 view  F2 hud  F3 pads  F4 steer  F5 scale  F6 scan  F7 blend  F8 vsync", "F9 speed"}, 9},
        {500, 900, 1.0f, {"F1/L1 view  F2 hud  F3 pads  F4 steer  F5 scale  F6 scan", "F7 blend  F8 vsync  F9 speed"}, 9},
        {300, 900, 1.0f,
         {"F1/L1 view  F2 hud  F3 pads", "F4 steer  F5 scale  F6 scan", "F7 blend  F8 vsync  F9 speed"}, 10},
        {200, 900, 1.0f,
         {"F1/L1 view  F2 hud", "F3 pads  F4 steer", "F5 scale  F6 scan", "F7 blend  F8 vsync", "F9 speed"}, 0},
        {500, 200, 1.0f, {}, 6},  // 40 % of the height: six lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::vector<std::string> lines = overlay_text::hud_lines(plain_stats());
        const overlay_text::HudFit fit = overlay_text::fit_hud(lines, c.w, c.h, overlay_text::scale_for(c.h, 1.0f));
        EXPECT_NEAR(fit.scale, c.scale, 0.001f);
        // The room for text in cells: the width at the chosen scale, less three cells of margin.
        const float room = static_cast<float>(c.w) / (8.0f * fit.scale) - 3.0f;
        for (const std::string& line : fit.lines) EXPECT_LE(static_cast<float>(cells(line)), room + 0.001f) << line;
        if (c.lines) {
            EXPECT_EQ(fit.lines.size(), c.lines);
        }
        if (!c.keys.empty()) {
            ASSERT_GE(fit.lines.size(), c.keys.size());
            // The tail of the fitted lines, as long as the expected keys. The assertion before it
            // keeps the iterator from going past the beginning.
            const std::vector<std::string> last(fit.lines.end() - static_cast<std::ptrdiff_t>(c.keys.size()),
                                                fit.lines.end());
            EXPECT_EQ(last, c.keys);
        }
        // Above 300 pixels the first seven lines must come through unwrapped. The minimum covers
        // the short output, where just six lines are left.
        if (c.w > 300) {
            // The first seven lines are whole, the keys aside.
            for (size_t i = 0; i < std::min<size_t>(7, fit.lines.size()); ++i) EXPECT_EQ(fit.lines[i], lines[i]);
        } else {
            // At 200 px a line breaks between words, at no cost of a word.
            std::string joined;
            // Joins the lines in front of the keys with spaces, so that a word can be found
            // wherever the breaks fell; a word cut in two would be missed and fail.
            for (size_t i = 0; i + c.keys.size() < fit.lines.size(); ++i) joined += fit.lines[i] + " ";
            for (const char* word : {"Display", "59.9", "vsync", "57.50", "100.0%", "1234", "Enhanced", "stick",
                                     "Leland", "interpreter"})
                EXPECT_NE(joined.find(word), std::string::npos) << word;
        }

        // Drawn: the letters are 8 pixels high at least, and every one is in
        // the box, inside the output.
        Screen screen(c.w, c.h);
        // Begins with nothing taken, so that the box keeps its own place and the last entry in
        // taken is the one hud adds.
        screen.overlay->begin_picture();
        screen.overlay->hud(plain_stats());
        const SDL_FRect box = screen.overlay->taken.back();
        EXPECT_NEAR(box.x, 4.0f * c.scale, 0.01f);
        EXPECT_LE(box.x + box.w, static_cast<float>(c.w));
        const float unit = 8.0f * fit.scale;
        // The search stops 2.2 units down so that it measures the first line of text and not the
        // whole block.
        const Extent first = screen.extent_of({255, 255, 255}, 0, 0, c.w, static_cast<int>(unit + 1.2f * unit));
        EXPECT_GE(first.y1 - first.y0, 7) << "the D of Display";
        const Extent ink = screen.extent_of({255, 255, 255}, 0, 0, c.w, c.h);
        EXPECT_LE(static_cast<float>(ink.x1), box.x + box.w - unit + 0.5f) << ink;
        EXPECT_LE(static_cast<float>(ink.y1), box.y + box.h) << ink;
    }
}

TEST(OverlayHud, WidthCountsCodePoints) {
    // Menu size 75 %: W = 12. "Game    " and 90 two-byte characters are 98 cells,
    // so the box ends at 6 + 98 * 12 + 24 = 1206.
    Screen screen(1280, 720);
    screen.overlay->ui_scale = 0.75f;
    HudStats s = plain_stats();
    const std::string game = checkers(90);
    // The statistics hold a bare pointer, so the string must be a named variable that outlives the
    // call to hud.
    s.game_text = game.c_str();
    screen.overlay->hud(s);
    // Counted in bytes the text would be 188 cells, too wide for the output at this scale, and the
    // box would not end at 1206.
    EXPECT_NEAR(screen.grey(1204, 9), dimmed(200), 1);
    EXPECT_EQ(screen.grey(1208, 9), 128);
}

// ---- controller test ----

TEST(OverlayControllerTest, FourPads) {
    std::vector<PadInfo> pads(4);
    pads[0].name = "Pad Zero";
    pads[0].type = "ps5";
    pads[0].has_gyro = true;
    pads[0].has_accel = true;
    // Three touchpads are reported, but the expected text below has state lines for pads 0 and 1
    // alone.
    pads[0].touchpads = 3;
    pads[0].gyro[0] = 0.5f;
    pads[0].gyro[1] = -1.25f;
    pads[0].gyro[2] = 2.0f;
    pads[0].accel[1] = 9.81f;
    pads[0].accel[2] = -0.5f;
    pads[0].touch[0][0] = {true, 0.25f, 0.5f, 0.75f};
    pads[0].touch[1][1] = {true, 0.9f, 0.9f, 0.9f};  // second finger: never shown
    pads[1].name = "Steam Pad";
    pads[1].type = "xbox360";
    pads[1].steam_input = true;
    pads[2].name = "Third";
    pads[2].type = "xboxone";
    pads[3].name = "Fourth";
    pads[3].type = "switchpro";

    // Positions are checked in these two units: the character size and a line of 1.4 characters.
    const float g = 16, line = 1.4f * 16;
    const std::vector<overlay_text::PlacedText> out = overlay_text::controller_lines(pads, SteerMode::Gyro, g);
    const std::vector<std::string> texts = [&] {
        std::vector<std::string> t;
        for (const auto& p : out) t.push_back(p.text);
        return t;
    }();
    // A pad's block is its heading, a note if it comes through Steam Input, what it has, and then
    // readings for what is present. Three pads get a player number and the fourth gets dashes.
    const std::vector<std::string> expected = {
        "CONTROLLER TEST",
        "Steering mode: gyro   (F4 / R1 to change)    Start / F3 to close",
        "P1 Pad Zero  [ps5]",
        "   gyro yes accel yes touchpads 3",
        "   gyro  pitch  +0.50  yaw  -1.25  roll  +2.00 rad/s",
        "   accel x  +0.00  y  +9.81  z  -0.50 m/s2",
        "   pad 0  DOWN  x 0.250  y 0.500  pressure 0.75",
        "   pad 1  up    x 0.000  y 0.000  pressure 0.00",
        "P2 Steam Pad  [xbox360]",
        "   via Steam Input: gyro/trackpads are handled by Steam, not visible here",
        "   gyro no  accel no  touchpads 0",
        "P3 Third  [xboxone]",
        "   gyro no  accel no  touchpads 0",
        "-- Fourth  [switchpro]",
        "   gyro no  accel no  touchpads 0",
    };
    EXPECT_EQ(texts, expected);
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_FLOAT_EQ(out[0].y, g);
    EXPECT_FLOAT_EQ(out[1].y, g + line);
    // The first pad starts 2.5 lines below the title, which leaves half a line free under the
    // steering line.
    EXPECT_FLOAT_EQ(out[2].y, g + 2.5f * line);
    EXPECT_FLOAT_EQ(out[7].y, g + 7.5f * line);
    // Pad 0 has six lines: 2.5 + 6 + 0.3 = 8.8. The next two pads have three and two lines, which
    // gives 12.1 and 14.4 below.
    EXPECT_FLOAT_EQ(out[8].y, g + 8.8f * line);  // 0.3 L between pads
    EXPECT_FLOAT_EQ(out[11].y, g + 12.1f * line);
    EXPECT_FLOAT_EQ(out[13].y, g + 14.4f * line);
    for (const auto& p : out) EXPECT_FLOAT_EQ(p.x, 1.5f * g);
    EXPECT_EQ(test::rgb(out[0].colour), (Rgb{255, 220, 90}));
    EXPECT_EQ(test::rgb(out[2].colour), (Rgb{120, 220, 255}));
    // The Steam Input note has a colour of its own, while the unnumbered fourth pad keeps the
    // heading colour of the others.
    EXPECT_EQ(test::rgb(out[9].colour), (Rgb{255, 200, 120}));
    EXPECT_EQ(test::rgb(out[13].colour), (Rgb{120, 220, 255}));
}

TEST(OverlayControllerTest, NoPads) {
    const auto out = overlay_text::controller_lines({}, SteerMode::Stick, 16);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].text, "No controllers detected.");
    EXPECT_EQ(test::rgb(out[2].colour), (Rgb{255, 140, 140}));
    // The message stands where the first pad's heading would be, 2.5 lines below the title.
    EXPECT_FLOAT_EQ(out[2].y, 16 + 2.5f * 22.4f);
}

// At 640 x 360 the steering line is wider than the output at the menu's scale
// (2): the page takes the scale at which it fits, with 1.5 cells either side.
TEST(OverlayControllerTest, DimsTheWholeOutputAndItsLongestLineFits) {
    Screen screen(640, 360);
    screen.overlay->controller_test({}, SteerMode::Stick);
    EXPECT_NEAR(screen.grey(1, 1), dimmed(215), 1);
    EXPECT_NEAR(screen.grey(638, 358), dimmed(215), 1);
    // Only the text of the steering line is needed here, so the size passed in does not matter.
    const std::vector<overlay_text::PlacedText> lines = overlay_text::controller_lines({}, SteerMode::Stick, 8.0f);
    const float g = 640.0f / static_cast<float>(cells(lines[1].text) + 3);
    // 16 is the character size at scale 2. Should the line become short enough to fit at that
    // size, this stops the test, because the shrinking it is about would no longer happen.
    ASSERT_LT(g, 16.0f);
    const Extent title = screen.extent_of({255, 220, 90}, 0, 0, 640, 360);
    EXPECT_GE(title.x0, 1.5f * g - 1);
    EXPECT_GE(title.y0, g - 1);
    EXPECT_LE(title.y1, 2 * g + 1);
    const Extent steering = screen.extent_of({255, 255, 255}, 0, 0, 640, 360);
    EXPECT_LE(steering.x1, 640 - 1.5f * g + 1) << "\"Start / F3 to close\" is whole";
}

// ---- menu page ----

MenuLine line_of(std::string label, std::string value = "", bool adjustable = false) {
    MenuLine l;
    l.label = std::move(label);
    l.value = std::move(value);
    l.adjustable = adjustable;
    return l;
}

// The panel as the returned rectangles give it: its top, height and character size.
struct Panel {
    float x, y, w, h, g;
};

Panel panel_of(const std::vector<SDL_FRect>& rects, int output_h) {
    const float g = rects[0].h / 1.8f;
    const float y = rects[0].y + 0.4f * g - 4 * g;
    return {rects[0].x - g, y, rects[0].w + 2 * g, static_cast<float>(output_h) - 2 * y, g};
}

TEST(OverlayMenu, FewShortLinesAreFortyColumnsWide) {
    Screen screen(1280, 720);
    const std::vector<MenuLine> lines = {line_of("Resume"), line_of("Options"), line_of("Exit Game")};
    // An empty footer adds no line, so the panel is three lines of 28.8 plus six characters of 16.
    const std::vector<SDL_FRect> rects = screen.overlay->menu("PAUSED", lines, 0, "");
    ASSERT_EQ(rects.size(), 3u);
    // P = 640 at x 320; Q = 3 * 28.8 + 96 at y 268.8.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(rects[i].x, 336);
        EXPECT_FLOAT_EQ(rects[i].w, 608);
        EXPECT_FLOAT_EQ(rects[i].h, 28.8f);
        EXPECT_NEAR(rects[i].y, 268.8f + 64 + 28.8f * static_cast<float>(i) - 6.4f, 1e-3);
    }
    EXPECT_NEAR(screen.grey(2, 2), dimmed(120), 1);
    // The panel covers the dimmed picture with 230 of 255, which leaves 25 parts of what is below
    // it.
    EXPECT_NEAR(screen.grey(322, 440), dimmed(120) * 25 / 255, 1);  // panel over the dim
    EXPECT_EQ(screen.at(322, 270), (Rgb{255, 210, 31}));             // gold top bar
    EXPECT_EQ(screen.overlay->scale_override, 0.0f);
}

TEST(OverlayMenu, FortyLinesShrinkToFit) {
    Screen screen(1280, 720);
    std::vector<MenuLine> lines;
    for (int i = 0; i < 40; ++i) lines.push_back(line_of("Line " + std::to_string(i)));
    const std::vector<SDL_FRect> rects = screen.overlay->menu("MANY", lines, 3, "");
    ASSERT_EQ(rects.size(), 40u);
    const Panel p = panel_of(rects, 720);
    // Forty lines and six characters of frame are 78 characters, 1248 pixels at the normal 16. The
    // limit is 96 % of 720, or 691.2, so a character shrinks to 16 * 691.2 / 1248 = 8.86.
    EXPECT_NEAR(p.h, 0.96f * 720, 0.1);
    EXPECT_LE(rects[39].y + rects[39].h, p.y + p.h);
    EXPECT_NEAR(p.g, 8 * 2 * 0.96f * 720 / (78 * 16), 1e-3);
    // The width shrinks along with the characters and remains at the minimum of 40 columns.
    EXPECT_NEAR(p.w, 40 * p.g, 1e-2);
}

TEST(OverlayMenu, WideLinesWidenThePanel) {
    struct Case {
        std::string label;
        std::string value;
        bool adjustable;
        float cols;
    };
    // The columns are label, value and six of spacing. An adjustable value needs four more for its
    // arrows, a plain one does not: 30 + 10 + 6 = 46. A short line falls back to the minimum of
    // 40.
    const Case cases[] = {
        {std::string(50, 'L'), "0123456789", true, 70},   // 50 + (10 + 4) + 6
        {checkers(50), "0123456789", true, 70},            // UTF-8 label
        {std::string(30, 'L'), std::string(10, 'v'), false, 46},
        {"Short", "", true, 40},
    };
    for (const Case& c : cases) {
        Screen screen(1280, 720);
        const auto rects = screen.overlay->menu("T", {line_of(c.label, c.value, c.adjustable)}, 0, "");
        const Panel p = panel_of(rects, 720);
        // The widest case takes 1120 of 1280 pixels, so the panel grows while the characters keep
        // their size.
        EXPECT_NEAR(p.g, 16, 1e-3) << c.cols;
        EXPECT_NEAR(p.w, c.cols * 16, 1e-2) << c.cols;
    }
}

TEST(OverlayMenu, FooterPacking) {
    struct Case {
        std::string footer;
        float footer_lines;
        float cols;
    };
    // Three spaces separate the pieces, and a line breaks only between pieces. A 40-column panel
    // leaves 36 for the footer: 8 + 3 + 6 + 3 + 7 = 27 fits on one line, but two pieces of 20 need
    // 43, so each gets its own. A piece of 60 widens the panel to 64.
    const Case cases[] = {
        {checkers(8) + "   " + checkers(6) + "   " + checkers(7), 1, 40},
        {checkers(20) + "   " + checkers(20) + "   " + checkers(20), 3, 40},
        {checkers(60), 1, 64},  // a single long piece widens the panel
        {"", 0, 40},
    };
    const std::vector<MenuLine> lines = {line_of("Resume"), line_of("Options"), line_of("Back")};
    for (const Case& c : cases) {
        Screen screen(1280, 720);
        const auto rects = screen.overlay->menu("PAUSED", lines, 0, c.footer);
        const Panel p = panel_of(rects, 720);
        SCOPED_TRACE(c.footer_lines);
        EXPECT_NEAR(p.g, 16, 1e-3);
        EXPECT_NEAR(p.w, c.cols * 16, 1e-2);
        // Solves the panel's height for its number of lines: six characters of frame, then 1.8
        // characters for each menu or footer line.
        EXPECT_NEAR((p.h - 6 * p.g) / (1.8f * p.g), 3 + c.footer_lines, 1e-3);
    }
    // The packed line: 27 cells from x + 2g, one row below the last line.
    Screen screen(1280, 720);
    const auto rects = screen.overlay->menu("PAUSED", lines, 0, cases[0].footer);
    const Panel p = panel_of(rects, 720);
    const Extent ink = screen.extent_of({150, 155, 190}, 0, 0, 1280, 720);
    EXPECT_NEAR(ink.x0, p.x + 2 * p.g, 1);
    EXPECT_NEAR(ink.x1, p.x + 2 * p.g + 27 * p.g, 1);
    EXPECT_NEAR(ink.y0, p.y + 4 * p.g + 3 * 1.8f * p.g + 0.6f * p.g, 1);
}

TEST(OverlayMenu, ValuesEndAtTheRightMargin) {
    Screen screen(1280, 720);
    const std::vector<MenuLine> lines = {
        line_of("Volume", checkers(2), true),  // "< éé >"
        line_of("Scale", checkers(3), false),  // ends at x + P - 2g
        line_of("Stereo", "", true),           // nothing on the right
        line_of("Resume"),
    };
    // The cursor is on "Resume", so the three lines under test keep the unselected colour that is
    // searched for.
    const auto rects = screen.overlay->menu("SOUND", lines, 3, "");
    const Panel p = panel_of(rects, 720);
    // The right end for values, two characters inside the panel's edge.
    const float end = p.x + p.w - 2 * p.g;
    const Rgb ink{200, 205, 230};
    auto row = [&](size_t i) {
        const int top = static_cast<int>(rects[i].y), bottom = static_cast<int>(rects[i].y + rects[i].h);
        return std::pair{top, bottom};
    };

    const auto [t1, b1] = row(1);
    // The search starts at the middle of the panel so that the label, drawn in the same colour on
    // the left, is not measured.
    const Extent plain = screen.extent_of(ink, static_cast<int>(p.x + p.w / 2), t1, 1280, b1);
    EXPECT_NEAR(plain.x0, end - 3 * p.g, 1);
    EXPECT_NEAR(plain.x1, end, 1);

    const auto [t0, b0] = row(0);
    const Extent arrows = screen.extent_of(ink, static_cast<int>(p.x + p.w / 2), t0, 1280, b0);
    // With its arrows and spaces the value is six characters wide. The arrows do not fill their
    // cells, so each is confined to its cell and not tied to an exact pixel.
    EXPECT_GE(arrows.x0, end - 6 * p.g);
    EXPECT_LT(arrows.x0, end - 5 * p.g);  // "<" in the sixth cell from the end
    EXPECT_LE(arrows.x1, end);
    EXPECT_GT(arrows.x1, end - p.g);  // ">" in the last
    // The first checker follows "< ", four characters from the end, and the text starts 0.4 of a
    // character below the top of its line.
    EXPECT_EQ(screen.at(end - 4 * p.g + 1, rects[0].y + 0.4f * p.g + 1), ink);  // the checkers between

    const auto [t2, b2] = row(2);
    // An adjustable line without a value gets no arrows either.
    EXPECT_EQ(screen.extent_of(ink, static_cast<int>(p.x + p.w / 2), t2, 1280, b2).x0, -1);
}

TEST(OverlayMenu, RectanglesForEveryLineAndTheCursorFill) {
    Screen screen(1280, 720);
    MenuLine info = line_of("Slot 1: empty");
    info.info = true;
    MenuLine disabled = line_of("Load State");
    disabled.enabled = false;
    const std::vector<MenuLine> lines = {info, disabled, line_of("Resume"), line_of("Back")};
    const auto rects = screen.overlay->menu("PAUSED", lines, 2, "");
    ASSERT_EQ(rects.size(), 4u);
    // Lines follow one another without gaps, so a position between the first and the last belongs
    // to some line, including information and disabled ones.
    for (size_t i = 1; i < rects.size(); ++i) EXPECT_NEAR(rects[i].y - rects[i - 1].y, rects[0].h, 1e-3);
    // Taken near the right end of the line, where no text covers the fill.
    const Rgb cursor = screen.at(rects[2].x + rects[2].w - 3, rects[2].y + 2);
    // The fill has alpha 200 over the nearly black panel: blue is about 201 and red about 62.
    EXPECT_NEAR(cursor.b, (255 * 200 + 6 * 55) / 255, 2);
    EXPECT_NEAR(cursor.r, (77 * 200 + 6 * 55) / 255, 2);
    EXPECT_LT(screen.at(rects[3].x + rects[3].w - 3, rects[3].y + 2).b, 20);  // no fill off the cursor
    auto has = [&](Rgb c, size_t i) {
        return screen.extent_of(c, 0, static_cast<int>(rects[i].y), 1280, static_cast<int>(rects[i].y + rects[i].h)).x0 >= 0;
    };
    // Four states with four text colours: information, disabled, under the cursor and ordinary.
    EXPECT_TRUE(has({230, 232, 245}, 0));
    EXPECT_TRUE(has({120, 120, 140}, 1));
    EXPECT_TRUE(has({255, 255, 255}, 2));
    EXPECT_TRUE(has({200, 205, 230}, 3));
}

// ---- one picture's layout ----

bool meet(const SDL_FRect& a, const SDL_FRect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Where two screens would draw text in the same place, the later one moves
// clear of the earlier one, below it, with its size kept; past the bottom
// it stays inside the output.
TEST(OverlayLayout, LaterTextMovesBelowEarlierText) {
    Screen screen(1280, 960);
    Overlay& o = *screen.overlay;
    o.begin_picture();
    o.hud(plain_stats());
    // Each screen adds its area at the end of taken, so back() is the one just drawn. It is
    // copied, because a reference could dangle when the list grows.
    const SDL_FRect hud = o.taken.back();
    o.view_tag(true, 0.0);
    const SDL_FRect tag = o.taken.back();
    EXPECT_FALSE(meet(hud, tag));
    EXPECT_EQ(tag.y, hud.y + hud.h);
    const float bar = o.hint_bar("Esc menu   F1 view", 1.0f, true);
    const SDL_FRect bar_area = o.taken.back();
    EXPECT_GT(bar, 0.0f);
    // The bar spans the width, so it has to pass both the statistics and the tag that was already
    // pushed below them.
    EXPECT_EQ(bar_area.y, tag.y + tag.h) << "below both";
    o.toast("Saved to slot 1", 0.0);
    const SDL_FRect toast = o.taken.back();
    for (const SDL_FRect& r : {hud, tag, bar_area}) EXPECT_FALSE(meet(r, toast));

    // Nothing taken: every screen in its own place.
    o.begin_picture();
    o.view_tag(true, 0.0);
    EXPECT_EQ(o.taken.back().y, 8.0f * o.text_scale());
    o.toast("Saved to slot 1", 0.0);
    // The toast keeps its usual place although the tag is taken: the tag is at the right and the
    // toast in the centre, so moving depends on overlap in both directions and not on height
    // alone.
    EXPECT_EQ(o.taken.back().y, 16.0f * o.text_scale());

    // An area that cannot go lower stays inside the output.
    o.begin_picture();
    o.take({0, 0, 1280, 950});
    // Below the taken area the box would run from 950 to 1014. It is held at 896 instead, where it
    // overlaps that area but stays visible.
    EXPECT_EQ(o.clear_y({100, 10, 200, 64}), 960 - 64);
}

// Over a page that fills the output, the tag sits in the page's title row,
// inside its panel, after the title and above every line; without a page it
// has its own place.
TEST(OverlayLayout, TheTagOverAPageTakesItsTitleRow) {
    Screen screen(1280, 960);
    Overlay& o = *screen.overlay;
    o.begin_picture();
    // Twenty-two wide lines make the page so large that the tag's normal place is no longer beside
    // it.
    std::vector<MenuLine> lines(22);
    for (MenuLine& line : lines) {
        line.label = "Pixel Filter (Enhanced)";
        line.value = "Screen Rate";
        line.adjustable = true;
    }
    const std::vector<SDL_FRect> rows = o.menu("DISPLAY", lines, 0, "Enter select   Esc close");
    for (bool original : {true, false}) {
        SCOPED_TRACE(original ? "ORIGINAL VIEW" : "ENHANCED");
        // Depends on the page drawn just before, whose box and character size are in menu_box and
        // menu_cell.
        const SDL_FRect tag = o.menu_tag_area(original);
        // Two characters of margin and the seven letters of "DISPLAY".
        EXPECT_GE(tag.x, o.menu_box.x + (2.0f + 7.0f) * o.menu_cell) << "after the title";
        EXPECT_LE(tag.x + tag.w, o.menu_box.x + o.menu_box.w);
        EXPECT_GE(tag.y, o.menu_box.y);
        EXPECT_EQ(tag.h, 2.0f * o.menu_cell);
        for (const SDL_FRect& row : rows) EXPECT_FALSE(meet(tag, row));
    }
    o.view_tag(true, 0.0, o.menu_tag_area(true));
    const SDL_FRect tag = o.menu_tag_area(true);
    const Extent gold = screen.extent_of({255, 220, 90}, 0, 0, 1280, 960);
    EXPECT_GE(gold.x0, static_cast<int>(tag.x));
    EXPECT_LE(gold.y1, static_cast<int>(tag.y + tag.h) + 1);

    // A new picture forgets the page, so the tag's area falls back to the one used without a menu.
    o.begin_picture();
    EXPECT_EQ(o.menu_tag_area(true).y, o.view_tag_area(true).y);
}

// The toast over a menu page goes below the panel, not over its title.
TEST(OverlayLayout, AToastLeavesTheMenuTitle) {
    Screen screen(1280, 960);
    Overlay& o = *screen.overlay;
    o.begin_picture();
    o.menu("PAUSED", {line_of("Resume"), line_of("Options"), line_of("Exit Game")}, 0, "Enter select");
    const SDL_FRect panel = o.taken.back();
    o.toast("Loaded slot 1", 0.0);
    EXPECT_FALSE(meet(panel, o.taken.back()));
}

// The statistics fit the width: the widest line and its margins.
TEST(OverlayLayout, TheStatisticsFitTheWidth) {
    for (const int w : {720, 1280}) {
        Screen screen(w, 960);
        screen.overlay->begin_picture();
        screen.overlay->hud(plain_stats());
        const SDL_FRect box = screen.overlay->taken.back();
        EXPECT_LE(box.x + box.w, static_cast<float>(w)) << w;
        const size_t widest = cells(overlay_text::hud_lines(plain_stats()).back());
        // The box is the widest line plus two cells, at a scale where that line plus three fills
        // the output. With 86 cells this is 88/89 of the width, and the cell left over is split
        // between the two sides.
        EXPECT_NEAR(box.w, static_cast<float>(w) * (widest + 2) / (widest + 3), 0.5f) << w;
    }
}

// With the statistics reserved, a board's canvas starts below them.
TEST(OverlayLayout, ABoardStartsBelowReservedText) {
    Screen screen(1280, 960);
    Overlay& o = *screen.overlay;
    o.begin_picture();
    // Reserves the room before the statistics are drawn: the area is computed and taken, and its
    // bottom edge becomes the top of the canvas. This has to happen before board_back, which lays
    // the board out.
    const SDL_FRect hud = o.hud_area(plain_stats());
    o.take(hud);
    o.canvas_top = o.taken_bottom();
    const SDL_FRect tv = o.board_back(false);
    EXPECT_GE(tv.y, hud.y + hud.h);
    EXPECT_EQ(o.canvas_scale, 1.0f) << "a 4:3 window has the room: the board keeps its size";
    EXPECT_NEAR(o.canvas_y, hud.y + hud.h, 1.0f);
}

}  // namespace
}  // namespace korvane
