// Memory map, banking and ports, driven by small Z80 programs on a blank romset.
#include <gtest/gtest.h>

#include "board_fixture.h"

namespace korvane::leland::test {
namespace {

constexpr uint16_t kRam = 0xE000;

TEST(BoardMap, MasterBanksShowRotatedBlocks) {
    Asm a;
    a.out_n(0xF0, 2).ld(0x2000).st(kRam).ld(0x8000).st(kRam + 1);
    a.out_n(0xF0, 3).ld(0x2000).st(kRam + 2);
    a.out_n(0xF0, 7).ld(0x2000).st(kRam + 3);
    a.out_n(0xF0, 0).ld(0x2000).st(kRam + 4).ld(0xA000).st(kRam + 5);
    a.halt();
    Romset rs = program_romset(a);
    auto& rom = rs.region(Region::Master);
    rom[0x12000] = 0x22;  // bank 2's window starts 0x2000 into its block
    rom[0x10000] = 0x11;  // and the block's first 8 KiB are seen last, at 0x8000
    rom[0x1A000] = 0x33;
    rom[0x3A000] = 0x77;
    rom[0x2000] = 0x44;
    rom[0xA000] = 0x55;
    auto m = make_board(rs);
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->master_ram[0], 0x22);
    EXPECT_EQ(m->master_ram[1], 0x11);
    EXPECT_EQ(m->master_ram[2], 0x33);
    EXPECT_EQ(m->master_ram[3], 0x77);
    EXPECT_EQ(m->master_ram[4], 0x44);
    EXPECT_EQ(m->master_ram[5], 0x55);
    EXPECT_EQ(m->master_bank, 0);
}

TEST(BoardMap, ShortMasterRomFallsBackToTheFirstWindow) {
    Asm a;
    a.out_n(0xF0, 7).ld(0x2000).st(kRam).halt();
    Romset rs = program_romset(a);
    rs.region(Region::Master).resize(0x30000);
    rs.region(Region::Master)[0x2000] = 0x9A;
    auto m = make_board(rs);
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->master_ram[0], 0x9A);
}

TEST(BoardMap, BatteryRamOnlyInBankOneAndDirtyOnlyOnChange) {
    Asm a;
    a.out_n(0xF0, 1).st_n(0xA010, 0x5A).ld(0xA010).st(kRam);
    a.st_n(0xDFFF, 0x01).halt();
    auto m = run_program(a);
    EXPECT_EQ(m->battery_ram[0x10], 0x5A);
    EXPECT_EQ(m->battery_ram[0x3FFF], 0x01);
    EXPECT_EQ(m->master_ram[0], 0x5A);
    EXPECT_TRUE(m->battery_dirty);

    // The same value again leaves the flag clear.
    Asm b;
    b.out_n(0xF0, 1).st_n(0xA010, 0x00).halt();
    auto same = run_program(b);
    EXPECT_FALSE(same->battery_dirty);

    // In bank 0 the writes are lost and 0xA000 shows ROM.
    Asm c;
    c.st_n(0xA010, 0x5A).ld(0xA010).st(kRam).halt();
    auto lost = run_program(c);
    EXPECT_EQ(lost->battery_ram[0x10], 0);
    EXPECT_EQ(lost->master_ram[0], 0);
    EXPECT_FALSE(lost->battery_dirty);
    EXPECT_EQ(lost->master_rom[0xA010], 0);
}

TEST(BoardMap, SlaveBanksAreRotatedTwice) {
    Asm s;
    s.ld(0x4000).st(kRam).ld(0x8000).st(kRam + 1);
    s.st_n(0xC000, 3).ld(0x4000).st(kRam + 2);
    s.st_n(0xC000, 0x0F).ld(0x4000).st(kRam + 3);  // past the end: back to bank 0
    s.ld(0x2000).st(kRam + 4).halt();
    Romset rs = program_romset(Asm().halt(), s);
    auto& rom = rs.region(Region::Slave);
    rom[0x14000] = 0x21;
    rom[0x10000] = 0x12;
    rom[0x2C000] = 0x53;  // bank 3: block 0x28000
    rom[0x2000] = 0x99;   // never visible: 0x2000-0x3FFF is open
    auto m = make_board(rs);
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->slave_ram[0], 0x21);
    EXPECT_EQ(m->slave_ram[1], 0x12);
    EXPECT_EQ(m->slave_ram[2], 0x53);
    EXPECT_EQ(m->slave_ram[3], 0x21);
    EXPECT_EQ(m->slave_ram[4], 0x00);
    EXPECT_EQ(m->slave_bank, 0x0F);
}

TEST(BoardMap, RotateMemoryMovesWholeBlocksOnly) {
    std::vector<uint8_t> rom(0x1C000);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i >> 13);
    rotate_memory(rom);
    EXPECT_EQ(rom[0xFFFF], 7);              // below 0x10000: untouched
    EXPECT_EQ(rom[0x10000], 9);             // from 0x12000
    EXPECT_EQ(rom[0x16000], 8);             // from 0x10000
    EXPECT_EQ(rom[0x18000], 0x0C);          // a partial block stays as it is
}

TEST(BoardMap, PaletteWindowFollowsOutputNine) {
    Asm a;
    a.out_n(0x89, 0x0F).st_n(0xF000, 0x3C).st_n(0xF3FF, 0xC3).ld(0xF000).st(kRam);
    a.out_n(0x89, 0x0D).st_n(0xF001, 0x77).ld(0xF000).st(kRam + 1).halt();
    auto m = run_program(a);
    EXPECT_EQ(m->palette_ram[0], 0x3C);
    EXPECT_EQ(m->palette_ram[0x3FF], 0xC3);
    EXPECT_EQ(m->palette_ram[1], 0);
    EXPECT_EQ(m->master_ram[0], 0x3C);
    EXPECT_EQ(m->master_ram[1], 0);
}

TEST(BoardMap, CallbackPagesGiveZeroAndTheBeamLine) {
    // Master 0xF800-0xF8FF reads 0; the slave reads the beam line at 0xF802.
    Asm a;
    a.ld(0xF805).st(kRam).ld(0xF802).st(kRam + 1).halt();
    Asm s;  // mark every line the slave sees: slave_ram[line] = 1
    s.ld_hl(0xE000);
    const uint16_t loop = s.here();
    s.ld(0xF802).raw({0x6F, 0x36, 0x01}).jp(loop);  // LD L,A; LD (HL),1
    auto m = make_board(program_romset(a, s));
    m->master_ram[1] = 0xAA;
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->master_ram[0], 0);
    EXPECT_EQ(m->master_ram[1], 0);
    for (int l = 0; l < 256; ++l) EXPECT_EQ(m->slave_ram[static_cast<size_t>(l)], 1) << "line " << l;
}

TEST(BoardMap, VideoRamPortsStepAndLatch) {
    Asm a;
    a.vaddr(0x0A10);
    a.out_n(0x0B, 0x11).out_n(0x0B, 0x22).out_n(0x0B, 0x33);  // byte writes walking forward
    a.vaddr(0x0B00).out_n(0x03, 0x44).out_n(0x03, 0x55).out_n(0x03, 0x66);  // no step: toggles
    a.vaddr(0x0C00).out_n(0x0E, 0x01).out_n(0x0D, 0x02);  // latches, step 2 each
    a.out_n(0x09, 0x03);   // word: latch 0 low, value high
    a.out_n(0x0A, 0x04);   // word: value low, latch 1 high
    a.vaddr(0x0A10).in_to(0x0B, kRam).in_to(0x0B, kRam + 1).in_to(0x0B, kRam + 2);
    a.vaddr(0x0C04).in_to(0x0D, kRam + 3).in_to(0x0E, kRam + 4);
    a.in_to(0x00, kRam + 5);
    a.halt();
    auto m = run_program(a);
    const auto& v = m->video_ram;
    EXPECT_EQ(v[0x0A10], 0x11);
    EXPECT_EQ(v[0x0A11], 0x22);
    EXPECT_EQ(v[0x0A12], 0x33);
    EXPECT_EQ(v[0x0B00], 0x66);
    EXPECT_EQ(v[0x0B01], 0x55);
    EXPECT_EQ(v[0x0B02], 0x00);
    EXPECT_EQ(v[0x0C00], 0x01);
    EXPECT_EQ(v[0x0C03], 0x02);
    EXPECT_EQ(v[0x0C04], 0x01);
    EXPECT_EQ(v[0x0C05], 0x03);
    EXPECT_EQ(v[0x0C06], 0x04);
    EXPECT_EQ(v[0x0C07], 0x02);
    EXPECT_EQ(m->master_ram[0], 0x11);
    EXPECT_EQ(m->master_ram[1], 0x22);
    EXPECT_EQ(m->master_ram[2], 0x33);
    EXPECT_EQ(m->master_ram[3], 0x03);  // odd byte of 0x0C04, then step
    EXPECT_EQ(m->master_ram[4], 0x04);  // even byte of 0x0C06
    EXPECT_EQ(m->master_ram[5], 0x00);  // k = 0 reads 0
    EXPECT_EQ(m->master_video.address, 0x0C08);
}

TEST(BoardMap, SlaveTransparentWritesKeepZeroNibbles) {
    struct Case {
        uint8_t port;
        uint8_t old_value, value, expected;
    };
    const Case cases[] = {
        {0x13, 0xAB, 0x00, 0xAB},  // transparent: nothing changes
        {0x13, 0xAB, 0x50, 0x5B},  // only the high nibble
        {0x13, 0xAB, 0x06, 0xA6},  // only the low nibble
        {0x13, 0xAB, 0x7E, 0x7E},
        {0x55, 0xAB, 0x00, 0xAB},  // k = 5 through a transparent port (odd byte)
        {0x03, 0xAB, 0x00, 0x00},  // the slave's plain port is opaque
    };
    for (const Case& c : cases) {
        Asm s;
        s.vaddr(0x2000).out_n(c.port, c.value).halt();
        auto m = make_board(program_romset(Asm().halt(), s));
        const uint16_t at = (c.port & 7) == 5 ? 0x2001 : 0x2000;
        m->video_ram[at] = c.old_value;
        m->run_frame(MachineInputs{});
        EXPECT_EQ(m->video_ram[at], c.expected) << "port " << int(c.port) << " value " << int(c.value);
    }
    // The master is never transparent.
    Asm a;
    a.vaddr(0x2000).out_n(0x13, 0x00).halt();
    auto m = make_board(program_romset(a));
    m->video_ram[0x2000] = 0xAB;
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->video_ram[0x2000], 0x00);
}

TEST(BoardMap, MileKitMovesVideoAndInputPorts) {
    Asm a;
    a.vaddr(0x0100).out_n(0x83, 0x5A);  // video RAM on 0x80-0x9F
    a.vaddr(0x0102).out_n(0x03, 0x6B);  // 0x00-0x1F: ignored
    a.in_to(0x03, kRam).in_to(0x40, kRam + 1).out_n(0x4C, 0x34).halt();
    MachineInputs in;
    in.players[0].nitro = 1;
    auto m = make_board(program_romset(a, Asm().halt(), GameVersion::MileKit));
    m->run_frame(in);
    EXPECT_EQ(m->video_ram[0x0100], 0x5A);
    EXPECT_EQ(m->video_ram[0x0102], 0x00);
    EXPECT_EQ(m->master_ram[0], 0x00);
    EXPECT_EQ(m->master_ram[1], 0xEF);  // input 0 on 0x40
    EXPECT_EQ(m->scroll_x & 0xFF, 0x34);  // output 12 on 0x4C
}

TEST(BoardMap, InputsButtonsCoinsAndHaltedSlave) {
    Asm a;
    a.in_to(0x80, kRam).in_to(0x81, kRam + 1).in_to(0xC1, kRam + 2).in_to(0x84, kRam + 3).halt();
    MachineInputs in;
    in.players[1].nitro = 1;
    in.coin[0] = 1;
    auto m = make_board(program_romset(a));  // the slave halts at once
    m->run_frame(in);
    EXPECT_EQ(m->master_ram[0], 0xDF);
    EXPECT_EQ(m->master_ram[1], 0xF7 ^ 1);  // bit 0 inverted while the slave is halted
    EXPECT_EQ(m->master_ram[2], 0xF7 ^ 1);  // 0xC0-0xDF mirror 0x80-0x9F
    EXPECT_EQ(m->master_ram[3], 0xFF);
}

TEST(BoardMap, TwoSeatCabinetNitroBits) {
    auto m = make_board(program_romset(Asm().halt(), Asm().halt(), GameVersion::MileKit2P));
    MachineInputs in;
    in.players[0].nitro = in.players[1].nitro = in.players[2].nitro = 1;
    m->run_frame(in);
    EXPECT_EQ(m->buttons, 0xAA);
    in.players[0].nitro = 0;
    m->run_frame(in);
    EXPECT_EQ(m->buttons, 0xBB);
}

TEST(BoardMap, InputSeventeenShowsEepromAndVerticalBlank) {
    auto m = make_board(program_romset(Asm().halt()));
    m->extra_inputs = 0xF7;
    m->line = 239;
    EXPECT_EQ(m->input_r(17), (0xF7 & 0xFC) | 2 | 1);
    m->line = 240;
    EXPECT_EQ(m->input_r(17), (0xF7 & 0xFC) | 1);
    m->line = 255;
    EXPECT_EQ(m->input_r(17) & 2, 0);
}

TEST(BoardMap, EepromReadThroughOutputNineAndInputSeventeen) {
    // READ of word 1: start bit, opcode 10, address 000001, then 16 data clocks.
    Asm a;
    auto lines = [&](int di, int clk, int cs) {
        a.out_n(0x89, static_cast<uint8_t>(0x0D | di << 4 | clk << 5 | cs << 6));
    };
    lines(0, 0, 1);
    const int command[] = {1, 1, 0, 0, 0, 0, 0, 0, 1};
    for (int bit : command) {
        lines(bit, 0, 1);
        lines(bit, 1, 1);
    }
    a.ld_hl(kRam);
    for (int i = 0; i < 16; ++i) {
        lines(0, 0, 1);
        lines(0, 1, 1);
        a.in(0x91).raw({0xE6, 0x01, 0x77, 0x23});  // AND 1; LD (HL),A; INC HL
    }
    lines(0, 0, 0);
    a.halt();
    Romset rs = program_romset(a);
    rs.region(Region::Eeprom)[2] = 0xA5;
    rs.region(Region::Eeprom)[3] = 0x3C;
    auto m = make_board(rs);
    m->run_frame(MachineInputs{});
    uint16_t word = 0;
    for (int i = 0; i < 16; ++i) word = static_cast<uint16_t>(word << 1 | m->master_ram[static_cast<size_t>(i)]);
    EXPECT_EQ(word, 0xA53C);
    EXPECT_EQ(m->eeprom.state, Eeprom93C46::kIdle);
}

TEST(BoardMap, AyRegistersAndSoundPort) {
    Asm a;
    a.out_n(0x8A, 1).out_n(0x8B, 0xFF).in_to(0x83, kRam);          // R1 reads 4 bits
    a.out_n(0x8A, 7).out_n(0x8B, 0x40);                            // port A output: reports R14
    a.out_n(0x8A, 14).out_n(0x8B, 0x3A).in_to(0x93, kRam + 1);     // R14 reads the sound port back
    a.out_n(0x8A, 0x10).in_to(0x83, kRam + 2).halt();              // deselected: 0xFF
    auto m = run_program(a);
    EXPECT_EQ(m->master_ram[0], 0x0F);
    EXPECT_EQ(m->master_ram[1], 0x3A);
    EXPECT_EQ(m->master_ram[2], 0xFF);
    EXPECT_EQ(m->sound_port, 0x3A);
    EXPECT_EQ(m->gfx_bank, 0x3A);
    EXPECT_EQ(m->sound_port_bits, 0x3A & 0x24);
    EXPECT_EQ(m->dac_disable, 2);
}

TEST(BoardMap, AnalogSelectAndDials) {
    Asm a;
    a.out_n(0xFE, 0xC1).in_to(0xFD, kRam);      // pedal of seat 1
    a.out_n(0xFE, 0x04).in_to(0xFD, kRam + 1);  // dial counter of seat 1
    a.out_n(0xFE, 0x07).in_to(0xFD, kRam + 2);  // above 5: 0
    a.in_to(0xF9, kRam + 3).in_to(0xF9, kRam + 4);  // dial 0: +40, then no change
    a.in_to(0xFB, kRam + 5);                       // dial 1: -3
    a.halt();
    auto m = make_board(program_romset(a));
    m->dial_counter[0] = 40;
    m->dial_counter[1] = 0xFD;
    m->dial_report[1] = 0x60;  // stale bits 5-6 of dial 1's report are dropped
    MachineInputs in;
    in.players[1].gas = 0x9C;
    m->run_frame(in);
    EXPECT_EQ(m->master_ram[0], 0x9C);
    EXPECT_EQ(m->master_ram[1], 0xFD);
    EXPECT_EQ(m->master_ram[2], 0x00);
    EXPECT_EQ(m->analog_control, 0x00);
    EXPECT_EQ(m->master_ram[3], 31);          // min(40, 31) added to the position
    EXPECT_EQ(m->master_ram[4], 31);
    EXPECT_EQ(m->master_ram[5], 0x80 | 3);    // backwards, position 0 + 3
}

TEST(BoardMap, DialDifferencesWrapAsSignedBytes) {
    struct Case {
        uint8_t last, counter, report, expected;
    };
    const Case cases[] = {
        {0, 129, 0, 0x80 | 31},     // 129 forwards is 127 backwards
        {0, 128, 0, 31},            // 128 forwards stays forwards
        {128, 0, 0, 0x80 | 31},     // and 128 backwards stays backwards
        {10, 200, 0, 0x80 | 31},    // +190 is 66 backwards
        {200, 10, 5, (5 + 31) & 0x1F},  // -190 is +66 forwards
        {7, 7, 0xE5, 0x85},         // no change: bits 5-6 cleared
        {0, 2, 30, 0},              // position wraps in five bits
    };
    auto m = make_board(program_romset(Asm().halt()));
    for (const Case& c : cases) {
        m->dial_last[0] = c.last;
        m->dial_report[0] = c.report;
        EXPECT_EQ(m->dial_value(0, c.counter), c.expected) << int(c.last) << "->" << int(c.counter);
        EXPECT_EQ(m->dial_last[0], c.counter);
    }
}

TEST(BoardMap, OutputNineDrivesTheSlave) {
    auto m = make_board(program_romset(Asm().halt()));
    m->slave_cpu.a = 0x12;
    m->output_w(9, 0x0C);  // bit 0 clear: into reset
    EXPECT_EQ(m->slave_cpu.reset_line, 1);
    EXPECT_EQ(m->slave_cpu.a, 0xFF);
    m->slave_cpu.a = 0x12;
    m->output_w(9, 0x0C);  // still in reset: no second reset
    EXPECT_EQ(m->slave_cpu.a, 0x12);
    m->output_w(9, 0x0D);
    EXPECT_EQ(m->slave_cpu.reset_line, 0);

    m->output_w(9, 0x09);  // bit 2 falls: one NMI edge
    EXPECT_EQ(m->slave_cpu.nmi_pending, 1);
    m->slave_cpu.nmi_pending = 0;
    m->output_w(9, 0x09);
    EXPECT_EQ(m->slave_cpu.nmi_pending, 0);
    EXPECT_EQ(m->slave_cpu.irq_level, 0);
    m->output_w(9, 0x05);  // bit 3 clear: maskable interrupt held
    EXPECT_EQ(m->slave_cpu.irq_level, 1);
}

// Each Z80 sees the other's video RAM bytes and the slave's halt as they
// stood at its own time, whichever of the two the machine runs ahead.
TEST(BoardMap, BothZ80sSeeSharedStateAsItStoodAtTheirTime) {
    auto wait = [](Asm& a, uint8_t n) -> Asm& { return a.raw({0x06, n, 0x10, 0xFE}); };  // LD B,n; DJNZ $: 13n + 2 T
    struct Case {
        const char* name;
        void (*master)(Asm& a, decltype(wait)& w);
        void (*slave)(Asm& a, decltype(wait)& w);
        void (*check)(const KorvaneMachine& m);
    };
    const Case cases[] = {
        {"the master reads a byte the slave wrote before",  // slave ~50 T, master ~440 T
         [](Asm& a, decltype(wait)& w) { w(a, 30).vaddr(0x3000).in_to(0x0B, kRam).halt(); },
         [](Asm& a, decltype(wait)&) { a.vaddr(0x3000).ld_a(0x5A).out(0x0B).halt(); },
         [](const KorvaneMachine& m) { EXPECT_EQ(m.master_ram[0], 0x5A); }},
        {"the master sees the slave halted before",
         [](Asm& a, decltype(wait)& w) { w(a, 30).in_to(0x81, kRam).halt(); },
         [](Asm& a, decltype(wait)&) { a.halt(); },
         [](const KorvaneMachine& m) { EXPECT_EQ(m.master_ram[0], m.coins ^ 1); }},
        {"the master does not see a later halt",  // read ~400 T, halt ~600 T
         [](Asm& a, decltype(wait)& w) { w(a, 30).in_to(0x81, kRam).halt(); },
         [](Asm& a, decltype(wait)& w) { w(a, 45).halt(); },
         [](const KorvaneMachine& m) {
             EXPECT_EQ(m.master_ram[0], m.coins);
             EXPECT_EQ(m.slave_cpu.halted, 1);
         }},
        {"the slave sees the master's writes in their order",  // master ~50 and ~610 T, slave ~310 and ~770 T
         [](Asm& a, decltype(wait)& w) {
             w(a.vaddr(0x3000).ld_a(0x11).out(0x0B), 40).vaddr(0x3000).ld_a(0x22).out(0x0B).halt();
         },
         [](Asm& a, decltype(wait)& w) {
             w(w(a, 20).vaddr(0x3000).in_to(0x0B, kRam), 30).vaddr(0x3000).in_to(0x0B, kRam + 1).halt();
         },
         [](const KorvaneMachine& m) {
             EXPECT_EQ(m.slave_ram[0], 0x11);
             EXPECT_EQ(m.slave_ram[1], 0x22);
             EXPECT_EQ(m.video_ram[0x3000], 0x22);
         }},
        {"a slave write lies under a later master write",  // slave ~60 and ~370 T, master ~580 T
         [](Asm& a, decltype(wait)& w) { w(a, 40).vaddr(0x3000).ld_a(0x33).out(0x0B).halt(); },
         [](Asm& a, decltype(wait)& w) {
             w(a.vaddr(0x3000).ld_a(0x44).out(0x0B), 20).vaddr(0x3000).in_to(0x0B, kRam).halt();
         },
         [](const KorvaneMachine& m) {
             EXPECT_EQ(m.slave_ram[0], 0x44);
             EXPECT_EQ(m.video_ram[0x3000], 0x33);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asm master, slave;
        c.master(master, wait);
        c.slave(slave, wait);
        auto m = make_board(program_romset(master, slave));
        m->run_cpus(1000);
        c.check(*m);
    }
}

TEST(BoardMap, ScrollOutputs) {
    Asm a;
    a.out_n(0x8C, 0x34).out_n(0x8D, 0x12).out_n(0xCE, 0x78).out_n(0xCF, 0x06).halt();
    auto m = run_program(a);
    EXPECT_EQ(m->scroll_x, 0x1234);
    EXPECT_EQ(m->scroll_y, 0x0678);
}

TEST(BoardMap, SoundPortsCatchTheBoardUpFirst) {
    Asm a;
    a.out_n(0xF2, 0x11).out_n(0xF4, 0x22).out_n(0xF0, 0x93).in_to(0xF2, kRam).halt();
    std::vector<SoundCall> log;
    auto m = make_board(program_romset(a), &log);
    log.clear();
    m->run_frame(MachineInputs{});
    std::vector<SoundCall> ports;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == 'u') continue;
        ports.push_back(log[i]);
        ASSERT_GT(i, 0u);
        EXPECT_EQ(log[i - 1].kind, 'u') << "port access without catch-up";
    }
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].kind, 'l');
    EXPECT_EQ(ports[0].value, 0x11u);
    EXPECT_EQ(ports[1].kind, 'h');
    EXPECT_EQ(ports[2].kind, 'c');
    EXPECT_EQ(ports[2].value, 0x93u);
    EXPECT_EQ(ports[3].kind, 'r');
    EXPECT_EQ(m->master_ram[0], 0x5C);
    EXPECT_EQ(m->master_bank, 0x03);
    // Catch-up times never go backwards and end at the frame's time.
    uint64_t last = 0;
    for (const SoundCall& c : log)
        if (c.kind == 'u') {
            EXPECT_GE(c.value, last);
            last = c.value;
        }
    EXPECT_EQ(last, m->time);
}

TEST(BoardMap, ResetKeepsRamAndScrollButClearsBanks) {
    Asm a;
    a.out_n(0xF0, 1).out_n(0x8C, 0x55).out_n(0x89, 0x0F).st_n(0xE123, 0x77).halt();
    auto m = run_program(a);
    m->dial_last[0] = 9;
    m->reset();
    EXPECT_EQ(m->master_bank, 0);
    EXPECT_EQ(m->palette_view, 0);
    EXPECT_EQ(m->analog_value, 0xFF);
    EXPECT_EQ(m->dial_last[0], 0);
    EXPECT_EQ(m->scroll_x, 0x55);
    EXPECT_EQ(m->master_ram[0x123], 0x77);
    EXPECT_EQ(m->master_cpu.pc, 0);
    EXPECT_EQ(m->master_bus.rd[0xA0], m->master_rom.data() + 0xA000);
}

TEST(BoardMap, CodeLayoutPlacements) {
    auto m = make_board(program_romset(Asm().halt()));
    const recomp::CpuLayout master = m->code_layout(0);
    ASSERT_EQ(master.regions.size(), 1u);
    EXPECT_EQ(master.regions[0].data, m->master_rom.data());
    EXPECT_EQ(master.regions[0].size, 0x40000u);
    EXPECT_EQ(master.vectors, (std::vector<uint16_t>{0x0000, 0x0038, 0x0066}));
    ASSERT_EQ(master.placements.size(), 3u + 6u);  // ends 0x18000 .. 0x40000
    EXPECT_EQ(master.placements[1].likely, 1);
    EXPECT_EQ(master.placements[3].start, 0x10000u);
    EXPECT_EQ(master.placements[3].address, 0x2000);
    EXPECT_EQ(master.placements.back().end, 0x40000u);

    const recomp::CpuLayout slave = m->code_layout(1);
    ASSERT_EQ(slave.placements.size(), 1u + 14u);  // ends 0x18000 .. 0x80000
    EXPECT_EQ(slave.placements[1].start, 0x10000u);
    EXPECT_EQ(slave.placements[1].address, 0x4000);
    EXPECT_EQ(slave.placements[1].likely, 1);
    EXPECT_EQ(slave.placements[2].likely, 0);
}

}  // namespace
}  // namespace korvane::leland::test
