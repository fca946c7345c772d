// A synthetic arcade romset whose main Z80 folds every input port it can
// read (dials, buttons, coins, both pedals) into game RAM, over and over.
#pragma once

#include "tests/arcade/board_fixture.h"

namespace korvane::net::test {

inline leland::Romset input_fold_romset() {
    using leland::test::Asm;
    Asm a;
    a.ld_sp(0xF000).ld_hl(0xE100);
    const uint16_t loop = a.here();
    a.in(0xF9).raw({0x47});        // dial 0; LD B,A
    a.in(0xFB).raw({0xA8, 0x47});  // dial 1; XOR B; LD B,A
    a.in(0x80).raw({0xA8, 0x47});  // buttons
    a.in(0x81).raw({0x80, 0x47});  // coins; ADD A,B; LD B,A
    a.out_n(0xFE, 0x00).in(0xFD).raw({0x80, 0x47});  // pedal 0
    a.out_n(0xFE, 0x01).in(0xFD).raw({0x80});        // pedal 1
    a.raw({0x86, 0x2C, 0x77});                       // ADD A,(HL); INC L; LD (HL),A
    a.jp(loop);
    return leland::test::program_romset(a);
}

}  // namespace korvane::net::test
