/*
 * Checks the three on-chip timers by writing their registers and moving the clock by hand. A timer
 * counts once every 4 clocks, and instead of ticking it the CPU keeps the time of the nearest
 * maximum in next_event. run_to() moves the clock and services what is due, which reloads the
 * timer, reports the output level and may raise an interrupt. Setting cpu.cycles alone moves time
 * without service, which shows how counts are worked out between events.
 */
#include <gtest/gtest.h>

#include "tests/cpu/i186_periph_fixture.h"

namespace korvane::i186::test {
namespace {

// EN is taken from a control write only when INH is set in the same word, so a start needs both.
constexpr uint16_t kStart = kTimerEn | kTimerInh;
// The value of next_event when nothing is scheduled. Being the largest time, it never comes due.
constexpr uint64_t kNone = ~uint64_t{0};

using I186TimerTest = PeriphTest;

TEST_F(I186TimerTest, ContinuousTimerRequestsTypeEightEveryPeriod) {
    w(kTimerCtl, 0);  // unmask, priority 0
    w(timer_max_a(0), 100);
    cpu.cycles = 1000;
    w(timer_mode(0), kStart | kTimerInt | kTimerCont);
    // The timer starts at clock 1000 and needs 100 counts of 4 clocks, so its event is at 1400.
    EXPECT_EQ(cpu.next_event, 1400u);

    run_to(1399);
    EXPECT_TRUE(tmrout_calls.empty());
    run_to(1400);
    ASSERT_EQ(tmrout_calls.size(), 1u);
    EXPECT_EQ(tmrout_calls[0], (TmroutCall{0, 1, 1400}));  // serviced at the event's time
    EXPECT_EQ(cpu.timers[0].control & kTimerMc, kTimerMc);
    EXPECT_EQ(cpu.int_status & 1, 1);
    EXPECT_EQ(cpu.poll_status, 0x8008);
    EXPECT_TRUE(intr());
    EXPECT_EQ(cpu.inta_callback(), 8);
    EXPECT_EQ(cpu.next_event, 1800u);
    EXPECT_EQ(cpu.timers[0].count, 0);
}

TEST_F(I186TimerTest, ServiceAfterOvershootKeepsThePeriodGrid) {
    w(timer_max_a(0), 10);
    w(timer_mode(0), kStart | kTimerCont);
    // The maxima at 40, 80 and 120 are all caught up in one call, each reported at its own time.
    // The next is due at 160, not 165, so late service does not make the timer drift.
    run_to(125);  // an instruction ran past three max counts
    ASSERT_EQ(tmrout_calls.size(), 3u);
    EXPECT_EQ(tmrout_calls[2].time, 120u);
    EXPECT_EQ(cpu.next_event, 160u);
}

TEST_F(I186TimerTest, AlternatingPeriodsReportRiuOnTheOutput) {
    w(timer_max_a(0), 10);
    w(timer_max_b(0), 30);
    w(timer_mode(0), kStart | kTimerAlt | kTimerCont);
    run_to(40 + 120 + 40 + 120);
    // A lasts 10 counts (40 clocks) and B lasts 30 (120 clocks). The output goes to 0 when A ends
    // and B takes over, and back to 1 when B ends.
    std::vector<TmroutCall> expected = {{0, 0, 40}, {0, 1, 160}, {0, 0, 200}, {0, 1, 320}};
    EXPECT_EQ(tmrout_calls, expected);
    EXPECT_EQ(cpu.timers[0].control & kTimerRiu, 0);
}

TEST_F(I186TimerTest, SingleShotAlternatingRunsBOnceThenStops) {
    w(timer_max_a(1), 5);
    w(timer_max_b(1), 7);
    w(timer_mode(1), kStart | kTimerAlt);
    run_to(1000);
    // A ends at 5 * 4 = 20 and B 28 clocks later at 48. Without CONT the timer then clears its own
    // EN bit and leaves the schedule.
    std::vector<TmroutCall> expected = {{1, 0, 20}, {1, 1, 48}};
    EXPECT_EQ(tmrout_calls, expected);
    EXPECT_EQ(cpu.timers[1].control & (kTimerEn | kTimerRiu), 0);
    EXPECT_EQ(cpu.timers[1].active, 0);
    EXPECT_EQ(cpu.next_event, kNone);
}

TEST_F(I186TimerTest, MaxCountZeroMeans65536Counts) {
    w(timer_mode(2), kStart | kTimerCont);
    // The max count is still 0 from reset, which stands for the full 65536 counts of 4 clocks.
    EXPECT_EQ(cpu.next_event, 262144u);
    run_to(262144);
    EXPECT_EQ(cpu.next_event, 2 * 262144u);
}

TEST_F(I186TimerTest, CountReadsLiveWhenTheLowByteIsRead) {
    w(timer_max_a(0), 1000);
    w(timer_mode(0), kStart | kTimerCont);
    cpu.cycles = 2000;  // halfway
    EXPECT_EQ(r(timer_count(0), 0xFF00), 0);  // the high byte alone reads the stored count
    EXPECT_EQ(r(timer_count(0), 0x00FF), 500);
    cpu.cycles = 2004;
    EXPECT_EQ(r(timer_count(0)), 501);
    cpu.cycles = 2005;
    // A count that has only begun is included: 2005 clocks are 501 counts and a quarter, read as
    // 502.
    EXPECT_EQ(r(timer_count(0)), 502);
}

TEST_F(I186TimerTest, CountStartingAboveTheMaxWrapsFirst) {
    w(timer_max_a(0), 100);
    w(timer_count(0), 200);
    w(timer_mode(0), kStart);
    // The count has to run up through 65535 and wrap to 0 before it can meet 100, which takes
    // 65436 counts.
    EXPECT_EQ(cpu.next_event, 4u * (100 - 200 + 65536));
    cpu.cycles = 4 * 65336;
    EXPECT_EQ(r(timer_count(0)), 0);
    // Moving the clock back works because a live read is computed from the clock and the scheduled
    // event, not accumulated. Forty clocks after the start it gives 200 + 10.
    cpu.cycles = 4 * 10;
    EXPECT_EQ(r(timer_count(0)), 210);
}

TEST_F(I186TimerTest, CountWriteReschedulesFromTheNewCount) {
    w(timer_max_a(0), 100);
    w(timer_mode(0), kStart | kTimerCont);
    cpu.cycles = 100;
    w(timer_count(0), 90);
    // Ten counts remain from 90 to 100, so the event moves from 400 to 140.
    EXPECT_EQ(cpu.next_event, 100u + 40);
}

TEST_F(I186TimerTest, MaxCountWriteReschedulesOnlyOnChange) {
    w(timer_max_a(0), 100);
    w(timer_mode(0), kStart | kTimerCont);
    cpu.cycles = 200;  // count 50
    w(timer_max_a(0), 100);
    // The live count is 50, but the stored one is brought up to date only when the schedule
    // changes. Writing the same maximum leaves both alone.
    EXPECT_EQ(cpu.timers[0].count, 0) << "an unchanged max count does nothing";
    EXPECT_EQ(cpu.next_event, 400u);
    w(timer_max_a(0), 60);
    EXPECT_EQ(cpu.timers[0].count, 50);
    // The new maximum stores the live 50 first and leaves 10 counts, or 40 clocks.
    EXPECT_EQ(cpu.next_event, 200u + 40);
}

TEST_F(I186TimerTest, TwoTimersDueTogetherServiceTimerZeroFirst) {
    // Timer 1 is started first so that the expected order cannot come from the order of
    // programming.
    w(timer_max_a(1), 50);
    w(timer_mode(1), kStart | kTimerCont);
    w(timer_max_a(0), 50);
    w(timer_mode(0), kStart | kTimerCont);
    run_to(200);
    std::vector<TmroutCall> expected = {{0, 1, 200}, {1, 1, 200}};
    EXPECT_EQ(tmrout_calls, expected);
}

TEST_F(I186TimerTest, ControlWriteRules) {
    struct Case {
        const char* name;
        int timer;
        uint16_t before;
        uint16_t written;
        uint16_t stored;
    };
    // Each row gives the control word before, the word written and the word read back. RIU can
    // only be kept or cleared by software, and it is lost as soon as ALT is written as 0.
    const Case cases[] = {
        {"INH clear keeps EN", 0, kTimerEn, kTimerCont, kTimerEn | kTimerCont},
        {"INH set writes EN", 0, kTimerEn, kTimerInh | kTimerCont, kTimerCont},
        {"INH is never stored", 0, 0, kTimerInh | kTimerAlt, kTimerAlt},
        {"RIU cannot be written", 0, kTimerAlt, kTimerRiu | kTimerAlt, kTimerAlt},
        {"RIU kept while ALT stays", 1, kTimerAlt | kTimerRiu, kTimerAlt, kTimerAlt | kTimerRiu},
        {"ALT clear clears RIU", 1, kTimerAlt | kTimerRiu, 0, 0},
        {"MC is cleared by a write", 0, kTimerMc, 0, 0},
        {"timer 2 keeps ALT EXT P RTG", 2, 0, kTimerAlt | kTimerExt | kTimerP | kTimerRtg | kTimerCont, kTimerCont},
        {"timer 2 writes INT and CONT", 2, 0, kTimerInt | kTimerCont | kTimerMc, kTimerInt | kTimerCont | kTimerMc},
    };
    for (const Case& c : cases) {
        // The old value is put in directly, because a register write could not set RIU.
        cpu.timers[c.timer].control = c.before;
        cpu.timers[c.timer].active = 0;
        w(timer_mode(c.timer), c.written);
        EXPECT_EQ(r(timer_mode(c.timer)), c.stored) << c.name;
    }
}

TEST_F(I186TimerTest, DisablingCancelsAndReenablingContinuesFromTheCount) {
    w(timer_max_a(0), 100);
    w(timer_mode(0), kStart | kTimerCont);
    cpu.cycles = 120;
    w(timer_mode(0), kTimerInh | kTimerCont);  // EN off
    EXPECT_EQ(cpu.next_event, kNone);
    // Stopping freezes the live count: 120 clocks are 30 counts. Time spent disabled does not
    // count, so the restart at 5000 needs just the other 70.
    EXPECT_EQ(cpu.timers[0].count, 30);
    cpu.cycles = 5000;
    w(timer_mode(0), kStart | kTimerCont);
    EXPECT_EQ(cpu.next_event, 5000u + 4 * 70);
}

TEST_F(I186TimerTest, ExternalAndRetriggerTimersAreNotScheduled) {
    w(timer_max_a(0), 10);
    w(timer_mode(0), kStart | kTimerExt | kTimerCont);
    w(timer_max_a(1), 10);
    w(timer_mode(1), kStart | kTimerRtg | kTimerCont);
    // Both timers are enabled, but they depend on activity at their input pins, so no event time
    // can be computed for them.
    EXPECT_EQ(cpu.next_event, kNone);
    EXPECT_EQ(cpu.timers[0].active | cpu.timers[1].active, 0);
}

TEST_F(I186TimerTest, PrescaledTimerCountsTimerTwoMaxCounts) {
    w(timer_max_a(2), 5);
    w(timer_mode(2), kStart | kTimerCont);
    w(timer_max_a(0), 3);
    w(timer_mode(0), kStart | kTimerP | kTimerCont);
    EXPECT_EQ(cpu.next_event, 20u) << "only timer 2 is scheduled";
    // Timer 2 reaches its maximum every 20 clocks, and each time moves timer 0 on by one. Timer 0
    // therefore has 2 counts at 40 and reaches its maximum of 3 at 60, without an event of its
    // own.
    run_to(40);
    EXPECT_EQ(cpu.timers[0].count, 2);
    EXPECT_TRUE(tmrout_calls.empty());
    run_to(60);
    ASSERT_EQ(tmrout_calls.size(), 1u);
    EXPECT_EQ(tmrout_calls[0], (TmroutCall{0, 1, 60}));
    EXPECT_EQ(cpu.timers[0].count, 0);
    EXPECT_EQ(cpu.timers[0].active, 0);
    EXPECT_EQ(cpu.next_event, 80u);
}

TEST_F(I186TimerTest, TimerTwoOnlyRaisesStatusWithInt) {
    w(timer_max_a(2), 1);
    w(timer_mode(2), kStart | kTimerCont);
    run_to(4);
    EXPECT_EQ(cpu.int_status, 0);
    // INH is absent, so EN keeps its old value and the timer runs on to its next maximum at 8. Its
    // status bit is then bit 2, value 4.
    w(timer_mode(2), kTimerInt | kTimerCont);  // INT change keeps it running
    run_to(8);
    EXPECT_EQ(cpu.int_status, 4);
    EXPECT_TRUE(tmrout_calls.empty()) << "timer 2 has no output";
}

TEST_F(I186TimerTest, SchedulingInsideTheStepAsksItToStopEarly) {
    // Imitates a register write made by an instruction in the middle of a step that is planned to
    // end at 10000.
    cpu.step_end = 10000;
    cpu.stop_early = 0;
    w(timer_max_a(0), 4000);
    w(timer_mode(0), kStart);
    EXPECT_EQ(cpu.next_event, 16000u);
    EXPECT_EQ(cpu.stop_early, 0) << "beyond the end of the step";
    w(timer_max_a(0), 2000);
    EXPECT_EQ(cpu.next_event, 8000u);
    // The event moved to 8000, before the planned end, so the step has to be cut short or it would
    // run past it.
    EXPECT_EQ(cpu.stop_early, 1);
}

TEST_F(I186TimerTest, ResetCancelsPendingEvents) {
    w(timer_max_a(0), 10);
    w(timer_mode(0), kStart | kTimerCont);
    cpu.reset();
    EXPECT_EQ(cpu.next_event, kNone);
    run_to(1000);
    EXPECT_TRUE(tmrout_calls.empty());
    EXPECT_EQ(r(timer_mode(0)), 0);
}

TEST_F(I186TimerTest, MissingTmroutCallbackIsSkipped) {
    // Without a listener the rest of the service still has to happen: MC is set and the next
    // period is scheduled.
    bus.tmrout = nullptr;
    w(timer_max_a(0), 10);
    w(timer_mode(0), kStart | kTimerCont);
    run_to(40);
    EXPECT_EQ(cpu.timers[0].control & kTimerMc, kTimerMc);
    EXPECT_EQ(cpu.next_event, 80u);
}

}  // namespace
}  // namespace korvane::i186::test
