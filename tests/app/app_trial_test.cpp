// The Time Trial through the App: a rev 4 board whose RAM the test writes,
// and the assembled SNES stand-in game with its race table.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app.h"
#include "tests/app/app_probe.h"
#include "snes/snes_machine.h"
#include "tests/app/app_fixture.h"
#include "tests/app/arcade_trial.h"

namespace korvane {
namespace {

using testing::TempDir;
using testing::put16;
using testing::read_text_file;
namespace fs = std::filesystem;

// Drives the App's Time Trial from the chosen track through loading, start line, finish and
// best-times file, calling each step by hand instead of running the main loop. The order matters:
// start_trial, then trial_loading until the state is Running, then a finish written into the
// game's RAM and trial_check_finish to notice it. ArcadeTrial and SnesTrial hold an App on a
// temporary data folder and wrap those RAM writes. AppProbe gives the tests the App's inner state,
// so they can check counters, ranks and pages between steps.
leland::RomsetReport report_for(leland::GameVersion version, const std::vector<leland::RomEntry>& roms) {
    leland::RomsetReport report;
    report.opened = true;
    report.version = version;
    report.complete = {version};
    // The address of the caller's first entry goes into the check, so roms must hold at least one
    // entry.
    report.checks.push_back({&roms[0], leland::RomStatus::Ok, "x"});
    return report;
}

// A file that can't be opened gives an empty vector and no error, so callers check the size before
// using the image.
std::vector<uint8_t> snes_image(const std::string& name) {
    std::ifstream in(std::string(KORVANE_SNES_ROMS) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<snes::SnesMachine> snes_console(std::vector<uint8_t> rom) {
    snes::Cartridge cart;
    cart.rom = std::move(rom);
    cart.sha1 = "0123456789abcdef0123456789abcdef01234567";
    return std::make_unique<snes::SnesMachine>(std::move(cart));
}

// A failed save is only recorded as a test failure. The function returns a value, so it can't stop
// with ASSERT, and the caller still gets whatever was written.
std::vector<uint8_t> state_of(Machine& m) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(m.save_state(out));
    return out;
}

TEST(TrialRules, LoadingInputsByCounter) {
    struct Row {
        int32_t counter;
        uint8_t coin, nitro;
    };
    // Both edges of each press are covered: the coin is down for counters 600 to 605 and the nitro
    // for 700 to 705, six counts each. The row at 6000 shows that neither comes round again.
    const Row rows[] = {{0, 0, 0},   {599, 0, 0}, {600, 1, 0}, {605, 1, 0}, {606, 0, 0},
                        {699, 0, 0}, {700, 0, 1}, {705, 0, 1}, {706, 0, 0}, {6000, 0, 0}};
    for (const Row& r : rows) {
        const MachineInputs in = trial_loading_inputs(r.counter);
        EXPECT_EQ(in.coin[0], r.coin) << r.counter;
        EXPECT_EQ(in.players[0].nitro, r.nitro) << r.counter;
        // The bytes are added as ints and can't cancel or wrap, so a sum of 0 means each of them
        // is 0.
        EXPECT_EQ(in.coin[1] + in.coin[2] + in.players[1].nitro + in.players[2].nitro, 0) << r.counter;
    }
}

TEST(TrialRules, Keys) {
    // The arcade's eight layouts, each with a reverse race; the console's sixteen tracks.
    EXPECT_EQ(trial_key(3, false, true, 8), 3);
    // A reversed race is keyed past all the forward ones, choice plus number of layouts: 3 + 8 =
    // 11 here, and 2 + 16 = 18 on the console. Forward and reversed keys therefore never overlap.
    EXPECT_EQ(trial_key(3, true, true, 8), 11);
    EXPECT_EQ(trial_key(7, true, true, 8), 15);
    EXPECT_EQ(trial_key(2, true, true, 16), 18);
    EXPECT_EQ(trial_key(9, true, false, 16), 9) << "no reverse race: the forward key";
    EXPECT_EQ(trial_key(15, false, true, 16), 15);
}

class ArcadeTrial : public ::testing::Test {
protected:
    void SetUp() override {
        app.set_data_dir(dir.path());
        ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4),
                                     report_for(leland::GameVersion::Rev4, leland::kKorvaneRev4)));
        testing::choose_trial(app);
        // Points straight into the arcade machine's RAM, so it is taken after the romset is
        // adopted and holds only while that machine and its buffer stay in place.
        ram = AppProbe(app).arcade()->master_ram.data();
    }
    // Writes the word 0x0328, low byte first, at 0x20E, 0x30E and 0x40E. Loading goes on until the
    // trucks are there.
    void park_trucks() { testing::park_trucks(ram); }
    // Runs one machine frame with empty inputs between the RAM writes and the check, unlike the
    // SNES helper, which checks at once.
    void finish(uint16_t time) { testing::finish_race(app, ram, time); }
    TempDir dir;
    App app;
    uint8_t* ram = nullptr;
};

TEST_F(ArcadeTrial, FromTheStartLineToTheBestTimes) {
    EXPECT_TRUE(app.trial_available());
    EXPECT_EQ(app.trial_track(), 11);
    EXPECT_EQ(app.trial_layouts(), 8);
    // Opened by hand so that the check for MenuPage::None below proves that starting closes the
    // menu.
    AppProbe(app).menu().page = App::Page::TrialChoice;
    app.start_trial();
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::Loading);
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
    EXPECT_TRUE(AppProbe(app).arcade()->trial_active());
    EXPECT_EQ(app.effective_speed(), 100.0);
    app.trial_loading();
    app.trial_loading();
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::Loading);
    // The counter is well past the coin and nitro presses by now, yet the state stays Loading
    // because the trucks aren't parked.
    EXPECT_EQ(AppProbe(app).trial().trial_counter, 1000);
    park_trucks();
    app.trial_loading();
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::Running);
    // One more frame is enough once the trucks are in place: loading stops at 1001 instead of
    // using up the pass.
    EXPECT_EQ(AppProbe(app).trial().trial_counter, 1001);
    EXPECT_FALSE(AppProbe(app).trial().trial_start.empty());
    // Copied because ending the trial empties trial_start, and the restart below is compared with
    // these bytes.
    const std::vector<uint8_t> start = AppProbe(app).trial().trial_start;

    app.trial_check_finish();
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::Running) << "no time yet";
    finish(1234);
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::Finished);
    EXPECT_EQ(AppProbe(app).trial().trial_time, 1234);
    EXPECT_EQ(AppProbe(app).trial().trial_rank, 0);
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::TrialResults);
    EXPECT_FALSE(AppProbe(app).menu().board_flag);
    // The cast turns a negative cursor into a huge number, so this one bound catches both ends
    // before the list is indexed.
    ASSERT_LT(static_cast<size_t>(AppProbe(app).menu().cursor), app.menu_items().size());
    EXPECT_EQ(app.menu_items()[static_cast<size_t>(AppProbe(app).menu().cursor)].first, App::Item::RaceAgain);
    // Key 11 is track 3 reversed, 3 + 8.
    ASSERT_EQ(AppProbe(app).trial().best_times.list(11).size(), 1u);
    EXPECT_TRUE(fs::exists(AppProbe(app).content().version_dir / "best-times.txt"));
    const std::string saved = read_text_file(AppProbe(app).content().version_dir / "best-times.txt");

    app.restart_trial();
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::Running);
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
    // The whole machine must match the start line, which also takes back the finish written into
    // RAM for the first race.
    EXPECT_EQ(state_of(*AppProbe(app).content().machine), start);
    EXPECT_EQ(read_text_file(AppProbe(app).content().version_dir / "best-times.txt"), saved)
        << "restarting keeps the records";
    // Writes through the same ram pointer as before, so restoring the state must not move the RAM
    // buffer.
    finish(2000);
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::Finished);
    EXPECT_EQ(AppProbe(app).trial().trial_rank, 1) << "slower: no new best";
    EXPECT_EQ(AppProbe(app).trial().best_times.list(11).size(), 2u);

    app.end_trial(App::Page::TrialChoice);
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::None);
    EXPECT_FALSE(AppProbe(app).arcade()->trial_active());
    EXPECT_TRUE(AppProbe(app).trial().trial_start.empty());
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::TrialChoice);
    EXPECT_TRUE(AppProbe(app).menu().board_flag);
    EXPECT_EQ(AppProbe(app).menu().launch_page, MenuPage::TrialChoice);
    ASSERT_LT(static_cast<size_t>(AppProbe(app).menu().cursor), app.menu_items().size());
    EXPECT_EQ(app.menu_items()[static_cast<size_t>(AppProbe(app).menu().cursor)].first, App::Item::Start);
}

TEST_F(ArcadeTrial, ATimeOutsideTheFiveStoresNothing) {
    BestTimes full;
    // Fills all five places under the fixture's key with 100 to 500, so the 900 raced below is
    // slower than the last of them.
    for (int i = 1; i <= 5; ++i) full.add(11, 100 * i, "2026-01-01");
    // Saved before the trial starts, as the App gets these times only from the file.
    ASSERT_TRUE(full.save(app.best_times_path()));
    const std::string before = read_text_file(app.best_times_path());
    app.start_trial();
    app.trial_loading();
    park_trucks();
    app.trial_loading();
    ASSERT_EQ(AppProbe(app).trial().trial_state, TrialState::Running);
    finish(900);
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::Finished);
    EXPECT_EQ(AppProbe(app).trial().trial_rank, -1);
    EXPECT_EQ(read_text_file(app.best_times_path()), before);
}

TEST_F(ArcadeTrial, ARaceThatNeverLoadsEndsTheTrial) {
    app.start_trial();
    // The bound keeps a broken time limit from hanging the test. Two passes reached 1000 in the
    // first test, so at that pace 6001 comes in the thirteenth.
    for (int pass = 0; pass < 20 && AppProbe(app).trial().trial_state == TrialState::Loading; ++pass)
        app.trial_loading();
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::None);
    EXPECT_EQ(AppProbe(app).trial().trial_counter, 6001);
    EXPECT_EQ(AppProbe(app).menu().toast, "Time Trial couldn't start");
    EXPECT_FALSE(AppProbe(app).arcade()->trial_active());
}

TEST_F(ArcadeTrial, PlayerTwoAndThreeAndCoinsAreMaskedWhileActive) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
    app.start_trial();
    AppProbe(app).sched().coin_pulse = 3;  // the Start entry's own pulses were cleared, a later one still masks
    const MachineInputs in = AppProbe(app).frame_inputs();
    EXPECT_EQ(in.coin[0] + in.coin[1] + in.coin[2], 0);
    EXPECT_EQ(in.players[1].gas + in.players[2].gas, 0);
    app.drop_trial();
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::None);
    EXPECT_FALSE(AppProbe(app).arcade()->trial_active());
    SDL_Quit();
}

TEST(ArcadeTrialRev3, IsRefused) {
    TempDir dir;
    App app;
    app.set_data_dir(dir.path());
    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev3),
                                 report_for(leland::GameVersion::Rev3, leland::kKorvaneRev3)));
    EXPECT_FALSE(app.trial_available());
    // Called although the trial isn't available, to show that start_trial itself refuses and
    // doesn't rely on the menu hiding the entry.
    app.start_trial();
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::None);
    EXPECT_FALSE(AppProbe(app).arcade()->trial_active());
}

// One App with both machines: a blank rev 4 board and a console running trial.sfc. Tests choose
// the SNES edition themselves, so they can also check that the arcade side is left alone.
class SnesTrial : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> rom = snes_image("trial.sfc");
        ASSERT_EQ(rom.size(), 0x8000u) << "trial.sfc is missing";
        app.set_data_dir(dir.path());
        ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4),
                                     report_for(leland::GameVersion::Rev4, leland::kKorvaneRev4)));
        AppProbe(app).put_snes(snes_console(std::move(rom)));
        // Lifts the time limit on a loading pass, so the number of passes doesn't depend on how
        // fast the host is.
        AppProbe(app).trial().trial_pass_ns = UINT64_MAX;
    }
    snes::SnesMachine& console() {
        return *AppProbe(app).console();
    }
    // A failed ASSERT in here leaves only this helper, and the calling test carries on with its
    // own checks.
    void reach_start() {
        app.start_trial();
        ASSERT_EQ(AppProbe(app).trial().trial_state, TrialState::Loading);
        for (int pass = 0; pass < 4 && AppProbe(app).trial().trial_state == TrialState::Loading; ++pass)
            app.trial_loading();
        ASSERT_EQ(AppProbe(app).trial().trial_state, TrialState::Running);
    }
    // The time is six decimal digits, two to a byte, lowest pair first: 0x56, 0x34, 0x12 reads as
    // 123456.
    void finish(uint8_t b0, uint8_t b1, uint8_t b2) {
        uint8_t* w = console().snes->wram;
        w[0x06C3] = b0;
        w[0x06C4] = b1;
        w[0x06C5] = b2;
        w[0x04E7] = 5;
        app.trial_check_finish();
    }
    TempDir dir;
    App app;
};

TEST_F(SnesTrial, ReachesTheStartLineAndFinishesUnderTheRightKey) {
    app.set_edition(Edition::Snes);
    EXPECT_TRUE(app.trial_available());
    EXPECT_EQ(app.trial_layouts(), 16);
    AppProbe(app).trial().trial_choice = 9;
    AppProbe(app).trial().trial_reverse = true;
    EXPECT_FALSE(app.trial_has_reverse());
    EXPECT_EQ(app.trial_track(), 9) << "track 9 has no reverse race";
    AppProbe(app).trial().trial_choice = 2;
    EXPECT_TRUE(app.trial_has_reverse());
    EXPECT_EQ(app.trial_track(), 18);
    EXPECT_EQ(app.trial_track_name(18).find(" (reverse)") != std::string::npos, true);

    // Taken before the trial so that the comparison at the end shows the arcade machine didn't
    // change while the console raced.
    const std::vector<uint8_t> arcade_before = state_of(*AppProbe(app).arcade_machine());
    reach_start();
    EXPECT_EQ(AppProbe(app).trial().trial_counter, 981) << "the stand-in's race starts on frame 980";
    finish(0x56, 0x34, 0x12);
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::Finished);
    EXPECT_EQ(AppProbe(app).trial().trial_time, 123456);
    ASSERT_EQ(AppProbe(app).trial().best_times.list(18).size(), 1u);
    EXPECT_TRUE(fs::exists(app.folder_of(App::Edition::Snes) / "best-times.txt"));
    EXPECT_FALSE(fs::exists(AppProbe(app).arcade_dir() / "best-times.txt"));

    app.end_trial(MenuPage::None);
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::None);
    // The console must report an unpatched ROM once the trial is over, or ordinary play would go
    // on with the trial's changes.
    EXPECT_FALSE(console().rom_patched());
    EXPECT_EQ(state_of(*AppProbe(app).arcade_machine()), arcade_before) << "the other edition's game goes on";
}

// The choice page was opened on the arcade edition, then a dropped cartridge
// switched to the SNES edition: the SNES folder's records are the ones kept.
TEST_F(SnesTrial, ADroppedFileBetweenChoiceAndStartKeepsEachFoldersRecords) {
    BestTimes arcade_times;
    // Key 2 is also where the SNES race below is stored, choice 2 not reversed, so a list carried
    // over from the arcade folder would show.
    arcade_times.add(2, 77, "2026-01-01");
    ASSERT_TRUE(arcade_times.save(app.best_times_path()));
    const std::string arcade_file = read_text_file(app.best_times_path());
    AppProbe(app).trial().best_times.load(app.best_times_path());  // the launch screen's Time Trial entry

    app.set_edition(Edition::Snes);
    AppProbe(app).trial().trial_choice = 2;
    reach_start();
    // Holds only if starting the trial reloads the list from the current edition's folder,
    // replacing the arcade times loaded above.
    EXPECT_TRUE(AppProbe(app).trial().best_times.list(2).empty()) << "the SNES folder has no records yet";
    finish(0x00, 0x00, 0x05);
    EXPECT_EQ(read_text_file(AppProbe(app).arcade_dir() / "best-times.txt"), arcade_file);
    ASSERT_EQ(AppProbe(app).trial().best_times.list(2).size(), 1u);
    // The highest byte counts ten thousands: 0x05 gives 5 * 10000 = 50000.
    EXPECT_EQ(AppProbe(app).trial().best_times.list(2)[0].time, 50000);

    // Switching editions mid-trial drops it on the machine that ran it.
    app.start_trial();
    ASSERT_EQ(AppProbe(app).trial().trial_state, TrialState::Loading);
    // The trial has to be dropped while the console is still the machine in play, or its ROM would
    // stay patched.
    app.set_edition(Edition::Arcade);
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::None);
    EXPECT_FALSE(console().rom_patched());
}

}  // namespace
}  // namespace korvane
