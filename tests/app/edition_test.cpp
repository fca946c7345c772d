// Each question the App asks of an edition, as one table over the arcade
// board (rev 4, and rev 3 where it differs) and the SNES stand-in game.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "app/app.h"
#include "app/edition.h"
#include "app/recompiled_code.h"
#include "arcade/korvane_machine.h"
#include "snes/snes_machine.h"
#include "tests/temp_dir.h"

namespace korvane {
namespace {

// Reads the whole file as raw bytes. A file that can't be opened gives an empty vector and no
// error here, so the caller has to check the size, as SetUp does.
std::vector<uint8_t> snes_image(const std::string& name) {
    std::ifstream in(std::string(KORVANE_SNES_ROMS) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The three editions with their machines' RAM at hand.
class Editions : public ::testing::Test {
protected:
    // Each raw pointer is taken before its unique_ptr is moved into the edition, because
    // afterwards the edition is the owner and the fixture has no other way to reach the RAM.
    // GoogleTest builds a new fixture for each test, so RAM written by one test doesn't reach the
    // next, but rows within one test do share it.
    void SetUp() override {
        auto rev4 = std::make_unique<leland::KorvaneMachine>(leland::Romset::blank(leland::GameVersion::Rev4));
        auto rev3 = std::make_unique<leland::KorvaneMachine>(leland::Romset::blank(leland::GameVersion::Rev3));
        board = rev4.get();
        old_board = rev3.get();
        arcade = make_arcade_edition(std::move(rev4));
        arcade3 = make_arcade_edition(std::move(rev3));
        snes::Cartridge cart;
        cart.rom = snes_image("trial.sfc");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with
        // console still null. 0x8000 bytes is 32 KiB, and an unreadable image has size 0.
        ASSERT_EQ(cart.rom.size(), 0x8000u) << "trial.sfc is missing";
        auto machine = std::make_unique<snes::SnesMachine>(std::move(cart));
        console = machine.get();
        sfc = make_snes_edition(std::move(machine));
    }
    // The rev 4 board's RAM. The rev 3 board has no such shortcut, so tests that need it go
    // through old_board.
    uint8_t* ram() { return board->master_ram.data(); }
    uint8_t* wram() { return console->snes->wram; }
    // An arcade race on track 2 with player 1, a SNES race on track 3 reversed with player 1.
    void race_in_ram() {
        // Both boards get the same bytes, so where rev 3 answers differently from rev 4 the cause
        // is the edition and not the RAM.
        for (uint8_t* r : {ram(), old_board->master_ram.data()}) {
            r[0x04] = 0x89;
            r[0x05] = 0x78;
            r[0x0E] = 0x68;
            r[0x10] = 0xB2;
            r[0x176] = 1;
            // Player 1's nitro count. Tests that later write 2 here rely on the 3 to make a drop
            // of one.
            r[0x168] = 3;
        }
        uint8_t* w = wram();
        w[0x0558] = 1;
        w[0x0006] = 1;
        w[0x0083] = 31;
        w[0x001B] = 2;
        w[0x00D0] = 1;
        // The console's nitro count for player 1, with the same start value of 3 as on the arcade
        // boards.
        w[0x061B] = 0x03;
    }
    // Clears one byte per machine and leaves the others as race_in_ram set them. Calling
    // race_in_ram again is therefore enough to bring the race back.
    void no_race_in_ram() {
        ram()[0x04] = old_board->master_ram[0x04] = 0;
        wram()[0x0083] = 0;
    }
    // These three pointers own nothing. They stay valid as long as the editions below hold the
    // machines.
    leland::KorvaneMachine* board = nullptr;
    leland::KorvaneMachine* old_board = nullptr;
    snes::SnesMachine* console = nullptr;
    std::unique_ptr<GameEdition> arcade, arcade3, sfc;
};

TEST_F(Editions, WhatEachIs) {
    // One column per question, so a new edition needs one row, and a new question needs one field
    // plus one expectation in the loop.
    struct Row {
        const char* name;
        GameEdition* edition;
        const char* online;
        const char* log_name;
        const char* tag;
        bool watched;
        bool trial;
        int layouts;
        size_t ram;
        bool arrows;
    };
    // Rev 3 shares its log name and tag with rev 4, but its online name differs, and it is neither
    // watched nor open to time trials. The console's work RAM is 0x20000 bytes, 128 KiB, against
    // the board's 4096.
    const Row rows[] = {
        {"arcade rev 4", arcade.get(), "arcade:korvane", "arcade", "ARCADE", true, true, 8, 4096, false},
        {"arcade rev 3", arcade3.get(), "arcade:korvane3", "arcade", "ARCADE", false, false, 8, 4096, false},
        {"snes", sfc.get(), "snes", "SNES", "SNES", true, true, 16, 0x20000, true},
    };
    for (const Row& r : rows) {
        // Adds the row's name to the message of a failure inside the loop; without it the line
        // number alone wouldn't tell which edition failed.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.edition->online_name(), r.online);
        // Compares the characters. EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(r.edition->log_name(), r.log_name);
        EXPECT_STREQ(r.edition->tag(), r.tag);
        EXPECT_EQ(r.edition->watched(), r.watched);
        EXPECT_EQ(r.edition->trial_available(), r.trial);
        EXPECT_EQ(r.edition->trial_layouts(), r.layouts);
        EXPECT_EQ(r.edition->work_ram().size(), r.ram);
        EXPECT_EQ(r.edition->menus_take_arrows(), r.arrows);
    }
    // The edition must hand back the very machine it was given and not a copy. The cast to the
    // Machine base gives both sides the same pointer type.
    EXPECT_EQ(&arcade->machine(), static_cast<Machine*>(board));
    EXPECT_EQ(&sfc->machine(), static_cast<Machine*>(console));
}

// The game's own flag, read at the time of asking.
TEST_F(Editions, AttractMode) {
    struct Row {
        const char* name;
        GameEdition* edition;
        // Points into the live RAM of the row's machine, so writing through it is what the game
        // itself would have done.
        uint8_t* at;
        uint8_t value;
        bool attract;
    };
    // The two games mean opposite things by their byte: the arcade is in attract mode at exactly
    // 1, so 2 doesn't count, while the console is in it at 0, with no players in.
    const Row rows[] = {
        {"arcade flag 1", arcade.get(), ram() + 0x3E, 1, true},
        {"arcade flag 0", arcade.get(), ram() + 0x3E, 0, false},
        {"arcade flag 2", arcade.get(), ram() + 0x3E, 2, false},
        {"snes title, no players", sfc.get(), wram() + 0x0558, 0, true},
        {"snes players in", sfc.get(), wram() + 0x0558, 3, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        *r.at = r.value;
        EXPECT_EQ(r.edition->attract(), r.attract);
        // Turns the pointer back into an offset, 0x3E or 0x0558, by taking off the base of the
        // row's own machine. Subtracting the other machine's base would be undefined, as the two
        // are separate arrays.
        EXPECT_EQ(r.edition->work_ram()[static_cast<size_t>(r.at - (r.edition == sfc.get() ? wram() : ram()))],
                  r.value)
            << "the work RAM view is the machine's own";
    }
}

// The first frame only takes a look; the next sees the race start; a
// reprime makes the frame after it a look again.
TEST_F(Editions, WatcherEventsRacingAndPresence) {
    struct Row {
        const char* name;
        GameEdition* edition;
        std::vector<int32_t> kinds;  // of the second frame
        int32_t track;
        const char* track_name;
        bool reverse;
        const char* presence;
        const char* presence_in_trial;
    };
    // Rev 3 isn't watched, so the same race in RAM gives it no event and a fixed presence text.
    // The trial's name is passed to all three, but it changes the text of rev 4 alone.
    const Row rows[] = {
        {"arcade rev 4", arcade.get(), {kEventRaceStart}, 1, "Track 2", false,
         "Track 2, lap 1 of 4, 1st place", "Time Trial on Layout 9"},
        {"arcade rev 3", arcade3.get(), {}, 1, "Track 2", false, "Playing Korvane Rally (rev 3)",
         "Playing Korvane Rally (rev 3)"},
        {"snes", sfc.get(), {kEventRaceStart}, 2, "Track 3", true, "Track 3 (reverse), lap 1 of 4",
         "Track 3 (reverse), lap 1 of 4"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The race has to appear between two watched frames. If it were already in RAM at the
        // first look, there would be no change left for the second frame to report.
        no_race_in_ram();
        std::vector<GameEvent> out;
        r.edition->watch(out);
        EXPECT_TRUE(out.empty());
        // Also puts the nitro counts back to 3, which the end of the previous row left at 2 on the
        // rev 4 board and the console.
        race_in_ram();
        r.edition->watch(out);
        std::vector<int32_t> kinds;
        for (const GameEvent& e : out) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, r.kinds);
        // For rev 3 the list is empty, and out[0] would then be out of bounds.
        if (!out.empty()) {
            // The event carries the track counted from 0, while the names count from 1: value 1 is
            // "Track 2".
            EXPECT_EQ(out[0].value, r.track);
        }
        EXPECT_STREQ(r.edition->track_name(r.track), r.track_name);
        // An unwatched edition reports no race even though its RAM holds one, so the answer
        // follows the watcher.
        EXPECT_EQ(r.edition->racing(), !r.kinds.empty());
        EXPECT_EQ(r.edition->race_reverse(), r.reverse);
        EXPECT_EQ(r.edition->presence(nullptr), r.presence);
        const std::string trial = "Layout 9";
        EXPECT_EQ(r.edition->presence(&trial), r.presence_in_trial);

        // A nitro after a reprime is not seen: the frame only looks.
        r.edition->reprime();
        // One nitro less on both machines, whichever row is running. Without the reprime before it
        // this drop from 3 to 2 would count as a nitro used, as the FinishFacts test shows.
        ram()[0x168] = 2;
        wram()[0x061B] = 0x02;
        // The race start is still in the list and would fail the check below.
        out.clear();
        r.edition->watch(out);
        EXPECT_TRUE(out.empty());
    }
}

// The truck's nitros used, the humans and its race value, as the watcher saw them.
TEST_F(Editions, FinishFacts) {
    struct Row {
        const char* name;
        GameEdition* edition;
        // Address and value pairs, written only once the watcher knows the race, so that it sees
        // them as changes.
        std::vector<std::pair<uint8_t*, uint8_t>> then;  // after the race start
        FinishFacts want;
    };
    // On the arcade the nitro count at 0x168 falls from 3 to 2, which is one use. 0x276 is 0x176
    // plus 0x100, the same byte in the second seat's block, so setting it to 1 makes two humans.
    // 0x172 gives the race value 41. On the console 0x0562 + 5 gives the race value 7, and player
    // 1 stays the only human.
    const Row rows[] = {
        {"arcade", arcade.get(), {{ram() + 0x168, 2}, {ram() + 0x276, 1}, {ram() + 0x172, 41}}, {1, 2, 41}},
        {"snes", sfc.get(), {{wram() + 0x061B, 0x02}, {wram() + 0x0562 + 5, 7}}, {1, 1, 7}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<GameEvent> out;
        race_in_ram();
        // The first watch only takes its look and the second follows the race from there. Both
        // must come before the writes, or the watcher would start out from a count of 2 and find
        // no nitro used.
        r.edition->watch(out);
        r.edition->watch(out);
        for (const auto& [at, value] : r.then) *at = value;
        r.edition->watch(out);
        const std::optional<FinishFacts> got = r.edition->finish_facts(0);
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(got);
        EXPECT_EQ(got->nitro_uses, r.want.nitro_uses);
        EXPECT_EQ(got->humans, r.want.humans);
        EXPECT_EQ(got->race_value, r.want.race_value);
        // The indices just outside the four trucks must give an empty optional.
        for (int outside : {-1, 4}) EXPECT_FALSE(r.edition->finish_facts(outside)) << outside;
    }
}

// A won race among three humans, named by each edition's rules.
TEST_F(Editions, FinishRules) {
    struct Row {
        const char* name;
        GameEdition* edition;
        std::vector<std::string> events;
        int32_t lboard;
        int64_t score;
    };
    // The console's events carry the prefix "snes_", and its list has no three-player event
    // although the race has three humans. Its score is the race value unchanged, 41, where the
    // arcade sets turn it into 41 * 1000 = 41000. The two games also go to different leaderboards.
    const Row rows[] = {
        {"arcade rev 4", arcade.get(),
         {"race_finished", "race_won", "race_won_canyon", "race_won_no_nitro", "race_won_multiplayer",
          "race_won_three_players"},
         1, 41000},
        {"arcade rev 3", arcade3.get(),
         {"race_finished", "race_won", "race_won_canyon", "race_won_no_nitro", "race_won_multiplayer",
          "race_won_three_players"},
         1, 41000},
        {"snes", sfc.get(),
         {"snes_race_finished", "snes_race_won", "snes_race_won_canyon", "snes_race_won_no_nitro",
          "snes_race_won_multiplayer"},
         2, 41},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Built by hand, so no machine has to run a race: first place on "Canyon", no nitros used,
        // three humans and a race value of 41. The track's name reaches the events in lower case,
        // as in "race_won_canyon".
        RaceFinishRecord finish{r.edition->finish_rules(), 1, "Canyon", false, 0, 3, 41};
        GameOutput out;
        finish_output(finish, out);
        // Compares whole vectors, so the order of the events counts as well as their names.
        EXPECT_EQ(out.events, r.events);
        EXPECT_EQ(out.lboard, r.lboard);
        EXPECT_EQ(out.score, r.score);
    }
}

// The menu record agrees with the edition's own answers, and the rev 4
// set alone has the entry screens' hint.
TEST_F(Editions, MenuTextsAndChoices) {
    struct Row {
        const char* name;
        GameEdition* edition;
        const char* title;
        const char* other;
        const char* label;  // the Version line, with the other edition and without
        const char* label_alone;
        const char* switched;  // the toasts of switching to it and of asking for the other
        const char* ask_other;
        bool cabinet_lines;  // Sound character, steering and the revision choice
        bool reverse_by_layout;
        // A plain function pointer, so the test can check which hint function the record holds by
        // address, without calling it.
        std::string (*play_hint)(const MenuFacts&);
    };
    const Row rows[] = {
        {"arcade rev 4", arcade.get(), "Korvane Rally (rev 4)", "Switch to SNES", "Arcade",
         "Arcade - add SNES version to use", "Arcade version",
         "Choose your Korvane Rally (USA) SNES dump (.sfc, .smc or .zip)", true, false, cabinet_pick_hint},
        {"arcade rev 3", arcade3.get(), "Korvane Rally (rev 3)", "Switch to SNES", "Arcade",
         "Arcade - add SNES version to use", "Arcade version",
         "Choose your Korvane Rally (USA) SNES dump (.sfc, .smc or .zip)", true, false, cabinet_race_hint},
        {"snes", sfc.get(), "Korvane Rally (USA)", "Switch to Arcade", "SNES", "SNES - add Arcade version to use",
         "SNES version", "Choose your arcade romset (korvane.zip)", false, true, console_play_hint},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The record is a second source for facts the edition also answers by method. A change to
        // one side alone, such as the number of trial layouts, fails below.
        const EditionMenu& m = r.edition->menu();
        EXPECT_EQ(m.console_board, r.edition == sfc.get());
        EXPECT_STREQ(m.title, r.title);
        EXPECT_STREQ(m.other_label, r.other);
        EXPECT_STREQ(m.version_label, r.label);
        EXPECT_STREQ(m.version_label_alone, r.label_alone);
        EXPECT_STREQ(m.switched_toast, r.switched);
        EXPECT_STREQ(m.add_other_toast, r.ask_other);
        // One column stands for three fields because the arcade sets have all three lines and the
        // console has none of them.
        EXPECT_EQ(m.sound_character, r.cabinet_lines);
        EXPECT_EQ(m.steering, r.cabinet_lines);
        EXPECT_EQ(m.revisions, r.cabinet_lines);
        EXPECT_EQ(m.trial_layouts, r.edition->trial_layouts());
        EXPECT_EQ(m.reverse_by_layout, r.reverse_by_layout);
        EXPECT_EQ(m.play_hint, r.play_hint);
        EXPECT_NE(m.how_to_play, nullptr);
    }
}

// Each slot's recompiled code serves its own machine only: a build is made
// for it (none while a trial patches the code), its runtimes go into that
// machine and leave it again, and the runtimes a build replaces or that a
// build left retire rather than go at once.
TEST_F(Editions, RecompiledCodeSides) {
    testing::TempDir dir;
    struct Row {
        const char* name;
        std::function<std::unique_ptr<RecompiledCode>()> make;
        GameEdition* edition;
        GameEdition* other;
        int layout;
        size_t runtimes;  // a build's
        // A function and not a stored pointer, because the machine's runtime changes with adopt
        // and drop and has to be read anew at each check.
        std::function<const void*()> machine_runtime;
    };
    const Row rows[] = {
        {"arcade", make_arcade_code, arcade.get(), sfc.get(), 3, 2, [&] { return board->master_runtime; }},
        {"snes", make_snes_code, sfc.get(), arcade.get(), 2, 1, [&] { return console->snes->runtime; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::unique_ptr<RecompiledCode> code = r.make();
        RetiredRuntimes retired;
        EXPECT_TRUE(code->runs(*r.edition));
        EXPECT_FALSE(code->runs(*r.other));
        EXPECT_FALSE(code->prepare(*r.other, ""));
        // The refusal has to come from the edition being the wrong one; nothing has been built yet
        // that could be put into its machine.
        EXPECT_FALSE(code->adopt(r.other, retired));

        // A trial patches the game's code, and a build made from that would no longer fit once
        // trial_end takes the patch out.
        ASSERT_TRUE(r.edition->trial_begin(r.layout, false, false, dir.path()));
        EXPECT_FALSE(code->prepare(*r.edition, "")) << "no build of patched code";
        r.edition->trial_end();

        EXPECT_TRUE(code->prepare(*r.edition, ""));
        // reject gives up the finished build and returns whether a live runtime remains. Nothing
        // has been adopted yet, so the answer is false here and true at the later call.
        EXPECT_FALSE(code->reject(retired)) << "no live runtime to fall back on";
        EXPECT_EQ(retired.size(), r.runtimes) << "the build's runtimes retire";
        // Emptied between the steps so that each size check counts the runtimes of one step only.
        retired.clear();
        // The rejected build is gone, so adopt needs a new one.
        EXPECT_TRUE(code->prepare(*r.edition, ""));
        ASSERT_TRUE(code->adopt(r.edition, retired));
        EXPECT_TRUE(retired.empty()) << "nothing live was replaced";
        EXPECT_TRUE(code->live());
        // Kept as a bare address, to tell below whether the machine still runs this runtime or
        // another.
        const void* first = r.machine_runtime();
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(code->learned(), 0u);
        EXPECT_TRUE(code->prepare(*r.edition, ""));
        EXPECT_TRUE(code->reject(retired)) << "the live runtime stays";
        // A rejected build must not disturb the machine: it goes on with the runtime it had.
        EXPECT_EQ(r.machine_runtime(), first);
        retired.clear();
        EXPECT_TRUE(code->prepare(*r.edition, ""));
        ASSERT_TRUE(code->adopt(r.edition, retired));
        EXPECT_NE(r.machine_runtime(), first);
        EXPECT_EQ(retired.size(), r.runtimes) << "the replaced runtimes retire";
        // The replaced runtime must still be alive in the list, not merely counted. It is found by
        // its address, the one the machine held before.
        EXPECT_TRUE(std::any_of(retired.begin(), retired.end(), [&](const auto& p) { return p.get() == first; }));

        // Takes the runtimes out of the machine, so its pointer must be null afterwards; a
        // leftover one would point at a runtime that is no longer live.
        code->drop(r.edition);
        EXPECT_FALSE(code->live());
        EXPECT_EQ(r.machine_runtime(), nullptr);
    }
}

// The game's menus: only the arcade rev 4 has them, and not in attract mode
// or a race; there a move steers towards the line asked for.
TEST_F(Editions, MenuModeAndTheAssist) {
    // Seat 0 in task 0x4653 (a grid of five per row), its cursor at 0x16E on 2.
    auto menu_ram = [&](uint8_t* r) {
        // The task word is stored low byte first: 0x53 and then 0x46 make 0x4653.
        r[0x105] = 0x53;
        r[0x106] = 0x46;
        r[0x16E] = 2;
    };
    // Both boards show the same menu, so rev 3's "no" below comes from the edition and not from an
    // empty RAM.
    menu_ram(ram());
    menu_ram(old_board->master_ram.data());
    struct Row {
        const char* name;
        GameEdition* edition;
        bool attract;
        bool menu_mode;
        float steer;  // after a move down
    };
    const Row rows[] = {
        {"arcade rev 4", arcade.get(), false, true, 12.0f},
        {"arcade rev 4, attract", arcade.get(), true, false, 0.0f},
        {"arcade rev 3", arcade3.get(), false, false, 0.0f},
        {"snes", sfc.get(), false, false, 0.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Written for each row, since the 1 of the attract row would otherwise stay in RAM for the
        // rows after it.
        ram()[0x3E] = r.attract ? 1 : 0;
        EXPECT_EQ(r.edition->menu_mode(), r.menu_mode);
        MenuAssists assists{};
        // Set beforehand on a seat that has no menu, to show that the call ends a running assist
        // and doesn't just leave it alone.
        assists[2].active = true;
        // One step down for seat 0. With five entries per row that leads from cursor 2 to entry 7.
        const int moves[kSeatCount] = {1, 0, 0};
        MachineInputs in{};
        r.edition->menu_assist(assists, moves, r.edition->menu_mode(), in, -1, true);
        EXPECT_EQ(in.players[0].steer, r.steer);
        EXPECT_EQ(assists[0].active, r.menu_mode);
        EXPECT_EQ(assists[2].active, false) << "seat 3 has no menu: its assist ends";
    }
    // The frame's own answer counts, not the RAM's of now.
    ram()[0x3E] = 0;
    MenuAssists assists{};
    const int moves[kSeatCount] = {1, 0, 0};
    MachineInputs in{};
    // By its RAM the board is in a menu again, as in the first row, but the caller passes false
    // for the frame. The assist must follow the argument, so nothing is steered and no assist
    // starts.
    arcade->menu_assist(assists, moves, false, in, -1, true);
    EXPECT_EQ(in.players[0].steer, 0.0f);
    EXPECT_FALSE(assists[0].active);
}

// The rev 4 set's birth-year entry (task 0x508D) on any seat's screen; the
// console has none.
TEST_F(Editions, BirthYearScreen) {
    struct Row {
        const char* name;
        GameEdition* edition;
        int seat;       // whose task word is set, -1 for none
        uint16_t task;
        bool birth_year;
    };
    // 0x508E is one off the birth-year task and must not match. Seats 1 and 3 are both tried,
    // since one seat at that screen is enough.
    const Row rows[] = {
        {"arcade, no menu", arcade.get(), -1, 0, false},
        {"arcade, seat 3 at the birth year", arcade.get(), 2, 0x508D, true},
        {"arcade, seat 1 at the birth year", arcade.get(), 0, 0x508D, true},
        {"arcade, seat 1 in another menu", arcade.get(), 0, 0x508E, false},
        {"snes", sfc.get(), -1, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Clears the blocks of all three seats, 256 bytes each from 0x100 to 0x3FF, so that a task
        // set by the row before doesn't count.
        std::fill(ram() + 0x100, ram() + 0x400, 0);
        // Seat -1 would give the index -256 + 261 = 5 and write into a byte that belongs to no
        // seat.
        if (r.seat >= 0) {
            // The task word's low byte is at 0x105 in seat 0's block. For seat 2 the index is 2 *
            // 256 + 261 = 773, or 0x305, which gets 0x8D; the next byte gets 0x50.
            ram()[r.seat * 256 + 261] = static_cast<uint8_t>(r.task);
            ram()[r.seat * 256 + 262] = static_cast<uint8_t>(r.task >> 8);
        }
        EXPECT_EQ(r.edition->birth_year_screen(), r.birth_year);
    }
}

// Each arcade set's version folder, with and without mods.
TEST(ArcadeEdition, VersionFolders) {
    using leland::GameVersion;
    const std::filesystem::path d = "/data";
    struct Case {
        GameVersion version;
        uint32_t fingerprint;
        std::filesystem::path folder;
    };
    // Without mods, rev 4 uses the data folder itself and the other sets a folder under
    // "versions". With mods, each set goes under "modded", rev 4 too, with the fingerprint as
    // eight lower-case hex digits: 255 becomes 000000ff. Different mods thus never share a folder.
    const Case cases[] = {
        {GameVersion::Rev4, 0, d},
        {GameVersion::Rev3, 0, d / "versions" / "korvane3"},
        {GameVersion::Rev3, 255, d / "modded" / "korvane3-000000ff"},
        {GameVersion::Rev4, 0xdeadbeef, d / "modded" / "korvane-deadbeef"},
        {GameVersion::MileKit, 0, d / "versions" / "korvanem"},
        {GameVersion::MileKit2P, 1, d / "modded" / "korvanem2p-00000001"},
    };
    for (const Case& c : cases) EXPECT_EQ(arcade_version_dir(d, c.version, c.fingerprint), c.folder);
}

// Names, times, reverse races and the best-times keys.
TEST_F(Editions, TrialTracksAndTimes) {
    struct Row {
        const char* name;
        GameEdition* edition;
        int layout;
        bool reverse;
        bool has_reverse;
        int key;
        const char* track;
    };
    // A reverse race's key is the layout plus the edition's number of layouts: 3 + 8 = 11 on the
    // arcade, 2 + 16 = 18 on the console. Layout 9 on the console has no reverse race, so asking
    // for one gives the forward key 9.
    const Row rows[] = {
        {"arcade forward", arcade.get(), 3, false, true, 3, "Layout 4"},
        {"arcade reverse", arcade.get(), 3, true, true, 11, "Layout 4 (reverse)"},
        {"arcade reverse, last layout", arcade.get(), 7, true, true, 15, "Layout 8 (reverse)"},
        {"snes reverse", sfc.get(), 2, true, true, 18, "Track 3 (reverse)"},
        {"snes without a reverse race", sfc.get(), 9, true, false, 9, "Track 10"},
        {"snes forward", sfc.get(), 15, false, false, 15, "Track 16"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.edition->trial_has_reverse(r.layout), r.has_reverse);
        EXPECT_EQ(r.edition->trial_key(r.layout, r.reverse), r.key);
        // The name is made from the key alone, so the key must carry both the layout and the
        // direction.
        EXPECT_EQ(r.edition->trial_track_name(r.key), r.track);
    }
    // One bit per layout, from bit 0. 0xFF covers all eight arcade layouts but only the first
    // eight of the console's sixteen.
    EXPECT_EQ(arcade->reverse_layouts(), 0xFFu);
    EXPECT_EQ(sfc->reverse_layouts(), 0xFFu) << "the stand-in's tracks 1-8 have reverse races";
    for (GameEdition* e : {arcade.get(), sfc.get()}) {
        EXPECT_EQ(e->trial_track_name(-1), "?");
        // The number of layouts is the first index past the end, 8 or 16, and gives no name.
        EXPECT_EQ(e->trial_layout_name(e->trial_layouts()), nullptr);
    }
    struct Time {
        GameEdition* edition;
        int time;
        const char* text;
    };
    // The arcade's unit fits 33 counts a second: 1234 / 33 = 37.39. The console counts
    // milliseconds, and 123456 is 2:03.456. The last digit is cut off, not rounded, so 1 shows as
    // 0:00.00. A negative time shows as zero.
    const Time times[] = {{arcade.get(), 1234, "0:37.39"}, {arcade.get(), -5, "0:00.00"},
                          {sfc.get(), 123456, "2:03.45"}, {sfc.get(), 1, "0:00.00"}};
    for (const Time& t : times) EXPECT_EQ(t.edition->time_text(t.time), t.text) << t.time;
}

// The online game id: FNV-1a of the edition's identity text and the mods'
// fingerprint. Both peers must agree on it, so the values are fixed.
TEST_F(Editions, OnlineGameId) {
    struct Row {
        const char* name;
        GameEdition* edition;
        uint32_t fingerprint;
        uint32_t id;
    };
    // The fingerprint goes into the hash, so a modded game gets another id than the plain one, and
    // the two revisions differ through their names. An expected value that has to change here
    // means that players with the old id can no longer meet those with the new one.
    const Row rows[] = {
        {"arcade rev 4", arcade.get(), 0, 0x903383c9u},    // "arcade:korvane:0"
        {"arcade rev 4 modded", arcade.get(), 77, 0xff1b0771u},
        {"arcade rev 3", arcade3.get(), 0, 0x6e583272u},   // "arcade:korvane3:0"
        {"snes", sfc.get(), 0, 0x160bc21au},               // "snes:0"
        {"snes modded", sfc.get(), 5, 0x130bbd61u},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.edition->online_id(r.fingerprint), r.id);
    }
}

// From the begin to the start line, a finish time and the end.
TEST_F(Editions, TrialHooks) {
    testing::TempDir dir;
    struct Row {
        const char* name;
        GameEdition* edition;
        int layout;
        std::function<bool()> patched;
        std::function<void()> park;    // the computer's trucks on the start line
        std::function<void()> finish;  // the race's finish in RAM
        int32_t time;
    };
    const Row rows[] = {
        {"arcade", arcade.get(), 3, [&] { return board->trial_active(); },
         [&] {
             // Truck 0 is the player's and is left alone. For truck 1 the address is 0x100 + 0x10E
             // = 0x20E, and the word written is 0x0328, low byte first.
             for (int truck = 1; truck <= 3; ++truck) {
                 ram()[0x100u * truck + 0x10E] = 0x28;
                 ram()[0x100u * truck + 0x10F] = 0x03;
             }
         },
         [&] {
             ram()[0x176] = 1;
             // The finish time, low byte first: 0x04D2 is 1234.
             ram()[0x172] = 0xD2;
             ram()[0x173] = 0x04;
             ram()[0x174] = 1;
             // The board takes the finish from RAM while it runs a frame. The console's row needs
             // none, its time being read straight from the bytes written.
             board->run_frame(MachineInputs{});
         },
         1234},
        {"snes", sfc.get(), 2, [&] { return console->rom_patched(); }, [] {},
         [&] {
             // The time as decimal digits, two to a byte with the lowest pair first: 12, 34, 56
             // reads as 123456, not as the binary number 0x123456.
             wram()[0x06C3] = 0x56;
             wram()[0x06C4] = 0x34;
             wram()[0x06C5] = 0x12;
             wram()[0x04E7] = 5;
         },
         123456},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.edition->trial_begin(r.layout, true, false, dir.path()));
        EXPECT_TRUE(r.patched());
        int frames = 0;
        bool there = false;
        // The limit turns a trial that never reaches the start line into a failure instead of an
        // endless loop.
        for (; frames < 3000 && !there; ++frames) {
            // Done once, well into the loading, which leaves 2000 more frames to notice the
            // trucks.
            if (frames == 1000) r.park();
            there = r.edition->trial_loading_frame(frames, false);
        }
        EXPECT_TRUE(there) << frames;
        // Zero stands for "not finished yet".
        EXPECT_EQ(r.edition->trial_finish_time(), 0);
        r.edition->trial_park();
        r.finish();
        EXPECT_EQ(r.edition->trial_finish_time(), r.time);
        r.edition->trial_end();
        // The end has to take the patches out again; a machine left patched would go on to run the
        // normal game with the trial's code.
        EXPECT_FALSE(r.patched());
    }
}

}  // namespace
}  // namespace korvane
