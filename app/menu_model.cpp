// The pages' names, the lookup of a line by its item, and the Time Trial's
// names and keys over the facts.
#include "app/menu_model.h"

namespace korvane {

namespace {

struct PageNames {
    const char* title;
    const char* board;
};

// The row number is the MenuPage value, so rows must stay in the enum's order and a new page needs
// its row at its own number. Row 0 holds empty texts and doubles as the answer for any value that
// names no page.
constexpr PageNames kPages[kMenuPageCount] = {
    {"", ""},
    {"PAUSED", "Paused"},
    {"OPTIONS", "Options"},
    {"DISPLAY", "Display"},
    {"SOUND", "Sound"},
    {"CONTROLS", "Controls"},
    {"PLAYERS", "Players"},
    {"GAMEPLAY", "Gameplay"},
    {"HOW TO PLAY", "How to Play"},
    {"KEYBOARD KEYS", "Keyboard Keys"},
    {"CONTROLLER BUTTONS", "Controller Buttons"},
    {"ONLINE PLAY", "Online Play"},
    {"MODS", "Mods"},
    {"RETROACHIEVEMENTS", "RetroAchievements"},
    {"ADD MODS", "Add Mods"},
    {"TIME TRIAL", "Time Trial"},
    {"TIME TRIAL", "Time Trial"},
    {"BEST TIMES", "Best Times"},
};

const PageNames& names_of(MenuPage page) {
    const int32_t p = static_cast<int32_t>(page);
    // The range test comes before the lookup: page 17 reads the last row, while 18 or -1 falls
    // back to row 0.
    return kPages[p > 0 && p < kMenuPageCount ? p : 0];
}

}  // namespace

const char* page_title(MenuPage page) { return names_of(page).title; }
const char* page_board_name(MenuPage page) { return names_of(page).board; }

int32_t item_index(const MenuLines& lines, MenuItem item) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].first == item) return static_cast<int32_t>(i);
    return -1;
}

int32_t trial_layouts(const MenuFacts& facts) { return facts.edition.trial_layouts; }

bool trial_has_reverse(const MenuFacts& facts) {
    const int32_t track = facts.trial.track;
    if (!facts.edition.reverse_by_layout) return true;
    // Shifting a 32-bit value by a negative count or by 32 and more is undefined, so the range is
    // tested first. With the mask 0xFFFF, track 15 has a reverse race and track 16 has none.
    return track >= 0 && track < 32 && ((facts.trial.reverse_races >> track) & 1u);
}

int32_t trial_key(const MenuFacts& facts) {
    int32_t key = facts.trial.track;
    // Reverse keys follow all forward ones: with 8 layouts, track 3 forward is key 3 and reverse
    // is key 11. A reverse choice on a track without a reverse race keeps the forward key.
    if (facts.trial.reverse && trial_has_reverse(facts)) key += trial_layouts(facts);
    return key;
}

std::string trial_layout_name(const MenuFacts& facts, int layout) {
    // Calling an empty std::function throws, so it is tested before the call.
    const char* name = facts.trial.layout_name ? facts.trial.layout_name(layout) : nullptr;
    return name ? name : "?";
}

std::string trial_track_name(const MenuFacts& facts, int key) {
    const int32_t layouts = trial_layouts(facts);
    if (key < 0) return "?";
    // Undoes trial_key(): with 8 layouts, key 11 gives layout 3 and the reverse suffix. The layout
    // count must be above zero, because it is the divisor here.
    std::string name = trial_layout_name(facts, key % layouts);
    if (key >= layouts && name != "?") name += " (reverse)";
    return name;
}

std::string trial_time_text(const MenuFacts& facts, int time) {
    return facts.trial.time_text ? facts.trial.time_text(time) : std::string();
}

}  // namespace korvane
