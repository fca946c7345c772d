// The real App fills the menu model's facts: a config.ini and a romset on
// disk show up on the pages, the board and the hint bar.
#include <gtest/gtest.h>

#include "app/app.h"
#include "tests/app/app_probe.h"
#include "tests/app/app_fixture.h"
#include "tools/fixture/game_fixture.h"

namespace korvane {
namespace {

using testing::TempDir;
using testing::write_text_file;

// Drops the item ids and keeps label and value in menu order, so one comparison against a full
// list catches a row that is missing, added, moved or reworded.
std::vector<std::pair<std::string, std::string>> labels_and_values(const MenuLines& lines) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [item, line] : lines) out.emplace_back(line.label, line.value);
    return out;
}

// Each test gets its own folder and App, already holding the settings and the arcade set. Members
// are destroyed in reverse order, so app goes before dir; keep dir declared first.
class AppMenu : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first: load_settings below reads content().settings_path, which must lead to
        // the config.ini written into this folder.
        app.set_data_dir(dir.path());
        write_text_file(dir / "config.ini",
                        "view = original\n"
                        "enhanced.scale = integer\n"
                        "enhanced.filter = smooth\n"
                        "enhanced.crt = 1\n"
                        "enhanced.scanlines = 50\n"
                        "enhanced.brightness = -10\n"
                        "enhanced.contrast = 130\n"
                        "enhanced.saturation = 60\n"
                        "enhanced.gamma = 120\n"
                        "colour_filter = tritan\n"
                        "enhanced.frame_blend = 1\n"
                        "enhanced.border = blurred\n"
                        "enhanced.shader = crt/zfast.slangp\n"
                        "vsync = 0\n"
                        "video.frame_limit = game\n"
                        "ui.scale = 125\n"
                        "show_hud = 1\n"
                        "audio.volume = 0\n"
                        "audio.character = cabinet\n"
                        "audio.stereo = wide\n"
                        "audio.latency = safe\n"
                        "audio.device = Headphones\n");
        // Start-up reads the file before it loads the game.
        ASSERT_TRUE(load_settings(AppProbe(app).content().settings_path, AppProbe(app).settings()));
        std::string error;
        ASSERT_TRUE(fixture::write_fixture_zip(dir / "korvane.zip", &error)) << error;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test compares pages
        // built from a half-prepared App.
        ASSERT_TRUE(app.load_romset_from(dir / "korvane.zip"));
    }
    // Sets the page field directly instead of going through open_menu, then has the App build that
    // page's lines. The page stays set after the call, so a later menu_items() or board_view()
    // sees it until it is changed.
    MenuLines page(App::Page p) {
        AppProbe(app).menu().page = p;
        return app.menu_items();
    }
    TempDir dir;
    App app;
};

TEST_F(AppMenu, DisplayShowsTheFilesValues) {
    // Most rows restate a config.ini line in the menu's words: gamma 120 reads "1.2", and
    // saturation 60 is the "Colour" row. The one path crt/zfast.slangp fills two rows, "crt" for
    // Shader and "zfast" for Shader Preset. The tile pack and tile dump rows have no line in the
    // file and read "Off".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"View", "Original"},
        {"Scale (Enhanced)", "Integer"},
        {"Pixel Filter (Enhanced)", "Smooth"},
        {"CRT Look (Enhanced)", "On"},
        {"Scanlines (Enhanced)", "50%"},
        {"Brightness (Enhanced)", "-10"},
        {"Contrast (Enhanced)", "130%"},
        {"Colour (Enhanced)", "60%"},
        {"Gamma (Enhanced)", "1.2"},
        {"Colour-Blind Filter", "Tritan (blue-weak)"},
        {"Frame Blending (Enhanced)", "On"},
        {"Border (Enhanced)", "Blurred"},
        {"HD Tile Pack (Enhanced)", "Off"},
        {"Dump Tiles for Packs", "Off"},
        {"Shader (Enhanced)", "crt"},
        {"Shader Preset", "zfast"},
        {"VSync", "Off"},
        {"Frame Limit", "Game Rate (66 Hz)"},
        {"Fullscreen", "Off"},  // no window in this test
        {"Menu Size", "125%"},
        {"Stats Overlay", "On"},
        {"Back", ""},
    };
    EXPECT_EQ(labels_and_values(page(App::Page::Display)), expected);
}

TEST_F(AppMenu, SoundShowsTheFilesValues) {
    // A volume of 0 reads "Muted" rather than a percentage. The tests here never call init_audio,
    // so "Headphones" is the configured name, not an opened device.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Volume", "Muted"},       {"Sound", "Cabinet"},      {"Stereo", "Wide"},
        {"Audio Latency", "Safe (100 ms)"}, {"Output", "Headphones"}, {"Back", ""},
    };
    EXPECT_EQ(labels_and_values(page(App::Page::Sound)), expected);
}

TEST_F(AppMenu, TheRestOfTheSeam) {
    // The arcade set, its three seats with no pad, and no online session.
    EXPECT_EQ(page(App::Page::Players).size(), 4u);
    EXPECT_EQ(page(App::Page::Players)[0].second.value, "No controller (keyboard)");
    const MenuLines paused = page(App::Page::Paused);
    // Rows are picked by position here, so a row added above this one shifts the index.
    EXPECT_EQ(paused[5].second.value, app.edition_label());

    // The page() calls above left Paused set; None brings back the launch board, whose selection
    // is launch_cursor, not the menus' cursor.
    AppProbe(app).menu().page = MenuPage::None;
    AppProbe(app).menu().launch_cursor = 6;
    const BoardView launch = app.board_view({});
    EXPECT_EQ(launch.tag, "ARCADE");
    EXPECT_EQ(launch.cursor, 6);
    EXPECT_EQ(launch.lines[6].label, "Add SNES Version");
    EXPECT_EQ(launch.footer, "v0.5.5  Korvane Rally (rev 4)");
    EXPECT_EQ(launch.meters[0].value, "Muted");
    EXPECT_EQ(launch.meters[2].value, "50%");

    // The file's 50 becomes 50 / 100 = 0.5, which a float holds exactly, so plain equality works.
    EXPECT_EQ(app.item_level(App::Item::Scanlines), 0.5f);
    EXPECT_EQ(app.item_help(App::Item::Mod, 0), "Switching it restarts the game");
    EXPECT_FALSE(app.control_hint().empty());

    // Typing is set up by hand, without key events: the flag and the pointer to the edited string
    // together stand for an open field. The pointer leads into the App's own settings, so it stays
    // valid while app lives.
    AppProbe(app).menu().page = App::Page::OnlinePlay;
    AppProbe(app).menu().typing = true;
    AppProbe(app).menu().typed_text = &AppProbe(app).settings().online_address;
    EXPECT_EQ(app.menu_items()[3].second.label, "Address (Enter: done)");
}

}  // namespace
}  // namespace korvane
