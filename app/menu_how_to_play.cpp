// HOW TO PLAY: the page, and each edition's rows of controls.
#include "app/menu_pages.h"
#include "files/text.h"
#include "present/bindings.h"

namespace korvane {

namespace {

// The bind's value is the index into s.keys. The result refers into the settings, so it is good
// only as long as they are.
const std::string& key_list(const Settings& s, Bind bind) { return s.keys[static_cast<size_t>(bind)]; }

std::string steer_keys(const Settings& s) {
    return keys_label(key_list(s, Bind::Left)) + " / " + keys_label(key_list(s, Bind::Right));
}

}  // namespace

void menu_pages::how_to_play(const MenuFacts& f, const Settings& s, Builder& b) {
    // The loop keeps the returned rows alive until it ends, so their strings can be moved into the
    // page instead of copied. Back is added after them and so comes last.
    for (auto& [label, value] : f.edition.how_to_play(f, s)) b.info(std::move(label), std::move(value));
    b.back();
}

// The keyboard rows read the key lists in the settings, so rebound keys show up at once; the
// controller rows use the names in f.buttons.
InfoRows console_how_to_play(const MenuFacts& f, const Settings& s) {
    const Input::ButtonNames& n = f.buttons;
    if (n.keyboard)
        return {{"Start, and join on the driver screen", keys_label(key_list(s, Bind::Coin))},
                {"Steer", steer_keys(s)},
                {"Move in menus", "Arrow keys"},
                {"Gas, and pick in menus", keys_label(snes_gas_keys(s))},
                {"Nitro (also picks)", keys_label(key_list(s, Bind::Nitro))},
                {"Rewind (hold)", keys_label(key_list(s, Bind::Rewind))},
                {"Original / Enhanced view", "F1"},
                {"Menu", "Esc"}};
    return {{"Start, and join on the driver screen", n.coin},
            {"Steer, and move in menus", "D-pad or left stick"},
            {"Gas, and pick in menus", n.gas},
            {"Nitro (also picks)", n.nitro},
            {"Rewind (hold)", n.rewind},
            {"Original / Enhanced view", n.view},
            {"Menu", n.menu}};
}

InfoRows cabinet_how_to_play(const MenuFacts& f, const Settings& s) {
    const Input::ButtonNames& n = f.buttons;
    if (n.keyboard)
        return {{"Insert a coin and join", keys_label(key_list(s, Bind::Coin))},
                {"Steer", steer_keys(s)},
                {"Gas", keys_label(key_list(s, Bind::Gas))},
                {"Nitro", keys_label(key_list(s, Bind::Nitro))},
                {"Pick (initials, Speed Shop)", "Arrows, then " + n.nitro},
                {"Birth year 2000 or later", "Up past 30: 00-29"},
                {"Rewind (hold)", keys_label(key_list(s, Bind::Rewind))},
                {"Original / Enhanced view", "F1"},
                {"Menu", "Esc"},
                {"Fullscreen", "F11 or Alt+Enter"}};
    // The steering button's label follows the gas button's name: a pad that calls gas "R2" gets
    // "R1", and the others get "RB".
    return {{"Insert a coin and join", n.coin},
            {"Steer", "Left stick or D-pad"},
            {"Gas", n.gas},
            {"Nitro", n.nitro},
            {"Pick (initials, Speed Shop)", "D-pad or stick, then " + n.nitro},
            {"Birth year 2000 or later", "Up past 30: 00-29"},
            {"Rewind (hold)", n.rewind},
            {"Original / Enhanced view", n.view},
            {"Steering: stick, gyro, pad", n.gas == "R2" ? "R1" : "RB"},
            {"Menu", n.menu}};
}

// Filters the comma-separated gas list, dropping Up, Down and blank pieces. "W, Up, Z" becomes
// "W,Z", still a comma list that keys_label() and first_key_label() can take. The match is on the
// whole trimmed name, with case. If nothing else is bound, the result is empty.
std::string snes_gas_keys(const Settings& settings) {
    const std::string& list = key_list(settings, Bind::Gas);
    std::string out;
    for (const std::string_view piece : split(list, ',')) {
        const std::string_view name = trim(piece, " \t");
        if (!name.empty() && name != "Up" && name != "Down") {
            // The comma goes in only once something is there, so a dropped first piece leaves no
            // leading comma.
            if (!out.empty()) out += ',';
            out += name;
        }
    }
    return out;
}

}  // namespace korvane
