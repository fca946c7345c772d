/*
 * Pins the defaults of the Machine interface through a small subclass that overrides four methods,
 * and the shape of the input and event records. The checks go through a Machine reference, as code
 * holding just the base type would call them.
 */
#include "machine/machine.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

class Bare : public Machine {
public:
    const char* name() const override { return "bare"; }
    void run_frame(const MachineInputs&) override { ++frames_; }
    const FrameBuffer& frame() const override { return frame_; }
    int64_t frame_number() const override { return frames_; }

private:
    FrameBuffer frame_;
    int64_t frames_ = 0;
};

TEST(Machine, DefaultsAreTheArcadeBoardsValues) {
    Bare machine;
    Machine& m = machine;
    EXPECT_EQ(m.audio_channels(), 1);
    EXPECT_EQ(m.clock_hz(), 14318181);
    EXPECT_EQ(m.frame_ticks(), 217088);
    EXPECT_EQ(m.players(), 3);
    EXPECT_EQ(m.sync_hash(), 0u);
    std::vector<uint8_t> state = {1, 2, 3};
    // Saving and loading report failure by default, so a caller has to test the result.
    EXPECT_FALSE(m.save_state(state));
    EXPECT_FALSE(m.load_state(state.data(), state.size()));
    std::vector<float> samples;
    m.drain_audio(samples);
    EXPECT_TRUE(samples.empty());
    // 14318181 ticks per second over 217088 ticks per frame gives about 65.9557 frames per second.
    EXPECT_NEAR(static_cast<double>(m.clock_hz()) / static_cast<double>(m.frame_ticks()), 65.9557, 1e-4);
}

TEST(Machine, InputRecordLayout) {
    MachineInputs inputs;
    EXPECT_EQ(sizeof inputs.players / sizeof inputs.players[0], 3u);
    EXPECT_EQ(sizeof inputs.coin, 4u);
    EXPECT_EQ(inputs.players[2].steer, 0.0f);
    GameEvent event;
    // Players are indexed 0 to 2, so a default event can't pass for one of player 0.
    EXPECT_EQ(event.player, -1);
}

}  // namespace
}  // namespace korvane
