// Every page built from facts fixtures, line by line.
#include <gtest/gtest.h>

#include "tests/app/menu_fixture.h"

namespace korvane {
namespace {

using namespace menu_test;
using I = MenuItem;
using P = MenuPage;

// Feeds hand-built facts and settings to menu_items and compares the resulting lines with expected
// rows. page_rows gives a whole page, where order and flags count too; value_of gives the value of
// one item, for tables of cases that vary a single setting. The facts point to the test's
// Settings, so a test may change s after building f and the next call shows it. The last tests
// call the smaller functions behind the pages directly, such as item_index, snes_gas_keys and
// trial_key. Nothing is shared between tests.
TEST(MenuPages, NoMenuAndPagesOutsideTheListGiveNoLines) {
    const Settings s = fixture_settings();
    EXPECT_TRUE(page_rows(arcade_facts(s), P::None).empty());
    // 18 is one past the last page with a title in the next test, and -1 is below None. Both have
    // to give an empty page, not a read outside a table.
    EXPECT_TRUE(page_rows(arcade_facts(s), static_cast<P>(18)).empty());
    EXPECT_TRUE(page_rows(arcade_facts(s), static_cast<P>(-1)).empty());
}

// The title and the board name of a page have the same words, the title in capitals. Numbers
// without a page give an empty string for both; a null pointer would fail, as EXPECT_STREQ tells
// null from "".
TEST(MenuPages, TitlesAndBoardNames) {
    struct Case {
        int page;
        const char* title;
        const char* board;
    };
    const Case cases[] = {
        {0, "", ""},
        {1, "PAUSED", "Paused"},
        {8, "HOW TO PLAY", "How to Play"},
        {10, "CONTROLLER BUTTONS", "Controller Buttons"},
        {13, "RETROACHIEVEMENTS", "RetroAchievements"},
        {15, "TIME TRIAL", "Time Trial"},
        {16, "TIME TRIAL", "Time Trial"},
        {17, "BEST TIMES", "Best Times"},
        {18, "", ""},
    };
    for (const Case& c : cases) {
        // Compares the characters. EXPECT_EQ on two const char* would compare addresses.
        EXPECT_STREQ(page_title(static_cast<P>(c.page)), c.title) << c.page;
        EXPECT_STREQ(page_board_name(static_cast<P>(c.page)), c.board) << c.page;
    }
}

// The save line shows the slot's number and the load line what the slot holds, so the two values
// come from different facts. The Version line repeats edition_label as it stands.
TEST(MenuPages, Paused) {
    const Settings s = fixture_settings();
    MenuFacts f = arcade_facts(s);
    f.slot = 3;
    f.slot_label = "Empty";
    f.edition_label = "Arcade (rev 4)";
    const std::vector<Row> expected = {
        cmd(I::Resume, "Resume"),
        adj(I::SaveState, "Save State", "Slot 3"),
        adj(I::LoadState, "Load State", "Empty"),  // an empty slot is refused when loaded, not here
        cmd(I::Options, "Options"),
        cmd(I::HowToPlay, "How to Play"),
        adj(I::Version, "Version", "Arcade (rev 4)"),
        cmd(I::ControllerTest, "Controller Test"),
        cmd(I::ExitGame, "Exit Game"),
    };
    EXPECT_EQ(page_rows(f, P::Paused), expected);

    // A new label changes the value of the load line, at index 2, and leaves it enabled as before.
    f.slot_label = "2024-05-01 10:30";
    const std::vector<Row> lines = page_rows(f, P::Paused);
    EXPECT_EQ(lines[2], adj(I::LoadState, "Load State", "2024-05-01 10:30"));
}

// Loading, Running and Finished have to give the same page. The save, load, version and controller
// test lines are gone, and three trial commands take their place.
TEST(MenuPages, PausedInATimeTrialHasSevenLines) {
    const Settings s = fixture_settings();
    for (TrialState state : {TrialState::Loading, TrialState::Running, TrialState::Finished}) {
        MenuFacts f = arcade_facts(s);
        f.trial.state = state;
        // Restart Run is the RaceAgain item under another label; the results page calls it Race
        // Again. Code that acts on the item serves both.
        const std::vector<Row> expected = {
            cmd(I::Resume, "Resume"),
            cmd(I::RaceAgain, "Restart Run"),
            cmd(I::Options, "Options"),
            cmd(I::HowToPlay, "How to Play"),
            cmd(I::OtherTrack, "Choose Another Track"),
            cmd(I::EndTrial, "End Time Trial"),
            cmd(I::ExitGame, "Exit Game"),
        };
        EXPECT_EQ(page_rows(f, P::Paused), expected) << static_cast<int>(state);
    }
}

// Ten commands with no values, so no setting shows on this page. Their order is part of the check.
TEST(MenuPages, Options) {
    const Settings s = fixture_settings();
    const std::vector<Row> expected = {
        cmd(I::Display, "Display"),       cmd(I::Sound, "Sound"),
        cmd(I::Controls, "Controls"),     cmd(I::Players, "Players"),
        cmd(I::Gameplay, "Gameplay"),     cmd(I::OnlinePlay, "Online Play"),
        cmd(I::Mods, "Mods"),             cmd(I::RetroAchievements, "RetroAchievements"),
        cmd(I::HowToPlay, "How to Play"), back(),
    };
    EXPECT_EQ(page_rows(arcade_facts(s), P::Options), expected);
}

// Sets the display settings by hand so that no expected text hangs on a default. Fullscreen and
// Dump Tiles come from the facts, the other values from the settings.
TEST(MenuPages, DisplayWithAShaderInAFolder) {
    Settings s = fixture_settings();
    s.original_view = false;
    s.enhanced.scale = ScaleMode::Integer;
    s.enhanced.filter = FilterMode::Smooth;
    s.enhanced.crt = true;
    s.enhanced.scanlines = 0;
    s.enhanced.brightness = 5;
    s.enhanced.contrast = 120;
    s.enhanced.saturation = 80;
    // Gamma is kept in hundredths and shown with one decimal, so 150 reads "1.5".
    s.enhanced.gamma = 150;
    s.colour_filter = ColourFilter::Deutan;
    s.enhanced.frame_blend = true;
    // On reads "Blurred" and off reads "Black"; this line has no On or Off text.
    s.enhanced.border = true;
    s.hd_pack = "Sharp Trucks";
    // Split at the last slash: the folder "crt" is the Shader value, and "zfast", without its
    // extension, the value of the preset line below it.
    s.shader = "crt/zfast.slangp";
    s.vsync = false;
    // The rate in the text follows the edition: 66 Hz here, 60 Hz with the SNES menu.
    s.frame_limit = FrameLimit::Game;
    s.ui_scale = 150;
    s.show_hud = true;
    MenuFacts f = arcade_facts(s);
    f.dumping_tiles = true;
    f.fullscreen = true;
    const std::vector<Row> expected = {
        adj(I::View, "View", "Enhanced"),
        adj(I::Scale, "Scale (Enhanced)", "Integer"),
        adj(I::PixelFilter, "Pixel Filter (Enhanced)", "Smooth"),
        adj(I::CrtLook, "CRT Look (Enhanced)", "On"),
        adj(I::Scanlines, "Scanlines (Enhanced)", "Off"),
        adj(I::Brightness, "Brightness (Enhanced)", "+5"),
        adj(I::Contrast, "Contrast (Enhanced)", "120%"),
        adj(I::Colour, "Colour (Enhanced)", "80%"),
        adj(I::Gamma, "Gamma (Enhanced)", "1.5"),
        adj(I::ColourBlind, "Colour-Blind Filter", "Deutan (green-weak)"),
        adj(I::FrameBlend, "Frame Blending (Enhanced)", "On"),
        adj(I::Border, "Border (Enhanced)", "Blurred"),
        adj(I::HdPack, "HD Tile Pack (Enhanced)", "Sharp Trucks"),
        adj(I::DumpTiles, "Dump Tiles for Packs", "On"),
        adj(I::Shader, "Shader (Enhanced)", "crt"),
        adj(I::ShaderPreset, "Shader Preset", "zfast"),
        adj(I::Vsync, "VSync", "Off"),
        adj(I::FrameLimit, "Frame Limit", "Game Rate (66 Hz)"),
        adj(I::Fullscreen, "Fullscreen", "On"),
        adj(I::MenuSize, "Menu Size", "150%"),
        adj(I::StatsOverlay, "Stats Overlay", "On"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::Display), expected);
}

TEST(MenuPages, DisplayValues) {
    struct Case {
        const char* name;
        // Takes the settings and the facts, since some values need both: the pack's name is a
        // setting, but whether it failed to load is a fact.
        void (*set)(Settings&, MenuFacts&);
        MenuItem item;
        const char* value;
    };
    // The cases sit at the edges of each text. Only a brightness above 0 gets a plus sign, and
    // gamma 55 is rounded to "0.6". An error counts only while a pack or shader is chosen, so an
    // old error with no name still reads "Off". A preset with no folder is listed under "(top)".
    // Only the ending ".slangp" is dropped, and not when nothing stands before it.
    const Case cases[] = {
        {"original view", [](Settings& s, MenuFacts&) { s.original_view = true; }, I::View, "Original"},
        {"brightness 0", [](Settings& s, MenuFacts&) { s.enhanced.brightness = 0; }, I::Brightness, "0"},
        {"brightness 1", [](Settings& s, MenuFacts&) { s.enhanced.brightness = 1; }, I::Brightness, "+1"},
        {"brightness -50", [](Settings& s, MenuFacts&) { s.enhanced.brightness = -50; }, I::Brightness, "-50"},
        {"gamma 100", [](Settings& s, MenuFacts&) { s.enhanced.gamma = 100; }, I::Gamma, "1.0"},
        {"gamma 55", [](Settings& s, MenuFacts&) { s.enhanced.gamma = 55; }, I::Gamma, "0.6"},
        {"scanlines 35", [](Settings& s, MenuFacts&) { s.enhanced.scanlines = 35; }, I::Scanlines, "35%"},
        {"colour filter off", [](Settings& s, MenuFacts&) { s.colour_filter = ColourFilter::None; }, I::ColourBlind,
         "Off"},
        {"border black", [](Settings& s, MenuFacts&) { s.enhanced.border = false; }, I::Border, "Black"},
        {"no pack", [](Settings& s, MenuFacts&) { s.hd_pack.clear(); }, I::HdPack, "Off"},
        {"no pack, an old error", [](Settings& s, MenuFacts& f) { s.hd_pack.clear(); f.hd_pack_error = true; },
         I::HdPack, "Off"},
        {"pack not loaded", [](Settings& s, MenuFacts& f) { s.hd_pack = "Pack"; f.hd_pack_error = true; }, I::HdPack,
         "Pack (not loaded)"},
        {"not dumping", [](Settings&, MenuFacts& f) { f.dumping_tiles = false; }, I::DumpTiles, "Off"},
        {"no shader", [](Settings& s, MenuFacts&) { s.shader.clear(); }, I::Shader, "Off"},
        {"no shader, no preset line", [](Settings& s, MenuFacts&) { s.shader.clear(); }, I::ShaderPreset, "<none>"},
        {"lone preset", [](Settings& s, MenuFacts&) { s.shader = "zfast.slangp"; }, I::Shader, "(top)"},
        {"lone preset's name", [](Settings& s, MenuFacts&) { s.shader = "zfast.slangp"; }, I::ShaderPreset, "zfast"},
        {"shader not loaded", [](Settings& s, MenuFacts& f) { s.shader = "crt/zfast.slangp"; f.shader_error = true; },
         I::Shader, "crt (not loaded)"},
        {"preset of two folders", [](Settings& s, MenuFacts&) { s.shader = "crt/geom/a.slangp"; }, I::Shader,
         "crt/geom"},
        {"just the extension", [](Settings& s, MenuFacts&) { s.shader = "crt/.slangp"; }, I::ShaderPreset, ".slangp"},
        {"another extension", [](Settings& s, MenuFacts&) { s.shader = "crt/zfast.glslp"; }, I::ShaderPreset,
         "zfast.glslp"},
        {"screen rate", [](Settings& s, MenuFacts&) { s.frame_limit = FrameLimit::Screen; }, I::FrameLimit,
         "Screen Rate"},
        {"limit off", [](Settings& s, MenuFacts&) { s.frame_limit = FrameLimit::Off; }, I::FrameLimit, "Off"},
        {"game rate, SNES",
         [](Settings& s, MenuFacts& f) {
             // The same limit reads 66 Hz in the arcade edition, as the test above expects.
             s.frame_limit = FrameLimit::Game;
             f.edition = snes_menu();
         },
         I::FrameLimit, "Game Rate (60 Hz)"},
        {"window not fullscreen though the setting is",
         [](Settings& s, MenuFacts& f) {
             // The two disagree so that the case fails if the line is built from the saved
             // setting.
             s.fullscreen = true;
             f.fullscreen = false;
         },
         I::Fullscreen, "Off"},
    };
    for (const Case& c : cases) {
        Settings s = fixture_settings();
        MenuFacts f = arcade_facts(s);
        // f was built first, but it holds a pointer to s, so changes to either one reach the page.
        c.set(s, f);
        EXPECT_EQ(value_of(f, P::Display, c.item), c.value) << c.name;
    }
}

// Numbers outside a line's texts, as a hand-edited file can leave them.
TEST(MenuPages, ValuesOutsideTheTexts) {
    struct Case {
        void (*set)(Settings&);
        MenuPage page;
        MenuItem item;
        const char* value;
    };
    // A steering mode outside its three texts wraps round: -1 counts as 2, "Trackpad". Zero has a
    // word of its own for volume, and 1 is the smallest value shown as a percentage. Just 1 takes
    // the singular "frame"; 0 is plural. Gamma 149 is 1.49 and rounds to "1.5", while a negative
    // brightness brings its own sign.
    const Case cases[] = {
        {[](Settings& s) { s.enhanced.scale = static_cast<ScaleMode>(3); }, P::Display, I::Scale, "Integer"},
        {[](Settings& s) { s.enhanced.filter = static_cast<FilterMode>(-1); }, P::Display, I::PixelFilter, "Nearest"},
        {[](Settings& s) { s.colour_filter = static_cast<ColourFilter>(4); }, P::Display, I::ColourBlind, "Off"},
        {[](Settings& s) { s.steer_mode = static_cast<SteerMode>(-1); }, P::Controls, I::Steering, "Trackpad"},
        {[](Settings& s) { s.audio_volume = 0; }, P::Sound, I::Volume, "Muted"},
        {[](Settings& s) { s.audio_volume = 1; }, P::Sound, I::Volume, "1%"},
        {[](Settings& s) { s.rumble = 1; }, P::Controls, I::Rumble, "1%"},
        {[](Settings& s) { s.online_delay = 1; }, P::OnlinePlay, I::InputDelay, "1 frame"},
        {[](Settings& s) { s.online_delay = 0; }, P::OnlinePlay, I::InputDelay, "0 frames"},
        {[](Settings& s) { s.enhanced.gamma = 149; }, P::Display, I::Gamma, "1.5"},
        {[](Settings& s) { s.enhanced.brightness = -1; }, P::Display, I::Brightness, "-1"},
    };
    for (const Case& c : cases) {
        Settings s = fixture_settings();
        c.set(s);
        // The facts come from the arcade edition, which has the steering line that one of the
        // cases asks for.
        EXPECT_EQ(value_of(arcade_facts(s), c.page, c.item), c.value) << c.value;
    }
}

// The arcade page has six lines: the Sound line, which picks the speaker's character, is the one
// that the SNES page lacks.
TEST(MenuPages, SoundArcade) {
    Settings s = fixture_settings();
    s.audio_volume = 0;
    s.audio_character = SoundCharacter::Cabinet;
    // The same flag reads "Wide" here and "Stereo" on the SNES; off, it reads "Mono" in both.
    s.audio_wide = true;
    // A place in the list of latencies, not a time: 0 is 40 ms, 1 is 60 ms and 2 is 100 ms.
    s.audio_latency = 2;
    // No device name stands for the system's default output.
    s.audio_device.clear();
    const std::vector<Row> expected = {
        adj(I::Volume, "Volume", "Muted"),          adj(I::SoundCharacter, "Sound", "Cabinet"),
        adj(I::Stereo, "Stereo", "Wide"),           adj(I::AudioLatency, "Audio Latency", "Safe (100 ms)"),
        adj(I::Output, "Output", "System Default"), back(),
    };
    EXPECT_EQ(page_rows(arcade_facts(s), P::Sound), expected);
}

// Five lines without the Sound line. The volume is a percentage and the device name is shown as it
// is, being short enough to fit.
TEST(MenuPages, SoundSnes) {
    Settings s = fixture_settings();
    s.audio_volume = 80;
    s.audio_wide = true;
    s.audio_latency = 0;
    s.audio_device = "USB Headset";
    const std::vector<Row> expected = {
        adj(I::Volume, "Volume", "80%"),
        adj(I::Stereo, "Stereo", "Stereo"),
        adj(I::AudioLatency, "Audio Latency", "Low (40 ms)"),
        adj(I::Output, "Output", "USB Headset"),
        back(),
    };
    EXPECT_EQ(page_rows(snes_facts(s), P::Sound), expected);
}

TEST(MenuPages, SoundValues) {
    // Names made of two-byte characters tell a limit in characters from a limit in bytes. e28 is
    // 56 bytes long and has to stay whole; e29 is cut to 26 characters plus two dots, 28 again. A
    // cut at 26 bytes would leave 13 characters.
    std::string e28, e29;
    for (int i = 0; i < 28; ++i) e28 += "\xC3\xA9";  // é, two bytes each
    e29 = e28 + "\xC3\xA9";
    // What has to be left of e29 in front of the dots.
    std::string e26;
    for (int i = 0; i < 26; ++i) e26 += "\xC3\xA9";
    struct Case {
        const char* name;
        // A std::string, as the long names are built at run time and the case has to own them.
        std::string device;
        int latency;
        bool wide;
        bool snes;
        MenuItem item;
        std::string value;
    };
    // The plain letters check the same limit with one byte for each character. A latency outside
    // the list stops at the nearest end: -4 reads as 0 and 9 as 2, where wrapping round three
    // entries would have turned 9 into 0, "Low".
    const Case cases[] = {
        {"28 characters whole", std::string(28, 'a'), 1, false, false, I::Output, std::string(28, 'a')},
        {"29 characters cut", std::string(29, 'b'), 1, false, false, I::Output, std::string(26, 'b') + ".."},
        {"28 code points whole", e28, 1, false, false, I::Output, e28},
        {"29 code points cut", e29, 1, false, false, I::Output, e26 + ".."},
        {"latency normal", "", 1, false, false, I::AudioLatency, "Normal (60 ms)"},
        {"latency below the table", "", -4, false, false, I::AudioLatency, "Low (40 ms)"},
        {"latency above the table", "", 9, false, false, I::AudioLatency, "Safe (100 ms)"},
        {"arcade mono", "", 1, false, false, I::Stereo, "Mono"},
        {"SNES mono", "", 1, false, true, I::Stereo, "Mono"},
        {"SNES has no sound character", "", 1, false, true, I::SoundCharacter, "<none>"},
    };
    for (const Case& c : cases) {
        Settings s = fixture_settings();
        s.audio_device = c.device;
        s.audio_latency = c.latency;
        s.audio_wide = c.wide;
        // Built after the settings are filled in; only the edition differs between the two kinds
        // of facts.
        const MenuFacts f = c.snes ? snes_facts(s) : arcade_facts(s);
        EXPECT_EQ(value_of(f, P::Sound, c.item), c.value) << c.name;
    }
}

// One Settings object serves both editions, so what differs between the two pages comes from the
// edition and from the rumble value changed on the way.
TEST(MenuPages, Controls) {
    Settings s = fixture_settings();
    s.steer_mode = SteerMode::Trackpad;
    s.steer_sensitivity = 150;
    s.steer_invert = true;
    s.rumble = 0;
    // The first three lines are about steering and belong to the arcade page alone.
    const std::vector<Row> arcade = {
        adj(I::Steering, "Steering", "Trackpad"),
        adj(I::SteerSensitivity, "Steering Sensitivity", "150%"),
        adj(I::InvertGyro, "Invert Gyro Steering", "On"),
        adj(I::Rumble, "Rumble", "Off"),
        cmd(I::KeyboardKeys, "Keyboard Keys"),
        cmd(I::ControllerButtons, "Controller Buttons"),
        cmd(I::ControllerTest, "Controller Test"),
        back(),
    };
    EXPECT_EQ(page_rows(arcade_facts(s), P::Controls), arcade);

    // 0 read "Off" above; any other strength is a percentage.
    s.rumble = 75;
    // The steering settings still hold values in s, yet no steering line appears here.
    const std::vector<Row> snes = {
        adj(I::Rumble, "Rumble", "75%"),
        cmd(I::KeyboardKeys, "Keyboard Keys"),
        cmd(I::ControllerButtons, "Controller Buttons"),
        cmd(I::ControllerTest, "Controller Test"),
        back(),
    };
    EXPECT_EQ(page_rows(snes_facts(s), P::Controls), snes);

    s.steer_mode = static_cast<SteerMode>(4);  // taken modulo 3
    // 4 modulo 3 leaves 1, "Gyro". Stopping at the highest mode would have given "Trackpad".
    EXPECT_EQ(value_of(arcade_facts(s), P::Controls, I::Steering), "Gyro");
}

// Walks one set of facts through no pads, two pads and a seat waiting for its pad, then through
// the limits of the seat count.
TEST(MenuPages, Players) {
    const Settings s = fixture_settings();
    MenuFacts f = arcade_facts(s);
    // Player 1 can play on the keyboard without a pad, so only that line names it.
    const std::vector<Row> no_pads = {
        adj(I::Player1, "Player 1", "No controller (keyboard)"),
        adj(I::Player2, "Player 2", "No controller"),
        adj(I::Player3, "Player 3", "No controller"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::Players), no_pads);

    // The pads fill the seats in order: the first is Player 1's and the second Player 2's. Player
    // 1 keeps the keyboard beside the pad.
    std::vector<PadInfo> pads(2);
    pads[0].name = "Pro Controller";
    pads[1].name = "DualSense";
    f.pads = pads;
    // Seats count from 0, so this is Player 3, who has no pad yet and is asked for a button.
    f.assign_seat = 2;
    const std::vector<Row> two_pads = {
        adj(I::Player1, "Player 1", "Pro Controller + keyboard"),
        adj(I::Player2, "Player 2", "DualSense"),
        adj(I::Player3, "Player 3", "Press a button..."),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::Players), two_pads);

    // The prompt also replaces the name of a pad that the seat already has.
    f.assign_seat = 0;
    EXPECT_EQ(value_of(f, P::Players, I::Player1), "Press a button...");

    MenuFacts snes = snes_facts(s);
    EXPECT_EQ(page_rows(snes, P::Players).size(), 3u);  // two seats and Back

    // Lines follow the number of players, not of pads: with two pads still connected, 0 players
    // leaves Back alone.
    f.players = 0;
    EXPECT_EQ(page_rows(f, P::Players), std::vector<Row>{back()});
    f.players = 5;  // never more than three seats
    EXPECT_EQ(page_rows(f, P::Players).size(), 4u);
}

// Covers a full arcade page, then the two ways in which the revision line goes away.
TEST(MenuPages, Gameplay) {
    Settings s = fixture_settings();
    s.speed_percent = 100;
    s.rewind = false;
    s.run_ahead = 2;
    s.pause_unfocused = true;
    s.ui_hints = false;
    s.recompile = true;
    // Rev3 instead of the fixture's Rev4, so the revision line has to name the set that is
    // running.
    MenuFacts f = arcade_facts(s, leland::GameVersion::Rev3);
    // The revision line needs at least two complete sets, or there would be nothing to switch to.
    f.complete_versions = 2;
    const std::vector<Row> expected = {
        adj(I::GameSpeed, "Game Speed", "Arcade"),
        adj(I::Rewind, "Rewind (hold R / left trigger)", "Off"),
        adj(I::RunAhead, "Run-Ahead", "2 Frames"),
        adj(I::PauseInBackground, "Pause in Background", "On"),
        adj(I::ControlHints, "Control Hints", "Off"),
        adj(I::ArcadeRevision, "Arcade Revision (restarts)", "Korvane Rally (rev 3)"),
        adj(I::RecompiledCode, "Recompiled Code", "On"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::Gameplay), expected);

    // One complete set removes the line. The SNES edition below has none even with four sets.
    f.complete_versions = 1;
    EXPECT_EQ(value_of(f, P::Gameplay, I::ArcadeRevision), "<none>");
    MenuFacts snes = snes_facts(s);
    snes.complete_versions = 4;
    EXPECT_EQ(value_of(snes, P::Gameplay, I::ArcadeRevision), "<none>");
}

TEST(MenuPages, GameSpeeds) {
    struct Case {
        // A double, since a speed need not be a whole percentage.
        double speed;
        bool snes;
        const char* value;
    };
    // Names go before numbers: 50 is "Half", and 100 is "Arcade" or "Normal" by edition. Two
    // speeds, 75 and 90.97021472210751, read "60 Hz Lock", but 60 is a plain percentage of the
    // speed and not a rate in hertz. 33.4 shows as "33%".
    const Case cases[] = {
        {75, false, "60 Hz Lock"},
        {90.97021472210751, false, "60 Hz Lock"},
        {60, false, "60%"},
        {50, false, "Half"},
        {100, false, "Arcade"},
        {100, true, "Normal"},
        {150, false, "150%"},
        {400, false, "400%"},
        {10, true, "10%"},
        {33.4, false, "33%"},
    };
    for (const Case& c : cases) {
        Settings s = fixture_settings();
        s.speed_percent = c.speed;
        const MenuFacts f = c.snes ? snes_facts(s) : arcade_facts(s);
        EXPECT_EQ(value_of(f, P::Gameplay, I::GameSpeed), c.value) << c.speed;
    }
}

// The number of frames stops at 2. A remainder after division by 3 would have turned 7 into "1
// Frame", so the two ways of limiting a value can be told apart. 1 takes the singular.
TEST(MenuPages, RunAheadClamped) {
    Settings s = fixture_settings();
    s.run_ahead = 7;
    EXPECT_EQ(value_of(arcade_facts(s), P::Gameplay, I::RunAhead), "2 Frames");
    s.run_ahead = 1;
    EXPECT_EQ(value_of(arcade_facts(s), P::Gameplay, I::RunAhead), "1 Frame");
}

TEST(MenuPages, HowToPlaySnesKeyboard) {
    Settings s = fixture_settings();
    // The SNES page leaves the arrow keys Up and Down out of the gas line, as they move in the
    // menus: "Up,Z" reads "Z". The arcade page shows the same list as "Up or Z".
    s.keys[static_cast<int>(Bind::Gas)] = "Up,Z";
    const std::vector<Row> expected = {
        inf("Start, and join on the driver screen", "5"),
        inf("Steer", "Left or A / Right or D"),
        inf("Move in menus", "Arrow keys"),
        inf("Gas, and pick in menus", "Z"),
        inf("Nitro (also picks)", "Space or X"),
        inf("Rewind (hold)", "R"),
        inf("Original / Enhanced view", "F1"),
        inf("Menu", "Esc"),
        back(),
    };
    EXPECT_EQ(page_rows(snes_facts(s), P::HowToPlay), expected);

    // Both keys are arrows, so none is left and the line, at index 3, reads "None" instead of
    // staying empty.
    s.keys[static_cast<int>(Bind::Gas)] = "Up,Down";
    EXPECT_EQ(page_rows(snes_facts(s), P::HowToPlay)[3], inf("Gas, and pick in menus", "None"));
}

// On a controller, steering and moving in menus share one line, so this page is a line shorter
// than the keyboard's. Both texts on that line are fixed; the "Stick" of pad_names does not
// appear.
TEST(MenuPages, HowToPlaySnesController) {
    const Settings s = fixture_settings();
    MenuFacts f = snes_facts(s);
    f.buttons = pad_names();
    const std::vector<Row> expected = {
        inf("Start, and join on the driver screen", "Back"),
        inf("Steer, and move in menus", "D-pad or left stick"),
        inf("Gas, and pick in menus", "RT"),
        inf("Nitro (also picks)", "A"),
        inf("Rewind (hold)", "LT"),
        inf("Original / Enhanced view", "LB"),
        inf("Menu", "Start"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::HowToPlay), expected);
}

// The arcade page keeps Up in the gas line. Gas shows both keys of the settings' list, not the
// single "Up" of the button names. F1 matches the button names, as the fixture's own view key is
// empty.
TEST(MenuPages, HowToPlayArcadeKeyboard) {
    const Settings s = fixture_settings();
    const std::vector<Row> expected = {
        inf("Insert a coin and join", "5"),
        inf("Steer", "Left or A / Right or D"),
        inf("Gas", "Up or Z"),
        inf("Nitro", "Space or X"),
        inf("Pick (initials, Speed Shop)", "Arrows, then Space"),
        inf("Birth year 2000 or later", "Up past 30: 00-29"),
        inf("Rewind (hold)", "R"),
        inf("Original / Enhanced view", "F1"),
        inf("Menu", "Esc"),
        inf("Fullscreen", "F11 or Alt+Enter"),
        back(),
    };
    EXPECT_EQ(page_rows(arcade_facts(s), P::HowToPlay), expected);
}

// As many lines as for the keyboard, but not the same ones: the fullscreen keys are gone, and a
// line for the button that switches the steering stands before Menu.
TEST(MenuPages, HowToPlayArcadeController) {
    const Settings s = fixture_settings();
    MenuFacts f = arcade_facts(s);
    f.buttons = pad_names();
    const std::vector<Row> expected = {
        inf("Insert a coin and join", "Back"),
        inf("Steer", "Left stick or D-pad"),
        inf("Gas", "RT"),
        inf("Nitro", "A"),
        inf("Pick (initials, Speed Shop)", "D-pad or stick, then A"),
        inf("Birth year 2000 or later", "Up past 30: 00-29"),
        inf("Rewind (hold)", "LT"),
        inf("Original / Enhanced view", "LB"),
        inf("Steering: stick, gyro, pad", "RB"),
        inf("Menu", "Start"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::HowToPlay), expected);

    f.buttons.gas = "R2";  // a PlayStation pad names its shoulder R1
    // The page tells the kind of pad from the name of its gas button: RT gave "RB" above, R2 gives
    // "R1". Index 8 is the steering line.
    EXPECT_EQ(page_rows(f, P::HowToPlay)[8], inf("Steering: stick, gyro, pad", "R1"));
}

// Lists the six bindings that have keys in the fixture. The view binding has no line here, though
// it has one on the controller page.
TEST(MenuPages, KeyboardKeys) {
    const Settings s = fixture_settings();
    MenuFacts f = arcade_facts(s);
    // Items 75 to 79 are written as numbers. They follow BindLeft in the order of the bindings, so
    // an item's number is 74 plus the place of its entry in the settings' key list.
    const std::vector<Row> expected = {
        cmd(I::BindLeft, "Steer Left", "Left or A"),
        cmd(static_cast<I>(75), "Steer Right", "Right or D"),
        cmd(static_cast<I>(76), "Gas", "Up or Z"),
        cmd(static_cast<I>(77), "Nitro", "Space or X"),
        cmd(static_cast<I>(78), "Insert Coin", "5"),
        cmd(static_cast<I>(79), "Rewind (hold)", "R"),
        cmd(I::ResetBindings, "Reset to Defaults"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::KeyboardKeys), expected);

    // The target counts from Steer Left as 0, so 3 is item 77, Nitro. The prompt replaces that
    // line's keys, and Gas at 76 keeps its own.
    f.capture_target = 3;
    EXPECT_EQ(value_of(f, P::KeyboardKeys, static_cast<I>(77)), "Press a key...");
    EXPECT_EQ(value_of(f, P::KeyboardKeys, static_cast<I>(76)), "Up or Z");
}

// Left and right have no lines on this page, so it begins with Gas, the third binding, and a
// line's index is two less than its place in the list.
TEST(MenuPages, ControllerButtons) {
    const Settings s = fixture_settings();
    MenuFacts f = arcade_facts(s);
    // The names suit the fixture's default kind of pad: "righttrigger" reads "RT" and "a" reads
    // "A".
    const std::vector<Row> standard = {
        cmd(static_cast<I>(76), "Gas", "RT"),
        cmd(static_cast<I>(77), "Nitro", "A"),
        cmd(static_cast<I>(78), "Insert Coin", "Back"),
        cmd(static_cast<I>(79), "Rewind (hold)", "LT"),
        cmd(I::BindView, "Original / Enhanced View", "LB"),
        cmd(I::ResetBindings, "Reset to Defaults"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::ControllerButtons), standard);

    // The same bindings read differently on this pad: "righttrigger" is "R2" and "a" is "Cross".
    f.pad_kind = PadKind::PlayStation5;
    // 6 is the view binding, which stands at index 4 because the two steering bindings are left
    // out.
    f.capture_target = 6;
    const std::vector<Row> lines = page_rows(f, P::ControllerButtons);
    EXPECT_EQ(lines[0].value, "R2");
    EXPECT_EQ(lines[1].value, "Cross");
    EXPECT_EQ(lines[4].value, "Press a button...");
}

// Follows the page from an empty address through a complete one to one being typed, with the same
// facts throughout: the address and the delay live in s, which the facts point to.
TEST(MenuPages, OnlinePlayAlone) {
    Settings s = fixture_settings();
    s.online_port = 47800;
    s.online_address.clear();
    s.online_delay = 2;
    MenuFacts f = arcade_facts(s);
    // With no address the line invites the player to type one, and Join is shown but disabled.
    const std::vector<Row> empty = {
        inf("Race a friend over the internet or a home network."),
        inf("One hosts; the other joins with the host's address."),
        cmd(I::Host, "Host a Game", "Port 47800"),
        cmd(I::Address, "Address to Join", "(type it)"),
        off(cmd(I::Join, "Join")),
        adj(I::InputDelay, "Input Delay (host)", "2 frames"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::OnlinePlay), empty);

    // Any text in the field is enough to enable Join on the next build of the page.
    s.online_address = "192.168.1.20";
    s.online_delay = 1;
    std::vector<Row> lines = page_rows(f, P::OnlinePlay);
    EXPECT_EQ(lines[3], cmd(I::Address, "Address to Join", "192.168.1.20"));
    EXPECT_EQ(lines[4], cmd(I::Join, "Join"));
    EXPECT_EQ(lines[5], adj(I::InputDelay, "Input Delay (host)", "1 frame"));

    // While the field is being typed, its label says how to finish and an underscore marks the end
    // of the text. An empty field then reads "_" and not "(type it)".
    f.typing = TypingField::Address;
    s.online_address = "10.0";
    EXPECT_EQ(page_rows(f, P::OnlinePlay)[3], cmd(I::Address, "Address (Enter: done)", "10.0_"));
    s.online_address.clear();
    EXPECT_EQ(page_rows(f, P::OnlinePlay)[3], cmd(I::Address, "Address (Enter: done)", "_"));

    s.online_delay = 0;
    EXPECT_EQ(value_of(f, P::OnlinePlay, I::InputDelay), "0 frames");
}

// Being online replaces the host and join lines with the state of the connection and a way out.
TEST(MenuPages, OnlinePlayHosting) {
    Settings s = fixture_settings();
    s.online_port = 50000;
    MenuFacts f = arcade_facts(s);
    f.online = true;
    f.hosting_connecting = true;
    f.hosting_port = 50001;  // --host named another port than the setting's
    f.net_status = "Hosting on port 50001: waiting";
    f.local_addresses = "192.168.1.4, 10.0.0.2";
    // The status is shown as it came. The port to forward is the one in use, 50001, though the
    // settings still say 50000. All the local addresses share one line.
    const std::vector<Row> expected = {
        inf("Hosting on port 50001: waiting"),
        inf("Your address here: 192.168.1.4, 10.0.0.2"),
        inf("Over the internet, forward UDP port 50001 to this computer."),
        cmd(I::Leave, "Leave"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::OnlinePlay), expected);

    // With no known address its line is left out, not shown empty, and the others move up.
    f.local_addresses.clear();
    const std::vector<Row> no_address = {
        inf("Hosting on port 50001: waiting"),
        inf("Over the internet, forward UDP port 50001 to this computer."),
        cmd(I::Leave, "Leave"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::OnlinePlay), no_address);
}

// Whoever joins has nothing to forward and no address to hand out.
TEST(MenuPages, OnlinePlayJoining) {
    const Settings s = fixture_settings();
    MenuFacts f = arcade_facts(s);
    f.online = true;
    f.hosting_connecting = false;
    f.net_status = "Joining 10.0.0.2";
    // Filled in on purpose: the page has to leave it out because hosting_connecting is false.
    f.local_addresses = "never shown";
    const std::vector<Row> expected = {inf("Joining 10.0.0.2"), cmd(I::Leave, "Leave"), back()};
    EXPECT_EQ(page_rows(f, P::OnlinePlay), expected);
}

// What counts for the page is which of the two patch lists has an entry. One list gives "(arcade)"
// or "(SNES)", and an entry in each gives "(both)".
ModInfo make_mod(std::string id, std::string name, std::string version, bool arcade, bool snes) {
    ModInfo m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.version = std::move(version);
    if (arcade) m.arcade_patches.push_back("a.ips");
    if (snes) m.snes_patches.push_back("snes.bps");
    return m;
}

// With no mods the page tells where they go, with the path from mods_dir on a line of its own.
// Both commands stay enabled.
TEST(MenuPages, ModsNone) {
    const Settings s = fixture_settings();
    MenuFacts f = arcade_facts(s);
    f.mods_dir = "/home/me/.local/share/korvane/mods";
    const std::vector<Row> expected = {
        inf("No mods yet. Put each mod in its own folder in the mods folder:"),
        inf("/home/me/.local/share/korvane/mods"),
        cmd(I::AddMods, "Add Mods..."),
        cmd(I::OpenModsFolder, "Open Mods Folder"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::Mods), expected);
}

TEST(MenuPages, ModsInstalled) {
    Settings s = fixture_settings();
    // The ids of the enabled mods, joined by a bar. The third mod is on because its id "two" is in
    // the list, whatever its name or place.
    s.mods_enabled = "hard|two";
    // A version is added after the name, and an empty one leaves no gap: "Colours (SNES)".
    const std::vector<ModInfo> mods = {
        make_mod("hard", "Hard Mode", "1.2", true, false),
        make_mod("one", "Colours", "", false, true),
        make_mod("two", "Both Ways", "", true, true),
    };
    // Five problems, of which the page shows the first three, so a long list cannot push the
    // commands far down.
    const std::vector<std::string> problems = {"hard: a.ips: bad", "one: snes.bps: short", "two: x: y",
                                               "four: p: q", "five: p: q"};
    MenuFacts f = arcade_facts(s);
    f.mods = mods;
    f.mods_not_applied = problems;
    const std::vector<Row> expected = {
        inf("Switching a mod restarts the game."),
        inf("Modded games keep their own saves; achievements count as Casual."),
        adj(I::Mod, "Hard Mode 1.2 (arcade)", "On"),
        adj(I::Mod, "Colours (SNES)", "Off"),
        adj(I::Mod, "Both Ways (both)", "On"),
        inf("Not applied: hard: a.ips: bad"),
        inf("Not applied: one: snes.bps: short"),
        inf("Not applied: two: x: y"),
        cmd(I::AddMods, "Add Mods..."),
        cmd(I::OpenModsFolder, "Open Mods Folder"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::Mods), expected);

    // Online, nothing about the mods can change; television mode has no folder to open.
    f.online = true;
    f.television = true;
    // Without problems the "Not applied" lines disappear.
    f.mods_not_applied = {};
    // The disabled mods still show whether they are on or off.
    const std::vector<Row> online = {
        inf("Switching a mod restarts the game."),
        inf("Modded games keep their own saves; achievements count as Casual."),
        off(adj(I::Mod, "Hard Mode 1.2 (arcade)", "On")),
        off(adj(I::Mod, "Colours (SNES)", "Off")),
        off(adj(I::Mod, "Both Ways (both)", "On")),
        off(cmd(I::AddMods, "Add Mods...")),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::Mods), online);
}

TEST(MenuPages, ModsEnabledListMatchesWholeIds) {
    Settings s = fixture_settings();
    // "hard" is only the start of the first id here. A search for the text inside the list would
    // find it and wrongly switch the mod on; the whole part between bars has to match.
    s.mods_enabled = "hard mode|x";
    const std::vector<ModInfo> mods = {make_mod("hard", "Hard", "", true, false)};
    MenuFacts f = arcade_facts(s);
    f.mods = mods;
    EXPECT_EQ(value_of(f, P::Mods, I::Mod), "Off");
}

// Runs the page through the setting, whether the service started with the game, and the status of
// the sign-in.
TEST(MenuPages, RetroAchievementsByStatus) {
    // Built from the site constant for use in the rows, then compared with the full text, so a
    // change to the constant fails here once with a clear message.
    const std::string header = std::string("Powered by RetroAchievements (") + kRetroAchievementsSite + ")";
    EXPECT_EQ(header, "Powered by RetroAchievements (https://retroachievements.org)");
    const Row casual = inf("Its achievements for the SNES version, in casual mode.");
    const Row on = adj(I::RaEnabled, "RetroAchievements", "On");
    const Row was_off = adj(I::RaEnabled, "RetroAchievements", "Off");
    const Row note = inf("The password is sent once; only RetroAchievements' token is kept.");
    struct Case {
        const char* name;
        bool setting;
        bool started;
        int status;
        // Becomes ra_game_loaded. The table varies it at status 3, where it decides between asking
        // the player to play the SNES version and to add it.
        bool snes_exists;
        std::vector<Row> expected;
    };
    // When the setting and the running service disagree, the page says that the change waits for
    // the next start and shows no account lines, even at status 5. When both are on, the status
    // picks the lines: 1 and 2 show the sign-in form, disabled here as nothing was typed, and 3 to
    // 6 show the user, one line about the game and Sign Out.
    const std::vector<Case> cases = {
        {"off, not started", false, false, 0, true, {inf(header), casual, was_off, back()}},
        {"switched on", true, false, 0, true,
         {inf(header), casual, on, inf("On from the next time the game starts."), back()}},
        {"switched off", false, true, 5, true, {inf(header), casual, was_off, inf("Off from the next start."), back()}},
        {"signed in, game with achievements", true, true, 5, true,
         {inf(header), casual, on, inf("Signed in as racer"), inf("Korvane Rally: 3 of 20 achievements unlocked (casual)"),
          cmd(I::SignOut, "Sign Out"), back()}},
        {"looking up", true, true, 4, true,
         {inf(header), casual, on, inf("Signed in as racer"), inf("Looking up the game..."), cmd(I::SignOut, "Sign Out"),
          back()}},
        {"unknown copy", true, true, 6, true,
         {inf(header), casual, on, inf("Signed in as racer"),
          inf("RetroAchievements doesn't know this copy of the game."), cmd(I::SignOut, "Sign Out"), back()}},
        {"signed in, SNES present", true, true, 3, true,
         {inf(header), casual, on, inf("Signed in as racer"), inf("Play the SNES version to start."),
          cmd(I::SignOut, "Sign Out"), back()}},
        {"signed in, no SNES", true, true, 3, false,
         {inf(header), casual, on, inf("Signed in as racer"), inf("Add the SNES version to play for them."),
          cmd(I::SignOut, "Sign Out"), back()}},
        {"signed out", true, true, 1, true,
         {inf(header), casual, on, cmd(I::RaUser, "User Name", "(type it)"),
          cmd(I::RaPassword, "Password", "(type it)"), off(cmd(I::SignIn, "Sign In")), note, back()}},
        {"signing in", true, true, 2, true,
         {inf(header), casual, on, cmd(I::RaUser, "User Name", "(type it)"),
          cmd(I::RaPassword, "Password", "(type it)"), off(cmd(I::SignIn, "Signing In...")), note, back()}},
    };
    const Settings base = fixture_settings();
    for (const Case& c : cases) {
        // A copy for each case, so the base settings stay as they were.
        Settings s = base;
        s.retroachievements = c.setting;
        MenuFacts f = snes_facts(s);
        f.ra_started = c.started;
        f.ra_status = c.status;
        f.ra_game_loaded = c.snes_exists;
        // The name, game and summary are filled in for every status, so a page that shows them too
        // early fails.
        f.ra_user = "racer";
        f.ra_game = "Korvane Rally";
        f.ra_summary = "3 of 20 achievements unlocked (casual)";
        EXPECT_EQ(page_rows(f, P::RetroAchievements), c.expected) << c.name;
    }
}

// Typing is tried with each field in turn on the same facts, at the signed-out status that shows
// the form.
TEST(MenuPages, RetroAchievementsTyping) {
    Settings s = fixture_settings();
    s.retroachievements = true;
    MenuFacts f = arcade_facts(s);
    f.ra_started = true;
    f.ra_status = 1;
    f.typed_user = "racer";
    // The page gets a number of cells and not the text, and draws one asterisk for each.
    f.typed_password_cells = 4;
    struct Case {
        TypingField typing;
        Row user;
        Row password;
    };
    // The field being typed has the longer label and the underscore; the other one looks as it
    // does at rest.
    const Case cases[] = {
        {TypingField::None, cmd(I::RaUser, "User Name", "racer"), cmd(I::RaPassword, "Password", "****")},
        {TypingField::Password, cmd(I::RaUser, "User Name", "racer"),
         cmd(I::RaPassword, "Password (Enter: done)", "****_")},
        {TypingField::User, cmd(I::RaUser, "User Name (Enter: done)", "racer_"),
         cmd(I::RaPassword, "Password", "****")},
    };
    for (const Case& c : cases) {
        f.typing = c.typing;
        const std::vector<Row> lines = page_rows(f, P::RetroAchievements);
        // An ASSERT, as the lines below index the vector. The eight are the header, the casual
        // note, the switch, the two fields, Sign In, the password note and Back.
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[3], c.user);
        EXPECT_EQ(lines[4], c.password);
        EXPECT_EQ(lines[5], cmd(I::SignIn, "Sign In"));
    }

    // An empty field being typed shows only the mark.
    f.typing = TypingField::Password;
    // The user name is still there, so the empty password alone disables Sign In.
    f.typed_password_cells = 0;
    EXPECT_EQ(value_of(f, P::RetroAchievements, I::RaPassword), "_");
    EXPECT_EQ(page_rows(f, P::RetroAchievements)[5], off(cmd(I::SignIn, "Sign In")));
}

// An empty search explains what counts as a mod. Once something is found, one line of advice
// replaces the two, and Look Again stays in both.
TEST(MenuPages, AddMods) {
    const Settings s = fixture_settings();
    MenuFacts f = arcade_facts(s);
    const std::vector<Row> none = {
        inf("No mods found in Downloads or on a USB stick or SD card."),
        inf("A mod is a folder with a mod.ini or patches, a .zip of one, or a lone .ips or .bps patch."),
        cmd(I::LookAgain, "Look Again"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::AddMods), none);

    // Each source has a kind, a path, a name and a place. The name and the place are shown and the
    // path is not. The kind adds "(zip)" or "(patch)" after the name, and a folder adds nothing.
    std::vector<ModSource> sources(3);
    sources[0] = {kModSourceFolder, "/dl/hard", "Hard Mode", "Downloads"};
    sources[1] = {kModSourceZip, "/media/stick/c.zip", "Colours", "Drive: STICK"};
    sources[2] = {kModSourcePatch, "/dl/fix.ips", "fix", "Downloads"};
    f.mod_sources = sources;
    const std::vector<Row> found = {
        inf("Pick a mod to copy it into the game. Then switch it on in Mods."),
        cmd(I::ModSource, "Hard Mode", "Downloads"),
        cmd(I::ModSource, "Colours (zip)", "Drive: STICK"),
        cmd(I::ModSource, "fix (patch)", "Downloads"),
        cmd(I::LookAgain, "Look Again"),
        back(),
    };
    EXPECT_EQ(page_rows(f, P::AddMods), found);
}

// Covers an empty list, one time and a full list for one track, then the other direction, whose
// times are kept apart.
TEST(MenuPages, TimeTrialChoice) {
    const Settings s = fixture_settings();
    BestTimes best;
    MenuFacts f = arcade_facts(s);
    f.trial.best = &best;
    // Tracks count from 0, so this is "Layout 3". Its reverse key is 2 plus the eight arcade
    // tracks.
    f.trial.track = 2;
    f.trial.reverse = true;  // key 10 on the arcade
    // These five lines open the page in each of the states below; what follows Back depends on the
    // saved times.
    const std::vector<Row> head = {
        adj(I::Track, "Track", "Layout 3"),
        adj(I::Direction, "Direction", "Reverse"),
        cmd(I::Start, "Start"),
        cmd(I::BestTimes, "Best Times"),
        back(),
    };
    std::vector<Row> none = head;
    none.push_back(inf("No times on Layout 3 (reverse) yet."));
    none.push_back(inf("Four laps alone in a new player's stock truck,"));
    none.push_back(inf("so times can be compared."));
    EXPECT_EQ(page_rows(f, P::TrialChoice), none);

    // Arcade times count 33 to the second: 3300 is 100 seconds, "1:40.00". One time is enough to
    // replace the three lines of advice.
    best.add(10, 3300, "2024-05-01");
    std::vector<Row> one = head;
    one.push_back(inf("Best on Layout 3 (reverse):"));
    one.push_back(inf("1.  1:40.00   2024-05-01"));
    EXPECT_EQ(page_rows(f, P::TrialChoice), one);

    // Brings the list for key 10 to five times, added from fast to slow.
    for (int t : {3400, 3500, 3600, 3700}) best.add(10, t, "");
    best.add(2, 100, "2024-01-01");  // the forward key is another list
    const std::vector<Row> five = page_rows(f, P::TrialChoice);
    // The five opening lines, a heading and five times make eleven, so index 10 below is the last
    // one.
    ASSERT_EQ(five.size(), head.size() + 6);
    EXPECT_EQ(five[5], inf("Best on Layout 3 (reverse):"));
    EXPECT_EQ(five[6], inf("1.  1:40.00   2024-05-01"));
    // 3700 / 33 is 112.12 seconds. With no date, the spaces that part it from the time remain.
    EXPECT_EQ(five[10], inf("5.  1:52.12   "));

    // Forward uses key 2, whose only time is 100: 100 / 33 gives 3.03 seconds.
    f.trial.reverse = false;
    EXPECT_EQ(page_rows(f, P::TrialChoice)[1], adj(I::Direction, "Direction", "Forward"));
    EXPECT_EQ(page_rows(f, P::TrialChoice)[6], inf("1.  0:03.03   2024-01-01"));
}

// A track that cannot be reversed overrules the player's choice of direction for the line, the
// name and the list of times.
TEST(MenuPages, TimeTrialChoiceOnAOneWaySnesTrack) {
    const Settings s = fixture_settings();
    BestTimes best;
    best.add(5, 61230, "2024-02-02");  // the forward key stands for both ways
    MenuFacts f = snes_facts(s);
    f.trial.best = &best;
    f.trial.track = 5;
    f.trial.reverse = true;
    // Clears bit 5, which leaves 0xFFDF. The key then falls back to 5, where the time was added,
    // and not to 5 + 16 = 21, so the time is found although reverse is set.
    f.trial.reverse_races = 0xFFFF & ~(1u << 5);
    const std::vector<Row> lines = page_rows(f, P::TrialChoice);
    EXPECT_EQ(lines[0], adj(I::Track, "Track", "Stone Path"));
    EXPECT_EQ(lines[1], adj(I::Direction, "Direction", "Forward only"));
    // The name has no "(reverse)" after it, since the run counts as a forward one.
    EXPECT_EQ(lines[5], inf("Best on Stone Path:"));
    EXPECT_EQ(lines[6], inf("1.  ms61230   2024-02-02"));
}

TEST(MenuPages, TimeTrialResults) {
    const Settings s = fixture_settings();
    BestTimes best;
    // Key 1 is Layout 2 forward, the track the facts name below.
    for (int t : {3000, 3100, 3200}) best.add(1, t, "2024-03-03");
    MenuFacts f = arcade_facts(s);
    f.trial.best = &best;
    f.trial.track = 1;
    f.trial.state = TrialState::Finished;
    // These three lines end the page however the run went.
    const std::vector<Row> tail = {
        cmd(I::RaceAgain, "Race Again"),
        cmd(I::OtherTrack, "Choose Another Track"),
        cmd(I::EndTrial, "Main Menu"),
    };
    struct Case {
        const char* name;
        int time;
        int place;
        std::vector<Row> head;
    };
    // The place counts from 0, so 2 reads "3 of 3", and -1 means that the run is not in the list.
    // Place 0 has its own line in place of Best. Hundredths are cut, not rounded: 3000 / 33 is
    // 90.909 seconds and reads "1:30.90".
    const std::vector<Case> cases = {
        {"a new best", 3000, 0, {inf("Layout 2", "1:30.90"), inf("A new best time!")}},
        {"third", 3200, 2,
         {inf("Layout 2", "1:36.96"), inf("Best", "1:30.90"), inf("Among your best times:", "3 of 3")}},
        {"not among the best", 9000, -1, {inf("Layout 2", "4:32.72"), inf("Best", "1:30.90")}},
    };
    for (const Case& c : cases) {
        f.trial.time = c.time;
        f.trial.place = c.place;
        std::vector<Row> expected = c.head;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(page_rows(f, P::TrialResults), expected) << c.name;
    }

    // With no list at all there is no Best line.
    f.trial.best = nullptr;
    f.trial.time = 3000;
    f.trial.place = -1;
    // Just the track and the time of the run are left above the commands.
    std::vector<Row> alone = {inf("Layout 2", "1:30.90")};
    alone.insert(alone.end(), tail.begin(), tail.end());
    EXPECT_EQ(page_rows(f, P::TrialResults), alone);
}

TEST(MenuPages, BestTimesSnesWithAOneWayTrack) {
    const Settings s = fixture_settings();
    BestTimes best;
    best.add(0, 65000, "");
    // With sixteen tracks, the reverse keys begin at 16: this is the reverse time of track 0,
    // shown after the R on its line.
    best.add(16, 70000, "");
    best.add(3, 80000, "");
    best.add(3 + 16, 1, "");  // never shown: track 3 runs one way
    MenuFacts f = snes_facts(s);
    f.trial.best = &best;
    // Clears bit 3, so 0xFFF7 is left and track 3 alone runs one way.
    f.trial.reverse_races = 0xFFFF & ~(1u << 3);
    const std::vector<Row> lines = page_rows(f, P::BestTimes);
    // One line for each of the sixteen tracks, then Back. The indexes below depend on it.
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], inf("Dust Bowl", "ms65000   R ms70000"));
    EXPECT_EQ(lines[1], inf("Rock Ridge", "--:--.--   R --:--.--"));
    // The missing reverse time is blank but as wide as "--:--.--", which a reversible track
    // without a time shows.
    EXPECT_EQ(lines[3], inf("Sand Trap", "ms80000   R         "));
    EXPECT_EQ(lines[15], inf("Summit", "--:--.--   R --:--.--"));
    EXPECT_EQ(lines[16], back());
}

TEST(MenuPages, BestTimesArcade) {
    const Settings s = fixture_settings();
    BestTimes best;
    // 7 and 15 are the two directions of Layout 8, as the arcade's reverse keys begin at 8. At 33
    // to the second, the times are 100 and 200 seconds.
    best.add(7, 3300, "");
    best.add(15, 6600, "");
    MenuFacts f = arcade_facts(s);
    f.trial.best = &best;
    f.trial.reverse_races = 0;  // only the SNES race table can make a track one-way
    const std::vector<Row> lines = page_rows(f, P::BestTimes);
    // Eight layouts and Back.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], inf("Layout 1", "--:--.--   R --:--.--"));
    EXPECT_EQ(lines[7], inf("Layout 8", "1:40.00   R 3:20.00"));
}

TEST(MenuPages, ItemIndexFindsTheCursorLine) {
    const Settings s = fixture_settings();
    MenuFacts f = arcade_facts(s);
    f.page = P::TrialChoice;
    // Track and Direction come first, so Start is at 2.
    EXPECT_EQ(item_index(menu_items(f), I::Start), 2);
    f.page = P::TrialResults;
    // With no best times set, only the line with the track stands above Race Again.
    EXPECT_EQ(item_index(menu_items(f), I::RaceAgain), 1);
    EXPECT_EQ(item_index(menu_items(f), I::Start), -1);
}

// Checks the filter behind the SNES gas line by itself, with the result still in the
// comma-separated form of the settings.
TEST(MenuPages, SnesGasKeys) {
    struct Case {
        const char* list;
        const char* keys;
    };
    // Spaces around a key's name are dropped, so " Up " counts as Up and "Z, Up ,X" leaves "Z,X".
    // "Keypad 8" is another key and stays.
    const Case cases[] = {
        {"Up,Z", "Z"},         {"Up,Down", ""},          {"Z, Up ,X", "Z,X"}, {"", ""},
        {"Down", ""},          {"Keypad 8,Up", "Keypad 8"}, {"up,Z", "up,Z"},  // key names are exact
    };
    for (const Case& c : cases) {
        Settings s;
        s.keys[static_cast<int>(Bind::Gas)] = c.list;
        EXPECT_EQ(snes_gas_keys(s), c.keys) << c.list;
    }
}

// A key joins track and direction in one number, under which the best times are kept. The test
// goes from track to key, then from key back to name.
TEST(MenuPages, TrialKeysAndNames) {
    const Settings s = fixture_settings();
    struct Case {
        bool snes;
        int track;
        bool reverse;
        uint32_t races;
        int key;
        bool has_reverse;
    };
    // Reverse adds the number of tracks in the edition: 4 + 8 = 12 on the arcade and 4 + 16 = 20
    // on the SNES. 0xFFEF has bit 4 clear, so on the SNES track 4 keeps key 4 in both directions.
    // The arcade does not look at the mask, and even 0 leaves its tracks reversible.
    const Case cases[] = {
        {false, 4, false, 0xFFFF, 4, true},   {false, 4, true, 0xFFFF, 12, true},
        {false, 4, true, 0, 12, true},        {true, 4, true, 0xFFFF, 20, true},
        {true, 4, true, 0xFFEF, 4, false},    {true, 4, false, 0xFFEF, 4, false},
        {true, 15, true, 0xFFFF, 31, true},
    };
    for (const Case& c : cases) {
        MenuFacts f = c.snes ? snes_facts(s) : arcade_facts(s);
        f.trial.track = c.track;
        f.trial.reverse = c.reverse;
        f.trial.reverse_races = c.races;
        EXPECT_EQ(trial_key(f), c.key) << c.snes << c.track << c.reverse;
        EXPECT_EQ(trial_has_reverse(f), c.has_reverse) << c.snes << c.track << c.reverse;
    }
    const MenuFacts arcade = arcade_facts(s);
    // Takes a key and works back: 12 - 8 = 4, the fifth layout in reverse. 7 is below 8 and so
    // runs forward.
    EXPECT_EQ(trial_track_name(arcade, 12), "Layout 5 (reverse)");
    EXPECT_EQ(trial_track_name(arcade, 7), "Layout 8");
    const MenuFacts snes = snes_facts(s);
    EXPECT_EQ(trial_track_name(snes, 31), "Summit (reverse)");
    // Takes a track and not a key, so 16 is not track 0 in reverse here. The fixture has no name
    // for it and gives null, shown as "?".
    EXPECT_EQ(trial_layout_name(snes, 16), "?");
    // These facts were given no function for names or times, so both calls have to fall back to a
    // fixed text.
    MenuFacts bare;
    EXPECT_EQ(trial_layout_name(bare, 0), "?");
    EXPECT_EQ(trial_time_text(bare, 10), "");
}

}  // namespace
}  // namespace korvane
