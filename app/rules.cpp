/*
 * Turns settings, clocks and script text into plain answers for a player's main loop. Nothing here
 * keeps state between calls: the carry of frames_due and the deadline of pace_step come back in
 * the result and must be passed into the next call. A speed setting runs through effective_speed
 * to speed_thousandths, whose unit both frames_due and rate_ratio take. Script text is split by
 * parse_ui_script, picked by next_due and decoded by parse_script_command. Only rotate_logs
 * touches the disk.
 */
#include "app/rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "files/text.h"

namespace korvane {
namespace fs = std::filesystem;

FramesDue frames_due(int64_t elapsed_ns, uint64_t clock_hz, uint64_t frame_ticks, uint64_t speed,
                     uint64_t carry) {
    FramesDue due;
    // The upper clamp bounds the catch-up after a long stall and keeps the products below small;
    // the lower one stops a negative time from wrapping to a huge unsigned value.
    const uint64_t elapsed = static_cast<uint64_t>(std::clamp<int64_t>(elapsed_ns, 0, kMaxElapsedNs));
    const uint64_t length = frame_ticks * kFrameScale;
    if (length == 0) return due;
    // Nanoseconds x Hz x speed / 1000 is clocks x 10^11, the unit of length. With 6,000,000 Hz,
    // 100,000 ticks, speed 100,000 and 20 ms, work is 1.2 x 10^16 against a length of 10^16: one
    // frame is due and 0.2 of a frame is carried.
    const uint64_t work = elapsed * clock_hz / 1000 * speed + carry;
    const uint64_t frames = work / length;
    due.carry = work % length;
    due.frames = static_cast<int>(std::min<uint64_t>(frames, kMaxFramesPerPass));
    // Whole frames over the cap are counted here but not carried, so the game falls behind instead
    // of running a burst on the next pass.
    due.dropped = frames - static_cast<uint64_t>(due.frames);
    return due;
}

double setting_speed(double speed_percent, bool machine_active, uint64_t clock_hz, uint64_t frame_ticks) {
    // Within this range the exact setting no longer matters: at 66 frames per second both 61 and
    // 99 give 60 / 66 x 100, about 90.9 percent. The bounds 60 and 100 themselves pass through
    // unchanged.
    if (machine_active && speed_percent > 60.0 && speed_percent < 100.0 && clock_hz > 0 && frame_ticks > 0)
        return 60.0 / (static_cast<double>(clock_hz) / static_cast<double>(frame_ticks)) * 100.0;
    return speed_percent;
}

double effective_speed(bool trial, double speed_percent, bool machine_active, uint64_t clock_hz,
                       uint64_t frame_ticks) {
    return trial ? 100.0 : setting_speed(speed_percent, machine_active, clock_hz, frame_ticks);
}

int64_t speed_thousandths(double effective_percent, bool trial) {
    if (trial) return 100 * kSpeedUnit;
    const double scaled = effective_percent * 1000.0 + 0.5;
    // The negated test is true for NaN, which a plain "less than" would let through to the cast.
    // Both limits come before the cast because converting an out-of-range double to an integer is
    // undefined.
    if (!(scaled >= 10'000.0)) return 10'000;  // also NaN
    if (scaled >= 400'000.0) return 400'000;
    return static_cast<int64_t>(scaled);
}

uint64_t game_period_ns(bool machine_active, uint64_t clock_hz, uint64_t frame_ticks, double speed_percent) {
    double rate = kDefaultGameRate;
    if (machine_active && clock_hz > 0 && frame_ticks > 0)
        rate = static_cast<double>(clock_hz) / static_cast<double>(frame_ticks);
    // NaN is tested first because std::max would hand it back. The floor of 10 also keeps the
    // division below away from zero: 60 frames per second at 200 percent gives 8,333,333 ns.
    const double speed = std::isnan(speed_percent) ? 100.0 : std::max(speed_percent, 10.0);
    return static_cast<uint64_t>(1e9 / (speed * rate / 100.0));
}

uint64_t screen_period_ns(float refresh_hz) {
    if (refresh_hz > 1.0f) return static_cast<uint64_t>(1e9 / static_cast<double>(refresh_hz));
    return kDefaultScreenPeriodNs;
}

PaceStep pace_step(uint64_t deadline, uint64_t clock, uint64_t period) {
    PaceStep step;
    // A deadline of 0 means none is running yet. With period 10 and deadline 100, clock 95 sleeps
    // until 100 and clock 105 does not sleep, both with 110 next, so small delays are made up.
    // Clock 111 is too late and restarts at 121.
    if (deadline != 0 && clock <= deadline + period) {
        if (deadline > clock) step.sleep_until = deadline;
        step.deadline = deadline + period;
    } else {
        step.deadline = clock + period;
    }
    return step;
}

uint64_t off_wait_ns(uint64_t pass_start, uint64_t clock) {
    // A clock at or before the pass start counts as no time spent, which avoids unsigned
    // wraparound and yields the full wait.
    const uint64_t spent = clock > pass_start ? clock - pass_start : 0;
    return spent < kOffMinPassNs ? kOffMinPassNs - spent : 0;
}

float volume_gain(int32_t volume) {
    const float fraction = static_cast<float>(std::clamp(volume, 0, 100)) / 100.0f;
    // Squaring gives finer steps at the quiet end: volume 50 becomes a gain of 0.25, while 0 and
    // 100 stay 0 and 1.
    return fraction * fraction;
}

void apply_gain(std::vector<float>& samples, float gain) {
    for (float& s : samples) s *= gain;
}

void stereo_output(const std::vector<float>& in, bool wide, std::vector<float>& out) {
    // The two vectors must be different objects, since out is emptied before in is read.
    out.clear();
    if (wide) {
        out.assign(in.begin(), in.end());
        return;
    }
    out.resize(in.size());
    size_t i = 0;
    for (; i + 1 < in.size(); i += 2) {
        const float m = (in[i] + in[i + 1]) * 0.5f;
        out[i] = m;
        out[i + 1] = m;
    }
    if (i < in.size()) out[i] = in[i];
}

int64_t latency_target_frames(int32_t latency_index) {
    // Milliseconds times 48 frames each: index 1 gives 60 x 48 = 2880. An index outside the table
    // takes its nearest end.
    return static_cast<int64_t>(kLatencyMs[std::clamp(latency_index, 0, 2)]) * (kOutputRate / 1000);
}

bool queue_overflow(int64_t queued_frames, int64_t target_frames) {
    return queued_frames > target_frames + kQueueSlack;
}

double rate_correction(int64_t queued_frames, int64_t target_frames) {
    if (target_frames <= 0) return 1.0;
    // A queue longer than the target speeds consumption up slightly, a shorter one slows it down.
    // For target 2880 and 4320 queued the result is 1.0025; an empty queue gives 0.995, and twice
    // the target or more gives 1.005.
    const double c = 1.0 + static_cast<double>(queued_frames - target_frames) * 0.005 /
                               static_cast<double>(target_frames);
    return std::clamp(c, 0.995, 1.005);
}

double rate_ratio(int64_t speed, int64_t queued_frames, int64_t target_frames) {
    return static_cast<double>(speed) / 1000.0 / 100.0 * rate_correction(queued_frames, target_frames);
}

std::string log_file_name(int n) {
    if (n <= 0) return "korvane-player.log";
    return "korvane-player-" + std::to_string(n) + ".log";
}

void rotate_logs(const fs::path& logs) {
    std::error_code ec;
    fs::remove(logs / log_file_name(4), ec);
    // Counting down moves each log into the name just vacated; counting up would overwrite the
    // next log before it had moved.
    for (int n = 3; n >= 0; --n) {
        const fs::path from = logs / log_file_name(n);
        // The link itself is checked, not what it points to, so a dangling link is moved along
        // too.
        if (fs::exists(fs::symlink_status(from, ec))) fs::rename(from, logs / log_file_name(n + 1), ec);
    }
}

std::string mod_folder_name(const char* base, uint32_t fingerprint) {
    // Eight hex digits and the terminating null; smaller fingerprints are padded with zeros, as in
    // "-00001a2b".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(fingerprint));
    return std::string(base ? base : "") + "-" + hex;
}

fs::path snes_version_dir(const fs::path& data, uint32_t fingerprint) {
    // Fingerprint 0 selects the plain version folder, so it never gets a folder under "modded".
    if (fingerprint != 0) return data / "modded" / mod_folder_name("snes-usa", fingerprint);
    return data / "versions" / "snes-usa";
}

std::optional<Edition> starting_edition(const std::optional<std::string>& edition_option, bool arcade,
                                        bool snes) {
    const bool loaded[] = {arcade, snes};  // by Edition
    // "--edition snes" asks for the console; else, and when the one asked
    // for is missing, the first loaded in slot order plays.
    const Edition asked = edition_option && *edition_option == "snes" ? Edition::Snes : Edition::Arcade;
    // The array is indexed by the enum's values, so its order must follow Edition. If "snes" is
    // asked for and only the arcade is loaded, this test fails and the loop below returns Arcade.
    if (loaded[static_cast<size_t>(asked)]) return asked;
    for (const Edition e : kEditions)
        if (loaded[static_cast<size_t>(e)]) return e;
    return std::nullopt;
}

bool switch_on(const char* value) { return value && value[0] != '\0' && std::string_view(value) != "0"; }

bool television_mode(const char* steam_tenfoot, const char* quillstart_mode) {
    if (switch_on(steam_tenfoot)) return true;
    return quillstart_mode && std::string_view(quillstart_mode) == "bigpicture";
}

bool start_fullscreen(std::optional<bool> option, bool television, bool setting) {
    // An explicit option wins even when it is false, so it can force a window in television mode.
    if (option) return *option;
    return television || setting;
}

bool snes_file_name(const fs::path& file) {
    // Only the name is judged, not the contents.
    const std::string ext = lower(file.extension().string());
    return ext == ".sfc" || ext == ".smc";
}

std::vector<std::string> message_lines(const std::string* report_details, const std::string& snes_problem) {
    std::vector<std::string> lines;
    if (report_details) {
        // The qualified name is needed because the local vector hides the function. Each view is
        // copied into a string of its own.
        for (const std::string_view line : korvane::lines(*report_details)) lines.emplace_back(line);
    } else {
        lines.push_back("No romset found.");
    }
    lines.push_back("");
    lines.push_back("This needs your own copy of the arcade romset: MAME 'korvane' (rev 4), as korvane.zip,");
    lines.push_back("or of the SNES version: a Korvane Rally (USA) cartridge dump (.sfc, .smc or a zip of one).");
    if (!snes_problem.empty()) lines.push_back("SNES file: " + snes_problem);
    lines.push_back("Drop either onto this window, or press Enter / A to choose it.");
    return lines;
}

uint64_t script_number(std::string_view text) {
    // Nineteen digits always fit in 64 bits, so the loop needs no overflow check. A result of 0
    // can mean either a real zero or refused text.
    if (text.empty() || text.size() > 19) return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::vector<ScriptItem> parse_ui_script(std::string_view text) {
    std::vector<ScriptItem> items;
    size_t start = 0;
    // For "g120:shot=a.png,30:quit" this makes a shot at emulated frame 120 and a quit at pass 30.
    // Commands cannot contain a comma, but may contain further colons. Pieces without a colon,
    // including empty ones, are skipped.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        const size_t colon = item.find(':');
        if (colon != std::string_view::npos) {
            ScriptItem s;
            std::string_view time = item.substr(0, colon);
            if (!time.empty() && time[0] == 'g') {
                s.frames = true;
                time.remove_prefix(1);
            }
            // A time that is not a number becomes 0, which makes the item due at once.
            s.time = script_number(time);
            s.command = std::string(item.substr(colon + 1));
            items.push_back(std::move(s));
        }
        start = end + 1;
    }
    return items;
}

// Script order decides, not the earliest time. The list is left unchanged, so the same item is
// found again until the caller removes it.
std::optional<size_t> next_due(const std::vector<ScriptItem>& items, uint64_t pass, int64_t frame) {
    const uint64_t frames = frame > 0 ? static_cast<uint64_t>(frame) : 0;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].time <= (items[i].frames ? frames : pass)) return i;
    return std::nullopt;
}

namespace {

bool starts(const std::string& text, std::string_view prefix, std::string* rest) {
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    *rest = text.substr(prefix.size());
    return true;
}

// Both parts of "A<sep>B" as whole decimal numbers.
bool two_ints(const std::string& text, char sep, int32_t* a, int32_t* b) {
    const size_t at = text.find(sep);
    if (at == std::string::npos) return false;
    const uint64_t x = script_number(std::string_view(text).substr(0, at));
    const uint64_t y = script_number(std::string_view(text).substr(at + 1));
    // The limit keeps both values within int32_t; the outputs are written only on success.
    if (x > 1'000'000 || y > 1'000'000) return false;
    *a = static_cast<int32_t>(x);
    *b = static_cast<int32_t>(y);
    return true;
}

bool two_floats(const std::string& text, char sep, float* a, float* b) {
    const size_t at = text.find(sep);
    if (at == std::string::npos) return false;
    const std::string left = text.substr(0, at), right = text.substr(at + 1);
    char* end = nullptr;
    const float x = std::strtof(left.c_str(), &end);
    // The whole part must be used up. Empty text needs its own test because there strtof also
    // stops at the terminator.
    if (left.empty() || *end != '\0') return false;
    const float y = std::strtof(right.c_str(), &end);
    if (right.empty() || *end != '\0') return false;
    // strtof accepts "inf" and "nan", which are no usable positions.
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    *a = x;
    *b = y;
    return true;
}

}  // namespace

ScriptCommand parse_script_command(const std::string& command) {
    struct Named {
        const char* word;
        int32_t action;
    };
    static constexpr Named kActions[] = {{"confirm", 11}, {"menu", 12}, {"back", 13}, {"up", 14},
                                         {"down", 15},    {"left", 16}, {"right", 17}};
    ScriptCommand c;
    for (const Named& n : kActions) {
        if (command == n.word) {
            c.kind = ScriptCommand::Action;
            c.action = n.action;
            return c;
        }
    }
    std::string rest;
    if (command == "quit") {
        c.kind = ScriptCommand::Quit;
    } else if (command == "coin") {
        c.kind = ScriptCommand::Coin;
    } else if (command == "nitro") {
        c.kind = ScriptCommand::Nitro;
    } else if (starts(command, "rewind=", &rest)) {
        c.kind = ScriptCommand::Rewind;
        c.count = script_number(rest);
    } else if (starts(command, "shot=", &rest)) {
        c.kind = ScriptCommand::Shot;
        c.text = rest;
    } else if (starts(command, "text=", &rest)) {
        c.kind = ScriptCommand::Text;
        c.text = rest;
    } else if (starts(command, "keyup=", &rest)) {
        c.kind = ScriptCommand::KeyUp;
        c.text = rest;
    } else if (starts(command, "key=", &rest)) {
        c.kind = ScriptCommand::Key;
        c.text = rest;
    } else if (starts(command, "size=", &rest)) {
        // The kind is set only once both numbers parse, so a malformed size or click stays
        // Unknown. Click separates its numbers with a slash because a comma would already have
        // ended the item in parse_ui_script.
        if (two_ints(rest, 'x', &c.width, &c.height)) c.kind = ScriptCommand::Size;
    } else if (starts(command, "click=", &rest)) {
        if (two_floats(rest, '/', &c.x, &c.y)) c.kind = ScriptCommand::Click;
    }
    return c;
}

}  // namespace korvane
