// Sound unit: the upload loader on the ports, the I/O registers, the
// timers, and samples that come at one pair per 32 cycles.
#include "snes/apu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "machine/state_io.h"
#include "tests/snes/apu_fixture.h"

namespace korvane::snes {
namespace {

using test::Uploader;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 3));
    return v;
}

bool holds(const Apu& apu, uint16_t at, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); ++i) {
        if (apu.aram[static_cast<uint16_t>(at + i)] != data[i]) return false;
    }
    return true;
}

TEST(ApuLoader, ReadySignatureAfterBootDelay) {
    auto apu = std::make_unique<Apu>();
    apu->run_until(Apu::kBootDelay - 1);
    EXPECT_EQ(apu->out_ports[0], 0);
    EXPECT_EQ(apu->out_ports[1], 0);
    apu->run_until(Apu::kBootDelay);
    EXPECT_EQ(apu->out_ports[0], 0xAA);
    EXPECT_EQ(apu->out_ports[1], 0xBB);
}

TEST(ApuLoader, TwoBlocksAndTheJump) {
    auto apu = std::make_unique<Apu>();
    Uploader up(*apu);
    const auto code = pattern(40, 3);
    const auto data = pattern(5, 90);
    ASSERT_TRUE(up.ready());
    ASSERT_TRUE(up.block(0x0400, code));
    ASSERT_TRUE(up.block(0x2000, data));
    ASSERT_TRUE(up.jump(0x0400));
    EXPECT_TRUE(holds(*apu, 0x0400, code));
    EXPECT_TRUE(holds(*apu, 0x2000, data));
    EXPECT_EQ(apu->loader_bytes, 45u);
    EXPECT_EQ(apu->loader_jumps, 1u);
    EXPECT_EQ(apu->loader_entry, 0x0400);
    EXPECT_EQ(apu->loader_state, Apu::kLoaderOff);
    EXPECT_EQ(apu->cpu.pc, 0x0400);
    EXPECT_EQ(apu->cpu.sp, 0xEF);
    EXPECT_EQ(apu->cpu.psw, 0x02);
    // The last start address is left at 0x0000-0x0001.
    EXPECT_EQ(apu->aram[0], 0x00);
    EXPECT_EQ(apu->aram[1], 0x04);
}

// After a short block the 65C816's start value for the next block stays in
// port 0 (last index + 2, 1-128). The loader must not take that for yet
// another start, nor a data byte of 0x00 already in port 1 for the jump.
TEST(ApuLoader, StartValueLeftInPortZeroIsNoNewStart) {
    auto apu = std::make_unique<Apu>();
    Uploader up(*apu);
    const std::vector<uint8_t> first = {1, 2, 3};
    const std::vector<uint8_t> second = {0x00, 0x11, 0x22, 0x33};
    ASSERT_TRUE(up.ready());
    ASSERT_TRUE(up.block(0x0500, first));
    ASSERT_TRUE(up.block(0x0600, second, /*first_settle=*/300));
    EXPECT_EQ(apu->loader_jumps, 0u);
    EXPECT_EQ(apu->loader_state, Apu::kLoaderNext);
    ASSERT_TRUE(up.jump(0x0500));
    EXPECT_TRUE(holds(*apu, 0x0500, first));
    EXPECT_TRUE(holds(*apu, 0x0600, second));
    EXPECT_EQ(apu->loader_bytes, 7u);
    EXPECT_EQ(apu->loader_jumps, 1u);
    EXPECT_EQ(apu->cpu.pc, 0x0500);
}

TEST(ApuLoader, BlockLongerThan256Bytes) {
    auto apu = std::make_unique<Apu>();
    Uploader up(*apu);
    const auto big = pattern(700, 17);
    ASSERT_TRUE(up.ready());
    ASSERT_TRUE(up.block(0x3000, big));
    ASSERT_TRUE(up.jump(0x3000));
    EXPECT_TRUE(holds(*apu, 0x3000, big));
    EXPECT_EQ(apu->loader_bytes, 700u);
}

TEST(ApuLoader, ByteOnControlRegisterActsLikeAStore) {
    auto apu = std::make_unique<Apu>();
    Uploader up(*apu);
    ASSERT_TRUE(up.ready());
    apu->timers[1].output = 9;
    ASSERT_TRUE(up.block(0x00F1, {0x05}));
    EXPECT_EQ(apu->control, 0x05);
    EXPECT_EQ(apu->timers[0].enabled, 1);
    EXPECT_EQ(apu->timers[1].enabled, 0);
    EXPECT_EQ(apu->timers[1].output, 9);
    EXPECT_EQ(apu->timers[2].enabled, 1);
    EXPECT_EQ(apu->aram[0x00F1], 0x05);
}

TEST(ApuLoader, StateSavedMidUploadResumesAtTheSameByte) {
    auto apu = std::make_unique<Apu>();
    Uploader up(*apu);
    const auto data = pattern(120, 40);
    ASSERT_TRUE(up.ready());
    ASSERT_TRUE(up.announce(0x1200, true));
    for (uint8_t i = 0; i < 50; ++i) ASSERT_TRUE(up.send(i, data[i]));

    StateIO saver = StateIO::saver();
    apu->serialize(saver);
    auto resumed = std::make_unique<Apu>();
    StateIO loader = StateIO::loader(saver.out.data(), saver.out.size());
    resumed->serialize(loader);
    ASSERT_TRUE(loader.complete());
    EXPECT_EQ(resumed->loader_index, 50);
    EXPECT_EQ(resumed->loader_address, 0x1200 + 50);

    up.apu = resumed.get();
    for (uint8_t i = 50; i < 120; ++i) ASSERT_TRUE(up.send(i, data[i]));
    ASSERT_TRUE(up.jump(0x1200));
    EXPECT_TRUE(holds(*resumed, 0x1200, data));
    EXPECT_EQ(resumed->loader_bytes, 120u);
}

TEST(ApuLoader, JumpBackToBootEntryReentersLoader) {
    auto apu = std::make_unique<Apu>();
    Uploader up(*apu);
    ASSERT_TRUE(up.ready());
    // 0x0410: JMP !$FFC0; a marker in the zero page that re-entry clears.
    ASSERT_TRUE(up.block(0x0410, {0x5F, 0xC0, 0xFF}));
    ASSERT_TRUE(up.block(0x0050, {0x77}));
    ASSERT_TRUE(up.block(0x00F8, {0x66}));
    ASSERT_TRUE(up.jump(0x0410));
    up.wait(8);  // the jump to 0xFFC0 runs
    EXPECT_EQ(apu->loader_state, Apu::kLoaderBoot);
    EXPECT_EQ(apu->aram[0x0050], 0);
    EXPECT_EQ(apu->aram[0x0000], 0x10);  // kept: low byte of the last start address
    EXPECT_EQ(apu->aram[0x0001], 0x00);
    EXPECT_EQ(apu->aram[0x00F8], 0x66);
    EXPECT_EQ(apu->cpu.sp, 0xEF);

    // A fresh upload works as after reset.
    Uploader again(*apu);
    again.now = up.now;
    ASSERT_TRUE(again.ready());
    ASSERT_TRUE(again.block(0x0800, {0xEF}));
    ASSERT_TRUE(again.jump(0x0800));
    EXPECT_EQ(apu->loader_jumps, 2u);
    again.wait(10);
    EXPECT_EQ(apu->cpu.stopped, 1);
}

TEST(ApuLoader, BootEntryWithoutControlBit7RunsRam) {
    auto apu = std::make_unique<Apu>();
    // MOV $F1,#$00 ; JMP !$FFC0 ; at 0xFFC0 SLEEP.
    test::start_program(*apu, 0x0400, {0x8F, 0x00, 0xF1, 0x5F, 0xC0, 0xFF});
    apu->aram[0xFFC0] = 0xEF;
    apu->run_until(100);
    EXPECT_EQ(apu->loader_state, Apu::kLoaderOff);
    EXPECT_EQ(apu->cpu.stopped, 1);
    EXPECT_EQ(apu->cpu.pc, 0xFFC1);
}

TEST(ApuPorts, ControlBitsClearWhatTheSpc700SeesOnly) {
    auto apu = std::make_unique<Apu>();
    for (int i = 0; i < 4; ++i) apu->in_ports[i] = static_cast<uint8_t>(0x10 + i);
    for (int i = 0; i < 4; ++i) apu->out_ports[i] = static_cast<uint8_t>(0x20 + i);
    apu->write(0x00F1, 0x10);
    EXPECT_EQ(apu->read(0x00F4), 0);
    EXPECT_EQ(apu->read(0x00F5), 0);
    EXPECT_EQ(apu->read(0x00F6), 0x12);
    EXPECT_EQ(apu->out_ports[0], 0x20);
    apu->write(0x00F1, 0x20);
    EXPECT_EQ(apu->read(0x00F7), 0);
    EXPECT_EQ(apu->out_ports[3], 0x23);
    apu->write(0x00F5, 0x99);
    EXPECT_EQ(apu->out_ports[1], 0x99);
    EXPECT_EQ(apu->aram[0x00F5], 0x99);
}

TEST(ApuPorts, RegisterReadsAndDspWindow) {
    auto apu = std::make_unique<Apu>();
    apu->write(0x00F2, 0x8C);  // mirrors MVOLL for reads, ignored for writes
    apu->write(0x00F3, 0x55);
    EXPECT_EQ(apu->dsp.regs[0x0C], 0);
    apu->dsp.regs[0x0C] = 0x42;
    EXPECT_EQ(apu->read(0x00F3), 0x42);
    EXPECT_EQ(apu->read(0x00F2), 0x8C);
    apu->write(0x00F2, 0x0C);
    apu->write(0x00F3, 0x31);
    EXPECT_EQ(apu->dsp.regs[0x0C], 0x31);
    for (uint16_t a : {0x00F0, 0x00F1, 0x00FA, 0x00FB, 0x00FC}) {
        apu->write(a, 0x44);
        EXPECT_EQ(apu->read(a), 0) << a;
    }
    apu->write(0x00F8, 0x5A);
    EXPECT_EQ(apu->read(0x00F8), 0x5A);
    apu->aram[0xFFC0] = 0x12;
    EXPECT_EQ(apu->read(0xFFC0), 0x12);  // no boot ROM
}

// Cycle numbers at which a timer's output counts, one cycle at a time.
std::vector<uint64_t> timer_steps(Apu& apu, int timer, uint8_t target, uint64_t cycles) {
    apu.write(0x00FA + timer, target);
    apu.write(0x00F1, static_cast<uint8_t>(1 << timer));
    std::vector<uint64_t> at;
    uint8_t last = apu.timers[timer].output;
    for (uint64_t c = 1; c <= cycles; ++c) {
        apu.tick(1);
        if (apu.timers[timer].output != last) at.push_back(c);
        last = apu.timers[timer].output;
    }
    return at;
}

TEST(ApuTimers, PeriodsAndTargets) {
    struct Case {
        int timer;
        uint8_t target;
        uint64_t interval;
    };
    for (const Case& c : {Case{0, 1, 128}, Case{1, 3, 384}, Case{2, 5, 80}, Case{2, 0, 16 * 256}, Case{0, 0, 128 * 256}}) {
        auto apu = std::make_unique<Apu>();
        const auto at = timer_steps(*apu, c.timer, c.target, c.interval * 5);
        ASSERT_GE(at.size(), 4u) << c.timer << "/" << int{c.target};
        // From reset the divider ticks at once, so the first interval is one short.
        for (size_t i = 2; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], c.interval) << c.timer;
    }
}

TEST(ApuTimers, OutputIsFourBitsAndReadClears) {
    auto apu = std::make_unique<Apu>();
    timer_steps(*apu, 2, 1, 16 * 20);  // a tick at the first cycle, then 20 more
    EXPECT_EQ(apu->timers[2].output, 21 & 15);
    EXPECT_EQ(apu->read(0x00FF), 21 & 15);
    EXPECT_EQ(apu->read(0x00FF), 0);
}

TEST(ApuTimers, EnablingClearsOnlyADisabledTimer) {
    auto apu = std::make_unique<Apu>();
    timer_steps(*apu, 2, 1, 16 * 6);
    const uint8_t count = apu->timers[2].output;
    ASSERT_GT(count, 0);
    apu->write(0x00F1, 0x04);  // already running: kept
    EXPECT_EQ(apu->timers[2].output, count);
    apu->write(0x00F1, 0x00);
    apu->tick(16 * 4);  // disabled: no counting, but the divider phase runs on
    EXPECT_EQ(apu->timers[2].output, count);
    apu->write(0x00F1, 0x04);
    EXPECT_EQ(apu->timers[2].output, 0);
    EXPECT_EQ(apu->timers[2].stage, 0);
}

// A catch-up over many input ticks at once ends where as many one-cycle
// catch-ups do: stage, 4-bit output and divider phase.
TEST(ApuTimers, LongCatchUpCountsAsOneCycleSteps) {
    struct Case {
        int timer;
        uint8_t target, stage, output;
        int32_t countdown;
        int cycles;
    };
    const Case cases[] = {
        {0, 0x20, 0x05, 3, 100, 128 * 700 + 37},  // many counts, the output wraps
        {2, 10, 200, 14, 16, 16 * 100 + 3},       // stage above the target: wraps at 256 first
        {2, 10, 200, 0, 5, 16 * 40},              // ... and stops short of it
        {1, 0, 250, 7, 1, 128 * 600},             // target 0 counts 256
        {0, 1, 0, 15, 128, 128 * 3},              // every tick counts
        {2, 7, 6, 2, 1, 1},                       // one tick reaching the target
        {0, 9, 3, 4, 64, 63},                     // no tick at all
    };
    for (const Case& c : cases) {
        auto once = std::make_unique<Apu>();
        Apu::Timer& t = once->timers[c.timer];
        t.enabled = 1;
        t.target = c.target;
        t.stage = c.stage;
        t.output = c.output;
        t.countdown = c.countdown;
        auto stepped = std::make_unique<Apu>(*once);
        once->tick(c.cycles);
        for (int i = 0; i < c.cycles; ++i) stepped->tick(1);
        const Apu::Timer& a = once->timers[c.timer];
        const Apu::Timer& b = stepped->timers[c.timer];
        EXPECT_EQ(a.stage, b.stage) << c.timer << "/" << int{c.target};
        EXPECT_EQ(a.output, b.output) << c.timer << "/" << int{c.target};
        EXPECT_EQ(a.countdown, b.countdown) << c.timer << "/" << int{c.target};
    }
}

TEST(ApuTimers, StoreToTimerOutputReadsFirstAutoIncrementStoreDoesNot) {
    auto apu = std::make_unique<Apu>();
    // MOV $FD,A ; MOV X,#$FE ; MOV (X)+,A ; SLEEP
    test::start_program(*apu, 0x0400, {0xC4, 0xFD, 0xCD, 0xFE, 0xAF, 0xEF});
    apu->timers[0].output = 3;
    apu->timers[1].output = 5;
    apu->run_until(4);
    EXPECT_EQ(apu->timers[0].output, 0);
    apu->run_until(4 + 2 + 4);
    EXPECT_EQ(apu->timers[1].output, 5);
    EXPECT_EQ(apu->aram[0x00FE], 0);  // A was 0
}

TEST(ApuClock, TargetAlreadyReachedDoesNothing) {
    auto apu = std::make_unique<Apu>();
    apu->run_until(1000);
    const uint64_t total = apu->total;
    const size_t pending = apu->samples.size();
    EXPECT_EQ(apu->run_until(500), total);
    EXPECT_EQ(apu->run_until(total), total);
    EXPECT_EQ(apu->samples.size(), pending);
}

// A program that keeps the bus busy and writes DSP registers, over eight
// playing voices.
void busy(Apu& apu) {
    test::voices_playing(apu);
    // loop: MOV A,$FD ; CLRC ; ADC A,$20 ; MOV $20,A ; INCW $22 ;
    //       MOV $F2,#$00 ; MOV $F3,A ; BRA loop
    test::start_program(apu, 0x0400,
                        {0x8F, 0x01, 0xFA, 0x8F, 0x01, 0xF1, 0xE4, 0xFD, 0x60, 0x84, 0x20, 0xC4, 0x20,
                         0x3A, 0x22, 0x8F, 0x00, 0xF2, 0xC4, 0xF3, 0x2F, 0xF0});
}

TEST(ApuClock, OnePairPer32CyclesHoweverSliced) {
    auto whole = std::make_unique<Apu>();
    auto sliced = std::make_unique<Apu>();
    busy(*whole);
    busy(*sliced);
    constexpr uint64_t kTarget = 100000;
    whole->run_until(kTarget);
    std::mt19937 rng(7);
    std::vector<int16_t> got;
    while (sliced->total < whole->total) {
        const uint64_t step = 1 + rng() % 97;
        sliced->run_until(std::min(sliced->total + step, whole->total));
        EXPECT_EQ((got.size() + sliced->samples.size()) / 2, sliced->total / 32);
        sliced->drain(got);
    }
    ASSERT_EQ(sliced->total, whole->total);
    std::vector<int16_t> want;
    whole->drain(want);
    EXPECT_EQ(want.size(), whole->total / 32 * 2);
    EXPECT_EQ(got, want);
    EXPECT_NE(std::count(want.begin(), want.end(), int16_t{0}), static_cast<long>(want.size()));
}

TEST(ApuClock, StoppedProcessorKeepsTheDspRunning) {
    auto apu = std::make_unique<Apu>();
    test::voices_playing(*apu);
    test::start_program(*apu, 0x0400, {0xFF});
    apu->run_until(32 * 100);
    EXPECT_EQ(apu->cpu.stopped, 1);
    EXPECT_EQ(apu->samples.size(), 200u);
    EXPECT_NE(std::count(apu->samples.begin(), apu->samples.end(), int16_t{0}), 200);
}

TEST(ApuCopy, CopyRunsOnItsOwnMemory) {
    auto apu = std::make_unique<Apu>();
    busy(*apu);
    apu->run_until(5000);
    auto copy = std::make_unique<Apu>(*apu);
    const uint8_t before = apu->aram[0x20];
    copy->run_until(20000);
    EXPECT_EQ(apu->aram[0x20], before);
    apu->run_until(20000);
    EXPECT_EQ(copy->samples, apu->samples);
    EXPECT_EQ(0, std::memcmp(copy->aram, apu->aram, sizeof apu->aram));
}

}  // namespace
}  // namespace korvane::snes
