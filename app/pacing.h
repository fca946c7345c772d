// The frame scheduler and pacing as plain functions: how many frames are
// due, the game speed they run at and how long a pass waits.
#pragma once

#include <cstdint>

namespace korvane {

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

}  // namespace korvane
