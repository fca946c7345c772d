// The step budget, REP restart, idling (HLT, WAIT, jmp $), interrupt
// acceptance, shadows, single step and DMA arbitration.
#include <gtest/gtest.h>

#include "tests/cpu/i186_fixture.h"

namespace korvane::i186::test {
namespace {

// The controller hands out this type (below 32) when INTR is acknowledged.
void request_intr(Rig& rig, uint8_t type) {
    // Bit 15 goes in along with the type, so type 14 hex is stored as 8014. The status is written
    // before the line rises, so the type is already in place when the processor sees the request.
    rig.cpu.poll_status = static_cast<uint16_t>(0x8000 | type);
    rig.cpu.set_int_line(true);
}

// The budget of 100 pays 2 clocks for the prefix and 14 for each of 7 bytes. The instruction is
// unfinished, so IP goes back to the F3 while CX, SI and DI keep their progress, and the next step
// pays the 2 again. After 142 such steps 6 bytes are left; the last step copies them and only then
// moves IP past the instruction.
TEST(I186Step, RepMovsbRestartsAtTheBudget) {
    Rig rig;
    rig.cpu.regs[kCX] = 1000;
    for (int i = 0; i < 1000; ++i) rig.ram[Rig::linear(0x4000, static_cast<uint16_t>(i))] = static_cast<uint8_t>(i);
    rig.load({0xF3, 0xA4, 0x90});
    EXPECT_EQ(rig.step(100), 100u);  // 2 + 14 * 7
    EXPECT_EQ(rig.cpu.regs[kCX], 993);
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp);
    EXPECT_EQ(rig.cpu.regs[kSI], 7);
    EXPECT_EQ(rig.step(100), 100u);  // the prefix clocks are charged again
    EXPECT_EQ(rig.cpu.regs[kCX], 986);
    while (rig.cpu.regs[kCX] != 0) rig.step(100);
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp + 2);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(rig.ram[Rig::linear(0x5000, static_cast<uint16_t>(i))], static_cast<uint8_t>(i)) << i;
    }
}

// A segment prefix in front takes a step of its own and leaves prefix_pending set. In the second
// step six elements bring the cost to 2 + 84 = 86, still below 98, so a seventh runs and the step
// ends at 100. IP must go back to the 26 and not to the F3: the override is cleared on the way
// out, and a restart at the F3 would read the rest from DS.
TEST(I186Step, RepRestartReturnsToTheSegmentPrefix) {
    Rig rig;
    rig.cpu.regs[kCX] = 1000;
    rig.load({0x26, 0xF3, 0xA4});  // ES: REP MOVSB
    EXPECT_EQ(rig.step(100), 2u);
    EXPECT_EQ(rig.cpu.prefix_pending, 1);
    EXPECT_EQ(rig.step(98), 100u);  // 7 iterations overrun the 98 left by 2
    EXPECT_EQ(rig.cpu.regs[kCX], 993);
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp);
    EXPECT_EQ(rig.cpu.prefix_pending, 0);
    EXPECT_EQ(rig.cpu.override_active, 0);
}

// With the override behind the REP both prefixes belong to one step, 2 + 2 clocks, then 14 for
// each of two elements. Source and destination overlap by one byte: the first element copies
// offset 0 to 1, the second copies that new byte from 1 to 2. The 77 at offset 2 therefore shows
// that elements move one after the other.
TEST(I186Step, RepWithASegmentPrefixAfterItChargesTwoMore) {
    Rig rig;
    rig.cpu.regs[kCX] = 2;
    rig.cpu.regs[kDI] = 1;
    rig.ram[Rig::linear(0x5000, 0)] = 0x77;  // source at ES:SI with the override
    rig.load({0xF3, 0x26, 0xA4});
    EXPECT_EQ(rig.step(), 4u + 2 * 14);
    EXPECT_EQ(rig.ram[Rig::linear(0x5000, 1)], 0x77);  // copied within ES
    EXPECT_EQ(rig.ram[Rig::linear(0x5000, 2)], 0x77);
    EXPECT_EQ(rig.cpu.prefix_pending, 0);
}

// A zero count stores nothing, so DI stays where it was, yet IP passes both bytes. Were IP put
// back as for a spent budget, the program would never leave the instruction.
TEST(I186Step, RepWithZeroCountChargesOnlyThePrefix) {
    Rig rig;
    rig.load({0xF3, 0xAB});
    EXPECT_EQ(rig.step(), 2u);
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp + 2);
    EXPECT_EQ(rig.cpu.regs[kDI], 0);
}

// The F3 becomes a step of its own, 2 clocks and one byte, and the division after it runs as if it
// stood alone: 10 hex divided by 2 is 8. An 8086 would give the negated quotient for this
// sequence, which is why the sign is checked.
TEST(I186Step, RepBeforeAnotherOpcodeIsDropped) {
    Rig rig;
    rig.cpu.regs[kAX] = 0x0010;
    rig.cpu.regs[kCX] = 0x0002;
    rig.load({0xF3, 0xF7, 0xF9});  // REP IDIV CX
    EXPECT_EQ(rig.step(), 2u);
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp + 1);
    EXPECT_EQ(rig.step(), 53u);
    EXPECT_EQ(rig.cpu.regs[kAX], 8);  // not negated
}

// The first three pairs are equal and the fourth differs, so four elements run at 22 clocks each
// and CX goes from 10 to 6. The differing element is still counted. IP moves on although CX is not
// zero, because the comparison and not the budget ended the loop. X is 58 hex and Y is 59, hence
// the borrow.
TEST(I186Step, RepeCmpsbStopsAfterTheDifferingElement) {
    Rig rig;
    const char a[] = "abcXef", b[] = "abcYef";
    for (int i = 0; i < 6; ++i) {
        rig.ram[Rig::linear(0x4000, static_cast<uint16_t>(i))] = static_cast<uint8_t>(a[i]);
        rig.ram[Rig::linear(0x5000, static_cast<uint16_t>(i))] = static_cast<uint8_t>(b[i]);
    }
    rig.cpu.regs[kCX] = 10;
    rig.load({0xF3, 0xA6});
    EXPECT_EQ(rig.step(), 2u + 4 * 22);
    EXPECT_EQ(rig.cpu.regs[kCX], 6);
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp + 2);
    EXPECT_FALSE(rig.zf());
    EXPECT_TRUE(rig.cf());  // 'X' - 'Y' borrows
}

// Two reasons to stop fall on the same element: the match at offset 2 and the end of the budget.
// The match must win. Putting IP back would resume the scan at offset 3 with CX at 47, and the ZF
// of the match would be lost to the next comparison.
TEST(I186Step, RepneScasbEndingAtTheBudgetOnAMatchCompletes) {
    Rig rig;
    rig.ram[Rig::linear(0x5000, 2)] = 0x42;
    rig.al() = 0x42;
    rig.cpu.regs[kCX] = 50;
    rig.load({0xF2, 0xAE});
    EXPECT_EQ(rig.step(47), 47u);  // 2 + 15 * 3 uses the budget exactly as the match is found
    EXPECT_EQ(rig.cpu.regs[kCX], 47);
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp + 2);
    EXPECT_TRUE(rig.zf());
}

TEST(I186Step, IntLineRisingDuringRepEndsTheLoop) {
    Rig rig;
    // With no memory behind this range the stores go to write8, which lets the test act in the
    // middle of the instruction, at its first element.
    rig.bus.map_write(0x50000, 0x1000, nullptr);
    rig.bus.write8 = [](void* ctx, uint32_t, uint8_t) {
        Rig& r = *static_cast<Rig*>(ctx);
        r.cpu.set_int_line(true);
    };
    rig.cpu.regs[kCX] = 100;
    rig.load({0xF3, 0xAA});
    // One element runs and the loop stops with 99 to go, IP back on the prefix, so that the
    // request can be looked at between two steps. The test never sets int_flag: the line alone is
    // enough to end the loop, whether or not the interrupt can be taken.
    EXPECT_EQ(rig.step(), 2u + 10);
    EXPECT_EQ(rig.cpu.regs[kCX], 99);
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp);
}

// now() inside a callback must give the time reached so far, without the clocks the running
// instruction has yet to charge. From 1000 the ES prefix leads to 1002, where the MOV writes; its
// 9 clocks lead to 1011. REP adds 2 before its first store at 1013, and the next two follow 10
// apart, at 1023 and 1033.
TEST(I186Step, CallbacksSeeTheTimeBeforeTheInstructionsOwnClocks) {
    struct Probe {
        Rig* rig;
        std::vector<uint64_t> times;
    };
    Rig rig;
    Probe probe{&rig, {}};
    // The bus now hands its callbacks the probe in place of the rig, so write8 below has to cast
    // ctx to Probe.
    rig.bus.ctx = &probe;
    rig.bus.map_write(0x50000, 0x1000, nullptr);
    rig.bus.write8 = [](void* ctx, uint32_t, uint8_t) {
        Probe& p = *static_cast<Probe*>(ctx);
        p.times.push_back(p.rig->cpu.now());
    };
    rig.cpu.regs[kCX] = 3;
    rig.load({0x26, 0xA2, 0x00, 0x00, 0xF3, 0xAA});  // ES: MOV [0], AL ; REP STOSB
    rig.cpu.cycles = 1000;
    rig.step();
    rig.step();
    rig.step();
    // The MOV charges its 9 clocks after its write; REP charges 2, then 10 per element.
    EXPECT_EQ(probe.times, (std::vector<uint64_t>{1002, 1011 + 2, 1011 + 12, 1011 + 22}));
    EXPECT_EQ(rig.cpu.cycles, 1011u + 32);
    // A frozen clock overrides the running one: now() gives 77 although cycles stands at 1043.
    rig.cpu.time_frozen = 1;
    rig.cpu.frozen_now = 77;
    EXPECT_EQ(rig.cpu.now(), 77u);
}

// A jump to itself is not run 71 times but charged in one go, in whole jumps of 14 clocks. Of 1000
// clocks the first jump leaves 986, which holds 70 more with 6 over, so the step takes 994. The
// step must not round up to the budget, or the time would differ from that of single jumps.
TEST(I186Step, JumpToItselfConsumesTheBudgetDownToARemainder) {
    Rig rig;
    rig.load({0xEB, 0xFE});
    EXPECT_EQ(rig.step(1000), 1000u - (1000 - 14) % 14);
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp);
    EXPECT_EQ(rig.step(10), 14u);  // too little left: one plain jump

    // Skipping ahead here would carry time past a request that is already active, so each pass
    // stays a separate step.
    Rig busy;  // an active interrupt line keeps it a plain jump
    busy.load({0xEB, 0xFE});
    busy.cpu.set_int_line(true);
    EXPECT_EQ(busy.step(1000), 14u);
}

// A step takes at most 40000000 hex clocks, however far the target is. The distance chosen here is
// 2 to the 32nd, whose low 32 bits are zero: a budget cut to 32 bits before the limit is applied
// would come out empty. Both counters must be back at 0 once the step is over.
TEST(I186Step, BudgetIsClampedAndReadAsASignedDistance) {
    Rig rig;
    rig.load({0xF4});  // HLT idles for the whole budget
    rig.cpu.target = rig.cpu.cycles + 0x100000000ull;
    EXPECT_EQ(rig.cpu.step(), 0x40000000u);
    EXPECT_EQ(rig.cpu.cycles, 0x40000000u);
    EXPECT_EQ(rig.cpu.icount, 0);
    EXPECT_EQ(rig.cpu.icount_start, 0);

    // Not running (target already reached): an idle stretch costs 1, and the
    // distance to "no event" is a large positive budget, not a negative one.
    rig.cpu.target = rig.cpu.cycles;
    EXPECT_EQ(rig.cpu.step(), 1u);
    EXPECT_EQ(rig.cpu.step_end, ~uint64_t{0});
    EXPECT_EQ(rig.cpu.running, 0);
}

// step() runs one instruction even when the target lies 100 clocks in the past. It never declines
// to run, so a caller that wants to stop at the target has to compare cycles with it before each
// call.
TEST(I186Step, InstructionRunsEvenWithoutBudget) {
    Rig rig;
    rig.cpu.cycles = 500;
    rig.load({0xB8, 0x34, 0x12});
    rig.cpu.target = 400;  // behind already
    EXPECT_EQ(rig.cpu.step(), 4u);
    EXPECT_EQ(rig.cpu.regs[kAX], 0x1234);
    EXPECT_EQ(rig.cpu.cycles, 504u);
}

// Reset sets CS, IP and the flags at once, but leaves the general registers and the time alone.
// While it is held, a step passes its whole budget without fetching, so IP stays 0.
TEST(I186Step, ResetHeldSkipsToTheStepEnd) {
    Rig rig;
    rig.cpu.regs[kAX] = 0x5555;
    rig.cpu.cycles = 77;
    rig.cpu.set_reset(true);
    EXPECT_EQ(rig.cpu.sregs[kCS], 0xFFFF);
    EXPECT_EQ(rig.cpu.ip, 0);
    EXPECT_EQ(rig.cpu.regs[kAX], 0x5555);  // general registers survive
    EXPECT_EQ(rig.cpu.cycles, 77u);
    EXPECT_EQ(rig.cpu.compress_flags(), 0xF002);
    EXPECT_EQ(rig.step(300), 300u);
    EXPECT_EQ(rig.cpu.ip, 0);
    rig.cpu.target = rig.cpu.cycles;
    EXPECT_EQ(rig.cpu.step(), 1u);  // not running: the provisional 1
    rig.cpu.set_reset(false);
    // FFFF:0000 is linear FFFF0, the first fetch after release. The NOP there takes 2 clocks and
    // moves IP to 1.
    rig.ram[0xFFFF0] = 0x90;
    EXPECT_EQ(rig.step(), 2u);
    EXPECT_EQ(rig.cpu.ip, 1);
}

// HLT uses up the budget of the step that runs it and of each later one until a request comes.
// Acceptance adds no clocks of its own: the step that wakes the processor costs just the 2 of the
// handler's first NOP. The pushed IP is the one after the HLT, so returning does not halt again.
TEST(I186Step, HaltIdlesUntilAnInterruptIsAccepted) {
    Rig rig;
    rig.cpu.int_flag = 1;
    rig.load({0xF4, 0x90});
    EXPECT_EQ(rig.step(500), 500u);
    EXPECT_EQ(rig.cpu.halted, 1);
    EXPECT_EQ(rig.step(300), 300u);
    rig.cpu.target = rig.cpu.cycles;
    EXPECT_EQ(rig.cpu.step(), 1u);  // not running: one clock at a time
    request_intr(rig, 0x14);
    EXPECT_EQ(rig.step(), 2u);  // the handler's NOP runs in the same step
    EXPECT_EQ(rig.cpu.halted, 0);
    EXPECT_TRUE(rig.at_handler(0x14, 1));
    EXPECT_EQ(rig.stack_word(0), Rig::kCodeIp + 1);
}

TEST(I186Step, HaltWithAPendingInterruptCostsTwoClocks) {
    Rig rig;
    rig.cpu.int_flag = 1;
    // Bit 0 of irq_lines is the INT line and bit 1 the NMI. Setting the fields directly has the
    // request pending before HLT starts, with irq_inhibit letting HLT itself run first. HLT then
    // costs 2 clocks instead of idling, and the next step takes the interrupt.
    rig.cpu.irq_lines = 1;
    rig.cpu.irq_inhibit = 1;  // held off for this boundary only
    rig.cpu.poll_status = 0x8014;
    rig.load({0xF4});
    EXPECT_EQ(rig.step(), 2u);
    EXPECT_EQ(rig.cpu.halted, 1);
    rig.step();
    EXPECT_EQ(rig.cpu.halted, 0);
    EXPECT_TRUE(rig.at_handler(0x14, 1));
}

// Unlike HLT, a WAIT that idles keeps IP on itself. The interrupt therefore pushes the address of
// the WAIT, and the IRET resumes the waiting instead of skipping it. Only with the TEST line set
// does the WAIT finish, in 6 clocks, and let IP move on.
TEST(I186Step, WaitIdlesWhileTestIsClear) {
    Rig rig;
    rig.cpu.test_line = 0;
    rig.cpu.int_flag = 1;
    rig.load({0x9B});
    EXPECT_EQ(rig.step(200), 200u);
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp);
    request_intr(rig, 0x15);  // still taken at the boundary
    rig.step(200);
    EXPECT_TRUE(rig.at_handler(0x15, 1));
    EXPECT_EQ(rig.stack_word(0), Rig::kCodeIp);
    EXPECT_EQ(rig.step(200), 36u);  // IRET back onto the WAIT
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp);
    EXPECT_EQ(rig.step(200), 200u);
    rig.cpu.test_line = 1;
    EXPECT_EQ(rig.step(200), 6u);
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp + 1);
}

TEST(I186Step, ShadowsHoldInterruptsForOneInstruction) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> code;
        uint16_t after;  // IP pushed when the interrupt is finally taken
    };
    const Case cases[] = {
        {"sti", {0xFB, 0x90, 0x90}, Rig::kCodeIp + 2},
        {"mov ss", {0x8E, 0xD0, 0x90, 0x90}, Rig::kCodeIp + 3},
        {"pop ss", {0x17, 0x90, 0x90}, Rig::kCodeIp + 2},
        {"lock", {0xF0, 0x90, 0x90}, Rig::kCodeIp + 2},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.cpu.int_flag = 1;
        // AX and the word on the stack both hold 2000, the stack segment already in use, so MOV SS
        // and POP SS load SS without moving the stack that the pushes go to.
        rig.cpu.regs[kAX] = 0x2000;
        rig.poke16(Rig::linear(0x2000, 0x1000), 0x2000);
        rig.load(c.code);
        // The first step runs the shadowing instruction and the request comes after it. The second
        // must still run the NOP behind it; the third takes the interrupt. MOV SS is two bytes
        // long, so its pushed IP is 3 past the start where the others have 2.
        rig.step();
        request_intr(rig, 0x16);
        rig.step();  // the following instruction runs first
        EXPECT_FALSE(rig.at_handler(0x16, 1)) << c.what;
        rig.step();
        EXPECT_TRUE(rig.at_handler(0x16, 1)) << c.what;
        EXPECT_EQ(rig.stack_word(0), c.after) << c.what;
    }
}

// The request arrives while the override waits for its instruction. Taking it there would part the
// two, and the MOV would read DS:0 instead of the 99 at ES:0. It is taken after the MOV, with IP
// past the whole four-byte sequence.
TEST(I186Step, NoInterruptBetweenASegmentPrefixAndItsInstruction) {
    Rig rig;
    rig.cpu.int_flag = 1;
    rig.load({0x26, 0xA1, 0x00, 0x00, 0x90});  // ES: MOV AX, [0]
    rig.ram[Rig::linear(0x5000, 0)] = 0x99;
    EXPECT_EQ(rig.step(), 2u);
    request_intr(rig, 0x17);
    EXPECT_EQ(rig.step(), 8u);
    EXPECT_EQ(rig.cpu.regs[kAX], 0x0099);  // the prefix still applied
    rig.step();
    EXPECT_TRUE(rig.at_handler(0x17, 1));
    EXPECT_EQ(rig.stack_word(0), Rig::kCodeIp + 4);
}

// An NMI raised while cycles is still 0 leaves nothing pending. After one step the same rise sets
// bit 1 of irq_lines and asks the running step to end early. It needs no int_flag, uses type 2,
// and its bit is cleared on acceptance so that one rise gives one interrupt.
TEST(I186Step, NmiIgnoresTimeZeroAndIfClear) {
    Rig rig;
    rig.load({0x90, 0x90, 0x90});
    rig.cpu.set_nmi(true);
    EXPECT_EQ(rig.cpu.irq_lines, 0u);
    rig.cpu.set_nmi(false);
    rig.step();
    rig.cpu.set_nmi(true);
    EXPECT_EQ(rig.cpu.irq_lines, 2u);
    EXPECT_EQ(rig.cpu.stop_early, 1);
    rig.step();
    EXPECT_TRUE(rig.at_handler(2, 1));
    EXPECT_EQ(rig.cpu.irq_lines, 0u);
}

// The instruction adds nothing to the count, yet the step reports 1, so time still advances. The
// stack words from the top are IP, CS and flags.
TEST(I186Step, IntThreeChargesNoClocks) {
    Rig rig;
    rig.load({0xCC});
    EXPECT_EQ(rig.step(), 1u);
    EXPECT_TRUE(rig.at_handler(3));
    EXPECT_EQ(rig.stack_word(0), Rig::kCodeIp + 1);
    EXPECT_EQ(rig.stack_word(2), 0xF002);
    EXPECT_EQ(rig.cpu.int_flag, 0);
}

// Type 0 pushes the address after the two-byte DIV, so a handler that just returns goes on with
// the next instruction instead of dividing again. The 29 clocks are charged even though no
// quotient is stored.
TEST(I186Step, DivideErrorChargesItsClocksAndPushesTheNextIp) {
    Rig rig;
    rig.cpu.regs[kAX] = 0x1000;
    rig.load({0xF6, 0xF1});  // DIV CL with CL = 0
    EXPECT_EQ(rig.step(), 29u);
    EXPECT_TRUE(rig.at_handler(0));
    EXPECT_EQ(rig.stack_word(0), Rig::kCodeIp + 2);
    EXPECT_EQ(rig.stack_word(1), Rig::kCodeSeg);
}

// The POPF that loads TF is not trapped itself: it only moves trap_state to 1. The NOP after it
// runs, and the third step takes type 1 with IP behind that NOP. Both trap fields are then clear,
// otherwise the handler would be single-stepped too.
TEST(I186Step, PopfWithTrapStepsOneInstruction) {
    Rig rig;
    rig.poke16(Rig::linear(0x2000, 0x1000), 0x0100);  // TF
    rig.load({0x9D, 0x90, 0x90});
    rig.step();
    EXPECT_EQ(rig.cpu.trap_state, 1);
    rig.step();
    EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp + 2);
    rig.step();
    EXPECT_TRUE(rig.at_handler(1, 1));
    EXPECT_EQ(rig.stack_word(0), Rig::kCodeIp + 2);
    EXPECT_EQ(rig.cpu.trap_flag, 0);
    EXPECT_EQ(rig.cpu.trap_state, 0);
}

// Bit 15 of the relocation register makes the coprocessor opcodes raise type 7. The prefix has
// already run as its own step, but the pushed IP must point at it, so that a handler can decode or
// repeat the instruction with its override.
TEST(I186Step, EscTrapReturnsToTheFirstPrefix) {
    Rig rig;
    rig.cpu.relocation |= 0x8000;
    rig.load({0x26, 0xD9, 0xC0});
    rig.step();
    EXPECT_EQ(rig.step(), 1u);
    EXPECT_TRUE(rig.at_handler(7));
    EXPECT_EQ(rig.stack_word(0), Rig::kCodeIp);

    // Without that bit DF E0, which is FNSTSW AX, runs through and leaves all ones in AX.
    Rig plain;
    plain.load({0xDF, 0xE0});
    EXPECT_EQ(plain.step(), 2u);
    EXPECT_EQ(plain.cpu.regs[kAX], 0xFFFF);
}

// Each step makes one transfer, costs 1 clock and runs no instruction while a request is up. Bit 5
// of the control word is the priority. If both channels have it or neither does, they alternate
// starting with channel 1; if just one has it, that one wins for as long as its request stays up.
TEST(I186Step, DmaTransfersTakeTurnsUnlessOneChannelHasPriority) {
    struct Case {
        uint16_t priority0, priority1;
        int expected[4];
    };
    const Case cases[] = {
        {0, 0, {1, 0, 1, 0}},
        {0x20, 0x20, {1, 0, 1, 0}},
        {0x20, 0, {0, 0, 0, 0}},
        {0, 0x20, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.load({0x90, 0x90, 0x90, 0x90});
        for (int ch = 0; ch < 2; ++ch) {
            // memory to memory, source synchronised, started, counting down from 100
            rig.cpu.dma[ch].control =
                static_cast<uint16_t>(0x9042 | (ch ? c.priority1 : c.priority0));
            rig.cpu.dma[ch].source = 0x60000;
            rig.cpu.dma[ch].dest = 0x61000;
            rig.cpu.dma[ch].count = 100;
            rig.cpu.dma[ch].drq = 1;
        }
        for (int i = 0; i < 4; ++i) {
            const uint16_t before[2] = {rig.cpu.dma[0].count, rig.cpu.dma[1].count};
            EXPECT_EQ(rig.step(), 1u);
            // The channel is recognised by its count having changed; -1 means that nothing moved
            // and matches no expected value.
            const int moved = rig.cpu.dma[0].count != before[0] ? 0 : rig.cpu.dma[1].count != before[1] ? 1 : -1;
            EXPECT_EQ(moved, c.expected[i]) << i;
        }
        EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp);  // no instruction ran
    }
}

// The gap counts steps: two NOPs of 2 clocks bring it from 2 to 0 with the request waiting, and
// the third step makes the transfer instead of running the last NOP.
TEST(I186Step, DmaGapDelaysTheNextTransfer) {
    Rig rig;
    rig.load({0x90, 0x90, 0x90});
    rig.cpu.dma[0].control = 0x9042;
    rig.cpu.dma[0].count = 10;
    rig.cpu.dma[0].drq = 1;
    rig.cpu.dma_gap = 2;
    EXPECT_EQ(rig.step(), 2u);
    EXPECT_EQ(rig.step(), 2u);
    EXPECT_EQ(rig.cpu.dma[0].count, 10);
    EXPECT_EQ(rig.step(), 1u);
    EXPECT_EQ(rig.cpu.dma[0].count, 9);
}

TEST(I186Step, HaltedStepsCountTheDmaGapInClocks) {
    // Halted, the spacing counter counts one-clock steps, so a request
    // starts its transfer at the same time however far the budget reaches.
    Rig rig;
    rig.load({0xF4});
    rig.step();
    ASSERT_EQ(rig.cpu.halted, 1);
    rig.cpu.dma[0].control = 0x9042;
    rig.cpu.dma[0].count = 10;
    rig.cpu.dma[0].drq = 1;
    rig.cpu.dma_gap = 3;
    // An idle step would normally take all 1000 clocks. As long as the gap is not 0 it takes one,
    // so the gap of 3 lasts 3 clocks and the transfer comes in the fourth step.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.step(1000), 1u) << i;  // the last one brings it to 0
    EXPECT_EQ(rig.cpu.dma[0].count, 10);
    EXPECT_EQ(rig.step(1000), 1u);
    EXPECT_EQ(rig.cpu.dma[0].count, 9);
    // With the request still up the next step would transfer again; dropping it is what lets the
    // halted processor idle.
    rig.cpu.dma[0].drq = 0;
    EXPECT_EQ(rig.step(1000), 1000u);  // counter at 0: the whole budget idles again
}

}  // namespace
}  // namespace korvane::i186::test
