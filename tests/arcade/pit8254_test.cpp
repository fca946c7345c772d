/*
 * The tests drive Pit8254 on an explicit time line and compare its reported edges, port reads and
 * saved state with worked values. Fixture joins the timer to a Recorder, whose time is set before
 * a call so that the callback can stamp the edges it stores. Waveforms are taken twice, by
 * updating at every clock and by updating only at the times next_event announces, and both must
 * match one table. The expected counts depend on the mode: mode 0 loads one clock after the write,
 * while mode 2 counts from the write itself.
 */
#include "arcade/pit8254.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "machine/state_io.h"

namespace korvane::leland {
namespace {

struct Edge {
    uint64_t time;
    int counter;
    int level;
    bool operator==(const Edge&) const = default;
};

struct Recorder {
    uint64_t now = 0;
    std::vector<Edge> edges;
};

// The callback carries no time, so the edge takes the value last put in now. If a caller forgets
// to set it before entering the timer, edges get an older time.
void record(void* context, int counter, int level) {
    auto* r = static_cast<Recorder*>(context);
    r->edges.push_back({r->now, counter, level});
}

struct Fixture {
    Pit8254 pit;
    Recorder rec;
    // The timer reports through the address of rec, so a copied Fixture would still fill the first
    // one's recorder.
    explicit Fixture(uint64_t period = 1) {
        pit.init(period, &rec, record);
        pit.reset(0);
    }
    void write(int offset, uint8_t data, uint64_t t) {
        rec.now = t;
        pit.write(offset, data, t);
    }
    uint8_t read(int offset, uint64_t t) {
        rec.now = t;
        return pit.read(offset, t);
    }
    // Writes the count in the counter's read/write mode.
    void write_count(int counter, uint8_t control, uint16_t count, uint64_t t) {
        // Bits 4 and 5 choose the bytes: 1 is low only, 2 high only, 3 low then high. Control 0x34
        // gives 3, so 1000 goes out as 0xE8, then 0x03.
        const int rw = (control >> 4) & 3;
        if (rw != 2) write(counter, static_cast<uint8_t>(count), t);
        if (rw != 1) write(counter, static_cast<uint8_t>(count >> 8), t);
    }
    void program(int counter, uint8_t control, uint16_t count, uint64_t t = 0) {
        write(3, static_cast<uint8_t>(counter << 6 | control), t);
        write_count(counter, control, count, t);
    }
    // Runs the owner's way: only to the announced event times.
    void run_events(uint64_t end) {
        for (;;) {
            const uint64_t e = pit.next_event();
            // The end is exclusive: run_events(5) leaves an event due at 5 pending. With nothing
            // due, kNever ends the loop here too.
            if (e >= end) return;
            rec.now = e;
            pit.update(e);
        }
    }
};

std::string polled_waveform(uint8_t control, uint16_t count, int clocks) {
    Fixture f;
    f.program(0, control, count);
    std::string s;
    for (int t = 0; t < clocks; ++t) {
        f.rec.now = t;
        f.pit.update(t);
        s += static_cast<char>('0' + f.pit.counters[0].output);
    }
    return s;
}

std::string event_waveform(uint8_t control, uint16_t count, int clocks) {
    Fixture f;
    f.program(0, control, count);
    f.run_events(clocks);
    std::string s;
    // 2 is no real level, so a waveform without a report at clock 0 shows it and fails to match.
    int level = 2;
    size_t next = 0;
    for (int t = 0; t < clocks; ++t) {
        while (next < f.rec.edges.size() && f.rec.edges[next].time <= static_cast<uint64_t>(t))
            level = f.rec.edges[next++].level;
        s += static_cast<char>('0' + level);
    }
    return s;
}

// In mode 0 with count 3 the load takes clock 1 and three counts follow, so output rises at clock
// 4. Mode 2 is low in the last clock of each period. An odd count in mode 3 gives its extra clock
// to the high half: 5 is three high, two low. BCD counts go by digits, so 0x10 means ten clocks.
struct WaveCase {
    const char* name;
    uint8_t control;  // counter 0
    uint16_t count;
    const char* output;  // level at clocks 0, 1, 2, ... (gate held high: the board has no gate wiring)
};

// Count and control are written at clock 0, on a clock edge.
const WaveCase kWaveCases[] = {
    {"mode0_count3", 0x10, 3, "000011111111"},
    {"mode0_count1", 0x10, 1, "001111111111"},
    {"mode0_rw3_count3", 0x30, 3, "000011111111"},
    {"mode1_no_gate_edge", 0x12, 3, "111111111111"},
    {"mode2_count3", 0x14, 3, "110110110110"},
    {"mode2_count4", 0x14, 4, "111011101110"},
    {"mode2_count2", 0x14, 2, "101010101010"},
    {"mode2_count1_as_2", 0x14, 1, "101010101010"},
    {"mode3_count4", 0x16, 4, "110011001100"},
    {"mode3_count5", 0x16, 5, "111001110011"},
    {"mode3_count3", 0x16, 3, "110110110110"},
    {"mode3_count2", 0x16, 2, "101010101010"},
    {"mode4_count3", 0x18, 3, "111011111111"},
    {"mode4_count1", 0x18, 1, "101111111111"},
    {"mode5_no_gate_edge", 0x1A, 3, "111111111111"},
    {"mode6_as_2", 0x1C, 3, "110110110110"},
    {"mode7_as_3", 0x1E, 5, "111001110011"},
    {"mode2_bcd_count10", 0x15, 0x10, "111111111011111111101111"},
    {"mode3_bcd_count5", 0x17, 0x05, "111001110011"},
};

class Waveform : public testing::TestWithParam<WaveCase> {};

TEST_P(Waveform, PolledAndEventDrivenMatchTable) {
    const WaveCase& c = GetParam();
    const int clocks = static_cast<int>(std::string(c.output).size());
    EXPECT_EQ(polled_waveform(c.control, c.count, clocks), c.output);
    EXPECT_EQ(event_waveform(c.control, c.count, clocks), c.output);
}

INSTANTIATE_TEST_SUITE_P(Pit8254, Waveform, testing::ValuesIn(kWaveCases),
                         [](const testing::TestParamInfo<WaveCase>& info) { return std::string(info.param.name); });

struct LongCase {
    const char* name;
    uint8_t control;
    uint16_t count;
    uint64_t end;
    std::vector<Edge> edges;  // after the control word's own report
};

// A count of 0 means 65536, or 10000 in BCD. Mode 0 adds its load clock and rises at 65537; mode 4
// is low for one clock from 65536. Mode 3 takes 1 as 0 and toggles every 32768. Periodic cases end
// before their next edge, which in mode 2 would be at 131071.
TEST(Pit8254, LongCountsTakeZeroAsFullRange) {
    const LongCase cases[] = {
        {"mode0_zero", 0x30, 0, 200000, {{65537, 0, 1}}},
        {"mode0_bcd_zero", 0x31, 0, 200000, {{10001, 0, 1}}},
        {"mode4_zero", 0x38, 0, 200000, {{65536, 0, 0}, {65537, 0, 1}}},
        {"mode4_bcd_zero", 0x39, 0, 200000, {{10000, 0, 0}, {10001, 0, 1}}},
        {"mode3_count1_as_zero", 0x36, 1, 100000, {{32768, 0, 0}, {65536, 0, 1}, {98304, 0, 0}}},
        {"mode3_bcd_zero", 0x37, 0, 16000, {{5000, 0, 0}, {10000, 0, 1}, {15000, 0, 0}}},
        {"mode2_zero", 0x34, 0, 100000, {{65535, 0, 0}, {65536, 0, 1}}},
        {"mode5_zero", 0x3A, 0, 200000, {}},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.program(0, c.control, c.count);
        ASSERT_FALSE(f.rec.edges.empty());
        f.rec.edges.erase(f.rec.edges.begin());  // the control word's level at clock 0
        f.run_events(c.end);
        EXPECT_EQ(f.rec.edges, c.edges);
    }
}

TEST(Pit8254, NewCountWhileRunningTakesEffectAtNextReload) {
    {
        SCOPED_TRACE("mode 2: the running period ends with the old count");
        Fixture f;
        f.program(0, 0x14, 4);  // lows at 3, 7, ...
        f.run_events(5);
        f.rec.edges.clear();
        // One byte completes a count in this control mode. The old period of 4 still ends at 8,
        // then 6 applies: low at 8 + 5 = 13, high at 14.
        f.write(0, 6, 5);
        f.run_events(21);
        const std::vector<Edge> expected = {{7, 0, 0}, {8, 0, 1}, {13, 0, 0}, {14, 0, 1}, {19, 0, 0}, {20, 0, 1}};
        EXPECT_EQ(f.rec.edges, expected);
    }
    {
        SCOPED_TRACE("mode 3: the next half uses the new count");
        Fixture f;
        f.program(0, 0x16, 4);
        f.run_events(1);
        // The half begun at clock 0 still ends at 2. Halves of 8 / 2 = 4 follow, giving 6, 10 and
        // 14.
        f.write(0, 8, 1);
        f.rec.edges.clear();
        f.run_events(15);
        const std::vector<Edge> expected = {{2, 0, 0}, {6, 0, 1}, {10, 0, 0}, {14, 0, 1}};
        EXPECT_EQ(f.rec.edges, expected);
    }
}

TEST(Pit8254, Mode5HasNoEventOnceSettled) {
    Fixture f;
    f.program(0, 0x3A, 0);
    f.run_events(10);
    EXPECT_EQ(f.pit.counters[0].output, 1);
    EXPECT_EQ(f.pit.next_event(), Pit8254::kNever);
}

TEST(Pit8254, FirstControlWordReportsItsLevel) {
    Fixture f;
    f.write(3, 0x30, 0);  // counter 0, mode 0: low
    f.write(3, 0x74, 0);  // counter 1, mode 2: high
    const std::vector<Edge> expected = {{0, 0, 0}, {0, 1, 1}};
    EXPECT_EQ(f.rec.edges, expected);
}

TEST(Pit8254, SecondByteOfModeZeroCountDropsOutputAtOnce) {
    Fixture f;
    f.program(0, 0x30, 2);
    f.run_events(100);
    // Output rose at clock 3, after one clock for the load and two counted, so the low checked
    // below is a real fall.
    ASSERT_EQ(f.pit.counters[0].output, 1);
    f.write(0, 0x05, 100);  // first byte: counting stops, output low
    EXPECT_EQ(f.pit.counters[0].output, 0);
    EXPECT_EQ(f.rec.edges.back(), (Edge{100, 0, 0}));
}

TEST(Pit8254, CountWrittenBetweenClockEdgesStartsAtNextEdge) {
    // Period 2: a count written at time 1 behaves as one written at time 2.
    for (uint64_t when : {1u, 2u}) {
        // A clock lasts two time units here. Either write counts from the edge at 2, the load
        // comes at 4, and three counts of two units end at 10.
        Fixture f(2);
        f.write(3, 0x10, when);
        f.write(0, 3, when);
        f.run_events(100);
        ASSERT_EQ(f.rec.edges.size(), 2u);
        EXPECT_EQ(f.rec.edges[1], (Edge{10, 0, 1})) << "written at " << when;
    }
}

TEST(Pit8254, CountersDueTogetherReportLowerIndexFirst) {
    Fixture f;
    // Programming runs from 2 down to 0, so the expected order cannot come from the order of the
    // writes.
    f.program(2, 0x14, 3);
    f.program(1, 0x14, 3);
    f.program(0, 0x14, 3);
    f.rec.edges.clear();
    f.run_events(3);
    const std::vector<Edge> expected = {{2, 0, 0}, {2, 1, 0}, {2, 2, 0}};
    EXPECT_EQ(f.rec.edges, expected);
}

TEST(Pit8254, LiveReadInModeZeroCountsDownFromLoad) {
    Fixture f;
    f.program(0, 0x30, 100);
    EXPECT_EQ(f.read(0, 11), 90);  // loaded at clock 1, 10 clocks counted
    EXPECT_EQ(f.read(0, 11), 0);
}

TEST(Pit8254, BcdCountsDecimalDigits) {
    Fixture f;
    f.program(0, 0x31, 0x0100);
    EXPECT_EQ(f.read(0, 6), 0x95);
    EXPECT_EQ(f.read(0, 6), 0x00);
    EXPECT_EQ(f.read(0, 101), 0x00);  // terminal count
    EXPECT_EQ(f.read(0, 101), 0x00);
    EXPECT_EQ(f.read(0, 102), 0x99);  // wraps to 9999
    EXPECT_EQ(f.read(0, 102), 0x99);
}

TEST(Pit8254, ModeThreeLiveCountIsEven) {
    Fixture f;
    f.program(0, 0x16, 5);  // RW1
    for (uint64_t t = 0; t < 20; ++t) EXPECT_EQ(f.read(0, t) & 1, 0) << t;
}

TEST(Pit8254, LatchHoldsCountUntilBothBytesRead) {
    Fixture f;
    f.program(0, 0x30, 1000);
    f.write(3, 0x00, 11);  // latch counter 0: 1000 - 10 = 990
    EXPECT_EQ(f.read(0, 50), 990 & 0xFF);
    EXPECT_EQ(f.read(0, 60), 990 >> 8);
    // Live again afterwards.
    EXPECT_EQ(f.read(0, 71), (1000 - 70) & 0xFF);
}

TEST(Pit8254, SecondLatchBeforeReadIsIgnored) {
    Fixture f;
    f.program(0, 0x30, 1000);
    f.write(3, 0x00, 11);
    f.write(3, 0x00, 21);
    // The second latch would have caught 980, with low byte 0xD4 instead of 0xDE. The high byte is
    // 3 either way, so only this read tells them apart.
    EXPECT_EQ(f.read(0, 30), 990 & 0xFF);
    EXPECT_EQ(f.read(0, 30), 990 >> 8);
}

TEST(Pit8254, LatchWhileLiveHighBytePendingIsIgnored) {
    Fixture f;
    f.program(0, 0x30, 1000);
    EXPECT_EQ(f.read(0, 11), 990 & 0xFF);  // live low byte; high byte pending
    f.write(3, 0x00, 21);                   // ignored
    EXPECT_EQ(f.read(0, 31), (1000 - 30) >> 8);
    // The high byte is 3 for 980 and 970 alike, so this read decides: live 960 gives 0xC0, a held
    // 980 would give 0xD4.
    EXPECT_EQ(f.read(0, 41), (1000 - 40) & 0xFF);
}

TEST(Pit8254, OneByteModesLatchEveryTime) {
    Fixture f;
    f.program(0, 0x10, 200);  // RW1, mode 0
    // A single read frees a one-byte latch, so each new latch takes hold: 190, 170, then 150, all
    // read five clocks late.
    for (uint64_t t : {11u, 31u, 51u}) {
        f.write(3, 0x00, t);
        EXPECT_EQ(f.read(0, t + 5), 200 - (t - 1)) << t;
    }
    Fixture g;
    g.program(0, 0x20, 0x3000);  // RW2
    g.write(3, 0x00, 1 + 0x100);
    EXPECT_EQ(g.read(0, 2000), 0x2F);
    g.write(3, 0x00, 1 + 0x1100);
    EXPECT_EQ(g.read(0, 9000), 0x1F);
}

TEST(Pit8254, ReadBetweenCountBytesGivesComplementOfLowByte) {
    Fixture f;
    f.write(3, 0x34, 0);
    f.write(0, 0x5A, 0);
    EXPECT_EQ(f.read(0, 0), static_cast<uint8_t>(~0x5A));
}

TEST(Pit8254, ReadBackLatchesStatusThenCount) {
    Fixture f;
    f.program(1, 0x34, 1000);  // counter 1, RW3, mode 2
    f.run_events(2);
    // In 0xC4 the top two bits select read-back, clear bits 5 and 4 latch count and status, and
    // bit 2 picks counter 1.
    f.write(3, 0xC4, 11);  // read-back, status and count, counter 1
    // Bit 7 is the output, bit 6 the null count flag, and the rest the control word without its
    // counter number, so 0x74 reads as 0x34.
    EXPECT_EQ(f.read(1, 20), 0x80 | 0x34);  // output high, count loaded
    // Mode 2 counts from the first clock (the load took none): 1000 - 11.
    EXPECT_EQ(f.read(1, 20), 989 & 0xFF);
    EXPECT_EQ(f.read(1, 20), 989 >> 8);

    f.write(3, 0x74, 30);  // new control word: null count, counting stops at 970
    // Bit 5 is set in 0xE4, so no count is latched; the reads after the status give the live
    // count, stopped at 1000 - 30.
    f.write(3, 0xE4, 30);  // status only
    EXPECT_EQ(f.read(1, 40), 0x80 | 0x40 | 0x34);
    EXPECT_EQ(f.read(1, 40), 970 & 0xFF);
    EXPECT_EQ(f.read(1, 40), 970 >> 8);
}

TEST(Pit8254, ReadBackSelectsEachCounterByItsOwnBit) {
    Fixture f;
    f.program(0, 0x34, 100);  // mode 2 counts from the first clock
    f.program(1, 0x74, 200);
    f.program(2, 0xB4, 50);
    // 0xCA sets bits 1 and 3 but not 2. At clock 11 the latched counts are 100 - 11 = 89 and 50 -
    // 11 = 39.
    f.write(3, 0xCA, 11);  // status and count of counters 0 and 2, not 1
    for (const auto& [counter, count] : {std::pair{0, 89}, std::pair{2, 39}}) {
        SCOPED_TRACE(counter);
        EXPECT_EQ(f.read(counter, 20), 0xB4);  // output high, count loaded, mode 2, RW3
        EXPECT_EQ(f.read(counter, 20), count);
        EXPECT_EQ(f.read(counter, 20), 0);
        EXPECT_EQ(f.read(counter, 20), count - 9);  // live again
    }
    EXPECT_EQ(f.pit.counters[1].status_latched, 0);
    EXPECT_EQ(f.pit.counters[1].latched_bytes, 0);
    EXPECT_EQ(f.read(1, 20), 180);  // live count
}

TEST(Pit8254, ReadingControlOffsetChangesNothing) {
    Fixture f;
    f.program(0, 0x34, 1000);
    // A latched count is left waiting, so a read of offset 3 that used it up would change the
    // saved bytes.
    f.write(3, 0x00, 5);
    StateIO before = StateIO::saver();
    f.pit.serialize(before);
    EXPECT_EQ(f.read(3, 7), 0);
    StateIO after = StateIO::saver();
    f.pit.serialize(after);
    EXPECT_EQ(before.out, after.out);
}

TEST(Pit8254, CountersSerializeFiftyNineBytesEachAndRoundTrip) {
    Fixture f;
    f.program(0, 0x36, 7);
    f.program(2, 0xB5, 0x99);
    f.run_events(40);
    StateIO save = StateIO::saver();
    f.pit.serialize(save);
    ASSERT_EQ(save.out.size(), 3u * 59);

    Fixture g;
    StateIO load = StateIO::loader(save.out.data(), save.out.size());
    g.pit.serialize(load);
    ASSERT_TRUE(load.complete());
    // Saving again and comparing bytes covers the fields without naming them: one that is saved
    // but not restored shows up when its value differs from a fresh timer's.
    StateIO again = StateIO::saver();
    g.pit.serialize(again);
    EXPECT_EQ(again.out, save.out);
}

}  // namespace
}  // namespace korvane::leland
