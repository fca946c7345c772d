// The SPC700's instructions over any memory type with inline read(address)
// and write(address, value), so an owner that knows its memory at compile
// time gets every access inlined. Cpu::step is this over the bus record.
// run_with also asks the memory type stop_before(cpu) ahead of each
// instruction and tells it advance(cycles) after each, which answers
// whether to go on.
#pragma once

#include <cstdint>

#include "cpu/spc700.h"

namespace korvane::spc700 {
namespace detail {

// Cycles per opcode; conditional transfers not taken.
inline constexpr uint8_t kCycles[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,  // 0
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,  // 1
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,  // 2
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,  // 3
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,  // 4
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,  // 5
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,  // 6
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,  // 7
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,  // 8
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5, // 9
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,  // A
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,  // B
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,  // C
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,  // D
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,  // E
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,  // F
};

[[gnu::always_inline]] inline uint8_t adc(uint8_t& psw, uint8_t l, uint8_t r) {
    const int sum = l + r + (psw & kFlagC);
    const uint8_t res = static_cast<uint8_t>(sum);
    uint8_t p = psw & ~(kFlagN | kFlagV | kFlagH | kFlagZ | kFlagC);
    if (sum > 0xFF) p |= kFlagC;
    // Signed overflow: the operands agree in bit 7 and the result does not.
    if (~(l ^ r) & (l ^ res) & 0x80) p |= kFlagV;
    // XOR of both operands and the result leaves the carry that entered each bit; at bit 4 that is
    // the carry out of the low nibble.
    if ((l ^ r ^ res) & 0x10) p |= kFlagH;
    p |= res & 0x80;
    if (res == 0) p |= kFlagZ;
    psw = p;
    return res;
}

// Subtracts without keeping the result. C means no borrow, so it is set when l >= r unsigned; V
// and H stay as they were. 0x10 against 0x20 gives -16, low byte 0xF0: N set, Z and C clear.
[[gnu::always_inline]] inline void cmp(uint8_t& psw, uint8_t l, uint8_t r) {
    const int diff = l - r;
    uint8_t p = psw & ~(kFlagN | kFlagZ | kFlagC);
    if (diff >= 0) p |= kFlagC;
    p |= static_cast<uint8_t>(diff) & 0x80;
    if ((diff & 0xFF) == 0) p |= kFlagZ;
    psw = p;
}

[[gnu::always_inline]] inline uint8_t alu(uint8_t& psw, int op, uint8_t l, uint8_t r) {
    uint8_t res;
    switch (op) {
        case 0: res = l | r; break;
        case 1: res = l & r; break;
        case 2: res = l ^ r; break;
        // Returns the left operand so that callers can assign the result to A without a special
        // case; the memory forms skip their write instead.
        case 3: cmp(psw, l, r); return l;
        case 4: return adc(psw, l, r);
        // Subtraction is addition of the complement, with C as "no borrow". 0x50 - 0x10 with C set
        // becomes 0x50 + 0xEF + 1 = 0x140: result 0x40, C set. With C clear the result is one
        // less.
        default: return adc(psw, l, static_cast<uint8_t>(~r));
    }
    // Reached by OR, AND and EOR alone, which change N and Z and leave C, V and H.
    psw = static_cast<uint8_t>((psw & ~(kFlagN | kFlagZ)) | (res & 0x80) | (res ? 0 : kFlagZ));
    return res;
}

// The instruction's view of the processor: bus access, addressing, flags.
template <class Mem>
struct Exec {
    // A reference to the Cpu that step_with runs on, so a fetch here moves the same pc that the
    // opcode cases assign.
    Cpu& c;
    Mem& mem;

    [[gnu::always_inline]] uint8_t rd(uint16_t address) { return mem.read(address); }
    // A read whose value the instruction drops (a store's read of its
    // target). A memory type may offer touch(address) to skip what has no
    // effect; every such read still reaches the bus record.
    [[gnu::always_inline]] void touch(uint16_t address) {
        // Decided at compile time. Without a touch member the read is still made and its value
        // dropped, so a location that reacts to reads still sees it.
        if constexpr (requires { mem.touch(address); }) {
            mem.touch(address);
        } else {
            mem.read(address);
        }
    }
    [[gnu::always_inline]] void wr(uint16_t address, uint8_t value) { mem.write(address, value); }
    // A store's read of its target, then the write. A memory type may offer
    // store(address, value) to do both behind one test.
    [[gnu::always_inline]] void store(uint16_t address, uint8_t value) {
        // A memory type that supplies store takes over both halves, including whatever effect the
        // read of the target has.
        if constexpr (requires { mem.store(address, value); }) {
            mem.store(address, value);
        } else {
            touch(address);
            wr(address, value);
        }
    }
    // pc is 16 bits wide, so a fetch at 0xFFFF continues at 0x0000.
    [[gnu::always_inline]] uint8_t fetch() { return rd(c.pc++); }
    [[gnu::always_inline]] uint16_t fetch16() {
        // A separate statement fixes the order: the operands of | may be evaluated either way
        // round, and the low byte must be fetched first.
        const uint8_t lo = fetch();
        return static_cast<uint16_t>(lo | fetch() << 8);
    }

    // Looked up on each use, so a change of P takes effect with the next address formed.
    [[gnu::always_inline]] uint16_t page() const { return (c.psw & kFlagP) ? 0x100 : 0; }
    [[gnu::always_inline]] uint16_t dp(uint8_t offset) const { return static_cast<uint16_t>(page() | offset); }
    // The high byte of a direct-page word wraps inside the page.
    [[gnu::always_inline]] uint16_t dp_next(uint16_t address) const { return static_cast<uint16_t>((address & 0xFF00) | ((address + 1) & 0xFF)); }

    [[gnu::always_inline]] uint16_t a_dp() { return dp(fetch()); }
    // The sum is cut to 8 bits before the page is added, so indexing wraps inside the direct page:
    // operand 0xF0 with X = 0x20 and P clear gives 0x0010, not 0x0110.
    [[gnu::always_inline]] uint16_t a_dpx() { return dp(static_cast<uint8_t>(fetch() + c.x)); }
    [[gnu::always_inline]] uint16_t a_dpy() { return dp(static_cast<uint8_t>(fetch() + c.y)); }
    [[gnu::always_inline]] uint16_t a_abs() { return fetch16(); }
    // Unlike direct-page indexing, the carry goes into the high byte; only a sum past 0xFFFF
    // wraps, to the bottom of memory.
    [[gnu::always_inline]] uint16_t a_absx() { return static_cast<uint16_t>(fetch16() + c.x); }
    [[gnu::always_inline]] uint16_t a_absy() { return static_cast<uint16_t>(fetch16() + c.y); }
    [[gnu::always_inline]] uint16_t a_ix() { return dp(c.x); }
    [[gnu::always_inline]] uint16_t a_iy() { return dp(c.y); }
    // X selects which pointer is read, wrapping in the page; the pointer's own high byte wraps
    // there as well.
    [[gnu::always_inline]] uint16_t a_dpx_ind() {
        const uint16_t ptr = dp(static_cast<uint8_t>(fetch() + c.x));
        const uint8_t lo = rd(ptr);
        return static_cast<uint16_t>(lo | rd(dp_next(ptr)) << 8);
    }
    [[gnu::always_inline]] uint16_t a_dp_ind_y() {
        // Here the index comes after the pointer: Y is added to the full 16-bit word, so a pointer
        // of 0x12F0 with Y = 0x20 gives 0x1310.
        const uint16_t ptr = dp(fetch());
        const uint8_t lo = rd(ptr);
        return static_cast<uint16_t>((lo | rd(dp_next(ptr)) << 8) + c.y);
    }

    [[gnu::always_inline]] void nz(uint8_t v) { c.psw = static_cast<uint8_t>((c.psw & ~(kFlagN | kFlagZ)) | (v & 0x80) | (v ? 0 : kFlagZ)); }
    // N is bit 15 and Z covers all 16 bits, so a word such as 0x0100, whose low byte is zero, does
    // not set Z.
    [[gnu::always_inline]] void nz16(uint16_t v) {
        c.psw = static_cast<uint8_t>((c.psw & ~(kFlagN | kFlagZ)) | ((v >> 8) & 0x80) | (v ? 0 : kFlagZ));
    }
    // Taking a bool lets callers pass a masked value such as v & 0x80 or an expression & 0x8000;
    // nonzero counts as on.
    [[gnu::always_inline]] void set_flag(uint8_t flag, bool on) { c.psw = static_cast<uint8_t>(on ? (c.psw | flag) : (c.psw & ~flag)); }

    // sp names the next free byte of page 1: write first, then decrement. A push at sp = 0x00
    // writes 0x0100 and leaves sp = 0xFF, so the stack wraps without leaving its page.
    [[gnu::always_inline]] void push(uint8_t v) { wr(static_cast<uint16_t>(0x100 | c.sp--), v); }
    // The mirror of push: increment first, then read, with the same wrap from 0xFF to 0x00.
    [[gnu::always_inline]] uint8_t pop() { return rd(static_cast<uint16_t>(0x100 | ++c.sp)); }
    [[gnu::always_inline]] void push_pc() {
        // High byte first, so the low byte ends at the lower address and the return instructions
        // pop it first.
        push(static_cast<uint8_t>(c.pc >> 8));
        push(static_cast<uint8_t>(c.pc));
    }
    // For vectors and jump tables. The address carries normally, so a word at 0x12FF has its high
    // byte at 0x1300, whereas dp_next would stay in the page.
    [[gnu::always_inline]] uint16_t read16(uint16_t address) {
        const uint8_t lo = rd(address);
        return static_cast<uint16_t>(lo | rd(static_cast<uint16_t>(address + 1)) << 8);
    }

    // The direct-page word at the next operand byte, low byte first.
    [[gnu::always_inline]] uint16_t dp_word() {
        const uint16_t lo_addr = a_dp();
        const uint8_t lo = rd(lo_addr);
        return static_cast<uint16_t>(lo | rd(dp_next(lo_addr)) << 8);
    }
    // INCW / DECW: each byte read, then written, the carry or borrow into the high one.
    [[gnu::always_inline]] void step_dp_word(int delta) {
        const uint16_t lo_addr = a_dp();
        // Kept as int so that the carry or borrow can still be seen after the low byte is written.
        const int low = rd(lo_addr) + delta;
        wr(lo_addr, static_cast<uint8_t>(low));
        const uint16_t hi_addr = dp_next(lo_addr);
        // delta is 1 or -1, so low runs from -1 to 256. Incrementing 0x01FF gives low = 0x100:
        // 0x00 is written, carry is 1, and the high byte becomes 0x02. Decrementing 0x0100 gives
        // low = -1: 0xFF is written and the high byte becomes 0x00.
        const int carry = low > 0xFF ? 1 : (low < 0 ? -1 : 0);
        const uint8_t hi = static_cast<uint8_t>(rd(hi_addr) + carry);
        wr(hi_addr, hi);
        // Flags describe the whole new word; C is left alone even when the word wraps.
        nz16(static_cast<uint16_t>(hi << 8 | static_cast<uint8_t>(low)));
    }

    // Shifts and increments of column B/C; row 0 ASL, 1 ROL, 2 LSR, 3 ROR, 4 DEC, 5 INC.
    [[gnu::always_inline]] uint8_t shift(int kind, uint8_t v) {
        uint8_t r;
        switch (kind) {
            case 0:
                set_flag(kFlagC, v & 0x80);
                r = static_cast<uint8_t>(v << 1);
                break;
            case 1:
                // The old C has to enter bit 0 before set_flag replaces it with the outgoing bit
                // 7; swapping the two lines would rotate v's own top bit back in.
                r = static_cast<uint8_t>(v << 1 | (c.psw & kFlagC));
                set_flag(kFlagC, v & 0x80);
                break;
            case 2:
                set_flag(kFlagC, v & 1);
                r = static_cast<uint8_t>(v >> 1);
                break;
            case 3:
                // Again the old C is used before it is replaced, this time moved to bit 7. v =
                // 0x01 with C set gives 0x80 and leaves C set.
                r = static_cast<uint8_t>(v >> 1 | (c.psw & kFlagC) << 7);
                set_flag(kFlagC, v & 1);
                break;
            // DEC and INC wrap at 8 bits and leave C alone, so 0x00 decrements to 0xFF with only N
            // and Z updated.
            case 4: r = static_cast<uint8_t>(v - 1); break;
            default: r = static_cast<uint8_t>(v + 1); break;
        }
        nz(r);
        return r;
    }

    // Fetches the displacement byte and takes it when `taken`; the extra cycles.
    [[gnu::always_inline]] int branch(bool taken) {
        // The byte is fetched even when the branch is not taken, or pc would be left pointing at
        // it. The displacement is signed and counts from the address after it: a two-byte branch
        // at 0x0200 with 0xFE (-2) jumps back to 0x0200.
        const auto disp = static_cast<int8_t>(fetch());
        if (!taken) return 0;
        c.pc = static_cast<uint16_t>(c.pc + disp);
        return 2;
    }

    // The 13-bit address / 3-bit bit operand of the MOV1 family.
    [[gnu::always_inline]] void membit(uint16_t& address, int& bit) {
        // The low 13 bits are the address, so these operands reach 0x0000 to 0x1FFF, and the top
        // three are the bit number: 0xE012 means bit 7 of 0x0012.
        const uint16_t w = fetch16();
        address = w & 0x1FFF;
        bit = w >> 13;
    }
};

}  // namespace detail

// Fetches the opcode, takes its base cycles from kCycles, then lets one case do the work through
// Exec. Cases use the Cpu's own a, x, y, sp, psw and pc, which Exec shares by reference, so the
// order of fetches, reads and writes inside a case is the order the memory type sees.
template <class Mem>
[[gnu::always_inline]] inline int Cpu::step_with(Mem& mem) {
    // A nonzero count with no fetch, so an owner that counts cycles still sees time pass while the
    // processor is halted.
    if (stopped) return 2;
    detail::Exec<Mem> e{*this, mem};
    const uint8_t op = e.fetch();
    int cycles = detail::kCycles[op];

    switch (op) {
        // ALU with A: columns 4-8 of rows 0-B; op from bits 5-7.
#define KORVANE_ALU_ROWS(row, fn)                                                            \
    case row | 0x04: a = detail::alu(psw, fn, a, e.rd(e.a_dp())); break;                                   \
    case row | 0x05: a = detail::alu(psw, fn, a, e.rd(e.a_abs())); break;                                  \
    case row | 0x06: a = detail::alu(psw, fn, a, e.rd(e.a_ix())); break;                                   \
    case row | 0x07: a = detail::alu(psw, fn, a, e.rd(e.a_dpx_ind())); break;                              \
    case row | 0x08: a = detail::alu(psw, fn, a, e.fetch()); break;                                        \
    case row | 0x09: {                                                                        \
        const uint16_t src = e.a_dp();                                                        \
        const uint16_t dst = e.a_dp();                                                        \
        const uint8_t s = e.rd(src);                                                          \
        const uint8_t r = detail::alu(psw, fn, e.rd(dst), s);                                              \
        if (fn != 3) e.wr(dst, r);                                                            \
        break;                                                                                \
    }                                                                                         \
    case row | 0x14: a = detail::alu(psw, fn, a, e.rd(e.a_dpx())); break;                                  \
    case row | 0x15: a = detail::alu(psw, fn, a, e.rd(e.a_absx())); break;                                 \
    case row | 0x16: a = detail::alu(psw, fn, a, e.rd(e.a_absy())); break;                                 \
    case row | 0x17: a = detail::alu(psw, fn, a, e.rd(e.a_dp_ind_y())); break;                             \
    case row | 0x18: {                                                                        \
        const uint8_t imm = e.fetch();                                                        \
        const uint16_t dst = e.a_dp();                                                        \
        const uint8_t r = detail::alu(psw, fn, e.rd(dst), imm);                                            \
        if (fn != 3) e.wr(dst, r);                                                            \
        break;                                                                                \
    }                                                                                         \
    case row | 0x19: {                                                                        \
        const uint8_t s = e.rd(e.a_iy());                                                     \
        const uint16_t dst = e.a_ix();                                                        \
        const uint8_t r = detail::alu(psw, fn, e.rd(dst), s);                                              \
        if (fn != 3) e.wr(dst, r);                                                            \
        break;                                                                                \
    }
        // Each use expands to twelve cases; row 0x80 with fn 4 makes 0x84 to 0x89 and 0x94 to 0x99
        // the ADC forms. In the memory-to-memory forms the source operand comes first in the
        // instruction, the destination value is the left operand, and fn 3 skips the write because
        // a compare changes only flags.
        KORVANE_ALU_ROWS(0x00, 0)
        KORVANE_ALU_ROWS(0x20, 1)
        KORVANE_ALU_ROWS(0x40, 2)
        KORVANE_ALU_ROWS(0x60, 3)
        KORVANE_ALU_ROWS(0x80, 4)
        KORVANE_ALU_ROWS(0xA0, 5)
#undef KORVANE_ALU_ROWS

        // Shifts, DEC and INC on memory and A.
#define KORVANE_SHIFT_ROWS(row, kind)                                            \
    case row | 0x0B: {                                                           \
        const uint16_t t = e.a_dp();                                             \
        e.wr(t, e.shift(kind, e.rd(t)));                                         \
        break;                                                                   \
    }                                                                            \
    case row | 0x0C: {                                                           \
        const uint16_t t = e.a_abs();                                            \
        e.wr(t, e.shift(kind, e.rd(t)));                                         \
        break;                                                                   \
    }                                                                            \
    case row | 0x1B: {                                                           \
        const uint16_t t = e.a_dpx();                                            \
        e.wr(t, e.shift(kind, e.rd(t)));                                         \
        break;                                                                   \
    }                                                                            \
    case row | 0x1C: a = e.shift(kind, a); break;
        KORVANE_SHIFT_ROWS(0x00, 0)
        KORVANE_SHIFT_ROWS(0x20, 1)
        KORVANE_SHIFT_ROWS(0x40, 2)
        KORVANE_SHIFT_ROWS(0x60, 3)
        KORVANE_SHIFT_ROWS(0x80, 4)
        KORVANE_SHIFT_ROWS(0xA0, 5)
#undef KORVANE_SHIFT_ROWS

        // Flag instructions and branches of column 0.
        case 0x00: break;
        case 0x20: psw &= ~kFlagP; break;
        case 0x40: psw |= kFlagP; break;
        case 0x60: psw &= ~kFlagC; break;
        case 0x80: psw |= kFlagC; break;
        case 0xA0: psw |= kFlagI; break;
        case 0xC0: psw &= ~kFlagI; break;
        // Clears H along with V.
        case 0xE0: psw &= ~(kFlagV | kFlagH); break;
        // The row's opcodes come in pairs that test one flag clear, then set. The table holds the
        // cost when not taken, and branch() adds 2 when it is taken.
        case 0x10: cycles += e.branch(!(psw & kFlagN)); break;
        case 0x30: cycles += e.branch(psw & kFlagN); break;
        case 0x50: cycles += e.branch(!(psw & kFlagV)); break;
        case 0x70: cycles += e.branch(psw & kFlagV); break;
        case 0x90: cycles += e.branch(!(psw & kFlagC)); break;
        case 0xB0: cycles += e.branch(psw & kFlagC); break;
        case 0xD0: cycles += e.branch(!(psw & kFlagZ)); break;
        case 0xF0: cycles += e.branch(psw & kFlagZ); break;
        // The returned 2 is dropped because this branch is unconditional and its table entry
        // already holds the full cost.
        case 0x2F: e.branch(true); break;

        // TCALL n.
        case 0x01: case 0x11: case 0x21: case 0x31: case 0x41: case 0x51: case 0x61: case 0x71:
        case 0x81: case 0x91: case 0xA1: case 0xB1: case 0xC1: case 0xD1: case 0xE1: case 0xF1:
            // pc has already moved past the one-byte opcode, so the pushed address is that of the
            // next instruction.
            e.push_pc();
            // The high nibble picks the vector, counting down from 0xFFDE: opcode 0x01 reads
            // 0xFFDE, 0x11 reads 0xFFDC and 0xF1 reads 0xFFC0.
            pc = e.read16(static_cast<uint16_t>(0xFFDE - 2 * (op >> 4)));
            break;

        // SET1 / CLR1 dp.bit.
        case 0x02: case 0x22: case 0x42: case 0x62: case 0x82: case 0xA2: case 0xC2: case 0xE2: {
            const uint16_t t = e.a_dp();
            // The top three opcode bits give the bit number: 0x62 >> 5 is 3, so 0x08 is set. Flags
            // do not change.
            e.wr(t, static_cast<uint8_t>(e.rd(t) | 1 << (op >> 5)));
            break;
        }
        case 0x12: case 0x32: case 0x52: case 0x72: case 0x92: case 0xB2: case 0xD2: case 0xF2: {
            const uint16_t t = e.a_dp();
            // Bit 4 of the opcode drops out of the shift, so 0x72 clears the same bit 3 that 0x62
            // sets.
            e.wr(t, static_cast<uint8_t>(e.rd(t) & ~(1 << (op >> 5))));
            break;
        }
        // BBS / BBC dp.bit, rel.
        case 0x03: case 0x23: case 0x43: case 0x63: case 0x83: case 0xA3: case 0xC3: case 0xE3: {
            // The memory byte is read before the displacement is fetched, following the operand
            // order. branch() has to be called either way, since it consumes that last byte.
            const uint8_t v = e.rd(e.a_dp());
            cycles += e.branch(v & 1 << (op >> 5));
            break;
        }
        case 0x13: case 0x33: case 0x53: case 0x73: case 0x93: case 0xB3: case 0xD3: case 0xF3: {
            const uint8_t v = e.rd(e.a_dp());
            cycles += e.branch(!(v & 1 << (op >> 5)));
            break;
        }

        // Stores: each reads its target once before writing it.
        case 0xC4: { const uint16_t t = e.a_dp(); e.store(t, a); break; }
        case 0xC5: { const uint16_t t = e.a_abs(); e.store(t, a); break; }
        case 0xC6: { const uint16_t t = e.a_ix(); e.store(t, a); break; }
        case 0xC7: { const uint16_t t = e.a_dpx_ind(); e.store(t, a); break; }
        case 0xD4: { const uint16_t t = e.a_dpx(); e.store(t, a); break; }
        case 0xD5: { const uint16_t t = e.a_absx(); e.store(t, a); break; }
        case 0xD6: { const uint16_t t = e.a_absy(); e.store(t, a); break; }
        case 0xD7: { const uint16_t t = e.a_dp_ind_y(); e.store(t, a); break; }
        case 0xD8: { const uint16_t t = e.a_dp(); e.store(t, x); break; }
        case 0xC9: { const uint16_t t = e.a_abs(); e.store(t, x); break; }
        case 0xD9: { const uint16_t t = e.a_dpy(); e.store(t, x); break; }
        case 0xCB: { const uint16_t t = e.a_dp(); e.store(t, y); break; }
        case 0xCC: { const uint16_t t = e.a_abs(); e.store(t, y); break; }
        case 0xDB: { const uint16_t t = e.a_dpx(); e.store(t, y); break; }
        case 0x8F: {
            // The immediate precedes the direct-page address in the instruction, so the two
            // fetches cannot trade places.
            const uint8_t imm = e.fetch();
            const uint16_t t = e.a_dp();
            e.store(t, imm);
            break;
        }
        case 0xFA: {
            // The source is read before the destination's operand byte is fetched. The write goes
            // through wr, not store, so the target is not read first, and no flags change.
            const uint8_t v = e.rd(e.a_dp());
            e.wr(e.a_dp(), v);
            break;
        }
        // Writes at the old X, then steps it; X wraps at 8 bits and so stays in the direct page.
        // Like the stores, this sets no flags.
        case 0xAF: e.wr(e.a_ix(), a); ++x; break;

        // Loads.
        case 0xE4: a = e.rd(e.a_dp()); e.nz(a); break;
        case 0xE5: a = e.rd(e.a_abs()); e.nz(a); break;
        case 0xE6: a = e.rd(e.a_ix()); e.nz(a); break;
        case 0xE7: a = e.rd(e.a_dpx_ind()); e.nz(a); break;
        case 0xE8: a = e.fetch(); e.nz(a); break;
        case 0xF4: a = e.rd(e.a_dpx()); e.nz(a); break;
        case 0xF5: a = e.rd(e.a_absx()); e.nz(a); break;
        case 0xF6: a = e.rd(e.a_absy()); e.nz(a); break;
        case 0xF7: a = e.rd(e.a_dp_ind_y()); e.nz(a); break;
        // N and Z come from the loaded byte, not from the incremented X.
        case 0xBF: a = e.rd(e.a_ix()); ++x; e.nz(a); break;
        case 0xCD: x = e.fetch(); e.nz(x); break;
        case 0xE9: x = e.rd(e.a_abs()); e.nz(x); break;
        case 0xF8: x = e.rd(e.a_dp()); e.nz(x); break;
        case 0xF9: x = e.rd(e.a_dpy()); e.nz(x); break;
        case 0x8D: y = e.fetch(); e.nz(y); break;
        case 0xEB: y = e.rd(e.a_dp()); e.nz(y); break;
        case 0xEC: y = e.rd(e.a_abs()); e.nz(y); break;
        case 0xFB: y = e.rd(e.a_dpx()); e.nz(y); break;

        // Register moves.
        case 0x5D: x = a; e.nz(x); break;
        case 0x7D: a = x; e.nz(a); break;
        case 0xDD: a = y; e.nz(a); break;
        case 0xFD: y = a; e.nz(y); break;
        case 0x9D: x = sp; e.nz(x); break;
        // Unlike the other register moves, this one leaves N and Z alone.
        case 0xBD: sp = x; break;

        // Compares with X and Y.
        case 0xC8: detail::cmp(psw, x, e.fetch()); break;
        case 0x3E: detail::cmp(psw, x, e.rd(e.a_dp())); break;
        case 0x1E: detail::cmp(psw, x, e.rd(e.a_abs())); break;
        case 0xAD: detail::cmp(psw, y, e.fetch()); break;
        case 0x7E: detail::cmp(psw, y, e.rd(e.a_dp())); break;
        case 0x5E: detail::cmp(psw, y, e.rd(e.a_abs())); break;

        // Register increments.
        case 0x1D: --x; e.nz(x); break;
        case 0x3D: ++x; e.nz(x); break;
        case 0xDC: --y; e.nz(y); break;
        case 0xFC: ++y; e.nz(y); break;

        // Carry-bit operations on mem.bit.
        case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x8A: case 0xAA: {
            uint16_t t;
            int bit;
            e.membit(t, bit);
            // Reduced to 0 or 1 so that it can be combined with the carry as a bool.
            bool v = (e.rd(t) >> bit) & 1;
            const bool carry = psw & kFlagC;
            switch (op) {
                case 0x0A: v = carry || v; break;
                // The second opcode of each OR and AND pair uses the complement of the memory bit.
                case 0x2A: v = carry || !v; break;
                case 0x4A: v = carry && v; break;
                case 0x6A: v = carry && !v; break;
                case 0x8A: v = carry != v; break;
                // 0xAA lands here: the bit goes into C as it was read.
                default: break;
            }
            e.set_flag(kFlagC, v);
            break;
        }
        case 0xCA: {
            uint16_t t;
            int bit;
            e.membit(t, bit);
            const uint8_t v = e.rd(t);
            // Clears the target bit, then puts C in its place; C is bit 0 of psw, so shifting by
            // the bit number is enough. With v = 0xFF, bit 3 and C clear, 0xF7 is written.
            e.wr(t, static_cast<uint8_t>((v & ~(1 << bit)) | (psw & kFlagC) << bit));
            break;
        }
        case 0xEA: {
            uint16_t t;
            int bit;
            e.membit(t, bit);
            e.wr(t, static_cast<uint8_t>(e.rd(t) ^ 1 << bit));
            break;
        }
        case 0x0E:
        case 0x4E: {
            const uint16_t t = e.a_abs();
            const uint8_t v = e.rd(t);
            // N and Z compare A with the value before the change, as a subtraction would, but C is
            // not updated. The byte written back has no influence on the flags.
            e.nz(static_cast<uint8_t>(a - v));
            // 0x0E sets the bits that are set in A; 0x4E clears them.
            e.wr(t, op == 0x0E ? static_cast<uint8_t>(v | a) : static_cast<uint8_t>(v & ~a));
            break;
        }

        // 16-bit operations on a direct-page word; a case each, so that no
        // branch on the opcode follows the dispatch.
        case 0x1A: e.step_dp_word(-1); break;
        case 0x3A: e.step_dp_word(1); break;
        case 0xBA: {
            const uint16_t w = e.dp_word();
            a = static_cast<uint8_t>(w);
            y = static_cast<uint8_t>(w >> 8);
            e.nz16(w);
            break;
        }
        case 0x5A: {
            const uint16_t w = e.dp_word();
            // Held as int so that a borrow shows as a negative number. YA = 0x1000 against 0x1001
            // gives -1: C clear, and 0xFFFF sets N. YA, V and H are unchanged.
            const int diff = (y << 8 | a) - w;
            e.set_flag(kFlagC, diff >= 0);
            e.nz16(static_cast<uint16_t>(diff));
            break;
        }
        case 0x7A: {
            const uint16_t w = e.dp_word();
            const uint16_t ya = static_cast<uint16_t>(y << 8 | a);
            // The incoming C takes no part, unlike in the 8-bit add.
            const int sum = ya + w;
            const auto r = static_cast<uint16_t>(sum);
            e.set_flag(kFlagC, sum > 0xFFFF);
            // H is the carry out of bit 11, the half carry of the high byte: 0x0FFF + 0x0001 sets
            // it.
            e.set_flag(kFlagH, (ya & 0xFFF) + (w & 0xFFF) > 0xFFF);
            e.set_flag(kFlagV, ~(ya ^ w) & (ya ^ r) & 0x8000);
            e.nz16(r);
            a = static_cast<uint8_t>(r);
            y = static_cast<uint8_t>(r >> 8);
            break;
        }
        case 0x9A: {
            // The word is read twice: the difference from the first pair,
            // C, H and V from the second.
            const uint16_t lo_addr = e.a_dp();
            const uint16_t hi_addr = e.dp_next(lo_addr);
            // The bus sees low, high, low, high. The two words differ only if the memory returns
            // something else on the second pass, so merging the reads would change what such a
            // location sees.
            const uint8_t lo1 = e.rd(lo_addr);
            const uint16_t w1 = static_cast<uint16_t>(lo1 | e.rd(hi_addr) << 8);
            const uint8_t lo2 = e.rd(lo_addr);
            const uint16_t w2 = static_cast<uint16_t>(lo2 | e.rd(hi_addr) << 8);
            const uint16_t ya = static_cast<uint16_t>(y << 8 | a);
            const auto r = static_cast<uint16_t>(ya - w1);
            const auto r2 = static_cast<uint16_t>(ya - w2);
            e.set_flag(kFlagC, ya >= w2);
            // H set means no borrow out of the low 12 bits: 0x2000 - 0x0001 clears it, because
            // 0x000 is below 0x001.
            e.set_flag(kFlagH, (ya & 0xFFF) >= (w2 & 0xFFF));
            // For a subtraction, overflow needs operands of different sign and a result whose sign
            // differs from that of YA.
            e.set_flag(kFlagV, (ya ^ w2) & (ya ^ r2) & 0x8000);
            e.nz16(r);
            a = static_cast<uint8_t>(r);
            y = static_cast<uint8_t>(r >> 8);
            break;
        }
        case 0xDA: {
            const uint16_t t = e.a_dp();
            // Only the low byte's target is read before being written; the high byte goes straight
            // out, at an address that wraps inside the page.
            e.store(t, a);
            e.wr(e.dp_next(t), y);
            break;
        }

        // Stack.
        case 0x0D: e.push(psw); break;
        case 0x2D: e.push(a); break;
        case 0x4D: e.push(x); break;
        case 0x6D: e.push(y); break;
        // Replaces the whole register, P included, so the direct page may move for the
        // instructions that follow.
        case 0x8E: psw = e.pop(); break;
        // Pops into A, X and Y leave N and Z alone, unlike the loads.
        case 0xAE: a = e.pop(); break;
        case 0xCE: x = e.pop(); break;
        case 0xEE: y = e.pop(); break;

        // Conditional loops.
        case 0x2E: {
            // Only equality is tested and psw is not touched, so code after the loop still has its
            // earlier flags.
            const uint8_t v = e.rd(e.a_dp());
            cycles += e.branch(a != v);
            break;
        }
        case 0xDE: {
            const uint8_t v = e.rd(e.a_dpx());
            cycles += e.branch(a != v);
            break;
        }
        case 0x6E: {
            const uint16_t t = e.a_dp();
            const auto v = static_cast<uint8_t>(e.rd(t) - 1);
            // The new value is written before the displacement is fetched. Zero wraps to 0xFF and
            // branches, so a counter that starts at 0 runs 256 times.
            e.wr(t, v);
            cycles += e.branch(v != 0);
            break;
        }
        case 0xFE: --y; cycles += e.branch(y != 0); break;

        // Jumps, calls and returns.
        case 0x5F: pc = e.fetch16(); break;
        // X is added to the operand first, and the target is the word found there, so X is a byte
        // offset into a table of addresses.
        case 0x1F: pc = e.read16(e.a_absx()); break;
        case 0x3F: {
            // Both operand bytes must be fetched before pc is pushed; then the saved address is
            // the one after the call. A call at 0x0200 pushes 0x0203.
            const uint16_t target = e.fetch16();
            e.push_pc();
            pc = target;
            break;
        }
        case 0x4F: {
            const uint8_t target = e.fetch();
            e.push_pc();
            // The single operand byte selects a target in the top page: 0xC0 calls 0xFFC0.
            pc = static_cast<uint16_t>(0xFF00 | target);
            break;
        }
        case 0x0F:
            e.push_pc();
            e.push(psw);
            psw = static_cast<uint8_t>((psw | kFlagB) & ~kFlagI);
            pc = e.read16(0xFFDE);
            break;
        case 0x6F: {
            // Low byte first, the reverse of push_pc. The saved address is already that of the
            // next instruction, so nothing is added.
            const uint8_t lo = e.pop();
            pc = static_cast<uint16_t>(lo | e.pop() << 8);
            break;
        }
        case 0x7F: {
            // psw was pushed last and therefore comes off first, ahead of the two pc bytes.
            psw = e.pop();
            const uint8_t lo = e.pop();
            pc = static_cast<uint16_t>(lo | e.pop() << 8);
            break;
        }

        // Arithmetic on A and YA.
        case 0x9F: a = static_cast<uint8_t>(a >> 4 | a << 4); e.nz(a); break;
        case 0xCF: {
            const uint16_t ya = static_cast<uint16_t>(y * a);
            a = static_cast<uint8_t>(ya);
            y = static_cast<uint8_t>(ya >> 8);
            // N and Z look at the high byte alone: 0x10 * 0x0F = 0x00F0 sets Z although the
            // product is not zero.
            e.nz(y);
            break;
        }
        case 0x9E: {
            const uint8_t y0 = y;
            const unsigned ya = static_cast<unsigned>(y << 8 | a);
            // Below this limit the quotient is under 512 and so fits nine bits, A holding the low
            // eight and V the ninth. YA = 0x0305 with X = 2 is 773 / 2 = 386 (0x182), remainder 1:
            // A = 0x82, Y = 1, V set.
            if (y0 < 2 * x) {
                a = static_cast<uint8_t>(ya / x);
                y = static_cast<uint8_t>(ya % x);
            } else {
                // Also taken for X = 0; 256 - X never reaches 0 here.
                const unsigned rest = ya - 512u * x;
                // Y >= 2 * X keeps rest from going below zero. With X = 0 and YA = 0x0100, rest is
                // 256, so A = 255 - 1 = 254 and Y = 0.
                a = static_cast<uint8_t>(255 - rest / (256u - x));
                y = static_cast<uint8_t>(x + rest % (256u - x));
            }
            // Tested on the saved Y, since y holds the remainder by now.
            e.set_flag(kFlagV, y0 >= x);
            e.set_flag(kFlagH, (y0 & 15) >= (x & 15));
            e.nz(a);
            break;
        }
        case 0xDF:
            // Corrects A after a binary add of two packed decimal bytes, using the C and H that
            // the add left. 0x19 + 0x28 gives 0x41 with H set; adding 6 makes 0x47. Adding 0x60
            // does not disturb the low nibble tested next.
            if ((psw & kFlagC) || a > 0x99) {
                a = static_cast<uint8_t>(a + 0x60);
                psw |= kFlagC;
            }
            if ((psw & kFlagH) || (a & 15) > 9) a = static_cast<uint8_t>(a + 6);
            e.nz(a);
            break;
        case 0xBE:
            // The subtraction counterpart, where a clear C or H means a borrow. 0x42 - 0x15 gives
            // 0x2D with C set and H clear; taking off 6 makes 0x27.
            if (!(psw & kFlagC) || a > 0x99) {
                a = static_cast<uint8_t>(a - 0x60);
                psw &= ~kFlagC;
            }
            if (!(psw & kFlagH) || (a & 15) > 9) a = static_cast<uint8_t>(a - 6);
            e.nz(a);
            break;
        case 0xED: psw ^= kFlagC; break;
        case 0xEF:
        // This instruction still returns its table cycles; later steps return early at the top,
        // with pc left just past this opcode.
        case 0xFF: stopped = 1; break;
        default: break;
    }
    return cycles;
}

// Runs on copies of the processor and the memory type and writes both back only at the end. Until
// then *this and mem hold their old state, so stop_before must judge by the Cpu passed to it.
template <class Mem>
void Cpu::run_with(Mem& mem) {
    // Local copies: no store of the program's can alias the registers or
    // the memory type's own counters, so they stay in machine registers.
    Cpu c = *this;
    // The memory type has to be copyable, and whatever it holds by value changes in the copy until
    // the loop ends.
    Mem m = mem;
    do {
        // Asked before the first instruction too, so a call may run none. A halted processor does
        // not end the loop by itself: step_with keeps returning 2 until stop_before or advance
        // ends it.
        if (m.stop_before(c)) [[unlikely]] break;
    } while (m.advance(c.step_with(m)));
    *this = c;
    mem = m;
}

}  // namespace korvane::spc700
