/*
 * Writes registers of the on-chip peripheral block by offset and compares what reads back with
 * their forced bits, write masks and reset values. Most tests go through w and r, which reach a
 * register wherever the block is mapped. The later ones use the CPU's port and memory accessors
 * instead, so they also cover address decoding and byte lanes. Chip select writes are checked
 * twice, in the register and in the call recorded in chip_calls.
 */
#include <gtest/gtest.h>

#include "tests/cpu/i186_periph_fixture.h"

namespace korvane::i186::test {
namespace {

using I186BlockTest = PeriphTest;

TEST_F(I186BlockTest, ChipSelectWritesStoreForcedBitsAndReportThem) {
    struct Case {
        int offset;
        int reg;
        uint16_t value;
        uint16_t stored;
    };
    // Writing zero shows the bits forced to one, writing 0xFFFF those forced to zero. For LMCS
    // these are 0x0038 and the top two bits, so any value is stored as (value & 0x3FFF) | 0x38.
    const Case cases[] = {
        {0xA0, kChipUmcs, 0x0000, 0xC038}, {0xA0, kChipUmcs, 0xFFFF, 0xFFFF},
        {0xA2, kChipLmcs, 0xFFFF, 0x3FFF}, {0xA2, kChipLmcs, 0x0000, 0x0038},
        {0xA4, kChipPacs, 0x0200, 0x0238}, {0xA6, kChipMmcs, 0x8000, 0x81F8},
        {0xA8, kChipMpcs, 0x0040, 0x8078},
    };
    for (const Case& c : cases) {
        // Clearing the log for each row lets the size check prove one callback per write.
        chip_calls.clear();
        w(c.offset, c.value);
        EXPECT_EQ(r(c.offset), c.stored) << "offset " << c.offset;
        ASSERT_EQ(chip_calls.size(), 1u);
        EXPECT_EQ(chip_calls[0], (ChipSelectCall{c.reg, c.stored})) << "offset " << c.offset;
    }
}

TEST_F(I186BlockTest, ChipSelectsChangeWithoutACallbackOrBus) {
    bus.chip_select = nullptr;
    w(0xA4, 0x1000);
    EXPECT_EQ(r(0xA4), 0x1038);
    // Even with no bus attached, the register must take the value and its forced bits.
    cpu.bus = nullptr;
    w(0xA8, 0);
    EXPECT_EQ(r(0xA8), 0x8038);
    EXPECT_TRUE(chip_calls.empty());
}

TEST_F(I186BlockTest, ResetValues) {
    EXPECT_EQ(r(kRelocation), 0x20FF);
    EXPECT_EQ(r(0xA0), 0xFFFB);
    for (int offset : {kTimerCtl, kDma0Ctl, kDma1Ctl, kInt0Ctl, kInt1Ctl, kInt2Ctl, kInt3Ctl}) {
        EXPECT_EQ(r(offset), 0x000F) << "offset " << offset;
    }
    // All ones is the latest possible time, meaning that no peripheral event is scheduled.
    EXPECT_EQ(cpu.next_event, ~uint64_t{0});

    // These writes move the registers away from their reset values, so that the second reset shows
    // which are restored and which survive. LMCS should keep 0x123C.
    w(0xA2, 0x1234);
    w(kRelocation, 0x1234);
    w(dma_reg(0, 8), 77);
    w(dma_reg(0, 0xA), 0x1000);
    cpu.dma[0].drq = 1;
    w(kTimerCtl, 0);
    cpu.reset();
    EXPECT_EQ(r(kRelocation), 0x20FF);
    EXPECT_EQ(r(kTimerCtl), 0x000F);
    EXPECT_EQ(r(0xA2), (0x1234 & 0x3FC7) | 0x38) << "LMCS survives a reset";
    EXPECT_EQ(cpu.dma[0].count, 77) << "DMA counts survive a reset";
    EXPECT_EQ(cpu.dma[0].control, 0);
    EXPECT_EQ(cpu.dma[0].drq, 0);
}

TEST_F(I186BlockTest, RegisterWriteMasks) {
    struct Case {
        int offset;
        uint16_t value;
        uint16_t read_back;
    };
    const Case cases[] = {
        {0x20, 0xFFFF, 0x00F8}, {kPriorityMask, 0xFFFF, 0x0007}, {kInService, 0xFFFF, 0x00FF},
        {kTimerCtl, 0xFFFF, 0x000F}, {kDma0Ctl, 0xFFFF, 0x000F}, {kDma1Ctl, 0xFFFF, 0x000F},
        {kInt0Ctl, 0xFFFF, 0x007F}, {kInt1Ctl, 0xFFFF, 0x007F}, {kInt2Ctl, 0xFFFF, 0x001F},
        {kInt3Ctl, 0xFFFF, 0x001F}, {kRelocation, 0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        w(c.offset, c.value);
        EXPECT_EQ(r(c.offset), c.read_back) << "offset " << c.offset;
    }
}

TEST_F(I186BlockTest, UnknownAndReadOnlyRegisters) {
    for (int offset : {0x00, 0x1E, 0x40, 0x64, 0x68, 0x90, 0xAA, 0xBE, 0xCC, 0xE0, 0xFC}) {
        w(offset, 0xFFFF);
        EXPECT_EQ(r(offset), 0) << "offset " << offset;
    }
    w(kPollStatus, 0xFFFF);
    w(kPoll, 0xFFFF);
    EXPECT_EQ(r(kPollStatus), 0);
    EXPECT_EQ(r(kEoi), 0);
    // Offset 0x64 is in the list above, so 0xFFFF has already been written there and must not have
    // reached max_b.
    EXPECT_EQ(cpu.timers[2].max_b, 0) << "timer 2 has no max count B";
}

TEST_F(I186BlockTest, ByteWriteThroughTheCpuZeroesTheOtherHalf) {
    cpu.io_wr8(0xFFFE, 0x12);
    // The byte write replaces the whole register: the upper half of the reset value 0x20FF is
    // lost, not kept.
    EXPECT_EQ(cpu.relocation, 0x0012);
}

TEST_F(I186BlockTest, OddByteWriteThroughTheCpuLandsInTheHighHalf) {
    cpu.io_wr8(0xFF53, 0x12);  // timer 0 max count A, high byte
    EXPECT_EQ(cpu.timers[0].max_a, 0x1200);
}

TEST_F(I186BlockTest, MemoryMappedBlockFollowsTheRelocationRegister) {
    // Bit 12 selects memory space and the low bits give the base in units of 256 bytes: 0x123 *
    // 0x100 = 0x12300.
    w(kRelocation, 0x1000 | 0x0123);  // memory space at 0x12300
    cpu.cpu_wr16(0x12300 + 0x52, 0x4321);
    EXPECT_EQ(cpu.timers[0].max_a, 0x4321);
    EXPECT_EQ(cpu.cpu_rd16(0x12300 + 0x52), 0x4321);
    // The block hides the RAM beneath it, so the write must not reach both.
    EXPECT_EQ(ram[0x12352], 0);
    cpu.io_wr16(0xFF52, 0x1111);  // no longer in I/O space
    EXPECT_EQ(cpu.timers[0].max_a, 0x4321);
    ASSERT_EQ(port_writes.size(), 1u);
    EXPECT_EQ(port_writes[0].port, 0xFF52);
}

}  // namespace
}  // namespace korvane::i186::test
