// Frame timing, interrupts, inputs, DACs and the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "board_fixture.h"
#include "compute_romset.h"
#include "identity_figures.h"
#include "machine/fnv.h"
#include "tools/fixture/game_fixture.h"

namespace korvane::leland::test {
namespace {

// Counts maskable interrupts at 0xE000 and NMIs at 0xE001; with rearm the NMI
// handler reads input 2, as the game does.
Romset interrupt_counter(bool rearm) {
    Romset rs = Romset::blank(GameVersion::Rev4);
    auto& rom = rs.region(Region::Master);
    // LD SP,0xF000; IM 1; EI; HALT; then a JR back to the HALT. An interrupt wakes the processor,
    // its handler counts, and the processor sleeps again.
    put(rom, 0x0000, {0x31, 0x00, 0xF0, 0xED, 0x56, 0xFB, 0x76, 0x18, 0xFD});
    // PUSH AF; LD A,(0xE000); INC A; LD (0xE000),A; POP AF; EI; RETI. EI takes effect only after
    // the instruction that follows it, so RETI has left the handler before another interrupt can
    // nest.
    put(rom, 0x0038, {0xF5, 0x3A, 0x00, 0xE0, 0x3C, 0x32, 0x00, 0xE0, 0xF1, 0xFB, 0xED, 0x4D});
    std::vector<uint8_t> nmi = {0xF5, 0x3A, 0x01, 0xE0, 0x3C, 0x32, 0x01, 0xE0};
    // IN A,(0x82) overwrites A, so it has to sit before the POP AF that restores the interrupted
    // value.
    if (rearm) nmi.insert(nmi.end(), {0xDB, 0x82});
    // POP AF; RETN. RETN copies IFF2 back to IFF1, so an NMI does not leave maskable interrupts
    // switched off.
    nmi.insert(nmi.end(), {0xF1, 0xED, 0x45});
    put(rom, 0x0066, nmi);
    put(rs.region(Region::Slave), 0, {0x76});
    return rs;
}

TEST(BoardFrame, ClockAndFrameRate) {
    auto m = make_board(program_romset(Asm().halt()));
    EXPECT_EQ(m->clock_hz(), 14318181);
    // 256 lines of 848 clocks.
    EXPECT_EQ(m->frame_ticks(), 217088);
    EXPECT_NEAR(static_cast<double>(m->clock_hz()) / static_cast<double>(m->frame_ticks()), 65.9557, 5e-5);
    EXPECT_EQ(m->audio_channels(), 1);
    EXPECT_EQ(m->players(), 3);
    EXPECT_STREQ(m->name(), "Korvane Rally (rev 4)");
}

TEST(BoardFrame, TimeIsExactAndSamplesComeAt48kHz) {
    auto m = make_board(program_romset(Asm().halt()));
    constexpr int kFrames = 660;  // ten seconds
    size_t total = 0;
    std::vector<float> samples;
    for (int f = 1; f <= kFrames; ++f) {
        m->run_frame(MachineInputs{});
        samples.clear();
        m->drain_audio(samples);
        EXPECT_TRUE(samples.size() == 727 || samples.size() == 728) << "frame " << f << ": " << samples.size();
        total += samples.size();
        // The time counts 6 MHz clocks and carries the division's remainder to the next frame, so
        // rounding never builds up. Frame 1 gives 1302528000000 / 14318181: time 90970, remainder
        // 3074430.
        const unsigned __int128 clocks = static_cast<unsigned __int128>(f) * 256 * 848 * 6000000;
        ASSERT_EQ(m->time, static_cast<uint64_t>(clocks / 14318181)) << "frame " << f;
        ASSERT_EQ(m->time_remainder, static_cast<uint64_t>(clocks % 14318181));
    }
    EXPECT_EQ(m->frame_number(), kFrames);
    // 6 MHz / 48 kHz is 125 clocks a sample, written here as 4 / 500. Frame 1 ends at clock 90970,
    // which is 727.76 samples, so 727 come out and the rest falls to later frames; hence 727 or
    // 728 above.
    EXPECT_EQ(total, m->time * 4 / 500);
    const double seconds = kFrames * 217088.0 / 14318181.0;
    // The total drops less than one whole sample over ten seconds, which moves the measured rate
    // by under 0.1 Hz.
    EXPECT_NEAR(static_cast<double>(total) / seconds, 48000.0, 0.2);
    // Both processors stand within one instruction of the board's time.
    EXPECT_GE(m->master_cpu.cycles, m->time);
    EXPECT_LT(m->master_cpu.cycles, m->time + 32);
    EXPECT_GE(m->slave_cpu.cycles, m->time);
}

TEST(BoardFrame, SixteenInterruptsPerFrame) {
    auto m = make_board(interrupt_counter(false));
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->master_ram[0], 16);
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->master_ram[0], 32);
    EXPECT_EQ(m->master_ram[1], 0);  // no coin, no NMI
}

TEST(BoardFrame, HeldCoinRaisesOneNmiUntilInputTwoIsRead) {
    MachineInputs coin;
    coin.coin[1] = 1;
    auto once = make_board(interrupt_counter(false));
    for (int f = 0; f < 3; ++f) once->run_frame(coin);
    // The handler does not read input 2 here, so a coin held for three frames still counts once.
    EXPECT_EQ(once->master_ram[1], 1);

    auto rearmed = make_board(interrupt_counter(true));
    for (int f = 0; f < 3; ++f) rearmed->run_frame(coin);
    EXPECT_EQ(rearmed->master_ram[1], 3);
    // Three frames of 16: the NMIs must not cost a maskable interrupt.
    EXPECT_EQ(rearmed->master_ram[0], 48);

    // The service coin (coin 3) does not raise the NMI.
    MachineInputs service;
    service.coin[3] = 1;
    auto none = make_board(interrupt_counter(true));
    none->run_frame(service);
    EXPECT_EQ(none->master_ram[1], 0);
    // 0xF7 is 0xFF with bit 3 low.
    EXPECT_EQ(none->extra_inputs, 0xF7);
}

TEST(BoardFrame, SteeringKeepsFractionsAndClampsBadFloats) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float steer;
        std::vector<uint8_t> counters;  // after each frame
    };
    // Whole steps are cut towards zero and the fraction is carried: at 0.5 the sums run 0.5, 1.0,
    // 1.5, 2.0. The counter is a byte, so one step back from 0 is 255. A frame moves at most 31
    // steps either way and the excess is dropped, not carried: 40 gives 31, then 62, and minus
    // infinity gives 256 - 31 = 225.
    const Case cases[] = {
        {0.5f, {0, 1, 1, 2}},
        {-0.5f, {0, 255, 255, 254}},
        {31.0f, {31, 62, 93}},
        {40.0f, {31, 62}},
        {nan, {0, 0}},
        {inf, {31, 62}},
        {-inf, {225, 194}},
        {1e30f, {31}},
        {-1e30f, {225}},
        {std::numeric_limits<float>::max(), {31}},
    };
    for (const Case& c : cases) {
        auto m = make_board(program_romset(Asm().halt()));
        MachineInputs in;
        in.players[2].steer = c.steer;
        for (size_t f = 0; f < c.counters.size(); ++f) {
            m->run_frame(in);
            EXPECT_EQ(m->dial_counter[2], c.counters[f]) << "steer " << c.steer << " frame " << f;
            // An infinity or NaN stored in the fraction would spoil the frames that follow, so it
            // is checked after each step.
            EXPECT_TRUE(std::isfinite(m->steer_fraction[2]));
            EXPECT_LT(std::fabs(m->steer_fraction[2]), 1.0f);
        }
    }
    // A NaN keeps the fraction carried so far.
    auto m = make_board(program_romset(Asm().halt()));
    MachineInputs in;
    in.players[0].steer = 0.5f;
    m->run_frame(in);
    in.players[0].steer = nan;
    m->run_frame(in);
    // The 0.5 from the first frame is neither lost nor turned into a step.
    EXPECT_EQ(m->dial_counter[0], 0);
    EXPECT_FLOAT_EQ(m->steer_fraction[0], 0.5f);
}

TEST(BoardFrame, PedalsReachTheInputBytes) {
    auto m = make_board(program_romset(Asm().halt()));
    MachineInputs in;
    in.players[0].gas = 1;
    in.players[1].gas = 128;
    in.players[2].gas = 255;
    m->run_frame(in);
    EXPECT_EQ(m->pedals[0], 1);
    EXPECT_EQ(m->pedals[1], 128);
    EXPECT_EQ(m->pedals[2], 255);
}

TEST(BoardFrame, DacsTakeThePreviousRowAndHonourDisable) {
    auto m = make_board(program_romset(Asm().halt()));
    const auto& dac0 = m->mixer.sources[m->dac_source[0]];
    const auto& dac1 = m->mixer.sources[m->dac_source[1]];
    m->video_ram[255 * 256 + 160] = 0xC0;
    m->video_ram[255 * 256 + 161] = 0x20;
    m->video_ram[9 * 256 + 160] = 0x40;
    m->begin_line(0);
    // The level is byte / 64 - 1: 0xC0 gives 192 / 64 - 1 = 2, 0x20 gives -0.5, and an untouched 0
    // gives -1.
    EXPECT_FLOAT_EQ(dac0.level, 2.0f);
    EXPECT_FLOAT_EQ(dac1.level, -0.5f);
    m->begin_line(10);
    EXPECT_FLOAT_EQ(dac0.level, 0.0f);
    EXPECT_FLOAT_EQ(dac1.level, -1.0f);
    m->dac_disable = 1;
    // Row 255 would set DAC 0 to 2.0 again. Bit 0 of dac_disable holds it at its last level, while
    // DAC 1 still follows the row.
    m->begin_line(0);
    EXPECT_FLOAT_EQ(dac0.level, 0.0f);  // kept
    EXPECT_FLOAT_EQ(dac1.level, -0.5f);
    EXPECT_FLOAT_EQ(m->mixer.sources[m->dac_source[0]].gain, 0.0625f);
    EXPECT_FLOAT_EQ(m->mixer.output_gain, 2.0f);
}

TEST(BoardFrame, PaletteConversion) {
    struct Case {
        uint8_t v;
        uint32_t xrgb;
    };
    // Red is bits 0-2, green bits 3-5 and blue bits 6-7, each scaled to 0-255: red 3 gives 3 * 255
    // / 7 = 109 (0x6D), blue 1 gives 255 / 3 = 85 (0x55).
    const Case cases[] = {{0xFF, 0x00FFFFFF}, {0x00, 0}, {0x07, 0x00FF0000}, {0x03, 0x006D0000},
                          {0x38, 0x0000FF00}, {0x40, 0x00000055}, {0xC0, 0x000000FF}};
    for (const Case& c : cases) EXPECT_EQ(bgr233_to_xrgb(c.v), c.xrgb) << int(c.v);
}

TEST(BoardFrame, PaletteIsTakenAtLine240) {
    Asm a;
    // Bit 1 of output 9 opens the palette window, so it must be set before the two stores. 0xF000
    // and 0xF3FF are the first and last of the 1024 entries.
    a.out_n(0x89, 0x0F).st_n(0xF000, 0x07).st_n(0xF3FF, 0xC0).halt();
    auto m = run_program(a);
    EXPECT_EQ(m->frame().palette[0], 0x00FF0000u);
    EXPECT_EQ(m->frame().palette[1023], 0x000000FFu);
    EXPECT_EQ(m->frame().palette[1], 0u);
}

// Tile 0x45 row 2: plane bytes 0x80, 0x41, 0x01; row 0: 0x04, 0, 0.
// Tile 0x407 row 0: all planes 0xFF.
Romset picture_romset() {
    Romset rs = program_romset(Asm().halt());
    auto& gfx = rs.region(Region::BgGfx);
    // The graphics ROM holds three bit planes, one per third, with eight bytes per tile in each.
    const size_t plane = gfx.size() / 3;
    gfx[0x45 * 8 + 2] = 0x80;
    gfx[plane + 0x45 * 8 + 2] = 0x41;
    gfx[2 * plane + 0x45 * 8 + 2] = 0x01;
    gfx[0x45 * 8 + 0] = 0x04;
    for (size_t p = 0; p < 3; ++p) gfx[p * plane + 0x407 * 8] = 0xFF;
    auto& map = rs.region(Region::BgProm);
    map[0x103] = 0x45;   // map column 3, row 1
    map[0x120] = 0x45;   // map column 32, row 1
    map[0x2000] = 0x07;  // graphics bank bit 3 selects the second map half
    return rs;
}

TEST(BoardFrame, TileDecodeAndKeys) {
    auto m = make_board(picture_romset());
    const TileSet& set = *m->tile_set;
    EXPECT_EQ(set.count, 4096);
    const uint8_t* row = &set.pixels[0x45 * 64 + 2 * 8];
    // The first plane weighs 4, the second 2 and the third 1, with bit 7 leftmost. The last pixel
    // has bit 0 set in planes two and three: 2 + 1 = 3.
    EXPECT_EQ((std::vector<uint8_t>(row, row + 8)), (std::vector<uint8_t>{4, 2, 0, 0, 0, 0, 0, 3}));
    EXPECT_EQ(set.pixels[0x45 * 64 + 5], 4);
    // A key depends only on the 64 decoded pixels, so tiles that look the same share a key.
    EXPECT_EQ(set.keys[0x45], fnv1a64(&set.pixels[0x45 * 64], 64));
    EXPECT_EQ(set.keys[0], fnv1a64(std::vector<uint8_t>(64, 0).data(), 64));
    EXPECT_EQ(m->frame().tiles, m->tile_set);
}

TEST(BoardFrame, PixelsFollowTileMapTilesAndForeground) {
    auto m = make_board(picture_romset());
    m->video_ram[10 * 256 + 12] = 0x9C;
    m->render_line(10);
    const auto& px = m->frame().pixels;
    // A pixel is foreground * 64 + (code / 32) * 8 + tile pixel. Byte 12 covers x 24 and 25, high
    // nibble first, so 0x9C gives 9 and 12; code 0x45 / 32 gives the 2.
    EXPECT_EQ(px[10 * 320 + 24], 9 * 64 + 2 * 8 + 4);
    EXPECT_EQ(px[10 * 320 + 25], 12 * 64 + 2 * 8 + 2);
    EXPECT_EQ(px[10 * 320 + 31], 2 * 8 + 3);
    EXPECT_EQ(px[10 * 320 + 32], 0);

    // Scroll y 0x7F8 on line 16 wraps to map row 1 (by = 0x808).
    m->scroll_x = 0x105;
    m->scroll_y = 0x7F8;
    m->render_line(16);
    EXPECT_EQ(px[16 * 320 + 0], 2 * 8 + 4);  // tile 0x45 row 0, column 5
    EXPECT_EQ(m->line_scroll_x[16], 0x105);

    // Graphics bank 0x18: second map half and tiles from 1024 up.
    m->scroll_x = m->scroll_y = 0;
    // Bit 3 adds 0x2000 to the map address, where code 7 lies, and bits 4-5 hold 1, which adds
    // 1024: tile 0x407.
    m->gfx_bank = 0x18;
    m->render_line(0);
    EXPECT_EQ(px[0], 7);
    EXPECT_EQ(m->line_bank[0], 0x18);
}

// Every pixel of a busy frame against the formula, plus its golden hash.
TEST(BoardFrame, WholeFrameGoldenHash) {
    Romset rs = program_romset(Asm().out_n(0x8C, 0x23).out_n(0x8D, 0x01).out_n(0x8E, 0x56).out_n(0x8F, 0x04).halt());
    auto& gfx = rs.region(Region::BgGfx);
    // i * 37 alone repeats every 256 bytes; the shifted term makes later blocks differ, so a wrong
    // bank or plane shows up.
    for (size_t i = 0; i < gfx.size(); ++i) gfx[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
    auto& map = rs.region(Region::BgProm);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i * 11 ^ (i >> 8));
    auto m = make_board(rs);
    for (size_t i = 0; i < m->video_ram.size(); ++i) m->video_ram[i] = static_cast<uint8_t>(i * 29 + 7);
    m->sound_port_w(0x1C);  // graphics bank: map half 1, tiles from 1024
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->scroll_x, 0x123);
    EXPECT_EQ(m->scroll_y, 0x456);

    const TileSet& set = *m->tile_set;
    const auto& px = m->frame().pixels;
    int wrong = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const uint32_t bx = 0x123 + x, by = 0x456 + y, bank = 0x1C;
            // For x = y = 0, bx is 0x123 and by is 0x456: column 0x24, row 0x0A, map half 1 and
            // block 4 give address 0x12A24.
            const uint32_t address = ((bx / 8) & 0xFF) | (((by / 8) & 0x1F) * 256) | ((bank >> 3) & 1) * 0x2000 |
                                     (((by / 256) & 7) * 0x4000);
            const uint8_t code = map[address];
            // Bits 9-10 of by pick the 256-tile group. At the top left that is 2, so with code
            // 0xA6 the tile is 0xA6 + 512 + 1024 = 1702.
            const uint32_t tile = code | (((by / 512) & 3) * 256) | (((bank / 16) & 3) * 1024);
            const uint8_t bg = set.pixels[tile * 64 + (by & 7) * 8 + (bx & 7)];
            const uint8_t pair = m->video_ram[y * 256 + x / 2];
            const uint32_t f = (x & 1) ? (pair & 15) : (pair >> 4);
            if (px[y * 320 + x] != f * 64 + (code / 32) * 8 + bg) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    // Two bytes a pixel. The hash pins the picture even if the ROM decoding and the formula, which
    // shares the decoded tiles, were to change together.
    EXPECT_EQ(fnv1a64(px.data(), px.size() * 2), 0x23e278d588b26ce7ull);
}

TEST(BoardFrame, TileRunsDescribeEachLine) {
    auto m = make_board(picture_romset());
    m->record_tiles(true);
    EXPECT_FALSE(m->frame().tiles_valid);  // nothing to describe before the first frame
    m->scroll_x = 3;
    m->scroll_y = 0x7F8;
    m->run_frame(MachineInputs{});
    const FrameBuffer& fb = m->frame();
    ASSERT_TRUE(fb.tiles_valid);
    for (int y = 0; y < 240; ++y) {
        int width = 0;
        for (uint32_t i = fb.line_start[y]; i < fb.line_start[y + 1]; ++i) {
            // Runs must touch without gap or overlap, so each starts where the widths so far end.
            EXPECT_EQ(fb.spans[i].x, width);
            width += fb.spans[i].count;
        }
        ASSERT_EQ(width, 320) << "line " << y;
    }
    EXPECT_EQ(fb.line_start[240], fb.spans.size());
    const TileSpan& first = fb.spans[fb.line_start[0]];
    // Scroll x 3 cuts three pixels off the first tile, leaving 5; later runs start at x 5, 13, 21
    // and 29.
    EXPECT_EQ(first.count, 5);
    EXPECT_EQ(first.column, 3);
    // Line 16: by = 0x808, wrapped to 8: map row 1, tile row 0.
    const TileSpan* line16 = &fb.spans[fb.line_start[16]];
    EXPECT_EQ(line16[0].row, 0);
    const TileSpan& mapped = line16[4];  // screen x 29: map column 4; column 3 is run 3
    EXPECT_EQ(line16[3].tile, 0x45);
    // The run's bank is code / 32, the same 2 that picks the colours in the pixel formula.
    EXPECT_EQ(line16[3].bank, 2);
    EXPECT_EQ(line16[3].x, 21);
    EXPECT_EQ(mapped.tile, 0);

    m->record_tiles(false);
    EXPECT_FALSE(m->frame().tiles_valid);
    EXPECT_TRUE(m->frame().spans.empty());
    m->record_tiles(true);  // after a frame: runs at once
    EXPECT_TRUE(m->frame().tiles_valid);
}

TEST(BoardFrame, SyncHashCoversOnlyTheWorkRams) {
    auto a = make_board(program_romset(Asm().halt()));
    auto b = make_board(program_romset(Asm().halt()));
    std::vector<uint8_t> both(8192, 0);
    // No frame has run, so both 4096-byte work RAMs are still zero and their order in the hash
    // does not matter here.
    EXPECT_EQ(a->sync_hash(), fnv1a64(both.data(), both.size()));
    b->video_ram[5] = 1;
    b->battery_ram[5] = 1;
    EXPECT_EQ(a->sync_hash(), b->sync_hash());
    // The last byte of the slave's RAM, to show that the hash reaches its end.
    b->slave_ram[4095] = 1;
    EXPECT_NE(a->sync_hash(), b->sync_hash());
}


// The interpreters reach the figures recorded before their speed work.
TEST(BoardFrame, InterpretedRunsKeepTheRecordedFigures) {
    // A separate machine per romset keeps state from one run out of the next, so a mismatch points
    // to one workload.
    KorvaneMachine busy(busy_romset());
    EXPECT_EQ(run_figures(busy, kIdentityFrames), kBusyFigures);
    KorvaneMachine compute(compute_romset());
    EXPECT_EQ(run_figures(compute, kIdentityFrames), kComputeFigures);
    KorvaneMachine fixture(fixture::fixture_regions());
    EXPECT_EQ(run_figures(fixture, kIdentityFrames), kFixtureFigures);
}

}  // namespace
}  // namespace korvane::leland::test
