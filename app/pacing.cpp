/*
 * Turns elapsed time into game frames and waiting times. No function here keeps state: the caller
 * stores the carry and the deadline and hands them back on the next pass. A speed in percent goes
 * through effective_speed() and speed_thousandths() to reach the unit frames_due() takes, while
 * the period functions supply the step for pace_step().
 */
#include "app/pacing.h"

#include <algorithm>
#include <cmath>

namespace korvane {

FramesDue frames_due(int64_t elapsed_ns, uint64_t clock_hz, uint64_t frame_ticks, uint64_t speed,
                     uint64_t carry) {
    FramesDue due;
    const uint64_t elapsed = static_cast<uint64_t>(std::clamp<int64_t>(elapsed_ns, 0, kMaxElapsedNs));
    const uint64_t length = frame_ticks * kFrameScale;
    // A zero length would divide by zero below; the result is no frames and no carry.
    if (length == 0) return due;
    // Dividing before the speed is multiplied in keeps the product smaller in 64 bits. At
    // 1,000,000 Hz, 20,000 ticks a frame and full speed, 50 ms is 2.5 frames: two are due and half
    // a frame is carried.
    const uint64_t work = elapsed * clock_hz / 1000 * speed + carry;
    const uint64_t frames = work / length;
    due.carry = work % length;
    due.frames = static_cast<int>(std::min<uint64_t>(frames, kMaxFramesPerPass));
    // Frames over the limit are counted and not carried, so a backlog can't grow: 6 due gives 4
    // run and 2 dropped.
    due.dropped = frames - static_cast<uint64_t>(due.frames);
    return due;
}

double setting_speed(double speed_percent, bool machine_active, uint64_t clock_hz, uint64_t frame_ticks) {
    // Both ends are excluded, so 60 and 100 stay literal. At about 65.96 frames per second, any
    // setting between them becomes about 90.97 %.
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
    // The clamps come before the cast, because converting NaN or an out-of-range double to an
    // integer is undefined.
    if (!(scaled >= 10'000.0)) return 10'000;  // also NaN
    if (scaled >= 400'000.0) return 400'000;
    return static_cast<int64_t>(scaled);
}

uint64_t game_period_ns(bool machine_active, uint64_t clock_hz, uint64_t frame_ticks, double speed_percent) {
    double rate = kDefaultGameRate;
    if (machine_active && clock_hz > 0 && frame_ticks > 0)
        rate = static_cast<double>(clock_hz) / static_cast<double>(frame_ticks);
    // NaN is tested first because std::max would pass it through as its first argument.
    const double speed = std::isnan(speed_percent) ? 100.0 : std::max(speed_percent, 10.0);
    return static_cast<uint64_t>(1e9 / (speed * rate / 100.0));
}

uint64_t screen_period_ns(float refresh_hz) {
    if (refresh_hz > 1.0f) return static_cast<uint64_t>(1e9 / static_cast<double>(refresh_hz));
    return kDefaultScreenPeriodNs;
}

PaceStep pace_step(uint64_t deadline, uint64_t clock, uint64_t period) {
    PaceStep step;
    // With period 10 and deadline 100, clock 95 sleeps until 100; clock 105 doesn't sleep but
    // keeps the rhythm with 110 next; clock 111 is too late and restarts at 121. A deadline of 0
    // means none is running.
    if (deadline != 0 && clock <= deadline + period) {
        if (deadline > clock) step.sleep_until = deadline;
        step.deadline = deadline + period;
    } else {
        step.deadline = clock + period;
    }
    return step;
}

uint64_t off_wait_ns(uint64_t pass_start, uint64_t clock) {
    // A clock behind the start counts as no time spent, as the unsigned difference would wrap.
    const uint64_t spent = clock > pass_start ? clock - pass_start : 0;
    return spent < kOffMinPassNs ? kOffMinPassNs - spent : 0;
}

}  // namespace korvane
