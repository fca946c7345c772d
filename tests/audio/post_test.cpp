/*
 * Runs mono samples through Post and checks the interleaved stereo it appends. The first flag of
 * configure switches a low-pass and a high-pass filter, the second a short delay that widens the
 * sound, and the rate sets coefficients and delay length. Filter history and delay contents stay
 * in the object between process calls, so the last tests check when configure clears them.
 */
#include "audio/post.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace korvane::audio {
namespace {

TEST(Post, ComputedConstantsAt48kHzMatchStoredOnes) {
    Post computed;
    computed.configure(true, false, 48000);
    Post stored;
    // Rate 0 selects the built-in constants, which belong to 48 kHz.
    stored.configure(true, false, 0);
    EXPECT_DOUBLE_EQ(stored.b0, 0.12531780853796456);
    EXPECT_DOUBLE_EQ(stored.b1, 0.25063561707592913);
    EXPECT_DOUBLE_EQ(stored.b2, 0.12531780853796456);
    EXPECT_DOUBLE_EQ(stored.a1, -0.7799706252123392);
    EXPECT_DOUBLE_EQ(stored.a2, 0.2812418593641975);
    EXPECT_DOUBLE_EQ(stored.hp_coeff, std::exp(-0.009162978572970229));
    EXPECT_NEAR(computed.b0, stored.b0, 1e-9);
    EXPECT_NEAR(computed.b1, stored.b1, 1e-9);
    EXPECT_NEAR(computed.b2, stored.b2, 1e-9);
    EXPECT_NEAR(computed.a1, stored.a1, 1e-9);
    EXPECT_NEAR(computed.a2, stored.a2, 1e-9);
    EXPECT_DOUBLE_EQ(computed.hp_coeff, stored.hp_coeff);
    // Unity gain at DC for the low-pass.
    EXPECT_NEAR((stored.b0 + stored.b1 + stored.b2) / (1 + stored.a1 + stored.a2), 1.0, 1e-12);
}

TEST(Post, OtherRatesScaleTheFilters) {
    Post p;
    p.configure(true, true, 96000);
    EXPECT_DOUBLE_EQ(p.hp_coeff, std::exp(-2 * std::numbers::pi * 70 / 96000));
    EXPECT_EQ(p.delay.size(), 67u);  // round(96000 * 0.0007)
}

TEST(Post, CleanMonoIsDuplicated) {
    Post p;
    p.configure(false, false, 48000);
    const float in[] = {0.25f, -0.5f};
    std::vector<float> out = {9.0f};
    p.process(in, 2, out);
    EXPECT_EQ(out, (std::vector<float>{9.0f, 0.25f, 0.25f, -0.5f, -0.5f}));
}

TEST(Post, WideImpulseEchoesAfter34Samples) {
    Post p;
    p.configure(false, true, 48000);
    ASSERT_EQ(p.delay.size(), 34u);
    std::vector<float> in(40, 0.0f);
    in[0] = 1.0f;
    std::vector<float> out;
    p.process(in.data(), in.size(), out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    for (int n = 1; n < 40; ++n) {
        // The echo comes round(48000 * 0.0007) = 34 samples later, added at 0.35 on the left and
        // subtracted on the right, so it cancels when both channels are summed.
        const float d = n == 34 ? 0.35f : 0.0f;
        EXPECT_FLOAT_EQ(out[2 * n], d) << n;
        EXPECT_FLOAT_EQ(out[2 * n + 1], -d) << n;
    }
}

TEST(Post, CabinetRemovesDcAndTogglingClearsHistory) {
    Post p;
    p.configure(true, false, 48000);
    std::vector<float> in(48000, 1.0f);
    std::vector<float> out;
    p.process(in.data(), in.size(), out);
    EXPECT_NEAR(out.back(), 0.0f, 1e-6);
    EXPECT_NE(p.y1, 0.0);

    p.configure(false, false, 48000);
    EXPECT_EQ(p.x1, 0.0);
    EXPECT_EQ(p.y1, 0.0);
    EXPECT_EQ(p.hp_y1, 0.0);

    // The same step from silence again gives the same first outputs.
    p.configure(true, false, 48000);
    std::vector<float> again;
    p.process(in.data(), 8, again);
    // Compared exactly, since a remainder of the first run in the history would change these eight
    // stereo frames.
    for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i], out[i]) << i;
}

TEST(Post, WideOnStartsDelayFromSilence) {
    Post p;
    p.configure(false, true, 48000);
    std::vector<float> ones(10, 1.0f);
    std::vector<float> out;
    p.process(ones.data(), ones.size(), out);
    p.configure(false, false, 48000);
    // Switching off leaves the delay as it was. Clearing happens on switching on again; without it
    // the old ones would come back as an echo.
    EXPECT_EQ(p.delay[0], 1.0f);  // kept while off
    p.configure(false, true, 48000);
    EXPECT_EQ(p.delay_pos, 0u);
    for (float v : p.delay) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace korvane::audio
