// One 65C816 instruction of the image: its length and flow under a mode.
// The runtime decodes to learn entry points, the code map to follow control.
#include "cpu/w65816.h"
#include "recomp/w65816_map.h"

namespace korvane::recomp::w65 {
namespace {

// The mask matches 0x10, 0x30 and so on up to 0xf0, the eight conditional branches; 0x80 has
// different low bits, so decode handles it apart.
bool is_branch(uint8_t op) { return (op & 0x1f) == 0x10; }

}  // namespace

bool transfers(uint8_t op) {
    switch (op) {
    case 0x00: case 0x02: case 0x10: case 0x20: case 0x22: case 0x28: case 0x30: case 0x40:
    case 0x44: case 0x4c: case 0x50: case 0x54: case 0x5c: case 0x60: case 0x6b: case 0x6c:
    case 0x70: case 0x7c: case 0x80: case 0x82: case 0x90: case 0xb0: case 0xcb: case 0xd0:
    case 0xdb: case 0xdc: case 0xf0: case 0xfb: case 0xfc:
        return true;
    default:
        return false;
    }
}

Insn decode(const uint8_t* rom, uint64_t size, uint32_t offset, uint8_t mode) {
    Insn in;
    in.offset = offset;
    in.pc = static_cast<uint16_t>(0x8000u | (offset & 0x7fffu));
    in.mode = mode;
    in.next_mode = mode;
    if (offset >= size) return in;
    in.opcode = rom[offset];
    const bool m8 = (mode & 2) != 0;
    const bool x8 = (mode & 1) != 0;
    const int length = w65816::instruction_length(in.opcode, m8, x8);
    // Comes before any operand byte is read. A three-byte instruction at 0x7ffe in its bank would
    // end at 0x8001 and keeps length 0, while a two-byte one ends exactly at 0x8000 and passes.
    if ((offset & 0x7fffu) + static_cast<uint32_t>(length) > kBankSize ||
        static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > size) {
        return in;
    }
    in.length = static_cast<uint8_t>(length);
    const uint8_t* b = rom + offset;
    const uint16_t word = static_cast<uint16_t>(length >= 3 ? (b[1] | b[2] << 8) : 0);
    const uint8_t op = in.opcode;
    if (op == 0xc2 || op == 0xe2) {
        if (mode != kEmulation) {
            // Operand bits 5 and 4 are M and X; shifted down they line up with the mode's own
            // bits, so SEP #$20 in mode 0 gives bits 2 and next mode 2.
            const uint8_t bits = static_cast<uint8_t>((b[1] >> 4) & 3);
            in.next_mode = op == 0xc2 ? static_cast<uint8_t>(mode & ~bits & 3) : static_cast<uint8_t>((mode | bits) & 3);
        }
    } else if (is_branch(op)) {
        in.flow = branch;
        // The sum can wrap out of the upper half and the flow still says branch, so callers must
        // test bit 15 of the target.
        in.target = static_cast<uint16_t>(in.pc + 2 + static_cast<int8_t>(b[1]));
    } else if (op == 0x80 || op == 0x82 || op == 0x4c) {
        if (op == 0x80) in.target = static_cast<uint16_t>(in.pc + 2 + static_cast<int8_t>(b[1]));
        else if (op == 0x82) in.target = static_cast<uint16_t>(in.pc + 3 + word);
        else in.target = word;
        // A target below 0x8000 is not in the image's window, so the jump turns special and
        // discover follows nothing from it.
        in.flow = in.target & 0x8000 ? jump : special;
        if (in.flow == special) in.target = 0;
    } else if (op == 0x20) {
        in.flow = word & 0x8000 ? call : special;
        in.target = in.flow == call ? word : 0;
    } else if (op == 0x44 || op == 0x54) {
        in.flow = block_move;
    } else if (transfers(op)) {
        in.flow = special;
    }
    return in;
}

}  // namespace korvane::recomp::w65
