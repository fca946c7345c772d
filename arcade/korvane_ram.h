// What the arcade game keeps in the main Z80's work RAM, read as plain
// snapshots, and the events the shell reacts to when those snapshots change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace korvane::leland {

// The board's master work RAM (Z80 0xE000-0xEFFF): offset n is address
// 0xE000 + n. Reads past the end of the view give 0, so a short view is safe.
using RamView = std::span<const uint8_t>;

// A plain pointer is the board's whole master RAM (master_ram.data()); null
// reads as zeros.
constexpr size_t kMasterRamSize = 4096;
inline RamView master_ram_view(const uint8_t* ram) { return ram ? RamView(ram, kMasterRamSize) : RamView(); }

constexpr int kTruckCount = 4;
constexpr int kContactCount = 6;

struct TruckView {
    bool human = false;
    int32_t lap = 0;
    int32_t place = 0;   // 0 = first
    int32_t finish = 0;  // 1-4 once finished
    int32_t nitros = 0;
    int32_t score = 0;
    int32_t speed = 0;  // more negative when faster
    int32_t bump = 0;
};

struct GameView {
    bool attract = false;
    bool racing = false;
    int32_t track = -1;
    std::array<TruckView, kTruckCount> trucks{};
    std::array<bool, kContactCount> contacts{};

    void read(RamView ram);
    void read(const uint8_t* ram) { read(master_ram_view(ram)); }
    int humans() const;
};

// The truck pair that each contacts flag belongs to.
struct TruckPair {
    int a;
    int b;
};
extern const std::array<TruckPair, kContactCount> kPair;

struct GameWatcher {
    GameView prev;
    GameView cur;
    bool primed = false;
    std::array<int32_t, kTruckCount> nitros_used{};

    // One emulated frame; appends to out without clearing it.
    void update(RamView ram, std::vector<GameEvent>& out);
    void update(const uint8_t* ram, std::vector<GameEvent>& out) { update(master_ram_view(ram), out); }
};

// Null outside 0-6 / 0-7.
const char* track_name(int track);
const char* layout_name(int layout);

// Game ticks (33 per second) as minutes:seconds.hundredths.
std::string race_time_text(int ticks);

struct MenuJump {
    uint16_t cursor = 0;  // RAM offset of the cursor byte
    int32_t target = 0;
    int32_t direction = 0;  // steering sign that moves the cursor towards target
    uint16_t task = 0;
};

// The game's own attract mode.
bool attract_mode(RamView ram);
inline bool attract_mode(const uint8_t* ram) { return attract_mode(master_ram_view(ram)); }

// The task that runs between the two screens of one menu, and that menu's.
constexpr uint16_t kTaskBetweenScreens = 0x4FFB;
constexpr uint16_t kTaskTwoScreenMenu = 0x508D;

uint16_t menu_task(RamView ram, int player);
// step is -1 (up) or +1 (down); current < 0 reads the cursor from RAM.
std::optional<MenuJump> menu_jump(RamView ram, int player, int step, int current);
inline uint16_t menu_task(const uint8_t* ram, int player) { return menu_task(master_ram_view(ram), player); }
inline std::optional<MenuJump> menu_jump(const uint8_t* ram, int player, int step, int current) {
    return menu_jump(master_ram_view(ram), player, step, current);
}

// One-line rich-presence status for the view.
std::string presence_text(const GameView& view);

}  // namespace korvane::leland
