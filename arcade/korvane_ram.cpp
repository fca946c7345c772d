/*
 * Turns the game's RAM into a GameView at each update and reports what changed since the one
 * before. GameView::read copies flags and counters out of RAM; GameWatcher keeps the previous and
 * current views and compares them truck by truck, then contact by contact, appending events. It
 * must see frames in order, since events come from differences between neighbouring views. The
 * name lookups and time formatting do not touch that state.
 */
#include "arcade/korvane_ram.h"

#include <algorithm>
#include <cstdio>

namespace korvane::leland {

// Indexed by the contact flag's number: flag 3, at 0x0679, belongs to trucks 1 and 3.
const std::array<TruckPair, kContactCount> kPair = {{{0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {2, 1}}};

namespace {

constexpr int kTruckStride = 0x100;

uint8_t byte_at(RamView ram, int64_t offset) {
    if (offset < 0 || static_cast<uint64_t>(offset) >= ram.size()) return 0;
    return ram[static_cast<size_t>(offset)];
}

uint16_t word_at(RamView ram, int64_t offset) {
    return static_cast<uint16_t>(byte_at(ram, offset) | byte_at(ram, offset + 1) << 8);
}

struct TrackKey {
    uint8_t key_e;  // byte at 0x000E
    uint8_t key_10; // byte at 0x0010
    const char* name;
};

constexpr std::array<TrackKey, 7> kTracks = {{
    {0x26, 0x80, "Track 1"},
    {0x68, 0xB2, "Track 2"},
    {0xF8, 0x23, "Track 3"},
    {0x1A, 0xC6, "Track 4"},
    {0x1E, 0xD4, "Track 5"},
    {0x90, 0x22, "Track 6"},
    {0x1A, 0x8C, "Track 7"},
}};

constexpr std::array<const char*, 8> kLayouts = {
    "Layout 1", "Layout 2", "Layout 3", "Layout 4", "Layout 5", "Layout 6", "Layout 7", "Layout 8",
};

int find_track(RamView ram) {
    const uint8_t e = byte_at(ram, 0x000E);
    const uint8_t f = byte_at(ram, 0x0010);
    for (size_t i = 0; i < kTracks.size(); ++i) {
        // Both bytes must match, since Track 4 and Track 7 share 0x1A and differ only in the
        // second.
        if (kTracks[i].key_e == e && kTracks[i].key_10 == f) return static_cast<int>(i);
    }
    return -1;
}

void raise(std::vector<GameEvent>& out, int32_t kind, int32_t player, int32_t value) {
    out.push_back(GameEvent{kind, player, value});
}

}  // namespace

bool attract_mode(RamView ram) { return byte_at(ram, 0x003E) == 1; }

void GameView::read(RamView ram) {
    attract = attract_mode(ram);
    racing = word_at(ram, 0x0004) == 0x7889;
    track = racing ? find_track(ram) : -1;
    for (int i = 0; i < kTruckCount; ++i) {
        const int64_t b = int64_t{kTruckStride} * i;
        TruckView& t = trucks[i];
        t.human = byte_at(ram, 0x176 + b) == 1;
        t.lap = byte_at(ram, 0x186 + b);
        t.place = byte_at(ram, 0x18F + b);
        t.finish = byte_at(ram, 0x174 + b);
        t.nitros = byte_at(ram, 0x168 + b);
        t.score = word_at(ram, 0x172 + b);
        // Goes through int16_t so the sign survives: 0xFFC0 becomes -64, not 65472.
        t.speed = static_cast<int16_t>(word_at(ram, 0x134 + b));
        t.bump = byte_at(ram, 0x1AF + b);
    }
    for (int k = 0; k < kContactCount; ++k) contacts[k] = byte_at(ram, 0x0676 + k) == 1;
}

int GameView::humans() const {
    return static_cast<int>(std::count_if(trucks.begin(), trucks.end(), [](const TruckView& t) { return t.human; }));
}

void GameWatcher::update(RamView ram, std::vector<GameEvent>& out) {
    prev = cur;
    cur = GameView{};
    cur.read(ram);
    // The first view has nothing to be compared with, so it only sets the baseline and raises no
    // events.
    if (!primed) {
        primed = true;
        return;
    }
    if (cur.attract) return;

    if (cur.racing && !prev.racing) {
        nitros_used.fill(0);
        raise(out, kEventRaceStart, -1, cur.track);
    }

    for (int i = 0; i < kTruckCount; ++i) {
        const TruckView& c = cur.trucks[i];
        const TruckView& p = prev.trucks[i];
        if (!c.human) continue;
        if (cur.racing) {
            // Exactly one more, so a counter reset or a larger jump raises nothing.
            if (c.lap == p.lap + 1) raise(out, kEventLap, i, c.lap);
            if (c.nitros == p.nitros - 1) {
                ++nitros_used[i];
                raise(out, kEventNitro, i, c.nitros);
            }
        }
        // A finish can land on the frame the race ends.
        if (p.finish == 0 && c.finish >= 1 && c.finish <= 4) raise(out, kEventFinish, i, c.finish);
        if (cur.racing) {
            // Speed is negative, so a rise means slowing: going from -100 to -60 passes the -68
            // limit and reports 100.
            if (p.speed < -63 && c.speed > p.speed + 32) raise(out, kEventImpact, i, -p.speed);
            if (p.bump == 0 && c.bump != 0) raise(out, kEventKnock, i, 0);
        }
    }

    if (!cur.racing) return;
    for (int k = 0; k < kContactCount; ++k) {
        // Only a flag that has just come on counts; if both trucks are human, each gets an event
        // naming the other.
        if (prev.contacts[k] || !cur.contacts[k]) continue;
        const TruckPair pair = kPair[k];
        if (cur.trucks[pair.a].human) raise(out, kEventContact, pair.a, pair.b);
        if (cur.trucks[pair.b].human) raise(out, kEventContact, pair.b, pair.a);
    }
}

const char* track_name(int track) {
    if (track < 0 || track >= static_cast<int>(kTracks.size())) return nullptr;
    return kTracks[track].name;
}

const char* layout_name(int layout) {
    if (layout < 0 || layout >= static_cast<int>(kLayouts.size())) return nullptr;
    return kLayouts[layout];
}

std::string race_time_text(int ticks) {
    // Scaled by 100 in 64 bits, so hundredths come out of integer division without overflow. 2000
    // ticks give 200000, printed as 1:00.60; negative counts print as zero.
    const long long t = 100LL * std::max(ticks, 0);
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", t / 198000, (t / 3300) % 60, (t / 33) % 100);
    return text;
}

}  // namespace korvane::leland
