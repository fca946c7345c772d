#include "config/config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "config/paths.h"
#include "files/text.h"

namespace korvane {

namespace {

// ---- writing ----

class Writer {
public:
    void line(std::string_view text) {
        out_ += text;
        out_ += '\n';
    }
    void blank() { out_ += '\n'; }
    void key(std::string_view key, std::string_view value) {
        out_ += key;
        out_ += " = ";
        // A control byte, a line feed above all, would start a line of its own.
        for (char c : value)
            if (static_cast<unsigned char>(c) >= 0x20) out_ += c;
        out_ += '\n';
    }
    void flag(std::string_view key, bool on) { this->key(key, on ? "1" : "0"); }
    void integer(std::string_view key, int32_t value) { this->key(key, std::to_string(value)); }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

std::string number_text(double value) {
    // to_chars is locale-independent; general form at 6 digits, as "%g".
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

const char* latency_word(int32_t latency) {
    return latency == 0 ? "low" : latency == 2 ? "safe" : "normal";
}

// ---- reading ----

// What a line, its key and its value lose at both ends.
constexpr std::string_view kIniBlanks = " \t\r\n";

std::optional<bool> flag_word(std::string_view v) {
    if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
    if (v == "0" || v == "no" || v == "off" || v == "false") return false;
    return std::nullopt;
}

// An optional "-" and digits up to the first other byte; nothing when no
// digit comes or the number leaves the 32-bit range.
std::optional<int32_t> leading_integer(std::string_view v) {
    int32_t n = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n, 10);
    if (r.ec != std::errc()) return std::nullopt;
    return n;
}

// A finite decimal number up to the first byte that cannot continue it.
// from_chars never reads hex in the general form, so 0x10 reads as 0.
std::optional<double> leading_number(std::string_view v) {
    if (v.starts_with('+') && !(v.size() > 1 && v[1] == '-')) v.remove_prefix(1);
    double d = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), d, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(d)) return std::nullopt;
    return d;
}

template <typename Enum, size_t N>
std::optional<Enum> enum_word(std::string_view v, const char* (*name)(Enum)) {
    for (int32_t i = 0; i < static_cast<int32_t>(N); ++i)
        if (v == name(static_cast<Enum>(i))) return static_cast<Enum>(i);
    return std::nullopt;
}

class Reader {
public:
    explicit Reader(std::map<std::string, std::string, std::less<>> pairs)
        : pairs_(std::move(pairs)) {}

    const std::string* get(std::string_view key) const {
        const auto it = pairs_.find(key);
        return it == pairs_.end() ? nullptr : &it->second;
    }
    void text(std::string_view key, std::string& field) const {
        if (const std::string* v = get(key)) field = *v;
    }
    void flag(std::string_view key, bool& field) const {
        if (const std::string* v = get(key))
            if (std::optional<bool> on = flag_word(*v)) field = *on;
    }
    void integer(std::string_view key, int32_t& field, int32_t lo, int32_t hi) const {
        if (const std::string* v = get(key))
            if (std::optional<int32_t> n = leading_integer(*v)) field = std::clamp(*n, lo, hi);
    }
    void number(std::string_view key, double& field, double lo, double hi) const {
        if (const std::string* v = get(key))
            if (std::optional<double> d = leading_number(*v)) field = std::clamp(*d, lo, hi);
    }
    void whole(std::string_view key, int32_t& field, int32_t lo, int32_t hi) const {
        if (const std::string* v = get(key))
            if (std::optional<double> d = leading_number(*v))
                field = static_cast<int32_t>(std::clamp(*d, double(lo), double(hi)));
    }
    template <typename Enum, size_t N>
    void word(std::string_view key, Enum& field, const char* (*name)(Enum)) const {
        if (const std::string* v = get(key))
            if (std::optional<Enum> e = enum_word<Enum, N>(*v, name)) field = *e;
    }
    // The named word sets true; any other text, an empty one too, sets false.
    void two_way(std::string_view key, bool& field, std::string_view first) const {
        if (const std::string* v = get(key)) field = *v == first;
    }

private:
    std::map<std::string, std::string, std::less<>> pairs_;
};

std::string bind_key(const char* group, int bind) {
    return std::string(group) + "." + bind_id(static_cast<Bind>(bind));
}

}  // namespace

std::string settings_text(const Settings& s) {
    const PresentSettings& e = s.enhanced;
    Writer w;
    w.line("# Korvane Player settings. Most can also be changed in the game's Options menu.");
    w.blank();
    w.line("# Game");
    w.line("# Your romset (korvane.zip or its folder), as last opened.");
    w.key("romset", s.romset);
    w.line("# Which version to play when several romsets are found: korvane, korvane3, korvanem, "
           "korvanem2p, or empty for automatic.");
    w.key("game.version", s.game_version);
    w.line("# Your SNES cartridge dump (Korvane Rally (USA): .sfc, .smc or a zip of one), as last "
           "opened.");
    w.key("snes", s.snes);
    w.line("# Run the game's code recompiled (1) or on the interpreter only (0). It plays the same "
           "either way.");
    w.flag("cpu.recompile", s.recompile);
    w.blank();
    w.line("# Display");
    w.line("# original: as the arcade showed it. enhanced: with the enhanced.* settings below. F1 "
           "switches.");
    w.key("view", s.original_view ? "original" : "enhanced");
    w.flag("fullscreen", s.fullscreen);
    w.flag("vsync", s.vsync);
    w.line("# screen: the display's rate. game: the arcade's 65.96 Hz. off: as fast as possible.");
    w.key("video.frame_limit", frame_limit_name(s.frame_limit));
    w.line("# none, protan, deutan or tritan. Stays on in Original View.");
    w.key("colour_filter", colour_filter_name(s.colour_filter));
    w.line("# Menu and message size, 75 to 200 percent.");
    w.integer("ui.scale", s.ui_scale);
    w.line("# A bar naming the keys or buttons for the screen you are on (1 or 0).");
    w.flag("ui.hints", s.ui_hints);
    w.line("# Frame rate and timing on screen (1 or 0).");
    w.flag("show_hud", s.show_hud);
    w.blank();
    w.line("# Enhanced view");
    w.line("# integer, fit or stretch.");
    w.key("enhanced.scale", scale_mode_name(e.scale));
    w.line("# nearest, sharp or smooth.");
    w.key("enhanced.filter", filter_mode_name(e.filter));
    w.flag("enhanced.crt", e.crt);
    w.line("# 0 to 100.");
    w.integer("enhanced.scanlines", e.scanlines);
    w.line("# -50 to 50.");
    w.integer("enhanced.brightness", e.brightness);
    w.line("# Percent: contrast 50 to 150, saturation 0 to 200, gamma 50 to 200. 100 is the "
           "arcade's colours.");
    w.integer("enhanced.contrast", e.contrast);
    w.integer("enhanced.saturation", e.saturation);
    w.integer("enhanced.gamma", e.gamma);
    w.line("# Blend the last two game frames: smoother on 60 Hz screens, about a frame later.");
    w.flag("enhanced.frame_blend", e.frame_blend);
    w.line("# black or blurred: what fills the bars beside the picture.");
    w.key("enhanced.border", e.border ? "blurred" : "black");
    w.key("enhanced.hd_pack", s.hd_pack);
    w.key("enhanced.shader", s.shader);
    w.flag("retroachievements.enabled", s.retroachievements);
    w.integer("online.port", s.online_port);
    w.key("online.address", s.online_address);
    w.integer("online.delay", s.online_delay);
    w.key("mods.enabled", s.mods_enabled);
    w.blank();
    w.line("# Sound");
    w.line("# 0 to 100.");
    w.integer("audio.volume", s.audio_volume);
    w.line("# clean or cabinet (the arcade speaker's softer top end).");
    w.key("audio.character", sound_character_name(s.audio_character));
    w.line("# mono or wide.");
    w.key("audio.stereo", s.audio_wide ? "wide" : "mono");
    w.line("# Output device name, or empty for the system default.");
    w.key("audio.device", s.audio_device);
    w.line("# low (40 ms), normal (60 ms) or safe (100 ms).");
    w.key("audio.latency", latency_word(s.audio_latency));
    w.blank();
    w.line("# Controls");
    w.line("# stick, gyro or trackpad.");
    w.key("steer.mode", steer_mode_name(s.steer_mode));
    w.line("# Percent, 10 to 400.");
    w.integer("steer.sensitivity", s.steer_sensitivity);
    w.line("# Reverse which way tilting steers (1 or 0).");
    w.flag("steer.invert", s.steer_invert);
    w.line("# Rumble strength, percent; 0 is off.");
    w.integer("controls.rumble", s.rumble);
    w.blank();
    w.line("# Keyboard keys (player 1), comma-separated, as SDL names them: Left, Up, Z, Space, "
           "Left Ctrl...");
    for (int b = 0; b < kBindCount; ++b)
        if (b != static_cast<int>(Bind::View)) w.key(bind_key("keys", b), s.keys[b]);
    w.blank();
    w.line("# Controller buttons (every player): a, b, x, y (south, east, west, north), back, "
           "leftshoulder,");
    w.line("# rightshoulder, lefttrigger, righttrigger, leftstick, rightstick, dpup, paddle1...; "
           "empty for none.");
    for (int b = static_cast<int>(Bind::Gas); b < kBindCount; ++b)
        w.key(bind_key("pad", b), s.pad[b]);
    w.blank();
    w.line("# Gameplay");
    w.line("# Game speed in percent. 100 is the arcade; anything else counts as Casual for "
           "achievements.");
    w.key("speed_percent", number_text(s.speed_percent));
    w.line("# Hold R or the left trigger to go back in time (1 or 0).");
    w.flag("play.rewind", s.rewind);
    w.line("# Frames shown ahead of the game to cut input lag, 0 to 2.");
    w.integer("play.run_ahead", s.run_ahead);
    w.line("# Open the pause menu when the window loses focus (1 or 0).");
    w.flag("play.pause_unfocused", s.pause_unfocused);
    return w.take();
}

void apply_settings_text(std::string_view text, Settings& s) {
    std::map<std::string, std::string, std::less<>> pairs;
    for (const std::string_view raw : lines(text)) {
        const std::string_view line = trim(raw, kIniBlanks);
        if (line.empty() || line.front() == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The last of duplicate keys wins.
        pairs.insert_or_assign(std::string(trim(line.substr(0, eq), kIniBlanks)),
                               std::string(trim(line.substr(eq + 1), kIniBlanks)));
    }

    const Reader r(std::move(pairs));
    PresentSettings& e = s.enhanced;
    r.text("romset", s.romset);
    r.text("game.version", s.game_version);
    r.text("snes", s.snes);
    r.two_way("view", s.original_view, "original");
    r.flag("fullscreen", s.fullscreen);
    r.flag("vsync", s.vsync);
    r.word<FrameLimit, 3>("video.frame_limit", s.frame_limit, frame_limit_name);
    r.two_way("enhanced.border", e.border, "blurred");
    r.text("enhanced.hd_pack", s.hd_pack);
    r.text("enhanced.shader", s.shader);
    r.flag("retroachievements.enabled", s.retroachievements);
    r.whole("online.port", s.online_port, 1024, 65535);
    r.text("online.address", s.online_address);
    r.text("mods.enabled", s.mods_enabled);
    r.whole("online.delay", s.online_delay, 0, 6);
    r.number("speed_percent", s.speed_percent, 10.0, 400.0);
    r.flag("show_hud", s.show_hud);
    r.word<ScaleMode, 3>("enhanced.scale", e.scale, scale_mode_name);
    if (const std::string* v = r.get("enhanced.linear_filter"))
        e.filter = flag_word(*v).value_or(false) ? FilterMode::Smooth : FilterMode::Nearest;
    r.word<FilterMode, 3>("enhanced.filter", e.filter, filter_mode_name);
    r.flag("enhanced.crt", e.crt);
    r.integer("enhanced.brightness", e.brightness, -50, 50);
    r.integer("enhanced.contrast", e.contrast, 50, 150);
    r.integer("enhanced.saturation", e.saturation, 0, 200);
    r.integer("enhanced.gamma", e.gamma, 50, 200);
    r.word<ColourFilter, 4>("colour_filter", s.colour_filter, colour_filter_name);
    r.integer("ui.scale", s.ui_scale, 75, 200);
    r.flag("ui.hints", s.ui_hints);
    r.flag("play.pause_unfocused", s.pause_unfocused);
    r.integer("enhanced.scanlines", e.scanlines, 0, 100);
    r.flag("enhanced.frame_blend", e.frame_blend);
    r.word<SteerMode, 3>("steer.mode", s.steer_mode, steer_mode_name);
    r.integer("steer.sensitivity", s.steer_sensitivity, 10, 400);
    for (int b = 0; b < kBindCount; ++b) {
        if (b != static_cast<int>(Bind::View)) r.text(bind_key("keys", b), s.keys[b]);
        if (b != static_cast<int>(Bind::Left) && b != static_cast<int>(Bind::Right))
            r.text(bind_key("pad", b), s.pad[b]);
    }
    r.flag("steer.invert", s.steer_invert);
    r.integer("audio.volume", s.audio_volume, 0, 100);
    if (const std::string* v = r.get("audio.character"))
        s.audio_character = *v == "cabinet" ? SoundCharacter::Cabinet : SoundCharacter::Clean;
    r.two_way("audio.stereo", s.audio_wide, "wide");
    r.text("audio.device", s.audio_device);
    if (const std::string* v = r.get("audio.latency"))
        s.audio_latency = *v == "low" ? 0 : *v == "safe" ? 2 : 1;
    r.flag("cpu.recompile", s.recompile);
    r.integer("controls.rumble", s.rumble, 0, 100);
    r.flag("play.rewind", s.rewind);
    r.integer("play.run_ahead", s.run_ahead, 0, 2);
}

bool save_settings(const std::filesystem::path& file, const Settings& settings) {
    return write_file_atomic(file, settings_text(settings));
}

bool load_settings(const std::filesystem::path& file, Settings& settings, const ReadLog& log) {
    std::string text;
    if (!read_data_file(file, kSettingsFileLimit, text, log)) return false;
    apply_settings_text(text, settings);
    return true;
}

}  // namespace korvane
