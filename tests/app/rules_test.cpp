// The player's plain rules, case by case.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/edition_choice.h"
#include "app/log_files.h"
#include "app/pacing.h"
#include "app/sound_path.h"
#include "app/start_up.h"
#include "app/ui_script.h"
#include "app/version_folders.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kArcadeHz = 14'318'181, kArcadeTicks = 217'088;
// The same division gives about 60.0985 frames per second here, so 60 a second is 99.836 % of full
// speed.
constexpr uint64_t kSnesHz = 21'477'272, kSnesTicks = 357'368;
// One whole frame in the unit of work that frames_due counts; a carry has to stay below it.
constexpr uint64_t kArcadeLength = kArcadeTicks * kFrameScale;

TEST(AppFramesDue, Table) {
    struct Case {
        const char* name;
        int64_t elapsed;
        uint64_t speed;
        uint64_t carry;
        int frames;
        // Whole frames that were due but not run; they are not made up later.
        uint64_t dropped;
    };
    // At full speed 250 ms hold 0.25 * 65.956 = 16.49 frames: 16 are due, 4 run and 12 are
    // dropped. The 15'161'000 and 15'162'000 rows lie on either side of the 15.1617 ms frame, and
    // at 200 % 15.2 ms hold 2.005 frames. The last row lacks a single unit of work, which 1'000 ns
    // more than supply.
    const Case cases[] = {
        {"a 1 s stall counts as 250 ms: 16 due, 4 run", 1'000'000'000, 100'000, 0, 4, 12},
        {"250 ms exactly", 250'000'000, 100'000, 0, 4, 12},
        {"nothing elapsed", 0, 100'000, 0, 0, 0},
        {"the clock went back", -5'000'000, 100'000, 0, 0, 0},
        {"one frame at 65.96 per second", 15'161'000, 100'000, 0, 0, 0},
        {"just over one frame", 15'162'000, 100'000, 0, 1, 0},
        {"two frames at 200 %", 15'200'000, 200'000, 0, 2, 0},
        {"half speed: a frame takes two", 20'000'000, 50'000, 0, 0, 0},
        {"the carry completes a frame", 1'000, 100'000, kArcadeLength - 1, 1, 0},
    };
    for (const Case& c : cases) {
        const FramesDue due = frames_due(c.elapsed, kArcadeHz, kArcadeTicks, c.speed, c.carry);
        EXPECT_EQ(due.frames, c.frames) << c.name;
        EXPECT_EQ(due.dropped, c.dropped) << c.name;
        // This holds after a stall too: if dropped frames stayed in the carry, the next passes
        // would try to catch up.
        EXPECT_LT(due.carry, kArcadeLength) << c.name;
    }
}

TEST(AppFramesDue, StallKeepsOnlyThePartOfAFrame) {
    const FramesDue due = frames_due(1'000'000'000, kArcadeHz, kArcadeTicks, 100'000, 0);
    // Work is nanoseconds times hz, divided by 1000, times the speed in thousandths of a percent.
    // Here that is about 3.6e17, which fits 64 bits.
    const uint64_t work = 250'000'000ull * kArcadeHz / 1000 * 100'000;
    EXPECT_EQ(work / kArcadeLength, 16u);
    // Of the 16.49 frames the 0.49 survives, so a stall costs whole frames only.
    EXPECT_EQ(due.carry, work % kArcadeLength);
}

// Across a million passes of random length no work is lost or invented.
TEST(AppFramesDue, CarryIsExactOverAMillionPasses) {
    // A fixed seed repeats the same pass lengths on every run, so a failure can be reproduced.
    std::mt19937_64 rng(25);
    for (const auto& [hz, ticks, speed] : {std::tuple{kArcadeHz, kArcadeTicks, uint64_t{100'000}},
                                           std::tuple{kSnesHz, kSnesTicks, uint64_t{90'971}},
                                           std::tuple{kArcadeHz, kArcadeTicks, uint64_t{400'000}}}) {
        const uint64_t length = ticks * kFrameScale;
        uint64_t carry = 0, frames = 0;
        // A million passes of 5 ms on average add up to about 7e24 at full speed, far past 64
        // bits.
        unsigned __int128 work = 0;
        for (int i = 0; i < 1'000'000; ++i) {
            // At 400 % a pass just under 10 ms holds 2.64 frames; with a carry below one frame at
            // most 3 are due. Nothing may be dropped, since dropped work would break the sum
            // below.
            const int64_t elapsed = static_cast<int64_t>(rng() % 10'000'000);  // never more than 4 frames due
            // The division rounds down in each pass, before the speed is applied. The expected sum
            // has to round at the same point for the exact comparison to hold.
            work += static_cast<uint64_t>(elapsed) * hz / 1000 * speed;
            const FramesDue due = frames_due(elapsed, hz, ticks, speed, carry);
            ASSERT_EQ(due.dropped, 0u);
            frames += static_cast<uint64_t>(due.frames);
            carry = due.carry;
        }
        EXPECT_TRUE(work == static_cast<unsigned __int128>(frames) * length + carry) << hz << " " << speed;
    }
}

// Passes of 1 ms: the "60 frames per second" speed gives 60 a second.
TEST(AppFramesDue, SixtyPerSecond) {
    for (const auto& [hz, ticks] : {std::pair{kArcadeHz, kArcadeTicks}, std::pair{kSnesHz, kSnesTicks}}) {
        // A setting of 75 lies between 60 and 100, so setting_speed turns it into the speed for 60
        // frames per second: 90'971 with the arcade's rates, 99'836 with the SNES's.
        const int64_t speed = speed_thousandths(setting_speed(75.0, true, hz, ticks), false);
        uint64_t carry = 0;
        int frames = 0;
        for (int second = 1; second <= 100; ++second) {
            for (int ms = 0; ms < 1000; ++ms) {
                const FramesDue due = frames_due(1'000'000, hz, ticks, static_cast<uint64_t>(speed), carry);
                frames += due.frames;
                carry = due.carry;
            }
            // The slack of one covers the unfinished frame and the rounded speed: 99'836 gives
            // 59.9999 a second, so 59 frames after the first second and 5'999 after a hundred. The
            // error must not grow with time.
            EXPECT_NEAR(frames, 60 * second, 1) << hz << " after " << second << " s";
        }
    }
}

TEST(AppSpeed, SettingToPercent) {
    struct Case {
        double setting;
        bool machine;
        uint64_t hz, ticks;
        double percent;
    };
    // The casts keep the fraction of the frame rate; integer division would give 65 instead of
    // 65.956.
    const double arcade60 = 60.0 / (double(kArcadeHz) / double(kArcadeTicks)) * 100.0;
    // With a machine, the settings between 60 and 100 become the speed of 60 frames per second, so
    // 60.5 and 99.9 both give 90.97. The ends 60 and 100 stay plain percentages, and so does 75
    // when there is no machine.
    const Case cases[] = {
        {100.0, true, kArcadeHz, kArcadeTicks, 100.0},  {50.0, true, kArcadeHz, kArcadeTicks, 50.0},
        {60.0, true, kArcadeHz, kArcadeTicks, 60.0},    {60.5, true, kArcadeHz, kArcadeTicks, arcade60},
        {99.9, true, kArcadeHz, kArcadeTicks, arcade60}, {75.0, false, kArcadeHz, kArcadeTicks, 75.0},
        {75.0, true, kSnesHz, kSnesTicks, 60.0 / (double(kSnesHz) / double(kSnesTicks)) * 100.0},
        {400.0, true, kArcadeHz, kArcadeTicks, 400.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(setting_speed(c.setting, c.machine, c.hz, c.ticks), c.percent) << c.setting;
    EXPECT_NEAR(arcade60, 90.97, 0.005);
    // The first flag replaces the setting with 100 %; without it the setting of 50 applies.
    EXPECT_DOUBLE_EQ(effective_speed(true, 50.0, true, kArcadeHz, kArcadeTicks), 100.0);
    EXPECT_DOUBLE_EQ(effective_speed(false, 50.0, true, kArcadeHz, kArcadeTicks), 50.0);
}

TEST(AppSpeed, Thousandths) {
    struct Case {
        double percent;
        bool trial;
        int64_t thousandths;
    };
    // Percent times 1000, rounded to the nearest and held within 10'000 to 400'000: 90.97078 gives
    // 90'971, 90.9704 gives 90'970. NAN compares false with any bound, so it has its own row and
    // must end at the lower limit. A trial gets 100'000 even when 250 % is asked for.
    const Case cases[] = {
        {100.0, false, 100'000}, {90.97078, false, 90'971}, {90.9704, false, 90'970}, {50.0, false, 50'000},
        {5.0, false, 10'000},    {500.0, false, 400'000},   {NAN, false, 10'000},     {250.0, true, 100'000},
        {9.99999, false, 10'000}, {399.9996, false, 400'000},
    };
    for (const Case& c : cases) EXPECT_EQ(speed_thousandths(c.percent, c.trial), c.thousandths) << c.percent;
}

TEST(AppPacing, Periods) {
    const double arcade60 = setting_speed(75.0, true, kArcadeHz, kArcadeTicks);
    EXPECT_NEAR(double(game_period_ns(true, kArcadeHz, kArcadeTicks, arcade60)), 1e9 / 60.0, 1.0);
    EXPECT_NEAR(double(game_period_ns(true, kArcadeHz, kArcadeTicks, 100.0)), 1e9 / 65.95565392836085, 1.0);
    // Without a machine both rates are 0 and must not be divided; the period falls back to that of
    // the arcade.
    EXPECT_NEAR(double(game_period_ns(false, 0, 0, 100.0)), 1e9 / 65.95565392836085, 1.0);
    EXPECT_NEAR(double(game_period_ns(true, kArcadeHz, kArcadeTicks, 50.0)), 2e9 / 65.95565392836085, 1.0);
    // Below 10 % the wait is the one of 10 %.
    EXPECT_EQ(game_period_ns(true, kArcadeHz, kArcadeTicks, 2.0), game_period_ns(true, kArcadeHz, kArcadeTicks, 10.0));
    // Reported rates of 0 and 1 Hz are replaced by 60 Hz. The result is cut, not rounded: 1e9 / 60
    // = 16'666'666.7 gives 16'666'666.
    EXPECT_EQ(screen_period_ns(0.0f), 16'666'666u);
    EXPECT_EQ(screen_period_ns(1.0f), 16'666'666u);
    EXPECT_EQ(screen_period_ns(144.0f), 6'944'444u);
}

TEST(AppPacing, RunningDeadline) {
    struct Case {
        const char* name;
        uint64_t deadline, clock, period;
        // A sleep_until of 0 means that the pass goes on without waiting.
        uint64_t sleep_until, next;
    };
    // Lateness of up to one period keeps the beat: at clock 1100 the next deadline is still 1000 +
    // 100, so the time can be caught up. At 1101 the beat restarts from the clock, 1101 + 100,
    // which keeps a long stall from causing a burst of passes.
    const Case cases[] = {
        {"no deadline yet: start from the clock", 0, 1000, 100, 0, 1100},
        {"early: sleep to the deadline", 1000, 950, 100, 1000, 1100},
        {"exactly on time", 1000, 1000, 100, 0, 1100},
        {"late within a period: keep the beat", 1000, 1100, 100, 0, 1100},
        {"more than a period late: restart", 1000, 1101, 100, 0, 1201},
    };
    for (const Case& c : cases) {
        const PaceStep step = pace_step(c.deadline, c.clock, c.period);
        EXPECT_EQ(step.sleep_until, c.sleep_until) << c.name;
        EXPECT_EQ(step.deadline, c.next) << c.name;
    }
    // Each of these results is 3'000'000 less the second argument: 1'500'000, 0 and 2'000'000.
    EXPECT_EQ(off_wait_ns(1'000'000, 1'500'000), 1'500'000u);
    EXPECT_EQ(off_wait_ns(1'000'000, 3'000'000), 0u);
    EXPECT_EQ(off_wait_ns(5'000'000, 1'000'000), 2'000'000u);
}

// A beat held over a minute of passes that each take a random share of the period.
TEST(AppPacing, DeadlineHoldsTheMeanRate) {
    const uint64_t period = game_period_ns(true, kArcadeHz, kArcadeTicks, 100.0);
    std::mt19937_64 rng(7);
    uint64_t clock = 1, deadline = 0, first = 0, passes = 0;
    for (int i = 0; i < 3600; ++i) {
        // The work takes less than half a period, so after the first pass the clock is still short
        // of the deadline and each pass sleeps up to it.
        clock += rng() % (period / 2);  // the work of the pass
        const PaceStep step = pace_step(deadline, clock, period);
        // When sleep_until is 0 the clock must stay where it is, not jump back.
        if (step.sleep_until > clock) clock = step.sleep_until;
        // The first pass has no deadline and starts the beat at its own clock, so measuring begins
        // here.
        if (i == 0) first = clock;
        deadline = step.deadline;
        ++passes;
    }
    // 3600 passes have 3599 gaps between them. Dividing by 3600 would be off by about 4'200 ns,
    // far outside the tolerance of 1 ns.
    EXPECT_NEAR(double(clock - first) / double(passes - 1), double(period), 1.0);
}

TEST(AppSound, GainAndStereo) {
    // The gain is the square of the volume's share: 0.8 * 0.8 = 0.64.
    EXPECT_FLOAT_EQ(volume_gain(80), 0.64f);
    EXPECT_FLOAT_EQ(volume_gain(100), 1.0f);
    EXPECT_FLOAT_EQ(volume_gain(0), 0.0f);
    std::vector<float> s = {1.0f, -0.5f};
    apply_gain(s, volume_gain(0));
    // -0.5 times 0 is -0.0, which compares equal to 0.0.
    EXPECT_EQ(s, (std::vector<float>{0.0f, -0.0f}));

    std::vector<float> out;
    // With the flag off, both samples of a pair become their mean: 0.2 and 0.4 give 0.3 twice. The
    // odd fifth sample has no partner and is passed on as it is.
    stereo_output({0.2f, 0.4f, -1.0f, 1.0f, 0.7f}, false, out);
    EXPECT_EQ(out, (std::vector<float>{0.3f, 0.3f, 0.0f, 0.0f, 0.7f}));
    // The same vector is used again, so its five old samples must be replaced, not added to.
    stereo_output({0.2f, 0.4f}, true, out);
    EXPECT_EQ(out, (std::vector<float>{0.2f, 0.4f}));
}

TEST(AppSound, QueueTargetsAndRate) {
    EXPECT_EQ(latency_target_frames(0), 1920);
    EXPECT_EQ(latency_target_frames(1), 2880);
    EXPECT_EQ(latency_target_frames(2), 4800);
    // A setting outside 0 to 2 takes the nearest valid one, so a bad value still gives a usable
    // target.
    EXPECT_EQ(latency_target_frames(-3), 1920);
    EXPECT_EQ(latency_target_frames(9), 4800);
    // The limit itself is still allowed: for a target of 2880, 12'000 queued frames pass and one
    // more overflows.
    EXPECT_FALSE(queue_overflow(12'000, 2880));
    EXPECT_TRUE(queue_overflow(12'001, 2880));

    struct Case {
        int64_t speed, queued, target;
        double ratio;
    };
    // The ratio is the speed's share times a correction of at most 0.5 %, in proportion to the
    // distance from the target. A queue of 4320 is half a target too long, giving 1.0025; an empty
    // one gives 0.995, and 99'999 is capped at 1.005.
    const Case cases[] = {
        {100'000, 2880, 2880, 1.0},       {100'000, 0, 2880, 0.995},   {50'000, 0, 2880, 0.5 * 0.995},
        {100'000, 4320, 2880, 1.0025},    {100'000, 99'999, 2880, 1.005}, {400'000, 2880, 2880, 4.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(rate_ratio(c.speed, c.queued, c.target), c.ratio, 1e-12) << c.speed << " " << c.queued;
}

TEST(AppFolders, VersionFolders) {
    // Id 0 is the plain version; another id names a folder under "modded", padded to eight
    // lowercase hex digits.
    const fs::path d = "/data";
    EXPECT_EQ(snes_version_dir(d, 0), d / "versions" / "snes-usa");
    EXPECT_EQ(snes_version_dir(d, 0x1234), d / "modded" / "snes-usa-00001234");
    EXPECT_EQ(mod_folder_name("korvane3", 255), "korvane3-000000ff");
}

TEST(AppFolders, LogNamesAndRotation) {
    EXPECT_EQ(log_file_name(0), "korvane-player.log");
    EXPECT_EQ(log_file_name(1), "korvane-player-1.log");
    EXPECT_EQ(log_file_name(4), "korvane-player-4.log");

    // mkdtemp writes the unique name over the X's in place, so the path is taken from the string
    // only after the call.
    std::string pattern = (fs::temp_directory_path() / "korvane-logs-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const fs::path logs = pattern;
    for (int run = 1; run <= 6; ++run) {
        // Rotation comes first and frees the name of the current log; on the first run it meets an
        // empty folder.
        rotate_logs(logs);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next rotation.
        std::ofstream(logs / log_file_name(0)) << "run " << run;
    }
    int files = 0;
    for (const auto& entry : fs::directory_iterator(logs)) files += entry.is_regular_file();
    EXPECT_EQ(files, 5);
    for (int n = 0; n <= 4; ++n) {
        std::ifstream in(logs / log_file_name(n));
        std::string text;
        std::getline(in, text);
        // Number 0 holds run 6 and number 4 holds run 2; run 1 has fallen off the end.
        EXPECT_EQ(text, "run " + std::to_string(6 - n)) << n;
    }
    fs::remove_all(logs);
}

TEST(AppEditions, StartingEdition) {
    struct Case {
        std::optional<std::string> option;
        bool arcade, snes;
        std::optional<Edition> start;
    };
    // A request counts only if that edition is present and the spelling is exact: "SNES" is
    // ignored. Otherwise the arcade comes first, then the SNES, and with neither there is no
    // edition to start.
    const Case cases[] = {
        {"snes", true, true, Edition::Snes},      {"snes", true, false, Edition::Arcade},
        {"snes", false, true, Edition::Snes},     {"snes", false, false, std::nullopt},
        {"arcade", true, true, Edition::Arcade},  {std::nullopt, true, true, Edition::Arcade},
        {std::nullopt, false, true, Edition::Snes}, {"SNES", true, true, Edition::Arcade},
        {"other", false, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(starting_edition(c.option, c.arcade, c.snes), c.start) << c.option.value_or("-");
}

TEST(AppEditions, TelevisionAndFullscreen) {
    struct Case {
        const char* steam;
        const char* mode;
        bool television;
    };
    // Either value is enough: the first unless it is unset, empty or "0", the second only when it
    // is exactly "bigpicture". "00" therefore counts as on.
    const Case cases[] = {
        {nullptr, nullptr, false},   {"0", nullptr, false},         {"", "bigpicture", true},
        {"0", "bigpicture", true},   {nullptr, "desktop", false},   {nullptr, "BigPicture", false},
        {"1", "desktop", true},      {"yes", nullptr, true},        {"00", nullptr, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(television_mode(c.steam, c.mode), c.television)
            << (c.steam ? c.steam : "unset") << " / " << (c.mode ? c.mode : "unset");
    EXPECT_FALSE(start_fullscreen(false, true, true));  // --windowed wins over television mode
    EXPECT_TRUE(start_fullscreen(true, false, false));
    // With no option given, either of the other two flags is enough for fullscreen.
    EXPECT_TRUE(start_fullscreen(std::nullopt, true, false));
    EXPECT_TRUE(start_fullscreen(std::nullopt, false, true));
    EXPECT_FALSE(start_fullscreen(std::nullopt, false, false));
    EXPECT_FALSE(switch_on(nullptr));
    EXPECT_FALSE(switch_on(""));
    EXPECT_FALSE(switch_on("0"));
    EXPECT_TRUE(switch_on("1"));
}

TEST(AppEditions, SnesFileNames) {
    // The ending is compared without regard to case and needs its dot, so a bare "sfc" fails.
    EXPECT_TRUE(snes_file_name("a/game.sfc"));
    EXPECT_TRUE(snes_file_name("GAME.SMC"));
    EXPECT_FALSE(snes_file_name("game.swc"));  // taken only from inside a zip
    EXPECT_FALSE(snes_file_name("game.zip"));
    EXPECT_FALSE(snes_file_name("sfc"));
}

TEST(AppMessageScreen, Lines) {
    const std::vector<std::string> none = message_lines(nullptr, "");
    // One line stands in for the missing report and four fixed lines follow. The size is asserted
    // because the indexing below depends on it.
    ASSERT_EQ(none.size(), 5u);
    EXPECT_EQ(none[0], "No romset found.");
    EXPECT_EQ(none[1], "");
    EXPECT_EQ(none[4], "Drop either onto this window, or press Enter / A to choose it.");

    const std::string report = "Source: x.zip\nMISSING a\nlast without end";
    const std::vector<std::string> lines = message_lines(&report, "not a SNES ROM");
    // Three report lines, the four fixed ones and one for the SNES error; the last report line
    // counts even without a newline.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Source: x.zip");
    EXPECT_EQ(lines[2], "last without end");
    EXPECT_EQ(lines[6], "SNES file: not a SNES ROM");

    const std::string ended = "one\ntwo\n";
    // A final newline adds no empty line: two lines and the four fixed ones make 6.
    EXPECT_EQ(message_lines(&ended, "").size(), 6u);
}

// As libwayland finds the socket: a relative name never in the working folder.
TEST(AppMessageBox, WaylandSocketPath) {
    // An absolute display is used as it is, even without a runtime folder; a relative one is
    // joined to that folder with a single slash. An empty result means there is no socket path,
    // also when the display is unset: the name wayland-0 is not assumed.
    const struct {
        const char *display, *runtime, *path;
    } cases[] = {
        {"wayland-0", "/run/user/1000", "/run/user/1000/wayland-0"},
        {"wayland-1", "/run/user/1000/", "/run/user/1000/wayland-1"},
        {"/tmp/sock", "/run/user/1000", "/tmp/sock"},
        {"/tmp/sock", nullptr, "/tmp/sock"},
        {"wayland-0", nullptr, ""},
        {"wayland-0", "", ""},
        {"", "/run/user/1000", ""},
        {nullptr, "/run/user/1000", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wayland_socket_path(c.display, c.runtime), c.path)
            << (c.display ? c.display : "(unset)") << " in " << (c.runtime ? c.runtime : "(unset)");
    }
}

TEST(AppUiScript, Parse) {
    // Commas split the script into eight parts. The empty one and "junk", which has no colon, are
    // skipped, leaving six. A leading "g" makes the time count frames, not passes.
    const std::vector<ScriptItem> items =
        parse_ui_script("2:confirm,,junk,g600:shot=a:b.bmp,x:quit,g:nitro,10:text=a b,99999999999999999999:coin");
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].time, 2u);
    EXPECT_FALSE(items[0].frames);
    EXPECT_EQ(items[0].command, "confirm");
    EXPECT_TRUE(items[1].frames);
    EXPECT_EQ(items[1].time, 600u);
    EXPECT_EQ(items[1].command, "shot=a:b.bmp");  // everything after the first ":"
    // The item is kept with time 0, so a mistyped time makes it due from the start.
    EXPECT_EQ(items[2].time, 0u);                 // not a number
    EXPECT_TRUE(items[3].frames);
    EXPECT_EQ(items[3].time, 0u);
    EXPECT_EQ(items[4].command, "text=a b");
    EXPECT_EQ(items[5].time, 0u);  // too big to be a number
    EXPECT_TRUE(parse_ui_script("").empty());
}

TEST(AppUiScript, DueInScriptOrder) {
    std::vector<ScriptItem> items = parse_ui_script("g600:shot=a.bmp,60:quit,1:confirm,2:back");
    // Pass 2: both 1:confirm and 2:back, in script order.
    auto due = next_due(items, 2, 0);
    ASSERT_TRUE(due);
    // The shot and the quit come earlier in the script but are not due yet, so the search passes
    // over them.
    EXPECT_EQ(items[*due].command, "confirm");
    // next_due only finds an item. The caller has to erase it, or the same one comes back, and
    // then search again, because the later indexes have shifted.
    items.erase(items.begin() + static_cast<long>(*due));
    due = next_due(items, 2, 0);
    ASSERT_TRUE(due);
    EXPECT_EQ(items[*due].command, "back");
    items.erase(items.begin() + static_cast<long>(*due));
    EXPECT_FALSE(next_due(items, 2, 0));
    // Pass 60 before frame 600: only the quit.
    due = next_due(items, 60, 100);
    ASSERT_TRUE(due);
    EXPECT_EQ(items[*due].command, "quit");
    // Both the shot and the quit are due now, and the shot wins because it stands first in the
    // script.
    EXPECT_EQ(items[*next_due(items, 60, 600)].command, "shot=a.bmp");
}

TEST(AppUiScript, Commands) {
    using K = ScriptCommand::Kind;
    struct Case {
        const char* text;
        K kind;
        int32_t action;
    };
    // Names must match exactly: a capital or a trailing space makes them Unknown. A size of 0
    // still parses as Size, but a missing second number makes size and click Unknown. Kinds other
    // than Action leave the action at 0.
    const Case cases[] = {
        {"confirm", K::Action, 11}, {"menu", K::Action, 12}, {"back", K::Action, 13},  {"up", K::Action, 14},
        {"down", K::Action, 15},    {"left", K::Action, 16}, {"right", K::Action, 17}, {"quit", K::Quit, 0},
        {"coin", K::Coin, 0},       {"nitro", K::Nitro, 0},  {"Confirm", K::Unknown, 0}, {"quit ", K::Unknown, 0},
        {"", K::Unknown, 0},        {"size=0x480", K::Size, 0}, {"size=640", K::Unknown, 0},
        {"click=1/", K::Unknown, 0},
    };
    for (const Case& c : cases) {
        const ScriptCommand cmd = parse_script_command(c.text);
        EXPECT_EQ(cmd.kind, c.kind) << c.text;
        EXPECT_EQ(cmd.action, c.action) << c.text;
    }
    EXPECT_EQ(parse_script_command("rewind=30").count, 30u);
    // A count that is no number becomes 0.
    EXPECT_EQ(parse_script_command("rewind=x").count, 0u);
    EXPECT_EQ(parse_script_command("shot=out/a.bmp").text, "out/a.bmp");
    // The command parser keeps the comma, but parse_ui_script would already have split the item
    // there.
    EXPECT_EQ(parse_script_command("text=a,b").text, "a,b");
    EXPECT_EQ(parse_script_command("key=Return").kind, K::Key);
    EXPECT_EQ(parse_script_command("keyup=Return").kind, K::KeyUp);
    EXPECT_EQ(parse_script_command("keyup=Return").text, "Return");
    const ScriptCommand size = parse_script_command("size=640x480");
    EXPECT_EQ(size.width, 640);
    EXPECT_EQ(size.height, 480);
    const ScriptCommand click = parse_script_command("click=12.5/300");
    EXPECT_EQ(click.kind, K::Click);
    EXPECT_FLOAT_EQ(click.x, 12.5f);
    EXPECT_FLOAT_EQ(click.y, 300.0f);
}

}  // namespace
}  // namespace korvane
