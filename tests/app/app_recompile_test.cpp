// Background recompiling in the App, the code-map text, the online identity
// and the shader texts.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_shaders.h"
#include "tests/app/app_probe.h"
#include "snes/snes_machine.h"
#include "tests/app/app_fixture.h"
#include "tools/fixture/game_fixture.h"

namespace korvane {
namespace {

using testing::TempDir;
using testing::read_text_file;
using testing::write_text_file;
namespace fs = std::filesystem;

leland::RomsetReport rev4_report() {
    leland::RomsetReport report;
    report.version = leland::GameVersion::Rev4;
    report.opened = true;
    report.complete = {leland::GameVersion::Rev4};
    report.checks.push_back({&leland::game_set(leland::GameVersion::Rev4).roms->at(2), leland::RomStatus::Ok, "x"});
    return report;
}

// SDL's log lines while a test runs, and the threads that logged them.
std::vector<std::string> g_log;
std::vector<std::thread::id> g_log_threads;
std::mutex g_log_mutex;
void capture_log(void*, int, SDL_LogPriority, const char* message) {
    const std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.emplace_back(message);
    g_log_threads.push_back(std::this_thread::get_id());
}
size_t log_count(const std::string& start) {
    const std::lock_guard<std::mutex> lock(g_log_mutex);
    size_t n = 0;
    for (const std::string& line : g_log) n += line.rfind(start, 0) == 0;
    return n;
}

// Polls until the build is adopted or discarded; the main thread never joins early.
void wait_for_build(App& app) {
    for (int i = 0; i < 6000 && AppProbe(app).recomp().worker.running(); ++i) {
        app.poll_recompile();
        if (AppProbe(app).recomp().worker.running()) SDL_Delay(5);
    }
}

class LogCapture {
public:
    LogCapture() {
        {
            const std::lock_guard<std::mutex> lock(g_log_mutex);
            g_log.clear();
            g_log_threads.clear();
        }
        SDL_GetLogOutputFunction(&old_fn_, &old_data_);
        SDL_SetLogOutputFunction(capture_log, nullptr);
    }
    ~LogCapture() { SDL_SetLogOutputFunction(old_fn_, old_data_); }

private:
    SDL_LogOutputFunction old_fn_ = nullptr;
    void* old_data_ = nullptr;
};

TEST(ArcadeCodemap, KeepsOnlyMarkedLinesLongerThanTwo) {
    struct Case {
        const char* text;
        const char* main;
        const char* sound;
    };
    const Case cases[] = {
        {"m 0:00010\ns 1:00020\n", "0:00010\n", "1:00020\n"},
        {"x 0:00010\n", "", ""},              // another first character
        {"m \nm\ns\n", "", ""},               // two characters or fewer
        {"M 0:00010\n", "", ""},              // upper case is another character
        {"m 0:00010", "0:00010\n", ""},       // a last line without its line feed
        {"mx0:00010\n", "0:00010\n", ""},     // only the first character is looked at
        {"s 1:00001\n\nm 0:00002\n", "0:00002\n", "1:00001\n"},
    };
    for (const Case& c : cases) {
        const ArcadeCodemap map = split_arcade_codemap(c.text);
        EXPECT_EQ(map.main, c.main) << c.text;
        EXPECT_EQ(map.sound, c.sound) << c.text;
    }
}

TEST(ArcadeCodemap, JoinedLinesReadBack) {
    const std::string text = join_arcade_codemap("0:00010\n\n0:00020\n", "1:00030\n");
    EXPECT_EQ(text, "m 0:00010\nm 0:00020\ns 1:00030\n");
    const ArcadeCodemap map = split_arcade_codemap(text);
    EXPECT_EQ(map.main, "0:00010\n0:00020\n");
    EXPECT_EQ(map.sound, "1:00030\n");
}

TEST(NetGameId, FnvOfTheIdentityText) {
    // FNV-1a worked out byte by byte over the two texts.
    EXPECT_EQ(net_game_id("arcade:korvane", 0), 0x903383c9u);
    EXPECT_EQ(net_game_id("snes", 255), 0x083b5512u);
    EXPECT_NE(net_game_id("arcade:korvane", 1), net_game_id("arcade:korvane", 0));
    EXPECT_NE(net_game_id("snes", 0), net_game_id("arcade:korvane", 0));
}

TEST(ShaderText, ShortErrorForms) {
    struct Case {
        std::string error;
        std::string shown;
    };
    const std::string s67(67, 'a');
    const Case cases[] = {
        {"crt.slang(12): 'x' undeclared\nmore", "'x' undeclared"},
        {"a(1): b(2): last", "last"},
        {"plain message", "plain message"},
        {std::string(70, 'b'), std::string(70, 'b')},
        {std::string(71, 'c'), std::string(67, 'c') + "..."},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(short_shader_error(c.error), c.shown) << c.error;
}

TEST(ShaderText, TopLevelFirstThenEachFolderBeforeItsSubfolders) {
    std::vector<std::string> names = {"A/b/D.slangp", "a/c.slangp", "B.slangp"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return shader_sort_key(a) < shader_sort_key(b); });
    EXPECT_EQ(names, (std::vector<std::string>{"B.slangp", "a/c.slangp", "A/b/D.slangp"}));
}

class AppRecompile : public ::testing::Test {
protected:
    void SetUp() { app.set_data_dir(dir.path()); }
    bool load() { return app.adopt_romset(fixture::fixture_regions(), rev4_report()); }
    // Polls until the build is adopted or discarded; the main thread never joins early.
    void wait_build() { wait_for_build(app); }
    TempDir dir;
    App app;
};

// Changing joypad words, the same for both machines.
MachineInputs inputs_for(int frame) {
    MachineInputs in;
    in.players[0].gas = static_cast<uint8_t>(frame * 37);
    in.players[0].x = static_cast<int8_t>((frame / 3) % 3 - 1);
    in.players[0].nitro = frame % 7 == 0 ? 1 : 0;
    in.coin[0] = frame % 50 == 0 ? 1 : 0;
    return in;
}

// Frames on the App's machine and on a twin that never runs compiled code,
// polling the App's build as the main loop does: equal states every frame.
// `adopt_at`: the frame after which the build is awaited.
void play_against(App& app, Machine& twin, int frames, int adopt_at) {
    std::vector<uint8_t> a, b;
    for (int frame = 0; frame < frames && !::testing::Test::HasFailure(); ++frame) {
        app.poll_recompile();
        AppProbe(app).content().machine->run_frame(inputs_for(frame));
        twin.run_frame(inputs_for(frame));
        ASSERT_TRUE(AppProbe(app).content().machine->save_state(a));
        ASSERT_TRUE(twin.save_state(b));
        ASSERT_EQ(a, b) << "frame " << frame;
        ASSERT_EQ(AppProbe(app).content().machine->sync_hash(), twin.sync_hash()) << "frame " << frame;
        if (frame == adopt_at)
            wait_for_build(app);
    }
}

TEST_F(AppRecompile, WithoutACompilerOneLineAndNoWorker) {
    LogCapture capture;
    AppProbe(app).recomp().compiler_dir = (dir / "nothing/").string();
    ASSERT_TRUE(load());
    EXPECT_FALSE(AppProbe(app).recomp().worker.running());
    app.start_recompile();
    app.set_recompile(false);
    app.set_recompile(true);
    EXPECT_FALSE(AppProbe(app).recomp().worker.running());
    EXPECT_EQ(log_count("Recompiled code unavailable, using the interpreter: "), 1u);
    EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "interpreter");
}

TEST_F(AppRecompile, AdoptedBuildPlaysLikeTheInterpreter) {
    LogCapture capture;
    ASSERT_TRUE(load());
    leland::KorvaneMachine twin(fixture::fixture_regions());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "interpreter");

    std::vector<uint8_t> a, b;
    const MachineInputs inputs{};
    for (int frame = 0; frame < 240; ++frame) {
        app.poll_recompile();
        AppProbe(app).content().machine->run_frame(inputs);
        twin.run_frame(inputs);
        ASSERT_TRUE(AppProbe(app).content().machine->save_state(a));
        ASSERT_TRUE(twin.save_state(b));
        ASSERT_EQ(a, b) << "frame " << frame;
        ASSERT_EQ(AppProbe(app).content().machine->sync_hash(), twin.sync_hash()) << "frame " << frame;
        if (frame == 120) wait_build();
    }
    EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");
    EXPECT_EQ(AppProbe(app).arcade()->master_runtime, AppProbe(app).arcade_code().main.get());
    EXPECT_EQ(log_count("Recompiled code: "), 1u);

    // The code map written and read back into the next build's text.
    app.save_codemap();
    const std::string text = read_text_file(AppProbe(app).arcade_dir() / "codemap.txt");
    // The fixture's code is all found statically: nothing learned, nothing written.
    ASSERT_EQ(
        AppProbe(app).arcade_code().main->learned_count() + AppProbe(app).arcade_code().sound->learned_count(),
        0u);
    EXPECT_TRUE(text.empty());
}

// A build taken up, one let go when builds are switched off: each one's line
// is logged by the thread that polls or stops, never by the build's own,
// which may still run when SDL is quit.
void expect_build_lines_from_this_thread(App& app, const std::function<bool()>& load, const std::string& start) {
    LogCapture capture;
    ASSERT_TRUE(load());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    wait_for_build(app);
    EXPECT_EQ(log_count(start), 1u);
    app.start_recompile();
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    app.set_recompile(false);
    EXPECT_EQ(log_count(start), 2u);
    const std::lock_guard<std::mutex> lock(g_log_mutex);
    for (size_t i = 0; i < g_log.size(); ++i)
        EXPECT_EQ(g_log_threads[i], std::this_thread::get_id()) << g_log[i];
}

TEST_F(AppRecompile, ABuildsLineIsLoggedByTheMainThread) {
    expect_build_lines_from_this_thread(app, [this] { return load(); }, "Recompiled code: ");
}

// The runtimes a build replaces outlive the pass that adopts it: the next
// build's thread lets them go, and turning builds off frees them at once.
TEST_F(AppRecompile, ReplacedRuntimesGoOnTheNextBuildsThread) {
    ASSERT_TRUE(load());
    wait_build();
    const RetiredRuntimes& retired = AppProbe(app).recomp().retired;
    const ArcadeCode& code = AppProbe(app).arcade_code();
    const auto retired_ones = [&] {
        std::set<const void*> out;
        for (const auto& runtime : retired) out.insert(runtime.get());
        return out;
    };
    const recomp::Runtime* first = code.main.get();
    const recomp::Runtime* first_sound = code.sound.get();
    ASSERT_NE(first, nullptr);
    app.start_recompile();
    wait_build();
    ASSERT_NE(code.main.get(), first);
    EXPECT_EQ(retired_ones(), (std::set<const void*>{first, first_sound}));
    const recomp::Runtime* second = code.main.get();
    const recomp::Runtime* second_sound = code.sound.get();
    app.start_recompile();
    EXPECT_TRUE(retired.empty());  // handed to the build
    wait_build();
    EXPECT_EQ(retired_ones(), (std::set<const void*>{second, second_sound}));
    app.set_recompile(false);
    EXPECT_TRUE(retired.empty());
}

// Entries learned while running go to "codemap.txt" marked by processor, and
// the next start in the same version folder builds from them.
TEST_F(AppRecompile, LearnedEntriesAreWrittenAndReadBack) {
    ASSERT_TRUE(load());
    wait_build();
    ASSERT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");
    AppProbe(app).arcade_code().main->learned.insert(recomp::CodeKey{0, 0x0100});
    AppProbe(app).arcade_code().sound->learned.insert(recomp::CodeKey{0, 0x0080});
    app.save_codemap();
    const std::string text = read_text_file(AppProbe(app).arcade_dir() / "codemap.txt");
    EXPECT_NE(text.find("m 0:00100\n"), std::string::npos) << text;
    EXPECT_NE(text.find("s 0:00080\n"), std::string::npos) << text;
    const ArcadeCodemap map = split_arcade_codemap(text);
    EXPECT_EQ(join_arcade_codemap(map.main, map.sound), text);
    EXPECT_EQ(map.main, AppProbe(app).arcade_code().main->entries_text());
    EXPECT_EQ(map.sound, AppProbe(app).arcade_code().sound->entries_text());

    App next;
    next.set_data_dir(dir.path());
    ASSERT_TRUE(next.adopt_romset(fixture::fixture_regions(), rev4_report()));
    ASSERT_EQ(AppProbe(next).arcade_dir(), AppProbe(app).arcade_dir());
    wait_for_build(next);
    ASSERT_EQ(AppProbe(next).code(Edition::Arcade), "recompiled");
    EXPECT_EQ(AppProbe(next).arcade_code().main->learned_count(), 0u);
    EXPECT_NE(AppProbe(next).arcade_code().main->entries_text().find("0:00100\n"), std::string::npos);
    EXPECT_NE(AppProbe(next).arcade_code().sound->entries_text().find("0:00080\n"), std::string::npos);
    EXPECT_EQ(AppProbe(next).arcade_code().main->entries_text().find("0:00080\n"), std::string::npos)
        << "the sound entry stays apart";
}

// A build reads the ROM image that a Time Trial patches: none may overlap one.
TEST_F(AppRecompile, ATrialStopsTheBuildAndItsEndStartsOne) {
    ASSERT_TRUE(load());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    app.start_trial();
    ASSERT_EQ(AppProbe(app).trial().trial_state, TrialState::Loading);
    ASSERT_TRUE(AppProbe(app).arcade()->rom_patched());
    EXPECT_FALSE(AppProbe(app).recomp().worker.running());
    EXPECT_EQ(AppProbe(app).arcade_code().pending_main, nullptr);
    EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "interpreter");

    // Neither the three-second save nor a pass starts one meanwhile.
    app.start_recompile();
    app.poll_recompile();
    EXPECT_FALSE(AppProbe(app).recomp().worker.running());

    app.end_trial(MenuPage::None);
    ASSERT_FALSE(AppProbe(app).arcade()->rom_patched());
    EXPECT_TRUE(AppProbe(app).recomp().worker.running());
    wait_build();
    EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");

    // A dropped trial: the next pass starts the build, after the caller's own work.
    app.start_trial();
    ASSERT_EQ(AppProbe(app).trial().trial_state, TrialState::Loading);
    app.drop_trial();
    EXPECT_FALSE(AppProbe(app).recomp().worker.running());
    AppProbe(app).arcade_code().main.reset();
    AppProbe(app).arcade_code().sound.reset();
    AppProbe(app).arcade()->master_runtime = AppProbe(app).arcade()->slave_runtime = nullptr;
    app.poll_recompile();
    EXPECT_TRUE(AppProbe(app).recomp().worker.running());
    wait_build();
    EXPECT_EQ(AppProbe(app).arcade()->master_runtime, AppProbe(app).arcade_code().main.get());
}

// The trial's board refuses (the race byte cannot be patched): the stopped
// build is started again by the next pass.
TEST_F(AppRecompile, ARefusedTrialRestartsTheStoppedBuild) {
    ASSERT_TRUE(load());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    AppProbe(app).arcade()->trial = true;  // the board holds a trial of its own: it refuses another
    app.start_trial();
    EXPECT_EQ(AppProbe(app).trial().trial_state, TrialState::None);
    EXPECT_EQ(AppProbe(app).menu().toast, "Time Trial couldn't start");
    EXPECT_FALSE(AppProbe(app).recomp().worker.running());
    AppProbe(app).arcade()->trial = false;
    app.poll_recompile();
    EXPECT_TRUE(AppProbe(app).recomp().worker.running());
    wait_build();
    EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");
}

TEST_F(AppRecompile, SwitchedOffDuringABuildLeavesTheInterpreter) {
    ASSERT_TRUE(load());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    app.set_recompile(false);
    EXPECT_FALSE(AppProbe(app).recomp().worker.running());
    EXPECT_EQ(AppProbe(app).arcade()->master_runtime, nullptr);
    EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "interpreter");
    EXPECT_EQ(AppProbe(app).code(Edition::Snes), "interpreter");
}

TEST_F(AppRecompile, ASecondStartDuringABuildStartsNothing) {
    ASSERT_TRUE(load());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    const recomp::Runtime* pending = AppProbe(app).arcade_code().pending_main.get();
    app.start_recompile();
    EXPECT_EQ(AppProbe(app).arcade_code().pending_main.get(), pending);
    wait_build();
    // The remembered request is dropped once the edition has its runtime.
    EXPECT_FALSE(AppProbe(app).recomp().worker.running());
}

TEST_F(AppRecompile, ANewRomsetDuringABuildDiscardsIt) {
    ASSERT_TRUE(load());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    ASSERT_TRUE(load());  // stops the first build, starts one for the new board
    wait_build();
    EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");
    EXPECT_EQ(AppProbe(app).arcade()->master_runtime, AppProbe(app).arcade_code().main.get());
}

// A romset of another version: what the old board learned goes into the old
// board's folder, and the new folder's own map is left alone.
TEST_F(AppRecompile, ARomsetSwitchSavesTheOldMapInTheOldFolder) {
    ASSERT_TRUE(load());
    wait_build();
    ASSERT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");
    const fs::path rev4_dir = AppProbe(app).arcade_dir();
    AppProbe(app).arcade_code().main->learned.insert(recomp::CodeKey{0, 0x0100});
    leland::RomsetReport rev3 = rev4_report();
    rev3.version = leland::GameVersion::Rev3;
    rev3.complete = {leland::GameVersion::Rev3};
    const fs::path rev3_dir = arcade_version_dir(dir.path(), leland::GameVersion::Rev3, 0);
    write_text_file(rev3_dir / "codemap.txt", "m 0:00200\n");
    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev3), rev3));
    ASSERT_EQ(AppProbe(app).arcade_dir(), rev3_dir);
    EXPECT_NE(read_text_file(rev4_dir / "codemap.txt").find("m 0:00100\n"), std::string::npos);
    EXPECT_EQ(read_text_file(rev3_dir / "codemap.txt"), "m 0:00200\n");
    wait_build();
}

// The three-second save writes a map only when its runtime learned something
// since the last write; a new build starts the count again.
TEST_F(AppRecompile, TheSaveWritesOnlyMapsThatLearnedSinceTheLastWrite) {
    ASSERT_TRUE(load());
    wait_build();
    ASSERT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");
    const fs::path map = AppProbe(app).arcade_dir() / "codemap.txt";
    AppProbe(app).arcade_code().sound->learned.insert(recomp::CodeKey{0, 0x0080});
    app.save_codemap();
    ASSERT_TRUE(fs::exists(map));
    fs::remove(map);
    app.save_codemap();
    EXPECT_FALSE(fs::exists(map)) << "nothing new: nothing written";
    AppProbe(app).arcade_code().main->learned.insert(recomp::CodeKey{0, 0x0100});
    app.save_codemap();
    EXPECT_NE(read_text_file(map).find("m 0:00100\n"), std::string::npos);

    app.start_recompile();
    wait_build();
    ASSERT_EQ(AppProbe(app).arcade_code().main->learned_count(), 0u);
    fs::remove(map);
    app.save_codemap();
    EXPECT_FALSE(fs::exists(map));
    AppProbe(app).arcade_code().main->learned.insert(recomp::CodeKey{0, 0x0104});
    app.save_codemap();
    EXPECT_TRUE(fs::exists(map)) << "the new runtime's first entry is new";
}

// A map whose write failed is written at the next save, with nothing new learned.
TEST_F(AppRecompile, AFailedMapWriteIsTriedAgainAtTheNextSave) {
    ASSERT_TRUE(load());
    wait_build();
    ASSERT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");
    const fs::path map = AppProbe(app).arcade_dir() / "codemap.txt";
    fs::create_directories(map / "x");  // the rename cannot replace it
    AppProbe(app).arcade_code().main->learned.insert(recomp::CodeKey{0, 0x0100});
    app.save_codemap();
    ASSERT_TRUE(fs::is_directory(map));
    fs::remove_all(map);
    app.save_codemap();
    EXPECT_NE(read_text_file(map).find("m 0:00100\n"), std::string::npos);
}

// Every save tries a map that could not be written again; each kind of
// failure is logged once: a folder under the map's name (the rename cannot
// replace it), then a file where its version folder should be.
TEST_F(AppRecompile, AMapWriteFailureIsLoggedOncePerKind) {
    ASSERT_TRUE(load());
    wait_build();
    ASSERT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");
    LogCapture capture;
    fs::path& folder = AppProbe(app).arcade_dir();
    const fs::path map = folder / "codemap.txt";
    fs::create_directories(map / "x");
    AppProbe(app).arcade_code().main->learned.insert(recomp::CodeKey{0, 0x0100});
    for (int i = 0; i < 3; ++i) app.save_codemap();
    ASSERT_TRUE(fs::is_directory(map / "x"));
    EXPECT_EQ(log_count("Code map: can't write " + map.string() + ": "), 1u);
    folder = dir / "blocked" / "rev4";
    write_text_file(dir / "blocked", "a file, so no folder can be made under it");
    for (int i = 0; i < 3; ++i) app.save_codemap();
    EXPECT_EQ(log_count("Code map: can't write " + (folder / "codemap.txt").string() + ": "), 1u);
    EXPECT_EQ(log_count("Code map: "), 2u);
    // Written at last: nothing more is said.
    folder = dir.path();
    fs::remove_all(map);
    app.save_codemap();
    EXPECT_NE(read_text_file(map).find("m 0:00100\n"), std::string::npos);
    EXPECT_EQ(log_count("Code map: "), 2u);
}

#ifdef KORVANE_FAILING_TCC_DIR
TEST_F(AppRecompile, AFailedFirstBuildIsDiscardedWithItsError) {
    LogCapture capture;
    AppProbe(app).recomp().compiler_dir = KORVANE_FAILING_TCC_DIR;
    ASSERT_TRUE(load());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    wait_build();
    EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "interpreter (recompile failed)");
    EXPECT_EQ(AppProbe(app).arcade()->master_runtime, nullptr);
    EXPECT_EQ(AppProbe(app).arcade_code().pending_main, nullptr);
    EXPECT_FALSE(AppProbe(app).recomp().build_error.empty());
    EXPECT_EQ(log_count("Recompiled code: "), 1u);
    bool failed_line = false;
    for (const std::string& line : g_log) failed_line |= line.find(", failed: ") != std::string::npos;
    EXPECT_TRUE(failed_line);
}

TEST_F(AppRecompile, AFailedRebuildKeepsTheRuntime) {
    ASSERT_TRUE(load());
    wait_build();
    ASSERT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");
    recomp::Runtime* kept = AppProbe(app).arcade_code().main.get();
    // The next build meets the failing compiler. The live modules keep the
    // real library's table, so it stays loaded for the program's life.
    static std::vector<std::unique_ptr<recomp::TccApi>> kept_tables;
    kept_tables.push_back(std::move(AppProbe(app).recomp().compiler.api));
    AppProbe(app).recomp().compiler.handle = nullptr;
    ASSERT_TRUE(AppProbe(app).recomp().compiler.load(KORVANE_FAILING_TCC_DIR));
    app.start_recompile();
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    wait_build();
    EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");
    EXPECT_EQ(AppProbe(app).arcade_code().main.get(), kept);
    EXPECT_EQ(AppProbe(app).arcade()->master_runtime, kept);
}
#endif

#ifdef KORVANE_SNES_ROMS
// The assembled stand-in game: a LoROM program with NMI and a race table.
// "scene.sfc": a busier program drawing a whole scene.
snes::Cartridge stand_in(const char* name = "trial.sfc") {
    snes::Cartridge cart;
    std::ifstream in(std::string(KORVANE_SNES_ROMS) + "/" + name, std::ios::binary);
    cart.rom.assign(std::istreambuf_iterator<char>(in), {});
    cart.title = "KORVANE STAND-IN";
    cart.status = 1;  // taken as an unverified dump of the game
    cart.sha1 = "0123456789abcdef0123456789abcdef01234567";
    return cart;
}

class SnesRecompile : public AppRecompile {
protected:
    void SetUp() override {
        AppRecompile::SetUp();
        ASSERT_EQ(stand_in().rom.size(), 0x8000u) << "trial.sfc is missing";
    }
    bool load_snes() { return app.adopt_cart(stand_in()); }
    snes::SnesMachine& console() {
        return *AppProbe(app).console();
    }
};

TEST(SnesRecompileGames, AdoptedBuildPlaysLikeTheInterpreter) {
    for (const char* name : {"trial.sfc", "scene.sfc"}) {
        SCOPED_TRACE(name);
        LogCapture capture;
        TempDir dir;
        App app;
        app.set_data_dir(dir.path());
        ASSERT_TRUE(app.adopt_cart(stand_in(name)));
        auto& console = *AppProbe(app).console();
        ASSERT_EQ(AppProbe(app).content().machine, &console);
        ASSERT_TRUE(AppProbe(app).recomp().worker.running());
        EXPECT_EQ(AppProbe(app).recomp().building, Edition::Snes);
        EXPECT_EQ(AppProbe(app).code(Edition::Snes), "interpreter");
        snes::SnesMachine twin(stand_in(name));
        play_against(app, twin, 240, 60);
        EXPECT_EQ(AppProbe(app).code(Edition::Snes), "recompiled");
        ASSERT_NE(AppProbe(app).snes_code().runtime, nullptr);
        EXPECT_EQ(console.snes->runtime, AppProbe(app).snes_code().runtime.get());
        EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "interpreter");
        EXPECT_EQ(log_count("Recompiled SNES code: "), 1u);
        EXPECT_GT(AppProbe(app).snes_code().runtime->learned_count(), 0u)
            << "the NMI handler is reached only by interrupts";

        app.save_codemap();
        EXPECT_EQ(read_text_file(app.folder_of(App::Edition::Snes) / "codemap.txt"), AppProbe(app).snes_code().runtime->entries_text());

        // The next build on the live runtime, adopted while play goes on.
        app.start_recompile();
        ASSERT_TRUE(AppProbe(app).recomp().worker.running());
        play_against(app, twin, 120, 10);
        EXPECT_EQ(log_count("Recompiled SNES code: "), 2u);
        EXPECT_EQ(console.snes->runtime, AppProbe(app).snes_code().runtime.get());
    }
}

// The saved map is joined with the live runtime's entries: a last line
// without its line feed must not run into the first added one.
TEST_F(SnesRecompile, SavedMapJoinsTheLiveEntriesWithOrWithoutItsLastLineFeed) {
    for (const bool feed : {true, false}) {
        TempDir folder;
        App other;
        other.set_data_dir(folder.path());
        ASSERT_TRUE(other.adopt_cart(stand_in()));
        wait_for_build(other);
        ASSERT_EQ(AppProbe(other).code(Edition::Snes), "recompiled");
        for (int f = 0; f < 60; ++f) AppProbe(other).content().machine->run_frame(inputs_for(f));
        recomp::w65::Runtime& live = *AppProbe(other).snes_code().runtime;
        ASSERT_GT(live.learned_count(), 1u);
        // One learned entry known only to the file, the rest only to the live runtime.
        const recomp::w65::Key only_in_file = *live.learned.begin();
        live.learned.erase(live.learned.begin());
        const std::set<recomp::w65::Key> live_keys = live.learned;
        char line[32];
        std::snprintf(line, sizeof line, "%06x %x%s", static_cast<unsigned>(only_in_file.offset),
                      static_cast<unsigned>(only_in_file.mode), feed ? "\n" : "");
        write_text_file(other.folder_of(App::Edition::Snes) / "codemap.txt", line);

        other.start_recompile();
        wait_for_build(other);
        ASSERT_NE(AppProbe(other).snes_code().runtime.get(), &live) << "feed " << feed;
        EXPECT_TRUE(AppProbe(other).snes_code().runtime->map.decoded.count(only_in_file)) << "feed " << feed;
        for (const recomp::w65::Key& k : live_keys)
            EXPECT_TRUE(AppProbe(other).snes_code().runtime->map.decoded.count(k)) << "feed " << feed;
    }
}

TEST_F(SnesRecompile, ABuildsLineIsLoggedByTheMainThread) {
    expect_build_lines_from_this_thread(app, [this] { return load_snes(); }, "Recompiled SNES code: ");
}

TEST_F(SnesRecompile, SwitchedOffDuringABuildLeavesTheInterpreter) {
    ASSERT_TRUE(load_snes());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    app.set_recompile(false);
    EXPECT_FALSE(AppProbe(app).recomp().worker.running());
    EXPECT_EQ(AppProbe(app).snes_code().pending, nullptr);
    EXPECT_EQ(console().snes->runtime, nullptr);
    EXPECT_EQ(AppProbe(app).code(Edition::Snes), "interpreter");
    app.poll_recompile();
    EXPECT_FALSE(AppProbe(app).recomp().worker.running());
}

TEST_F(SnesRecompile, ANewCartridgeDuringABuildDiscardsIt) {
    ASSERT_TRUE(load_snes());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    const snes::SnesMachine* first = &console();
    ASSERT_TRUE(load_snes());  // stops the build over the old image, starts one for the new
    ASSERT_NE(&console(), first);
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    EXPECT_EQ(AppProbe(app).snes_code().pending->code_map().rom, console().snes->cart.rom.data());
    wait_build();
    EXPECT_EQ(AppProbe(app).code(Edition::Snes), "recompiled");
    EXPECT_EQ(console().snes->runtime, AppProbe(app).snes_code().runtime.get());
}

TEST_F(SnesRecompile, ATrialStopsTheBuildAndItsEndStartsOne) {
    ASSERT_TRUE(load_snes());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    AppProbe(app).trial().trial_choice = 2;
    app.start_trial();
    ASSERT_EQ(AppProbe(app).trial().trial_state, TrialState::Loading);
    ASSERT_TRUE(console().rom_patched());
    EXPECT_FALSE(AppProbe(app).recomp().worker.running());
    EXPECT_EQ(AppProbe(app).snes_code().pending, nullptr);
    app.start_recompile();
    app.poll_recompile();
    EXPECT_FALSE(AppProbe(app).recomp().worker.running());
    app.end_trial(MenuPage::None);
    ASSERT_FALSE(console().rom_patched());
    EXPECT_TRUE(AppProbe(app).recomp().worker.running());
    wait_build();
    EXPECT_EQ(AppProbe(app).code(Edition::Snes), "recompiled");
}

// Switched while the arcade build runs: the SNES build follows it.
TEST_F(SnesRecompile, AnEditionSwitchDuringABuild) {
    ASSERT_TRUE(load());
    ASSERT_TRUE(load_snes());  // not active: the arcade build goes on
    ASSERT_EQ(AppProbe(app).content().machine, AppProbe(app).arcade_machine());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    ASSERT_EQ(AppProbe(app).recomp().building, Edition::Arcade);
    app.set_edition(Edition::Snes);
    EXPECT_EQ(AppProbe(app).recomp().building, Edition::Arcade) << "the arcade build is not cut short";
    for (int i = 0;
         i < 6000 && (AppProbe(app).recomp().worker.running() || AppProbe(app).code(Edition::Snes) != "recompiled");
         ++i) {
        app.poll_recompile();
        SDL_Delay(5);
    }
    EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");
    EXPECT_EQ(AppProbe(app).code(Edition::Snes), "recompiled");
    EXPECT_EQ(console().snes->runtime, AppProbe(app).snes_code().runtime.get());
    EXPECT_EQ(AppProbe(app).arcade()->master_runtime, AppProbe(app).arcade_code().main.get());
}

// New data for the edition not in play stops that edition's build, which the
// one in play was waiting on: the build for the edition in play starts at once.
TEST(SnesRecompileGames, ALoadDuringTheOtherEditionsBuildStartsTheOneInPlay) {
    for (const Edition loaded : {Edition::Arcade, Edition::Snes}) {
        SCOPED_TRACE(loaded == Edition::Snes ? "SNES loaded" : "arcade loaded");
        TempDir dir;
        App app;
        app.set_data_dir(dir.path());
        const auto load = [&](Edition e) {
            return e == Edition::Arcade ? app.adopt_romset(fixture::fixture_regions(), rev4_report())
                                        : app.adopt_cart(stand_in());
        };
        const Edition in_play = loaded == Edition::Arcade ? Edition::Snes : Edition::Arcade;
        ASSERT_TRUE(load(loaded));
        ASSERT_TRUE(load(in_play));
        app.set_edition(in_play);
        ASSERT_TRUE(AppProbe(app).recomp().worker.running());
        ASSERT_EQ(AppProbe(app).recomp().building, loaded) << "the first build runs on";

        ASSERT_TRUE(load(loaded));
        EXPECT_EQ(AppProbe(app).content().edition, in_play);
        ASSERT_TRUE(AppProbe(app).recomp().worker.running());
        EXPECT_EQ(AppProbe(app).recomp().building, in_play);
        wait_for_build(app);
        EXPECT_EQ(AppProbe(app).code(in_play), "recompiled");
        EXPECT_EQ(AppProbe(app).code(loaded), "interpreter");
    }
}

// Both editions at start-up, the arcade one active: its build runs once, to
// the end, and the cartridge's arrival neither stops nor repeats it.
TEST_F(SnesRecompile, BothEditionsAtStartUpBuildOnce) {
    LogCapture capture;
    ASSERT_TRUE(load());
    const recomp::Runtime* first = AppProbe(app).arcade_code().pending_main.get();
    ASSERT_TRUE(load_snes());
    EXPECT_EQ(AppProbe(app).arcade_code().pending_main.get(), first);
    wait_build();
    app.poll_recompile();
    wait_build();
    EXPECT_EQ(AppProbe(app).code(Edition::Arcade), "recompiled");
    EXPECT_EQ(log_count("Recompiled code: "), 1u);
    EXPECT_EQ(log_count("Recompiled SNES code: "), 0u);
}

// A mod switched on reloads both editions: one build, for the active one.
TEST_F(SnesRecompile, AModToggleBuildsOnce) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(dir / "korvane.zip", &error)) << error;
    ASSERT_TRUE(fixture::write_fixture_snes(dir / "rally.sfc", &error)) << error;
    write_text_file(dir / "mods" / "brighter" / "patch.ips", std::string("PATCH") + "EOF");
    app.rescan_mods();
    ASSERT_EQ(AppProbe(app).content().mods.size(), 1u);
    ASSERT_TRUE(app.load_romset_from(dir / "korvane.zip"));
    ASSERT_TRUE(app.load_snes_from(dir / "rally.sfc"));
    wait_build();
    app.poll_recompile();
    wait_build();
    for (const Edition active : {Edition::Arcade, Edition::Snes}) {
        SCOPED_TRACE(active == Edition::Snes ? "snes" : "arcade");
        app.set_edition(active);
        wait_build();
        LogCapture capture;
        app.toggle_mod(0);
        wait_build();
        app.poll_recompile();
        wait_build();
        EXPECT_EQ(log_count("Recompiled code: "), active == Edition::Arcade ? 1u : 0u);
        EXPECT_EQ(log_count("Recompiled SNES code: "), active == Edition::Snes ? 1u : 0u);
    }
}

#ifdef KORVANE_FAILING_TCC_DIR
TEST_F(SnesRecompile, AFailedFirstBuildIsDiscarded) {
    AppProbe(app).recomp().compiler_dir = KORVANE_FAILING_TCC_DIR;
    ASSERT_TRUE(load_snes());
    ASSERT_TRUE(AppProbe(app).recomp().worker.running());
    wait_build();
    EXPECT_EQ(AppProbe(app).code(Edition::Snes), "interpreter (recompile failed)");
    EXPECT_EQ(console().snes->runtime, nullptr);
    EXPECT_EQ(AppProbe(app).snes_code().pending, nullptr);
    EXPECT_FALSE(AppProbe(app).recomp().build_error.empty());
}
#endif
#endif

TEST(AppRecompileShutdown, DestroyedDuringABuild) {
    TempDir dir;
    {
        App app;
        app.set_data_dir(dir.path());
        ASSERT_TRUE(app.adopt_romset(fixture::fixture_regions(), rev4_report()));
        EXPECT_TRUE(AppProbe(app).recomp().worker.running());
    }
    SUCCEED();
}

// The start-up stops at SDL_Init with a build already running.
TEST(AppRecompileShutdown, DestroyedAfterAFailedStartUp) {
    TempDir dir;
    SDL_LogOutputFunction fn = nullptr;
    void* data = nullptr;
    SDL_GetLogOutputFunction(&fn, &data);
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "no-such-driver");
    std::string program = "korvane-player", flag = "--data", folder = dir.path().string();
    char* argv[] = {program.data(), flag.data(), folder.data(), nullptr};
    {
        App app;
        app.set_data_dir(dir.path());
        ASSERT_TRUE(app.adopt_romset(fixture::fixture_regions(), rev4_report()));
        EXPECT_TRUE(AppProbe(app).recomp().worker.running());
        EXPECT_EQ(app.run(3, argv), 1);
    }
    SDL_SetLogOutputFunction(fn, data);
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
}

}  // namespace
}  // namespace korvane
