/*
 * Moves a bare console's beam clock to chosen positions and checks what happens there: interrupts,
 * status registers, the automatic joypad read, frame wraps, reset and the pace of the sound clock.
 * A line has 1364 master clocks and a frame 262 lines, 357368 clocks in all. Tests usually set
 * registers, bring the beam to a line and clock with advance_to, then look at flags and counters.
 * The order matters, because enabling an interrupt can fire it at once and reading a status
 * register clears its flag.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "snes_fixture.h"

namespace korvane::snes {
namespace {

using test::advance_to;
using test::make_snes;

TEST(SnesBeam, AccessSplitsAtTheLineEnd) {
    auto s = make_snes();
    s->write_cpu_reg(0x4200, 0x90);  // NMI and H-IRQ at position 0
    s->htime = 0;
    advance_to(*s, 224, 1360);
    // With H position 0 the IRQ has already fired on the lines passed on the way here. Flag and
    // line are cleared so that what is seen later comes from the read alone.
    s->irq_flag = 0;
    s->cpu_regs().irq_line = 0;
    EXPECT_EQ(s->nmi_flag & 0x80, 0);
    s->read(0x002000);  // 6 clocks: 4 on line 224, 2 on line 225
    EXPECT_EQ(s->line, 225);
    EXPECT_EQ(s->h_clock, 2);
    EXPECT_EQ(s->nmi_flag & 0x80, 0x80);
    EXPECT_EQ(s->cpu_regs().nmi_pending, 1);
    EXPECT_EQ(s->irq_flag, 0x80);  // position 0 lies in the second part
}

// One IRQ setting with the firings expected over a single frame. Rows that fire on all lines give
// a position in every_line_h; the others set it to -1 and list their firings, where an empty list
// means none.
struct IrqCase {
    const char* name;
    uint8_t nmitimen;
    uint16_t htime;
    uint16_t vtime;
    int step;                           // clocks per advance call
    int every_line_h;                   // position after the firing call on every line, -2 any
                                        // position in [401, 406], -1 none of both
    std::vector<std::pair<int, int>> fires;  // otherwise: (line, position) of each firing
};

class SnesIrq : public ::testing::TestWithParam<IrqCase> {};

TEST_P(SnesIrq, FiresWhereTheModeSays) {
    const IrqCase& c = GetParam();
    auto s = make_snes();
    // The beam is placed before the mode is written, so counting starts at a line's first clock.
    // In one-clock steps the loop ends a frame later at the same place and sees each of the 262
    // lines once.
    advance_to(*s, 1, 0);
    s->write_cpu_reg(0x4200, c.nmitimen);
    s->htime = c.htime;
    s->vtime = c.vtime;
    std::vector<std::pair<int, int>> fires;
    for (int t = 0; t < Snes::kFrameClocks; t += c.step) {
        s->advance(c.step);
        if (s->irq_flag) {
            EXPECT_EQ(s->cpu_regs().irq_line, 1);
            fires.emplace_back(s->line, s->h_clock);
            // Acknowledged by hand; otherwise the flag would stay up and be counted again after
            // every step.
            s->irq_flag = 0;
            s->cpu_regs().irq_line = 0;
        }
    }
    if (c.every_line_h != -1) {
        ASSERT_EQ(fires.size(), static_cast<size_t>(Snes::kLines));
        for (const auto& f : fires) {
            if (c.every_line_h >= 0) {
                EXPECT_EQ(f.second, c.every_line_h) << "line " << f.first;
            } else {
                // H time 100 stands for clock 400, and a six-clock step that crosses it ends
                // between 401 and 406. The exact spot varies because 1364 is not a multiple of 6.
                EXPECT_GT(f.second, 400) << "line " << f.first;
                EXPECT_LE(f.second, 406) << "line " << f.first;
            }
        }
    } else {
        EXPECT_EQ(fires, c.fires);
    }
}

// Bit 0x10 turns on the H compare, 0x20 the V compare, and 0x30 needs both. H time counts dots of
// four clocks, so 100 shows at 401 after a one-clock step, 340 at 1361, and 341 would be clock
// 1364, past the line. Times that a mode does not use are filled in to show that they are ignored.
// The names become test names, so they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, SnesIrq,
    ::testing::Values(
        IrqCase{"h_100_every_line", 0x10, 100, 0x1FF, 1, 401, {}},
        IrqCase{"h_100_six_clock_steps", 0x10, 100, 0x1FF, 6, -2, {}},
        IrqCase{"h_0_first_step_of_each_line", 0x10, 0, 0x1FF, 1, 1, {}},
        IrqCase{"h_340_last_dot", 0x10, 340, 0, 1, 1361, {}},
        IrqCase{"h_past_the_line", 0x10, 341, 0, 1, -1, {}},
        IrqCase{"h_0x1ff_past_the_line", 0x10, 0x1FF, 0, 1, -1, {}},
        IrqCase{"v_at_line_start", 0x20, 100, 100, 1, -1, {{100, 0}}},
        IrqCase{"v_line_0", 0x20, 0, 0, 1, -1, {{0, 0}}},
        IrqCase{"v_beyond_the_frame", 0x20, 0, 300, 1, -1, {}},
        IrqCase{"hv_only_on_vtime", 0x30, 100, 50, 1, -1, {{50, 401}}},
        IrqCase{"hv_h0_in_vblank", 0x30, 0, 225, 1, -1, {{225, 1}}},
        IrqCase{"hv_h_past_the_line", 0x30, 400, 50, 1, -1, {}},
        IrqCase{"off", 0x00, 0, 0, 1, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SnesNmi, RaisedAtLine225AndClearedAtLine0) {
    auto s = make_snes();
    s->write_cpu_reg(0x4200, 0x80);
    const uint32_t count = s->nmi_count;
    advance_to(*s, 224, 1363);
    EXPECT_EQ(s->nmi_flag, 0);
    EXPECT_EQ(s->cpu_regs().nmi_pending, 0);
    s->advance(1);
    EXPECT_EQ(s->line, 225);
    EXPECT_EQ(s->nmi_flag, 0x80);
    EXPECT_EQ(s->cpu_regs().nmi_pending, 1);
    EXPECT_EQ(s->nmi_count, count + 1);
    advance_to(*s, 0, 0);
    EXPECT_EQ(s->nmi_flag, 0);
    EXPECT_EQ(s->nmi_count, count + 1);
}

// The flag follows the beam even with NMI off. Only the request to the processor and the count
// depend on the enable bit.
TEST(SnesNmi, NoNmiWhileDisabled) {
    auto s = make_snes();
    advance_to(*s, 226, 0);
    EXPECT_EQ(s->nmi_flag, 0x80);
    EXPECT_EQ(s->cpu_regs().nmi_pending, 0);
    EXPECT_EQ(s->nmi_count, 0u);
}

TEST(SnesNmi, EnablingInsideVblankFiresUntilRdnmiWasRead) {
    auto s = make_snes();
    advance_to(*s, 230, 0);
    s->write_cpu_reg(0x4200, 0x80);
    EXPECT_EQ(s->cpu_regs().nmi_pending, 1);
    EXPECT_EQ(s->nmi_count, 1u);
    // Cleared by hand, so that a new request from the next write would be visible.
    s->cpu_regs().nmi_pending = 0;
    s->write_cpu_reg(0x4200, 0x81);  // already enabled: no new edge
    EXPECT_EQ(s->cpu_regs().nmi_pending, 0);
    s->write_cpu_reg(0x4200, 0x00);
    s->write_cpu_reg(0x4200, 0x80);  // a fresh edge while the flag is still up
    EXPECT_EQ(s->nmi_count, 2u);

    s->write_cpu_reg(0x4200, 0x00);
    s->cpu_regs().nmi_pending = 0;
    s->mdr = 0xFF;
    // 0xF2 is the flag in bit 7, bits 4 to 6 left over from mdr (0x70) and a fixed 2. The read
    // drops the flag, so the next one gives 0x72, and enabling NMI after that finds nothing to
    // fire.
    EXPECT_EQ(s->peek_a(0x004210), 0xF2);
    EXPECT_EQ(s->peek_a(0x004210), 0x72);  // bit 7 only the first time
    s->write_cpu_reg(0x4200, 0x80);
    EXPECT_EQ(s->cpu_regs().nmi_pending, 0);
    EXPECT_EQ(s->nmi_count, 2u);
}

TEST(SnesIrqFlag, TimeupReadsOnceAndDropsTheLine) {
    auto s = make_snes();
    s->write_cpu_reg(0x4200, 0x10);
    s->htime = 10;
    advance_to(*s, 3, 100);
    ASSERT_EQ(s->irq_flag, 0x80);
    ASSERT_EQ(s->cpu_regs().irq_line, 1);
    s->mdr = 0x7F;
    // Bit 7 is the flag and the other seven bits come from mdr: 0x80 with 0x7F gives 0xFF, then
    // 0x7F once the flag is gone. The first read also releases the processor's IRQ line.
    EXPECT_EQ(s->peek_a(0x004211), 0xFF);
    EXPECT_EQ(s->cpu_regs().irq_line, 0);
    EXPECT_EQ(s->peek_a(0x004211), 0x7F);

    advance_to(*s, 4, 100);
    ASSERT_EQ(s->cpu_regs().irq_line, 1);
    s->write_cpu_reg(0x4200, 0x80);  // H/V IRQ off drops a pending IRQ
    EXPECT_EQ(s->cpu_regs().irq_line, 0);
    EXPECT_EQ(s->irq_flag, 0);
}

struct BeamRead {
    int line;
    int h;
    uint8_t mdr;
    uint8_t expect;
};

TEST(SnesHvbjoy, ByPositionWithTheJoypadBusyLines) {
    auto s = make_snes();
    s->write_cpu_reg(0x4200, 0x01);  // automatic joypad read
    const BeamRead rows[] = {
        {100, 2, 0x00, 0x40},  {100, 4, 0x00, 0x00},    {100, 500, 0xFF, 0x3E}, {100, 1095, 0x00, 0x00},
        {100, 1096, 0x00, 0x40}, {224, 1363, 0x00, 0x40}, {225, 0, 0x00, 0xC1},   {226, 500, 0x00, 0x81},
        {226, 500, 0xFF, 0xBF},  {227, 1363, 0x00, 0xC1}, {228, 0, 0x00, 0xC0},   {228, 500, 0x00, 0x80},
        {261, 1363, 0x00, 0xC0}, {0, 500, 0x00, 0x00},
    };
    for (const BeamRead& r : rows) {
        advance_to(*s, r.line, r.h);
        s->mdr = r.mdr;
        EXPECT_EQ(s->peek_a(0x004212), r.expect) << "line " << r.line << " h " << r.h;
    }
    // Without the automatic read the busy bit never shows.
    s->write_cpu_reg(0x4200, 0x00);
    advance_to(*s, 226, 500);
    s->mdr = 0;
    EXPECT_EQ(s->peek_a(0x004212), 0x80);
}

TEST(SnesJoypad, AutomaticReadAtVblank) {
    auto s = make_snes();
    s->pad[0] = 0x8421;
    s->pad[1] = 0x1234;
    // Filled beforehand so that the zeros expected for the third pad prove that the read
    // overwrites it.
    s->joy[2] = 0xFFFF;
    advance_to(*s, 226, 0);
    EXPECT_EQ(s->joy[0], 0);  // not enabled: nothing read
    EXPECT_EQ(s->joypad_busy_until, -1);
    s->write_cpu_reg(0x4200, 0x01);
    advance_to(*s, 225, 0);
    // Low byte first for each pad: 0x8421 reads as 0x21, then 0x84.
    const uint8_t want[8] = {0x21, 0x84, 0x34, 0x12, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s->peek_a(0x004218 + i), want[i]) << i;
    // The first line that is no longer busy, three lines after 225.
    EXPECT_EQ(s->joypad_busy_until, 228);
}

TEST(SnesFrame, ExactlyOneFrameFromWrapToWrap) {
    auto s = make_snes();
    std::vector<uint64_t> wraps;
    while (wraps.size() < 3) {
        s->advance(7);
        if (s->frame_done) {
            s->frame_done = false;
            EXPECT_EQ(s->line, 0);
            wraps.push_back(s->clock - static_cast<uint64_t>(s->h_clock));
        }
    }
    EXPECT_EQ(wraps[1] - wraps[0], 357368u);
    EXPECT_EQ(wraps[2] - wraps[1], 357368u);
    EXPECT_EQ(s->frames, 3u);
}

TEST(SnesFrame, OneAdvanceCanCrossSeveralFrames) {
    auto s = make_snes();
    s->write_cpu_reg(0x4200, 0x80);
    advance_to(*s, 200, 0);
    s->advance(2 * Snes::kFrameClocks + 5);
    EXPECT_EQ(s->frames, 2u);
    EXPECT_EQ(s->line, 200);
    EXPECT_EQ(s->h_clock, 5);
    EXPECT_EQ(s->nmi_count, 2u);
}

TEST(SnesFrame, RunFrameStopsAtTheNextWrap) {
    auto s = make_snes();  // the processor sits on STP: one internal cycle per step
    s->run_frame();
    EXPECT_EQ(s->frames, 1u);
    EXPECT_GE(s->clock, 357368u);  // the first frame after reset is whole
    // The frame ends with the step that crosses the wrap, so it can overrun by less than the six
    // clocks of one internal cycle.
    EXPECT_LT(s->clock, 357368u + 6);
    EXPECT_EQ(s->line, 0);
    advance_to(*s, 120, 0);
    s->run_frame();
    EXPECT_EQ(s->frames, 2u);
    EXPECT_EQ(s->line, 0);
    EXPECT_LT(s->h_clock, 6);
}

TEST(SnesReset, KeepsMemoryAndCountersClearsTheBeam) {
    auto s = make_snes();
    s->run_frame();
    advance_to(*s, 230, 700);
    s->wram[0x1234] = 0x56;
    s->ppu.vram[0x100] = 0xBEEF;
    s->ppu.regs[0x05] = 0x01;
    s->dma[0x13] = 0x42;
    s->write_cpu_reg(0x4201, 0x3C);
    s->write_cpu_reg(0x4202, 0x12);
    // Starts the multiplication: 0x12 * 0x34 = 0x3A8 lands in rdmpy and the second factor stays
    // behind in rddiv.
    s->write_cpu_reg(0x4203, 0x34);
    s->write_cpu_reg(0x4204, 0x78);
    s->write_cpu_reg(0x4207, 0x20);
    s->write_cpu_reg(0x4209, 0x30);
    s->write_cpu_reg(0x420C, 0x03);
    s->write_cpu_reg(0x420D, 0x01);
    s->write_cpu_reg(0x4200, 0xB1);
    s->pad[0] = 0x1111;
    s->joy[1] = 0x2222;
    s->irq_flag = 0x80;
    s->cpu_regs().irq_line = 1;
    s->apu.in_ports[0] = 0xCC;
    const uint64_t frames = s->frames;

    s->reset();
    EXPECT_EQ(s->nmitimen, 0);
    EXPECT_EQ(s->memsel, 0);
    EXPECT_EQ(s->hdmaen, 0);
    EXPECT_EQ(s->nmi_flag, 0);
    EXPECT_EQ(s->irq_flag, 0);
    EXPECT_EQ(s->cpu_regs().irq_line, 0);
    EXPECT_EQ(s->apu.in_ports[0], 0);
    EXPECT_EQ(s->line, 0);
    // Two reads of 8 clocks. The clock restarts from zero with the beam, while the frame count
    // goes on.
    EXPECT_EQ(s->clock, 16u);  // the processor's two vector reads
    EXPECT_EQ(s->h_clock, 16);
    EXPECT_EQ(s->cpu_regs().pc, 0x9000);

    EXPECT_EQ(s->wram[0x1234], 0x56);
    EXPECT_EQ(s->ppu.vram[0x100], 0xBEEF);
    EXPECT_EQ(s->ppu.regs[0x05], 0x01);
    EXPECT_EQ(s->dma[0x13], 0x42);
    EXPECT_EQ(s->wrio, 0x3C);
    EXPECT_EQ(s->wrmpya, 0x12);
    EXPECT_EQ(s->rdmpy, 0x12 * 0x34);
    EXPECT_EQ(s->rddiv, 0x34);
    // Only the low byte was written, so the high byte still holds 0xFF. In the same way htime and
    // vtime keep their ninth bit and become 0x120 and 0x130.
    EXPECT_EQ(s->wrdiv, 0xFF78);
    EXPECT_EQ(s->htime, 0x120);
    EXPECT_EQ(s->vtime, 0x130);
    EXPECT_EQ(s->pad[0], 0x1111);
    EXPECT_EQ(s->joy[1], 0x2222);
    EXPECT_EQ(s->frames, frames);

    s->run_frame();
    EXPECT_EQ(s->frames, frames + 1);
    EXPECT_GE(s->clock, 357368u);
}

TEST(SnesSound, CatchUpConvertsMasterClocks) {
    auto s = make_snes();
    // One clock short of four seconds. The last part gives 1023999.95 sound clocks, and the
    // fraction is dropped, not rounded up.
    s->clock = 3 * Snes::kMasterHz + 21477271;
    s->sync_apu();
    EXPECT_EQ(s->apu.total, 3u * 1024000u + 1023999u);
}

}  // namespace
}  // namespace korvane::snes
