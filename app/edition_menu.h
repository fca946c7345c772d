// What one edition's menu pages, launch board and hint bar say and offer.
// Each edition fills one from the tables in edition_menu.cpp; the pages read
// its values and never ask which edition is in play.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

struct MenuFacts;
struct Settings;

// The How to Play page's lines: label and value.
using InfoRows = std::vector<std::pair<std::string, std::string>>;

struct EditionMenu {
    const char* tag = "";          // the board's corner: "ARCADE" or "SNES"
    bool console_board = false;    // the board in the console's colours
    const char* title = "";        // the game in the footer and on the Arcade Revision line
    // The Version line, with the other edition loaded and without it.
    const char* version_label = "";
    const char* version_label_alone = "";
    // Launch entry 6, the other edition: loaded, or to add.
    const char* other_label = "";
    const char* other_help = "";
    const char* add_other_label = "";
    const char* add_other_help = "";
    const char* switched_toast = "";   // on switching to this edition
    const char* add_other_toast = "";  // on asking for the other edition's file
    bool cabinet_help = false;     // the launch entries with a cabinet text of their own show it
    const char* join_note = "";    // How to Play on the board
    const char* join_hint = "";    // How to Play in the hint bar, before "<back> back"
    const char* coin_action = "";  // the launch legend's word for the coin button
    const char* attract_hint = "";         // after the coin button in attract mode
    const char* online_attract_hint = "";  // the same while online
    const char* track_help = "";
    const char* wide_audio = "";    // the Stereo line when on
    const char* normal_speed = "";  // the Game Speed line at 100 %
    const char* game_rate = "";     // the Frame Limit line at the game's own rate
    bool sound_character = false;   // the Sound line
    bool steering = false;          // the Steering, Sensitivity and Invert Gyro lines
    bool revisions = false;         // the Arcade Revision line, when more than one set is complete
    int32_t trial_layouts = 0;
    bool reverse_by_layout = false;  // only the layouts in TrialFacts::reverse_races have a reverse race
    InfoRows (*how_to_play)(const MenuFacts&, const Settings&) = nullptr;
    std::string (*play_hint)(const MenuFacts&) = nullptr;  // the hint bar in play, out of attract mode
};

// The arcade game, its set named by `title`; `entry_screens`: the set has
// the initials, birthdate and country screens (the rev 4 set alone).
EditionMenu arcade_menu(const char* title, bool entry_screens);
// The home version.
EditionMenu snes_menu();

// The pieces the tables point to (menu_how_to_play.cpp, launch_board.cpp).
InfoRows cabinet_how_to_play(const MenuFacts& facts, const Settings& settings);
InfoRows console_how_to_play(const MenuFacts& facts, const Settings& settings);
std::string cabinet_race_hint(const MenuFacts& facts);
std::string cabinet_pick_hint(const MenuFacts& facts);  // the rev 4 set's entry screens, outside races
std::string console_play_hint(const MenuFacts& facts);

}  // namespace korvane
