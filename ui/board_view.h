// The content of menu pages and board pages as plain records, apart from the
// Overlay that draws them, so that the menu model builds them without SDL.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

// One line of a menu page or a board row.
struct MenuLine {
    std::string label;
    std::string value;        // empty for plain commands
    bool adjustable = false;  // Left/Right change it; shown as "< value >"
    bool enabled = true;      // a disabled line is dimmed and never selected
    bool info = false;        // text only: never selected, never activated
    std::string help;         // board pages only
    float bar = -1.0f;        // fraction 0 to 1 of a level bar, -1 for none (board pages)
    std::string extra;        // the glyph of a launch-screen entry
};

struct BoardMeter {
    std::string label;
    std::string value;
    float fraction = 0.0f;  // 0 to 1
};

// The content of one board page.
struct BoardView {
    std::string title;  // the page's board name; empty on the launch screen
    std::string tag;    // "SNES" or "ARCADE"
    bool snes = false;
    std::vector<MenuLine> lines;
    int32_t cursor = 0;
    std::string note;
    std::vector<BoardMeter> meters;
    std::vector<std::pair<std::string, std::string>> legend;  // (control label, verb)
    std::string footer;                                       // the version line
};

}  // namespace korvane
