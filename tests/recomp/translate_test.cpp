// Generated units, judged by compiling and running them: every form builds
// under the compiler's options, and the unit protocol (results, pc, cycles,
// R, the epoch and I/O rules) holds.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "recomp/translate.h"
#include "recomp/z80_sem_text.h"
#include "recomp_fixture.h"

namespace korvane::recomp::test {
namespace {

// Every encoding: main table, CB, ED 00-FF, DD/FD, DDCB/FDCB, redundant prefixes.
std::vector<std::vector<uint8_t>> every_form() {
    std::vector<std::vector<uint8_t>> forms;
    for (int o = 0; o < 256; ++o) {
        const uint8_t b = static_cast<uint8_t>(o);
        if (b != 0xCB && b != 0xDD && b != 0xED && b != 0xFD) forms.push_back({b, 0x12, 0x34});
        forms.push_back({0xCB, b});
        forms.push_back({0xED, b, 0x34, 0x12});
        for (uint8_t prefix : {uint8_t{0xDD}, uint8_t{0xFD}}) {
            forms.push_back({prefix, b, static_cast<uint8_t>(o & 1 ? 0x80 : 0x7F), 0x55});
            forms.push_back({prefix, 0xCB, static_cast<uint8_t>(o & 1 ? 0x80 : 0xFD), b});
        }
    }
    return forms;
}

TEST(Translate, EveryFormCompilesAndRelocates) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    std::vector<uint8_t> memory(0x10000, 0);
    Placement whole{0, 0, 0x10000, 0, 0};
    CodeUnit unit;
    unit.placement = &whole;
    uint32_t at = 0;
    for (const auto& form : every_form()) {
        for (size_t i = 0; i < form.size(); ++i) memory[at + i] = form[i];
        const Insn in = decode(memory.data() + at, static_cast<uint16_t>(at));
        unit.insns.push_back(in);
        at += in.length;
    }
    ASSERT_LT(at, 0xFFF0u);
    const std::string source = std::string(z80_sem_source()) + translate_prelude() + translate_unit(unit, "unit0");
    auto module = compiler().compile(source, {{"z80_sz", z80_sz}, {"z80_szp", z80_szp}});
    ASSERT_NE(module, nullptr) << compiler().error.substr(0, 2000);
    EXPECT_NE(module->symbol("unit0"), nullptr);
}

// A program in fixed ROM at 0x100; HALT at 0x0000 and 0x0066, RET at 0x0038.
struct UnitRig {
    Rig rig;
    std::unique_ptr<Runtime> rt;

    explicit UnitRig(const std::vector<uint8_t>& program, const std::string& extra_entries = "") {
        poke(rig, 0x0000, {0x76});
        poke(rig, 0x0038, {0xC9});
        poke(rig, 0x0066, {0x76});
        poke(rig, 0x0100, program);
        rt = built_runtime(rig, "0:00100\n" + extra_entries);
        rig.cpu.pc = 0x100;
        rig.cpu.sp = 0xF000;
    }
    // Calls the unit at pc directly; -1 when there is none.
    int call(uint64_t target, int io, uint32_t* entry_out = nullptr) {
        CodeKey key;
        uint32_t entry = 0;
        Runtime::UnitFn fn = rt->lookup(rig.cpu, &key, &entry);
        if (entry_out) *entry_out = entry;
        return fn ? fn(&rig.cpu, entry, target, io) : -1;
    }
};

TEST(Translate, JumpToItselfLoopsUntilTheTarget) {
    UnitRig u({0x18, 0xFE});  // JR $
    EXPECT_EQ(u.call(100, 0), kUnitDone);
    EXPECT_EQ(u.rig.cpu.pc, 0x100);
    EXPECT_EQ(u.rig.cpu.cycles, 108u);  // nine passes of 12: the first to start at or past 100 stops
    EXPECT_EQ(u.rig.cpu.r, 9);
}

TEST(Translate, CallsInsideTheUnitAndReturnsLeaveIt) {
    std::vector<uint8_t> p(0x20, 0);
    const std::vector<uint8_t> head = {0xCD, 0x10, 0x01, 0x76};  // CALL 0x110; HALT
    const std::vector<uint8_t> body = {0x3E, 0x05, 0xC9};        // LD A,5; RET
    std::copy(head.begin(), head.end(), p.begin());
    std::copy(body.begin(), body.end(), p.begin() + 0x10);
    UnitRig u(p);
    EXPECT_EQ(u.call(1000, 0), kUnitDone);
    EXPECT_EQ(u.rig.cpu.pc, 0x103);
    EXPECT_EQ(u.rig.cpu.a, 5);
    EXPECT_EQ(u.rig.cpu.sp, 0xF000);
    EXPECT_EQ(u.rig.ram[0xEFFE - 0x8000], 0x03);
    EXPECT_EQ(u.rig.ram[0xEFFF - 0x8000], 0x01);
    EXPECT_EQ(u.rig.cpu.cycles, 17u + 7u + 10u);
}

TEST(Translate, RestartsPushTheAddressAfterThemselves) {
    // RST 38 jumps inside the unit to the RET there, which leaves it.
    for (const auto& [program, pushed, cycles] :
         {std::tuple{std::vector<uint8_t>{0xFF}, 0x101, 11u}, std::tuple{std::vector<uint8_t>{0xDD, 0xFF}, 0x102, 15u}}) {
        UnitRig u(program);
        EXPECT_EQ(u.call(1000, 0), kUnitDone);
        EXPECT_EQ(u.rig.cpu.pc, pushed);
        EXPECT_EQ(u.rig.ram[0xEFFE - 0x8000] | u.rig.ram[0xEFFF - 0x8000] << 8, pushed);
        EXPECT_EQ(u.rig.cpu.cycles, cycles + 10u);
        EXPECT_EQ(u.rig.cpu.sp, 0xF000);
    }
}

TEST(Translate, CallbackWritesEndTheCallPointerWritesDoNot) {
    // LD (0x9000),A; LD (0xFF10),A; LD B,1; JR $
    UnitRig u({0x32, 0x00, 0x90, 0x32, 0x10, 0xFF, 0x06, 0x01, 0x18, 0xFE});
    const uint32_t epoch = u.rig.bus.epoch;
    EXPECT_EQ(u.call(1000, 0), kUnitDone);
    EXPECT_EQ(u.rig.cpu.pc, 0x106);  // on the instruction after the callback write
    EXPECT_EQ(u.rig.cpu.cycles, 26u);
    EXPECT_EQ(u.rig.bus.epoch, epoch + 1);
}

TEST(Translate, PortInstructionsWaitForPermissionOneAtATime) {
    UnitRig u({0xDB, 0x05, 0xD3, 0x06, 0x76});  // IN A,(5); OUT (6),A; HALT
    const uint8_t r = u.rig.cpu.r;
    EXPECT_EQ(u.call(1000, 0), kUnitIoWait);
    EXPECT_EQ(u.rig.cpu.pc, 0x100);
    EXPECT_EQ(u.rig.cpu.cycles, 0u);
    EXPECT_EQ(u.rig.cpu.r, r);
    EXPECT_TRUE(u.rig.log.empty());

    EXPECT_EQ(u.call(1000, 1), kUnitIoWait);
    EXPECT_EQ(u.rig.cpu.pc, 0x102);
    EXPECT_EQ(u.rig.cpu.cycles, 11u);
    EXPECT_EQ(u.rig.log.rfind("i", 0), 0u);
    EXPECT_EQ(u.call(1000, 1), kUnitDone);  // the OUT, then HALT
    EXPECT_TRUE(u.rig.cpu.halted);
    EXPECT_EQ(u.rig.cpu.pc, 0x105);
    EXPECT_EQ(u.rig.cpu.cycles, 26u);
}

TEST(Translate, RepeatingInputReturnsForEveryFurtherItem) {
    UnitRig u({0xED, 0xB2, 0x76});  // INIR; HALT
    u.rig.cpu.b = 3;
    z80_set_hl(&u.rig.cpu, 0x9000);
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(u.call(1000, 1), kUnitIoWait);
        EXPECT_EQ(u.rig.cpu.pc, 0x100);
        EXPECT_EQ(u.rig.cpu.cycles, 21u * static_cast<uint64_t>(pass + 1));
    }
    EXPECT_EQ(u.call(1000, 1), kUnitDone);
    EXPECT_EQ(u.rig.cpu.cycles, 42u + 16u + 4u);
    EXPECT_EQ(u.rig.cpu.b, 0);
    EXPECT_EQ(z80_hl(&u.rig.cpu), 0x9003);
    EXPECT_TRUE(u.rig.cpu.halted);
}

TEST(Translate, SmallCasesAgainstTheirCounts) {
    struct Case {
        std::vector<uint8_t> program;
        uint64_t cycles;
        uint8_t r_added;
        uint16_t pc;
        int result;
    };
    const Case cases[] = {
        {{0xDD, 0x00, 0x76}, 8 + 4, 3, 0x103, kUnitDone},        // DD NOP, HALT
        {{0xDD, 0x76}, 8, 2, 0x102, kUnitDone},                  // HALT behind a prefix
        {{0xDD, 0xDD, 0x00}, 0, 0, 0x100, kUnitInterpret},       // redundant prefix
        {{0xDD, 0xCB, 0x80, 0x06, 0x76}, 23, 2, 0x104, kUnitDone},  // RLC (IX-128): IX = 0xFFFF, a callback page
        {{0xFB, 0x00}, 4, 1, 0x101, kUnitDone},                  // EI returns at once
        {{0xED, 0x4D}, 14, 2, 0x0000, kUnitDone},                // RETI pops 0
    };
    for (const Case& c : cases) {
        UnitRig u(c.program);
        u.rig.ram[0xF000 - 0x8000] = 0;
        u.rig.ram[0xF001 - 0x8000] = 0;
        const uint8_t r = u.rig.cpu.r;
        EXPECT_EQ(u.call(1000, 0), c.result);
        EXPECT_EQ(u.rig.cpu.cycles, c.cycles);
        EXPECT_EQ(static_cast<uint8_t>(u.rig.cpu.r - r), c.r_added);
        EXPECT_EQ(u.rig.cpu.pc, c.pc);
    }
}

TEST(Translate, LoadARSeesThisInstructionsFetches) {
    UnitRig u({0xED, 0x5F, 0x76});  // LD A,R; HALT
    u.rig.cpu.r = 0xFE;
    EXPECT_EQ(u.call(1000, 0), kUnitDone);
    EXPECT_EQ(u.rig.cpu.a, 0x80);  // bit 7 kept, the low seven wrap
}

TEST(Translate, LabelChecksHandNearTargetInstructionsToTheInterpreter) {
    UnitRig u({0x00, 0x00, 0x00, 0xC3, 0x00, 0x01});  // NOP x3; JP 0x100
    // The run up to the JP takes 12: with 5 to go nothing runs.
    EXPECT_EQ(u.call(5, 0), kUnitInterpret);
    EXPECT_EQ(u.rig.cpu.cycles, 0u);
    EXPECT_EQ(u.rig.cpu.pc, 0x100);
    u.rig.cpu.cycles = 5;
    EXPECT_EQ(u.call(5, 0), kUnitDone);
    EXPECT_EQ(u.rig.cpu.cycles, 5u);
    u.rig.cpu.cycles = 0;
    EXPECT_EQ(u.call(13, 0), kUnitDone);  // one pass (22) and the check at the loop
    EXPECT_EQ(u.rig.cpu.cycles, 22u);
}

TEST(Translate, EntriesOutOfRangeAndPastSixteen) {
    std::vector<uint8_t> p(17, 0x00);
    p.push_back(0x76);
    UnitRig u(p);
    u.rig.cpu.pc = 0x110;  // the seventeenth instruction
    uint32_t entry = 0;
    EXPECT_EQ(u.call(1000, 0, &entry), kUnitDone);
    EXPECT_GE(entry, 16u);
    EXPECT_TRUE(u.rig.cpu.halted);
    CodeKey key;
    u.rig.cpu.pc = 0x110;
    Runtime::UnitFn fn = u.rt->lookup(u.rig.cpu, &key, &entry);
    ASSERT_NE(fn, nullptr);
    const uint64_t cycles = u.rig.cpu.cycles;
    EXPECT_EQ(fn(&u.rig.cpu, 100000, 1000, 0), kUnitBadEntry);
    EXPECT_EQ(u.rig.cpu.cycles, cycles);
}

// A block move whose last write switches the bank under the code that follows
// it must leave, so that the other bank's code runs.
TEST(Translate, BlockMoveThatSwitchesBanksOnItsLastPassLeaves) {
    Rig rig;
    // Bank 0 at 0x4000: LD HL,0x8000; LD DE,0xFEFF; LD BC,2; LDIR; then at 0x400B LD A,0x11; HALT.
    const std::vector<uint8_t> move = {0x21, 0x00, 0x80, 0x11, 0xFF, 0xFE, 0x01, 0x02, 0x00, 0xED, 0xB0};
    for (size_t i = 0; i < move.size(); ++i) rig.banked[i] = rig.banked[Rig::kBank + i] = move[i];
    const std::vector<uint8_t> tail0 = {0x3E, 0x11, 0x76}, tail1 = {0x3E, 0x22, 0x76};
    for (size_t i = 0; i < 3; ++i) {
        rig.banked[0xB + i] = tail0[i];
        rig.banked[Rig::kBank + 0xB + i] = tail1[i];
    }
    rig.ram[0] = 0x00;
    rig.ram[1] = 0x01;  // the byte for 0xFF00: bank 1
    Rig reference;
    reference.copy_from(rig);
    reference.cpu.pc = rig.cpu.pc = 0x4000;
    auto rt = built_runtime(rig, "1:00000\n1:0400b\n");
    ASSERT_EQ(rt->code_map().decoded.count({1, 0x400B}), 1u);
    rt->run(rig.cpu, 1000, false);
    reference.interpret(1000, false);
    EXPECT_EQ(rig.cpu.a, 0x22);
    EXPECT_EQ(rig.state(), reference.state());
}

}  // namespace
}  // namespace korvane::recomp::test
