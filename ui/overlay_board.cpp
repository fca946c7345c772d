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
    const SDL_FPoint sky[4] = {{e.left, window_top}, {e.right, window_top}, {e.right, 360}, {e.left, 360}};
    quad(sky, sky_top, sky_bottom);
    const SDL_FPoint ground[4] = {{e.left, 360}, {e.right, 360}, {e.right, e.bottom}, {e.left, e.bottom}};
    quad(ground, sky_bottom, {42, 22, 12, 255});
    box(724, f + 54, 1234 - 724, 444 - 54, kBlack);
    box(716, f + 46, 1226 - 716, 436 - 46, {34, 34, 40, 255});
    box(728, f + 58, 486, 366, kBlack);
    return {728.0f * canvas_scale + canvas_x, (f + 58.0f) * canvas_scale + canvas_y, 486.0f * canvas_scale,
            366.0f * canvas_scale};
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
    sticker(1104, F + 34, "NOW SHOWING", kGold, kBlack);
    big(53, F + 33, 44, "KORVANE RALLY", kBlack, 0.22f, true);
    big(50, F + 30, 44, "KORVANE RALLY", kKerb, 0.22f, true);
    if (!view.title.empty()) {
        sticker(50, F + 80, capitals(view.title), kGold, kBlack);
        sticker(84 + 13 * count(cells(view.title)), F + 80, view.tag, kChalk, kBlack);
    } else {
        sticker(50, F + 80, view.tag, kChalk, kBlack);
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

    float top = F + 122;
    if (!stats.empty()) {
        size_t label_cells = 0, value_cells = 0;
        for (size_t i : stats) {
            label_cells = std::max(label_cells, cells(view.lines[i].label));
            value_cells = std::max(value_cells, cells(view.lines[i].value));
        }
        const float size = std::clamp(600.0f / count(label_cells + value_cells + 2), 9.0f, 14.0f);
        const float y0 = F + 122;
        const float height = count(stats.size()) * 2 * size + 22;
        box(52, y0 + 6, 692 - 52, height, kKerb);
        box(46, y0, 686 - 46, height, kChalk);
        for (size_t k = 0; k < stats.size(); ++k) {
            const MenuLine& line = view.lines[stats[k]];
            const float y = y0 + 14 + count(k) * 2 * size;
            if (!line.label.empty()) big(62, y, size, line.label, kDarkInk, 0, false);
            big(62 + count(label_cells + 2) * size, y, size, line.value, kBlack, 0, true);
        }
        top = y0 + height + 18;
    }

    // Rows, scrolled so the cursor row stays in view.
    const float fit = std::floor((E + 613 - top) / 59);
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

    const float width = has_values ? 560 : 450;
    const float label_limit = has_values ? 20 : 23;
    const int shown_end = std::min(static_cast<int>(rows.size()), board_scroll + visible);
    for (int k = board_scroll; k < shown_end; ++k) {
        const size_t index = rows[static_cast<size_t>(k)];
        const MenuLine& line = view.lines[index];
        const float y = top + static_cast<float>(k - board_scroll) * 59;
        const bool selected = static_cast<int64_t>(index) == view.cursor;
        const float wide = selected ? width + 100 : width;
        SDL_Color bar = kGold;
        if (selected) {
            const SDL_FPoint shadow[4] = {{e.left + 6, y + 6}, {wide + 6, y + 6}, {wide - 20, y + 56}, {e.left + 6, y + 56}};
            quad(shadow, kKerb, kNone);
        } else {
            bar = kChalk;
            bar.a = line.enabled ? 215 : 90;
        }
        slant(e.left, y, wide - e.left, 50, 26, bar);
        // From the window's left edge, so the part of the bar past the canvas takes the pointer too.
        rects[index] = {0.0f, y * canvas_scale + canvas_y, wide * canvas_scale + canvas_x, 50 * canvas_scale};

        const std::string glyph = !line.extra.empty()    ? line.extra
                                  : line.label == "Back" ? "<"
                                  : line.adjustable      ? "+"
                                                         : ">";
        big(56, y + 14, 22, glyph, kKerb, 0.15f, true);

        std::string value = line.value;
        if (selected && line.adjustable && !value.empty()) value = "< " + value + " >";
        const float value_cells = count(cells(value));
        float limit = wide - 44;
        if (!value.empty()) {
            big(wide - 44 - 16 * value_cells, y + 17, 16, value, kBlack, 0.1f, false);
            limit -= 16 * value_cells + 18;
        }
        const float label_cells = std::max(1.0f, count(cells(line.label)));
        const float size = std::min(label_limit, std::max(11.0f, (limit - 96) / label_cells));
        big(96, y + (50 - size) / 2, size, capitals(line.label), line.enabled ? kBlack : SDL_Color{60, 60, 70, 255},
            0.22f, true);
    }
    if (board_scroll > 0) big(width - 90, top - 15, 11, "^ MORE", kSlate, 0, false);
    if (shown_end < static_cast<int>(rows.size()))
        big(width - 90, top + static_cast<float>(visible) * 59 - 7, 11, "v MORE", kSlate, 0, false);

    // The column under the television: the cursor line's setting, the notes or the meters.
    const bool on_line = view.cursor >= 0 && static_cast<size_t>(view.cursor) < view.lines.size();
    float y = F + 466;
    auto header = [&](const std::string& text) {
        big(722, y, 12, capitals(text), kSlate, 0, true);
        y += 26;
    };
    auto draw_notes = [&] {
        for (size_t i : notes) {
            for (const std::string& piece : overlay_text::wrap(view.lines[i].label, 38)) {
                if (y > E + 590) return;
                big(722, y, 13, piece, kPale, 0, false);
                y += 19;
            }
        }
    };
    auto meter_line = [&](const std::string& label, float fraction, const std::string& value) {
        big(722, y, 14, label, kPale, 0, true);
        meter(872, y - 1, 262, fraction);
        big(1222 - 14 * count(cells(value)), y, 14, value, kGold, 0, true);
        y += 30;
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
    const SDL_FPoint strip[4] = {{e.left, E + 611}, {e.right, E + 611}, {e.right, E + 647}, {e.left, E + 647}};
    quad(strip, kBlack, kNone);
    for (float a = e.left - std::fmod(e.left, 68.0f) - 68; a < e.right; a += 68) {
        box(a, E + 614, 34, 30, kKerb);
        box(a + 34, E + 614, 34, 30, kChalk);
    }

    // Ticker plate with the cursor line's help, else the page note.
    const std::string& help = on_line ? view.lines[static_cast<size_t>(view.cursor)].help : view.note;
    const std::string ticker = capitals(help.empty() ? view.note : help);
    if (!ticker.empty()) {
        const float n = count(cells(ticker));
        const float size = std::clamp(1100 / n, 9.0f, 15.0f);
        const float plate = n * size + 36;
        const float x0 = 640 - plate / 2;
        const SDL_FPoint p[4] = {{x0 + 8, E + 618}, {x0 + plate + 8, E + 618}, {x0 + plate, E + 640}, {x0, E + 640}};
        quad(p, kBlack, kNone);
        big(x0 + 18, E + 629 - size / 2, size, ticker, kGold, 0.22f, true);
    }

    // Legend bar with key caps.
    const float y0 = E + 674;
    const SDL_FPoint legend[4] = {{e.left, y0}, {e.right, y0}, {e.right, e.bottom}, {e.left, e.bottom}};
    quad(legend, kBlack, kNone);
    const SDL_FPoint rule[4] = {{e.left, y0}, {e.right, y0}, {e.right, y0 + 2}, {e.left, y0 + 2}};
    quad(rule, {44, 53, 119, 255}, kNone);
    float x = 40;
    for (const auto& [key, verb] : view.legend) {
        const float key_cells = count(cells(key));
        const float cap = std::max(26.0f, 11 * key_cells + 12);
        box(x, y0 + 12, cap, 22, {119, 119, 119, 255});
        box(x, y0 + 10, cap, 22, kChalk);
        big(x + (cap - 11 * key_cells) / 2, y0 + 16, 11, key, kBlack, 0, true);
        big(x + cap + 8, y0 + 15, 13, verb, kSlate, 0, false);
        x += cap + 8 + 13 * count(cells(verb)) + 26;
    }
    if (!view.footer.empty())
        big(1240 - 10 * count(cells(view.footer)), y0 + 18, 10, view.footer, kSlate, 0, false);
    return rects;
}

}  // namespace korvane
