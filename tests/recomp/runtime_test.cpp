// The runtime's run loop, dispatch and learning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recomp_fixture.h"

namespace korvane::recomp::test {
namespace {

// Both rigs start from the same bytes and state.
struct Pair {
    Rig rt_rig, ref;
    std::unique_ptr<Runtime> rt;

    explicit Pair(const std::vector<uint8_t>& program, uint16_t at = 0x100, const std::string& entries = "0:00100\n") {
        poke(rt_rig, at, program);
        rt_rig.cpu.pc = at;
        rt_rig.cpu.sp = 0xF000;
        ref.copy_from(rt_rig);
        rt = built_runtime(rt_rig, entries);
    }
    void run(uint64_t target, bool io) {
        rt->run(rt_rig.cpu, target, io);
        ref.interpret(target, io);
    }
    void expect_equal() const {
        EXPECT_EQ(rt_rig.state(), ref.state());
        EXPECT_EQ(rt_rig.log, ref.log);
        EXPECT_EQ(rt_rig.ram, ref.ram);
    }
};

TEST(Runtime, AtTheTargetOnlyAnIoCallActs) {
    Pair p({0xDB, 0x07, 0x00, 0x18, 0xFD});  // IN A,(7); NOP; JR back to the NOP
    p.rt_rig.cpu.cycles = p.ref.cpu.cycles = 50;
    p.run(50, false);
    EXPECT_EQ(p.rt_rig.cpu.pc, 0x100);
    EXPECT_EQ(p.rt_rig.cpu.cycles, 50u);
    p.run(50, true);  // the waiting IN runs, nothing after it
    EXPECT_EQ(p.rt_rig.cpu.pc, 0x102);
    p.expect_equal();
}

TEST(Runtime, IdleTimeIsSkippedInFourCycleGroups) {
    Pair p({0x76});
    p.run(4, false);  // HALT
    ASSERT_TRUE(p.rt_rig.cpu.halted);
    p.rt_rig.cpu.ei_shadow = p.ref.cpu.ei_shadow = 1;
    const uint8_t r = p.rt_rig.cpu.r;
    p.run(14, false);
    EXPECT_EQ(p.rt_rig.cpu.cycles, 16u);
    EXPECT_EQ(p.rt_rig.cpu.r, r + 3);
    EXPECT_FALSE(p.rt_rig.cpu.ei_shadow);
    p.expect_equal();

    p.rt_rig.cpu.reset_line = p.ref.cpu.reset_line = 1;
    p.run(26, false);
    EXPECT_EQ(p.rt_rig.cpu.cycles, 28u);
    EXPECT_EQ(p.rt_rig.cpu.r, r + 3);
    p.expect_equal();
}

TEST(Runtime, InterruptsWaitForIff1AndAreTakenBetweenUnits) {
    // IM 1; loop: INC A; JR loop. With IFF1 clear the line changes nothing.
    Pair p({0xED, 0x56, 0x3C, 0x18, 0xFD});
    p.rt_rig.cpu.irq_level = p.ref.cpu.irq_level = 1;
    p.run(500, false);
    p.expect_equal();
    EXPECT_NE(p.rt_rig.cpu.pc, 0x38);
    p.rt_rig.cpu.iff1 = p.ref.cpu.iff1 = 1;
    p.run(520, false);
    EXPECT_EQ(p.rt_rig.cpu.iff1, 0);
    p.expect_equal();
}

TEST(Runtime, NearTheTargetUnitsAndSingleStepsAlternate) {
    Pair p({0x00, 0x00, 0x00, 0x00, 0x00, 0xC3, 0x00, 0x01});
    for (uint64_t t = 1; t < 200; t += 7) {
        p.run(t, false);
        p.expect_equal();
    }
}

// A redundant prefix before a port instruction is left to the interpreter;
// the io call must still run it.
TEST(Runtime, AnIoCallRunsAnInterpretedPortInstruction) {
    Pair p({0xDD, 0xED, 0x78, 0x76});  // DD, IN A,(C); HALT
    p.run(100, false);
    EXPECT_EQ(p.rt_rig.cpu.pc, 0x100);
    EXPECT_EQ(p.rt_rig.cpu.cycles, 0u);
    p.run(100, true);
    EXPECT_NE(p.rt_rig.cpu.pc, 0x100);
    EXPECT_FALSE(p.rt_rig.log.empty());
    p.expect_equal();
}

TEST(Runtime, LearnsTheFirstMissAfterCompiledCodeOnly) {
    // 0x100: LD HL,0x0200; JP (HL).  0x200: NOP; NOP; JP 0x8000.  RAM: JP 0x0100.
    Pair p({0x21, 0x00, 0x02, 0xE9});
    poke(p.rt_rig, 0x200, {0x00, 0x00, 0xC3, 0x00, 0x80});
    poke(p.rt_rig, 0x8000, {0xC3, 0x00, 0x01});
    p.ref.copy_from(p.rt_rig);
    p.ref.cpu.pc = p.rt_rig.cpu.pc;
    EXPECT_TRUE(p.rt->left_compiled);
    p.run(2000, false);
    p.expect_equal();
    EXPECT_EQ(p.rt->learned, (std::set<CodeKey>{{0, 0x200}}));
    EXPECT_EQ(p.rt->learned_count(), 1u);
    EXPECT_EQ(p.rt->entries_text(), "0:00000\n0:00038\n0:00066\n0:00100\n0:00200\n");

    // The next build decodes it and learns nothing more.
    auto next = built_runtime(p.rt_rig, p.rt->entries_text());
    EXPECT_EQ(next->code_map().decoded.count({0, 0x200}), 1u);
    next->run(p.rt_rig.cpu, 4000, false);
    p.ref.interpret(4000, false);
    p.expect_equal();
    EXPECT_EQ(next->learned_count(), 0u);
}

TEST(Runtime, RamMissesLeaveTheFlagAlone) {
    Pair p({0xC3, 0x00, 0x80});  // JP 0x8000
    poke(p.rt_rig, 0x8000, {0x00, 0xC3, 0x00, 0x02});  // NOP; JP 0x0200 (never decoded)
    p.ref.copy_from(p.rt_rig);
    p.ref.cpu.pc = p.rt_rig.cpu.pc;
    p.run(10, false);  // the JP only
    EXPECT_TRUE(p.rt->left_compiled);
    p.run(200, false);  // RAM code, then the first ROM miss still counts
    EXPECT_EQ(p.rt->learned, (std::set<CodeKey>{{0, 0x200}}));
    p.expect_equal();
}

TEST(Runtime, AFreshRuntimeLearnsItsFirstMiss) {
    Rig rig;
    for (uint16_t v : {uint16_t{0x00}, uint16_t{0x38}, uint16_t{0x66}}) poke(rig, v, {0x76});
    rig.cpu.pc = 0x300;
    auto rt = built_runtime(rig, "");  // only the vectors are known
    rt->run(rig.cpu, 100, false);
    EXPECT_EQ(rt->learned, (std::set<CodeKey>{{0, 0x300}}));
}

TEST(Runtime, LearnsOnlyWhatABuildWouldCompile) {
    // Region 0 ends three bytes early: its last bytes can never be decoded.
    Rig rig;
    CpuLayout layout = rig.layout();
    layout.regions[0].size = 0x3FFE;
    layout.placements[0].end = 0x3FFE;
    // A placement that leaves out the bank's second half.
    layout.placements[1].end = 0x2000;
    auto rt = std::make_unique<Runtime>(std::move(layout));
    std::string error;
    ASSERT_TRUE(rt->build(compiler(), "", &error)) << error;
    for (uint16_t pc : {uint16_t{0x3FFC}, uint16_t{0x6000}}) {
        rig.cpu.pc = pc;
        rt->left_compiled = true;
        rt->run(rig.cpu, rig.cpu.cycles + 40, false);
        EXPECT_FALSE(rt->left_compiled) << pc;
    }
    EXPECT_EQ(rt->learned_count(), 0u);

    // A page that reaches past its region's end is a miss that learns nothing.
    rig.fixed[0x3FFF] = 0x76;  // HALT: nothing after it runs
    rig.cpu.pc = 0x3FFF;
    CodeKey key;
    uint32_t entry;
    EXPECT_EQ(rt->lookup(rig.cpu, &key, &entry), nullptr);
    rt->left_compiled = true;
    rt->run(rig.cpu, rig.cpu.cycles + 40, false);
    EXPECT_TRUE(rig.cpu.halted);
    EXPECT_TRUE(rt->left_compiled);
    EXPECT_EQ(rt->learned_count(), 0u);
}

TEST(Runtime, EntriesTextListsEachKeyOnce) {
    Pair p({0x76});
    p.rt->learned.insert({0, 0x100});
    p.rt->learned.insert({1, 0x2345});
    EXPECT_EQ(p.rt->entries_text(), "0:00000\n0:00038\n0:00066\n0:00100\n1:02345\n");
}

TEST(Runtime, BuildsWithoutEntriesAndWithoutUnits) {
    Rig rig;
    poke(rig, 0, {0x76});
    auto rt = built_runtime(rig, "");
    EXPECT_TRUE(rt->built());
    EXPECT_EQ(rt->code_map().entries.size(), 3u);
    EXPECT_GT(rt->code_map().instruction_count(), 0u);

    CpuLayout empty = rig.layout();
    empty.placements.clear();
    Runtime none(std::move(empty));
    std::string error;
    ASSERT_TRUE(none.build(compiler(), "0:00000\n", &error)) << error;
    EXPECT_EQ(none.code_map().instruction_count(), 0u);
    CodeKey key;
    uint32_t entry;
    EXPECT_EQ(none.lookup(rig.cpu, &key, &entry), nullptr);
    Rig ref;
    ref.copy_from(rig);
    none.run(rig.cpu, 40, false);
    ref.interpret(40, false);
    EXPECT_EQ(rig.state(), ref.state());
}

TEST(Runtime, WithoutABuildItIsTheInterpreter) {
    Rig rig, ref;
    poke(rig, 0, {0x3C, 0xDB, 0x10, 0x18, 0xFB});  // INC A; IN A,(0x10); JR 0
    ref.copy_from(rig);
    Runtime rt(rig.layout());
    for (uint64_t t = 10; t < 400; t += 37) {
        for (bool io : {false, true}) {
            rt.run(rig.cpu, t, io);
            ref.interpret(t, io);
            EXPECT_EQ(rig.state(), ref.state());
        }
    }
    EXPECT_EQ(rig.log, ref.log);
}

}  // namespace
}  // namespace korvane::recomp::test
