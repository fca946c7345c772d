// The menu commands on an App without a window: line changes over tables of
// (page, item, step) -> setting, the page tree, the pointer and text fields.
#include <gtest/gtest.h>

#include <functional>

#include "app/app.h"
#include "files/zip.h"
#include "tests/app/app_probe.h"
#include "tests/app/app_fixture.h"
#include "tests/app/folder_listing.h"
#include "tests/app/player_pictures.h"
#include "tests/env_var.h"

namespace korvane {
namespace {

using testing::TempDir;
using testing::read_text_file;
using testing::write_text_file;
using Page = App::Page;
using Item = App::Item;

// Each test gets its own folder and its own App, tied together in SetUp before the body runs, so
// config.ini in dir holds what this test's App wrote. The order of the members matters: dir comes
// first, so app is destroyed first, while its folder is still in place.
class AppCommands : public ::testing::Test {
protected:
    void SetUp() override { app.set_data_dir(dir.path()); }
    // Put the cursor on the item's line of the page; false when the page has none.
    bool on(Page p, Item item) {
        // The page has to be set before menu_items() is asked, because the lines come from the
        // page that is open. A negative index stays in the cursor when the line is missing, so
        // callers must check the result before they press anything.
        AppProbe(app).menu().page = p;
        AppProbe(app).menu().cursor = item_index(app.menu_items(), item);
        return AppProbe(app).menu().cursor >= 0;
    }
    TempDir dir;
    App app;
};

// One press on one menu line. dir is what menu_activate takes: -1 for Left, 0 for a press, 1 for
// Right. before puts the setting at its start, and read turns it into an int, so that enums, bools
// and numbers share one table.
struct StepCase {
    const char* name;
    Page page;
    Item item;
    int dir;
    std::function<void(Settings&)> before;
    std::function<int(const Settings&)> read;
    int expected;
};

TEST_F(AppCommands, LineChangesFollowTheirRules) {
    // The starts lie mostly at an end or between two levels. Scanlines at 50 behaves as if it
    // stood at 70: Right goes round to 0 and Left down to 35. Rumble at 60 behaves as 50: Right
    // gives 75, Left 25. Game speed runs downward to the right, so 75 goes to 50 and 150 to 100.
    // Stepped numbers stop at their ends: brightness 48 + 5 is held at 50, gamma 55 - 10 at 50,
    // volume 95 + 10 at 100.
    const StepCase cases[] = {
        {"colour blind left at off", Page::Display, Item::ColourBlind, -1,
         [](Settings& s) { s.colour_filter = ColourFilter::None; },
         [](const Settings& s) { return static_cast<int>(s.colour_filter); }, 3},
        {"scale left at 0", Page::Display, Item::Scale, -1,
         [](Settings& s) { s.enhanced.scale = static_cast<ScaleMode>(0); },
         [](const Settings& s) { return static_cast<int>(s.enhanced.scale); }, 2},
        {"scanlines 50 right", Page::Display, Item::Scanlines, 1, [](Settings& s) { s.enhanced.scanlines = 50; },
         [](const Settings& s) { return s.enhanced.scanlines; }, 0},
        {"scanlines 50 left", Page::Display, Item::Scanlines, -1, [](Settings& s) { s.enhanced.scanlines = 50; },
         [](const Settings& s) { return s.enhanced.scanlines; }, 35},
        {"scanlines 0 press", Page::Display, Item::Scanlines, 0, [](Settings& s) { s.enhanced.scanlines = 0; },
         [](const Settings& s) { return s.enhanced.scanlines; }, 35},
        {"rumble 60 right", Page::Controls, Item::Rumble, 1, [](Settings& s) { s.rumble = 60; },
         [](const Settings& s) { return s.rumble; }, 75},
        {"rumble 60 left", Page::Controls, Item::Rumble, -1, [](Settings& s) { s.rumble = 60; },
         [](const Settings& s) { return s.rumble; }, 25},
        {"rumble 100 right wraps", Page::Controls, Item::Rumble, 1, [](Settings& s) { s.rumble = 100; },
         [](const Settings& s) { return s.rumble; }, 0},
        {"game speed 75 right", Page::Gameplay, Item::GameSpeed, 1, [](Settings& s) { s.speed_percent = 75; },
         [](const Settings& s) { return static_cast<int>(s.speed_percent); }, 50},
        {"game speed 150 right", Page::Gameplay, Item::GameSpeed, 1, [](Settings& s) { s.speed_percent = 150; },
         [](const Settings& s) { return static_cast<int>(s.speed_percent); }, 100},
        {"menu size 190 right", Page::Display, Item::MenuSize, 1, [](Settings& s) { s.ui_scale = 190; },
         [](const Settings& s) { return s.ui_scale; }, 200},
        {"brightness clamps", Page::Display, Item::Brightness, 1, [](Settings& s) { s.enhanced.brightness = 48; },
         [](const Settings& s) { return s.enhanced.brightness; }, 50},
        {"gamma clamps low", Page::Display, Item::Gamma, -1, [](Settings& s) { s.enhanced.gamma = 55; },
         [](const Settings& s) { return s.enhanced.gamma; }, 50},
        {"volume press", Page::Sound, Item::Volume, 0, [](Settings& s) { s.audio_volume = 95; },
         [](const Settings& s) { return s.audio_volume; }, 100},
        {"sound character flips", Page::Sound, Item::SoundCharacter, -1,
         [](Settings& s) { s.audio_character = SoundCharacter::Cabinet; },
         [](const Settings& s) { return static_cast<int>(s.audio_character); }, 0},
        {"sensitivity clamps", Page::Controls, Item::SteerSensitivity, 1,
         [](Settings& s) { s.steer_sensitivity = 195; }, [](const Settings& s) { return s.steer_sensitivity; }, 200},
        {"steering left wraps", Page::Controls, Item::Steering, -1,
         [](Settings& s) { s.steer_mode = SteerMode::Stick; },
         [](const Settings& s) { return static_cast<int>(s.steer_mode); }, 2},
        {"hints flip", Page::Gameplay, Item::ControlHints, 0, [](Settings& s) { s.ui_hints = true; },
         [](const Settings& s) { return s.ui_hints ? 1 : 0; }, 0},
    };
    // A new App for each row keeps one row's change out of the next, though the rows share dir and
    // so overwrite the same config.ini. The start value is set after set_data_dir, so nothing that
    // call does to the settings can replace it.
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        App fresh;
        fresh.set_data_dir(dir.path());
        c.before(AppProbe(fresh).settings());
        AppProbe(fresh).menu().page = c.page;
        AppProbe(fresh).menu().cursor = item_index(fresh.menu_items(), c.item);
        // A cursor of -1 must not reach menu_activate. As this is an ASSERT in the test body, a
        // row whose page lacks the line ends the whole test, not just the row.
        ASSERT_GE(AppProbe(fresh).menu().cursor, 0);
        fresh.menu_activate(c.dir);
        EXPECT_EQ(c.read(AppProbe(fresh).settings()), c.expected);
        // Nothing here asks for a save, so the value can reach the file only through
        // menu_activate. Reading it back with the same reader also checks that the setting
        // survives being written out and parsed.
        Settings saved;
        ASSERT_TRUE(load_settings(dir / "config.ini", saved));
        EXPECT_EQ(c.read(saved), c.expected);
    }
}

// A setting read and written as a number, for the tables below.
struct Field {
    // Plain function pointers are enough, because the lambdas behind them capture nothing: the
    // member they touch is fixed at compile time by the template argument. That keeps a table row
    // down to one short expression.
    void (*set)(Settings&, int);
    int (*get)(const Settings&);
};

// Builds the pair for a direct member of Settings. One int column serves bools, enums and numbers,
// since the setter casts to the member's own type; a bool member therefore turns any non-zero
// value into true.
template <auto Member>
constexpr Field field() {
    // decltype of s.*Member is a reference type, as the expression is an lvalue. Without
    // remove_reference_t the cast would go to a reference to the member's type, which an int does
    // not convert to for a bool or an enum.
    return {[](Settings& s, int v) { s.*Member = static_cast<std::remove_reference_t<decltype(s.*Member)>>(v); },
            [](const Settings& s) { return static_cast<int>(s.*Member); }};
}

// The same pair for members one level down. A pointer to a member of PresentSettings cannot be
// applied to a Settings, so these go through s.enhanced; picking the wrong helper for a row fails
// to compile instead of testing another setting.
template <auto Member>
constexpr Field enhanced() {
    return {[](Settings& s, int v) {
                s.enhanced.*Member = static_cast<std::remove_reference_t<decltype(s.enhanced.*Member)>>(v);
            },
            [](const Settings& s) { return static_cast<int>(s.enhanced.*Member); }};
}

// Every toggle and step line from one value, moved left, pressed and moved
// right: the setting it leaves, in the record and in the saved file. A step
// that stops at its ends starts at each end once.
TEST_F(AppCommands, EveryOptionLineStepsBothWays) {
    // from is the stored value before the step, and left, press and right are the results for dir
    // -1, 0 and 1. Each result starts from the same from, not from the result before it. In every
    // row press equals right: pressing a line steps it forward.
    struct Case {
        Page page;
        Item item;
        Field field;
        int from;
        int left, press, right;
    };
    using S = Settings;
    using E = PresentSettings;
    // Choices wrap and numbers stop. Values outside a choice's range are reduced by its count
    // first: colour filter 6 of 4 counts as 2, so Left gives 1 and Right 3; audio latency 9 of 3
    // counts as 0, giving 2 and 1; steering -1 counts as 2, giving 1 and 0. Numbers are tried at
    // both ends, such as contrast 50, where Left stays at 50 and Right gives 55.
    const Case cases[] = {
        {Page::Display, Item::View, field<&S::original_view>(), 0, 1, 1, 1},
        {Page::Display, Item::Scale, enhanced<&E::scale>(), 1, 0, 2, 2},
        {Page::Display, Item::Scale, enhanced<&E::scale>(), 5, 1, 0, 0},  // a value outside the three wraps
        {Page::Display, Item::PixelFilter, enhanced<&E::filter>(), 1, 0, 2, 2},
        {Page::Display, Item::PixelFilter, enhanced<&E::filter>(), 2, 1, 0, 0},
        {Page::Display, Item::CrtLook, enhanced<&E::crt>(), 0, 1, 1, 1},
        {Page::Display, Item::Scanlines, enhanced<&E::scanlines>(), 35, 0, 70, 70},
        {Page::Display, Item::Scanlines, enhanced<&E::scanlines>(), -5, 70, 35, 35},
        {Page::Display, Item::Brightness, enhanced<&E::brightness>(), -50, -50, -45, -45},
        {Page::Display, Item::Brightness, enhanced<&E::brightness>(), 50, 45, 50, 50},
        {Page::Display, Item::Contrast, enhanced<&E::contrast>(), 50, 50, 55, 55},
        {Page::Display, Item::Contrast, enhanced<&E::contrast>(), 150, 145, 150, 150},
        {Page::Display, Item::Colour, enhanced<&E::saturation>(), 0, 0, 10, 10},
        {Page::Display, Item::Colour, enhanced<&E::saturation>(), 200, 190, 200, 200},
        {Page::Display, Item::Gamma, enhanced<&E::gamma>(), 50, 50, 60, 60},
        {Page::Display, Item::Gamma, enhanced<&E::gamma>(), 200, 190, 200, 200},
        {Page::Display, Item::ColourBlind, field<&S::colour_filter>(), 0, 3, 1, 1},
        {Page::Display, Item::ColourBlind, field<&S::colour_filter>(), 3, 2, 0, 0},
        {Page::Display, Item::ColourBlind, field<&S::colour_filter>(), 6, 1, 3, 3},
        {Page::Display, Item::FrameBlend, enhanced<&E::frame_blend>(), 0, 1, 1, 1},
        {Page::Display, Item::FrameBlend, enhanced<&E::frame_blend>(), 1, 0, 0, 0},
        {Page::Display, Item::Border, enhanced<&E::border>(), 0, 1, 1, 1},
        {Page::Display, Item::Vsync, field<&S::vsync>(), 1, 0, 0, 0},
        {Page::Display, Item::FrameLimit, field<&S::frame_limit>(), 0, 2, 1, 1},
        // Without a window the window is never fullscreen: every change asks for it.
        {Page::Display, Item::Fullscreen, field<&S::fullscreen>(), 0, 1, 1, 1},
        {Page::Display, Item::Fullscreen, field<&S::fullscreen>(), 1, 1, 1, 1},
        {Page::Display, Item::MenuSize, field<&S::ui_scale>(), 75, 75, 100, 100},
        {Page::Display, Item::MenuSize, field<&S::ui_scale>(), 200, 175, 200, 200},
        {Page::Display, Item::StatsOverlay, field<&S::show_hud>(), 0, 1, 1, 1},
        {Page::Sound, Item::Volume, field<&S::audio_volume>(), 0, 0, 10, 10},
        {Page::Sound, Item::Volume, field<&S::audio_volume>(), 100, 90, 100, 100},
        {Page::Sound, Item::SoundCharacter, field<&S::audio_character>(), 0, 1, 1, 1},
        {Page::Sound, Item::SoundCharacter, field<&S::audio_character>(), 1, 0, 0, 0},
        {Page::Sound, Item::Stereo, field<&S::audio_wide>(), 0, 1, 1, 1},
        {Page::Sound, Item::AudioLatency, field<&S::audio_latency>(), 1, 0, 2, 2},
        {Page::Sound, Item::AudioLatency, field<&S::audio_latency>(), 0, 2, 1, 1},
        {Page::Sound, Item::AudioLatency, field<&S::audio_latency>(), 9, 2, 1, 1},
        {Page::Controls, Item::Steering, field<&S::steer_mode>(), 0, 2, 1, 1},
        {Page::Controls, Item::Steering, field<&S::steer_mode>(), -1, 1, 0, 0},
        {Page::Controls, Item::SteerSensitivity, field<&S::steer_sensitivity>(), 50, 50, 60, 60},
        {Page::Controls, Item::SteerSensitivity, field<&S::steer_sensitivity>(), 200, 190, 200, 200},
        {Page::Controls, Item::InvertGyro, field<&S::steer_invert>(), 0, 1, 1, 1},
        {Page::Controls, Item::Rumble, field<&S::rumble>(), 0, 100, 25, 25},
        {Page::Controls, Item::Rumble, field<&S::rumble>(), 75, 50, 100, 100},
        {Page::Gameplay, Item::GameSpeed, field<&S::speed_percent>(), 100, 50, 90, 90},
        {Page::Gameplay, Item::GameSpeed, field<&S::speed_percent>(), 50, 90, 100, 100},
        {Page::Gameplay, Item::Rewind, field<&S::rewind>(), 1, 0, 0, 0},
        {Page::Gameplay, Item::Rewind, field<&S::rewind>(), 0, 1, 1, 1},
        {Page::Gameplay, Item::RunAhead, field<&S::run_ahead>(), 0, 2, 1, 1},
        {Page::Gameplay, Item::PauseInBackground, field<&S::pause_unfocused>(), 1, 0, 0, 0},
        {Page::Gameplay, Item::ControlHints, field<&S::ui_hints>(), 1, 0, 0, 0},
        {Page::Gameplay, Item::RecompiledCode, field<&S::recompile>(), 1, 0, 0, 0},
        {Page::OnlinePlay, Item::InputDelay, field<&S::online_delay>(), 0, 0, 1, 1},
        {Page::OnlinePlay, Item::InputDelay, field<&S::online_delay>(), 6, 5, 6, 6},
        {Page::RetroAchievements, Item::RaEnabled, field<&S::retroachievements>(), 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        for (const int dir : {-1, 0, 1}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.item)) + " from " + std::to_string(c.from) + ", dir " +
                         std::to_string(dir));
            // A folder for each step, unlike the test above: the file read back below can then
            // come from this step alone. This matters for rows where the step changes nothing,
            // such as volume 0 moved left, since the value must still be found in the file.
            TempDir own;
            App fresh;
            fresh.set_data_dir(own.path());
            c.field.set(AppProbe(fresh).settings(), c.from);
            AppProbe(fresh).menu().page = c.page;
            AppProbe(fresh).menu().cursor = item_index(fresh.menu_items(), c.item);
            ASSERT_GE(AppProbe(fresh).menu().cursor, 0);
            fresh.menu_activate(dir);
            // The sign of dir picks the column, in the same order as the table: below zero left,
            // zero press, above zero right.
            const int want = dir < 0 ? c.left : dir == 0 ? c.press : c.right;
            EXPECT_EQ(c.field.get(AppProbe(fresh).settings()), want);
            Settings saved;
            ASSERT_TRUE(load_settings(own / "config.ini", saved));
            EXPECT_EQ(c.field.get(saved), want);
        }
    }
}

// What a line's change sets going beyond the setting itself.
TEST_F(AppCommands, OptionLinesCarryTheirChangeOn) {
    // An ASSERT in a lambda returns from the lambda alone. If a line is missing, its press is left
    // out and the test goes on, so the expectation after the call fails too.
    const auto step = [this](Page p, Item item, int dir) {
        ASSERT_TRUE(on(p, item));
        app.menu_activate(dir);
    };
    // Each of these four settings has a live counterpart in view().input, and the change must
    // reach it at once, not at the next start. The test sets no start values, so the numbers rest
    // on the settings a new App begins with. Percentages arrive as fractions: rumble at 50 becomes
    // 0.5.
    step(Page::Controls, Item::Steering, 1);
    EXPECT_EQ(AppProbe(app).view().input.steer_mode, SteerMode::Gyro);
    step(Page::Controls, Item::SteerSensitivity, 1);
    EXPECT_FLOAT_EQ(AppProbe(app).view().input.sensitivity, 1.1f);
    step(Page::Controls, Item::InvertGyro, 0);
    EXPECT_TRUE(AppProbe(app).view().input.invert);
    step(Page::Controls, Item::Rumble, -1);
    EXPECT_FLOAT_EQ(AppProbe(app).view().input.rumble_strength, 0.5f);

    // One entry is pushed by hand, as there is no machine here to record any. Its bytes are of no
    // interest; just the number of entries is compared.
    const uint8_t state[4] = {1, 2, 3, 4};
    AppProbe(app).sched().rewind.push(state);
    // The setting is switched off directly, past the menu, so the history is still there when the
    // first press turns rewind on. That separates the two directions: turning it on must leave the
    // entry alone, and turning it off must drop it.
    AppProbe(app).settings().rewind = false;
    step(Page::Gameplay, Item::Rewind, 0);  // on: the history stays
    EXPECT_EQ(AppProbe(app).sched().rewind.settled().entries.size(), 1u);
    step(Page::Gameplay, Item::Rewind, 0);  // off: it goes
    EXPECT_TRUE(AppProbe(app).sched().rewind.settled().entries.empty());

    // The scheduler's speed is compared with its own earlier value, so the test does not need to
    // know its unit. Left from 100 percent goes round to 50, hence half of full; the step relies
    // on a new App running at 100 percent.
    const int64_t full = AppProbe(app).sched().speed;
    step(Page::Gameplay, Item::GameSpeed, -1);
    EXPECT_EQ(AppProbe(app).sched().speed, full / 2);

    // The time must be zero beforehand, or the check after the press would also pass on a stamp
    // left by something else.
    ASSERT_EQ(AppProbe(app).menu().view_switched_ns, 0u);
    step(Page::Display, Item::View, 0);
    EXPECT_NE(AppProbe(app).menu().view_switched_ns, 0u);
}

// The overlay has a null renderer, which is enough here because nothing is drawn: the test reads
// the scale and no more. 190 plus a step of 25 would be 215; it is held at 200, and the overlay
// takes that as 2.0.
TEST_F(AppCommands, MenuSizeSetsTheOverlayScale) {
    AppProbe(app).view().overlay = std::make_unique<Overlay>(nullptr);
    AppProbe(app).settings().ui_scale = 190;
    ASSERT_TRUE(on(Page::Display, Item::MenuSize));
    app.menu_activate(1);
    EXPECT_FLOAT_EQ(AppProbe(app).view().overlay->ui_scale, 2.0f);
}

// Like StepCase, but without a page, a line or a direction: a key goes through App::handle
// whatever page is open, and it moves one way only.
struct HotKeyCase {
    Action action;
    std::function<void(Settings&)> before;
    std::function<int(const Settings&)> read;
    int expected;
};

TEST_F(AppCommands, HotKeys) {
    // Volume goes to the next multiple of 25 above and from 100 back to 0, so 30 gives 50 and 99
    // gives 100; the menu line moves by 10 instead. Speed takes the same downward round as its
    // menu line: 100 to 90, 75 to 50, 50 back to 100. Steering and scale wrap from their last
    // value to 0.
    const HotKeyCase cases[] = {
        {Action::Volume, [](Settings& s) { s.audio_volume = 99; }, [](const Settings& s) { return s.audio_volume; }, 100},
        {Action::Volume, [](Settings& s) { s.audio_volume = 100; }, [](const Settings& s) { return s.audio_volume; }, 0},
        {Action::Volume, [](Settings& s) { s.audio_volume = 30; }, [](const Settings& s) { return s.audio_volume; }, 50},
        {Action::Scanlines, [](Settings& s) { s.enhanced.scanlines = 20; },
         [](const Settings& s) { return s.enhanced.scanlines; }, 70},
        {Action::Scanlines, [](Settings& s) { s.enhanced.scanlines = 70; },
         [](const Settings& s) { return s.enhanced.scanlines; }, 0},
        {Action::Speed, [](Settings& s) { s.speed_percent = 75; },
         [](const Settings& s) { return static_cast<int>(s.speed_percent); }, 50},
        {Action::Speed, [](Settings& s) { s.speed_percent = 100; },
         [](const Settings& s) { return static_cast<int>(s.speed_percent); }, 90},
        {Action::Scale, [](Settings& s) { s.enhanced.scale = static_cast<ScaleMode>(2); },
         [](const Settings& s) { return static_cast<int>(s.enhanced.scale); }, 0},
        {Action::View, [](Settings& s) { s.original_view = false; },
         [](const Settings& s) { return s.original_view ? 1 : 0; }, 1},
        {Action::Hud, [](Settings& s) { s.show_hud = false; }, [](const Settings& s) { return s.show_hud ? 1 : 0; },
         1},
        {Action::SteerMode, [](Settings& s) { s.steer_mode = SteerMode::Trackpad; },
         [](const Settings& s) { return static_cast<int>(s.steer_mode); }, 0},
        // The key's own levels: 36 to 69 go up, where the menu line's step would go to 0.
        {Action::Scanlines, [](Settings& s) { s.enhanced.scanlines = 0; },
         [](const Settings& s) { return s.enhanced.scanlines; }, 35},
        {Action::Scanlines, [](Settings& s) { s.enhanced.scanlines = 50; },
         [](const Settings& s) { return s.enhanced.scanlines; }, 70},
        {Action::Scanlines, [](Settings& s) { s.enhanced.scanlines = -5; },
         [](const Settings& s) { return s.enhanced.scanlines; }, 70},
        {Action::FrameBlend, [](Settings& s) { s.enhanced.frame_blend = false; },
         [](const Settings& s) { return s.enhanced.frame_blend ? 1 : 0; }, 1},
        {Action::FrameBlend, [](Settings& s) { s.enhanced.frame_blend = true; },
         [](const Settings& s) { return s.enhanced.frame_blend ? 1 : 0; }, 0},
        {Action::Vsync, [](Settings& s) { s.vsync = true; }, [](const Settings& s) { return s.vsync ? 1 : 0; }, 0},
        {Action::Speed, [](Settings& s) { s.speed_percent = 50; },
         [](const Settings& s) { return static_cast<int>(s.speed_percent); }, 100},
        {Action::Volume, [](Settings& s) { s.audio_volume = 0; }, [](const Settings& s) { return s.audio_volume; }, 25},
        {Action::Fullscreen, [](Settings& s) { s.fullscreen = false; },
         [](const Settings& s) { return s.fullscreen ? 1 : 0; }, 1},
    };
    // One App serves all the rows here, so settings carry over from row to row. That does no harm
    // as long as before sets the very field that read looks at; a new row has to keep to this.
    for (const HotKeyCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        c.before(AppProbe(app).settings());
        app.handle(c.action);
        EXPECT_EQ(c.read(AppProbe(app).settings()), c.expected);
        Settings saved;
        ASSERT_TRUE(load_settings(dir / "config.ini", saved));
        EXPECT_EQ(c.read(saved), c.expected);
    }
    // The table reads settings alone, so the live input is checked separately. The mode is put
    // back to Stick first, because rows above have already moved it and the result depends on
    // where it starts.
    AppProbe(app).settings().steer_mode = SteerMode::Stick;
    app.handle(Action::SteerMode);
    EXPECT_EQ(AppProbe(app).view().input.steer_mode, SteerMode::Gyro);
    // The View row in the table has already stamped this time, so a check against zero would prove
    // nothing. The stamp must be later than the one before this press.
    const uint64_t before = AppProbe(app).menu().view_switched_ns;
    app.handle(Action::View);
    EXPECT_GT(AppProbe(app).menu().view_switched_ns, before);
}

// Menu and Back act on the topmost thing that is open. With the controller test showing, either of
// them takes that away and does nothing else, which is why running is still true after the second
// Menu. The third Menu finds nothing left to close.
TEST_F(AppCommands, MenuAndBackActions) {
    AppProbe(app).menu().page = Page::Sound;
    app.handle(Action::Menu);
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);  // any page: the menu action closes
    AppProbe(app).menu().controller_test = true;
    app.handle(Action::Back);
    EXPECT_FALSE(AppProbe(app).menu().controller_test);
    AppProbe(app).menu().controller_test = true;
    app.handle(Action::Menu);
    EXPECT_FALSE(AppProbe(app).menu().controller_test);
    EXPECT_TRUE(AppProbe(app).sched().running);
    app.handle(Action::Menu);  // no machine, no page: the program ends
    EXPECT_FALSE(AppProbe(app).sched().running);
}

// Moving between pages and choosing a state slot are not settings: the slot lives in the menu's
// own state. The checks look for the file itself, as any save at all, even one of unchanged
// values, would create config.ini in this fresh folder.
TEST_F(AppCommands, PagesAndPressesWithoutChangeWriteNothing) {
    ASSERT_TRUE(on(Page::Options, Item::Display));
    app.menu_activate(0);
    EXPECT_EQ(AppProbe(app).menu().page, Page::Display);
    app.menu_back();
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
    // The save line takes Left and Right as a choice of slot, from 1 to 4 in a ring, and saves on
    // a press alone. So these two steps write no state either, and they need no machine.
    ASSERT_TRUE(on(Page::Paused, Item::SaveState));
    app.menu_activate(-1);
    EXPECT_EQ(AppProbe(app).menu().slot, 4);  // 1 - 1 wraps to 4
    app.menu_activate(1);
    EXPECT_EQ(AppProbe(app).menu().slot, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
}

// With no settings path the change still takes effect in memory and just the writing is left out.
// The last check makes sure that no file name is made up from the data folder instead.
TEST_F(AppCommands, EmptyPathWritesNothing) {
    AppProbe(app).content().settings_path.clear();
    app.handle(Action::Hud);
    EXPECT_TRUE(AppProbe(app).settings().show_hud);
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
}

// One step back from a page. The result depends on the page, on how_to_return for the How To Play
// page, and on board, which makes Options close altogether instead of leading to Paused.
struct BackCase {
    Page from;
    // Held as a number and cast to Page in the loop. The three How To Play rows show the values in
    // use: 0 leads to None, 1 to Paused and 2 to Options. The 2 in other rows shows that the field
    // does not steer those pages: Paused still goes to None.
    int32_t how_to_return;
    bool board;
    Page to;
    Item cursor_on;  // Back when the cursor is a fixed number
    // Zero or more is the line number expected on the page arrived at. -1 means that the number is
    // looked up from cursor_on, so those rows do not depend on how many lines stand above it.
    int32_t cursor;
};

TEST_F(AppCommands, BackWalksThePageTree) {
    const BackCase cases[] = {
        {Page::AddMods, 0, false, Page::Mods, Item::AddMods, -1},
        {Page::HowToPlay, 2, false, Page::Options, Item::HowToPlay, -1},
        {Page::HowToPlay, 1, false, Page::Paused, Item::HowToPlay, -1},
        {Page::HowToPlay, 0, true, Page::None, Item::Back, 0},
        {Page::KeyboardKeys, 2, false, Page::Controls, Item::KeyboardKeys, -1},
        {Page::ControllerButtons, 2, false, Page::Controls, Item::ControllerButtons, -1},
        {Page::Display, 2, false, Page::Options, Item::Back, 0},
        {Page::Sound, 2, false, Page::Options, Item::Back, 1},
        {Page::Controls, 2, false, Page::Options, Item::Back, 2},
        {Page::Players, 2, false, Page::Options, Item::Back, 3},
        {Page::Gameplay, 2, false, Page::Options, Item::Back, 4},
        {Page::OnlinePlay, 2, false, Page::Options, Item::Back, 5},
        {Page::Mods, 2, false, Page::Options, Item::Back, 6},
        {Page::RetroAchievements, 2, false, Page::Options, Item::Back, 7},
        {Page::Options, 2, false, Page::Paused, Item::Options, -1},
        {Page::Options, 2, true, Page::None, Item::Back, 0},
        {Page::Paused, 2, false, Page::None, Item::Back, 0},
        {Page::TrialChoice, 2, true, Page::None, Item::Back, 0},
    };
    // All rows use one App, so each sets everything it depends on anew. launch_page is cleared
    // because a page opened from the launch board closes on Back, as the next test shows, and
    // would never reach its parent page.
    for (const BackCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.from));
        AppProbe(app).menu().page = c.from;
        AppProbe(app).menu().how_to_return = static_cast<Page>(c.how_to_return);
        AppProbe(app).menu().board_flag = c.board;
        AppProbe(app).menu().launch_page = MenuPage::None;
        AppProbe(app).menu().cursor = 0;
        app.menu_back();
        EXPECT_EQ(AppProbe(app).menu().page, c.to);
        // With no page open there is no line for the cursor to stand on, so the rest of the check
        // has nothing to compare.
        if (c.to == Page::None) continue;
        const int32_t expected = c.cursor >= 0 ? c.cursor : item_index(app.menu_items(), c.cursor_on);
        EXPECT_EQ(AppProbe(app).menu().cursor, expected);
        if (c.cursor >= 0) {
            const Item openers[] = {Item::Display, Item::Sound, Item::Controls, Item::Players,
                                    Item::Gameplay, Item::OnlinePlay, Item::Mods, Item::RetroAchievements};
            EXPECT_EQ(app.menu_items()[static_cast<size_t>(expected)].first, openers[c.cursor]);
        }
    }
}

TEST_F(AppCommands, BackFromALaunchPageClosesAndCancelsASeat) {
    // Being equal to launch_page is what makes Back close the page; the same page opened from
    // Options goes back there. launch_page must be cleared as well, or a later visit to the same
    // page would be taken for one from the board.
    AppProbe(app).menu().page = AppProbe(app).menu().launch_page = Page::Mods;
    // A seat is waiting to be assigned when the page is left. Back must put it at -1, so that the
    // wait does not outlive the page.
    AppProbe(app).view().input.assign_seat = 1;
    app.menu_back();
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
    EXPECT_EQ(AppProbe(app).menu().launch_page, MenuPage::None);
    EXPECT_EQ(AppProbe(app).view().input.assign_seat, -1);
}

// Goes in and out by the menu lines alone. The opener is stored on the way in, so Back finds the
// right page as well as the line on it. The cursor starts on Back, which lets a second press
// without any movement return at once.
TEST_F(AppCommands, HowToPlayRemembersItsOpener) {
    ASSERT_TRUE(on(Page::Paused, Item::HowToPlay));
    app.menu_activate(0);
    EXPECT_EQ(AppProbe(app).menu().page, Page::HowToPlay);
    EXPECT_EQ(AppProbe(app).menu().how_to_return, Page::Paused);
    EXPECT_EQ(app.menu_items()[static_cast<size_t>(AppProbe(app).menu().cursor)].first, Item::Back);
    app.menu_activate(0);
    EXPECT_EQ(AppProbe(app).menu().page, Page::Paused);
    EXPECT_EQ(app.menu_items()[static_cast<size_t>(AppProbe(app).menu().cursor)].first, Item::HowToPlay);
}

// Going up from the first line must land on the last one that can be chosen, and one step down
// must come round again. The test asks for a place between 0 and n, not for n - 1, as the page may
// end in lines that cannot be chosen.
TEST_F(AppCommands, MoveSkipsInfoAndWrapsBothWays) {
    AppProbe(app).menu().page = Page::Options;
    const int32_t n = static_cast<int32_t>(app.menu_items().size());
    AppProbe(app).menu().cursor = 0;
    app.menu_move(-1);
    const int32_t last = AppProbe(app).menu().cursor;
    EXPECT_GT(last, 0);
    EXPECT_LT(last, n);
    app.menu_move(+1);
    EXPECT_EQ(AppProbe(app).menu().cursor, 0);
}

// The first rectangle that holds the point wins, and one without width or height holds none, even
// at its own corner: in the first check the empty one at 0,0 is passed over for index 1. Edges
// belong to one side: x = 10 is outside 0 to 10 and inside 10 to 20, so neighbours never both
// match.
TEST_F(AppCommands, MouseIgnoresEmptyRectanglesAndEdges) {
    EXPECT_EQ(App::hit_index({{0, 0, 0, 0}, {0, 0, 10, 10}}, 0, 0), 1);
    EXPECT_EQ(App::hit_index({{0, 0, 10, 10}, {10, 0, 10, 10}}, 10, 5), 1);  // half-open
    EXPECT_EQ(App::hit_index({{0, 0, 10, 0}}, 5, 0), -1);
    EXPECT_EQ(App::hit_index({}, 5, 5), -1);
}

TEST_F(AppCommands, MouseMotionMovesAndClickPresses) {
    AppProbe(app).menu().page = Page::Options;
    // The hit areas run in step with menu_items(), one per line, and are normally filled by
    // drawing. Nothing is drawn here, so they are made by hand; lines without a place on the
    // screen keep an empty rectangle.
    const size_t n = app.menu_items().size();
    AppProbe(app).menu().menu_hits.assign(n, SDL_FRect{0, 0, 0, 0});  // rows off screen
    AppProbe(app).menu().menu_hits[0] = {0, 100, 200, 20};             // Display
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    motion.motion.x = 0;
    motion.motion.y = 0;
    motion.motion.xrel = 1;
    // Any line other than 0 will do as a start: the miss must leave the cursor where it is, and
    // the hit on the first row, whose y runs from 100 up to 120, must visibly move it.
    AppProbe(app).menu().cursor = 2;
    app.handle_mouse(motion);
    EXPECT_EQ(AppProbe(app).menu().cursor, 2);  // the corner hits nothing
    motion.motion.x = 5;
    motion.motion.y = 105;
    app.handle_mouse(motion);
    EXPECT_EQ(AppProbe(app).menu().cursor, 0);
    EXPECT_EQ(AppProbe(app).menu().page, Page::Options);
    // Motion has left the page as it was; the click is what opens it. The button event carries its
    // own position, which is set to the same point on the first row.
    SDL_Event click{};
    click.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.x = 5;
    click.button.y = 105;
    app.handle_mouse(click);
    EXPECT_EQ(AppProbe(app).menu().page, Page::Display);
}

// The event keeps the pointer and not a copy, so text must outlive the handling of the event. The
// string literals passed in this file do.
SDL_Event text_event(const char* text) {
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    e.text.text = text;
    return e;
}

// Carries the key code and the modifiers alone; the scancode stays zero. A handler that went by
// scancode could not be tested through this helper.
SDL_Event key_event(SDL_Keycode key, SDL_Keymod mod = SDL_KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = key;
    e.key.mod = mod;
    return e;
}

// An address drops blanks and control characters: of the text below, the space and the 0x7f byte
// go and the rest stays. The field is full at 100 characters and then refuses more without cutting
// what it holds, and Backspace in an empty field leaves it empty.
TEST_F(AppCommands, TypingKeepsTheRulesAndSavesTheAddress) {
    ASSERT_TRUE(on(Page::OnlinePlay, Item::Address));
    app.menu_activate(0);
    ASSERT_TRUE(AppProbe(app).menu().typing);
    app.handle_address_typing(text_event("10.0.0.1 :47800\x7f"));
    EXPECT_EQ(AppProbe(app).settings().online_address, "10.0.0.1:47800");
    app.handle_address_typing(key_event(SDLK_BACKSPACE));
    EXPECT_EQ(AppProbe(app).settings().online_address, "10.0.0.1:4780");
    const std::string hundred(100, 'a');
    AppProbe(app).settings().online_address = hundred;
    app.handle_address_typing(text_event("b"));
    EXPECT_EQ(AppProbe(app).settings().online_address, hundred);
    AppProbe(app).settings().online_address.clear();
    app.handle_address_typing(key_event(SDLK_BACKSPACE));
    EXPECT_EQ(AppProbe(app).settings().online_address, "");
    app.handle_address_typing(text_event("host"));
    // The Enter key of the number pad must end typing just as the main one would, and the end of
    // typing is where the address gets saved.
    app.handle_address_typing(key_event(SDLK_KP_ENTER));
    EXPECT_FALSE(AppProbe(app).menu().typing);
    Settings saved;
    ASSERT_TRUE(load_settings(dir / "config.ini", saved));
    EXPECT_EQ(saved.online_address, "host");
}

// Leaving the page also counts as finishing the text: Back ends typing and saves what was entered,
// without Enter. Closing the whole menu must end typing too, or later keys would still go into a
// field that nobody sees.
TEST_F(AppCommands, BackAndCloseEndTyping) {
    ASSERT_TRUE(on(Page::OnlinePlay, Item::Address));
    app.menu_activate(0);
    app.handle_address_typing(text_event("peer"));
    app.menu_back();
    EXPECT_FALSE(AppProbe(app).menu().typing);
    Settings saved;
    ASSERT_TRUE(load_settings(dir / "config.ini", saved));
    EXPECT_EQ(saved.online_address, "peer");

    ASSERT_TRUE(on(Page::OnlinePlay, Item::Address));
    app.menu_activate(0);
    app.close_menu();
    EXPECT_FALSE(AppProbe(app).menu().typing);
}

TEST_F(AppCommands, PasswordKeepsBlanksAndIsWipedAtSignIn) {
    AppProbe(app).settings().retroachievements = true;
    // Typing goes into whichever string is handed over, here the password instead of the address.
    // With true as the second argument the blank in "a b" is kept, where the address field would
    // drop it.
    app.start_typing(&AppProbe(app).menu().ra_password_text, true);
    // Room for 101 characters puts the text in a buffer that three typed characters cannot
    // outgrow, so the pointer taken below still points at the same bytes after signing in. With a
    // shorter capacity the buffer could move as the text grows.
    AppProbe(app).menu().ra_password_text.reserve(101);
    app.handle_address_typing(text_event("a b"));
    EXPECT_EQ(AppProbe(app).menu().ra_password_text, "a b");
    const char* bytes = AppProbe(app).menu().ra_password_text.data();
    app.ra_sign_in();
    EXPECT_TRUE(AppProbe(app).menu().ra_password_text.empty());
    // An empty string alone proves little, as clear() need write no more than the first byte. The
    // second and third bytes show that the characters themselves were overwritten. They are read
    // through the old pointer, which holds while the string keeps its buffer.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0);
}

// The whole key table is compared with default_keys(), so the entry changed here has to be back
// and the others must not have moved. Unlike opening a page, a reset changes settings and so has
// to leave a file behind.
TEST_F(AppCommands, ResetBindingsToastsAndSaves) {
    AppProbe(app).settings().keys[0] = "Q";
    ASSERT_TRUE(on(Page::KeyboardKeys, Item::ResetBindings));
    app.menu_activate(0);
    EXPECT_EQ(AppProbe(app).settings().keys, default_keys());
    EXPECT_EQ(AppProbe(app).menu().toast, "Keyboard keys reset");
    EXPECT_TRUE(std::filesystem::exists(dir / "config.ini"));
}

// Entries go by number: 0 plays, 1 is the time trial, 2 online play, 3 How To Play, 4 options, 5
// mods and 7 ends the program. A page opened this way returns to the board and not to the pause
// menu, so each visit is followed by a check that Back leaves no page open.
TEST_F(AppCommands, LaunchEntries) {
    app.launch_press(0);
    EXPECT_EQ(AppProbe(app).sched().auto_coin, 1980);
    // The version is changed under the App so that the time trial has a reason to refuse. The
    // refusal is a toast and no page, and the board stays as it was.
    AppProbe(app).content().romset->version = leland::GameVersion::Rev3;
    app.launch_press(1);
    EXPECT_EQ(AppProbe(app).menu().toast, "Time Trial needs the rev 4 romset (korvane.zip) for now");
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
    app.launch_press(2);
    EXPECT_EQ(AppProbe(app).menu().page, Page::OnlinePlay);
    EXPECT_EQ(AppProbe(app).menu().launch_page, Page::OnlinePlay);
    EXPECT_TRUE(AppProbe(app).menu().board_flag);
    app.menu_back();
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
    app.launch_press(3);
    EXPECT_EQ(AppProbe(app).menu().page, Page::HowToPlay);
    EXPECT_EQ(AppProbe(app).menu().how_to_return, MenuPage::None);
    app.menu_back();
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
    app.launch_press(4);
    EXPECT_EQ(AppProbe(app).menu().page, Page::Options);
    app.menu_back();
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
    app.launch_press(5);
    EXPECT_EQ(AppProbe(app).menu().page, Page::Mods);
    app.close_menu();
    app.launch_press(7);
    EXPECT_FALSE(AppProbe(app).sched().running);
    // Entry 7 has just stopped the program. The flag is set again so that the two numbers outside
    // the board, 8 and -1, can be seen to do nothing.
    AppProbe(app).sched().running = true;
    app.launch_press(8);
    app.launch_press(-1);
    EXPECT_TRUE(AppProbe(app).sched().running);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The path is made absolute and tidied before it is encoded: "/./" goes, and "x/.." cancels out.
// Then a blank becomes %20, # becomes %23 and % becomes %25, while the slashes stay. Letters
// beyond ASCII are encoded byte by byte, so the two UTF-8 bytes of the accented letter give
// %C3%A9.
TEST(FolderUrl, AbsoluteNormalAndEncoded) {
    EXPECT_EQ(folder_url("/data/mods"), "file:///data/mods");
    EXPECT_EQ(folder_url("/a b/#1/100%/./x/../mods"), "file:///a%20b/%231/100%25/mods");
    EXPECT_EQ(folder_url("/d/caf\xc3\xa9"), "file:///d/caf%C3%A9");
    // The working directory differs from run to run, so the expected value is built with the same
    // function from the current path instead of being written out.
    const std::string relative = folder_url("d/mods");
    const std::string cwd = folder_url(std::filesystem::current_path());
    EXPECT_EQ(relative, cwd + "/d/mods");
}

// Polls for about five seconds at most, 500 rounds of 10 ms, in place of the main loop that would
// otherwise collect the result. It does not report a timeout; the expectations after the call fail
// instead. The last poll covers a job that was no longer busy when the loop looked.
void wait_for_job(App& app) {
    for (int i = 0; i < 500 && AppProbe(app).content().mod_job.busy(); ++i) {
        AppProbe(app).poll_mod_job();
        SDL_Delay(10);
    }
    AppProbe(app).poll_mod_job();
}

TEST_F(AppCommands, LookAgainAndInstallRunOffTheMainThread) {
    write_text_file(dir / "places" / "fast-cars" / "mod.ini", "name = Fast Cars\n");
    // Has to be set before the press that starts the search. It points the search at the test's
    // folder, so what is found does not depend on the machine that runs the test.
    setenv("KORVANE_MOD_PLACES", (dir / "places").string().c_str(), 1);
    ASSERT_TRUE(on(Page::Mods, Item::AddMods));
    app.menu_activate(0);
    EXPECT_EQ(AppProbe(app).menu().page, Page::AddMods);
    if (AppProbe(app).content().mod_job.busy()) {  // nearly always: the search has its own thread
        const MenuLines lines = app.menu_items();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].second.label, "Looking for mods...");
    }
    wait_for_job(app);
    ASSERT_EQ(AppProbe(app).content().mod_sources.size(), 1u);
    ASSERT_TRUE(on(Page::AddMods, Item::LookAgain));
    app.menu_activate(0);
    wait_for_job(app);
    EXPECT_EQ(AppProbe(app).menu().toast, "Found 1 mod");
    // The mod folder holds a mod.ini and nothing to apply, so the installation is turned down by
    // name and the page stays open for another choice.
    ASSERT_TRUE(on(Page::AddMods, Item::ModSource));
    app.menu_activate(0);
    wait_for_job(app);
    EXPECT_EQ(AppProbe(app).menu().toast, "Can't add Fast Cars: it has no patches");
    EXPECT_EQ(AppProbe(app).menu().page, Page::AddMods);

    // The smallest IPS file there is: the header and the end mark with no records between them. It
    // counts as a patch, and that is all the installation asked for. The search is not repeated,
    // so the folder's contents are read when the mod is installed.
    write_text_file(dir / "places" / "fast-cars" / "cars.ips", std::string("PATCH") + "EOF");
    ASSERT_TRUE(on(Page::AddMods, Item::ModSource));
    app.menu_activate(0);
    wait_for_job(app);
    // rfind with position 0 tests whether the text begins with "Added ". The words between the
    // start and the hint are left open, and the toast is printed if the check fails.
    EXPECT_EQ(AppProbe(app).menu().toast.rfind("Added ", 0), 0u) << AppProbe(app).menu().toast;
    EXPECT_NE(AppProbe(app).menu().toast.find(": switch it on here"), std::string::npos);
    EXPECT_EQ(AppProbe(app).menu().page, Page::Mods);
    EXPECT_EQ(app.menu_items()[static_cast<size_t>(AppProbe(app).menu().cursor)].first, Item::Mod);
    // The variable belongs to the whole process, so it is taken away again for the tests that run
    // later.
    unsetenv("KORVANE_MOD_PLACES");
}

// A second player on a folder the first one holds finds mods but copies
// none into the first one's mods folder, nor unpacks a zip dropped there;
// the first one does both.
TEST_F(AppCommands, ASecondPlayerNeitherInstallsNorUnpacksMods) {
    App first;
    first.set_data_dir(dir.path());
    // The order of the two claims decides the roles: the first to claim keeps the files, and app,
    // on the same folder since SetUp, does not. Both are checked before anything else, since the
    // rest would mean nothing with the roles the other way round.
    first.claim_data_dir();
    app.claim_data_dir();
    ASSERT_TRUE(first.keeps_files());
    ASSERT_FALSE(app.keeps_files());
    const std::string patch = std::string("PATCH") + "EOF";
    write_text_file(dir / "places" / "fast-cars" / "mod.ini", "name = Fast Cars\n");
    write_text_file(dir / "places" / "fast-cars" / "cars.ips", patch);
    std::filesystem::create_directories(dir / "mods");
    // The archive is finished and closed before either player looks at the folder. It lies
    // directly in mods, which is where a user would drop it, and the listing below is taken with
    // it in place.
    Zip zip = create_zip(dir / "mods" / "Dropped.zip");
    ASSERT_TRUE(zip);
    ASSERT_TRUE(add_zip_entry(zip.get(), "snes.ips", std::span(reinterpret_cast<const uint8_t*>(patch.data()),
                                                                patch.size())));
    ASSERT_TRUE(save_zip(std::move(zip)));
    testing::EnvVar places("KORVANE_MOD_PLACES", (dir / "places").c_str());
    // The names in the folder before app does anything. Comparing whole listings later catches a
    // copied mod as well as an unpacked one, whatever it would be called.
    const std::vector<std::string> before = testing::folder_listing(dir / "mods");

    // Add Mods: the search, then the install.
    ASSERT_TRUE(on(Page::Mods, Item::AddMods));
    app.menu_activate(0);
    wait_for_job(app);
    ASSERT_EQ(AppProbe(app).content().mod_sources.size(), 1u);
    ASSERT_TRUE(on(Page::AddMods, Item::ModSource));
    app.menu_activate(0);
    // The refusal comes in the press itself, before any job is started, so there is no moment at
    // which a thread could begin to copy.
    EXPECT_FALSE(AppProbe(app).content().mod_job.busy());
    wait_for_job(app);
    EXPECT_EQ(AppProbe(app).menu().toast, "Not installed: another Korvane Player uses this data folder");
    EXPECT_EQ(AppProbe(app).menu().page, Page::AddMods);
    // The mods page's look at the folder.
    app.rescan_mods();
    EXPECT_TRUE(AppProbe(app).content().mods.empty());
    EXPECT_EQ(testing::folder_listing(dir / "mods"), before) << "nothing copied or unpacked";

    // The same look at the same folder, by the player that holds it, does unpack the archive; the
    // mod is named after the zip. This shows that the zip was good and that app held back because
    // of its role.
    first.rescan_mods();
    ASSERT_EQ(AppProbe(first).content().mods.size(), 1u);
    EXPECT_EQ(AppProbe(first).content().mods[0].id, "Dropped");
    // The list found by the second player is handed over, so the first one can install without a
    // search of its own. Both play on the same files, and the difference lies in who may write.
    AppProbe(first).content().mod_sources = AppProbe(app).content().mod_sources;
    AppProbe(first).menu().page = Page::AddMods;
    AppProbe(first).menu().cursor = item_index(first.menu_items(), Item::ModSource);
    first.menu_activate(0);
    wait_for_job(first);
    EXPECT_EQ(AppProbe(first).menu().toast.rfind("Added ", 0), 0u) << AppProbe(first).menu().toast;
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The Shader line picks a folder (its first preset), Shader Preset a preset
// of the chosen folder.
TEST_F(AppCommands, ShaderChoicesOverFolders) {
    struct Case {
        Item item;
        const char* from;
        int dir;
        const char* to;
    };
    // The Shader line goes round in a ring: off, the top folder, a, A/b and off again, landing on
    // each folder's first preset in list order. So from off, Right gives B and Left gives A/b/D,
    // and from a/d Right leaves the folder at once. A preset that is not in the list counts as
    // off. Shader Preset turns within one folder: a/c to a/d and back.
    const Case cases[] = {
        {Item::Shader, "", 1, "B.slangp"},
        {Item::Shader, "", -1, "A/b/D.slangp"},
        {Item::Shader, "B.slangp", 1, "a/c.slangp"},
        {Item::Shader, "a/d.slangp", 1, "A/b/D.slangp"},  // a folder's later preset counts as the folder
        {Item::Shader, "B.slangp", -1, ""},
        {Item::Shader, "A/b/D.slangp", 0, ""},
        {Item::Shader, "gone/x.slangp", 1, "B.slangp"},
        {Item::ShaderPreset, "a/c.slangp", 1, "a/d.slangp"},
        {Item::ShaderPreset, "a/d.slangp", 0, "a/c.slangp"},
        {Item::ShaderPreset, "a/c.slangp", -1, "a/d.slangp"},
        {Item::ShaderPreset, "B.slangp", 1, "B.slangp"},          // alone at the top
        {Item::ShaderPreset, "gone/x.slangp", 1, "gone/x.slangp"},  // no preset in its folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + (c.item == Item::Shader ? " shader " : " preset ") +
                     std::to_string(c.dir));
        App fresh;
        fresh.set_data_dir(dir.path());
        AppProbe(fresh).settings().shader = c.from;
        AppProbe(fresh).menu().page = Page::Display;
        AppProbe(fresh).menu().cursor = item_index(fresh.menu_items(), c.item);
        ASSERT_GE(AppProbe(fresh).menu().cursor, 0);
        // The list is filled in by hand, so no shader files are needed, and its order is the order
        // in which the lines step. It is set after the folder and the cursor, just before the
        // press that reads it.
        AppProbe(fresh).view().shader_presets = {"B.slangp", "a/c.slangp", "a/d.slangp", "A/b/D.slangp"};
        fresh.menu_activate(c.dir);
        EXPECT_EQ(AppProbe(fresh).settings().shader, c.to);
        EXPECT_EQ(AppProbe(fresh).menu().toast, "");
    }
}

TEST_F(AppCommands, ShaderLinesWithoutPresets) {
    std::string error;
    // The wording depends on the machine: with librashader present the toast names the folder to
    // fill, without it the reason it could not be loaded. library_found runs first and fills
    // error, so the text can be used in the second branch.
    const std::string toast = ShaderChain::library_found(error)
                                  ? "No shaders: put slang shaders in " + (dir / "shaders").string()
                                  : "Shaders need librashader: " + error;
    AppProbe(app).settings().shader = "a/c.slangp";
    // Without presets this line has nothing to choose from and leaves the setting alone, so
    // nothing is written. The Shader line below can still go to off, and that change is saved;
    // both explain themselves with the same toast.
    ASSERT_TRUE(on(Page::Display, Item::ShaderPreset));
    app.menu_activate(1);
    EXPECT_EQ(AppProbe(app).menu().toast, toast);
    EXPECT_EQ(AppProbe(app).settings().shader, "a/c.slangp");
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));

    ASSERT_TRUE(on(Page::Display, Item::Shader));
    // Cleared so that the second press has to set the message itself and cannot pass on the one
    // from the first.
    AppProbe(app).menu().toast.clear();
    app.menu_activate(1);
    EXPECT_EQ(AppProbe(app).menu().toast, toast);
    EXPECT_EQ(AppProbe(app).settings().shader, "");  // a preset that is not there is switched off
    Settings saved;
    ASSERT_TRUE(load_settings(dir / "config.ini", saved));
    EXPECT_EQ(saved.shader, "");
}

// Opening the page is what looks through the folder, so presets added while the program runs show
// up on the next visit. The ending is matched whatever its case, and the name is kept relative to
// the shaders folder. An empty file will do: the contents are not needed for the list.
TEST_F(AppCommands, DisplayRescansThePresets) {
    write_text_file(dir / "shaders" / "crt" / "Soft.SLANGP", "");
    ASSERT_TRUE(on(Page::Options, Item::Display));
    app.menu_activate(0);
    EXPECT_EQ(AppProbe(app).view().shader_presets, std::vector<std::string>{"crt/Soft.SLANGP"});
}

TEST_F(AppCommands, HdPackChoices) {
    ASSERT_TRUE(on(Page::Display, Item::HdPack));
    app.menu_activate(1);
    EXPECT_EQ(AppProbe(app).menu().toast, "No HD tile packs: put one in " + (dir / "hd-packs").string());
    EXPECT_EQ(AppProbe(app).settings().hd_pack, "");

    // The folders appear while the cursor already stands on the line, and the next press finds
    // them without the page being opened again. They are made in reverse order to show that the
    // choice goes by name: from off, Right gives alpha and Left beta, and a press on beta, the
    // last, returns to off.
    std::filesystem::create_directories(dir / "hd-packs" / "beta");
    std::filesystem::create_directories(dir / "hd-packs" / "alpha");
    struct Case {
        const char* from;
        int dir;
        const char* to;
    };
    const Case cases[] = {{"", 1, "alpha"}, {"", -1, "beta"}, {"beta", 0, ""}, {"missing", 1, "alpha"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.dir));
        AppProbe(app).settings().hd_pack = c.from;
        app.menu_activate(c.dir);
        EXPECT_EQ(AppProbe(app).settings().hd_pack, c.to);
        Settings saved;
        ASSERT_TRUE(load_settings(dir / "config.ini", saved));
        EXPECT_EQ(saved.hd_pack, c.to);
    }
}

TEST_F(AppCommands, DumpTilesTogglesTheDumperAndToastsItsTotal) {
    ASSERT_TRUE(on(Page::Display, Item::DumpTiles));
    EXPECT_FALSE(AppProbe(app).tiles_wanted());
    app.menu_activate(0);
    ASSERT_TRUE(AppProbe(app).view().tile_dumper);
    EXPECT_TRUE(AppProbe(app).tiles_wanted());
    EXPECT_EQ(AppProbe(app).menu().toast, "Writing each new tile to " + (dir / "hd-dump").string());
    EXPECT_EQ(app.menu_items()[static_cast<size_t>(AppProbe(app).menu().cursor)].second.value, "On");
    // The count is set by hand, as no frames are drawn here. The closing message has to take it
    // before the dumper is destroyed.
    AppProbe(app).view().tile_dumper->written = 7;  // over many frames
    app.menu_activate(-1);
    EXPECT_FALSE(AppProbe(app).view().tile_dumper);
    EXPECT_EQ(AppProbe(app).menu().toast, "7 tiles in " + (dir / "hd-dump").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
}

// The cursor can move off a field while it is still taking text, for example with the mouse.
// Pressing another line must first finish the field and save it, then do its own step.
TEST_F(AppCommands, PressingAnotherLineEndsTyping) {
    ASSERT_TRUE(on(Page::OnlinePlay, Item::Address));
    app.menu_activate(0);
    ASSERT_TRUE(AppProbe(app).menu().typing);
    app.handle_address_typing(text_event("peer"));
    AppProbe(app).menu().cursor = item_index(app.menu_items(), Item::InputDelay);
    ASSERT_GE(AppProbe(app).menu().cursor, 0);
    app.menu_activate(1);
    EXPECT_FALSE(AppProbe(app).menu().typing);
    Settings saved;
    ASSERT_TRUE(load_settings(dir / "config.ini", saved));
    EXPECT_EQ(saved.online_address, "peer");
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Stands in for a check of real files. complete decides which versions the App offers, in the
// order given, and a test with more than one makes the revision line appear. The single check
// entry is the same for any list and points into a table that outlives the report.
leland::RomsetReport report_of(std::vector<leland::GameVersion> versions) {
    leland::RomsetReport report;
    report.opened = true;
    report.complete = std::move(versions);
    report.checks.push_back({&leland::kKorvaneRev4[0], leland::RomStatus::Ok, "x"});
    return report;
}

// Adds a running machine to the fixture, from a blank romset, so that no game files are needed.
// That makes saving states, launch screen, ticking and online sessions possible. SDL's events are
// started because tick() reads the queue.
class AppCommandsPlaying : public AppCommands {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so a test never meets an App
        // without a machine. TearDown runs all the same and takes the variable away.
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
        setenv("KORVANE_NET_LOCAL", "1", 1);
        AppCommands::SetUp();
        ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4),
                                     report_of({leland::GameVersion::Rev4})));
        AppProbe(app).settings().online_port = 0;  // any free port
    }
    void TearDown() override { unsetenv("KORVANE_NET_LOCAL"); }
    // The ASSERT leaves this helper alone and not the test that called it. After a missing line
    // the test goes on, and its next expectation shows the failure.
    void press(Page p, Item item) {
        ASSERT_TRUE(on(p, item));
        app.menu_activate(0);
    }
};

// Host and Leave on the ONLINE PLAY page, and what online play refuses.
TEST_F(AppCommandsPlaying, HostLeaveAndTheOnlineRefusals) {
    press(Page::OnlinePlay, Item::Host);
    ASSERT_TRUE(app.online());
    EXPECT_TRUE(AppProbe(app).online().net_host);

    struct Refusal {
        const char* name;
        std::function<void()> act;
        const char* toast;
    };
    const double speed = AppProbe(app).settings().speed_percent;
    // With one complete version the Gameplay page has no revision line, and the press in the third
    // row could not find it. The second version is there to make the line appear.
    AppProbe(app).content().romset_report =
        std::make_unique<leland::RomsetReport>(report_of({leland::GameVersion::Rev4, leland::GameVersion::Rev3}));
    const Refusal refusals[] = {
        {"speed key", [&] { app.handle(Action::Speed); }, "Not during online play"},
        {"game speed", [&] { press(Page::Gameplay, Item::GameSpeed); }, "Not during online play"},
        {"revision", [&] { press(Page::Gameplay, Item::ArcadeRevision); }, "Leave online play to change revision"},
        {"time trial", [&] { app.launch_press(1); }, "Time Trial isn't available online"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Two rows expect the same words, so the toast is emptied before each. The page is closed
        // as well, which gives the key and the launch entry the state they have during play.
        AppProbe(app).menu().toast.clear();
        AppProbe(app).menu().page = MenuPage::None;
        r.act();
        EXPECT_EQ(AppProbe(app).menu().toast, r.toast);
        // A refusal has to leave things as they were: the speed is compared after each row, and
        // the session must still be there.
        EXPECT_EQ(AppProbe(app).settings().speed_percent, speed);
        EXPECT_TRUE(app.online());
    }
    // The mod lines are disabled online: a press does nothing.
    AppProbe(app).menu().page = Page::Mods;
    for (const auto& line : app.menu_items())
        if (line.first == Item::Mod || line.first == Item::AddMods) {
            EXPECT_FALSE(line.second.enabled);
        }

    press(Page::OnlinePlay, Item::Leave);
    // Leaving ends the session but does not remove it at once. The object stays, in the ended
    // state, until the next net_update clears it away; after that the App counts as offline.
    EXPECT_EQ(AppProbe(app).online().net_session->state(), net::SessionState::ended);
    app.net_update(SDL_GetTicksNS());
    EXPECT_FALSE(app.online());
}

// An empty slot on the Load State line: Left/Right still pick another slot
// from that line, and only loading it is refused, with a toast.
TEST_F(AppCommandsPlaying, LoadStateChangesTheSlotAndRefusesAnEmptyOne) {
    press(Page::Paused, Item::SaveState);  // slot 1 holds a state
    ASSERT_EQ(AppProbe(app).menu().toast, "Saved to slot 1");
    ASSERT_TRUE(on(Page::Paused, Item::LoadState));
    // The place of the line is kept so that the moves below can be compared with it. Going up one
    // and down one comes back here only if the line is not skipped.
    const int32_t line = AppProbe(app).menu().cursor;
    app.menu_activate(1);
    EXPECT_EQ(AppProbe(app).menu().slot, 2);
    app.menu_activate(0);
    EXPECT_EQ(AppProbe(app).menu().toast, "Slot 2 is empty");
    EXPECT_EQ(AppProbe(app).menu().page, Page::Paused);
    app.menu_activate(-1);  // from the empty slot's line, back to slot 1
    EXPECT_EQ(AppProbe(app).menu().slot, 1);
    app.menu_move(-1);
    app.menu_move(1);
    EXPECT_EQ(AppProbe(app).menu().cursor, line) << "the line can be chosen with an empty slot";
    // The slot is set directly to one that was never written. The same two moves must give the
    // same place as with the filled slot 1.
    AppProbe(app).menu().slot = 3;
    app.menu_move(-1);
    app.menu_move(1);
    EXPECT_EQ(AppProbe(app).menu().cursor, line);
    // Back to the slot that holds a state. A load that succeeds closes the menu so that play goes
    // on, while the refusal above left the page open.
    AppProbe(app).menu().slot = 1;
    app.menu_activate(0);
    EXPECT_EQ(AppProbe(app).menu().toast, "Loaded slot 1");
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
}

// Rewind online is refused with the speed key's toast, once per press.
TEST_F(AppCommandsPlaying, RewindOnlineSaysNoOncePerPress) {
    AppProbe(app).settings().rewind = true;
    AppProbe(app).settings().vsync = true;  // no pacing wait
    AppProbe(app).settings().frame_limit = FrameLimit::Screen;
    press(Page::OnlinePlay, Item::Host);
    ASSERT_TRUE(app.online());
    app.close_menu();
    // As the notes at the ticks show, a count of 2 lasts for two of them and stands for one held
    // press. The third tick finds none, which ends the press, so the count of 1 after it is a new
    // press and is answered again.
    AppProbe(app).sched().rewind_count = 2;
    app.tick();
    EXPECT_EQ(AppProbe(app).menu().toast, "Not during online play");
    AppProbe(app).menu().toast.clear();
    app.tick();  // the same press, held
    EXPECT_TRUE(AppProbe(app).menu().toast.empty());
    app.tick();  // released
    AppProbe(app).sched().rewind_count = 1;
    app.tick();
    EXPECT_EQ(AppProbe(app).menu().toast, "Not during online play");
}

// Losing the focus pauses an offline game; online, where nothing can pause,
// it opens no page.
TEST_F(AppCommandsPlaying, AFocusLossPausesOnlyOffline) {
    AppProbe(app).settings().pause_unfocused = true;
    AppProbe(app).settings().vsync = true;
    AppProbe(app).settings().frame_limit = FrameLimit::Screen;
    SDL_Event lost{};
    lost.type = SDL_EVENT_WINDOW_FOCUS_LOST;
    // Online comes first and is shut down at the end of its round, so the second round runs the
    // same App offline. The event goes through SDL's queue, the way a real one would, and tick()
    // picks it up.
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        if (online) press(Page::OnlinePlay, Item::Host);
        ASSERT_EQ(app.online(), online);
        app.close_menu();
        ASSERT_TRUE(SDL_PushEvent(&lost));
        app.tick();
        EXPECT_EQ(AppProbe(app).menu().page, online ? Page::None : Page::Paused);
        if (online) app.net_shutdown();
    }
}

// The disabled line can be reached but does nothing when pressed. Once an address is set, the
// press starts a session as the guest. Nobody has to answer at the other end, since the test looks
// no further than the start.
TEST_F(AppCommandsPlaying, JoinNeedsAnAddressAndTakesTheTypedOne) {
    ASSERT_TRUE(on(Page::OnlinePlay, Item::Join));
    app.menu_activate(0);  // disabled without an address
    EXPECT_FALSE(app.online());
    AppProbe(app).settings().online_address = "127.0.0.1:9";
    press(Page::OnlinePlay, Item::Join);
    ASSERT_TRUE(app.online());
    EXPECT_FALSE(AppProbe(app).online().net_host);
}

TEST_F(AppCommandsPlaying, ArcadeRevisionWithOneAndThreeVersions) {
    AppProbe(app).settings().game_version = "korvane";
    EXPECT_FALSE(on(Page::Gameplay, Item::ArcadeRevision));  // one version: no line
    // Called directly, as there is no line to press. With a single version there is nowhere to go,
    // so the setting keeps its name and the page stays open.
    AppProbe(app).choose_revision(1);
    EXPECT_EQ(AppProbe(app).settings().game_version, "korvane");
    EXPECT_EQ(AppProbe(app).menu().page, Page::Gameplay);

    // The order of the list is the order of the line. Rev4 is in use and stands first, so Left
    // goes round to MileKit at the end. The choice is kept as the name of the set, and taking it
    // closes the menu.
    AppProbe(app).content().romset_report = std::make_unique<leland::RomsetReport>(
        report_of({leland::GameVersion::Rev4, leland::GameVersion::Rev3, leland::GameVersion::MileKit}));
    ASSERT_TRUE(on(Page::Gameplay, Item::ArcadeRevision));
    app.menu_activate(-1);  // from rev 4 back round to the last
    EXPECT_EQ(AppProbe(app).settings().game_version, leland::game_set(leland::GameVersion::MileKit).name);
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
    Settings saved;
    ASSERT_TRUE(load_settings(dir / "config.ini", saved));
    EXPECT_EQ(saved.game_version, AppProbe(app).settings().game_version);
}

// Each pass keeps the hit areas of what it drew: the menu's rows, the launch
// board's entries, or none.
TEST_F(AppCommandsPlaying, RenderKeepsTheHitAreasOfWhatItDrew) {
    SDL_Surface* surface = SDL_CreateSurface(1280, 960, SDL_PIXELFORMAT_XRGB8888);
    ASSERT_TRUE(surface);
    // A software renderer draws into a surface in memory, so the pass runs in full without a
    // window.
    AppProbe(app).view().renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_TRUE(AppProbe(app).view().renderer);
    AppProbe(app).view().overlay = std::make_unique<Overlay>(AppProbe(app).view().renderer);
    auto* board = AppProbe(app).arcade();
    board->master_ram[0x3E] = 1;  // attract mode: the launch screen

    struct Case {
        const char* name;
        Page page;
        bool board;
        size_t menu_hits;  // SIZE_MAX: one per line of the page
        size_t launch_hits;
    };
    const Case cases[] = {
        {"launch screen", Page::None, false, 0, 8},
        {"paused menu", Page::Paused, false, SIZE_MAX, 0},
        {"options as a board", Page::Options, true, SIZE_MAX, 0},
    };
    // The rows run in sequence on one App, and each pass must also empty the list it does not use:
    // the paused menu has to drop the eight launch entries that the row before it left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.open_menu(c.page, c.board);
        app.render();
        EXPECT_EQ(AppProbe(app).menu().menu_hits.size(),
                  c.menu_hits == SIZE_MAX ? app.menu_items().size() : c.menu_hits);
        EXPECT_EQ(AppProbe(app).menu().launch_hits.size(), c.launch_hits);
    }
    // In play, with the hint bar only: no areas at all.
    app.close_menu();
    board->master_ram[0x3E] = 0;
    app.render();
    EXPECT_TRUE(AppProbe(app).menu().menu_hits.empty());
    EXPECT_TRUE(AppProbe(app).menu().launch_hits.empty());

    // Taken down in the reverse order of how they were built: the overlay uses the renderer, and
    // the renderer draws into the surface. The App's pointer is cleared so that it does not keep
    // the address of a destroyed renderer.
    AppProbe(app).view().overlay.reset();
    SDL_DestroyRenderer(AppProbe(app).view().renderer);
    AppProbe(app).view().renderer = nullptr;
    SDL_DestroySurface(surface);
}

// Overlays that would draw text in the same place: the later one moves clear
// of the earlier. Each picture is checked by its hash (tests/app/data/
// pictures.txt); with KORVANE_TEST_SHOTS naming a folder it is kept there.
TEST_F(AppCommandsPlaying, OverlaysKeepClearOfEachOther) {
    auto* board = AppProbe(app).arcade();
    AppProbe(app).settings().show_hud = true;
    AppProbe(app).settings().ui_hints = true;
    // Fixed rates give the statistics the same text on every machine. Measured ones would change
    // the letters, and with them the hash of the picture.
    AppProbe(app).sched().display_fps = AppProbe(app).sched().game_fps = 60.0;
    struct Case {
        const char* name;
        int w;
        int h;
        bool attract;  // the launch board
        bool tag;      // the view was just switched
        const char* toast;
        Page page;
    };
    const Case cases[] = {
        {"stats-tag-hints", 1280, 960, false, true, "Saved to slot 1", Page::None},  // each below the one before
        {"stats-launch-board", 1280, 960, true, false, nullptr, Page::None},         // the board below the statistics
        {"stats-narrow", 640, 960, false, false, nullptr, Page::None},               // the statistics inside the output
        {"stats-wide-short", 1900, 300, true, false, nullptr, Page::None},  // the statistics give way to the board
        {"tag-over-display", 1280, 960, false, true, nullptr, Page::Display},  // the tag over the page, not under it
    };
    const auto golden = testing::golden_pictures();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Surface* surface = SDL_CreateSurface(c.w, c.h, SDL_PIXELFORMAT_XRGB8888);
        ASSERT_TRUE(surface);
        AppProbe(app).view().renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_TRUE(AppProbe(app).view().renderer);
        AppProbe(app).view().overlay = std::make_unique<Overlay>(AppProbe(app).view().renderer);
        board->master_ram[0x3E] = c.attract ? 1 : 0;
        // The tag shows for a while after a switch, so the present time brings it up and 0 keeps
        // it away. Both values are written, since the rows share one App.
        AppProbe(app).menu().view_switched_ns = c.tag ? SDL_GetTicksNS() : 0;
        AppProbe(app).menu().toast.clear();
        if (c.toast) app.show_toast(c.toast);
        const bool original = c.page == Page::Display;  // Right on View: the original picture
        AppProbe(app).settings().original_view = original;
        if (c.page != Page::None) app.open_menu(c.page, false);
        else app.close_menu();
        app.render();
        // Drawing commands may still be queued. They have to reach the surface before its pixels
        // are read directly below.
        SDL_FlushRenderer(AppProbe(app).view().renderer);
        Overlay& overlay = *AppProbe(app).view().overlay;
        if (c.attract) {
            // The statistics keep to their share; the board has the rest.
            EXPECT_LE(overlay.taken_bottom(), 0.4f * static_cast<float>(c.h) + 8.0f);
            // For the output of 300 rows the two limits are 0.4 x 300 + 8 = 128 at the most for
            // the statistics and 0.55 x 300 = 165 at the least for the board.
            EXPECT_GE(overlay.canvas_scale * 720.0f, 0.55f * static_cast<float>(c.h));
        }
        if (c.tag) {
            // The tag's letters in their own colour: nothing was drawn over them.
            const SDL_FRect area = c.page != Page::None ? overlay.menu_tag_area(original) : overlay.view_tag_area(original);
            const uint32_t ink = original ? 0xffdc5au : 0x78dcffu;
            size_t inked = 0;
            // The loops stop at the surface's edge as well as at the area's, so an area that
            // reaches past the picture reads no memory outside it. pitch counts bytes and a pixel
            // takes four, hence the division. The top byte is masked off, as the format does not
            // use it.
            for (int y = static_cast<int>(area.y); y < static_cast<int>(area.y + area.h) && y < c.h; ++y)
                for (int x = static_cast<int>(area.x); x < static_cast<int>(area.x + area.w) && x < c.w; ++x) {
                    const uint32_t px = static_cast<const uint32_t*>(surface->pixels)[y * surface->pitch / 4 + x];
                    inked += (px & 0xffffffu) == ink;
                }
            // More than a hundred pixels of the exact colour means that letters are visible.
            // Smoothed edges have mixed colours and do not count.
            EXPECT_GT(inked, 100u);
        }
        // FNV-1a over 64 bits: each byte is mixed in by xor, then the hash is multiplied. It goes
        // row by row over the w * 4 bytes in use, so that padding at the end of a row cannot
        // change the result.
        uint64_t hash = 0xcbf29ce484222325ull;
        for (int y = 0; y < surface->h; ++y) {
            const uint8_t* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
            for (int x = 0; x < surface->w * 4; ++x) hash = (hash ^ row[x]) * 0x100000001b3ull;
        }
        char hex[32];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        // Kept before the comparison, so the picture of a failing case is there to look at. The
        // hash is part of the file name, which tells pictures of the same case apart.
        if (const char* keep = std::getenv("KORVANE_TEST_SHOTS")) {
            std::filesystem::create_directories(keep);
            SDL_SaveBMP(surface, (std::filesystem::path(keep) / (std::string(c.name) + "-" + hex + ".bmp")).c_str());
        }
        const auto it = golden.find(c.name);
        // A case without an entry fails just like one with another hash, and the test for the end
        // comes first, so a missing entry is not read. The message gives the new hash.
        EXPECT_TRUE(it != golden.end() && it->second == hash) << c.name << " " << hex;
        AppProbe(app).view().overlay.reset();
        SDL_DestroyRenderer(AppProbe(app).view().renderer);
        AppProbe(app).view().renderer = nullptr;
        SDL_DestroySurface(surface);
    }
}

// A message over a menu page stays near the top centre with the statistics
// on, where it is with them off: the page dims them, so they hold nothing off.
TEST_F(AppCommandsPlaying, AMessageOverAPageKeepsItsPlaceWithTheStatistics) {
    AppProbe(app).sched().display_fps = AppProbe(app).sched().game_fps = 60.0;
    const std::string message = "No HD tile packs: put one in " + (dir / "hd-packs").string();
    struct Case {
        const char* name;
        Page page;
        int h;
        float menu_size;
    };
    const Case cases[] = {
        {"paused, 720 rows", Page::Paused, 720, 1.0f},
        {"paused, 960 rows", Page::Paused, 960, 1.0f},
        {"display at menu size 75", Page::Display, 960, 0.75f},  // a tall page that leaves the top free
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Surface* surface = SDL_CreateSurface(1280, c.h, SDL_PIXELFORMAT_XRGB8888);
        ASSERT_TRUE(surface);
        AppProbe(app).view().renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_TRUE(AppProbe(app).view().renderer);
        AppProbe(app).view().overlay = std::make_unique<Overlay>(AppProbe(app).view().renderer);
        Overlay& overlay = *AppProbe(app).view().overlay;
        overlay.ui_scale = c.menu_size;
        app.open_menu(c.page, false);
        // Draws the same page and message with the statistics off or on and gives back where the
        // message went. The rectangle is returned by value, so the first one outlasts the second
        // render. The toast is shown anew each time and cannot have run out.
        auto toast_area = [&](bool stats) {
            AppProbe(app).settings().show_hud = stats;
            app.show_toast(message);
            app.render();
            return overlay.taken.back();  // the toast is the last text drawn
        };
        const SDL_FRect alone = toast_area(false);
        const SDL_FRect with_stats = toast_area(true);
        // The distance from the top grows with the text scale, so the expected place is worked out
        // from it and not fixed in pixels. The values are compared exactly, since both renders
        // must go through the same calculation.
        EXPECT_EQ(alone.y, 16.0f * overlay.text_scale()) << "near the top without the statistics";
        EXPECT_EQ(with_stats.y, alone.y);
        EXPECT_EQ(with_stats.x, alone.x);
        // The page's box from the second render. The message must end at or above its upper edge;
        // together with the equal y this shows that it neither moved down nor covers the page.
        const SDL_FRect page = overlay.menu_box;
        EXPECT_LE(with_stats.y + with_stats.h, page.y) << "above the page, not over its footer";
        AppProbe(app).view().overlay.reset();
        SDL_DestroyRenderer(AppProbe(app).view().renderer);
        AppProbe(app).view().renderer = nullptr;
        SDL_DestroySurface(surface);
    }
}

// An idle launch screen has given the picture back to the game: a click
// wakes it without pressing anything, motion does nothing.
TEST_F(AppCommandsPlaying, AnIdleLaunchScreenWakesOnAClickOnly) {
    AppProbe(app).arcade()->master_ram[0x3E] = 1;
    ASSERT_TRUE(app.launch_screen());
    // The areas are made by hand, one for each of the eight entries. Exit lies under the pointer
    // because its effect is easy to see: if the waking click also pressed the entry, running would
    // turn false.
    AppProbe(app).menu().launch_hits.assign(8, SDL_FRect{0, 0, 0, 0});
    AppProbe(app).menu().launch_hits[7] = {0, 0, 100, 100};  // Exit under the pointer
    AppProbe(app).menu().launch_idle = true;
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    motion.motion.x = motion.motion.y = 50;
    motion.motion.xrel = 3;
    app.handle_mouse(motion);
    EXPECT_TRUE(AppProbe(app).menu().launch_idle);
    EXPECT_EQ(AppProbe(app).menu().launch_cursor, 0);
    SDL_Event click{};
    click.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.x = click.button.y = 50;
    app.handle_mouse(click);
    EXPECT_FALSE(AppProbe(app).menu().launch_idle);
    EXPECT_EQ(AppProbe(app).menu().launch_cursor, 0);
    EXPECT_TRUE(AppProbe(app).sched().running);
    // The same two events as before, now on an awake screen. Motion moves the choice to entry 7,
    // and the click then ends the program, which shows that the first click was held back by the
    // idle state alone.
    app.handle_mouse(motion);  // awake: the pointer picks the entry
    EXPECT_EQ(AppProbe(app).menu().launch_cursor, 7);
    app.handle_mouse(click);
    EXPECT_FALSE(AppProbe(app).sched().running);
}

// ADD MODS is laid out while the search runs; when it ends with nothing
// found, the line under the cursor has become text: the cursor moves to the
// first line that can be chosen. A line merely disabled keeps the cursor.
TEST_F(AppCommands, TheCursorLeavesALineThatBecameText) {
    // The folder exists but is empty, so the search ends with nothing found, whatever else the
    // machine holds.
    std::filesystem::create_directories(dir / "places");
    setenv("KORVANE_MOD_PLACES", (dir / "places").string().c_str(), 1);
    ASSERT_TRUE(on(Page::Mods, Item::AddMods));
    app.menu_activate(0);
    // The first half of the test needs the page as it looks during the search, so the job must
    // still be running here.
    ASSERT_TRUE(AppProbe(app).content().mod_job.busy());
    AppProbe(app).follow_page_lines();
    ASSERT_EQ(app.menu_items()[static_cast<size_t>(AppProbe(app).menu().cursor)].first, Item::LookAgain);
    wait_for_job(app);
    AppProbe(app).follow_page_lines();
    const MenuLines lines = app.menu_items();
    ASSERT_EQ(lines[1].first, Item::Info);
    EXPECT_EQ(lines[static_cast<size_t>(AppProbe(app).menu().cursor)].first, Item::LookAgain);
    unsetenv("KORVANE_MOD_PLACES");

    // Emptying the address disables Join under the cursor; the lines stay.
    AppProbe(app).settings().online_address = "10.0.0.1";
    ASSERT_TRUE(on(Page::OnlinePlay, Item::Join));
    AppProbe(app).follow_page_lines();
    const int32_t before = AppProbe(app).menu().cursor;
    // The setting is cleared directly, without typing, so that the disabled line is the one thing
    // that changes between the two calls. The lines keep their number and order, and the cursor
    // must not move.
    AppProbe(app).settings().online_address.clear();
    AppProbe(app).follow_page_lines();
    EXPECT_EQ(AppProbe(app).menu().cursor, before);
}

}  // namespace
}  // namespace korvane
