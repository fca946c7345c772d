// What any config.ini text must give: fields in range, and a record that
// survives save and load unchanged once it went through them once.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "config/config.h"

namespace korvane::testing {

// Returns the name of the first field found out of range, or an empty string when all pass. Later
// faults stay hidden behind the first, so a test that breaks one field should start from a fresh
// record.
inline std::string settings_out_of_range(const Settings& s) {
    const PresentSettings& e = s.enhanced;
    auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    // For enumerations: the valid values are 0 to count - 1, so a count of 3 accepts 0, 1 and 2.
    auto word = [](auto v, int32_t count) {
        return static_cast<int32_t>(v) >= 0 && static_cast<int32_t>(v) < count;
    };
    // NaN compares false with both bounds and would pass the range test alone, hence isfinite.
    if (!std::isfinite(s.speed_percent) || s.speed_percent < 10 || s.speed_percent > 400)
        return "speed_percent";
    if (!in(e.scanlines, 0, 100)) return "enhanced.scanlines";
    if (!in(e.brightness, -50, 50)) return "enhanced.brightness";
    if (!in(e.contrast, 50, 150)) return "enhanced.contrast";
    if (!in(e.saturation, 0, 200)) return "enhanced.saturation";
    if (!in(e.gamma, 50, 200)) return "enhanced.gamma";
    if (!in(s.ui_scale, 75, 200)) return "ui.scale";
    if (!in(s.steer_sensitivity, 10, 400)) return "steer.sensitivity";
    if (!in(s.audio_volume, 0, 100)) return "audio.volume";
    if (!in(s.audio_latency, 0, 2)) return "audio.latency";
    if (!in(s.online_port, 1024, 65535)) return "online.port";
    if (!in(s.online_delay, 0, 6)) return "online.delay";
    if (!in(s.rumble, 0, 100)) return "controls.rumble";
    if (!in(s.run_ahead, 0, 2)) return "play.run_ahead";
    if (!word(e.scale, 3) || !word(e.filter, 3) || !word(s.frame_limit, 3) ||
        !word(s.colour_filter, 4) || !word(s.steer_mode, 3) || !word(s.audio_character, 2))
        return "an enumeration";
    // These slots must keep their defaults even when the text has lines for them.
    if (s.keys[static_cast<int>(Bind::View)] != default_keys()[static_cast<int>(Bind::View)] ||
        s.pad[0] != default_pad_buttons()[0] || s.pad[1] != default_pad_buttons()[1])
        return "a slot that is never read";
    return {};
}

// Empty when the text behaves; otherwise what went wrong.
inline std::string check_settings_text(std::string_view text) {
    Settings first;
    apply_settings_text(text, first);
    if (std::string bad = settings_out_of_range(first); !bad.empty()) return bad + " out of range";
    // The first record is checked for range but not compared: saving it may still change a value.
    // From the second load on, another save and load must change nothing.
    Settings second;
    apply_settings_text(settings_text(first), second);
    Settings third;
    apply_settings_text(settings_text(second), third);
    if (!(second == third)) return "a saved record does not load back unchanged";
    return {};
}

}  // namespace korvane::testing
