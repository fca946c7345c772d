// One player's input for one frame, as the two sides exchange it.
#pragma once

#include <bit>
#include <cstdint>

namespace korvane::net {

struct SeatInput {
    float wheel = 0.0f;  // -31..31
    uint8_t pedal = 0;
    bool nitro = false;
    int8_t steer = 0;     // -1, 0, +1
    int8_t vertical = 0;  // -1, 0, +1
    bool coin = false;

    // The wheel by its bit pattern: -0.0 and +0.0 differ.
    bool operator==(const SeatInput& o) const {
        return std::bit_cast<uint32_t>(wheel) == std::bit_cast<uint32_t>(o.wheel) && pedal == o.pedal &&
               nitro == o.nitro && steer == o.steer && vertical == o.vertical && coin == o.coin;
    }
};

// Brought into the range the machines take, as they would map it: NaN
// steers nowhere, the wheel stops at +-31, directions at +-1. Values in
// range pass bit for bit, so both sides store and compare the same input.
inline SeatInput sanitized(SeatInput in) {
    if (in.wheel != in.wheel)
        in.wheel = 0.0f;
    else if (in.wheel > 31.0f)
        in.wheel = 31.0f;
    else if (in.wheel < -31.0f)
        in.wheel = -31.0f;
    in.steer = static_cast<int8_t>(in.steer < -1 ? -1 : in.steer > 1 ? 1 : in.steer);
    in.vertical = static_cast<int8_t>(in.vertical < -1 ? -1 : in.vertical > 1 ? 1 : in.vertical);
    return in;
}

}  // namespace korvane::net
