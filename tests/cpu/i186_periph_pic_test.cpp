/*
 * Checks how the interrupt controller picks, acknowledges and retires requests, with no
 * instructions executed. A test programs levels and masks, raises a source through the status
 * register, the request register or an external line, and then looks at the INTR line and the poll
 * status. inta_callback() stands for the CPU's acknowledge: it returns the vector type and marks
 * the source in service, and an EOI write later releases it. All three timers share one in-service
 * bit, while each DMA channel and INT line has its own.
 */
#include <gtest/gtest.h>

#include "tests/cpu/i186_periph_fixture.h"

namespace korvane::i186::test {
namespace {

using I186PicTest = PeriphTest;

constexpr uint16_t kLevelMode = 0x10;
constexpr uint16_t kCascade = 0x20;
constexpr uint16_t kNested = 0x40;

// 0xFD has a bit for each of the seven sources, with bit 1 unused. Priority mask 7 lets every
// level through, so the mask bits alone hold back the two requests raised here.
TEST_F(I186PicTest, ResetLeavesEverySourceMasked) {
    EXPECT_EQ(r(kMask), 0xFD);
    EXPECT_EQ(r(kPriorityMask), 7);
    w(kIntStatus, 1);
    cpu.external_int(0, 1);
    EXPECT_FALSE(intr());
    EXPECT_EQ(cpu.intr_out, 0);
}

TEST_F(I186PicTest, TimerInServiceBlocksUntilEoi) {
    w(kTimerCtl, 2);
    w(kIntStatus, 1);
    EXPECT_TRUE(intr());
    // Bit 15 says a request is waiting and the low bits carry its vector type, 8 for timer 0.
    EXPECT_EQ(r(kPollStatus), 0x8008);
    EXPECT_EQ(cpu.inta_callback(), 8);
    EXPECT_FALSE(intr());
    EXPECT_EQ(cpu.in_service, kIntTimer);
    EXPECT_EQ(cpu.int_status, 0) << "the acknowledged timer's status bit is cleared";

    // Timer 1 has its own type, 18, but shares the timer in-service bit, so it must wait for the
    // EOI to timer 0.
    w(kIntStatus, 2);  // timer 1 reaches max count meanwhile
    EXPECT_FALSE(intr());
    w(kEoi, 8);
    EXPECT_TRUE(intr());
    EXPECT_EQ(cpu.inta_callback(), 18);
}

TEST_F(I186PicTest, SameLevelSourcesComeInScanOrder) {
    w(kTimerCtl, 3);
    w(kDma0Ctl, 3);
    w(kDma1Ctl, 3);
    for (int offset : {kInt0Ctl, kInt1Ctl, kInt2Ctl, kInt3Ctl}) w(offset, 3);
    // DMA requests can be raised by software through bits 2 and 3 of the request register.
    w(kRequest, 0x0C);
    for (int line = 0; line < 4; ++line) cpu.external_int(line, 1);
    w(kIntStatus, 4);  // timer 2

    std::vector<int> order;
    // The loop ends although the four lines stay high, because in edge mode an acknowledged
    // request does not come back.
    while (intr()) {
        order.push_back(cpu.inta_callback());
        EXPECT_FALSE(intr()) << "the source in service holds its level";
        w(kEoi, 0x8000);
    }
    EXPECT_EQ(order, (std::vector<int>{19, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(cpu.in_service, 0);
}

TEST_F(I186PicTest, LowerLevelNumberWins) {
    w(kTimerCtl, 5);
    w(kInt1Ctl, 0);
    w(kIntStatus, 1);
    EXPECT_EQ(r(kPollStatus), 0x8008);
    // A better request replaces the one on offer until it is acknowledged: INT1 at level 0
    // displaces the timer at level 5, and the type goes from 8 to 13.
    cpu.external_int(1, 1);
    EXPECT_EQ(r(kPollStatus), 0x800D);
    EXPECT_EQ(cpu.inta_callback(), 13);
}

TEST_F(I186PicTest, PriorityMaskHidesLowerLevels) {
    w(kPriorityMask, 2);
    w(kTimerCtl, 3);
    w(kIntStatus, 1);
    EXPECT_FALSE(intr());
    // The request was hidden, not lost. Raising the mask to 3 admits level 3 with no new timer
    // event.
    w(kPriorityMask, 3);
    EXPECT_TRUE(intr());
    w(kPriorityMask, 0x0A);  // only 3 bits
    EXPECT_EQ(r(kPriorityMask), 2);
    EXPECT_FALSE(intr());
}

TEST_F(I186PicTest, MaskRegisterSetsTheControlMaskBits) {
    w(kTimerCtl, 0x0A);  // masked, level 2
    w(kIntStatus, 1);
    EXPECT_FALSE(intr());
    // The mask register and bit 3 of each control register are two views of the same state.
    // Clearing the timer's bit turns its control word from 0x0A into 0x02, and the unused bit 1
    // reads back as 0, giving 0xFC.
    w(kMask, 0xFE);  // unmask the timer only
    EXPECT_TRUE(intr());
    EXPECT_EQ(r(kTimerCtl), 0x02);
    EXPECT_EQ(r(kMask), 0xFC);
    w(kMask, 0x11);
    EXPECT_FALSE(intr());
    EXPECT_EQ(r(kMask), 0x11);
    // INT0 still has its reset level 7, plus the mask bit 8. DMA0 was unmasked by the same write
    // and keeps just the 7.
    EXPECT_EQ(r(kInt0Ctl), 0x0F);
    EXPECT_EQ(r(kDma0Ctl), 0x07);
}

TEST_F(I186PicTest, HigherLevelInServiceBlocksLowerButNotHigher) {
    w(kTimerCtl, 2);
    w(kInt0Ctl, 1);
    w(kInService, kIntInt0);
    w(kIntStatus, 1);
    EXPECT_FALSE(intr()) << "INT0 (level 1) in service holds off the timer (level 2)";

    w(kInService, 0);
    EXPECT_TRUE(intr());
    EXPECT_EQ(cpu.inta_callback(), 8);
    cpu.external_int(0, 1);
    EXPECT_TRUE(intr()) << "INT0 preempts the timer in service";
    EXPECT_EQ(cpu.inta_callback(), 12);
    EXPECT_EQ(cpu.in_service, kIntTimer | kIntInt0);
}

TEST_F(I186PicTest, NonSpecificEoiClearsTheHighestLevelFirst) {
    w(kTimerCtl, 2);
    w(kInt0Ctl, 1);
    w(kInService, kIntTimer | kIntInt0);
    // A non-specific EOI names no source. It retires the in-service source with the lowest level
    // number, here INT0 at level 1 before the timer at level 2.
    w(kEoi, 0x8000);
    EXPECT_EQ(r(kInService), kIntTimer);
    w(kEoi, 0x8000);
    EXPECT_EQ(r(kInService), 0);
}

TEST_F(I186PicTest, SpecificEoiNamesAVectorType) {
    struct Case {
        uint16_t value;
        uint16_t cleared;
    };
    // Types 8, 18 and 19 all release the shared timer bit. Types 9 and 16 belong to no source and
    // clear nothing, and the 0x20 bit in the last row is ignored.
    const Case cases[] = {{8, kIntTimer}, {18, kIntTimer}, {19, kIntTimer}, {10, kIntDma0}, {11, kIntDma1},
                          {12, kIntInt0}, {13, kIntInt1},  {14, kIntInt2},  {15, kIntInt3}, {9, 0},
                          {16, 0},        {0x20 | 12, kIntInt0}};
    for (const Case& c : cases) {
        w(kInService, 0xFD);
        w(kEoi, c.value);
        EXPECT_EQ(r(kInService), 0xFD & ~c.cleared) << "EOI value " << c.value;
    }
}

TEST_F(I186PicTest, EdgeModeAcknowledgeClearsTheRequest) {
    w(kInt0Ctl, 0);
    cpu.external_int(0, 1);
    // The line is already high, so this call brings no new edge.
    cpu.external_int(0, 1);  // unchanged level
    EXPECT_EQ(cpu.inta_callback(), 12);
    EXPECT_EQ(cpu.int_request & kIntInt0, 0);
    w(kEoi, 12);
    EXPECT_FALSE(intr()) << "an edge is requested once";
}

TEST_F(I186PicTest, LevelModeRequestsWhileTheLineIsHigh) {
    w(kInt1Ctl, kLevelMode);
    cpu.external_int(1, 1);
    EXPECT_EQ(cpu.inta_callback(), 13);
    // In level mode the acknowledge leaves the request bit set, because the line itself is the
    // request. That is why the EOI alone raises INTR again.
    EXPECT_EQ(cpu.int_request & kIntInt1, kIntInt1);
    w(kEoi, 13);
    EXPECT_TRUE(intr()) << "still high";
    cpu.external_int(1, 0);
    EXPECT_FALSE(intr());
    EXPECT_EQ(cpu.int_request & kIntInt1, 0);
    EXPECT_EQ(r(kPollStatus) & 0x8000, 0) << "no request is reported once the line fell";
}

TEST_F(I186PicTest, PollAcknowledgesAndPollStatusDoesNot) {
    w(kInt0Ctl, 0);
    cpu.external_int(0, 1);
    EXPECT_EQ(r(kPollStatus), 0x800C);
    EXPECT_EQ(cpu.in_service, 0);
    EXPECT_TRUE(intr());
    // Reading the poll register acknowledges first, so the value returned has bit 15 already clear
    // while the type, 12, is still there.
    EXPECT_EQ(r(kPoll), 0x000C);
    EXPECT_EQ(cpu.in_service, kIntInt0);
    EXPECT_FALSE(intr());
    EXPECT_EQ(r(kPoll), 0x000C) << "nothing more pending";
    EXPECT_EQ(cpu.in_service, kIntInt0);
}

TEST_F(I186PicTest, RequestRegisterShowsTimersAndWritesOnlyDma) {
    w(kIntStatus, 4);
    // Bit 0 of the request register is derived from the timer status bits when read; int_request
    // itself does not hold it.
    EXPECT_EQ(r(kRequest), 1);
    w(kRequest, 0xFF);
    EXPECT_EQ(cpu.int_request, 0x0C);
    w(kIntStatus, 0xFFFF);
    // Bit 15 and the three timer bits are all that the status register stores.
    EXPECT_EQ(r(kIntStatus), 0x8007);
}

TEST_F(I186PicTest, CascadedInt0ReturnsTypeZeroAndSwallowsInt2) {
    w(kInt0Ctl, kCascade | 1);
    w(kInt2Ctl, 0);
    cpu.external_int(2, 1);
    EXPECT_FALSE(intr());
    EXPECT_EQ(cpu.int_request & kIntInt2, 0);
    cpu.external_int(0, 1);
    EXPECT_TRUE(intr());
    // With cascading, the vector belongs to an external controller, so the callback has no type of
    // its own to give. INT0 still goes in service.
    EXPECT_EQ(cpu.inta_callback(), 0);
    EXPECT_EQ(cpu.in_service, kIntInt0);
}

TEST_F(I186PicTest, SpecialFullyNestedReentersItsOwnLevel) {
    w(kInt0Ctl, 1);
    cpu.external_int(0, 1);
    EXPECT_EQ(cpu.inta_callback(), 12);
    // Edge mode needs the line to drop and rise for a second request. That request then waits
    // behind INT0's own in-service bit until the nested bit lifts the block, and the control write
    // alone re-evaluates it.
    cpu.external_int(0, 0);
    cpu.external_int(0, 1);
    EXPECT_FALSE(intr()) << "plain nesting waits for EOI";
    w(kInt0Ctl, kNested | 1);
    EXPECT_TRUE(intr());
    EXPECT_EQ(cpu.inta_callback(), 12);
}

TEST_F(I186PicTest, FallingLevelDropsAPendingRequest) {
    w(kInt0Ctl, 0);
    cpu.external_int(0, 1);
    EXPECT_EQ(cpu.int_pending, kIntInt0);
    // Even in edge mode the line must stay high until the acknowledge, or the request is
    // withdrawn.
    cpu.external_int(0, 0);
    EXPECT_EQ(cpu.int_pending, 0);
    EXPECT_FALSE(intr());
    EXPECT_EQ(cpu.intr_out, 0);
}

TEST_F(I186PicTest, SlaveModeRecordsButLeavesIntrToInt0) {
    w(kRelocation, 0x20FF | kRelocSlave);
    w(0x20, 0x47);
    // The low three bits of the vector base are not kept, leaving room for the source number: 0x47
    // is stored as 0x40.
    EXPECT_EQ(r(0x20), 0x40);
    w(kInt0Ctl, 3);  // timer 1 control in this mode
    w(kIntStatus, 2);
    EXPECT_EQ(r(kPollStatus), 0x8000 | 0x40 | 3);
    // The controller signals on intr_out, while the CPU's own INTR follows the INT0 pin. INT1 has
    // no effect on it.
    EXPECT_EQ(cpu.intr_out, 1);
    EXPECT_FALSE(intr());
    EXPECT_EQ(cpu.inta_callback(), 0);
    cpu.external_int(1, 1);
    EXPECT_FALSE(intr());
    cpu.external_int(0, 1);
    EXPECT_TRUE(intr());
    w(kInService, 0x10);
    // In this mode the EOI value is the 3 programmed into timer 1's control, and it clears
    // in-service bit 4.
    w(kEoi, 3);
    EXPECT_EQ(r(kInService), 0);
}

}  // namespace
}  // namespace korvane::i186::test
