/*
 * Fills the table of texts, switches and function pointers that the menu pages, launch board and
 * hint bar read for one edition. Each function starts from the struct's defaults and sets what its
 * edition offers, so a line left out here stays empty or off. Fixed texts are stored as plain
 * pointers, while texts that depend on the current facts or settings are function pointers the
 * pages call when drawing. A new field therefore needs a value in both functions unless its
 * default suits the edition.
 */
#include "app/edition_menu.h"

namespace korvane {

// Keeps the title pointer without copying the text, so the caller's string must outlive the menu.
EditionMenu arcade_menu(const char* title, bool entry_screens) {
    EditionMenu m;
    m.tag = "ARCADE";
    m.title = title;
    m.version_label = "Arcade";
    m.version_label_alone = "Arcade - add SNES version to use";
    m.other_label = "Switch to SNES";
    m.other_help = "The 1990 home version: same settings, same controls";
    m.add_other_label = "Add SNES Version";
    m.add_other_help = "Choose your Korvane Rally (USA) dump to add it";
    m.switched_toast = "Arcade version";
    m.add_other_toast = "Choose your Korvane Rally (USA) SNES dump (.sfc, .smc or .zip)";
    m.cabinet_help = true;
    m.join_note = "Insert a coin to join; pick your initials, birthdate and country";
    m.join_hint = "Insert a coin to join   Pick your initials, birthdate and country (SKIP skips)   "
                  "Buy upgrades in the Speed Shop, then race   ";
    m.coin_action = "Coin";
    m.attract_hint = "  Insert coin";
    m.online_attract_hint = "  Insert coin   ";
    m.track_help = "The eight tracks of the arcade game";
    m.wide_audio = "Wide";
    m.normal_speed = "Arcade";
    m.game_rate = "Game Rate (66 Hz)";
    m.sound_character = true;
    m.steering = true;
    m.revisions = true;
    // Must agree with ArcadeEdition::trial_layouts(), which also answers 8.
    m.trial_layouts = 8;
    m.how_to_play = cabinet_how_to_play;
    // Only the rev 4 set has the initials, birthdate and country screens.
    m.play_hint = entry_screens ? cabinet_pick_hint : cabinet_race_hint;
    return m;
}

// Cabinet help, sound character, steering and revisions keep their false defaults, so those arcade
// entries are not offered.
EditionMenu snes_menu() {
    EditionMenu m;
    m.tag = "SNES";
    m.console_board = true;
    m.title = "Korvane Rally (USA)";
    m.version_label = "SNES";
    m.version_label_alone = "SNES - add Arcade version to use";
    m.other_label = "Switch to Arcade";
    m.other_help = "The 1989 arcade game: same settings, same controls";
    m.add_other_label = "Add Arcade Version";
    m.add_other_help = "Choose your arcade romset (korvane.zip) to add it";
    m.switched_toast = "SNES version";
    m.add_other_toast = "Choose your arcade romset (korvane.zip)";
    m.join_note = "Start at the title, Select to join; pick letters for your name, then EXIT";
    m.join_hint = "Start at the title, Select to join   Pick letters for your name, then EXIT   "
                  "Buy upgrades in the shop, then race   ";
    m.coin_action = "Start";
    m.attract_hint = "  Start";
    m.online_attract_hint = "  Start and join   ";
    m.track_help = "The sixteen tracks of the home version";
    m.wide_audio = "Stereo";
    m.normal_speed = "Normal";
    m.game_rate = "Game Rate (60 Hz)";
    m.trial_layouts = 16;
    // The arcade board leaves this off because each of its layouts can be raced in reverse; here
    // the choice depends on the layout.
    m.reverse_by_layout = true;
    m.how_to_play = console_how_to_play;
    m.play_hint = console_play_hint;
    return m;
}

}  // namespace korvane
