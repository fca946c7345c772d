/*
 * Keeps each simple setting's label, value text and step as one row of a constant table, so that
 * showing a setting and changing it work from the same entry. A row's value function turns the
 * settings, and for some rows the facts, into text, while its step function writes the next value
 * straight into the settings it is given. The helpers above the table supply the two ways of
 * stepping, round a short list or up to a limit, and map values that lie between the listed ones
 * to a position. A second table, worked out at compile time, leads from a menu item to its row;
 * hot keys are found by searching the rows. Nothing here changes after start-up, and effects
 * beyond the setting are only named by the row's follow value, for the caller to carry out.
 */
#include "app/menu_options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "app/menu_text.h"

namespace korvane {

using menu_text::on_off;
using menu_text::percent;

namespace {

using I = MenuItem;
using Follow = OptionFollow;
using F = const MenuFacts&;
using S = const Settings&;

// This and the text tables below are indexed by the setting's numeric value, so the order of the
// texts must follow the order of those values.
constexpr const char* kScaleTexts[] = {"Integer", "Fit", "Stretch"};
constexpr const char* kFilterTexts[] = {"Nearest", "Sharp", "Smooth"};
// Four texts, matching the step of the filter line, which keeps the lowest two bits: Left from Off
// gives -1 & 3 = 3, the last text. A fifth filter would need another way to wrap.
constexpr const char* kColourFilterTexts[] = {"Off", "Protan (red-weak)", "Deutan (green-weak)",
                                              "Tritan (blue-weak)"};
constexpr const char* kLatencyTexts[] = {"Low (40 ms)", "Normal (60 ms)", "Safe (100 ms)"};
constexpr const char* kSteerTexts[] = {"Stick", "Gyro", "Trackpad"};
constexpr const char* kRunAheadTexts[] = {"Off", "1 Frame", "2 Frames"};

// The order must match scanline_position(), whose result plus the direction picks the next level
// from here.
constexpr int32_t kScanlineLevels[3] = {0, 35, 70};
// The order must match speed_position(). Right runs from full speed through the middle entry to
// half and back to full.
constexpr double kGameSpeeds[3] = {100.0, 90.97021472210751, 50.0};

// Like the config words: a value outside the table reads as its first text.
template <size_t N>
std::string table_text(const char* const (&texts)[N], int32_t value) {
    // The sign is tested before the cast to size_t, which would turn -1 into a huge number. With
    // the three filter texts, both -1 and 7 read "Nearest".
    return value >= 0 && static_cast<size_t>(value) < N ? texts[value] : texts[0];
}

// Unlike table_text(), a value past the end reads as the nearest text: a latency of 5 shows the
// last entry, and -2 the first.
template <size_t N>
std::string clamped_text(const char* const (&texts)[N], int32_t value) {
    return texts[std::clamp<int32_t>(value, 0, static_cast<int32_t>(N) - 1)];
}

// Zero stays without a sign, and to_string() already writes the minus: 5 gives "+5", 0 gives "0"
// and -5 gives "-5".
std::string signed_number(int32_t value) {
    return value >= 1 ? "+" + std::to_string(value) : std::to_string(value);
}

// Gamma is stored in hundredths, so 110 reads "1.1". One decimal is enough for the line's own
// steps of 10.
std::string gamma_text(int32_t gamma) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(gamma) / 100.0);
    return text;
}

// 150 and 400 are speeds of their own, not "Half".
std::string speed_text(double speed, const char* normal) {
    // Exact comparison works because 100 and 50 are stored as whole numbers that a double holds
    // exactly. The middle entry of kGameSpeeds is not whole, so it is recognised by its range:
    // anything strictly between 60 and 100 reads as the lock, while 60 itself reads "60%".
    if (speed == 100.0) return normal;
    if (speed > 60.0 && speed < 100.0) return "60 Hz Lock";
    if (speed == 50.0) return "Half";
    return std::to_string(std::lround(speed)) + "%";
}

std::string frame_limit_text(FrameLimit limit, const char* game_rate) {
    if (limit == FrameLimit::Game) return game_rate;
    return limit == FrameLimit::Off ? "Off" : "Screen Rate";
}

template <typename T>
constexpr T cycle3(T value, int dir) {
    // The detour through int lets one helper serve enums and plain integers, and wrap() takes care
    // of the ends: Left from 0 gives wrap(-1, 3) = 2, and Right from 2 gives 0. It fits only
    // settings whose values are 0, 1 and 2.
    return static_cast<T>(wrap(static_cast<int>(value) + dir, 3));
}

constexpr void flip(bool& flag) { flag = !flag; }

// Gives the place in kGameSpeeds to step from, also for speeds not listed there. A speed of 150
// counts as position 2, so Right goes to 100 and Left to the middle entry.
int speed_position(double percent) {
    if (percent == 100.0) return 0;
    if (percent > 60.0 && percent < 100.0) return 1;
    return 2;
}

// Levels between the listed ones count as the next higher one: 20 is position 1, so Right gives
// 70, and 50 is position 2, so Right gives 0.
int scanline_position(int32_t level) { return level <= 0 ? 0 : level <= 35 ? 1 : 2; }

// The lambdas capture nothing, which lets them become plain function pointers in a constant table.
// An item may have one row only, and so may a hot key. Steps that clamp stop at their limits,
// while those through wrap() or cycle3() go round: rumble at 60 is 60 / 25 = 2, so Right gives 3 *
// 25 = 75, and Left from 0 gives 100. The volume key rounds down to a quarter before adding one,
// so 30 becomes 50.
constexpr MenuOption kOptions[] = {
    // ---- DISPLAY ----
    {I::View, "View", [](F, S s) -> std::string { return s.original_view ? "Original" : "Enhanced"; },
     [](Settings& s, int) { flip(s.original_view); }, Follow::View, Action::View},
    {I::Scale, "Scale (Enhanced)",
     [](F, S s) { return table_text(kScaleTexts, static_cast<int32_t>(s.enhanced.scale)); },
     [](Settings& s, int d) { s.enhanced.scale = cycle3(s.enhanced.scale, d); }, Follow::None, Action::Scale},
    {I::PixelFilter, "Pixel Filter (Enhanced)",
     [](F, S s) { return table_text(kFilterTexts, static_cast<int32_t>(s.enhanced.filter)); },
     [](Settings& s, int d) { s.enhanced.filter = cycle3(s.enhanced.filter, d); }},
    {I::CrtLook, "CRT Look (Enhanced)", [](F, S s) -> std::string { return on_off(s.enhanced.crt); },
     [](Settings& s, int) { flip(s.enhanced.crt); }},
    // The key runs through the levels upwards; the line steps between them.
    {I::Scanlines, "Scanlines (Enhanced)",
     [](F, S s) { return s.enhanced.scanlines == 0 ? std::string("Off") : percent(s.enhanced.scanlines); },
     [](Settings& s, int d) {
         // At 70 the position is 2, so Right gives wrap(3, 3) = 0, which is off; Left from off
         // gives 70.
         s.enhanced.scanlines = kScanlineLevels[wrap(scanline_position(s.enhanced.scanlines) + d, 3)];
     },
     Follow::None, Action::Scanlines,
     [](Settings& s) {
         int32_t& level = s.enhanced.scanlines;
         // Levels between the listed ones move up first: 20 and 50 both become 70, and only 70 or
         // more returns to 0. The line's Right step would switch 50 off instead.
         level = level == 0 ? 35 : level < 70 ? 70 : 0;
     }},
    {I::Brightness, "Brightness (Enhanced)", [](F, S s) { return signed_number(s.enhanced.brightness); },
     [](Settings& s, int d) { s.enhanced.brightness = std::clamp(s.enhanced.brightness + 5 * d, -50, 50); }},
    {I::Contrast, "Contrast (Enhanced)", [](F, S s) { return percent(s.enhanced.contrast); },
     [](Settings& s, int d) { s.enhanced.contrast = std::clamp(s.enhanced.contrast + 5 * d, 50, 150); }},
    {I::Colour, "Colour (Enhanced)", [](F, S s) { return percent(s.enhanced.saturation); },
     [](Settings& s, int d) { s.enhanced.saturation = std::clamp(s.enhanced.saturation + 10 * d, 0, 200); }},
    {I::Gamma, "Gamma (Enhanced)", [](F, S s) { return gamma_text(s.enhanced.gamma); },
     [](Settings& s, int d) { s.enhanced.gamma = std::clamp(s.enhanced.gamma + 10 * d, 50, 200); }},
    {I::ColourBlind, "Colour-Blind Filter",
     [](F, S s) { return table_text(kColourFilterTexts, static_cast<int32_t>(s.colour_filter)); },
     [](Settings& s, int d) { s.colour_filter = static_cast<ColourFilter>((static_cast<int>(s.colour_filter) + d) & 3); }},
    {I::FrameBlend, "Frame Blending (Enhanced)", [](F, S s) -> std::string { return on_off(s.enhanced.frame_blend); },
     [](Settings& s, int) { flip(s.enhanced.frame_blend); }, Follow::None, Action::FrameBlend},
    {I::Border, "Border (Enhanced)", [](F, S s) -> std::string { return s.enhanced.border ? "Blurred" : "Black"; },
     [](Settings& s, int) { flip(s.enhanced.border); }},
    {I::Vsync, "VSync", [](F, S s) -> std::string { return on_off(s.vsync); }, [](Settings& s, int) { flip(s.vsync); },
     Follow::Vsync, Action::Vsync},
    {I::FrameLimit, "Frame Limit", [](F f, S s) { return frame_limit_text(s.frame_limit, f.edition.game_rate); },
     [](Settings& s, int d) { s.frame_limit = cycle3(s.frame_limit, d); }},
    // The window's own state, which the setting may not match.
    {I::Fullscreen, "Fullscreen", [](F f, S) -> std::string { return on_off(f.fullscreen); },
     [](Settings& s, int) { flip(s.fullscreen); }, Follow::Fullscreen, Action::Fullscreen},
    {I::MenuSize, "Menu Size", [](F, S s) { return percent(s.ui_scale); },
     [](Settings& s, int d) { s.ui_scale = std::clamp(s.ui_scale + 25 * d, 75, 200); }, Follow::MenuSize},
    {I::StatsOverlay, "Stats Overlay", [](F, S s) -> std::string { return on_off(s.show_hud); },
     [](Settings& s, int) { flip(s.show_hud); }, Follow::None, Action::Hud},

    // ---- SOUND ----
    // The key goes up in quarters and wraps from full to muted.
    {I::Volume, "Volume", [](F, S s) { return s.audio_volume == 0 ? std::string("Muted") : percent(s.audio_volume); },
     [](Settings& s, int d) { s.audio_volume = std::clamp(s.audio_volume + 10 * d, 0, 100); }, Follow::None,
     Action::Volume, [](Settings& s) { s.audio_volume = s.audio_volume > 99 ? 0 : (s.audio_volume / 25) * 25 + 25; }},
    {I::SoundCharacter, "Sound",
     [](F, S s) -> std::string { return s.audio_character == SoundCharacter::Cabinet ? "Cabinet" : "Clean"; },
     [](Settings& s, int) {
         // With two choices, Left and Right do the same, so the direction is ignored.
         s.audio_character =
             s.audio_character == SoundCharacter::Cabinet ? SoundCharacter::Clean : SoundCharacter::Cabinet;
     }},
    {I::Stereo, "Stereo",
     [](F f, S s) -> std::string { return !s.audio_wide ? "Mono" : f.edition.wide_audio; },
     [](Settings& s, int) { flip(s.audio_wide); }},
    {I::AudioLatency, "Audio Latency", [](F, S s) { return clamped_text(kLatencyTexts, s.audio_latency); },
     [](Settings& s, int d) { s.audio_latency = cycle3(s.audio_latency, d); }},

    // ---- CONTROLS ----
    {I::Steering, "Steering",
     [](F, S s) -> std::string { return kSteerTexts[wrap(static_cast<int32_t>(s.steer_mode), 3)]; },
     [](Settings& s, int d) { s.steer_mode = cycle3(s.steer_mode, d); }, Follow::Input, Action::SteerMode},
    {I::SteerSensitivity, "Steering Sensitivity", [](F, S s) { return percent(s.steer_sensitivity); },
     [](Settings& s, int d) { s.steer_sensitivity = std::clamp(s.steer_sensitivity + 10 * d, 50, 200); },
     Follow::Input},
    {I::InvertGyro, "Invert Gyro Steering", [](F, S s) -> std::string { return on_off(s.steer_invert); },
     [](Settings& s, int) { flip(s.steer_invert); }, Follow::Input},
    {I::Rumble, "Rumble", [](F, S s) { return s.rumble == 0 ? std::string("Off") : percent(s.rumble); },
     [](Settings& s, int d) { s.rumble = wrap(s.rumble / 25 + d, 5) * 25; }, Follow::Rumble},

    // ---- GAMEPLAY ----
    {I::GameSpeed, "Game Speed", [](F f, S s) { return speed_text(s.speed_percent, f.edition.normal_speed); },
     [](Settings& s, int d) { s.speed_percent = kGameSpeeds[wrap(speed_position(s.speed_percent) + d, 3)]; },
     Follow::Speed, Action::Speed},
    {I::Rewind, "Rewind (hold R / left trigger)", [](F, S s) -> std::string { return on_off(s.rewind); },
     [](Settings& s, int) { flip(s.rewind); }, Follow::Rewind},
    {I::RunAhead, "Run-Ahead", [](F, S s) { return clamped_text(kRunAheadTexts, s.run_ahead); },
     [](Settings& s, int d) { s.run_ahead = cycle3(s.run_ahead, d); }},
    {I::PauseInBackground, "Pause in Background", [](F, S s) -> std::string { return on_off(s.pause_unfocused); },
     [](Settings& s, int) { flip(s.pause_unfocused); }},
    {I::ControlHints, "Control Hints", [](F, S s) -> std::string { return on_off(s.ui_hints); },
     [](Settings& s, int) { flip(s.ui_hints); }},
    {I::RecompiledCode, "Recompiled Code", [](F, S s) -> std::string { return on_off(s.recompile); },
     [](Settings& s, int) { flip(s.recompile); }, Follow::Recompile},

    // ---- ONLINE PLAY and RETROACHIEVEMENTS ----
    {I::InputDelay, "Input Delay (host)",
     [](F, S s) { return std::to_string(s.online_delay) + (s.online_delay == 1 ? " frame" : " frames"); },
     [](Settings& s, int d) { s.online_delay = std::clamp(s.online_delay + d, 0, 6); }},
    {I::RaEnabled, "RetroAchievements", [](F, S s) -> std::string { return on_off(s.retroachievements); },
     [](Settings& s, int) { flip(s.retroachievements); }},
};

constexpr int kOptionCount = static_cast<int>(std::size(kOptions));

// The row of each item, -1 where it has none.
constexpr std::array<int8_t, kMenuItemCount> kRowOfItem = [] {
    std::array<int8_t, kMenuItemCount> rows{};
    // Zero cannot mark a missing row, since it is the number of the first one.
    rows.fill(-1);
    // A second row for the same item would replace the first here without an error. The narrow
    // type holds row numbers up to 127.
    for (int i = 0; i < kOptionCount; ++i) rows[static_cast<size_t>(kOptions[i].item)] = static_cast<int8_t>(i);
    return rows;
}();

}  // namespace

const MenuOption* menu_option(MenuItem item) {
    const int32_t i = static_cast<int32_t>(item);
    // The range test must come first, as the item may be a number cast to the enum and would
    // otherwise index outside the array. Items such as Resume or the bindings are in range but
    // keep -1, so they give null too.
    if (i < 0 || i >= kMenuItemCount || kRowOfItem[static_cast<size_t>(i)] < 0) return nullptr;
    // Points into the constant table, so the caller never frees it and may keep it.
    return &kOptions[kRowOfItem[static_cast<size_t>(i)]];
}

const MenuOption* hot_key_option(Action action) {
    for (const MenuOption& option : kOptions)
        if (option.hot_key == action) return &option;
    return nullptr;
}

}  // namespace korvane
