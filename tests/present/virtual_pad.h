// Virtual gamepads for the input tests: SDL's gamepad subsystem without a
// window, pads attached and driven through SDL's virtual joystick calls, and
// SDL's log lines caught.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "present/input.h"

namespace korvane::testing {

// SDL with the gamepad subsystem for the life of the object.
class SdlGamepads {
public:
    SdlGamepads() { ok_ = SDL_Init(SDL_INIT_GAMEPAD); }
    ~SdlGamepads() { SDL_Quit(); }
    SdlGamepads(const SdlGamepads&) = delete;
    SdlGamepads& operator=(const SdlGamepads&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Every SDL log line while the object lives.
class LogCatcher {
public:
    LogCatcher() {
        SDL_GetLogOutputFunction(&old_fn_, &old_data_);
        SDL_SetLogOutputFunction(&LogCatcher::output, this);
    }
    ~LogCatcher() { SDL_SetLogOutputFunction(old_fn_, old_data_); }
    LogCatcher(const LogCatcher&) = delete;
    LogCatcher& operator=(const LogCatcher&) = delete;

    std::vector<std::string> lines;

    size_t count_starting(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

private:
    static void SDLCALL output(void* self, int, SDL_LogPriority, const char* message) {
        static_cast<LogCatcher*>(self)->lines.emplace_back(message);
    }
    SDL_LogOutputFunction old_fn_ = nullptr;
    void* old_data_ = nullptr;
};

struct PadSpec {
    uint16_t vendor = 0;
    uint16_t product = 0;
    const char* name = "Virtual Pad";
    bool gyro = false;
    bool accel = false;
    int touchpads = 0;
};

// One attached virtual gamepad. Values set here reach SDL at the next pump().
class VirtualPad {
public:
    explicit VirtualPad(const PadSpec& spec = {}) {
        SDL_INIT_INTERFACE(&desc_);
        desc_.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc_.vendor_id = spec.vendor;
        desc_.product_id = spec.product;
        desc_.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc_.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc_.name = spec.name;
        if (spec.gyro) sensors_[nsensors_++] = {SDL_SENSOR_GYRO, 200.0f};
        if (spec.accel) sensors_[nsensors_++] = {SDL_SENSOR_ACCEL, 200.0f};
        desc_.nsensors = static_cast<Uint16>(nsensors_);
        desc_.sensors = nsensors_ ? sensors_ : nullptr;
        for (int i = 0; i < 2; ++i) touchpads_[i] = {2, {0, 0, 0}};
        desc_.ntouchpads = static_cast<Uint16>(spec.touchpads);
        desc_.touchpads = spec.touchpads ? touchpads_ : nullptr;
        desc_.userdata = this;
        desc_.Rumble = &VirtualPad::on_rumble;
        id_ = SDL_AttachVirtualJoystick(&desc_);
        joystick_ = id_ ? SDL_OpenJoystick(id_) : nullptr;
    }
    ~VirtualPad() { detach(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    uint32_t id() const { return id_; }
    bool ok() const { return joystick_ != nullptr; }

    void detach() {
        if (joystick_) SDL_CloseJoystick(joystick_);
        joystick_ = nullptr;
        if (id_) SDL_DetachVirtualJoystick(id_);
        id_ = 0;
    }

    void axis(SDL_GamepadAxis axis, int value) {
        SDL_SetJoystickVirtualAxis(joystick_, axis, static_cast<Sint16>(value));
    }
    // A trigger's raw axis spans -32768 to 32767 and SDL rescales it to 0 to
    // 32767; this sets the raw value that reads back as `value`.
    void trigger(SDL_GamepadAxis axis, int value) {
        const int raw = value <= 0 ? -32768 : value >= 32767 ? 32767 : value * 2 - 32767;
        SDL_SetJoystickVirtualAxis(joystick_, axis, static_cast<Sint16>(raw));
    }
    void button(SDL_GamepadButton button, bool down) { SDL_SetJoystickVirtualButton(joystick_, button, down); }
    void touch(int touchpad, int finger, bool down, float x, float y, float pressure = 1.0f) {
        SDL_SetJoystickVirtualTouchpad(joystick_, touchpad, finger, down, x, y, pressure);
    }
    // SDL 3.2 overruns its virtual sensor queue when a second reading is queued
    // before an update, so each reading is handed over at once (its event
    // waits in SDL's queue for the next pump).
    void sensor(SDL_SensorType type, uint64_t stamp_ns, float a, float b, float c) {
        const float data[3] = {a, b, c};
        SDL_SendJoystickVirtualSensorData(joystick_, type, stamp_ns, data, 3);
        SDL_UpdateJoysticks();
    }
    // Sticks centred, triggers released, buttons up.
    void neutral() {
        for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; ++a) {
            const auto ax = static_cast<SDL_GamepadAxis>(a);
            if (ax == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || ax == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)
                trigger(ax, 0);
            else
                axis(ax, 0);
        }
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b) button(static_cast<SDL_GamepadButton>(b), false);
    }

    std::vector<std::pair<uint16_t, uint16_t>> rumbles;

private:
    static bool SDLCALL on_rumble(void* self, Uint16 low, Uint16 high) {
        static_cast<VirtualPad*>(self)->rumbles.emplace_back(low, high);
        return true;
    }

    SDL_VirtualJoystickDesc desc_{};
    SDL_VirtualJoystickSensorDesc sensors_[2] = {};
    int nsensors_ = 0;
    SDL_VirtualJoystickTouchpadDesc touchpads_[2] = {};
    SDL_JoystickID id_ = 0;
    SDL_Joystick* joystick_ = nullptr;
};

// Lets SDL take the virtual pads' new values and hands every event to the Input.
inline std::vector<Action> pump(Input& input) {
    std::vector<Action> actions;
    SDL_UpdateJoysticks();
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PollEvent(&event)) input.handle_event(event, &actions);
    return actions;
}

}  // namespace korvane::testing
