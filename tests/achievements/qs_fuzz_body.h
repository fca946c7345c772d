// One fuzz input through the launcher receive path: the bytes arrive in
// chunks between frames, over 128 KiB of RAM, with rules running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

void qs_fuzz_one(const uint8_t* data, size_t size);

// Inputs that reach every kind of line: lists with each rule form, peeks,
// long and broken lines.
std::vector<std::string> qs_fuzz_seeds();

}  // namespace korvane::test
