// The frame scheduler's state: the active machine's clock, the part of a
// frame carried between passes, the speed, the rewind and run-ahead
// buffers, the App's own input pulses and the loop's pacing and statistics.
#pragma once

#include <cstdint>
#include <vector>

#include "app/pacing.h"
#include "config/rewind_recorder.h"
#include "machine/machine.h"

namespace korvane {

struct Scheduler {
    static constexpr size_t kRewindStates = 600;

    uint64_t clock_hz = static_cast<uint64_t>(Machine::kArcadeClockHz);
    uint64_t frame_length = static_cast<uint64_t>(Machine::kArcadeFrameTicks) * kFrameScale;
    uint64_t carry = 0;
    int64_t speed = 100 * kSpeedUnit;
    RewindRecorder rewind{kRewindStates};
    std::vector<uint8_t> state_scratch;
    std::vector<uint8_t> ahead_state;
    std::vector<float> dropped_samples;
    int32_t coin_pulse = 0;
    int32_t auto_coin = 0;
    int32_t nitro_pulse = 0;
    uint64_t rewind_count = 0;
    bool rewind_refused = false;  // the refusal of the rewind held online was shown
    MachineInputs last_inputs{};  // the last frame's, repeated by run-ahead

    // ---- loop state ----
    bool running = true;
    uint64_t last_pass = 0;
    uint64_t last_save = 0;
    uint64_t stats_start = 0;
    uint32_t stat_passes = 0;
    uint32_t stat_frames = 0;
    double display_fps = 0.0;
    double game_fps = 0.0;
    uint64_t pace_deadline = 0;
    uint64_t last_picture = 0;  // when a held picture was last drawn
};

}  // namespace korvane
