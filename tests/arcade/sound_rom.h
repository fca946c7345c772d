// A 1 MiB sound-board ROM image with hand-assembled 80186 code placed at
// linear addresses; shared by the sound board's tests and its benchmark.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace korvane::leland::test {

struct SoundRom {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x100000, 0xFF);
    uint32_t at = 0;
    SoundRom& org(uint32_t address) {
        at = address;
        return *this;
    }
    SoundRom& put(std::initializer_list<uint8_t> code) {
        for (uint8_t b : code) bytes[at++] = b;
        return *this;
    }
};

}  // namespace korvane::leland::test
