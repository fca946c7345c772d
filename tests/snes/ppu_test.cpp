/*
 * Checks the picture unit's register side: what writes leave in memory and address counters, and
 * what reads give back. Most checks are small scripts held in a table, and one parameterised test
 * plays each script from its first step to its last on its own Ppu, so a step relies on the state
 * left by the steps before it. Looking straight at the unit's fields between accesses pins down
 * when a change happens, not just the end result. Three plain tests at the end cover state that no
 * script step can look at.
 */
#include "snes/ppu.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace korvane::snes {
namespace {

// One step of a register script: a write, a read with its expected result, or
// a look at the state in between.
struct Op {
    char kind;   // w write, r read, b vblank_start, V vram word, O oam byte, C cgram byte,
                 // R reg16, o oam_addr, p vram_addr, a vram_address(), c cgram_addr
    int a = 0;   // register or index
    // For reads this supplies the bits the register does not drive: with 0x7F stored as a colour's
    // high byte, an open-bus byte of 0x80 makes the read return 0xFF.
    int v = 0;   // value written, or the open-bus byte of a read
    int expect = 0;
    // Beam position handed to read(), used only by read steps. Latching at h 1300 gives a
    // horizontal count of 1300 / 4 = 325 = 0x145, so the low read is 0x45 and the next one carries
    // the ninth bit.
    int line = 0;
    int h = 0;
};

struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<Op> ops;
};

Op w(int reg, int v) { return {'w', reg, v}; }
// Takes the expected value before the open-bus byte, the reverse of Op's field order, so that the
// byte can be left out when it is zero.
Op r(int reg, int expect, int mdr = 0) { return {'r', reg, mdr, expect}; }
Op at(char kind, int index, int expect) { return {kind, index, 0, expect}; }
Op is(char kind, int expect) { return {kind, 0, 0, expect}; }

// Expected numbers follow from the bits. Remap mode 1 turns 0x21 (001 00001) into 00001 001 =
// 0x09. OAM addresses count bytes, so word 0x110 appears as 0x220, and 0x3FE lands in the 32-byte
// high table at 512 + 30 = 542. In the multiply, 0xFFFF is -1, and -1 x 2 = -2 reads back as FE FF
// FF.
const Case kCases[] = {
    {"vmain80_advances_after_high_byte",
     {w(0x15, 0x80), w(0x16, 0), w(0x17, 0), w(0x18, 0x34), is('p', 0), w(0x19, 0x12),
      at('V', 0, 0x1234), is('p', 1)}},
    {"vmain00_advances_after_low_byte",
     {w(0x15, 0x00), w(0x16, 0), w(0x17, 0), w(0x18, 0x34), is('p', 1), w(0x19, 0x12),
      at('V', 0, 0x0034), at('V', 1, 0x1200), is('p', 1)}},
    {"vmain_steps_32_and_128",
     {w(0x15, 0x81), w(0x16, 0), w(0x17, 0), w(0x19, 0), is('p', 32), w(0x15, 0x82), w(0x19, 0),
      is('p', 160), w(0x15, 0x83), w(0x19, 0), is('p', 288)}},
    {"remap_mode1_0021_reaches_0009",
     {w(0x15, 0x84), w(0x16, 0x21), w(0x17, 0), is('a', 0x0009), w(0x18, 0xAA), w(0x19, 0xBB),
      at('V', 0x0009, 0xBBAA)}},
    {"remap_modes_2_and_3",
     {w(0x15, 0x08), w(0x16, 0x47), w(0x17, 0x81), is('a', 0x003D), w(0x15, 0x0C), is('a', 0x023A)}},
    {"remap_mode0_masks_to_15_bits",
     {w(0x15, 0x80), w(0x16, 0x05), w(0x17, 0x80), is('a', 0x0005), w(0x18, 1), w(0x19, 2),
      at('V', 5, 0x0201)}},
    {"vmadd_prefetches_and_read_refills_before_advancing",
     {w(0x15, 0x80), w(0x16, 5), w(0x17, 0), w(0x18, 0x34), w(0x19, 0x12), w(0x18, 0x78),
      w(0x19, 0x56), w(0x15, 0x00), w(0x16, 5), w(0x17, 0), r(0x39, 0x34), is('p', 6),
      r(0x39, 0x34), r(0x3A, 0x56), is('p', 7), r(0x39, 0x78), is('p', 8)}},
    {"vram_high_read_refills_when_vmain_bit7_set",
     {w(0x15, 0x80), w(0x16, 9), w(0x17, 0), w(0x18, 0xCD), w(0x19, 0xAB), w(0x16, 9),
      r(0x39, 0xCD), is('p', 9), r(0x3A, 0xAB), is('p', 10)}},
    {"oamaddh_keeps_low_address_bits",
     {w(0x03, 0x01), w(0x02, 0x10), is('o', 0x220), w(0x03, 0x00), is('o', 0x020)}},
    {"oamdata_even_write_waits_for_odd",
     {w(0x02, 0), w(0x03, 0), w(0x04, 0x11), at('O', 0, 0), is('o', 1), w(0x04, 0x22),
      at('O', 0, 0x11), at('O', 1, 0x22), is('o', 2)}},
    {"oamdata_high_table_direct_and_wrap",
     {w(0x02, 0xFF), w(0x03, 0x01), is('o', 0x3FE), w(0x04, 0xAA), at('O', 542, 0xAA),
      w(0x04, 0xBB), at('O', 543, 0xBB), is('o', 0), w(0x02, 0x10), w(0x03, 0x01),
      w(0x04, 0xCC), at('O', 512, 0xCC)}},
    {"oamdataread_low_and_high_table",
     {w(0x02, 0), w(0x03, 0), w(0x04, 0x11), w(0x04, 0x22), w(0x02, 0), r(0x38, 0x11),
      r(0x38, 0x22), is('o', 2), w(0x02, 0x00), w(0x03, 0x01), w(0x04, 0x5A), w(0x02, 0x10),
      w(0x03, 0x01), r(0x38, 0x5A), is('o', 0x221)}},
    {"cgdata_twice_clears_bit7_and_reads_open_bus",
     {w(0x21, 0), w(0x22, 0xFF), at('C', 0, 0), w(0x22, 0xFF), at('C', 0, 0xFF),
      at('C', 1, 0x7F), is('c', 2), w(0x21, 0), r(0x3B, 0xFF), r(0x3B, 0x7F, 0x00),
      w(0x21, 0), r(0x3B, 0xFF, 0x00), r(0x3B, 0xFF, 0x80)}},
    {"cgram_address_wraps",
     {w(0x21, 0xFF), w(0x22, 0x01), w(0x22, 0x02), is('c', 0), at('C', 510, 1), at('C', 511, 2)}},
    {"bg1hofs_takes_bits_from_previous_value",
     {w(0x0D, 0xFF), at('R', 0x0D, 0xFF00), w(0x0D, 0x03), at('R', 0x0D, 0x03FF)}},
    {"bgvofs_and_shared_scroll_latch",
     {w(0x10, 0x34), w(0x10, 0x12), at('R', 0x10, 0x1234), w(0x11, 0x07), at('R', 0x11, 0x0710)}},
    {"mode7_multiply",
     {w(0x1B, 0xFF), w(0x1B, 0xFF), w(0x1C, 0x02), at('R', 0x1B, 0xFFFF), r(0x34, 0xFE),
      r(0x35, 0xFF), r(0x36, 0xFF)}},
    {"mode7_multiply_positive",
     {w(0x1B, 0x00), w(0x1B, 0x40), w(0x1C, 0x7F), r(0x34, 0x00), r(0x35, 0xC0), r(0x36, 0x1F)}},
    {"write_only_registers_read_open_bus",
     {w(0x18, 0x11), r(0x18, 0x5A, 0x5A), r(0x00, 0xA5, 0xA5), r(0x33, 0x3C, 0x3C)}},
    {"ophct_low_high_low",
     {{'r', 0x37, 0x77, 0x77, 100, 1300}, r(0x3C, 0x45, 0xFF), r(0x3C, 0xFF, 0xFE),
      r(0x3C, 0x45), r(0x3D, 100), r(0x3D, 0x00)}},
    {"stat78_reports_latch_once_and_restarts_sequences",
     {{'r', 0x37, 0, 0, 261, 1300}, r(0x3C, 0x45), r(0x3D, 0x05), r(0x3F, 0x62, 0x20),
      r(0x3F, 0x02), r(0x3C, 0x45), r(0x3D, 0x05), r(0x3D, 0x01)}},
    {"stat77",
     {r(0x3E, 0x11, 0xFF), r(0x3E, 0x01, 0xEF)}},
    {"forced_blank_keeps_oam_address_at_vblank",
     {w(0x02, 0x10), w(0x04, 0), w(0x00, 0x80), {'b'}, is('o', 0x21), w(0x00, 0x0F), {'b'},
      is('o', 0x20)}},
};

class PpuCase : public ::testing::TestWithParam<Case> {};

TEST_P(PpuCase, Script) {
    auto ppu = std::make_unique<Ppu>();
    int step = 0;
    for (const Op& op : GetParam().ops) {
        // Names the failing step, counted from 0. A failed EXPECT does not stop the script, so
        // later failures may only follow from the first.
        SCOPED_TRACE(::testing::Message() << "op " << step++ << " '" << op.kind << "' " << std::hex << op.a);
        switch (op.kind) {
        case 'w': ppu->write(static_cast<uint8_t>(op.a), static_cast<uint8_t>(op.v)); break;
        case 'r':
            // A read is an action as well as a check: it can advance an address, refill the VRAM
            // buffer or flip a low/high sequence, so removing one changes the steps after it.
            EXPECT_EQ(ppu->read(static_cast<uint8_t>(op.a), static_cast<uint8_t>(op.v), op.line, op.h),
                      op.expect);
            break;
        case 'b': ppu->vblank_start(); break;
        case 'V': EXPECT_EQ(ppu->vram[op.a], op.expect); break;
        case 'O': EXPECT_EQ(ppu->oam[op.a], op.expect); break;
        case 'C': EXPECT_EQ(ppu->cgram[op.a], op.expect); break;
        case 'R': EXPECT_EQ(ppu->reg16[op.a], op.expect); break;
        case 'o': EXPECT_EQ(ppu->oam_addr, op.expect); break;
        case 'p': EXPECT_EQ(ppu->vram_addr, op.expect); break;
        // The address after remapping, while 'p' looks at the plain counter.
        case 'a': EXPECT_EQ(ppu->vram_address(), op.expect); break;
        case 'c': EXPECT_EQ(ppu->cgram_addr, op.expect); break;
        default: FAIL() << "unknown op";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, PpuCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ppu, EveryWrittenByteStaysInRegs) {
    auto ppu = std::make_unique<Ppu>();
    // The XOR keeps each value nonzero and different from the others, so a lost or misplaced byte
    // shows. Checking only after all the writes also catches one register overwriting another.
    for (int reg = 0; reg < 64; ++reg) ppu->write(static_cast<uint8_t>(reg), static_cast<uint8_t>(reg ^ 0xA5));
    for (int reg = 0; reg < 64; ++reg) EXPECT_EQ(ppu->regs[reg], reg ^ 0xA5) << reg;
    // Register numbers above $3F fold onto the low six bits.
    ppu->write(0x40 | 0x05, 0x07);
    // The slot held 0x05 ^ 0xA5 = 0xA0 until now, so 0x07 can only come from the folded write.
    EXPECT_EQ(ppu->regs[0x05], 0x07);
}

TEST(Ppu, OamAddressHighBitStaysWithPriorityRotation) {
    auto ppu = std::make_unique<Ppu>();
    ppu->write(0x02, 0x10);
    // Bit 0 selects the upper part of OAM, giving (0x100 | 0x10) x 2 = 0x220; bit 7 must not leak
    // into the address.
    ppu->write(0x03, 0x81);
    EXPECT_EQ(ppu->oam_addr, 0x220);
    EXPECT_EQ(ppu->oam_reload, 0x220);
    EXPECT_EQ(ppu->regs[0x03], 0x81);
}

TEST(Ppu, ColdataComponents) {
    auto ppu = std::make_unique<Ppu>();
    // The top three bits choose blue, green and red, and the low five are the level: 0xE5 is 111
    // 00101, so all three become 5.
    ppu->write(0x32, 0xE5);
    EXPECT_EQ(ppu->fixed_r, 5);
    EXPECT_EQ(ppu->fixed_g, 5);
    EXPECT_EQ(ppu->fixed_b, 5);
    // 0x3F is 001 11111: red alone goes to 31, and the unselected components must keep their 5.
    ppu->write(0x32, 0x3F);
    EXPECT_EQ(ppu->fixed_r, 31);
    EXPECT_EQ(ppu->fixed_g, 5);
    EXPECT_EQ(ppu->fixed_b, 5);
}

}  // namespace
}  // namespace korvane::snes
