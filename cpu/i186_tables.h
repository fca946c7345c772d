// Tables shared by the 80186 core's translation units.
#pragma once

#include <array>
#include <cstdint>

namespace korvane::i186 {

// 1 for an even number of set bits.
inline constexpr std::array<uint8_t, 256> kParity = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int bits = 0;
        for (int v = i; v; v >>= 1) bits += v & 1;
        t[i] = (bits & 1) ? 0 : 1;
    }
    return t;
}();

}  // namespace korvane::i186
