// The 80186 additions and the instruction details fixed for this core.
#include <gtest/gtest.h>

#include "tests/cpu/i186_fixture.h"

namespace korvane::i186::test {
namespace {

TEST(I186Ops, PushaPushesTheOriginalSpAndPopaSkipsIt) {
    Rig rig;
    // Each register gets a distinct value, so a wrong push order would show. SP's 0x5550 is then
    // replaced, because the test needs a known stack top.
    for (int r = 0; r < 8; ++r) rig.cpu.regs[r] = static_cast<uint16_t>(0x1110 * (r + 1));
    rig.cpu.regs[kSP] = 0x1000;
    rig.load({0x60, 0x61});
    EXPECT_EQ(rig.step(), 68u);
    // Eight words take 16 bytes: 0x1000 - 0x10 = 0x0FF0.
    EXPECT_EQ(rig.cpu.regs[kSP], 0x0FF0);
    // Lowest address first: DI SI BP SP BX DX CX AX.
    const uint16_t expected[8] = {0x8880, 0x7770, 0x6660, 0x1000, 0x4440, 0x3330, 0x2220, 0x1110};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.stack_word(i), expected[i]) << i;

    rig.poke16(Rig::linear(0x2000, 0x0FF6), 0xBEEF);  // the saved SP slot is skipped
    // Clearing the registers makes sure that the values checked below come from the stack. SP has
    // to stay, since POPA reads through it.
    for (int r = 0; r < 8; ++r) {
        if (r != kSP) rig.cpu.regs[r] = 0;
    }
    EXPECT_EQ(rig.step(), 83u);
    EXPECT_EQ(rig.cpu.regs[kSP], 0x1000);
    for (int r = 0; r < 8; ++r) {
        if (r != kSP) {
            EXPECT_EQ(rig.cpu.regs[r], 0x1110 * (r + 1)) << r;
        }
    }
}

TEST(I186Ops, BoundTrapsOnlyOutsideTheSignedRange) {
    struct Case {
        uint16_t value, lower, upper;
        bool trap;
    };
    // Both bounds are inclusive and compared as signed words. 0xFFFF is -1 and falls below 0,
    // while 0xFFFE is -2 and lies within -16 to 16. In the last row 0x8000 is -32768, just one
    // below the lower bound of -32767.
    const Case cases[] = {
        {5, 0, 10, false},           {10, 0, 10, false},         {0, 0, 10, false},
        {11, 0, 10, true},           {0xFFFF, 0, 10, true},      {0xFFFE, 0xFFF0, 0x0010, false},
        {0x8000, 0x8001, 0x7FFF, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.cpu.regs[kAX] = c.value;
        rig.poke16(Rig::linear(0x4000, 0x0200), c.lower);
        rig.poke16(Rig::linear(0x4000, 0x0202), c.upper);
        rig.load({0x62, 0x06, 0x00, 0x02});  // BOUND AX, [0200]
        // The clock count is the same whether or not the trap is taken.
        EXPECT_EQ(rig.step(), 33u);
        if (c.trap) {
            EXPECT_TRUE(rig.at_handler(5)) << c.value;
            EXPECT_EQ(rig.stack_word(0), Rig::kCodeIp + 4);  // the next instruction
        } else {
            EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp + 4) << c.value;
        }
    }
}

TEST(I186Ops, EnterBuildsNestedFramesAndLeaveUnwinds) {
    struct Case {
        uint8_t level;
        uint32_t clocks;
    };
    // Level 0 only saves BP, level 1 also pushes the new frame pointer, and level 3 copies two
    // display words between those steps. The override test below expects 36 clocks for level 2, so
    // the extra copied word at level 3 accounts for 16 more.
    for (const Case& c : {Case{0, 15}, Case{1, 25}, Case{3, 52}}) {
        Rig rig;
        rig.cpu.regs[kBP] = 0x0F00;
        rig.poke16(Rig::linear(0x2000, 0x0EFE), 0xAAAA);  // [BP-2]
        rig.poke16(Rig::linear(0x2000, 0x0EFC), 0xBBBB);  // [BP-4]
        rig.load({0xC8, 0x20, 0x00, c.level, 0xC9});       // ENTER 0x20, level; LEAVE
        EXPECT_EQ(rig.step(), c.clocks) << int{c.level};
        // Saving the old BP is the first push, so the new frame pointer is 0x1000 - 2, whatever
        // the level.
        const uint16_t frame = 0x0FFE;
        EXPECT_EQ(rig.cpu.regs[kBP], frame);
        EXPECT_EQ(rig.peek16(Rig::linear(0x2000, frame)), 0x0F00);
        uint16_t sp = frame;
        // ENTER copies level - 1 words from below the old BP, here those at 0x0EFE and 0x0EFC, in
        // that order.
        if (c.level == 3) {
            EXPECT_EQ(rig.peek16(Rig::linear(0x2000, frame - 2)), 0xAAAA);
            EXPECT_EQ(rig.peek16(Rig::linear(0x2000, frame - 4)), 0xBBBB);
            sp = static_cast<uint16_t>(sp - 4);
        }
        if (c.level > 0) {
            sp = static_cast<uint16_t>(sp - 2);
            EXPECT_EQ(rig.peek16(Rig::linear(0x2000, sp)), frame);
        }
        // The local area is reserved below everything pushed. For level 3 that is 0x0FFE - 4 - 2 -
        // 0x20 = 0x0FD8, for level 0 it is 0x0FDE.
        EXPECT_EQ(rig.cpu.regs[kSP], sp - 0x20);

        // LEAVE takes SP from BP and then pops BP, so it needs neither the level nor the size of
        // the locals to get back to 0x1000.
        EXPECT_EQ(rig.step(), 8u);
        EXPECT_EQ(rig.cpu.regs[kBP], 0x0F00);
        EXPECT_EQ(rig.cpu.regs[kSP], 0x1000);
    }
}

TEST(I186Ops, ImulImmediateSetsCarryAndOverflowFromTheWholeProduct) {
    struct Case {
        // The list only refers to its bytes. Those written in the braces of cases live as long as
        // that array, which covers the loop.
        std::initializer_list<uint8_t> code;
        uint16_t bx, result;
        bool overflow;
        uint32_t clocks;
    };
    // The flags tell whether the signed product fits in 16 bits. 300 * 200 = 60000 fits an
    // unsigned word but exceeds 32767, so it overflows. -32768 * -1 = 32768 overflows too,
    // although the stored word equals the input, while -16384 * 2 = -32768 just fits.
    const Case cases[] = {
        {{0x69, 0xC3, 0xFD, 0xFF}, 100, 0xFED4, false, 25},  // IMUL AX, BX, -3
        {{0x69, 0xC3, 0xC8, 0x00}, 300, 0xEA60, true, 25},   // 300 * 200
        {{0x6B, 0xC3, 0xFF}, 0x8000, 0x8000, true, 22},      // -32768 * -1
        {{0x6B, 0xC3, 0x02}, 0xC000, 0x8000, false, 22},     // -16384 * 2
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.cpu.regs[kBX] = c.bx;
        rig.cpu.zero_val = 0;  // ZF set: the two-operand forms leave it
        rig.load(c.code);
        EXPECT_EQ(rig.step(), c.clocks);
        EXPECT_EQ(rig.cpu.regs[kAX], c.result);
        EXPECT_EQ(rig.cf(), c.overflow);
        EXPECT_EQ(rig.of(), c.overflow);
        EXPECT_TRUE(rig.zf());
    }
}

TEST(I186Ops, ImulByteFlagsFollowTheSignExtension) {
    struct Case {
        uint8_t al, cl;
        uint16_t ax;
        bool significant;
    };
    // CF and OF are set when AH is more than the sign extension of AL. -1 * 1 gives 0xFFFF, where
    // AH only repeats the sign. 64 * 2 and -128 * -1 both give 0x0080, whose AL alone would read
    // as -128, so AH is significant.
    for (const Case& c : {Case{0xFF, 1, 0xFFFF, false}, Case{64, 2, 0x0080, true}, Case{0x80, 0xFF, 0x0080, true}}) {
        Rig rig;
        rig.al() = c.al;
        rig.cl() = c.cl;
        rig.load({0xF6, 0xE9});  // IMUL CL
        EXPECT_EQ(rig.step(), 25u);
        EXPECT_EQ(rig.cpu.regs[kAX], c.ax);
        EXPECT_EQ(rig.cf(), c.significant);
        EXPECT_EQ(rig.of(), c.significant);
    }
}

TEST(I186Ops, IdivRefusesTheMostNegativeQuotient) {
    struct Case {
        std::initializer_list<uint8_t> code;
        uint16_t ax, dx, divisor;
        bool fault;
        uint16_t ax_out, dx_out;
    };
    // A quotient of -128 or -32768 faults even though it would fit the register, so the smallest
    // accepted quotients are -127 and -32767. The rows come in pairs around that limit.
    const Case cases[] = {
        {{0xF6, 0xF9}, 0xFF80, 0, 1, true, 0, 0},                // -128 / 1
        {{0xF6, 0xF9}, 0xFF81, 0, 1, false, 0x0081, 0},          // -127 / 1
        {{0xF6, 0xF9}, 0x0007, 0, 0, true, 0, 0},                // divide by 0
        {{0xF6, 0xF9}, 0xFFF9, 0, 2, false, 0xFFFD, 0},          // -7 / 2 = -3 rem -1
        {{0xF7, 0xF9}, 0x0000, 0x8000, 0xFFFF, true, 0, 0},      // 0x80000000 / -1
        {{0xF7, 0xF9}, 0x8000, 0xFFFF, 1, true, 0, 0},           // -32768 / 1
        {{0xF7, 0xF9}, 0x8001, 0xFFFF, 1, false, 0x8001, 0},     // -32767 / 1
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.cpu.regs[kAX] = c.ax;
        rig.cpu.regs[kDX] = c.dx;
        rig.cpu.regs[kCX] = c.divisor;
        rig.load(c.code);
        // Opcode 0xF7 divides DX:AX and leaves the remainder in DX. 0xF6 divides AX alone, ignores
        // DX and leaves the remainder in AH.
        const bool word = *c.code.begin() == 0xF7;
        // A refused division is charged the same clocks as a completed one.
        EXPECT_EQ(rig.step(), word ? 53u : 44u);
        if (c.fault) {
            EXPECT_TRUE(rig.at_handler(0)) << std::hex << c.ax;
            // The pushed IP is past the two-byte instruction, so returning from the handler does
            // not repeat the division.
            EXPECT_EQ(rig.stack_word(0), Rig::kCodeIp + 2);
        } else {
            // For the byte form this one comparison covers both results: -7 / 2 gives AL = 0xFD
            // and AH = 0xFF, hence 0xFFFD.
            EXPECT_EQ(rig.cpu.regs[kAX], c.ax_out) << std::hex << c.ax;
            if (word) {
                EXPECT_EQ(rig.cpu.regs[kDX], c.dx_out);
            }
        }
    }
}

TEST(I186Ops, ShiftCountsAreMaskedToFiveBits) {
    struct Case {
        std::initializer_list<uint8_t> code;
        uint16_t ax_in, cx;
        uint16_t ax_out;
        bool carry;
        uint32_t clocks;
    };
    // Counted forms cost 5 clocks plus the masked count: 3 gives 8, 33 becomes 1 and gives 6, 32
    // becomes 0 and gives 5. Rotates are charged for the masked count, not for its effect: ROL AL,
    // 9 moves the bits like a rotate by 1 yet costs 14. RCL AL, 9 goes once round the nine bits of
    // CF and AL, so both return unchanged. CF is the last bit shifted out: 0x31 << 3 is 0x188,
    // leaving 0x88 with carry.
    const Case cases[] = {
        {{0xC0, 0xE0, 0x03}, 0x0031, 0, 0x0088, true, 8},        // SHL AL, 3
        {{0xC1, 0xE8, 0x21}, 0x0003, 0, 0x0001, true, 6},        // SHR AX, 33 -> 1
        {{0xC0, 0xE0, 0x20}, 0x00FF, 0, 0x00FF, false, 5},       // SHL AL, 32 -> 0: nothing changes
        {{0xC1, 0xF8, 0x04}, 0x8010, 0, 0xF801, false, 9},       // SAR AX, 4
        {{0xC0, 0xC0, 0x09}, 0x0081, 0, 0x0003, true, 14},       // ROL AL, 9
        {{0xD3, 0xE0}, 0x0001, 0x0021, 0x0002, false, 6},        // SHL AX, CL=33 -> 1
        {{0xD2, 0xD0}, 0x0080, 0x0009, 0x0080, false, 14},       // RCL AL, 9 (CF clear)
        {{0xD0, 0xF0}, 0x0040, 0, 0x0080, false, 2},             // reg 6 is SHL
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.cpu.regs[kAX] = c.ax_in;
        rig.cpu.regs[kCX] = c.cx;
        // A known clear CF lets the zero-count row show that the flag is left alone, and gives RCL
        // a defined bit to rotate in.
        rig.cpu.carry_val = 0;
        rig.load(c.code);
        EXPECT_EQ(rig.step(), c.clocks) << std::hex << c.ax_in;
        EXPECT_EQ(rig.cpu.regs[kAX], c.ax_out) << std::hex << c.ax_in;
        EXPECT_EQ(rig.cf(), c.carry) << std::hex << c.ax_in;
    }
}

TEST(I186Ops, ShiftOverflowOnlyFromTheSingleBitForms) {
    Rig rig;
    rig.al() = 0x40;
    rig.cpu.over_val = 0;
    rig.load({0xD0, 0xE0, 0xC0, 0xE0, 0x01});  // SHL AL,1 ; SHL AL,imm 1
    rig.step();
    EXPECT_TRUE(rig.of());  // sign bit changed
    // Shifting 0 cannot change the sign, so OF would be cleared here if the counted form computed
    // it. Staying set shows that it is left over from the first shift.
    rig.al() = 0x00;
    rig.step();
    EXPECT_TRUE(rig.of());  // counted form leaves OF
}

TEST(I186Ops, InsAndOutsUseThePortInDxAndTheStringRegisters) {
    struct Access {
        uint16_t port, value, mask;
    };
    struct Ports {
        std::vector<Access> in, out;
    } ports;
    Rig rig;
    // The port callbacks capture nothing and find their log through ctx, so it is pointed at ports
    // instead of the Rig. Code and data accesses go on using the mapped RAM.
    rig.bus.ctx = &ports;
    rig.bus.in16 = [](void* ctx, uint16_t port, uint16_t mask) -> uint16_t {
        static_cast<Ports*>(ctx)->in.push_back({port, 0, mask});
        // The two halves differ, so the byte that INSB stores tells which lane it was taken from.
        return 0xA55A;
    };
    rig.bus.out16 = [](void* ctx, uint16_t port, uint16_t value, uint16_t mask) {
        static_cast<Ports*>(ctx)->out.push_back({port, value, mask});
    };
    rig.cpu.regs[kDX] = 0x0101;
    rig.cpu.regs[kDI] = 0x0010;
    rig.cpu.regs[kSI] = 0x0020;
    rig.poke16(Rig::linear(0x4000, 0x0020), 0x1234);
    rig.load({0x6C, 0x6F});  // INSB ; OUTSW
    EXPECT_EQ(rig.step(), 10u);
    ASSERT_EQ(ports.in.size(), 1u);
    // The bus sees even ports only. Port 0x0101 becomes 0x0100 with the mask selecting the upper
    // byte.
    EXPECT_EQ(ports.in[0].port, 0x0100);
    EXPECT_EQ(ports.in[0].mask, 0xFF00);
    EXPECT_EQ(rig.ram[Rig::linear(0x5000, 0x0010)], 0xA5);  // the high lane of the odd port
    EXPECT_EQ(rig.cpu.regs[kDI], 0x0011);

    EXPECT_EQ(rig.step(), 9u);
    // The low byte 0x34 belongs to port 0x0101 and goes out as 0x3400 on the upper lane of 0x0100.
    // The high byte 0x12 belongs to 0x0102 and uses the lower lane there.
    ASSERT_EQ(ports.out.size(), 2u);  // a word at an odd port: two byte lanes
    EXPECT_EQ(ports.out[0].port, 0x0100);
    EXPECT_EQ(ports.out[0].value, 0x3400);
    EXPECT_EQ(ports.out[0].mask, 0xFF00);
    EXPECT_EQ(ports.out[1].port, 0x0102);
    EXPECT_EQ(ports.out[1].value, 0x0012);
    EXPECT_EQ(ports.out[1].mask, 0x00FF);
    EXPECT_EQ(rig.cpu.regs[kSI], 0x0022);
}

TEST(I186Ops, RepInswFillsMemoryDownwardWithDf) {
    Rig rig;
    rig.bus.in16 = [](void*, uint16_t port, uint16_t) -> uint16_t { return port; };
    rig.cpu.regs[kDX] = 0x0040;
    rig.cpu.regs[kCX] = 3;
    rig.cpu.regs[kDI] = 0x0100;
    rig.cpu.dir_flag = 1;
    rig.load({0xF3, 0x6D});
    // The prefix and all three repetitions finish within one step, because the budget of 1000
    // clocks is ample: 2 for the prefix and 10 for each word.
    EXPECT_EQ(rig.step(), 2u + 3 * 10);
    EXPECT_EQ(rig.cpu.regs[kCX], 0);
    // With DF set, DI drops by 2 after each word, ending one word below the last one written:
    // 0x0100 - 6 = 0x00FA.
    EXPECT_EQ(rig.cpu.regs[kDI], 0x00FA);
    for (uint16_t off : {0x0100, 0x00FE, 0x00FC}) EXPECT_EQ(rig.peek16(Rig::linear(0x5000, off)), 0x0040);
}

TEST(I186Ops, AliasesAndUndefinedForms) {
    {  // 0x82 computes as 0x80: 0x80 + 0x80 = 0 with carry
        Rig rig;
        rig.al() = 0x80;
        rig.load({0x82, 0xC0, 0x80});
        EXPECT_EQ(rig.step(), 4u);
        EXPECT_EQ(rig.al(), 0);
        EXPECT_TRUE(rig.cf());
        EXPECT_TRUE(rig.zf());
    }
    {  // 0x63-0x67 are JAE, JE, JNE, JBE, JA
        Rig rig;
        rig.cpu.carry_val = 0;
        rig.load({0x63, 0x10});
        EXPECT_EQ(rig.step(), 13u);
        // The displacement counts from the end of the two-byte instruction, so 2 + 0x10 = 0x12.
        // With CF clear, JAE is taken.
        EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp + 0x12);
    }
    {  // 0x0F: invalid opcode, 10 clocks
        Rig rig;
        rig.load({0x0F});
        EXPECT_EQ(rig.step(), 10u);
        EXPECT_TRUE(rig.at_handler(6));
        EXPECT_EQ(rig.stack_word(0), Rig::kCodeIp + 1);
    }
    {  // MOV CS, AX traps; MOV ES, AX loads
        Rig rig;
        rig.cpu.regs[kAX] = 0x1234;
        rig.load({0x8E, 0xC8});
        EXPECT_EQ(rig.step(), 2u);
        EXPECT_TRUE(rig.at_handler(6));
        Rig other;
        other.cpu.regs[kAX] = 0x1234;
        other.load({0x8E, 0xC0});
        other.step();
        EXPECT_EQ(other.cpu.sregs[kES], 0x1234);
    }
    {  // 0xFE /7 reads and does nothing, for no clocks
        Rig rig;
        rig.load({0xFE, 0xF8});
        // An instruction charged nothing still makes the step return 1, as AAM by zero does
        // further down.
        EXPECT_EQ(rig.step(), 1u);
        EXPECT_EQ(rig.cpu.ip, Rig::kCodeIp + 2);
        EXPECT_EQ(rig.cpu.regs[kAX], 0);
    }
    {  // 0xD6: AL from CF
        Rig rig;
        rig.cpu.carry_val = 1;
        rig.load({0xD6});
        EXPECT_EQ(rig.step(), 3u);
        EXPECT_EQ(rig.al(), 0xFF);
    }
    {  // LEA with a register operand stores the previous offset
        Rig rig;
        rig.load({0x8B, 0x07, 0x8D, 0xD8});  // MOV AX, [BX] ; LEA BX, AX
        rig.cpu.regs[kBX] = 0x0042;
        rig.step();
        // BX is cleared after the load has used it, so 0x0042 can only come back from the offset
        // remembered from the MOV.
        rig.cpu.regs[kBX] = 0;
        rig.step();
        EXPECT_EQ(rig.cpu.regs[kBX], 0x0042);
    }
}

TEST(I186Ops, PushImmediateSignExtendsTheByteForm) {
    Rig rig;
    // The byte form still pushes a whole word: 0xFE becomes 0xFFFE and 0x7F becomes 0x007F. Three
    // pushes therefore lower SP by 6.
    rig.load({0x68, 0x34, 0x12, 0x6A, 0xFE, 0x6A, 0x7F});
    EXPECT_EQ(rig.step(), 14u);
    EXPECT_EQ(rig.stack_word(0), 0x1234);
    EXPECT_EQ(rig.step(), 14u);
    EXPECT_EQ(rig.stack_word(0), 0xFFFE);
    rig.step();
    EXPECT_EQ(rig.stack_word(0), 0x007F);
    EXPECT_EQ(rig.cpu.regs[kSP], 0x1000 - 6);
}

TEST(I186Ops, EnterCopiesDisplayWordsThroughASegmentOverride) {
    Rig rig;
    rig.cpu.regs[kBP] = 0x0F00;
    rig.poke16(Rig::linear(0x5000, 0x0EFE), 0x5555);  // ES:[BP-2]
    rig.poke16(Rig::linear(0x2000, 0x0EFE), 0xAAAA);  // SS:[BP-2]
    rig.load({0x26, 0xC8, 0x00, 0x00, 0x02});           // ES: ENTER 0, 2
    // The segment prefix takes a step of its own, unlike REP before INSW, so ENTER runs in the
    // second step.
    rig.step();
    EXPECT_EQ(rig.step(), 36u);
    // The override changes only where the display word is read from. The pushes still go to SS:
    // old BP at 0x0FFE, the copied word at 0x0FFC and the new frame pointer at 0x0FFA.
    EXPECT_EQ(rig.peek16(Rig::linear(0x2000, 0x0FFC)), 0x5555);
    EXPECT_EQ(rig.peek16(Rig::linear(0x2000, 0x0FFA)), 0x0FFE);
}

TEST(I186Ops, PushSpPushesTheDecrementedValue) {
    Rig rig;
    rig.load({0x54, 0xFF, 0xF4});  // PUSH SP ; PUSH SP through 0xFF /6
    EXPECT_EQ(rig.step(), 10u);
    // SP is lowered before it is read, so the stored word equals its own address, 0x1000 - 2.
    // PUSHA differs in storing the value from before its pushes.
    EXPECT_EQ(rig.stack_word(0), 0x0FFE);
    rig.step();
    EXPECT_EQ(rig.stack_word(0), 0x0FFC);
}

TEST(I186Ops, AaaAndAasCarryIntoAh) {
    struct Case {
        uint8_t opcode;
        uint16_t ax_in, ax_out;
        bool adjusted;
    };
    // AAA adds 6 to AX as a whole, then 1 to AH, and keeps the low four bits of AL: 0x00FB + 6 =
    // 0x0101, which becomes 0x0201. AAS mirrors this: 0x0203 - 6 = 0x01FD, AH drops to 0 and AL
    // keeps 0x0D.
    const Case cases[] = {
        {0x37, 0x00FB, 0x0201, true},  // AL + 6 carries out of AL into AH
        {0x37, 0x0105, 0x0105, false},
        {0x3F, 0x0203, 0x000D, true},  // AL < 6: the borrow reaches AH as well
        {0x3F, 0x020C, 0x0106, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.cpu.regs[kAX] = c.ax_in;
        rig.cpu.aux_val = c.ax_in == 0x0203;  // 3 <= 9: adjust only because AF is set
        rig.load({c.opcode});
        rig.step();
        EXPECT_EQ(rig.cpu.regs[kAX], c.ax_out) << std::hex << c.ax_in;
        EXPECT_EQ(rig.cf(), c.adjusted);
    }
}

TEST(I186Ops, AamByZeroRaisesTheDivideInterruptForNoClocks) {
    Rig rig;
    rig.al() = 0x23;
    rig.load({0xD4, 0x00});
    EXPECT_EQ(rig.step(), 1u);
    EXPECT_TRUE(rig.at_handler(0));
    Rig other;
    other.al() = 0x23;
    other.load({0xD4, 0x0A});
    EXPECT_EQ(other.step(), 19u);
    // AAM divides AL by its immediate byte: 0x23 is 35, so AH gets 3 and AL gets 5.
    EXPECT_EQ(other.cpu.regs[kAX], 0x0305);
}

TEST(I186Ops, FlagsWordKeepsItsFixedBits) {
    Rig rig;
    rig.cpu.expand_flags(0x0000);
    // Bit 1 and bits 12 to 15 read as 1 even after writing zero. Bits 3 and 5 read as 0 even after
    // writing ones, which gives 0xFFD7.
    EXPECT_EQ(rig.cpu.compress_flags(), 0xF002);
    rig.cpu.expand_flags(0xFFFF);
    EXPECT_EQ(rig.cpu.compress_flags(), 0xFFD7);
    rig.ah() = 0x00;
    rig.load({0x9E, 0x9C});  // SAHF keeps bits 8-15; PUSHF
    rig.step();
    rig.step();
    // The upper byte is still 0xFF from the second expand_flags, while AH = 0 cleared the low byte
    // down to its fixed bit 1.
    EXPECT_EQ(rig.stack_word(0), 0xFF02);
}

}  // namespace
}  // namespace korvane::i186::test
