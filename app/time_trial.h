// The Time Trial's state: the chosen track and direction, the loading
// counter, the start-line state, the last run's time and rank and the
// best times of the active version folder.
#pragma once

#include <cstdint>
#include <vector>

#include "config/best_times.h"

namespace korvane {

class Machine;

enum class TrialState : int32_t {
    None = 0,
    Loading = 1,  // the game is driven to the start line, unseen
    Running = 2,
    Finished = 3,
};

struct TimeTrial {
    TrialState trial_state = TrialState::None;
    int32_t trial_choice = 4;
    bool trial_reverse = false;
    int32_t trial_counter = 0;
    std::vector<uint8_t> trial_start;
    int32_t trial_time = 0;
    int32_t trial_rank = -1;
    Machine* trial_machine = nullptr;     // the machine the trial runs on
    uint64_t trial_pass_ns = 50'000'000;  // a loading pass's wall-time share
    BestTimes best_times;
};

}  // namespace korvane
