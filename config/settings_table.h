// Every stored setting once, in the order of "config.ini": the lines above it,
// its key, its field, its range or its words. The writer walks the table to
// print the file and the reader walks it to apply the keys a file holds, as one
// serialize function serves both the saving and the loading of a state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"

namespace korvane::settings_table {

// The words of a field held as a small number: an enumeration, a two-way
// choice kept in a bool, or a level. A value outside the words is written as
// the fallback's word; a word not in the list is read as the fallback too,
// unless the field keeps what it held.
struct Words {
    std::span<const char* const> words;
    int32_t fallback = 0;
    bool unknown_keeps = false;
};

inline constexpr const char* kViewWords[] = {"enhanced", "original"};
inline constexpr const char* kBorderWords[] = {"black", "blurred"};
inline constexpr const char* kStereoWords[] = {"mono", "wide"};
inline constexpr const char* kLatencyWords[] = {"low", "normal", "safe"};

inline constexpr Words kScaleMode{kScaleModeWords, 0, true};
inline constexpr Words kFilterMode{kFilterModeWords, 0, true};
inline constexpr Words kSteerMode{kSteerModeWords, 0, true};
inline constexpr Words kFrameLimit{kFrameLimitWords, 0, true};
inline constexpr Words kColourFilter{kColourFilterWords, 0, true};
inline constexpr Words kSoundCharacter{kSoundCharacterWords};
inline constexpr Words kView{kViewWords};
inline constexpr Words kBorder{kBorderWords};
inline constexpr Words kStereo{kStereoWords};
inline constexpr Words kLatency{kLatencyWords, 1};

inline std::string bind_key(const char* group, int bind) {
    return std::string(group) + "." + bind_id(static_cast<Bind>(bind));
}

// The walker has, each taking the key first (a std::string_view) and the field
// (of S's constness):
//   comment(line), blank()                  lines of the file only
//   text(key, std::string&)                 taken as it is
//   flag(key, bool&)                        1 / 0; on, yes, true / off, no, false
//   integer(key, int32_t&, lo, hi)          leading digits, clamped
//   whole(key, int32_t&, lo, hi)            a decimal number, clamped, cut to whole
//   number(key, double&, lo, hi)            a decimal number, clamped
//   choice(key, field&, const Words&)       one of the words
//   legacy(key, FilterMode&, on, off)       read only: a flag word picks on or off
template <typename Walker, typename S>
void walk(Walker& w, S& s) {
    auto& e = s.enhanced;
    w.comment("# Korvane Player settings. Most can also be changed in the game's Options menu.");
    w.blank();
    w.comment("# Game");
    w.comment("# Your romset (korvane.zip or its folder), as last opened.");
    w.text("romset", s.romset);
    w.comment("# Which version to play when several romsets are found: korvane, korvane3, korvanem, "
              "korvanem2p, or empty for automatic.");
    w.text("game.version", s.game_version);
    w.comment("# Your SNES cartridge dump (Korvane Rally (USA): .sfc, .smc or a zip of one), as last "
              "opened.");
    w.text("snes", s.snes);
    w.comment("# Run the game's code recompiled (1) or on the interpreter only (0). It plays the same "
              "either way.");
    w.flag("cpu.recompile", s.recompile);
    w.blank();
    w.comment("# Display");
    w.comment("# original: as the arcade showed it. enhanced: with the enhanced.* settings below. F1 "
              "switches.");
    w.choice("view", s.original_view, kView);
    w.flag("fullscreen", s.fullscreen);
    w.flag("vsync", s.vsync);
    w.comment("# screen: the display's rate. game: the arcade's 65.96 Hz. off: as fast as possible.");
    w.choice("video.frame_limit", s.frame_limit, kFrameLimit);
    w.comment("# none, protan, deutan or tritan. Stays on in Original View.");
    w.choice("colour_filter", s.colour_filter, kColourFilter);
    w.comment("# Menu and message size, 75 to 200 percent.");
    w.integer("ui.scale", s.ui_scale, 75, 200);
    w.comment("# A bar naming the keys or buttons for the screen you are on (1 or 0).");
    w.flag("ui.hints", s.ui_hints);
    w.comment("# Frame rate and timing on screen (1 or 0).");
    w.flag("show_hud", s.show_hud);
    w.blank();
    w.comment("# Enhanced view");
    w.comment("# integer, fit or stretch.");
    w.choice("enhanced.scale", e.scale, kScaleMode);
    // Files of older versions had an on/off filter; a valid filter word below wins over it.
    w.legacy("enhanced.linear_filter", e.filter, FilterMode::Smooth, FilterMode::Nearest);
    w.comment("# nearest, sharp or smooth.");
    w.choice("enhanced.filter", e.filter, kFilterMode);
    w.flag("enhanced.crt", e.crt);
    w.comment("# 0 to 100.");
    w.integer("enhanced.scanlines", e.scanlines, 0, 100);
    w.comment("# -50 to 50.");
    w.integer("enhanced.brightness", e.brightness, -50, 50);
    w.comment("# Percent: contrast 50 to 150, saturation 0 to 200, gamma 50 to 200. 100 is the "
              "arcade's colours.");
    w.integer("enhanced.contrast", e.contrast, 50, 150);
    w.integer("enhanced.saturation", e.saturation, 0, 200);
    w.integer("enhanced.gamma", e.gamma, 50, 200);
    w.comment("# Blend the last two game frames: smoother on 60 Hz screens, about a frame later.");
    w.flag("enhanced.frame_blend", e.frame_blend);
    w.comment("# black or blurred: what fills the bars beside the picture.");
    w.choice("enhanced.border", e.border, kBorder);
    w.text("enhanced.hd_pack", s.hd_pack);
    w.text("enhanced.shader", s.shader);
    w.flag("retroachievements.enabled", s.retroachievements);
    w.whole("online.port", s.online_port, 1024, 65535);
    w.text("online.address", s.online_address);
    w.whole("online.delay", s.online_delay, 0, 6);
    w.text("mods.enabled", s.mods_enabled);
    w.blank();
    w.comment("# Sound");
    w.comment("# 0 to 100.");
    w.integer("audio.volume", s.audio_volume, 0, 100);
    w.comment("# clean or cabinet (the arcade speaker's softer top end).");
    w.choice("audio.character", s.audio_character, kSoundCharacter);
    w.comment("# mono or wide.");
    w.choice("audio.stereo", s.audio_wide, kStereo);
    w.comment("# Output device name, or empty for the system default.");
    w.text("audio.device", s.audio_device);
    w.comment("# low (40 ms), normal (60 ms) or safe (100 ms).");
    w.choice("audio.latency", s.audio_latency, kLatency);
    w.blank();
    w.comment("# Controls");
    w.comment("# stick, gyro or trackpad.");
    w.choice("steer.mode", s.steer_mode, kSteerMode);
    w.comment("# Percent, 10 to 400.");
    w.integer("steer.sensitivity", s.steer_sensitivity, 10, 400);
    w.comment("# Reverse which way tilting steers (1 or 0).");
    w.flag("steer.invert", s.steer_invert);
    w.comment("# Rumble strength, percent; 0 is off.");
    w.integer("controls.rumble", s.rumble, 0, 100);
    w.blank();
    // The view switch is F1 on the keyboard, and the pad's left and right are its stick.
    w.comment("# Keyboard keys (player 1), comma-separated, as SDL names them: Left, Up, Z, Space, "
              "Left Ctrl...");
    for (int b = 0; b < kBindCount; ++b)
        if (b != static_cast<int>(Bind::View)) w.text(bind_key("keys", b), s.keys[b]);
    w.blank();
    w.comment("# Controller buttons (every player): a, b, x, y (south, east, west, north), back, "
              "leftshoulder,");
    w.comment("# rightshoulder, lefttrigger, righttrigger, leftstick, rightstick, dpup, paddle1...; "
              "empty for none.");
    for (int b = static_cast<int>(Bind::Gas); b < kBindCount; ++b) w.text(bind_key("pad", b), s.pad[b]);
    w.blank();
    w.comment("# Gameplay");
    w.comment("# Game speed in percent. 100 is the arcade; anything else counts as Casual for "
              "achievements.");
    w.number("speed_percent", s.speed_percent, 10.0, 400.0);
    w.comment("# Hold R or the left trigger to go back in time (1 or 0).");
    w.flag("play.rewind", s.rewind);
    w.comment("# Frames shown ahead of the game to cut input lag, 0 to 2.");
    w.integer("play.run_ahead", s.run_ahead, 0, 2);
    w.comment("# Open the pause menu when the window loses focus (1 or 0).");
    w.flag("play.pause_unfocused", s.pause_unfocused);
}

}  // namespace korvane::settings_table
