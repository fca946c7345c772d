// The preset named by the settings, loaded through the librashader double
// (the binary sits beside it) on SDL's OpenGL renderer: the start-up's load,
// toasts and log lines, retries, confined names and the release at shutdown.
// Cases skip without a display.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "tests/app/app_probe.h"
#include "tests/app/app_fixture.h"
#include "tests/present/libra_double.h"

namespace korvane {
namespace {

using testing::TempDir;
using testing::write_text_file;
namespace fs = std::filesystem;

// The counters are read out of the loaded library itself, through the handle in lib(), so they
// count the calls made to that copy of the double. Without the symbol a static zeroed record is
// returned, so callers still get a valid reference, and a check for a live chain then fails.
LibraDoubleRecord& record() {
    auto fn = reinterpret_cast<LibraDoubleRecordFn>(SDL_LoadFunction(lib().handle, "libra_double_record"));
    static LibraDoubleRecord none{};
    return fn ? *fn() : none;
}

// Shared by the callback, logged() and the tests. SetUp clears it, and a test clears it again
// where earlier lines would count.
std::vector<std::string> g_log;
void capture_log(void*, int, SDL_LogPriority, const char* message) { g_log.emplace_back(message); }

// A line of `head`, a whole number, then `tail`.
bool logged(const std::string& head, const std::string& tail) {
    for (const std::string& line : g_log) {
        // The length test has to come first. It demands at least one character between head and
        // tail, and keeps the subtractions below from wrapping on a short line. rfind at position
        // 0 is a starts-with test.
        if (line.size() <= head.size() + tail.size() || line.rfind(head, 0) != 0) continue;
        if (line.compare(line.size() - tail.size(), tail.size(), tail) != 0) continue;
        const std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
        // Digits alone pass: with the tail " ms", "12 ms" matches, while "1.5 ms" and "-3 ms"
        // don't. The time differs from run to run, so no figure is compared.
        if (number.find_first_not_of("0123456789") == std::string::npos) return true;
    }
    return false;
}

// Log capture starts before SDL and the App come up and ends after the App is gone, so lines from
// start-up and shutdown are both kept. A test writes its preset and setting, then calls start(),
// or calls start() first and applies later settings with apply_shader(). TearDown also runs after
// a skip in SetUp, when app is still null.
class AppShader : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        SDL_GetLogOutputFunction(&old_fn_, &old_data_);
        SDL_SetLogOutputFunction(capture_log, nullptr);
        if (!SDL_Init(SDL_INIT_VIDEO)) GTEST_SKIP() << "no video (run under xvfb-run): " << SDL_GetError();
        // SDL reads the hint when a renderer is created, so it has to be set before start() calls
        // init_video().
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        app = std::make_unique<App>();
        app->set_data_dir(dir.path());
    }
    void TearDown() override {
        // The App goes while the capture is still in place, and before the temporary folder it
        // works in.
        app.reset();
        SDL_SetLogOutputFunction(old_fn_, old_data_);
    }
    // The start-up's video step with the settings as they are.
    void start() {
        ASSERT_TRUE(app->init_video());
        const char* name = SDL_GetRendererName(AppProbe(*app).view().renderer);
        if (!name || std::string(name) != "opengl") GTEST_SKIP() << "no OpenGL renderer";
        ASSERT_NE(AppProbe(*app).view().shader_chain, nullptr);
        // The view owns the chain and the presenter holds a plain pointer to it, so the two must
        // name the same object.
        ASSERT_EQ(AppProbe(*app).view().presenter->shader_chain, AppProbe(*app).view().shader_chain.get());
    }
    // The body tells the library double what to do and is no real preset: "ok" loads, and a body
    // that begins with "preset-fail" or "chain-fail" fails with the text after it.
    void preset(const std::string& name, const std::string& body) { write_text_file(dir / "shaders" / name, body); }

    TempDir dir;
    std::unique_ptr<App> app;

private:
    SDL_LogOutputFunction old_fn_ = nullptr;
    void* old_data_ = nullptr;
};

TEST_F(AppShader, StartUpLoadsTheNamedPreset) {
    preset("crt/ok.slangp", "ok\n");
    // Set before start(), so that init_video() does the load without a call of apply_shader()
    // here.
    AppProbe(*app).settings().shader = "crt/ok.slangp";
    start();
    EXPECT_TRUE(AppProbe(*app).view().shader_chain->loaded());
    EXPECT_EQ(AppProbe(*app).view().shader_name, "crt/ok.slangp");
    EXPECT_TRUE(AppProbe(*app).view().shader_error.empty());
    EXPECT_EQ(AppProbe(*app).menu().toast, "Shader: crt/ok.slangp");
    EXPECT_TRUE(logged("Shader crt/ok.slangp: loaded in ", " ms"));

    // Unchanged and loaded: the library is not asked again.
    const int creates = record().preset_creates;
    // Emptied so that a repeated toast would show up in the check below.
    AppProbe(*app).menu().toast.clear();
    app->apply_shader();
    EXPECT_EQ(record().preset_creates, creates);
    EXPECT_TRUE(AppProbe(*app).menu().toast.empty());

    // Cleared: the chain goes.
    AppProbe(*app).settings().shader.clear();
    app->apply_shader();
    EXPECT_FALSE(AppProbe(*app).view().shader_chain->loaded());
    EXPECT_TRUE(AppProbe(*app).view().shader_name.empty());
    // The double's own count shows that the chain was freed in the library and not just forgotten
    // by the App.
    EXPECT_EQ(record().live_chains, 0);
    EXPECT_EQ(record().bad_calls, 0) << record().first_bad;
}

TEST_F(AppShader, FailuresToastTheShortFormAndAreRetried) {
    struct Case {
        std::string body;
        std::string error;  // kept and logged whole
        std::string toast;
    };
    // 80 characters are too long for the toast: it keeps the first 67 and adds "...", 70 in all
    // after the prefix. The error and the log keep all 80.
    const std::string long_text(80, 'x');
    const Case cases[] = {
        {"chain-fail shader.slang(12): bad pass\n", "shader.slang(12): bad pass", "Shader not loaded: bad pass"},
        {"preset-fail line 3: unknown key\n", "line 3: unknown key", "Shader not loaded: line 3: unknown key"},
        {"chain-fail-silent\n", "unknown error", "Shader not loaded: unknown error"},
        {"preset-fail " + long_text + "\n", long_text, "Shader not loaded: " + long_text.substr(0, 67) + "..."},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        preset("p.slangp", c.body);
        // The name is the same in all cases, so from the second case on the call is also a retry
        // of a setting that has just failed.
        AppProbe(*app).settings().shader = "p.slangp";
        g_log.clear();
        app->apply_shader();
        EXPECT_FALSE(AppProbe(*app).view().shader_chain->loaded());
        EXPECT_TRUE(AppProbe(*app).view().shader_name.empty());
        EXPECT_EQ(AppProbe(*app).view().shader_error, c.error);
        EXPECT_EQ(AppProbe(*app).menu().toast, c.toast);
        // One line of the App's own (the chain may log its GL facts besides).
        std::vector<std::string> own;
        for (const std::string& line : g_log)
            if (line.rfind("Shader p.slangp", 0) == 0) own.push_back(line);
        EXPECT_EQ(own, std::vector<std::string>{"Shader p.slangp: " + c.error});
    }

    // The same setting once the file is mended: tried again and loaded.
    preset("p.slangp", "ok\n");
    // Only the file has changed, not the setting, so a failed load must not count as already
    // applied.
    app->apply_shader();
    EXPECT_TRUE(AppProbe(*app).view().shader_chain->loaded());
    EXPECT_EQ(AppProbe(*app).menu().toast, "Shader: p.slangp");
    EXPECT_TRUE(AppProbe(*app).view().shader_error.empty());
    EXPECT_EQ(record().bad_calls, 0) << record().first_bad;
}

TEST_F(AppShader, NamesOutsideTheFolderNeverReachTheLibrary) {
    // The file exists and would load, so a refusal can only come from its name.
    write_text_file(dir / "outside.slangp", "ok\n");
    start();
    const int creates = record().preset_creates;
    // An absolute path, a step up, and a path that goes into a subfolder before climbing out:
    // shaders/a/../../outside.slangp ends beside the shaders folder.
    for (const std::string& name : {(dir / "outside.slangp").string(), std::string("../outside.slangp"),
                                    std::string("a/../../outside.slangp")}) {
        SCOPED_TRACE(name);
        AppProbe(*app).settings().shader = name;
        app->apply_shader();
        EXPECT_FALSE(AppProbe(*app).view().shader_chain->loaded());
        EXPECT_EQ(AppProbe(*app).view().shader_error, "not a preset in shaders");
        EXPECT_EQ(AppProbe(*app).menu().toast, "Shader not loaded: not a preset in shaders");
    }
    // An unchanged count shows that the names were refused before the library was asked to create
    // a preset.
    EXPECT_EQ(record().preset_creates, creates);
}

// The chain's GL objects are released before the renderer they live on.
TEST_F(AppShader, ShutdownReleasesTheChain) {
    preset("ok.slangp", "ok\n");
    AppProbe(*app).settings().shader = "ok.slangp";
    start();
    // Checked first, as the zero below would prove nothing if no chain had been made.
    ASSERT_EQ(record().live_chains, 1);
    // TearDown resets the pointer again, which does nothing on null. The double's record is still
    // read after this, so the library has to stay loaded longer than the App.
    app.reset();
    EXPECT_EQ(record().live_chains, 0);
    EXPECT_EQ(record().bad_calls, 0) << record().first_bad;
}

}  // namespace
}  // namespace korvane
