// handle_event on hand-built events: keys, buttons and axes into actions,
// seat assignment by keyboard, and both capture modes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "present/bindings.h"
#include "present/input.h"

namespace korvane {
namespace {

constexpr uint32_t kPad = 77;  // a joystick id no pad in the list has

// Builds a key press, never a release. Unset fields stay zero from the value-initialisation, so a
// case differs from another only in what it passes here.
SDL_Event key(SDL_Keycode code, SDL_Scancode scancode, SDL_Keymod mod = SDL_KMOD_NONE, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = code;
    e.key.scancode = scancode;
    e.key.mod = mod;
    e.key.repeat = repeat;
    e.key.down = true;
    return e;
}

// The event names kPad as its source, so the Input has no record for the sender. Button actions
// and captures must therefore work from the event alone.
SDL_Event button(SDL_GamepadButton b) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.gbutton.which = kPad;
    e.gbutton.button = static_cast<Uint8>(b);
    e.gbutton.down = true;
    return e;
}

// The value is narrowed to Sint16, so callers must stay within -32768 to 32767.
SDL_Event axis(SDL_GamepadAxis a, int value) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.which = kPad;
    e.gaxis.axis = static_cast<Uint8>(a);
    e.gaxis.value = static_cast<Sint16>(value);
    return e;
}

// The three outcomes a capture can have: cancelled, a key, or a pad control by name. The parts
// that do not apply stay at SDL_SCANCODE_UNKNOWN or empty, and comparing whole Captures checks
// those too.
Capture cancelled() { return Capture{true, SDL_SCANCODE_UNKNOWN, {}}; }
Capture key_capture(SDL_Scancode k) { return Capture{false, k, {}}; }
Capture pad_capture(const char* name) { return Capture{false, SDL_SCANCODE_UNKNOWN, name}; }

// One event with the state it meets and the state it must leave. The defaults describe an event
// that yields no action and no capture, so a row spells out only what differs. Designated
// initialisers must follow the order of these fields, which matters when adding one.
struct EventCase {
    const char* what;
    SDL_Event event = {};
    CaptureMode capture_mode = CaptureMode::None;
    // Seat waiting for a pad before the event; -1 means that none is waiting.
    int assign_seat = -1;
    // Pad control bound to Bind::View for this case. Changing it to "a" lets one button carry two
    // meanings.
    const char* view_pad = "leftshoulder";
    std::vector<Action> actions = {};
    std::optional<Capture> capture = {};  // expected; capture_mode then drops to 0
    // Expected assign_seat afterwards. A row whose wait must go on, such as Enter with seat 1
    // waiting, has to repeat the seat here.
    int assign_after = -1;
    // 0 stands for the keyboard, so rows with an ordinary key press can leave this out.
    uint32_t last_device = 0;        // the Input starts with 12345 here
};

TEST(InputEvents, Table) {
    using A = Action;
    // Differs from both 0 and kPad, so a last_device that was left alone can be told from one set
    // by a key or by the pad.
    const uint32_t same = 12345;
    // The rows run from plain keys through key capture and pad capture to pad events. A fresh key
    // press sets last_device to 0 even when it has no action, as with F12, while an auto-repeat
    // leaves it. During a capture, keys and buttons leave it too, whether taken or not. An axis
    // past 16000 still sets it to kPad, unless the capture takes that axis: a trigger at 16001 is
    // taken in pad mode, but in key mode it only marks the device.
    const std::vector<EventCase> cases = {
        {.what = "F2", .event = key(SDLK_F2, SDL_SCANCODE_F2), .actions = {A::Hud}},
        {.what = "F2 auto-repeat", .event = key(SDLK_F2, SDL_SCANCODE_F2, SDL_KMOD_NONE, true), .last_device = same},
        {.what = "F1", .event = key(SDLK_F1, SDL_SCANCODE_F1), .actions = {A::View}},
        {.what = "F11", .event = key(SDLK_F11, SDL_SCANCODE_F11), .actions = {A::Fullscreen}},
        {.what = "F12", .event = key(SDLK_F12, SDL_SCANCODE_F12)},
        {.what = "Enter", .event = key(SDLK_RETURN, SDL_SCANCODE_RETURN), .actions = {A::Confirm}},
        {.what = "Enter, Left Alt", .event = key(SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT), .actions = {A::Fullscreen}},
        {.what = "Enter, Right Alt", .event = key(SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_RALT), .actions = {A::Fullscreen}},
        {.what = "Enter, Ctrl", .event = key(SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LCTRL), .actions = {A::Confirm}},
        {.what = "keypad Enter", .event = key(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER)},
        {.what = "Escape", .event = key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), .actions = {A::Menu}},
        {.what = "Escape, seat waiting", .event = key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), .assign_seat = 1},
        {.what = "Enter, seat waiting", .event = key(SDLK_RETURN, SDL_SCANCODE_RETURN), .assign_seat = 1, .actions = {A::Confirm}, .assign_after = 1},
        {.what = "Backspace", .event = key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), .actions = {A::Back}},
        {.what = "Left arrow", .event = key(SDLK_LEFT, SDL_SCANCODE_LEFT), .actions = {A::Left}},
        {.what = "Down arrow", .event = key(SDLK_DOWN, SDL_SCANCODE_DOWN), .actions = {A::Down}},
        {.what = "letter", .event = key(SDLK_A, SDL_SCANCODE_A)},

        {.what = "key capture: F5 waits", .event = key(SDLK_F5, SDL_SCANCODE_F5), .capture_mode = CaptureMode::Key, .last_device = same},
        {.what = "key capture: repeat waits", .event = key(SDLK_X, SDL_SCANCODE_X, SDL_KMOD_NONE, true), .capture_mode = CaptureMode::Key, .last_device = same},
        {.what = "key capture: X", .event = key(SDLK_X, SDL_SCANCODE_X), .capture_mode = CaptureMode::Key, .capture = key_capture(SDL_SCANCODE_X), .last_device = same},
        {.what = "key capture: Escape", .event = key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), .capture_mode = CaptureMode::Key, .capture = cancelled(), .last_device = same},
        {.what = "key capture: comma waits", .event = key(SDLK_COMMA, SDL_SCANCODE_COMMA), .capture_mode = CaptureMode::Key, .last_device = same},
        {.what = "key capture: keypad comma waits", .event = key(SDLK_KP_COMMA, SDL_SCANCODE_KP_COMMA), .capture_mode = CaptureMode::Key, .last_device = same},
        {.what = "key capture: start cancels", .event = button(SDL_GAMEPAD_BUTTON_START), .capture_mode = CaptureMode::Key, .capture = cancelled(), .last_device = same},
        {.what = "key capture: guide cancels", .event = button(SDL_GAMEPAD_BUTTON_GUIDE), .capture_mode = CaptureMode::Key, .capture = cancelled(), .last_device = same},
        {.what = "key capture: east cancels", .event = button(SDL_GAMEPAD_BUTTON_EAST), .capture_mode = CaptureMode::Key, .capture = cancelled(), .last_device = same},
        {.what = "key capture: south waits", .event = button(SDL_GAMEPAD_BUTTON_SOUTH), .capture_mode = CaptureMode::Key, .last_device = same},
        {.what = "key capture: trigger waits", .event = axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 30000), .capture_mode = CaptureMode::Key, .last_device = kPad},

        {.what = "pad capture: key waits", .event = key(SDLK_X, SDL_SCANCODE_X), .capture_mode = CaptureMode::Pad, .last_device = same},
        {.what = "pad capture: F5 waits", .event = key(SDLK_F5, SDL_SCANCODE_F5), .capture_mode = CaptureMode::Pad, .last_device = same},
        {.what = "pad capture: Escape", .event = key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), .capture_mode = CaptureMode::Pad, .capture = cancelled(), .last_device = same},
        {.what = "pad capture: start cancels", .event = button(SDL_GAMEPAD_BUTTON_START), .capture_mode = CaptureMode::Pad, .capture = cancelled(), .last_device = same},
        {.what = "pad capture: east", .event = button(SDL_GAMEPAD_BUTTON_EAST), .capture_mode = CaptureMode::Pad, .capture = pad_capture("b"), .last_device = same},
        {.what = "pad capture: paddle", .event = button(SDL_GAMEPAD_BUTTON_LEFT_PADDLE1), .capture_mode = CaptureMode::Pad, .capture = pad_capture("paddle2"), .last_device = same},
        {.what = "pad capture: trigger past 16000", .event = axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 16001), .capture_mode = CaptureMode::Pad, .capture = pad_capture("righttrigger"), .last_device = same},
        {.what = "pad capture: trigger at 16000 waits", .event = axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 16000), .capture_mode = CaptureMode::Pad, .last_device = same},
        {.what = "pad capture: stick waits", .event = axis(SDL_GAMEPAD_AXIS_LEFTX, 32767), .capture_mode = CaptureMode::Pad, .last_device = kPad},

        {.what = "south", .event = button(SDL_GAMEPAD_BUTTON_SOUTH), .actions = {A::Confirm}, .last_device = kPad},
        {.what = "east", .event = button(SDL_GAMEPAD_BUTTON_EAST), .actions = {A::Back}, .last_device = kPad},
        {.what = "start", .event = button(SDL_GAMEPAD_BUTTON_START), .actions = {A::Menu}, .last_device = kPad},
        {.what = "right shoulder", .event = button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER), .actions = {A::SteerMode}, .last_device = kPad},
        {.what = "D-pad up", .event = button(SDL_GAMEPAD_BUTTON_DPAD_UP), .actions = {A::Up}, .last_device = kPad},
        {.what = "D-pad right", .event = button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT), .actions = {A::Right}, .last_device = kPad},
        {.what = "north", .event = button(SDL_GAMEPAD_BUTTON_NORTH), .last_device = kPad},
        {.what = "guide", .event = button(SDL_GAMEPAD_BUTTON_GUIDE), .last_device = kPad},
        {.what = "left shoulder bound to view", .event = button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER), .actions = {A::View}, .last_device = kPad},
        {.what = "south bound to view", .event = button(SDL_GAMEPAD_BUTTON_SOUTH), .view_pad = "a", .actions = {A::View, A::Confirm}, .last_device = kPad},
        {.what = "small stick motion", .event = axis(SDL_GAMEPAD_AXIS_LEFTX, 16000), .last_device = same},
        {.what = "large stick motion", .event = axis(SDL_GAMEPAD_AXIS_LEFTX, -16001), .last_device = kPad},
    };
    // A new Input per row keeps captures, seats and the last device of one case out of the next.
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.what);
        Input input;
        Settings settings;
        settings.pad[static_cast<int>(Bind::View)] = c.view_pad;
        input.configure(settings);
        // Set after configure, so that the case's own state is what the event meets.
        input.capture_mode = c.capture_mode;
        input.assign_seat = c.assign_seat;
        input.last_device = same;
        std::vector<Action> actions;
        input.handle_event(c.event, &actions);
        // The order counts as well: with south bound to view, View must come before the button's
        // fixed meaning, Confirm.
        EXPECT_EQ(actions, c.actions);
        // With no expected capture both optionals must be empty. A key that is refused, such as F5
        // or the comma, must not leave a half-filled result.
        EXPECT_EQ(input.capture, c.capture);
        // A finished or cancelled capture ends the mode, while a refused input leaves it armed for
        // the next event.
        EXPECT_EQ(input.capture_mode, c.capture ? CaptureMode::None : c.capture_mode);
        // Escape with seat 1 waiting ends the wait and gives no Menu action. Enter leaves the wait
        // in place and still confirms.
        EXPECT_EQ(input.assign_seat, c.assign_after);
        // The stick threshold is strict and ignores the sign: 16000 leaves 12345 in place, -16001
        // sets 77.
        EXPECT_EQ(input.last_device, c.last_device);
    }
}

// The result of the first capture is deliberately left unread. Taking X resets the mode to None,
// so the mode has to be armed again before the button can be captured.
TEST(InputEvents, NewCaptureReplacesTheOneNotYetTaken) {
    Input input;
    input.capture_mode = CaptureMode::Key;
    // A null action list is passed because a captured input yields no action.
    input.handle_event(key(SDLK_X, SDL_SCANCODE_X), nullptr);
    input.capture_mode = CaptureMode::Pad;
    input.handle_event(button(SDL_GAMEPAD_BUTTON_WEST), nullptr);
    // Expecting SDL_SCANCODE_UNKNOWN next to "x" also shows that the X key from the first capture
    // is gone, not merged with the button.
    EXPECT_EQ(input.capture, pad_capture("x"));
    EXPECT_EQ(input.capture_mode, CaptureMode::None);
}

// Unlike buttons, these events need the pad's own record: the view trigger has to know whether it
// was already pulled, and touches and removals act on an entry in the list.
TEST(InputEvents, EventsOfUnlistedPadsChangeNothing) {
    Input input;
    Settings settings;
    settings.pad[static_cast<int>(Bind::View)] = "lefttrigger";
    input.configure(settings);
    std::vector<Action> actions = {};
    // 30000 lies past both the 16000 used for logging and the 16384 at which a trigger counts as
    // pulled, so only the absent record can hold the action back.
    input.handle_event(axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 30000), &actions);  // view trigger, no such pad
    SDL_Event touch{};
    touch.type = SDL_EVENT_GAMEPAD_TOUCHPAD_DOWN;
    touch.gtouchpad.which = kPad;
    input.handle_event(touch, &actions);
    SDL_Event removed{};
    removed.type = SDL_EVENT_GAMEPAD_REMOVED;
    removed.gdevice.which = kPad;
    input.handle_event(removed, &actions);
    // One check after three events is enough, since the list is shared and nothing clears it in
    // between.
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(input.pads.empty());
    EXPECT_EQ(input.log_count, 0);  // the axis line needs the pad's record
}

// The second argument is a step from the first, so the partner is seat plus step. Both ends must
// lie inside the list or the call does nothing.
TEST(InputEvents, SwapSeatsIgnoresSeatsOutsideTheList) {
    Input input;
    input.pads.resize(2);
    input.pads[0].id = 1;
    input.pads[1].id = 2;
    // The partner would be 0 - 1 = -1, before the first seat.
    input.swap_seats(0, -1);
    // The partner would be 1 + 1 = 2, one past the last of two seats.
    input.swap_seats(1, 1);
    // Here the partner, seat 0, exists but the starting seat does not, so checking the partner
    // alone would not do.
    input.swap_seats(-1, 1);
    EXPECT_EQ(input.pads[0].id, 1u);
    // 1 - 1 = 0: both seats exist, so the two records change places.
    input.swap_seats(1, -1);
    EXPECT_EQ(input.pads[0].id, 2u);
    EXPECT_EQ(input.pads[1].id, 1u);
    input.pads.clear();  // no gamepads were opened
}

}  // namespace
}  // namespace korvane
