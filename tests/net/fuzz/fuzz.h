// One fuzz target per file: LLVMFuzzerTestOneInput and the seeds it starts
// from. Under libFuzzer the engine drives it; otherwise fuzz_driver.cpp runs
// the seeds and seeded mutations of them, so CTest covers every target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<std::vector<uint8_t>> fuzz_seeds();
