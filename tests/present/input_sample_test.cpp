// sample_frame, begin_frames, rewind_held and coin_held with injected keys and
// a virtual gamepad.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "present/input.h"
#include "tests/present/virtual_pad.h"

namespace korvane {
namespace {

using testing::PadSpec;
using testing::pump;
using testing::SdlGamepads;
using testing::VirtualPad;

// Feeds the Input from two sides: keys through its injected array, pads through virtual devices
// and pump. Injected keys take effect at the next sample without a pump. The tests then read what
// sample_frame returns, and in menu mode nav as well.
class InputSample : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl_.ok()) << SDL_GetError();
        // Applies the default settings. A test that changes settings_ has to call configure again
        // for the change to count.
        input_.configure(settings_);
    }

    // Replaces the whole set of held keys, so hold({}) releases everything. The array is indexed
    // by scancode, not by key code.
    void hold(std::initializer_list<SDL_Scancode> keys) {
        for (bool& down : input_.injected) down = false;
        for (SDL_Scancode key : keys) input_.injected[key] = true;
    }

    // The new pad gets a seat at the next pump, in the order of attachment.
    VirtualPad& attach(const PadSpec& spec = {}) {
        pads_.push_back(std::make_unique<VirtualPad>(spec));
        EXPECT_TRUE(pads_.back()->ok()) << SDL_GetError();
        return *pads_.back();
    }

    // Members are destroyed from the last to the first, so the Input goes before the pads and SDL
    // goes last. Keep this order.
    SdlGamepads sdl_;
    std::vector<std::unique_ptr<VirtualPad>> pads_;
    Settings settings_;
    Input input_;
};

// Sticks use the signed range from -32768 to 32767, triggers only 0 to 32767. The defaults
// describe a pad that nobody touches.
struct PadState {
    int lx = 0;
    int ly = 0;
    int left_trigger = 0;
    int right_trigger = 0;
    std::vector<SDL_GamepadButton> buttons = {};
};

// One sample with everything that is held for it. The values in want stand in the order steer,
// gas, nitro, x, y.
struct SampleCase {
    const char* what;
    std::vector<SDL_Scancode> keys = {};
    PadState pad = {};
    // Percentage applied to steering: the left key gives -6 at 100 and -9 at 150.
    int sensitivity = 100;
    // Control bound to nitro; naming a trigger here tests an analogue control used as a button.
    const char* nitro_pad = "a";
    // Takes the arrow keys out of the bindings. Up then gives no gas but still moves y, and Z
    // still gives gas.
    bool arrows_reserved = false;
    PlayerInput want = {};
    uint8_t coin[4] = {0, 0, 0, 0};
};

TEST_F(InputSample, EdgeCases) {
    using B = std::vector<SDL_GamepadButton>;
    const SDL_GamepadButton right = SDL_GAMEPAD_BUTTON_DPAD_RIGHT;
    // Steering adds its sources, scales by the sensitivity and clamps: a direction gives 6 and a
    // full stick 8, so both together make 14, and at 400 % the 56 is cut to 31. The stick ignores
    // the first 12 % and follows a power curve: at 16384, (0.5 - 0.12) / 0.88 is about 0.43, to
    // the power 1.5 about 0.28, times 8 about 2.27.
    const std::vector<SampleCase> cases = {
        {.what = "nothing held", .want = {0.0f, 0, 0, 0, 0}},
        {.what = "left and right keys together", .keys = {SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT}, .want = {0.0f, 0, 0, 0, 0}},
        {.what = "left key", .keys = {SDL_SCANCODE_LEFT}, .sensitivity = 150, .want = {-9.0f, 0, 0, -1, 0}},
        {.what = "Up gives gas and y", .keys = {SDL_SCANCODE_UP}, .want = {0.0f, 255, 0, 0, -1}},
        {.what = "SNES: Up gives no gas, still y", .keys = {SDL_SCANCODE_UP}, .arrows_reserved = true, .want = {0.0f, 0, 0, 0, -1}},
        {.what = "SNES: Z still gas", .keys = {SDL_SCANCODE_Z}, .arrows_reserved = true, .want = {0.0f, 255, 0, 0, 0}},
        {.what = "Down arrow", .keys = {SDL_SCANCODE_DOWN}, .want = {0.0f, 0, 0, 0, 1}},
        {.what = "nitro key", .keys = {SDL_SCANCODE_LCTRL}, .want = {0.0f, 0, 1, 0, 0}},
        {.what = "stick at 10 %", .pad = {.lx = 3277}, .want = {0.0f, 0, 0, 0, 0}},
        {.what = "stick full right", .pad = {.lx = 32767}, .sensitivity = 150, .want = {12.0f, 0, 0, 1, 0}},
        {.what = "stick full left", .pad = {.lx = -32768}, .want = {-8.0f, 0, 0, -1, 0}},
        {.what = "stick half right", .pad = {.lx = 16384}, .want = {8.0f * std::pow((16384.0f / 32767.0f - 0.12f) / 0.88f, 1.5f), 0, 0, 1, 0}},
        {.what = "stick below the digital threshold", .pad = {.lx = 16000, .ly = -16000}, .want = {8.0f * std::pow((16000.0f / 32767.0f - 0.12f) / 0.88f, 1.5f), 0, 0, 0, 0}},
        {.what = "stick up", .pad = {.ly = -16001}, .want = {0.0f, 0, 0, 0, -1}},
        {.what = "D-pad right and full stick", .pad = {.lx = 32767, .buttons = B{right}}, .want = {14.0f, 0, 0, 1, 0}},
        {.what = "clamped at 31", .pad = {.lx = 32767, .buttons = B{right}}, .sensitivity = 400, .want = {31.0f, 0, 0, 1, 0}},
        {.what = "D-pad over stick for x", .pad = {.lx = -32768, .buttons = B{right}}, .want = {-2.0f, 0, 0, 1, 0}},
        {.what = "keyboard x wins, steering adds", .keys = {SDL_SCANCODE_LEFT}, .pad = {.buttons = B{right}}, .want = {0.0f, 0, 0, -1, 0}},
        {.what = "nitro trigger at 16383", .pad = {.left_trigger = 16383}, .nitro_pad = "lefttrigger", .want = {0.0f, 0, 0, 0, 0}},
        {.what = "nitro trigger at 16385", .pad = {.left_trigger = 16385}, .nitro_pad = "lefttrigger", .want = {0.0f, 0, 1, 0, 0}},
        {.what = "gas trigger full", .pad = {.right_trigger = 32767}, .want = {0.0f, 255, 0, 0, 0}},
        {.what = "gas trigger half", .pad = {.right_trigger = 16384}, .want = {0.0f, 127, 0, 0, 0}},
        {.what = "gas trigger released", .pad = {}, .want = {0.0f, 0, 0, 0, 0}},
        {.what = "gas key over a light trigger", .keys = {SDL_SCANCODE_Z}, .pad = {.right_trigger = 1000}, .want = {0.0f, 255, 0, 0, 0}},
        {.what = "nitro button", .pad = {.buttons = B{SDL_GAMEPAD_BUTTON_SOUTH}}, .want = {0.0f, 0, 1, 0, 0}},
        {.what = "coin key", .keys = {SDL_SCANCODE_5}, .want = {0.0f, 0, 0, 0, 0}, .coin = {1, 0, 0, 0}},
        {.what = "coin button", .pad = {.buttons = B{SDL_GAMEPAD_BUTTON_BACK}}, .want = {0.0f, 0, 0, 0, 0}, .coin = {1, 0, 0, 0}},
        {.what = "6, 7 and 9 keys", .keys = {SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_9}, .want = {0.0f, 0, 0, 0, 0}, .coin = {0, 1, 1, 1}},
    };
    // One pad in seat 0 serves all the cases, which is why keys and pad are cleared at the start
    // of each.
    VirtualPad& pad = attach();
    pump(input_);
    ASSERT_EQ(input_.pads.size(), 1u);
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, so that one case's sensitivity and nitro binding do not reach the next.
        Settings settings = settings_;
        settings.steer_sensitivity = c.sensitivity;
        settings.pad[static_cast<int>(Bind::Nitro)] = c.nitro_pad;
        input_.configure(settings);
        input_.arrows_reserved = c.arrows_reserved;
        hold({});
        // hold takes an initializer list, which a vector cannot be turned into, so the keys are
        // set one by one after clearing.
        for (SDL_Scancode key : c.keys) input_.injected[key] = true;
        // Neutral comes first, since a button held by the previous case would otherwise still be
        // down.
        pad.neutral();
        pad.axis(SDL_GAMEPAD_AXIS_LEFTX, c.pad.lx);
        pad.axis(SDL_GAMEPAD_AXIS_LEFTY, c.pad.ly);
        pad.trigger(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, c.pad.left_trigger);
        pad.trigger(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, c.pad.right_trigger);
        for (SDL_GamepadButton b : c.pad.buttons) pad.button(b, true);
        pump(input_);
        const MachineInputs in = input_.sample_frame(0);
        const PlayerInput& p = in.players[0];
        // The stick curve uses floating-point powers, so steering gets a tolerance while the
        // whole-number fields must match exactly.
        EXPECT_NEAR(p.steer, c.want.steer, 1e-4);
        // A half-pulled trigger gives 16384 / 32767 * 255 = 127.5, cut to 127. A key gives the
        // full 255 and wins over a light pull.
        EXPECT_EQ(p.gas, c.want.gas);
        // A trigger used as a button counts only above 16384, so 16383 is off and 16385 is on.
        EXPECT_EQ(p.nitro, c.want.nitro);
        // Unlike steering, x takes one source and does not add: the keyboard first, then the
        // D-pad, then the stick beyond 16000. The left key with D-pad right thus steers 0 but
        // still gives x = -1.
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
        // Keys 5, 6, 7 and 9 feed slots 0 to 3, and the pad's back button feeds the slot of its
        // own seat, here 0.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(in.coin[i], c.coin[i]) << "coin " << i;
        // Seats 1 and 2 have no pad here, and the keys used for seat 0 must not leak into them.
        for (int s = 1; s < 3; ++s) {
            EXPECT_EQ(in.players[s].steer, 0.0f);
            EXPECT_EQ(in.players[s].gas, 0);
        }
    }
}

// coin_held and rewind_held listen to every listed pad, including a fourth one without a playing
// seat. They also differ from sample_frame on keys: 9 feeds coin slot 3 there, but does not count
// as a held coin here.
TEST_F(InputSample, CoinAndRewindHeld) {
    struct Case {
        const char* what;
        std::vector<SDL_Scancode> keys;
        SDL_GamepadButton button;  // SDL_GAMEPAD_BUTTON_INVALID for none
        // Rewind sits on the left trigger by default and needs more than 16384.
        int left_trigger;
        bool reserved;
        bool coin;
        bool rewind;
    };
    const SDL_GamepadButton none = SDL_GAMEPAD_BUTTON_INVALID;
    const std::vector<Case> cases = {
        {"nothing", {}, none, 0, false, false, false},
        {"5", {SDL_SCANCODE_5}, none, 0, false, true, false},
        {"6", {SDL_SCANCODE_6}, none, 0, false, true, false},
        {"7", {SDL_SCANCODE_7}, none, 0, false, true, false},
        {"9 is no coin here", {SDL_SCANCODE_9}, none, 0, false, false, false},
        {"R", {SDL_SCANCODE_R}, none, 0, false, false, true},
        {"back button on a fourth pad", {}, SDL_GAMEPAD_BUTTON_BACK, 0, false, true, false},
        {"rewind trigger on a fourth pad", {}, none, 16385, false, false, true},
        {"rewind trigger at 16384", {}, none, 16384, false, false, false},
    };
    VirtualPad* p[4];
    for (VirtualPad*& pad : p) pad = &attach();
    pump(input_);
    ASSERT_EQ(input_.pads.size(), 4u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hold({});
        for (SDL_Scancode key : c.keys) input_.injected[key] = true;
        // Only the fourth pad is changed, so no result can come from a pad that has a seat.
        p[3]->neutral();
        if (c.button != none) p[3]->button(c.button, true);
        p[3]->trigger(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, c.left_trigger);
        pump(input_);
        EXPECT_EQ(input_.coin_held(), c.coin);
        EXPECT_EQ(input_.rewind_held(), c.rewind);
        // A fourth pad plays in no seat.
        const MachineInputs in = input_.sample_frame(0);
        // Only key 5 reaches slot 0. The back button of the fourth pad makes coin_held true but
        // inserts no coin.
        EXPECT_EQ(in.coin[0], c.keys == std::vector<SDL_Scancode>{SDL_SCANCODE_5} ? 1 : 0);
    }
}

// A binding may list several keys separated by commas. Reserving the arrows drops just the arrow
// from the list and leaves the other keys working.
TEST_F(InputSample, ArrowsReservedSkipsArrowsInBindLists) {
    settings_.keys[static_cast<int>(Bind::Rewind)] = "Down,R";
    input_.configure(settings_);
    hold({SDL_SCANCODE_DOWN});
    EXPECT_TRUE(input_.rewind_held());
    input_.arrows_reserved = true;
    EXPECT_FALSE(input_.rewind_held());
    // Asks for the binding directly as well, since rewind_held could also be answered by a pad.
    EXPECT_FALSE(input_.key_held(input_.keyboard(), Bind::Rewind));
    hold({SDL_SCANCODE_R});
    EXPECT_TRUE(input_.rewind_held());
}

// The three pads act at the same time with different controls, so a value landing in the wrong
// seat would show up.
TEST_F(InputSample, PadsFillTheirOwnSeats) {
    VirtualPad& a = attach();
    VirtualPad& b = attach();
    VirtualPad& c = attach();
    pump(input_);
    a.axis(SDL_GAMEPAD_AXIS_LEFTX, 32767);
    b.button(SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
    b.button(SDL_GAMEPAD_BUTTON_BACK, true);
    c.trigger(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    c.button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, true);
    pump(input_);
    const MachineInputs in = input_.sample_frame(0);
    EXPECT_FLOAT_EQ(in.players[0].steer, 8.0f);
    // D-pad left alone gives -6, while the full stick of seat 0 gives 8.
    EXPECT_FLOAT_EQ(in.players[1].steer, -6.0f);
    EXPECT_EQ(in.players[1].x, -1);
    EXPECT_EQ(in.coin[1], 1);
    EXPECT_EQ(in.players[2].gas, 255);
    EXPECT_EQ(in.players[2].y, 1);
    // Only seat 1 pressed back, so the slots on either side of it stay empty.
    EXPECT_EQ(in.coin[0], 0);
    EXPECT_EQ(in.coin[2], 0);
}

// A held direction gives a pulse at once, the next after 400 ms and further ones every 150 ms. The
// time comes from the argument to sample_frame, so the test needs no waiting.
TEST_F(InputSample, MenuPulsesFollowTheClock) {
    input_.menu_mode = true;
    hold({SDL_SCANCODE_DOWN});
    std::vector<int> pulses;
    // The loop counts in milliseconds and sample_frame takes nanoseconds. Steps of 10 ms hit the
    // pulse times exactly.
    for (uint64_t ms = 0; ms < 1000; ms += 10) {
        const MachineInputs in = input_.sample_frame(ms * 1'000'000);
        EXPECT_EQ(in.players[0].steer, 0.0f);
        if (input_.nav[0] != 0) {
            // Down is +1 and Up is -1. nav holds the pulse for a single frame and is 0 in the
            // frames between.
            EXPECT_EQ(input_.nav[0], 1);
            pulses.push_back(static_cast<int>(ms));
        }
    }
    EXPECT_EQ(pulses, (std::vector<int>{0, 400, 550, 700, 850}));

    hold({});
    // A frame with the key up is needed for the Input to notice the release. The pulse due at 850
    // + 150 = 1000 ms does not come, as nothing is held.
    input_.sample_frame(1'000'000'000);
    EXPECT_EQ(input_.nav[0], 0);
    hold({SDL_SCANCODE_DOWN});
    input_.sample_frame(1'010'000'000);  // pressed again: at once
    EXPECT_EQ(input_.nav[0], 1);
    hold({SDL_SCANCODE_UP});
    input_.sample_frame(1'020'000'000);  // the other way: at once
    EXPECT_EQ(input_.nav[0], -1);
}

// Between 400 and 1300 ms no frame runs, although pulses fell due at 550, 700, 850, 1000, 1150 and
// 1300. Giving all six would make the menu jump, so only one is given.
TEST_F(InputSample, LateFrameCatchesUpByOnePulse) {
    input_.menu_mode = true;
    hold({SDL_SCANCODE_RIGHT});
    std::vector<int> pulses;
    for (int ms : {0, 100, 400, 1300, 1310, 1440, 1450, 1600}) {
        const MachineInputs in = input_.sample_frame(static_cast<uint64_t>(ms) * 1'000'000);
        // Sideways pulses leave through steer as 12 for one frame, while vertical ones go to nav.
        // x does not pulse and stays 1 as long as the key is held.
        if (in.players[0].steer != 0.0f) {
            EXPECT_EQ(in.players[0].steer, 12.0f);
            pulses.push_back(ms);
        }
        EXPECT_EQ(in.players[0].x, 1);
        EXPECT_EQ(input_.nav[0], 0);
    }
    // 1300 is late for 550: one pulse, and the next 150 ms after it.
    EXPECT_EQ(pulses, (std::vector<int>{0, 400, 1300, 1450, 1600}));
}

TEST_F(InputSample, MenuModeTakesPadDirectionsAndLeavingItResets) {
    VirtualPad& pad = attach();
    pump(input_);
    input_.menu_mode = true;
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, -32768);  // stick: a direction, not steering
    pad.button(SDL_GAMEPAD_BUTTON_DPAD_UP, true);
    pump(input_);
    MachineInputs in = input_.sample_frame(0);
    // In menu mode the full stick gives the same fixed pulse as a key, 12 to the left, instead of
    // the -8 it would steer by.
    EXPECT_EQ(in.players[0].steer, -12.0f);
    EXPECT_EQ(input_.nav[0], -1);
    in = input_.sample_frame(50'000'000);
    // 50 ms is still within the 400 ms delay, so neither axis pulses again.
    EXPECT_EQ(in.players[0].steer, 0.0f);
    EXPECT_EQ(input_.nav[0], 0);

    // The stick and D-pad stay held through the change of mode, so the values below differ only
    // because of the mode.
    input_.menu_mode = false;
    in = input_.sample_frame(60'000'000);
    EXPECT_FLOAT_EQ(in.players[0].steer, -8.0f);
    // Leaving the menu clears the repeat state of both axes. Without that, the direction would
    // count as still held on coming back at 70 ms and would give no pulse until 400 ms.
    EXPECT_EQ(input_.repeat_x[0].dir, 0);
    EXPECT_EQ(input_.repeat_y[0].dir, 0);
    input_.menu_mode = true;
    input_.sample_frame(70'000'000);  // held all along, yet a new pulse
    EXPECT_EQ(input_.nav[0], -1);
}

// begin_frames divides the motion collected since the last pass over the frames about to run, so a
// pass with two frames does not steer twice as far.
TEST_F(InputSample, BeginFramesSpreadsMotionOverTheFramesOfAPass) {
    VirtualPad& pad = attach({0, 0, "Touch Pad", true, false, 1});
    pump(input_);
    input_.steer_mode = SteerMode::Trackpad;
    // The landing point only sets where motion starts; the move to 0.3 then adds 0.1.
    pad.touch(0, 0, true, 0.2f, 0.5f);
    pump(input_);
    pad.touch(0, 0, true, 0.3f, 0.5f);
    pump(input_);
    // Must neither divide by zero nor drop the 0.1 that has been collected.
    input_.begin_frames(0);  // no frames this pass: the motion waits
    pad.touch(0, 0, true, 0.4f, 0.5f);
    pump(input_);
    // 0.1 from before and 0.1 since make 0.2, so two frames get 0.1 each, which is 9.6 of
    // steering.
    input_.begin_frames(2);
    for (int frame = 0; frame < 2; ++frame)
        EXPECT_NEAR(input_.sample_frame(0).players[0].steer, 0.1 * 96.0, 1e-4);
    // The motion was handed out and taken off the sum, so it cannot be counted a second time.
    EXPECT_EQ(input_.pads[0].trackpad_accum, 0.0);
    // A pass without new motion has to bring the share back to 0, or the last one would keep
    // steering.
    input_.begin_frames(1);
    EXPECT_EQ(input_.sample_frame(0).players[0].steer, 0.0f);
}

// Roll is turned into steering with the opposite sign, 40 units per radian, scaled by the
// sensitivity: -0.1 * 40 * 0.5 = -2.
TEST_F(InputSample, GyroSteersAgainstRollUnlessInverted) {
    VirtualPad& pad = attach({0, 0, "Gyro Pad", true, false, 0});
    pump(input_);
    settings_.steer_mode = SteerMode::Gyro;
    settings_.steer_sensitivity = 50;
    // Also brings in the steering mode, which the settings carry.
    input_.configure(settings_);
    // Only starts the clock; the reading 100 ms later adds 0.1 s at 1 rad/s.
    pad.sensor(SDL_SENSOR_GYRO, 1'000'000, 0.0f, 0.0f, 1.0f);
    pad.sensor(SDL_SENSOR_GYRO, 101'000'000, 0.0f, 0.0f, 1.0f);  // 0.1 rad of roll
    pump(input_);
    input_.begin_frames(1);
    EXPECT_NEAR(input_.sample_frame(0).players[0].steer, -0.1 * 40.0 * 0.5, 1e-4);
    input_.invert = true;
    // No begin_frames in between: sampling does not use up the share, so the same motion is read
    // again and only the sign changes.
    EXPECT_NEAR(input_.sample_frame(0).players[0].steer, 0.1 * 40.0 * 0.5, 1e-4);
    input_.steer_mode = SteerMode::Stick;
    // The gyro share is still set, but stick mode does not read it.
    EXPECT_EQ(input_.sample_frame(0).players[0].steer, 0.0f);
}

// The steps are written straight into the record, because begin_frames would replace them with
// values worked out from the sums.
TEST_F(InputSample, RunawayGyroMotionSteersZeroNotNaN) {
    attach({0, 0, "Gyro Pad", true, false, 0});
    pump(input_);
    input_.steer_mode = SteerMode::Gyro;
    // Huge finite readings can still add up to infinities of both signs.
    input_.pads[0].gyro_step = std::numeric_limits<double>::infinity();
    input_.pads[0].trackpad_step = 0.0;
    input_.sensitivity = 0.0f;  // inf * 0 = NaN
    const MachineInputs in = input_.sample_frame(0);
    // NaN compares false with everything, so limiting to a range may let it through, and it needs
    // a check of its own before it reaches the machine.
    EXPECT_EQ(in.players[0].steer, 0.0f);
}

}  // namespace
}  // namespace korvane
