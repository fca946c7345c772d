/*
 * Works out an instruction's length, operands and control flow from the bit fields of its opcode
 * (top two bits, middle three, low three) instead of a table. decode looks at the first byte,
 * settles the CB forms and stacked prefixes itself, and hands the rest to decode_ed or
 * decode_main. Both fill the same Insn, whose pc and prefix are set beforehand because targets and
 * the (HL) forms depend on them. Fields that a form doesn't use keep their zero defaults.
 */
#include "recomp/z80_decode.h"

namespace korvane::recomp {
namespace {

uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The offset is signed and counts from the end of the instruction, and the sum wraps at 16 bits:
// pc 0x8000, length 2 and d 0xFE give 0x8000, a jump to itself.
uint16_t relative(uint16_t pc, int length, uint8_t d) {
    return static_cast<uint16_t>(pc + length + static_cast<int8_t>(d));
}

void decode_ed(Insn& in, const uint8_t* bytes) {
    const uint8_t e = bytes[1];
    const int x = e >> 6, y = (e >> 3) & 7, z = e & 7;
    in.opcode = 0xED;
    in.opcode2 = e;
    in.length = 2;
    if (x == 1) {
        // The 16-bit loads to and from an absolute address are the only ED forms with operand
        // bytes; the others keep length 2.
        if (z == 3) {
            in.length = 4;
            in.immediate = word_at(bytes + 2);
        } else if (z <= 1) {
            in.io = 1;
        } else if (z == 5) {
            in.flow = Flow::ret;
        }
    } else if (x == 2 && z <= 3 && y >= 4) {
        // Bit 1 tells the port block operations from the memory ones: 0xB0 (LDIR) gives 0, 0xB2
        // (INIR) gives 1.
        in.io = static_cast<uint8_t>((e >> 1) & 1);
        if (y >= 6) {
            in.flow = Flow::repeat;
            in.target = in.pc;
        }
    }
}

// o: the opcode after any index prefix, at bytes[d - 1]; operands from bytes[d].
void decode_main(Insn& in, const uint8_t* bytes, int d) {
    const uint8_t o = bytes[d - 1];
    const int x = o >> 6, y = (o >> 3) & 7, z = o & 7, q = y & 1;
    const bool indexed = in.prefix != 0;
    const uint8_t* operand = bytes + d;
    in.opcode = o;
    in.length = static_cast<uint8_t>(d);
    auto imm16 = [&] {
        in.length = static_cast<uint8_t>(d + 2);
        in.immediate = word_at(operand);
    };
    auto rel = [&](Flow flow) {
        in.length = static_cast<uint8_t>(d + 1);
        // Uses in.length, so the length must be set first; behind a prefix it is 3, not 2, which
        // moves the target by one.
        in.target = relative(in.pc, in.length, operand[0]);
        in.flow = flow;
    };
    auto indexed_memory = [&] {
        in.length = static_cast<uint8_t>(d + 1);
        in.displacement = operand[0];
    };
    if (x == 0) {
        switch (z) {
        case 0:
            if (y == 2) rel(Flow::branch);
            else if (y == 3) rel(Flow::jump);
            else if (y >= 4) rel(Flow::branch);
            break;
        case 1:
            if (q == 0) imm16();
            break;
        case 2:
            if (y >= 4) imm16();
            break;
        case 4:
        case 5:
            // Field value 6 selects (HL), which a prefix turns into (IX+d) or (IY+d) with one more
            // byte.
            if (indexed && y == 6) indexed_memory();
            break;
        case 6:
            if (indexed && y == 6) {
                // The displacement comes before the immediate: DD 36 05 7F has length 4,
                // displacement 0x05 and immediate 0x7F.
                in.length = static_cast<uint8_t>(d + 2);
                in.displacement = operand[0];
                in.immediate = operand[1];
            } else {
                in.length = static_cast<uint8_t>(d + 1);
                in.immediate = operand[0];
            }
            break;
        default:
            break;
        }
    } else if (x == 1) {
        // HALT sits where LD (HL),(HL) would be, so it is tested first; otherwise DD 76 would
        // claim a displacement byte.
        if (o == 0x76) in.flow = Flow::halt;
        else if (indexed && (y == 6 || z == 6)) indexed_memory();
    } else if (x == 2) {
        if (indexed && z == 6) indexed_memory();
    } else {
        switch (z) {
        case 0: in.flow = Flow::ret_if; break;
        case 1:
            if (y == 1) in.flow = Flow::ret;
            else if (y == 5) in.flow = Flow::jump_indirect;
            break;
        case 2:
            imm16();
            in.target = in.immediate;
            in.flow = Flow::branch;
            break;
        case 3:
            if (y == 0) {
                imm16();
                in.target = in.immediate;
                in.flow = Flow::jump;
            } else if (y == 2 || y == 3) {
                in.length = static_cast<uint8_t>(d + 1);
                in.immediate = operand[0];
                in.io = 1;
            } else if (y == 7) {
                in.ei = 1;
            }
            break;
        case 4:
            imm16();
            in.target = in.immediate;
            in.flow = Flow::call_if;
            break;
        case 5:
            // Even y are the pushes and stay plain; 3, 5 and 7 are the DD, ED and FD prefixes,
            // which decode has already taken out.
            if (y == 1) {
                imm16();
                in.target = in.immediate;
                in.flow = Flow::call;
            }
            break;
        case 6:
            in.length = static_cast<uint8_t>(d + 1);
            in.immediate = operand[0];
            break;
        default:
            // The restart address is part of the opcode: 0xFF has y = 7 and calls 0x0038.
            in.target = static_cast<uint16_t>(y * 8);
            in.flow = Flow::call;
            break;
        }
    }
}

}  // namespace

Insn decode(const uint8_t* bytes, uint16_t pc) {
    Insn in;
    in.pc = pc;
    const uint8_t first = bytes[0];
    if (first == 0xDD || first == 0xFD) {
        in.prefix = first == 0xDD ? 1 : 2;
        const uint8_t second = bytes[1];
        if (second == 0xCB) {
            in.length = 4;
            in.opcode = 0xCB;
            // Here the displacement precedes the operation byte, so it is read at a fixed place
            // and the length is 4 whatever the operation.
            in.displacement = bytes[2];
            in.opcode2 = bytes[3];
        } else if (second == 0xDD || second == 0xED || second == 0xFD) {
            // The prefix alone; the interpreter takes the whole chain.
            in.length = 1;
            in.opcode = 0;
            in.interpret = 1;
        } else {
            decode_main(in, bytes, 2);
        }
        return in;
    }
    if (first == 0xCB) {
        in.length = 2;
        in.opcode = 0xCB;
        in.opcode2 = bytes[1];
        return in;
    }
    if (first == 0xED) {
        decode_ed(in, bytes);
        return in;
    }
    decode_main(in, bytes, 1);
    return in;
}

}  // namespace korvane::recomp
