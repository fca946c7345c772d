// The App's Achievements object over the real launcher channel (in test mode
// or against a fake launcher) and a recording RetroAchievements client.
#include "achievements/achievements.h"

#include "achievements/qs_achievements.h"
#include "tests/achievements/fake_launcher.h"
#include "tests/achievements/fake_qs_ra.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvane::test {
namespace {

// Filled by capture_log and emptied in SetUp. Tests also clear it midway when they compare the
// whole log from that point on.
std::vector<std::string> g_log;

void capture_log(void*, int, SDL_LogPriority, const char* message) { g_log.emplace_back(message); }

// Counts lines equal to the whole text, so a longer line that merely contains it does not count.
int log_count(const std::string& line) { return static_cast<int>(std::count(g_log.begin(), g_log.end(), line)); }

constexpr uint64_t kSecond = 1'000'000'000;

// Gives each test a fresh Achievements object on a fake clock and zeroed work RAM, with the
// launcher channel in test mode writing to a file in dir. What reaches the RetroAchievements
// client is read from fake_ra, what reaches the launcher from channel(), and the log from g_log. A
// test calls start itself, after changing whatever it needs.
class AchievementsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ra.reset();
        g_log.clear();
        SDL_SetLogOutputFunction(capture_log, nullptr);
        unsetenv("QS_SESSION");
        unsetenv("KORVANE_RA_HOST");
        // Clears a session set by an earlier test; together with the variables below this makes
        // the channel log to a file instead of looking for a launcher.
        qs_ach_set_session("");
        setenv("QS_ACH_TEST", "1", 1);
        setenv("QS_ACH_TEST_LOG", dir.file("channel.log").c_str(), 1);
    }
    void TearDown() override {
        // Also runs after tests that have stopped the object themselves, so a repeated stop has to
        // be harmless.
        ach.stop();
        qs_ach_shutdown();
        SDL_SetLogOutputFunction(SDL_GetDefaultLogOutputFunction(), nullptr);
        unsetenv("QS_ACH_TEST");
        unsetenv("QS_ACH_TEST_LOG");
    }
    Achievements::Reader reader() {
        // Looks at ram when called, not when made, so a test can change bytes between frames.
        return [this](unsigned a, unsigned char* out, unsigned n) { return read_work_ram(ram, a, out, n); };
    }
    std::vector<std::string> channel() {
        // Reads the file anew on each call. A missing file gives no lines, and at(0) then throws
        // and fails the test.
        std::ifstream in(dir.file("channel.log"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    int channel_count(const std::string& line) {
        auto lines = channel();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    TempDir dir;
    uint64_t now = 0;
    // Time moves only when a test changes now, which is declared first because the clock lambda
    // refers to it.
    Achievements ach{[this] { return now; }};
    std::vector<uint8_t> ram = std::vector<uint8_t>(kWorkRamSize, 0);
};

TEST_F(AchievementsTest, DisabledLeavesTheConsoleAndReaderOutAndTheClientAlone) {
    // With the second argument false the channel still opens, but it gets an empty console name
    // and no reader.
    ach.start("0.5.5", false, "/data", reader());
    EXPECT_EQ(channel().at(0), "Test Mode: no launcher, every unlock is written here (console \"\", no memory reader)");
    EXPECT_EQ(log_count("Achievements: not started by Quillstart"), 1);
    ach.ra_login("racer", "secret");
    ach.ra_logout();
    ach.ra_load_game({1, 2, 3});
    ach.ra_hold(true);
    ach.idle();
    // Ten seconds without a frame would be long enough for an idle call if the client were on.
    now = 10 * kSecond;
    ach.idle();
    EXPECT_TRUE(fake_ra.calls.empty());
    EXPECT_EQ(ach.ra_status(), 0);
    EXPECT_EQ(ach.ra_user(), "");
    EXPECT_EQ(ach.ra_game(), "");
}

TEST_F(AchievementsTest, ClientMissingFromTheBuild) {
    // Without the client, the launcher channel still gets the console name and the memory reader.
    fake_ra.available = 0;
    ach.start("0.5.5", true, "/data", reader());
    EXPECT_EQ(channel().at(0), "Test Mode: no launcher, every unlock is written here (console \"snes\", reads memory)");
    EXPECT_EQ(log_count("RetroAchievements: not in this build"), 1);
    EXPECT_TRUE(fake_ra.calls.empty());
    EXPECT_FALSE(ach.ra_on());
}

TEST_F(AchievementsTest, ClientStartedWithTheDataFolderAndHost) {
    setenv("KORVANE_RA_HOST", "ra.example", 1);
    ach.start("0.5.5", true, "/data", reader());
    unsetenv("KORVANE_RA_HOST");
    // The order matters: data folder, callbacks and host are all handed over before the client is
    // enabled.
    EXPECT_EQ(fake_ra.calls, (std::vector<std::string>{"data_dir:/data", "on_notice", "on_log", "host:ra.example",
                                                         "enable:KorvanePlayer/0.5.5"}));
    EXPECT_EQ(log_count("RetroAchievements: on (KorvanePlayer/0.5.5 (Linux 6.1) qs_achievements/1.2)"), 1);
    EXPECT_EQ(ach.ra_status(), 5);
    EXPECT_EQ(ach.ra_user(), "racer");
    EXPECT_EQ(ach.ra_game(), "Korvane Rally");
    ASSERT_TRUE(fake_ra.log);
    fake_ra.log("hello", nullptr);
    EXPECT_EQ(log_count("RetroAchievements: hello"), 1);
}

TEST_F(AchievementsTest, ClientThatCannotStartStaysOff) {
    fake_ra.enable_result = 0;
    ach.start("0.5.5", true, "/data", reader());
    EXPECT_EQ(log_count("RetroAchievements: couldn't start (KorvanePlayer/0.5.5 (Linux 6.1) qs_achievements/1.2)"), 1);
    // Drops what start recorded, so the list shows just the calls made after the failed start. The
    // status must then be 0, although the fake reports 5 when it is running.
    fake_ra.calls.clear();
    ach.ra_login("racer", "secret");
    ach.ra_hold(true);
    EXPECT_TRUE(fake_ra.calls.empty());
    EXPECT_EQ(ach.ra_status(), 0);
}

TEST_F(AchievementsTest, CasualOnlyOnce) {
    ach.start("0.5.5", true, "/data", reader());
    ach.casual("rewind");
    // The first reason stands: a second one reaches neither the log nor the launcher.
    ach.casual("mods");
    EXPECT_EQ(log_count("Achievements: Casual from now on (rewind)"), 1);
    EXPECT_EQ(log_count("Achievements: Casual from now on (mods)"), 0);
    EXPECT_EQ(channel_count("From now on unlocks count as Casual (rewind)"), 1);
    EXPECT_EQ(channel_count("From now on unlocks count as Casual (mods)"), 0);
}

TEST_F(AchievementsTest, SamePresenceSentOnce) {
    ach.start("0.5.5", true, "/data", reader());
    ach.presence("Lap 1");
    // Repeats the text just sent and must add no line, so three calls leave two lines in the
    // channel.
    ach.presence("Lap 1");
    ach.presence("Lap 2");
    EXPECT_EQ(channel_count("Now playing: Lap 1"), 1);
    EXPECT_EQ(channel_count("Now playing: Lap 2"), 1);
}

TEST_F(AchievementsTest, EventsAndLeaderboardsAreLoggedAndSent) {
    ach.start("0.5.5", true, "/data", reader());
    ach.event("lap_record");
    ach.lboard(3, -40);
    ach.save_loaded();
    EXPECT_EQ(log_count("Achievement event: lap_record"), 1);
    EXPECT_EQ(log_count("Leaderboard 3: -40"), 1);
    EXPECT_EQ(channel_count("Event \"lap_record\""), 1);
    EXPECT_EQ(channel_count("Leaderboard #3: -40"), 1);
    EXPECT_EQ(channel_count("Save loaded: unlocks in the next few seconds count as Casual"), 1);
}

// While frames run, idle does nothing; a second after the last frame it
// calls the client, then at most once a second.
TEST_F(AchievementsTest, IdleOnlyWhenNoFramesRun) {
    ach.start("0.5.5", true, "/data", reader());
    std::vector<uint64_t> idle_at;
    size_t seen = 0;
    // Notes the fake time whenever a call to idle() got through to the client, seen from the
    // fake's count rising above the number already recorded.
    auto pass = [&] {
        ach.idle();
        if (fake_ra.count("idle") > static_cast<int>(seen)) {
            seen++;
            idle_at.push_back(now);
        }
    };
    // Steps of about a sixtieth of a second, with a frame before each idle(), so a full quiet
    // second never builds up.
    for (now = kSecond; now < 5 * kSecond; now += 16'666'667) {
        ach.frame();
        pass();
    }
    EXPECT_TRUE(idle_at.empty());
    // The loop leaves now one step past the last frame, so that step is taken off again.
    const uint64_t last_frame = now - 16'666'667;
    // In 3.5 quiet seconds the client is called about 1, 2 and 3 seconds after the last frame,
    // hence three calls. Passes come 10 ms apart, so each call may be up to that much late, which
    // is the upper bound checked below.
    for (; now < last_frame + 3'500'000'000; now += 10'000'000) pass();
    ASSERT_EQ(idle_at.size(), 3u);
    EXPECT_GT(idle_at[0] - last_frame, 999'999'999u);
    EXPECT_LE(idle_at[0] - last_frame, kSecond + 10'000'000);
    for (size_t i = 1; i < idle_at.size(); i++) {
        EXPECT_GT(idle_at[i] - idle_at[i - 1], 999'999'999u);
        EXPECT_LE(idle_at[i] - idle_at[i - 1], kSecond + 10'000'000);
    }
    ach.frame();
    // Fifty passes reach 490 ms past this frame, short of the second of quiet that idle() waits
    // for.
    for (int i = 0; i < 50; i++, now += 10'000'000) pass();
    EXPECT_EQ(idle_at.size(), 3u);
}

// Notices come through the callback the object installs.
TEST_F(AchievementsTest, NoticesKeptAndDropped) {
    ach.start("0.5.5", true, "/data", reader());
    ASSERT_TRUE(fake_ra.notice);
    // Goes through the callback and data pointer that start installed. The notice struct lives
    // only for the call, so what is taken later must have been copied.
    auto raise = [](int kind, const char* title, const char* text, uint32_t points) {
        qs_ra_notice_t n{kind, 0, title, text, "", points};
        fake_ra.notice(&n, fake_ra.notice_data);
    };
    g_log.clear();
    raise(4, "Korvane Rally", "3 of 20 achievements unlocked (casual)", 200);
    EXPECT_EQ(ach.game_summary(), "3 of 20 achievements unlocked (casual)");
    // Kinds 8 to 11 leave neither a log line nor a notice: just the kinds 4, 6, 1 and 5 raised
    // here appear in the lists below.
    for (int kind = 8; kind <= 11; kind++) raise(kind, "Lap Master", "2/5", 10);
    raise(6, "Lap Master", "", 10);
    raise(1, "RetroAchievements", "Signed in as racer", 0);
    // The summary set by the kind 4 notice is gone once the sign-in notice has come. The end of
    // the test checks that a kind 3 notice and ra_logout clear it as well.
    EXPECT_EQ(ach.game_summary(), "");
    raise(5, "RetroAchievements", "", 0);
    // The name once, also when it is the notice's title.
    EXPECT_EQ(g_log, (std::vector<std::string>{"RetroAchievements: Korvane Rally: 3 of 20 achievements unlocked (casual)",
                                               "RetroAchievements: Lap Master",
                                               "RetroAchievements: Signed in as racer", "RetroAchievements: "}));
    auto notices = ach.take_ra_notices();
    // Taking the notices hands them over in the order raised and empties the store, so the second
    // take below finds none.
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0].kind, 4);
    EXPECT_EQ(notices[0].points, 200u);
    EXPECT_EQ(notices[1].kind, 6);
    EXPECT_EQ(notices[2].title, "RetroAchievements");
    EXPECT_EQ(notices[2].text, "Signed in as racer");
    EXPECT_TRUE(ach.take_ra_notices().empty());
    raise(4, "Korvane Rally", "4 of 20 achievements unlocked (casual)", 200);
    raise(3, "RetroAchievements", "Please sign in to RetroAchievements again", 0);
    EXPECT_EQ(ach.game_summary(), "");
    raise(4, "Korvane Rally", "4 of 20 achievements unlocked (casual)", 200);
    ach.ra_logout();
    EXPECT_EQ(ach.game_summary(), "");
}

// The title is left out when it is empty or exactly "RetroAchievements"; the lower-case spelling
// in the last case stays. The dash appears only between a title and a text that are both present,
// and points only when they are not zero.
TEST(NoticeToast, Texts) {
    struct Case {
        Achievements::Notice notice;
        const char* toast;
    } cases[] = {
        {{13, "RetroAchievements", "Offline: unlocks are kept and sent when the connection is back", 0},
         "RetroAchievements: Offline: unlocks are kept and sent when the connection is back"},
        {{6, "Lap Master", "Finish five laps", 10}, "RetroAchievements: Lap Master - Finish five laps (10 points)"},
        {{6, "Lap Master", "", 10}, "RetroAchievements: Lap Master (10 points)"},
        {{6, "", "Finish five laps", 0}, "RetroAchievements: Finish five laps"},
        {{5, "RetroAchievements", "", 0}, "RetroAchievements: "},
        {{4, "Korvane Rally", "3 of 20 achievements unlocked (casual)", 200},
         "RetroAchievements: Korvane Rally - 3 of 20 achievements unlocked (casual) (200 points)"},
        {{6, "retroachievements", "x", 0}, "RetroAchievements: retroachievements - x"},
    };
    for (const Case& c : cases) EXPECT_EQ(notice_toast(c.notice), c.toast);
}

TEST_F(AchievementsTest, HoldLoadAndLoginReachTheClient) {
    ach.start("0.5.5", true, "/data", reader());
    fake_ra.calls.clear();
    g_log.clear();
    ach.ra_hold(true);
    // A repeated hold changes nothing, so the client sees one hold:1 and the log one "paused". The
    // empty game image below is not passed on either, and the exact log comparison shows that the
    // sign-in writes no line, so the password stays out.
    ach.ra_hold(true);
    ach.ra_hold(false);
    ach.ra_load_game({});
    ach.ra_load_game(std::vector<uint8_t>(512, 7));
    ach.ra_login("racer", "secret-password");
    EXPECT_EQ(fake_ra.calls, (std::vector<std::string>{"hold:1", "hold:0", "load:512", "login:racer"}));
    EXPECT_EQ(g_log, (std::vector<std::string>{"RetroAchievements: paused", "RetroAchievements: checking again"}));
}

TEST_F(AchievementsTest, StopOnlyOnceAndCallsAfterItDoNothing) {
    ach.start("0.5.5", true, "/data", reader());
    ach.stop();
    ach.stop();
    EXPECT_EQ(fake_ra.count("ra_shutdown"), 1);
    EXPECT_EQ(channel_count("Test Mode: game closed"), 1);
    // Counted after the stop, so the comparison below shows that a later frame() adds no client
    // call. A late event is still logged but no longer sent to the launcher.
    int frames = fake_ra.count("ra_frame");
    ach.frame();
    ach.event("late");
    EXPECT_EQ(fake_ra.count("ra_frame"), frames);
    EXPECT_EQ(log_count("Achievement event: late"), 1);
    EXPECT_EQ(channel_count("Event \"late\""), 0);
    EXPECT_FALSE(ach.connected());
}

TEST(WorkRam, Reads) {
    std::vector<uint8_t> ram(kWorkRamSize);
    // Each byte holds the low eight bits of its address, so the bytes copied show where they came
    // from.
    for (size_t i = 0; i < ram.size(); i++) ram[i] = static_cast<uint8_t>(i);
    struct Case {
        unsigned address, length, expected;
    } cases[] = {
        {0, 16, 16}, {0x1FFF8, 16, 8}, {0x1FFFF, 4, 1}, {0x20000, 16, 0}, {0xFFFFFFFF, 16, 0}, {0x100, 0, 0},
    };
    // A read past the end is cut short: from 0x1FFF8 only 8 of 16 bytes remain before 0x20000. For
    // 0xFFFFFFFF, address plus length would wrap to 15 in 32 bits and look in range, yet nothing
    // may be read.
    for (const Case& c : cases) {
        unsigned char out[16] = {};
        EXPECT_EQ(read_work_ram(ram, c.address, out, c.length), c.expected) << c.address;
        for (unsigned i = 0; i < c.expected; i++) EXPECT_EQ(out[i], static_cast<uint8_t>(c.address + i));
    }
    unsigned char out[4];
    EXPECT_EQ(read_work_ram({}, 0, out, 4), 0u);
}

// A game that counts frames in work RAM, and a launcher rule on that byte.
TEST_F(AchievementsTest, LauncherRuleOverWorkRamThroughTheReader) {
    // Leaves test mode so that the channel connects to the fake launcher's socket, whose path must
    // be set as the session before start.
    unsetenv("QS_ACH_TEST");
    fake_ra.available = 0;
    auto launcher = FakeLauncher::unix_socket(dir.file("launcher"));
    ASSERT_TRUE(launcher);
    qs_ach_set_session(dir.file("launcher").c_str());
    ach.start("0.5.5", true, "/data", reader());
    // The session is needed only while connecting; clearing it leaves the open connection alone,
    // as the next check shows.
    qs_ach_set_session("");
    EXPECT_TRUE(ach.connected());
    ASSERT_TRUE(launcher->accept_client(500));
    // The trigger means that the 8-bit value at 0x100 equals decimal 30. The peek asks for the
    // three bytes 0xFF to 0x101, and its answer carries the same seq.
    launcher->write(R"({"t":"list","achievements":[{"id":77,"trigger":"0xH0100=30"}]})" "\n"
                    R"({"t":"peek","address":255,"size":3,"seq":1})" "\n");
    ram[0xFF] = 0xAA;
    ram[0x101] = 0x55;
    int unlock_frame = 0;
    std::string mem;
    // The byte at 0x100 equals the frame number, so the rule must fire at frame 30 exactly. Only
    // the first unlock and the first mem answer are kept. The 01 between aa and 55 shows that the
    // peek was answered in frame 1.
    for (int frame = 1; frame <= 60; frame++) {
        ram[0x100] = static_cast<uint8_t>(frame);
        ach.frame();
        launcher->poll();
        for (const std::string& line : launcher->lines) {
            Json j = parse_json(line);
            if (type_of(j.get()) == "unlock" && !unlock_frame) unlock_frame = frame;
            if (type_of(j.get()) == "mem" && mem.empty()) mem = line;
        }
    }
    EXPECT_EQ(unlock_frame, 30);
    EXPECT_EQ(mem, R"({"t":"mem","seq":1,"hex":"aa0155"})");
}

}  // namespace
}  // namespace korvane::test
