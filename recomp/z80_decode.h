// One Z80 instruction as the recompiler sees it: length, opcode bytes,
// operands and how it transfers control. What it does is the semantics
// header's business.
#pragma once

#include <cstdint>

namespace korvane::recomp {

enum class Flow : uint8_t {
    plain = 0,
    jump = 1,           // JP nn, JR e
    branch = 2,         // JP cc,nn, JR cc,e, DJNZ e
    call = 3,           // CALL nn, RST
    call_if = 4,        // CALL cc,nn
    ret = 5,            // RET, RETN, RETI and the ED mirrors
    ret_if = 6,         // RET cc
    jump_indirect = 7,  // JP (HL), JP (IX), JP (IY)
    halt = 8,
    repeat = 9,         // the repeating block instructions; target is their own pc
};

struct Insn {
    uint16_t pc = 0;        // address of the first byte (the prefix, when there is one)
    uint8_t length = 0;     // 1-4
    uint8_t prefix = 0;     // 0 none, 1 DD (IX), 2 FD (IY)
    uint8_t opcode = 0;     // behind the prefix; 0xCB / 0xED for those groups; 0 for a redundant prefix
    uint8_t opcode2 = 0;    // the CB or ED operation byte (the fourth byte of DDCB/FDCB)
    uint8_t displacement = 0;
    uint16_t immediate = 0;
    uint16_t target = 0;
    Flow flow = Flow::plain;
    uint8_t io = 0;
    uint8_t ei = 0;
    uint8_t interpret = 0;  // left to the interpreter: a redundant prefix, or past its placement's end
};

// Reads at most four bytes; the caller guarantees they are readable.
Insn decode(const uint8_t* bytes, uint16_t pc);

}  // namespace korvane::recomp
