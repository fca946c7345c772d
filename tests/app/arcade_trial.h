// The arcade Time Trial on a rev 4 board in the App: the trial chosen and
// the game's RAM written as a race would leave it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/app.h"
#include "tests/app/app_probe.h"

namespace korvane::testing {

inline void put16(uint8_t* ram, size_t at, uint16_t v) {
    ram[at] = static_cast<uint8_t>(v);
    ram[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Track 3 reversed, in whole passes whatever the machine's load.
inline void choose_trial(App& app) {
    AppProbe(app).trial().trial_pass_ns = UINT64_MAX;
    AppProbe(app).trial().trial_choice = 3;
    AppProbe(app).trial().trial_reverse = true;
}

// The three computer trucks where a Time Trial parks them.
inline void park_trucks(uint8_t* ram) {
    for (int t = 1; t <= 3; ++t) put16(ram, 0x100u * t + 0x10E, 0x0328);
}

// The race over with `time` on the clock, and the App's look at it.
inline void finish_race(App& app, uint8_t* ram, uint16_t time) {
    ram[0x176] = 1;
    put16(ram, 0x172, time);
    ram[0x174] = 1;
    AppProbe(app).content().machine->run_frame(MachineInputs{});
    app.trial_check_finish();
}

}  // namespace korvane::testing
