// Facts fixtures and expected lines for the menu model's tests.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/menu_model.h"
#include "arcade/korvane_ram.h"

namespace korvane::menu_test {

// One expected line: (item, label, value, adjustable, enabled, info).
struct Row {
    MenuItem item;
    std::string label;
    std::string value;
    bool adjustable = false;
    bool enabled = true;
    bool info = false;

    // Compares all six fields, so a row that leaves out the flags still checks that the line is
    // enabled, not adjustable and not info.
    bool operator==(const Row&) const = default;
};

// gtest prints rows with this when a comparison fails. Flags show only when they differ from the
// defaults, and the item shows as its number.
inline std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << static_cast<int>(r.item) << ", \"" << r.label << "\", \"" << r.value << "\""
              << (r.adjustable ? ", A" : "") << (r.enabled ? "" : ", disabled") << (r.info ? ", I" : "") << "}";
}

// The usual line kinds.
inline Row cmd(MenuItem item, std::string label, std::string value = {}) {
    return {item, std::move(label), std::move(value), false, true, false};
}
// Unlike cmd, it has no default value: an adjustable line has to state one.
inline Row adj(MenuItem item, std::string label, std::string value) {
    return {item, std::move(label), std::move(value), true, true, false};
}
// Takes the row by value, so it can wrap any other builder, as in off(cmd(I::Join, "Join")).
inline Row off(Row row) {
    row.enabled = false;
    return row;
}
inline Row inf(std::string label, std::string value = {}) {
    return {MenuItem::Info, std::move(label), std::move(value), false, true, true};
}
inline Row back() { return cmd(MenuItem::Back, "Back"); }

// Turns the model's (item, line) pairs into rows, so one EXPECT_EQ covers a whole page with its
// order. The fields that Row lacks are checked on the way.
inline std::vector<Row> rows(const MenuLines& lines) {
    std::vector<Row> out;
    for (const auto& [item, l] : lines) {
        out.push_back({item, l.label, l.value, l.adjustable, l.enabled, l.info});
        // Pages never fill the board-only fields.
        EXPECT_TRUE(l.help.empty()) << l.label;
        // -1 means no bar at all; 0 would be an empty bar.
        EXPECT_EQ(l.bar, -1.0f) << l.label;
        EXPECT_TRUE(l.extra.empty()) << l.label;
    }
    return out;
}

// The facts are a copy, so setting the page leaves the caller's alone. The copy still points to
// the same Settings, and a later change to them shows in the next call.
inline std::vector<Row> page_rows(MenuFacts facts, MenuPage page) {
    facts.page = page;
    return rows(menu_items(facts));
}

// The value of the first line of an item, "<none>" when the page has none.
inline std::string value_of(const MenuFacts& facts, MenuPage page, MenuItem item) {
    MenuFacts f = facts;
    f.page = page;
    const MenuLines lines = menu_items(f);
    const int32_t i = item_index(lines, item);
    return i < 0 ? "<none>" : lines[static_cast<size_t>(i)].second.value;
}

// Keyboard lists and pad names fixed here so the tests do not follow the defaults.
inline Settings fixture_settings() {
    Settings s;
    // One entry for each binding, in the order left, right, gas, nitro, coin, rewind, view. A
    // comma separates alternatives: "Left,A" is shown as "Left or A".
    s.keys = {"Left,A", "Right,D", "Up,Z", "Space,X", "5", "R", ""};
    // Same order as the keys. The pages turn these names into the pad's own: "righttrigger" reads
    // RT, or R2 on a PlayStation 5 pad.
    s.pad = {"", "", "righttrigger", "a", "back", "lefttrigger", "leftshoulder"};
    return s;
}

// Gas is "Up" here but "Up,Z" in fixture_settings, so a test can tell which of the two a line was
// built from.
inline Input::ButtonNames keyboard_names() {
    Input::ButtonNames n;
    n.keyboard = true;
    n.confirm = "Enter";
    n.back = "Backspace";
    n.menu = "Esc";
    n.coin = "5";
    n.gas = "Up";
    n.rewind = "R";
    n.steer = "Left/Right";
    n.nitro = "Space";
    n.view = "F1";
    return n;
}

// keyboard = false picks the controller wording on the How to Play page.
inline Input::ButtonNames pad_names() {
    Input::ButtonNames n;
    n.keyboard = false;
    n.confirm = "A";
    n.back = "B";
    n.menu = "Start";
    n.coin = "Back";
    n.gas = "RT";
    n.rewind = "LT";
    n.steer = "Stick";
    n.nitro = "A";
    n.view = "LB";
    return n;
}

// The arcade edition with that set running.
inline MenuFacts arcade_facts(const Settings& s, leland::GameVersion version = leland::GameVersion::Rev4) {
    MenuFacts f;
    f.edition = arcade_menu(leland::game_set(version).title, version == leland::GameVersion::Rev4);
    // Kept by address: the settings must outlive the facts.
    f.settings = &s;
    f.machine_active = true;
    f.players = 3;
    // With one complete version the Gameplay page has no revision line; tests that want it raise
    // this.
    f.complete_versions = 1;
    f.edition_label = "Arcade";
    f.buttons = keyboard_names();
    f.mods_dir = "/data/mods";
    f.trial.layout_name = leland::layout_name;
    f.trial.time_text = leland::race_time_text;
    return f;
}

// A stand-in for the SNES edition's track names and race times.
inline const char* snes_track(int i) {
    static const char* const kNames[16] = {"Dust Bowl", "Rock Ridge", "Mud Flats", "Sand Trap",
                                           "Big Drop", "Stone Path", "Swamp Run", "Canyon",
                                           "Hill Climb", "Quarry", "Pine Loop", "Salt Lake",
                                           "Ice Field", "Gravel Pit", "Dune Sea", "Summit"};
    // Null outside 0 to 15, which the model shows as "?".
    return i >= 0 && i < 16 ? kNames[i] : nullptr;
}
// The prefix tells this formatter's output from the arcade's: 65000 gives "ms65000".
inline std::string snes_ms(int ms) { return "ms" + std::to_string(ms); }

// Starts from the arcade facts and replaces what differs, so the button names and the mods folder
// stay the same in both editions.
inline MenuFacts snes_facts(const Settings& s) {
    MenuFacts f = arcade_facts(s);
    f.edition = snes_menu();
    f.ra_game_loaded = true;
    f.players = 2;
    f.edition_label = "SNES";
    f.trial.layout_name = snes_track;
    f.trial.time_text = snes_ms;
    return f;
}

}  // namespace korvane::menu_test
