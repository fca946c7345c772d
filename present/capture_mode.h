// What a binding capture waits for; the menus set it, Input ends it.
#pragma once

#include <cstdint>

namespace korvane {

enum class CaptureMode : int32_t {
    None = 0,
    Key = 1,  // a key
    Pad = 2,  // a gamepad button or trigger
};

}  // namespace korvane
