// The SNES machine for online play tests: the test cartridge that reads both
// joypads every frame and folds them into work RAM.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "snes/cart.h"
#include "snes/snes_machine.h"

namespace korvane::net::test {

// Null when the cartridge was not assembled.
inline std::unique_ptr<snes::SnesMachine> make_snes_cart(const std::string& image) {
    snes::Cartridge cart;
    std::string error;
    if (!snes::load_cart(std::string(KORVANE_SNES_ROMS) + "/" + image, &cart, &error)) return nullptr;
    return std::make_unique<snes::SnesMachine>(std::move(cart));
}

inline std::unique_ptr<snes::SnesMachine> make_snes_pads() { return make_snes_cart("pads.sfc"); }

}  // namespace korvane::net::test
