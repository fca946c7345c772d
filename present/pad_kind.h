// A gamepad as far as the names of its buttons go, apart from SDL's types so
// that the menus can carry it.
#pragma once

#include <cstdint>

namespace korvane {

enum class PadKind : int32_t {
    Standard = 0,  // Xbox 360, unknown and any other type
    XboxOne = 1,
    PlayStation3 = 2,
    PlayStation4 = 3,
    PlayStation5 = 4,
    Nintendo = 5,  // the Switch Pro controller and the Joy-Cons
    Steam = 6,     // by SDL's type string
};

}  // namespace korvane
