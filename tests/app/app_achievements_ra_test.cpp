// The App with the real RetroAchievements client against the fake service: a
// SNES machine on a cartridge that makes an unlock, the App's own reader,
// cartridge hand-over and frame work, and the toasts it shows.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "achievements/qs_ra.h"
#include "app/app.h"
#include "app/content.h"
#include "arcade/romset.h"
#include "config/best_times.h"
#include "tests/app/app_probe.h"
#include "tests/app/arcade_trial.h"
#include "tests/app/app_fixture.h"
#include "snes/snes_machine.h"
#include "tests/achievements/fake_service.h"
#include "tests/app/folder_listing.h"
#include "tests/env_var.h"
#include "tests/temp_dir.h"

namespace korvane {
namespace {

using test::FakeService;

// At file level because SDL takes a plain function as its log output. Each test that reads it
// clears it first.
std::vector<std::string> g_log;
void capture_log(void*, int, SDL_LogPriority, const char* message) { g_log.emplace_back(message); }

// 32 KiB LoROM: native mode, 65,536 rounds of DEX/BNE (some frames), then
// five into $10, which is work RAM 0x10.
std::vector<uint8_t> unlock_cartridge() {
    // 0xEA is NOP, so the bytes around the program do nothing if they are ever run.
    std::vector<uint8_t> rom(0x8000, 0xEA);
    const uint8_t program[] = {
        0x78, 0x18, 0xFB,  // SEI, CLC, XCE
        0xC2, 0x30,        // REP #$30
        0xA2, 0x00, 0x00,  // LDX #$0000
        0xCA, 0xD0, 0xFD,  // DEX, BNE -3
        0xE2, 0x20,        // SEP #$20
        0xA9, 0x05,        // LDA #$05
        0x85, 0x10,        // STA $10
        0x80, 0xFE,        // BRA -2
    };
    std::copy(std::begin(program), std::end(program), rom.begin());
    // The reset vector, low byte first. LoROM shows the file's first 32 KiB at $8000, so offset
    // 0x7FFC is $FFFC and the value $8000 points at the first byte of the program.
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    return rom;
}

// Signs in through the menu's own path, runs the cartridge until it writes the awaited byte, and
// follows the unlock to the service and back to the toasts. Sign-in comes first with the machine
// standing still, so the byte can't change before the achievement is being watched.
TEST(AppAchievementsRa, AnUnlockOnTheSnesMachineBecomesToasts) {
    auto service = FakeService::start();
    if (!service) GTEST_SKIP() << "python3 cannot run the fake service";
    const std::vector<uint8_t> rom = unlock_cartridge();
    service->add_user("racer", "correct-horse-7", "tok3n-racer-5ecret", "Racer One");
    // The hash is worked out from the same bytes the App is given later, which is how the service
    // can match the cartridge to game 7001.
    service->add_game(test::snes_hash(rom), 7001);
    // Neither a launcher session nor test mode may leak in from the environment the tests are run
    // in.
    unsetenv("QS_SESSION");
    unsetenv("QS_ACH_TEST");
    // Has to be in place before the client starts and stay until the App is gone, so it is
    // declared outside the App's block.
    testing::EnvVar host("KORVANE_RA_HOST", service->host().c_str());
    g_log.clear();
    SDL_SetLogOutputFunction(capture_log, nullptr);

    test::TempDir dir;
    {
        App app;
        app.set_data_dir(dir.path());
        AppProbe(app).settings().retroachievements = true;
        app.start_achievements();
        ASSERT_TRUE(AppProbe(app).ach().achievements.ra_on());

        snes::Cartridge cart;
        cart.rom = rom;
        cart.sha1 = "unlock-cartridge";
        // Also has to come before the move below, which empties this cartridge into the machine.
        app.achievements_cart(cart);  // before the sign-in: rcheevos waits for it
        AppProbe(app).put_snes(std::make_unique<snes::SnesMachine>(std::move(cart)));
        app.set_edition(App::Edition::Snes);
        auto* m = AppProbe(app).console();

        std::vector<std::string> toasts;
        // The menu holds one toast at a time, so this runs after each frame to catch those that
        // are soon replaced. A toast that merely stays on screen is recorded once.
        auto note = [&] {
            if (!AppProbe(app).menu().toast.empty() && (toasts.empty() || toasts.back() != AppProbe(app).menu().toast))
                toasts.push_back(AppProbe(app).menu().toast);
        };
        // Works through the service's answers without running the machine. It gives up after 5000
        // rounds of at least 2 ms, about ten seconds, and asks the condition once more so the
        // caller learns how it ended.
        auto pump = [&](const std::function<bool()>& done) {
            for (int i = 0; i < 5000 && !done(); i++) {
                app.achievements_after_frame();
                note();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return done();
        };
        // The menu's Sign In, as the RETROACHIEVEMENTS page then shows it.
        AppProbe(app).menu().ra_user_text = "racer";
        AppProbe(app).menu().ra_password_text = "correct-horse-7";
        app.ra_sign_in();
        // The typed password is gone as soon as the request is made, before any answer has come.
        EXPECT_TRUE(AppProbe(app).menu().ra_password_text.empty());
        // Status 5 is a signed-in client with the game loaded, so this waits for both steps.
        ASSERT_TRUE(pump([&] { return AppProbe(app).ach().achievements.ra_status() == 5; }));
        EXPECT_EQ(AppProbe(app).ach().achievements.game_summary(), "0 of 1 achievements unlocked (casual)");
        AppProbe(app).menu().page = App::Page::RetroAchievements;
        auto page_labels = [&] {
            std::vector<std::string> labels;
            for (const auto& [item, line] : app.menu_items()) labels.push_back(line.label);
            return labels;
        };
        std::vector<std::string> labels = page_labels();
        ASSERT_GE(labels.size(), 6u);
        // The first three lines are left out; those after them follow the client's state.
        EXPECT_EQ(std::vector<std::string>(labels.begin() + 3, labels.end()),
                  (std::vector<std::string>{"Signed in as Racer One",
                                            "Korvane Rally: 0 of 1 achievements unlocked (casual)", "Sign Out",
                                            "Back"}));

        int frames = 0;
        // DEX and a taken BNE cost 2 + 3 cycles, so 65,536 rounds make about 327,680 cycles, which
        // is several frames. The limit of 60 leaves ample room and still ends the test if the
        // program never runs.
        for (; frames < 60 && m->snes->wram[0x10] != 5; frames++) {
            m->run_frame(MachineInputs{});
            app.achievements_after_frame();
            note();
        }
        // rcheevos arms an achievement only after its condition has been false, so a five present
        // from the first frame would not unlock.
        EXPECT_GT(frames, 2) << "work RAM 0x10 was zero for some frames";
        ASSERT_EQ(m->snes->wram[0x10], 5);
        // Both halves are needed: nothing is outstanding before the award is sent either, and a
        // recorded call may still be waiting for its answer.
        ASSERT_TRUE(pump([&] { return qs__ra_outstanding() == 0 && !service->calls("awardachievement").empty(); }));
        // A few more frames let notices that came with the last answers reach the toast.
        for (int i = 0; i < 3; i++) {
            m->run_frame(MachineInputs{});
            app.achievements_after_frame();
            note();
        }

        EXPECT_EQ(toasts.front(), "RetroAchievements: Signed in as Racer One");
        EXPECT_NE(std::find(toasts.begin(), toasts.end(),
                            "RetroAchievements: Korvane Rally - 0 of 1 achievements unlocked (casual) (5 points)"),
                  toasts.end());
        // Unlock and completion arrive in one frame; the last one stays.
        EXPECT_EQ(toasts.back(), "RetroAchievements: Completed Korvane Rally - Racer One");
        // The unlock's toast is replaced within its frame, so the log is where it can be seen, and
        // it must be there once.
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "RetroAchievements: First Gear: Put five into 0x10"), 1);
        auto awards = service->calls("awardachievement");
        ASSERT_EQ(awards.size(), 1u);
        // The h parameter is the hardcore flag; 0 matches the "(casual)" in the summaries above.
        EXPECT_EQ(awards[0].params["h"], "0");
        auto logins = service->calls("login2");
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].params["u"], "racer");
        EXPECT_EQ(logins[0].params["p"], "correct-horse-7");
        // Neither the password nor the token may reach the log. The token is searched for by its
        // beginning, so a shortened one is found too.
        EXPECT_TRUE(std::none_of(g_log.begin(), g_log.end(), [](const std::string& line) {
            return line.find("correct-horse-7") != std::string::npos || line.find("tok3n-racer") != std::string::npos;
        }));

        app.ra_sign_out();
        EXPECT_EQ(AppProbe(app).menu().toast, "Signed out of RetroAchievements");
        labels = page_labels();
        ASSERT_GE(labels.size(), 4u);
        // The same place on the page that named the user now asks for one again.
        EXPECT_EQ(labels[3], "User Name");
    }
    // Only after the block, so that what the App logs while it is destroyed is still captured.
    SDL_SetLogOutputFunction(SDL_GetDefaultLogOutputFunction(), nullptr);
}

// A rev 4 board in play and a Time Trial taken to its finish with a time,
// the game's RAM written as the race would leave it.
void arcade_trial(App& app, uint16_t time) {
    // The report says the set is a good rev 4, so a blank romset is enough to get a board.
    leland::RomsetReport report = testing::rev4_report();
    report.version = leland::GameVersion::Rev4;
    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4), report));
    testing::choose_trial(app);
    uint8_t* ram = AppProbe(app).arcade()->master_ram.data();
    app.start_trial();
    // Loading moves on by one step per call. The trucks are parked after the second, so that the
    // third finds them in place and starts the run.
    app.trial_loading();
    app.trial_loading();
    testing::park_trucks(ram);
    app.trial_loading();
    // A failed ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(AppProbe(app).trial().trial_state, TrialState::Running);
    testing::finish_race(app, ram, time);
    ASSERT_EQ(AppProbe(app).trial().trial_state, TrialState::Finished);
}

// A player on a folder that another one holds races a Time Trial to a placed
// time, saves a slot, signs in, dumps tiles, signs out and quits: not one
// file of the folder changes, and the first player's record stays.
TEST(AppAchievementsRa, ASecondPlayerChangesNoFileOfTheFolder) {
    auto service = FakeService::start();
    if (!service) GTEST_SKIP() << "python3 cannot run the fake service";
    service->add_user("racer", "correct-horse-7", "tok3n-racer-5ecret", "Racer One");
    unsetenv("QS_SESSION");
    unsetenv("QS_ACH_TEST");
    testing::EnvVar host("KORVANE_RA_HOST", service->host().c_str());
    namespace fs = std::filesystem;
    testing::TempDir data;

    // Lives until the end of the test: its claim on the folder is what makes the second App one
    // that keeps no files.
    App first;
    first.set_data_dir(data.path());
    first.claim_data_dir();
    ASSERT_TRUE(first.keeps_files());
    ASSERT_NO_FATAL_FAILURE(arcade_trial(first, 1234));
    first.save_slot(1);
    first.save();
    // A stored sign-in lies in the folder, so that the second App's sign-in and sign-out have a
    // file they could wrongly change.
    std::ofstream(data / "retroachievements.json") << "{\"user\": \"racer\", \"token\": \"tok3n-racer-5ecret\"}\n";
    const fs::path times = first.best_times_path();
    ASSERT_TRUE(fs::exists(times));
    ASSERT_TRUE(fs::exists(first.slot_path(1)));
    ASSERT_TRUE(fs::exists(data / "config.ini"));
    // Taken once the first App has written its files; anything that differs later is the second
    // one's doing.
    const std::vector<std::string> before = testing::folder_listing(data.path());

    {
        App second;
        second.set_data_dir(data.path());
        second.claim_data_dir();
        EXPECT_FALSE(second.keeps_files());
        AppProbe(second).settings().retroachievements = true;
        second.start_achievements();
        ASSERT_TRUE(AppProbe(second).ach().achievements.ra_on());
        ASSERT_NO_FATAL_FAILURE(arcade_trial(second, 1300));
        // Ranks count from 0. 1300 is slower than 1234, so it takes place 1: the second App reads
        // the stored times and ranks against them though it can't add to them.
        EXPECT_EQ(AppProbe(second).trial().trial_rank, 1) << "placed behind the first one's";
        AppProbe(second).menu().page = App::Page::TrialResults;
        second.save_slot(2);
        EXPECT_EQ(AppProbe(second).menu().toast, "Not saved: another Korvane Player uses this data folder");
        AppProbe(second).menu().page = App::Page::Display;
        const MenuLines lines = second.menu_items();
        const auto dump =
            std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.first == App::Item::DumpTiles; });
        ASSERT_NE(dump, lines.end());
        // menu_activate acts on the line under the cursor, so the entry's position in the list
        // becomes the cursor.
        AppProbe(second).menu().cursor = static_cast<int32_t>(dump - lines.begin());
        second.menu_activate(0);
        EXPECT_EQ(AppProbe(second).menu().toast, "Tiles not dumped: another Korvane Player uses this data folder");
        AppProbe(second).play_frames(2);
        AppProbe(second).menu().ra_user_text = "racer";
        AppProbe(second).menu().ra_password_text = "correct-horse-7";
        second.ra_sign_in();
        bool signed_in = false;
        for (int i = 0; i < 5000 && !signed_in; i++) {
            second.achievements_after_frame();
            // Status 3 and above means signed in, whether or not a game is known.
            signed_in = AppProbe(second).ach().achievements.ra_user() == "Racer One" &&
                        AppProbe(second).ach().achievements.ra_status() >= 3;
            if (!signed_in) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(signed_in);
        // Proves that the typed password was used and not the token stored in the folder.
        ASSERT_FALSE(service->calls("login2").empty()) << "signed in with the password";
        second.ra_sign_out();
    }  // its shutdown: NVRAM and code maps

    EXPECT_EQ(testing::folder_listing(data.path()), before);
    // Read afresh from the file, not from an App's memory: one entry, so 1300 was never written.
    BestTimes kept;
    kept.load(times);
    ASSERT_EQ(kept.list(11).size(), 1u);
    EXPECT_EQ(kept.list(11)[0].time, 1234);
}

}  // namespace
}  // namespace korvane
