// Time Trial hooks: the race-table patch and the image's own byte coming
// back on every path, the scripted way to the start line on a stand-in game
// (trial.sfc) frame by frame, and the parked trucks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/snes/machine_fixture.h"

namespace korvane::snes {
namespace {

using test::cartridge_machine;
using test::make_machine;

constexpr size_t kTable = 0x0216;  // $00:8216 in a 32 KiB LoROM image
constexpr uint8_t kOwnByte = 0x05;  // trial.sfc's first race: track 5, forward

uint8_t first_entry(const SnesMachine& m) { return m.snes->cart.rom[kTable]; }

TEST(SnesTrial, RaceFor) {
    auto m = cartridge_machine("trial.sfc");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->race_for(5, false), 0);
    EXPECT_EQ(m->race_for(0, false), 1);
    EXPECT_EQ(m->race_for(15, false), 16);
    EXPECT_EQ(m->race_for(0, true), 17);
    EXPECT_EQ(m->race_for(7, true), 24);
    EXPECT_EQ(m->race_for(9, true), -1) << "forward only";
    EXPECT_EQ(m->race_for(16, false), -1);
    EXPECT_EQ(m->race_for(-1, false), -1);
}

TEST(SnesTrial, AnUnusableTableIsLeftAlone) {
    struct Row {
        const char* name;
        size_t size;
    };
    // Offset 0 (the image size divides $0216), the table running past the
    // end, and no image at all.
    const Row rows[] = {{"offset 0", 0x216}, {"past the end", 0x240}, {"empty", 0}};
    for (const Row& r : rows) {
        std::vector<uint8_t> rom(r.size, 0x42);
        auto m = make_machine(rom);
        EXPECT_EQ(m->race_for(2, false), -1) << r.name;
        m->trial_begin(3, true, false);
        EXPECT_EQ(m->saved_rom_byte, -1) << r.name;
        EXPECT_FALSE(m->rom_patched()) << r.name;
        EXPECT_EQ(m->snes->cart.rom, rom) << r.name;
        m->trial_frame();
        m->trial_end();
        EXPECT_EQ(m->snes->cart.rom, rom) << r.name;
    }
    // A small image mirrors the address: $0216 mod 256 lies inside it.
    auto small = make_machine(std::vector<uint8_t>(0x100, 0x42));
    EXPECT_EQ(small->race_for(2, false), 0);
}

TEST(SnesTrial, BeginTwiceKeepsTheImagesOwnByte) {
    auto m = cartridge_machine("trial.sfc");
    ASSERT_TRUE(m);
    m->trial_begin(3, true, false);
    EXPECT_EQ(first_entry(*m), 0x83);
    EXPECT_EQ(m->saved_rom_byte, kOwnByte);
    EXPECT_TRUE(m->rom_patched());
    m->trial_begin(7, false, true);
    EXPECT_EQ(first_entry(*m), 0x07);
    EXPECT_EQ(m->saved_rom_byte, kOwnByte);
    EXPECT_TRUE(m->trial_rival);
    m->trial_begin(0x1C, false, false);  // only the low four bits name a track
    EXPECT_EQ(first_entry(*m), 0x0C);
    m->trial_end();
    EXPECT_EQ(first_entry(*m), kOwnByte);
    EXPECT_EQ(m->saved_rom_byte, -1);
    m->trial_end();
    EXPECT_EQ(first_entry(*m), kOwnByte);
}

TEST(SnesTrial, BeginResetsTheConsole) {
    auto m = cartridge_machine("trial.sfc");
    ASSERT_TRUE(m);
    for (int f = 0; f < 5; ++f) m->run_frame(MachineInputs{});
    m->trial_begin(1, false, false);
    EXPECT_EQ(m->trial_frames, 0);
    EXPECT_EQ(m->trial_race_seen, -1);
    EXPECT_EQ(m->snes->line, 0);
    EXPECT_EQ(m->snes->cpu.e, 1);
    EXPECT_EQ(m->snes->apu.total, 0u);
    // The shell may take a state right there; it loads back.
    const std::vector<uint8_t> s = test::state_of(*m);
    EXPECT_TRUE(m->load_state(s.data(), s.size()));
}

// The presses the trial makes at frame t, from the script's table.
uint16_t expected_pad(int t, int seen) {
    if (seen < 0 || t <= seen) {
        if (t % 120 < 6) return kPadStart;
        if (t % 120 >= 60 && t % 120 < 66) return kPadSelect;
        return 0;
    }
    struct Press {
        int from;
        uint16_t bit;
    };
    const Press presses[] = {{100, kPadB}, {140, kPadB},     {180, kPadB},    {240, kPadUp}, {300, kPadB},
                             {600, kPadRight}, {640, kPadDown}, {680, kPadDown}, {740, kPadB}};
    for (const Press& p : presses)
        if (t - seen >= p.from && t - seen <= p.from + 5) return p.bit;
    return 0;
}

TEST(SnesTrial, ScriptedPressesReachTheStartLine) {
    struct Row {
        int track;
        bool reverse;
        bool rival;
    };
    for (const Row r : {Row{9, false, false}, Row{2, true, true}}) {
        auto m = cartridge_machine("trial.sfc");
        ASSERT_TRUE(m);
        m->trial_begin(r.track, r.reverse, r.rival);
        int done_at = -1;
        for (int t = 0; t < 6000 && done_at < 0; ++t) {
            const bool done = m->trial_frame();
            ASSERT_EQ(m->trial_frames, t + 1);
            // The stand-in takes Start from frame 200 on: the script's Start at 240.
            ASSERT_EQ(m->trial_race_seen, t >= 240 ? 240 : -1) << t;
            ASSERT_EQ(m->snes->pad[0], expected_pad(t, t >= 240 ? 240 : -1)) << "frame " << t;
            ASSERT_EQ(m->snes->pad[1], 0) << t;
            if (!done) {
                ASSERT_TRUE(m->rom_patched()) << t;
            }
            if (done) done_at = t;
        }
        // The ninth press after the race flag, B at 740, starts the race.
        EXPECT_EQ(done_at, 240 + 740);
        const uint8_t* w = m->snes->wram;
        EXPECT_EQ(w[0x001B], r.track) << "the game read the patched entry";
        EXPECT_EQ(w[0x00D0] != 0, r.reverse);
        EXPECT_EQ(w[0x0083], 31);
        EXPECT_EQ(first_entry(*m), kOwnByte);
        EXPECT_EQ(m->saved_rom_byte, -1);
        EXPECT_EQ(w[0x0006], r.rival ? 14 : 15) << "parked on the way out";
        m->trial_end();
        EXPECT_EQ(first_entry(*m), kOwnByte);
    }
}

TEST(SnesTrial, ParkWritesTheTrucks) {
    struct Cell {
        uint32_t address;
        uint8_t value;
    };
    const Cell trucks[] = {
        {0x04EB, 0x00}, {0x04EC, 0x60}, {0x04F3, 0x00}, {0x04F4, 0x77}, {0x0503, 0}, {0x0504, 0},
        {0x04ED, 0x00}, {0x04EE, 0x68}, {0x04F5, 0x00}, {0x04F6, 0x77}, {0x0505, 0}, {0x0506, 0},
        {0x04EF, 0x00}, {0x04F0, 0x70}, {0x04F7, 0x00}, {0x04F8, 0x77}, {0x0507, 0}, {0x0508, 0},
    };
    for (const bool rival : {false, true}) {
        auto m = make_machine(test::pattern_rom());
        uint8_t* w = m->snes->wram;
        std::fill(w, w + 0x20000, 0xEE);
        m->trial_rival = rival;
        m->trial_park();
        EXPECT_EQ(w[0x0006], rival ? 14 : 15);
        for (const Cell& c : trucks) EXPECT_EQ(w[c.address], c.value) << std::hex << c.address;
        size_t changed = 0;
        for (size_t a = 0; a < 0x20000; ++a) changed += w[a] != 0xEE;
        EXPECT_EQ(changed, 1 + std::size(trucks));
    }
}

}  // namespace
}  // namespace korvane::snes
