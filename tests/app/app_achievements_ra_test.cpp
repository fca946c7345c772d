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
#include "tests/app/app_probe.h"
#include "snes/snes_machine.h"
#include "tests/achievements/fake_service.h"

namespace korvane {
namespace {

using test::FakeService;

std::vector<std::string> g_log;
void capture_log(void*, int, SDL_LogPriority, const char* message) { g_log.emplace_back(message); }

// 32 KiB LoROM: native mode, 65,536 rounds of DEX/BNE (some frames), then
// five into $10, which is work RAM 0x10.
std::vector<uint8_t> unlock_cartridge() {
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
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    return rom;
}

TEST(AppAchievementsRa, AnUnlockOnTheSnesMachineBecomesToasts) {
    auto service = FakeService::start();
    if (!service) GTEST_SKIP() << "python3 cannot run the fake service";
    const std::vector<uint8_t> rom = unlock_cartridge();
    service->add_user("racer", "correct-horse-7", "tok3n-racer-5ecret", "Racer One");
    service->add_game(test::snes_hash(rom), 7001);
    unsetenv("QS_SESSION");
    unsetenv("QS_ACH_TEST");
    const std::string safe_host = getenv("KORVANE_RA_HOST");
    setenv("KORVANE_RA_HOST", service->host().c_str(), 1);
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
        app.achievements_cart(cart);  // before the sign-in: rcheevos waits for it
        AppProbe(app).put_snes(std::make_unique<snes::SnesMachine>(std::move(cart)));
        app.set_edition(App::Edition::Snes);
        auto* m = AppProbe(app).console();

        std::vector<std::string> toasts;
        auto note = [&] {
            if (!AppProbe(app).menu().toast.empty() && (toasts.empty() || toasts.back() != AppProbe(app).menu().toast))
                toasts.push_back(AppProbe(app).menu().toast);
        };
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
        EXPECT_TRUE(AppProbe(app).menu().ra_password_text.empty());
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
        EXPECT_EQ(std::vector<std::string>(labels.begin() + 3, labels.end()),
                  (std::vector<std::string>{"Signed in as Racer One",
                                            "Korvane Rally: 0 of 1 achievements unlocked (casual)", "Sign Out",
                                            "Back"}));

        int frames = 0;
        for (; frames < 60 && m->snes->wram[0x10] != 5; frames++) {
            m->run_frame(MachineInputs{});
            app.achievements_after_frame();
            note();
        }
        EXPECT_GT(frames, 2) << "work RAM 0x10 was zero for some frames";
        ASSERT_EQ(m->snes->wram[0x10], 5);
        ASSERT_TRUE(pump([&] { return qs__ra_outstanding() == 0 && !service->calls("awardachievement").empty(); }));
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
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "RetroAchievements: First Gear: Put five into 0x10"), 1);
        auto awards = service->calls("awardachievement");
        ASSERT_EQ(awards.size(), 1u);
        EXPECT_EQ(awards[0].params["h"], "0");
        auto logins = service->calls("login2");
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].params["u"], "racer");
        EXPECT_EQ(logins[0].params["p"], "correct-horse-7");
        EXPECT_TRUE(std::none_of(g_log.begin(), g_log.end(), [](const std::string& line) {
            return line.find("correct-horse-7") != std::string::npos || line.find("tok3n-racer") != std::string::npos;
        }));

        app.ra_sign_out();
        EXPECT_EQ(AppProbe(app).menu().toast, "Signed out of RetroAchievements");
        labels = page_labels();
        ASSERT_GE(labels.size(), 4u);
        EXPECT_EQ(labels[3], "User Name");
    }
    SDL_SetLogOutputFunction(SDL_GetDefaultLogOutputFunction(), nullptr);
    setenv("KORVANE_RA_HOST", safe_host.c_str(), 1);
}

}  // namespace
}  // namespace korvane
