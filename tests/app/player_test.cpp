// korvane-player as a program: options without a display, the log files,
// --verify, and whole runs driven by the UI script, their pictures and sound.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "snes/snes.h"
#include "tests/app/app_fixture.h"
#include "tests/app/folder_listing.h"
#include "tests/app/player_pictures.h"
#include "tests/app/player_run.h"
#include "tools/fixture/game_fixture.h"

namespace korvane {
namespace {

using testing::expect_picture;
using testing::read_text_file;
using testing::run_player;
using testing::RunResult;
using testing::TempDir;
using testing::write_text_file;
namespace fs = std::filesystem;

// No display at all: message boxes cannot appear.
const std::map<std::string, std::string> kNoDisplay = {
    {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEO_DRIVER", ""}, {"QUILLSTART_DATA", ""},
    {"KORVANE_UI_SCRIPT", ""}};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// True once the process is held by a stop signal ('T' in its stat line).
bool stopped(pid_t pid) {
    const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
}

TEST(Player, VersionMakesNoDataFolder) {
    TempDir work;
    const RunResult r = run_player({"--version", "--data", (work / "data").string()}, kNoDisplay, work.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Korvane Player 0.5.5\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(names_in(work.path()).empty());  // no data folder, no log, nothing in the working folder
}

// Dialog programs SDL might start for its box: each notes that it ran and
// fails, so a run that starts one is seen whatever the machine has installed.
struct FakeDialogs {
    FakeDialogs() {
        for (const char* name : {"zenity", "kdialog"}) {
            write_text_file(tools / name, "#!/bin/sh\necho " + std::string(name) + " \"$@\" >> '" +
                                              calls().string() + "'\nexit 1\n");
            fs::permissions(tools / name, fs::perms::owner_all);
        }
    }
    fs::path calls() const { return tools / "calls"; }
    // What ran since the last look.
    std::string take_calls() const {
        const std::string lines = read_text_file(calls());
        std::error_code ec;
        fs::remove(calls(), ec);
        return lines;
    }
    std::string path() const {
        const char* inherited = std::getenv("PATH");
        return tools.path().string() + ":" + (inherited ? inherited : "/usr/bin:/bin");
    }
    TempDir tools;
};

// A Unix socket at the path: listening (a compositor that takes the
// connection) or bound and closed (one that is gone, its socket left behind).
struct UnixSocket {
    UnixSocket(const fs::path& at, bool listening) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string name = at.string();
        if (fd < 0 || name.size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, name.data(), name.size());
        made = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
               (!listening || ::listen(fd, SOMAXCONN) == 0);
        if (!listening) close();
    }
    ~UnixSocket() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd = -1;
    bool made = false;
};

TEST(Player, OptionErrorsAndHelpWithoutADisplay) {
    TempDir work, runtime;
    const FakeDialogs dialogs;
    const UnixSocket left_behind(runtime / "wayland-gone", false);
    ASSERT_TRUE(left_behind.made);
    std::map<std::string, std::string> env = kNoDisplay;
    env["PATH"] = dialogs.path();
    env["XDG_RUNTIME_DIR"] = runtime.path().string();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* first_line;
    };
    const Case cases[] = {
        {{"--help"}, 0, "korvane-player [--game"},
        {{"/?"}, 0, "korvane-player [--game"},
        {{"--bogus", "--data", "d"}, 2, "unknown option: --bogus"},
        {{"--version", "--edition", "n64"}, 2, "--edition takes arcade or snes"},  // errors win over --version
    };
    // No display named; an X display that is not there; Wayland displays
    // named after ssh or su from a desktop: no socket at all, relative or
    // absolute, or one nobody listens on any more.
    const struct {
        std::string x, wayland;
    } displays[] = {
        {"", ""},
        {":9873", ""},
        {"", "wayland-9873"},
        {"", (runtime / "wayland-absolute").string()},
        {"", "wayland-gone"},
        {":9873", "wayland-9873"},
    };
    for (const auto& display : displays) {
        for (const Case& c : cases) {
            SCOPED_TRACE("DISPLAY=" + display.x + " WAYLAND_DISPLAY=" + display.wayland);
            env["DISPLAY"] = display.x;
            env["WAYLAND_DISPLAY"] = display.wayland;
            const RunResult r = run_player(c.args, env, work.path());
            EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
            EXPECT_EQ(dialogs.take_calls(), "") << "a dialog program ran";
            // Help is asked-for output; errors are errors. The text is printed once.
            const std::string& text = c.exit_code == 0 ? r.out : r.err;
            EXPECT_EQ(c.exit_code == 0 ? r.err : r.out, "") << c.args[0];
            EXPECT_EQ(text.substr(0, text.find('\n')).rfind(c.first_line, 0), 0u) << text;
            EXPECT_NE(text.find("--verify"), std::string::npos) << "the usage text follows";
            EXPECT_EQ(text.find("korvane-player [--game"), text.rfind("korvane-player [--game")) << text;
        }
    }
    EXPECT_TRUE(names_in(work.path()).empty());
}

// A Wayland display that takes connections gets the box: SDL's Wayland box
// is the dialog program, here the fake one, which fails; the text is still
// printed and the exit code is the same.
TEST(Player, HelpOffersTheBoxWhereAWaylandDisplayAnswers) {
    TempDir work, runtime;
    const UnixSocket compositor(runtime / "wayland-live", true);
    ASSERT_TRUE(compositor.made);
    const FakeDialogs dialogs;
    std::map<std::string, std::string> env = kNoDisplay;
    env["PATH"] = dialogs.path();
    env["XDG_RUNTIME_DIR"] = runtime.path().string();
    for (const std::string& name : {std::string("wayland-live"), (runtime / "wayland-live").string()}) {
        SCOPED_TRACE("WAYLAND_DISPLAY=" + name);
        env["WAYLAND_DISPLAY"] = name;
        const RunResult r = run_player({"--help"}, env, work.path());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.rfind("korvane-player [--game", 0), 0u) << r.out;
        const std::string calls = dialogs.take_calls();
        EXPECT_EQ(calls.rfind("zenity ", 0), 0u) << "no box was offered: \"" << calls << '"';
    }
}

TEST(Player, SixStartsKeepFiveLogs) {
    TempDir work;
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(work / "korvane.zip", &error)) << error;
    for (int run = 0; run < 6; ++run) {
        const RunResult r =
            run_player({"--verify", "--data", "data", "--game", "korvane.zip"}, kNoDisplay, work.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    EXPECT_EQ(names_in(work / "data" / "logs"),
              (std::vector<std::string>{"korvane-player-1.log", "korvane-player-2.log", "korvane-player-3.log",
                                        "korvane-player-4.log", "korvane-player.log"}));
    const std::string log = read_text_file(work / "data" / "logs" / "korvane-player.log");
    EXPECT_EQ(log.rfind("Korvane Player 0.5.5\nData folder: ", 0), 0u) << log;
    EXPECT_NE(log.find("Romset OK: all 24 files verified (Korvane Rally (rev 4))"), std::string::npos);
    EXPECT_EQ(read_text_file(work / "data" / "romset-report.txt"),
              "Source: korvane.zip\nRomset OK: all 24 files verified (Korvane Rally (rev 4))\n");
}

TEST(Player, VerifyWithoutARomset) {
    TempDir work;
    const RunResult r = run_player({"--verify", "--data", "data"}, kNoDisplay, work.path());
    EXPECT_EQ(r.exit_code, 1);
    const std::string report = read_text_file(work / "data" / "romset-report.txt");
    EXPECT_NE(report.find("no romset given (use --romset)"), std::string::npos) << report;
    EXPECT_NE(read_text_file(work / "data" / "logs" / "korvane-player.log").find("no romset given (use --romset)"),
              std::string::npos);
}

TEST(Player, VerifyOfAMissingRomset) {
    TempDir work;
    const RunResult r = run_player({"--verify", "--data", "data", "--game", "missing.zip"}, kNoDisplay, work.path());
    EXPECT_EQ(r.exit_code, 1);
}

// A display that is not there: the message and exit code 1, and under the
// sanitizers no leak on the way out.
TEST(Player, ADisplayThatIsNotThereExitsOne) {
    TempDir work;
    std::map<std::string, std::string> env = kNoDisplay;
    env["DISPLAY"] = ":97";  // no server
    env["DBUS_SESSION_BUS_ADDRESS"] = "";
    env["XDG_RUNTIME_DIR"] = "";
    const RunResult r = run_player({"--data", "data"}, env, work.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("SDL_Init failed: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
    EXPECT_NE(read_text_file(work / "data" / "logs" / "korvane-player.log").find("SDL_Init failed: "),
              std::string::npos);
}

// ---- whole runs ----

struct Sound {
    double seconds = 0.0;
    double loud_seconds = 0.0;   // from the first loud frame to the last
    double loud_fraction = 0.0;  // of the frames there
    double longest_gap = 0.0;    // seconds of silence there
};

// The disk driver's file: 32-bit float stereo at 48 kHz. The silence after the
// last loud frame is the program shutting down with the device open, not a
// break: the sound is measured from its first loud frame to its last.
Sound read_sound(const fs::path& file) {
    const std::string bytes = read_text_file(file);
    Sound s;
    const size_t frames = bytes.size() / 8;
    s.seconds = static_cast<double>(frames) / 48000.0;
    size_t first = frames, last = 0, loud = 0, gap = 0, longest = 0;
    for (size_t i = 0; i < frames; ++i) {
        float lr[2];
        std::memcpy(lr, bytes.data() + i * 8, 8);
        const bool on = std::fabs(lr[0]) > 1e-4f || std::fabs(lr[1]) > 1e-4f;
        if (!on) {
            ++gap;
            continue;
        }
        if (first == frames) first = i;
        else longest = std::max(longest, gap);
        gap = 0;
        last = i;
        ++loud;
    }
    if (first == frames) return s;
    s.loud_seconds = static_cast<double>(last + 1 - first) / 48000.0;
    s.loud_fraction = static_cast<double>(loud) / static_cast<double>(last + 1 - first);
    s.longest_gap = static_cast<double>(longest) / 48000.0;
    return s;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Each run once on SDL's X11 driver (under Xvfb) and once on its dummy
// driver; the pictures must not depend on it.
class PlayerRun : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        const bool dummy = GetParam();
        if (!dummy && !std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        write_text_file(work / "data" / "config.ini",
                        "video.frame_limit = game\nvsync = 0\nview = original\nshow_hud = 0\n");
        env = {{"SDL_RENDER_DRIVER", "software"},
               {"SDL_AUDIO_DRIVER", "disk"},
               {"SDL_AUDIO_DISK_OUTPUT_FILE", (work / "sound.raw").string()},
               {"QUILLSTART_DATA", ""},
               {"SteamTenfoot", ""},
               {"QUILLSTART_MODE", ""}};
        env["SDL_VIDEO_DRIVER"] = dummy ? "dummy" : "x11";
        // Without a GPU, SDL shows the software renderer's window through Mesa's
        // software OpenGL, about a core's work at 1280x960 that a loaded machine
        // takes from the sound; the runs with sound present the plain way.
        if (!dummy) env["SDL_FRAMEBUFFER_ACCELERATION"] = "0";
        // A library that SDL's X11 driver loads keeps 240 bytes that become
        // unreachable when SDL unloads it at exit (the same in a bare SDL
        // program); leaks are still checked on the dummy driver.
        if (!dummy && kSanitized) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
        }
    }
    RunResult run(const std::string& script, std::vector<std::string> args) {
        env["KORVANE_UI_SCRIPT"] = script;
        args.insert(args.begin(), {"--data", (work / "data").string()});
        const auto start = std::chrono::steady_clock::now();
        RunResult r = run_player(args, env, work.path());
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run_queue = r.run_queue;
        return r;
    }
    std::string log() const { return read_text_file(work / "data" / "logs" / "korvane-player.log"); }

    // The run's sound lasts as long as its frames, and has no silence once it starts.
    // A sanitizer build runs the machines several times slower than the game, so
    // there only the length is checked; continuity is a Release property.
    // A break longer than the limit needs the main thread, which makes the sound,
    // kept from the CPU about that long; when the machine itself kept it waiting
    // half the limit, a break says nothing about the player, and the run says so.
    // Where the kernel keeps no such figure the limits hold.
    void expect_sound_all_the_way(double game_seconds) {
        constexpr double kGapLimit = 0.05;
        const Sound s = read_sound(work / "sound.raw");
        EXPECT_GT(s.seconds, game_seconds - 0.25);
        EXPECT_LT(s.seconds, wall + 0.25);
        if (kSanitized) return;
        RecordProperty("run_queue_wait", run_queue.describe());
        if (run_queue.known() && run_queue.main_seconds() >= kGapLimit / 2) {
            std::printf("Continuity not judged: the machine kept the player from a CPU (%s); longest gap %.3f s, "
                        "loud %.3f\n",
                        run_queue.describe().c_str(), s.longest_gap, s.loud_fraction);
            return;
        }
        EXPECT_GT(s.loud_seconds, game_seconds - kGapLimit) << run_queue.describe();
        EXPECT_GT(s.loud_fraction, 0.9) << run_queue.describe();
        EXPECT_LT(s.longest_gap, kGapLimit) << run_queue.describe();
    }

    TempDir work;
    std::map<std::string, std::string> env;
    double wall = 0.0;
    testing::RunQueueWait run_queue;  // the last run's
};

TEST_P(PlayerRun, NoGameData) {
    env.erase("SDL_FRAMEBUFFER_ACCELERATION");  // SDL's default way to the window, remade at start-up
    const RunResult r = run("3:shot=" + (work / "nodata.bmp").string() + ",5:quit", {});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_picture(work / "nodata.bmp", "no-data");
    EXPECT_NE(log().find("Renderer: software"), std::string::npos) << log();
}

TEST_P(PlayerRun, ArcadeFixture) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(work / "korvane.zip", &error)) << error;
    const RunResult r = run("g60:shot=" + (work / "g60.bmp").string() + ",g120:shot=" +
                                (work / "g120.bmp").string() + ",g130:quit",
                            {"--game", "korvane.zip"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_picture(work / "g60.bmp", "arcade-g60");
    expect_picture(work / "g120.bmp", "arcade-g120");
    const std::string text = log();
    EXPECT_NE(text.find("Playing the arcade version"), std::string::npos) << text;
    EXPECT_NE(read_text_file(work / "data" / "config.ini").find("romset = " + (work / "korvane.zip").string()),
              std::string::npos);

    // 130 frames at 65.96 per second, with sound all the way.
    expect_sound_all_the_way(130.0 / 65.96);
}

TEST_P(PlayerRun, SnesFixtureWithTheArcadeSet) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(work / "korvane.zip", &error)) << error;
    ASSERT_TRUE(fixture::write_fixture_snes(work / "rally.sfc", &error)) << error;
    const RunResult r = run("g60:shot=" + (work / "g60.bmp").string() + ",g120:shot=" +
                                (work / "g120.bmp").string() + ",g130:quit",
                            {"--game", "korvane.zip", "--snes", "rally.sfc", "--edition", "snes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_picture(work / "g60.bmp", "snes-g60");
    expect_picture(work / "g120.bmp", "snes-g120");
    const std::string text = log();
    EXPECT_NE(text.find("Playing the SNES version"), std::string::npos) << text;
    EXPECT_NE(text.find("not a known dump"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_directory(work / "data" / "versions" / "snes-usa"));

    // 130 frames at the console's rate, with the tone all the way.
    const double rate = static_cast<double>(snes::Snes::kMasterHz) / snes::Snes::kFrameClocks;
    expect_sound_all_the_way(130.0 / rate);
}

// The SNES fixture alone sits in attract mode behind the launch board. A click
// on Options (render coordinates, through the board's hit areas), Sound, one
// step of Volume by the Right key, then Back twice: SOUND to OPTIONS, OPTIONS
// to the launch board. The game runs on under board pages, so every step is
// timed in game frames.
TEST_P(PlayerRun, OptionsFromTheLaunchBoard) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_snes(work / "rally.sfc", &error)) << error;
    const std::string shots = (work / "shot-").string();
    const RunResult r = run("g30:shot=" + shots + "launch.bmp,g40:click=200/453,g50:shot=" + shots +
                                "options.bmp,g55:down,g60:confirm,g70:key=Right,g72:keyup=Right,g80:shot=" + shots +
                                "sound.bmp,g90:back,g95:shot=" + shots + "back.bmp,g100:back,g110:shot=" + shots +
                                "home.bmp,g130:quit",
                            {"--snes", "rally.sfc", "--edition", "snes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_picture(work / "shot-launch.bmp", "board-launch");          // Play chosen, Volume 80 %
    expect_picture(work / "shot-options.bmp", "board-options");        // Display chosen
    expect_picture(work / "shot-sound.bmp", "board-sound-90");         // Volume < 90% >
    expect_picture(work / "shot-back.bmp", "board-options-sound");     // back on OPTIONS, Sound chosen
    expect_picture(work / "shot-home.bmp", "board-launch-options-90");  // Options chosen, Volume 90 %

    const std::string config = read_text_file(work / "data" / "config.ini");
    EXPECT_NE(config.find("\naudio.volume = 90\n"), std::string::npos) << config;
    EXPECT_NE(log().find("Playing the SNES version"), std::string::npos) << log();

    const double rate = static_cast<double>(snes::Snes::kMasterHz) / snes::Snes::kFrameClocks;
    expect_sound_all_the_way(130.0 / rate);
}

// The controller test in the default window: its longest line, ending in
// "Start / F3 to close", is whole.
TEST_P(PlayerRun, TheControllerTestFitsTheWindow) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(work / "korvane.zip", &error)) << error;
    const RunResult r = run("g30:key=F3,g31:keyup=F3,g60:shot=" + (work / "pads.bmp").string() + ",g70:quit",
                            {"--game", "korvane.zip"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_picture(work / "pads.bmp", "controller-test");
}

// KEYBOARD KEYS at the largest menu size fills the window's height, its title
// where a toast stands: "Keyboard keys reset" goes below the page (inside the
// window), clear of the title.
TEST_P(PlayerRun, AToastLeavesTheMenuTitle) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(work / "korvane.zip", &error)) << error;
    write_text_file(work / "data" / "config.ini",
                    read_text_file(work / "data" / "config.ini") + "ui.scale = 200\n");
    std::string script = "g60:menu";
    // PAUSED: Options; OPTIONS: Controls; CONTROLS: Keyboard Keys; KEYBOARD KEYS: Reset to Defaults.
    for (const char* step : {"down", "down", "down", "confirm", "down", "down", "confirm", "down", "down", "down",
                             "down", "confirm", "up", "up", "confirm"})
        script += std::string(",g60:") + step;
    const RunResult r = run(script + ",g60:shot=" + (work / "toast.bmp").string() + ",g60:quit", {"--game", "korvane.zip"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_picture(work / "toast.bmp", "keys-reset-toast");
}

// A romset named with --game that cannot load while a SNES dump can: the
// SNES edition starts and a toast gives the romset's failure.
TEST_P(PlayerRun, ANamedRomsetThatFailsBesideASnesDumpIsToasted) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_snes(work / "rally.sfc", &error)) << error;
    write_text_file(work / "broken.zip", "not a zip");
    const RunResult r = run("g20:shot=" + (work / "failed.bmp").string() + ",g20:quit",
                            {"--game", "broken.zip", "--snes", "rally.sfc"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_picture(work / "failed.bmp", "snes-romset-failed");
    EXPECT_NE(log().find("Playing the SNES version"), std::string::npos) << log();
}

// A FIFO (a blocking open would wait for a writer) or a link to /dev/zero (a
// read would never end) under the name of each file the data folder and the
// version folder hold: the player starts, draws and quits as if the files
// were not there, and says which it skipped.
TEST_P(PlayerRun, PlantedFilesAreSkipped) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(work / "korvane.zip", &error)) << error;
    ASSERT_TRUE(fixture::write_fixture_snes(work / "rally.sfc", &error)) << error;
    const fs::path data = work / "data";
    struct Row {
        bool fifo;
        bool snes;
    };
    for (const Row row : {Row{true, false}, Row{false, false}, Row{true, true}, Row{false, true}}) {
        SCOPED_TRACE(std::string(row.fifo ? "FIFO" : "/dev/zero") + (row.snes ? ", SNES" : ", arcade"));
        std::error_code ec;
        for (const char* name : {"config.ini", "retroachievements.json", "codemap.txt", "versions", "eeprom.bin"})
            fs::remove_all(data / name, ec);
        fs::create_directories(data / "versions" / "snes-usa");
        // The arcade rows plant config.ini itself; the SNES rows keep a real
        // one that turns achievements on, so the token file is read.
        std::vector<fs::path> planted = {row.snes ? data / "versions" / "snes-usa" / "codemap.txt"
                                                  : data / "codemap.txt"};
        if (row.snes) {
            write_text_file(data / "config.ini", "video.frame_limit = game\nvsync = 0\nview = original\n"
                                                 "show_hud = 0\nretroachievements.enabled = 1\n");
            planted.push_back(data / "retroachievements.json");
        } else {
            planted.push_back(data / "config.ini");
            planted.push_back(data / "eeprom.bin");
        }
        for (const fs::path& file : planted) {
            if (row.fifo) ASSERT_EQ(mkfifo(file.c_str(), 0600), 0) << file;
            else fs::create_symlink("/dev/zero", file);
        }
        env["KORVANE_UI_SCRIPT"] = "3:shot=" + (work / "planted.bmp").string();
        env["KORVANE_RA_HOST"] = "http://127.0.0.1:1";  // never the real service
        std::vector<std::string> args = {"--data", data.string(), "--game", "korvane.zip", "--snes", "rally.sfc",
                                         "--edition", row.snes ? "snes" : "arcade"};
        // What each planted file's line says. The SNES code map is read only
        // when the arcade build before it ends, which takes its time on a
        // loaded machine: the run is ended once all of it is in the log.
        const auto missing = [&](const std::string& text) {
            std::vector<std::string> lines;
            for (const fs::path& file : planted) {
                if (file.filename() == "codemap.txt" && text.find("Recompiled code unavailable") != std::string::npos)
                    continue;  // no compiler here: the code map is never asked for
                const std::string line = file.filename() == "eeprom.bin"  // the board's own line, in the player's log
                                             ? "NVRAM: ignored " + file.string() + ": not a regular file"
                                             : "kipped " + file.string() + ": not a regular file";
                if (text.find(line) == std::string::npos) lines.push_back(line);
            }
            return lines;
        };
        testing::ChildProcess child;
        ASSERT_TRUE(child.start({KORVANE_PLAYER, args, testing::environment_with(env), work.path(),
                                 work / "out.txt", work / "err.txt"}));
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = std::chrono::seconds(kSanitized ? 120 : 40);
        bool seen = false;
        while (!child.poll() && std::chrono::steady_clock::now() - start < deadline) {
            if (!seen && fs::exists(work / "planted.bmp") && missing(log()).empty()) {
                seen = true;
                kill(child.pid, SIGTERM);  // a quit as the window manager sends it
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const bool ended = child.poll();
        if (!ended) child.stop(SIGKILL);
        ASSERT_TRUE(ended) << "hung; log:\n" << log();
        EXPECT_TRUE(seen) << "ended by itself";
        EXPECT_EQ(child.exit_code, 0) << read_text_file(work / "err.txt");
        EXPECT_TRUE(fs::exists(work / "planted.bmp")) << "no window";
        const std::string text = log();
        for (const std::string& line : missing(text)) ADD_FAILURE() << line << "\n" << text;
        fs::remove(work / "planted.bmp", ec);
    }
}

// A code map as large as a long session leaves makes the build at start-up
// take about a second (more under the sanitizers). Quit at once: the program
// ends without waiting for it, with the settings and the code map written.
// A first run lets the same build end, for how long a start with it takes on
// this machine now: the quitting run ends well before its build would have.
TEST_P(PlayerRun, QuitLeavesARunningBuild) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(work / "korvane.zip", &error)) << error;
    std::string map;
    char line[32];
    for (const char cpu : {'m', 's'})
        for (uint32_t offset = 0; offset < 0x20000; offset += 4) {
            std::snprintf(line, sizeof line, "%c 0:%05x\n", cpu, offset);
            map += line;
        }
    const fs::path data = work / "data";
    write_text_file(data / "codemap.txt", map);
    using Clock = std::chrono::steady_clock;
    const auto seconds_since = [](Clock::time_point t) {
        return std::chrono::duration<double>(Clock::now() - t).count();
    };

    env["KORVANE_UI_SCRIPT"] = "";
    double built_after = 0.0, build_ms = 0.0;
    {
        testing::ChildProcess child;
        ASSERT_TRUE(child.start({KORVANE_PLAYER, {"--data", data.string(), "--game", "korvane.zip"},
                                 testing::environment_with(env), work.path(), work / "out.txt", work / "err.txt"}));
        const auto start = Clock::now();
        const auto deadline = std::chrono::seconds(kSanitized ? 240 : 60);
        std::string text;
        size_t at = std::string::npos;
        while (!child.poll() && Clock::now() - start < deadline) {
            text = log();
            if (text.find("Recompiled code unavailable") != std::string::npos) break;
            if ((at = text.find(" instructions, built in ")) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        built_after = seconds_since(start);
        child.stop(SIGKILL);
        if (text.find("Recompiled code unavailable") != std::string::npos) GTEST_SKIP() << "no compiler here";
        ASSERT_NE(at, std::string::npos) << "the build never ended; log:\n" << text;
        build_ms = std::stod(text.substr(at + std::strlen(" instructions, built in ")));
        ASSERT_EQ(text.find(", failed: "), std::string::npos) << text;
    }

    write_text_file(data / "codemap.txt", map);
    const RunResult r = run("3:quit", {"--game", "korvane.zip"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string text = log();
    EXPECT_NE(text.find("Recompiled code: the build still running is left unfinished\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(" instructions, built in "), std::string::npos) << text;
    // Waiting for the build would take its whole length past the start.
    EXPECT_LT(wall, built_after - build_ms / 2000.0)
        << "the first run's build took " << build_ms << " ms and ended " << built_after << " s after its start";
    EXPECT_NE(read_text_file(data / "config.ini").find("romset = " + (work / "korvane.zip").string()),
              std::string::npos);
    EXPECT_EQ(read_text_file(data / "codemap.txt"), map);
}

// A --data folder that cannot be made: its refusal, logged before the log
// file opens, is in that file, and the folder used instead is said on screen.
TEST_P(PlayerRun, ARefusedDataFolderIsLoggedAndShown) {
    write_text_file(work / "blocker", "a file, so no folder can be made under it");
    const fs::path asked = work / "blocker" / "data";
    const fs::path used = work / "data";
    env["QUILLSTART_DATA"] = used.string();
    env["KORVANE_UI_SCRIPT"] = "3:shot=" + (work / "refused.bmp").string() + ",5:quit";
    RunResult r = run_player({"--data", asked.string()}, env, work.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(log().find("Data folder from --data is not writable: " + asked.string() + "\n"), std::string::npos)
        << log();
    // The same start with a usable --data draws no toast.
    env["KORVANE_UI_SCRIPT"] = "3:shot=" + (work / "plain.bmp").string() + ",5:quit";
    r = run_player({"--data", used.string()}, env, work.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(log().find("not writable"), std::string::npos);
    const std::string refused = read_text_file(work / "refused.bmp"), plain = read_text_file(work / "plain.bmp");
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(refused.size(), plain.size());
    EXPECT_NE(refused, plain) << "the toast";
}

// What stands under the log's name or the logs folder's, and what the
// rotation would need to move it: the player starts, draws and quits from
// the script without a log file, and says so on the terminal.
// Every name the rotation moves to is a folder in use: the log stays where it is.
void block_rotation(const fs::path& logs) {
    for (int n = 1; n <= 4; ++n) write_text_file(logs / ("korvane-player-" + std::to_string(n) + ".log") / "x", "x");
}

TEST_P(PlayerRun, APlantedLogNeverHoldsUpTheStart) {
    const fs::path logs = work / "data" / "logs";
    const fs::path log0 = logs / "korvane-player.log";
    struct Row {
        const char* what;
        void (*plant)(const fs::path& logs);
        std::string problem;  // the end of the terminal's line
    };
    const Row rows[] = {
        {"a FIFO the rotation cannot move",
         [](const fs::path& l) {
             block_rotation(l);
             ASSERT_EQ(mkfifo((l / "korvane-player.log").c_str(), 0600), 0);
         },
         (log0).string() + ": not a regular file"},
        {"a link loop the rotation cannot move",
         [](const fs::path& l) {
             block_rotation(l);
             fs::create_symlink(l / "korvane-player.log", l / "korvane-player.log");
         },
         (log0).string() + ": can't open the file: Too many levels of symbolic links"},
        {"logs is a file", [](const fs::path& l) { write_text_file(l, "not a folder"); },
         (log0).string() + ": can't open the file: Not a directory"},
        {"logs is a FIFO", [](const fs::path& l) { ASSERT_EQ(mkfifo(l.c_str(), 0600), 0); },
         (log0).string() + ": can't open the file: Not a directory"},
        {"logs is a link loop", [](const fs::path& l) { fs::create_symlink(l, l); },
         (log0).string() + ": can't open the file: Too many levels of symbolic links"},
    };
    // The same start with a log file draws no toast.
    env["KORVANE_UI_SCRIPT"] = "3:shot=" + (work / "plain.bmp").string() + ",5:quit";
    ASSERT_EQ(run_player({"--data", (work / "data").string()}, env, work.path()).exit_code, 0);
    const std::string plain = read_text_file(work / "plain.bmp");
    ASSERT_FALSE(plain.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::error_code ec;
        fs::remove_all(logs, ec);
        row.plant(logs);
        env["KORVANE_UI_SCRIPT"] = "3:shot=" + (work / "drawn.bmp").string() + ",5:quit";
        testing::ChildProcess child;
        ASSERT_TRUE(child.start({KORVANE_PLAYER, {"--data", (work / "data").string()}, testing::environment_with(env),
                                 work.path(), work / "out.txt", work / "err.txt"}));
        const auto start = std::chrono::steady_clock::now();
        while (!child.poll() && std::chrono::steady_clock::now() - start < std::chrono::seconds(kSanitized ? 60 : 20))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool ended = child.poll();
        if (!ended) child.stop(SIGKILL);
        ASSERT_TRUE(ended) << "hung";
        const std::string err = read_text_file(work / "err.txt");
        EXPECT_EQ(child.exit_code, 0) << err;
        const std::string drawn = read_text_file(work / "drawn.bmp");
        EXPECT_FALSE(drawn.empty()) << "no window";
        EXPECT_EQ(drawn.size(), plain.size());
        EXPECT_NE(drawn, plain) << "no toast";
        EXPECT_NE(err.find("Log: no log file this run: " + row.problem + "\n"), std::string::npos) << err;
        EXPECT_NE(err.find("Data folder: " + (work / "data").string() + "\n"), std::string::npos) << err;
        fs::remove(work / "drawn.bmp", ec);
    }
    // The FIFO is left as it was.
    fs::remove_all(logs);
    block_rotation(logs);
    ASSERT_EQ(mkfifo(log0.c_str(), 0600), 0);
    env["KORVANE_UI_SCRIPT"] = "3:quit";
    ASSERT_EQ(run_player({"--data", (work / "data").string()}, env, work.path()).exit_code, 0);
    EXPECT_EQ(fs::status(log0).type(), fs::file_type::fifo);
}

// A config.ini that is there but cannot be read holds the user's settings:
// it is moved aside before the first save writes the defaults, or, when it
// cannot be moved, no save of the run replaces it.
TEST_P(PlayerRun, AnUnreadableConfigIsKeptAside) {
    const fs::path data = work / "data";
    const fs::path config = data / "config.ini";
    const std::string big = "ui.scale = 150\n" + std::string(2u << 20, '#');
    std::error_code ec;
    // The same start with no config.ini draws no toast.
    env["KORVANE_UI_SCRIPT"] = "3:shot=" + (work / "plain.bmp").string() + ",5:quit";
    ASSERT_EQ(run_player({"--data", data.string()}, env, work.path()).exit_code, 0);
    const std::string plain = read_text_file(work / "plain.bmp");
    ASSERT_FALSE(plain.empty());
    // Each cause but mode 000 holds for root too, so that a run as root
    // (as CI runs) still goes the whole way.
    enum class Cause { TooLarge, Mode000, ReadError, NoBadName };
    struct Row {
        const char* what;
        Cause cause;
        const char* reason;  // in the log line, after the file's name
    };
    // Reading from the start of a process's memory fails with EIO, for root
    // as well: page 0 is never mapped.
    const fs::path failing = "/proc/self/mem";
    for (const Row row : {Row{"larger than 1 MiB", Cause::TooLarge, "larger than 1 MiB"},
                          Row{"mode 000", Cause::Mode000, "can't read the file: Permission denied"},
                          Row{"a read error", Cause::ReadError, "can't read the file: Input/output error"},
                          Row{"no free .bad name", Cause::NoBadName, "larger than 1 MiB"}}) {
        SCOPED_TRACE(row.what);
        if (row.cause == Cause::Mode000 && ::geteuid() == 0) continue;  // root reads it anyway
        fs::remove_all(data, ec);
        const std::string original = row.cause == Cause::Mode000 ? std::string("ui.scale = 150\n") : big;
        if (row.cause == Cause::ReadError) {
            fs::create_directories(data);
            fs::create_symlink(failing, config);
        } else {
            write_text_file(config, original);
        }
        if (row.cause == Cause::Mode000) fs::permissions(config, fs::perms::none);
        if (row.cause == Cause::NoBadName) {
            write_text_file(data / "config.ini.bad", "older");
            for (int n = 1; n <= 9; ++n) write_text_file(data / ("config.ini.bad." + std::to_string(n)), "older");
        }
        env["KORVANE_UI_SCRIPT"] = "3:shot=" + (work / "kept.bmp").string() + ",5:quit";
        const RunResult r = run_player({"--data", data.string()}, env, work.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string kept = read_text_file(work / "kept.bmp");
        EXPECT_EQ(kept.size(), plain.size());
        EXPECT_NE(kept, plain) << "no toast";
        fs::remove(work / "kept.bmp", ec);
        if (row.cause == Cause::Mode000)
            fs::permissions(data / "config.ini.bad", fs::perms::owner_all, fs::perm_options::add, ec);
        const std::string text = log();
        const std::string said = "Settings: can't read " + config.string() + " (" + row.reason + ")";
        EXPECT_NE(text.find(said), std::string::npos) << text;
        if (row.cause == Cause::NoBadName) {
            EXPECT_EQ(read_text_file(config), original) << "never replaced";
            EXPECT_NE(text.find("settings won't be saved this run"), std::string::npos) << text;
            continue;
        }
        if (row.cause == Cause::ReadError) {
            EXPECT_TRUE(fs::is_symlink(data / "config.ini.bad")) << "the link itself moved";
            EXPECT_EQ(fs::read_symlink(data / "config.ini.bad", ec), failing);
        } else {
            EXPECT_EQ(read_text_file(data / "config.ini.bad"), original);
        }
        EXPECT_NE(read_text_file(config).find("\nui.scale = 100\n"), std::string::npos) << "the defaults, saved";
        EXPECT_NE(text.find(said + "; moved it to config.ini.bad and started from the defaults\n"), std::string::npos)
            << text;
    }
}

// A second player on the data folder that a running one holds: it plays,
// says so, and leaves the settings and the logs alone; once the first is
// gone (killed, here) the folder is free again.
TEST_P(PlayerRun, ASecondPlayerLeavesTheFirstOnesFilesAlone) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(work / "korvane.zip", &error)) << error;
    // Out of the first one's sight: found nearby, it would be remembered
    // by the first a moment after its start.
    const fs::path cart = work / "carts" / "rally.sfc";
    fs::create_directories(cart.parent_path());
    ASSERT_TRUE(fixture::write_fixture_snes(cart, &error)) << error;
    const fs::path data = work / "data";
    env["KORVANE_UI_SCRIPT"] = "g100000:quit";
    testing::ChildProcess first;
    ASSERT_TRUE(first.start({KORVANE_PLAYER, {"--data", data.string(), "--game", "korvane.zip"},
                             testing::environment_with(env), work.path(), work / "first-out.txt",
                             work / "first-err.txt"}));
    const auto start = std::chrono::steady_clock::now();
    while (log().find("Playing the arcade version") == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(kSanitized ? 60 : 20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(log().find("Playing the arcade version"), std::string::npos) << read_text_file(work / "first-err.txt");
    const std::string config = read_text_file(data / "config.ini");
    ASSERT_NE(config.find("romset = "), std::string::npos);
    const std::vector<std::string> logs = names_in(data / "logs");
    // Held still, the first one writes nothing meanwhile: every change is the second one's.
    ASSERT_EQ(::kill(first.pid, SIGSTOP), 0);
    // The signal is taken a moment later: a write of the first one's may still
    // land until the system says it stopped.
    const auto stopping = std::chrono::steady_clock::now();
    while (!stopped(first.pid) && std::chrono::steady_clock::now() - stopping < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(stopped(first.pid));
    // The folder's own time is left out: finding a writable data folder
    // makes and removes a probe file in it before any lock can be asked for.
    const std::vector<std::string> files = testing::folder_listing(data, false);

    // PAUSED: Save State, from a game the first one never played.
    env["KORVANE_UI_SCRIPT"] = "3:shot=" + (work / "second.bmp").string() + ",g30:menu,g30:down,g30:confirm,g30:quit";
    const RunResult second = run_player({"--data", data.string(), "--snes", cart.string()}, env, work.path());
    // Read before the first one goes on, which may log again at once.
    const std::vector<std::string> files_after = testing::folder_listing(data, false);
    const std::string log_after = log(), config_after = read_text_file(data / "config.ini");
    const std::vector<std::string> logs_after = names_in(data / "logs");
    ::kill(first.pid, SIGCONT);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.err.find("Another Korvane Player is using the data folder " + data.string() +
                              ": this one won't save settings, slots, NVRAM, best times, code maps or a sign-in"),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("Slot 1 not saved: another Korvane Player is using the data folder"), std::string::npos)
        << second.err;
    const std::string shown = read_text_file(work / "second.bmp");
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(files_after, files) << "not one file made, changed or removed";
    EXPECT_EQ(config_after, config) << "the SNES dump is not remembered";
    EXPECT_EQ(logs_after, logs) << "no rotation, no log of its own";
    EXPECT_EQ(log_after.find("Another Korvane Player"), std::string::npos) << "the first one's log";

    first.stop(SIGKILL);
    env["KORVANE_UI_SCRIPT"] = "3:shot=" + (work / "third.bmp").string() + ",g30:quit";
    const RunResult third = run_player({"--data", data.string(), "--snes", cart.string()}, env, work.path());
    ASSERT_EQ(third.exit_code, 0) << third.err;
    EXPECT_EQ(third.err.find("Another Korvane Player"), std::string::npos) << third.err;
    const std::string alone = read_text_file(work / "third.bmp");
    EXPECT_EQ(shown.size(), alone.size());
    EXPECT_NE(shown, alone) << "the second one's toast";
    EXPECT_NE(read_text_file(data / "config.ini").find("\nsnes = " + cart.string() + "\n"),
              std::string::npos);
}

// Something at the lock's name that no one can lock (here a folder, which
// stops root too): the player cannot tell whether another one is there, so
// it plays as a second one would, writing nothing, and says why.
TEST_P(PlayerRun, AFolderThatCantBeLockedIsPlayedWithoutWritingIntoIt) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(work / "korvane.zip", &error)) << error;
    const fs::path data = work / "data";
    fs::create_directories(data / "korvane-player.lock");
    const std::vector<std::string> files = testing::folder_listing(data, false);
    const RunResult r = run("3:shot=" + (work / "unlocked.bmp").string() + ",g30:menu,g30:down,g30:confirm,g30:quit",
                            {"--game", "korvane.zip"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("This data folder can't be locked: " + (data / "korvane-player.lock").string() +
                         ": not a regular file; another Korvane Player may be using it"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Playing the arcade version"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Slot 1 not saved: this data folder can't be locked"), std::string::npos) << r.err;
    EXPECT_EQ(testing::folder_listing(data, false), files) << "no settings, log, NVRAM or slot";
    const std::string shown = read_text_file(work / "unlocked.bmp");

    fs::remove(data / "korvane-player.lock");
    const RunResult alone = run("3:shot=" + (work / "locked.bmp").string() + ",g30:quit", {"--game", "korvane.zip"});
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    const std::string plain = read_text_file(work / "locked.bmp");
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown.size(), plain.size());
    EXPECT_NE(shown, plain) << "the toast";
    EXPECT_TRUE(fs::exists(data / "logs" / "korvane-player.log"));
}

// A program the player starts (here the folder opener of MODS: Open Mods
// Folder) gets the environment the player was given, with no session bus
// switched off on its behalf.
TEST_P(PlayerRun, AChildSeesThePlayersOwnEnvironment) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(work / "korvane.zip", &error)) << error;
    const fs::path bin = work / "bin";
    write_text_file(bin / "xdg-open", "#!/bin/sh\nenv > \"" + (work / "child-env.txt").string() + "\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
    env["DBUS_SESSION_BUS_ADDRESS"] = "";  // no bus to be found
    env["XDG_RUNTIME_DIR"] = "";
    env["KORVANE_MARK"] = "given";
    std::string script = "g30:menu";
    // PAUSED: Options; OPTIONS: Mods; MODS: Open Mods Folder.
    for (const char* step : {"down", "down", "down", "confirm", "down", "down", "down", "down", "down", "down",
                             "confirm", "down", "confirm"})
        script += std::string(",g30:") + step;
    const RunResult r = run(script + ",g30:quit", {"--game", "korvane.zip"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (int i = 0; i < 250 && !fs::exists(work / "child-env.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string child_env = read_text_file(work / "child-env.txt");
    ASSERT_NE(child_env.find("\nKORVANE_MARK=given\n"), std::string::npos) << "the opener ran:\n" << child_env;
    EXPECT_EQ(child_env.find("DBUS_SESSION_BUS_ADDRESS"), std::string::npos) << child_env;
}

INSTANTIATE_TEST_SUITE_P(Player, PlayerRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "dummy" : "x11"; });

}  // namespace
}  // namespace korvane
