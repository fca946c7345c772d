// Background recompiling in the App, the code-map text, the online identity
// and the shader texts.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "app/app.h"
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

// SDL's log lines while a test runs.
std::vector<std::string> g_log;
void capture_log(void*, int, SDL_LogPriority, const char* message) { g_log.emplace_back(message); }
size_t log_count(const std::string& start) {
    size_t n = 0;
    for (const std::string& line : g_log) n += line.rfind(start, 0) == 0;
    return n;
}

class LogCapture {
public:
    LogCapture() {
        g_log.clear();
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
    EXPECT_EQ(net_game_id(false, "korvane", 0), 0x903383c9u);
    EXPECT_EQ(net_game_id(true, "korvane", 255), 0x083b5512u);
    EXPECT_NE(net_game_id(false, "korvane", 1), net_game_id(false, "korvane", 0));
    EXPECT_NE(net_game_id(true, "", 0), net_game_id(false, "korvane", 0));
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
    void wait_build() {
        for (int i = 0; i < 6000 && app.worker.running(); ++i) {
            app.poll_recompile();
            if (app.worker.running()) SDL_Delay(5);
        }
    }
    TempDir dir;
    App app;
};

TEST_F(AppRecompile, WithoutACompilerOneLineAndNoWorker) {
    LogCapture capture;
    app.compiler_dir = (dir / "nothing/").string();
    ASSERT_TRUE(load());
    EXPECT_FALSE(app.worker.running());
    app.start_recompile();
    app.set_recompile(false);
    app.set_recompile(true);
    EXPECT_FALSE(app.worker.running());
    EXPECT_EQ(log_count("Recompiled code unavailable, using the interpreter: "), 1u);
    EXPECT_EQ(app.arcade_code, "interpreter");
}

TEST_F(AppRecompile, AdoptedBuildPlaysLikeTheInterpreter) {
    LogCapture capture;
    ASSERT_TRUE(load());
    leland::KorvaneMachine twin(fixture::fixture_regions());
    ASSERT_TRUE(app.worker.running());
    EXPECT_EQ(app.arcade_code, "interpreter");

    std::vector<uint8_t> a, b;
    const MachineInputs inputs{};
    for (int frame = 0; frame < 240; ++frame) {
        app.poll_recompile();
        app.machine->run_frame(inputs);
        twin.run_frame(inputs);
        ASSERT_TRUE(app.machine->save_state(a));
        ASSERT_TRUE(twin.save_state(b));
        ASSERT_EQ(a, b) << "frame " << frame;
        ASSERT_EQ(app.machine->sync_hash(), twin.sync_hash()) << "frame " << frame;
        if (frame == 120) wait_build();
    }
    EXPECT_EQ(app.arcade_code, "recompiled");
    EXPECT_EQ(app.arcade->master_runtime, app.main_runtime.get());
    EXPECT_EQ(log_count("Recompiled code: "), 1u);

    // The code map written and read back into the next build's text.
    app.save_codemap();
    const std::string text = read_text_file(app.arcade_dir / "codemap.txt");
    if (app.main_runtime->learned_count() + app.sound_runtime->learned_count() > 0) {
        ASSERT_FALSE(text.empty());
        const ArcadeCodemap map = split_arcade_codemap(text);
        EXPECT_EQ(join_arcade_codemap(map.main, map.sound), text);
    }
}

TEST_F(AppRecompile, SwitchedOffDuringABuildLeavesTheInterpreter) {
    ASSERT_TRUE(load());
    ASSERT_TRUE(app.worker.running());
    app.set_recompile(false);
    EXPECT_FALSE(app.worker.running());
    EXPECT_EQ(app.arcade->master_runtime, nullptr);
    EXPECT_EQ(app.arcade_code, "interpreter");
    EXPECT_EQ(app.snes_code, "interpreter");
}

TEST_F(AppRecompile, ASecondStartDuringABuildStartsNothing) {
    ASSERT_TRUE(load());
    ASSERT_TRUE(app.worker.running());
    const recomp::Runtime* pending = app.pending_main.get();
    app.start_recompile();
    EXPECT_EQ(app.pending_main.get(), pending);
    wait_build();
    // The remembered request is dropped once the edition has its runtime.
    EXPECT_FALSE(app.worker.running());
}

TEST_F(AppRecompile, ANewRomsetDuringABuildDiscardsIt) {
    ASSERT_TRUE(load());
    ASSERT_TRUE(app.worker.running());
    ASSERT_TRUE(load());  // stops the first build, starts one for the new board
    wait_build();
    EXPECT_EQ(app.arcade_code, "recompiled");
    EXPECT_EQ(app.arcade->master_runtime, app.main_runtime.get());
}

#ifdef KORVANE_FAILING_TCC_DIR
TEST_F(AppRecompile, AFailedFirstBuildIsDiscardedWithItsError) {
    LogCapture capture;
    app.compiler_dir = KORVANE_FAILING_TCC_DIR;
    ASSERT_TRUE(load());
    ASSERT_TRUE(app.worker.running());
    wait_build();
    EXPECT_EQ(app.arcade_code, "interpreter (recompile failed)");
    EXPECT_EQ(app.arcade->master_runtime, nullptr);
    EXPECT_EQ(app.pending_main, nullptr);
    EXPECT_FALSE(app.build_error.empty());
    EXPECT_EQ(log_count("Recompiled code: "), 1u);
    bool failed_line = false;
    for (const std::string& line : g_log) failed_line |= line.find(", failed: ") != std::string::npos;
    EXPECT_TRUE(failed_line);
}

TEST_F(AppRecompile, AFailedRebuildKeepsTheRuntime) {
    ASSERT_TRUE(load());
    wait_build();
    ASSERT_EQ(app.arcade_code, "recompiled");
    recomp::Runtime* kept = app.main_runtime.get();
    // The next build meets the failing compiler. The live modules keep the
    // real library's table, so it stays loaded for the program's life.
    static std::vector<std::unique_ptr<recomp::TccApi>> kept_tables;
    kept_tables.push_back(std::move(app.compiler.api));
    app.compiler.handle = nullptr;
    ASSERT_TRUE(app.compiler.load(KORVANE_FAILING_TCC_DIR));
    app.start_recompile();
    ASSERT_TRUE(app.worker.running());
    wait_build();
    EXPECT_EQ(app.arcade_code, "recompiled");
    EXPECT_EQ(app.main_runtime.get(), kept);
    EXPECT_EQ(app.arcade->master_runtime, kept);
}
#endif

TEST(AppRecompileShutdown, DestroyedDuringABuild) {
    TempDir dir;
    {
        App app;
        app.set_data_dir(dir.path());
        ASSERT_TRUE(app.adopt_romset(fixture::fixture_regions(), rev4_report()));
        EXPECT_TRUE(app.worker.running());
    }
    SUCCEED();
}

}  // namespace
}  // namespace korvane
