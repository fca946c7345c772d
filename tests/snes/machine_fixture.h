// SNES machines over synthetic images or the assembled test cartridges.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "snes/snes_machine.h"
#include "tests/snes/snes_fixture.h"

namespace korvane::snes::test {

inline constexpr char kTestSha1[] = "0123456789abcdef0123456789abcdef01234567";

inline Cartridge cart_of(std::vector<uint8_t> rom, std::string sha1 = kTestSha1) {
    Cartridge cart;
    cart.rom = std::move(rom);
    cart.sha1 = std::move(sha1);
    return cart;
}

inline std::unique_ptr<SnesMachine> make_machine(std::vector<uint8_t> rom, std::string sha1 = kTestSha1) {
    return std::make_unique<SnesMachine>(cart_of(std::move(rom), std::move(sha1)));
}

// A machine on one of the assembled cartridges; null (and a failure) when
// the image is missing.
inline std::unique_ptr<SnesMachine> cartridge_machine(const std::string& name) {
    std::vector<uint8_t> rom = cartridge_image(name);
    EXPECT_EQ(rom.size(), 0x8000u) << name << " is missing";
    if (rom.size() != 0x8000) return nullptr;
    return make_machine(std::move(rom));
}

inline std::vector<uint8_t> state_of(SnesMachine& m) {
    std::vector<uint8_t> s;
    EXPECT_TRUE(m.save_state(s));
    return s;
}

}  // namespace korvane::snes::test
