// The 65C816 runtime: dispatch, learning and the run loop's fall-backs, and
// random programs run in lockstep with the interpreter on a LoROM test bus
// that raises NMI, IRQ and the stop flag at chosen bus cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "recomp/w65816_runtime.h"
#include "snes/cart.h"
#include "w65_fixture.h"
#include "w65_lorom_bus.h"
#include "w65_program.h"

namespace korvane::recomp::w65::test {
namespace {

// Interrupts and stops at random cycles over `span`, the same for both;
// without `nmi`, IRQs take the NMIs' places.
std::vector<LoRomBus::Event> schedule(uint32_t seed, uint64_t span, int frames, bool nmi = true) {
    std::mt19937 random(seed);
    std::vector<LoRomBus::Event> events;
    for (uint64_t at = 0; at < span;) {
        at += 500 + random() % 6000;
        const uint32_t kind = random() % 4;
        events.push_back({at, kind == 1 ? 'i' : kind == 2 ? 'j' : nmi ? 'n' : 'i'});
    }
    for (int f = 1; f <= frames; ++f) events.push_back({span * static_cast<uint64_t>(f) / frames + random() % 97, 's'});
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return events;
}

std::unique_ptr<Runtime> built(const std::vector<uint8_t>& rom, const std::string& text,
                               Time time = Time::per_call) {
    auto rt = std::make_unique<Runtime>(RomView{rom.data(), rom.size()}, time);
    std::string error;
    EXPECT_TRUE(rt->build(compiler(), text, &error)) << error.substr(0, 2000);
    return rt;
}

struct RunStats {
    uint64_t instructions = 0;
    uint64_t fetches = 0;  // about the instructions compiled code ran
    uint32_t interrupts = 0;
    uint64_t acks = 0;
};

struct BusKind {
    bool paged = false;
    bool nmi = true;
};

// Runs the program interpreted and on the runtime for `frames` stops;
// equal traces, registers and memory after every one.
RunStats lockstep(const std::vector<uint8_t>& rom, Runtime& rt, uint32_t seed, int frames, const char* what,
                  BusKind kind = {}) {
    auto interpreted = std::make_unique<LoRomBus>(rom, kind.paged);
    auto compiled = std::make_unique<LoRomBus>(rom, kind.paged);
    interpreted->events = compiled->events = schedule(seed, 400000, frames, kind.nmi);
    interpreted->publish();
    compiled->publish();
    for (int f = 0; f < frames; ++f) {
        run_slice(rt, *interpreted, *compiled, kind.paged);
        if (kind.paged) {
            EXPECT_EQ(compiled->last_read, interpreted->last_read) << what << " seed " << seed << " frame " << f;
        }
        EXPECT_EQ(compiled->state_for(rt.time), interpreted->state_for(rt.time)) << what << " seed " << seed << " frame " << f;
        EXPECT_EQ(compiled->memory_difference(*interpreted), "") << what << " seed " << seed << " frame " << f;
        EXPECT_FALSE(compiled->bad_fetch);
        if (::testing::Test::HasFailure()) break;
    }
    // The handlers count their calls at $40 (NMI) and $42 (IRQ).
    return {interpreted->cpu.instructions, compiled->fetches + compiled->timed_calls,
            static_cast<uint32_t>(interpreted->wram[0x40] + interpreted->wram[0x42]), interpreted->acks};
}

// The code map reads the image through a plain view; its mapping is the
// cartridge's LoROM map for every kind of address and image size.
TEST(W65Runtime, TheRomViewMapsAddressesAsTheCartridgeDoes) {
    const uint32_t addresses[] = {0x008000, 0x00ffff, 0x007fff, 0x018000, 0x7d8000, 0x7e8000, 0x7fffff,
                                  0x808000, 0x81c000, 0xbfffff, 0xc08000, 0xfe8000, 0xffffff, 0x400000};
    const uint64_t sizes[] = {0, 0x8000, 0x18000, 0x100000, 0x300000};
    for (uint64_t size : sizes) {
        for (uint32_t a : addresses) {
            EXPECT_EQ(RomView({nullptr, size}).offset_of(a), snes::lorom_offset(a, static_cast<size_t>(size)))
                << std::hex << a << " size " << size;
        }
    }
}

TEST(W65Runtime, RandomProgramsRunInLockstepWithTheInterpreter) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        ProgramWriter writer(seed);
        writer.write();
        const std::vector<uint8_t>& rom = writer.rom;
        // First from the reset vector alone, then from what that run learned.
        auto first = built(rom, "");
        const RunStats a = lockstep(rom, *first, seed, 24, "first build");
        EXPECT_GT(first->learned_count(), 0u) << seed;
        auto second = built(rom, first->entries_text());
        for (const Key& k : first->learned) EXPECT_TRUE(second->map.decoded.count(k)) << seed << " " << k.offset;
        const RunStats b = lockstep(rom, *second, seed, 24, "second build");
        EXPECT_EQ(b.instructions, a.instructions);
        EXPECT_GT(b.fetches * 10, b.instructions * 9) << seed;  // mostly compiled
        EXPECT_GT(a.interrupts, 20u) << seed;
        // Compiled code ran: the second build misses less.
        EXPECT_LE(second->learned_count(), first->learned_count()) << seed;
    }
}

// The handlers run only through interrupts, so only learning finds them.
// Compiled code that sums its time: interrupts and stops at random cycles
// must still land between the same two instructions, every store at the same
// cycle. The second build runs mostly compiled.
TEST(W65Runtime, RandomProgramsWithSummedTimeRunInLockstepWithTheInterpreter) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        ProgramWriter writer(seed);
        writer.write();
        const std::vector<uint8_t>& rom = writer.rom;
        auto first = built(rom, "", Time::batched);
        lockstep(rom, *first, seed, 24, "first timed build");
        auto second = built(rom, first->entries_text(), Time::batched);
        const RunStats b = lockstep(rom, *second, seed, 24, "second timed build");
        EXPECT_GT(b.interrupts, 20u) << seed;
        EXPECT_GT(b.fetches * 4, b.instructions) << seed;  // compiled code ran
        if (::testing::Test::HasFailure()) break;
    }
}

// Programs whose stacks stand at the edges of bank 0 and of page 1, in
// emulation mode too, that return into other banks onto return points of
// their own and move blocks across page and bank edges and into ROM; on the
// plain bus and on one with pages, where compiled code's short forms run.
TEST(W65Runtime, RandomProgramsAtStackBankModeAndBlockMoveEdgesRunInLockstepWithTheInterpreter) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    for (uint32_t seed = 101; seed <= 108; ++seed) {
        ProgramWriter writer(seed, false, true);
        writer.write();
        const std::vector<uint8_t>& rom = writer.rom;
        for (Time time : {Time::per_call, Time::batched}) {
            // A timed build runs on both timed buses.
            std::vector<BusKind> buses = {{false, false}};
            if (time == Time::batched) buses.push_back({true, false});
            auto first = built(rom, "", time);
            for (const BusKind& bus : buses) {
                lockstep(rom, *first, seed, 24, bus.paged ? "paged, first build" : "first build", bus);
            }
            auto second = built(rom, first->entries_text(), time);
            for (const BusKind& bus : buses) {
                const RunStats b = lockstep(rom, *second, seed, 24, bus.paged ? "paged, second build" : "second build", bus);
                // The programs' stores may reach the handlers' counts.
                EXPECT_GT(b.acks, 20u) << seed;
                if (!bus.paged) {
                    EXPECT_GT(b.fetches * 4, b.instructions) << seed;  // compiled code ran
                }
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A runtime built for a timed bus leaves a bus without timing to the interpreter.
TEST(W65Runtime, ATimedBuildOnABusWithoutTimingIsInterpreted) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    ProgramWriter writer(3);
    writer.write();
    auto rt = built(writer.rom, "", Time::batched);
    auto interpreted = std::make_unique<LoRomBus>(writer.rom);
    auto compiled = std::make_unique<LoRomBus>(writer.rom);
    compiled->bus.timing = nullptr;
    interpreted->events = compiled->events = schedule(3, 100000, 4);
    for (int f = 0; f < 4; ++f) {
        interpreted->stop = compiled->stop = false;
        while (!interpreted->stop) interpreted->cpu.step();
        rt->run(compiled->cpu, &compiled->stop);
        EXPECT_EQ(compiled->state(), interpreted->state()) << f;
    }
    EXPECT_EQ(compiled->fetches, 0u);
}

TEST(W65Runtime, InterruptHandlersAreLearnedAndCompiledByTheNextBuild) {
    ProgramWriter writer(99);
    writer.write();
    const std::vector<uint8_t>& rom = writer.rom;
    auto rt = built(rom, "");
    const uint16_t nmi = static_cast<uint16_t>(rom[0x7fea] | rom[0x7feb] << 8);
    const uint16_t irq = static_cast<uint16_t>(rom[0x7fee] | rom[0x7fef] << 8);
    EXPECT_FALSE(rt->map.decoded.count(Key{static_cast<uint32_t>(nmi & 0x7fff), 0}));
    lockstep(rom, *rt, 99, 24, "learning");
    bool nmi_learned = false, irq_learned = false;
    for (const Key& k : rt->learned) {
        nmi_learned |= k.offset == (nmi & 0x7fffu);
        irq_learned |= k.offset == (irq & 0x7fffu);
    }
    EXPECT_TRUE(nmi_learned);
    EXPECT_TRUE(irq_learned);
    auto next = built(rom, rt->entries_text());
    for (const Key& k : rt->learned) EXPECT_TRUE(next->map.decoded.count(k));
}

// A tiny program: reset code in bank 0 at $8000.
std::vector<uint8_t> tiny(std::initializer_list<uint8_t> code) {
    std::vector<uint8_t> rom(0x8000, 0xea);
    size_t at = 0;
    for (uint8_t b : code) rom[at++] = b;
    rom[0x7ffc] = 0x00;
    rom[0x7ffd] = 0x80;
    return rom;
}

TEST(W65Runtime, WithoutAModuleEverythingIsInterpretedAndNothingLearned) {
    const std::vector<uint8_t> rom = tiny({0x18, 0xfb, 0x4c, 0x00, 0x80});  // CLC XCE JMP $8000
    Runtime rt(rom.data(), rom.size());
    Compiler unloaded;
    std::string error;
    EXPECT_FALSE(rt.build(unloaded, "000010 3\n", &error));
    EXPECT_EQ(error, "compiler not loaded");
    // The entries are still there: the reset vector, the loaded text and
    // the continuations after XCE (both ways) and the BRK at $FFFC.
    EXPECT_EQ(rt.entries_text(), "000000 7\n000002 3\n000002 7\n000010 3\n007ffe 3\n");
    LoRomBus bus(rom);
    bus.events = {{5000, 's'}};
    rt.run(bus.cpu, &bus.stop);
    EXPECT_TRUE(bus.stop);
    EXPECT_GT(bus.cpu.instructions, 100u);
    EXPECT_EQ(rt.learned_count(), 0u);
}

TEST(W65Runtime, StopAlreadySetReturnsWithoutAStep) {
    const std::vector<uint8_t> rom = tiny({0xea});
    auto rt = built(rom, "");
    LoRomBus bus(rom);
    bus.stop = true;
    rt->run(bus.cpu, &bus.stop);
    EXPECT_EQ(bus.calls, 2u);  // the reset's vector reads only
}

TEST(W65Runtime, StoppedAndWaitingProcessorsIdleUntilTheStop) {
    for (uint8_t op : {uint8_t{0xdb}, uint8_t{0xcb}}) {
        const std::vector<uint8_t> rom = tiny({op});
        auto rt = built(rom, "");
        LoRomBus bus(rom);
        bus.events = {{1000, 's'}};
        rt->run(bus.cpu, &bus.stop);
        EXPECT_EQ(bus.cycles, 1000u) << int(op);
        EXPECT_EQ(bus.cpu.instructions, 1u);
    }
}

TEST(W65Runtime, AModeNotCompiledIsAMissLearnedAfterATransfer) {
    // CLC XCE REP #$30, then JMP ($0010) to the loop at $8009 (NOP, BRA back),
    // in mode 0. Discovery cannot follow the indirect jump; a saved line
    // knows the loop only in mode 3.
    const std::vector<uint8_t> rom = tiny({0x18, 0xfb, 0xc2, 0x30, 0x6c, 0x10, 0x00, 0xea, 0xea, 0xea, 0x80, 0xfd});
    auto rt = built(rom, "000009 3\n");
    EXPECT_TRUE(rt->map.decoded.count(Key{9, 3}));
    EXPECT_FALSE(rt->map.decoded.count(Key{9, 0}));
    LoRomBus bus(rom);
    bus.wram[0x10] = 0x09;
    bus.wram[0x11] = 0x80;
    bus.events = {{2000, 's'}};
    rt->run(bus.cpu, &bus.stop);
    EXPECT_EQ(bus.cpu.pc & 0xfff0, 0x8000);
    // Only the jump's target: the instructions after it follow one another.
    EXPECT_EQ(rt->entries_text(), "000000 7\n000002 3\n000009 0\n000009 3\n");
    EXPECT_EQ(rt->learned_count(), 1u);
}

TEST(W65Runtime, AUnitThatRunsNothingHandsOneStepToTheInterpreter) {
    const std::vector<uint8_t> rom = tiny({0xea, 0x80, 0xfd});  // NOP; BRA back
    auto rt = built(rom, "");
    // A unit whose every entry is out of its range (returns 1 at once).
    rt->functions[0] = [](w65816_regs*, uint32_t, const uint8_t*) { return 1; };
    LoRomBus bus(rom);
    bus.events = {{3000, 's'}};
    rt->run(bus.cpu, &bus.stop);  // would spin forever without the step
    EXPECT_TRUE(bus.stop);
    EXPECT_GT(bus.cpu.instructions, 100u);
}

TEST(W65Runtime, KeysThatDecodeToNothingAreNotLearned) {
    // A JML from work RAM to the bank's last byte, which holds a
    // three-byte JMP: it cannot be decoded there, so learning it would
    // only make every runtime learn it again.
    std::vector<uint8_t> rom = tiny({0x5c, 0x00, 0x20, 0x7e});  // JML $7E2000
    rom[0x7ffe] = 0x4c;
    auto rt = built(rom, "");
    LoRomBus bus(rom);
    const uint8_t jump[] = {0x5c, 0xfe, 0xff, 0x00};  // JML $00:FFFE
    std::memcpy(bus.wram.data() + 0x2000, jump, sizeof jump);
    bus.events = {{200, 's'}};
    rt->run(bus.cpu, &bus.stop);
    for (const Key& k : rt->learned) EXPECT_NE(k.offset, 0x7ffeu);
}

TEST(W65Runtime, DispatchFollowsTheModeAndTheMirrorBanks) {
    // JML $80:8006 runs the same file offset through the mirror bank.
    const std::vector<uint8_t> rom = tiny({0x18, 0xfb, 0x5c, 0x06, 0x80, 0x80, 0xea, 0x80, 0xfd});
    auto rt = built(rom, "");
    ASSERT_NE(rt->find(Key{6, 3}.value()), nullptr);
    EXPECT_EQ(rt->find(Key{6, 0}.value()), nullptr);
    LoRomBus bus(rom);
    bus.events = {{2000, 's'}};
    rt->run(bus.cpu, &bus.stop);
    EXPECT_EQ(bus.cpu.pb, 0x80);
    EXPECT_EQ(rt->learned_count(), 0u);
}

}  // namespace
}  // namespace korvane::recomp::w65::test
