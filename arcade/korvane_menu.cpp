/*
 * Works out where a menu cursor lands when a player steers one step up or down. menu_jump reads
 * the player's task word from RAM, picks the cursor byte that goes with it, then applies the grid,
 * two-column or list rule for that task. It only reads RAM; the caller gets the target, the
 * steering direction and the cursor's offset, or nullopt when the step leads nowhere.
 */
#include "arcade/korvane_ram.h"

#include <algorithm>

namespace korvane::leland {

namespace {

constexpr int kPlayerStride = 0x100;

struct Grid {
    uint16_t task;
    int first;
    int last;
    int per_row;
};

constexpr std::array<Grid, 4> kGrids = {{
    {0x4653, 0, 28, 5},
    {0x4D8A, 0, 13, 3},
    {0x4EF1, 0, 32, 5},
    {0x508D, 0, 99, 5},
}};

// Task 0x4019: six entries in two columns of three, top to bottom.
constexpr std::array<int, 3> kLeft = {0, 1, 2};
constexpr std::array<int, 3> kRight = {4, 3, 5};

constexpr uint16_t kTwoColumnTask = 0x4019;
constexpr uint16_t kListTask = 0x5690;

uint8_t byte_at(RamView ram, int64_t offset) {
    if (offset < 0 || static_cast<uint64_t>(offset) >= ram.size()) return 0;
    return ram[static_cast<size_t>(offset)];
}

bool jump_in_grid(const Grid& g, int cursor, int step, MenuJump& jump) {
    if (cursor < g.first || cursor > g.last) return false;
    const int row = (cursor - g.first) / g.per_row;
    const int last_row = (g.last - g.first) / g.per_row;
    if (step < 0 && row == 0) return false;
    if (step > 0 && row == last_row) return false;
    // A step moves a whole row. With {0, 28, 5}, 22 goes down to 27, but 24 would give 29 and is
    // clamped to 28, the end of the short last row. Going up needs no clamp, as row 0 was refused
    // above.
    jump.target = std::min(cursor + step * g.per_row, g.last);
    jump.direction = step;
    return true;
}

bool jump_in_columns(int cursor, int step, MenuJump& jump) {
    for (int column = 0; column < 2; ++column) {
        const auto& values = column == 0 ? kLeft : kRight;
        for (int row = 0; row < 3; ++row) {
            if (values[row] != cursor) continue;
            const int next = row + step;
            // No wrapping at either end of a column.
            if (next < 0 || next > 2) return false;
            jump.target = values[next];
            // The game moves the left column's cursor against the steering.
            jump.direction = column == 0 ? -step : step;
            return true;
        }
    }
    return false;
}

}  // namespace

uint16_t menu_task(RamView ram, int player) {
    // Low byte first: 0x53 followed by 0x46 reads as 0x4653.
    const int64_t at = 0x105 + int64_t{kPlayerStride} * player;
    return static_cast<uint16_t>(byte_at(ram, at) | byte_at(ram, at + 1) << 8);
}

std::optional<MenuJump> menu_jump(RamView ram, int player, int step, int current) {
    // Only single steps have a meaning on these screens.
    if (step != -1 && step != 1) return std::nullopt;
    MenuJump jump;
    jump.task = menu_task(ram, player);
    const int64_t cursor = (jump.task == kListTask ? 0x177 : 0x16E) + int64_t{kPlayerStride} * player;
    // The offset must fit MenuJump's 16-bit cursor field, so a player index that pushes it out of
    // range is refused before the cast.
    if (cursor < 0 || cursor > 0xFFFF) return std::nullopt;
    jump.cursor = static_cast<uint16_t>(cursor);
    if (current < 0) current = byte_at(ram, cursor);

    for (const Grid& g : kGrids) {
        if (g.task != jump.task) continue;
        if (!jump_in_grid(g, current, step, jump)) return std::nullopt;
        return jump;
    }
    if (jump.task == kTwoColumnTask) {
        if (!jump_in_columns(current, step, jump)) return std::nullopt;
        return jump;
    }
    if (jump.task == kListTask) {
        const int64_t target = int64_t{current} + step;
        if (target < 0 || target > 7) return std::nullopt;
        jump.target = static_cast<int32_t>(target);
        jump.direction = step;
        return jump;
    }
    return std::nullopt;
}

}  // namespace korvane::leland
