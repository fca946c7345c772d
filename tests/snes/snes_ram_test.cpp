// The race as read from work RAM, the events between frames and the texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "snes/snes_ram.h"

namespace korvane::snes {
namespace {

// A work-RAM image built up by the test.
struct Ram {
    // Starts all zero, which reads as the title screen, so a test sets just the bytes it needs.
    std::vector<uint8_t> w = std::vector<uint8_t>(kWramSize, 0);

    // `players` is a bit mask: 0x03 reads as two humans between races. Any nonzero value takes the
    // view off the title.
    Ram& in_game(uint8_t players = 1) {
        w[0x0558] = players;
        return *this;
    }
    Ram& race(int track, uint8_t driven = 1, bool reverse = false) {
        // Keeps a mask set earlier, so `race` and `in_game` can be chained in either order.
        // Without a nonzero byte here the view would stay on the title.
        w[0x0558] = w[0x0558] ? w[0x0558] : 1;
        w[0x0006] = driven;
        // 31 is the state that reads as a race; the table below shows that 30 does not.
        w[0x0083] = 31;
        w[0x001B] = static_cast<uint8_t>(track);
        w[0x00D0] = reverse ? 0x80 : 0;
        return *this;
    }
    // Clears the race state alone. Laps, places and the player mask stay, as the watcher still
    // needs the ranking after the end.
    Ram& end_race() {
        w[0x0083] = 0;
        return *this;
    }
    Ram& title() {
        w[0x0558] = 0;
        w[0x0083] = 0;
        return *this;
    }
    Ram& lap_byte(int k, uint8_t v) {
        w[0x04E5 + static_cast<size_t>(k)] = v;
        return *this;
    }
    // The count is in BCD: 0x10 reads as 10 and 0x99 as 99.
    Ram& nitro_byte(int k, uint8_t v) {
        w[0x061B + static_cast<size_t>(k)] = v;
        return *this;
    }
    // Each argument is the truck holding that place, first place first, so the view has to invert
    // the list: (2, 0, 3, 1) puts truck 0 at index 1, which is place 1.
    Ram& positions(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        w[0x062F] = a;
        w[0x0630] = b;
        w[0x0631] = c;
        w[0x0632] = d;
        return *this;
    }
    const uint8_t* data() const { return w.data(); }
};

RaceView view_of(const Ram& r) {
    RaceView v;
    v.read(r.data());
    return v;
}

TEST(SnesRaceView, Table) {
    struct Row {
        const char* name;
        Ram ram;
        bool on_title, racing;
        int track;
        bool reverse;
        int humans;
    };
    // During a race the humans come from the driven mask: 0x05 gives two although the player mask
    // is 0x0F. Otherwise the player mask counts. Track byte 0x27 reads as track 7, so its high
    // bits are dropped.
    const Row rows[] = {
        {"all zero", Ram{}, true, false, -1, false, 0},
        {"two players between races", Ram{}.in_game(0x03), false, false, -1, false, 2},
        {"racing", Ram{}.race(0x27, 0x05).in_game(0x0F), false, true, 7, false, 2},
        {"racing in reverse", Ram{}.race(2, 0x08, true), false, true, 2, true, 1},
        {"race state 30 is no race", [] {
             Ram r;
             r.race(4);
             r.w[0x0083] = 30;
             return r;
         }(), false, false, -1, false, 1},
        {"no driven truck is no race", Ram{}.race(4, 0).in_game(1), false, false, -1, false, 1},
        {"a race flag on the title is no race", [] {
             // Set after `race`, which would otherwise put a 1 here. The empty player mask must
             // win over race state 31 and a driven truck.
             Ram r;
             r.race(4);
             r.w[0x0558] = 0;
             return r;
         }(), true, false, -1, false, 0},
    };
    for (const Row& r : rows) {
        const RaceView v = view_of(r.ram);
        EXPECT_EQ(v.on_title, r.on_title) << r.name;
        EXPECT_EQ(v.racing, r.racing) << r.name;
        EXPECT_EQ(v.track, r.track) << r.name;
        EXPECT_EQ(v.reverse, r.reverse) << r.name;
        EXPECT_EQ(v.humans(), r.humans) << r.name;
    }
}

TEST(SnesRaceView, TruckFields) {
    Ram r;
    r.race(1, 0x0B);
    // The byte is the lap being driven, the view's `lap` the laps completed: 3 gives 2. Byte 0
    // stays at 0 and byte 9 is capped at 4.
    r.lap_byte(0, 0).lap_byte(1, 1).lap_byte(2, 3).lap_byte(3, 9);
    r.nitro_byte(0, 0x10).nitro_byte(1, 0x99).nitro_byte(2, 0x09).nitro_byte(3, 0x00);
    const uint8_t digits[6] = {1, 2, 3, 4, 5, 6};
    // Six digits per truck, one to a byte and the highest first, so truck 0 scores 123456.
    for (int d = 0; d < 6; ++d) r.w[0x0562 + static_cast<size_t>(d)] = digits[d];
    // 0xFF in the units place counts as -1, which makes the whole score -1 and not 255.
    for (int d = 0; d < 6; ++d) r.w[0x0562 + 6 + static_cast<size_t>(d)] = d == 5 ? 0xFF : 0;  // a signed digit
    r.w[0x0562 + 12] = 9;
    r.positions(2, 0, 3, 1);
    const RaceView v = view_of(r);
    const int lap[4] = {0, 0, 2, 4};
    const int nitros[4] = {10, 99, 9, 0};
    const int score[4] = {123456, -1, 900000, 0};
    const int place[4] = {1, 3, 0, 2};
    const uint8_t human[4] = {1, 1, 0, 1};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(v.trucks[k].lap, lap[k]) << k;
        EXPECT_EQ(v.trucks[k].nitros, nitros[k]) << k;
        EXPECT_EQ(v.trucks[k].score, score[k]) << k;
        EXPECT_EQ(v.trucks[k].place, place[k]) << k;
        EXPECT_EQ(v.trucks[k].human, human[k]) << k;
    }
}

// A ranking has to name each of trucks 0 to 3 once. One duplicate or out-of-range entry clears all
// four places, even for trucks that were named properly.
TEST(SnesRaceView, PlacesNeedACleanRanking) {
    for (const auto& p : {std::vector<uint8_t>{0, 1, 1, 3}, std::vector<uint8_t>{0, 1, 2, 4},
                          std::vector<uint8_t>{0, 0, 0, 0}, std::vector<uint8_t>{255, 1, 2, 3}}) {
        Ram r;
        r.race(0).positions(p[0], p[1], p[2], p[3]);
        const RaceView v = view_of(r);
        for (const TruckView& t : v.trucks) EXPECT_EQ(t.place, -1);
    }
}

TEST(SnesRaceView, NullReadsAsZeros) {
    RaceView v;
    // Set beforehand so that the check fails if a null read leaves the old view in place.
    v.racing = true;
    v.read(nullptr);
    EXPECT_TRUE(v.on_title);
    EXPECT_FALSE(v.racing);
    EXPECT_EQ(race_time_ms(nullptr), 0);
}

// A scripted run of frames through the watcher.
struct Step {
    Ram ram;
    std::vector<GameEvent> events;
};

void run_steps(Watcher& w, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        std::vector<GameEvent> out;
        w.update(steps[i].ram.data(), out);
        // Guards the indexing below. A failure leaves this helper but not the calling test, which
        // goes on to its own checks.
        ASSERT_EQ(out.size(), steps[i].events.size()) << "step " << i;
        for (size_t e = 0; e < out.size(); ++e) {
            EXPECT_EQ(out[e].kind, steps[i].events[e].kind) << "step " << i;
            EXPECT_EQ(out[e].player, steps[i].events[e].player) << "step " << i;
            EXPECT_EQ(out[e].value, steps[i].events[e].value) << "step " << i;
        }
    }
}

// Two players are in the game but truck 0 is the one driven, so changes to truck 1's bytes must
// raise nothing.
Ram racing(uint8_t lap0, uint8_t nitro0, uint8_t lap1 = 1, uint8_t nitro1 = 0x05) {
    Ram r;
    r.race(3, 0x01).in_game(0x03);
    r.lap_byte(0, lap0).nitro_byte(0, nitro0).lap_byte(1, lap1).nitro_byte(1, nitro1);
    r.positions(1, 0, 2, 3);  // truck 0 second
    return r;
}

TEST(SnesWatcher, ARaceFromStartToPlaces) {
    Watcher w;
    // Events are kind, player, value: 0 is a race start with the track and no player (-1), 1 a lap
    // completed, 2 a nitro used with the count left, 3 a final place counted from 1.
    std::vector<Step> steps = {
        {Ram{}.in_game(1), {}},                              // primes
        {racing(1, 0x10), {{0, -1, 3}}},                     // race start
        {racing(2, 0x09), {{1, 0, 1}, {2, 0, 9}}},           // a lap, 10 -> 9 is one nitro
        {racing(2, 0x09, 3, 0x04), {}},                      // truck 1 is not driven
        {racing(4, 0x07), {}},                               // jumps by two are no events
        {racing(4, 0x06), {{2, 0, 6}}},
        {racing(5, 0x06), {{1, 0, 4}}},
        {racing(5, 0x06).end_race(), {}},                    // results screen
    };
    // The frame that sees the end starts a delay of 30. These 29 frames stay silent and the next
    // one reports the place, once.
    for (int f = 0; f < 29; ++f) steps.push_back({racing(5, 0x06).end_race(), {}});
    steps.push_back({racing(5, 0x06).end_race(), {{3, 0, 2}}});  // 30 frames after the end
    steps.push_back({racing(5, 0x06).end_race(), {}});
    run_steps(w, steps);
    // Counts the steps 10 to 9 and 7 to 6; the drop from 9 to 7 is not a single use and adds
    // nothing.
    EXPECT_EQ(w.nitros_used[0], 2);
    EXPECT_EQ(w.nitros_used[1], 0);
}

TEST(SnesWatcher, NoPlacesWhenTheRaceEndsOnTheTitle) {
    Watcher w;
    // The first update just primes the watcher, so starting inside a race raises no start event.
    std::vector<Step> steps = {{racing(1, 0x10), {}}, {racing(1, 0x10).title(), {}}};
    // 40 frames outlast the 30-frame delay, so a place that was wrongly pending would show up.
    for (int f = 0; f < 40; ++f) steps.push_back({Ram{}, {}});
    run_steps(w, steps);
}

TEST(SnesWatcher, AnUnknownPlaceIsNotReported) {
    Watcher w;
    Ram end = racing(5, 0x06);
    end.positions(0, 1, 1, 3);
    // `end_race` changes its object and returns a reference to it, so it works on a copy and `end`
    // keeps its race state for the step before.
    std::vector<Step> steps = {{racing(5, 0x06), {}}, {end, {}}, {Ram(end).end_race(), {}}};
    for (int f = 0; f < 40; ++f) steps.push_back({Ram(end).end_race(), {}});
    run_steps(w, steps);
}

TEST(SnesWatcher, ANewRaceKeepsThePendingPlaces) {
    Watcher w;
    std::vector<Step> steps = {{racing(5, 0x06), {}}, {racing(5, 0x06).end_race(), {}}};
    for (int f = 0; f < 10; ++f) steps.push_back({racing(5, 0x06).end_race(), {}});
    steps.push_back({racing(1, 0x10), {{0, -1, 3}}});
    // 10 results frames, the start frame and these 18 make 29, so the place of the old race is due
    // on the next frame, in the middle of the new one.
    for (int f = 0; f < 18; ++f) steps.push_back({racing(1, 0x10), {}});
    steps.push_back({racing(1, 0x10), {{3, 0, 2}}});
    run_steps(w, steps);
    // The refill from 6 to 10 at the new start is not a use.
    EXPECT_EQ(w.nitros_used[0], 0);
}

TEST(SnesWatcher, ResyncOnlyTakesAView) {
    Watcher w;
    run_steps(w, {{Ram{}.in_game(1), {}}, {racing(1, 0x10), {{0, -1, 3}}}, {racing(1, 0x10).end_race(), {}}});
    EXPECT_EQ(w.finish_delay, 30);
    w.resync();
    EXPECT_EQ(w.finish_delay, 0);
    // The race has just started in the game, but the jump raises nothing.
    std::vector<Step> steps = {{racing(1, 0x10), {}}, {racing(2, 0x09), {{1, 0, 1}, {2, 0, 9}}}};
    // Runs past the 30 frames to show that the pending places were dropped, not merely delayed.
    for (int f = 0; f < 40; ++f) steps.push_back({racing(2, 0x09), {}});
    run_steps(w, steps);
}

TEST(SnesPresence, Texts) {
    struct Row {
        const char* name;
        Ram ram;
        const char* text;
    };
    Ram two = racing(1, 0x10);
    two.w[0x0006] = 0x03;
    // `race` writes 0x80 for reverse; a 1 must read as reverse too.
    two.w[0x00D0] = 1;
    two.w[0x001B] = 0;
    Ram bad_places = racing(2, 0x10);
    bad_places.positions(0, 1, 2, 4);
    Ram nobody = racing(2, 0x10);
    // Bit 4 is outside the four trucks: the mask is nonzero, so it is still a race, but there is
    // no truck whose lap or place could be shown.
    nobody.w[0x0006] = 0x10;
    const Row rows[] = {
        {"title", Ram{}, "On the title screen"},
        {"between", Ram{}.in_game(0x01), "Between races"},
        {"lap byte 1", racing(1, 0x10), "Track 4, lap 1 of 4, 2nd place"},
        {"lap byte 0", racing(0, 0x10), "Track 4, lap 1 of 4, 2nd place"},
        {"lap byte 3", racing(3, 0x10), "Track 4, lap 3 of 4, 2nd place"},
        {"lap byte 4", racing(4, 0x10), "Track 4, lap 4 of 4, 2nd place"},
        {"lap byte 9", racing(9, 0x10), "Track 4, lap 4 of 4, 2nd place"},
        {"two players, reverse", two, "Track 1 (reverse), lap 1 of 4, 2nd place (2 players)"},
        {"no clean ranking", bad_places, "Track 4, lap 2 of 4"},
        {"no player-driven truck among the four", nobody, "Track 4"},
    };
    for (const Row& r : rows) EXPECT_EQ(presence_text(view_of(r.ram)), r.text) << r.name;

    RaceView unnamed = view_of(racing(1, 0x10));
    // Set on the view because it has no name: `track_name` ends at 15, and the text falls back to
    // "Racing".
    unnamed.track = 16;
    EXPECT_EQ(presence_text(unnamed), "Racing, lap 1 of 4, 2nd place");
}

TEST(SnesPresence, RaceClockAndNames) {
    Ram r;
    // Three BCD bytes, the highest at the highest address: 01 23 45 is 12,345 ms.
    r.w[0x06C5] = 0x01;
    r.w[0x06C4] = 0x23;
    r.w[0x06C3] = 0x45;
    EXPECT_EQ(race_time_ms(r.data()), 12345);
    // Hundredths are cut, not rounded: 12,345 ms shows .34.
    EXPECT_EQ(race_time_text(12345), "0:12.34");
    r.w[0x06C5] = 0x99;
    r.w[0x06C4] = 0x99;
    r.w[0x06C3] = 0x99;
    EXPECT_EQ(race_time_ms(r.data()), 999999);
    EXPECT_EQ(race_time_text(999999), "16:39.99");
    EXPECT_EQ(race_time_text(-5), "0:00.00");
    // Minutes do not carry into hours: 3,723 s is 62 minutes and 3 seconds.
    EXPECT_EQ(race_time_text(3723456), "62:03.45");

    EXPECT_STREQ(track_name(0), "Track 1");
    EXPECT_STREQ(track_name(15), "Track 16");
    EXPECT_EQ(track_name(-1), nullptr);
    EXPECT_EQ(track_name(16), nullptr);
}

}  // namespace
}  // namespace korvane::snes
