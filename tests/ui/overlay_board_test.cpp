// The board page and its background on the 1280 x 720 canvas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"
#include "ui/overlay_colours.h"

namespace korvane {
namespace {

using test::cached;
using test::checkers;
using test::Extent;
using test::forget_glyphs;
using test::Rgb;
using test::Screen;

// Expected colours taken from the overlay's own palette follow a change there; those written as
// numbers further down, such as {34, 34, 40}, do not.
const Rgb kKerb = test::rgb(colours::kKerb);
const Rgb kChalk = test::rgb(colours::kChalk);
const Rgb kGold = test::rgb(colours::kGold);
const Rgb kBlack{0, 0, 0};

// Fields not set here, such as help, extra, bar and enabled, keep MenuLine's defaults until a test
// changes them.
MenuLine row(std::string label, std::string value = "", bool adjustable = false) {
    MenuLine l;
    l.label = std::move(label);
    l.value = std::move(value);
    l.adjustable = adjustable;
    return l;
}

// A line that is only read: the tests expect board to return an empty rectangle for it and to
// leave it out of scrolling.
MenuLine info(std::string label, std::string value = "") {
    MenuLine l = row(std::move(label), std::move(value));
    l.info = true;
    return l;
}

// Labels count from 1 and the cursor from 0, so cursor 8 selects "Row 9".
BoardView twelve_rows(std::string title, int cursor) {
    BoardView v;
    v.title = std::move(title);
    v.tag = "ARCADE";
    for (int i = 1; i <= 12; ++i) v.lines.push_back(row("Row " + std::to_string(i)));
    v.cursor = cursor;
    return v;
}

// board returns one rectangle per line, in the order of the lines. An empty one stands for a line
// that takes no pointer, because it is scrolled out of view or only informs.
bool shown(const SDL_FRect& r) { return r.w > 0 && r.h > 0; }

void expect_rect(const SDL_FRect& r, float x, float y, float w, float h) {
    EXPECT_NEAR(r.x, x, 1e-3);
    EXPECT_NEAR(r.y, y, 1e-3);
    EXPECT_NEAR(r.w, w, 1e-3);
    EXPECT_NEAR(r.h, h, 1e-3);
}

// The screen is 486 x 366 at (728, 58) on the canvas. At 1920 x 1080 the scale is 1.5, so x is 728
// * 1.5 = 1092; at 2560 x 1080 the side bar makes it 1092 + 320 = 1412. Spare height moves it
// without resizing it: at 1280 x 960 y is 58 + 72 = 130.
TEST(OverlayBoardBack, TelevisionScreen) {
    struct Case {
        int w, h;
        float x, y, rw, rh;
    };
    const Case cases[] = {
        {1280, 720, 728, 58, 486, 366},
        {1280, 960, 728, 130, 486, 366},  // F = 72
        {1920, 1080, 1092, 87, 729, 549},
        {2560, 1080, 1412, 87, 729, 549},  // side bars of 320
    };
    for (const Case& c : cases) {
        Screen screen(c.w, c.h);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        expect_rect(screen.overlay->board_back(false), c.x, c.y, c.rw, c.rh);
    }
}

// The flag changes the sky colour only; the ground must come out the same for both. Both samples
// lie in the side bars of a 21:9 window, so a background that stopped at the canvas would fail.
TEST(OverlayBoardBack, PaintsSkyGroundAndFrame) {
    struct Case {
        bool snes;
        Rgb sky;
    };
    const Case cases[] = {{false, {19, 24, 63}}, {true, {36, 20, 74}}};
    for (const Case& c : cases) {
        Screen screen(2560, 1080);  // the sky runs past the canvas to the window edges
        screen.overlay->board_back(c.snes);
        const Rgb sky = screen.at(2, 1);
        EXPECT_NEAR(sky.r, c.sky.r, 2);
        EXPECT_NEAR(sky.g, c.sky.g, 2);
        EXPECT_NEAR(sky.b, c.sky.b, 2);
        const Rgb ground = screen.at(2557, 1078);
        EXPECT_NEAR(ground.r, 42, 3);
        EXPECT_NEAR(ground.g, 22, 3);
        EXPECT_NEAR(ground.b, 12, 3);
    }
    Screen screen(1280, 720);
    screen.overlay->board_back(false);
    // The screen spans x 728 to 1214 and y 58 to 424 here. The frame samples lie 8 pixels left of
    // it and 6 pixels past its lower right corner, and the shadow sample 16 pixels past its right
    // edge.
    EXPECT_EQ(screen.at(900, 200), kBlack);            // the screen
    EXPECT_EQ(screen.at(720, 200), (Rgb{34, 34, 40}));  // the frame
    EXPECT_EQ(screen.at(1230, 300), kBlack);           // its shadow, right of the frame
    EXPECT_EQ(screen.at(1220, 430), (Rgb{34, 34, 40}));
}

// Samples are window pixels. The pattern repeats every 68 canvas units and goes on to the left of
// canvas x 0: pixel 20 is (20 - 320) / 1.5 = -200, inside the kerb block from -204 to -170, and
// pixel 71 is -166, inside the chalk block that follows.
TEST(OverlayBoard, KerbStripFollowsTheBottom) {
    struct Case {
        int w, h;
        float kerb_x, chalk_x, y;
    };
    // Blocks are anchored to the canvas: kerb from canvas x 0 to 34, chalk 34 to 68.
    const Case cases[] = {
        {1280, 720, 10, 50, 629},
        {1280, 960, 10, 50, 869},               // moved down by 240
        {2560, 1080, 320 + 15, 320 + 75, 943},  // canvas x 10 and 50 at scale 1.5
        {2560, 1080, 20, 71, 943},              // canvas -200 and -166, past the canvas
    };
    for (const Case& c : cases) {
        Screen screen(c.w, c.h);
        BoardView view;
        view.tag = "ARCADE";
        screen.overlay->board(view);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.kerb_x));
        EXPECT_EQ(screen.at(c.kerb_x, c.y), kKerb);
        EXPECT_EQ(screen.at(c.chalk_x, c.y), kChalk);
    }
    // Grey 128 is the untouched background, so the strip has moved down with the window and has
    // not left a copy at its 720-line place.
    Screen tall(1280, 960);
    BoardView view;
    tall.overlay->board(view);
    EXPECT_EQ(tall.grey(10, 629), 128);
    EXPECT_EQ(tall.at(640, 950), kBlack);  // the legend bar reaches the bottom
}

// Scroll moves just far enough to keep the cursor among the 8 visible rows. Cursor 8 needs rows 1
// to 8, hence scroll 1; cursor 11 needs rows 4 to 11, hence scroll 4.
TEST(OverlayBoard, TwelveRowsScroll) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    // Y = 122, visible = 491 / 59 = 8.
    std::vector<SDL_FRect> rects = o.board(twelve_rows("Options", 8));
    EXPECT_EQ(o.board_scroll, 1);
    ASSERT_EQ(rects.size(), 12u);
    EXPECT_FALSE(shown(rects[0]));
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(shown(rects[static_cast<size_t>(i)])) << i;
    for (int i = 9; i < 12; ++i) EXPECT_FALSE(shown(rects[static_cast<size_t>(i)])) << i;
    expect_rect(rects[1], 0, 122, 450, 50);
    expect_rect(rects[8], 0, 122 + 7 * 59, 550, 50);  // the selected row is 100 longer
    EXPECT_TRUE(cached(o, "^ MORE"));
    EXPECT_TRUE(cached(o, "v MORE"));

    // The cache is how these tests see which strings were drawn. It outlives a frame, so without
    // this the "^ MORE" of the first page would still be found after the second.
    forget_glyphs(o);
    rects = o.board(twelve_rows("Options", 0));
    EXPECT_EQ(o.board_scroll, 0);
    expect_rect(rects[0], 0, 122, 550, 50);
    EXPECT_FALSE(cached(o, "^ MORE"));
    EXPECT_TRUE(cached(o, "v MORE"));

    forget_glyphs(o);
    rects = o.board(twelve_rows("Options", 11));
    EXPECT_EQ(o.board_scroll, 4);
    expect_rect(rects[11], 0, 122 + 7 * 59, 550, 50);
    EXPECT_TRUE(cached(o, "^ MORE"));
    EXPECT_FALSE(cached(o, "v MORE"));
}

// The scroll belongs to a page, and the page is known by its title, which board keeps in
// board_page.
TEST(OverlayBoard, NewTitleStartsAtTheTop) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    o.board(twelve_rows("Options", 8));
    ASSERT_EQ(o.board_scroll, 1);
    // Cursor 3 is in view at scroll 1 too, so only the new title brings scroll 0.
    std::vector<SDL_FRect> rects = o.board(twelve_rows("Display", 3));
    EXPECT_EQ(o.board_scroll, 0);
    EXPECT_EQ(o.board_page, "Display");
    EXPECT_TRUE(shown(rects[0]));

    // Cursor 8 brings the scroll to 1 again; rows 1 to 8 are then in view, so going back to cursor
    // 3 gives no reason to scroll.
    o.board(twelve_rows("Display", 8));
    rects = o.board(twelve_rows("Display", 3));
    EXPECT_EQ(o.board_scroll, 1);  // the same page keeps its scroll
    EXPECT_FALSE(shown(rects[0]));
}

TEST(OverlayBoard, NoSelectableRows) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    BoardView view;
    view.title = "Time Trial";
    view.lines = {info("Taking a stock truck to the start line...")};
    // The stored page already has this title, so the reset for a new title can't be what clears
    // the stale scroll of 5.
    o.board_page = "Time Trial";
    o.board_scroll = 5;
    const std::vector<SDL_FRect> rects = o.board(view);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_FALSE(shown(rects[0]));
    EXPECT_EQ(o.board_scroll, 0);
}

// An extra glyph wins over the one chosen by label, as "Back" with "%" shows. Without it, "Back"
// gets "<", an adjustable row "+" and other rows ">".
TEST(OverlayBoard, RowGlyphs) {
    struct Case {
        MenuLine line;
        std::string glyph;
    };
    MenuLine trial = row("Time Trial");
    trial.extra = "%";
    MenuLine back_extra = row("Back");
    back_extra.extra = "%";
    const Case cases[] = {
        {trial, "%"}, {back_extra, "%"}, {row("Back"), "<"}, {row("Volume", "", true), "+"}, {row("Resume"), ">"},
    };
    for (const Case& c : cases) {
        Screen screen(1280, 720);
        BoardView view;
        view.lines = {c.line};
        view.cursor = 5;  // no row selected
        screen.overlay->board(view);
        // Each case has its own Screen, so glyphs from the case before can't be found. All four
        // are looked up to show that the expected one is drawn and the other three are not.
        for (const char* g : {"%", "<", "+", ">"})
            EXPECT_EQ(cached(*screen.overlay, g), c.glyph == g) << c.line.label << " " << g;
    }
}

// The cache key is the whole string as drawn, so "< 80% >" and "80%" are separate entries and the
// test can tell which form was used.
TEST(OverlayBoard, SelectedAdjustableValueHasArrows) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    BoardView view;
    view.lines = {row("Volume", "80%", true), row("Scale", "fit", true), row("Back")};
    view.cursor = 0;
    const std::vector<SDL_FRect> rects = o.board(view);
    EXPECT_TRUE(cached(o, "< 80% >"));
    EXPECT_FALSE(cached(o, "80%"));
    EXPECT_TRUE(cached(o, "fit"));
    EXPECT_FALSE(cached(o, "< fit >"));
    EXPECT_TRUE(cached(o, "VOLUME"));  // labels in capitals
    // A page with values has 560-unit rows, the selected one 660.
    EXPECT_NEAR(rects[0].w, 660, 1e-3);
    EXPECT_NEAR(rects[1].w, 560, 1e-3);
}

TEST(OverlayBoard, RowsStartAtTheLeftWindowEdge) {
    // 21:9: scale 1.5 and 320 pixels of side bar; a row still takes the pointer from x 0.
    Screen screen(2560, 1080);
    BoardView view;
    view.lines = {row("Resume"), row("Back")};
    view.cursor = 1;
    const std::vector<SDL_FRect> rects = screen.overlay->board(view);
    // The side bar is added to the width and not to x: 450 * 1.5 + 320 = 995 pixels from the
    // window edge. The second row starts 59 units lower, at 181, and is 100 units longer for being
    // selected.
    expect_rect(rects[0], 0, 122 * 1.5f, 450 * 1.5f + 320, 75);
    expect_rect(rects[1], 0, 181 * 1.5f, 550 * 1.5f + 320, 75);
    // x 5 is well inside the 320-pixel side bar, and y is the middle of the 50-unit row, so this
    // shows that the row is painted there as well as reported.
    const Rgb bar = screen.at(5, (122 + 25) * 1.5f);
    EXPECT_EQ(bar, test::over_grey(colours::kChalk, 215));
}

TEST(OverlayBoard, DisabledRowsAreFainter) {
    Screen screen(1280, 720);
    BoardView view;
    MenuLine off = row("Load State");
    off.enabled = false;
    view.lines = {row("Save State"), off, row("Back")};
    // With the cursor on "Back", neither of the two rows being compared is selected, so their
    // difference comes from enabled alone. The selected row is solid gold, while the others let
    // the background through.
    view.cursor = 2;
    screen.overlay->board(view);
    EXPECT_EQ(screen.at(30, 122 + 3), test::over_grey(colours::kChalk, 215));
    EXPECT_EQ(screen.at(30, 181 + 3), test::over_grey(colours::kChalk, 90));
    EXPECT_EQ(screen.at(30, 240 + 3), kGold);
}

// Information lines with a value go on a card above the selectable rows and push them down from
// their usual 122.
TEST(OverlayBoard, StatsCardSizeAndRowsBelowIt) {
    // 10-character label, 20-character value: 600 / 32 = 18.75, clamped to 14;
    // card height 2 * 14 + 22 = 50, so the rows start at 122 + 50 + 18 = 190.
    Screen screen(1280, 720);
    BoardView view;
    view.lines = {info("Lap record", "1:23.45 on track one"), row("Back")};
    view.cursor = 1;
    const std::vector<SDL_FRect> rects = screen.overlay->board(view);
    EXPECT_FALSE(shown(rects[0]));
    EXPECT_NEAR(rects[1].y, 190, 1e-3);
    // The card covers y 122 to 172. At x 689 the shadow shows near the bottom at 170 but not near
    // the top at 126, so it is set lower than the card.
    EXPECT_EQ(screen.at(50, 124), kChalk);
    EXPECT_EQ(screen.at(689, 170), kKerb);  // the card's shadow
    EXPECT_EQ(screen.grey(689, 126), 128);
    EXPECT_TRUE(cached(*screen.overlay, "Lap record"));
    EXPECT_TRUE(cached(*screen.overlay, "1:23.45 on track one"));
}

// Plate width is cells * size + 36, centred: 60 * 15 + 36 = 936 and (1280 - 936) / 2 = 172. The
// checkers case has two bytes per character but must give the same edges, so cells are counted and
// not bytes. For 200 cells it is 200 * 9 + 36 = 1836, past both canvas edges.
TEST(OverlayBoard, TickerPlate) {
    struct Case {
        std::string help;
        // Sample positions just inside and just outside the plate; -1 means that side has no
        // outside sample.
        float left_in, left_out, right_in, right_out;
    };
    const Case cases[] = {
        // 60 cells: size 15, plate 936 wide from 172; at y 638 its edges are 172.7 and 1108.7.
        {std::string(60, 'h'), 176, 168, 1105, 1112},
        {checkers(60), 176, 168, 1105, 1112},
        // 200 cells: size 9, a plate wider than the canvas.
        {std::string(200, 'h'), 2, -1, 1277, -1},
    };
    for (const Case& c : cases) {
        Screen screen(1280, 720);
        BoardView view;
        view.lines = {row("Resume")};
        view.lines[0].help = c.help;
        view.cursor = 0;
        screen.overlay->board(view);
        SCOPED_TRACE(c.help.size());
        EXPECT_EQ(screen.at(c.left_in, 638), kBlack);
        EXPECT_EQ(screen.at(c.right_in, 638), kBlack);
        if (c.left_out >= 0) {
            EXPECT_NE(screen.at(c.left_out, 638), kBlack);
        }
        if (c.right_out >= 0) {
            EXPECT_NE(screen.at(c.right_out, 638), kBlack);
        }
    }
}

// The selected line's own help comes first, and the note fills in when that line has none.
// "Resume" has no help, "Back" has.
TEST(OverlayBoard, TickerFallsBackToTheNoteInCapitals) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    BoardView view;
    view.lines = {row("Resume"), row("Back")};
    view.lines[1].help = "back to the game";
    view.note = "pick a track";
    view.cursor = 0;
    o.board(view);
    EXPECT_TRUE(cached(o, "PICK A TRACK"));
    forget_glyphs(o);
    view.cursor = 1;
    o.board(view);
    EXPECT_TRUE(cached(o, "BACK TO THE GAME"));
    EXPECT_FALSE(cached(o, "PICK A TRACK"));
}

TEST(OverlayBoard, NotesStopAboveTheKerb) {
    // Pieces from y 492 every 19 units: 492 ... 587 are drawn, 606 is past 590.
    struct Case {
        int h;
        int drawn;
    };
    // The limit itself still counts: 564 + 14 * 19 = 830 is the fifteenth piece and is drawn, so a
    // strict comparison would give 14.
    const Case cases[] = {{720, 6}, {960, 15}};  // from F + 492 = 564 to E + 590 = 830
    for (const Case& c : cases) {
        Screen screen(1280, c.h);
        Overlay& o = *screen.overlay;
        BoardView view;
        view.title = "How to Play";
        for (int i = 0; i < 30; ++i) view.lines.push_back(info("Note " + std::to_string(i)));
        view.lines.push_back(row("Back"));
        // Index 30 is "Back", the only selectable line, after the notes 0 to 29.
        view.cursor = 30;
        o.board(view);
        EXPECT_TRUE(cached(o, "HOW TO PLAY"));
        for (int i = 0; i < 30; ++i) EXPECT_EQ(cached(o, "Note " + std::to_string(i)), i < c.drawn) << c.h << " " << i;
    }
}

// The first piece is exactly 38 characters, so a full line is allowed; adding " pick" would make
// 43. The blank at the break belongs to neither piece.
TEST(OverlayBoard, NotesWrapAt38) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    BoardView view;
    view.lines = {info("Steer with the stick; press the gas to pick a letter"), row("Back")};
    view.cursor = 1;
    o.board(view);
    EXPECT_TRUE(cached(o, "Steer with the stick; press the gas to"));
    EXPECT_TRUE(cached(o, "pick a letter"));
}

// A level on the selected line takes the column over from the meters. They are set for both draws,
// so their absence from the first is the level's doing.
TEST(OverlayBoard, ColumnShowsTheCursorLinesLevel) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    BoardView view;
    view.lines = {row("Volume", "50%", true), row("Back")};
    view.lines[0].bar = 0.5f;
    view.meters = {{"Rumble", "Off", 0.0f}};
    view.cursor = 0;
    o.board(view);
    EXPECT_TRUE(cached(o, "Setting"));
    EXPECT_FALSE(cached(o, "AT A GLANCE"));
    // meter(872, 491, 262, 0.5): segments 26.2 wide, five lit.
    EXPECT_EQ(screen.at(872 + 26.2f * 4 + 13, 499), kGold);
    EXPECT_NE(screen.at(872 + 26.2f * 5 + 13, 499), kGold);

    forget_glyphs(o);
    view.cursor = 1;  // no level on Back: the meters
    o.board(view);
    EXPECT_TRUE(cached(o, "AT A GLANCE"));
    EXPECT_TRUE(cached(o, "Rumble"));
    EXPECT_FALSE(cached(o, "Setting"));
}

TEST(OverlayBoard, KeyCaps) {
    // Caps: "Esc" max(26, 45) = 45 from x 40; "A" 26 from 171; "Ö" (one cell) 26 from 309.
    Screen screen(1280, 720);
    BoardView view;
    // The last key is two bytes in UTF-8 but one character, so its cap must be as wide as that of
    // "A".
    view.legend = {{"Esc", "Back"}, {"A", "Select"}, {"\xc3\x96", "Pick"}};
    screen.overlay->board(view);
    // The scan is one pixel high, and each x range holds a single cap, so the extent found gives
    // that cap's left and right edges.
    const int y = 674 + 26;
    const Extent esc = screen.extent_of(kChalk, 30, y, 160, y + 1);
    EXPECT_NEAR(esc.x0, 40, 1);
    EXPECT_NEAR(esc.x1, 85, 1);
    const Extent a = screen.extent_of(kChalk, 160, y, 300, y + 1);
    EXPECT_NEAR(a.x0, 171, 1);
    EXPECT_NEAR(a.x1, 197, 1);
    const Extent o_umlaut = screen.extent_of(kChalk, 300, y, 400, y + 1);
    EXPECT_NEAR(o_umlaut.x0, 309, 1);
    EXPECT_NEAR(o_umlaut.x1, 335, 1);
    EXPECT_EQ(screen.at(60, 674 + 33), (Rgb{119, 119, 119}));  // the cap's side below its face
}

// The tag follows the title at 13 units per character: seven put it at 84 + 91 = 175 and five at
// 149, even when the five take ten bytes. With no title the tag moves to x 50, where the title
// would have stood.
TEST(OverlayBoard, TitleAndTagStickers) {
    struct Case {
        std::string title;
        float tag_x;
    };
    const Case cases[] = {{"Options", 84 + 13 * 7}, {checkers(5), 84 + 13 * 5}, {"", 50}};
    for (const Case& c : cases) {
        Screen screen(1280, 720);
        BoardView view;
        view.title = c.title;
        view.tag = "SNES";
        screen.overlay->board(view);
        SCOPED_TRACE(c.title);
        EXPECT_EQ(screen.at(c.tag_x + 10, 82), kChalk);
        if (!c.title.empty()) {
            EXPECT_EQ(screen.at(60, 82), kGold);
        }
    }
}

// Ten cells of size 10 are 100 units, so the text starts at 1240 - 100 = 1140. The checker
// characters put ink at the outer edges of their cells, which makes the extent equal to the text
// box.
TEST(OverlayBoard, FooterRightAligned) {
    Screen screen(1280, 720);
    BoardView view;
    view.footer = checkers(10);  // ends at 1240, size 10
    screen.overlay->board(view);
    const Extent ink = screen.extent_of(test::rgb(colours::kSlate), 1000, 690, 1280, 705);
    EXPECT_NEAR(ink.x0, 1140, 1);
    EXPECT_NEAR(ink.x1, 1240, 1);
    EXPECT_NEAR(ink.y0, 692, 1);
}

// Drawing an unchanged page again must reuse its textures, so that a menu left open makes no new
// ones with each frame.
TEST(OverlayBoard, SteadyPageMakesNoTexture) {
    Screen screen(1280, 720);
    Overlay& o = *screen.overlay;
    BoardView view = twelve_rows("Options", 3);
    view.legend = {{"Esc", "Back"}};
    view.footer = "v0.5.5  Korvane Rally";
    o.board_back(false);
    o.board(view);
    const size_t after_first = o.glyph_cache.size();
    // An equal count alone would also fit a cache that was emptied and filled again, so the
    // pointers are compared too. They are never followed.
    std::vector<SDL_Texture*> textures;
    for (const auto& e : o.glyph_cache) textures.push_back(e.second);
    o.board_back(false);
    o.board(view);
    EXPECT_EQ(o.glyph_cache.size(), after_first);
    for (SDL_Texture* t : textures) {
        bool still = false;
        for (const auto& e : o.glyph_cache) still = still || e.second == t;
        EXPECT_TRUE(still);
    }
}

}  // namespace
}  // namespace korvane
