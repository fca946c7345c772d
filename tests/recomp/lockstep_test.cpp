// Random programs on a runtime and on the interpreter, side by side: random
// targets, I/O retries, bank writes, interrupts and rebuilds from what the
// runtime learned. The two must be equal after every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "recomp_fixture.h"

namespace korvane::recomp::test {
namespace {

using Rng = std::mt19937;

uint8_t byte(Rng& rng) { return static_cast<uint8_t>(rng()); }

// One instruction of a program that mostly runs on: loads, arithmetic, memory
// through HL/IX/IY into RAM, stack, CB and ED forms, short branches, calls
// into the code area, block moves, ports and bank switches.
void emit_instruction(Rng& rng, std::vector<uint8_t>& out, uint16_t code_start, uint16_t code_size) {
    const auto code_address = [&] { return static_cast<uint16_t>(code_start + rng() % code_size); };
    const auto push16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    const uint8_t prefixes[3] = {0x00, 0xDD, 0xFD};
    switch (rng() % 20) {
    case 0: {  // point HL, IX or IY into RAM
        const uint8_t p = prefixes[rng() % 3];
        if (p) out.push_back(p);
        out.push_back(0x21);
        push16(static_cast<uint16_t>(0x9000 + rng() % 0x6000));
        break;
    }
    case 1:  // LD r,n / LD r,r' / ALU r
    case 2:
    case 3: {
        const uint8_t p = rng() % 4 == 0 ? prefixes[1 + rng() % 2] : 0;
        if (p) out.push_back(p);
        uint8_t o = byte(rng);
        const int x = rng() % 3;
        o = static_cast<uint8_t>(x == 0 ? ((o & 0x38) | 0x06) : x == 1 ? (0x40 | (o & 0x3F)) : (0x80 | (o & 0x3F)));
        if (o == 0x76) o = 0x7F;
        out.push_back(o);
        if (p && ((o & 0xC7) == 0x46 || (o & 0xF8) == 0x70 || (o & 0xC7) == 0x86 || o == 0x36)) out.push_back(byte(rng) & 0x3F);
        if ((o & 0xC7) == 0x06) out.push_back(byte(rng));
        break;
    }
    case 4: {  // INC/DEC r, rr; accumulator ops; EX; EXX
        static const uint8_t ops[] = {0x04, 0x0C, 0x15, 0x1D, 0x24, 0x2D, 0x3C, 0x3D, 0x03, 0x13, 0x1B, 0x23,
                                      0x07, 0x0F, 0x17, 0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x08, 0xD9, 0xEB, 0x34};
        out.push_back(ops[rng() % sizeof ops]);
        break;
    }
    case 5: {  // ALU n, 16-bit adds, 16-bit loads and stores
        static const uint8_t ops[] = {0xC6, 0xCE, 0xD6, 0xDE, 0xE6, 0xEE, 0xF6, 0xFE};
        if (rng() % 2) {
            out.push_back(ops[rng() % 8]);
            out.push_back(byte(rng));
        } else {
            static const uint8_t wide[] = {0x09, 0x19, 0x29, 0x39, 0x22, 0x2A, 0x32, 0x3A};
            const uint8_t o = wide[rng() % 8];
            out.push_back(o);
            if (o & 0x02) push16(static_cast<uint16_t>(0x9000 + rng() % 0x6000));
        }
        break;
    }
    case 6: {  // stack
        static const uint8_t ops[] = {0xC5, 0xD5, 0xE5, 0xF5, 0xC1, 0xD1, 0xE1, 0xF1, 0xE3};
        const uint8_t o = ops[rng() % sizeof ops];
        if (rng() % 4 == 0 && (o & 0xF0) == 0xE0) out.push_back(prefixes[1 + rng() % 2]);
        out.push_back(o);
        break;
    }
    case 7: {  // CB forms on registers, (HL), (IX+d)
        const uint8_t p = rng() % 3 == 0 ? prefixes[1 + rng() % 2] : 0;
        if (p) {
            out.insert(out.end(), {p, 0xCB, static_cast<uint8_t>(byte(rng) & 0x3F), byte(rng)});
        } else {
            out.insert(out.end(), {0xCB, byte(rng)});
        }
        break;
    }
    case 8: {  // ED: 16-bit arithmetic and loads, NEG, LD A,I/R, RRD/RLD, IM, undefined
        static const uint8_t ops[] = {0x42, 0x4A, 0x52, 0x5A, 0x62, 0x6A, 0x72, 0x7A, 0x44, 0x57,
                                      0x5F, 0x47, 0x4F, 0x67, 0x6F, 0x46, 0x56, 0x5E, 0x00, 0x77};
        out.insert(out.end(), {0xED, ops[rng() % sizeof ops]});
        if (rng() % 3 == 0) {
            out.back() = static_cast<uint8_t>(0x43 | (rng() % 4) << 4 | (rng() % 2) << 3);
            push16(static_cast<uint16_t>(0x9000 + rng() % 0x6000));
        }
        break;
    }
    case 9:  // short forward or backward branches
    case 10: {
        static const uint8_t ops[] = {0x10, 0x18, 0x20, 0x28, 0x30, 0x38};
        out.push_back(ops[rng() % sizeof ops]);
        out.push_back(static_cast<uint8_t>(static_cast<int>(rng() % 40) - 24));
        break;
    }
    case 11: {  // absolute jumps and calls into the code area
        static const uint8_t ops[] = {0xC3, 0xC2, 0xCA, 0xD2, 0xDA, 0xCD, 0xC4, 0xCC, 0xE2, 0xF2};
        out.push_back(ops[rng() % sizeof ops]);
        push16(code_address());
        break;
    }
    case 12: {  // returns, RST, JP (HL)
        static const uint8_t ops[] = {0xC9, 0xC0, 0xC8, 0xD0, 0xD8, 0xFF, 0xC7, 0xE9};
        out.push_back(ops[rng() % sizeof ops]);
        break;
    }
    case 13: {  // block moves and compares over RAM, small counts
        out.insert(out.end(), {0x21, byte(rng), static_cast<uint8_t>(0x90 + rng() % 0x60)});
        out.insert(out.end(), {0x11, byte(rng), static_cast<uint8_t>(0x90 + rng() % 0x60)});
        out.insert(out.end(), {0x01, static_cast<uint8_t>(rng() % 24), 0x00});
        static const uint8_t ops[] = {0xB0, 0xB8, 0xB1, 0xB9, 0xA0, 0xA8, 0xA1, 0xA9};
        out.insert(out.end(), {0xED, ops[rng() % sizeof ops]});
        break;
    }
    case 14: {  // ports
        static const uint8_t ops[] = {0xD3, 0xDB};
        if (rng() % 3) {
            out.insert(out.end(), {ops[rng() % 2], byte(rng)});
        } else {
            static const uint8_t ed[] = {0x40, 0x48, 0x78, 0x70, 0x41, 0x79, 0x71, 0xA2, 0xA3, 0xB2, 0xB3, 0xAA, 0xBB};
            out.insert(out.end(), {0x06, static_cast<uint8_t>(1 + rng() % 5), 0x21, byte(rng), 0xA0});
            out.insert(out.end(), {0xED, ed[rng() % sizeof ed]});
        }
        break;
    }
    case 15: {  // a bank switch, or a write to the callback page
        out.insert(out.end(), {0x3E, byte(rng)});
        out.insert(out.end(), {0x32, static_cast<uint8_t>(rng() % 4 ? 0x00 : rng() % 0x100), 0xFF});
        break;
    }
    case 16: {  // EI, DI, and rarely HALT
        const int k = rng() % 8;
        out.push_back(k < 4 ? 0xFB : k < 7 ? 0xF3 : 0x76);
        break;
    }
    case 17: {  // a redundant prefix
        out.insert(out.end(), {prefixes[1 + rng() % 2], prefixes[1 + rng() % 2], 0x23});
        break;
    }
    default: {  // any byte at all
        out.push_back(byte(rng));
        break;
    }
    }
}

void fill_program(Rng& rng, std::vector<uint8_t>& area, uint32_t from, uint32_t to, uint16_t cpu_base) {
    std::vector<uint8_t> code;
    while (code.size() + 16 < to - from) {
        emit_instruction(rng, code, static_cast<uint16_t>(cpu_base + from % 0x4000), static_cast<uint16_t>(to - from - 16));
    }
    for (size_t i = 0; i < code.size(); ++i) area[from + i] = code[i];
}

struct Lockstep {
    Rig run_rig, ref;
    std::unique_ptr<Runtime> rt;
    Rng rng;
    int io_calls = 0, rebuilds = 0;

    explicit Lockstep(uint32_t seed) : rng(seed) {}

    void start(const std::string& entries) {
        run_rig.cpu.sp = 0xF000;
        ref.copy_from(run_rig);
        rt = built_runtime(run_rig, entries);
    }

    ::testing::AssertionResult same(int step) const {
        if (run_rig.state() != ref.state())
            return ::testing::AssertionFailure() << "step " << step << "\n run " << run_rig.state() << "\n ref "
                                                 << ref.state();
        if (run_rig.log != ref.log) {
            size_t i = 0;
            while (i < run_rig.log.size() && i < ref.log.size() && run_rig.log[i] == ref.log[i]) ++i;
            return ::testing::AssertionFailure() << "step " << step << ": logs part at " << i << "\n run "
                                                 << run_rig.log.substr(i, 120) << "\n ref " << ref.log.substr(i, 120);
        }
        if (run_rig.ram != ref.ram) return ::testing::AssertionFailure() << "step " << step << ": RAM differs";
        return ::testing::AssertionSuccess();
    }

    void interrupts() {
        const int k = rng() % 16;
        if (k == 0) run_rig.cpu.irq_hold = ref.cpu.irq_hold = 1;
        if (k == 1) run_rig.cpu.irq_level = ref.cpu.irq_level = static_cast<uint8_t>(!ref.cpu.irq_level);
        if (k == 2 && !ref.cpu.nmi_pending) run_rig.cpu.nmi_pending = ref.cpu.nmi_pending = 1;
        if (k == 3) run_rig.cpu.irq_vector = ref.cpu.irq_vector = byte(rng);
    }

    ::testing::AssertionResult go(int steps) {
        for (int s = 0; s < steps; ++s) {
            interrupts();
            const uint64_t target = ref.cpu.cycles + 1 + rng() % (rng() % 4 ? 400 : 6000);
            rt->run(run_rig.cpu, target, false);
            ref.interpret(target, false);
            if (auto r = same(s); !r) return r;
            for (int guard = 0; run_rig.cpu.cycles < target; ++guard) {
                if (guard > 100000) return ::testing::AssertionFailure() << "no progress at step " << s;
                ++io_calls;
                rt->run(run_rig.cpu, target, true);
                ref.interpret(target, true);
                if (auto r = same(s); !r) return r;
            }
            if (rng() % 64 == 0) {  // swap in a rebuild from what was learned
                auto next = built_runtime(run_rig, rt->entries_text());
                if (!next->built()) return ::testing::AssertionFailure() << "rebuild failed";
                rt = std::move(next);
                ++rebuilds;
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST(Lockstep, StructuredProgramsAgreeWithTheInterpreter) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    int io_calls = 0, learned = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        Lockstep l(seed);
        fill_program(l.rng, l.run_rig.fixed, 0x100, Rig::kFixed, 0x0000);
        for (uint32_t b = 0; b < 4; ++b) fill_program(l.rng, l.run_rig.banked, b * Rig::kBank, (b + 1) * Rig::kBank, 0x4000);
        for (uint8_t& v : l.run_rig.ram) v = byte(l.rng);
        // reset: into the program; the interrupt vectors jump into it as well
        poke(l.run_rig, 0x0000, {0xC3, 0x00, 0x01});
        poke(l.run_rig, 0x0038, {0xC3, 0x40, 0x02});
        poke(l.run_rig, 0x0066, {0xC3, 0x80, 0x03});
        l.start(seed % 2 ? "" : "1:04000\n1:08000\n");
        ASSERT_TRUE(l.go(300)) << "seed " << seed;
        io_calls += l.io_calls;
        learned += static_cast<int>(l.rt->learned_count());
    }
    EXPECT_GT(io_calls, 100);
    EXPECT_GT(learned, 0);
}

TEST(Lockstep, RandomBytesAgreeWithTheInterpreter) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    for (uint32_t seed = 100; seed < 110; ++seed) {
        Lockstep l(seed);
        for (uint8_t& v : l.run_rig.fixed) v = byte(l.rng);
        for (uint8_t& v : l.run_rig.banked) v = byte(l.rng);
        for (uint8_t& v : l.run_rig.ram) v = byte(l.rng);
        l.start("");
        ASSERT_TRUE(l.go(200)) << "seed " << seed;
    }
}


// Flags the units leave out where nothing reads them: each row is a run
// whose flags look dead but are read, or dead for real, in bank 0. HL
// points at the bank register: a store through it switches to banks whose
// code pushes AF, so F must be whole wherever a unit can leave. Every
// slice end up to the HALT is compared.
TEST(Lockstep, FlagsLeftOutOnlyWhereNothingReadsThem) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    struct Row {
        const char* name;
        std::vector<uint8_t> code;
    };
    const Row rows[] = {
        {"ADD A,B; XOR C (dead)", {0x80, 0xA9}},
        {"ADD A,B; RLA (carry read)", {0x80, 0x17}},
        {"ADD A,B; RLCA; then HALT (S Z P pass)", {0x80, 0x07}},
        {"INC B; LD (HL),A switching banks; XOR C", {0x04, 0x77, 0xA9}},
        {"ADD A,B; RES 0,(HL) switching banks; XOR C", {0x80, 0xCB, 0x86, 0xA9}},
        // The flags of a write that switches banks are seen there, whatever follows.
        {"INC (HL) switching banks; XOR C", {0x34, 0xA9}},
        {"RL (HL) switching banks; XOR C", {0xCB, 0x16, 0xA9}},
        {"DEC B; ADC A,C (DEC keeps the carry ADC reads)", {0x05, 0x89}},
        {"ADD A,B; JR +0; XOR C", {0x80, 0x18, 0x00, 0xA9}},
        {"CP (HL) on a callback page; OR B", {0xBE, 0xB0}},
        {"ADD HL,BC; LD A,H; OR C (WZ kept)", {0x09, 0x7C, 0xB1}},
        {"RL D; RR E (carry read)", {0xCB, 0x12, 0xCB, 0x1B}},
        {"SRA E; SLA D; BIT 3,B; AND C", {0xCB, 0x2B, 0xCB, 0x22, 0xCB, 0x58, 0xA1}},
        {"INC A; DEC A; CPL; RRCA; SUB B", {0x3C, 0x3D, 0x2F, 0x0F, 0x90}},
        {"ADD A,B; PUSH AF (F read)", {0x80, 0xF5}},
        {"SBC A,B; POP AF (F loaded whole)", {0x98, 0xF1}},
    };
    for (const Row& row : rows) {
        Rig start, run, ref;
        // SP in RAM, HL on the bank register, A B C D E set, carry set
        std::vector<uint8_t> program;
        program.reserve(32);
        for (uint8_t b : {0x31, 0x00, 0xF0, 0x21, 0x00, 0xFF, 0x01, 0x81, 0x3C, 0x11, 0x96, 0x45, 0x3E, 0x7F, 0x37})
            program.push_back(b);
        for (uint8_t b : row.code) program.push_back(b);
        program.push_back(0x76);
        poke(start, 0x4000, program);
        std::fill(start.banked.begin() + Rig::kBank, start.banked.end(), uint8_t{0xF5});
        start.cpu.pc = 0x4000;
        run.copy_from(start);
        auto rt = built_runtime(run, "1:00000\n");
        for (uint64_t target = 1; target < 260; ++target) {
            run.copy_from(start);
            ref.copy_from(start);
            rt->run(run.cpu, target, false);
            for (int guard = 0; run.cpu.cycles < target && guard < 100; ++guard) rt->run(run.cpu, target, true);
            ref.interpret(target, false);
            while (ref.cpu.cycles < target) ref.interpret(target, true);
            ASSERT_EQ(run.state(), ref.state()) << row.name << ", target " << target;
            ASSERT_EQ(run.log, ref.log) << row.name << ", target " << target;
            ASSERT_TRUE(run.ram == ref.ram) << row.name << ", target " << target << ": RAM differs";
        }
    }
}


// With the bus's sync callback a unit makes its port accesses in place, as
// the board's loop does when a processor stops at one: sync, then the
// access. Accesses at or past the target still wait, and an interrupt that
// sync makes due is taken before the access (sync then comes again at the
// same time and does nothing more).
TEST(Lockstep, PortsInsideUnitsWithSyncAgreeWithStoppingThere) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    const auto sync = [](void* ctx) {
        Rig& r = *static_cast<Rig*>(ctx);
        const std::string mark = "s@" + std::to_string(r.cpu.cycles) + ";";
        if (r.log.ends_with(mark)) return;  // once per time, as the board's catching up
        r.log += mark;
        if ((r.cpu.cycles / 7) % 5 == 0) r.cpu.irq_hold = 1;
    };
    Rig start, run, ref;
    // IM 1; EI; loop: OUT (5),A; IN A,(6); INC B; ADD A,B; LD (0xFF10),A; OUT (C),B; JR loop
    poke(start, 0x0000, {0x31, 0x00, 0xF0, 0xED, 0x56, 0xFB, 0x01, 0x07, 0x00, 0xD3, 0x05, 0xDB, 0x06,
                         0x04, 0x80, 0x32, 0x10, 0xFF, 0xED, 0x41, 0x18, 0xF3});
    // the handler counts in RAM and returns with interrupts on
    poke(start, 0x0038, {0xF5, 0x3A, 0x00, 0x90, 0x3C, 0x32, 0x00, 0x90, 0xF1, 0xFB, 0xED, 0x4D});
    run.copy_from(start);
    ref.copy_from(start);
    run.bus.sync = sync;
    auto rt = built_runtime(run);
    std::mt19937 rng(7);
    for (int slice = 0; slice < 400; ++slice) {
        const uint64_t target = ref.cpu.cycles + 1 + rng() % 300;
        for (;;) {
            rt->run(run.cpu, target, false);
            if (run.cpu.cycles >= target) break;
            sync(&run);
            rt->run(run.cpu, target, true);
        }
        for (;;) {
            ref.interpret(target, false);
            if (ref.cpu.cycles >= target) break;
            sync(&ref);
            ref.cpu.step();
        }
        ASSERT_EQ(run.state(), ref.state()) << "slice " << slice;
        ASSERT_EQ(run.log, ref.log) << "slice " << slice;
        ASSERT_TRUE(run.ram == ref.ram) << "slice " << slice;
    }
    EXPECT_GT(ref.ram[0x1000], 0) << "no interrupt was taken";
    EXPECT_NE(run.log.find("s@"), std::string::npos);
}


// Block moves between pointer pages run as a tight loop in units; each row
// is compared at every slice end: a short count, a copy running into the
// callback page, overlapping fills and shifts (nearer than a word, too),
// moves across page edges at different offsets in source and destination,
// and a count of zero (65,536 passes, cut by the targets).
TEST(Lockstep, BlockMovesAgreeAtEverySliceEnd) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    struct Row {
        const char* name;
        uint16_t hl, de, bc;
        uint8_t op;  // 0xB0 LDIR, 0xB8 LDDR
        uint64_t last_target;
    };
    const Row rows[] = {
        {"LDIR of one byte", 0x9000, 0xA000, 1, 0xB0, 80},
        {"LDIR of three", 0x9000, 0xA000, 3, 0xB0, 120},
        {"LDIR into the callback page", 0x9000, 0xFEF8, 20, 0xB0, 500},
        {"LDIR from the callback page", 0xFEFC, 0xA000, 12, 0xB0, 330},
        {"LDIR overlapping fill", 0x9000, 0x9001, 40, 0xB0, 900},
        {"LDDR across a page edge", 0x9105, 0xA203, 24, 0xB8, 560},
        {"LDIR with BC = 0", 0x0000, 0x9000, 0, 0xB0, 1500},
        {"LDIR across page edges at different offsets", 0x90F0, 0xA0E0, 300, 0xB0, 6400},
        {"LDIR overlapping by less than a word", 0x9000, 0x9003, 40, 0xB0, 900},
        {"LDDR overlapping shift up", 0x9120, 0x9121, 40, 0xB8, 900},
        {"LDDR apart, across a page edge", 0x9210, 0xA108, 90, 0xB8, 1950},
    };
    for (const Row& row : rows) {
        Rig start, run, ref;
        for (size_t i = 0; i < start.ram.size(); ++i) start.ram[i] = static_cast<uint8_t>(i * 13 + 5);
        for (size_t i = 0; i < start.fixed.size(); ++i) start.fixed[i] = static_cast<uint8_t>(i * 7);
        std::vector<uint8_t> program;
        program.reserve(24);
        for (uint8_t b : {uint8_t{0x21}, static_cast<uint8_t>(row.hl), static_cast<uint8_t>(row.hl >> 8), uint8_t{0x11},
                          static_cast<uint8_t>(row.de), static_cast<uint8_t>(row.de >> 8), uint8_t{0x01},
                          static_cast<uint8_t>(row.bc), static_cast<uint8_t>(row.bc >> 8), uint8_t{0x3E}, uint8_t{0x5A},
                          uint8_t{0xED}, row.op, uint8_t{0xF5}, uint8_t{0x76}})
            program.push_back(b);
        poke(start, 0x4000, program);
        start.cpu.pc = 0x4000;
        start.cpu.sp = 0xF000;
        run.copy_from(start);
        auto rt = built_runtime(run, "1:00000\n");
        for (uint64_t target = 34; target < row.last_target; ++target) {
            run.copy_from(start);
            ref.copy_from(start);
            rt->run(run.cpu, target, false);
            ref.interpret(target, false);
            ASSERT_EQ(run.state(), ref.state()) << row.name << ", target " << target;
            ASSERT_EQ(run.log, ref.log) << row.name << ", target " << target;
            ASSERT_TRUE(run.ram == ref.ram) << row.name << ", target " << target << ": RAM differs";
        }
    }
}

// A unit takes the byte of (HL) from the read before it while nothing in
// between can change it: only through a pointer page (a callback page is
// read again, and its log shows it) and only falling in (a jump into the
// middle, or an entry from the dispatcher at any slice end, reads afresh).
TEST(Lockstep, RepeatedReadsOfHLAgreeAtEverySliceEnd) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    struct Row {
        const char* name;
        uint16_t hl;
    };
    const Row rows[] = {{"pointer page", 0x9000}, {"callback page", 0xFF10}};
    for (const Row& row : rows) {
        Rig start, run, ref;
        for (size_t i = 0; i < start.ram.size(); ++i) start.ram[i] = static_cast<uint8_t>(i * 13 + 5);
        // LD HL,0x9100; ADD A,(HL); LD HL,row; LD B,12; JR mid;
        // loop: ADD A,(HL); mid: RLCA; XOR (HL); LD C,A; ADC A,(HL); CP (HL); INC HL; DJNZ loop; PUSH AF; HALT
        const std::vector<uint8_t> program = {0x21, 0x00, 0x91, 0x86, 0x21, static_cast<uint8_t>(row.hl),
                                              static_cast<uint8_t>(row.hl >> 8), 0x06, 0x0C, 0x18, 0x01,
                                              0x86, 0x07, 0xAE, 0x4F, 0x8E, 0xBE, 0x23, 0x10, 0xF7, 0xF5, 0x76};
        poke(start, 0x4000, program);
        start.cpu.pc = 0x4000;
        start.cpu.sp = 0xF000;
        run.copy_from(start);
        auto rt = built_runtime(run, "1:00000\n");
        for (uint64_t target = 1; target < 800; ++target) {
            run.copy_from(start);
            ref.copy_from(start);
            rt->run(run.cpu, target, false);
            ref.interpret(target, false);
            ASSERT_EQ(run.state(), ref.state()) << row.name << ", target " << target;
            ASSERT_EQ(run.log, ref.log) << row.name << ", target " << target;
        }
        EXPECT_TRUE(ref.cpu.halted) << row.name << ": the loop did not end";
    }
}

}  // namespace
}  // namespace korvane::recomp::test
