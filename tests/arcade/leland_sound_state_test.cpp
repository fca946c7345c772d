// The "SND " chunk against hostile bytes: every field the board, its 80186 or
// its 8254s could never hold is refused, and whatever is accepted runs a few
// frames with bounded work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "arcade/leland_sound.h"
#include "audio/mixer.h"
#include "cpu/i186.h"
#include "machine/state_io.h"
#include "state_bytes.h"

namespace korvane::leland {
namespace {

using test::get;
using test::set;

constexpr size_t kChunkSize = 17039;

// Where the chunk's fields lie, as the board lists them.
const test::StateLayout& layout() {
    static const test::StateLayout fields = [] {
        LelandSoundBoard board(std::vector<uint8_t>(16, 0xFF), nullptr);
        return test::layout_of(board);
    }();
    return fields;
}
size_t at(const std::string& path) { return layout().at(path); }
size_t cpu(const char* field) { return at(std::string("cpu.") + field); }
size_t timer(int t, const char* field = "control") {
    return at("cpu.timers[" + std::to_string(t) + "]." + field);
}
size_t dma(int d, const char* field) { return at("cpu.dma[" + std::to_string(d) + "]." + field); }
size_t counter(int pit, int c, const char* field = "index") {
    return at("pits[" + std::to_string(pit) + "].counters[" + std::to_string(c) + "]." + field);
}

constexpr uint16_t kTimerEn = 0x8000;
constexpr uint16_t kTimerAlt = 0x0002;
constexpr uint16_t kTimerRiu = 0x1000;

// About one 65.96 Hz frame of Z80 clocks, and the save time of a board that
// has run for a day and a half (2^40 80186 clocks), so that far pasts exist.
constexpr uint64_t kFrame = 90965;
constexpr uint64_t kSaveTime = uint64_t{3} << 38;

uint64_t cpu_time(uint64_t z80_time) { return z80_time / 3 * 4 + z80_time % 3 * 4 / 3; }

// The 80186 clock at which the fixture starts its programs.
const uint64_t kStart = cpu_time(kSaveTime) - 40000;

// Moves one 80186 timer's event and keeps next_event the earliest one, so
// that only the time itself is out of place.
void reschedule(std::vector<uint8_t>& s, int t, uint64_t time) {
    set<uint64_t>(s, timer(t, "event_time"), time);
    uint64_t next = ~uint64_t{0};
    for (int i = 0; i < 3; ++i)
        if (s[timer(i, "active")]) next = std::min(next, get<uint64_t>(s, timer(i, "event_time")));
    set<uint64_t>(s, cpu("next_event"), next);
}

// Every timer source of the board at work: a ROM that spins at the reset
// vector, both 8254s in four modes (counter 0 of the first paces DMA 0 into
// DAC 0), 80186 timer 0 alternating, timer 1 prescaled by timer 2, timer 2
// pacing DMA 1 into DAC 2, and the peripheral window in I/O space.
struct Busy {
    audio::Mixer mixer;
    LelandSoundBoard board;

    static std::vector<uint8_t> rom() {
        std::vector<uint8_t> r(0x100000, 0xFF);
        r[0xFFFF0] = 0xEB;  // jmp $
        r[0xFFFF1] = 0xFE;
        return r;
    }

    Busy() : board(rom(), &mixer) {
        // The mixer starts where the board does, not 38 hours of samples behind.
        mixer.last_time = 3 * kStart;
        mixer.next_boundary = mixer.last_time + audio::Mixer::kUnitsPerSample;
    }

    void pit(int p, uint8_t control, uint16_t count) {
        const uint32_t base = static_cast<uint32_t>(2 + p) * 64;
        board.peripheral_w(base + 3, control, 0x00FF);
        const uint32_t reg = base + (control >> 6);
        board.peripheral_w(reg, count & 0xFF, 0x00FF);
        board.peripheral_w(reg, count >> 8, 0x00FF);
    }
    void reg(int offset, uint16_t value) { board.cpu->internal_port_w(offset / 2, value); }

    void start() {
        board.cpu->cycles = kStart;
        board.reset();
        board.bus->chip_select(board.bus->ctx, 2, 0x0238);
        board.bus->chip_select(board.bus->ctx, 4, 0x8038);
        pit(0, 0x34, 100);     // mode 2
        pit(0, 0x76, 61);      // mode 3
        pit(0, 0xB0, 5000);    // mode 0
        pit(1, 0x36, 80);      // mode 3
        pit(1, 0x78, 30000);   // mode 4
        pit(1, 0xB5, 0x0150);  // mode 2, BCD
        reg(0x32, 0x0000);     // timer interrupts unmasked (IF stays clear)
        reg(0x52, 300);
        reg(0x54, 200);
        reg(0x56, 0xE003);  // timer 0: EN INH INT ALT CONT
        reg(0x62, 50);
        reg(0x66, 0xE001);  // timer 2: EN INH INT CONT
        reg(0x5A, 7);
        reg(0x5E, 0xC009);  // timer 1: EN INH P CONT
        reg(0xC0, 0x0100);  // DMA 0: RAM 0x100 to port 0x80, destination synchronised, endless
        reg(0xC4, 0x0080);
        reg(0xC8, 0);
        reg(0xCA, 0x1486);
        reg(0xD0, 0x0200);  // DMA 1: RAM 0x200 to port 0x104 (DAC 2), timer 2 paced, endless
        reg(0xD4, 0x0104);
        reg(0xD8, 0);
        reg(0xDA, 0x1416);
        board.run_until(kSaveTime);
    }

    std::vector<uint8_t> save() {
        StateIO io = StateIO::saver();
        board.serialize(io, kSaveTime);
        return io.out;
    }
    bool load(const std::vector<uint8_t>& s, uint64_t z80_time = kSaveTime) {
        StateIO io = StateIO::loader(s.data(), s.size());
        board.serialize(io, z80_time);
        return io.complete();
    }
};

TEST(LelandSoundState, BusyFixtureLaysOutTheChunkAsExpected) {
    Busy b;
    b.start();
    const std::vector<uint8_t> s = b.save();
    ASSERT_EQ(s.size(), kChunkSize);
    const i186::Cpu& c = *b.board.cpu;
    EXPECT_EQ(get<uint32_t>(s, at("periph_base")), b.board.periph_base);
    EXPECT_EQ(s[at("periph_enabled")], 1);
    EXPECT_EQ(get<uint64_t>(s, cpu("cycles")), c.cycles);
    EXPECT_EQ(get<uint64_t>(s, cpu("next_event")), c.next_event);
    EXPECT_EQ(get<uint16_t>(s, timer(0)), c.timers[0].control);
    EXPECT_EQ(get<uint64_t>(s, timer(2, "event_time")), c.timers[2].event_time);
    EXPECT_EQ(get<uint16_t>(s, dma(1, "control")), c.dma[1].control);
    EXPECT_EQ(s[cpu("int_vector")], c.int_vector);
    EXPECT_EQ(get<uint64_t>(s, counter(1, 2, "event_time")), b.board.pits[1].counters[2].event_time);
    // Everything the hostile cases move is really in use.
    EXPECT_TRUE(c.timers[0].active && c.timers[2].active && !c.timers[1].active);
    EXPECT_TRUE(c.dma[0].control & 2 && c.dma[1].control & 2);
    for (const auto& pit : b.board.pits)
        for (const auto& counter : pit.counters) EXPECT_NE(counter.event_time, Pit8254::kNever);
    EXPECT_GE(c.cycles, cpu_time(kSaveTime));
    EXPECT_TRUE(b.load(s));
    EXPECT_EQ(b.save(), s);
}

TEST(LelandSoundState, RefusesEveryHostileField) {
    Busy a;
    a.start();
    const std::vector<uint8_t> good = a.save();
    const uint64_t cycles = a.board.cpu->cycles;
    const uint64_t pit_updated = get<uint64_t>(good, counter(1, 0, "last_updated"));

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    const Case cases[] = {
        // Board.
        {"window enable 2", [](auto& s) { s[at("periph_enabled")] = 2; }},
        {"window space 2", [](auto& s) { s[at("periph_in_memory")] = 2; }},
        {"window base off a 1 KiB step", [](auto& s) { set<uint32_t>(s, at("periph_base"), 0x2010); }},
        {"I/O window base past 64 KiB", [](auto& s) { set<uint32_t>(s, at("periph_base"), 0x10000); }},
        {"memory window base past 1 MiB", [](auto& s) {
             s[at("periph_in_memory")] = 1;
             set<uint32_t>(s, at("periph_base"), 0x100000);
         }},
        {"window base while disabled", [](auto& s) { s[at("periph_enabled")] = 0; }},
        {"status bit 7", [](auto& s) { s[at("status_bits")] |= 0x80; }},
        // 80186 core.
        {"trap flag 2", [](auto& s) { s[cpu("trap_flag")] = 2; }},
        {"flags bits 12-13 beyond 3", [](auto& s) { s[cpu("flags_hi")] = 4; }},
        {"interrupt lines 4", [](auto& s) { set<uint32_t>(s, cpu("irq_lines"), 4); }},
        {"interrupt shadow 2", [](auto& s) { s[cpu("irq_inhibit")] = 2; }},
        {"trap state 3", [](auto& s) { s[cpu("trap_state")] = 3; }},
        {"halted 2", [](auto& s) { s[cpu("halted")] = 2; }},
        {"segment override 4", [](auto& s) { set<int32_t>(s, cpu("seg_override"), 4); }},
        {"segment override -1", [](auto& s) { set<int32_t>(s, cpu("seg_override"), -1); }},
        {"prefix pending 2", [](auto& s) { s[cpu("prefix_pending")] = 2; }},
        {"step budget open", [](auto& s) { set<int32_t>(s, cpu("icount"), 5); }},
        {"step budget start open", [](auto& s) { set<int32_t>(s, cpu("icount_start"), -5); }},
        {"time frozen", [](auto& s) { s[cpu("time_frozen")] = 1; }},
        {"frozen time ahead of the clock", [=](auto& s) { set<uint64_t>(s, cpu("frozen_now"), cycles + 1); }},
        {"next event not the earliest", [](auto& s) { set<uint64_t>(s, cpu("next_event"), get<uint64_t>(s, cpu("next_event")) + 1); }},
        {"clock past 2^62", [](auto& s) { set<uint64_t>(s, cpu("cycles"), uint64_t{1} << 62); }},
        // 80186 timers.
        {"timer event far behind", [=](auto& s) { reschedule(s, 2, cycles - 8193); }},
        {"timer event far in the past", [](auto& s) { reschedule(s, 0, 1); }},
        {"timer event beyond a full count", [=](auto& s) { reschedule(s, 0, cycles + 4 * 65536 + 1); }},
        {"timer scheduled while disabled", [](auto& s) { s[timer(2) + 1] &= ~(kTimerEn >> 8); }},
        {"timer active 2", [](auto& s) { s[timer(0, "active")] = 2; }},
        {"timer reserved control bit", [](auto& s) { s[timer(0) + 1] |= 0x01; }},
        {"timer 2 alternate bit", [](auto& s) { s[timer(2)] |= kTimerAlt; }},
        {"timer RIU without ALT", [](auto& s) {
             set<uint16_t>(s, timer(0), static_cast<uint16_t>((get<uint16_t>(s, timer(0)) & ~kTimerAlt) | kTimerRiu));
         }},
        // DMA and interrupt controller.
        {"DMA request 2", [](auto& s) { s[dma(0, "drq")] = 2; }},
        {"DMA source past 1 MiB", [](auto& s) { set<uint32_t>(s, dma(0, "source"), 0x100000); }},
        {"DMA destination past 1 MiB", [](auto& s) { set<uint32_t>(s, dma(1, "dest"), 0xFFFFFFFF); }},
        {"DMA control with CHG", [](auto& s) { s[dma(0, "control")] |= 0x04; }},
        {"interrupt vector low bits", [](auto& s) { s[cpu("int_vector")] = 0x41; }},
        {"INTR out 2", [](auto& s) { s[cpu("intr_out")] = 2; }},
        {"two sources pending", [](auto& s) { set<uint16_t>(s, cpu("int_pending"), 0x11); }},
        {"pending source bit 1", [](auto& s) { set<uint16_t>(s, cpu("int_pending"), 0x02); }},
        {"priority mask 8", [](auto& s) { set<uint16_t>(s, cpu("priority_mask"), 8); }},
        {"in service bit 8", [](auto& s) { set<uint16_t>(s, cpu("in_service"), 0x100); }},
        {"request bit 0", [](auto& s) { set<uint16_t>(s, cpu("int_request"), 0x01); }},
        {"timer status bit 3", [](auto& s) { set<uint16_t>(s, cpu("int_status"), 0x08); }},
        {"poll status high bits", [](auto& s) { set<uint16_t>(s, cpu("poll_status"), 0x0100); }},
        {"timer interrupt control 0x10", [](auto& s) { set<uint16_t>(s, cpu("timer_int_ctl") + 2, 0x10); }},
        {"DMA interrupt control 0x10", [](auto& s) { set<uint16_t>(s, cpu("dma_int_ctl"), 0x10); }},
        {"INT0 control 0x80", [](auto& s) { set<uint16_t>(s, cpu("ext_int_ctl"), 0x80); }},
        {"INT3 control 0x20", [](auto& s) { set<uint16_t>(s, cpu("ext_int_ctl") + 6, 0x20); }},
        {"external lines 0x10", [](auto& s) { s[cpu("ext_lines")] = 0x10; }},
        {"DMA toggle 2", [](auto& s) { s[cpu("dma_toggle")] = 2; }},
        {"DMA gap -1", [](auto& s) { set<int32_t>(s, cpu("dma_gap"), -1); }},
        {"DMA gap 9", [](auto& s) { set<int32_t>(s, cpu("dma_gap"), 9); }},
        // 8254s.
        {"counter index swapped", [](auto& s) { set<uint32_t>(s, counter(0, 1), 0); }},
        {"counter control bit 6", [](auto& s) { s[counter(0, 0, "control")] = 0x74; }},
        {"counter read/write mode 0", [](auto& s) { s[counter(1, 1, "control")] = 0x08; }},
        {"write toggle 2", [](auto& s) { s[counter(0, 2, "write_msb")] = 2; }},
        {"read toggle 2", [](auto& s) { s[counter(0, 2, "read_msb")] = 2; }},
        {"output 3", [](auto& s) { set<int32_t>(s, counter(1, 0, "output"), 3); }},
        {"output -1", [](auto& s) { set<int32_t>(s, counter(1, 0, "output"), -1); }},
        {"reported output 3", [](auto& s) { set<int32_t>(s, counter(1, 0, "reported_output"), 3); }},
        {"gate 2", [](auto& s) { set<int32_t>(s, counter(0, 0, "gate"), 2); }},
        {"latched bytes 3", [](auto& s) { set<int32_t>(s, counter(0, 0, "latched_bytes"), 3); }},
        {"latched bytes -1", [](auto& s) { set<int32_t>(s, counter(0, 0, "latched_bytes"), -1); }},
        {"status latched 2", [](auto& s) { set<int32_t>(s, counter(0, 0, "status_latched"), 2); }},
        {"null count 2", [](auto& s) { set<int32_t>(s, counter(0, 0, "null_count"), 2); }},
        {"phase 4", [](auto& s) { set<int32_t>(s, counter(1, 2, "phase"), 4); }},
        {"phase -1", [](auto& s) { set<int32_t>(s, counter(1, 2, "phase"), -1); }},
        {"counter event due at the clock", [=](auto& s) { set<uint64_t>(s, counter(1, 0, "event_time"), cycles); }},
        {"counter event far in the past", [](auto& s) { set<uint64_t>(s, counter(0, 0, "event_time"), 2); }},
        {"counter left far behind", [](auto& s) {
             for (size_t field : {counter(0, 0, "last_updated"), counter(0, 0, "event_time")})
                 set<uint64_t>(s, field, get<uint64_t>(s, field) - (uint64_t{1} << 32));
         }},
        {"counter event beyond a full count", [=](auto& s) {
             set<uint64_t>(s, counter(1, 0, "event_time"), pit_updated + 2 * 65536 + 1);
         }},
        {"counter event before its update", [=](auto& s) {
             set<uint64_t>(s, counter(1, 0, "last_updated"), get<uint64_t>(s, counter(1, 0, "event_time")) + 1);
         }},
        {"counter updated past the next clock", [=](auto& s) {
             set<uint64_t>(s, counter(1, 0, "last_updated"), cycles + 2);
             set<uint64_t>(s, counter(1, 0, "event_time"), cycles + 4);
         }},
    };
    Busy b;
    for (const Case& c : cases) {
        std::vector<uint8_t> s = good;
        c.change(s);
        ASSERT_NE(s, good) << c.what;
        EXPECT_FALSE(b.load(s)) << c.what;
    }

    // The clock against the machine's time: at it, or up to one long
    // instruction (8,192 80186 clocks) past it.
    uint64_t latest = kSaveTime, earliest = kSaveTime;
    while (cpu_time(latest + 1) <= cycles) ++latest;
    while (cycles - cpu_time(earliest - 1) <= 8192) --earliest;
    EXPECT_TRUE(b.load(good, latest));
    EXPECT_FALSE(b.load(good, latest + 1)) << "machine ahead of the board";
    EXPECT_TRUE(b.load(good, earliest));
    EXPECT_FALSE(b.load(good, earliest - 1)) << "board more than one instruction ahead";
    EXPECT_TRUE(b.load(good));
    EXPECT_EQ(b.save(), good);
}

// Counts the board's callbacks while it runs; a loaded state that made a
// catch-up loop run away trips the limit and ends the run at once.
struct Work {
    struct Runaway {};
    uint64_t calls = 0;
    uint64_t limit = 0;
    Pit8254::Listener pit_listener = nullptr;
    void (*tmrout)(void*, int, int) = nullptr;
    void (*out16)(void*, uint16_t, uint16_t, uint16_t) = nullptr;

    void tick() {
        if (++calls > limit) throw Runaway{};
    }
};
Work* g_work = nullptr;

void counting_pit(void* context, int counter, int level) {
    g_work->tick();
    g_work->pit_listener(context, counter, level);
}
void counting_tmrout(void* context, int timer, int level) {
    g_work->tick();
    g_work->tmrout(context, timer, level);
}
void counting_out16(void* context, uint16_t port, uint16_t value, uint16_t mask) {
    g_work->tick();
    g_work->out16(context, port, value, mask);
}

// Random bytes anywhere in the chunk, mostly in the registers behind the RAM:
// a load either fails or gives a board whose next frames advance its clock
// exactly to each target (plus one instruction) with callbacks in proportion
// to the time run.
TEST(LelandSoundState, MutatedChunksLoadOrRunBoundedFrames) {
    Busy a;
    a.start();
    const std::vector<uint8_t> good = a.save();

    Busy b;
    Work work;
    g_work = &work;
    work.pit_listener = b.board.pits[0].listener;
    work.tmrout = b.board.bus->tmrout;
    work.out16 = b.board.bus->out16;
    for (Pit8254& pit : b.board.pits) pit.listener = counting_pit;
    b.board.bus->tmrout = counting_tmrout;
    b.board.bus->out16 = counting_out16;  // DMA transfers to the DACs among them

    std::mt19937 rng(20261219);
    int accepted = 0;
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> s = good;
        if (round % 2 == 0) {
            const size_t lo = round % 10 == 0 ? at("ram") : at("periph_base");
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) s[lo + rng() % (s.size() - lo)] = static_cast<uint8_t>(rng());
        } else {
            // Moves of one time that single bytes rarely make: a few clocks
            // either way, or far into the past.
            const int pit = static_cast<int>(rng() % 2), unit = static_cast<int>(rng() % 3);
            const size_t times[] = {cpu("cycles"),
                                    cpu("next_event"),
                                    timer(0, "event_time"),
                                    timer(2, "event_time"),
                                    counter(pit, unit, "event_time"),
                                    counter(pit, unit, "last_updated")};
            const size_t pick = rng() % 6;
            const size_t at = times[pick];
            const uint64_t move = rng() % 2 ? (rng() % 20000) - 10000 : ~(uint64_t{1} << (20 + rng() % 20)) + 1;
            set<uint64_t>(s, at, get<uint64_t>(s, at) + move);
            if (rng() % 2) reschedule(s, 0, get<uint64_t>(s, timer(0, "event_time")));  // next_event in step
            if (pick >= 4 && rng() % 2) {
                // A counter's update and event time together: a counter left behind.
                const size_t other = times[pick == 4 ? 5 : 4];
                set<uint64_t>(s, other, get<uint64_t>(s, other) + move);
            }
        }
        if (!b.load(s)) continue;
        ++accepted;
        uint64_t t = kSaveTime;
        try {
            for (int step = 0; step < 6; ++step) {
                t += kFrame / 4;
                const uint64_t target = cpu_time(t);
                const uint64_t before = b.board.cpu->cycles;
                // Six 8254 outputs change at most once per input clock (two
                // 80186 clocks), two 80186 timer outputs at most every 4, and
                // DMA moves at most one byte or word per clock.
                work.calls = 0;
                work.limit = 8 * (target - std::min(before, target) + 8192);
                b.board.run_until(t);
                ASSERT_GE(b.board.cpu->cycles, target) << "round " << round;
                ASSERT_LE(b.board.cpu->cycles - target, SoundBoard::kMaxLead * 4 / 3) << "round " << round;
            }
        } catch (const Work::Runaway&) {
            FAIL() << "round " << round << ": callbacks ran away";
        }
        b.mixer.samples.clear();
    }
    g_work = nullptr;
    EXPECT_GT(accepted, 20);
}

}  // namespace
}  // namespace korvane::leland
