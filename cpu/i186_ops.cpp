// 80186 instruction execution: one DMA transfer, idle stretch or instruction
// per execute() call. Clock counts are charged when an instruction completes
// (REP loops per iteration), so bus callbacks see the time before it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "cpu/i186.h"
#include "cpu/i186_tables.h"

namespace korvane::i186 {

// Executes 80186 opcodes on the shared Cpu record through a table of 256 handlers, one op_body()
// instantiation per opcode byte. Cpu::step() tries step_plain() and falls back to step_general()
// when timers, interrupts, DMA, a prefix or reset need attention; Cpu::run() chains plain steps
// under one budget in steps_in_a_row(). Handlers read operands at CS:IP and subtract their clocks
// from icount. The clock in cycles moves on only afterwards, by icount_start minus icount, so both
// must be set together before a handler runs. A handler that makes the next step unusual sets
// recheck, or a run would carry on past it.
static_assert(std::endian::native == std::endian::little,
              "byte registers are read as the halves of the word registers in memory order");

namespace {

// Linear addresses wrap at 1 MiB: FFFF:0010 forms 0x100000, which masks to 0.
constexpr uint32_t kAddressMask = 0xFFFFF;

// Forces inlining even where the compiler would judge the body too large; the attribute is a GCC
// and Clang extension.
#define KORVANE_HOT inline __attribute__((always_inline))

// ---------------------------------------------------------------- access

KORVANE_HOT uint8_t& r8(Cpu& c, int n) { return reinterpret_cast<uint8_t*>(c.regs)[kByteReg[n]]; }

// Tells whether a masked linear address falls in the control block while it is mapped to memory.
// The block spans 256 bytes, so the address without its low byte is compared with relocation bits
// 0-11: relocation 0x1040 claims 0x04000-0x040FF. The caller must mask first, since a bit above 19
// would defeat the comparison.
KORVANE_HOT bool in_block(const Cpu& c, uint32_t a) {
    return (c.relocation & 0x1000) && (a >> 8) == (c.relocation & 0xFFFu);
}

// Reads a data byte directly from a mapped page. An unmapped page or a hit in the control block
// goes to cpu_rd8(), because the block must win even over memory that is mapped underneath it.
KORVANE_HOT uint8_t rd8(Cpu& c, uint32_t a) {
    a &= kAddressMask;
    const uint8_t* p = c.bus->rd[a >> 12];
    if (p && !in_block(c, a)) return p[a & 0xFFF];
    return c.cpu_rd8(a);
}

KORVANE_HOT uint16_t rd16(Cpu& c, uint32_t a) {
    a &= kAddressMask;
    const uint8_t* p = c.bus->rd[a >> 12];
    // A word that starts on the last byte of a page has its second byte in the next page, which
    // may be mapped elsewhere or not at all, so the direct path refuses offset 0xFFF. Unaligned
    // words inside a page are fine because the two bytes are read singly.
    if (p && (a & 0xFFF) != 0xFFF && !in_block(c, a)) {
        p += a & 0xFFF;
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    return c.cpu_rd16(a);
}

// The write side of rd8(). It looks in the separate wr table, so a page that is mapped for reading
// but not for writing still reaches cpu_wr8() for writes.
KORVANE_HOT void wr8(Cpu& c, uint32_t a, uint8_t v) {
    a &= kAddressMask;
    uint8_t* p = c.bus->wr[a >> 12];
    if (p && !in_block(c, a)) {
        p[a & 0xFFF] = v;
        return;
    }
    c.cpu_wr8(a, v);
}

KORVANE_HOT void wr16(Cpu& c, uint32_t a, uint16_t v) {
    a &= kAddressMask;
    uint8_t* p = c.bus->wr[a >> 12];
    // Same three conditions as in rd16(): mapped, both bytes inside this page, and not in the
    // control block. Testing the first byte's address is enough for the block as far as bytes
    // starting inside it go.
    if (p && (a & 0xFFF) != 0xFFF && !in_block(c, a)) {
        p += a & 0xFFF;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        return;
    }
    c.cpu_wr16(a, v);
}

// OUT of AL: a port outside the control block goes straight to the owner.
KORVANE_HOT void out8(Cpu& c, uint16_t port, uint8_t v) {
    const Bus& bus = *c.bus;
    // In I/O space the block is found by relocation bits 0-7 against the port's high byte:
    // relocation 0x00FF puts it at ports 0xFF00-0xFFFF. With bit 12 set the block sits in memory,
    // so no port can hit it and the OUT goes to the owner.
    if ((c.relocation & 0x1000) || (port >> 8) != (c.relocation & 0xFFu)) {
        if (!bus.out16) return;
        const bool odd = port & 1;
        // Set before the call, since the callback may raise a request or lower target; a run of
        // steps then looks at those fields after this instruction. Blocks marked quiet skip that
        // cost.
        if (!bus.quiet_out[port >> 8]) c.recheck = 1;
        // A byte travels on the lane its port address selects, with the port rounded down to even.
        // Writing 0x12 to port 0x21 becomes out16(0x20, 0x1200, 0xFF00); to port 0x20 it becomes
        // out16(0x20, 0x0012, 0x00FF).
        bus.out16(bus.ctx, port & 0xFFFE, static_cast<uint16_t>(v << (odd ? 8 : 0)), odd ? 0xFF00 : 0x00FF);
        return;
    }
    c.io_wr8(port, v);
}

// OUT of AX, the same way: a word at an even port is one write of both lanes.
KORVANE_HOT void out16(Cpu& c, uint16_t port, uint16_t v) {
    const Bus& bus = *c.bus;
    if ((c.relocation & 0x1000) || (port >> 8) != (c.relocation & 0xFFu)) {
        if (!bus.out16) return;
        // The callback is promised an even port, so a word at an odd port cannot be passed on as
        // it is and is left to port_wr16().
        if (port & 1) [[unlikely]] {
            c.port_wr16(port, v);
            return;
        }
        if (!bus.quiet_out[port >> 8]) c.recheck = 1;
        bus.out16(bus.ctx, port, v, 0xFFFF);
        return;
    }
    c.io_wr16(port, v);
}

// Reads the byte at CS:IP and advances IP, which wraps from 0xFFFF to 0 within the segment. There
// is no in_block() test here, unlike rd8(): code is never taken from the control block.
KORVANE_HOT uint8_t fetch8(Cpu& c) {
    const uint32_t a = ((uint32_t{c.sregs[kCS]} << 4) + c.ip) & kAddressMask;
    ++c.ip;
    const uint8_t* p = c.bus->rd[a >> 12];
    return p ? p[a & 0xFFF] : c.bus_rd8(a);
}

// Fetches a little-endian word at CS:IP. The direct path needs both bytes in one page and no IP
// wrap; otherwise two fetch8() calls find each byte on its own. At IP 0xFFFF the second byte comes
// from offset 0 of the same segment, not from the next linear address.
KORVANE_HOT uint16_t fetch16(Cpu& c) {
    const uint32_t a = ((uint32_t{c.sregs[kCS]} << 4) + c.ip) & kAddressMask;
    const uint8_t* p = c.bus->rd[a >> 12];
    if (p && (a & 0xFFF) != 0xFFF && c.ip != 0xFFFF) {
        c.ip = static_cast<uint16_t>(c.ip + 2);
        p += a & 0xFFF;
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    // The low byte must be fetched in a statement of its own: inside one expression the order of
    // the two calls, and so which byte ends up high, would be open.
    const uint8_t lo = fetch8(c);
    return static_cast<uint16_t>(lo | fetch8(c) << 8);
}

// Base of the segment a data operand uses: def, unless a prefix is in force for this instruction.
// Stack pushes and pops, and the ES side of string instructions, do not come through here and so
// ignore the prefix.
KORVANE_HOT uint32_t seg_base(const Cpu& c, int def) {
    return uint32_t{c.sregs[c.override_active ? c.seg_override : def]} << 4;
}

KORVANE_HOT uint32_t stack_addr(const Cpu& c) { return (uint32_t{c.sregs[kSS]} << 4) + c.regs[kSP]; }

// SP moves down before the write, so it points at the last word pushed. It wraps in 16 bits: a
// push at SP 0 stores at offset 0xFFFE. An operand that depends on SP must be worked out before
// the call.
KORVANE_HOT void push(Cpu& c, uint16_t v) {
    c.regs[kSP] = static_cast<uint16_t>(c.regs[kSP] - 2);
    wr16(c, stack_addr(c), v);
}

// Reads first and raises SP afterwards, the reverse of push(). SP has already moved when the value
// is returned, so a caller that stores into SP overrides the increment.
KORVANE_HOT uint16_t pop(Cpu& c) {
    const uint16_t v = rd16(c, stack_addr(c));
    c.regs[kSP] = static_cast<uint16_t>(c.regs[kSP] + 2);
    return v;
}

// Decodes the memory operand of c.modrm; register forms keep the previous ea.
KORVANE_HOT uint32_t get_ea(Cpu& c) {
    const int mod = c.modrm >> 6;
    // Nothing to decode for a register operand. Callers that need an address test is_mem()
    // themselves or get the one left by an earlier instruction.
    if (mod == 3) return c.ea;
    uint16_t off;
    int seg = kDS;
    const uint16_t* r = c.regs;
    // The low three bits choose the base and index registers. The sums are cut to 16 bits, so an
    // offset wraps inside its segment. Forms built on BP default to the stack segment, the rest to
    // DS.
    switch (c.modrm & 7) {
        case 0: off = static_cast<uint16_t>(r[kBX] + r[kSI]); break;
        case 1: off = static_cast<uint16_t>(r[kBX] + r[kDI]); break;
        case 2: off = static_cast<uint16_t>(r[kBP] + r[kSI]); seg = kSS; break;
        case 3: off = static_cast<uint16_t>(r[kBP] + r[kDI]); seg = kSS; break;
        case 4: off = r[kSI]; break;
        case 5: off = r[kDI]; break;
        case 6:
            // The slot that would be plain [BP] with no displacement means a 16-bit direct address
            // instead, and it stays in DS. An operand at [BP] is therefore encoded with mod 1 and
            // a zero displacement.
            if (mod == 0) {
                off = fetch16(c);
            } else {
                off = r[kBP];
                seg = kSS;
            }
            break;
        default: off = r[kBX]; break;
    }
    // The byte displacement is signed. With BX = 0xFFF0, SI = 0x0020 and displacement 0xFE the
    // offset goes 0x0010, then 0x000E; with DS = 0x1234 ea becomes 0x1234E.
    if (mod == 1) {
        off = static_cast<uint16_t>(off + static_cast<int8_t>(fetch8(c)));
    } else if (mod == 2) {
        off = static_cast<uint16_t>(off + fetch16(c));
    }
    // The offset is kept beside the linear address because LEA stores it and ea_plus2() needs it
    // to wrap correctly.
    c.ea_offset = off;
    c.ea = seg_base(c, seg) + off;
    return c.ea;
}

// Address of the second word of a doubleword operand at ea.
KORVANE_HOT uint32_t ea_plus2(const Cpu& c) {
    // Goes back to the segment base and adds the wrapped offset. At ea_offset 0xFFFE the second
    // word lies at offset 0 of the same segment; plain ea + 2 would run on into the next 64 KiB.
    return c.ea - c.ea_offset + static_cast<uint16_t>(c.ea_offset + 2);
}

KORVANE_HOT bool is_mem(const Cpu& c) { return c.modrm < 0xC0; }
KORVANE_HOT int reg_field(const Cpu& c) { return (c.modrm >> 3) & 7; }

// Fetches ModR/M and decodes its memory operand.
KORVANE_HOT void modrm_ea(Cpu& c) {
    c.modrm = fetch8(c);
    if (is_mem(c)) get_ea(c);
}

// The getters and setters for r/m operands share the ea decoded once by get_ea(). A
// read-modify-write instruction therefore returns to the same address, and the displacement is not
// fetched twice.
KORVANE_HOT uint8_t rm8_get(Cpu& c) { return is_mem(c) ? rd8(c, c.ea) : r8(c, c.modrm & 7); }
KORVANE_HOT uint16_t rm16_get(Cpu& c) { return is_mem(c) ? rd16(c, c.ea) : c.regs[c.modrm & 7]; }
KORVANE_HOT void rm8_set(Cpu& c, uint8_t v) {
    if (is_mem(c)) {
        wr8(c, c.ea, v);
    } else {
        r8(c, c.modrm & 7) = v;
    }
}
KORVANE_HOT void rm16_set(Cpu& c, uint16_t v) {
    if (is_mem(c)) {
        wr16(c, c.ea, v);
    } else {
        c.regs[c.modrm & 7] = v;
    }
}

// Picks the clock count for the memory or the register form of the instruction whose ModR/M is in
// c.modrm.
KORVANE_HOT int clocks(const Cpu& c, int mem, int reg) { return is_mem(c) ? mem : reg; }

// ---------------------------------------------------------------- flags

KORVANE_HOT bool cf(const Cpu& c) { return c.carry_val != 0; }
// The flag fields hold raw results, and these readers turn them into flags on demand. ZF is the
// inverted one: zero_val of 0 means the flag is set, so code that writes the field directly must
// store a nonzero value to clear it.
KORVANE_HOT bool zf(const Cpu& c) { return c.zero_val == 0; }
KORVANE_HOT bool sf(const Cpu& c) { return c.sign_val < 0; }
KORVANE_HOT bool of(const Cpu& c) { return c.over_val != 0; }
KORVANE_HOT bool pf(const Cpu& c) { return kParity[c.parity_val & 0xFF] != 0; }

// One sign-extended result serves three flags. Extension puts the operand's top bit in bit 31 for
// SF and keeps zero as zero for ZF, while PF looks at the low byte alone, even for words. A byte
// result 0x80 becomes -128: SF set, ZF clear.
template <bool W>
KORVANE_HOT void set_szp(Cpu& c, uint32_t r) {
    const int32_t v = W ? int32_t{static_cast<int16_t>(r)} : int32_t{static_cast<int8_t>(r)};
    c.sign_val = c.zero_val = c.parity_val = v;
}

// Operand-size constants for the arithmetic templates. Results are computed in 32 bits, so the
// carry out of a byte shows up in bit 8 and that of a word in bit 16, before masking.
template <bool W>
struct Width {
    static constexpr uint32_t kMask = W ? 0xFFFF : 0xFF;
    static constexpr uint32_t kMsb = W ? 0x8000 : 0x80;
    static constexpr uint32_t kCarry = W ? 0x10000 : 0x100;
    static constexpr int kBits = W ? 16 : 8;
};

// The eight arithmetic operations, numbered as in the opcode and in ModR/M reg. Operands must come
// zero-extended, or the carry bit would be wrong. It sets all six arithmetic flags and returns the
// masked result; CMP is a SUB whose result the caller must not store.
template <bool W>
KORVANE_HOT uint32_t alu(Cpu& c, int op, uint32_t d, uint32_t s) {
    using Wd = Width<W>;
    uint32_t r;
    switch (op) {
        case 0:  // ADD
        case 2:  // ADC
            r = d + s + (op == 2 && cf(c) ? 1 : 0);
            c.carry_val = static_cast<int32_t>(r & Wd::kCarry);
            // Signed overflow means both operands had the same sign and the result has the other.
            // Byte 0x7F + 0x01 = 0x80: (0x80 ^ 0x7F) & (0x80 ^ 0x01) & 0x80 is 0x80, so OF is set.
            // The XOR of result and operands exposes the carry into bit 4 for AF, also set here.
            c.over_val = static_cast<int32_t>((r ^ d) & (r ^ s) & Wd::kMsb);
            c.aux_val = static_cast<int32_t>((r ^ d ^ s) & 0x10);
            break;
        case 3:  // SBB
        case 5:  // SUB
        case 7:  // CMP
            // A borrow wraps the 32-bit difference and fills its upper bits with ones, so the
            // carry bit reads as the borrow: 0x00 - 0x01 gives 0xFFFFFFFF, and bit 8 is set.
            r = d - s - (op == 3 && cf(c) ? 1 : 0);
            c.carry_val = static_cast<int32_t>(r & Wd::kCarry);
            // For a subtraction overflow needs operands of different sign and a result whose sign
            // differs from the minuend: 0x80 - 0x01 = 0x7F sets OF.
            c.over_val = static_cast<int32_t>((d ^ s) & (d ^ r) & Wd::kMsb);
            c.aux_val = static_cast<int32_t>((r ^ d ^ s) & 0x10);
            break;
        // OR, AND and XOR leave through the same label, which clears carry, overflow and auxiliary
        // carry before the common sign, zero and parity update.
        case 1: r = d | s; goto logic;
        case 4: r = d & s; goto logic;
        default:
            r = d ^ s;
        logic:
            c.carry_val = c.over_val = c.aux_val = 0;
            break;
    }
    r &= Wd::kMask;
    set_szp<W>(c, r);
    return r;
}

// ALU forms 0-3 with register operands (ModR/M m of mod 3).
template <int Op, int Form>
KORVANE_HOT void alu_regs(Cpu& c, uint8_t m) {
    const int reg = (m >> 3) & 7, rm = m & 7;
    if constexpr (Form == 0) {
        const uint32_t r = alu<false>(c, Op, r8(c, rm), r8(c, reg));
        // Operation 7 is CMP: flags are set above and the destination stays as it was. The same
        // test guards the write in the other forms.
        if (Op != 7) r8(c, rm) = static_cast<uint8_t>(r);
    } else if constexpr (Form == 1) {
        const uint32_t r = alu<true>(c, Op, c.regs[rm], c.regs[reg]);
        if (Op != 7) c.regs[rm] = static_cast<uint16_t>(r);
    } else if constexpr (Form == 2) {
        const uint32_t r = alu<false>(c, Op, r8(c, reg), r8(c, rm));
        if (Op != 7) r8(c, reg) = static_cast<uint8_t>(r);
    } else {
        const uint32_t r = alu<true>(c, Op, c.regs[reg], c.regs[rm]);
        if (Op != 7) c.regs[reg] = static_cast<uint16_t>(r);
    }
    c.icount -= 3;
}

// ALU forms 0-3 with a memory operand; c.modrm already fetched.
template <int Op, int Form>
__attribute__((noinline)) Cpu* alu_mem(Cpu& c) {
    get_ea(c);
    const int reg = reg_field(c);
    if constexpr (Form == 0) {
        const uint32_t r = alu<false>(c, Op, rm8_get(c), r8(c, reg));
        if (Op != 7) rm8_set(c, static_cast<uint8_t>(r));
    } else if constexpr (Form == 1) {
        const uint32_t r = alu<true>(c, Op, rm16_get(c), c.regs[reg]);
        if (Op != 7) rm16_set(c, static_cast<uint16_t>(r));
    } else if constexpr (Form == 2) {
        const uint32_t r = alu<false>(c, Op, r8(c, reg), rm8_get(c));
        if (Op != 7) r8(c, reg) = static_cast<uint8_t>(r);
    } else {
        const uint32_t r = alu<true>(c, Op, c.regs[reg], rm16_get(c));
        if (Op != 7) c.regs[reg] = static_cast<uint16_t>(r);
    }
    c.icount -= 10;
    return &c;
}

// ModR/M fetch through the callbacks (code page not mapped), then either form.
template <int Op, int Form>
__attribute__((noinline)) Cpu* alu_unmapped(Cpu& c) {
    // fetch8() advances IP itself, so the caller must come here before touching IP.
    c.modrm = fetch8(c);
    if (c.modrm < 0xC0) return alu_mem<Op, Form>(c);
    alu_regs<Op, Form>(c, c.modrm);
    return &c;
}

// Forms 0-5 of the ALU opcodes: r/m8,r8; r/m16,r16; r8,r/m8; r16,r/m16; AL,imm8; AX,imm16.
template <int Op, int Form>
KORVANE_HOT Cpu* alu_form(Cpu& c) {
    if constexpr (Form == 4) {
        const uint32_t r = alu<false>(c, Op, r8(c, 0), fetch8(c));
        if (Op != 7) r8(c, 0) = static_cast<uint8_t>(r);
        c.icount -= 4;
    } else if constexpr (Form == 5) {
        const uint32_t r = alu<true>(c, Op, c.regs[kAX], fetch16(c));
        if (Op != 7) c.regs[kAX] = static_cast<uint16_t>(r);
        c.icount -= 4;
    } else {
        // Only tail calls leave the register form, so it needs no frame.
        const uint32_t a = ((uint32_t{c.sregs[kCS]} << 4) + c.ip) & kAddressMask;
        // ModR/M is read straight from the code page. When the page is not mapped nothing has been
        // consumed yet, so alu_unmapped() can start again from the same IP.
        const uint8_t* p = c.bus->rd[a >> 12];
        if (!p) [[unlikely]] return alu_unmapped<Op, Form>(c);
        ++c.ip;
        const uint8_t m = p[a & 0xFFF];
        c.modrm = m;
        if (m < 0xC0) return alu_mem<Op, Form>(c);
        alu_regs<Op, Form>(c, m);
    }
    return &c;
}

// INC and DEC leave carry_val alone, so loops that carry through ADC or SBB may count with them.
// Overflow happens at one value each way: DEC of 0x80 and INC giving 0x80 for bytes, 0x8000 for
// words.
template <bool W>
uint32_t inc_dec(Cpu& c, uint32_t d, bool dec) {
    using Wd = Width<W>;
    const uint32_t r = (dec ? d - 1 : d + 1) & Wd::kMask;
    c.over_val = dec ? (d == Wd::kMsb) : (r == Wd::kMsb);
    c.aux_val = static_cast<int32_t>((r ^ d) & 0x10);
    set_szp<W>(c, r);
    return r;
}

// Subtracts from zero. Carry is set for any nonzero operand, and overflow for the one value that
// has no positive counterpart: byte 0x80 negates to itself.
template <bool W>
uint32_t neg(Cpu& c, uint32_t d) {
    using Wd = Width<W>;
    const uint32_t r = (0u - d) & Wd::kMask;
    c.carry_val = d != 0;
    c.over_val = d == Wd::kMsb;
    c.aux_val = static_cast<int32_t>((d ^ r) & 0x10);
    set_szp<W>(c, r);
    return r;
}

// Rotates and shifts; count already masked (or 1 for the single-bit forms).
template <bool W>
uint32_t shift(Cpu& c, int op, uint32_t d, unsigned count, bool single) {
    using Wd = Width<W>;
    // A count of zero changes neither the value nor any flag, so this must come before carry is
    // worked out; the SHR and SAR cases would otherwise shift by count - 1, which is out of range.
    if (count == 0) return d;
    uint32_t r;
    bool carry;
    switch (op) {
        case 0: {  // ROL
            // The rotation repeats after a full width, but carry is updated even when the value
            // returns to itself. ROL of byte 0x81 by 8 gives n = 0, the result 0x81 and carry 1
            // from its low bit.
            const unsigned n = count % Wd::kBits;
            r = n ? ((d << n) | (d >> (Wd::kBits - n))) & Wd::kMask : d;
            carry = r & 1;
            break;
        }
        case 1: {  // ROR
            const unsigned n = count % Wd::kBits;
            r = n ? ((d >> n) | (d << (Wd::kBits - n))) & Wd::kMask : d;
            carry = r & Wd::kMsb;
            break;
        }
        // Rotation through carry treats carry as an extra bit, so the cycle is 9 or 17 places long
        // and the plain reduction by the width would be wrong. The loop runs once per place, 31
        // times at most with a masked count.
        case 2:  // RCL
            r = d;
            carry = cf(c);
            for (unsigned i = 0; i < count; ++i) {
                const bool out = r & Wd::kMsb;
                r = ((r << 1) | (carry ? 1 : 0)) & Wd::kMask;
                carry = out;
            }
            break;
        case 3:  // RCR
            r = d;
            carry = cf(c);
            for (unsigned i = 0; i < count; ++i) {
                const bool out = r & 1;
                r = (r >> 1) | (carry ? Wd::kMsb : 0);
                carry = out;
            }
            break;
        case 5:  // SHR
            // The last bit shifted out is the one at count - 1. The operand is held in 32 bits, so
            // counts above the operand width are still defined and give 0.
            carry = (d >> (count - 1)) & 1;
            r = d >> count;
            break;
        case 7: {  // SAR
            // The sign is extended to 32 bits before shifting, so a count beyond the width fills
            // the result with sign bits: byte 0x80 shifted by 10 gives 0xFF with carry 1.
            const int32_t sd = W ? int32_t{static_cast<int16_t>(d)} : int32_t{static_cast<int8_t>(d)};
            carry = (sd >> (count - 1)) & 1;
            r = static_cast<uint32_t>(sd >> count) & Wd::kMask;
            break;
        }
        default: {  // SHL (4 and 6)
            // Sixty-four bits hold a word shifted by up to 31 places. The bit just above the
            // operand is the last one pushed out: byte 0x81 shifted by 1 is 0x102, so carry is 1
            // and the result 0x02.
            const uint64_t t = uint64_t{d} << count;
            carry = (t >> Wd::kBits) & 1;
            r = static_cast<uint32_t>(t) & Wd::kMask;
            break;
        }
    }
    c.carry_val = carry;
    // Rotates (operations 0-3) touch carry and, in the single form, overflow; sign, zero and
    // parity keep their earlier values.
    if (op >= 4) set_szp<W>(c, r);
    // Overflow is defined here for the one-bit opcodes alone and stays untouched for counted
    // forms, even with a count of 1. It reports whether the top bit changed; SAR cannot change it
    // and stores 0.
    if (single) c.over_val = op == 7 ? 0 : ((r ^ d) & Wd::kMsb) != 0;
    return r;
}

// The upper three bits of n choose the test and the low bit inverts it: n = 4 is "zero", n = 5
// "not zero". Signed comparisons rest on SF differing from OF.
KORVANE_HOT bool condition(const Cpu& c, int n) {
    bool v;
    switch (n >> 1) {
        case 0: v = of(c); break;
        case 1: v = cf(c); break;
        case 2: v = zf(c); break;
        case 3: v = cf(c) || zf(c); break;
        case 4: v = sf(c); break;
        case 5: v = pf(c); break;
        case 6: v = sf(c) != of(c); break;
        default: v = (sf(c) != of(c)) || zf(c); break;
    }
    return v != (n & 1);
}

// ---------------------------------------------------------------- strings

inline int str_step(const Cpu& c, int size) { return c.dir_flag ? -size : size; }
// A segment prefix can redirect the DS:SI side of a string instruction, while the ES:DI side below
// is fixed.
inline uint32_t src_addr(const Cpu& c) { return seg_base(c, kDS) + c.regs[kSI]; }
inline uint32_t dst_addr(const Cpu& c) { return (uint32_t{c.sregs[kES]} << 4) + c.regs[kDI]; }
// SI and DI move by the element size, downwards while the direction flag is set, and wrap in 16
// bits.
inline void step_si(Cpu& c, int size) { c.regs[kSI] = static_cast<uint16_t>(c.regs[kSI] + str_step(c, size)); }
inline void step_di(Cpu& c, int size) { c.regs[kDI] = static_cast<uint16_t>(c.regs[kDI] + str_step(c, size)); }

// One element of a string instruction (opcode 0x6C-0x6F, 0xA4-0xA7, 0xAA-0xAF).
void string_op(Cpu& c, int op) {
    const bool w = op & 1;
    const int size = w ? 2 : 1;
    switch (op) {
        case 0x6C: wr8(c, dst_addr(c), c.io_rd8(c.regs[kDX])); step_di(c, 1); break;
        case 0x6D: wr16(c, dst_addr(c), c.io_rd16(c.regs[kDX])); step_di(c, 2); break;
        case 0x6E: out8(c, c.regs[kDX], rd8(c, src_addr(c))); step_si(c, 1); break;
        case 0x6F: out16(c, c.regs[kDX], rd16(c, src_addr(c))); step_si(c, 2); break;
        case 0xA4: wr8(c, dst_addr(c), rd8(c, src_addr(c))); step_si(c, 1); step_di(c, 1); break;
        case 0xA5: wr16(c, dst_addr(c), rd16(c, src_addr(c))); step_si(c, 2); step_di(c, 2); break;
        case 0xA6:
        // CMPS subtracts the ES:DI element from the DS:SI one, so the source is the left operand,
        // and a set carry means that the source is below the destination. SCAS likewise compares
        // the accumulator with memory.
        case 0xA7: {
            const uint32_t d2 = w ? rd16(c, dst_addr(c)) : rd8(c, dst_addr(c));
            const uint32_t d1 = w ? rd16(c, src_addr(c)) : rd8(c, src_addr(c));
            if (w) {
                alu<true>(c, 7, d1, d2);
            } else {
                alu<false>(c, 7, d1, d2);
            }
            step_si(c, size);
            step_di(c, size);
            break;
        }
        case 0xAA: wr8(c, dst_addr(c), r8(c, 0)); step_di(c, 1); break;
        case 0xAB: wr16(c, dst_addr(c), c.regs[kAX]); step_di(c, 2); break;
        case 0xAC: r8(c, 0) = rd8(c, src_addr(c)); step_si(c, 1); break;
        case 0xAD: c.regs[kAX] = rd16(c, src_addr(c)); step_si(c, 2); break;
        case 0xAE: alu<false>(c, 7, r8(c, 0), rd8(c, dst_addr(c))); step_di(c, 1); break;
        default: alu<true>(c, 7, c.regs[kAX], rd16(c, dst_addr(c))); step_di(c, 2); break;
    }
}

// Clocks for one element, the same inside and outside a REP loop. The default covers SCAS, so the
// argument must already be known to be a string opcode.
int string_clocks(int op) {
    switch (op) {
        case 0x6C: case 0x6D: return 10;
        case 0x6E: case 0x6F: return 9;
        case 0xA4: case 0xA5: return 14;
        case 0xA6: case 0xA7: return 22;
        case 0xAA: case 0xAB: return 10;
        case 0xAC: case 0xAD: return 12;
        default: return 15;
    }
}

inline bool is_string_op(int op) {
    return (op >= 0x6C && op <= 0x6F) || (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF);
}

inline bool is_seg_prefix(int op) { return op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E; }

// Idle: the whole rest of the budget passes when running, unless a DMA
// transfer is held back by the spacing counter: then one clock per step,
// the same rule as the jmp $ skip. The counter counts steps, and a stretch
// as long as the owner's slice would make DMA timing depend on how the
// owner slices time.
inline void idle(Cpu& c) {
    const bool dma_waits = c.dma_gap != 0 || (c.dma[0].drq && (c.dma[0].control & 2)) ||
                           (c.dma[1].drq && (c.dma[1].control & 2));
    if (c.running && !dma_waits) {
        if (c.icount > 0) c.icount = 0;
    } else {
        c.icount -= 1;
    }
}

// Runs as many elements as CX, the comparison and the budget allow. An unfinished loop puts IP
// back on the first prefix byte, so the next step fetches the instruction again and goes on from
// the updated CX, SI and DI. That lets interrupts, timers and DMA in between elements. With CX = 0
// just the prefix clocks are charged.
void rep(Cpu& c, int prefix) {
    int charge = 2;
    int op = fetch8(c);
    if (is_seg_prefix(op)) {
        // A segment prefix after REP is consumed here. The pending mark keeps the override alive
        // for the next step in case the opcode turns out not to be a string instruction; the other
        // exits clear it.
        c.seg_override = (op >> 3) & 3;
        c.override_active = 1;
        c.prefix_pending = 1;
        charge += 2;
        op = fetch8(c);
    }
    c.icount -= charge;
    if (!is_string_op(op)) {
        // Dropped: the opcode runs on its own at the next step.
        c.ip = static_cast<uint16_t>(c.ip - 1);
        c.recheck = 1;  // a segment prefix stays pending
        return;
    }
    const int per = string_clocks(op);
    // The mask drops bits 0 and 3, so 0xA6, 0xA7, 0xAE and 0xAF match in one test.
    const bool compares = (op & 0xF6) == 0xA6;  // CMPS, SCAS
    const bool want_zero = prefix == 0xF3;
    while (c.regs[kCX] != 0) {
        string_op(c, op);
        c.icount -= per;
        c.regs[kCX] = static_cast<uint16_t>(c.regs[kCX] - 1);
        // These two exits come before the budget test because IP then stays after the instruction.
        // A comparison that has just ended the loop must not be restarted, even if the budget ran
        // out on the same element.
        if (c.regs[kCX] == 0) break;
        if (compares && zf(c) != want_zero) break;
        if (c.icount <= 0 || c.stop_early) {
            c.override_active = 0;
            c.prefix_pending = 0;
            // prev_ip is the first byte with prefixes included, so a segment override given before
            // or after REP is decoded again on resumption. The prefix clocks are charged again
            // too.
            c.ip = c.prev_ip;
            return;
        }
    }
    c.override_active = 0;
    c.prefix_pending = 0;
}

// ---------------------------------------------------------------- groups

template <bool W>
void group_shift(Cpu& c, int opcode) {
    modrm_ea(c);
    unsigned count;
    bool single = false;
    int base_m, base_r;
    if (opcode <= 0xC1) {
        count = fetch8(c) & 0x1F;
        base_m = 17;
        base_r = 5;
    } else if (opcode <= 0xD1) {
        count = 1;
        single = true;
        base_m = 15;
        base_r = 2;
    } else {
        count = c.regs[kCX] & 0x1F;
        base_m = 17;
        base_r = 5;
    }
    const int op = reg_field(c);
    if (W) {
        const uint16_t d = rm16_get(c);
        const uint32_t r = shift<true>(c, op, d, count, single);
        // With a masked count of 0 the operand is read but not written back, so memory sees no
        // write cycle.
        if (count) rm16_set(c, static_cast<uint16_t>(r));
    } else {
        const uint8_t d = rm8_get(c);
        const uint32_t r = shift<false>(c, op, d, count, single);
        if (count) rm8_set(c, static_cast<uint8_t>(r));
    }
    // Counted forms pay one clock per place: a register shifted by 4 costs 5 + 4 = 9, while the
    // one-bit opcode costs 2.
    c.icount -= clocks(c, base_m, base_r) + (single ? 0 : static_cast<int>(count));
}

void group_f6(Cpu& c) {
    modrm_ea(c);
    const int op = reg_field(c);
    const uint8_t d = rm8_get(c);
    switch (op) {
        case 0:
        case 1:
            // TEST is an AND whose result is dropped. The immediate exists for this operation
            // alone, so it cannot be fetched ahead of the switch.
            alu<false>(c, 4, d, fetch8(c));
            c.icount -= clocks(c, 10, 4);
            break;
        case 2:
            rm8_set(c, static_cast<uint8_t>(~d));
            c.icount -= clocks(c, 10, 3);
            break;
        case 3:
            rm8_set(c, static_cast<uint8_t>(neg<false>(c, d)));
            c.icount -= clocks(c, 10, 3);
            break;
        case 4: {
            const uint16_t p = static_cast<uint16_t>(r8(c, 0) * d);
            c.regs[kAX] = p;
            // MUL sets carry and overflow together when the upper half is in use: 0x10 * 0x10 =
            // 0x0100 leaves AH = 1 and sets both.
            c.carry_val = c.over_val = (p >> 8) != 0;
            c.zero_val = p;
            c.icount -= clocks(c, 32, 26);
            break;
        }
        case 5: {
            const int16_t p = static_cast<int16_t>(static_cast<int8_t>(r8(c, 0)) * static_cast<int8_t>(d));
            c.regs[kAX] = static_cast<uint16_t>(p);
            // IMUL sets them when AL sign-extended is not the whole product: 127 * 2 = 254 does
            // not survive the cut to a signed byte (-2), so both are set, while -1 * 1 leaves them
            // clear.
            c.carry_val = c.over_val = p != static_cast<int8_t>(p);
            c.zero_val = p;
            c.icount -= clocks(c, 31, 25);
            break;
        }
        case 6: {
            const uint16_t n = c.regs[kAX];
            // A zero divisor is tested first so that the host never divides by it. A quotient too
            // large for AL raises the same type 0 interrupt: AX = 0x0200 divided by 2 gives 0x100.
            // AX is not written on that path.
            if (d == 0 || n / d > 0xFF) {
                c.interrupt(0);
            } else {
                r8(c, 0) = static_cast<uint8_t>(n / d);
                r8(c, 4) = static_cast<uint8_t>(n % d);
            }
            c.icount -= clocks(c, 35, 29);
            break;
        }
        default: {
            const int32_t n = static_cast<int16_t>(c.regs[kAX]);
            const int32_t v = static_cast<int8_t>(d);
            // Quotients are accepted from -127 to 127, so -128 also raises the interrupt although
            // it would fit in AL. The remainder takes the sign of the dividend, as C++ division
            // gives it.
            if (v == 0 || n / v > 127 || n / v < -127) {
                c.interrupt(0);
            } else {
                r8(c, 0) = static_cast<uint8_t>(n / v);
                r8(c, 4) = static_cast<uint8_t>(n % v);
            }
            c.icount -= clocks(c, 50, 44);
            break;
        }
    }
}

void group_f7(Cpu& c) {
    modrm_ea(c);
    const int op = reg_field(c);
    const uint16_t d = rm16_get(c);
    switch (op) {
        case 0:
        case 1:
            alu<true>(c, 4, d, fetch16(c));
            c.icount -= clocks(c, 10, 4);
            break;
        case 2:
            rm16_set(c, static_cast<uint16_t>(~d));
            c.icount -= clocks(c, 10, 3);
            break;
        case 3:
            rm16_set(c, static_cast<uint16_t>(neg<true>(c, d)));
            c.icount -= clocks(c, 10, 3);
            break;
        case 4: {
            const uint32_t p = uint32_t{c.regs[kAX]} * d;
            c.regs[kAX] = static_cast<uint16_t>(p);
            c.regs[kDX] = static_cast<uint16_t>(p >> 16);
            c.carry_val = c.over_val = (p >> 16) != 0;
            // zero_val reads as ZF when it is 0, so storing p != 0 sets the flag exactly for a
            // zero product. The full 32-bit product is tested, not AX alone.
            c.zero_val = p != 0;
            c.icount -= clocks(c, 41, 35);
            break;
        }
        case 5: {
            const int32_t p = int32_t{static_cast<int16_t>(c.regs[kAX])} * static_cast<int16_t>(d);
            c.regs[kAX] = static_cast<uint16_t>(p);
            c.regs[kDX] = static_cast<uint16_t>(static_cast<uint32_t>(p) >> 16);
            c.carry_val = c.over_val = p != static_cast<int16_t>(p);
            c.zero_val = p != 0;
            c.icount -= clocks(c, 40, 34);
            break;
        }
        case 6: {
            const uint32_t n = uint32_t{c.regs[kDX]} << 16 | c.regs[kAX];
            if (d == 0 || n / d > 0xFFFF) {
                c.interrupt(0);
            } else {
                c.regs[kAX] = static_cast<uint16_t>(n / d);
                c.regs[kDX] = static_cast<uint16_t>(n % d);
            }
            c.icount -= clocks(c, 44, 38);
            break;
        }
        default: {
            // The dividend DX:AX is widened to 64 bits because 0x80000000 divided by -1 overflows
            // a 32-bit signed division; here it yields 2147483648 and takes the interrupt path.
            const int64_t n = static_cast<int32_t>(uint32_t{c.regs[kDX]} << 16 | c.regs[kAX]);
            const int64_t v = static_cast<int16_t>(d);
            if (v == 0 || n / v > 32767 || n / v < -32767) {
                c.interrupt(0);
            } else {
                c.regs[kAX] = static_cast<uint16_t>(n / v);
                c.regs[kDX] = static_cast<uint16_t>(n % v);
            }
            c.icount -= clocks(c, 59, 53);
            break;
        }
    }
}

void group_ff(Cpu& c) {
    modrm_ea(c);
    const int op = reg_field(c);
    switch (op) {
        case 0:
        case 1:
            rm16_set(c, static_cast<uint16_t>(inc_dec<true>(c, rm16_get(c), op == 1)));
            c.icount -= clocks(c, 15, 3);
            break;
        case 2: {
            // The target is read before the return address is pushed: the push could overwrite a
            // target held in the stack, and it changes SP if that is the operand.
            const uint16_t target = rm16_get(c);
            push(c, c.ip);
            c.ip = target;
            c.icount -= clocks(c, 19, 13);
            break;
        }
        case 3: {
            // Both words of the far pointer are loaded before the two pushes, which might land on
            // them. CS goes first, so the IP word ends up at the lower address, where a far return
            // pops it first.
            const uint16_t new_ip = rd16(c, c.ea);
            const uint16_t new_cs = rd16(c, ea_plus2(c));
            push(c, c.sregs[kCS]);
            push(c, c.ip);
            c.sregs[kCS] = new_cs;
            c.ip = new_ip;
            c.icount -= 38;
            break;
        }
        case 4:
            c.ip = rm16_get(c);
            c.icount -= clocks(c, 17, 11);
            break;
        case 5: {
            const uint16_t new_ip = rd16(c, c.ea);
            c.sregs[kCS] = rd16(c, ea_plus2(c));
            c.ip = new_ip;
            c.icount -= 26;
            break;
        }
        case 6: {
            const uint16_t v = rm16_get(c);
            // PUSH SP stores the decremented value.
            push(c, (!is_mem(c) && (c.modrm & 7) == kSP) ? static_cast<uint16_t>(c.regs[kSP] - 2) : v);
            c.icount -= clocks(c, 16, 10);
            break;
        }
        default:
            rm16_get(c);
            c.icount -= 10;
            break;
    }
}

void enter(Cpu& c) {
    const uint16_t size = fetch16(c);
    const int level = fetch8(c);
    push(c, c.regs[kBP]);
    const uint16_t frame = c.regs[kSP];
    const uint32_t base = seg_base(c, kSS);
    // Copies the outer frame pointers from below the old BP, which must therefore stay in place
    // until the loop is done. For ENTER 8, 3 the pushes are BP, the words at BP-2 and BP-4, and
    // the new frame address; then SP drops by 8.
    for (int i = 1; i < level; ++i) push(c, rd16(c, base + static_cast<uint16_t>(c.regs[kBP] - 2 * i)));
    if (level > 0) push(c, frame);
    c.regs[kBP] = frame;
    c.regs[kSP] = static_cast<uint16_t>(c.regs[kSP] - size);
    c.icount -= level == 0 ? 15 : level == 1 ? 25 : 16 * level + 4;
}

// The displacement byte is consumed whether or not the jump is taken, and it counts from the
// following instruction because IP has passed it already. The caller evaluates the condition
// beforehand.
KORVANE_HOT void jump_short(Cpu& c, bool taken, int yes, int no) {
    const int8_t disp = static_cast<int8_t>(fetch8(c));
    if (taken) {
        c.ip = static_cast<uint16_t>(c.ip + disp);
        c.icount -= yes;
    } else {
        c.icount -= no;
    }
}

// INC/DEC of a byte in memory, kept apart so that the register form saves
// no registers.
__attribute__((noinline)) void group_fe_memory(Cpu& c, int op) {
    get_ea(c);
    const uint8_t d = rd8(c, c.ea);
    if (op < 2) {
        wr8(c, c.ea, static_cast<uint8_t>(inc_dec<false>(c, d, op == 1)));
        c.icount -= 15;
    } else {
        c.icount -= 1;  // the least a step takes, which it would be given anyway
    }
}

// One DMA transfer in place of an instruction when a started channel requests
// and the spacing counter has run out; false when none is due.
__attribute__((noinline)) bool dma_turn(Cpu& c) {
    const bool req0 = c.dma[0].drq && (c.dma[0].control & 2);
    const bool req1 = c.dma[1].drq && (c.dma[1].control & 2);
    // While the spacing counter runs, the request waits and instructions go on; execute_one()
    // counts it down by one per instruction step.
    if (!(req0 || req1) || c.dma_gap != 0) return false;
    // The toggle flips at each transfer, even one without competition. It decides when both
    // channels request with equal priority bits: from 0 it becomes 1 and channel 1 goes, then 0
    // and channel 0, and so on.
    c.dma_toggle ^= 1;
    int channel;
    if (req0 != req1) {
        channel = req1 ? 1 : 0;
    } else {
        const bool p0 = c.dma[0].control & 0x20, p1 = c.dma[1].control & 0x20;
        channel = (p1 && !p0) ? 1 : (p0 && !p1) ? 0 : c.dma_toggle;
    }
    // Charged before the transfer, so callbacks reached from drq_callback() see now() one clock
    // later than the start of the step.
    c.icount -= 1;
    c.drq_callback(channel);
    return true;
}

// Interrupt acceptance and the single-step sequencer at an instruction
// boundary; false when the CPU idles instead (halted, nothing accepted).
__attribute__((noinline)) bool boundary(Cpu& c) {
    if (c.irq_lines) {
        // The boundary right after STI, a load of SS or LOCK uses up the count instead of
        // accepting, so exactly one more instruction runs before an interrupt can come in.
        if (c.irq_inhibit) {
            if (c.halted) {
                idle(c);
                return false;
            }
            --c.irq_inhibit;
        } else if (c.irq_lines & 2) {
            c.interrupt(2);
            c.irq_lines &= ~2u;
            c.halted = 0;
        } else if ((c.irq_lines & 1) && c.int_flag) {
            c.interrupt(-1);
            // IP already stands after HLT, so the interrupted program resumes behind it when the
            // handler returns.
            c.halted = 0;
        } else if (c.halted) {
            idle(c);
            return false;
        }
    } else {
        if (c.halted) {
            idle(c);
            return false;
        }
        if (c.irq_inhibit) --c.irq_inhibit;
    }
    // POPF or IRET arms state 1. The next boundary moves to 2 and lets one instruction run, and
    // the boundary after that raises interrupt type 1 and goes back to idle. The sequence starts
    // again when a later POPF or IRET restores the trap flag.
    if (c.trap_state == 1) {
        c.trap_state = 2;
    } else if (c.trap_state == 2) {
        c.interrupt(1);
        c.trap_state = 0;
    }
    return true;
}

// The instruction for one opcode byte, one instantiation per opcode: each
// handler keeps only its own case.
template <int Op>
KORVANE_HOT Cpu* op_body(Cpu& c) {
    constexpr uint8_t opcode = static_cast<uint8_t>(Op);
    switch (opcode) {
        // ALU r/m,reg / reg,r/m / acc,imm, one instantiation per operation
#define KORVANE_ALU_CASES(base, op)                    \
    case base + 0: return alu_form<op, 0>(c);          \
    case base + 1: return alu_form<op, 1>(c);          \
    case base + 2: return alu_form<op, 2>(c);          \
    case base + 3: return alu_form<op, 3>(c);          \
    case base + 4: return alu_form<op, 4>(c);          \
    case base + 5: return alu_form<op, 5>(c);
        KORVANE_ALU_CASES(0x00, 0)
        KORVANE_ALU_CASES(0x08, 1)
        KORVANE_ALU_CASES(0x10, 2)
        KORVANE_ALU_CASES(0x18, 3)
        KORVANE_ALU_CASES(0x20, 4)
        KORVANE_ALU_CASES(0x28, 5)
        KORVANE_ALU_CASES(0x30, 6)
        KORVANE_ALU_CASES(0x38, 7)
#undef KORVANE_ALU_CASES

        case 0x06: case 0x0E: case 0x16: case 0x1E:
            // Opcode bits 3-4 number the segment registers in SReg order: 0x06 gives ES, 0x0E CS,
            // 0x16 SS and 0x1E DS. The prefix opcodes 0x26-0x3E use the same two bits.
            push(c, c.sregs[(opcode >> 3) & 3]);
            c.icount -= 9;
            break;
        case 0x07: case 0x17: case 0x1F:
            c.sregs[(opcode >> 3) & 3] = pop(c);
            // No interrupt is accepted at the next boundary, so a program can load SP in the
            // following instruction before anything is pushed on the new stack.
            if (opcode == 0x17) c.irq_inhibit = c.recheck = 1;
            c.icount -= 8;
            break;
        case 0x0F:
            c.icount -= 10;
            c.interrupt(6);
            break;

        case 0x26: case 0x2E: case 0x36: case 0x3E:
            // A prefix is a step of its own that stores the segment for the next one.
            // execute_one() turns the pending mark into an active override and skips the interrupt
            // boundary, so nothing gets between prefix and instruction.
            c.seg_override = (opcode >> 3) & 3;
            c.prefix_pending = c.recheck = 1;
            c.icount -= 2;
            break;

        case 0x27:
        case 0x2F: {  // DAA, DAS
            const uint8_t old_al = r8(c, 0);
            const bool old_cf = cf(c);
            const bool sub = opcode == 0x2F;
            bool carry = false;
            // First the low digit is corrected, then the high one, and the second test looks at AL
            // as it was before the first. Adding 0x38 and 0x45 gives 0x7D; the low digit exceeds
            // 9, so AL becomes 0x83, and 0x7D is not above 0x99, so carry stays clear.
            if ((old_al & 0x0F) > 9 || c.aux_val) {
                const uint32_t t = sub ? uint32_t{old_al} - 6 : uint32_t{old_al} + 6;
                r8(c, 0) = static_cast<uint8_t>(t);
                carry = old_cf || (t & 0x100);
                c.aux_val = 1;
            } else {
                c.aux_val = 0;
            }
            if (old_al > 0x99 || old_cf) {
                r8(c, 0) = static_cast<uint8_t>(sub ? r8(c, 0) - 0x60 : r8(c, 0) + 0x60);
                // For DAA the high-digit test alone decides carry. DAS keeps a borrow from the
                // low-digit step: AL = 0x03 with AF set becomes 0xFD, and carry stays set although
                // 0x03 is not above 0x99.
                carry = true;
            } else if (!sub) {
                carry = false;
            }
            c.carry_val = carry;
            set_szp<false>(c, r8(c, 0));
            c.icount -= 4;
            break;
        }
        case 0x37:
        case 0x3F: {  // AAA, AAS
            if ((r8(c, 0) & 0x0F) > 9 || c.aux_val) {
                // Adding 0x106 corrects the low digit by 6 and raises AH by 1 in one go. AX =
                // 0x000C becomes 0x0112, and the mask below leaves 0x0102, the two digits of 12.
                c.regs[kAX] = static_cast<uint16_t>(opcode == 0x37 ? c.regs[kAX] + 0x106 : c.regs[kAX] - 0x106);
                c.aux_val = c.carry_val = 1;
            } else {
                c.aux_val = c.carry_val = 0;
            }
            r8(c, 0) &= 0x0F;
            c.icount -= opcode == 0x37 ? 8 : 7;
            break;
        }

        case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
        case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
            // Bit 3 of the opcode separates DEC from INC, and the low three bits name the
            // register.
            c.regs[opcode & 7] = static_cast<uint16_t>(inc_dec<true>(c, c.regs[opcode & 7], opcode & 8));
            c.icount -= 3;
            break;

        case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
            // PUSH SP stores the value SP has after the push, so the decrement is anticipated
            // here; push() itself gets a finished value.
            push(c, opcode == 0x54 ? static_cast<uint16_t>(c.regs[kSP] - 2) : c.regs[opcode & 7]);
            c.icount -= 10;
            break;
        case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
            // For POP SP the popped word is assigned after pop() has raised SP, so the word from
            // the stack is what remains.
            c.regs[opcode & 7] = pop(c);
            c.icount -= 10;
            break;

        case 0x60: {  // PUSHA
            // SP is saved first because each push changes it: the stored word is the value from
            // before the whole instruction, unlike PUSH SP.
            const uint16_t sp = c.regs[kSP];
            for (int r = 0; r < 8; ++r) push(c, r == kSP ? sp : c.regs[r]);
            c.icount -= 68;
            break;
        }
        case 0x61:  // POPA
            // Pops in the reverse order of PUSHA. The SP word is read and thrown away, since SP
            // must go on counting through the remaining pops.
            for (int r = 7; r >= 0; --r) {
                const uint16_t v = pop(c);
                if (r != kSP) c.regs[r] = v;
            }
            c.icount -= 83;
            break;
        case 0x62: {  // BOUND
            modrm_ea(c);
            const int16_t lo = static_cast<int16_t>(rd16(c, c.ea));
            const int16_t hi = static_cast<int16_t>(rd16(c, ea_plus2(c)));
            const int16_t v = static_cast<int16_t>(c.regs[reg_field(c)]);
            // Both limits are signed and inclusive, so an index equal to either one passes.
            if (v < lo || v > hi) c.interrupt(5);
            c.icount -= 33;
            break;
        }
        case 0x68:
            push(c, fetch16(c));
            c.icount -= 14;
            break;
        case 0x6A:
            push(c, static_cast<uint16_t>(static_cast<int8_t>(fetch8(c))));
            c.icount -= 14;
            break;
        case 0x69:
        case 0x6B: {  // IMUL reg, r/m, imm
            modrm_ea(c);
            const int32_t s = static_cast<int16_t>(rm16_get(c));
            const int32_t imm = opcode == 0x69 ? static_cast<int16_t>(fetch16(c)) : static_cast<int8_t>(fetch8(c));
            // The 32-bit product cannot overflow, as both factors are signed words. The register
            // gets the low half, and carry and overflow report that it is not the whole value: 200
            // * 200 = 40000 exceeds 32767, so both are set.
            const int32_t p = s * imm;
            c.regs[reg_field(c)] = static_cast<uint16_t>(p);
            c.carry_val = c.over_val = (p < -32768 || p > 32767);
            c.icount -= opcode == 0x69 ? clocks(c, 32, 25) : clocks(c, 29, 22);
            break;
        }
        case 0x6C: case 0x6D: case 0x6E: case 0x6F:
        case 0xA4: case 0xA5: case 0xA6: case 0xA7:
        case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF:
            string_op(c, opcode);
            c.icount -= string_clocks(opcode);
            break;

        case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
            // These opcodes act as the conditional jumps 0x73-0x77: subtracting 0x60 leaves the
            // same condition numbers 3 to 7.
            jump_short(c, condition(c, opcode - 0x60), 13, 4);
            break;
        case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
        case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
            jump_short(c, condition(c, opcode & 15), 13, 4);
            break;

        case 0x80:
        case 0x82: {
            modrm_ea(c);
            const int op = reg_field(c);
            const uint32_t r = alu<false>(c, op, rm8_get(c), fetch8(c));
            if (op != 7) rm8_set(c, static_cast<uint8_t>(r));
            c.icount -= clocks(c, op == 7 ? 10 : 16, 4);
            break;
        }
        case 0x81:
        case 0x83: {
            modrm_ea(c);
            const int op = reg_field(c);
            const uint16_t d = rm16_get(c);
            // Opcode 0x83 carries one byte that is sign-extended to a word: 0xFF becomes 0xFFFF,
            // so adding it subtracts 1.
            const uint32_t s = opcode == 0x81 ? fetch16(c) : static_cast<uint16_t>(static_cast<int8_t>(fetch8(c)));
            const uint32_t r = alu<true>(c, op, d, s);
            if (op != 7) rm16_set(c, static_cast<uint16_t>(r));
            c.icount -= clocks(c, op == 7 ? 10 : 16, 4);
            break;
        }
        case 0x84:
            modrm_ea(c);
            alu<false>(c, 4, rm8_get(c), r8(c, reg_field(c)));
            c.icount -= clocks(c, 10, 3);
            break;
        case 0x85:
            modrm_ea(c);
            alu<true>(c, 4, rm16_get(c), c.regs[reg_field(c)]);
            c.icount -= clocks(c, 10, 3);
            break;
        case 0x86: {
            modrm_ea(c);
            const uint8_t v = rm8_get(c);
            rm8_set(c, r8(c, reg_field(c)));
            r8(c, reg_field(c)) = v;
            c.icount -= clocks(c, 17, 4);
            break;
        }
        case 0x87: {
            modrm_ea(c);
            // One side is saved before the operand is overwritten. The address was decoded
            // earlier, so changing a register that took part in it does no harm.
            const uint16_t v = rm16_get(c);
            rm16_set(c, c.regs[reg_field(c)]);
            c.regs[reg_field(c)] = v;
            c.icount -= clocks(c, 17, 4);
            break;
        }
        case 0x88:
            modrm_ea(c);
            rm8_set(c, r8(c, reg_field(c)));
            c.icount -= clocks(c, 12, 2);
            break;
        case 0x89:
            modrm_ea(c);
            rm16_set(c, c.regs[reg_field(c)]);
            c.icount -= clocks(c, 12, 2);
            break;
        case 0x8A:
            modrm_ea(c);
            r8(c, reg_field(c)) = rm8_get(c);
            c.icount -= clocks(c, 9, 2);
            break;
        case 0x8B:
            modrm_ea(c);
            c.regs[reg_field(c)] = rm16_get(c);
            c.icount -= clocks(c, 9, 2);
            break;
        case 0x8C:
            modrm_ea(c);
            rm16_set(c, c.sregs[reg_field(c) & 3]);
            c.icount -= clocks(c, 11, 2);
            break;
        case 0x8D:
            modrm_ea(c);
            // The offset itself is stored, without segment base and without a memory access.
            c.regs[reg_field(c)] = c.ea_offset;
            c.icount -= 6;
            break;
        case 0x8E: {
            modrm_ea(c);
            const int r = reg_field(c);
            c.icount -= clocks(c, 11, 2);
            // CS cannot be loaded by MOV, and the reg values 4-7 name no segment register; both
            // raise interrupt type 6 and leave sregs unchanged. The clocks were charged above, so
            // this path pays them as well.
            if (r == kCS || r >= 4) {
                c.interrupt(6);
                break;
            }
            c.sregs[r] = rm16_get(c);
            if (r == kSS) c.irq_inhibit = c.recheck = 1;
            break;
        }
        case 0x8F: {
            c.modrm = fetch8(c);
            const uint16_t v = pop(c);
            if (is_mem(c)) get_ea(c);
            rm16_set(c, v);
            c.icount -= clocks(c, 20, 10);
            break;
        }

        case 0x90:
            c.icount -= 2;
            break;
        case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97: {
            const uint16_t v = c.regs[opcode & 7];
            c.regs[opcode & 7] = c.regs[kAX];
            c.regs[kAX] = v;
            c.icount -= 3;
            break;
        }
        case 0x98:
            c.regs[kAX] = static_cast<uint16_t>(static_cast<int8_t>(r8(c, 0)));
            c.icount -= 2;
            break;
        case 0x99:
            c.regs[kDX] = (c.regs[kAX] & 0x8000) ? 0xFFFF : 0;
            c.icount -= 4;
            break;
        case 0x9A: {
            // Both words are fetched before anything changes: the fetch depends on CS and IP, and
            // the IP pushed must be the one after the whole instruction.
            const uint16_t new_ip = fetch16(c);
            const uint16_t new_cs = fetch16(c);
            push(c, c.sregs[kCS]);
            push(c, c.ip);
            c.sregs[kCS] = new_cs;
            c.ip = new_ip;
            c.icount -= 23;
            break;
        }
        case 0x9B:  // WAIT
            if (c.test_line) {
                c.icount -= 6;
            } else {
                // IP goes back onto the WAIT opcode, so the instruction repeats at later steps
                // until the TEST input is set. Interrupts are accepted at the boundaries between,
                // and they return to the WAIT.
                c.ip = static_cast<uint16_t>(c.ip - 1);
                idle(c);
            }
            break;
        case 0x9C:
            push(c, c.compress_flags());
            c.icount -= 9;
            break;
        case 0x9D:
            c.expand_flags(pop(c));
            // Arms the single-step sequence that boundary() carries on. recheck makes a run stop
            // here, because the plain path never calls boundary().
            if (c.trap_flag) c.trap_state = c.recheck = 1;
            c.icount -= 8;
            break;
        case 0x9E: {
            const uint8_t ah = r8(c, 4);
            c.carry_val = ah & 1;
            // Each field gets a value that reads back as the wanted flag. For parity, 0 has an
            // even number of ones and so sets PF, while 1 clears it. Zero and sign are stored
            // separately, since AH may ask for both at once, which no single result could express.
            c.parity_val = (ah & 4) ? 0 : 1;
            c.aux_val = ah & 0x10;
            c.zero_val = (ah & 0x40) ? 0 : 1;
            c.sign_val = (ah & 0x80) ? -1 : 0;
            c.icount -= 3;
            break;
        }
        case 0x9F:
            r8(c, 4) = static_cast<uint8_t>(c.compress_flags());
            c.icount -= 2;
            break;

        case 0xA0:
            r8(c, 0) = rd8(c, seg_base(c, kDS) + fetch16(c));
            c.icount -= 8;
            break;
        case 0xA1:
            c.regs[kAX] = rd16(c, seg_base(c, kDS) + fetch16(c));
            c.icount -= 8;
            break;
        case 0xA2:
            wr8(c, seg_base(c, kDS) + fetch16(c), r8(c, 0));
            c.icount -= 9;
            break;
        case 0xA3:
            wr16(c, seg_base(c, kDS) + fetch16(c), c.regs[kAX]);
            c.icount -= 9;
            break;
        case 0xA8:
            alu<false>(c, 4, r8(c, 0), fetch8(c));
            c.icount -= 4;
            break;
        case 0xA9:
            alu<true>(c, 4, c.regs[kAX], fetch16(c));
            c.icount -= 4;
            break;

        case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
            r8(c, opcode & 7) = fetch8(c);
            c.icount -= 3;
            break;
        case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
            c.regs[opcode & 7] = fetch16(c);
            c.icount -= 4;
            break;

        case 0xC0: case 0xD0: case 0xD2:
            group_shift<false>(c, opcode);
            break;
        case 0xC1: case 0xD1: case 0xD3:
            group_shift<true>(c, opcode);
            break;
        case 0xC2: {
            const uint16_t n = fetch16(c);
            c.ip = pop(c);
            // The caller's arguments are released after the return address has been popped, as
            // they lie above it.
            c.regs[kSP] = static_cast<uint16_t>(c.regs[kSP] + n);
            c.icount -= 18;
            break;
        }
        case 0xC3:
            c.ip = pop(c);
            c.icount -= 16;
            break;
        case 0xC4:
        case 0xC5: {
            modrm_ea(c);
            // The address was decoded before this, so the second word is still found when the
            // loaded register was part of it.
            c.regs[reg_field(c)] = rd16(c, c.ea);
            c.sregs[opcode == 0xC4 ? kES : kDS] = rd16(c, ea_plus2(c));
            c.icount -= 18;
            break;
        }
        case 0xC6:
            modrm_ea(c);
            rm8_set(c, fetch8(c));
            c.icount -= clocks(c, 12, 3);
            break;
        case 0xC7:
            modrm_ea(c);
            rm16_set(c, fetch16(c));
            c.icount -= clocks(c, 13, 4);
            break;
        case 0xC8:
            enter(c);
            break;
        case 0xC9:
            c.regs[kSP] = c.regs[kBP];
            c.regs[kBP] = pop(c);
            c.icount -= 8;
            break;
        case 0xCA: {
            const uint16_t n = fetch16(c);
            c.ip = pop(c);
            c.sregs[kCS] = pop(c);
            c.regs[kSP] = static_cast<uint16_t>(c.regs[kSP] + n);
            c.icount -= 25;
            break;
        }
        case 0xCB:
            c.ip = pop(c);
            c.sregs[kCS] = pop(c);
            c.icount -= 22;
            break;
        case 0xCC:
            c.interrupt(3);
            break;
        case 0xCD: {
            const int type = fetch8(c);
            c.interrupt(type);
            c.icount -= 2;
            break;
        }
        case 0xCE:
            if (of(c)) {
                c.interrupt(4);
                c.icount -= 3;
            } else {
                c.icount -= 4;
            }
            break;
        case 0xCF:
            // Pops in the order IP, CS, FLAGS. A trap flag restored here arms the sequencer, so
            // one instruction of the resumed program runs before the next single-step interrupt.
            c.ip = pop(c);
            c.sregs[kCS] = pop(c);
            c.expand_flags(pop(c));
            if (c.trap_flag) c.trap_state = c.recheck = 1;
            c.icount -= 36;
            break;

        case 0xD4: {  // AAM
            const uint8_t base = fetch8(c);
            // Base 0 would divide by zero, so it raises interrupt type 0 with AX unchanged. With
            // the usual base 10, AL = 75 splits into AH = 7 and AL = 5.
            if (base == 0) {
                c.interrupt(0);
                break;
            }
            const uint8_t al = r8(c, 0);
            r8(c, 4) = static_cast<uint8_t>(al / base);
            r8(c, 0) = static_cast<uint8_t>(al % base);
            set_szp<false>(c, r8(c, 0));
            c.icount -= 19;
            break;
        }
        case 0xD5: {  // AAD
            const uint8_t base = fetch8(c);
            // The reverse of AAM: AH = 7, AL = 5 and base 10 give AL = 75. The sum is kept modulo
            // 256.
            r8(c, 0) = static_cast<uint8_t>(r8(c, 0) + r8(c, 4) * base);
            r8(c, 4) = 0;
            set_szp<false>(c, r8(c, 0));
            c.icount -= 15;
            break;
        }
        case 0xD6:
            r8(c, 0) = cf(c) ? 0xFF : 0;
            c.icount -= 3;
            break;
        case 0xD7:
            // BX + AL wraps in 16 bits before the segment base is added, so the table lookup stays
            // inside its segment.
            r8(c, 0) = rd8(c, seg_base(c, kDS) + static_cast<uint16_t>(c.regs[kBX] + r8(c, 0)));
            c.icount -= 11;
            break;
        case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
            // With the escape trap enabled, IP goes back to the first byte, prefixes included, so
            // that a handler can find and decode the coprocessor instruction.
            if (c.relocation & 0x8000) {
                c.ip = c.prev_ip;
                c.interrupt(7);
                break;
            }
            modrm_ea(c);
            // The operand is read and discarded. The read cycle still happens, which matters where
            // a callback serves that address.
            if (is_mem(c)) rd8(c, c.ea);
            // This encoding stores the coprocessor status word in AX; here it reads as all ones.
            if (opcode == 0xDF && c.modrm == 0xE0) c.regs[kAX] = 0xFFFF;
            c.icount -= 2;
            break;

        case 0xE0:
            // CX is counted down before the test and no flag changes. Starting with CX = 0 wraps
            // to 0xFFFF, so the LOOP forms then run 65536 times unless JCXZ guards them.
            c.regs[kCX] = static_cast<uint16_t>(c.regs[kCX] - 1);
            jump_short(c, c.regs[kCX] != 0 && !zf(c), 16, 6);
            break;
        case 0xE1:
            c.regs[kCX] = static_cast<uint16_t>(c.regs[kCX] - 1);
            jump_short(c, c.regs[kCX] != 0 && zf(c), 16, 6);
            break;
        case 0xE2:
            c.regs[kCX] = static_cast<uint16_t>(c.regs[kCX] - 1);
            jump_short(c, c.regs[kCX] != 0, 16, 6);
            break;
        case 0xE3:
            jump_short(c, c.regs[kCX] == 0, 15, 5);
            break;
        case 0xE4:
            r8(c, 0) = c.io_rd8(fetch8(c));
            c.icount -= 10;
            break;
        case 0xE5:
            c.regs[kAX] = c.io_rd16(fetch8(c));
            c.icount -= 10;
            break;
        case 0xE6:
            out8(c, fetch8(c), r8(c, 0));
            c.icount -= 9;
            break;
        case 0xE7:
            out16(c, fetch8(c), c.regs[kAX]);
            c.icount -= 9;
            break;
        case 0xE8: {
            const uint16_t disp = fetch16(c);
            push(c, c.ip);
            c.ip = static_cast<uint16_t>(c.ip + disp);
            c.icount -= 15;
            break;
        }
        case 0xE9: {
            const uint16_t disp = fetch16(c);
            c.ip = static_cast<uint16_t>(c.ip + disp);
            c.icount -= 14;
            break;
        }
        case 0xEA: {
            // The new IP waits in a local because the second word is still fetched at the old
            // CS:IP.
            const uint16_t new_ip = fetch16(c);
            c.sregs[kCS] = fetch16(c);
            c.ip = new_ip;
            c.icount -= 14;
            break;
        }
        case 0xEB: {
            const int8_t disp = static_cast<int8_t>(fetch8(c));
            c.ip = static_cast<uint16_t>(c.ip + disp);
            // jmp $: skip ahead as if the loop ran until the budget is used up.
            if (disp == -2 && !c.irq_inhibit && !c.irq_lines && c.icount - 15 >= 0 && c.running && !c.trap_state &&
                c.dma_gap == 0 && !(c.dma[0].drq && (c.dma[0].control & 2)) && !(c.dma[1].drq && (c.dma[1].control & 2))) {
                // Takes off as many whole passes of 14 clocks as fit and leaves the rest. With
                // icount 100, (100 - 14) % 14 = 2: seven passes, 98 clocks, are gone. The next
                // pass brings icount to -12, the same total of 112 clocks as looping eight times.
                // Pending interrupts, traps or DMA rule the skip out because they are handled
                // between passes.
                c.icount = (c.icount - 14) % 14;
            } else {
                c.icount -= 14;
            }
            break;
        }
        case 0xEC:
            r8(c, 0) = c.io_rd8(c.regs[kDX]);
            c.icount -= 8;
            break;
        case 0xED:
            c.regs[kAX] = c.io_rd16(c.regs[kDX]);
            c.icount -= 8;
            break;
        case 0xEE:
            out8(c, c.regs[kDX], r8(c, 0));
            c.icount -= 7;
            break;
        case 0xEF:
            out16(c, c.regs[kDX], c.regs[kAX]);
            c.icount -= 7;
            break;

        case 0xF0:
        case 0xF1:
            // LOCK is a step of its own; inhibiting the next boundary keeps an interrupt from
            // separating it from the instruction it precedes.
            c.irq_inhibit = c.recheck = 1;
            c.icount -= 2;
            break;
        case 0xF2:
        case 0xF3:
            rep(c, opcode);
            break;
        case 0xF4:
            c.halted = c.recheck = 1;
            // If an interrupt can already be taken, the halt lasts a nominal 2 clocks and the next
            // boundary ends it. Idling would let the whole budget pass first.
            if ((c.irq_lines & 2) || ((c.irq_lines & 1) && c.int_flag)) {
                c.icount -= 2;
            } else {
                idle(c);
            }
            break;
        case 0xF5:
            c.carry_val = !cf(c);
            c.icount -= 2;
            break;
        case 0xF6:
            group_f6(c);
            break;
        case 0xF7:
            group_f7(c);
            break;
        case 0xF8:
            c.carry_val = 0;
            c.icount -= 2;
            break;
        case 0xF9:
            c.carry_val = 1;
            c.icount -= 2;
            break;
        case 0xFA:
            // No recheck is needed when the flag is cleared: unusual() looks at the interrupt
            // lines, not at int_flag, so with a line raised the steps go through step_general()
            // anyway.
            c.int_flag = 0;
            c.icount -= 2;
            break;
        case 0xFB:
            c.int_flag = 1;
            // The instruction after STI still runs uninterrupted, so STI followed by RET or HLT
            // completes as a pair.
            c.irq_inhibit = c.recheck = 1;
            c.icount -= 2;
            break;
        case 0xFC:
            c.dir_flag = 0;
            c.icount -= 2;
            break;
        case 0xFD:
            c.dir_flag = 1;
            c.icount -= 2;
            break;
        case 0xFE: {
            const uint8_t m = fetch8(c);
            c.modrm = m;
            const int op = (m >> 3) & 7;
            if (m >= 0xC0) {  // INC/DEC of a byte register, the common form
                if (op < 2) {
                    // op 0 is INC and 1 is DEC. The reference is read and written in place, so the
                    // register file is indexed once.
                    uint8_t& reg = r8(c, m & 7);
                    reg = static_cast<uint8_t>(inc_dec<false>(c, reg, op == 1));
                    c.icount -= 3;
                } else {
                    c.icount -= 1;  // as above
                }
                break;
            }
            group_fe_memory(c, op);
            break;
        }
        case 0xFF:
            group_ff(c);
            break;
        default:  // every byte value has its case
            __builtin_unreachable();
    }
    return &c;
}

template <int Op>
Cpu* op_handler(Cpu& c) {
    return op_body<Op>(c);
}

// Handlers return their Cpu, so that the caller needs no saved register for it.
using Handler = Cpu* (*)(Cpu&);

// Expands the index sequence 0-255 into function pointers at compile time, so entry n is the
// handler for opcode n.
template <size_t... I>
constexpr std::array<Handler, 256> make_handlers(std::index_sequence<I...>) {
    return {&op_handler<static_cast<int>(I)>...};
}

// Small leaf handlers keep the dispatching step free of their register needs.
constexpr std::array<Handler, 256> kHandlers = make_handlers(std::make_index_sequence<256>{});

KORVANE_HOT void execute_one(Cpu& c) {
    // DMA comes first and takes the place of the instruction. It leaves prefix_pending untouched,
    // so a prefix survives a transfer that slips in before its instruction. The bitwise test of
    // the raw lines keeps the usual case to one branch.
    if ((c.dma[0].drq | c.dma[1].drq) && dma_turn(c)) [[unlikely]] return;
    if (c.dma_gap > 0) [[unlikely]] --c.dma_gap;

    if (c.prefix_pending) [[unlikely]] {
        c.override_active = 1;
        c.prefix_pending = 0;
    } else {
        c.override_active = 0;
        // prev_ip is updated only when no prefix is pending, so it keeps pointing at the first
        // prefix byte for REP restarts and the escape trap.
        c.prev_ip = c.ip;
        if ((c.irq_lines | c.irq_inhibit | c.halted | c.trap_state) && !boundary(c)) [[unlikely]] return;
    }

    kHandlers[fetch8(c)](c);
}

}  // namespace

void Cpu::execute() { execute_one(*this); }

namespace {

// Stays well inside int32_t, in which icount is kept, so an instruction that overshoots the budget
// cannot overflow it.
constexpr int64_t kMaxBudget = 0x40000000;

// Distance from `from` to `to` in clocks, clamped to what one step may run.
int64_t budget_between(uint64_t from, uint64_t to) {
    // The distance is taken in unsigned arithmetic and clamped before the cast. With no event
    // scheduled, next_event is the largest 64-bit value, and the budget becomes kMaxBudget. A
    // moment already past gives a negative budget.
    if (to >= from) return static_cast<int64_t>(std::min<uint64_t>(to - from, kMaxBudget));
    return -static_cast<int64_t>(std::min<uint64_t>(from - to, kMaxBudget));
}


// Every case of the step: timers due, not running, reset held, DMA, a
// pending prefix, interrupt bookkeeping, code fetched through the callbacks.
__attribute__((noinline)) uint32_t step_general(Cpu& c) {
    // Due timers are serviced before the budget is set, since that moves next_event and may raise
    // an interrupt for this very step.
    if (c.cycles >= c.next_event) c.process_timers();
    c.stop_early = 0;
    int64_t budget;
    int64_t result = 1;
    if (c.cycles < c.target) {
        c.running = 1;
        c.step_end = std::min(c.target, c.next_event);
        budget = budget_between(c.cycles, c.step_end);
        // With reset held no instruction runs, and time jumps to the step end; otherwise this
        // value is replaced below. When there is no budget it stays 1, so the clock still moves.
        if (budget > 0) result = budget;  // reset held: skip to the step end
    } else {
        c.running = 0;
        c.step_end = c.next_event;
        budget = budget_between(c.cycles, c.next_event);
    }
    // Both get the same value, so now() still equals cycles at the start of the instruction and
    // grows as clocks are charged.
    c.icount = c.icount_start = static_cast<int32_t>(budget);
    if (!c.reset_line) {
        execute_one(c);
        // An instruction may cost more than the budget: budget 5 and cost 23 leave icount at -18
        // and a result of 23. A step that charged nothing counts as one clock, or the loop in
        // run() might not end.
        result = std::max<int64_t>(int64_t{c.icount_start} - c.icount, 1);
    }
    // Cleared together, so that now() equals cycles between steps; leaving one of them set would
    // shift the time.
    c.icount = c.icount_start = 0;
    c.cycles += static_cast<uint64_t>(result);
    return static_cast<uint32_t>(result);
}

}  // namespace

namespace {

// Whether the next step is another than the common case for a reason of
// the processor's own: interrupt bookkeeping, halt, DMA, a prefix, reset.
KORVANE_HOT bool unusual(const Cpu& c) {
    // Halted and DMA steps, the usual others, come first.
    return (c.irq_lines | c.irq_inhibit | c.halted | c.trap_state) || (c.dma[0].drq | c.dma[1].drq) ||
           c.dma_gap > 0 || c.prefix_pending || c.reset_line;
}

// The common case of a step: running, nothing due, no DMA, prefix or
// interrupt bookkeeping, code in a mapped page. 0 when the step is another
// case and has not begun; step_general() takes those.
KORVANE_HOT uint32_t step_plain(Cpu& c) {
    const uint64_t start = c.cycles;
    // Up to the page test below nothing has been written, so a return of 0 leaves the state as it
    // was for step_general().
    if (unusual(c) || start >= c.next_event || start >= c.target) [[unlikely]]
        return 0;
    const uint32_t code = ((uint32_t{c.sregs[kCS]} << 4) + c.ip) & 0xFFFFF;
    const uint8_t* page = c.bus->rd[code >> 12];
    if (!page) [[unlikely]] return 0;
    c.stop_early = 0;
    c.running = 1;
    const uint64_t end = std::min(c.target, c.next_event);
    c.step_end = end;
    const int32_t budget = static_cast<int32_t>(std::min<uint64_t>(end - start, kMaxBudget));
    c.icount_start = budget;
    c.icount = budget;
    c.override_active = 0;
    c.prev_ip = c.ip;
    // The opcode byte is consumed before the handler starts, as fetch8() would do, because
    // handlers expect IP on the byte after it.
    c.ip = static_cast<uint16_t>(c.ip + 1);
    Cpu* self = kHandlers[page[code & 0xFFF]](c);
    const int64_t used = int64_t{self->icount_start} - self->icount;
    const uint64_t result = used > 1 ? static_cast<uint64_t>(used) : 1;
    self->icount = self->icount_start = 0;
    self->cycles += result;
    return static_cast<uint32_t>(result);
}

}  // namespace

uint32_t Cpu::step() {
    // The plain case runs without saved registers or stack traffic of its
    // own besides the handler call.
    if (const uint32_t used = step_plain(*this)) [[likely]]
        return used;
    return step_general(*this);
}

namespace {

// An instruction through the table inside the loop of steps. Every one run
// in place charges at least a clock; these may not, and a step takes at
// least one.
KORVANE_HOT Cpu* table_step(Cpu& c, uint8_t opcode) {
    const int32_t before = c.icount;
    Cpu* self = kHandlers[opcode](c);
    // A handler that left icount unchanged is charged one clock here, so that each pass of the run
    // loop brings icount closer to 0.
    if (self->icount >= before) [[unlikely]]
        self->icount = before - 1;
    return self;
}

// The short, frequent instructions of a sound program (jumps, register
// INC/DEC, immediate loads, every OUT) run inside the loop of steps, so that
// IP and the budget pass from one to the next in registers; the rest go
// through the table.
KORVANE_HOT Cpu* dispatch_in_run(Cpu& c, uint8_t opcode) {
#define KORVANE_INLINE_OP(n) \
    case n: return op_body<n>(c);
#define KORVANE_INLINE_OP8(n) \
    KORVANE_INLINE_OP(n) KORVANE_INLINE_OP(n + 1) KORVANE_INLINE_OP(n + 2) KORVANE_INLINE_OP(n + 3) \
    KORVANE_INLINE_OP(n + 4) KORVANE_INLINE_OP(n + 5) KORVANE_INLINE_OP(n + 6) KORVANE_INLINE_OP(n + 7)
    // Every byte value has its case, so that the jump table needs no range test.
    switch (opcode) {
        KORVANE_INLINE_OP8(0x40)
        KORVANE_INLINE_OP8(0x48)
        KORVANE_INLINE_OP8(0x70)
        KORVANE_INLINE_OP8(0x78)
        KORVANE_INLINE_OP8(0xB0)
        KORVANE_INLINE_OP8(0xB8)
        KORVANE_INLINE_OP(0xE2)
        KORVANE_INLINE_OP(0xE6)
        KORVANE_INLINE_OP(0xE7)
        KORVANE_INLINE_OP(0xEB)
        KORVANE_INLINE_OP(0xEE)
        KORVANE_INLINE_OP(0xEF)
        KORVANE_INLINE_OP(0xFE)
        // The two ends in cases of their own keep the table whole.
        case 0x00: return table_step(c, 0x00);
        case 0xFF: return table_step(c, 0xFF);
        case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
        case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
        case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
        case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2D: case 0x2E: case 0x2F:
        case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37:
        case 0x38: case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x3E: case 0x3F:
        case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
        case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
        case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
        case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E: case 0x6F:
        case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0x85: case 0x86: case 0x87:
        case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8E: case 0x8F:
        case 0x90: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97:
        case 0x98: case 0x99: case 0x9A: case 0x9B: case 0x9C: case 0x9D: case 0x9E: case 0x9F:
        case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA4: case 0xA5: case 0xA6: case 0xA7:
        case 0xA8: case 0xA9: case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF:
        case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC4: case 0xC5: case 0xC6: case 0xC7:
        case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE: case 0xCF:
        case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
        case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
        case 0xE0: case 0xE1: case 0xE3: case 0xE4: case 0xE5: case 0xE8: case 0xE9: case 0xEA:
        case 0xEC: case 0xED: case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xF4: case 0xF5:
        case 0xF6: case 0xF7: case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD:
            return table_step(c, opcode);
    }
    __builtin_unreachable();
#undef KORVANE_INLINE_OP8
#undef KORVANE_INLINE_OP
}

// Common-case steps one after the other, exactly as step() would run them
// but sharing one budget: a step's budget is the clocks left up to
// min(target, next_event), and `cycles` is brought up to date once at the
// end (callbacks see the time through now()). Ends after the step that
// meets anything else: the budget used up, a change of target or
// next_event, an event (stop_early), or a step that would not be the common
// case. false when the first step would not be and nothing ran.
KORVANE_HOT bool steps_in_a_row(Cpu& c) {
    const uint64_t start = c.cycles;
    const uint64_t target = c.target, next = c.next_event;
    // Checked once before the loop; inside it the same conditions are looked at again only after
    // recheck is set or the budget is gone.
    if (unusual(c) || start >= next || start >= target) [[unlikely]]
        return false;
    const uint64_t end = std::min(target, next);
    // Past the clamp a lone step's budget would differ from the shared one.
    if (end - start > static_cast<uint64_t>(kMaxBudget)) [[unlikely]]
        return step_plain(c) != 0;
    uint32_t code = ((uint32_t{c.sregs[kCS]} << 4) + c.ip) & 0xFFFFF;
    const uint8_t* page = c.bus->rd[code >> 12];
    if (!page) [[unlikely]] return false;
    c.stop_early = 0;
    // Cleared before the first instruction, so a mark left by earlier activity, whose effects
    // unusual() has just tested, does not cost an extra look.
    c.recheck = 0;
    c.running = 1;
    c.step_end = end;
    const int32_t budget = static_cast<int32_t>(end - start);
    c.icount_start = budget;
    c.icount = budget;
    // Only a prefix leaves override_active set, and it ends the run: clear once.
    c.override_active = 0;
    Cpu* self = &c;
    for (;;) {
        self->prev_ip = self->ip;
        self->ip = static_cast<uint16_t>(self->ip + 1);
        // Uses the page pointer looked up for this instruction. The handler may change CS, IP and
        // the page tables, so both code and page are worked out afresh after it.
        self = dispatch_in_run(*self, page[code & 0xFFF]);
        // Whatever can end the run sets recheck on its way (stop_early included).
        if ((self->icount <= 0) | self->recheck) [[unlikely]] {
            // recheck says that something may have changed, not that it did. An OUT to a block not
            // marked quiet arrives here, and if nothing moved the mark is cleared and the run goes
            // on. A lowered target must end it, since the shared budget was measured against the
            // old one.
            if (self->icount <= 0 || self->stop_early || self->target != target || self->next_event != next ||
                unusual(*self))
                break;
            self->recheck = 0;
        }
        code = ((uint32_t{self->sregs[kCS]} << 4) + self->ip) & 0xFFFFF;
        page = self->bus->rd[code >> 12];
        // Code outside a mapped page has to be fetched through the callbacks. The run ends with
        // its clocks booked, and the next call returns false, which leads to step_general().
        if (!page) [[unlikely]] break;
    }
    // Books the whole run at once, including the overshoot of the last instruction, which is why
    // cycles can end up above target.
    self->cycles += static_cast<uint64_t>(int64_t{self->icount_start} - self->icount);
    self->icount = self->icount_start = 0;
    return true;
}

}  // namespace

void Cpu::run() {
    // target is read again on each pass because a callback may have lowered it. A pass through
    // either path adds at least one clock, so the loop reaches the target.
    while (cycles < target) {
        if (!steps_in_a_row(*this)) [[unlikely]]
            step_general(*this);
    }
}

}  // namespace korvane::i186
