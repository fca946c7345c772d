/*
 * Turns the game's work RAM into a picture of the race, and the changes between two such pictures
 * into events. Watcher::update keeps the last two views and compares them, so it expects to be
 * called frame by frame. After a jump in the RAM, such as a loaded state, resync makes the next
 * update take a new baseline without telling anything.
 */
#include "snes/snes_ram.h"

#include <algorithm>

namespace korvane::snes {
namespace {

constexpr uint32_t kPlayersIn = 0x0558;  // 0 on the title screen, else the players' mask
constexpr uint32_t kDriven = 0x0006;     // player-driven trucks during a race
constexpr uint32_t kRaceState = 0x0083;  // 31 while a race runs
constexpr uint8_t kRaceRunning = 31;
constexpr uint32_t kTrack = 0x001B;
constexpr uint32_t kReverse = 0x00D0;
constexpr uint32_t kLaps = 0x04E5;    // one more than the laps shown
constexpr uint32_t kNitros = 0x061B;  // two BCD digits
constexpr uint32_t kScores = 0x0562;  // six decimal digits per truck
constexpr uint32_t kPositions = 0x062F;
constexpr uint32_t kClock = 0x06C3;  // six BCD digits of milliseconds, low byte first

// Null memory reads as zeros, which RaceView::read takes for the title screen.
uint8_t at(const uint8_t* wram, uint32_t address) { return wram ? wram[address] : 0; }

int bcd(uint8_t b) { return 10 * (b >> 4) + (b & 15); }

}  // namespace

void RaceView::read(const uint8_t* wram) {
    *this = RaceView{};
    const uint8_t players = at(wram, kPlayersIn);
    const uint8_t driven = at(wram, kDriven);
    on_title = players == 0;
    racing = players != 0 && driven != 0 && at(wram, kRaceState) == kRaceRunning;
    if (racing) {
        track = at(wram, kTrack) & 15;
        reverse = at(wram, kReverse) != 0;
    }
    const uint8_t mask = racing ? driven : players;
    for (int k = 0; k < kTruckCount; ++k) {
        TruckView& t = trucks[static_cast<size_t>(k)];
        const uint32_t uk = static_cast<uint32_t>(k);
        t.human = static_cast<uint8_t>((mask >> k) & 1);
        // The byte runs one ahead, so a zero there would give -1 without the clamp.
        t.lap = std::clamp(at(wram, kLaps + uk) - 1, 0, kLapsPerRace);
        t.nitros = bcd(at(wram, kNitros + uk));
        int32_t score = 0;
        // Digits are signed, so a negative one lowers the sum: 1 followed by -1 makes 9.
        for (uint32_t d = 0; d < 6; ++d) score = score * 10 + static_cast<int8_t>(at(wram, kScores + 6 * uk + d));
        t.score = score;
    }
    // Places only from a clean ranking: four distinct trucks 0-3.
    uint8_t p[kTruckCount];
    unsigned seen = 0;
    for (uint32_t i = 0; i < kTruckCount; ++i) {
        p[i] = at(wram, kPositions + i);
        if (p[i] < kTruckCount) seen |= 1u << p[i];
    }
    // The table lists trucks by rank: 2, 0, 3, 1 puts truck 2 first and truck 1 last. A duplicate
    // such as 0, 1, 1, 3 leaves seen at $B, and no place is set.
    if (seen == 0xF)
        for (int i = 0; i < kTruckCount; ++i) trucks[p[i]].place = i;
}

int RaceView::humans() const {
    int n = 0;
    for (const TruckView& t : trucks) n += t.human;
    return n;
}

void Watcher::resync() {
    primed = false;
    finish_delay = 0;
}

void Watcher::update(const uint8_t* wram, std::vector<GameEvent>& out) {
    prev = cur;
    cur.read(wram);
    if (!primed) {
        primed = true;
        return;
    }
    // Counts down on each update after the race ends, whatever the screen shows by then. A zero in
    // finish_place marks a truck with nothing to tell.
    if (finish_delay > 0 && --finish_delay == 0) {
        for (int k = 0; k < kTruckCount; ++k)
            if (finish_place[static_cast<size_t>(k)] != 0)
                out.push_back({kEventFinish, k, finish_place[static_cast<size_t>(k)]});
    }
    if (cur.racing) {
        if (!prev.racing) {
            // The first racing frame only sets the baseline, as its laps and nitros would be
            // compared with values from before the race.
            nitros_used.fill(0);
            out.push_back({kEventRaceStart, -1, cur.track});
            return;
        }
        for (int k = 0; k < kTruckCount; ++k) {
            const size_t i = static_cast<size_t>(k);
            const TruckView& now = cur.trucks[i];
            const TruckView& was = prev.trucks[i];
            if (!now.human) continue;
            // Only a step of exactly one counts, so resets and refills raise no event.
            if (now.lap == was.lap + 1) out.push_back({kEventLap, k, now.lap});
            if (now.nitros == was.nitros - 1) {
                ++nitros_used[i];
                out.push_back({kEventNitro, k, now.nitros});
            }
        }
    } else if (prev.racing && !cur.on_title) {
        // The places of the race's last frame, told once the results show.
        for (size_t i = 0; i < kTruckCount; ++i)
            finish_place[i] = prev.trucks[i].human ? prev.trucks[i].place + 1 : 0;
        // Leaving a race straight for the title screen never gets here, so it tells no finish.
        finish_delay = kFinishDelay;
    }
}

bool on_title(const uint8_t* wram) { return at(wram, kPlayersIn) == 0; }

bool a_truck_finished(const uint8_t* wram) {
    // Five once the truck has finished: one more than the laps shown.
    for (uint32_t t = 0; t < kTruckCount; ++t)
        if (at(wram, kLaps + t) >= kLapsPerRace + 1) return true;
    return false;
}

int race_time_ms(const uint8_t* wram) {
    // Each byte holds two decimal digits: $45, $23, $01 in memory order make 12345 ms.
    return bcd(at(wram, kClock + 2)) * 10000 + bcd(at(wram, kClock + 1)) * 100 + bcd(at(wram, kClock));
}

}  // namespace korvane::snes
