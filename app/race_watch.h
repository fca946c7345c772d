// What the App follows of the running game: the last frame's events from
// the edition's watcher, the race in progress, the rumble gaps, the menu
// assists, and the last frame's output for the achievements.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app_game.h"

namespace korvane {

struct RaceWatch {
    std::vector<GameEvent> events;
    std::string race_track;
    bool race_reverse = false;
    uint64_t race_start_ns = 0;
    std::array<uint64_t, kSeatCount> contact_ms{};
    std::array<MenuAssist, kSeatCount> assists{};
    GameOutput game_output;  // this frame's, for the achievements
};

}  // namespace korvane
