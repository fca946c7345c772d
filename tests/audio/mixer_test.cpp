/*
 * Drives a Mixer with levels and times worked out by hand, where 500 time units make one output
 * sample. set_level first integrates the old mix up to its time stamp and then switches;
 * advance_to finishes the samples up to a time, and drain hands them over. A DC blocker sits
 * between the averaged input and the samples, so several tests read dc_in, the average over the
 * last finished period, instead of the output.
 */
#include "audio/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "machine/state_io.h"
#include "tests/machine/state_layout.h"

namespace korvane::audio {
namespace {

// For a step the blocker gives 0.99869 to the power n at sample n. The first sample passes in
// full, and half is reached at ln 0.5 / ln 0.99869 = 528.8.
TEST(Mixer, StepDecaysThroughDcBlocker) {
    Mixer m;
    const int s = m.add_source(1.0f);
    m.set_level(s, 0, 1.0f);
    m.advance_to(500 * 2000);
    ASSERT_EQ(m.samples.size(), 2000u);
    for (size_t n : {0u, 1u, 10u, 529u, 1999u})
        EXPECT_NEAR(m.samples[n], std::pow(0.99869, static_cast<double>(n)), 1e-6) << n;
    // About 529 samples (11 ms) to fall to one half.
    EXPECT_GT(m.samples[528], 0.5f);
    EXPECT_LT(m.samples[530], 0.5f);
}

TEST(Mixer, ConstantLevelsContributeNothingInTheEnd) {
    Mixer m;
    const int a = m.add_source(0.2f);
    const int b = m.add_source(1.0f);
    m.set_level(a, 0, 0.75f);
    m.set_level(b, 0, -0.5f);
    m.advance_to(500 * 20000);
    // The step is 0.2 * 0.75 - 0.5 = -0.35; about 1e-12 is left of it after 20,000 samples.
    EXPECT_NEAR(m.samples.back(), 0.0f, 1e-9);
}

TEST(Mixer, GainsWeightAndAddLevels) {
    Mixer m;
    m.output_gain = 2.0f;
    const int a = m.add_source(0.5f);
    const int b = m.add_source(0.25f);
    m.set_level(a, 0, 1.0f);
    m.set_level(b, 0, 2.0f);
    m.advance_to(500);
    ASSERT_EQ(m.samples.size(), 1u);
    // dc_in is taken before output_gain, hence 1.0 here and 2.0 in the sample.
    EXPECT_DOUBLE_EQ(m.dc_in, 1.0);  // 0.5 * 1 + 0.25 * 2
    EXPECT_FLOAT_EQ(m.samples[0], 2.0f);

    // set_gain has no time stamp: it counts from the time already reached, here 500, so the whole
    // next period runs at 0.5.
    m.set_gain(b, 0.0f);  // b drops out: mix 0.5
    EXPECT_DOUBLE_EQ(m.mix, 0.5);
    m.advance_to(1000);
    EXPECT_DOUBLE_EQ(m.dc_in, 0.5);
}

TEST(Mixer, LevelChangeInsidePeriodIsBoxAveraged) {
    Mixer m;
    const int s = m.add_source(1.0f);
    // Finishes the sample that ends at 500 with the old level, then adds 250 units at 0. The 250
    // units at 1 that follow make the average 250 / 500 = 0.5.
    m.set_level(s, 750, 1.0f);
    ASSERT_EQ(m.samples.size(), 1u);
    EXPECT_EQ(m.samples[0], 0.0f);
    m.advance_to(1000);
    ASSERT_EQ(m.samples.size(), 2u);
    EXPECT_DOUBLE_EQ(m.dc_in, 0.5);
    EXPECT_FLOAT_EQ(m.samples[1], 0.5f);
}

TEST(Mixer, LastOfSeveralChangesAtOneTimeWins) {
    Mixer m;
    const int s = m.add_source(1.0f);
    // The levels 4 and -3 last for zero time units and so add nothing to the average.
    m.set_level(s, 250, 4.0f);
    m.set_level(s, 250, -3.0f);
    m.set_level(s, 250, 1.0f);
    m.advance_to(500);
    EXPECT_DOUBLE_EQ(m.dc_in, 0.5);
}

TEST(Mixer, PastTimeStampCountsFromLastTime) {
    Mixer m;
    const int s = m.add_source(1.0f);
    m.advance_to(400);
    m.set_level(s, 100, 1.0f);  // already passed: effective from 400
    // Level 1 holds from 400 to 500: 100 / 500 = 0.2.
    m.advance_to(500);
    EXPECT_DOUBLE_EQ(m.dc_in, 0.2);
}

TEST(Mixer, UnchangedLevelTouchesNothing) {
    Mixer m;
    const int s = m.add_source(1.0f);
    m.set_level(s, 100, 0.5f);
    const uint64_t last = m.last_time;
    const double accum = m.accum;
    // An equal level returns before integrating. Nothing is lost, as the open interval goes on
    // with the same mix.
    m.set_level(s, 300, 0.5f);
    EXPECT_EQ(m.last_time, last);
    EXPECT_EQ(m.accum, accum);
}

TEST(Mixer, AdvanceOnBoundaryFinishesThatSampleOnce) {
    Mixer m;
    m.advance_to(1000);
    EXPECT_EQ(m.samples.size(), 2u);
    EXPECT_EQ(m.next_boundary, 1500u);
    m.advance_to(1000);
    m.advance_to(999);
    EXPECT_EQ(m.samples.size(), 2u);
}

TEST(Mixer, SeventeenthSourceIsRefused) {
    Mixer m;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.add_source(0.1f * static_cast<float>(i)), i);
    // A full mixer returns its last index and leaves that source's gain at 15 * 0.1 = 1.5.
    EXPECT_EQ(m.add_source(9.0f), 15);
    EXPECT_FLOAT_EQ(m.sources[15].gain, 1.5f);
    EXPECT_EQ(m.source_count, 16);
}

TEST(Mixer, DrainHandsOverAndEmpties) {
    Mixer m;
    m.advance_to(1500);
    std::vector<float> out = {7.0f};
    m.drain(out);
    // The 7.0 stays in front and three mono samples follow, so drain appends.
    EXPECT_EQ(out.size(), 4u);
    EXPECT_TRUE(m.samples.empty());
}

TEST(Mixer, ArcadeFramesGiveExactly48kHzWithoutDrift) {
    // The arcade board's frame clock: 256 lines of 848 master clocks at
    // 14,318,181 Hz, in 6 MHz Z80 clocks; the mixer runs at four times that.
    Mixer m;
    uint64_t z80_time = 0;
    uint64_t remainder = 0;
    size_t total = 0;
    std::vector<float> out;
    const int frames = 6596;  // about 100 s
    for (int f = 0; f < frames; ++f) {
        for (int line = 0; line < 256; ++line) {
            // A line is not a whole number of Z80 clocks. Carrying the remainder to the next line
            // keeps rounding from piling up, so the final sum equals one single division over all
            // frames.
            remainder += 848ull * 6000000;
            z80_time += remainder / 14318181;
            remainder %= 14318181;
            m.advance_to(z80_time * 4);
        }
        out.clear();
        m.drain(out);
        // A frame lasts about 90,970.2 Z80 clocks, which is 727.8 samples.
        ASSERT_TRUE(out.size() == 727 || out.size() == 728) << f;
        total += out.size();
    }
    EXPECT_EQ(z80_time, uint64_t{frames} * 217088 * 6000000 / 14318181);
    EXPECT_EQ(total, z80_time * 4 / 500);

    Mixer second;
    second.advance_to(6000000ull * 4);  // one second of board time
    EXPECT_EQ(second.samples.size(), 48000u);
}

TEST(Mixer, StateRoundTripsAndRejectsBrokenBoundary) {
    Mixer m;
    const int s = m.add_source(0.5f);
    m.set_level(s, 1234, 0.75f);
    m.advance_to(1700);
    StateIO save = StateIO::saver();
    m.serialize(save);
    // Six 8-byte values and sixteen 4-byte levels. Gains are not among them, so the loading mixer
    // has to add the same source itself.
    ASSERT_EQ(save.out.size(), 112u);

    Mixer n;
    n.add_source(0.5f);
    StateIO load = StateIO::loader(save.out.data(), save.out.size());
    n.serialize(load);
    ASSERT_TRUE(load.complete());
    StateIO again = StateIO::saver();
    n.serialize(again);
    EXPECT_EQ(again.out, save.out);

    const test::StateLayout layout = test::layout_of(m);
    std::vector<uint8_t> broken = save.out;
    const uint64_t boundary = 0;  // behind last_time
    std::memcpy(broken.data() + layout.at("next_boundary"), &boundary, 8);
    StateIO bad = StateIO::loader(broken.data(), broken.size());
    Mixer o;
    o.serialize(bad);
    EXPECT_FALSE(bad.ok);

    // Not a number or infinite anywhere would poison every later sample.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<size_t, double> poisons[] = {{layout.at("mix"), nan},
                                                 {layout.at("accum"), inf},
                                                 {layout.at("dc_in"), nan},
                                                 {layout.at("dc_out"), -inf}};
    for (const auto& [at, value] : poisons) {
        std::vector<uint8_t> poisoned = save.out;
        std::memcpy(poisoned.data() + at, &value, 8);
        StateIO io = StateIO::loader(poisoned.data(), poisoned.size());
        Mixer p;
        p.serialize(io);
        EXPECT_FALSE(io.ok) << at;
    }
    // Source 3 was never added: the levels of unused slots are checked on loading too.
    std::vector<uint8_t> poisoned = save.out;
    const float level = std::numeric_limits<float>::infinity();
    std::memcpy(poisoned.data() + layout.at("sources[3].level"), &level, 4);
    StateIO io = StateIO::loader(poisoned.data(), poisoned.size());
    Mixer p;
    p.serialize(io);
    EXPECT_FALSE(io.ok);
}

}  // namespace
}  // namespace korvane::audio
