#include "app/menu_model.h"

#include <algorithm>
#include <initializer_list>

#include "app/menu_options.h"
#include "app/menu_text.h"
#include "files/text.h"
#include "present/bindings.h"
#include "ui/overlay_text.h"

namespace korvane {

using menu_text::on_off;
using menu_text::settings_of;

namespace {

struct PageNames {
    const char* title;
    const char* board;
};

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
    return kPages[p > 0 && p < kMenuPageCount ? p : 0];
}

// Device names are cut at code points so that no UTF-8 sequence is broken.
constexpr size_t kDeviceShown = 28;
constexpr size_t kDeviceCut = 26;

class Builder {
public:
    Builder(MenuLines& out, const MenuFacts& facts, const Settings& settings)
        : out_(out), facts_(facts), settings_(settings) {}

    void line(MenuItem item, std::string label, std::string value = {}, bool adjustable = false,
              bool enabled = true) {
        MenuLine l;
        l.label = std::move(label);
        l.value = std::move(value);
        l.adjustable = adjustable;
        l.enabled = enabled;
        out_.emplace_back(item, std::move(l));
    }
    void adjust(MenuItem item, std::string label, std::string value) {
        line(item, std::move(label), std::move(value), true);
    }
    void info(std::string label, std::string value = {}) {
        MenuLine l;
        l.label = std::move(label);
        l.value = std::move(value);
        l.info = true;
        out_.emplace_back(MenuItem::Info, std::move(l));
    }
    void back() { line(MenuItem::Back, "Back"); }
    // Lines of the option table, in the order given.
    void option_lines(std::initializer_list<MenuItem> items) {
        for (MenuItem item : items) {
            const MenuOption& o = *menu_option(item);
            adjust(item, o.label, o.value(facts_, settings_));
        }
    }

private:
    MenuLines& out_;
    const MenuFacts& facts_;
    const Settings& settings_;
};

std::string device_text(const std::string& device) {
    if (device.empty()) return "System Default";
    if (overlay_text::cells(device) <= kDeviceShown) return device;
    return overlay_text::cut_cells(device, kDeviceCut) + "..";
}

std::string shader_folder(const std::string& shader) {
    const size_t slash = shader.rfind('/');
    return slash == std::string::npos ? "(top)" : shader.substr(0, slash);
}

std::string shader_preset(const std::string& shader) {
    const size_t slash = shader.rfind('/');
    std::string name = slash == std::string::npos ? shader : shader.substr(slash + 1);
    static constexpr std::string_view kExt = ".slangp";
    if (name.size() > kExt.size() && name.ends_with(kExt)) name.resize(name.size() - kExt.size());
    return name;
}

const std::string& key_list(const Settings& s, Bind bind) { return s.keys[static_cast<size_t>(bind)]; }

void paused(const MenuFacts& f, Builder& b) {
    if (f.trial.state != TrialState::None) {
        b.line(MenuItem::Resume, "Resume");
        b.line(MenuItem::RaceAgain, "Restart Run");
        b.line(MenuItem::Options, "Options");
        b.line(MenuItem::HowToPlay, "How to Play");
        b.line(MenuItem::OtherTrack, "Choose Another Track");
        b.line(MenuItem::EndTrial, "End Time Trial");
        b.line(MenuItem::ExitGame, "Exit Game");
        return;
    }
    b.line(MenuItem::Resume, "Resume");
    b.adjust(MenuItem::SaveState, "Save State", "Slot " + std::to_string(f.slot));
    // Always choosable: Left/Right pick another slot; loading an empty one is refused with a toast.
    b.adjust(MenuItem::LoadState, "Load State", f.slot_label);
    b.line(MenuItem::Options, "Options");
    b.line(MenuItem::HowToPlay, "How to Play");
    b.adjust(MenuItem::Version, "Version", f.edition_label);
    b.line(MenuItem::ControllerTest, "Controller Test");
    b.line(MenuItem::ExitGame, "Exit Game");
}

void options(Builder& b) {
    b.line(MenuItem::Display, "Display");
    b.line(MenuItem::Sound, "Sound");
    b.line(MenuItem::Controls, "Controls");
    b.line(MenuItem::Players, "Players");
    b.line(MenuItem::Gameplay, "Gameplay");
    b.line(MenuItem::OnlinePlay, "Online Play");
    b.line(MenuItem::Mods, "Mods");
    b.line(MenuItem::RetroAchievements, "RetroAchievements");
    b.line(MenuItem::HowToPlay, "How to Play");
    b.back();
}

void display(const MenuFacts& f, const Settings& s, Builder& b) {
    b.option_lines({MenuItem::View, MenuItem::Scale, MenuItem::PixelFilter, MenuItem::CrtLook, MenuItem::Scanlines,
               MenuItem::Brightness, MenuItem::Contrast, MenuItem::Colour, MenuItem::Gamma, MenuItem::ColourBlind,
               MenuItem::FrameBlend, MenuItem::Border});

    std::string pack = s.hd_pack.empty() ? "Off" : s.hd_pack;
    if (!s.hd_pack.empty() && f.hd_pack_error) pack += " (not loaded)";
    b.adjust(MenuItem::HdPack, "HD Tile Pack (Enhanced)", std::move(pack));
    b.adjust(MenuItem::DumpTiles, "Dump Tiles for Packs", on_off(f.dumping_tiles));

    std::string shader = s.shader.empty() ? "Off" : shader_folder(s.shader);
    if (!s.shader.empty() && f.shader_error) shader += " (not loaded)";
    b.adjust(MenuItem::Shader, "Shader (Enhanced)", std::move(shader));
    if (!s.shader.empty()) b.adjust(MenuItem::ShaderPreset, "Shader Preset", shader_preset(s.shader));

    b.option_lines({MenuItem::Vsync, MenuItem::FrameLimit, MenuItem::Fullscreen, MenuItem::MenuSize,
               MenuItem::StatsOverlay});
    b.back();
}

void sound(const MenuFacts& f, const Settings& s, Builder& b) {
    b.option_lines({MenuItem::Volume});
    if (f.edition.sound_character) b.option_lines({MenuItem::SoundCharacter});
    b.option_lines({MenuItem::Stereo, MenuItem::AudioLatency});
    b.adjust(MenuItem::Output, "Output", device_text(s.audio_device));
    b.back();
}

void controls(const MenuFacts& f, Builder& b) {
    if (f.edition.steering) b.option_lines({MenuItem::Steering, MenuItem::SteerSensitivity, MenuItem::InvertGyro});
    b.option_lines({MenuItem::Rumble});
    b.line(MenuItem::KeyboardKeys, "Keyboard Keys");
    b.line(MenuItem::ControllerButtons, "Controller Buttons");
    b.line(MenuItem::ControllerTest, "Controller Test");
    b.back();
}

void players(const MenuFacts& f, Builder& b) {
    const int32_t seats = std::min(f.players, 3);
    for (int32_t k = 0; k < seats; ++k) {
        std::string value;
        if (f.assign_seat == k) {
            value = "Press a button...";
        } else {
            value = static_cast<size_t>(k) < f.pads.size() ? f.pads[k].name : "No controller";
            if (k == 0) value += f.pads.empty() ? " (keyboard)" : " + keyboard";
        }
        b.adjust(static_cast<MenuItem>(static_cast<int32_t>(MenuItem::Player1) + k), "Player " + std::to_string(k + 1),
                 std::move(value));
    }
    b.back();
}

void gameplay(const MenuFacts& f, Builder& b) {
    b.option_lines({MenuItem::GameSpeed, MenuItem::Rewind, MenuItem::RunAhead, MenuItem::PauseInBackground,
               MenuItem::ControlHints});
    if (f.edition.revisions && f.complete_versions > 1)
        b.adjust(MenuItem::ArcadeRevision, "Arcade Revision (restarts)", f.edition.title);
    b.option_lines({MenuItem::RecompiledCode});
    b.back();
}

std::string steer_keys(const Settings& s) {
    return keys_label(key_list(s, Bind::Left)) + " / " + keys_label(key_list(s, Bind::Right));
}

void how_to_play(const MenuFacts& f, const Settings& s, Builder& b) {
    for (auto& [label, value] : f.edition.how_to_play(f, s)) b.info(std::move(label), std::move(value));
    b.back();
}

MenuItem bind_item(int bind) { return static_cast<MenuItem>(static_cast<int32_t>(MenuItem::BindLeft) + bind); }

void keyboard_keys(const MenuFacts& f, const Settings& s, Builder& b) {
    for (int bind = 0; bind <= static_cast<int>(Bind::Rewind); ++bind) {
        b.line(bind_item(bind), bind_title(static_cast<Bind>(bind)),
               f.capture_target == bind ? "Press a key..." : keys_label(s.keys[bind]));
    }
    b.line(MenuItem::ResetBindings, "Reset to Defaults");
    b.back();
}

void controller_buttons(const MenuFacts& f, const Settings& s, Builder& b) {
    for (int bind = static_cast<int>(Bind::Gas); bind <= static_cast<int>(Bind::View); ++bind) {
        b.line(bind_item(bind), bind_title(static_cast<Bind>(bind)),
               f.capture_target == bind ? "Press a button..." : pad_label(s.pad[bind], f.pad_kind));
    }
    b.line(MenuItem::ResetBindings, "Reset to Defaults");
    b.back();
}

void online_play(const MenuFacts& f, const Settings& s, Builder& b) {
    if (f.online) {
        b.info(f.net_status);
        if (f.hosting_connecting) {
            if (!f.local_addresses.empty()) b.info("Your address here: " + f.local_addresses);
            b.info("Over the internet, forward UDP port " + std::to_string(f.hosting_port) + " to this computer.");
        }
        b.line(MenuItem::Leave, "Leave");
        b.back();
        return;
    }
    b.info("Race a friend over the internet or a home network.");
    b.info("One hosts; the other joins with the host's address.");
    b.line(MenuItem::Host, "Host a Game", "Port " + std::to_string(s.online_port));
    if (f.typing == TypingField::Address)
        b.line(MenuItem::Address, "Address (Enter: done)", s.online_address + "_");
    else
        b.line(MenuItem::Address, "Address to Join", s.online_address.empty() ? "(type it)" : s.online_address);
    b.line(MenuItem::Join, "Join", {}, false, !s.online_address.empty());
    b.option_lines({MenuItem::InputDelay});
    b.back();
}

std::string mod_label(const ModInfo& mod) {
    std::string label;
    label.reserve(mod.name.size() + mod.version.size() + 10);
    label += mod.name;
    if (!mod.version.empty()) {
        label += ' ';
        label += mod.version;
    }
    if (mod.snes_patches.empty())
        label += " (arcade)";
    else if (mod.arcade_patches.empty())
        label += " (SNES)";
    else
        label += " (both)";
    return label;
}

void mods(const MenuFacts& f, const Settings& s, Builder& b) {
    if (f.mods.empty()) {
        b.info("No mods yet. Put each mod in its own folder in the mods folder:");
        b.info(f.mods_dir);
    } else {
        b.info("Switching a mod restarts the game.");
        b.info("Modded games keep their own saves; achievements count as Casual.");
        std::vector<std::string> enabled = split_mod_list(s.mods_enabled);
        std::sort(enabled.begin(), enabled.end());
        for (const ModInfo& mod : f.mods) {
            const bool on = std::binary_search(enabled.begin(), enabled.end(), mod.id);
            b.line(MenuItem::Mod, mod_label(mod), on_off(on), true, !f.online);
        }
    }
    const size_t shown = std::min<size_t>(f.mods_not_applied.size(), 3);
    for (size_t i = 0; i < shown; ++i) b.info("Not applied: " + f.mods_not_applied[i]);
    b.line(MenuItem::AddMods, "Add Mods...", {}, false, !f.online);
    if (!f.television) b.line(MenuItem::OpenModsFolder, "Open Mods Folder");
    b.back();
}

std::string typed(const std::string& text, bool typing) { return typing ? text + "_" : text; }

void retro_achievements(const MenuFacts& f, const Settings& s, Builder& b) {
    b.info(std::string("Powered by RetroAchievements (") + kRetroAchievementsSite + ")");
    b.info("Its achievements for the SNES version, in casual mode.");
    b.option_lines({MenuItem::RaEnabled});
    if (s.retroachievements != f.ra_started) {
        b.info(s.retroachievements ? "On from the next time the game starts." : "Off from the next start.");
    } else if (f.ra_started) {
        if (f.ra_status != 1 && f.ra_status != 2) {
            b.info("Signed in as " + f.ra_user);
            switch (f.ra_status) {
            case 5: b.info(f.ra_game + ": " + f.ra_summary); break;
            case 4: b.info("Looking up the game..."); break;
            case 6: b.info("RetroAchievements doesn't know this copy of the game."); break;
            default:
                b.info(f.ra_game_loaded ? "Play the SNES version to start." : "Add the SNES version to play for them.");
                break;
            }
            b.line(MenuItem::SignOut, "Sign Out");
        } else {
            const bool user_typing = f.typing == TypingField::User;
            if (user_typing)
                b.line(MenuItem::RaUser, "User Name (Enter: done)", typed(f.typed_user, true));
            else
                b.line(MenuItem::RaUser, "User Name", f.typed_user.empty() ? "(type it)" : f.typed_user);
            const bool pass_typing = f.typing == TypingField::Password;
            std::string stars(f.typed_password_cells, '*');
            if (pass_typing)
                stars += "_";
            else if (stars.empty())
                stars = "(type it)";
            b.line(MenuItem::RaPassword, pass_typing ? "Password (Enter: done)" : "Password", std::move(stars));
            if (f.ra_status == 2)
                b.line(MenuItem::SignIn, "Signing In...", {}, false, false);
            else
                b.line(MenuItem::SignIn, "Sign In", {}, false, !f.typed_user.empty() && f.typed_password_cells > 0);
            b.info("The password is sent once; only RetroAchievements' token is kept.");
        }
    }
    b.back();
}

void add_mods(const MenuFacts& f, Builder& b) {
    if (!f.mod_job.empty()) {
        // The sources are stale until the search or install ends.
        b.info(f.mod_job);
        b.line(MenuItem::LookAgain, "Look Again");
        b.back();
        return;
    }
    if (f.mod_sources.empty()) {
        b.info("No mods found in Downloads or on a USB stick or SD card.");
        b.info("A mod is a folder with a mod.ini or patches, a .zip of one, or a lone .ips or .bps patch.");
    } else {
        b.info("Pick a mod to copy it into the game. Then switch it on in Mods.");
    }
    for (const ModSource& source : f.mod_sources) {
        std::string label = source.name;
        if (source.kind == kModSourceZip) label += " (zip)";
        if (source.kind == kModSourcePatch) label += " (patch)";
        b.line(MenuItem::ModSource, std::move(label), source.place);
    }
    b.line(MenuItem::LookAgain, "Look Again");
    b.back();
}

const std::vector<BestTimes::Entry>& times_of(const MenuFacts& f, int32_t key) {
    static const std::vector<BestTimes::Entry> kNone;
    return f.trial.best ? f.trial.best->list(key) : kNone;
}

void trial_choice(const MenuFacts& f, Builder& b) {
    const int32_t key = trial_key(f);
    const std::vector<BestTimes::Entry>& times = times_of(f, key);
    b.adjust(MenuItem::Track, "Track", trial_layout_name(f, f.trial.track));
    const char* direction = !trial_has_reverse(f) ? "Forward only" : f.trial.reverse ? "Reverse" : "Forward";
    b.adjust(MenuItem::Direction, "Direction", direction);
    b.line(MenuItem::Start, "Start");
    b.line(MenuItem::BestTimes, "Best Times");
    b.back();
    const std::string track = trial_track_name(f, key);
    if (times.empty()) {
        b.info("No times on " + track + " yet.");
        b.info("Four laps alone in a new player's stock truck,");
        b.info("so times can be compared.");
        return;
    }
    b.info("Best on " + track + ":");
    for (size_t k = 0; k < times.size(); ++k)
        b.info(std::to_string(k + 1) + ".  " + trial_time_text(f, times[k].time) + "   " + times[k].date);
}

void trial_results(const MenuFacts& f, Builder& b) {
    const int32_t key = trial_key(f);
    const std::vector<BestTimes::Entry>& times = times_of(f, key);
    b.info(trial_track_name(f, key), trial_time_text(f, f.trial.time));
    if (f.trial.place == 0)
        b.info("A new best time!");
    else if (!times.empty())
        b.info("Best", trial_time_text(f, times.front().time));
    if (f.trial.place > 0)
        b.info("Among your best times:",
               std::to_string(f.trial.place + 1) + " of " + std::to_string(times.size()));
    b.line(MenuItem::RaceAgain, "Race Again");
    b.line(MenuItem::OtherTrack, "Choose Another Track");
    b.line(MenuItem::EndTrial, "Main Menu");
}

void best_times(const MenuFacts& f, Builder& b) {
    const int32_t layouts = trial_layouts(f);
    auto best = [&](int32_t key) {
        const std::vector<BestTimes::Entry>& times = times_of(f, key);
        return times.empty() ? std::string("--:--.--") : trial_time_text(f, times.front().time);
    };
    for (int32_t i = 0; i < layouts; ++i) {
        const bool reverse = !f.edition.reverse_by_layout || ((f.trial.reverse_races >> i) & 1u);
        b.info(trial_layout_name(f, i), best(i) + "   R " + (reverse ? best(i + layouts) : std::string(8, ' ')));
    }
    b.back();
}

}  // namespace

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

const char* page_title(MenuPage page) { return names_of(page).title; }
const char* page_board_name(MenuPage page) { return names_of(page).board; }

MenuLines menu_items(const MenuFacts& facts) {
    MenuLines lines;
    lines.reserve(32 + facts.mods.size() + facts.mod_sources.size());
    const Settings& s = settings_of(facts);
    Builder b(lines, facts, s);
    switch (facts.page) {
    case MenuPage::Paused: paused(facts, b); break;
    case MenuPage::Options: options(b); break;
    case MenuPage::Display: display(facts, s, b); break;
    case MenuPage::Sound: sound(facts, s, b); break;
    case MenuPage::Controls: controls(facts, b); break;
    case MenuPage::Players: players(facts, b); break;
    case MenuPage::Gameplay: gameplay(facts, b); break;
    case MenuPage::HowToPlay: how_to_play(facts, s, b); break;
    case MenuPage::KeyboardKeys: keyboard_keys(facts, s, b); break;
    case MenuPage::ControllerButtons: controller_buttons(facts, s, b); break;
    case MenuPage::OnlinePlay: online_play(facts, s, b); break;
    case MenuPage::Mods: mods(facts, s, b); break;
    case MenuPage::RetroAchievements: retro_achievements(facts, s, b); break;
    case MenuPage::AddMods: add_mods(facts, b); break;
    case MenuPage::TrialChoice: trial_choice(facts, b); break;
    case MenuPage::TrialResults: trial_results(facts, b); break;
    case MenuPage::BestTimes: best_times(facts, b); break;
    default: break;
    }
    return lines;
}

int32_t item_index(const MenuLines& lines, MenuItem item) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].first == item) return static_cast<int32_t>(i);
    return -1;
}

std::string snes_gas_keys(const Settings& settings) {
    const std::string& list = key_list(settings, Bind::Gas);
    std::string out;
    for (const std::string_view piece : split(list, ',')) {
        const std::string_view name = trim(piece, " \t");
        if (!name.empty() && name != "Up" && name != "Down") {
            if (!out.empty()) out += ',';
            out += name;
        }
    }
    return out;
}

int32_t trial_layouts(const MenuFacts& facts) { return facts.edition.trial_layouts; }

bool trial_has_reverse(const MenuFacts& facts) {
    const int32_t track = facts.trial.track;
    if (!facts.edition.reverse_by_layout) return true;
    return track >= 0 && track < 32 && ((facts.trial.reverse_races >> track) & 1u);
}

int32_t trial_key(const MenuFacts& facts) {
    int32_t key = facts.trial.track;
    if (facts.trial.reverse && trial_has_reverse(facts)) key += trial_layouts(facts);
    return key;
}

std::string trial_layout_name(const MenuFacts& facts, int layout) {
    const char* name = facts.trial.layout_name ? facts.trial.layout_name(layout) : nullptr;
    return name ? name : "?";
}

std::string trial_track_name(const MenuFacts& facts, int key) {
    const int32_t layouts = trial_layouts(facts);
    if (key < 0) return "?";
    std::string name = trial_layout_name(facts, key % layouts);
    if (key >= layouts && name != "?") name += " (reverse)";
    return name;
}

std::string trial_time_text(const MenuFacts& facts, int time) {
    return facts.trial.time_text ? facts.trial.time_text(time) : std::string();
}

}  // namespace korvane
