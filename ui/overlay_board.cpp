// The full-screen board page on the 1280 x 720 canvas, and its background with
// the television frame the game picture goes into.
#include <algorithm>
#include <cmath>

#include "ui/overlay.h"
#include "ui/overlay_colours.h"
#include "ui/overlay_text.h"

namespace korvane {

using namespace colours;
using overlay_text::capitals;
using overlay_text::cells;

namespace {

constexpr SDL_Color kNone{0, 0, 0, 0};

// The board's layout in canvas units (1280 x 720). `F` below is the canvas's
// shift and `E` its extra height: rows above the horizon move with the
// shift, the strip and the legend sit on the extra height's bottom.
struct CanvasBox {
    float x, y, w, h;
};
constexpr float kHorizon = 360;                       // sky above, ground below
constexpr CanvasBox kTvShadow{724, 54, 510, 390};     // the television's shadow
constexpr CanvasBox kTvCase{716, 46, 510, 390};
constexpr CanvasBox kTvScreen{728, 58, 486, 366};     // the game picture's place

// Header: the sticker at the top right, the lettered title, the page's own sticker and tag.
constexpr SDL_FPoint kNowShowing{1104, 34};
constexpr SDL_FPoint kTitle{50, 30};
constexpr float kTitleSize = 44;
constexpr float kTitleShadow = 3;   // the title's black copy, down and right
constexpr SDL_FPoint kPageSticker{50, 80};
constexpr float kTagAfterPage = 84;  // the tag's x after a page name of no cells...
constexpr float kTagPerCell = 13;    // ... and what each cell of it adds

// The stats panel (info lines with a value), with its red shadow.
constexpr float kStatsTop = 122;  // also the rows' top without a panel
constexpr float kStatsLeft = 46;
constexpr float kStatsRight = 686;
constexpr float kStatsShadow = 6;
constexpr float kStatsText = 62;
constexpr float kStatsWidthBudget = 600;  // spread over its widest label and value
constexpr float kStatsSmallest = 9;
constexpr float kStatsLargest = 14;
constexpr float kStatsPadTop = 14;
constexpr float kStatsPad = 22;     // above and below the lines together
constexpr float kStatsGap = 18;     // between the panel and the rows

// The rows: slanted bars from the window's left edge.
constexpr float kRowsBottom = 613;  // of the area the rows fit into, before the extra height
constexpr float kRowPitch = 59;
constexpr float kRowHeight = 50;
constexpr float kRowSlant = 26;
constexpr float kRowShadow = 6;
constexpr float kRowShadowCut = 20;  // the shadow's lower right corner, inwards
constexpr float kRowWidthWithValues = 560;
constexpr float kRowWidth = 450;
constexpr float kRowSelectedExtra = 100;
constexpr float kLabelLargestWithValues = 20;
constexpr float kLabelLargest = 23;
constexpr float kLabelSmallest = 11;
constexpr float kGlyphX = 56;
constexpr float kGlyphTop = 14;
constexpr float kGlyphSize = 22;
constexpr float kLabelX = 96;
constexpr float kValueMargin = 44;  // from the bar's right end
constexpr float kValueTop = 17;
constexpr float kValueSize = 16;
constexpr float kValueGap = 18;  // between the label's room and the value
constexpr float kMoreFromRight = 90;
constexpr float kMoreAbove = 15;
constexpr float kMoreBelow = 7;
constexpr float kMoreSize = 11;

// The column under the television.
constexpr float kColumnTop = 466;
constexpr float kColumnX = 722;
constexpr float kColumnBottom = 590;  // notes stop here, before the extra height
constexpr float kHeaderSize = 12;
constexpr float kHeaderStep = 26;
constexpr size_t kNoteCells = 38;
constexpr float kNoteSize = 13;
constexpr float kNoteStep = 19;
constexpr float kMeterLabelSize = 14;
constexpr float kMeterX = 872;
constexpr float kMeterWidth = 262;
constexpr float kMeterValueRight = 1222;
constexpr float kMeterStep = 30;

// The kerb strip and the ticker plate on it.
constexpr float kStripTop = 611;
constexpr float kStripBottom = 647;
constexpr float kKerbTop = 614;
constexpr float kKerbHeight = 30;
constexpr float kKerbBlock = 34;  // one red and one white block make a period of 68
constexpr float kTickerWidthBudget = 1100;
constexpr float kTickerSmallest = 9;
constexpr float kTickerLargest = 15;
constexpr float kTickerMargins = 36;
constexpr float kTickerCentre = 640;
constexpr float kTickerTop = 618;
constexpr float kTickerBottom = 640;
constexpr float kTickerSlant = 8;
constexpr float kTickerTextX = 18;
constexpr float kTickerMiddle = 629;

// The legend bar with its key caps and the version line.
constexpr float kLegendTop = 674;
constexpr float kLegendRule = 2;
constexpr float kLegendX = 40;
constexpr float kKeySize = 11;
constexpr float kKeyPad = 12;
constexpr float kKeySmallest = 26;
constexpr float kKeyTop = 10;
constexpr float kKeyHeight = 22;
constexpr float kKeyShade = 2;  // the cap's grey edge below it
constexpr float kKeyTextTop = 16;
constexpr float kVerbGap = 8;
constexpr float kVerbTop = 15;
constexpr float kVerbSize = 13;
constexpr float kLegendGap = 26;
constexpr float kFooterRight = 1240;
constexpr float kFooterTop = 18;
constexpr float kFooterSize = 10;

float count(size_t n) { return static_cast<float>(n); }

// The window's edges in canvas units, past the 1280-unit canvas.
struct Edges {
    float left, right, bottom;
};

Edges edges(const Overlay& o, int w, int h) {
    return {-o.canvas_x / o.canvas_scale, (static_cast<float>(w) - o.canvas_x) / o.canvas_scale,
            (static_cast<float>(h) - o.canvas_y) / o.canvas_scale};
}

}  // namespace

SDL_FRect Overlay::board_back(bool snes) {
    begin_canvas();
    int w = 0, h = 0;
    if (!output_size(w, h)) return {0, 0, 0, 0};
    const Edges e = edges(*this, w, h);
    const float f = canvas_shift;
    const SDL_Color sky_top = snes ? SDL_Color{36, 20, 74, 255} : SDL_Color{19, 24, 63, 255};
    const SDL_Color sky_bottom = snes ? SDL_Color{18, 10, 38, 255} : SDL_Color{10, 13, 38, 255};
    // The sky runs up to the window's top, behind text kept above the canvas.
    const float window_top = -canvas_y / canvas_scale;
    const SDL_FPoint sky[4] = {{e.left, window_top}, {e.right, window_top}, {e.right, kHorizon}, {e.left, kHorizon}};
    quad(sky, sky_top, sky_bottom);
    const SDL_FPoint ground[4] = {{e.left, kHorizon}, {e.right, kHorizon}, {e.right, e.bottom}, {e.left, e.bottom}};
    quad(ground, sky_bottom, {42, 22, 12, 255});
    box(kTvShadow.x, f + kTvShadow.y, kTvShadow.w, kTvShadow.h, kBlack);
    box(kTvCase.x, f + kTvCase.y, kTvCase.w, kTvCase.h, {34, 34, 40, 255});
    box(kTvScreen.x, f + kTvScreen.y, kTvScreen.w, kTvScreen.h, kBlack);
    return {kTvScreen.x * canvas_scale + canvas_x, (f + kTvScreen.y) * canvas_scale + canvas_y,
            kTvScreen.w * canvas_scale, kTvScreen.h * canvas_scale};
}

std::vector<SDL_FRect> Overlay::board(const BoardView& view) {
    begin_canvas();
    std::vector<SDL_FRect> rects(view.lines.size(), SDL_FRect{0, 0, 0, 0});
    int w = 0, h = 0;
    if (!output_size(w, h)) return rects;
    const Edges e = edges(*this, w, h);
    const float E = canvas_extra;
    const float F = canvas_shift;

    if (view.title != board_page) {
        board_page = view.title;
        board_scroll = 0;
    }

    // Header.
    sticker(kNowShowing.x, F + kNowShowing.y, "NOW SHOWING", kGold, kBlack);
    big(kTitle.x + kTitleShadow, F + (kTitle.y + kTitleShadow), kTitleSize, "KORVANE RALLY", kBlack, 0.22f, true);
    big(kTitle.x, F + kTitle.y, kTitleSize, "KORVANE RALLY", kKerb, 0.22f, true);
    if (!view.title.empty()) {
        sticker(kPageSticker.x, F + kPageSticker.y, capitals(view.title), kGold, kBlack);
        sticker(kTagAfterPage + kTagPerCell * count(cells(view.title)), F + kPageSticker.y, view.tag, kChalk, kBlack);
    } else {
        sticker(kPageSticker.x, F + kPageSticker.y, view.tag, kChalk, kBlack);
    }

    // Stats (info with a value), notes (info without) and rows (the rest), in order.
    std::vector<size_t> stats, notes, rows;
    bool has_values = false;
    for (size_t i = 0; i < view.lines.size(); ++i) {
        const MenuLine& line = view.lines[i];
        if (line.info) {
            (line.value.empty() ? notes : stats).push_back(i);
        } else {
            rows.push_back(i);
            has_values = has_values || !line.value.empty();
        }
    }

    float top = F + kStatsTop;
    if (!stats.empty()) {
        size_t label_cells = 0, value_cells = 0;
        for (size_t i : stats) {
            label_cells = std::max(label_cells, cells(view.lines[i].label));
            value_cells = std::max(value_cells, cells(view.lines[i].value));
        }
        const float size =
            std::clamp(kStatsWidthBudget / count(label_cells + value_cells + 2), kStatsSmallest, kStatsLargest);
        const float y0 = F + kStatsTop;
        const float height = count(stats.size()) * 2 * size + kStatsPad;
        box(kStatsLeft + kStatsShadow, y0 + kStatsShadow, kStatsRight - kStatsLeft, height, kKerb);
        box(kStatsLeft, y0, kStatsRight - kStatsLeft, height, kChalk);
        for (size_t k = 0; k < stats.size(); ++k) {
            const MenuLine& line = view.lines[stats[k]];
            const float y = y0 + kStatsPadTop + count(k) * 2 * size;
            if (!line.label.empty()) big(kStatsText, y, size, line.label, kDarkInk, 0, false);
            big(kStatsText + count(label_cells + 2) * size, y, size, line.value, kBlack, 0, true);
        }
        top = y0 + height + kStatsGap;
    }

    // Rows, scrolled so the cursor row stays in view.
    const float fit = std::floor((E + kRowsBottom - top) / kRowPitch);
    const int visible = fit >= count(rows.size()) ? std::max<int>(1, static_cast<int>(rows.size()))
                                                   : std::max(1, static_cast<int>(fit));
    int place = 0;
    for (size_t k = 0; k < rows.size(); ++k)
        if (static_cast<int64_t>(rows[k]) == view.cursor) place = static_cast<int>(k);
    if (board_scroll > place)
        board_scroll = place;
    else if (board_scroll + visible <= place)
        board_scroll = place - visible + 1;
    board_scroll = std::clamp(board_scroll, 0, std::max(0, static_cast<int>(rows.size()) - visible));

    const float width = has_values ? kRowWidthWithValues : kRowWidth;
    const float label_limit = has_values ? kLabelLargestWithValues : kLabelLargest;
    const int shown_end = std::min(static_cast<int>(rows.size()), board_scroll + visible);
    for (int k = board_scroll; k < shown_end; ++k) {
        const size_t index = rows[static_cast<size_t>(k)];
        const MenuLine& line = view.lines[index];
        const float y = top + static_cast<float>(k - board_scroll) * kRowPitch;
        const bool selected = static_cast<int64_t>(index) == view.cursor;
        const float wide = selected ? width + kRowSelectedExtra : width;
        SDL_Color bar = kGold;
        if (selected) {
            const float below = y + (kRowHeight + kRowShadow);
            const SDL_FPoint shadow[4] = {{e.left + kRowShadow, y + kRowShadow},
                                          {wide + kRowShadow, y + kRowShadow},
                                          {wide - kRowShadowCut, below},
                                          {e.left + kRowShadow, below}};
            quad(shadow, kKerb, kNone);
        } else {
            bar = kChalk;
            bar.a = line.enabled ? 215 : 90;
        }
        slant(e.left, y, wide - e.left, kRowHeight, kRowSlant, bar);
        // From the window's left edge, so the part of the bar past the canvas takes the pointer too.
        rects[index] = {0.0f, y * canvas_scale + canvas_y, wide * canvas_scale + canvas_x, kRowHeight * canvas_scale};

        const std::string glyph = !line.extra.empty()    ? line.extra
                                  : line.label == "Back" ? "<"
                                  : line.adjustable      ? "+"
                                                         : ">";
        big(kGlyphX, y + kGlyphTop, kGlyphSize, glyph, kKerb, 0.15f, true);

        std::string value = line.value;
        if (selected && line.adjustable && !value.empty()) value = "< " + value + " >";
        const float value_cells = count(cells(value));
        float limit = wide - kValueMargin;
        if (!value.empty()) {
            big(wide - kValueMargin - kValueSize * value_cells, y + kValueTop, kValueSize, value, kBlack, 0.1f, false);
            limit -= kValueSize * value_cells + kValueGap;
        }
        const float label_cells = std::max(1.0f, count(cells(line.label)));
        const float size = std::min(label_limit, std::max(kLabelSmallest, (limit - kLabelX) / label_cells));
        big(kLabelX, y + (kRowHeight - size) / 2, size, capitals(line.label),
            line.enabled ? kBlack : SDL_Color{60, 60, 70, 255}, 0.22f, true);
    }
    if (board_scroll > 0) big(width - kMoreFromRight, top - kMoreAbove, kMoreSize, "^ MORE", kSlate, 0, false);
    if (shown_end < static_cast<int>(rows.size()))
        big(width - kMoreFromRight, top + static_cast<float>(visible) * kRowPitch - kMoreBelow, kMoreSize, "v MORE",
            kSlate, 0, false);

    // The column under the television: the cursor line's setting, the notes or the meters.
    const bool on_line = view.cursor >= 0 && static_cast<size_t>(view.cursor) < view.lines.size();
    float y = F + kColumnTop;
    auto header = [&](const std::string& text) {
        big(kColumnX, y, kHeaderSize, capitals(text), kSlate, 0, true);
        y += kHeaderStep;
    };
    auto draw_notes = [&] {
        for (size_t i : notes) {
            for (const std::string& piece : overlay_text::wrap(view.lines[i].label, kNoteCells)) {
                if (y > E + kColumnBottom) return;
                big(kColumnX, y, kNoteSize, piece, kPale, 0, false);
                y += kNoteStep;
            }
        }
    };
    auto meter_line = [&](const std::string& label, float fraction, const std::string& value) {
        big(kColumnX, y, kMeterLabelSize, label, kPale, 0, true);
        meter(kMeterX, y - 1, kMeterWidth, fraction);
        big(kMeterValueRight - kMeterLabelSize * count(cells(value)), y, kMeterLabelSize, value, kGold, 0, true);
        y += kMeterStep;
    };
    if (on_line && view.lines[static_cast<size_t>(view.cursor)].bar >= 0) {
        const MenuLine& line = view.lines[static_cast<size_t>(view.cursor)];
        header(line.label);
        meter_line("Setting", line.bar, line.value);
        draw_notes();
    } else if (!notes.empty()) {
        header(view.title);
        draw_notes();
    } else if (!view.meters.empty()) {
        header("At a glance");
        for (const BoardMeter& m : view.meters) meter_line(m.label, m.fraction, m.value);
    }

    // Kerb strip, anchored to the canvas so it does not slide as the window widens.
    const SDL_FPoint strip[4] = {
        {e.left, E + kStripTop}, {e.right, E + kStripTop}, {e.right, E + kStripBottom}, {e.left, E + kStripBottom}};
    quad(strip, kBlack, kNone);
    constexpr float kKerbPeriod = 2 * kKerbBlock;
    for (float a = e.left - std::fmod(e.left, kKerbPeriod) - kKerbPeriod; a < e.right; a += kKerbPeriod) {
        box(a, E + kKerbTop, kKerbBlock, kKerbHeight, kKerb);
        box(a + kKerbBlock, E + kKerbTop, kKerbBlock, kKerbHeight, kChalk);
    }

    // Ticker plate with the cursor line's help, else the page note.
    const std::string& help = on_line ? view.lines[static_cast<size_t>(view.cursor)].help : view.note;
    const std::string ticker = capitals(help.empty() ? view.note : help);
    if (!ticker.empty()) {
        const float n = count(cells(ticker));
        const float size = std::clamp(kTickerWidthBudget / n, kTickerSmallest, kTickerLargest);
        const float plate = n * size + kTickerMargins;
        const float x0 = kTickerCentre - plate / 2;
        const SDL_FPoint p[4] = {{x0 + kTickerSlant, E + kTickerTop},
                                 {x0 + plate + kTickerSlant, E + kTickerTop},
                                 {x0 + plate, E + kTickerBottom},
                                 {x0, E + kTickerBottom}};
        quad(p, kBlack, kNone);
        big(x0 + kTickerTextX, E + kTickerMiddle - size / 2, size, ticker, kGold, 0.22f, true);
    }

    // Legend bar with key caps.
    const float y0 = E + kLegendTop;
    const SDL_FPoint legend[4] = {{e.left, y0}, {e.right, y0}, {e.right, e.bottom}, {e.left, e.bottom}};
    quad(legend, kBlack, kNone);
    const SDL_FPoint rule[4] = {{e.left, y0}, {e.right, y0}, {e.right, y0 + kLegendRule}, {e.left, y0 + kLegendRule}};
    quad(rule, {44, 53, 119, 255}, kNone);
    float x = kLegendX;
    for (const auto& [key, verb] : view.legend) {
        const float key_cells = count(cells(key));
        const float cap = std::max(kKeySmallest, kKeySize * key_cells + kKeyPad);
        box(x, y0 + (kKeyTop + kKeyShade), cap, kKeyHeight, {119, 119, 119, 255});
        box(x, y0 + kKeyTop, cap, kKeyHeight, kChalk);
        big(x + (cap - kKeySize * key_cells) / 2, y0 + kKeyTextTop, kKeySize, key, kBlack, 0, true);
        big(x + cap + kVerbGap, y0 + kVerbTop, kVerbSize, verb, kSlate, 0, false);
        x += cap + kVerbGap + kVerbSize * count(cells(verb)) + kLegendGap;
    }
    if (!view.footer.empty())
        big(kFooterRight - kFooterSize * count(cells(view.footer)), y0 + kFooterTop, kFooterSize, view.footer, kSlate,
            0, false);
    return rects;
}

}  // namespace korvane
