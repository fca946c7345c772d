// What the SNES game keeps in work RAM about the current race, read as plain
// snapshots, the events the shell reacts to when they change, and the texts
// made from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace korvane::snes {

// Work RAM is the core's 128 KiB `wram` (bank $7E at offset 0); a null
// pointer reads as all zeros.
inline constexpr size_t kWramSize = 0x20000;
inline constexpr int kTruckCount = 4;
inline constexpr int kLapsPerRace = 4;

// Frames between the end of a race and its finishing places.
inline constexpr int32_t kFinishDelay = 30;

struct TruckView {
    uint8_t human = 0;
    int32_t lap = 0;     // 0-4
    int32_t place = -1;  // 0 first .. 3, -1 when the positions are no clean ranking
    int32_t nitros = 0;  // 0-99
    int32_t score = 0;
};

struct RaceView {
    bool on_title = false;
    bool racing = false;
    int32_t track = -1;  // 0-15 while racing
    bool reverse = false;
    std::array<TruckView, kTruckCount> trucks{};

    void read(const uint8_t* wram);
    int humans() const;
};

struct Watcher {
    RaceView prev;
    RaceView cur;
    bool primed = false;
    std::array<int32_t, kTruckCount> nitros_used{};
    int32_t finish_delay = 0;
    std::array<int32_t, kTruckCount> finish_place{};  // place + 1, 0 for none

    // One emulated frame; appends to out without clearing it.
    void update(const uint8_t* wram, std::vector<GameEvent>& out);
    // The game's state jumped: the next update only takes a view.
    void resync();
};

// No player has joined: the title screen and its attract mode.
bool on_title(const uint8_t* wram);
// A truck has crossed the line for the last time.
bool a_truck_finished(const uint8_t* wram);
// The race clock in milliseconds.
int race_time_ms(const uint8_t* wram);
// Minutes:seconds.hundredths; a negative time counts as 0.
std::string race_time_text(int ms);
// Null outside 0-15.
const char* track_name(int track);
// One-line rich-presence status for the view.
std::string presence_text(const RaceView& view);

}  // namespace korvane::snes
