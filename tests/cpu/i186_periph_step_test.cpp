// The peripherals seen from running code: timer events end steps and raise
// interrupts, DMA transfers take the place of instructions.
#include <gtest/gtest.h>

#include <initializer_list>

#include "machine/state_io.h"

#include "tests/cpu/i186_periph_fixture.h"

namespace korvane::i186::test {
namespace {

// All segments are 0, so offsets are physical addresses. The code lies inside the interrupt vector
// table, at the slot of type 0x40, so these tests may use only types below that. Type 8 sits at
// 0x20.
constexpr uint32_t kCode = 0x0100;
constexpr uint32_t kHandler = 0x0200;

// Adds a runnable CPU to the fixture. The stack grows down from 0x1000, clear of the handler below
// it and the data buffers from 0x2000 up.
class I186StepTest : public PeriphTest {
protected:
    I186StepTest() {
        cpu.sregs[kCS] = 0;
        cpu.sregs[kSS] = 0;
        cpu.sregs[kDS] = 0;
        cpu.sregs[kES] = 0;
        cpu.regs[kSP] = 0x1000;
        cpu.ip = kCode;
    }

    void code(uint32_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ram[at++] = b;
    }
    void vector(int type, uint16_t offset) {
        // A vector is the offset, low byte first, followed by the segment, which is 0 here.
        ram[type * 4] = static_cast<uint8_t>(offset);
        ram[type * 4 + 1] = static_cast<uint8_t>(offset >> 8);
        ram[type * 4 + 2] = 0;
        ram[type * 4 + 3] = 0;
    }
    // Handler: INC BX; non-specific EOI; IRET.
    void counting_handler(int type) {
        vector(type, kHandler);
        // The handler loads DX with 0xFF22, the EOI register's I/O port, and AX with 0x8000, and
        // saves neither. Interrupted test code must keep nothing in AX, BX or DX.
        code(kHandler, {0x43, 0xBA, 0x22, 0xFF, 0xB8, 0x00, 0x80, 0xEF, 0xCF});
    }

    // Runs as the owner does; returns the largest overshoot past a timer event.
    uint64_t run_until(uint64_t target) {
        uint64_t overshoot = 0;
        cpu.target = target;
        while (cpu.cycles < cpu.target) {
            // The event time is read before the step, because servicing the event schedules the
            // next one. Only the step that crosses it counts towards the overshoot.
            uint64_t event = cpu.next_event;
            uint64_t before = cpu.cycles;
            cpu.step();
            if (before < event && cpu.cycles > event) overshoot = std::max(overshoot, cpu.cycles - event);
        }
        return overshoot;
    }
};

TEST_F(I186StepTest, TimerInterruptsReachAnIdleLoopOnTime) {
    counting_handler(8);
    w(kTimerCtl, 0);
    w(timer_max_a(0), 100);
    w(timer_mode(0), kTimerEn | kTimerInh | kTimerInt | kTimerCont);
    code(kCode, {0xFB, 0xEB, 0xFE});  // STI; JMP $

    // One hundred counts of 4 clocks put events at 400, 800 and so on to 4000. The extra 200
    // clocks let the last handler finish, so BX reaches 10 and nothing stays in service.
    uint64_t overshoot = run_until(4000 + 200);
    ASSERT_EQ(tmrout_calls.size(), 10u);
    for (size_t i = 0; i < tmrout_calls.size(); ++i) EXPECT_EQ(tmrout_calls[i].time, 400 * (i + 1));
    EXPECT_EQ(cpu.regs[kBX], 10);
    EXPECT_LT(overshoot, 14u) << "the idle loop stops at each event";
    EXPECT_EQ(cpu.in_service, 0);
}

TEST_F(I186StepTest, TimerEventSplitsARepeatedMoveAndItResumes) {
    counting_handler(8);
    w(kTimerCtl, 0);
    w(timer_max_a(0), 50);  // every 200 clocks
    w(timer_mode(0), kTimerEn | kTimerInh | kTimerInt | kTimerCont);
    // Multiplying by 7 gives different values for any 256 bytes in a row, so a byte skipped or
    // copied twice around an interrupt shows up in the comparison.
    for (int i = 0; i < 300; ++i) ram[0x2000 + i] = static_cast<uint8_t>(i * 7 + 1);
    cpu.regs[kSI] = 0x2000;
    cpu.regs[kDI] = 0x3000;
    cpu.regs[kCX] = 300;
    code(kCode, {0xFB, 0xF3, 0xA4, 0xEB, 0xFE});  // STI; REP MOVSB; JMP $

    // Events fall at 200 up to 10000, fifty in all, and the last 100 clocks leave time for the
    // final handler.
    run_until(10100);
    EXPECT_EQ(cpu.regs[kCX], 0);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(ram[0x3000 + i], static_cast<uint8_t>(i * 7 + 1)) << i;
    EXPECT_EQ(cpu.regs[kBX], 50) << "one interrupt per 200 clocks, copy or not";
    // STI takes one byte and REP MOVSB two, so the CPU must be back in the jump at offset 3.
    EXPECT_EQ(cpu.ip, kCode + 3);
}

TEST_F(I186StepTest, TimerStartedInsideARepeatedOutputEndsTheStep) {
    w(timer_max_a(0), 2);
    for (int i = 0; i < 5; ++i) {
        ram[0x2000 + 2 * i] = 0x00;
        // Stored low byte first, each word is 0xC000, so every element written to the port is a
        // command to start timer 0.
        ram[0x2001 + 2 * i] = 0xC0;  // EN | INH
    }
    cpu.regs[kSI] = 0x2000;
    cpu.regs[kDX] = 0xFF56;  // timer 0 mode/control
    cpu.regs[kCX] = 5;
    code(kCode, {0xF3, 0x6F});  // REP OUTSW
    cpu.target = 100000;
    cpu.step();
    // The first element starts the timer at clock 2, with its event 2 counts, or 8 clocks, later.
    // The step must end there with CX and IP ready to resume, or the remaining output would run
    // past the event.
    EXPECT_EQ(cpu.regs[kCX], 4) << "the new event lies inside the step";
    EXPECT_EQ(cpu.ip, kCode);
    EXPECT_EQ(cpu.next_event, 2u + 4 * 2);
}

TEST_F(I186StepTest, DmaRequestWaitsForTheGapThenTakesOneClockPerTransfer) {
    std::fill(ram.begin() + kCode, ram.begin() + kCode + 64, 0x90);  // NOPs
    ram[0x2000] = 0x11;
    ram[0x2001] = 0x22;
    ram[0x2002] = 0x33;
    program_dma(0, 0x2000, 0x4000, 3);
    w(dma_reg(0, 0xA), kDmaChg | kDmaStart | kDmaDestMem | kDmaSrcMem | kDmaSrcInc | kDmaDestInc | kDmaTc |
                           0x0040);
    cpu.dma[0].drq = 1;
    cpu.target = 100000;

    // The request is already up, yet eight NOPs run before the channel gets its first turn.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cpu.step(), 2u) << "NOP " << i;
    EXPECT_EQ(ram[0x4000], 0);
    EXPECT_EQ(cpu.ip, kCode + 8);
    // Each step now moves one byte and leaves IP alone. With the terminal-count flag set, the
    // third transfer brings the count to 0 and clears the start bit, so NOPs resume even though
    // drq is still 1.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cpu.step(), 1u) << "transfer " << i;
    EXPECT_EQ(cpu.ip, kCode + 8) << "no instruction ran";
    EXPECT_EQ(ram[0x4000], 0x11);
    EXPECT_EQ(ram[0x4002], 0x33);
    EXPECT_EQ(cpu.dma[0].control & kDmaStart, 0);
    EXPECT_EQ(cpu.step(), 2u) << "terminal count ends the requests";
    EXPECT_EQ(cpu.ip, kCode + 9);
}

TEST_F(I186StepTest, BothChannelsAlternateUnlessOneHasPriority) {
    std::fill(ram.begin() + kCode, ram.begin() + kCode + 64, 0x90);
    const uint16_t control = kDmaChg | kDmaStart | kDmaDestMem | kDmaSrcMem | kDmaDestInc | 0x0040;
    for (int ch = 0; ch < 2; ++ch) {
        ram[0x2000 + ch] = static_cast<uint8_t>(0xA0 + ch);
        program_dma(ch, 0x2000u + ch, 0x4000u + 0x100u * ch, 100);
        w(dma_reg(ch, 0xA), control);
        cpu.dma[ch].drq = 1;
    }
    // Clearing the gap makes the very first step a transfer, so steps can be counted as transfers.
    cpu.dma_gap = 0;
    cpu.target = 100000;
    // Six steps shared equally are three each, taking both counts from 100 to 97.
    for (int i = 0; i < 6; ++i) cpu.step();
    EXPECT_EQ(cpu.dma[0].count, 97);
    EXPECT_EQ(cpu.dma[1].count, 97);

    w(dma_reg(1, 0xA), control | kDmaPriority);
    cpu.dma_gap = 0;
    // With priority, channel 1 takes all four steps and goes from 97 to 93. Its destination has
    // advanced once per transfer, so the seventh byte lies at 0x4106.
    for (int i = 0; i < 4; ++i) cpu.step();
    EXPECT_EQ(cpu.dma[0].count, 97);
    EXPECT_EQ(cpu.dma[1].count, 93);
    EXPECT_EQ(ram[0x4100 + 6], 0xA1);
}

TEST_F(I186StepTest, ResetEdgeCancelsTimersAndHeldResetRunsNoDma) {
    w(timer_max_a(0), 10);
    w(timer_mode(0), kTimerEn | kTimerInh | kTimerCont);
    cpu.set_reset(true);
    // Programmed after the reset edge, so this timer survives while timer 0's event is gone.
    w(timer_max_a(1), 10);
    w(timer_mode(1), kTimerEn | kTimerInh | kTimerCont);  // the block still takes writes
    w(dma_reg(0, 8), 5);
    w(dma_reg(0, 0xA), kDmaChg | kDmaStart | kDmaDestMem | kDmaSrcMem | 0x0040);
    cpu.dma[0].drq = 1;
    // The channel is started, requested and past its gap, so only the held reset can keep its
    // count at 5.
    cpu.dma_gap = 0;
    run_until(1000);
    // The period is 40 clocks, giving events from 40 to 960. The one due at 1000 is not serviced,
    // because the loop stops when the clock gets there.
    EXPECT_EQ(tmrout_calls.size(), 24u) << "only the timer started after the reset edge runs";
    for (const TmroutCall& call : tmrout_calls) EXPECT_EQ(call.timer, 1);
    EXPECT_EQ(cpu.dma[0].count, 5);
}

TEST_F(I186StepTest, RestoredStateContinuesTheTimersAndDma) {
    counting_handler(8);
    w(kTimerCtl, 0);
    w(timer_max_a(0), 30);
    w(timer_max_b(0), 70);
    w(timer_mode(0), kTimerEn | kTimerInh | kTimerInt | kTimerAlt | kTimerCont);
    program_dma(1, 0x5000, 0x6000, 2000);
    w(dma_reg(1, 0xA), kDmaChg | kDmaStart | kDmaDestMem | kDmaSrcMem | kDmaSrcInc | kDmaDestInc | kDmaTc |
                           0x0040);
    cpu.dma[1].drq = 1;
    code(kCode, {0xFB, 0xEB, 0xFE});
    run_until(1234);
    EXPECT_GT(cpu.dma[1].count, 0) << "saved while the channel runs";

    StateIO saver = StateIO::saver();
    cpu.serialize(saver);
    // Pins the size of the saved state. Adding, removing or resizing a serialized field changes
    // it.
    EXPECT_EQ(saver.out.size(), 267u);
    size_t saved_calls = tmrout_calls.size();

    // The first run to 5000 is the reference. The same CPU is then taken back to the saved point
    // and must repeat it.
    run_until(5000);
    std::vector<TmroutCall> first(tmrout_calls.begin() + static_cast<long>(saved_calls), tmrout_calls.end());
    uint16_t bx = cpu.regs[kBX];
    uint16_t dma_count = cpu.dma[1].count;
    EXPECT_EQ(dma_count, 0);
    uint64_t next_event = cpu.next_event;
    // These checks keep the comparison from passing on an almost empty run.
    ASSERT_GT(first.size(), 10u);
    ASSERT_GT(bx, 10);

    StateIO loader = StateIO::loader(saver.out.data(), saver.out.size());
    cpu.serialize(loader);
    ASSERT_TRUE(loader.complete());
    // The recordings belong to the fixture and not to the saved state, so the first run's entries
    // have to be dropped by hand.
    tmrout_calls.resize(saved_calls);
    run_until(5000);
    std::vector<TmroutCall> second(tmrout_calls.begin() + static_cast<long>(saved_calls), tmrout_calls.end());
    EXPECT_EQ(second, first);
    EXPECT_EQ(cpu.regs[kBX], bx);
    EXPECT_EQ(cpu.dma[1].count, dma_count);
    EXPECT_EQ(cpu.next_event, next_event);
}

}  // namespace
}  // namespace korvane::i186::test
