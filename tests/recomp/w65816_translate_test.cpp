// The 65C816 translator, judged by running what it writes: every opcode in
// every mode against the interpreter from random states, the unit's entry
// table and continuations, and the bus-call shapes of the instructions whose
// fetches are split or repeated.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "w65_fixture.h"

namespace korvane::recomp::w65::test {
namespace {

constexpr uint8_t kModes[5] = {0, 1, 2, 3, kEmulation};

// A LoROM image whose file bank b appears in the flat machine at b:8000.
struct Program {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0xdb);
    std::unique_ptr<CompiledModule> module;
    std::vector<Unit> units;

    void put(uint32_t offset, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) rom[offset++] = b;
    }
    // Discovers from the keys and compiles every unit.
    void build(std::initializer_list<Key> keys) {
        CodeMap map(rom.data(), rom.size());
        for (const Key& k : keys) map.entries.insert(k);
        map.discover();
        units = map.units;
        std::string source = std::string(w65816_sem_source()) + translate_prelude();
        for (size_t u = 0; u < units.size(); ++u) source += translate_unit(units[u], rom.data(), "w65u" + std::to_string(u));
        module = compiler().compile(source, {});
        ASSERT_NE(module, nullptr) << compiler().error.substr(0, 2000);
    }
    void map_into(Machine& m) const {
        for (uint32_t o = 0; o < rom.size(); ++o) m.mem[(o >> 15) << 16 | 0x8000 | (o & 0x7fff)] = rom[o];
    }
    UnitFn fn(size_t unit) const { return reinterpret_cast<UnitFn>(module->symbol(("w65u" + std::to_string(unit)).c_str())); }
    // The entry index of (offset, mode) in its unit.
    uint32_t entry(uint32_t offset, uint8_t mode) const {
        for (const Unit& u : units) {
            for (size_t i = 0; i < u.insns.size(); ++i) {
                if (u.insns[i].offset == offset && u.insns[i].mode == mode) return static_cast<uint32_t>(i);
            }
        }
        ADD_FAILURE() << "no instruction at " << offset << " mode " << int(mode);
        return 0;
    }
};

void set_mode(w65816::Cpu& c, uint8_t mode) {
    c.e = mode == kEmulation;
    c.p = static_cast<uint8_t>(mode == kEmulation ? 0x34 : (mode & 3) << 4);
    w65_fix_mode(&c);
}

TEST(W65Translate, EveryOpcodeInEveryModeCompilesAndMatchesTheInterpreter) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    std::mt19937 random(65816);
    std::vector<std::vector<uint8_t>> operands;
    std::vector<uint16_t> pcs;  // PC is a constant of each unit; some sit at the bank's end
    std::string source = std::string(w65816_sem_source()) + translate_prelude();
    for (int op = 0; op < 256; ++op) {
        for (uint8_t mode : kModes) {
            std::vector<uint8_t> bytes = {static_cast<uint8_t>(op), static_cast<uint8_t>(random()),
                                          static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
            const uint16_t pc = static_cast<uint16_t>(random() % 3 == 0 ? 0xfffd + random() % 3 : random());
            source += one_instruction_unit(bytes.data(), pc, mode, "o" + std::to_string(operands.size()));
            operands.push_back(bytes);
            pcs.push_back(pc);
        }
    }
    // One module of all 1,280, with the real options.
    auto module = compiler().compile(source, {});
    ASSERT_NE(module, nullptr) << compiler().error.substr(0, 2000);

    // Memory full of noise; both machines see the same, and stay equal.
    auto compiled = std::make_unique<Machine>();
    auto interpreted = std::make_unique<Machine>();
    for (size_t a = 0; a < compiled->mem.size(); ++a) compiled->mem[a] = static_cast<uint8_t>((a * 2654435761u) >> 13);
    interpreted->mem = compiled->mem;
    const uint8_t stop = 1;
    size_t failures = 0;
    for (size_t k = 0; k < operands.size(); ++k) {
        auto fn = reinterpret_cast<UnitFn>(module->symbol(("o" + std::to_string(k)).c_str()));
        ASSERT_NE(fn, nullptr);
        const uint8_t mode = kModes[k % 5];
        for (int round = 0; round < 24; ++round) {
            w65816::Cpu& c = compiled->cpu;
            compiled->reset_cpu();
            c.a = static_cast<uint16_t>(random());
            c.x = static_cast<uint16_t>(random());
            c.y = static_cast<uint16_t>(random());
            c.s = static_cast<uint16_t>(random());
            c.d = static_cast<uint16_t>(round & 1 ? random() & 0xff00 : random());
            c.db = static_cast<uint8_t>(random());
            c.pb = static_cast<uint8_t>(random());
            c.pc = pcs[k];
            set_mode(c, mode);
            c.p = static_cast<uint8_t>(c.p | (random() & 0xcf));
            if (round & 4) c.p |= W65_D;
            w65_fix_mode(&c);
            for (size_t i = 0; i < 4; ++i) {
                const uint32_t at = (uint32_t)c.pb << 16 | ((c.pc + i) & 0xffff);
                compiled->mem[at] = interpreted->mem[at] = operands[k][i];
            }
            static_cast<w65816_regs&>(interpreted->cpu) = c;
            interpreted->cpu.bus = &interpreted->bus;
            compiled->calls.clear();
            interpreted->calls.clear();
            compiled->touched.clear();
            interpreted->touched.clear();
            const int result = fn(&c, 0, &stop);
            interpreted->cpu.step();
            const std::string diff = result ? "result " + std::to_string(result) : difference(*compiled, *interpreted);
            if (!diff.empty() && ++failures <= 10) {
                ADD_FAILURE() << "opcode " << std::hex << int(operands[k][0]) << " mode " << int(mode) << diff;
            }
        }
    }
    EXPECT_EQ(failures, 0u);
}

TEST(W65Translate, EntryTableOf17InstructionsAndEntriesPastIt) {
    Program p;
    for (uint32_t i = 0; i < 16; ++i) p.rom[i] = 0xea;  // NOPs, then STP
    p.build({{0, 3}});
    ASSERT_EQ(p.units.size(), 1u);
    ASSERT_EQ(p.units[0].insns.size(), 17u);
    const std::string text = translate_unit(p.units[0], p.rom.data(), "u");
    EXPECT_NE(text.find("&&L15,\n        &&L16\n"), std::string::npos);

    Machine m;
    p.map_into(m);
    set_mode(m.cpu, 3);
    m.cpu.pc = 0x8005;
    const uint8_t go = 0;
    EXPECT_EQ(p.fn(0)(&m.cpu, 17, &go), 1);
    EXPECT_EQ(m.cpu.pc, 0x8005);
    EXPECT_TRUE(m.calls.empty());
    // From entry 5 the NOPs run to the STP, which stops the processor.
    EXPECT_EQ(p.fn(0)(&m.cpu, 5, &go), 0);
    EXPECT_EQ(m.cpu.pc, 0x8011);
    EXPECT_EQ(m.cpu.stopped, 1);
    EXPECT_EQ(m.cpu.instructions, 12u);
}

TEST(W65Translate, OneOffsetInTwoModesRunsAtEachWidth) {
    Program p;
    // 0: REP #$20; 2: BRA +2 -> 6; 4: SEP #$20; 6: LDA #$3412 or LDA #$12; STP
    p.put(0, {0xc2, 0x20, 0x80, 0x02, 0xe2, 0x20, 0xa9, 0x12, 0x34, 0xdb});
    p.build({{0, 3}, {4, 1}});
    ASSERT_EQ(p.units.size(), 1u);
    Machine m;
    p.map_into(m);
    const uint8_t go = 0;
    set_mode(m.cpu, 3);
    m.cpu.pc = 0x8000;
    m.cpu.a = 0xffff;
    EXPECT_EQ(p.fn(0)(&m.cpu, p.entry(0, 3), &go), 0);
    EXPECT_EQ(m.cpu.a, 0x3412);
    EXPECT_EQ(m.cpu.pc, 0x800a);  // past the STP after the three-byte LDA

    m.reset_cpu();
    set_mode(m.cpu, 1);
    m.cpu.pc = 0x8004;
    m.cpu.a = 0xffff;
    EXPECT_EQ(p.fn(0)(&m.cpu, p.entry(4, 1), &go), 0);
    EXPECT_EQ(m.cpu.a, 0xff12);
    EXPECT_EQ(m.cpu.pc, 0x800b);  // the two-byte LDA, $34 $DB (BIT dp,X), then STP
}

TEST(W65Translate, ContinuationsLeaveTheUnitWhereTheyMust) {
    Program p;
    // 0: CLC; BCC -> wraps below $8000 (taken); at 0x7ffd: NOP NOP NOP falls off the bank.
    p.put(0, {0x18, 0x90, 0x80});
    p.put(0x7ffd, {0xea, 0xea, 0xea});
    // 0x100: PLP then NOP: PLP leaves for the dispatcher.
    p.put(0x100, {0x28, 0xea});
    p.build({{0, 3}, {0x7ffd, 3}, {0x100, 3}});
    Machine m;
    p.map_into(m);
    const uint8_t go = 0;
    set_mode(m.cpu, 3);
    m.cpu.pc = 0x8000;
    EXPECT_EQ(p.fn(0)(&m.cpu, p.entry(0, 3), &go), 0);
    EXPECT_EQ(m.cpu.pc, 0x7f83);
    EXPECT_EQ(m.cpu.instructions, 2u);

    m.reset_cpu();
    set_mode(m.cpu, 3);
    m.cpu.pc = 0xfffd;
    EXPECT_EQ(p.fn(0)(&m.cpu, p.entry(0x7ffd, 3), &go), 0);
    EXPECT_EQ(m.cpu.pc, 0x0000);  // the last NOP's next pc is $10000: back to the dispatcher
    EXPECT_EQ(m.cpu.instructions, 3u);

    m.reset_cpu();
    set_mode(m.cpu, 3);
    m.cpu.pc = 0x8100;
    m.cpu.s = 0x1ff;
    m.mem[0x200] = 0x00;  // P pulled: native mode 0
    EXPECT_EQ(p.fn(0)(&m.cpu, p.entry(0x100, 3), &go), 0);
    EXPECT_EQ(m.cpu.pc, 0x8101);
    EXPECT_EQ(m.cpu.instructions, 1u);
    EXPECT_EQ(m.cpu.p, 0x00);
}

TEST(W65Translate, CheckPointsStopAfterTheInstructionInProgress) {
    Program p;
    p.put(0, {0xea, 0xea, 0x80, 0xfc});  // NOP NOP BRA back to the first NOP
    p.build({{0, 3}});
    Machine m;
    p.map_into(m);
    set_mode(m.cpu, 3);
    m.cpu.pc = 0x8000;
    m.cpu.p |= W65_I;
    uint8_t stop = 0;
    m.cpu.irq_line = 2;  // masked: the loop goes on
    m.cpu.nmi_pending = 0;
    // Something must stop the loop: every 1,000th internal cycle raises an NMI.
    struct Ctx {
        Machine* m;
        size_t n;
    } ctx{&m, 0};
    static Ctx* g = nullptr;
    g = &ctx;
    m.bus.io = [](void*) {
        if (++g->n % 1000 == 0) g->m->cpu.nmi_pending = 1;
    };
    EXPECT_EQ(p.fn(0)(&m.cpu, 0, &stop), 0);
    EXPECT_EQ(ctx.n, 1000u);
    EXPECT_EQ(m.cpu.instructions, 1000u);  // one idle cycle each; the NMI came during the last

    // An unmasked IRQ line of any non-zero value is a check point.
    m.cpu.nmi_pending = 0;
    m.cpu.p &= static_cast<uint8_t>(~W65_I);
    const uint64_t before = m.cpu.instructions;
    EXPECT_EQ(p.fn(0)(&m.cpu, 0, &stop), 0);
    EXPECT_EQ(m.cpu.instructions, before + 1);
}

TEST(W65Translate, BlockMoveRepeatsInsideTheUnitAndStopsBetweenBytes) {
    Program p;
    p.put(0, {0x54, 0x7f, 0x7e, 0xdb});  // MVN #$7e -> #$7f (destination byte first), STP
    p.build({{0, 0}});
    Machine m;
    p.map_into(m);
    m.expand_fetch = false;
    m.mem[0x7e1000] = 0x11;
    m.mem[0x7e1001] = 0x22;
    m.mem[0x7e1002] = 0x33;
    set_mode(m.cpu, 0);
    m.cpu.pc = 0x8000;
    m.cpu.a = 2;  // three bytes
    m.cpu.x = 0x1000;
    m.cpu.y = 0x2000;
    uint8_t stop = 0;
    EXPECT_EQ(p.fn(0)(&m.cpu, 0, &stop), 0);
    EXPECT_EQ(m.mem[0x7f2000], 0x11);
    EXPECT_EQ(m.mem[0x7f2002], 0x33);
    EXPECT_EQ(m.cpu.a, 0xffff);
    EXPECT_EQ(m.cpu.db, 0x7f);
    EXPECT_TRUE(m.cpu.stopped);
    EXPECT_EQ(m.cpu.instructions, 4u);  // three moves and the STP
    // Each byte fetches the instruction's three bytes again.
    const std::vector<Call> one = {{'f', 0x008000, 0x7e, 3}, {'r', 0x7e1000, 0x11, 0}, {'w', 0x7f2000, 0x11, 0},
                                   {'i', 0, 0, 0},           {'i', 0, 0, 0}};
    ASSERT_GE(m.calls.size(), 15u);
    EXPECT_EQ(std::vector<Call>(m.calls.begin(), m.calls.begin() + 5), one) << calls_text(m.calls);
    EXPECT_EQ(m.calls[5], (Call{'f', 0x008000, 0x7e, 3}));

    // With the stop flag up the unit returns after each byte, PC on the MVN.
    m.reset_cpu();
    set_mode(m.cpu, 0);
    m.cpu.pc = 0x8000;
    m.cpu.a = 1;
    stop = 1;
    EXPECT_EQ(p.fn(0)(&m.cpu, 0, &stop), 0);
    EXPECT_EQ(m.cpu.pc, 0x8000);
    EXPECT_EQ(m.cpu.a, 0);
    EXPECT_EQ(p.fn(0)(&m.cpu, 0, &stop), 0);
    EXPECT_EQ(m.cpu.pc, 0x8003);
    EXPECT_EQ(m.cpu.a, 0xffff);
}

// Bus calls of one instruction, its fetches kept as calls.
std::vector<Call> shape(std::initializer_list<uint8_t> code, uint8_t mode, uint16_t s) {
    Program p;
    p.put(0, code);
    p.build({{0, mode}});
    Machine m;
    p.map_into(m);
    m.expand_fetch = false;
    set_mode(m.cpu, mode);
    m.cpu.pc = 0x8000;
    m.cpu.s = s;
    m.cpu.x = 0x0002;
    m.mem[0x009004] = 0x34;  // JSR ($9002,X) reads its target at $9004
    m.mem[0x009005] = 0x92;
    const uint8_t stop = 1;
    p.fn(0)(&m.cpu, 0, &stop);
    return m.calls;
}

TEST(W65Translate, SplitFetchesOfJslAndJsrIndexed) {
    // JSL $01:9234: three bytes, PB pushed, an internal cycle, the bank byte, then PC.
    const std::vector<Call> jsl = {{'f', 0x008000, 0x92, 3}, {'w', 0x0001ff, 0x00, 0}, {'i', 0, 0, 0},
                                   {'f', 0x008003, 0x01, 1}, {'w', 0x0001fe, 0x80, 0}, {'w', 0x0001fd, 0x03, 0}};
    EXPECT_EQ(shape({0x22, 0x34, 0x92, 0x01}, 0, 0x1ff), jsl) << calls_text(shape({0x22, 0x34, 0x92, 0x01}, 0, 0x1ff));
    // JSR ($9002,X): opcode and low byte, PC pushed, the high byte, an internal cycle, the pointer.
    const std::vector<Call> jsr = {{'f', 0x008000, 0x02, 2}, {'w', 0x0001ff, 0x80, 0}, {'w', 0x0001fe, 0x02, 0},
                                   {'f', 0x008002, 0x90, 1}, {'i', 0, 0, 0},           {'r', 0x009004, 0x34, 0},
                                   {'r', 0x009005, 0x92, 0}};
    EXPECT_EQ(shape({0xfc, 0x02, 0x90}, 0, 0x1ff), jsr) << calls_text(shape({0xfc, 0x02, 0x90}, 0, 0x1ff));
}

TEST(W65Translate, WdmFetchesOnlyItsOpcode) {
    const std::vector<Call> wdm = {{'f', 0x008000, 0x42, 1}, {'i', 0, 0, 0}};
    EXPECT_EQ(shape({0x42, 0x99}, 3, 0x1ff), wdm);
}

TEST(W65Translate, EmulationModeStackLeavesPageOneOnlyDuringTheInstruction) {
    Program p;
    p.put(0, {0xf4, 0x34, 0x12, 0x0b, 0xdb});  // PEA $1234, PHD, STP
    p.build({{0, kEmulation}});
    Machine m;
    p.map_into(m);
    set_mode(m.cpu, kEmulation);
    m.cpu.pc = 0x8000;
    m.cpu.s = 0x0100;
    m.cpu.d = 0xabcd;
    const uint8_t go = 0;
    p.fn(0)(&m.cpu, 0, &go);
    // PEA writes 0100 and 00FF; S comes back into page 1 as 01FE.
    EXPECT_EQ(m.mem[0x000100], 0x12);
    EXPECT_EQ(m.mem[0x0000ff], 0x34);
    EXPECT_EQ(m.mem[0x0001fe], 0xab);
    EXPECT_EQ(m.mem[0x0001fd], 0xcd);
    EXPECT_EQ(m.cpu.s, 0x01fc);
}

TEST(W65Translate, EmulationBranchAcrossAPageCostsOneMoreCycle) {
    for (uint8_t mode : {uint8_t{3}, kEmulation}) {
        Program p;
        p.put(0xf0, {0x80, 0x20});  // BRA from $80F0 to $8112
        p.build({{0xf0, mode}});
        Machine m;
        p.map_into(m);
        m.expand_fetch = false;
        set_mode(m.cpu, mode);
        m.cpu.pc = 0x80f0;
        const uint8_t stop = 1;
        p.fn(0)(&m.cpu, 0, &stop);
        EXPECT_EQ(m.cpu.pc, 0x8112);
        EXPECT_EQ(m.calls.size(), mode == kEmulation ? 3u : 2u) << calls_text(m.calls);
    }
}

}  // namespace
}  // namespace korvane::recomp::w65::test
