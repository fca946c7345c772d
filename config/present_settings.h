// The options of one draw of the enhanced view. The stored fields start at the
// settings' defaults; the App fills the last two before every draw.
#pragma once

#include <cstdint>

#include "config/settings_enums.h"

namespace korvane {

struct PresentSettings {
    ScaleMode scale = ScaleMode::Fit;
    FilterMode filter = FilterMode::Sharp;
    int32_t scanlines = 35;     // 0 to 100
    bool frame_blend = false;
    bool crt = false;
    int32_t brightness = 0;     // -50 to 50
    int32_t contrast = 100;     // percent, 50 to 150
    int32_t saturation = 100;   // percent, 0 to 200
    int32_t gamma = 100;        // percent, 50 to 200
    ColourFilter colour_filter = ColourFilter::None;  // copied from the setting, not stored
    bool border = false;        // true: blurred border
    bool hd_pack = false;       // not stored
    bool shader = false;        // not stored

    bool operator==(const PresentSettings&) const = default;
};

}  // namespace korvane
