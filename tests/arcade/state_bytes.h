// Reading and patching fields of a saved state at known offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvane::leland::test {

template <typename T>
T get(const std::vector<uint8_t>& s, size_t at) {
    T v;
    std::memcpy(&v, s.data() + at, sizeof v);
    return v;
}

template <typename T>
void set(std::vector<uint8_t>& s, size_t at, T v) {
    std::memcpy(s.data() + at, &v, sizeof v);
}

}  // namespace korvane::leland::test
