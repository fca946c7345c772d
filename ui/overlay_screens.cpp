// The text screens in output pixels: hint bar, toast, view tag, message screen,
// controller test, HUD and the menu page.
#include <algorithm>
#include <utility>

#include "ui/overlay.h"
#include "ui/overlay_colours.h"
#include "ui/overlay_lines.h"
#include "ui/overlay_text.h"

namespace korvane {

using overlay_text::cells;
using overlay_text::fmt;

namespace {

// The integer part of full * fade, fade already clamped to 0...1.
uint8_t faded(float full, float fade) { return static_cast<uint8_t>(static_cast<int>(full * fade)); }

float count(size_t n) { return static_cast<float>(n); }

const char* or_empty(const char* text) { return text ? text : ""; }

// The HUD's last line: the keys and what each does.
constexpr const char* kHudKeys = "F1/L1 view  F2 hud  F3 pads  F4 steer  F5 scale  F6 scan  F7 blend  F8 vsync  F9 speed";

// Fade of a message shown fully until `hold` seconds and gone half a second later.
float fade_after(double age, double hold) {
    // With a hold of 2.0, an age of 2.25 gives 0.5 and an age of 2.5 gives 0. Later ages go
    // negative, and faded needs a value within 0...1, hence the pass through unit.
    const double a = age < hold ? 1.0 : 1.0 - (age - hold) * 2.0;
    return overlay_text::unit(static_cast<float>(a));
}

}  // namespace

// Returns the height of the bar in pixels, or 0 when nothing was drawn, so a caller can tell how
// much of the output the bar used.
float Overlay::hint_bar(const std::string& line, float fade, bool top) {
    int w = 0, h = 0;
    fade = overlay_text::unit(fade);
    if (line.empty() || fade <= 0.0f || !output_size(w, h)) return 0.0f;
    const float n = count(cells(line));
    float s = 0.85f * text_scale();
    // Four cells more than the text leave two on either side. At scale 0.85, 96 cells want 680
    // pixels; on a 640 pixel output the scale drops to 0.8, where the 100 cells fill exactly 640.
    const float wanted = (n + 4.0f) * 8.0f * s;
    if (wanted > static_cast<float>(w)) s *= static_cast<float>(w) / wanted;
    // text takes no scale argument, so the scale measured here reaches it through this member.
    // Each method that sets it puts it back to 0 once its text is drawn; a new early return in
    // between must do the same.
    scale_override = s;
    const float g = 8.0f * s;
    const float height = 2.6f * g;
    // The place is asked for before take records it. The other way round, the bar would be moved
    // clear of its own area.
    const float y = clear_y({0.0f, top ? 0.0f : static_cast<float>(h) - height, static_cast<float>(w), height});
    take({0.0f, y, static_cast<float>(w), height});
    fill(0.0f, y, static_cast<float>(w), height, {0, 0, 0, faded(200.0f, fade)});
    // Letters are one cell high, so 0.8 cells above and below them make up the 2.6 cells of the
    // bar.
    text((static_cast<float>(w) - n * g) / 2.0f, y + 0.8f * g, line, {255, 236, 160, faded(255.0f, fade)});
    scale_override = 0.0f;
    return height;
}

void Overlay::toast(const std::string& line, double age) {
    int w = 0, h = 0;
    // The limit of 2.5 is the hold of 2.0 below plus the half second of fade_after; change them
    // together, or the toast vanishes early or lingers unseen.
    if (line.empty() || age > 2.5 || !output_size(w, h)) return;
    const float a = fade_after(age, 2.0);
    const float b = text_scale();
    const float n = count(cells(line)) + 4.0f;
    // The box, margins included, takes at most 96 percent of the width and never exceeds the
    // normal scale. With a width of 640, a normal scale of 2 and 76 cells of text, n is 80 and the
    // scale becomes 0.96.
    const float s = std::min(0.96f * static_cast<float>(w) / (8.0f * n), b);
    const float g = 8.0f * s;
    const float x = (static_cast<float>(w) - n * g) / 2.0f;
    // The starting height uses the normal scale b, not the shrunken s, so long and short toasts
    // ask for the same top edge.
    const float y = clear_y({x, 16.0f * b, n * g, 3.0f * g});
    take({x, y, n * g, 3.0f * g});
    fill(x, y, n * g, 3.0f * g, {0, 0, 0, faded(200.0f, a)});
    scale_override = s;
    text(x + 2.0f * g, y + g, line, {255, 255, 255, faded(255.0f, a)});
    scale_override = 0.0f;
}

// Gives the place of the tag without drawing or recording it. The answer depends on the areas
// taken so far, so asking again after view_tag has taken its area may give another place.
SDL_FRect Overlay::view_tag_area(bool original) const {
    int w = 0, h = 0;
    output_size(w, h);
    const std::string label = original ? "ORIGINAL VIEW" : "ENHANCED";
    const float g = 8.0f * text_scale();
    const float p = (count(cells(label)) + 2.0f) * g;
    // One cell is kept free at the right and at the top. At scale 1 on a 640 pixel output, the 13
    // letters of the longer label give a box 120 wide, starting at 512.
    SDL_FRect area{static_cast<float>(w) - p - g, g, p, 2.0f * g};
    area.y = clear_y(area);
    return area;
}

SDL_FRect Overlay::menu_tag_area(bool original) const {
    // menu sets both members when it draws; without a panel to sit in, the tag falls back to its
    // usual corner.
    if (menu_box.w <= 0.0f || menu_cell <= 0.0f) return view_tag_area(original);
    const float g = menu_cell;
    const float p = (count(cells(original ? "ORIGINAL VIEW" : "ENHANCED")) + 2.0f) * g;
    // The title's letters sit 1.5 cells below the panel's top, as the tag's do.
    return {menu_box.x + menu_box.w - g - p, menu_box.y + g, p, 2.0f * g};
}

// This overload picks the place and records it, then leaves the drawing to the one below. That one
// records nothing, so a tag put inside the menu panel does not push later text away.
void Overlay::view_tag(bool original, double age) {
    int w = 0, h = 0;
    if (age > 2.0 || !output_size(w, h)) return;
    const SDL_FRect area = view_tag_area(original);
    take(area);
    view_tag(original, age, area);
}

void Overlay::view_tag(bool original, double age, const SDL_FRect& area) {
    int w = 0, h = 0;
    if (age > 2.0 || !output_size(w, h)) return;
    const float a = fade_after(age, 1.5);
    const std::string label = original ? "ORIGINAL VIEW" : "ENHANCED";
    // Both area methods make the tag two cells high, so half the height gives back the cell size,
    // and with it the scale: a height of 32 means 16 pixel cells and scale 2. An area of another
    // shape would misplace the label.
    const float g = area.h / 2.0f;
    fill(area.x, area.y, area.w, area.h, {0, 0, 0, faded(170.0f, a)});
    const SDL_Color ink = original ? SDL_Color{255, 220, 90, faded(255.0f, a)}
                                   : SDL_Color{120, 220, 255, faded(255.0f, a)};
    scale_override = g / 8.0f;
    text(area.x + g, area.y + 0.5f * g, label, ink);
    scale_override = 0.0f;
}

void Overlay::message_screen(const std::string& title, const std::vector<std::string>& lines) {
    int w = 0, h = 0;
    if (!output_size(w, h)) return;
    // The longest line fits the width with two cells either side; nothing wraps.
    size_t widest = cells(title);
    for (const std::string& line : lines) widest = std::max(widest, cells(line));
    const float s = fit_scale(widest + 4);
    const float g = 8.0f * s;
    const float line_height = 1.4f * g;
    scale_override = s;
    text(2.0f * g, 2.0f * g, title, {255, 220, 90, 255});
    // One and a half line heights separate the title from the first line, half a line more than
    // between the lines themselves.
    float y = 2.0f * g + 1.5f * line_height;
    for (const std::string& line : lines) {
        text(2.0f * g, y, line, colours::kWhite);
        y += line_height;
    }
    scale_override = 0.0f;
    // Taken last because y has by now moved past the final line. The area spans the full width
    // from the top edge, so later text is placed below the whole message.
    take({0.0f, 0.0f, static_cast<float>(w), y});
}

namespace overlay_text {

// Positions scale with g while the texts do not depend on it, which lets controller_test lay the
// lines out once to measure and again to draw. The result has at least three entries, so its front
// and back can be read without a check.
std::vector<PlacedText> controller_lines(const std::vector<PadInfo>& pads, SteerMode mode, float g) {
    const float line_height = 1.4f * g;
    const float x = 1.5f * g;
    std::vector<PlacedText> out;
    out.push_back({x, g, "CONTROLLER TEST", {255, 220, 90, 255}});
    out.push_back({x, g + line_height,
                   fmt("Steering mode: %s   (F4 / R1 to change)    Start / F3 to close", steer_mode_name(mode)),
                   colours::kWhite});
    float y = g + 2.5f * line_height;
    if (pads.empty()) {
        out.push_back({x, y, "No controllers detected.", {255, 140, 140, 255}});
        return out;
    }
    // Captures y by reference: each call places a line and moves the next one down, so the order
    // of the calls is the order on screen.
    auto line = [&](std::string text, SDL_Color colour) {
        out.push_back({x, y, std::move(text), colour});
        y += line_height;
    };
    for (size_t i = 0; i < pads.size(); ++i) {
        const PadInfo& pad = pads[i];
        // Only the first three pads play in a seat.
        const std::string tag = i < 3 ? fmt("P%zu", i + 1) : std::string("--");
        line(fmt("%s %s  [%s]", tag.c_str(), pad.name.c_str(), pad.type.c_str()), {120, 220, 255, 255});
        if (pad.steam_input)
            line("   via Steam Input: gyro/trackpads are handled by Steam, not visible here", {255, 200, 120, 255});
        line(fmt("   gyro %-3s accel %-3s touchpads %d", pad.has_gyro ? "yes" : "no", pad.has_accel ? "yes" : "no",
                 pad.touchpads),
             colours::kWhite);
        if (pad.has_gyro)
            line(fmt("   gyro  pitch %+6.2f  yaw %+6.2f  roll %+6.2f rad/s", static_cast<double>(pad.gyro[0]),
                     static_cast<double>(pad.gyro[1]), static_cast<double>(pad.gyro[2])),
                 colours::kWhite);
        if (pad.has_accel)
            line(fmt("   accel x %+6.2f  y %+6.2f  z %+6.2f m/s2", static_cast<double>(pad.accel[0]),
                     static_cast<double>(pad.accel[1]), static_cast<double>(pad.accel[2])),
                 colours::kWhite);
        // Shows the first finger of at most two touchpads; the test against the pad's own count
        // skips entries that it does not report.
        for (int t = 0; t < 2 && t < pad.touchpads; ++t) {
            const Touch& finger = pad.touch[t][0];
            line(fmt("   pad %d  %s  x %.3f  y %.3f  pressure %.2f", t, finger.down ? "DOWN" : "up  ",
                     static_cast<double>(finger.x), static_cast<double>(finger.y),
                     static_cast<double>(finger.pressure)),
                 colours::kWhite);
        }
        // A gap before the next controller. After the last one it has no effect on the measured
        // height, which is taken from the last line's y.
        y += 0.3f * line_height;
    }
    return out;
}

// Yields eight to ten lines, depending on the presentation settings and the game text. Order
// matters: when the output is too short, fit_hud drops lines from the end, so the keys go first
// and the frame rates stay longest.
std::vector<std::string> hud_lines(const HudStats& stats) {
    std::vector<std::string> lines;
    lines.reserve(10);
    lines.push_back(fmt("Display %6.1f fps   vsync %s", stats.display_fps, stats.vsync ? "on" : "off"));
    lines.push_back(fmt("Game    %6.2f fps   speed %.1f%%%s", stats.game_fps, stats.speed_percent,
                        stats.speed_percent != 100.0 ? " (Casual)" : ""));
    lines.push_back(fmt("Frame   %llu", static_cast<unsigned long long>(stats.frame)));
    lines.push_back(fmt("View    %s", stats.original_view ? "Original" : "Enhanced"));
    // The settings are optional; a null pointer just leaves their line out.
    if (const PresentSettings* p = stats.present)
        lines.push_back(fmt("        scale %s  filter %s  scanlines %d  blend %s", scale_mode_name(p->scale),
                            filter_mode_name(p->filter), static_cast<int>(p->scanlines),
                            p->frame_blend ? "on" : "off"));
    lines.push_back(fmt("Steer   %s", steer_mode_name(stats.steer_mode)));
    // A null string must not reach a %s, so it becomes an empty one and the label stands alone.
    lines.push_back(fmt("Machine %s", or_empty(stats.machine_name)));
    lines.push_back(fmt("Code    %s", or_empty(stats.code_label)));
    // Reading the first character covers both null and empty text. Past this test the pointer is
    // known to be valid and can be passed on directly.
    if (*or_empty(stats.game_text)) lines.push_back(fmt("Game    %s", stats.game_text));
    // Goes in unformatted because wrap_hud_line recognises this line by comparing its whole
    // content.
    lines.push_back(kHudKeys);
    return lines;
}

}  // namespace overlay_text

void Overlay::controller_test(const std::vector<PadInfo>& pads, SteerMode mode) {
    int w = 0, h = 0;
    if (!output_size(w, h)) return;
    panel(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 215);
    // The longest line fits the width; lines below the output are simply not
    // visible (there is no scrolling). The block starts below earlier text.
    size_t widest = 0;
    // A first layout at the font's own cell size of 8, used just for its texts; the positions are
    // thrown away.
    for (const overlay_text::PlacedText& line : overlay_text::controller_lines(pads, mode, 8.0f))
        widest = std::max(widest, cells(line.text));
    // Three cells cover the left margin of 1.5 cells and the same again on the right.
    const float s = fit_scale(widest + 3);
    const std::vector<overlay_text::PlacedText> lines = overlay_text::controller_lines(pads, mode, 8.0f * s);
    const float first = lines.front().y;
    const float last = lines.back().y + 8.0f * s;
    // The height asked for stops at the bottom of the output, so a list that runs past it is not
    // treated as needing room there. The single shift then moves all lines together and keeps
    // their spacing.
    const float shift = clear_y({0.0f, first, static_cast<float>(w), std::min(last, static_cast<float>(h)) - first}) - first;
    scale_override = s;
    for (const overlay_text::PlacedText& line : lines) text(line.x, line.y + shift, line.text, line.colour);
    scale_override = 0.0f;
    take({0.0f, first + shift, static_cast<float>(w), last - first});
}

namespace {

size_t widest_line(const std::vector<std::string>& lines) {
    size_t widest = 0;
    for (const std::string& line : lines) widest = std::max(widest, cells(line));
    return widest;
}

// The statistics give way in a short output: at most this share of its
// height, in smaller letters down to the font's own size, then fewer lines.
// A narrow output keeps that size too: the lines wrap instead.
constexpr float kHudHeightShare = 0.4f;
constexpr float kHudSmallestScale = 1.0f;

// Lines and margins in units of one cell.
float hud_height_cells(size_t lines) { return count(lines) * 1.4f + 1.0f; }

// The keys break between two of them, each key with what it does; any other
// line between words.
void wrap_hud_line(const std::string& line, size_t room, std::vector<std::string>& out) {
    // room is counted in cells. Anything that fits is passed on unchanged, which is also where the
    // recursion below can end.
    if (cells(line) <= room) {
        out.push_back(line);
        return;
    }
    if (line != kHudKeys) {
        for (std::string& part : overlay_text::wrap(line, static_cast<int>(room))) {
            // For a part of nothing but blanks, find_last_not_of returns npos, and adding 1 wraps
            // to 0, so the whole part is erased and then skipped.
            part.erase(part.find_last_not_of(' ') + 1);  // the columns' blanks where it broke
            if (!part.empty()) out.push_back(std::move(part));
        }
        return;
    }
    std::string packed;
    size_t pos = 0;
    for (;;) {
        // Two blanks divide the keys, while a key and its meaning are joined by one, so the search
        // never splits such a pair.
        const size_t gap = line.find("  ", pos);
        const std::string key = line.substr(pos, gap == std::string::npos ? std::string::npos : gap - pos);
        // The 2 is the separator. With a room of 20, "F1/L1 view" and "F2 hud" share a line of 18
        // cells; "F3 pads" would make it 27 and starts the next.
        if (!packed.empty() && cells(packed) + 2 + cells(key) <= room) {
            packed += "  " + key;
        } else {
            if (!packed.empty()) out.push_back(std::move(packed));
            packed = key;
            if (cells(packed) > room) {
                wrap_hud_line(packed, room, out);  // as words: it is no longer the keys line
                packed.clear();
            }
        }
        if (gap == std::string::npos) break;
        pos = gap + 2;
    }
    if (!packed.empty()) out.push_back(std::move(packed));
}

}  // namespace

namespace overlay_text {

// The box and its margins fit the width: the widest line and three cells, in
// letters no smaller than the font's own (or the normal scale, when that is
// smaller); lines still too wide wrap.
HudFit fit_hud(std::vector<std::string> lines, int w, int h, float base) {
    HudFit fit;
    // A normal scale below 1 becomes the lower limit itself, so fitting never enlarges the
    // letters.
    const float smallest = std::min(kHudSmallestScale, base);
    const float width = static_cast<float>(std::max(w, 0));
    const float wanted = count(widest_line(lines) + 3) * 8.0f * base;
    // With a base of 2 and a widest line of 77 cells, 1280 pixels are wanted. A width of 640 gives
    // scale 1; a width of 320 would give 0.5, is held at 1, and leaves room for 37 cells.
    fit.scale = std::max(smallest, wanted > width && width > 0.0f ? base * width / wanted : base);
    const float room = width / (8.0f * fit.scale) - 3.0f;
    // The 0.001 absorbs rounding when the scale was chosen to fit exactly, where a line might
    // otherwise wrap for nothing. Wrapping happens just at the smallest scale, so the height step
    // below cannot change the scale the lines were wrapped for.
    if (width > 0.0f && count(widest_line(lines)) > room + 0.001f) {
        // At least one cell, since converting a negative float to size_t is undefined and wrapping
        // needs some room.
        const size_t cells_room = room >= 1.0f ? static_cast<size_t>(room + 0.001f) : 1;
        for (const std::string& line : lines) wrap_hud_line(line, cells_room, fit.lines);
    } else {
        fit.lines = std::move(lines);
    }
    // Ten lines need 15 cells, or 120 pixels at scale 1. A height of 240 allows 96, so at that
    // scale seven lines remain, taking 86.4 pixels; eight would take 97.6.
    const float most = kHudHeightShare * static_cast<float>(h);
    if (h <= 0 || hud_height_cells(fit.lines.size()) * 8.0f * fit.scale <= most) return fit;
    fit.scale = std::min(fit.scale, std::max(smallest, most / (hud_height_cells(fit.lines.size()) * 8.0f)));
    // A little slack: the share itself is no reason to lose a line.
    size_t shown = fit.lines.size();
    while (shown > 1 && hud_height_cells(shown) * 8.0f * fit.scale > most + 0.5f) --shown;
    fit.lines.resize(shown);
    return fit;
}

}  // namespace overlay_text

namespace {

// The panel the fitted lines take, in the output's top left corner.
SDL_FRect hud_box(const overlay_text::HudFit& fit) {
    const float unit_w = 8.0f * fit.scale;
    const float line_height = 1.4f * unit_w;
    // Two cells of inner margin plus half a cell outside on the left, and the same on the right,
    // make the three cells fit_hud sets aside. The height agrees with hud_height_cells; keep these
    // in step.
    return {0.5f * unit_w, 0.5f * unit_w, count(widest_line(fit.lines)) * unit_w + 2.0f * unit_w,
            count(fit.lines.size()) * line_height + unit_w};
}

}  // namespace

// Runs the same fit as hud, so the area matches what is drawn for the same statistics, output and
// text scale.
SDL_FRect Overlay::hud_area(const HudStats& stats) const {
    int w = 0, h = 0;
    output_size(w, h);
    return hud_box(overlay_text::fit_hud(overlay_text::hud_lines(stats), w, h, text_scale()));
}

void Overlay::hud(const HudStats& stats) {
    int w = 0, h = 0;
    if (!output_size(w, h)) return;
    const overlay_text::HudFit fit = overlay_text::fit_hud(overlay_text::hud_lines(stats), w, h, text_scale());
    const float unit_w = 8.0f * fit.scale;
    const float line_height = 1.4f * unit_w;
    const SDL_FRect area = hud_box(fit);
    // The statistics keep to their corner without asking clear_y; they only record their area, so
    // text that should avoid them has to be placed afterwards.
    take(area);
    panel(area.x, area.y, area.w, area.h, 200);
    scale_override = fit.scale;
    for (size_t i = 0; i < fit.lines.size(); ++i)
        text(1.5f * unit_w, unit_w + count(i) * line_height, fit.lines[i], colours::kWhite);
    scale_override = 0.0f;
}

// Returns one rectangle per line, in the order of lines, so an index into the result is also a
// line index. Without an output they all stay zero.
std::vector<SDL_FRect> Overlay::menu(const std::string& title, const std::vector<MenuLine>& lines, int cursor,
                                     const std::string& footer) {
    std::vector<SDL_FRect> rects(lines.size(), SDL_FRect{0, 0, 0, 0});
    int w = 0, h = 0;
    if (!output_size(w, h)) return rects;
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    panel(0.0f, 0.0f, fw, fh, 120);

    size_t label_cells = cells(title);
    size_t value_cells = 0;
    for (const MenuLine& line : lines) {
        label_cells = std::max(label_cells, cells(line.label));
        // The four extra cells are the "< " and " >" drawn around an adjustable value.
        value_cells = std::max(value_cells, cells(line.value) + (line.adjustable ? 4 : 0));
    }
    // Two cells of margin on each side and at least two between label and value make the 6. A
    // label of 20 and a value of 30 cells give 56 columns.
    const size_t cols = std::max<size_t>(40, label_cells + value_cells + 6);

    // Footer pieces are separated by three blanks; they pack into lines that fit.
    std::vector<std::string> footer_lines;
    std::vector<size_t> footer_cells;
    if (!footer.empty()) {
        size_t pos = 0;
        for (;;) {
            const size_t gap = footer.find("   ", pos);
            std::string piece = footer.substr(pos, gap == std::string::npos ? std::string::npos : gap - pos);
            const size_t piece_cells = cells(piece);
            if (footer_lines.empty()) {
                footer_lines.push_back(std::move(piece));
                footer_cells.push_back(piece_cells);
            } else if (footer_cells.back() + piece_cells + 7 <= cols) {
                footer_lines.back() += "   " + piece;
                footer_cells.back() += 3 + piece_cells;
            } else {
                footer_lines.push_back(std::move(piece));
                footer_cells.push_back(piece_cells);
            }
            if (gap == std::string::npos) break;
            pos = gap + 3;
        }
    }
    size_t panel_cols = cols;
    // A piece too wide for the columns is not broken; it widens the panel, and the scale below
    // shrinks to suit.
    for (size_t n : footer_cells) panel_cols = std::max(panel_cols, n + 4);

    const float rows = count(lines.size() + footer_lines.size());
    const float b = text_scale();
    // The smallest factor wins: the normal size, 96 percent of the width or 96 percent of the
    // height. The 6 cells hold the title band above the rows and the space under them.
    const float s = b * std::min({1.0f, 0.96f * fw / (count(panel_cols) * 8.0f * b),
                                  0.96f * fh / ((rows * 1.8f + 6.0f) * 8.0f * b)});
    scale_override = s;
    const float g = 8.0f * s;
    const float row_height = 1.8f * g;
    const float pw = count(panel_cols) * g;
    const float ph = rows * row_height + 6.0f * g;
    const float x = (fw - pw) / 2.0f;
    const float y = clear_y({x, (fh - ph) / 2.0f, pw, ph});
    // The page dims all that was drawn before it, so later text keeps clear
    // of the panel alone: a toast stays at the top, not below the statistics.
    taken.clear();
    take({x, y, pw, ph});
    // Kept for menu_tag_area, which has to be called after this to find the current panel.
    menu_box = {x, y, pw, ph};
    menu_cell = g;
    panel(x, y, pw, ph, 230);
    fill(x, y, pw, 0.4f * g, colours::kGold);
    text(x + 2.0f * g, y + 1.5f * g, title, colours::kGold);

    for (size_t i = 0; i < lines.size(); ++i) {
        const MenuLine& line = lines[i];
        const float yi = y + 4.0f * g + count(i) * row_height;
        // Starting 0.4 cells above the letters centres them in a row of 1.8 cells, and
        // neighbouring rectangles touch without a gap.
        rects[i] = {x + g, yi - 0.4f * g, pw - 2.0f * g, row_height};
        // A negative cursor, or one past the last line, highlights nothing.
        const bool at_cursor = cursor >= 0 && static_cast<size_t>(cursor) == i;
        if (at_cursor) fill(rects[i].x, rects[i].y, rects[i].w, rects[i].h, {77, 93, 255, 200});
        // The first match decides: an information line keeps its colour even when disabled, and a
        // disabled line stays dim under the cursor, though its bar is still drawn.
        const SDL_Color ink = line.info      ? SDL_Color{230, 232, 245, 255}
                              : !line.enabled ? SDL_Color{120, 120, 140, 255}
                              : at_cursor     ? colours::kWhite
                                              : SDL_Color{200, 205, 230, 255};
        text(x + 2.0f * g, yi, line.label, ink);
        if (!line.value.empty()) {
            const std::string shown = line.adjustable ? "< " + line.value + " >" : line.value;
            text(x + pw - 2.0f * g - count(cells(shown)) * g, yi, shown, ink);
        }
    }
    // Footer lines continue the row count after the menu lines, set 0.6 cells lower to stand
    // apart.
    for (size_t k = 0; k < footer_lines.size(); ++k)
        text(x + 2.0f * g, y + 4.0f * g + count(lines.size() + k) * row_height + 0.6f * g, footer_lines[k],
             {150, 155, 190, 255});
    scale_override = 0.0f;
    return rects;
}

}  // namespace korvane
