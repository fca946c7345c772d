/*
 * Turns SDL events into UI actions and per-pad state, and merges the keyboard with keys held by
 * the UI script. An event goes first to a waiting capture, and what that doesn't take goes to the
 * handler for its type. The order of pads is the player order, so adding, removing and swapping
 * entries reseats players. Key, button and axis handlers append actions at once, while touch and
 * sensor handlers store readings and add motion to running sums in the pad's record. Handlers also
 * share last_device, the pending seat assignment and a log budget.
 */
#include "present/input.h"

#include <SDL3/SDL_log.h>
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_keyboard.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "present/bindings.h"

namespace korvane {

namespace {

constexpr int kCaptureAxis = 16000;   // a trigger pull that a pad capture takes
constexpr int kLogAxis = 16000;       // axis motion that counts as use and is logged
// A View trigger counts as held strictly above this, about half of SDL's axis maximum of 32767.
constexpr int kTriggerHeld = 16384;
constexpr double kMaxGyroGap = 0.1;  // s; a stalled sensor must not jerk the wheel

// SDL's name lookups return null for unknown values, which must not reach a %s.
const char* or_unknown(const char* text) { return text ? text : "?"; }

// A null list means the caller wants no actions; handlers still update their state.
void push(std::vector<Action>* actions, Action action) {
    if (actions) actions->push_back(action);
}

bool finite3(const float* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Leaves *action untouched when it returns false, so callers read it only on true.
bool key_action(SDL_Keycode key, SDL_Keymod mod, Action* action) {
    switch (key) {
    case SDLK_F1: *action = Action::View; return true;
    case SDLK_F2: *action = Action::Hud; return true;
    case SDLK_F3: *action = Action::ControllerTest; return true;
    case SDLK_F4: *action = Action::SteerMode; return true;
    case SDLK_F5: *action = Action::Scale; return true;
    case SDLK_F6: *action = Action::Scanlines; return true;
    case SDLK_F7: *action = Action::FrameBlend; return true;
    case SDLK_F8: *action = Action::Vsync; return true;
    case SDLK_F9: *action = Action::Speed; return true;
    case SDLK_F10: *action = Action::Volume; return true;
    case SDLK_F11: *action = Action::Fullscreen; return true;
    // Either Alt key is enough to make Return toggle fullscreen, and then it doesn't confirm as
    // well.
    case SDLK_RETURN:
        *action = (mod & (SDL_KMOD_LALT | SDL_KMOD_RALT)) ? Action::Fullscreen : Action::Confirm;
        return true;
    case SDLK_ESCAPE: *action = Action::Menu; return true;
    case SDLK_BACKSPACE: *action = Action::Back; return true;
    case SDLK_UP: *action = Action::Up; return true;
    case SDLK_DOWN: *action = Action::Down; return true;
    case SDLK_LEFT: *action = Action::Left; return true;
    case SDLK_RIGHT: *action = Action::Right; return true;
    default: return false;
    }
}

// The fixed buttons only. View has no case because its button is configurable and checked in
// button_down. As in key_action, *action is set only on true.
bool button_action(int button, Action* action) {
    switch (button) {
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER: *action = Action::SteerMode; return true;
    case SDL_GAMEPAD_BUTTON_SOUTH: *action = Action::Confirm; return true;
    case SDL_GAMEPAD_BUTTON_START: *action = Action::Menu; return true;
    case SDL_GAMEPAD_BUTTON_EAST: *action = Action::Back; return true;
    case SDL_GAMEPAD_BUTTON_DPAD_UP: *action = Action::Up; return true;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: *action = Action::Down; return true;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT: *action = Action::Left; return true;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: *action = Action::Right; return true;
    default: return false;
    }
}

bool is_trigger(int axis) {
    return axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER;
}

}  // namespace

Input::Input() = default;

// Gamepads still seated are closed here; those unplugged earlier were closed by remove_pad.
Input::~Input() {
    for (PadInfo& pad : pads) SDL_CloseGamepad(pad.gamepad);
}

// The pointer goes into the pads vector: adding or removing a pad can invalidate it, and a swap
// leaves it on a different pad. Null when no seat has that id.
PadInfo* Input::find(uint32_t id) {
    for (PadInfo& pad : pads)
        if (pad.id == id) return &pad;
    return nullptr;
}

const PadInfo* Input::find(uint32_t id) const {
    for (const PadInfo& pad : pads)
        if (pad.id == id) return &pad;
    return nullptr;
}

// Does nothing if either seat has no pad, so moving the first pad up or the last one down is
// harmless.
void Input::swap_seats(int seat, int delta) {
    const int other = seat + delta;
    const int count = static_cast<int>(pads.size());
    if (seat < 0 || other < 0 || seat >= count || other >= count) return;
    std::swap(pads[seat], pads[other]);
}

void Input::add_pad(uint32_t id) {
    // A repeated added event for a seated pad must not open it again or give it a second seat.
    if (find(id)) return;
    SDL_Gamepad* gamepad = SDL_OpenGamepad(id);
    if (!gamepad) {
        SDL_Log("Could not open gamepad %u: %s", static_cast<unsigned>(id), SDL_GetError());
        return;
    }
    PadInfo pad;
    pad.gamepad = gamepad;
    pad.id = id;
    // SDL may return null here, and a std::string can't be built from null.
    const char* name = SDL_GetGamepadName(gamepad);
    pad.name = name ? name : "Gamepad";
    const char* type = SDL_GetGamepadStringForType(SDL_GetGamepadType(gamepad));
    pad.type = type ? type : "unknown";
    pad.steam_input = SDL_GetGamepadSteamHandle(gamepad) != 0;
    pad.has_gyro = SDL_GamepadHasSensor(gamepad, SDL_SENSOR_GYRO);
    pad.has_accel = SDL_GamepadHasSensor(gamepad, SDL_SENSOR_ACCEL);
    // SDL leaves sensors off until they are enabled; without this no sensor updates would arrive
    // for the pad.
    if (pad.has_gyro) SDL_SetGamepadSensorEnabled(gamepad, SDL_SENSOR_GYRO, true);
    if (pad.has_accel) SDL_SetGamepadSensorEnabled(gamepad, SDL_SENSOR_ACCEL, true);
    pad.touchpads = SDL_GetNumGamepadTouchpads(gamepad);
    // Logged before the pad is appended, hence size + 1: the first pad is player 1.
    SDL_Log("Gamepad connected: %s (type %s, gyro %d, accel %d, touchpads %d, steam input %d) -> player %d",
            pad.name.c_str(), pad.type.c_str(), pad.has_gyro ? 1 : 0, pad.has_accel ? 1 : 0, pad.touchpads,
            pad.steam_input ? 1 : 0, static_cast<int>(pads.size()) + 1);
    pads.push_back(std::move(pad));
}

void Input::remove_pad(uint32_t id) {
    auto it = std::find_if(pads.begin(), pads.end(), [id](const PadInfo& pad) { return pad.id == id; });
    if (it == pads.end()) return;
    SDL_Log("Gamepad disconnected: %s", it->name.c_str());
    SDL_CloseGamepad(it->gamepad);
    // Later pads move up a seat: when player 1 of three leaves, players 2 and 3 become 1 and 2.
    // The name was logged and the handle closed first, as the entry is gone after this.
    pads.erase(it);
}

// Leaving the mode also hands input back to the normal handlers from the next event on.
void Input::finish_capture(Capture result) {
    capture = std::move(result);
    capture_mode = CaptureMode::None;
}

// True when a waiting capture took the event.
bool Input::capture_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN: {
        const SDL_KeyboardEvent& key = event.key;
        // Swallowed, so a key already held when the capture began neither binds itself nor reaches
        // the UI.
        if (key.repeat) return true;
        // Escape cancels both kinds of capture and so can't be bound through one.
        if (key.scancode == SDL_SCANCODE_ESCAPE) {
            finish_capture(Capture{true, SDL_SCANCODE_UNKNOWN, {}});
        } else if (capture_mode == CaptureMode::Key && !key_reserved(key.scancode)) {
            finish_capture(Capture{false, key.scancode, {}});
        }
        // Reserved keys, and any other key during a pad capture, are taken too: the capture keeps
        // waiting and the UI doesn't react.
        return true;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN: {
        const int button = event.gbutton.button;
        // These two cancel in either mode, which gives a player without a keyboard a way out.
        if (button == SDL_GAMEPAD_BUTTON_GUIDE || button == SDL_GAMEPAD_BUTTON_START) {
            finish_capture(Capture{true, SDL_SCANCODE_UNKNOWN, {}});
        } else if (capture_mode == CaptureMode::Key) {
            // While a key is awaited, pad buttons can't be the answer, but East works as Back.
            // Others are swallowed.
            if (button == SDL_GAMEPAD_BUTTON_EAST) finish_capture(Capture{true, SDL_SCANCODE_UNKNOWN, {}});
        } else if (const char* name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button))) {
            finish_capture(Capture{false, SDL_SCANCODE_UNKNOWN, name});
        }
        return true;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        const int axis = event.gaxis.axis;
        // Only a trigger pulled past the threshold is captured. Sticks and light pulls return
        // false and go on to axis_motion as usual.
        if (capture_mode != CaptureMode::Pad || !is_trigger(axis) || event.gaxis.value <= kCaptureAxis) return false;
        const char* name = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(axis));
        finish_capture(Capture{false, SDL_SCANCODE_UNKNOWN, name ? name : ""});
        return true;
    }
    default:
        // Pads coming and going, touch and sensor events are still handled while a capture waits.
        return false;
    }
}

void Input::key_down(const SDL_KeyboardEvent& key, std::vector<Action>* actions) {
    // Held keys act once; without this a held F11 would keep toggling fullscreen.
    if (key.repeat) return;
    last_device = 0;
    // Escape here only calls off the seat assignment and doesn't open the menu too. Other keys
    // keep their usual action while the assignment waits.
    if (assign_seat >= 0 && key.key == SDLK_ESCAPE) {
        assign_seat = -1;
        return;
    }
    Action action;
    if (key_action(key.key, key.mod, &action)) push(actions, action);
}

void Input::button_down(const SDL_GamepadButtonEvent& event, std::vector<Action>* actions) {
    const SDL_GamepadButton button = static_cast<SDL_GamepadButton>(event.button);
    last_device = event.which;
    // The budget is shared with axis_motion and covers all pads, so button presses can use up the
    // lines for axes.
    if (log_count < kLogLimit) {
        SDL_Log("Controller %u: %s pressed", static_cast<unsigned>(event.which),
                or_unknown(SDL_GetGamepadStringForButton(button)));
        ++log_count;
    }
    if (assign_seat >= 0) {
        for (size_t i = 0; i < pads.size(); ++i) {
            if (pads[i].id != event.which) continue;
            // A seat beyond the connected pads becomes the last one: with two pads, assign_seat 2
            // gives target 1. Being inside the loop means pads isn't empty, so size() - 1 can't
            // wrap.
            const size_t target = std::min(static_cast<size_t>(assign_seat), pads.size() - 1);
            // The pad that held the target seat takes the presser's old one; nobody else moves.
            if (target != i) std::swap(pads[i], pads[target]);
            SDL_Log("Controller %s is now player %d", pads[target].name.c_str(), static_cast<int>(target) + 1);
            break;
        }
        // The press is used up by the assignment, so it triggers no action, even if its pad was
        // not found.
        assign_seat = -1;
        return;
    }
    // Checked before the fixed buttons, and both may fire: with View bound to South, one press
    // appends View and then Confirm.
    const PadBinding& view = pad_binds[static_cast<int>(Bind::View)];
    if (view.set && !view.is_axis && view.button == button) push(actions, Action::View);
    Action action;
    if (button_action(button, &action)) push(actions, action);
}

void Input::axis_motion(const SDL_GamepadAxisEvent& event, std::vector<Action>* actions) {
    const int value = event.value;
    PadInfo* pad = find(event.which);
    // Smaller values are ignored for last_device, so a drifting stick doesn't switch the control
    // labels away from the device in use.
    if (value < -kLogAxis || value > kLogAxis) {
        last_device = event.which;
        // Two bits per axis, one for each direction: axis 1 pushed negative is bit 3. The mask
        // keeps the shift below 32 for any axis number.
        const uint32_t bit = 1u << ((event.axis * 2 + (value < 0 ? 1 : 0)) & 31);
        if (pad && log_count < kLogLimit && !(pad->logged_axes & bit)) {
            pad->logged_axes |= bit;
            ++log_count;
            SDL_Log("Controller %u: %s %s", static_cast<unsigned>(event.which),
                    or_unknown(SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(event.axis))),
                    value > 0 ? "+" : "-");
        }
    }
    const PadBinding& view = pad_binds[static_cast<int>(Bind::View)];
    if (pad && view.set && view.is_axis && view.axis == event.axis) {
        // An axis reports many values per pull, so View fires only on the change to held. The
        // sequence 20000, 25000, 9000, 20000 gives two actions.
        const bool held = value > kTriggerHeld;
        if (held && !pad->view_held) push(actions, Action::View);
        // Stored on release as well, otherwise the next pull would not count as new. The flag is
        // kept per pad, so two players' triggers don't mask each other.
        pad->view_held = held;
    }
}

void Input::touchpad(const SDL_Event& event) {
    const SDL_GamepadTouchpadEvent& touch = event.gtouchpad;
    PadInfo* pad = find(touch.which);
    if (!pad) return;
    // A faulty or virtual device must not carry NaN into the steering.
    if (!std::isfinite(touch.x) || !std::isfinite(touch.y) || !std::isfinite(touch.pressure)) return;
    const bool up = event.type == SDL_EVENT_GAMEPAD_TOUCHPAD_UP;
    // Both numbers index the touch array below, so anything but 0 and 1 is dropped first.
    if (touch.touchpad < 0 || touch.touchpad > 1 || touch.finger < 0 || touch.finger > 1) return;
    pad->touch[touch.touchpad][touch.finger] = Touch{!up, touch.x, touch.y, touch.pressure};
    // All accepted fingers are recorded, but only the first finger on the first touchpad moves
    // trackpad_accum.
    if (touch.touchpad != 0 || touch.finger != 0) return;
    if (event.type == SDL_EVENT_GAMEPAD_TOUCHPAD_DOWN) {
        pad->finger_down = true;
    } else if (event.type == SDL_EVENT_GAMEPAD_TOUCHPAD_MOTION) {
        // Only travel while touching counts; where the finger lands adds nothing. Down at 0.40,
        // then motion to 0.45 and 0.43, adds 0.05 and -0.02, in total 0.03.
        if (pad->finger_down) pad->trackpad_accum += touch.x - pad->finger_x;
    } else {
        pad->finger_down = false;
    }
    // Must follow the subtraction above, which needs the previous position.
    pad->finger_x = touch.x;
}

void Input::sensor(const SDL_GamepadSensorEvent& event) {
    PadInfo* pad = find(event.which);
    // One NaN added to gyro_accum would stay in the sum, so such a reading is dropped whole.
    if (!pad || !finite3(event.data)) return;
    if (event.sensor == SDL_SENSOR_GYRO) {
        std::copy(event.data, event.data + 3, pad->gyro);
        const uint64_t stamp = event.sensor_timestamp;
        // A duration needs two stamps: the first reading only sets the stamp, and a repeated or
        // older one adds no motion.
        if (pad->gyro_stamp != 0 && pad->gyro_stamp < stamp) {
            // Nanoseconds to seconds, capped: after a 2 s gap, a rate of 1.5 rad/s adds 0.15 rad
            // instead of 3.
            const double dt = std::min(static_cast<double>(stamp - pad->gyro_stamp) / 1e9, kMaxGyroGap);
            pad->gyro_accum += dt * event.data[2];
        }
        // Taken over even if it went backwards, so integration resumes with the next reading after
        // a sensor clock restarts.
        pad->gyro_stamp = stamp;
    } else if (event.sensor == SDL_SENSOR_ACCEL) {
        std::copy(event.data, event.data + 3, pad->accel);
    }
}

void Input::handle_event(const SDL_Event& event, std::vector<Action>* actions) {
    // Must come before the dispatch, or the press that answers a capture would also trigger its
    // normal action.
    if (capture_mode != CaptureMode::None && capture_event(event)) return;
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN: key_down(event.key, actions); break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN: button_down(event.gbutton, actions); break;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: axis_motion(event.gaxis, actions); break;
    case SDL_EVENT_GAMEPAD_ADDED: add_pad(event.gdevice.which); break;
    case SDL_EVENT_GAMEPAD_REMOVED: remove_pad(event.gdevice.which); break;
    case SDL_EVENT_GAMEPAD_TOUCHPAD_DOWN:
    case SDL_EVENT_GAMEPAD_TOUCHPAD_MOTION:
    case SDL_EVENT_GAMEPAD_TOUCHPAD_UP: touchpad(event); break;
    case SDL_EVENT_GAMEPAD_SENSOR_UPDATE: sensor(event.gsensor); break;
    default: break;
    }
}

void Input::refresh_keys() {
    int count = 0;
    const bool* state = SDL_GetKeyboardState(&count);
    // SDL decides how long its array is, so reading stops at the shorter of the two lengths. A
    // null state counts as length 0.
    const int n = state ? std::clamp(count, 0, kKeyCount) : 0;
    for (int i = 0; i < n; ++i) keys_down[i] = state[i] || injected[i];
    // Entries SDL didn't supply follow the script alone, so no key from an earlier refresh stays
    // down.
    for (int i = n; i < kKeyCount; ++i) keys_down[i] = injected[i];
}

// Returns the member array itself, not a copy: the next call overwrites what an earlier pointer
// shows.
const bool* Input::keyboard() {
    refresh_keys();
    return keys_down;
}

}  // namespace korvane
