// One open gamepad and its live readings, as Input keeps it and the
// controller test page draws it.
#pragma once

#include <SDL3/SDL_gamepad.h>

#include <cstdint>
#include <string>

namespace korvane {

// SDL's normalised touchpad values of one finger.
struct Touch {
    bool down = false;
    float x = 0.0f;
    float y = 0.0f;
    float pressure = 0.0f;
};

// A plain record: Input opens and closes the gamepad; copies share the handle.
struct PadInfo {
    SDL_Gamepad* gamepad = nullptr;
    uint32_t id = 0;           // joystick instance id
    uint32_t logged_axes = 0;  // bit axis * 2 + (1 if negative): that direction was logged
    std::string name;          // "Gamepad" when SDL has none
    std::string type;          // SDL's type string, "unknown" when SDL has none
    bool steam_input = false;
    bool has_gyro = false;
    bool has_accel = false;
    int touchpads = 0;
    float gyro[3] = {0.0f, 0.0f, 0.0f};   // pitch, yaw, roll, rad/s
    float accel[3] = {0.0f, 0.0f, 0.0f};  // m/s^2
    Touch touch[2][2] = {};               // [touchpad][finger]
    uint64_t gyro_stamp = 0;              // sensor ns of the last gyro reading, 0 before the first
    double gyro_accum = 0.0;              // roll since the last begin_frames, rad
    double trackpad_accum = 0.0;          // finger 0 x motion since the last begin_frames, pad widths
    bool finger_down = false;
    float finger_x = 0.0f;
    double gyro_step = 0.0;      // per emulated frame of this pass
    double trackpad_step = 0.0;  // per emulated frame of this pass
    bool view_held = false;      // the trigger bound to view is past its threshold
};

}  // namespace korvane
