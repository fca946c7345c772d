// The player's settings record and its "config.ini".
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/present_settings.h"
#include "config/settings_enums.h"
#include "files/files.h"

namespace korvane {

using BindTexts = std::array<std::string, kBindCount>;

// In Bind order.
BindTexts default_keys();
BindTexts default_pad_buttons();

// Every option the player can change. The comments name the config keys; the
// ranges and words the file is read with are in config/settings_table.h.
struct Settings {
    std::string romset;                           // romset
    std::string game_version;                     // game.version: a set name or empty
    std::string snes;                             // snes
    bool original_view = false;                   // view: "original" / "enhanced"
    bool fullscreen = false;                      // fullscreen
    bool vsync = true;                            // vsync
    FrameLimit frame_limit = FrameLimit::Screen;  // video.frame_limit
    double speed_percent = 100.0;                 // speed_percent
    bool show_hud = false;                        // show_hud
    PresentSettings enhanced;                     // enhanced.*
    int32_t ui_scale = 100;                       // ui.scale
    bool ui_hints = true;                         // ui.hints
    ColourFilter colour_filter = ColourFilter::None;  // colour_filter
    bool pause_unfocused = true;                  // play.pause_unfocused
    SteerMode steer_mode = SteerMode::Stick;      // steer.mode
    int32_t steer_sensitivity = 100;              // steer.sensitivity
    bool steer_invert = false;                    // steer.invert
    BindTexts keys = default_keys();              // keys.<bind>; keys.view is never stored
    BindTexts pad = default_pad_buttons();        // pad.<bind>; pad.left, pad.right never stored
    int32_t audio_volume = 80;                    // audio.volume
    SoundCharacter audio_character = SoundCharacter::Clean;  // audio.character
    bool audio_wide = false;                      // audio.stereo: "wide" / "mono"
    int32_t audio_latency = 1;                    // audio.latency: 0 low, 1 normal, 2 safe
    std::string audio_device;                     // audio.device, empty for the default
    std::string hd_pack;                          // enhanced.hd_pack, empty for none
    std::string shader;                           // enhanced.shader, empty for none
    bool retroachievements = false;               // retroachievements.enabled
    int32_t online_port = 47800;                  // online.port
    std::string online_address;                   // online.address
    int32_t online_delay = 2;                     // online.delay, in frames
    std::string mods_enabled;                     // mods.enabled
    bool recompile = true;                        // cpu.recompile
    int32_t rumble = 75;                          // controls.rumble
    bool rewind = true;                           // play.rewind
    int32_t run_ahead = 0;                        // play.run_ahead

    bool operator==(const Settings&) const = default;
};

// The whole file text save_settings writes (101 lines). Bytes below 0x20 are
// dropped from texts so that no value can start a line of its own.
std::string settings_text(const Settings& settings);

// Applies the known keys of a file's text over the record; never fails.
void apply_settings_text(std::string_view text, Settings& settings);

// True when the file was written and put in place; the old file stays whole otherwise.
bool save_settings(const std::filesystem::path& file, const Settings& settings);
// save_settings with the failed step and the system's reason.
WriteOutcome write_settings(const std::filesystem::path& file, const Settings& settings);

// The most a "config.ini" may hold; the default file is about 3 KiB.
inline constexpr uint64_t kSettingsFileLimit = 1u << 20;

// False when the file cannot be read (the record is then untouched): missing,
// or not a regular file, or over the limit, which get a line in the log.
bool load_settings(const std::filesystem::path& file, Settings& settings, const ReadLog& log = {});
// load_settings with the read's outcome.
ReadOutcome read_settings(const std::filesystem::path& file, Settings& settings, const ReadLog& log = {});
// A regular file that could not be read or is too large: the user's
// settings may be in it, so no save may replace it (a FIFO or folder holds none).
bool holds_lost_settings(const ReadOutcome& read);

}  // namespace korvane
