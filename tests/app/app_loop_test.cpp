// The main loop's paths and the UI script in process, with SDL's events only.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/app.h"
#include "tests/app/app_probe.h"
#include "tests/app/app_fixture.h"
#include "tests/app/log_lines.h"

namespace korvane {
namespace {

using testing::TempDir;

leland::RomsetReport complete_report() {
    leland::RomsetReport report;
    report.opened = true;
    report.complete = {leland::GameVersion::Rev4};
    report.checks.push_back({&leland::kKorvaneRev4[0], leland::RomStatus::Ok, "x"});
    return report;
}

// SDL's event queue for the life of the object.
struct SdlEvents {
    SdlEvents() { ok = SDL_Init(SDL_INIT_EVENTS); }
    bool ok = false;
};

// Two texts due in one pass: each event points at its own text, which lives
// until the pass that takes the events has drained them.
TEST(AppScript, TwoTextsInOnePass) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    App app;
    AppProbe(app).menu().script_pass = 1;
    AppProbe(app).menu().script = parse_ui_script("2:text=first,2:text=second");
    std::vector<Action> actions;
    AppProbe(app).run_ui_script(actions);
    EXPECT_TRUE(AppProbe(app).menu().script.empty());

    SDL_Event events[4];
    SDL_PumpEvents();
    const int n = SDL_PeepEvents(events, 4, SDL_PEEKEVENT, SDL_EVENT_TEXT_INPUT, SDL_EVENT_TEXT_INPUT);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(events[0].text.text, "first");
    EXPECT_STREQ(events[1].text.text, "second");

    app.tick();  // takes the events, then lets the texts go
    EXPECT_EQ(SDL_PeepEvents(events, 4, SDL_PEEKEVENT, SDL_EVENT_TEXT_INPUT, SDL_EVENT_TEXT_INPUT), 0);
    EXPECT_TRUE(AppProbe(app).menu().script_texts.empty());
    EXPECT_TRUE(AppProbe(app).menu().texts_in_flight.empty());
}

TEST(AppScript, FirstPassReadsLaterPassesRun) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    setenv("KORVANE_UI_SCRIPT", "1:confirm,2:back,3:coin,3:nitro,3:rewind=30,4:quit", 1);
    App app;
    std::vector<Action> actions;
    AppProbe(app).run_ui_script(actions);  // pass 1: read only
    unsetenv("KORVANE_UI_SCRIPT");
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(AppProbe(app).menu().script.size(), 6u);
    AppProbe(app).run_ui_script(actions);  // pass 2
    EXPECT_EQ(actions, (std::vector<Action>{Action::Confirm, Action::Back}));
    AppProbe(app).run_ui_script(actions);  // pass 3
    EXPECT_EQ(AppProbe(app).sched().coin_pulse, 10);
    EXPECT_EQ(AppProbe(app).sched().nitro_pulse, 6);
    EXPECT_EQ(AppProbe(app).sched().rewind_count, 30u);
    EXPECT_TRUE(AppProbe(app).sched().running);
    AppProbe(app).run_ui_script(actions);
    EXPECT_FALSE(AppProbe(app).sched().running);
}

TEST(AppScript, KeysAreHeldUntilReleased) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    App app;
    AppProbe(app).menu().script_pass = 9;
    AppProbe(app).menu().script = parse_ui_script("10:key=Return,12:keyup=Return,10:key=NoSuchKey");
    std::vector<Action> actions;
    AppProbe(app).run_ui_script(actions);
    EXPECT_TRUE(AppProbe(app).view().input.injected[SDL_SCANCODE_RETURN]);
    AppProbe(app).run_ui_script(actions);
    EXPECT_TRUE(AppProbe(app).view().input.injected[SDL_SCANCODE_RETURN]);
    AppProbe(app).run_ui_script(actions);
    EXPECT_FALSE(AppProbe(app).view().input.injected[SDL_SCANCODE_RETURN]);
    EXPECT_FALSE(AppProbe(app).view().input.injected[0]);
}

class AppLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl.ok);
        app.set_data_dir(dir.path());
        ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4), complete_report()));
        AppProbe(app).settings().rewind = true;
        AppProbe(app).settings().frame_limit = FrameLimit::Screen;  // with VSync on: no wait
        AppProbe(app).settings().vsync = true;
    }
    // Puts the last-pass time so far back that `frames` whole frames are due.
    void due(int frames) {
        AppProbe(app).sched().carry = 0;
        const uint64_t ns = (AppProbe(app).sched().frame_length / kFrameScale) * 1'000'000'000ull *
                                static_cast<uint64_t>(frames) / AppProbe(app).sched().clock_hz +
                            1'000;
        AppProbe(app).sched().last_pass = SDL_GetTicksNS() - ns;
    }
    SdlEvents sdl;
    TempDir dir;
    App app;
};

TEST_F(AppLoop, PlayRunsTheDueFramesAndCapturesEveryEvenOne) {
    due(3);
    app.tick();
    EXPECT_EQ(AppProbe(app).content().machine->frame_number(), 3);
    EXPECT_EQ(AppProbe(app).sched().rewind.settled().entries.size(), 1u);  // frame 2
    due(4);
    app.tick();
    EXPECT_EQ(AppProbe(app).content().machine->frame_number(), 7);
    EXPECT_EQ(AppProbe(app).sched().rewind.settled().entries.size(), 3u);  // 2, 4, 6
}

TEST_F(AppLoop, RewindPopsOneStatePerDueFrame) {
    for (int i = 0; i < 3; ++i) {
        due(4);
        app.tick();
    }
    ASSERT_EQ(AppProbe(app).content().machine->frame_number(), 12);
    ASSERT_EQ(AppProbe(app).sched().rewind.settled().entries.size(), 6u);
    AppProbe(app).sched().rewind_count = 1;
    due(3);
    app.tick();
    EXPECT_EQ(AppProbe(app).sched().rewind.settled().entries.size(), 3u);
    EXPECT_EQ(AppProbe(app).content().machine->frame_number(), 8);  // popped 12, 10 and 8
    EXPECT_EQ(AppProbe(app).sched().rewind_count, 0u);
}

TEST_F(AppLoop, RunAheadShowsTheFrameAheadAndKeepsTheState) {
    AppProbe(app).settings().run_ahead = 2;
    due(1);
    app.tick();
    EXPECT_EQ(AppProbe(app).content().machine->frame_number(), 1);  // the state after the real frame
}

SDL_Event key_event(SDL_EventType type, SDL_Scancode code) {
    SDL_Event e{};
    e.type = type;
    e.key.scancode = code;
    e.key.key = SDL_GetKeyFromScancode(code, SDL_KMOD_NONE, false);
    e.key.down = type == SDL_EVENT_KEY_DOWN;
    return e;
}

// The first key after Enter on a text line, pressed before the pass that
// took the Enter had begun the field: SDL made no text of it, yet it is the
// field's first character. Keys with their own text are typed once.
TEST_F(AppLoop, TheFirstKeyAfterStartingToTypeIsKept) {
    AppProbe(app).menu().page = App::Page::OnlinePlay;
    AppProbe(app).menu().cursor = item_index(app.menu_items(), App::Item::Address);
    ASSERT_GE(AppProbe(app).menu().cursor, 0);
    AppProbe(app).settings().online_address.clear();
    for (SDL_Event e : {key_event(SDL_EVENT_KEY_DOWN, SDL_SCANCODE_RETURN), key_event(SDL_EVENT_KEY_DOWN, SDL_SCANCODE_9),
                        key_event(SDL_EVENT_KEY_UP, SDL_SCANCODE_9), key_event(SDL_EVENT_KEY_UP, SDL_SCANCODE_RETURN)})
        ASSERT_TRUE(SDL_PushEvent(&e));
    app.tick();
    ASSERT_TRUE(AppProbe(app).menu().typing);
    EXPECT_EQ(AppProbe(app).settings().online_address, "9");

    // Pressed while the field takes text: the key and then its text.
    SDL_Event text{};
    text.type = SDL_EVENT_TEXT_INPUT;
    text.text.text = "1";
    for (SDL_Event e : {key_event(SDL_EVENT_KEY_DOWN, SDL_SCANCODE_1), text, key_event(SDL_EVENT_KEY_UP, SDL_SCANCODE_1)})
        ASSERT_TRUE(SDL_PushEvent(&e));
    app.tick();
    EXPECT_EQ(AppProbe(app).settings().online_address, "91");
    app.stop_typing();
}

SDL_Event text_event(const char* text) {
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    e.text.text = text;
    return e;
}

// A key queued before the field began taking text, behind the click or the
// Enter that began it, is the field's first character; a text of it that SDL
// hands over a pass later is not typed again, while the next press of the
// same key still is.
TEST_F(AppLoop, AKeyQueuedBeforeTypingIsTypedOnce) {
    SDL_Event click{};
    click.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.x = click.button.y = 50;
    const SDL_Event enter = key_event(SDL_EVENT_KEY_DOWN, SDL_SCANCODE_RETURN);
    const SDL_Event down = key_event(SDL_EVENT_KEY_DOWN, SDL_SCANCODE_9);
    const SDL_Event up = key_event(SDL_EVENT_KEY_UP, SDL_SCANCODE_9);
    struct Case {
        const char* name;
        std::vector<SDL_Event> first_pass;
    };
    const Case cases[] = {
        {"behind a click, released", {click, down, up}},
        {"behind a click, still held", {click, down}},
        {"behind Enter", {enter, down, up}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppProbe(app).menu().page = App::Page::OnlinePlay;
        AppProbe(app).menu().cursor = item_index(app.menu_items(), App::Item::Address);
        ASSERT_GE(AppProbe(app).menu().cursor, 0);
        AppProbe(app).menu().menu_hits.assign(app.menu_items().size(), SDL_FRect{0, 0, 0, 0});
        AppProbe(app).menu().menu_hits[static_cast<size_t>(AppProbe(app).menu().cursor)] = {0, 0, 100, 100};
        AppProbe(app).settings().online_address.clear();
        for (SDL_Event e : c.first_pass) ASSERT_TRUE(SDL_PushEvent(&e));
        app.tick();
        ASSERT_TRUE(AppProbe(app).menu().typing);
        EXPECT_EQ(AppProbe(app).settings().online_address, "9");

        for (SDL_Event e : {text_event("9"), up}) ASSERT_TRUE(SDL_PushEvent(&e));  // late
        app.tick();
        EXPECT_EQ(AppProbe(app).settings().online_address, "9");

        for (SDL_Event e : {down, text_event("9"), up}) ASSERT_TRUE(SDL_PushEvent(&e));  // pressed again
        app.tick();
        EXPECT_EQ(AppProbe(app).settings().online_address, "99");
        app.stop_typing();
    }
}

TEST_F(AppLoop, ANonBoardMenuFreezesTheGame) {
    app.open_menu(App::Page::Options, false);
    due(4);
    app.tick();
    EXPECT_EQ(AppProbe(app).content().machine->frame_number(), 0);
    app.close_menu();
    due(2);
    app.tick();
    EXPECT_EQ(AppProbe(app).content().machine->frame_number(), 2);
}

// Passes into a window on SDL's dummy driver, drawn by the software renderer
// on a surface that is filled with a mark before each pass: a pass that drew
// cleared it.
class AppLoopPictures : public AppLoop {
protected:
    void SetUp() override {
        AppLoop::SetUp();
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO));
        window = SDL_CreateWindow("passes", 320, 240, 0);
        surface = SDL_CreateSurface(320, 240, SDL_PIXELFORMAT_XRGB8888);
        ASSERT_TRUE(window && surface);
        AppProbe(app).view().window = window;
        AppProbe(app).view().renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_TRUE(AppProbe(app).view().renderer);
        AppProbe(app).view().overlay = std::make_unique<Overlay>(AppProbe(app).view().renderer);
        AppProbe(app).sched().last_pass = SDL_GetTicksNS();
    }
    void TearDown() override {
        AppProbe(app).view().overlay.reset();
        if (AppProbe(app).view().renderer) SDL_DestroyRenderer(AppProbe(app).view().renderer);
        AppProbe(app).view().renderer = nullptr;
        AppProbe(app).view().window = nullptr;
        if (window) SDL_DestroyWindow(window);
        if (surface) SDL_DestroySurface(surface);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
    }
    bool pass() {
        const uint32_t mark = 0x00FF00FF;
        SDL_FillSurfaceRect(surface, nullptr, mark);
        app.tick();
        return *static_cast<const uint32_t*>(surface->pixels) != mark;
    }
    struct Passes {
        int passes = 0;
        int drawn = 0;
        int64_t frames = 0;
        double ms = 0.0;
    };
    Passes run_for(uint64_t ns) {
        Passes p;
        const int64_t first = AppProbe(app).content().machine->frame_number();
        const uint64_t start = SDL_GetTicksNS();
        while (SDL_GetTicksNS() - start < ns) {
            ++p.passes;
            p.drawn += pass();
        }
        p.ms = static_cast<double>(SDL_GetTicksNS() - start) / 1e6;
        p.frames = AppProbe(app).content().machine->frame_number() - first;
        return p;
    }
    // Passes that drew nothing wait for the game's next frame (15.16 ms); with
    // VSync on a pass that drew waits for nothing here.
    static int paced(const Passes& p) { return static_cast<int>(p.ms / 15.16) + p.drawn + 3; }
    SDL_Window* window = nullptr;
    SDL_Surface* surface = nullptr;
};

// With VSync on nothing else waits: a hidden window would spin. It draws
// nothing and each pass waits for the game's next frame, which runs on
// (not paused in the background here).
TEST_F(AppLoopPictures, AHiddenWindowDrawsNothingAndTheGameKeepsItsPace) {
    AppProbe(app).settings().pause_unfocused = false;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(pass()) << "shown: every pass draws";
    ASSERT_TRUE(SDL_HideWindow(window));
    SDL_PumpEvents();
    const Passes hidden = run_for(300'000'000);
    EXPECT_EQ(hidden.drawn, 0);
    EXPECT_LE(hidden.passes, paced(hidden));
    EXPECT_GE(hidden.frames, static_cast<int64_t>(hidden.ms / 15.16 * 0.6));
    // The script's picture is still taken.
    AppProbe(app).menu().shot_path = (dir.path() / "hidden.bmp").string();
    EXPECT_TRUE(pass());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "hidden.bmp"));
    ASSERT_TRUE(SDL_ShowWindow(window));
    EXPECT_TRUE(pass());
}

// A page over the game it holds: drawn when the pass is stirred (an event,
// an action), while a toast fades, and otherwise at four pictures a second.
TEST_F(AppLoopPictures, AHeldPageDrawsWhenStirredOrSlowly) {
    app.handle(Action::Menu);
    ASSERT_EQ(AppProbe(app).menu().page, App::Page::Paused);
    AppProbe(app).sched().last_picture = SDL_GetTicksNS();
    const Passes held = run_for(600'000'000);
    EXPECT_LE(held.drawn, static_cast<int>(held.ms / 250.0) + 1);
    EXPECT_GE(held.drawn, 1);
    EXPECT_LE(held.passes, paced(held));
    EXPECT_EQ(held.frames, 0);

    SDL_Event exposed{};
    exposed.type = SDL_EVENT_WINDOW_EXPOSED;
    exposed.window.windowID = SDL_GetWindowID(window);
    ASSERT_TRUE(SDL_PushEvent(&exposed));
    EXPECT_TRUE(pass()) << "an event";
    app.show_toast("Saved to slot 1");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pass()) << "a toast";
    AppProbe(app).menu().toast.clear();

    ASSERT_TRUE(SDL_HideWindow(window));
    SDL_PumpEvents();
    const Passes hidden = run_for(300'000'000);
    EXPECT_EQ(hidden.drawn, 0);
    EXPECT_LE(hidden.passes, paced(hidden));
}

TEST_F(AppLoop, AttractModeLetsOnlyCoinsThrough) {
    auto* board = AppProbe(app).arcade();
    board->master_ram[0x3E] = 1;  // the game's attract flag
    EXPECT_TRUE(app.attract_mode());
    EXPECT_TRUE(app.launch_screen());
    EXPECT_TRUE(app.launch_board_shown());
    AppProbe(app).sched().nitro_pulse = 5;
    AppProbe(app).sched().coin_pulse = 5;
    const MachineInputs in = [&] {
        AppProbe(app).view().input.injected[SDL_SCANCODE_UP] = true;
        return AppProbe(app).frame_inputs();
    }();
    EXPECT_EQ(in.coin[0], 1);
    EXPECT_EQ(in.players[0].gas, 0);

    // A board page over the attract mode: frames run, the game gets nothing.
    app.open_menu(App::Page::Options, true);
    EXPECT_TRUE(app.launch_board_shown());
    AppProbe(app).sched().coin_pulse = 0;
    AppProbe(app).sched().nitro_pulse = 0;
    const MachineInputs none = AppProbe(app).frame_inputs();
    EXPECT_EQ(none.coin[0], 0);
}

TEST_F(AppLoop, LaunchScreenGoesIdleAfterAMinute) {
    auto* board = AppProbe(app).arcade();
    board->master_ram[0x3E] = 1;
    AppProbe(app).settings().rewind = false;
    app.open_menu(MenuPage::None, false);
    AppProbe(app).menu().page = MenuPage::None;
    app.tick();
    EXPECT_TRUE(app.launch_visible());
    AppProbe(app).menu().idle_stamp = SDL_GetTicksNS() - AppProbe::kIdleNs - 1;
    app.tick();
    EXPECT_TRUE(AppProbe(app).menu().launch_idle);
    EXPECT_FALSE(app.launch_visible());
    EXPECT_FALSE(app.launch_board_shown());
    board->master_ram[0x3E] = 0;  // the game leaves its attract mode
    app.tick();
    EXPECT_FALSE(AppProbe(app).menu().launch_idle);
}

void push_events(const std::vector<SDL_EventType>& types) {
    for (SDL_EventType type : types) {
        SDL_Event event{};
        event.type = type;
        event.common.timestamp = SDL_GetTicksNS();
        SDL_PushEvent(&event);
    }
}

// The focus-loss pause over the window events of one pass. The first row is
// what SDL's X11 driver sends at start-up under a server that gives the focus
// to the window beneath the pointer: the window is made again for the
// renderer, so the focus goes and comes back.
TEST_F(AppLoop, OnlyAFocusLossThatStandsPauses) {
    struct Case {
        const char* name;
        std::vector<SDL_EventType> events;
        bool pause_unfocused;
        const char* script;  // KORVANE_UI_SCRIPT for a first pass, or null
        int32_t page;
    };
    const Case cases[] = {
        {"start-up on x11",
         {SDL_EVENT_WINDOW_MOUSE_ENTER, SDL_EVENT_MOUSE_MOTION, SDL_EVENT_WINDOW_FOCUS_GAINED,
          SDL_EVENT_WINDOW_SHOWN, SDL_EVENT_WINDOW_FOCUS_LOST, SDL_EVENT_WINDOW_MOUSE_LEAVE,
          SDL_EVENT_WINDOW_HIDDEN, SDL_EVENT_WINDOW_EXPOSED, SDL_EVENT_WINDOW_MOUSE_ENTER,
          SDL_EVENT_MOUSE_MOTION, SDL_EVENT_WINDOW_FOCUS_GAINED, SDL_EVENT_WINDOW_SHOWN},
         true, nullptr, 0},
        {"focus lost", {SDL_EVENT_WINDOW_FOCUS_LOST}, true, nullptr, 1},
        {"gained then lost", {SDL_EVENT_WINDOW_FOCUS_GAINED, SDL_EVENT_WINDOW_FOCUS_LOST}, true, nullptr, 1},
        {"into the background", {SDL_EVENT_WILL_ENTER_BACKGROUND}, true, nullptr, 1},
        {"setting off", {SDL_EVENT_WINDOW_FOCUS_LOST}, false, nullptr, 0},
        // The script is read before the first pass takes its events.
        {"first pass of a script", {SDL_EVENT_WINDOW_FOCUS_LOST}, true, "g60:quit", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.close_menu();
        AppProbe(app).settings().pause_unfocused = c.pause_unfocused;
        AppProbe(app).menu().script.clear();
        if (c.script) {
            setenv("KORVANE_UI_SCRIPT", c.script, 1);
            AppProbe(app).menu().script_pass = 0;
            AppProbe(app).menu().script_read = false;
        }
        push_events(c.events);
        app.tick();
        if (c.script) unsetenv("KORVANE_UI_SCRIPT");
        EXPECT_EQ(AppProbe(app).menu().page, static_cast<MenuPage>(c.page));
        EXPECT_FALSE(AppProbe(app).menu().board_flag);
    }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

using testing::LogLines;

TEST(AppAudio, RemovedOutputIsReopenedOnTheDefault) {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    LogLines log;
    App app;
    AppProbe(app).settings().audio_device = "Headphones that are not there";
    app.init_audio();
    ASSERT_TRUE(AppProbe(app).sound().stream);
    EXPECT_EQ(log.lines.front(), "Audio output \"Headphones that are not there\" not found: using the default");
    const size_t before = log.lines.size();
    app.audio_device_removed(SDL_GetAudioStreamDevice(AppProbe(app).sound().stream) + 1);  // another device: nothing
    EXPECT_EQ(log.lines.size(), before);
    app.audio_device_removed(SDL_GetAudioStreamDevice(AppProbe(app).sound().stream));
    ASSERT_TRUE(AppProbe(app).sound().stream);
    EXPECT_EQ(log.lines.size(), before + 2);
    EXPECT_EQ(log.lines.back(), "Audio: 48000 Hz, Headphones that are not there");
    SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
}

// Samples are drained every pass even with no output, so they never pile up.
TEST(AppAudio, DrainedWithoutAnOutput) {
    TempDir dir;
    App app;
    app.set_data_dir(dir.path());
    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4), complete_report()));
    AppProbe(app).content().machine->run_frame(MachineInputs{});
    app.pump_audio();
    std::vector<float> left;
    AppProbe(app).content().machine->drain_audio(left);
    EXPECT_TRUE(left.empty());
    EXPECT_FALSE(AppProbe(app).sound().audio_scratch.empty());
}

}  // namespace
}  // namespace korvane
