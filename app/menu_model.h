// The menus as data: every page's lines, the help texts and bar levels, the
// launch entries, the board view and the hint-bar text.
//
// Everything here reads one record of facts that the App fills afresh for each
// call and returns new values; nothing is drawn, changed or cached, so every
// page shows the state of the moment it is built.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/edition_menu.h"
#include "app/time_trial.h"
#include "config/best_times.h"
#include "config/config.h"
#include "config/mods.h"
#include "present/capture_mode.h"
#include "present/input.h"
#include "present/pad_info.h"
#include "present/pad_kind.h"
#include "ui/board_view.h"

namespace korvane {

// The menu page shown; None is no menu. The values are fixed: the App and the
// UI script compare them with numbers.
enum class MenuPage : int32_t {
    None = 0,
    Paused = 1,
    Options = 2,
    Display = 3,
    Sound = 4,
    Controls = 5,
    Players = 6,
    Gameplay = 7,
    HowToPlay = 8,
    KeyboardKeys = 9,
    ControllerButtons = 10,
    OnlinePlay = 11,
    Mods = 12,
    RetroAchievements = 13,
    AddMods = 14,
    TrialChoice = 15,
    TrialResults = 16,
    BestTimes = 17,
};
inline constexpr int32_t kMenuPageCount = 18;

// What a menu line does. The values are fixed (BindLeft + bind is one binding).
enum class MenuItem : int32_t {
    Resume = 0,
    SaveState = 1,
    LoadState = 2,
    Options = 3,
    ControllerTest = 4,
    ExitGame = 5,
    Display = 6,
    Sound = 7,
    Controls = 8,
    Players = 9,
    Gameplay = 10,
    HowToPlay = 11,
    Info = 12,
    ControlHints = 13,
    View = 14,
    Scale = 15,
    Scanlines = 16,
    FrameBlend = 17,
    PixelFilter = 18,
    CrtLook = 19,
    Brightness = 20,
    Contrast = 21,
    Colour = 22,
    MenuSize = 23,
    Border = 24,
    FrameLimit = 25,
    SoundCharacter = 26,
    Stereo = 27,
    AudioLatency = 28,
    Gamma = 29,
    ColourBlind = 30,
    Output = 31,
    Vsync = 32,
    Fullscreen = 33,
    GameSpeed = 34,
    Volume = 35,
    PauseInBackground = 36,
    Rewind = 37,
    RunAhead = 38,
    Steering = 39,
    SteerSensitivity = 40,
    InvertGyro = 41,
    Rumble = 42,
    Player1 = 43,
    Player2 = 44,
    Player3 = 45,
    ArcadeRevision = 46,
    StatsOverlay = 47,
    RecompiledCode = 48,
    KeyboardKeys = 49,
    ControllerButtons = 50,
    Version = 51,
    HdPack = 52,
    DumpTiles = 53,
    Shader = 54,
    ShaderPreset = 55,
    RetroAchievements = 56,  // the OPTIONS line that opens the page
    RaEnabled = 57,
    RaUser = 58,
    RaPassword = 59,
    SignIn = 60,
    SignOut = 61,
    OnlinePlay = 62,
    Host = 63,
    Address = 64,
    Join = 65,
    InputDelay = 66,
    Leave = 67,
    Mods = 68,
    Mod = 69,
    OpenModsFolder = 70,
    AddMods = 71,
    ModSource = 72,
    LookAgain = 73,
    BindLeft = 74,  // to 80: BindLeft + the Bind value
    BindView = 80,
    ResetBindings = 81,
    Track = 82,
    Direction = 83,
    Start = 84,
    BestTimes = 85,
    RaceAgain = 86,    // "Restart Run" on the PAUSED page of a Time Trial
    OtherTrack = 87,
    EndTrial = 88,     // "Main Menu" on the results page
    Back = 89,
};
inline constexpr int32_t kMenuItemCount = 90;

// The line of one binding: BindLeft + the Bind value.
constexpr MenuItem bind_item(Bind bind) {
    return static_cast<MenuItem>(static_cast<int32_t>(MenuItem::BindLeft) + static_cast<int32_t>(bind));
}

using MenuLines = std::vector<std::pair<MenuItem, MenuLine>>;

// A modulo that stays in 0 .. n - 1 for negative values too: a choice
// stepped past either end of its list.
constexpr int wrap(int value, int n) { return ((value % n) + n) % n; }

// The text field being typed into.
enum class TypingField : int32_t { None = 0, Address = 1, User = 2, Password = 3 };

// The Time Trial as the menus see it.
struct TrialFacts {
    TrialState state = TrialState::None;
    int32_t track = 4;      // the chosen track index
    bool reverse = false;   // the reverse choice
    int32_t time = 0;       // the last run's time, in the edition's unit
    int32_t place = -1;     // its place among the best times, -1 none
    const BestTimes* best = nullptr;  // null reads as no times at all
    // Bit i: SNES track i has a reverse race. All set without a SNES machine.
    uint32_t reverse_races = 0xFFFF;
    // The edition's layout names and race-time text. A missing function or
    // name reads "?"; a missing time text empty.
    std::function<const char*(int)> layout_name;
    std::function<std::string(int)> time_text;
};

// What the App knows at the moment of the call. Collections are borrowed and
// must outlive the call; a null settings pointer reads as the defaults.
struct MenuFacts {
    // ---- the menus ----
    MenuPage page = MenuPage::None;
    int32_t cursor = 0;
    int32_t launch_cursor = 0;
    int32_t slot = 1;              // of Save State and Load State
    std::string slot_label;        // App::slot_label(slot)
    TypingField typing = TypingField::None;

    const Settings* settings = nullptr;

    // ---- edition and machines ----
    // The active edition's texts and choices; the arcade's without one.
    EditionMenu edition;  // the active edition's, or the arcade's before a game
    bool machine_active = false;
    bool other_exists = false;     // the edition not in play is loaded
    bool ra_game_loaded = false;   // an edition RetroAchievements follows is loaded
    int32_t players = 3;           // players() of the active machine, 3 without one
    int32_t complete_versions = 0;  // complete versions in the last romset report
    std::string edition_label;     // App::edition_label()

    // ---- input ----
    std::span<const PadInfo> pads;  // seat order
    int32_t assign_seat = -1;
    int32_t capture_target = -1;    // the Bind being captured, -1 none
    CaptureMode capture_mode = CaptureMode::None;
    Input::ButtonNames buttons;
    PadKind pad_kind = PadKind::Standard;  // of the first open pad

    // ---- picture and window ----
    bool dumping_tiles = false;
    bool shader_error = false;     // the last shader load left an error text
    bool hd_pack_error = false;    // the last HD-pack load left an error text
    bool fullscreen = false;       // the window's own flag
    bool television = false;
    std::string mods_dir;          // UTF-8

    // ---- mods ----
    std::span<const ModInfo> mods;
    std::span<const ModSource> mod_sources;
    std::span<const std::string> mods_not_applied;
    std::string mod_job;  // "Looking for mods..." or "Adding <name>..." while one runs

    // ---- online play ----
    bool online = false;            // a session exists
    bool hosting_connecting = false;  // it is still connecting and this side hosts
    int32_t hosting_port = 0;       // the port hosted on (--host may name one other than the setting's)
    std::string net_status;         // App::net_status()
    std::string local_addresses;    // joined with ", "; read only while hosting_connecting

    // ---- RetroAchievements ----
    bool ra_started = false;        // started at start-up
    int32_t ra_status = 0;
    std::string ra_user;            // the signed-in user
    std::string ra_game;
    std::string ra_summary;
    std::string typed_user;         // the user name being entered
    // Characters of the password being entered: the page shows only stars, so
    // the password itself never leaves the App.
    size_t typed_password_cells = 0;

    TrialFacts trial;

    // ---- the game, for the hints ----
    bool attract = false;           // App::attract_mode()
    bool racing = false;            // the active edition's watcher reports a race
    bool birth_year_screen = false;  // GameEdition::birth_year_screen()
};

// The service whose address the RETROACHIEVEMENTS page names.
inline constexpr const char* kRetroAchievementsSite = "https://retroachievements.org";

const char* page_title(MenuPage page);       // "" for None and unknown pages
const char* page_board_name(MenuPage page);  // ""  for None and unknown pages

// The current page's lines; empty for None and any value outside the pages.
MenuLines menu_items(const MenuFacts& facts);
// The index of the first line of that item, -1 when the page has none.
int32_t item_index(const MenuLines& lines, MenuItem item);

// keys.gas without "Up" and "Down" (the SNES menus use them), joined by ",".
std::string snes_gas_keys(const Settings& settings);

// index names the mod of a Mod line in facts.mods.
std::string item_help(const MenuFacts& facts, MenuItem item, int index);
// 0 to 1, or -1 for an item without a bar.
float item_level(const Settings& settings, MenuItem item);

std::vector<int> launch_ids();
std::vector<MenuLine> launch_lines(const MenuFacts& facts);
// lines are menu_items() with a page open, empty on the launch screen.
BoardView board_view(const MenuFacts& facts, const MenuLines& lines);
// Empty when no machine is active.
std::string control_hint(const MenuFacts& facts);
// The footer of a menu page drawn as a plain menu: its controls.
std::string menu_hint(const MenuFacts& facts);

// The Time Trial's names and keys over the facts.
int32_t trial_layouts(const MenuFacts& facts);
bool trial_has_reverse(const MenuFacts& facts);
int32_t trial_key(const MenuFacts& facts);  // the best-times key of the choice
std::string trial_layout_name(const MenuFacts& facts, int layout);
std::string trial_track_name(const MenuFacts& facts, int key);
std::string trial_time_text(const MenuFacts& facts, int time);

}  // namespace korvane
