/*
 * Checks the status text made from a game view. Most cases build the view by hand through one
 * helper, so odd laps, places and tracks can be tried without a memory image. The last test fills
 * raw RAM bytes, lets the view read them and compares the resulting text, which ties the wording
 * to the memory layout.
 */
#include "arcade/korvane_ram.h"

#include <gtest/gtest.h>

namespace korvane::leland {
namespace {

struct Seat {
    int truck;
    int lap;
    int place;
};

// Trucks without a seat keep the view's defaults. The truck number indexes the array unchecked, so
// seats must stay within 0 to 3.
GameView racing_view(int track, std::initializer_list<Seat> seats) {
    GameView v;
    v.racing = true;
    v.track = track;
    for (const Seat& s : seats) {
        v.trucks[s.truck].human = true;
        v.trucks[s.truck].lap = s.lap;
        v.trucks[s.truck].place = s.place;
    }
    return v;
}

TEST(Presence, TitleScreenWinsOverEverything) {
    // The view still describes a race with a human truck, so the attract flag has to be tested
    // before the racing flag.
    GameView v = racing_view(2, {{0, 1, 1}});
    v.attract = true;
    EXPECT_EQ(presence_text(v), "On the title screen");
}

TEST(Presence, OutsideARaceIsTheShop) {
    GameView v = racing_view(2, {{0, 1, 1}});
    v.racing = false;
    EXPECT_EQ(presence_text(v), "In the Speed Shop");
}

TEST(Presence, RacingTexts) {
    struct Case {
        GameView view;
        const char* text;
    };
    // Laps and places are stored from zero: lap 1 reads as lap 2 and place 1 as 2nd. A lap is
    // capped at 4 from above, so 7 and 255 both give 4, but not from below, so -3 gives -2.
    const Case cases[] = {
        {racing_view(-1, {{0, 1, 1}}), "Racing, lap 2 of 4, 2nd place"},
        {racing_view(-1, {{0, 3, 2}, {1, 0, 0}}), "Racing, lap 4 of 4, 3rd place (2 players)"},
        {racing_view(-1, {}), "Racing"},
        {racing_view(4, {}), "Track 5"},
        {racing_view(7, {}), "Racing"},
        {racing_view(0, {{0, 0, 0}}), "Track 1, lap 1 of 4, 1st place"},
        {racing_view(6, {{2, 2, 3}}), "Track 7, lap 3 of 4, 4th place"},
        {racing_view(-1, {{0, 7, 0}}), "Racing, lap 4 of 4, 1st place"},
        {racing_view(-1, {{0, 255, 0}}), "Racing, lap 4 of 4, 1st place"},
        {racing_view(-1, {{0, -3, 0}}), "Racing, lap -2 of 4, 1st place"},
        // truck 1 is described when truck 0 is not human
        {racing_view(-1, {{1, 0, 1}, {2, 2, 3}}), "Racing, lap 1 of 4, 2nd place (2 players)"},
        {racing_view(-1, {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}}), "Racing, lap 1 of 4, 1st place (4 players)"},
        // an unknown place leaves out its clause, separator and all
        {racing_view(-1, {{0, 1, 4}}), "Racing, lap 2 of 4"},
        {racing_view(3, {{0, 1, 200}, {3, 0, 0}}), "Track 4, lap 2 of 4 (2 players)"},
        {racing_view(3, {{0, 1, -1}}), "Track 4, lap 2 of 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(presence_text(c.view), c.text);
    }
}

TEST(Presence, FollowsTheViewReadFromRam) {
    std::array<uint8_t, 4096> ram{};
    // The racing word is stored low byte first, so 0x89 then 0x78 makes 0x7889. The key 0xF8, 0x23
    // selects track index 2, shown as Track 3.
    ram[0x0004] = 0x89;
    ram[0x0005] = 0x78;
    ram[0x000E] = 0xF8;
    ram[0x0010] = 0x23;
    ram[0x176 + 0x100] = 1;
    ram[0x186 + 0x100] = 2;
    ram[0x18F + 0x100] = 0;
    GameView v;
    v.read(ram);
    EXPECT_EQ(presence_text(v), "Track 3, lap 3 of 4, 1st place");
}

}  // namespace
}  // namespace korvane::leland
