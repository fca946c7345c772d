// The App's content loading, file dialog, mods reload and shutdown, in process.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app.h"
#include "tests/app/app_probe.h"
#include "config/paths.h"
#include "snes/snes_machine.h"
#include "tests/app/app_fixture.h"
#include "tests/app/log_lines.h"
#include "tools/fixture/game_fixture.h"

namespace korvane {
namespace {

using testing::TempDir;
using testing::read_text_file;
using testing::write_text_file;
namespace fs = std::filesystem;

// A report that says the images are a complete set of `version`.
leland::RomsetReport complete_report(leland::GameVersion version) {
    leland::RomsetReport report;
    report.version = version;
    report.opened = true;
    report.complete = {version};
    report.checks.push_back({&leland::game_set(version).roms->at(2), leland::RomStatus::Ok, "x"});
    return report;
}

leland::RomsetReport failed_report() {
    leland::RomsetReport report;
    report.opened = false;
    report.error = "no such file";
    report.source = "missing.zip";
    return report;
}

// The open-file dialog as the tests see it: every call recorded.
struct DialogCall {
    SDL_DialogFileCallback callback = nullptr;
    void* userdata = nullptr;
    int filters = 0;
    std::string first_pattern;
};
std::vector<DialogCall> g_dialogs;

void fake_dialog(SDL_DialogFileCallback callback, void* userdata, SDL_Window*, const SDL_DialogFileFilter* filters,
                 int nfilters, const char*, bool) {
    g_dialogs.push_back({callback, userdata, nfilters, nfilters > 0 ? filters[0].pattern : ""});
}

class AppContent : public ::testing::Test {
protected:
    void SetUp() override {
        g_dialogs.clear();
        app.set_data_dir(dir.path());
        AppProbe(app).content().show_file_dialog = fake_dialog;
    }
    void TearDown() override {
        // Dialogs the test left open answer now, as SDL would at the latest.
        for (const DialogCall& call : g_dialogs) call.callback(call.userdata, nullptr, -1);
        g_dialogs.clear();
    }
    TempDir dir;
    App app;
};

TEST_F(AppContent, Rev3WithoutModsLivesUnderVersions) {
    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev3),
                                 complete_report(leland::GameVersion::Rev3)));
    EXPECT_EQ(AppProbe(app).arcade_dir(), dir.path() / "versions" / "korvane3");
    EXPECT_TRUE(fs::is_directory(AppProbe(app).arcade_dir()));
    EXPECT_EQ(AppProbe(app).content().machine, AppProbe(app).arcade_machine());
    EXPECT_EQ(AppProbe(app).content().edition, Edition::Arcade);
    EXPECT_EQ(AppProbe(app).content().version_dir, AppProbe(app).arcade_dir());
    EXPECT_EQ(AppProbe(app).sched().clock_hz, 14'318'181u);
    EXPECT_EQ(AppProbe(app).sched().frame_length, 217'088u * kFrameScale);
    EXPECT_EQ(AppProbe(app).sched().speed, 100'000);
    EXPECT_EQ(app.edition_label(), "Arcade - add SNES version to use");
}

TEST_F(AppContent, SpeedSettingBetween60And100RunsSixtyFramesASecond) {
    AppProbe(app).settings().speed_percent = 75.0;
    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4),
                                 complete_report(leland::GameVersion::Rev4)));
    EXPECT_EQ(AppProbe(app).arcade_dir(), dir.path());
    EXPECT_EQ(AppProbe(app).sched().speed, 90'970);
}

TEST_F(AppContent, AFailedRomsetKeepsItsReportOnlyWithoutAMachine) {
    EXPECT_FALSE(app.adopt_romset(leland::Romset{}, failed_report()));
    ASSERT_TRUE(AppProbe(app).content().romset_report);
    EXPECT_FALSE(AppProbe(app).content().romset_report->ok());
    EXPECT_EQ(AppProbe(app).content().machine, nullptr);

    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4),
                                 complete_report(leland::GameVersion::Rev4)));
    Machine* const board = AppProbe(app).content().machine;
    EXPECT_FALSE(app.adopt_romset(leland::Romset{}, failed_report()));
    EXPECT_TRUE(AppProbe(app).content().romset_report->ok());  // the working set's report stays
    EXPECT_EQ(AppProbe(app).content().machine, board);
}

TEST_F(AppContent, LoadsTheFixtureZipAndRemembersItAbsolutely) {
    std::string error;
    const fs::path zip = dir / "korvane.zip";
    ASSERT_TRUE(fixture::write_fixture_zip(zip, &error)) << error;
    ASSERT_TRUE(app.load_romset_from(zip));
    EXPECT_EQ(AppProbe(app).settings().romset, path_to_utf8(zip));
    EXPECT_NE(read_text_file(dir / "config.ini").find("romset = " + path_to_utf8(zip)), std::string::npos);
    AppProbe(app).content().machine->run_frame(MachineInputs{});
    EXPECT_EQ(AppProbe(app).content().machine->frame_number(), 1);
}

TEST_F(AppContent, OpenFileThatIsNeither) {
    write_text_file(dir / "notes.txt", "hello");
    app.open_file(dir / "notes.txt");
    EXPECT_TRUE(AppProbe(app).menu().toast.empty());  // without a game the launch screen shows the report
    ASSERT_TRUE(AppProbe(app).content().romset_report);

    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4),
                                 complete_report(leland::GameVersion::Rev4)));
    app.open_file(dir / "notes.txt");
    EXPECT_EQ(AppProbe(app).menu().toast, "Not a romset for this game: see the log for details");
}

TEST_F(AppContent, AZipHoldingASnesDumpIsTakenAsTheSnesVersion) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_snes(dir / "game.zip", &error)) << error;
    app.open_file(dir / "game.zip");
    // Taken as a SNES file: never checked as a romset.
    EXPECT_FALSE(AppProbe(app).content().romset_report);
    EXPECT_EQ(AppProbe(app).menu().toast.rfind("Not the SNES version: ", 0) == 0 ||
                  AppProbe(app).menu().toast == "SNES version added",
              true)
        << AppProbe(app).menu().toast;
}

TEST_F(AppContent, ASnesDumpRunsTheSnesEdition) {
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_snes(dir / "game.sfc", &error)) << error;
    ASSERT_TRUE(app.load_snes_from(dir / "game.sfc")) << AppProbe(app).content().snes_problem;
    ASSERT_TRUE(AppProbe(app).snes_machine());
    EXPECT_TRUE(AppProbe(app).content().snes_problem.empty());
    EXPECT_TRUE((AppProbe(app).content().edition == Edition::Snes));
    EXPECT_EQ(AppProbe(app).content().edition, Edition::Snes);
    EXPECT_EQ(AppProbe(app).content().version_dir, dir.path() / "versions" / "snes-usa");
    EXPECT_TRUE(fs::is_directory(AppProbe(app).content().version_dir));
    EXPECT_EQ(AppProbe(app).sched().clock_hz, static_cast<uint64_t>(snes::Snes::kMasterHz));
    EXPECT_NE(read_text_file(dir / "config.ini").find("snes = " + (dir / "game.sfc").string()), std::string::npos);

    // Attract mode follows the game's race flag in work RAM.
    auto* console = AppProbe(app).console()->snes.get();
    console->wram[0x0558] = 0;
    EXPECT_TRUE(app.attract_mode());
    console->wram[0x0558] = 1;
    EXPECT_FALSE(app.attract_mode());

    // An arcade set added later does not take over the running edition.
    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4),
                                 complete_report(leland::GameVersion::Rev4)));
    EXPECT_TRUE((AppProbe(app).content().edition == Edition::Snes));
    app.toggle_edition();
    EXPECT_EQ(AppProbe(app).content().edition, Edition::Arcade);

    // A second dump replaces the machine; the arcade edition stays active.
    snes::Cartridge cart;
    ASSERT_TRUE(snes::load_cart(dir / "game.sfc", &cart, &error)) << error;
    ASSERT_TRUE(app.adopt_cart(std::move(cart)));
    EXPECT_EQ(AppProbe(app).content().edition, Edition::Arcade);
    EXPECT_EQ(AppProbe(app).content().version_dir, AppProbe(app).arcade_dir());
}

// The statistics' game line follows the edition switched to at once, while
// the PAUSED page holds both games still, not at that edition's next frame.
TEST_F(AppContent, TheGameLineFollowsTheEditionAtOnce) {
    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4),
                                 complete_report(leland::GameVersion::Rev4)));
    AppProbe(app).arcade()->master_ram[0x3E] = 0;  // out of attract mode, not racing
    AppProbe(app).watch_game();
    const std::string& game_line = AppProbe(app).ach().achievements.game_text();
    ASSERT_EQ(game_line, "In the Speed Shop");

    // The PAUSED page's Version line asks for the dump; the dialog answers.
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_snes(dir / "game.sfc", &error)) << error;
    const std::string picked = (dir / "game.sfc").string();
    const char* answer[] = {picked.c_str(), nullptr};
    auto press_version = [&] {
        app.open_menu(App::Page::Paused, false);
        AppProbe(app).menu().cursor = item_index(app.menu_items(), App::Item::Version);
        app.menu_activate(0);
    };
    press_version();
    ASSERT_EQ(g_dialogs.size(), 1u);
    g_dialogs[0].callback(g_dialogs[0].userdata, answer, 0);
    g_dialogs.clear();
    AppProbe(app).take_dialog_answer();
    ASSERT_EQ(AppProbe(app).menu().toast, "SNES version added");
    ASSERT_EQ(AppProbe(app).content().edition, Edition::Snes);
    EXPECT_EQ(game_line, "On the title screen") << "a console that has not run: nobody has joined";

    // Back and forth: each edition's text from its game as it is now, as a
    // slot loaded on the PAUSED page would leave it, not as last watched.
    AppProbe(app).console()->snes->wram[0x0558] = 1;  // a player in
    AppProbe(app).arcade()->master_ram[0x3E] = 1;     // the arcade game's attract mode
    press_version();
    ASSERT_EQ(AppProbe(app).content().edition, Edition::Arcade);
    EXPECT_EQ(game_line, "On the title screen");
    press_version();
    ASSERT_EQ(AppProbe(app).content().edition, Edition::Snes);
    EXPECT_EQ(game_line, "Between races");
}

TEST_F(AppContent, AnotherGamesDumpNamesItsTitle) {
    std::vector<uint8_t> rom = fixture::fixture_snes_rom();
    const char other[] = "OTHER GAME           ";
    for (size_t i = 0; i < 21; ++i) rom[0x7FC0 + i] = static_cast<uint8_t>(other[i]);
    write_text_file(dir / "other.sfc", std::string(rom.begin(), rom.end()));
    app.open_file(dir / "other.sfc");
    EXPECT_EQ(AppProbe(app).content().snes_problem, "\"OTHER GAME\" is not Korvane Rally");
    EXPECT_EQ(AppProbe(app).menu().toast, "Not the SNES version: \"OTHER GAME\" is not Korvane Rally");
}

TEST_F(AppContent, AskingTwiceOpensOneDialog) {
    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4),
                                 complete_report(leland::GameVersion::Rev4)));
    app.toggle_edition();
    EXPECT_EQ(AppProbe(app).menu().toast, "Choose your Korvane Rally (USA) SNES dump (.sfc, .smc or .zip)");
    app.toggle_edition();
    app.open_romset_dialog();
    ASSERT_EQ(g_dialogs.size(), 1u);
    EXPECT_EQ(g_dialogs[0].filters, 3);
    EXPECT_EQ(g_dialogs[0].first_pattern, "zip;sfc;smc");

    // The pick reaches the hand-over; the next request opens a new dialog.
    const char* files[] = {"/some/where/korvane.zip", nullptr};
    g_dialogs[0].callback(g_dialogs[0].userdata, files, 0);
    g_dialogs.clear();
    {
        std::lock_guard<std::mutex> lock(AppProbe(app).content().dialog->mutex);
        EXPECT_FALSE(AppProbe(app).content().dialog->open);
        EXPECT_EQ(AppProbe(app).content().dialog->picked, "/some/where/korvane.zip");
    }
    app.open_romset_dialog();
    EXPECT_EQ(g_dialogs.size(), 1u);
}

TEST_F(AppContent, ConfirmWithoutAGameOpensTheDialog) {
    app.handle(Action::Confirm);
    app.handle(Action::Back);
    EXPECT_EQ(g_dialogs.size(), 1u);
}

// No portal and no zenity: SDL answers at once with no list and its reason.
void failing_dialog(SDL_DialogFileCallback callback, void* userdata, SDL_Window*, const SDL_DialogFileFilter*, int,
                    const char*, bool) {
    SDL_SetError("no portal, no zenity");
    callback(userdata, nullptr, -1);
}

// Enter on the first screen when the desktop has no file dialog: a short toast
// names the other two ways in and the log keeps the reason.
TEST_F(AppContent, ADialogThatCannotOpenSaysWhyAndWhatElse) {
    AppProbe(app).content().show_file_dialog = failing_dialog;
    testing::LogLines log;
    app.handle(Action::Confirm);
    AppProbe(app).take_dialog_answer();
    EXPECT_EQ(AppProbe(app).menu().toast,
              "No file chooser here: drop the file onto this window or start with --game or --snes");
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "File dialog: no portal, no zenity"), log.lines.end());
    EXPECT_FALSE(AppProbe(app).content().dialog->open) << "the next Enter tries again";
}

// Escape or Cancel: some back-ends answer with an empty list, others with one
// empty name. Neither is a file: nothing is loaded, reported, logged or toasted.
TEST_F(AppContent, ACancelledDialogChangesNothing) {
    const char* none[] = {nullptr};
    const char* empty[] = {"", nullptr};
    for (const char* const* answer : {none, empty}) {
        SCOPED_TRACE(answer[0] ? "an empty name" : "an empty list");
        testing::LogLines log;
        app.handle(Action::Confirm);
        ASSERT_EQ(g_dialogs.size(), 1u);
        g_dialogs[0].callback(g_dialogs[0].userdata, answer, 0);
        g_dialogs.clear();
        AppProbe(app).take_dialog_answer();
        EXPECT_TRUE(AppProbe(app).menu().toast.empty());
        EXPECT_FALSE(AppProbe(app).content().romset_report);
        EXPECT_EQ(AppProbe(app).content().machine, nullptr);
        EXPECT_TRUE(AppProbe(app).settings().romset.empty());
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    }
    app.open_file({});  // an empty path from anywhere else
    EXPECT_FALSE(AppProbe(app).content().romset_report);
}

// The dialog answers after the App is gone: it writes into the shared
// hand-over only (ASan would see a write into the freed App otherwise).
TEST(AppDialog, CallbackAfterTheAppIsGone) {
    g_dialogs.clear();
    std::shared_ptr<DialogHandoff> handoff;
    {
        App app;
        AppProbe(app).content().show_file_dialog = fake_dialog;
        app.open_romset_dialog();
        handoff = AppProbe(app).content().dialog;
    }
    ASSERT_EQ(g_dialogs.size(), 1u);
    const char* files[] = {"late.zip", nullptr};
    g_dialogs[0].callback(g_dialogs[0].userdata, files, 0);
    g_dialogs.clear();
    EXPECT_EQ(handoff.use_count(), 1);
    EXPECT_FALSE(handoff->open);
    EXPECT_EQ(handoff->picked, "late.zip");
}

// Turning a mod on reloads the game; when the reload fails the toast says so.
TEST_F(AppContent, ModToggleWithAFailedReloadSaysSo) {
    write_text_file(dir / "mods" / "brighter" / "mod.ini", "name = Brighter\n");
    write_text_file(dir / "mods" / "brighter" / "patch.ips", std::string("PATCH") + "EOF");
    app.rescan_mods();
    ASSERT_EQ(AppProbe(app).content().mods.size(), 1u);
    ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4),
                                 complete_report(leland::GameVersion::Rev4)));
    AppProbe(app).settings().romset = path_to_utf8(dir / "gone.zip");
    app.toggle_mod(0);
    EXPECT_EQ(AppProbe(app).settings().mods_enabled, "brighter");
    EXPECT_EQ(AppProbe(app).menu().toast, "Brighter on: the game could not be reloaded, see the log");

    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(dir / "korvane.zip", &error)) << error;
    AppProbe(app).settings().romset = path_to_utf8(dir / "korvane.zip");
    app.toggle_mod(0);
    EXPECT_EQ(AppProbe(app).settings().mods_enabled, "");
    EXPECT_EQ(AppProbe(app).menu().toast, "Brighter off: game restarted");
}

TEST_F(AppContent, EnabledModsFollowTheInstalledOrder) {
    for (const char* id : {"b-mod", "A-mod", "c-mod"})
        write_text_file(dir / "mods" / id / "patch.ips", std::string("PATCH") + "EOF");
    app.rescan_mods();
    AppProbe(app).settings().mods_enabled = "c-mod|missing|A-mod";
    std::vector<std::string> ids;
    for (const ModInfo& mod : app.enabled_mods()) ids.push_back(mod.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"A-mod", "c-mod"}));
}

// Each edition's data as these tests load it: a blank rev 4 set, or the
// fixture cartridge written into `folder`.
bool load_edition(App& app, Edition edition, const fs::path& folder) {
    if (edition == Edition::Arcade)
        return app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4),
                                complete_report(leland::GameVersion::Rev4));
    std::string error;
    snes::Cartridge cart;
    const fs::path file = folder / "game.sfc";
    if (!fixture::write_fixture_snes(file, &error) || !snes::load_cart(file, &cart, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return app.adopt_cart(std::move(cart));
}

const char* edition_name(Edition edition) { return edition == Edition::Snes ? "SNES" : "arcade"; }

// A Time Trial runs on the machine in play: new data for the other edition
// leaves it running, new data for its own edition ends it.
TEST(AppContentTrial, ALoadEndsATrialOnlyOnItsOwnEdition) {
    struct Row {
        Edition trial_on;
        Edition loaded;
        bool kept;
    };
    const Row rows[] = {{Edition::Snes, Edition::Arcade, true},
                        {Edition::Arcade, Edition::Snes, true},
                        {Edition::Snes, Edition::Snes, false},
                        {Edition::Arcade, Edition::Arcade, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(edition_name(r.trial_on)) + " trial, " + edition_name(r.loaded) + " loaded");
        TempDir dir;
        App app;
        app.set_data_dir(dir.path());
        ASSERT_TRUE(load_edition(app, Edition::Arcade, dir.path()));
        ASSERT_TRUE(load_edition(app, Edition::Snes, dir.path()));
        app.set_edition(r.trial_on);
        app.start_trial();
        ASSERT_EQ(AppProbe(app).trial().trial_state, TrialState::Loading);
        Machine* const racing = AppProbe(app).content().machine;

        ASSERT_TRUE(load_edition(app, r.loaded, dir.path()));
        EXPECT_EQ(app.trial_active(), r.kept);
        EXPECT_EQ(AppProbe(app).content().edition, r.trial_on);
        if (!r.kept) continue;
        EXPECT_EQ(AppProbe(app).content().machine, racing);
        EXPECT_EQ(AppProbe(app).trial().trial_machine, racing);
        EXPECT_EQ(app.effective_speed(), 100.0);
    }
}

// The lines of mods that did not apply are each edition's own: a load
// replaces its edition's lines and keeps the other's, arcade first.
TEST_F(AppContent, ALoadReplacesItsOwnEditionsModProblemsOnly) {
    write_text_file(dir / "mods" / "broken" / "patch.ips", std::string("PATCH") + "EOF");  // no ROM "patch"
    write_text_file(dir / "mods" / "broken" / "snes.ips", "not a patch");
    app.rescan_mods();
    AppProbe(app).settings().mods_enabled = "broken";
    const std::vector<std::string>& shown = AppProbe(app).content().mod_problems;
    ASSERT_TRUE(load_edition(app, Edition::Arcade, dir.path()));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("broken: patch.ips: no file patch", 0), 0u) << shown[0];
    ASSERT_TRUE(load_edition(app, Edition::Snes, dir.path()));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].rfind("broken: snes.ips: ", 0), 0u) << shown[1];
    const std::vector<std::string> both = shown;

    ASSERT_TRUE(load_edition(app, Edition::Snes, dir.path()));
    EXPECT_EQ(shown, both) << "the SNES lines once";
    ASSERT_TRUE(load_edition(app, Edition::Arcade, dir.path()));
    EXPECT_EQ(shown, both) << "the SNES lines kept";
    AppProbe(app).settings().mods_enabled = "";
    ASSERT_TRUE(load_edition(app, Edition::Snes, dir.path()));
    EXPECT_EQ(shown, std::vector<std::string>{both[0]});
}

// At the end each loaded machine's NVRAM goes into its own version folder,
// the one in play or not.
TEST(AppShutdownNvram, SavedIntoEachEditionsFolder) {
    for (const Edition in_play : {Edition::Arcade, Edition::Snes}) {
        SCOPED_TRACE(std::string(edition_name(in_play)) + " in play");
        TempDir dir;
        fs::path folder;
        {
            App app;
            app.set_data_dir(dir.path());
            ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev3),
                                         complete_report(leland::GameVersion::Rev3)));
            ASSERT_TRUE(load_edition(app, Edition::Snes, dir.path()));
            app.set_edition(in_play);
            auto* board = AppProbe(app).arcade();
            board->battery_ram[0] = 0x5A;
            board->battery_dirty = true;
            folder = AppProbe(app).arcade_dir();
        }
        EXPECT_EQ(read_text_file(folder / "battery.bin").substr(0, 1), "\x5A");
        EXPECT_FALSE(fs::exists(dir / "battery.bin"));
        EXPECT_FALSE(fs::exists(snes_version_dir(dir.path(), 0) / "battery.bin"));
    }
}

// A romset loaded over the arcade machine, in play or not, first saves that
// machine's NVRAM, which the new machine then starts from.
TEST(AppReloadNvram, SavedBeforeTheNewMachineReadsIt) {
    for (const Edition in_play : {Edition::Arcade, Edition::Snes}) {
        SCOPED_TRACE(std::string(edition_name(in_play)) + " in play");
        TempDir dir;
        App app;
        app.set_data_dir(dir.path());
        ASSERT_TRUE(load_edition(app, Edition::Arcade, dir.path()));
        ASSERT_TRUE(load_edition(app, Edition::Snes, dir.path()));
        app.set_edition(in_play);
        leland::KorvaneMachine* first = AppProbe(app).arcade();
        first->battery_ram[0] = 0x5A;
        first->battery_dirty = true;
        const fs::path folder = AppProbe(app).arcade_dir();

        ASSERT_TRUE(load_edition(app, Edition::Arcade, dir.path()));
        EXPECT_EQ(AppProbe(app).arcade_dir(), folder);
        EXPECT_EQ(read_text_file(folder / "battery.bin").substr(0, 1), "\x5A");
        EXPECT_EQ(AppProbe(app).arcade()->battery_ram[0], 0x5A);
        EXPECT_EQ(AppProbe(app).content().in_play(Edition::Arcade), in_play == Edition::Arcade);
    }
}

}  // namespace
}  // namespace korvane
