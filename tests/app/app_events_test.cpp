// Game events as rumble and achievement output, and the arcade menu assist
// on a board whose RAM the test writes.
#include <gtest/gtest.h>

#include "app/app.h"
#include "tests/app/app_probe.h"
#include "snes/snes_machine.h"
#include "tests/app/app_fixture.h"

namespace korvane {
namespace {

using testing::TempDir;

// The check entry keeps a pointer to the first element of `roms`, so the table must hold at least
// one entry and outlive the report. Callers pass the namespace-level ROM tables; a temporary
// vector would leave the pointer dangling.
leland::RomsetReport report_for(leland::GameVersion version, const std::vector<leland::RomEntry>& roms) {
    leland::RomsetReport report;
    report.opened = true;
    report.version = version;
    report.complete = {version};
    report.checks.push_back({&roms[0], leland::RomStatus::Ok, "x"});
    return report;
}

// Builds the console from an in-memory cartridge, with no dump file involved. The ROM is 32 KiB of
// 0xEA, the 65816's NOP, so it holds no game; the tests using it need only a loaded SNES machine.
std::unique_ptr<snes::SnesMachine> snes_console() {
    snes::Cartridge cart;
    cart.rom.assign(0x8000, 0xEA);
    cart.sha1 = "0123456789abcdef0123456789abcdef01234567";
    return std::make_unique<snes::SnesMachine>(std::move(cart));
}

TEST(GameRules, RumblePerKind) {
    struct Row {
        int32_t kind, value;
        Rumble want;
    };
    // The three kind 4 rows with a rumble pin one curve: `high` is 0.6 times `low`, and `ms` is
    // 160 plus 120 times `low`. Value 90 gives low 0.5, so 0.3 and 220 ms. Kind 3 rumbles for
    // value 1 but not for 2, and the unknown kinds 7 and -1 stay off.
    const Row rows[] = {
        {0, 3, {}},
        {1, 2, {true, 0.0f, 0.18f, 70}},
        {2, 1, {true, 0.8f, 0.5f, 450}},
        {3, 1, {true, 0.6f, 0.9f, 900}},
        {3, 2, {}},
        {4, 0, {true, 0.3f, 0.18f, 196}},     // clamped up
        {4, 90, {true, 0.5f, 0.3f, 220}},
        {4, 500, {true, 1.0f, 0.6f, 280}},    // clamped down
        {5, 0, {true, 0.55f, 0.35f, 150}},
        {6, 1, {true, 0.35f, 0.45f, 110}},
        {7, 0, {}},
        {-1, 0, {}},
    };
    for (const Row& r : rows) {
        const Rumble got = event_rumble(r.kind, r.value);
        EXPECT_EQ(got.on, r.want.on) << r.kind << "/" << r.value;
        EXPECT_FLOAT_EQ(got.low, r.want.low) << r.kind << "/" << r.value;
        EXPECT_FLOAT_EQ(got.high, r.want.high) << r.kind << "/" << r.value;
        EXPECT_EQ(got.ms, r.want.ms) << r.kind << "/" << r.value;
    }
}

// Letters go to lower case and separators become underscores, but a trailing one leaves nothing:
// the "!" of "A-b 2!" adds no final underscore. A name with no letters or digits gives an empty
// key.
TEST(GameRules, TrackKeys) {
    EXPECT_EQ(achievement_key("A-b 2!"), "a_b_2");
    EXPECT_EQ(achievement_key("Ridge Run"), "ridge_run");
    EXPECT_EQ(achievement_key("?!"), "");
}

TEST(GameRules, SnesWinWithTwoHumansReverseNoNitro) {
    // First place on a reversed track, no nitros used, two humans, 4321 points. Each of these
    // facts but the score adds its own event. The comparison is of whole vectors, so the order of
    // the events matters too.
    RaceFinishRecord f{kSnesFinishRules, 1, "Ridge Run", true, 0, 2, 4321};
    GameOutput out;
    finish_output(f, out);
    EXPECT_EQ(out.events, (std::vector<std::string>{"snes_race_finished", "snes_race_won", "snes_race_won_ridge_run",
                                                    "snes_race_won_reverse", "snes_race_won_no_nitro",
                                                    "snes_race_won_multiplayer"}));
    EXPECT_EQ(out.lboard, 2);
    EXPECT_EQ(out.score, 4321);
}

TEST(GameRules, ArcadeFinishes) {
    struct Row {
        RaceFinishRecord facts;
        std::vector<std::string> events;
    };
    // The first row has no track name, so no track event appears, and three humans earn both the
    // multiplayer and the three-player event. The last row finishes third: its reverse track,
    // unused nitros and three humans add nothing to the plain finish.
    const Row rows[] = {
        {{kArcadeFinishRules, 1, "", false, 2, 3, 7},
         {"race_finished", "race_won", "race_won_multiplayer", "race_won_three_players"}},
        {{kArcadeFinishRules, 1, "Dust Bowl", false, 1, 1, 7}, {"race_finished", "race_won", "race_won_dust_bowl"}},
        {{kArcadeFinishRules, 3, "Dust Bowl", true, 0, 3, 7}, {"race_finished"}},
    };
    for (const Row& r : rows) {
        GameOutput out;
        finish_output(r.facts, out);
        EXPECT_EQ(out.events, r.events);
        EXPECT_EQ(out.lboard, 1);
        // Arcade points are scaled by 1000, so 7 becomes 7000, also for the row that did not win.
        // The SNES score above goes out unscaled.
        EXPECT_EQ(out.score, 7000);
    }
}

class AppEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
        app.set_data_dir(dir.path());
        ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4),
                                     report_for(leland::GameVersion::Rev4, leland::kKorvaneRev4)));
    }
    // Runs before the fixture's members are destroyed, so the App's destructor runs after
    // SDL_Quit.
    void TearDown() override { SDL_Quit(); }
    // Must stay declared before `app`: members are destroyed in reverse order, so the App can
    // still write into its data folder while shutting down.
    TempDir dir;
    App app;
};

TEST_F(AppEvents, ContactsRumbleAtMostOnceIn300Ms) {
    AppProbe(app).on_game_event({5, 1, 0});
    const uint64_t first = AppProbe(app).race().contact_ms[1];
    ASSERT_NE(first, 0u);
    SDL_Delay(200);
    AppProbe(app).on_game_event({6, 1, 2});
    EXPECT_EQ(AppProbe(app).race().contact_ms[1], first) << "the second contact made no cue";
    // Now at least 320 ms after the first contact but only about 120 ms after the second. The
    // third contact gets its cue because the silent one did not restart the 300 ms wait. Kinds 5
    // and 6 share the seat's one timestamp.
    SDL_Delay(120);
    AppProbe(app).on_game_event({6, 1, 2});
    EXPECT_GE(AppProbe(app).race().contact_ms[1], first + 300);
}

TEST_F(AppEvents, FinishThroughTheAppWithThreeHumans) {
    // Three players in a race, player 3 takes a nitro and has 41 points.
    uint8_t* ram = AppProbe(app).arcade_ram();
    ram[0x04] = 0x89;
    ram[0x05] = 0x78;
    // Each seat's block lies 0x100 after the previous one, so this sets 0x176, 0x276 and 0x376.
    // The 0x368 and 0x372 used below are offsets 0x168 and 0x172 in seat 2's block.
    for (int t = 0; t < 3; ++t) ram[0x176 + 0x100 * t] = 1;
    ram[0x368] = 3;
    // The watcher has to see the count of 3 before it drops to 2, or there is no change to notice
    // as a nitro taken.
    AppProbe(app).watch_game();
    AppProbe(app).watch_game();
    ram[0x368] = 2;
    ram[0x372] = 41;
    AppProbe(app).watch_game();
    AppProbe(app).on_game_event({0, -1, 2});
    // Kind 3 is the finish: seat 2 comes in first. The score is that seat's 41 points times 1000.
    AppProbe(app).on_game_event({3, 2, 1});
    EXPECT_EQ(AppProbe(app).race().game_output.events.front(), "race_finished");
    EXPECT_EQ(AppProbe(app).race().game_output.events.back(), "race_won_three_players");
    EXPECT_EQ(AppProbe(app).race().game_output.lboard, 1);
    EXPECT_EQ(AppProbe(app).race().game_output.score, 41000);
    EXPECT_GT(AppProbe(app).race().race_start_ns, 0u);
}

// -1 is no seat; 4 is past every table. Both editions, every kind.
TEST_F(AppEvents, SeatsOutOfRangeDoNothing) {
    // Both machines must be loaded, or set_edition could not switch to the SNES for the second
    // pass.
    AppProbe(app).put_snes(snes_console());
    for (const bool snes : {false, true}) {
        app.set_edition(snes ? Edition::Snes : Edition::Arcade);
        ASSERT_EQ((AppProbe(app).content().edition == Edition::Snes), snes);
        for (int player : {-1, 3, 4, 1000}) {
            // Cleared per seat number, so that an event is reported against the number that caused
            // it.
            AppProbe(app).race().game_output = GameOutput{};
            for (int kind = 0; kind <= 6; ++kind) AppProbe(app).on_game_event({kind, player, 1});
            // Seat 3 is left out of the event check only; the contact times below must stay zero
            // for it as well.
            if (player != 3) {
                EXPECT_TRUE(AppProbe(app).race().game_output.events.empty()) << player;
            }
        }
        EXPECT_EQ(AppProbe(app).race().contact_ms, (std::array<uint64_t, kSeatCount>{}));
    }
}

TEST_F(AppEvents, OtherRomsetsGiveOnlyTheTitle) {
    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev3),
                                 report_for(leland::GameVersion::Rev3, leland::kKorvaneRev3)));
    // A finish in RAM that rev 4's watcher would see.
    AppProbe(app).arcade()->master_ram[0x176] = 1;
    // 0x174 is set after the first look, so the next two looks see RAM that changed between them.
    for (int i = 0; i < 3; ++i) {
        AppProbe(app).watch_game();
        AppProbe(app).arcade()->master_ram[0x174] = 1;
    }
    EXPECT_TRUE(AppProbe(app).race().events.empty());
    EXPECT_EQ(AppProbe(app).race().game_output.presence,
              std::string("Playing ") + leland::game_set(leland::GameVersion::Rev3).title);
}

// Task 0x4653: a grid of five per row, seat 0's cursor at 0x16E.
class MenuAssistTest : public AppEvents {
protected:
    void SetUp() override {
        // Has to come first: it loads the board whose RAM `ram` points into. The pointer holds
        // only while that machine is not replaced.
        AppEvents::SetUp();
        ram = AppProbe(app).arcade()->master_ram.data();
        set_task(0, 0x4653);
        ram[0x16E] = 2;
        AppProbe(app).view().input.menu_mode = true;
    }
    // The task is stored low byte first: 0x4653 for seat 0 puts 0x53 at 0x105 and 0x46 at 0x106.
    void set_task(int seat, uint16_t task) {
        ram[0x105 + 0x100 * seat] = static_cast<uint8_t>(task);
        ram[0x106 + 0x100 * seat] = static_cast<uint8_t>(task >> 8);
    }
    // Runs one frame with fresh inputs and returns the steering the assist wrote. A vertical press
    // becomes sideways steps through the grid, so 12 means a pulse and 0 means none.
    float frame(int nav) {
        AppProbe(app).view().input.nav[0] = nav;
        MachineInputs in{};
        AppProbe(app).menu_vertical(in, -1, true);
        return in.players[0].steer;
    }
    uint8_t* ram = nullptr;
};

// One row down from entry 2 is entry 7, five steps on. Each pulse waits for the cursor to answer
// the last one, and reaching 7 ends the assist without another pulse.
TEST_F(MenuAssistTest, PulsesOnlyWhenTheCursorMovedAndStopsAtTheTarget) {
    EXPECT_EQ(frame(1), 12.0f);  // the first look counts as a move
    EXPECT_TRUE(AppProbe(app).race().assists[0].active);
    EXPECT_EQ(AppProbe(app).race().assists[0].target, 7);
    EXPECT_EQ(frame(0), 0.0f);
    EXPECT_EQ(frame(0), 0.0f);
    ram[0x16E] = 3;
    EXPECT_EQ(frame(0), 12.0f);
    EXPECT_EQ(frame(0), 0.0f);
    ram[0x16E] = 7;
    EXPECT_EQ(frame(0), 0.0f);
    EXPECT_FALSE(AppProbe(app).race().assists[0].active);
    EXPECT_FALSE(AppProbe(app).menu_assist_active());
}

TEST_F(MenuAssistTest, GivesUpAfter21StillFrames) {
    frame(1);
    for (int i = 1; i <= 20; ++i) {
        frame(0);
        ASSERT_TRUE(AppProbe(app).race().assists[0].active) << i;
    }
    // The 21st frame with the cursor still on entry 2; the loop above covered 20 and the assist
    // outlived them all.
    frame(0);
    EXPECT_FALSE(AppProbe(app).race().assists[0].active);
}

TEST_F(MenuAssistTest, WaitsBetweenTheTwoScreensAndEndsOnATaskChange) {
    set_task(0, 0x508D);
    frame(1);
    ASSERT_TRUE(AppProbe(app).race().assists[0].active);
    set_task(0, 0x4FFB);
    // 40 frames is well past the limit of 21, so an assist that counted them would have ended.
    for (int i = 0; i < 40; ++i) frame(0);
    EXPECT_TRUE(AppProbe(app).race().assists[0].active) << "waiting neither counts nor ends";
    EXPECT_EQ(AppProbe(app).race().assists[0].still, 0);
    set_task(0, 0x4653);
    frame(0);
    EXPECT_FALSE(AppProbe(app).race().assists[0].active);
}

TEST_F(MenuAssistTest, OutsideTheMenusEveryAssistEnds) {
    frame(1);
    ASSERT_TRUE(AppProbe(app).race().assists[0].active);
    AppProbe(app).view().input.menu_mode = false;
    EXPECT_EQ(frame(0), 0.0f);
    EXPECT_FALSE(AppProbe(app).race().assists[0].active);
}

TEST_F(MenuAssistTest, NewMovesOnlyWhenAllowedAndAGivenSeatUsesTheFirstPulse) {
    AppProbe(app).view().input.nav[0] = 1;
    MachineInputs in{};
    AppProbe(app).menu_vertical(in, -1, false);
    EXPECT_FALSE(AppProbe(app).race().assists[0].active);
    // Seat 2 gets its own menu and cursor while the press still arrives in nav[0]. From entry 0
    // the target is 5, and the pulse goes to players[2].
    set_task(2, 0x4653);
    ram[0x16E + 0x200] = 0;
    AppProbe(app).view().input.nav[0] = 1;
    AppProbe(app).menu_vertical(in, 2, true);
    EXPECT_TRUE(AppProbe(app).race().assists[2].active);
    EXPECT_EQ(AppProbe(app).race().assists[2].target, 5);
    EXPECT_EQ(in.players[2].steer, 12.0f);
    AppProbe(app).menu_vertical(in, 7, true);  // no such seat
}

// Online, each side's player 1 controls drive its own seat: the guest's
// presses follow seat 1's menu and cursor, not the host's.
TEST_F(MenuAssistTest, OnlineEachSideFollowsItsOwnSeat) {
    set_task(1, 0x4653);
    ram[0x16E + 0x100] = 0;  // seat 1 on the first entry of its grid; seat 0 on entry 2
    struct Case {
        bool host;
        int seat;
        int target;
    };
    for (const Case c : {Case{false, 1, 5}, Case{true, 0, 7}}) {
        // Cleared for each case, as the guest's assist on seat 1 would otherwise fail the host's
        // check that the other seat is idle.
        AppProbe(app).race().assists = {};
        AppProbe(app).online().net_host = c.host;
        AppProbe(app).view().input.nav[0] = 1;
        MachineInputs in{};
        // Pedal and press both come in as player 1's, for guest and host alike; only the seat
        // whose cursor is read differs. Entry 0 gives the guest target 5, entry 2 gives the host
        // 7.
        in.players[0].gas = 200;
        const net::SeatInput seat = app.local_seat_input(in);
        EXPECT_TRUE(AppProbe(app).race().assists[static_cast<size_t>(c.seat)].active) << c.host;
        EXPECT_FALSE(AppProbe(app).race().assists[static_cast<size_t>(1 - c.seat)].active) << c.host;
        EXPECT_EQ(AppProbe(app).race().assists[static_cast<size_t>(c.seat)].target, c.target) << c.host;
        EXPECT_EQ(seat.wheel, 12.0f) << c.host;
        EXPECT_EQ(seat.pedal, 200) << c.host;
    }
    // An open page sends neutral input and starts no assist.
    AppProbe(app).race().assists = {};
    // The gas is still held at 200 below, so a pedal of 0 shows that the page blocks it.
    AppProbe(app).menu().page = MenuPage::Paused;
    MachineInputs in{};
    in.players[0].gas = 200;
    const net::SeatInput seat = app.local_seat_input(in);
    EXPECT_FALSE(AppProbe(app).menu_assist_active());
    EXPECT_EQ(seat.pedal, 0);
}

}  // namespace
}  // namespace korvane
