#include "arcade/leland_sound.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "audio/mixer.h"
#include "cpu/i186.h"
#include "machine/state_io.h"
#include "tests/arcade/sound_rom.h"

namespace korvane::leland {
namespace {

using Rom = test::SoundRom;

constexpr uint16_t kPitCount = 100;  // 8254 clocks per sample: 200 80186 clocks
constexpr uint8_t kSamples[8] = {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0};
constexpr uint16_t kHandler = 0x0180;

// The sound program: peripheral window in I/O space at 0x2000 (PCS0 0x2000,
// PCS1 0x2080, first 8254 0x2100), INT0 handler that answers the command
// word + 1, and DMA channel 0 from ROM F000:0200 to DAC 0 (port 0x80, which
// also selects channel 0's request), paced by the first 8254's counter 0 in
// mode 2.
Rom sound_program() {
    Rom r;
    r.org(0xFFFF0).put({0xEA, 0x00, 0x01, 0x00, 0xF0});  // jmp far F000:0100
    r.org(0xF0100).put({
        0xFA,                                      // cli
        0x31, 0xC0,                                // xor ax,ax
        0x8E, 0xD0,                                // mov ss,ax
        0xBC, 0x00, 0x40,                          // mov sp,0x4000
        0x8E, 0xD8,                                // mov ds,ax
        0xC7, 0x06, 0x30, 0x00, kHandler & 0xFF, kHandler >> 8,  // INT0 vector (type 12)
        0xC7, 0x06, 0x32, 0x00, 0x00, 0xF0,
        0xBA, 0xA4, 0xFF, 0xB8, 0x38, 0x02, 0xEF,  // PACS = 0x0238
        0xBA, 0xA8, 0xFF, 0xB8, 0x38, 0x80, 0xEF,  // MPCS: window in I/O space
        0xBA, 0x38, 0xFF, 0x31, 0xC0, 0xEF,        // INT0 control: unmasked, priority 0, edge
        0xBA, 0x06, 0x21, 0xB0, 0x34, 0xEE,        // 8254 counter 0: RW3, mode 2
        0xBA, 0x00, 0x21,                          // count
        0xB0, kPitCount & 0xFF, 0xEE, 0xB0, kPitCount >> 8, 0xEE,
        0xBA, 0x80, 0x00, 0xB8, 0x80, 0x80, 0xEF,  // DAC 0: value 0x80, volume 0x80 (drops the request)
        0xBA, 0xC0, 0xFF, 0xB8, 0x00, 0x02, 0xEF,  // DMA 0 source F0200
        0xBA, 0xC2, 0xFF, 0xB8, 0x0F, 0x00, 0xEF,
        0xBA, 0xC4, 0xFF, 0xB8, 0x80, 0x00, 0xEF,  // destination port 0x0080
        0xBA, 0xC6, 0xFF, 0x31, 0xC0, 0xEF,
        0xBA, 0xC8, 0xFF, 0xB8, 0x08, 0x00, 0xEF,  // 8 transfers
        0xBA, 0xCA, 0xFF, 0xB8, 0x86, 0x16, 0xEF,  // memory source, increment, I/O destination,
                                                   // TC, destination synchronised, CHG, start
        0xFB,                                      // sti
        0xF4,                                      // idle: hlt
        0xEB, 0xFD,                                // jmp idle
    });
    r.org(0xF0000 + kHandler).put({
        0x50, 0x52,                                // push ax; push dx
        0xBA, 0x80, 0x20, 0xED,                    // in ax,0x2080 (command word)
        0x40, 0xEE,                                // inc ax; out dx,al (response)
        0xBA, 0x22, 0xFF, 0xB8, 0x00, 0x80, 0xEF,  // non-specific EOI
        0x5A, 0x58, 0xCF,                          // pop dx; pop ax; iret
    });
    r.org(0xF0200);
    for (uint8_t s : kSamples) r.put({s});
    return r;
}

float dac_level(uint8_t value, uint8_t volume) { return static_cast<float>(volume / 128.0 * (value / 128.0 - 1.0)); }

struct Board {
    audio::Mixer mixer;
    LelandSoundBoard board;
    explicit Board(const Rom& rom) : board(rom.bytes, &mixer) {}
    i186::Bus& bus() { return *board.bus; }
    void out(uint16_t port, uint16_t value, uint16_t mask) { bus().out16(bus().ctx, port, value, mask); }
    uint16_t in(uint16_t port, uint16_t mask) { return bus().in16(bus().ctx, port, mask); }
    void io_window_at_0x2000() {
        bus().chip_select(bus().ctx, 2, 0x0238);
        bus().chip_select(bus().ctx, 4, 0x8038);
    }
};

struct Change {
    uint64_t z80_time;  // first run target at which the level was seen
    uint64_t pit_edge;  // the 8254 counter 0 reload time (80186 clocks)
    float level;
};

// Runs one Z80 clock at a time and records every change of DAC 0's level.
std::vector<Change> run_and_watch(Board& b, uint64_t from, uint64_t to) {
    std::vector<Change> changes;
    const int source = b.board.dac_source[0];
    float level = b.mixer.sources[source].level;
    for (uint64_t t = from; t <= to; ++t) {
        b.board.run_until(t);
        if (b.mixer.sources[source].level != level) {
            level = b.mixer.sources[source].level;
            changes.push_back({t, b.board.pits[0].counters[0].last_updated, level});
        }
    }
    return changes;
}

TEST(LelandSoundBoard, ConstructionAddsSevenMixerSources) {
    Board b(Rom{});
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(b.board.dac_source[k], k);
        EXPECT_FLOAT_EQ(b.mixer.sources[k].gain, 0.2f);
    }
    EXPECT_EQ(b.board.dac10_source, 6);
    EXPECT_FLOAT_EQ(b.mixer.sources[6].gain, 1.0f);
    EXPECT_EQ(b.board.control_latch, 0xF8);
    EXPECT_EQ(b.board.rom.size(), 0x100000u);

    LelandSoundBoard silent(std::vector<uint8_t>(16, 0x90), nullptr);
    EXPECT_EQ(silent.rom[15], 0x90);
    EXPECT_EQ(silent.rom[16], 0xFF);
    silent.run_until(1000);  // no mixer: nothing to emit, nothing to crash
}

TEST(LelandSoundBoard, TimerPacedDmaFeedsDacWithExactTimeStamps) {
    Board b(sound_program());
    const std::vector<Change> changes = run_and_watch(b, 0, 2000);
    ASSERT_EQ(changes.size(), 8u);

    audio::Mixer expected;
    for (int k = 0; k < 6; ++k) expected.add_source(0.2f);
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(changes[i].level, dac_level(kSamples[i], 0x80));
        if (i > 0) {
            // One request per timer period: 200 80186 clocks = 150 Z80 clocks.
            EXPECT_EQ(changes[i].pit_edge - changes[i - 1].pit_edge, 2u * kPitCount);
            EXPECT_EQ(changes[i].z80_time - changes[i - 1].z80_time, 150u);
        }
        // The transfer runs one clock after the request rose; mixer time is 3x.
        expected.set_level(0, (changes[i].pit_edge + 1) * 3, changes[i].level);
    }
    expected.advance_to(b.mixer.last_time);
    ASSERT_EQ(expected.samples.size(), b.mixer.samples.size());
    for (size_t i = 0; i < expected.samples.size(); ++i)
        ASSERT_NEAR(expected.samples[i], b.mixer.samples[i], 1e-6) << i;

    // The count ran out: the channel stopped, the next request stays up.
    EXPECT_EQ(b.board.cpu->dma[0].control & 0x0002, 0);
    EXPECT_EQ(b.board.cpu->dma[0].drq, 1);
    EXPECT_EQ(b.board.dac_value[0], kSamples[7]);
    EXPECT_EQ(b.board.dac_volume[0], 0x80);
}

// Every I/O write the 80186 makes (DMA transfers included), with its time.
struct IoWrite {
    uint64_t time;  // 80186 clocks
    uint16_t port, value, mask;
    bool operator==(const IoWrite&) const = default;
};

void PrintTo(const IoWrite& w, std::ostream* os) {
    *os << std::hex << w.port << "=" << w.value << "/" << w.mask << std::dec << " at " << w.time;
}

struct IoTap {
    static inline std::vector<IoWrite>* sink = nullptr;
    static inline LelandSoundBoard* board = nullptr;
    static inline void (*forward)(void*, uint16_t, uint16_t, uint16_t) = nullptr;
    static void out16(void* ctx, uint16_t port, uint16_t value, uint16_t mask) {
        sink->push_back({board->cpu->now(), port, value, mask});
        forward(ctx, port, value, mask);
    }
};

struct SlicedRun {
    std::vector<IoWrite> writes;
    std::vector<float> samples;
    uint16_t dma_left = 0;
};

// Runs a sound program (the one above unless given) in the given slices.
SlicedRun run_sliced(const std::vector<uint64_t>& targets, const Rom& rom = sound_program()) {
    SlicedRun run;
    Board b(rom);
    IoTap::sink = &run.writes;
    IoTap::board = &b.board;
    IoTap::forward = b.bus().out16;
    b.bus().out16 = IoTap::out16;
    for (uint64_t t : targets) b.board.run_until(t);
    IoTap::sink = nullptr;
    run.samples = b.mixer.samples;
    run.dma_left = b.board.cpu->dma[0].count;
    return run;
}

// The arcade board runs its sound board to every line end: 848 master
// clocks (14,318,181 Hz) in Z80 clocks (6 MHz), the remainder carried.
std::vector<uint64_t> line_ends(uint64_t end) {
    std::vector<uint64_t> targets;
    uint64_t time = 0, remainder = 0;
    while (time < end) {
        remainder += 848ull * 6000000;
        time += remainder / 14318181;
        remainder %= 14318181;
        targets.push_back(std::min(time, end));
    }
    return targets;
}

std::vector<uint64_t> even_slices(uint64_t size, uint64_t end) {
    std::vector<uint64_t> targets;
    for (uint64_t t = size; t < end; t += size) targets.push_back(t);
    targets.push_back(end);
    return targets;
}

TEST(LelandSoundBoard, SlicingOfTimeChangesNothing) {
    // The 8254 count is written inside the first slice of every slicing
    // below; its output change must still stop the 80186 where it is due.
    constexpr uint64_t kEnd = 3000;
    const SlicedRun reference = run_sliced(even_slices(1, kEnd));
    size_t transfers = 0;
    for (const IoWrite& w : reference.writes) transfers += w.port == 0x80 && w.mask == 0x00FF;
    ASSERT_EQ(transfers, 8u);  // all eight samples
    EXPECT_EQ(reference.dma_left, 0);

    std::mt19937 random(11);
    std::vector<std::vector<uint64_t>> slicings = {line_ends(kEnd), even_slices(355, kEnd),
                                                   even_slices(1000, kEnd), even_slices(2000, kEnd),
                                                   {kEnd}};
    for (int n = 0; n < 4; ++n) {
        std::vector<uint64_t> targets;
        for (uint64_t t = 0; t < kEnd;) {
            t = std::min(kEnd, t + 1 + random() % 1500);
            targets.push_back(t);
        }
        slicings.push_back(targets);
    }
    for (size_t i = 0; i < slicings.size(); ++i) {
        SCOPED_TRACE(i);
        const SlicedRun run = run_sliced(slicings[i]);
        EXPECT_EQ(run.writes, reference.writes);  // DAC levels and their times
        ASSERT_EQ(run.samples.size(), reference.samples.size());
        for (size_t k = 0; k < run.samples.size(); ++k)
            ASSERT_NEAR(run.samples[k], reference.samples[k], 1e-6) << k;
    }
}

// A program that sets the first 8254's counter 0 (mode 2, count 4) over and
// over, each time followed by plain instructions that touch no port. DMA
// channel 0 copies ROM F0200.. to DAC 0 at each rise of the counter's
// output. The 8254 is written by bytes (OUT DX,AL) or by words (OUT DX,AX).
Rom timer_set_in_plain_code(bool words) {
    Rom r;
    r.org(0xFFFF0).put({0xEA, 0x00, 0x01, 0x00, 0xF0});  // jmp far F000:0100
    r.org(0xF0100).put({
        0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x40, 0x8E, 0xD8,  // cli; ss = ds = 0; sp = 0x4000
        0xBA, 0xA4, 0xFF, 0xB8, 0x38, 0x02, 0xEF,  // PACS: window at I/O 0x2000
        0xBA, 0xA8, 0xFF, 0xB8, 0x38, 0x80, 0xEF,  // MPCS: I/O space
        0xBA, 0x80, 0x00, 0xB8, 0x80, 0x80, 0xEF,  // DAC 0: value 0x80, volume 0x80
        0xBA, 0xC0, 0xFF, 0xB8, 0x00, 0x02, 0xEF,  // DMA 0 source F0200
        0xBA, 0xC2, 0xFF, 0xB8, 0x0F, 0x00, 0xEF,
        0xBA, 0xC4, 0xFF, 0xB8, 0x80, 0x00, 0xEF,  // destination port 0x0080
        0xBA, 0xC6, 0xFF, 0x31, 0xC0, 0xEF,
        0xBA, 0xC8, 0xFF, 0xB8, 0x00, 0x01, 0xEF,  // 256 transfers
        0xBA, 0xCA, 0xFF, 0xB8, 0x86, 0x16, 0xEF,  // memory to I/O, destination synchronised, start
    });
    const uint32_t loop = r.at;
    auto out = [&](uint8_t v) {
        if (words) r.put({0xB8, v, 0x00, 0xEF});  // mov ax,v; out dx,ax
        else r.put({0xB0, v, 0xEE});             // mov al,v; out dx,al
    };
    r.put({0xBA, 0x06, 0x21});  // counter 0: RW3, mode 2
    out(0x34);
    r.put({0xBA, 0x00, 0x21});  // count 4
    out(4);
    out(0);
    r.put({0xB9, 0x28, 0x00, 0xE2, 0xFE});  // mov cx,40; loop $
    r.put({0xEB, static_cast<uint8_t>(loop - (r.at + 2))});
    r.org(0xF0200);
    for (int i = 0; i < 0x100; ++i) r.put({static_cast<uint8_t>(i * 37 + 11)});
    return r;
}

// Whichever form writes the 8254, the 80186 stops where its output changes,
// so the DMA transfers it paces land at the same clocks however the time
// is sliced: a run of steps looks again at its target and DMA requests
// after each such write.
TEST(LelandSoundBoard, ATimerWrittenByWordsOrBytesStopsTheProcessorInTime) {
    constexpr uint64_t kEnd = 3000;
    for (const bool words : {false, true}) {
        SCOPED_TRACE(words ? "OUT DX,AX" : "OUT DX,AL");
        const Rom rom = timer_set_in_plain_code(words);
        const SlicedRun reference = run_sliced(even_slices(1, kEnd), rom);
        size_t transfers = 0;
        for (const IoWrite& w : reference.writes) transfers += w.port == 0x80 && w.mask == 0x00FF;
        EXPECT_GT(transfers, 10u);
        for (const std::vector<uint64_t>& slicing : {line_ends(kEnd), even_slices(700, kEnd), std::vector{kEnd}})
            EXPECT_EQ(run_sliced(slicing, rom).writes, reference.writes) << slicing.size() << " slices";
    }
}

TEST(LelandSoundBoard, AnswersCommandOnInt0) {
    Board b(sound_program());
    b.board.run_until(500);
    b.board.command_lo_w(0x34);
    b.board.command_hi_w(0x12);
    EXPECT_EQ(b.board.command_word, 0x1234);
    b.board.run_until(600);
    EXPECT_EQ(b.board.response_r(), 0x00);  // commands alone raise no interrupt
    b.board.control_w(0xE0);                // INT0 high, TEST low, running
    b.board.run_until(800);
    EXPECT_EQ(b.board.response_r(), 0x35);

    b.board.command_lo_w(0x50);
    b.board.control_w(0xC0);  // INT0 low
    b.board.control_w(0xE0);  // and high again: a new edge
    b.board.run_until(1000);
    EXPECT_EQ(b.board.response_r(), 0x51);
}

TEST(LelandSoundBoard, ControlLatchEdges) {
    Board b(sound_program());
    b.board.run_until(300);
    const uint64_t cycles = b.board.cpu->cycles;
    ASSERT_EQ(b.board.cpu->sregs[i186::kCS], 0xF000);

    b.board.control_w(0xFF);  // only bits 0-2 differ: dropped entirely
    EXPECT_EQ(b.board.control_latch, 0xF8);

    b.board.control_w(0x78);  // bit 7 low: reset held
    EXPECT_EQ(b.board.control_latch, 0x78);
    EXPECT_EQ(b.board.cpu->reset_line, 1);
    EXPECT_EQ(b.board.cpu->test_line, 0);  // bit 4 set
    b.board.run_until(600);
    EXPECT_EQ(b.board.cpu->sregs[i186::kCS], 0xFFFF);
    EXPECT_EQ(b.board.cpu->ip, 0);  // nothing executes while held
    EXPECT_GT(b.board.cpu->cycles, cycles);

    b.board.status_bits = 0x7C;
    b.board.control_w(0x80);  // rising bit 7: the board resets
    EXPECT_EQ(b.board.control_latch, 0xF8);
    EXPECT_EQ(b.board.status_bits, 0u);
    EXPECT_EQ(b.board.cpu->reset_line, 0);
    EXPECT_EQ(b.board.pits[0].counters[0].last_updated, b.board.cpu->cycles);

    b.board.run_until(900);
    ASSERT_EQ(b.board.cpu->sregs[i186::kCS], 0xF000);
    b.board.control_w(0xA0);  // bit 7 still set: no second reset
    EXPECT_EQ(b.board.control_latch, 0xA0);
    EXPECT_EQ(b.board.cpu->sregs[i186::kCS], 0xF000);
}

TEST(LelandSoundBoard, ResetReleasesAHeldProcessor) {
    Board b(sound_program());
    b.board.run_until(300);
    b.board.control_w(0x78);  // reset held, TEST low
    ASSERT_EQ(b.board.cpu->reset_line, 1);

    b.board.reset();  // the 0xF8 latch has bit 7 set: the 80186 runs
    EXPECT_EQ(b.board.control_latch, 0xF8);
    EXPECT_EQ(b.board.cpu->reset_line, 0);
    EXPECT_EQ(b.board.cpu->test_line, 0);  // the other lines stay as they were
    b.board.control_w(0xF8);               // unchanged: dropped, and nothing needs it
    b.board.run_until(600);
    EXPECT_EQ(b.board.cpu->sregs[i186::kCS], 0xF000);
    EXPECT_NE(b.board.cpu->ip, 0);
}

TEST(LelandSoundBoard, TargetInThePastOnlyAdvancesMixer) {
    Board b(sound_program());
    b.board.run_until(300);
    const uint64_t cycles = b.board.cpu->cycles;
    b.board.run_until(200);
    EXPECT_EQ(b.board.cpu->cycles, cycles);
    EXPECT_EQ(b.mixer.last_time, cycles * 3);
    EXPECT_EQ(cycles, 400u);  // halted, so it stops exactly at 4/3 of the target
}

TEST(LelandSoundBoard, NoWindowBeforeMpcs) {
    Board b(Rom{});
    b.out(0x2106, 0x34, 0x00FF);  // would be the 8254; is a DAC write (DAC 3)
    EXPECT_EQ(b.board.pits[0].counters[0].control, 0x30);
    EXPECT_EQ(b.board.dac_value[3], 0x34);
    EXPECT_EQ(b.in(0x2100, 0x00FF), 0);
    EXPECT_EQ(b.board.periph_enabled, 0);
}

TEST(LelandSoundBoard, PitRegistersSitOnTheLowByteLane) {
    Board b(Rom{});
    b.io_window_at_0x2000();
    EXPECT_EQ(b.board.periph_base, 0x2000u);
    b.out(0x2106, 0x1200, 0xFF00);  // high lane only: ignored
    EXPECT_EQ(b.board.pits[0].counters[0].control, 0x30);
    b.out(0x2106, 0x14, 0x00FF);  // counter 0: RW1, mode 2
    EXPECT_EQ(b.board.pits[0].counters[0].control, 0x14);
    b.out(0x2100, 0x64, 0x00FF);
    EXPECT_EQ(b.board.pits[0].counters[0].count, 0x64);
    EXPECT_EQ(b.in(0x2100, 0xFF00), 0xFFFF);  // odd byte
    EXPECT_EQ(b.in(0x2100, 0x00FF) & 0xFF, 0x64);
    b.out(0x2186, 0x10, 0x00FF);  // second 8254
    EXPECT_EQ(b.board.pits[1].counters[0].control, 0x10);
    EXPECT_EQ(b.in(0x2200, 0xFFFF), 0xFFFF);  // PCS4 and PCS5 read open bus
    EXPECT_EQ(b.in(0x2280, 0xFFFF), 0xFFFF);
    EXPECT_EQ(b.in(0x2400, 0xFFFF), 0);       // past the window
}

TEST(LelandSoundBoard, StatusBitsThroughPcs0) {
    Board b(Rom{});
    b.io_window_at_0x2000();
    b.out(0x2106, 0x94, 0x00FF);  // first 8254, counter 2, mode 2: high -> bit 2
    b.out(0x2186, 0x14, 0x00FF);  // second 8254 counters 0-2 -> bits 3-5
    b.out(0x2186, 0x54, 0x00FF);
    b.out(0x2186, 0x94, 0x00FF);
    b.bus().tmrout(b.bus().ctx, 0, 1);  // 80186 timer 0 -> bit 6
    b.bus().tmrout(b.bus().ctx, 1, 1);  // other timers ignored
    EXPECT_EQ(b.board.status_bits, 0x7Cu);
    EXPECT_EQ(b.in(0x2000, 0xFFFF), 0x3E);
    b.board.status_bits |= 0x183;  // bits 0, 1, 7, 8 never show
    EXPECT_EQ(b.in(0x2000, 0xFFFF), 0x3E);
    b.board.status_bits = 0x7C;

    b.out(0x2186, 0x50, 0x00FF);  // counter 1 to mode 0: low -> bit 4 clear
    EXPECT_EQ(b.in(0x2000, 0xFFFF), 0x36);
    b.out(0x0004, 0x80, 0x00FF);  // DAC 2 write clears bit 2
    EXPECT_EQ(b.in(0x2000, 0xFFFF), 0x34);
    b.out(0x000C, 0x00, 0x00FF);  // "DAC" 6: clears bit 6 only
    EXPECT_EQ(b.in(0x2000, 0xFFFF), 0x14);
    b.out(0x0004, 0x5500, 0xFF00);  // high lane: volume only, no status change
    EXPECT_EQ(b.board.dac_volume[2], 0x55);
}

TEST(LelandSoundBoard, DacWritesReachMixer) {
    Board b(Rom{});
    b.out(0x0006, 0xC0A0, 0xFFFF);  // DAC 3: value 0xA0, volume 0xC0 in one word
    EXPECT_EQ(b.board.dac_value[3], 0xA0);
    EXPECT_EQ(b.board.dac_volume[3], 0xC0);
    EXPECT_FLOAT_EQ(b.mixer.sources[3].level, 0.375f);  // 1.5 * 0.25

    b.io_window_at_0x2000();
    b.out(0x2200, 0x0300, 0x00FF);  // 10-bit DAC ignores byte writes
    EXPECT_EQ(b.board.dac10, 0);
    b.board.status_bits = 0x40;
    b.out(0x2200, 0x0300, 0xFFFF);
    EXPECT_EQ(b.board.dac10, 0x300);
    EXPECT_FLOAT_EQ(b.mixer.sources[6].level, 0.5f);
    EXPECT_EQ(b.board.status_bits, 0u);

    // A DAC write on a port whose bits 6-7 select a DMA channel drops its request.
    b.board.cpu->dma[0].drq = 1;
    b.board.cpu->dma[1].drq = 1;
    b.out(0x00C2, 0x80, 0x00FF);  // channel 1, DAC 1
    EXPECT_EQ(b.board.cpu->dma[0].drq, 1);
    EXPECT_EQ(b.board.cpu->dma[1].drq, 0);
}

// Whatever lanes a write to DAC k carries and whichever port it goes to, a
// value clears status bit k and drops the request of the DMA channel that
// the port selects; a volume alone changes neither.
TEST(LelandSoundBoard, EveryDacValueWriteClearsItsStatusBit) {
    const struct {
        const char* name;
        uint16_t mask;
        bool value;  // the write carries a value byte
    } kForms[] = {
        {"value", 0x00FF, true},
        {"value and volume", 0xFFFF, true},
        {"volume", 0xFF00, false},
    };
    // Port bits 6-7: no channel (twice), channel 0, channel 1.
    const uint16_t kPorts[] = {0x0000, 0x0040, 0x0080, 0x00C0};
    for (const auto& form : kForms) {
        for (const uint16_t base : kPorts) {
            for (int k = 0; k < 8; ++k) {
                SCOPED_TRACE(::testing::Message() << form.name << " at port " << std::hex << base + 2 * k);
                Board b(Rom{});
                b.board.status_bits = 0xFF;
                b.board.cpu->dma[0].drq = b.board.cpu->dma[1].drq = 1;
                b.out(static_cast<uint16_t>(base + 2 * k), 0x6090, form.mask);
                const uint32_t cleared = form.value ? 1u << k : 0u;
                EXPECT_EQ(b.board.status_bits, 0xFFu & ~cleared);
                const int channel = base >> 6;  // 2 and 3 select channels 0 and 1
                EXPECT_EQ(b.board.cpu->dma[0].drq, form.value && channel == 2 ? 0 : 1);
                EXPECT_EQ(b.board.cpu->dma[1].drq, form.value && channel == 3 ? 0 : 1);
                if (k < 6 && form.value) {
                    EXPECT_EQ(b.board.dac_value[k], 0x90);
                }
            }
        }
    }
}

// Every value at every volume gives the mixer exactly volume / 128 x
// (value / 128 - 1), down to the sign of a zero.
TEST(LelandSoundBoard, DacLevelsAreExactForEveryValueAndVolume) {
    Board b(Rom{});
    int wrong = 0;
    for (uint32_t volume = 0; volume < 256; ++volume) {
        for (uint32_t value = 0; value < 256; ++value) {
            b.out(0x0000, 0xFFFF, 0xFFFF);  // a level far from any zero first
            b.out(0x0000, static_cast<uint16_t>(volume << 8 | value), 0xFFFF);
            const float want = dac_level(static_cast<uint8_t>(value), static_cast<uint8_t>(volume));
            if (std::bit_cast<uint32_t>(b.mixer.sources[0].level) != std::bit_cast<uint32_t>(want)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(LelandSoundBoard, FirstTimerOutputsDriveDmaRequests) {
    Board b(Rom{});
    b.io_window_at_0x2000();
    b.out(0x2106, 0x10, 0x00FF);  // counter 0 mode 0: low
    EXPECT_EQ(b.board.cpu->dma[0].drq, 0);
    b.out(0x2106, 0x14, 0x00FF);  // mode 2: high
    EXPECT_EQ(b.board.cpu->dma[0].drq, 1);
    b.out(0x2106, 0x54, 0x00FF);  // counter 1
    EXPECT_EQ(b.board.cpu->dma[1].drq, 1);
    EXPECT_EQ(b.board.status_bits, 0u);
}

TEST(LelandSoundBoard, MemoryMapAndMemoryWindow) {
    Board b(Rom{});
    i186::Bus& bus = b.bus();
    bus.write8(bus.ctx, 0x00005, 0x42);
    EXPECT_EQ(bus.read8(bus.ctx, 0x04005), 0x42);  // RAM mirrors every 16 KiB
    EXPECT_EQ(bus.read8(bus.ctx, 0x1C005), 0x42);
    EXPECT_EQ(bus.rd[0x1C][5], 0x42);
    bus.write8(bus.ctx, 0x30000, 0x12);  // ROM ignores writes
    EXPECT_EQ(b.board.rom[0x30000], 0xFF);
    EXPECT_EQ(bus.wr[0x30], nullptr);

    b.board.command_word = 0xBEEF;
    bus.chip_select(bus.ctx, 2, 0x8038);
    bus.chip_select(bus.ctx, 4, 0x80F8);  // bit 6: memory space
    EXPECT_EQ(b.board.periph_base, 0x80000u);
    EXPECT_EQ(bus.rd[0x80], nullptr);
    EXPECT_EQ(bus.wr[0x80], nullptr);
    EXPECT_NE(bus.rd[0x81], nullptr);
    EXPECT_EQ(bus.read8(bus.ctx, 0x80081), 0xBE);
    EXPECT_EQ(bus.read8(bus.ctx, 0x80080), 0xEF);
    EXPECT_EQ(bus.read16(bus.ctx, 0x80080, 0xFFFF), 0xBEEF);
    bus.write8(bus.ctx, 0x80080, 0x77);
    EXPECT_EQ(b.board.response, 0x77);
    EXPECT_EQ(b.in(0x2080, 0xFFFF), 0);  // no I/O window now
    EXPECT_EQ(bus.read8(bus.ctx, 0x80400), 0xFF);  // past the window: ROM
}

TEST(LelandSoundBoard, PitInMemoryWindowAnswersOnEvenBytesOnly) {
    Board b(Rom{});
    i186::Bus& bus = b.bus();
    bus.chip_select(bus.ctx, 2, 0x8038);
    bus.chip_select(bus.ctx, 4, 0x80F8);  // window at 0x80000 in memory space
    bus.write8(bus.ctx, 0x80107, 0x14);   // odd byte: ignored
    EXPECT_EQ(b.board.pits[0].counters[0].control, 0x30);
    bus.write16(bus.ctx, 0x80106, 0x7714, 0xFFFF);  // word: the low byte reaches the 8254
    EXPECT_EQ(b.board.pits[0].counters[0].control, 0x14);
    bus.write8(bus.ctx, 0x80100, 0x64);
    EXPECT_EQ(bus.read8(bus.ctx, 0x80101), 0xFF);
    EXPECT_EQ(bus.read8(bus.ctx, 0x80100), 0x64);
}

std::vector<uint8_t> save(LelandSoundBoard& board) {
    StateIO io = StateIO::saver();
    board.serialize(io);
    return io.out;
}

TEST(LelandSoundBoard, StateChunkRoundTripsByteExact) {
    Board a(sound_program());
    a.board.run_until(700);  // mid-stream
    a.board.command_lo_w(0x21);
    const std::vector<uint8_t> state = save(a.board);
    ASSERT_EQ(state.size(), 17039u);
    EXPECT_EQ(std::vector<uint8_t>(state.begin(), state.begin() + 4), (std::vector<uint8_t>{'S', 'N', 'D', ' '}));
    EXPECT_EQ(save(a.board), state);

    Board b(sound_program());
    StateIO io = StateIO::loader(state.data(), state.size());
    b.board.serialize(io);
    ASSERT_TRUE(io.complete());
    EXPECT_EQ(save(b.board), state);

    // Both continue identically, DMA stream and command included.
    a.board.control_w(0xE0);
    b.board.control_w(0xE0);
    const std::vector<Change> ca = run_and_watch(a, 701, 1500);
    const std::vector<Change> cb = run_and_watch(b, 701, 1500);
    ASSERT_EQ(ca.size(), cb.size());
    ASSERT_FALSE(ca.empty());
    for (size_t i = 0; i < ca.size(); ++i) {
        EXPECT_EQ(ca[i].z80_time, cb[i].z80_time);
        EXPECT_EQ(ca[i].level, cb[i].level);
    }
    EXPECT_EQ(b.board.response_r(), 0x22);
    EXPECT_EQ(save(a.board), save(b.board));
}

TEST(LelandSoundBoard, LoadRebuildsPageTables) {
    Board a(Rom{});
    a.bus().chip_select(a.bus().ctx, 2, 0x8038);
    a.bus().chip_select(a.bus().ctx, 4, 0x80F8);
    a.board.ram[0x123] = 0x5A;
    const std::vector<uint8_t> state = save(a.board);

    Board b(Rom{});
    ASSERT_NE(b.bus().rd[0x80], nullptr);
    StateIO io = StateIO::loader(state.data(), state.size());
    b.board.serialize(io);
    ASSERT_TRUE(io.complete());
    EXPECT_EQ(b.bus().rd[0x80], nullptr);
    EXPECT_EQ(b.bus().rd[0][0x123], 0x5A);
    b.board.command_word = 0x4321;
    EXPECT_EQ(b.bus().read8(b.bus().ctx, 0x80080), 0x21);
}

TEST(LelandSoundBoard, TruncatedOrMistaggedChunkFails) {
    Board a(sound_program());
    a.board.run_until(300);
    const std::vector<uint8_t> state = save(a.board);
    for (size_t size : {size_t{0}, size_t{3}, size_t{4000}, state.size() - 1}) {
        Board b(sound_program());
        StateIO io = StateIO::loader(state.data(), size);
        b.board.serialize(io);
        EXPECT_FALSE(io.ok) << size;
    }
    std::vector<uint8_t> wrong = state;
    wrong[3] = 'X';
    Board c(sound_program());
    StateIO io = StateIO::loader(wrong.data(), wrong.size());
    c.board.serialize(io);
    EXPECT_FALSE(io.ok);
}

}  // namespace
}  // namespace korvane::leland
