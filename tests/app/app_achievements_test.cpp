// The App's achievement glue: the memory reader over a real SNES machine, the
// per-frame work, the casual reasons, the finish record and the toasts. A
// recording RetroAchievements client stands in for the library's own.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "achievements/qs_achievements.h"
#include "app/app.h"
#include "tests/app/app_probe.h"
#include "snes/snes_machine.h"
#include "tests/achievements/fake_launcher.h"
#include "tests/achievements/fake_qs_ra.h"

namespace korvane {
namespace {

using test::fake_ra;
using test::FakeLauncher;
using test::parse_json;
using test::type_of;

// Filled by capture_log and read through logged_with. It outlives a test, so SetUp clears it, and
// tests that loop over cases clear it again.
std::vector<std::string> g_log;
void capture_log(void*, int, SDL_LogPriority, const char* message) { g_log.emplace_back(message); }

// rfind with position 0 can only match at the very start of a line, so text further along doesn't
// count.
std::vector<std::string> logged_with(const std::string& start) {
    std::vector<std::string> out;
    for (const std::string& line : g_log)
        if (line.rfind(start, 0) == 0) out.push_back(line);
    return out;
}

// The identity is whatever the caller passes and is not worked out from the bytes. A missing or
// wrongly sized file is reported here and gives null, which callers must check before they touch
// the machine.
std::unique_ptr<snes::SnesMachine> pads_machine(const std::string& sha1 = "pads") {
    std::ifstream in(std::string(KORVANE_SNES_ROMS) + "/pads.sfc", std::ios::binary);
    snes::Cartridge cart;
    cart.rom.assign(std::istreambuf_iterator<char>(in), {});
    cart.sha1 = sha1;
    EXPECT_EQ(cart.rom.size(), 0x8000u) << "pads.sfc is missing";
    if (cart.rom.size() != 0x8000) return nullptr;
    return std::make_unique<snes::SnesMachine>(std::move(cart));
}

// Starts each test with a fresh App that has the setting on but has not started its achievements,
// so a test can still change the setting, the fake client or the session. Test mode is the default
// channel; tests that want a launcher unset it first.
class AppAchievements : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ra.reset();
        g_log.clear();
        SDL_SetLogOutputFunction(capture_log, nullptr);
        unsetenv("QS_SESSION");
        unsetenv("KORVANE_RA_HOST");
        qs_ach_set_session("");
        // Sends the channel to a log in the temporary folder, so no launcher is needed and nothing
        // is written to the working folder.
        setenv("QS_ACH_TEST", "1", 1);
        setenv("QS_ACH_TEST_LOG", dir.file("channel.log").c_str(), 1);
        app = std::make_unique<App>();
        app->set_data_dir(dir.path());
        AppProbe(*app).settings().retroachievements = true;
    }
    void TearDown() override {
        app.reset();  // stops the channel
        qs_ach_shutdown();
        // The App is gone by now, so whatever it logged on its way out went to g_log.
        SDL_SetLogOutputFunction(SDL_GetDefaultLogOutputFunction(), nullptr);
        unsetenv("QS_ACH_TEST");
        unsetenv("QS_ACH_TEST_LOG");
    }
    // The App owns the machine. The pointer handed back is good only while the machine stays in
    // its slot, and is null when the ROM is missing.
    snes::SnesMachine* add_snes(const std::string& sha1 = "pads") {
        auto m = pads_machine(sha1);
        snes::SnesMachine* raw = m.get();
        AppProbe(*app).put_snes(std::move(m));
        return raw;
    }

    test::TempDir dir;
    std::unique_ptr<App> app;
};

// A cartridge that counts frames in its work RAM and a launcher rule on that
// counter: the unlock comes on the frame the counter reaches the value, and a
// peek sees the machine's bytes.
TEST_F(AppAchievements, LauncherRuleOnARealSnesMachine) {
    // With test mode off and the RetroAchievements client unavailable, the launcher is the only
    // one left to judge the rule.
    unsetenv("QS_ACH_TEST");
    fake_ra.available = 0;
    snes::SnesMachine* m = add_snes();
    ASSERT_TRUE(m);
    auto launcher = FakeLauncher::unix_socket(dir.file("launcher"));
    ASSERT_TRUE(launcher);
    // The session is named just for the start and cleared straight after, so that a later start
    // doesn't connect to this launcher.
    qs_ach_set_session(dir.file("launcher").c_str());
    app->start_achievements();
    qs_ach_set_session("");
    ASSERT_TRUE(AppProbe(*app).ach().achievements.connected());
    ASSERT_TRUE(launcher->accept_client(500));
    // In the trigger, 0xH0000 is the 8-bit value at address 0 and 30 is decimal, so the rule fires
    // when the cartridge's counter reads 30.
    launcher->write(R"({"t":"list","achievements":[{"id":5,"trigger":"0xH0000=30"}]})" "\n");

    int unlock_frame = 0;
    for (int frame = 1; frame <= 45; frame++) {
        m->run_frame(MachineInputs{});
        // Ties the counter to the loop: after frame 1 it is 1. Without this the unlock frame below
        // would prove nothing about timing.
        ASSERT_EQ(m->snes->wram[0], frame);
        AppProbe(*app).ach().achievements.frame();
        launcher->poll();
        // The launcher keeps all its lines, so each frame goes through them again; the test on
        // unlock_frame keeps the first frame in which the unlock was seen.
        for (const std::string& line : launcher->lines)
            if (type_of(parse_json(line).get()) == "unlock" && !unlock_frame) unlock_frame = frame;
    }
    // Exactly 30: the rule is judged in the frame the byte changes, and the message arrives within
    // that frame.
    EXPECT_EQ(unlock_frame, 30);

    launcher->write(R"({"t":"peek","address":0,"size":4,"seq":9})" "\n");
    std::string mem;
    // The machine no longer runs here, so its bytes hold still while the request and the answer
    // cross the socket.
    for (int i = 0; i < 20 && mem.empty(); i++) {
        AppProbe(*app).ach().achievements.frame();
        launcher->poll();
        for (const std::string& line : launcher->lines)
            if (type_of(parse_json(line).get()) == "mem") mem = line;
        SDL_Delay(5);
    }
    // Eight digits for four bytes and the closing zero.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", m->snes->wram[0], m->snes->wram[1], m->snes->wram[2],
                  m->snes->wram[3]);
    // 45 is 0x2d, which guards against both sides agreeing on four zeros. The whole answer is
    // compared next.
    EXPECT_EQ(std::string(hex).substr(0, 4), "2d00");  // 45 frames
    EXPECT_EQ(mem, std::string(R"({"t":"mem","seq":9,"hex":")") + hex + "\"}");
}

TEST_F(AppAchievements, ReaderEdges) {
    // Taken before any machine exists, and the same reader is used to the end of the test.
    Achievements::Reader read = app->achievements_reader();
    unsigned char out[16] = {};
    EXPECT_EQ(read(0, out, 4), 0u);  // no SNES machine
    snes::SnesMachine* m = add_snes();
    ASSERT_TRUE(m);
    // Markers on the first and the last of the eight bytes left from 0x1FFF8 on, so a shifted copy
    // would show.
    m->snes->wram[0x1FFF8] = 0x42;
    m->snes->wram[0x1FFFF] = 0x99;
    struct Case {
        unsigned address, length, expect;
    };
    // Reads are cut at the end of the 128 KiB: 16 bytes from 0x1FFF8 give 0x20000 - 0x1FFF8 = 8.
    // At 0xFFFFFFFF, address plus length would wrap to 3 in 32 bits, so a reader that compares the
    // sum with the size would let it through.
    for (Case c : {Case{0, 16, 16}, Case{0x1FFF8, 16, 8}, Case{0x1FFFF, 1, 1}, Case{0x20000, 4, 0},
                   Case{0xFFFFFFFF, 4, 0}}) {
        EXPECT_EQ(read(c.address, out, c.length), c.expect) << c.address;
    }
    // Read again, because the later cases wrote to the same buffer.
    EXPECT_EQ(read(0x1FFF8, out, 16), 8u);
    EXPECT_EQ(out[0], 0x42);
    EXPECT_EQ(out[7], 0x99);
    // The machine is looked up on each read: a new cartridge is seen at once.
    AppProbe(*app).content().slot(Edition::Snes).adapter.reset();
    EXPECT_EQ(read(0, out, 4), 0u);
}

// Start-up hands over the version, the setting, the data folder and a reader
// that reaches the SNES machine; the App's destructor stops the channel.
TEST_F(AppAchievements, StartAndStop) {
    app->start_achievements();
    EXPECT_TRUE(AppProbe(*app).ach().achievements.ra_on());
    EXPECT_EQ(fake_ra.count("data_dir:" + dir.path()), 1);
    // Holds the player's version, so it changes with each release, as does the same text in the
    // next test. There an outdated one would go unnoticed, since a count of 0 is expected.
    EXPECT_EQ(fake_ra.count("enable:KorvanePlayer/0.5.5"), 1);
    // Destroyed here so the shutdown can be counted; the reset in TearDown then finds nothing to
    // do.
    app.reset();
    EXPECT_EQ(fake_ra.count("ra_shutdown"), 1);
}

TEST_F(AppAchievements, DisabledSettingKeepsTheClientOff) {
    AppProbe(*app).settings().retroachievements = false;
    app->start_achievements();
    EXPECT_FALSE(AppProbe(*app).ach().achievements.ra_on());
    EXPECT_EQ(fake_ra.count("enable:KorvanePlayer/0.5.5"), 0);
}

// The last of several notices stays on screen.
TEST_F(AppAchievements, NoticesBecomeToasts) {
    app->start_achievements();
    // Start-up registers this callback. Calling it plays the part of the client reporting
    // something.
    ASSERT_TRUE(fake_ra.notice);
    // The toast is built from title, message and points. Points appear only when there are some,
    // and a title that is just "RetroAchievements" is not said twice, as the last notice shows.
    qs_ra_notice_t first{6, 11, "Clean Lap", "No walls touched", "", 10};
    qs_ra_notice_t progress{8, 11, "Halfway", "2/4", "", 0};
    qs_ra_notice_t last{2, 0, "RetroAchievements", "Signed out", "", 0};
    fake_ra.notice(&first, fake_ra.notice_data);
    // A notice waits until it is collected: here by a direct call, further down by the App's
    // regular pass.
    app->show_ra_notices();
    EXPECT_EQ(AppProbe(*app).menu().toast, "RetroAchievements: Clean Lap - No walls touched (10 points)");
    fake_ra.notice(&first, fake_ra.notice_data);
    fake_ra.notice(&progress, fake_ra.notice_data);
    fake_ra.notice(&last, fake_ra.notice_data);
    AppProbe(*app).menu().toast.clear();
    app->achievements_pass();
    EXPECT_EQ(AppProbe(*app).menu().toast, "RetroAchievements: Signed out");
    // With nothing waiting, the toast on screen is left alone.
    app->show_ra_notices();
    EXPECT_EQ(AppProbe(*app).menu().toast, "RetroAchievements: Signed out");
}

// The client is held unless the unmodded SNES edition runs; a speed other
// than 100 % makes the run casual on it.
TEST_F(AppAchievements, AfterFrameHoldsAndMarksGameSpeed) {
    app->start_achievements();
    add_snes();
    // The machine is loaded but no edition is chosen, and that already counts as not playing, so
    // the client is held.
    app->achievements_after_frame();  // nothing active
    EXPECT_EQ(fake_ra.count("hold:1"), 1);
    app->set_edition(App::Edition::Snes);
    app->achievements_after_frame();
    EXPECT_EQ(fake_ra.count("hold:0"), 1);
    EXPECT_TRUE(logged_with("Achievements: Casual").empty());
    AppProbe(*app).settings().speed_percent = 150.0;
    // Run twice at the wrong speed: the marker is made once and not on every frame.
    app->achievements_after_frame();
    app->achievements_after_frame();
    EXPECT_EQ(logged_with("Achievements: Casual"),
              std::vector<std::string>{"Achievements: Casual from now on (game_speed)"});
}

TEST_F(AppAchievements, ModdedEditionIsCasualAndHeld) {
    app->start_achievements();
    add_snes();
    // A fingerprint other than zero stands for mods in the edition. It has to be set before the
    // edition is chosen, since the casual marker is made at that moment, before any frame.
    AppProbe(*app).content().slot(Edition::Snes).fingerprint = 0x1234abcd;
    app->set_edition(App::Edition::Snes);
    EXPECT_EQ(logged_with("Achievements: Casual"), std::vector<std::string>{"Achievements: Casual from now on (mods)"});
    app->achievements_after_frame();
    EXPECT_EQ(fake_ra.count("hold:1"), 1);
}

// A loaded slot reaches the launcher as the casual marker and the load;
// online play after it adds no second marker.
TEST_F(AppAchievements, StateLoadedAndOnlineReachTheLauncher) {
    unsetenv("QS_ACH_TEST");
    auto launcher = FakeLauncher::unix_socket(dir.file("launcher"));
    ASSERT_TRUE(launcher);
    qs_ach_set_session(dir.file("launcher").c_str());
    app->start_achievements();
    qs_ach_set_session("");
    ASSERT_TRUE(launcher->accept_client(500));
    // The casual marker goes out ahead of the load, so the launcher knows the run is casual when
    // it hears of the slot.
    app->achievements_state_loaded();
    app->achievements_online_started();
    // Worked out anew from all lines on each call, since run_until asks again as messages come in.
    auto types = [&] {
        std::vector<std::string> t;
        for (const std::string& line : launcher->lines) t.push_back(type_of(parse_json(line).get()));
        return t;
    };
    EXPECT_TRUE(test::run_until(*launcher, [&] { return types().size() >= 3; }, 1000));
    EXPECT_EQ(types(), (std::vector<std::string>{"hello", "casual", "save_loaded"}));
    // The wait above ends at the third message, so the log is what shows that online play made no
    // second marker.
    EXPECT_EQ(logged_with("Achievements: Casual"),
              std::vector<std::string>{"Achievements: Casual from now on (save_state)"});
}

TEST_F(AppAchievements, RewindMarksTheRunCasual) {
    app->start_achievements();
    add_snes();
    app->set_edition(App::Edition::Snes);
    // One step back is enough to make the run casual.
    AppProbe(*app).step_rewind(1);
    EXPECT_EQ(logged_with("Achievements: Casual"), std::vector<std::string>{"Achievements: Casual from now on (rewind)"});
}

// The same cartridge is identified once; another one again.
TEST_F(AppAchievements, CartridgeHandedToTheClientOncePerIdentity) {
    snes::Cartridge cart;
    cart.rom.assign(0x8000, 0xEA);
    cart.sha1 = "aaaa";
    // Offered while the client is off, the cartridge must not be remembered as handed over, or the
    // first call after the start would be skipped.
    app->achievements_cart(cart);  // before start: the client is off
    EXPECT_EQ(fake_ra.count("load:32768"), 0);
    app->start_achievements();
    app->achievements_cart(cart);
    app->achievements_cart(cart);
    EXPECT_EQ(fake_ra.count("load:32768"), 1);
    // The bytes stay the same and only the sha1 changes, so the sha1 is what tells cartridges
    // apart. 0x8000 bytes is the 32768 in the recorded call, hence one count for both.
    cart.sha1 = "bbbb";
    app->achievements_cart(cart);
    EXPECT_EQ(fake_ra.count("load:32768"), 2);
}

// A finish always gives the finished event and a leaderboard time; the other events need first
// place. SNES events carry the snes_ prefix, and the two editions report to different boards.
TEST_F(AppAchievements, RaceFinishEventsAndLeaderboard) {
    app->start_achievements();
    struct Case {
        RaceFinishRecord finish;
        std::vector<std::string> events;
        std::string board;
    };
    // In the track's event name, letters become lower case, each run of other characters one
    // underscore, and none is left at the end: "Dust Bowl-2 (Night)" gives dust_bowl_2_night. An
    // empty name gives no track event. Arcade times are multiplied by 1000, so 7 is sent as 7000,
    // while SNES times go out as they are. Three players earn an event of their own only on the
    // arcade. The last case comes second, so neither its reverse track nor its unused nitro
    // counts.
    const Case cases[] = {
        {{kSnesFinishRules, 1, "Dust Bowl-2 (Night)", true, 0, 2, 4321},
         {"snes_race_finished", "snes_race_won", "snes_race_won_dust_bowl_2_night", "snes_race_won_reverse",
          "snes_race_won_no_nitro", "snes_race_won_multiplayer"},
         "Leaderboard 2: 4321"},
        {{kArcadeFinishRules, 1, "", false, 2, 3, 7},
         {"race_finished", "race_won", "race_won_multiplayer", "race_won_three_players"},
         "Leaderboard 1: 7000"},
        {{kSnesFinishRules, 1, "Canyon", false, 1, 3, 5}, {"snes_race_finished", "snes_race_won", "snes_race_won_canyon",
                                               "snes_race_won_multiplayer"},
         "Leaderboard 2: 5"},
        {{kArcadeFinishRules, 2, "Canyon", true, 0, 1, 3}, {"race_finished"}, "Leaderboard 1: 3000"},
    };
    for (const Case& c : cases) {
        g_log.clear();
        app->achievements_race_finished(c.finish);
        std::vector<std::string> events;
        // 19 is the length of "Achievement event: ", which leaves the bare name.
        for (const std::string& line : logged_with("Achievement event: ")) events.push_back(line.substr(19));
        EXPECT_EQ(events, c.events) << c.finish.track;
        EXPECT_EQ(logged_with("Leaderboard "), std::vector<std::string>{c.board});
    }
}

// The RETROACHIEVEMENTS page from its third line on, as labels.
std::vector<std::string> ra_page_tail(App& app) {
    // Leaves the menu on this page, since menu_items builds the lines of the page that is open.
    AppProbe(app).menu().page = App::Page::RetroAchievements;
    std::vector<std::string> out;
    const MenuLines lines = app.menu_items();
    // A page with three lines or fewer gives an empty list and reads nothing past the end.
    for (size_t i = 3; i < lines.size(); i++) out.push_back(lines[i].second.label);
    return out;
}

// The page reads the client's state, the game summary of its last notice and
// whether start-up started it.
TEST_F(AppAchievements, RetroAchievementsPageFollowsTheClient) {
    // Each case is a start-up of its own: the setting, whether the client starts, the status it
    // then reports and whether a SNES machine is loaded decide the lines expected.
    struct Case {
        const char* name;
        bool setting;
        int enable_result;
        int status;
        bool snes;
        std::vector<std::string> tail;
    };
    // The statuses as the page words them: 1 signed out, 2 signing in, 3 signed in, 4 looking up
    // the game, 5 game loaded, 6 game not known. The last two cases report 5 although the client
    // never started, to show that the status is then ignored.
    const Case cases[] = {
        {"game with achievements", true, 1, 5, true,
         {"Signed in as racer", "Korvane Rally: 3 of 20 achievements unlocked (casual)", "Sign Out", "Back"}},
        {"looking up", true, 1, 4, true, {"Signed in as racer", "Looking up the game...", "Sign Out", "Back"}},
        {"unknown copy", true, 1, 6, true,
         {"Signed in as racer", "RetroAchievements doesn't know this copy of the game.", "Sign Out", "Back"}},
        {"signed in, SNES loaded", true, 1, 3, true,
         {"Signed in as racer", "Play the SNES version to start.", "Sign Out", "Back"}},
        {"signed in, no SNES", true, 1, 3, false,
         {"Signed in as racer", "Add the SNES version to play for them.", "Sign Out", "Back"}},
        {"signed out", true, 1, 1, false,
         {"User Name", "Password", "Sign In", "The password is sent once; only RetroAchievements' token is kept.",
          "Back"}},
        {"signing in", true, 1, 2, false,
         {"User Name", "Password", "Signing In...",
          "The password is sent once; only RetroAchievements' token is kept.", "Back"}},
        {"couldn't start", true, 0, 5, false, {"On from the next time the game starts.", "Back"}},
        {"off", false, 1, 5, false, {"Back"}},
    };
    for (const Case& c : cases) {
        // The old App goes before the fake is reset, so its shutdown isn't recorded in the new
        // case. The results are set after that reset, which would undo them, and before the start
        // that reads them.
        app.reset();
        app = std::make_unique<App>();
        app->set_data_dir(dir.path());
        AppProbe(*app).settings().retroachievements = c.setting;
        fake_ra.reset();
        fake_ra.enable_result = c.enable_result;
        fake_ra.status = c.status;
        if (c.snes) add_snes();
        app->start_achievements();
        // When the client was not started there may be no callback. Otherwise the summary is sent
        // whatever the status, which shows that the page prints it only for status 5.
        if (fake_ra.notice) {
            qs_ra_notice_t loaded{4, 0, "Korvane Rally", "3 of 20 achievements unlocked (casual)", "", 0};
            fake_ra.notice(&loaded, fake_ra.notice_data);
        }
        EXPECT_EQ(ra_page_tail(*app), c.tail) << c.name;
        const MenuFacts f = app->menu_facts();
        EXPECT_EQ(f.ra_started, c.setting && c.enable_result != 0) << c.name;
        // Falls back to 0 when the client isn't running, whatever the fake reports.
        EXPECT_EQ(f.ra_status, f.ra_started ? c.status : 0) << c.name;
        app.reset();
        qs_ach_shutdown();
    }
}

// One star per character typed, not per byte; the facts carry the count only.
TEST_F(AppAchievements, PasswordLineCountsCharacters) {
    fake_ra.status = 1;
    app->start_achievements();
    AppProbe(*app).menu().ra_user_text = "racer";
    // The second letter takes two bytes in UTF-8, so the text has five bytes but four characters,
    // and four stars are due.
    AppProbe(*app).menu().ra_password_text = "p\xC3\xA4ss";
    EXPECT_EQ(app->menu_facts().typed_password_cells, 4u);
    AppProbe(*app).menu().page = App::Page::RetroAchievements;
    const MenuLines lines = app->menu_items();
    const int32_t at = item_index(lines, App::Item::RaPassword);
    ASSERT_GE(at, 0);
    EXPECT_EQ(lines[static_cast<size_t>(at)].second.value, "****");
    // User name and password are both filled in, which is what Sign In waits for.
    EXPECT_TRUE(lines[static_cast<size_t>(item_index(lines, App::Item::SignIn))].second.enabled);
}

// The password reaches the client whole, once; afterwards its buffer holds
// only zeros, the field is empty and no log line ever carried it.
TEST_F(AppAchievements, SignInSendsThePasswordOnceAndWipesIt) {
    const std::string secret = "correct-horse-battery-staple-7";
    // The second round has the client off: nothing is sent, yet the password has to be wiped just
    // the same.
    for (bool enabled : {true, false}) {
        app.reset();
        app = std::make_unique<App>();
        app->set_data_dir(dir.path());
        AppProbe(*app).settings().retroachievements = enabled;
        fake_ra.reset();
        g_log.clear();
        app->start_achievements();
        AppProbe(*app).menu().ra_user_text = "racer";
        // The longer text makes the buffer grow. Assigning the shorter one keeps that buffer and
        // leaves the end of the old text behind its closing zero, where a wipe of only the current
        // length would miss it.
        AppProbe(*app).menu().ra_password_text = secret + "-and-more";
        AppProbe(*app).menu().ra_password_text = secret;  // a longer one was there before
        const char* buffer = AppProbe(*app).menu().ra_password_text.data();
        const size_t capacity = AppProbe(*app).menu().ra_password_text.capacity();
        // Makes sure that the leftover bytes lie within the capacity and that the text is too long
        // to sit inside the string object itself.
        ASSERT_GT(capacity, secret.size() + 8);

        app->ra_sign_in();
        EXPECT_EQ(fake_ra.count("login:racer"), enabled ? 1 : 0);
        EXPECT_EQ(fake_ra.password, enabled ? secret : "");
        EXPECT_TRUE(AppProbe(*app).menu().ra_password_text.empty());
        EXPECT_EQ(AppProbe(*app).menu().ra_user_text, "racer");
        // An ASSERT, because the next line reads through the old pointer: had the string moved to
        // another buffer, that memory would no longer be its own.
        ASSERT_EQ(AppProbe(*app).menu().ra_password_text.data(), buffer);
        // Looks at the whole capacity and not just the former length, so the tail of the longer
        // password counts too.
        EXPECT_EQ(std::count(buffer, buffer + capacity, '\0'), static_cast<long>(capacity)) << enabled;
        for (const std::string& line : g_log) EXPECT_EQ(line.find("horse"), std::string::npos) << line;
        app.reset();
        qs_ach_shutdown();
    }
}

// A refused sign-in leaves Sign In greyed out (the password was wiped): the
// cursor goes back to the password line, where Enter types it again. A
// cursor that was moved off Sign In meanwhile stays where it is.
TEST_F(AppAchievements, AFailedSignInPutsTheCursorOnThePassword) {
    using Item = App::Item;
    struct Case {
        const char* name;
        Item cursor_then;  // where the cursor is when the answer comes
        Item cursor_after;
    };
    const Case cases[] = {
        {"moved to Back", Item::Back, Item::Back},
        {"still on Sign In", Item::SignIn, Item::RaPassword},  // last: Enter below
    };
    fake_ra.status = 1;
    app->start_achievements();
    ASSERT_TRUE(fake_ra.notice);
    MenuState& menu = AppProbe(*app).menu();
    // Looked up each time, because the lines on the page change with the client's status and an
    // index from before may point elsewhere.
    auto line_of = [&](Item item) { return item_index(app->menu_items(), item); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        menu.page = App::Page::RetroAchievements;
        menu.ra_user_text = "racer";
        menu.ra_password_text = "wrong-horse";
        menu.cursor = line_of(Item::SignIn);
        // Enter on Sign In, so the password goes out through the menu as it would for a player.
        app->menu_activate(0);
        ASSERT_EQ(fake_ra.password, "wrong-horse");
        fake_ra.status = 2;  // signing in
        // A pass while the answer is still awaited must leave the cursor alone, even though the
        // password has been wiped.
        app->achievements_pass();
        EXPECT_EQ(menu.cursor, line_of(Item::SignIn));
        menu.cursor = line_of(c.cursor_then);

        // The status falls back from signing in to signed out and the notice gives the reason; the
        // pass below then handles both the toast and the cursor.
        fake_ra.status = 1;
        qs_ra_notice_t refused{2, 0, "RetroAchievements", "Invalid user name or password", "", 0};
        fake_ra.notice(&refused, fake_ra.notice_data);
        app->achievements_pass();
        EXPECT_EQ(menu.toast, "RetroAchievements: Invalid user name or password");
        EXPECT_EQ(menu.cursor, line_of(c.cursor_after));
    }
    // The last case left the cursor on the password line, so Enter opens that field for typing,
    // and what is typed goes into the password's own buffer.
    app->menu_activate(0);
    EXPECT_TRUE(menu.typing);
    EXPECT_EQ(menu.typed_text, &menu.ra_password_text);
}

TEST_F(AppAchievements, SignOutForgetsTheGameAndSaysSo) {
    app->start_achievements();
    qs_ra_notice_t loaded{4, 0, "Korvane Rally", "3 of 20 achievements unlocked (casual)", "", 0};
    fake_ra.notice(&loaded, fake_ra.notice_data);
    // Guards the final check: the summary has to be there first, or finding it empty after the
    // sign-out would prove nothing.
    ASSERT_FALSE(app->menu_facts().ra_summary.empty());
    app->ra_sign_out();
    EXPECT_EQ(fake_ra.count("logout"), 1);
    EXPECT_EQ(AppProbe(*app).menu().toast, "Signed out of RetroAchievements");
    EXPECT_EQ(app->menu_facts().ra_summary, "");
}

TEST_F(AppAchievements, HudGameLineIsThePresence) {
    app->start_achievements();
    EXPECT_EQ(AppProbe(*app).ach().achievements.game_text(), "");
    // The presence text is kept by the achievements object itself, so the line works without a
    // game loaded.
    AppProbe(*app).ach().achievements.presence("Racing on Canyon");
    EXPECT_EQ(AppProbe(*app).ach().achievements.game_text(), "Racing on Canyon");
}

}  // namespace
}  // namespace korvane
