// The player's small decisions as plain functions: how many frames are due,
// how long to wait, the game speed, the sound path, the folders, which
// edition starts and what the UI script says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

inline constexpr const char* kAppName = "Korvane Player";
inline constexpr const char* kAppVersion = "0.5.5";
inline constexpr const char* kAppIdentifier = "io.github.korvane.player";

// ---- frame scheduler ----

// The frame length is kept as clocks x 10^11 so the carried part of a frame
// stays exact across passes.
inline constexpr uint64_t kFrameScale = 100'000'000'000ull;
inline constexpr int64_t kMaxElapsedNs = 250'000'000;
inline constexpr int kMaxFramesPerPass = 4;
inline constexpr int64_t kSpeedUnit = 1000;  // the speed is kept in thousandths of a percent

struct FramesDue {
    int frames = 0;      // 0 to kMaxFramesPerPass
    uint64_t carry = 0;  // the part of a frame left over, in frame-length units
    uint64_t dropped = 0;
};

// elapsed_ns is clamped to 0 .. 250 ms; speed in thousandths of a percent.
FramesDue frames_due(int64_t elapsed_ns, uint64_t clock_hz, uint64_t frame_ticks, uint64_t speed,
                     uint64_t carry);

// ---- speed ----

// The setting's speed in percent as run: a setting strictly between 60 and
// 100 with a machine active stands for 60 frames per second.
double setting_speed(double speed_percent, bool machine_active, uint64_t clock_hz, uint64_t frame_ticks);
// 100 during a Time Trial.
double effective_speed(bool trial, double speed_percent, bool machine_active, uint64_t clock_hz,
                       uint64_t frame_ticks);
// Thousandths of a percent: rounded, clamped to 10 000 .. 400 000; 100 000 in a trial.
int64_t speed_thousandths(double effective_percent, bool trial);

// ---- pacing ----

inline constexpr double kDefaultGameRate = 65.95565392836085;
inline constexpr uint64_t kDefaultScreenPeriodNs = 16'666'666;
inline constexpr uint64_t kOffMinPassNs = 2'000'000;

// The "game" limit: one frame at the machine's rate times the speed (at least 10 %).
uint64_t game_period_ns(bool machine_active, uint64_t clock_hz, uint64_t frame_ticks, double speed_percent);
// The "screen" limit without VSync: the display's refresh rate when known.
uint64_t screen_period_ns(float refresh_hz);

struct PaceStep {
    uint64_t sleep_until = 0;  // 0: no sleep
    uint64_t deadline = 0;     // the next deadline
};
// A running deadline: kept while the clock is at most one period past it,
// else restarted from the clock.
PaceStep pace_step(uint64_t deadline, uint64_t clock, uint64_t period);
// The "off" limit without VSync: the rest of 2 ms since the pass began, 0 for none.
uint64_t off_wait_ns(uint64_t pass_start, uint64_t clock);

// ---- sound ----

inline constexpr int kLatencyMs[3] = {40, 60, 100};
inline constexpr int kOutputRate = 48000;
inline constexpr int64_t kQueueSlack = 9120;  // frames past the target before the queue is cleared

float volume_gain(int32_t volume);
void apply_gain(std::vector<float>& samples, float gain);
// Stereo from a stereo machine: unchanged when wide, else each pair averaged
// to both sides (a lone last sample stays as it is).
void stereo_output(const std::vector<float>& in, bool wide, std::vector<float>& out);
int64_t latency_target_frames(int32_t latency_index);
bool queue_overflow(int64_t queued_frames, int64_t target_frames);
double rate_correction(int64_t queued_frames, int64_t target_frames);
double rate_ratio(int64_t speed_thousandths, int64_t queued_frames, int64_t target_frames);

// A modulo that stays in 0 .. n - 1 for negative values too: a choice
// stepped past either end of its list.
constexpr int wrap(int value, int n) { return ((value % n) + n) % n; }

// ---- folders and names ----

// n = 0: "korvane-player.log"; n >= 1: "korvane-player-" n ".log".
std::string log_file_name(int n);
// Removes log 4, moves 3..0 up by one; failures ignored.
void rotate_logs(const std::filesystem::path& logs_folder);

std::string mod_folder_name(const char* base, uint32_t fingerprint);
std::filesystem::path snes_version_dir(const std::filesystem::path& data, uint32_t fingerprint);

// ---- editions and the window ----

enum class Edition : int32_t { Arcade = 0, Snes = 1 };
inline constexpr Edition kEditions[] = {Edition::Arcade, Edition::Snes};

std::optional<Edition> starting_edition(const std::optional<std::string>& edition_option, bool arcade,
                                        bool snes);

// An environment switch's value: on when present, not empty and not exactly "0".
bool switch_on(const char* value);
bool television_mode(const char* steam_tenfoot, const char* quillstart_mode);
bool start_fullscreen(std::optional<bool> option, bool television, bool setting);

// ".sfc" or ".smc", ignoring case.
bool snes_file_name(const std::filesystem::path& file);

// The lines of the no-game screen.
inline constexpr const char* kNoDataTitle = "Korvane Player: romset needed";
std::vector<std::string> message_lines(const std::string* report_details, const std::string& snes_problem);

// ---- UI script ----

struct ScriptItem {
    uint64_t time = 0;
    std::string command;
    bool frames = false;  // time counts emulated frames, else main-loop passes
};

std::vector<ScriptItem> parse_ui_script(std::string_view text);
// Index of the first item due, in script order.
std::optional<size_t> next_due(const std::vector<ScriptItem>& items, uint64_t pass, int64_t frame);

struct ScriptCommand {
    enum Kind : int32_t {
        Unknown, Action, Quit, Coin, Nitro, Rewind, Shot, Text, Key, KeyUp, Size, Click
    };
    Kind kind = Unknown;
    int32_t action = 0;  // Action value
    uint64_t count = 0;  // rewind passes
    std::string text;    // shot path, text, key name
    int32_t width = 0;
    int32_t height = 0;
    float x = 0.0f;
    float y = 0.0f;
};
ScriptCommand parse_script_command(const std::string& command);

// A decimal number, 0 for anything else (also when too big).
uint64_t script_number(std::string_view text);

}  // namespace korvane
