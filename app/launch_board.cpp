/*
 * Builds the launch screen and the one-line control hints from MenuFacts, keeping no state of its
 * own. With no page open, board_view() shows the entries of launch_lines(); with one open, it
 * copies the page's lines and adds help, bars and notes. Both cases then share the meters, the
 * button legend and the footer. The hint functions pick their wording from the same facts: attract
 * mode, racing, keyboard or controller, and the open page.
 */
#include <string_view>

#include "app/menu_model.h"
#include "app/menu_text.h"
#include "app/start_up.h"
#include "present/bindings.h"

namespace korvane {

using menu_text::percent;
using menu_text::settings_of;

namespace {

constexpr int kLaunchCount = 8;

// A null cabinet_help means that help serves both versions. Title and help may be null only in
// entry 6, whose texts launch_lines() takes from the edition.
struct LaunchEntry {
    const char* glyph;
    const char* title;
    const char* help;
    const char* cabinet_help;  // the arcade game's own, where it differs
};

// Entry 6 (the other edition) is made from the machines present.
constexpr LaunchEntry kLaunch[kLaunchCount] = {
    {">", "Play", "Start the 1990 home version: one or two players", "Insert a coin and race: up to three players"},
    {"%", "Time Trial", "Race alone against the clock in a stock truck, on the track you choose", nullptr},
    {"@", "Online Play", "Race a friend over the internet or a home network", nullptr},
    {"?", "How to Play", "The controls for this version, on the keyboard and a controller", nullptr},
    {"=", "Options", "Display, sound, controls, players and gameplay", nullptr},
    {"+", "Mods", "Switch mods on and off, or add new ones", nullptr},
    {"~", nullptr, nullptr, nullptr},
    {"x", "Exit", "Close Korvane Rally", nullptr},
};

// Level is a percentage: 70 fills 0.7 of the meter, and 0 shows the word in zero instead of a
// number.
BoardMeter meter(const char* label, int32_t level, const char* zero) {
    return {label, level == 0 ? zero : percent(level), static_cast<float>(level) / 100.0f};
}

// Looks for the parenthesis first: labels hold many blanks and few of them.
void strip_enhanced(MenuLine& line) {
    // Only a mark with a blank before it counts. A match at position 0 or after another character
    // is skipped, which also keeps at - 1 from wrapping below zero.
    static constexpr std::string_view kMark = "(Enhanced)";
    size_t at = line.label.find(kMark);
    while (at != std::string::npos && (at == 0 || line.label[at - 1] != ' ')) at = line.label.find(kMark, at + 1);
    if (at == std::string::npos) return;
    // Takes the blank before the mark as well: in "Scale (Enhanced)" the mark is at 6, so 11
    // characters go from position 5 and "Scale" is left.
    line.label.erase(at - 1, kMark.size() + 1);
    line.help = line.help.empty() ? "Enhanced view only" : line.help + " (Enhanced view)";
}

}  // namespace

// Each id is an index into kLaunch and must stay below kLaunchCount. The order here is the order
// on the screen.
std::vector<int> launch_ids() { return {0, 1, 2, 3, 4, 5, 6, 7}; }

std::vector<MenuLine> launch_lines(const MenuFacts& facts) {
    std::vector<MenuLine> lines;
    lines.reserve(kLaunchCount);
    for (int id : launch_ids()) {
        const LaunchEntry& e = kLaunch[id];
        MenuLine line;
        line.extra = e.glyph;
        // The label and help depend on whether the other edition is present: its own texts if so,
        // else the ones for adding it.
        if (id == 6) {
            const EditionMenu& m = facts.edition;
            line.label = facts.other_exists ? m.other_label : m.add_other_label;
            line.help = facts.other_exists ? m.other_help : m.add_other_help;
        } else {
            line.label = e.title;
            // The cabinet's text needs both an edition that asks for it and an entry that has one;
            // Play is the only such entry.
            line.help = facts.edition.cabinet_help && e.cabinet_help ? e.cabinet_help : e.help;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

BoardView board_view(const MenuFacts& facts, const MenuLines& lines) {
    const Settings& s = settings_of(facts);
    const Input::ButtonNames& n = facts.buttons;
    BoardView view;
    view.snes = facts.edition.console_board;
    view.tag = facts.edition.tag;
    const bool page_open = facts.page != MenuPage::None;
    if (page_open) {
        view.title = page_board_name(facts.page);
        view.lines.reserve(lines.size());
        // Counts Mod lines as they pass, since item_help() needs each one's place in facts.mods.
        // The third Mod line gets index 2, so these lines must come in the order of facts.mods.
        int mod_index = 0;
        for (const auto& [item, source] : lines) {
            MenuLine line = source;
            line.help = item_help(facts, item, item == MenuItem::Mod ? mod_index : 0);
            line.bar = item_level(s, item);
            if (item == MenuItem::Mod) ++mod_index;
            // Has to follow the help assignment, because it adds its own words to the help and a
            // later assignment would wipe them out.
            strip_enhanced(line);
            view.lines.push_back(std::move(line));
        }
        view.cursor = facts.cursor;
        // Rows that can be chosen, such as Back, show the join note as their help here; the info
        // rows keep theirs.
        if (facts.page == MenuPage::HowToPlay) {
            view.note = facts.edition.join_note;
            for (MenuLine& line : view.lines)
                if (!line.info) line.help = view.note;
        }
        // While a binding is being captured, the note tells how to cancel, on the two binding
        // pages only.
        if (facts.capture_mode != CaptureMode::None) {
            if (facts.page == MenuPage::KeyboardKeys) view.note = "Press the new key; Esc cancels";
            if (facts.page == MenuPage::ControllerButtons) view.note = "Press the new button or trigger; Start cancels";
        }
    } else {
        view.lines = launch_lines(facts);
        view.cursor = facts.launch_cursor;
    }

    view.meters.reserve(3);
    view.meters.push_back(meter("Volume", s.audio_volume, "Muted"));
    view.meters.push_back(meter("Rumble", s.rumble, "Off"));
    view.meters.push_back(meter("Scanlines", s.enhanced.scanlines, "Off"));

    view.legend.reserve(4);
    view.legend.emplace_back(n.keyboard ? "Up/Down" : "D-pad", "Move");
    // The cursor may lie outside the lines, as on an empty page, so both ends are checked before
    // it is used as an index. Left/Right is offered only on a line that can be adjusted.
    const bool on_row = view.cursor >= 0 && static_cast<size_t>(view.cursor) < view.lines.size();
    if (on_row && view.lines[static_cast<size_t>(view.cursor)].adjustable) view.legend.emplace_back("Left/Right", "Change");
    view.legend.emplace_back(n.confirm, "Select");
    // The last legend place is Back inside a page and the coin button on the launch screen, where
    // there is no page to leave.
    if (page_open)
        view.legend.emplace_back(n.back, "Back");
    else
        view.legend.emplace_back(n.coin, facts.edition.coin_action);

    view.footer = std::string("v") + kAppVersion + "  " + facts.edition.title;
    return view;
}

// Empty when no machine is active. In attract mode the hint is built here, with a shorter form
// online; otherwise the edition's play_hint supplies it.
std::string control_hint(const MenuFacts& facts) {
    if (!facts.machine_active) return {};
    const Input::ButtonNames& n = facts.buttons;
    const bool kb = n.keyboard;
    std::string hint;
    if (facts.attract) {
        if (facts.online) {
            hint = n.coin + facts.edition.online_attract_hint + n.menu + "  Menu";
        } else {
            hint = n.confirm + "  Select   " + (kb ? "Up/Down" : "D-pad") + "  Move   " + n.coin +
                   facts.edition.attract_hint;
            if (kb) hint += "   F1  Original view";
        }
        return hint;
    }
    return facts.edition.play_hint(facts);
}

std::string console_play_hint(const MenuFacts& facts) {
    const Input::ButtonNames& n = facts.buttons;
    const bool kb = n.keyboard;
    // The gas label leaves out Up and Down through snes_gas_keys(), so the hint doesn't name a key
    // that is also shown for moving.
    const std::string gas = kb ? first_key_label(snes_gas_keys(settings_of(facts))) : n.gas;
    if (facts.racing)
        return n.steer + "  Steer   " + gas + "  Gas / Pick   " + n.nitro + "  Nitro   " + n.rewind +
               "  Rewind (hold)   " + n.menu + "  Menu";
    return std::string(kb ? "Arrows" : "D-pad") + "  Move   " + gas +
           "  Pick   Name: pick EXIT (Up from the top row)   Shop: Start Next Race   " + n.menu + "  Menu";
}

std::string cabinet_race_hint(const MenuFacts& facts) {
    const Input::ButtonNames& n = facts.buttons;
    return n.steer + "  Steer   " + n.gas + "  Gas   " + n.nitro + "  Nitro   " + n.rewind + "  Rewind (hold)   " +
           n.menu + "  Menu";
}

// Hands over to the race hint while racing, so one function covers both states. The birth year tip
// appears only on that screen.
std::string cabinet_pick_hint(const MenuFacts& facts) {
    if (facts.racing) return cabinet_race_hint(facts);
    const Input::ButtonNames& n = facts.buttons;
    std::string hint = (n.keyboard ? std::string("Arrows") : n.steer) + "  Move   " + n.nitro + "  Pick   ";
    if (facts.birth_year_screen) hint += "Born 2000 or later: Up past 30 for 00-29   ";
    hint += n.coin + "  Add coin   " + n.menu + "  Menu";
    return hint;
}

std::string menu_hint(const MenuFacts& facts) {
    const Input::ButtonNames& n = facts.buttons;
    switch (facts.page) {
    case MenuPage::Players:
        return n.confirm + " then press any button on that player's controller   Left/Right swap   " + n.back + " back";
    case MenuPage::HowToPlay:
        return facts.edition.join_hint + n.back + " back";
    case MenuPage::KeyboardKeys:
    case MenuPage::ControllerButtons:
        // During a capture the usual keys are not offered, only the way to cancel: Esc for the
        // keyboard, Start for a controller.
        if (facts.capture_mode != CaptureMode::None)
            return facts.page == MenuPage::KeyboardKeys ? "Press the new key   Esc cancels"
                                                        : "Press the new button or trigger   Start cancels";
        return n.confirm + " change   The menus keep Enter, Esc, Backspace and the arrows   " + n.back + " back";
    default:
        return n.confirm + " select   Left/Right change   " + n.back + " back   " + n.menu + " close";
    }
}

}  // namespace korvane
