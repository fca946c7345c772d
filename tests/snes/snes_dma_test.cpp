#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "snes_fixture.h"

namespace korvane::snes {
namespace {

using test::advance_to;
using test::make_snes;

// Channel c's registers through the processor's side of the map.
void set_channel(Snes& s, int c, uint8_t dmap, uint8_t bbad, uint32_t a, uint16_t das, uint8_t dasb = 0) {
    const uint8_t bytes[8] = {dmap,
                              bbad,
                              static_cast<uint8_t>(a),
                              static_cast<uint8_t>(a >> 8),
                              static_cast<uint8_t>(a >> 16),
                              static_cast<uint8_t>(das),
                              static_cast<uint8_t>(das >> 8),
                              dasb};
    for (int i = 0; i < 8; ++i) s.dma[16 * c + i] = bytes[i];
}

uint16_t reg16(const Snes& s, int c, int at) { return static_cast<uint16_t>(s.dma[16 * c + at] | s.dma[16 * c + at + 1] << 8); }

// Runs a general DMA the way the processor's $420B write does and returns
// its time in master clocks.
uint64_t dma(Snes& s, uint8_t mask) {
    const uint64_t t = s.clock;
    s.write_cpu_reg(0x420B, mask);
    return s.clock - t;
}

TEST(SnesCpuRegs, MultiplyAndDivide) {
    auto s = make_snes();
    s->write(0x004202, 0xFF);
    s->write(0x004203, 0xFF);
    EXPECT_EQ(s->read(0x004216), 0x01);
    EXPECT_EQ(s->read(0x004217), 0xFE);
    EXPECT_EQ(s->read(0x004214), 0xFF);
    EXPECT_EQ(s->read(0x004215), 0x00);

    struct Div {
        uint16_t dividend;
        uint8_t divisor;
        uint16_t quotient;
        uint16_t remainder;
    };
    for (const Div d : {Div{0x1234, 0, 0xFFFF, 0x1234}, Div{0x1234, 7, 0x0299, 0x0005},
                        Div{0xFFFF, 0xFF, 0x0101, 0x0000}, Div{0x0005, 0x10, 0x0000, 0x0005}}) {
        s->write(0x004204, static_cast<uint8_t>(d.dividend));
        s->write(0x004205, static_cast<uint8_t>(d.dividend >> 8));
        s->write(0x004206, d.divisor);
        EXPECT_EQ(s->rddiv, d.quotient) << d.dividend << " / " << int(d.divisor);
        EXPECT_EQ(s->rdmpy, d.remainder) << d.dividend << " / " << int(d.divisor);
    }
    // A multiply after a divide starts from the multiplicand register.
    s->write(0x004202, 0x03);
    s->write(0x004203, 0x05);
    EXPECT_EQ(s->rdmpy, 15);
    EXPECT_EQ(s->rddiv, 5);
}

TEST(SnesCpuRegs, WritesOutsideTheTableAreIgnored) {
    auto s = make_snes();
    const uint8_t before_hdmaen = s->hdmaen;
    s->write(0x00420E, 0xFF);
    s->write(0x00420F, 0xFF);
    s->write(0x004210, 0xFF);
    s->write(0x004218, 0xFF);
    EXPECT_EQ(s->hdmaen, before_hdmaen);
    EXPECT_EQ(s->joy[0], 0);
    s->write(0x00420D, 0xFF);
    EXPECT_EQ(s->memsel, 1);
    s->write(0x004208, 0xFF);
    s->write(0x00420A, 0xFE);
    EXPECT_EQ(s->htime, 0x1FF);
    EXPECT_EQ(s->vtime, 0x0FF);
}

TEST(SnesDma, CountZeroMovesSixtyFourKilobytes) {
    auto s = make_snes();
    for (int i = 0; i < 0x10000; ++i) s->wram[0x10000 + i] = static_cast<uint8_t>(i ^ (i >> 8));
    s->write_b(0x15, 0x80);
    set_channel(*s, 0, 0x01, 0x18, 0x7F0000, 0);
    EXPECT_EQ(dma(*s, 0x01), 8u + 8u + 8u * 65536u);
    EXPECT_EQ(reg16(*s, 0, 5), 0);
    EXPECT_EQ(reg16(*s, 0, 2), 0x0000);  // wrapped in its bank
    EXPECT_EQ(s->ppu.vram[0], 0x0100);
    EXPECT_EQ(s->ppu.vram[0x7FFF], 0x0001);
}

TEST(SnesDma, FixedAndDecrementingAddresses) {
    auto s = make_snes();
    s->wram[0x1000] = 0x10;
    s->wram[0x1001] = 0x11;
    s->wram[0x1002] = 0x12;
    s->wram[0x1003] = 0x13;
    s->wmadd = 0x2000;
    set_channel(*s, 0, 0x08, 0x80, 0x7E1001, 3);  // fixed
    set_channel(*s, 1, 0x10, 0x80, 0x7E1003, 4);  // decrementing
    set_channel(*s, 2, 0x18, 0x80, 0x7E1000, 2);  // fixed wins over decrement
    EXPECT_EQ(dma(*s, 0x07), 8u + 3 * 8u + 9 * 8u);
    const uint8_t want[9] = {0x11, 0x11, 0x11, 0x13, 0x12, 0x11, 0x10, 0x10, 0x10};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s->wram[0x2000 + i], want[i]) << i;
    EXPECT_EQ(reg16(*s, 0, 2), 0x1001);
    EXPECT_EQ(reg16(*s, 1, 2), 0x0FFF);
    EXPECT_EQ(reg16(*s, 2, 2), 0x1000);
    EXPECT_EQ(s->wmadd, 0x2009u);
}

TEST(SnesDma, PatternsReadTheirRegisterSequences) {
    // B->A from the sound ports: port n holds 0xA0 + n, so each byte shows
    // which register it was read from.
    const std::vector<int> want[8] = {
        {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 1, 1, 0, 0, 1, 1}, {0, 1, 2, 3, 0, 1, 2, 3}, {0, 1, 0, 1, 0, 1, 0, 1},
        {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 1, 1},
    };
    for (int p = 0; p < 8; ++p) {
        auto s = make_snes();
        for (int n = 0; n < 4; ++n) s->apu.out_ports[n] = static_cast<uint8_t>(0xA0 + n);
        set_channel(*s, 3, static_cast<uint8_t>(0x80 | p), 0x40, 0x7E1000, 8);
        EXPECT_EQ(dma(*s, 0x08), 8u + 8u + 64u);
        for (int j = 0; j < 8; ++j) EXPECT_EQ(s->wram[0x1000 + j], 0xA0 + want[p][j]) << "pattern " << p << " byte " << j;
    }
}

// From BBAD $FF the offsets wrap to $2100-$2102; $21FF itself is nothing.
// The source bytes are 0x31, 0x32, ... so the last byte each register got
// shows which offsets reached it.
TEST(SnesDma, EveryPatternFromBbadFfWrapsToRegister00) {
    const uint8_t want[8][3] = {
        {0, 0, 0}, {0x32, 0, 0}, {0, 0, 0}, {0x34, 0, 0}, {0x32, 0x33, 0x34}, {0x34, 0, 0}, {0, 0, 0}, {0x34, 0, 0},
    };
    for (int p = 0; p < 8; ++p) {
        auto s = make_snes();
        for (int i = 0; i < 4; ++i) s->wram[0x1000 + i] = static_cast<uint8_t>(0x31 + i);
        set_channel(*s, 0, static_cast<uint8_t>(p), 0xFF, 0x7E1000, kDmaPatternLen[p]);
        dma(*s, 0x01);
        for (int r = 0; r < 3; ++r) EXPECT_EQ(s->ppu.regs[r], want[p][r]) << "pattern " << p << " register " << r;
    }
}

TEST(SnesDma, RegisterPagesAreShieldedOnlyInTheSystemBanks) {
    auto s = make_snes();
    s->ppu.write(0x16, 0x00);
    s->wram[0x2139] = 0x5A;
    s->mdr = 0xC7;
    s->wmadd = 0x3000;
    set_channel(*s, 0, 0x08, 0x80, 0x002139, 2);  // fixed $00:2139: open bus, no VRAM read
    set_channel(*s, 1, 0x08, 0x80, 0x7E2139, 2);  // fixed $7E:2139: work RAM
    set_channel(*s, 2, 0x00, 0x80, 0x804300, 1);  // $80:4300: the DMA registers are shielded too
    dma(*s, 0x07);
    EXPECT_EQ(s->wram[0x3000], 0xC7);
    EXPECT_EQ(s->wram[0x3001], 0xC7);
    EXPECT_EQ(s->wram[0x3002], 0x5A);
    EXPECT_EQ(s->wram[0x3003], 0x5A);
    EXPECT_EQ(s->wram[0x3004], 0xC7);
    EXPECT_EQ(s->ppu.vram_addr, 0);
    EXPECT_EQ(s->mdr, 0xC7);  // DMA leaves the open bus alone

    // B->A into a shielded page still reads B (the port advances) but stores nothing.
    s->ppu.regs[0x18] = 0;
    s->wmadd = 0x3000;
    set_channel(*s, 0, 0x80, 0x80, 0x002118, 2);
    set_channel(*s, 1, 0x80, 0x80, 0x7E2118, 2);
    dma(*s, 0x03);
    EXPECT_EQ(s->wmadd, 0x3004u);
    EXPECT_EQ(s->ppu.vram[0], 0);
    EXPECT_EQ(s->ppu.regs[0x18], 0);
    EXPECT_EQ(s->wram[0x2118], 0x5A);
    EXPECT_EQ(s->wram[0x2119], 0x5A);
}

TEST(SnesDma, WramPortCopiesAndAdvances) {
    auto s = make_snes();
    for (int i = 0; i < 4; ++i) s->wram[0x1000 + i] = static_cast<uint8_t>(0xE0 + i);
    s->write(0x002181, 0xFE);
    s->write(0x002182, 0xFF);
    s->write(0x002183, 0x01);
    set_channel(*s, 0, 0x00, 0x80, 0x001000, 4);  // low mirror of work RAM as the source
    dma(*s, 0x01);
    EXPECT_EQ(s->wram[0x1FFFE], 0xE0);
    EXPECT_EQ(s->wram[0x1FFFF], 0xE1);
    EXPECT_EQ(s->wram[0x00000], 0xE2);
    EXPECT_EQ(s->wram[0x00001], 0xE3);
    EXPECT_EQ(s->wmadd, 2u);
}

TEST(SnesDma, CostIsEightPlusEightPerChannelPlusEightPerByte) {
    auto s = make_snes();
    set_channel(*s, 1, 0x00, 0x80, 0x7E1000, 3);
    set_channel(*s, 6, 0x00, 0x80, 0x7E1000, 5);
    EXPECT_EQ(dma(*s, 0x42), 8u + 2 * 8u + 8 * 8u);
    EXPECT_EQ(dma(*s, 0x00), 0u);
    // Through the processor's write: its own 6 clocks come first.
    set_channel(*s, 1, 0x00, 0x80, 0x7E1000, 3);
    const uint64_t t = s->clock;
    s->write(0x00420B, 0x02);
    EXPECT_EQ(s->clock - t, 6u + 8u + 8u + 24u);
}

// HDMA channel 1 writes through the work-RAM port too, so its byte shows up
// inside the DMA's sequence exactly where the beam passed position 1,104.
TEST(SnesDma, HdmaLineRunsInsideTheTransfer) {
    auto s = make_snes();
    advance_to(*s, 5, 100);
    for (int i = 0; i < 10; ++i) s->wram[0x1000 + i] = static_cast<uint8_t>(i);
    s->wram[0x3000] = 0x02;  // two lines, one transfer
    s->wram[0x3001] = 0xEE;
    s->wram[0x3002] = 0x00;
    set_channel(*s, 1, 0x00, 0x80, 0x7E3000, 0);
    s->write_cpu_reg(0x420C, 0x02);
    s->hdma_start_frame();
    s->wmadd = 0x2000;
    advance_to(*s, 5, 1044);
    set_channel(*s, 0, 0x00, 0x80, 0x7E1000, 10);
    EXPECT_EQ(dma(*s, 0x01), 8u + 8u + 80u + (18u + 8u + 8u));
    const uint8_t want[11] = {0, 1, 2, 3, 4, 0xEE, 5, 6, 7, 8, 9};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(s->wram[0x2000 + i], want[i]) << i;
}

// Per-line view of an HDMA run: what the port received by each line's end
// and what each line's HDMA cost.
struct HdmaTrace {
    std::vector<int> bytes;  // work-RAM port writes so far, after each line
    std::vector<int> cost;   // HDMA clocks on each line
};

HdmaTrace trace_lines(Snes& s, int lines, int pause_line = -1, int resume_line = -1, uint8_t mask = 0) {
    HdmaTrace t;
    const uint32_t start = s.wmadd;
    for (int l = 0; l < lines; ++l) {
        if (l == pause_line) s.write_cpu_reg(0x420C, 0);
        if (l == resume_line) s.write_cpu_reg(0x420C, mask);
        advance_to(s, l, 1100);
        const uint64_t c = s.clock;
        s.advance(8);
        t.cost.push_back(static_cast<int>(s.clock - c) - 8);
        t.bytes.push_back(static_cast<int>(s.wmadd - start));
    }
    return t;
}

// Starts HDMA at the next line 0 with channel c reading `table` from $7E:3000.
std::unique_ptr<Snes> hdma_setup(int c, uint8_t dmap, const std::vector<uint8_t>& table, uint8_t bbad = 0x80) {
    auto s = make_snes();
    for (size_t i = 0; i < table.size(); ++i) s->wram[0x3000 + i] = table[i];
    set_channel(*s, c, dmap, bbad, 0x7E3000, 0, 0x7E);
    s->write_cpu_reg(0x420C, static_cast<uint8_t>(1 << c));
    s->wmadd = 0x4000;
    advance_to(*s, 261, 1363);
    s->advance(1);
    return s;
}

TEST(SnesHdma, DirectEntriesOnceAndRepeated) {
    auto s = hdma_setup(2, 0x00, {0x03, 0xA1, 0x83, 0xB1, 0xB2, 0xB3, 0x00});
    const HdmaTrace t = trace_lines(*s, 8);
    EXPECT_EQ(t.bytes, (std::vector<int>{1, 1, 1, 2, 3, 4, 4, 4}));
    EXPECT_EQ(t.cost, (std::vector<int>{34, 26, 34, 34, 34, 42, 0, 0}));
    const uint8_t want[4] = {0xA1, 0xB1, 0xB2, 0xB3};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s->wram[0x4000 + i], want[i]);
    EXPECT_EQ(s->hdma_active, 0);
}

TEST(SnesHdma, Entry80WaitsOneHundredTwentySevenLines) {
    auto s = hdma_setup(0, 0x00, {0x80, 0xC1, 0x01, 0xC2, 0x00});
    const HdmaTrace t = trace_lines(*s, 130);
    EXPECT_EQ(t.bytes[0], 1);
    EXPECT_EQ(t.bytes[127], 1);
    EXPECT_EQ(t.bytes[128], 2);
    EXPECT_EQ(s->wram[0x4001], 0xC2);
}

TEST(SnesHdma, IndirectEntriesReadThroughTheirPointer) {
    auto s = make_snes();
    // Indirect data in bank $7F; the table in $7E.
    s->wram[0x15000] = 0xD0;
    s->wram[0x15001] = 0xD1;
    s->wram[0x16000] = 0xE0;
    s->wram[0x16001] = 0xE1;
    const std::vector<uint8_t> table = {0x02, 0x00, 0x50, 0x81, 0x00, 0x60, 0x00};
    for (size_t i = 0; i < table.size(); ++i) s->wram[0x3000 + i] = table[i];
    set_channel(*s, 5, 0x42, 0x80, 0x7E3000, 0, 0x7F);  // indirect, pattern 2 ($2180 twice)
    s->write_cpu_reg(0x420C, 0x20);
    s->wmadd = 0x4000;
    advance_to(*s, 0, 0);
    const HdmaTrace t = trace_lines(*s, 4);
    EXPECT_EQ(t.bytes, (std::vector<int>{2, 2, 4, 4}));
    EXPECT_EQ(t.cost, (std::vector<int>{18 + 8 + 16, 18 + 8 + 24, 18 + 8 + 16 + 24, 0}));
    EXPECT_EQ(s->wram[0x4000], 0xD0);
    EXPECT_EQ(s->wram[0x4001], 0xD1);
    EXPECT_EQ(s->wram[0x4002], 0xE0);
    EXPECT_EQ(s->wram[0x4003], 0xE1);
}

TEST(SnesHdma, ZeroFirstByteFinishesAtLineZero) {
    auto s = hdma_setup(4, 0x00, {0x00, 0x99});
    EXPECT_EQ(s->hdma_active, 0);
    const HdmaTrace t = trace_lines(*s, 3);
    EXPECT_EQ(t.bytes, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(t.cost, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(s->hdma_seen, 0x10);
}

TEST(SnesHdma, ClearedEnableBitPausesTheChannel) {
    auto s = hdma_setup(7, 0x00, {0x85, 1, 2, 3, 4, 5, 0x00});
    const HdmaTrace t = trace_lines(*s, 9, 2, 4, 0x80);
    EXPECT_EQ(t.bytes, (std::vector<int>{1, 2, 2, 2, 3, 4, 5, 5, 5}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s->wram[0x4000 + i], i + 1);
}

TEST(SnesHdma, RestartsFromTheTableStartEachFrame) {
    auto s = hdma_setup(1, 0x00, {0x01, 0x77, 0x00});
    advance_to(*s, 10, 0);
    EXPECT_EQ(s->wmadd, 0x4001u);
    advance_to(*s, 0, 0);
    advance_to(*s, 10, 0);
    EXPECT_EQ(s->wmadd, 0x4002u);
    EXPECT_EQ(s->wram[0x4001], 0x77);
}

TEST(SnesHdma, NoTransfersInVblank) {
    std::vector<uint8_t> table;
    for (int entry = 0; entry < 2; ++entry) {
        table.push_back(0xFF);  // 127 lines, a new byte on each
        table.insert(table.end(), 127, 0x01);
    }
    table.push_back(0x00);
    auto s = hdma_setup(0, 0x00, table);
    advance_to(*s, 224, 1200);
    const uint32_t at_224 = s->wmadd;
    EXPECT_EQ(at_224, 0x4000u + 225u);
    advance_to(*s, 261, 1200);
    EXPECT_EQ(s->wmadd, at_224);
}

// The fault: a transfer that writes MDMAEN would start a DMA from inside a
// DMA or from inside the beam's own step. Only the processor starts one.
TEST(SnesDmaFault, DmaWritingMdmaenChangesNothing) {
    auto s = make_snes();
    s->wram[0x5000] = 0x01;
    s->wmadd = 0x5000;
    // Channel 0 would copy 256 bytes into VRAM if it were started.
    set_channel(*s, 0, 0x01, 0x18, 0x7E0000, 0x100);
    // Channel 1: B->A from the work-RAM port into a fixed $00:420B.
    set_channel(*s, 1, 0x88, 0x80, 0x00420B, 16);
    s->wram[0x5000 + 15] = 0x03;
    EXPECT_EQ(dma(*s, 0x02), 8u + 8u + 16 * 8u);
    EXPECT_EQ(reg16(*s, 0, 5), 0x100);
    EXPECT_EQ(reg16(*s, 1, 5), 0);
    EXPECT_EQ(s->wmadd, 0x5010u);
}

TEST(SnesDmaFault, HdmaWritingMdmaenChangesNothingAndLinesStayInStep) {
    auto s = make_snes();
    set_channel(*s, 0, 0x01, 0x18, 0x7E0000, 0x100);
    // Channel 2: indirect B->A, one byte a line from the port into $00:420B
    // (one-line entries, so every line points at $420B afresh).
    std::vector<uint8_t> table;
    for (int entry = 0; entry < 200; ++entry) table.insert(table.end(), {0x01, 0x0B, 0x42});
    table.push_back(0x00);
    for (size_t i = 0; i < table.size(); ++i) s->wram[0x3000 + i] = table[i];
    for (int i = 0; i < 0x200; ++i) s->wram[0x6000 + i] = 0x01;
    set_channel(*s, 2, 0xC0, 0x80, 0x7E3000, 0, 0x00);
    s->write_cpu_reg(0x420C, 0x04);
    s->wmadd = 0x6000;
    advance_to(*s, 261, 1000);

    std::vector<uint64_t> wraps;
    int last_line = s->line;
    while (wraps.size() < 3) {
        s->advance(8);
        if (s->line != last_line) {
            ASSERT_EQ(s->line, (last_line + 1) % Snes::kLines) << "a line was repeated or skipped";
            last_line = s->line;
        }
        if (s->frame_done) {
            s->frame_done = false;
            wraps.push_back(s->clock - static_cast<uint64_t>(s->h_clock));
        }
    }
    EXPECT_EQ(wraps[1] - wraps[0], 357368u);
    EXPECT_EQ(wraps[2] - wraps[1], 357368u);
    EXPECT_EQ(s->wmadd, 0x6000u + 2 * 200u);  // the HDMA did run: 200 lines a frame
    EXPECT_EQ(reg16(*s, 0, 5), 0x100);        // but started no DMA
    EXPECT_EQ(s->ppu.vram_addr, 0);
}

}  // namespace
}  // namespace korvane::snes
