// What the App follows of the running game: the watchers' events, the
// race in progress, the rumble gaps and the arcade menu assist, and the
// last frame's output for the achievements.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app_game.h"
#include "arcade/korvane_ram.h"
#include "snes/snes_ram.h"

namespace korvane {

struct RaceWatch {
    std::vector<GameEvent> events;
    std::string race_track;
    bool race_reverse = false;
    uint64_t race_start_ns = 0;
    std::array<uint64_t, kSeatCount> contact_ms{};
    std::array<MenuAssist, kSeatCount> assists{};
    leland::GameWatcher arcade_watcher;
    snes::Watcher snes_watcher;
    GameOutput game_output;  // this frame's, for the achievements
};

}  // namespace korvane
