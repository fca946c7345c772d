// parse_cart with the known-good digest as a parameter, so tests can give a
// synthetic image the identity of the real dump.
#pragma once

#include <string_view>

#include "snes/cart.h"

namespace korvane::snes::internal {

bool parse_cart_as(std::vector<uint8_t> image, std::string_view known_good_sha1, Cartridge* out,
                   std::string* error);

}  // namespace korvane::snes::internal
