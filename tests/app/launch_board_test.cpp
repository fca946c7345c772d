// Launch entries, board views and the hint-bar text.
#include <gtest/gtest.h>

#include <array>

#include "tests/app/menu_fixture.h"

namespace korvane {
namespace {

using namespace menu_test;
using I = MenuItem;
using P = MenuPage;
using Legend = std::vector<std::pair<std::string, std::string>>;

TEST(Launch, EntriesOfTheArcade) {
    const Settings s = fixture_settings();
    // The ids are the positions on the launch screen, so a cursor value and an entry's id are the
    // same number.
    EXPECT_EQ(launch_ids(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    const std::vector<MenuLine> lines = launch_lines(arcade_facts(s));
    struct Entry {
        const char* glyph;
        const char* title;
        const char* help;
    };
    const Entry expected[] = {
        {">", "Play", "Insert a coin and race: up to three players"},
        {"%", "Time Trial", "Race alone against the clock in a stock truck, on the track you choose"},
        {"@", "Online Play", "Race a friend over the internet or a home network"},
        {"?", "How to Play", "The controls for this version, on the keyboard and a controller"},
        {"=", "Options", "Display, sound, controls, players and gameplay"},
        {"+", "Mods", "Switch mods on and off, or add new ones"},
        {"~", "Add SNES Version", "Choose your Korvane Rally (USA) dump to add it"},
        {"x", "Exit", "Close Korvane Rally"},
    };
    // Fatal, because the loop indexes expected by the number of lines and a ninth line would read
    // past its end.
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The glyph travels in the line's extra field; launch entries have no other use for it
        // here.
        EXPECT_EQ(lines[i].extra, expected[i].glyph) << i;
        EXPECT_EQ(lines[i].label, expected[i].title) << i;
        EXPECT_EQ(lines[i].help, expected[i].help) << i;
        EXPECT_TRUE(lines[i].value.empty());
        EXPECT_TRUE(lines[i].enabled);
        EXPECT_FALSE(lines[i].adjustable);
        EXPECT_FALSE(lines[i].info);
        // A negative bar means that the row has none. Zero would be an empty bar, as a setting at
        // 0% has.
        EXPECT_EQ(lines[i].bar, -1.0f);
    }
}

TEST(Launch, PlayEntryOfTheSnes) {
    const Settings s = fixture_settings();
    const std::vector<MenuLine> lines = launch_lines(snes_facts(s));
    // Just the first and last entries are checked: the help of Play names the home version, while
    // that of Exit is the same on both editions.
    EXPECT_EQ(lines[0].help, "Start the 1990 home version: one or two players");
    EXPECT_EQ(lines[7].help, "Close Korvane Rally");
}

TEST(Launch, OtherEditionEntry) {
    const Settings s = fixture_settings();
    struct Case {
        bool snes;
        bool other_present;
        const char* title;
        const char* help;
    };
    // All four combinations of the running edition and the other one being there. The title and
    // help name the edition that is not running, and the missing one is offered as "Add" instead
    // of "Switch to".
    const Case cases[] = {
        {true, true, "Switch to Arcade", "The 1989 arcade game: same settings, same controls"},
        {true, false, "Add Arcade Version", "Choose your arcade romset (korvane.zip) to add it"},
        {false, true, "Switch to SNES", "The 1990 home version: same settings, same controls"},
        {false, false, "Add SNES Version", "Choose your Korvane Rally (USA) dump to add it"},
    };
    for (const Case& c : cases) {
        MenuFacts f = c.snes ? snes_facts(s) : arcade_facts(s);
        f.other_exists = c.other_present;
        // Entry 6 is the place of the other edition, whether it is there or not. The line is
        // copied, so it doesn't depend on the list it came from.
        const MenuLine line = launch_lines(f)[6];
        EXPECT_EQ(line.label, c.title);
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.extra, "~");
    }
}

TEST(Board, LaunchScreen) {
    Settings s = fixture_settings();
    // Zero is the special case for volume and scanlines: the meter shows a word in place of "0%".
    // Rumble at 50 shows the plain form next to them.
    s.audio_volume = 0;
    s.rumble = 50;
    s.enhanced.scanlines = 0;
    MenuFacts f = arcade_facts(s);
    f.launch_cursor = 3;
    f.cursor = 9;  // the menu cursor is not the launch screen's
    // The launch screen makes its own lines, so an empty list is passed and eight still come out.
    const BoardView v = board_view(f, {});
    EXPECT_EQ(v.title, "");
    EXPECT_EQ(v.tag, "ARCADE");
    EXPECT_FALSE(v.snes);
    EXPECT_EQ(v.cursor, 3);
    EXPECT_EQ(v.note, "");
    ASSERT_EQ(v.lines.size(), 8u);
    EXPECT_EQ(v.lines[3].label, "How to Play");
    ASSERT_EQ(v.meters.size(), 3u);
    EXPECT_EQ(v.meters[0].label, "Volume");
    // The volume at zero reads "Muted", where rumble and scanlines at zero read "Off".
    EXPECT_EQ(v.meters[0].value, "Muted");
    EXPECT_FLOAT_EQ(v.meters[0].fraction, 0.0f);
    EXPECT_EQ(v.meters[1].label, "Rumble");
    EXPECT_EQ(v.meters[1].value, "50%");
    // The fraction is the percentage over 100, so 50 fills half the meter.
    EXPECT_FLOAT_EQ(v.meters[1].fraction, 0.5f);
    EXPECT_EQ(v.meters[2].label, "Scanlines");
    EXPECT_EQ(v.meters[2].value, "Off");
    // The third entry depends on the edition: a coin on the arcade, Start on the console, as the
    // next test shows.
    EXPECT_EQ(v.legend, (Legend{{"Up/Down", "Move"}, {"Enter", "Select"}, {"5", "Coin"}}));
    EXPECT_EQ(v.footer, "v0.5.5  Korvane Rally (rev 4)");
}

TEST(Board, LaunchScreenOfTheSnesWithAController) {
    Settings s = fixture_settings();
    // The upper end of the range: 100 must fill the meter exactly, to 1.0.
    s.audio_volume = 100;
    s.rumble = 0;
    s.enhanced.scanlines = 70;
    MenuFacts f = snes_facts(s);
    f.buttons = pad_names();
    const BoardView v = board_view(f, {});
    EXPECT_EQ(v.tag, "SNES");
    EXPECT_TRUE(v.snes);
    EXPECT_EQ(v.meters[0].value, "100%");
    EXPECT_FLOAT_EQ(v.meters[0].fraction, 1.0f);
    EXPECT_EQ(v.meters[1].value, "Off");
    EXPECT_EQ(v.meters[2].value, "70%");
    EXPECT_FLOAT_EQ(v.meters[2].fraction, 0.7f);
    // The names come from the buttons in the facts, and the actions beside them from the edition.
    EXPECT_EQ(v.legend, (Legend{{"D-pad", "Move"}, {"A", "Select"}, {"Back", "Start"}}));
    EXPECT_EQ(v.footer, "v0.5.5  Korvane Rally (USA)");
}

TEST(Board, FooterNamesTheLoadedArcadeSet) {
    const Settings s = fixture_settings();
    // The footer has to follow the romset in use and not just "arcade", so a set other than the
    // fixture's usual one is loaded.
    MenuFacts f = arcade_facts(s, leland::GameVersion::MileKit2P);
    EXPECT_EQ(board_view(f, {}).footer, "v0.5.5  Korvane Rally Mile-Kit (2 players)");
}

TEST(Board, DisplayRowsLoseTheEnhancedMark) {
    Settings s = fixture_settings();
    s.enhanced.scanlines = 35;
    MenuFacts f = arcade_facts(s);
    f.page = P::Display;
    f.cursor = 1;
    // menu_items picks its rows by the page in the facts, so the page must be set before this
    // call.
    const BoardView v = board_view(f, menu_items(f));
    EXPECT_EQ(v.title, "Display");
    EXPECT_EQ(v.cursor, 1);
    // Guards the indices up to 4 used below.
    ASSERT_GE(v.lines.size(), 5u);
    EXPECT_EQ(v.lines[0].label, "View");
    EXPECT_EQ(v.lines[0].help, "Original is the game's own picture; Enhanced uses the settings below (F1)");
    EXPECT_EQ(v.lines[1].label, "Scale");
    // The board moves the "(Enhanced)" mark from the label to the end of the help, so the label
    // stays short and the reader still learns which view the row belongs to.
    EXPECT_EQ(v.lines[1].help, "Integer keeps every pixel the same size (Enhanced view)");
    EXPECT_EQ(v.lines[1].value, "Fit");
    EXPECT_TRUE(v.lines[1].adjustable);
    // Adjustable, but a choice among named values and not an amount, so it has no bar. Scanlines
    // below is an amount, and 35 gives 0.35.
    EXPECT_EQ(v.lines[1].bar, -1.0f);
    EXPECT_EQ(v.lines[4].label, "Scanlines");
    EXPECT_FLOAT_EQ(v.lines[4].bar, 0.35f);
    EXPECT_EQ(v.lines.back().label, "Back");
    EXPECT_EQ(v.lines.back().help, "Back to the page before");
    EXPECT_EQ(v.note, "");
    EXPECT_EQ(v.title, "Display");
}

TEST(Board, EnhancedMarkOnARowWithoutHelp) {
    const Settings s = fixture_settings();
    MenuFacts f = arcade_facts(s);
    f.page = P::Display;
    // The lines are made by hand, since the case needs a marked label with no help at all.
    MenuLines lines;
    MenuLine a;
    a.label = "Glow (Enhanced) (Enhanced)";  // only the first mark goes
    lines.emplace_back(I::Info, a);
    MenuLine b;
    b.label = "Plain";
    // Without the mark an empty help stays empty, so the added text depends on the mark and not on
    // the help being missing.
    lines.emplace_back(I::Resume, b);
    const BoardView v = board_view(f, lines);
    EXPECT_EQ(v.lines[0].label, "Glow (Enhanced)");
    // With no help to add the note to, the note becomes the whole help text.
    EXPECT_EQ(v.lines[0].help, "Enhanced view only");
    EXPECT_EQ(v.lines[1].label, "Plain");
    EXPECT_EQ(v.lines[1].help, "");
}

TEST(Board, ModRowsCountOnlyModLines) {
    Settings s = fixture_settings();
    std::vector<ModInfo> mods(3);
    for (size_t i = 0; i < mods.size(); ++i) {
        mods[i].id = "m" + std::to_string(i);
        mods[i].name = "Mod " + std::to_string(i);
        // Gives each of the three mods an arcade patch, so all of them concern the edition under
        // test.
        mods[i].arcade_patches.push_back("p.ips");
    }
    // The mods cover the three sources of a help text in order: the first has a description, which
    // is shown as it stands; the second has only an author; the third has neither and gets the
    // general sentence.
    mods[0].description = "First";
    mods[1].author = "Ana";
    const std::vector<std::string> problems = {"m0: p.ips: bad"};
    MenuFacts f = arcade_facts(s);
    f.page = P::Mods;
    f.mods = mods;
    f.mods_not_applied = problems;
    const BoardView v = board_view(f, menu_items(f));
    // 2 + 3 + 1 + 3 = 9. Mod number i is at line i + 2, so the help must be looked up by counting
    // the mod rows; the line's own index would give the first mod the third one's text.
    ASSERT_EQ(v.lines.size(), 9u);  // two notes, three mods, one problem, Add, Open, Back
    EXPECT_EQ(v.lines[0].help, "");
    EXPECT_EQ(v.lines[2].help, "First");
    EXPECT_EQ(v.lines[3].help, "By Ana. Switching it restarts the game");
    EXPECT_EQ(v.lines[4].help, "Switching it restarts the game");
    // The problem row follows the mods directly. It must not be taken for a fourth mod, which the
    // list doesn't have.
    EXPECT_EQ(v.lines[5].help, "");
    EXPECT_EQ(v.lines[6].help, "Copy mods from a USB stick, an SD card or Downloads");
}

TEST(Board, HowToPlayNoteOnItsBackRow) {
    const Settings s = fixture_settings();
    struct Case {
        bool snes;
        const char* note;
    };
    const Case cases[] = {
        {false, "Insert a coin to join; pick your initials, birthdate and country"},
        {true, "Start at the title, Select to join; pick letters for your name, then EXIT"},
    };
    for (const Case& c : cases) {
        MenuFacts f = c.snes ? snes_facts(s) : arcade_facts(s);
        f.page = P::HowToPlay;
        const BoardView v = board_view(f, menu_items(f));
        EXPECT_EQ(v.title, "How to Play");
        EXPECT_EQ(v.note, c.note);
        ASSERT_FALSE(v.lines.empty());
        EXPECT_EQ(v.lines.back().label, "Back");
        // The same sentence is the page's note and the help of its Back row, while the rows that
        // show the controls have no help.
        EXPECT_EQ(v.lines.back().help, c.note);
        // Written as i + 1 < size so that Back is left out without subtracting from an unsigned
        // size.
        for (size_t i = 0; i + 1 < v.lines.size(); ++i) EXPECT_EQ(v.lines[i].help, "") << i;
    }
}

TEST(Board, CaptureNotes) {
    const Settings s = fixture_settings();
    struct Case {
        P page;
        int mode;
        const char* note;
    };
    // The note needs both the page and the mode that belongs to it. The last row has a capture
    // mode set on the Controls page and still gets no note.
    const Case cases[] = {
        {P::KeyboardKeys, 1, "Press the new key; Esc cancels"},
        {P::ControllerButtons, 2, "Press the new button or trigger; Start cancels"},
        {P::KeyboardKeys, 0, ""},
        {P::ControllerButtons, 0, ""},
        {P::Controls, 1, ""},
    };
    for (const Case& c : cases) {
        MenuFacts f = arcade_facts(s);
        f.page = c.page;
        // The table holds plain numbers: 0 is no capture, 1 waits for a key and 2 for a controller
        // button.
        f.capture_mode = static_cast<CaptureMode>(c.mode);
        EXPECT_EQ(board_view(f, menu_items(f)).note, c.note) << static_cast<int>(c.page) << " " << c.mode;
    }
}

TEST(Board, LegendFollowsTheCursorRow) {
    const Settings s = fixture_settings();
    MenuFacts f = arcade_facts(s);
    f.page = P::Sound;  // Volume ... Output adjustable, then Back
    // Built once for all the cases, as only the cursor changes between them.
    const MenuLines lines = menu_items(f);
    const Legend three = {{"Up/Down", "Move"}, {"Enter", "Select"}, {"Backspace", "Back"}};
    const Legend four = {{"Up/Down", "Move"}, {"Left/Right", "Change"}, {"Enter", "Select"}, {"Backspace", "Back"}};
    struct Case {
        int cursor;
        const Legend* legend;
    };
    // Rows 0 to 4 can be changed and show the Left/Right entry; row 5 is Back. The cursors -1, 6
    // and 100 point at no row and must give the short legend without reading outside the list.
    const Case cases[] = {{0, &four}, {4, &four}, {5, &three}, {-1, &three}, {6, &three}, {100, &three}};
    for (const Case& c : cases) {
        f.cursor = c.cursor;
        EXPECT_EQ(board_view(f, lines).legend, *c.legend) << c.cursor;
    }

    f.buttons = pad_names();
    f.cursor = 0;
    // The controller's names replace those of the keyboard, but "Left/Right" stays the same for
    // both.
    EXPECT_EQ(board_view(f, lines).legend,
              (Legend{{"D-pad", "Move"}, {"Left/Right", "Change"}, {"A", "Select"}, {"B", "Back"}}));
}

TEST(Hint, NoMachineNoHint) {
    const Settings s = fixture_settings();
    MenuFacts f = arcade_facts(s);
    f.machine_active = false;
    // Attract mode has a hint of its own, so the empty text shows that the missing machine is
    // checked first.
    f.attract = true;
    EXPECT_EQ(control_hint(f), "");
}

TEST(Hint, Texts) {
    Settings up_z = fixture_settings();
    // Two keys for Gas tell the editions' choices apart. The console's hint passes over the arrow
    // key and names Z, while the arcade's names the first key, Up.
    up_z.keys[static_cast<int>(Bind::Gas)] = "Up,Z";
    Settings up_down = fixture_settings();
    // Both keys are arrows, so nothing is left for the console's hint to name, and it says "None".
    up_down.keys[static_cast<int>(Bind::Gas)] = "Up,Down";

    struct Case {
        const char* name;
        const Settings* settings;
        bool snes;
        bool keyboard;
        bool attract;
        bool online;
        bool racing;
        // Used by the arcade rows alone; the console rows carry rev 4 just to fill the field.
        leland::GameVersion version;
        bool birth_year;
        const char* hint;
    };
    const leland::GameVersion rev4 = leland::GameVersion::Rev4;
    const leland::GameVersion rev3 = leland::GameVersion::Rev3;
    // The rows also fix which state wins. Racing comes before the birth-year screen, as "rev 4
    // racing" has both set. Rev 3 has neither menus nor a racing flag to go by, so it gets the
    // race hint even with racing false and the birth year true. In attract mode, going online
    // drops Select and Move and adds the way to the menu.
    const Case cases[] = {
        {"arcade attract, keyboard", &up_z, false, true, true, false, false, rev4, false,
         "Enter  Select   Up/Down  Move   5  Insert coin   F1  Original view"},
        {"SNES attract, controller", &up_z, true, false, true, false, false, rev4, false,
         "A  Select   D-pad  Move   Back  Start"},
        {"arcade attract online", &up_z, false, true, true, true, false, rev4, false, "5  Insert coin   Esc  Menu"},
        {"SNES attract online", &up_z, true, false, true, true, false, rev4, false, "Back  Start and join   Start  Menu"},
        {"SNES race, keyboard", &up_z, true, true, false, false, true, rev4, false,
         "Left/Right  Steer   Z  Gas / Pick   Space  Nitro   R  Rewind (hold)   Esc  Menu"},
        {"SNES race, keyboard without a gas key", &up_down, true, true, false, false, true, rev4, false,
         "Left/Right  Steer   None  Gas / Pick   Space  Nitro   R  Rewind (hold)   Esc  Menu"},
        {"SNES race, controller", &up_z, true, false, false, false, true, rev4, false,
         "Stick  Steer   RT  Gas / Pick   A  Nitro   LT  Rewind (hold)   Start  Menu"},
        {"SNES menus, keyboard", &up_z, true, true, false, false, false, rev4, false,
         "Arrows  Move   Z  Pick   Name: pick EXIT (Up from the top row)   Shop: Start Next Race   Esc  Menu"},
        {"SNES menus, controller", &up_z, true, false, false, false, false, rev4, false,
         "D-pad  Move   RT  Pick   Name: pick EXIT (Up from the top row)   Shop: Start Next Race   Start  Menu"},
        {"rev 3 is always racing", &up_z, false, true, false, false, false, rev3, true,
         "Left/Right  Steer   Up  Gas   Space  Nitro   R  Rewind (hold)   Esc  Menu"},
        {"rev 4 racing", &up_z, false, false, false, false, true, rev4, true,
         "Stick  Steer   RT  Gas   A  Nitro   LT  Rewind (hold)   Start  Menu"},
        {"rev 4 birth year, keyboard", &up_z, false, true, false, false, false, rev4, true,
         "Arrows  Move   Space  Pick   Born 2000 or later: Up past 30 for 00-29   5  Add coin   Esc  Menu"},
        {"rev 4 other menu, controller", &up_z, false, false, false, false, false, rev4, false,
         "Stick  Move   A  Pick   Back  Add coin   Start  Menu"},
        {"rev 4 other menu, keyboard", &up_z, false, true, false, false, false, rev4, false,
         "Arrows  Move   Space  Pick   5  Add coin   Esc  Menu"},
    };
    for (const Case& c : cases) {
        MenuFacts f = c.snes ? snes_facts(*c.settings) : arcade_facts(*c.settings, c.version);
        // Set for both editions, so the device named in the hint depends on the row and not on the
        // fixture's default.
        f.buttons = c.keyboard ? keyboard_names() : pad_names();
        f.attract = c.attract;
        f.online = c.online;
        f.racing = c.racing;
        f.birth_year_screen = c.birth_year;
        EXPECT_EQ(control_hint(f), c.hint) << c.name;
    }
}

TEST(Hint, MenuFooters) {
    const Settings s = fixture_settings();
    struct Case {
        P page;
        bool snes;
        int32_t capture_mode;
        const char* hint;
    };
    // How to Play has its own text per edition. The two capture pages have a text for waiting and
    // KeyboardKeys one for its idle state as well. The controller page says "Start cancels"
    // although the buttons are the keyboard's.
    const Case cases[] = {
        {P::Display, false, 0, "Enter select   Left/Right change   Backspace back   Esc close"},
        {P::Players, false, 0, "Enter then press any button on that player's controller   Left/Right swap   Backspace back"},
        {P::HowToPlay, true, 0,
         "Start at the title, Select to join   Pick letters for your name, then EXIT   "
         "Buy upgrades in the shop, then race   Backspace back"},
        {P::HowToPlay, false, 0,
         "Insert a coin to join   Pick your initials, birthdate and country (SKIP skips)   "
         "Buy upgrades in the Speed Shop, then race   Backspace back"},
        {P::KeyboardKeys, false, 1, "Press the new key   Esc cancels"},
        {P::ControllerButtons, false, 2, "Press the new button or trigger   Start cancels"},
        {P::KeyboardKeys, false, 0, "Enter change   The menus keep Enter, Esc, Backspace and the arrows   Backspace back"},
    };
    for (const Case& c : cases) {
        MenuFacts f = c.snes ? snes_facts(s) : arcade_facts(s);
        f.buttons = keyboard_names();
        f.page = c.page;
        f.capture_mode = static_cast<CaptureMode>(c.capture_mode);
        // The page's title is added to a failure's message, since these rows have no names of
        // their own.
        EXPECT_EQ(menu_hint(f), c.hint) << page_title(c.page);
    }
}

}  // namespace
}  // namespace korvane
