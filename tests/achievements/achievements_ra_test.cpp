// The App's Achievements object over the real RetroAchievements client and a
// SNES console running a test cartridge, against the fake service: from the
// menus' sign-in to the toasts of an unlock the game itself makes.
#include "achievements/achievements.h"
#include "achievements/qs_achievements.h"
#include "achievements/qs_ra.h"
#include "snes/snes.h"
#include "tests/achievements/fake_service.h"

#include <SDL3/SDL.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace korvane::test {
namespace {

// 32 KiB LoROM: native mode, a loop of 65,536 DEX/BNE (some frames), then
// five into $10, which is work RAM 0x10.
std::vector<uint8_t> unlock_cartridge() {
    // Everything apart from the program and the reset vector stays 0xEA, the 65C816's NOP.
    std::vector<uint8_t> rom(0x8000, 0xEA);
    // CLC and XCE leave emulation mode, so REP #$30 can make X 16 bits wide and LDX takes a
    // two-byte operand. X starts at 0 and the first DEX wraps it to $FFFF, so BNE falls through
    // after 65,536 rounds. SEP #$20 then narrows A, so LDA has a one-byte operand and STA writes
    // one byte. The closing BRA jumps to itself, which leaves the five in place.
    const uint8_t program[] = {
        0x78,              // SEI
        0x18,              // CLC
        0xFB,              // XCE
        0xC2, 0x30,        // REP #$30
        0xA2, 0x00, 0x00,  // LDX #$0000
        0xCA,              // DEX
        0xD0, 0xFD,        // BNE -3
        0xE2, 0x20,        // SEP #$20
        0xA9, 0x05,        // LDA #$05
        0x85, 0x10,        // STA $10
        0x80, 0xFE,        // BRA -2
    };
    std::copy(std::begin(program), std::end(program), rom.begin());
    // LoROM shows these 32 KiB at $8000-$FFFF, so the vector at $FFFC sits at file offset 0x7FFC,
    // low byte first, and $8000 is the program's first byte.
    rom[0x7FFC] = 0x00;  // reset vector $8000
    rom[0x7FFD] = 0x80;
    return rom;
}

TEST(AchievementsRa, AnUnlockTheCartridgeMakesBecomesItsToasts) {
    auto service = FakeService::start();
    if (!service) GTEST_SKIP() << "python3 cannot run the fake service";
    std::vector<uint8_t> rom = unlock_cartridge();
    service->add_user("racer", "correct-horse-7", "tok3n-racer-5ecret", "Racer One");
    // The service knows the game by the hash of these exact bytes, so the console gets a copy of
    // rom and the same vector goes to ra_load_game later.
    service->add_game(snes_hash(rom), 7001);
    unsetenv("QS_SESSION");
    unsetenv("QS_ACH_TEST");
    std::string safe_host = getenv("KORVANE_RA_HOST");
    // Has to be in place before ach.start, which passes the host to the client.
    setenv("KORVANE_RA_HOST", service->host().c_str(), 1);

    snes::Cartridge cart;
    cart.rom = rom;
    // Declared before ach, as now is, because the reader and clock lambdas refer to them and
    // locals are destroyed in reverse order.
    auto console = std::make_unique<snes::Snes>(std::move(cart));
    TempDir dir;
    uint64_t now = 0;
    Achievements ach([&] { return now; });
    ach.start("0.5.5", true, dir.path(), [&](unsigned a, unsigned char* out, unsigned n) {
        return read_work_ram(std::span<const uint8_t>(console->wram, sizeof console->wram), a, out, n);
    });
    ASSERT_TRUE(ach.ra_on());
    std::vector<std::string> toasts;
    // Each pass moves the fake clock two seconds, past the one-second spacing of idle calls, while
    // the real 2 ms sleep gives the service time to answer. Toasts are gathered in the order they
    // come. If done() already holds, no pass runs and no notices are taken.
    auto idle_until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); i++) {
            now += 2'000'000'000;
            ach.idle();
            for (auto& n : ach.take_ra_notices()) toasts.push_back(notice_toast(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };

    ach.ra_login("racer", "correct-horse-7");
    // The sign-in has to finish (status 3) before the game is loaded (status 5).
    ASSERT_TRUE(idle_until([&] { return ach.ra_status() == 3; }));
    ach.ra_load_game(rom);
    ASSERT_TRUE(idle_until([&] { return ach.ra_status() == 5; }));
    EXPECT_EQ(ach.ra_user(), "Racer One");
    EXPECT_EQ(ach.ra_game(), "Korvane Rally");
    EXPECT_EQ(ach.game_summary(), "0 of 1 achievements unlocked (casual)");

    int frames = 0;
    // The client looks at memory after each console frame, so it sees what that frame left. It
    // must meet a zero in 0x10 first: a trigger that already holds when its achievement starts
    // does not fire until it has been false once.
    for (; frames < 60 && console->wram[0x10] != 5; frames++) {
        console->run_frame();
        ach.frame();
    }
    EXPECT_GT(frames, 2) << "work RAM 0x10 was zero for some frames";
    ASSERT_EQ(console->wram[0x10], 5);
    for (int i = 0; i < 3; i++) {
        console->run_frame();
        ach.frame();
    }
    // Waits until the client has no request in flight, so the award has been answered before the
    // last frames run.
    ASSERT_TRUE(idle_until([&] { return qs__ra_outstanding() == 0; }));
    for (int i = 0; i < 2; i++) {
        console->run_frame();
        ach.frame();
    }
    // Takes the notices raised since the last pass of idle_until, including those from the two
    // frames just run.
    for (auto& n : ach.take_ra_notices()) toasts.push_back(notice_toast(n));

    EXPECT_EQ(toasts, (std::vector<std::string>{
                          "RetroAchievements: Signed in as Racer One",
                          "RetroAchievements: Korvane Rally - 0 of 1 achievements unlocked (casual) (5 points)",
                          "RetroAchievements: First Gear - Put five into 0x10 (5 points)",
                          "RetroAchievements: Completed Korvane Rally - Racer One",
                      }));
    auto awards = service->calls("awardachievement");
    ASSERT_EQ(awards.size(), 1u);
    // The request's hardcore flag: 0 agrees with the "casual" in the summary.
    EXPECT_EQ(awards[0].params["h"], "0");
    ach.stop();
    setenv("KORVANE_RA_HOST", safe_host.c_str(), 1);
}

// SDL hands back the pointer given at registration, here the test's vector, and each message is
// copied into it.
void keep_line(void* lines, int, SDL_LogPriority, const char* message) {
    static_cast<std::vector<std::string>*>(lines)->emplace_back(message);
}

// The answer to a sign-in holds the token. In shapes rcheevos does not read
// as JSON it took the whole body for the error, which reached the log file
// and the toast.
TEST(AchievementsRa, NoSignInAnswerPutsTheTokenInTheLogOrAToast) {
    auto service = FakeService::start();
    if (!service) GTEST_SKIP() << "python3 cannot run the fake service";
    const std::string token = "tok3n-racer-5ecret";
    const std::string password = "correct-horse-7";
    service->add_user("racer", password, token, "Racer One");
    unsetenv("QS_SESSION");
    unsetenv("QS_ACH_TEST");
    std::string safe_host = getenv("KORVANE_RA_HOST");
    setenv("KORVANE_RA_HOST", service->host().c_str(), 1);
    std::vector<std::string> lines;
    SDL_SetLogOutputFunction(keep_line, &lines);

    const std::string good = R"({"Success":true,"User":"racer","DisplayName":"Racer One","Token":")" + token +
                             R"(","Score":0,"SoftcoreScore":5,"Messages":0,"Permissions":1})";
    // All three bodies carry the token behind a prefix. The first two must still sign in; the
    // third must give a fixed text with nothing of the body in it.
    struct Case {
        const char* name;
        std::string body;
        const char* toast;
    } cases[] = {
        {"one leading space", " " + good, "RetroAchievements: Signed in as Racer One"},
        {"a byte order mark", "\xEF\xBB\xBF" + good, "RetroAchievements: Signed in as Racer One"},
        {"HTML before the JSON", "<html><body>" + good,
         "RetroAchievements: Couldn't read the answer from RetroAchievements (HTTP 200)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Building the scripted answer with cJSON escapes the quotes inside the body. The service
        // takes a list of actions, hence the brackets around this single one.
        Json action(cJSON_CreateObject());
        cJSON_AddNumberToObject(action.get(), "status", 200);
        cJSON_AddStringToObject(action.get(), "body", c.body.c_str());
        char* text = cJSON_PrintUnformatted(action.get());
        service->script("login2", std::string("[") + text + "]");
        cJSON_free(text);
        lines.clear();
        TempDir dir;
        uint64_t now = 0;
        Achievements ach([&] { return now; });
        // No game is loaded in this test, so a reader that returns no bytes is enough.
        ach.start("0.5.5", true, dir.path(), [](unsigned, unsigned char*, unsigned) { return 0u; });
        ASSERT_TRUE(ach.ra_on());
        ach.ra_login("racer", password);
        std::vector<std::string> toasts;
        for (int i = 0; i < 5000 && toasts.empty(); i++) {
            now += 2'000'000'000;
            ach.idle();
            for (auto& n : ach.take_ra_notices()) toasts.push_back(notice_toast(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Stopping before the checks puts the lines logged during shutdown under the search for
        // secrets too.
        ach.stop();
        EXPECT_EQ(toasts, std::vector<std::string>{c.toast});
        for (const std::string& secret : {token, password}) {
            for (const std::string& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
            for (const std::string& toast : toasts) EXPECT_EQ(toast.find(secret), std::string::npos) << toast;
        }
    }
    // Logging must stop using the vector before it goes out of scope.
    SDL_SetLogOutputFunction(SDL_GetDefaultLogOutputFunction(), nullptr);
    setenv("KORVANE_RA_HOST", safe_host.c_str(), 1);
}

}  // namespace
}  // namespace korvane::test
