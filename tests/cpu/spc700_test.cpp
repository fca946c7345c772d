// SPC700 edge cases: DIV's two forms, ADDW's half carry, calls and BRK,
// conditional transfers, stores that read first, SLEEP, the order of
// every bus access, and the saved registers.
#include "cpu/spc700.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "machine/state_io.h"
#include "tests/machine/state_layout.h"

namespace korvane::spc700 {
namespace {

// One bus access without its value: the traces compare addresses, directions and order, while
// stored data is checked through the RAM.
struct Access {
    uint16_t address;
    char dir;
    bool operator==(const Access&) const = default;
};

// Flat RAM; one address can act as a read-clears register like a timer output.
struct Rig {
    // Bytes that a test does not set read as 0, which the instruction length test relies on for
    // its operands.
    uint8_t ram[0x10000] = {};
    std::vector<Access> log;
    // An address is at most FFFF, so -1 matches none and turns the effect off.
    int clear_on_read = -1;
    // The bus keeps a pointer to this rig, and the processor a pointer to the bus. A copied rig
    // would still work on the original's RAM and log, so each test builds its own in place.
    Bus bus{this, read, write};
    Cpu cpu;

    // The stack lies in page 1, so with sp at EF the first push lands on 01EF and the second on
    // 01EE. A psw of 02 has P clear, which puts the direct page at 0000.
    Rig() {
        cpu.bus = &bus;
        cpu.sp = 0xEF;
        cpu.psw = 0x02;
        cpu.pc = 0x0200;
    }
    // The value is fetched before the clearing, so the first read still sees it and a second read
    // gets 0. Opcode and operand fetches come through here as well and appear in the log.
    static uint8_t read(void* ctx, uint16_t a) {
        Rig* r = static_cast<Rig*>(ctx);
        r->log.push_back({a, 'r'});
        const uint8_t v = r->ram[a];
        if (a == r->clear_on_read) r->ram[a] = 0;
        return v;
    }
    static void write(void* ctx, uint16_t a, uint8_t v) {
        Rig* r = static_cast<Rig*>(ctx);
        r->log.push_back({a, 'w'});
        r->ram[a] = v;
    }
    // The bytes go to where pc points, and pc itself stays put. They are stored directly in RAM,
    // so loading leaves no entries in the log.
    void load(std::initializer_list<uint8_t> code) {
        uint16_t a = cpu.pc;
        for (uint8_t b : code) ram[a++] = b;
    }
};

// One instruction with the state before it and the state wanted after it. The registers, psw, pc,
// sp and cycles are compared in full; of the RAM only the addresses in want_ram are looked at, so
// a row with an empty list makes no claim about memory.
struct Case {
    const char* name;
    std::vector<uint8_t> code;
    uint8_t a, x, y, psw;
    std::vector<std::pair<uint16_t, uint8_t>> ram;
    uint8_t want_a, want_x, want_y, want_psw;
    uint16_t want_pc;
    uint8_t want_sp;
    int want_cycles;
    std::vector<std::pair<uint16_t, uint8_t>> want_ram;
};

// pc starts at 0x0200, sp at 0xEF.
const Case kCases[] = {
    {"div_ffff_by_1", {0x9E}, 0xFF, 0x01, 0xFF, 0x00, {},
     0x01, 0x01, 0xFE, kFlagV | kFlagH, 0x0201, 0xEF, 12, {}},
    {"div_by_zero_takes_second_form", {0x9E}, 0x34, 0x00, 0x12, 0x00, {},
     0xED, 0x00, 0x34, kFlagN | kFlagV | kFlagH, 0x0201, 0xEF, 12, {}},
    {"div_quotient_keeps_low_byte", {0x9E}, 0x34, 0x10, 0x12, 0x00, {},
     0x23, 0x10, 0x04, kFlagV | kFlagH, 0x0201, 0xEF, 12, {}},
    {"div_small_clears_v", {0x9E}, 100, 7, 0, 0x00, {},
     14, 7, 2, 0, 0x0201, 0xEF, 12, {}},
    {"addw_half_carry_from_bit_11", {0x7A, 0x10}, 0xFF, 0, 0x0F, 0x00, {{0x10, 0x01}, {0x11, 0x00}},
     0x00, 0, 0x10, kFlagH, 0x0202, 0xEF, 5, {}},
    {"addw_carry_from_bit_7_only", {0x7A, 0x10}, 0xFF, 0, 0x00, kFlagH, {{0x10, 0x01}, {0x11, 0x00}},
     0x00, 0, 0x01, 0x00, 0x0202, 0xEF, 5, {}},
    {"addw_signed_overflow_and_carry", {0x7A, 0x10}, 0x00, 0, 0x80, 0x00, {{0x10, 0x00}, {0x11, 0x80}},
     0x00, 0, 0x00, kFlagV | kFlagZ | kFlagC, 0x0202, 0xEF, 5, {}},
    {"subw_borrow", {0x9A, 0x10}, 0x00, 0, 0x00, 0x00, {{0x10, 0x01}, {0x11, 0x00}},
     0xFF, 0, 0xFF, kFlagN, 0x0202, 0xEF, 5, {}},
    {"cmpw_sets_only_nzc", {0x5A, 0x10}, 0x34, 0, 0x12, kFlagV | kFlagH, {{0x10, 0x34}, {0x11, 0x12}},
     0x34, 0, 0x12, kFlagV | kFlagH | kFlagZ | kFlagC, 0x0202, 0xEF, 4, {}},
    {"brk_pushes_three_sets_b_clears_i", {0x0F}, 0, 0, 0, 0x04, {{0xFFDE, 0x34}, {0xFFDF, 0x12}},
     0, 0, 0, kFlagB, 0x1234, 0xEC, 8, {{0x01EF, 0x02}, {0x01EE, 0x01}, {0x01ED, 0x04}}},
    {"cbne_taken", {0x2E, 0x10, 0x05}, 0x01, 0, 0, 0x00, {{0x10, 0x02}},
     0x01, 0, 0, 0x00, 0x0208, 0xEF, 7, {}},
    {"cbne_not_taken", {0x2E, 0x10, 0x05}, 0x02, 0, 0, 0x00, {{0x10, 0x02}},
     0x02, 0, 0, 0x00, 0x0203, 0xEF, 5, {}},
    {"cbne_dpx_taken", {0xDE, 0x10, 0xFE}, 0x01, 0x03, 0, 0x00, {{0x13, 0x02}},
     0x01, 0x03, 0, 0x00, 0x0201, 0xEF, 8, {}},
    {"dbnz_dp_to_zero_falls_through", {0x6E, 0x10, 0x10}, 0, 0, 0, 0x00, {{0x10, 0x01}},
     0, 0, 0, 0x00, 0x0203, 0xEF, 5, {{0x10, 0x00}}},
    {"dbnz_y_taken_keeps_flags", {0xFE, 0x02}, 0, 0, 0x05, kFlagZ, {},
     0, 0, 0x04, kFlagZ, 0x0204, 0xEF, 6, {}},
    {"bbs_taken", {0xE3, 0x10, 0x04}, 0, 0, 0, 0x00, {{0x10, 0x80}},
     0, 0, 0, 0x00, 0x0207, 0xEF, 7, {}},
    {"bra_always_4", {0x2F, 0x10}, 0, 0, 0, 0x00, {},
     0, 0, 0, 0x00, 0x0212, 0xEF, 4, {}},
    {"beq_not_taken_2", {0xF0, 0x10}, 0, 0, 0, 0x00, {},
     0, 0, 0, 0x00, 0x0202, 0xEF, 2, {}},
    {"tcall_3_vector_and_return", {0x31}, 0, 0, 0, 0x00, {{0xFFD8, 0x78}, {0xFFD9, 0x56}},
     0, 0, 0, 0x00, 0x5678, 0xED, 8, {{0x01EF, 0x02}, {0x01EE, 0x01}}},
    {"tcall_15_lowest_vector", {0xF1}, 0, 0, 0, 0x00, {{0xFFC0, 0x11}, {0xFFC1, 0x22}},
     0, 0, 0, 0x00, 0x2211, 0xED, 8, {}},
    {"pcall_upper_page", {0x4F, 0x40}, 0, 0, 0, 0x00, {},
     0, 0, 0, 0x00, 0xFF40, 0xED, 6, {{0x01EF, 0x02}, {0x01EE, 0x02}}},
    {"reti_pops_psw_then_pc", {0x7F}, 0, 0, 0, 0x00, {{0x01F0, 0xC3}, {0x01F1, 0x34}, {0x01F2, 0x12}},
     0, 0, 0, 0xC3, 0x1234, 0xF2, 6, {}},
    {"mul_flags_from_y", {0xCF}, 0x10, 0, 0x10, 0x00, {},
     0x00, 0, 0x01, 0x00, 0x0201, 0xEF, 9, {}},
    {"daa_after_9_plus_1", {0xDF}, 0x0A, 0, 0, 0x00, {},
     0x10, 0, 0, 0x00, 0x0201, 0xEF, 3, {}},
    {"daa_carry_adds_60", {0xDF}, 0x9A, 0, 0, 0x00, {},
     0x00, 0, 0, kFlagZ | kFlagC, 0x0201, 0xEF, 3, {}},
    {"das_without_carry", {0xBE}, 0x10, 0, 0, kFlagH, {},
     0xB0, 0, 0, kFlagN | kFlagH, 0x0201, 0xEF, 3, {}},
    {"xcn", {0x9F}, 0x1F, 0, 0, 0x00, {},
     0xF1, 0, 0, kFlagN, 0x0201, 0xEF, 5, {}},
    {"direct_page_one_with_p", {0xE4, 0x10}, 0, 0, 0, kFlagP, {{0x0110, 0x42}, {0x0010, 0x99}},
     0x42, 0, 0, kFlagP, 0x0202, 0xEF, 3, {}},
    {"dp_x_wraps_in_page", {0xF4, 0xFF}, 0, 0x02, 0, kFlagP, {{0x0101, 0x42}, {0x0001, 0x99}},
     0x42, 0x02, 0, kFlagP, 0x0202, 0xEF, 4, {}},
    {"dp_indirect_pointer_wraps_in_page_then_at_64k", {0xF7, 0xFF}, 0, 0, 0x01, 0x00, {{0x00FF, 0xFF}, {0x0000, 0xFF}},
     0xFF, 0, 0x01, kFlagN, 0x0202, 0xEF, 6, {}},
    {"abs_x_wraps_at_64k", {0xF5, 0xFF, 0xFF}, 0, 0x02, 0, 0x00, {{0x0001, 0x80}},
     0x80, 0x02, 0, kFlagN, 0x0203, 0xEF, 5, {}},
    {"tset1_sets_bits_flags_from_compare", {0x0E, 0x00, 0x30}, 0x01, 0, 0, 0x00, {{0x3000, 0x02}},
     0x01, 0, 0, kFlagN, 0x0203, 0xEF, 6, {{0x3000, 0x03}}},
    {"mov1_carry_into_bit", {0xCA, 0x00, 0x70}, 0, 0, 0, kFlagC, {{0x1000, 0x00}},
     0, 0, 0, kFlagC, 0x0203, 0xEF, 6, {{0x1000, 0x08}}},
    {"incw_carries_into_high", {0x3A, 0x10}, 0, 0, 0, 0x00, {{0x10, 0xFF}, {0x11, 0x7F}},
     0, 0, 0, kFlagN, 0x0202, 0xEF, 6, {{0x10, 0x00}, {0x11, 0x80}}},
    {"decw_borrows_from_high", {0x1A, 0x10}, 0, 0, 0, kFlagZ, {{0x10, 0x00}, {0x11, 0x01}},
     0, 0, 0, 0x00, 0x0202, 0xEF, 6, {{0x10, 0xFF}, {0x11, 0x00}}},
    {"sbc_is_adc_of_complement", {0xA8, 0x01}, 0x00, 0, 0, kFlagC, {},
     0xFF, 0, 0, kFlagN, 0x0202, 0xEF, 2, {}},
    {"mov_x_sp_sets_flags", {0x9D}, 0, 0x55, 0, 0x00, {},
     0, 0xEF, 0, kFlagN, 0x0201, 0xEF, 2, {}},
};

class Spc700Cases : public ::testing::TestWithParam<Case> {};

// Code goes in first and the row's own bytes second, so a ram entry could replace a code byte.
// Each row gets a new rig and exactly one step.
TEST_P(Spc700Cases, Run) {
    const Case& c = GetParam();
    Rig rig;
    uint16_t at = 0x0200;
    for (uint8_t b : c.code) rig.ram[at++] = b;
    for (const auto& [addr, v] : c.ram) rig.ram[addr] = v;
    rig.cpu.a = c.a;
    rig.cpu.x = c.x;
    rig.cpu.y = c.y;
    rig.cpu.psw = c.psw;
    const int cycles = rig.cpu.step();
    // For conditional transfers the count shows the path taken: CBNE on a direct page byte takes 5
    // cycles when it falls through and 7 when it branches.
    EXPECT_EQ(cycles, c.want_cycles);
    // DIV divides YA by X, and A can hold only the low eight bits: 1234 by 10 hex is 123 with rest
    // 4, so A is 23 and V marks the ninth bit. Once Y is at least twice X a second form applies.
    // For X = 0 it divides by 100 hex, giving 12 with rest 34; A becomes FF - 12 = ED and Y
    // becomes 34.
    EXPECT_EQ(rig.cpu.a, c.want_a);
    EXPECT_EQ(rig.cpu.x, c.want_x);
    EXPECT_EQ(rig.cpu.y, c.want_y);
    // Comparing the whole register also catches flags that should have been left alone, such as V
    // and H across CMPW. For ADDW, H comes from bit 11 of the word: 0FFF + 1 sets it, while 00FF +
    // 1, which carries only out of the low byte, clears an H that was set before.
    EXPECT_EQ(rig.cpu.psw, c.want_psw);
    // TCALL n takes its vector from FFDE - 2n: 3 gives FFD8 and 15 gives FFC0. Branch offsets
    // count from the end of the instruction, so CBNE at 0200 with offset 5 ends at 0203 + 5 =
    // 0208.
    EXPECT_EQ(rig.cpu.pc, c.want_pc);
    EXPECT_EQ(rig.cpu.sp, c.want_sp);
    for (const auto& [addr, v] : c.want_ram) EXPECT_EQ(rig.ram[addr], v) << "at " << addr;
}

// GoogleTest makes the row names part of the test names, so they have to be unique within the
// table and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Spc700Cases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// An instruction and its complete list of bus accesses, fetches included.
struct Trace {
    const char* name;
    std::vector<uint8_t> code;
    std::vector<Access> want;
};

// pc 0x0200, x = 0x05, y = 0x06, sp 0xEF, page 0.
const Trace kTraces[] = {
    {"mov_dp_a_reads_before_writing", {0xC4, 0x10}, {{0x0200, 'r'}, {0x0201, 'r'}, {0x0010, 'r'}, {0x0010, 'w'}}},
    {"mov_x_inc_a_writes_only", {0xAF}, {{0x0200, 'r'}, {0x0005, 'w'}}},
    {"mov_dp_dp_reads_source_before_destination_byte", {0xFA, 0x20, 0x30},
     {{0x0200, 'r'}, {0x0201, 'r'}, {0x0020, 'r'}, {0x0202, 'r'}, {0x0030, 'w'}}},
    {"or_dp_dp_fetches_both_bytes_first", {0x09, 0x20, 0x30},
     {{0x0200, 'r'}, {0x0201, 'r'}, {0x0202, 'r'}, {0x0020, 'r'}, {0x0030, 'r'}, {0x0030, 'w'}}},
    {"cmp_dp_dp_writes_nothing", {0x69, 0x20, 0x30},
     {{0x0200, 'r'}, {0x0201, 'r'}, {0x0202, 'r'}, {0x0020, 'r'}, {0x0030, 'r'}}},
    {"or_x_y_reads_y_first", {0x19}, {{0x0200, 'r'}, {0x0006, 'r'}, {0x0005, 'r'}, {0x0005, 'w'}}},
    {"cbne_reads_memory_before_displacement", {0x2E, 0x10, 0x00},
     {{0x0200, 'r'}, {0x0201, 'r'}, {0x0010, 'r'}, {0x0202, 'r'}}},
    {"dbnz_dp_writes_back_before_displacement", {0x6E, 0x10, 0x00},
     {{0x0200, 'r'}, {0x0201, 'r'}, {0x0010, 'r'}, {0x0010, 'w'}, {0x0202, 'r'}}},
    {"incw_low_then_high", {0x3A, 0x10},
     {{0x0200, 'r'}, {0x0201, 'r'}, {0x0010, 'r'}, {0x0010, 'w'}, {0x0011, 'r'}, {0x0011, 'w'}}},
    {"subw_reads_word_twice", {0x9A, 0x10},
     {{0x0200, 'r'}, {0x0201, 'r'}, {0x0010, 'r'}, {0x0011, 'r'}, {0x0010, 'r'}, {0x0011, 'r'}}},
    {"movw_dp_ya_reads_low_then_writes_both", {0xDA, 0x10},
     {{0x0200, 'r'}, {0x0201, 'r'}, {0x0010, 'r'}, {0x0010, 'w'}, {0x0011, 'w'}}},
    {"tcall_pushes_pch_first", {0x01}, {{0x0200, 'r'}, {0x01EF, 'w'}, {0x01EE, 'w'}, {0xFFDE, 'r'}, {0xFFDF, 'r'}}},
    {"call_pushes_after_operands", {0x3F, 0x00, 0x40},
     {{0x0200, 'r'}, {0x0201, 'r'}, {0x0202, 'r'}, {0x01EF, 'w'}, {0x01EE, 'w'}}},
    {"tclr1_reads_once", {0x4E, 0x00, 0x30}, {{0x0200, 'r'}, {0x0201, 'r'}, {0x0202, 'r'}, {0x3000, 'r'}, {0x3000, 'w'}}},
    {"asl_a_touches_only_the_opcode", {0x1C}, {{0x0200, 'r'}}},
};

class Spc700Traces : public ::testing::TestWithParam<Trace> {};

// The order matters because some addresses react to being read. MOV dp,A reads its target before
// writing it, MOV (X)+,A does not, and CBNE reads memory between its two operand bytes. A table of
// final values could not tell these apart.
TEST_P(Spc700Traces, BusOrder) {
    const Trace& t = GetParam();
    Rig rig;
    uint16_t at = 0x0200;
    for (uint8_t b : t.code) rig.ram[at++] = b;
    rig.cpu.x = 0x05;
    rig.cpu.y = 0x06;
    // A value other than 0 or 1 keeps DBNZ from reaching zero: 3 becomes 2 and the branch is
    // taken, with an offset of 0.
    rig.ram[0x10] = 0x03;
    rig.cpu.step();
    // The whole log is compared, so an access too many fails just like a missing or misplaced one.
    EXPECT_EQ(rig.log, t.want);
}

INSTANTIATE_TEST_SUITE_P(Table, Spc700Traces, ::testing::ValuesIn(kTraces),
                         [](const ::testing::TestParamInfo<Trace>& info) { return info.param.name; });

// SUBW reads its word twice, low and high and then both again, as the trace table shows. With
// ordinary RAM the two reads agree and nobody can tell which one feeds what; a register that
// changes between them separates the two uses.
TEST(Spc700, SubwTakesDifferenceFromFirstReadAndFlagsFromSecond) {
    // The low byte clears when read, as a timer output does: the first pair
    // is 0x0001, the second 0x0000.
    Rig rig;
    rig.load({0x9A, 0x10});
    rig.ram[0x10] = 0x01;
    rig.clear_on_read = 0x10;
    rig.cpu.a = 0x00;
    rig.cpu.y = 0x00;
    rig.cpu.step();
    // 0000 - 0001 is FFFF, so the difference comes from the first pair. Taken from the second
    // pair, both registers would be 0.
    EXPECT_EQ(rig.cpu.a, 0xFF);
    EXPECT_EQ(rig.cpu.y, 0xFF);
    // 0 - 0 borrows nothing: C and H set, no overflow; N from the difference.
    EXPECT_EQ(rig.cpu.psw, kFlagN | kFlagH | kFlagC);
}

// Both opcodes take 3 cycles and set stopped. From then on a step returns 2 cycles and does
// nothing else, so a caller that counts cycles still moves forward.
TEST(Spc700, SleepAndStopHaltForGood) {
    for (uint8_t op : {uint8_t{0xEF}, uint8_t{0xFF}}) {
        Rig rig;
        // The MOV A,#42 behind the opcode is there to be noticed: if the processor ever went on, A
        // and pc would change.
        rig.load({op, 0xE8, 0x42});
        EXPECT_EQ(rig.cpu.step(), 3);
        EXPECT_EQ(rig.cpu.stopped, 1);
        // The fetch of the opcode itself is dropped from the log, so whatever appears in it
        // afterwards was done while stopped.
        rig.log.clear();
        for (int i = 0; i < 100; ++i) EXPECT_EQ(rig.cpu.step(), 2);
        EXPECT_EQ(rig.cpu.pc, 0x0201);
        EXPECT_EQ(rig.cpu.a, 0);
        EXPECT_TRUE(rig.log.empty());
    }
}

// The operation numbers run OR, AND, EOR, CMP, ADC, SBC, and equal the top three bits of the
// matching opcodes: A8, SBC with an immediate, gives 5. No bus is attached, since alu() needs only
// its two operands and psw.
TEST(Spc700, AluOpsByNumber) {
    Cpu cpu;
    cpu.psw = 0;
    EXPECT_EQ(cpu.alu(0, 0x0F, 0xF0), 0xFF);
    EXPECT_EQ(cpu.alu(1, 0x0F, 0xF0), 0x00);
    EXPECT_TRUE(cpu.psw & kFlagZ);
    EXPECT_EQ(cpu.alu(2, 0xFF, 0x0F), 0xF0);
    EXPECT_TRUE(cpu.psw & kFlagN);
    // 10 - 20 borrows, which this processor shows as a clear C. The first operand comes back
    // unchanged, so a caller may store the result without a special case for CMP.
    EXPECT_EQ(cpu.alu(3, 0x10, 0x20), 0x10);  // CMP keeps the operand
    EXPECT_FALSE(cpu.psw & kFlagC);
    cpu.psw = kFlagC;
    // 7F + 0 + 1 is 80: a carry out of bit 3 sets H, and two non-negative operands with a negative
    // result set V. Nothing leaves bit 7, so the C that went in is gone from psw.
    EXPECT_EQ(cpu.alu(4, 0x7F, 0x00), 0x80);  // carry in, signed overflow
    EXPECT_EQ(cpu.psw, kFlagN | kFlagV | kFlagH);
    cpu.psw = kFlagC;
    // C set means no borrow coming in, so this is 80 - 1 = 7F. That is -128 - 1 in signed terms,
    // hence V, and C stays set because nothing was borrowed.
    EXPECT_EQ(cpu.alu(5, 0x80, 0x01), 0x7F);
    EXPECT_EQ(cpu.psw & (kFlagV | kFlagC), kFlagV | kFlagC);
}

// With zeroed RAM every displacement is 0, so each instruction that is not a
// jump, call or return ends right after its own bytes.
TEST(Spc700, InstructionLengthMatchesWhatStepConsumes) {
    for (int op = 0; op < 256; ++op) {
        // These opcodes load pc with an address that has nothing to do with their length: the
        // sixteen TCALLs in column 1, then BRK, the two JMPs, CALL, PCALL, RET and RETI.
        const bool transfers = (op & 0x0F) == 0x01 || op == 0x0F || op == 0x1F || op == 0x3F || op == 0x4F ||
                               op == 0x5F || op == 0x6F || op == 0x7F;
        if (transfers) continue;
        Rig rig;
        rig.ram[0x0200] = static_cast<uint8_t>(op);
        rig.cpu.step();
        // The length table and the decoder are kept in step here. Conditional branches can stay
        // in, because with an offset of 0 they end at the same address whether taken or not.
        EXPECT_EQ(rig.cpu.pc - 0x0200, instruction_length(static_cast<uint8_t>(op))) << "opcode " << op;
    }
}

// The registers' record: eight bytes in the order the sound unit's state
// has always held them, a round trip that resumes where it stopped, and the
// loads that must fail.
TEST(Spc700State, RecordLayoutAndRoundTrip) {
    Rig rig;
    rig.load({0xE8, 0x42, 0xCD, 0x13, 0xEF});  // MOV A,#$42 ; MOV X,#$13 ; SLEEP
    // One step runs the first MOV only, so the state is saved in mid-program with A loaded, X
    // still 0 and pc at 0202. Y, sp and psw then get different values, so that two fields changing
    // places would show up.
    rig.cpu.step();
    rig.cpu.y = 0x99;
    rig.cpu.sp = 0xC0;
    rig.cpu.psw = 0x21;
    const test::StateLayout layout = test::layout_of(rig.cpu);
    const char* names[] = {"a", "x", "y", "sp", "psw", "pc", "stopped"};
    // pc fills bytes 5 and 6, which is why stopped sits at 7 and seven fields make eight bytes.
    // Existing saved states depend on these positions.
    const size_t offsets[] = {0, 1, 2, 3, 4, 5, 7};
    ASSERT_EQ(layout.fields().size(), 7u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(layout.at(names[i]), offsets[i]) << names[i];

    StateIO save = StateIO::saver();
    rig.cpu.serialize(save);
    const std::vector<uint8_t> expected = {0x42, 0x00, 0x99, 0xC0, 0x21, 0x02, 0x02, 0x00};
    EXPECT_EQ(save.out, expected);

    Rig other;
    StateIO load = StateIO::loader(save.out.data(), save.out.size());
    other.cpu.serialize(load);
    ASSERT_TRUE(load.complete());
    EXPECT_EQ(other.cpu.a, 0x42);
    EXPECT_EQ(other.cpu.sp, 0xC0);
    EXPECT_EQ(other.cpu.pc, 0x0202);
    // The record holds registers only, so the program has to be copied separately; otherwise the
    // loaded processor would fetch a zero byte at 0202 instead of the second MOV.
    std::memcpy(other.ram, rig.ram, sizeof rig.ram);
    // Both processors take the same next step, which loads 13 into X. That the original and the
    // copy then agree shows that the record held what was needed to go on.
    other.cpu.step();
    rig.cpu.step();
    EXPECT_EQ(other.cpu.x, 0x13);
    EXPECT_EQ(other.cpu.stopped, rig.cpu.stopped);
    EXPECT_EQ(other.cpu.pc, rig.cpu.pc);
}

TEST(Spc700State, LoadsThatFail) {
    Rig rig;
    StateIO save = StateIO::saver();
    rig.cpu.serialize(save);
    // Inside this test the name Case means this local type and not the instruction table's.
    struct Case {
        const char* name;
        size_t size;
        uint8_t stopped;
        bool ok;
    };
    const Case cases[] = {
        {"running", 8, 0, true},
        {"stopped", 8, 1, true},
        {"stopped_not_a_flag", 8, 2, false},
        {"short_record", 7, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = save.out;
        // Byte 7 is the stopped field, a flag that may only be 0 or 1. It is written before the
        // resize because the seven-byte record no longer has that position.
        bytes[7] = c.stopped;
        bytes.resize(c.size);
        Rig target;
        StateIO load = StateIO::loader(bytes.data(), bytes.size());
        target.cpu.serialize(load);
        // serialize() reports nothing itself; a bad value or a record that ends too soon shows
        // only in complete(), so whoever loads a state has to ask for it afterwards.
        EXPECT_EQ(load.complete(), c.ok) << c.name;
    }
}

}  // namespace
}  // namespace korvane::spc700
