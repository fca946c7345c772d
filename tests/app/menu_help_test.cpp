// Help texts and bar levels of the menu items.
#include <gtest/gtest.h>

#include "app/menu_help.h"
#include "tests/app/menu_fixture.h"

namespace korvane {
namespace {

using namespace menu_test;
using I = MenuItem;

// Checks item_help and item_level against tables of expected results. Help is either one fixed
// text for an item or a text that follows the facts, such as the edition, the track's one-way bit
// or a mod's description. Levels come from Settings alone: a bar's fill from 0 to 1, or -1 for an
// item without a bar. OneRowForEveryItem checks the table behind the help texts, which the other
// tests reach only through item_help. Each test builds its own facts from the fixtures, so they
// can run in any order.
TEST(MenuHelp, Texts) {
    const Settings s = fixture_settings();
    const MenuFacts f = arcade_facts(s);
    struct Case {
        int item;
        const char* help;
    };
    // Items go by number, so an item that moves in the enum shows up as a wrong text. -1 lies
    // before the first item and has to give an empty text instead of being used as an index.
    const Case cases[] = {
        {0, ""},
        {1, ""},
        {2, ""},
        {3, "Display, sound, controls and more"},
        {5, ""},
        {12, ""},
        {14, "Original is the game's own picture; Enhanced uses the settings below (F1)"},
        {15, "Integer keeps every pixel the same size"},
        {26, "Cabinet sounds like the arcade's speaker; Clean is the plain mix"},
        {33, "Also F11 or Alt+Enter"},
        {39, "Steer with the stick, the gyro or the trackpad"},
        {43, "Choose, then press a button on that player's controller"},
        {45, "Choose, then press a button on that player's controller"},
        {56, "Sign in and earn achievements"},
        {58, "Your RetroAchievements account"},
        {59, "Your RetroAchievements account"},
        {66, "More delay hides a slow connection; less feels quicker"},
        {71, "Copy mods from a USB stick, an SD card or Downloads"},
        {74, "Choose, then press the new key or button"},
        {80, "Choose, then press the new key or button"},
        {81, "Put every key or button back as it was"},
        {82, "The eight tracks of the arcade game"},
        {83, "Reverse runs the track the other way round"},
        {84, "Four laps alone in a stock truck: the clock starts at the green light"},
        {88, "Back to the main menu"},
        {89, "Back to the page before"},
        {90, ""},
        {-1, ""},
    };
    // The last argument is the index of a mod, which the ModLines test varies.
    for (const Case& c : cases) EXPECT_EQ(item_help(f, static_cast<I>(c.item), 0), c.help) << c.item;
}

// Each row names its item: every item has exactly one, and none names an
// item outside the list, whatever order the rows stand in.
TEST(MenuHelp, OneRowForEveryItem) {
    // Counts rows instead of marking them, so a doubled row fails as well as a missing one.
    std::vector<int> rows(kMenuItemCount, 0);
    for (const HelpRow& row : help_rows()) {
        const int32_t item = static_cast<int32_t>(row.item);
        // An ASSERT, because the number indexes the vector on the next line and a bad one has to
        // stop the test first.
        ASSERT_TRUE(item >= 0 && item < kMenuItemCount) << item;
        ++rows[static_cast<size_t>(item)];
        EXPECT_NE(row.text == nullptr, row.follows == nullptr) << item;  // a text or a follower, not both
    }
    for (int32_t item = 0; item < kMenuItemCount; ++item) EXPECT_EQ(rows[static_cast<size_t>(item)], 1) << item;
}

TEST(MenuHelp, TextsThatFollowTheState) {
    const Settings s = fixture_settings();
    MenuFacts snes = snes_facts(s);
    EXPECT_EQ(item_help(snes, I::Track, 0), "The sixteen tracks of the home version");
    snes.trial.track = 2;
    // Bit n of the mask says that track n can be raced in reverse. This clears bit 2 alone, 0xFFFF
    // & ~4 = 0xFFFB, so track 2 runs one way while track 3 keeps the usual text.
    snes.trial.reverse_races = 0xFFFF & ~(1u << 2);
    EXPECT_EQ(item_help(snes, I::Direction, 0), "This track only runs one way");
    snes.trial.track = 3;
    EXPECT_EQ(item_help(snes, I::Direction, 0), "Reverse runs the track the other way round");
}

TEST(MenuHelp, ModLines) {
    const Settings s = fixture_settings();
    // One mod for each step of the fallback: a description hides the author, an author alone gives
    // "By Kim.", and with neither the plain sentence is left.
    std::vector<ModInfo> mods(3);
    mods[0].description = "Harder trucks";
    mods[0].author = "Kim";
    mods[1].author = "Kim";
    MenuFacts f = arcade_facts(s);
    f.mods = mods;
    struct Case {
        int index;
        const char* help;
    };
    // Index 3 is one past the last mod and -1 is before the first; both get the same text as a mod
    // with no description or author.
    const Case cases[] = {
        {0, "Harder trucks"},
        {1, "By Kim. Switching it restarts the game"},
        {2, "Switching it restarts the game"},
        {3, "Switching it restarts the game"},
        {-1, "Switching it restarts the game"},
    };
    for (const Case& c : cases) EXPECT_EQ(item_help(f, I::Mod, c.index), c.help) << c.index;
}

TEST(MenuHelp, Levels) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to a plain function pointer.
        void (*set)(Settings&);
        MenuItem item;
        float level;
    };
    // A level is the value's place in its range: brightness 0 lies halfway between -50 and 50 and
    // gives 0.5. Sensitivity gives 0.5 at 125, although halfway between 10 and 400 is 205, so its
    // bar does not run straight between those two.
    const Case cases[] = {
        {"brightness -50", [](Settings& s) { s.enhanced.brightness = -50; }, I::Brightness, 0.0f},
        {"brightness 50", [](Settings& s) { s.enhanced.brightness = 50; }, I::Brightness, 1.0f},
        {"brightness 0", [](Settings& s) { s.enhanced.brightness = 0; }, I::Brightness, 0.5f},
        {"sensitivity 400", [](Settings& s) { s.steer_sensitivity = 400; }, I::SteerSensitivity, 1.0f},
        {"sensitivity 10", [](Settings& s) { s.steer_sensitivity = 10; }, I::SteerSensitivity, 0.0f},
        {"sensitivity 125", [](Settings& s) { s.steer_sensitivity = 125; }, I::SteerSensitivity, 0.5f},
        {"scanlines 35", [](Settings& s) { s.enhanced.scanlines = 35; }, I::Scanlines, 0.35f},
        {"contrast 150", [](Settings& s) { s.enhanced.contrast = 150; }, I::Contrast, 1.0f},
        {"colour 100", [](Settings& s) { s.enhanced.saturation = 100; }, I::Colour, 0.5f},
        {"menu size 200", [](Settings& s) { s.ui_scale = 200; }, I::MenuSize, 1.0f},
        {"menu size 75", [](Settings& s) { s.ui_scale = 75; }, I::MenuSize, 0.0f},
        {"gamma 200", [](Settings& s) { s.enhanced.gamma = 200; }, I::Gamma, 1.0f},
        {"gamma 125", [](Settings& s) { s.enhanced.gamma = 125; }, I::Gamma, 0.5f},
        {"volume 80", [](Settings& s) { s.audio_volume = 80; }, I::Volume, 0.8f},
        {"rumble 0", [](Settings& s) { s.rumble = 0; }, I::Rumble, 0.0f},
        {"no bar: game speed", [](Settings&) {}, I::GameSpeed, -1.0f},
        {"no bar: back", [](Settings&) {}, I::Back, -1.0f},
        {"no bar: info", [](Settings&) {}, I::Info, -1.0f},
    };
    for (const Case& c : cases) {
        // New settings for each case, so no change carries over to the next.
        Settings s = fixture_settings();
        c.set(s);
        // Allows for rounding, as 0.35 and 0.8 have no exact binary form.
        EXPECT_FLOAT_EQ(item_level(s, c.item), c.level) << c.name;
    }
}

}  // namespace
}  // namespace korvane
