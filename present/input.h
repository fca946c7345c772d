// Keyboard and gamepads: UI actions from events, the player seats, per-frame
// machine inputs, steering, rumble, bindings and the labels of the controls.
#pragma once

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings_enums.h"
#include "present/capture_mode.h"
#include "machine/machine.h"
#include "present/pad_info.h"

namespace korvane {

// The UI actions; the values are fixed (the UI script names them too).
enum class Action : int32_t {
    View = 0,
    Hud = 1,
    ControllerTest = 2,
    SteerMode = 3,
    Scale = 4,
    Scanlines = 5,
    FrameBlend = 6,
    Vsync = 7,
    Speed = 8,
    Volume = 9,
    Fullscreen = 10,
    Confirm = 11,
    Menu = 12,
    Back = 13,
    Up = 14,
    Down = 15,
    Left = 16,
    Right = 17,
};

// Menu auto-repeat of one direction.
struct Repeat {
    int dir = 0;           // direction held at the last pulse
    uint64_t next_ns = 0;  // SDL tick of the next pulse
};

// A gamepad button or trigger bound to a control. Unset is {false, false, -1, -1}.
struct PadBinding {
    bool set = false;
    bool is_axis = false;
    int button = -1;  // SDL_GamepadButton when !is_axis
    int axis = -1;    // left or right trigger when is_axis

    bool operator==(const PadBinding&) const = default;
};

// A finished capture: cancelled, a key (scancode) or a gamepad input (SDL name).
struct Capture {
    bool cancelled = false;
    SDL_Scancode key = SDL_SCANCODE_UNKNOWN;
    std::string button;

    bool operator==(const Capture&) const = default;
};

class Input {
public:
    static constexpr int kKeyCount = 512;
    static constexpr int kSeats = 3;
    static constexpr int kLogLimit = 40;

    // The labels of the controls, from the device used last.
    struct ButtonNames {
        bool keyboard = true;
        std::string confirm;
        std::string back;
        std::string menu;
        std::string coin;
        std::string gas;
        std::string rewind;
        std::string steer;
        std::string nitro;
        std::string view;

        bool operator==(const ButtonNames&) const = default;
    };

    Input();
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Appends at most two actions, in the order they arise.
    void handle_event(const SDL_Event& event, std::vector<Action>* actions);
    void add_pad(uint32_t id);
    void remove_pad(uint32_t id);
    void swap_seats(int seat, int delta);
    PadInfo* find(uint32_t id);
    const PadInfo* find(uint32_t id) const;
    // Refreshes keys_down and returns it (kKeyCount entries).
    const bool* keyboard();

    // One emulated frame; now_ns is SDL's nanosecond tick. Allocates nothing.
    MachineInputs sample_frame();
    MachineInputs sample_frame(uint64_t now_ns);
    // Spreads the gathered gyro and trackpad motion over the n frames of this pass.
    void begin_frames(int n);
    bool rewind_held();
    bool coin_held();
    bool key_held(const bool* keys, Bind bind) const;
    static bool pad_held(SDL_Gamepad* gamepad, const PadBinding& binding);
    // Motor values 0 to 1, scaled by rumble_strength.
    void rumble(int seat, float low, float high, int ms);

    void configure(const Settings& settings);
    ButtonNames button_names() const;

    bool injected[kKeyCount] = {};   // keys held by the UI script, by scancode
    bool keys_down[kKeyCount] = {};  // SDL's keyboard state merged with injected
    std::vector<PadInfo> pads;       // seat order
    int assign_seat = -1;            // seat the next controller press claims, -1 none
    bool menu_mode = false;
    bool arrows_reserved = false;    // Up and Down skipped in the bind lists
    Repeat repeat_x[kSeats] = {};
    Repeat repeat_y[kSeats] = {};
    int nav[kSeats] = {};            // vertical menu pulse of the last sampled frame
    int log_count = 0;
    uint32_t last_device = 0;        // joystick id, 0 for the keyboard
    SteerMode steer_mode = SteerMode::Stick;
    float sensitivity = 1.0f;
    bool invert = false;
    float rumble_strength = 0.75f;
    std::array<std::vector<SDL_Scancode>, kBindCount> keys;
    std::array<PadBinding, kBindCount> pad_binds;
    BindTexts key_texts;
    BindTexts pad_texts;
    CaptureMode capture_mode = CaptureMode::None;
    std::optional<Capture> capture;

private:
    void refresh_keys();
    void finish_capture(Capture result);
    bool capture_event(const SDL_Event& event);
    void key_down(const SDL_KeyboardEvent& key, std::vector<Action>* actions);
    void button_down(const SDL_GamepadButtonEvent& button, std::vector<Action>* actions);
    void axis_motion(const SDL_GamepadAxisEvent& axis, std::vector<Action>* actions);
    void touchpad(const SDL_Event& event);
    void sensor(const SDL_GamepadSensorEvent& sensor);
};

}  // namespace korvane
