// Input with SDL's virtual gamepads: seats, seat assignment, log lines, the
// view trigger, gyro, trackpad, rumble and controller families.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "present/bindings.h"
#include "present/input.h"
#include "tests/present/virtual_pad.h"

namespace korvane {
namespace {

using testing::LogCatcher;
using testing::PadSpec;
using testing::pump;
using testing::SdlGamepads;
using testing::VirtualPad;

// USB vendor and product ids from which SDL derives the gamepad type. In the family test below,
// 054c with 0ce6 gives "ps5", 057e with 2009 gives "switchpro" and 045e with 0b12 gives "xboxone".
constexpr uint16_t kSony = 0x054c;
constexpr uint16_t kDualSense = 0x0ce6;
constexpr uint16_t kMicrosoft = 0x045e;
constexpr uint16_t kXboxSeries = 0x0b12;
constexpr uint16_t kNintendo = 0x057e;
constexpr uint16_t kSwitchPro = 0x2009;

// Holds SDL, the virtual devices and the Input under test. A device change made through a
// VirtualPad reaches the Input only when a test calls pump, so the tests alternate between the
// two.
class InputPads : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a working
    // gamepad subsystem.
    void SetUp() override { ASSERT_TRUE(sdl_.ok()) << SDL_GetError(); }

    // The vector owns the pads through pointers, so the returned reference stays valid when later
    // calls make it grow. The Input does not list the pad until the next pump.
    VirtualPad& attach(const PadSpec& spec = {}) {
        pads_.push_back(std::make_unique<VirtualPad>(spec));
        EXPECT_TRUE(pads_.back()->ok()) << SDL_GetError();
        return *pads_.back();
    }

    // Ids in list order. The index in this list is the seat, so comparing it checks both
    // membership and seating.
    std::vector<uint32_t> seats() const {
        std::vector<uint32_t> ids;
        for (const PadInfo& pad : input_.pads) ids.push_back(pad.id);
        return ids;
    }

    // Press and release get a pump of their own, so that the Input sees the button down before it
    // goes up again.
    void press(VirtualPad& pad, SDL_GamepadButton b) {
        pad.button(b, true);
        pump(input_);
        pad.button(b, false);
        pump(input_);
    }

    // Torn down in reverse: the Input closes its gamepads, the pads detach, SDL quits.
    SdlGamepads sdl_;
    std::vector<std::unique_ptr<VirtualPad>> pads_;
    Input input_;
};

// Removing a pad closes the gap: b and c move from seats 1 and 2 to 0 and 1. A later pad joins at
// the end and does not take the seat that was freed.
TEST_F(InputPads, SeatsFollowAddsAndRemoves) {
    VirtualPad& a = attach();
    VirtualPad& b = attach();
    VirtualPad& c = attach();
    pump(input_);
    EXPECT_EQ(seats(), (std::vector<uint32_t>{a.id(), b.id(), c.id()}));
    // Read before the detach, because the lookup afterwards needs the id of a device that no
    // longer exists.
    const uint32_t gone = a.id();
    a.detach();
    pump(input_);
    EXPECT_EQ(seats(), (std::vector<uint32_t>{b.id(), c.id()}));
    EXPECT_EQ(input_.find(gone), nullptr);
    VirtualPad& d = attach();
    pump(input_);
    EXPECT_EQ(seats(), (std::vector<uint32_t>{b.id(), c.id(), d.id()}));
    input_.add_pad(b.id());  // already open: nothing
    EXPECT_EQ(input_.pads.size(), 3u);
}

TEST_F(InputPads, ConnectLineDescribesThePad) {
    // Has to exist before the pump that opens the pad, or the connect line would be missed.
    LogCatcher log;
    // The two flags and the number after the name are gyro, accelerometer and touchpad count.
    VirtualPad& pad = attach({kSony, kDualSense, "Test Pad", true, true, 1});
    pump(input_);
    ASSERT_EQ(input_.pads.size(), 1u);
    // A reference into the pads vector, good only while no pad is added or removed. It is not used
    // after the detach below.
    const PadInfo& info = input_.pads[0];
    EXPECT_EQ(info.name, "Test Pad");
    EXPECT_EQ(info.type, "ps5");
    EXPECT_TRUE(info.has_gyro);
    EXPECT_TRUE(info.has_accel);
    EXPECT_EQ(info.touchpads, 1);
    EXPECT_FALSE(info.steam_input);
    ASSERT_EQ(log.count_starting("Gamepad connected: "), 1u);
    // Compares the whole line. The seat is printed counting from 1, so index 0 reads "player 1".
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "Gamepad connected: Test Pad (type ps5, gyro 1, accel 1, touchpads 1, steam input 0) -> player 1"),
              log.lines.end());
    pad.detach();
    pump(input_);
    EXPECT_EQ(log.count_starting("Gamepad disconnected: Test Pad"), 1u);
}

// An id without a device cannot be opened. It must leave no empty record behind, since that would
// take up a seat. Only the start of the line is checked because the rest is SDL's own error text.
TEST_F(InputPads, OpenFailureIsLoggedAndLeftOut) {
    LogCatcher log;
    input_.add_pad(4242);
    EXPECT_TRUE(input_.pads.empty());
    EXPECT_EQ(log.count_starting("Could not open gamepad 4242: "), 1u);
}

// With a seat waiting, the next pad button chooses the pad for it. That pad trades places with
// whoever holds the seat and the others stay put: the third pad going to seat 0 gives {2, 1, 0},
// not {2, 0, 1}.
TEST_F(InputPads, SeatAssignment) {
    struct Case {
        const char* what;
        int pads;
        // Value given to assign_seat. It may lie past the last pad: seat 2 with two pads is
        // brought down to seat 1.
        int waiting;
        int presser;               // index of the pressing pad, -1: a pad not in the list
        std::vector<int> after;    // pad indices in seat order
        const char* line;          // the log line, or null for none
    };
    const std::vector<Case> cases = {
        {"second pad takes seat 0", 2, 0, 1, {1, 0}, "Controller Pad 1 is now player 1"},
        {"seat 2 with two pads goes to seat 1", 2, 2, 0, {1, 0}, "Controller Pad 0 is now player 2"},
        {"already there", 3, 1, 1, {0, 1, 2}, "Controller Pad 1 is now player 2"},
        {"third of three to seat 0", 3, 0, 2, {2, 1, 0}, "Controller Pad 2 is now player 1"},
        {"unlisted pad ends the wait without a swap", 2, 0, -1, {0, 1}, nullptr},
    };
    const char* names[] = {"Pad 0", "Pad 1", "Pad 2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<VirtualPad>> pads;
        // A separate Input for each case, so that pads and seats do not carry over. The fixture's
        // own Input is not pumped in this test.
        auto in = std::make_unique<Input>();
        for (int i = 0; i < c.pads; ++i) pads.push_back(std::make_unique<VirtualPad>(PadSpec{0, 0, names[i]}));
        pump(*in);
        ASSERT_EQ(in->pads.size(), static_cast<size_t>(c.pads));
        in->assign_seat = c.waiting;
        // Created after the pads have connected, so it catches only what the assignment logs.
        LogCatcher log;
        std::vector<Action> actions;
        if (c.presser >= 0) {
            pads[c.presser]->button(SDL_GAMEPAD_BUTTON_SOUTH, true);
            actions = pump(*in);
        } else {
            // Built by hand because a real virtual pad would have been added to the list. 999 is
            // simply an id that none of the pads should have.
            SDL_Event e{};
            e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
            e.gbutton.which = 999;
            e.gbutton.button = SDL_GAMEPAD_BUTTON_SOUTH;
            in->handle_event(e, &actions);
        }
        // South normally means Confirm, so an empty list shows that the press was used up by the
        // assignment.
        EXPECT_TRUE(actions.empty());
        // The wait ends in every case, also when the pad already holds the seat or is unknown.
        EXPECT_EQ(in->assign_seat, -1);
        std::vector<uint32_t> want;
        // SDL hands out ids at run time, so the expected order is kept as indices and turned into
        // ids here.
        for (int i : c.after) want.push_back(pads[i]->id());
        std::vector<uint32_t> got;
        for (const PadInfo& pad : in->pads) got.push_back(pad.id);
        EXPECT_EQ(got, want);
        EXPECT_EQ(log.count_starting("Controller Pad"), c.line ? 1u : 0u);
        if (c.line) {
            EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), c.line), log.lines.end());
        }
        // Closes the gamepads while their virtual devices still exist.
        in.reset();
    }
}

// Two limits work together: an axis direction is logged once, and the Input writes at most 40 such
// lines in total, whatever control they come from.
TEST_F(InputPads, LogLinesStopAfterFortyAndEachAxisDirectionOnce) {
    LogCatcher log;
    VirtualPad& pad = attach();
    pump(input_);
    // These lines name the pad by its id, which keeps them apart from the connect and assignment
    // lines that use its name.
    const std::string prefix = "Controller " + std::to_string(pad.id()) + ": ";
    // The stick goes right twice and returns to the centre in between, yet only the first push may
    // add a line.
    for (int i = 0; i < 2; ++i) {
        pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 30000);
        pump(input_);
        pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 0);
        pump(input_);
    }
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, -30000);
    pump(input_);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 0);
    pump(input_);
    // One line for right and one for left; neither the second push to the right nor the returns to
    // 0 add any.
    EXPECT_EQ(log.count_starting(prefix), 2u);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), prefix + "leftx +"), log.lines.end());
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), prefix + "leftx -"), log.lines.end());
    EXPECT_EQ(input_.last_device, pad.id());

    // 2 + 37 = 39. Button presses are logged each time, unlike axes, and releases are not logged.
    for (int i = 0; i < 37; ++i) press(pad, SDL_GAMEPAD_BUTTON_NORTH);
    EXPECT_EQ(log.count_starting(prefix), 39u);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), prefix + "y pressed"), log.lines.end());
    pad.trigger(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 30000);  // the 40th
    pump(input_);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTY, -30000);  // a new direction, after the 40th
    pump(input_);
    // With the 40 lines used up, neither the new stick direction nor these presses are logged, and
    // log_count stops at 40 instead of counting on.
    for (int i = 0; i < 5; ++i) press(pad, SDL_GAMEPAD_BUTTON_WEST);
    EXPECT_EQ(log.count_starting(prefix), 40u);
    EXPECT_EQ(input_.log_count, 40);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), prefix + "righttrigger +"), log.lines.end());
}

// The action comes on crossing 16384 from below, and the trigger must fall to 16384 or lower
// before it can fire again. Of the values below, 20000 fires, 32767, 25000 and 16385 count as
// still held, 16384 releases, 30000 fires, 0 releases and the last 16385 fires.
TEST_F(InputPads, ViewTriggerGivesOneViewPerPull) {
    Settings settings;
    settings.pad[static_cast<int>(Bind::View)] = "lefttrigger";
    input_.configure(settings);
    VirtualPad& pad = attach();
    pump(input_);
    std::vector<Action> views;
    const int pulls[] = {10000, 20000, 32767, 25000, 16385, 16384, 30000, 0, 16385};
    for (int value : pulls) {
        // Pumped after each value, so that no level in the sequence is overwritten before the
        // Input has seen it.
        pad.trigger(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, value);
        for (Action a : pump(input_)) views.push_back(a);
    }
    EXPECT_EQ(views, (std::vector<Action>{Action::View, Action::View, Action::View}));
}

// Checks the test helper rather than the Input. The threshold tests step by a single unit, such as
// 16384 against 16385, and mean something only if trigger() delivers exactly the value it is
// given.
TEST_F(InputPads, VirtualTriggerSpansTheHalfRange) {
    VirtualPad& pad = attach();
    pump(input_);
    ASSERT_EQ(input_.pads.size(), 1u);
    SDL_Gamepad* g = input_.pads[0].gamepad;
    // axis() sends the raw joystick value, where a released trigger rests at -32768. SDL reports
    // that as 0, so a raw 0 would already be a partly pulled trigger.
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
    pad.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    pump(input_);
    EXPECT_EQ(SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFT_TRIGGER), 0);
    EXPECT_EQ(SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER), 32767);
    for (int value : {0, 1, 16000, 16001, 16383, 16384, 16385, 32766, 32767}) {
        pad.trigger(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, value);
        pump(input_);
        EXPECT_EQ(SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFT_TRIGGER), value);
    }
}

// Sensor stamps are in nanoseconds, and only the third gyro value, the roll rate, is added up,
// multiplied by the time since the previous stamp.
TEST_F(InputPads, GyroAccumulatesRollByTheSensorClock) {
    VirtualPad& pad = attach({0, 0, "Gyro Pad", true, true, 0});
    pump(input_);
    ASSERT_EQ(input_.pads.size(), 1u);
    const PadInfo& info = input_.pads[0];
    pad.sensor(SDL_SENSOR_GYRO, 5'000'000, 0.5f, 0.25f, 2.0f);  // the first reading adds nothing
    pump(input_);
    EXPECT_EQ(info.gyro_accum, 0.0);
    EXPECT_EQ(info.gyro_stamp, 5'000'000u);
    // The reading itself is stored even when it adds no motion.
    EXPECT_FLOAT_EQ(info.gyro[2], 2.0f);
    pad.sensor(SDL_SENSOR_GYRO, 15'000'000, 0.0f, 0.0f, 2.0f);  // 10 ms at 2 rad/s
    pump(input_);
    EXPECT_NEAR(info.gyro_accum, 0.02, 1e-9);
    pad.sensor(SDL_SENSOR_GYRO, 2'015'000'000, 0.0f, 0.0f, 1.0f);  // a 2 s gap counts as 0.1 s
    pump(input_);
    // 0.02 + 0.1 s at 1 rad/s = 0.12. Taking the gap at its full 2 s would have added 2 rad at
    // once.
    EXPECT_NEAR(info.gyro_accum, 0.12, 1e-9);
    pad.sensor(SDL_SENSOR_GYRO, 1'000'000'000, 0.0f, 0.0f, 1.0f);  // older: reading kept, no motion
    pump(input_);
    EXPECT_NEAR(info.gyro_accum, 0.12, 1e-9);
    // The stamp follows the older reading back, so the next interval is measured from there and
    // not from the later stamp.
    EXPECT_EQ(info.gyro_stamp, 1'000'000'000u);
    // Accelerometer readings are kept in their own array and must not touch the gyro sum.
    pad.sensor(SDL_SENSOR_ACCEL, 1'100'000'000, 1.0f, 9.8f, -0.5f);
    pump(input_);
    EXPECT_FLOAT_EQ(info.accel[1], 9.8f);
    EXPECT_NEAR(info.gyro_accum, 0.12, 1e-9);
}

// A single NaN added to a running sum would keep it NaN from then on, so such readings have to be
// dropped before they are added.
TEST_F(InputPads, NonFiniteSensorAndTouchValuesAreIgnored) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    VirtualPad& pad = attach({0, 0, "Faulty Pad", true, true, 1});
    pump(input_);
    ASSERT_EQ(input_.pads.size(), 1u);
    const PadInfo& info = input_.pads[0];
    pad.sensor(SDL_SENSOR_GYRO, 1'000'000, 0.0f, 0.0f, 1.0f);
    pump(input_);
    // Faulty values in two different axes: NaN in the roll itself, then infinity in an axis that
    // is not summed. Both readings must be dropped whole, the second although its roll is a plain
    // 1.
    pad.sensor(SDL_SENSOR_GYRO, 11'000'000, 0.0f, 0.0f, nan);
    pad.sensor(SDL_SENSOR_GYRO, 21'000'000, inf, 0.0f, 1.0f);
    pad.sensor(SDL_SENSOR_ACCEL, 21'000'000, nan, 0.0f, 0.0f);
    pump(input_);
    // The first valid reading only starts the clock and the next two are dropped, so nothing has
    // been added.
    EXPECT_EQ(info.gyro_accum, 0.0);
    EXPECT_TRUE(std::isfinite(info.gyro[0]) && std::isfinite(info.gyro[2]));
    EXPECT_TRUE(std::isfinite(info.accel[0]));

    pad.touch(0, 0, true, 0.5f, 0.5f);
    pump(input_);
    pad.touch(0, 0, true, nan, 0.5f);
    pump(input_);
    pad.touch(0, 0, true, 0.6f, 0.5f);
    pump(input_);
    // 0.6 - 0.5 = 0.1: the motion is measured from the last good position, as if the NaN touch had
    // not happened.
    EXPECT_NEAR(info.trackpad_accum, 0.1, 1e-6);
    EXPECT_TRUE(std::isfinite(info.touch[0][0].x));

    // Nothing non-finite reaches the machine, whichever way it is steered.
    input_.steer_mode = SteerMode::Gyro;
    // Turns the collected motion into a share for each frame, which sample_frame then reads.
    input_.begin_frames(1);
    const MachineInputs in = input_.sample_frame(0);
    EXPECT_TRUE(std::isfinite(in.players[0].steer));
}

// Motion is the change in x while one finger stays down; the landing point itself adds nothing.
// Other fingers and touchpads are recorded under their own indices.
TEST_F(InputPads, TrackpadFollowsFingerZeroOfTouchpadZero) {
    VirtualPad& pad = attach({0, 0, "Touch Pad", false, false, 2});
    pump(input_);
    ASSERT_EQ(input_.pads.size(), 1u);
    const PadInfo& info = input_.pads[0];
    pad.touch(0, 0, true, 0.25f, 0.5f, 0.75f);
    pump(input_);
    EXPECT_TRUE(info.finger_down);
    EXPECT_TRUE(info.touch[0][0].down);
    EXPECT_FLOAT_EQ(info.touch[0][0].pressure, 0.75f);
    pad.touch(0, 0, true, 0.5f, 0.5f);
    pad.touch(0, 1, true, 0.9f, 0.1f);   // second finger: recorded, no motion
    pad.touch(1, 0, true, 0.1f, 0.2f);   // second touchpad: recorded, no motion
    pump(input_);
    // 0.5 - 0.25 = 0.25, although a finger at 0.9 and one on the other touchpad reported in the
    // same pump.
    EXPECT_NEAR(info.trackpad_accum, 0.25, 1e-6);
    EXPECT_TRUE(info.touch[0][1].down);
    EXPECT_FLOAT_EQ(info.touch[1][0].y, 0.2f);
    pad.touch(0, 0, false, 0.5f, 0.5f);
    pump(input_);
    EXPECT_FALSE(info.finger_down);
    EXPECT_FALSE(info.touch[0][0].down);
    pad.touch(0, 0, true, 0.1f, 0.5f);   // a new touch starts where it lands
    pump(input_);
    // Measured from the old position, landing at 0.1 would have added 0.1 - 0.5 = -0.4 and left
    // -0.15.
    EXPECT_NEAR(info.trackpad_accum, 0.25, 1e-6);
    EXPECT_FLOAT_EQ(info.finger_x, 0.1f);
}

TEST_F(InputPads, RumbleScalesAndStopsAtSeatThree) {
    VirtualPad* p[4];
    // Bound by reference, so the loop fills the array itself.
    for (VirtualPad*& pad : p) pad = &attach();
    pump(input_);
    ASSERT_EQ(input_.pads.size(), 4u);
    input_.rumble(0, 1.0f, 0.5f, 250);
    ASSERT_FALSE(p[0]->rumbles.empty());
    // These values match a default strength of 0.75: 65535 * 0.75 = 49151.25 and half of it
    // 24575.6, both cut to whole numbers.
    EXPECT_EQ(p[0]->rumbles[0], (std::pair<uint16_t, uint16_t>{49151, 24575}));
    input_.rumble(2, 2.0f, -1.0f, 100);  // clamped to the motor range
    ASSERT_FALSE(p[2]->rumbles.empty());
    // 2.0 goes over the top and stops at 65535, -1.0 stops at 0. Without the clamp the conversion
    // to 16 bits would have no valid result.
    EXPECT_EQ(p[2]->rumbles[0], (std::pair<uint16_t, uint16_t>{65535, 0}));
    // Seats 0 to 2 rumble. Seat 3 has a pad but is no playing seat, while -1 and 4 have no pad at
    // all and must not be used as an index.
    input_.rumble(3, 1.0f, 1.0f, 250);
    input_.rumble(-1, 1.0f, 1.0f, 250);
    input_.rumble(4, 1.0f, 1.0f, 250);
    EXPECT_TRUE(p[3]->rumbles.empty());
    // Zero strength sends nothing to the pad, not even a rumble of zero.
    input_.rumble_strength = 0.0f;
    input_.rumble(1, 1.0f, 1.0f, 250);
    EXPECT_TRUE(p[1]->rumbles.empty());
}

TEST_F(InputPads, FamilyFromIdsOrTheTypeHint) {
    // Set before the pads are attached, so that it is in force when SDL works out the type of
    // 1234/0002.
    SDL_SetHint(SDL_HINT_GAMECONTROLLERTYPE, "0x1234/0x0002=PS4");
    attach({kSony, kDualSense});
    attach({kNintendo, kSwitchPro});
    attach({kMicrosoft, kXboxSeries});
    attach({0x1234, 0x0002});
    pump(input_);
    ASSERT_EQ(input_.pads.size(), 4u);
    EXPECT_EQ(input_.pads[0].type, "ps5");
    EXPECT_EQ(input_.pads[1].type, "switchpro");
    EXPECT_EQ(input_.pads[2].type, "xboxone");
    EXPECT_EQ(input_.pads[3].type, "ps4");
    // "a" names the south button by position, and the label printed there depends on the family:
    // Cross on both PlayStation types, B on the Nintendo pad, A on the Xbox one.
    const char* want[] = {"Cross", "B", "A", "Cross"};
    for (int i = 0; i < 4; ++i) {
        SDL_GamepadType type = SDL_GetGamepadType(input_.pads[i].gamepad);
        EXPECT_EQ(pad_label("a", type), want[i]) << i;
    }
    // Hints hold for the whole process, so this one would otherwise reach the tests that run
    // later.
    SDL_ResetHint(SDL_HINT_GAMECONTROLLERTYPE);
}

}  // namespace
}  // namespace korvane
