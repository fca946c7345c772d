// Copying replacement pixels over the base picture, where they aren't the
// transparent marker. Branch-free with fixed counts, so the copies vectorise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::hd {

inline constexpr uint32_t kTransparent = 0xFF000000u;

inline uint32_t over(uint32_t base, uint32_t top) {
    const uint32_t keep = top == kTransparent ? ~0u : 0u;
    return (base & keep) | (top & ~keep);
}

template <size_t N>
inline void blend(uint32_t* __restrict to, const uint32_t* __restrict from) {
    for (size_t i = 0; i < N; ++i) to[i] = over(to[i], from[i]);
}

inline void blend(uint32_t* __restrict to, const uint32_t* __restrict from, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = over(to[i], from[i]);
}

}  // namespace korvane::hd
