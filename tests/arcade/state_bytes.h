// Reading and patching fields of a saved state at offsets found by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/machine/state_layout.h"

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

using korvane::test::layout_of;
using korvane::test::StateLayout;

}  // namespace korvane::leland::test
