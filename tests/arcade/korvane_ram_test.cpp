/*
 * Tests the reading of game variables from a 4,096-byte RAM image and what is derived from them.
 * Setters poke bytes into the image, a view decodes them, and a watcher compares each new view
 * with the one before to raise events. The watcher's first update only stores a snapshot, so its
 * tests prime it, change some bytes, update again and compare the list of events, order included.
 * The remaining tests cover track and layout names, race times in text form, and menu jumps worked
 * out from a player's task word and cursor byte.
 */
#include "arcade/korvane_ram.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

namespace korvane {

// Found by argument lookup next to GameEvent, for the event comparisons below.
static bool operator==(const GameEvent& a, const GameEvent& b) {
    return a.kind == b.kind && a.player == b.player && a.value == b.value;
}

// Lets a failed comparison print the fields of an event. It has to stay in the namespace of
// GameEvent, or GoogleTest would not find it.
static std::ostream& operator<<(std::ostream& os, const GameEvent& e) {
    return os << "{kind " << e.kind << ", player " << e.player << ", value " << e.value << "}";
}

namespace leland {
namespace {

// A master work RAM image with setters for the variables the watcher reads.
struct Ram {
    // Starts zeroed, which means no race, no attract mode, no human truck and no known track. A
    // test sets just what it needs.
    std::array<uint8_t, 4096> bytes{};

    // Stores the low byte first. The casts drop higher bits, so a negative value is kept in two's
    // complement: -64 becomes 0xC0, 0xFF.
    void put16(int at, int v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void racing(bool on) { put16(0x0004, on ? 0x7889 : 0); }
    void attract(bool on) { bytes[0x003E] = on ? 1 : 0; }
    // The two key bytes are not neighbours: 0x000F between them is left alone.
    void track_key(int e, int f) {
        bytes[0x000E] = static_cast<uint8_t>(e);
        bytes[0x0010] = static_cast<uint8_t>(f);
    }
    // Truck records lie 0x100 bytes apart, so truck 3 has this flag at 0x476. The setters check no
    // range; truck must be 0 to 3.
    void human(int truck, bool on) { bytes[0x176 + 0x100 * truck] = on ? 1 : 0; }
    void lap(int truck, int v) { bytes[0x186 + 0x100 * truck] = static_cast<uint8_t>(v); }
    void place(int truck, int v) { bytes[0x18F + 0x100 * truck] = static_cast<uint8_t>(v); }
    void finish(int truck, int v) { bytes[0x174 + 0x100 * truck] = static_cast<uint8_t>(v); }
    void nitros(int truck, int v) { bytes[0x168 + 0x100 * truck] = static_cast<uint8_t>(v); }
    void score(int truck, int v) { put16(0x172 + 0x100 * truck, v); }
    void speed(int truck, int v) { put16(0x134 + 0x100 * truck, v); }
    void bump(int truck, int v) { bytes[0x1AF + 0x100 * truck] = static_cast<uint8_t>(v); }
    // Here k numbers a pair of trucks, 0 to 5, and not a truck.
    void contact(int k, bool on) { bytes[0x0676 + k] = on ? 1 : 0; }
};

using Events = std::vector<GameEvent>;

// ---- GameView ---------------------------------------------------------------

TEST(GameView, ReadsEveryTruckFieldAtItsOffset) {
    // Each field gets its own range of values and each truck its own number within it, so a wrong
    // offset or record stride shows up as a wrong value.
    Ram ram;
    ram.racing(true);
    for (int i = 0; i < 4; ++i) {
        ram.lap(i, 10 + i);
        ram.place(i, 20 + i);
        ram.finish(i, 30 + i);
        ram.nitros(i, 40 + i);
        ram.score(i, 0xFF00 + i);  // unsigned: stays positive
        ram.speed(i, 0xFFC0 - i);  // signed: -64 - i
        ram.bump(i, 50 + i);
    }
    ram.human(1, true);
    ram.bytes[0x176 + 0x200] = 2;  // only exactly 1 means a player
    GameView v;
    v.read(ram.bytes);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TruckView& t = v.trucks[i];
        EXPECT_EQ(t.human, i == 1);
        EXPECT_EQ(t.lap, 10 + i);
        EXPECT_EQ(t.place, 20 + i);
        EXPECT_EQ(t.finish, 30 + i);
        EXPECT_EQ(t.nitros, 40 + i);
        EXPECT_EQ(t.score, 0xFF00 + i);
        EXPECT_EQ(t.speed, -64 - i);
        EXPECT_EQ(t.bump, 50 + i);
    }
    EXPECT_EQ(v.humans(), 1);
}

TEST(GameView, FlagsNeedTheirExactValues) {
    Ram ram;
    // One below the racing word 0x7889, so a test for nonzero or for the high byte alone would
    // fail here.
    ram.put16(0x0004, 0x7888);
    ram.bytes[0x003E] = 2;
    ram.bytes[0x0676] = 2;
    ram.contact(5, true);
    GameView v;
    v.read(ram.bytes);
    EXPECT_FALSE(v.racing);
    EXPECT_FALSE(v.attract);
    EXPECT_FALSE(v.contacts[0]);
    EXPECT_TRUE(v.contacts[5]);

    ram.racing(true);
    ram.attract(true);
    v.read(ram.bytes);
    EXPECT_TRUE(v.racing);
    EXPECT_TRUE(v.attract);
}

TEST(GameView, RecognisesEachTrackOnlyWhileRacing) {
    struct Case {
        int e, f, track;
    };
    // Both bytes count, in this order. Tracks 3 and 6 share 0x1A and differ in the second byte,
    // and 0x80, 0x26 is the key of track 0 swapped, which matches nothing.
    const Case cases[] = {
        {0x26, 0x80, 0}, {0x68, 0xB2, 1}, {0xF8, 0x23, 2}, {0x1A, 0xC6, 3}, {0x1E, 0xD4, 4},
        {0x90, 0x22, 5}, {0x1A, 0x8C, 6}, {0x1A, 0x8D, -1}, {0x80, 0x26, -1}, {0x00, 0x00, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.e << " " << c.f);
        Ram ram;
        ram.track_key(c.e, c.f);
        ram.racing(true);
        GameView v;
        v.read(ram.bytes);
        EXPECT_EQ(v.track, c.track);
        // The key bytes stay in place; ending the race alone must turn the track back to -1.
        ram.racing(false);
        v.read(ram.bytes);
        EXPECT_EQ(v.track, -1);
    }
}

TEST(GameView, ReadOverwritesEveryField) {
    Ram ram;
    ram.racing(true);
    ram.track_key(0x26, 0x80);
    ram.human(0, true);
    ram.contact(0, true);
    GameView v;
    v.read(ram.bytes);
    ASSERT_EQ(v.track, 0);
    // The same view is read again from a zeroed image. A field that was set only when its
    // condition holds would keep its old value here.
    v.read(Ram{}.bytes);
    EXPECT_FALSE(v.racing);
    EXPECT_EQ(v.track, -1);
    EXPECT_FALSE(v.trucks[0].human);
    EXPECT_FALSE(v.contacts[0]);
}

TEST(GameView, ShortViewReadsZerosPastItsEnd) {
    Ram ram;
    ram.racing(true);
    ram.human(0, true);
    ram.human(3, true);
    ram.lap(3, 2);
    GameView v;
    // Truck 0 has its human flag at 0x176, inside the 0x300 bytes, while that of truck 3 would be
    // at 0x476. Both are set in the image, so a read past the given length would be noticed.
    v.read(RamView(ram.bytes.data(), 0x300));  // truck 3 lies past the end
    EXPECT_TRUE(v.racing);
    EXPECT_TRUE(v.trucks[0].human);
    EXPECT_FALSE(v.trucks[3].human);
    EXPECT_EQ(v.trucks[3].lap, 0);
    v.read(RamView());
    EXPECT_FALSE(v.racing);
    EXPECT_EQ(v.humans(), 0);
}

// The shell may hand over master_ram.data(): a plain pointer stands for the
// whole 4,096-byte RAM, and a null one reads as zeros.
TEST(GameView, PlainPointerIsTheWholeMasterRam) {
    Ram ram;
    ram.racing(true);
    ram.human(3, true);
    ram.lap(3, 2);
    ram.contact(5, true);
    GameView v;
    v.read(ram.bytes.data());
    EXPECT_TRUE(v.racing);
    EXPECT_TRUE(v.trucks[3].human);
    EXPECT_EQ(v.trucks[3].lap, 2);
    EXPECT_TRUE(v.contacts[5]);
    v.read(static_cast<const uint8_t*>(nullptr));
    EXPECT_FALSE(v.racing);
    EXPECT_EQ(v.humans(), 0);

    GameWatcher w;
    Events out;
    // This update primes the watcher with the race already on and truck 3 on lap 2. The next one
    // therefore reports the lap but no race start.
    w.update(ram.bytes.data(), out);
    ram.lap(3, 3);
    w.update(ram.bytes.data(), out);
    EXPECT_EQ(out, (Events{{kEventLap, 3, 3}}));

    ram.put16(0x105 + 0x300, 0x5690);
    ram.bytes[0x177 + 0x300] = 4;
    EXPECT_EQ(menu_task(ram.bytes.data(), 3), 0x5690);
    // A current cursor of -1 asks for the byte in RAM, here 4, so a step of +1 leads to 5.
    const auto jump = menu_jump(ram.bytes.data(), 3, +1, -1);
    ASSERT_TRUE(jump.has_value());
    EXPECT_EQ(jump->cursor, 0x177 + 0x300);
    EXPECT_EQ(jump->target, 5);
    EXPECT_EQ(menu_task(static_cast<const uint8_t*>(nullptr), 0), 0);
}

// ---- GameWatcher --------------------------------------------------------------

// A race in progress with truck 0 human; the watcher is primed on it.
struct WatcherTest : testing::Test {
    Ram ram;
    GameWatcher w;
    Events out;

    // The values are set before the priming update, so none of them counts as a change. Trucks 0
    // and 1 start with 3 nitros, which lets a test fire one by writing 2.
    void SetUp() override {
        ram.racing(true);
        ram.track_key(0x90, 0x22);
        ram.human(0, true);
        ram.nitros(0, 3);
        ram.nitros(1, 3);
        w.update(ram.bytes, out);
        ASSERT_TRUE(out.empty());
    }
    // Uses a fresh list for each update, so the result cannot hold events of an earlier frame.
    Events step() {
        Events e;
        w.update(ram.bytes, e);
        return e;
    }
    // Truck 0's variable at `from` for a frame, then at `to`: that frame's events.
    Events change(void (Ram::*set)(int, int), int from, int to) {
        (ram.*set)(0, from);
        // Moving to the start value can raise an event of its own, which is dropped here. In the
        // lap table one case ends at 1 and the next starts at 2, which is itself a single step.
        step();
        (ram.*set)(0, to);
        return step();
    }
};

// One change of a truck variable and whether it raises its event.
struct Change {
    int from, to;
    bool event;
};

Events only_if(bool event, GameEvent e) { return event ? Events{e} : Events{}; }

TEST(GameWatcherFirst, FirstUpdateOnlyTakesTheSnapshot) {
    Ram ram;
    ram.racing(true);
    ram.human(0, true);
    // Against an empty snapshot the finish and the contact would both look like fresh changes, so
    // this fails if the first frame is compared with anything.
    ram.finish(0, 1);
    ram.contact(0, true);
    GameWatcher w;
    Events out;
    w.update(ram.bytes, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(w.primed);
    EXPECT_TRUE(w.cur.racing);
}

TEST(GameWatcherFirst, RaceStartResetsNitrosUsedAndCarriesTheTrack) {
    Ram ram;
    GameWatcher w;
    Events out;
    w.update(ram.bytes, out);
    // Nonzero counts are planted so that the reset at the race start can be seen.
    w.nitros_used = {5, 6, 7, 8};
    ram.racing(true);
    ram.track_key(0x68, 0xB2);
    w.update(ram.bytes, out);
    // A race start belongs to no truck, so its player is -1; the value is the track index.
    EXPECT_EQ(out, (Events{{kEventRaceStart, -1, 1}}));
    EXPECT_EQ(w.nitros_used, (std::array<int32_t, 4>{0, 0, 0, 0}));

    out.clear();
    w.update(ram.bytes, out);  // still racing: no second start
    EXPECT_TRUE(out.empty());
}

TEST(GameWatcherFirst, RaceStartOnAnUnknownTrackCarriesMinusOne) {
    Ram ram;
    GameWatcher w;
    Events out;
    w.update(ram.bytes, out);
    ram.racing(true);
    w.update(ram.bytes, out);
    EXPECT_EQ(out, (Events{{kEventRaceStart, -1, -1}}));
}

TEST_F(WatcherTest, ClearingPrimedSkipsTheNextFrame) {
    // The step from lap 0 to 1 is absorbed by the new snapshot. The step from 1 to 2 is then
    // reported, which shows that the watcher primed itself again.
    w.primed = false;
    ram.lap(0, 1);
    EXPECT_TRUE(step().empty());
    ram.lap(0, 2);
    EXPECT_EQ(step(), (Events{{kEventLap, 0, 2}}));
}

TEST_F(WatcherTest, AttractModeRaisesNothing) {
    // The race stays on and truck 0 stays human, so attract mode is what silences these changes.
    ram.attract(true);
    ram.lap(0, 1);
    ram.nitros(0, 2);
    ram.finish(0, 1);
    ram.bump(0, 1);
    ram.contact(0, true);
    EXPECT_TRUE(step().empty());
}

TEST_F(WatcherTest, LapCountsOnlySingleSteps) {
    // A lap counts when it rises by exactly one. Skipping from 0 to 2, standing still and going
    // back from 3 to 2 raise nothing.
    const Change cases[] = {{0, 1, true}, {2, 3, true}, {0, 2, false}, {1, 1, false}, {3, 2, false}};
    for (const Change& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(change(&Ram::lap, c.from, c.to), only_if(c.event, {kEventLap, 0, c.to}));
    }
}

TEST_F(WatcherTest, NitroFiredCountsAndRefillIsIgnored) {
    // The fixture starts at 3. The event carries the nitros left, while nitros_used counts the
    // shots: after 3, 2, 1 the last event says 1 and the counter says 2.
    ram.nitros(0, 2);
    EXPECT_EQ(step(), (Events{{kEventNitro, 0, 2}}));
    ram.nitros(0, 1);
    EXPECT_EQ(step(), (Events{{kEventNitro, 0, 1}}));
    EXPECT_EQ(w.nitros_used[0], 2);
    ram.nitros(0, 3);  // refill
    EXPECT_TRUE(step().empty());
    ram.nitros(0, 1);  // two at once is not one nitro
    EXPECT_TRUE(step().empty());
    EXPECT_EQ(w.nitros_used[0], 2);
}

TEST_F(WatcherTest, FinishReportsPlacesOneToFourOnly) {
    // The old value must be 0 and the new one 1 to 4. A change from 2 to 3 is no second finish.
    const Change cases[] = {{0, 1, true}, {0, 4, true}, {0, 5, false}, {2, 3, false}, {0, 0, false}};
    for (const Change& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(change(&Ram::finish, c.from, c.to), only_if(c.event, {kEventFinish, 0, c.to}));
    }
}

TEST_F(WatcherTest, FinishIsReportedAfterTheRaceEnded) {
    ram.racing(false);
    // Lets the end of the race pass in a frame of its own, so the changes below are compared with
    // a snapshot that is already outside the race.
    step();
    ram.finish(0, 2);
    ram.lap(0, 1);  // lap, nitro, impact and knock need a race
    ram.nitros(0, 2);
    ram.bump(0, 1);
    EXPECT_EQ(step(), (Events{{kEventFinish, 0, 2}}));
}

TEST_F(WatcherTest, ImpactNeedsSpeedAndASharpRise) {
    // Speed must have been -64 or lower and then rise by more than 32. The event carries the
    // earlier speed with its sign turned, so -64 to -31 reports 64.
    const Change cases[] = {
        {-64, -31, true},  // rise of 33
        {-64, -32, false}, // rise of exactly 32
        {-63, 100, false}, // not fast enough before
        {-200, 0, true},
        {-200, -300, false},
    };
    for (const Change& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(change(&Ram::speed, c.from, c.to), only_if(c.event, {kEventImpact, 0, -c.from}));
    }
}

TEST_F(WatcherTest, KnockOnlyOnTheEdge) {
    // A knock is the change from zero to nonzero, and its value is 0 whatever the byte holds.
    // Going from 7 to 9 is the same knock still held.
    ram.bump(0, 7);
    EXPECT_EQ(step(), (Events{{kEventKnock, 0, 0}}));
    ram.bump(0, 9);
    EXPECT_TRUE(step().empty());
    ram.bump(0, 0);
    EXPECT_TRUE(step().empty());
}

TEST_F(WatcherTest, OutsideARaceOnlyFinishCounts) {
    ram.racing(false);
    step();
    ram.lap(0, 1);
    ram.nitros(0, 2);
    ram.speed(0, -100);
    ram.bump(0, 1);
    ram.contact(0, true);
    EXPECT_TRUE(step().empty());
}

TEST_F(WatcherTest, ComputerTrucksRaiseNothing) {
    ram.lap(1, 1);
    ram.nitros(1, 2);
    ram.finish(1, 1);
    ram.bump(1, 1);
    // An impact needs two frames: the low speed has to be in the snapshot before the rise to 0 can
    // be judged.
    ram.speed(1, -100);
    step();
    ram.speed(1, 0);
    EXPECT_TRUE(step().empty());
}

TEST_F(WatcherTest, EventsOfOneFrameComeInTruckAndRuleOrder) {
    ram.human(2, true);
    // Puts the high speed into the snapshot one frame early, so that the impact falls into the
    // same frame as the other changes.
    ram.speed(0, -100);
    step();
    ram.lap(0, 1);
    ram.nitros(0, 2);
    ram.finish(0, 3);
    ram.speed(0, 0);
    ram.bump(0, 1);
    ram.lap(2, 1);
    ram.contact(1, true);  // pair (0, 2)
    // The rules run lap, nitro, finish, impact, knock for one truck before the next truck is
    // looked at. Contacts follow after the trucks, with one event for each human side.
    EXPECT_EQ(step(), (Events{
                          {kEventLap, 0, 1},
                          {kEventNitro, 0, 2},
                          {kEventFinish, 0, 3},
                          {kEventImpact, 0, 100},
                          {kEventKnock, 0, 0},
                          {kEventLap, 2, 1},
                          {kEventContact, 0, 2},
                          {kEventContact, 2, 0},
                      }));
}

TEST_F(WatcherTest, ContactRaisesOnePerHumanTruckOfThePair) {
    // truck 0 human only: every pair names its human side
    const std::array<Events, 6> expect = {{
        {{kEventContact, 0, 1}},
        {{kEventContact, 0, 2}},
        {{kEventContact, 0, 3}},
        {},
        {},
        {},
    }};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        ram.contact(k, true);
        EXPECT_EQ(step(), expect[k]);
        EXPECT_TRUE(step().empty());  // held: no repeat
        // The flag is cleared and a frame is run, so the next pair starts with no contact held.
        ram.contact(k, false);
        step();
    }
}

TEST_F(WatcherTest, ContactPairsFollowTheTable) {
    ram.human(0, false);
    ram.human(1, true);
    ram.human(2, true);
    step();
    ram.contact(5, true);  // (2, 1): truck 2 first
    ram.contact(3, true);  // (1, 3): only truck 1 is human
    // Events follow the pair number, not the order of the writes: pair 3 comes before pair 5,
    // though 5 was set first. Within pair 5, truck 2 is named before truck 1.
    EXPECT_EQ(step(), (Events{{kEventContact, 1, 3}, {kEventContact, 2, 1}, {kEventContact, 1, 2}}));
}

// ---- names and times ----------------------------------------------------------

TEST(Names, TracksAndLayoutsAreNeutralAndBounded) {
    // Wrapping the names in std::string compares text and not pointers. It needs a non-null name,
    // so the loops stop at 7 tracks and 8 layouts, and the ends are tested as null pointers.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(std::string(track_name(i)), "Track " + std::to_string(i + 1));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(std::string(layout_name(i)), "Layout " + std::to_string(i + 1));
    EXPECT_EQ(track_name(-1), nullptr);
    EXPECT_EQ(track_name(7), nullptr);
    EXPECT_EQ(layout_name(-1), nullptr);
    EXPECT_EQ(layout_name(8), nullptr);
}

TEST(RaceTime, Text) {
    struct Case {
        int ticks;
        const char* text;
    };
    // There are 33 ticks to a second, and hundredths are cut off, not rounded: 50 ticks leave 17
    // over, 1700 / 33 is 51.5, shown as 51. Negative times read as zero. Minutes have no upper
    // limit, and the largest case would overflow 32 bits if it were multiplied by 100 first.
    const Case cases[] = {
        {33, "0:01.00"},     {1980, "1:00.00"},   {50, "0:01.51"},        {-5, "0:00.00"},
        {0, "0:00.00"},      {1, "0:00.03"},      {32, "0:00.96"},        {1979, "0:59.96"},
        {19800, "10:00.00"}, {2000000000, "1010101:00.60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(race_time_text(c.ticks), c.text);
    }
}

// ---- menu helpers ---------------------------------------------------------------

struct MenuRam {
    Ram ram;
    MenuRam(int player, uint16_t task, int cursor) {
        ram.put16(0x105 + 0x100 * player, task);
        // Task 0x5690 keeps its cursor at 0x177 of the player's record, the other tasks at 0x16E,
        // so the task decides where the cursor is written.
        const int at = (task == 0x5690 ? 0x177 : 0x16E) + 0x100 * player;
        ram.bytes[at] = static_cast<uint8_t>(cursor);
    }
};

TEST(Menu, TaskIsTheWordOfThePlayersRecord) {
    Ram ram;
    ram.put16(0x105, 0x4653);
    ram.put16(0x205, 0x508D);
    EXPECT_EQ(menu_task(ram.bytes, 0), 0x4653);
    EXPECT_EQ(menu_task(ram.bytes, 1), 0x508D);
    // Player 2 has a record inside the RAM that was left at zero. Player 100 would be at 0x6505,
    // past the end, and must also read as 0.
    EXPECT_EQ(menu_task(ram.bytes, 2), 0);
    EXPECT_EQ(menu_task(ram.bytes, -1), 0);
    EXPECT_EQ(menu_task(ram.bytes, 100), 0);
}

TEST(Menu, JumpTable) {
    struct Case {
        uint16_t task;
        int cursor, step;
        int target, direction;  // target -1: nothing
    };
    // Grids move by a row: in 0x4653 that is 5, so 7 goes to 12, and 24 would reach 29 but is held
    // at the last cell, 28. In the two columns step +1 follows the listed order; direction equals
    // the step on the right (4 to 3 gives +1) and is reversed on the left (1 to 2 gives -1).
    const Case cases[] = {
        // grids
        {0x4653, 24, +1, 28, +1},
        {0x4653, 25, +1, -1, 0},
        {0x4653, 3, -1, -1, 0},
        {0x4653, 7, -1, 2, -1},
        {0x4653, 7, +1, 12, +1},
        {0x4653, 29, -1, -1, 0},  // outside the grid
        {0x4D8A, 10, +1, 13, +1},
        {0x4D8A, 12, +1, -1, 0},  // last row 12..13
        {0x4D8A, 12, -1, 9, -1},
        {0x4EF1, 27, +1, 32, +1},
        {0x4EF1, 30, +1, -1, 0},
        {0x508D, 94, +1, 99, +1},
        {0x508D, 95, +1, -1, 0},
        {0x508D, 99, -1, 94, -1},
        // two columns: left 0,1,2, right 4,3,5
        {0x4019, 4, +1, 3, +1},
        {0x4019, 1, +1, 2, -1},
        {0x4019, 1, -1, 0, +1},
        {0x4019, 0, -1, -1, 0},
        {0x4019, 2, +1, -1, 0},
        {0x4019, 5, -1, 3, -1},
        {0x4019, 5, +1, -1, 0},
        {0x4019, 4, -1, -1, 0},
        {0x4019, 6, -1, -1, 0},
        // list of eight
        {0x5690, 0, +1, 1, +1},
        {0x5690, 7, +1, -1, 0},
        {0x5690, 0, -1, -1, 0},
        {0x5690, 7, -1, 6, -1},
        // unknown task
        {0x4FFB, 3, +1, -1, 0},
        {0x0000, 3, +1, -1, 0},
    };
    for (const Case& c : cases) {
        for (int player = 0; player < 3; ++player) {
            SCOPED_TRACE(testing::Message() << std::hex << c.task << std::dec << " cursor " << c.cursor << " step "
                                            << c.step << " player " << player);
            MenuRam m(player, c.task, c.cursor);
            // The image holds the same cursor as the one given, so both ways must lead to the same
            // result.
            for (int current : {-1, c.cursor}) {  // read from RAM or given
                const auto jump = menu_jump(m.ram.bytes, player, c.step, current);
                if (c.target < 0) {
                    EXPECT_FALSE(jump.has_value());
                    continue;
                }
                // Ends the test if there is no jump, since reading an empty optional below would
                // be undefined.
                ASSERT_TRUE(jump.has_value());
                EXPECT_EQ(jump->target, c.target);
                EXPECT_EQ(jump->direction, c.direction);
                EXPECT_EQ(jump->task, c.task);
                // The cursor field is the RAM address of the cursor byte, not a menu position.
                EXPECT_EQ(jump->cursor, (c.task == 0x5690 ? 0x177 : 0x16E) + 0x100 * player);
            }
        }
    }
}

TEST(Menu, GivenCursorWinsOverRam) {
    MenuRam m(0, 0x4653, 3);
    // From the 3 in RAM the row below would be 8, so a target of 28 proves that the given 24 was
    // used.
    const auto jump = menu_jump(m.ram.bytes, 0, +1, 24);
    ASSERT_TRUE(jump.has_value());
    EXPECT_EQ(jump->target, 28);
}

TEST(Menu, HugeGivenCursorFindsNothing) {
    // One task for each kind of menu: grid, two columns and list. Adding a step to the largest int
    // would overflow, so the range has to be checked before any addition.
    for (uint16_t task : {0x4653, 0x4019, 0x5690}) {
        SCOPED_TRACE(task);
        MenuRam m(0, task, 0);
        EXPECT_FALSE(menu_jump(m.ram.bytes, 0, +1, std::numeric_limits<int>::max()).has_value());
    }
}

TEST(Menu, OnlySingleStepsMove) {
    // Cursor 7 can move both ways in this grid, so a refusal here comes from the step alone.
    MenuRam m(0, 0x4653, 7);
    EXPECT_FALSE(menu_jump(m.ram.bytes, 0, 0, -1).has_value());
    EXPECT_FALSE(menu_jump(m.ram.bytes, 0, 2, -1).has_value());
    EXPECT_FALSE(menu_jump(m.ram.bytes, 0, -2, -1).has_value());
}

TEST(Menu, PlayerOutsideTheRamFindsNoMenu) {
    MenuRam m(0, 0x4653, 7);
    EXPECT_FALSE(menu_jump(m.ram.bytes, -1, 1, -1).has_value());
    EXPECT_FALSE(menu_jump(m.ram.bytes, 1000, 1, -1).has_value());
    // An empty view reads as zeros, so the task is 0, which is no known menu.
    EXPECT_FALSE(menu_jump(RamView(), 0, 1, -1).has_value());
}

}  // namespace
}  // namespace leland
}  // namespace korvane
