// Consoles built from synthetic images or from the assembled test cartridges.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "snes/snes.h"

namespace korvane::snes::test {

// A 64 KiB image of distinct bytes; the reset vector points at $00:9000,
// where an STP keeps the processor out of the way.
inline std::vector<uint8_t> pattern_rom() {
    std::vector<uint8_t> rom(0x10000);
    for (size_t o = 0; o < rom.size(); ++o) rom[o] = static_cast<uint8_t>(o * 13 + (o >> 8) * 7 + (o >> 15) * 0x55);
    rom[0x1000] = 0xDB;  // STP
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x90;
    return rom;
}

inline std::unique_ptr<Snes> make_snes(std::vector<uint8_t> rom) {
    Cartridge cart;
    cart.rom = std::move(rom);
    return std::make_unique<Snes>(std::move(cart));
}

inline std::unique_ptr<Snes> make_snes() { return make_snes(pattern_rom()); }

// An image assembled by the build from tests/snes/roms; empty when missing.
inline std::vector<uint8_t> cartridge_image(const std::string& name) {
    std::ifstream in(std::string(KORVANE_SNES_ROMS) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Moves the beam forward to (line, h), wrapping into the next frame when
// that position has already passed. HDMA on the way adds its own time.
inline void advance_to(Snes& s, int line, int h) {
    const int target = line * Snes::kLineClocks + h;
    int d = target - (s.line * Snes::kLineClocks + s.h_clock);
    if (d < 0) d += Snes::kFrameClocks;
    s.advance(d);
}

}  // namespace korvane::snes::test
