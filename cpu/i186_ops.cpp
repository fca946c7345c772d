// 80186 instruction execution: one DMA transfer, idle stretch or instruction
// per execute() call. Clock counts are charged when an instruction completes
// (REP loops per iteration), so bus callbacks see the time before it.
#include <cstdint>

#include "cpu/i186.h"
#include "cpu/i186_tables.h"

namespace korvane::i186 {

namespace {

constexpr uint32_t kAddressMask = 0xFFFFF;

// ---------------------------------------------------------------- access

inline uint8_t& r8(Cpu& c, int n) { return reinterpret_cast<uint8_t*>(c.regs)[kByteReg[n]]; }

inline bool in_block(const Cpu& c, uint32_t a) {
    return (c.relocation & 0x1000) && (a >> 8) == (c.relocation & 0xFFFu);
}

inline uint8_t rd8(Cpu& c, uint32_t a) {
    a &= kAddressMask;
    const uint8_t* p = c.bus->rd[a >> 12];
    if (p && !in_block(c, a)) return p[a & 0xFFF];
    return c.cpu_rd8(a);
}

inline uint16_t rd16(Cpu& c, uint32_t a) {
    a &= kAddressMask;
    const uint8_t* p = c.bus->rd[a >> 12];
    if (p && (a & 0xFFF) != 0xFFF && !in_block(c, a)) {
        p += a & 0xFFF;
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    return c.cpu_rd16(a);
}

inline void wr8(Cpu& c, uint32_t a, uint8_t v) {
    a &= kAddressMask;
    uint8_t* p = c.bus->wr[a >> 12];
    if (p && !in_block(c, a)) {
        p[a & 0xFFF] = v;
        return;
    }
    c.cpu_wr8(a, v);
}

inline void wr16(Cpu& c, uint32_t a, uint16_t v) {
    a &= kAddressMask;
    uint8_t* p = c.bus->wr[a >> 12];
    if (p && (a & 0xFFF) != 0xFFF && !in_block(c, a)) {
        p += a & 0xFFF;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        return;
    }
    c.cpu_wr16(a, v);
}

inline uint8_t fetch8(Cpu& c) {
    const uint32_t a = ((uint32_t{c.sregs[kCS]} << 4) + c.ip) & kAddressMask;
    ++c.ip;
    const uint8_t* p = c.bus->rd[a >> 12];
    return p ? p[a & 0xFFF] : c.bus_rd8(a);
}

inline uint16_t fetch16(Cpu& c) {
    const uint8_t lo = fetch8(c);
    return static_cast<uint16_t>(lo | fetch8(c) << 8);
}

inline uint32_t seg_base(const Cpu& c, int def) {
    return uint32_t{c.sregs[c.override_active ? c.seg_override : def]} << 4;
}

inline uint32_t stack_addr(const Cpu& c) { return (uint32_t{c.sregs[kSS]} << 4) + c.regs[kSP]; }

inline void push(Cpu& c, uint16_t v) {
    c.regs[kSP] = static_cast<uint16_t>(c.regs[kSP] - 2);
    wr16(c, stack_addr(c), v);
}

inline uint16_t pop(Cpu& c) {
    const uint16_t v = rd16(c, stack_addr(c));
    c.regs[kSP] = static_cast<uint16_t>(c.regs[kSP] + 2);
    return v;
}

// Decodes the memory operand of c.modrm; register forms keep the previous ea.
uint32_t get_ea(Cpu& c) {
    const int mod = c.modrm >> 6;
    if (mod == 3) return c.ea;
    uint16_t off;
    int seg = kDS;
    const uint16_t* r = c.regs;
    switch (c.modrm & 7) {
        case 0: off = static_cast<uint16_t>(r[kBX] + r[kSI]); break;
        case 1: off = static_cast<uint16_t>(r[kBX] + r[kDI]); break;
        case 2: off = static_cast<uint16_t>(r[kBP] + r[kSI]); seg = kSS; break;
        case 3: off = static_cast<uint16_t>(r[kBP] + r[kDI]); seg = kSS; break;
        case 4: off = r[kSI]; break;
        case 5: off = r[kDI]; break;
        case 6:
            if (mod == 0) {
                off = fetch16(c);
            } else {
                off = r[kBP];
                seg = kSS;
            }
            break;
        default: off = r[kBX]; break;
    }
    if (mod == 1) {
        off = static_cast<uint16_t>(off + static_cast<int8_t>(fetch8(c)));
    } else if (mod == 2) {
        off = static_cast<uint16_t>(off + fetch16(c));
    }
    c.ea_offset = off;
    c.ea = seg_base(c, seg) + off;
    return c.ea;
}

// Address of the second word of a doubleword operand at ea.
inline uint32_t ea_plus2(const Cpu& c) {
    return c.ea - c.ea_offset + static_cast<uint16_t>(c.ea_offset + 2);
}

inline bool is_mem(const Cpu& c) { return c.modrm < 0xC0; }
inline int reg_field(const Cpu& c) { return (c.modrm >> 3) & 7; }

// Fetches ModR/M and decodes its memory operand.
inline void modrm_ea(Cpu& c) {
    c.modrm = fetch8(c);
    if (is_mem(c)) get_ea(c);
}

inline uint8_t rm8_get(Cpu& c) { return is_mem(c) ? rd8(c, c.ea) : r8(c, c.modrm & 7); }
inline uint16_t rm16_get(Cpu& c) { return is_mem(c) ? rd16(c, c.ea) : c.regs[c.modrm & 7]; }
inline void rm8_set(Cpu& c, uint8_t v) {
    if (is_mem(c)) {
        wr8(c, c.ea, v);
    } else {
        r8(c, c.modrm & 7) = v;
    }
}
inline void rm16_set(Cpu& c, uint16_t v) {
    if (is_mem(c)) {
        wr16(c, c.ea, v);
    } else {
        c.regs[c.modrm & 7] = v;
    }
}

inline int clocks(const Cpu& c, int mem, int reg) { return is_mem(c) ? mem : reg; }

// ---------------------------------------------------------------- flags

inline bool cf(const Cpu& c) { return c.carry_val != 0; }
inline bool zf(const Cpu& c) { return c.zero_val == 0; }
inline bool sf(const Cpu& c) { return c.sign_val < 0; }
inline bool of(const Cpu& c) { return c.over_val != 0; }
inline bool pf(const Cpu& c) { return kParity[c.parity_val & 0xFF] != 0; }

template <bool W>
inline void set_szp(Cpu& c, uint32_t r) {
    const int32_t v = W ? int32_t{static_cast<int16_t>(r)} : int32_t{static_cast<int8_t>(r)};
    c.sign_val = c.zero_val = c.parity_val = v;
}

template <bool W>
struct Width {
    static constexpr uint32_t kMask = W ? 0xFFFF : 0xFF;
    static constexpr uint32_t kMsb = W ? 0x8000 : 0x80;
    static constexpr uint32_t kCarry = W ? 0x10000 : 0x100;
    static constexpr int kBits = W ? 16 : 8;
};

template <bool W>
uint32_t alu(Cpu& c, int op, uint32_t d, uint32_t s) {
    using Wd = Width<W>;
    uint32_t r;
    switch (op) {
        case 0:  // ADD
        case 2:  // ADC
            r = d + s + (op == 2 && cf(c) ? 1 : 0);
            c.carry_val = static_cast<int32_t>(r & Wd::kCarry);
            c.over_val = static_cast<int32_t>((r ^ d) & (r ^ s) & Wd::kMsb);
            c.aux_val = static_cast<int32_t>((r ^ d ^ s) & 0x10);
            break;
        case 3:  // SBB
        case 5:  // SUB
        case 7:  // CMP
            r = d - s - (op == 3 && cf(c) ? 1 : 0);
            c.carry_val = static_cast<int32_t>(r & Wd::kCarry);
            c.over_val = static_cast<int32_t>((d ^ s) & (d ^ r) & Wd::kMsb);
            c.aux_val = static_cast<int32_t>((r ^ d ^ s) & 0x10);
            break;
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

template <bool W>
uint32_t inc_dec(Cpu& c, uint32_t d, bool dec) {
    using Wd = Width<W>;
    const uint32_t r = (dec ? d - 1 : d + 1) & Wd::kMask;
    c.over_val = dec ? (d == Wd::kMsb) : (r == Wd::kMsb);
    c.aux_val = static_cast<int32_t>((r ^ d) & 0x10);
    set_szp<W>(c, r);
    return r;
}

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
    if (count == 0) return d;
    uint32_t r;
    bool carry;
    switch (op) {
        case 0: {  // ROL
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
            carry = (d >> (count - 1)) & 1;
            r = d >> count;
            break;
        case 7: {  // SAR
            const int32_t sd = W ? int32_t{static_cast<int16_t>(d)} : int32_t{static_cast<int8_t>(d)};
            carry = (sd >> (count - 1)) & 1;
            r = static_cast<uint32_t>(sd >> count) & Wd::kMask;
            break;
        }
        default: {  // SHL (4 and 6)
            const uint64_t t = uint64_t{d} << count;
            carry = (t >> Wd::kBits) & 1;
            r = static_cast<uint32_t>(t) & Wd::kMask;
            break;
        }
    }
    c.carry_val = carry;
    if (op >= 4) set_szp<W>(c, r);
    if (single) c.over_val = op == 7 ? 0 : ((r ^ d) & Wd::kMsb) != 0;
    return r;
}

bool condition(const Cpu& c, int n) {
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
inline uint32_t src_addr(const Cpu& c) { return seg_base(c, kDS) + c.regs[kSI]; }
inline uint32_t dst_addr(const Cpu& c) { return (uint32_t{c.sregs[kES]} << 4) + c.regs[kDI]; }
inline void step_si(Cpu& c, int size) { c.regs[kSI] = static_cast<uint16_t>(c.regs[kSI] + str_step(c, size)); }
inline void step_di(Cpu& c, int size) { c.regs[kDI] = static_cast<uint16_t>(c.regs[kDI] + str_step(c, size)); }

// One element of a string instruction (opcode 0x6C-0x6F, 0xA4-0xA7, 0xAA-0xAF).
void string_op(Cpu& c, int op) {
    const bool w = op & 1;
    const int size = w ? 2 : 1;
    switch (op) {
        case 0x6C: wr8(c, dst_addr(c), c.io_rd8(c.regs[kDX])); step_di(c, 1); break;
        case 0x6D: wr16(c, dst_addr(c), c.io_rd16(c.regs[kDX])); step_di(c, 2); break;
        case 0x6E: c.io_wr8(c.regs[kDX], rd8(c, src_addr(c))); step_si(c, 1); break;
        case 0x6F: c.io_wr16(c.regs[kDX], rd16(c, src_addr(c))); step_si(c, 2); break;
        case 0xA4: wr8(c, dst_addr(c), rd8(c, src_addr(c))); step_si(c, 1); step_di(c, 1); break;
        case 0xA5: wr16(c, dst_addr(c), rd16(c, src_addr(c))); step_si(c, 2); step_di(c, 2); break;
        case 0xA6:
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

// Idle: the whole rest of the budget passes when running.
inline void idle(Cpu& c) {
    if (c.running) {
        if (c.icount > 0) c.icount = 0;
    } else {
        c.icount -= 1;
    }
}

void rep(Cpu& c, int prefix) {
    int charge = 2;
    int op = fetch8(c);
    if (is_seg_prefix(op)) {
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
        return;
    }
    const int per = string_clocks(op);
    const bool compares = (op & 0xF6) == 0xA6;  // CMPS, SCAS
    const bool want_zero = prefix == 0xF3;
    while (c.regs[kCX] != 0) {
        string_op(c, op);
        c.icount -= per;
        c.regs[kCX] = static_cast<uint16_t>(c.regs[kCX] - 1);
        if (c.regs[kCX] == 0) break;
        if (compares && zf(c) != want_zero) break;
        if (c.icount <= 0 || c.stop_early) {
            c.override_active = 0;
            c.prefix_pending = 0;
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
        if (count) rm16_set(c, static_cast<uint16_t>(r));
    } else {
        const uint8_t d = rm8_get(c);
        const uint32_t r = shift<false>(c, op, d, count, single);
        if (count) rm8_set(c, static_cast<uint8_t>(r));
    }
    c.icount -= clocks(c, base_m, base_r) + (single ? 0 : static_cast<int>(count));
}

void group_f6(Cpu& c) {
    modrm_ea(c);
    const int op = reg_field(c);
    const uint8_t d = rm8_get(c);
    switch (op) {
        case 0:
        case 1:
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
            c.carry_val = c.over_val = (p >> 8) != 0;
            c.zero_val = p;
            c.icount -= clocks(c, 32, 26);
            break;
        }
        case 5: {
            const int16_t p = static_cast<int16_t>(static_cast<int8_t>(r8(c, 0)) * static_cast<int8_t>(d));
            c.regs[kAX] = static_cast<uint16_t>(p);
            c.carry_val = c.over_val = p != static_cast<int8_t>(p);
            c.zero_val = p;
            c.icount -= clocks(c, 31, 25);
            break;
        }
        case 6: {
            const uint16_t n = c.regs[kAX];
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
            const uint16_t target = rm16_get(c);
            push(c, c.ip);
            c.ip = target;
            c.icount -= clocks(c, 19, 13);
            break;
        }
        case 3: {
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
    for (int i = 1; i < level; ++i) push(c, rd16(c, base + static_cast<uint16_t>(c.regs[kBP] - 2 * i)));
    if (level > 0) push(c, frame);
    c.regs[kBP] = frame;
    c.regs[kSP] = static_cast<uint16_t>(c.regs[kSP] - size);
    c.icount -= level == 0 ? 15 : level == 1 ? 25 : 16 * level + 4;
}

inline void jump_short(Cpu& c, bool taken, int yes, int no) {
    const int8_t disp = static_cast<int8_t>(fetch8(c));
    if (taken) {
        c.ip = static_cast<uint16_t>(c.ip + disp);
        c.icount -= yes;
    } else {
        c.icount -= no;
    }
}

}  // namespace

void Cpu::execute() {
    Cpu& c = *this;

    // A DMA transfer takes the place of an instruction.
    const bool req0 = dma[0].drq && (dma[0].control & 2);
    const bool req1 = dma[1].drq && (dma[1].control & 2);
    if ((req0 || req1) && dma_gap == 0) {
        dma_toggle ^= 1;
        int channel;
        if (req0 != req1) {
            channel = req1 ? 1 : 0;
        } else {
            const bool p0 = dma[0].control & 0x20, p1 = dma[1].control & 0x20;
            channel = (p1 && !p0) ? 1 : (p0 && !p1) ? 0 : dma_toggle;
        }
        icount -= 1;
        drq_callback(channel);
        return;
    }
    if (dma_gap > 0) --dma_gap;

    if (prefix_pending) {
        override_active = 1;
        prefix_pending = 0;
    } else {
        override_active = 0;
        prev_ip = ip;
        if (irq_lines) {
            if (irq_inhibit) {
                if (halted) {
                    idle(c);
                    return;
                }
                --irq_inhibit;
            } else if (irq_lines & 2) {
                interrupt(2);
                irq_lines &= ~2u;
                halted = 0;
            } else if ((irq_lines & 1) && int_flag) {
                interrupt(-1);
                halted = 0;
            } else if (halted) {
                idle(c);
                return;
            }
        } else {
            if (halted) {
                idle(c);
                return;
            }
            if (irq_inhibit) --irq_inhibit;
        }
        if (trap_state == 1) {
            trap_state = 2;
        } else if (trap_state == 2) {
            interrupt(1);
            trap_state = 0;
        }
    }

    const int opcode = fetch8(c);
    switch (opcode) {
        // ALU r/m,reg / reg,r/m / acc,imm
        case 0x00: case 0x08: case 0x10: case 0x18: case 0x20: case 0x28: case 0x30: case 0x38: {
            modrm_ea(c);
            const int op = opcode >> 3;
            const uint32_t r = alu<false>(c, op, rm8_get(c), r8(c, reg_field(c)));
            if (op != 7) rm8_set(c, static_cast<uint8_t>(r));
            icount -= clocks(c, 10, 3);
            break;
        }
        case 0x01: case 0x09: case 0x11: case 0x19: case 0x21: case 0x29: case 0x31: case 0x39: {
            modrm_ea(c);
            const int op = opcode >> 3;
            const uint32_t r = alu<true>(c, op, rm16_get(c), regs[reg_field(c)]);
            if (op != 7) rm16_set(c, static_cast<uint16_t>(r));
            icount -= clocks(c, 10, 3);
            break;
        }
        case 0x02: case 0x0A: case 0x12: case 0x1A: case 0x22: case 0x2A: case 0x32: case 0x3A: {
            modrm_ea(c);
            const int op = opcode >> 3;
            const uint32_t r = alu<false>(c, op, r8(c, reg_field(c)), rm8_get(c));
            if (op != 7) r8(c, reg_field(c)) = static_cast<uint8_t>(r);
            icount -= clocks(c, 10, 3);
            break;
        }
        case 0x03: case 0x0B: case 0x13: case 0x1B: case 0x23: case 0x2B: case 0x33: case 0x3B: {
            modrm_ea(c);
            const int op = opcode >> 3;
            const uint32_t r = alu<true>(c, op, regs[reg_field(c)], rm16_get(c));
            if (op != 7) regs[reg_field(c)] = static_cast<uint16_t>(r);
            icount -= clocks(c, 10, 3);
            break;
        }
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x34: case 0x3C: {
            const int op = opcode >> 3;
            const uint32_t r = alu<false>(c, op, r8(c, 0), fetch8(c));
            if (op != 7) r8(c, 0) = static_cast<uint8_t>(r);
            icount -= 4;
            break;
        }
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x35: case 0x3D: {
            const int op = opcode >> 3;
            const uint32_t r = alu<true>(c, op, regs[kAX], fetch16(c));
            if (op != 7) regs[kAX] = static_cast<uint16_t>(r);
            icount -= 4;
            break;
        }

        case 0x06: case 0x0E: case 0x16: case 0x1E:
            push(c, sregs[(opcode >> 3) & 3]);
            icount -= 9;
            break;
        case 0x07: case 0x17: case 0x1F:
            sregs[(opcode >> 3) & 3] = pop(c);
            if (opcode == 0x17) irq_inhibit = 1;
            icount -= 8;
            break;
        case 0x0F:
            icount -= 10;
            interrupt(6);
            break;

        case 0x26: case 0x2E: case 0x36: case 0x3E:
            seg_override = (opcode >> 3) & 3;
            prefix_pending = 1;
            icount -= 2;
            break;

        case 0x27:
        case 0x2F: {  // DAA, DAS
            const uint8_t old_al = r8(c, 0);
            const bool old_cf = cf(c);
            const bool sub = opcode == 0x2F;
            bool carry = false;
            if ((old_al & 0x0F) > 9 || aux_val) {
                const uint32_t t = sub ? uint32_t{old_al} - 6 : uint32_t{old_al} + 6;
                r8(c, 0) = static_cast<uint8_t>(t);
                carry = old_cf || (t & 0x100);
                aux_val = 1;
            } else {
                aux_val = 0;
            }
            if (old_al > 0x99 || old_cf) {
                r8(c, 0) = static_cast<uint8_t>(sub ? r8(c, 0) - 0x60 : r8(c, 0) + 0x60);
                carry = true;
            } else if (!sub) {
                carry = false;
            }
            carry_val = carry;
            set_szp<false>(c, r8(c, 0));
            icount -= 4;
            break;
        }
        case 0x37:
        case 0x3F: {  // AAA, AAS
            if ((r8(c, 0) & 0x0F) > 9 || aux_val) {
                regs[kAX] = static_cast<uint16_t>(opcode == 0x37 ? regs[kAX] + 0x106 : regs[kAX] - 0x106);
                aux_val = carry_val = 1;
            } else {
                aux_val = carry_val = 0;
            }
            r8(c, 0) &= 0x0F;
            icount -= opcode == 0x37 ? 8 : 7;
            break;
        }

        case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
        case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
            regs[opcode & 7] = static_cast<uint16_t>(inc_dec<true>(c, regs[opcode & 7], opcode & 8));
            icount -= 3;
            break;

        case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
            push(c, opcode == 0x54 ? static_cast<uint16_t>(regs[kSP] - 2) : regs[opcode & 7]);
            icount -= 10;
            break;
        case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
            regs[opcode & 7] = pop(c);
            icount -= 10;
            break;

        case 0x60: {  // PUSHA
            const uint16_t sp = regs[kSP];
            for (int r = 0; r < 8; ++r) push(c, r == kSP ? sp : regs[r]);
            icount -= 68;
            break;
        }
        case 0x61:  // POPA
            for (int r = 7; r >= 0; --r) {
                const uint16_t v = pop(c);
                if (r != kSP) regs[r] = v;
            }
            icount -= 83;
            break;
        case 0x62: {  // BOUND
            modrm_ea(c);
            const int16_t lo = static_cast<int16_t>(rd16(c, ea));
            const int16_t hi = static_cast<int16_t>(rd16(c, ea_plus2(c)));
            const int16_t v = static_cast<int16_t>(regs[reg_field(c)]);
            if (v < lo || v > hi) interrupt(5);
            icount -= 33;
            break;
        }
        case 0x68:
            push(c, fetch16(c));
            icount -= 14;
            break;
        case 0x6A:
            push(c, static_cast<uint16_t>(static_cast<int8_t>(fetch8(c))));
            icount -= 14;
            break;
        case 0x69:
        case 0x6B: {  // IMUL reg, r/m, imm
            modrm_ea(c);
            const int32_t s = static_cast<int16_t>(rm16_get(c));
            const int32_t imm = opcode == 0x69 ? static_cast<int16_t>(fetch16(c)) : static_cast<int8_t>(fetch8(c));
            const int32_t p = s * imm;
            regs[reg_field(c)] = static_cast<uint16_t>(p);
            carry_val = over_val = (p < -32768 || p > 32767);
            icount -= opcode == 0x69 ? clocks(c, 32, 25) : clocks(c, 29, 22);
            break;
        }
        case 0x6C: case 0x6D: case 0x6E: case 0x6F:
        case 0xA4: case 0xA5: case 0xA6: case 0xA7:
        case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF:
            string_op(c, opcode);
            icount -= string_clocks(opcode);
            break;

        case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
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
            icount -= clocks(c, op == 7 ? 10 : 16, 4);
            break;
        }
        case 0x81:
        case 0x83: {
            modrm_ea(c);
            const int op = reg_field(c);
            const uint16_t d = rm16_get(c);
            const uint32_t s = opcode == 0x81 ? fetch16(c) : static_cast<uint16_t>(static_cast<int8_t>(fetch8(c)));
            const uint32_t r = alu<true>(c, op, d, s);
            if (op != 7) rm16_set(c, static_cast<uint16_t>(r));
            icount -= clocks(c, op == 7 ? 10 : 16, 4);
            break;
        }
        case 0x84:
            modrm_ea(c);
            alu<false>(c, 4, rm8_get(c), r8(c, reg_field(c)));
            icount -= clocks(c, 10, 3);
            break;
        case 0x85:
            modrm_ea(c);
            alu<true>(c, 4, rm16_get(c), regs[reg_field(c)]);
            icount -= clocks(c, 10, 3);
            break;
        case 0x86: {
            modrm_ea(c);
            const uint8_t v = rm8_get(c);
            rm8_set(c, r8(c, reg_field(c)));
            r8(c, reg_field(c)) = v;
            icount -= clocks(c, 17, 4);
            break;
        }
        case 0x87: {
            modrm_ea(c);
            const uint16_t v = rm16_get(c);
            rm16_set(c, regs[reg_field(c)]);
            regs[reg_field(c)] = v;
            icount -= clocks(c, 17, 4);
            break;
        }
        case 0x88:
            modrm_ea(c);
            rm8_set(c, r8(c, reg_field(c)));
            icount -= clocks(c, 12, 2);
            break;
        case 0x89:
            modrm_ea(c);
            rm16_set(c, regs[reg_field(c)]);
            icount -= clocks(c, 12, 2);
            break;
        case 0x8A:
            modrm_ea(c);
            r8(c, reg_field(c)) = rm8_get(c);
            icount -= clocks(c, 9, 2);
            break;
        case 0x8B:
            modrm_ea(c);
            regs[reg_field(c)] = rm16_get(c);
            icount -= clocks(c, 9, 2);
            break;
        case 0x8C:
            modrm_ea(c);
            rm16_set(c, sregs[reg_field(c) & 3]);
            icount -= clocks(c, 11, 2);
            break;
        case 0x8D:
            modrm_ea(c);
            regs[reg_field(c)] = ea_offset;
            icount -= 6;
            break;
        case 0x8E: {
            modrm_ea(c);
            const int r = reg_field(c);
            icount -= clocks(c, 11, 2);
            if (r == kCS || r >= 4) {
                interrupt(6);
                break;
            }
            sregs[r] = rm16_get(c);
            if (r == kSS) irq_inhibit = 1;
            break;
        }
        case 0x8F: {
            c.modrm = fetch8(c);
            const uint16_t v = pop(c);
            if (is_mem(c)) get_ea(c);
            rm16_set(c, v);
            icount -= clocks(c, 20, 10);
            break;
        }

        case 0x90:
            icount -= 2;
            break;
        case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97: {
            const uint16_t v = regs[opcode & 7];
            regs[opcode & 7] = regs[kAX];
            regs[kAX] = v;
            icount -= 3;
            break;
        }
        case 0x98:
            regs[kAX] = static_cast<uint16_t>(static_cast<int8_t>(r8(c, 0)));
            icount -= 2;
            break;
        case 0x99:
            regs[kDX] = (regs[kAX] & 0x8000) ? 0xFFFF : 0;
            icount -= 4;
            break;
        case 0x9A: {
            const uint16_t new_ip = fetch16(c);
            const uint16_t new_cs = fetch16(c);
            push(c, sregs[kCS]);
            push(c, ip);
            sregs[kCS] = new_cs;
            ip = new_ip;
            icount -= 23;
            break;
        }
        case 0x9B:  // WAIT
            if (test_line) {
                icount -= 6;
            } else {
                ip = static_cast<uint16_t>(ip - 1);
                idle(c);
            }
            break;
        case 0x9C:
            push(c, compress_flags());
            icount -= 9;
            break;
        case 0x9D:
            expand_flags(pop(c));
            if (trap_flag) trap_state = 1;
            icount -= 8;
            break;
        case 0x9E: {
            const uint8_t ah = r8(c, 4);
            carry_val = ah & 1;
            parity_val = (ah & 4) ? 0 : 1;
            aux_val = ah & 0x10;
            zero_val = (ah & 0x40) ? 0 : 1;
            sign_val = (ah & 0x80) ? -1 : 0;
            icount -= 3;
            break;
        }
        case 0x9F:
            r8(c, 4) = static_cast<uint8_t>(compress_flags());
            icount -= 2;
            break;

        case 0xA0:
            r8(c, 0) = rd8(c, seg_base(c, kDS) + fetch16(c));
            icount -= 8;
            break;
        case 0xA1:
            regs[kAX] = rd16(c, seg_base(c, kDS) + fetch16(c));
            icount -= 8;
            break;
        case 0xA2:
            wr8(c, seg_base(c, kDS) + fetch16(c), r8(c, 0));
            icount -= 9;
            break;
        case 0xA3:
            wr16(c, seg_base(c, kDS) + fetch16(c), regs[kAX]);
            icount -= 9;
            break;
        case 0xA8:
            alu<false>(c, 4, r8(c, 0), fetch8(c));
            icount -= 4;
            break;
        case 0xA9:
            alu<true>(c, 4, regs[kAX], fetch16(c));
            icount -= 4;
            break;

        case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
            r8(c, opcode & 7) = fetch8(c);
            icount -= 3;
            break;
        case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
            regs[opcode & 7] = fetch16(c);
            icount -= 4;
            break;

        case 0xC0: case 0xD0: case 0xD2:
            group_shift<false>(c, opcode);
            break;
        case 0xC1: case 0xD1: case 0xD3:
            group_shift<true>(c, opcode);
            break;
        case 0xC2: {
            const uint16_t n = fetch16(c);
            ip = pop(c);
            regs[kSP] = static_cast<uint16_t>(regs[kSP] + n);
            icount -= 18;
            break;
        }
        case 0xC3:
            ip = pop(c);
            icount -= 16;
            break;
        case 0xC4:
        case 0xC5: {
            modrm_ea(c);
            regs[reg_field(c)] = rd16(c, ea);
            sregs[opcode == 0xC4 ? kES : kDS] = rd16(c, ea_plus2(c));
            icount -= 18;
            break;
        }
        case 0xC6:
            modrm_ea(c);
            rm8_set(c, fetch8(c));
            icount -= clocks(c, 12, 3);
            break;
        case 0xC7:
            modrm_ea(c);
            rm16_set(c, fetch16(c));
            icount -= clocks(c, 13, 4);
            break;
        case 0xC8:
            enter(c);
            break;
        case 0xC9:
            regs[kSP] = regs[kBP];
            regs[kBP] = pop(c);
            icount -= 8;
            break;
        case 0xCA: {
            const uint16_t n = fetch16(c);
            ip = pop(c);
            sregs[kCS] = pop(c);
            regs[kSP] = static_cast<uint16_t>(regs[kSP] + n);
            icount -= 25;
            break;
        }
        case 0xCB:
            ip = pop(c);
            sregs[kCS] = pop(c);
            icount -= 22;
            break;
        case 0xCC:
            interrupt(3);
            break;
        case 0xCD: {
            const int type = fetch8(c);
            interrupt(type);
            icount -= 2;
            break;
        }
        case 0xCE:
            if (of(c)) {
                interrupt(4);
                icount -= 3;
            } else {
                icount -= 4;
            }
            break;
        case 0xCF:
            ip = pop(c);
            sregs[kCS] = pop(c);
            expand_flags(pop(c));
            if (trap_flag) trap_state = 1;
            icount -= 36;
            break;

        case 0xD4: {  // AAM
            const uint8_t base = fetch8(c);
            if (base == 0) {
                interrupt(0);
                break;
            }
            const uint8_t al = r8(c, 0);
            r8(c, 4) = static_cast<uint8_t>(al / base);
            r8(c, 0) = static_cast<uint8_t>(al % base);
            set_szp<false>(c, r8(c, 0));
            icount -= 19;
            break;
        }
        case 0xD5: {  // AAD
            const uint8_t base = fetch8(c);
            r8(c, 0) = static_cast<uint8_t>(r8(c, 0) + r8(c, 4) * base);
            r8(c, 4) = 0;
            set_szp<false>(c, r8(c, 0));
            icount -= 15;
            break;
        }
        case 0xD6:
            r8(c, 0) = cf(c) ? 0xFF : 0;
            icount -= 3;
            break;
        case 0xD7:
            r8(c, 0) = rd8(c, seg_base(c, kDS) + static_cast<uint16_t>(regs[kBX] + r8(c, 0)));
            icount -= 11;
            break;
        case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
            if (relocation & 0x8000) {
                ip = prev_ip;
                interrupt(7);
                break;
            }
            modrm_ea(c);
            if (is_mem(c)) rd8(c, ea);
            if (opcode == 0xDF && modrm == 0xE0) regs[kAX] = 0xFFFF;
            icount -= 2;
            break;

        case 0xE0:
            regs[kCX] = static_cast<uint16_t>(regs[kCX] - 1);
            jump_short(c, regs[kCX] != 0 && !zf(c), 16, 6);
            break;
        case 0xE1:
            regs[kCX] = static_cast<uint16_t>(regs[kCX] - 1);
            jump_short(c, regs[kCX] != 0 && zf(c), 16, 6);
            break;
        case 0xE2:
            regs[kCX] = static_cast<uint16_t>(regs[kCX] - 1);
            jump_short(c, regs[kCX] != 0, 16, 6);
            break;
        case 0xE3:
            jump_short(c, regs[kCX] == 0, 15, 5);
            break;
        case 0xE4:
            r8(c, 0) = io_rd8(fetch8(c));
            icount -= 10;
            break;
        case 0xE5:
            regs[kAX] = io_rd16(fetch8(c));
            icount -= 10;
            break;
        case 0xE6:
            io_wr8_al(fetch8(c));
            icount -= 9;
            break;
        case 0xE7:
            io_wr16(fetch8(c), regs[kAX]);
            icount -= 9;
            break;
        case 0xE8: {
            const uint16_t disp = fetch16(c);
            push(c, ip);
            ip = static_cast<uint16_t>(ip + disp);
            icount -= 15;
            break;
        }
        case 0xE9: {
            const uint16_t disp = fetch16(c);
            ip = static_cast<uint16_t>(ip + disp);
            icount -= 14;
            break;
        }
        case 0xEA: {
            const uint16_t new_ip = fetch16(c);
            sregs[kCS] = fetch16(c);
            ip = new_ip;
            icount -= 14;
            break;
        }
        case 0xEB: {
            const int8_t disp = static_cast<int8_t>(fetch8(c));
            ip = static_cast<uint16_t>(ip + disp);
            // jmp $: skip ahead as if the loop ran until the budget is used up.
            if (disp == -2 && !irq_inhibit && !irq_lines && icount - 15 >= 0 && running && !trap_state &&
                dma_gap == 0 && !(dma[0].drq && (dma[0].control & 2)) && !(dma[1].drq && (dma[1].control & 2))) {
                icount = (icount - 14) % 14;
            } else {
                icount -= 14;
            }
            break;
        }
        case 0xEC:
            r8(c, 0) = io_rd8(regs[kDX]);
            icount -= 8;
            break;
        case 0xED:
            regs[kAX] = io_rd16(regs[kDX]);
            icount -= 8;
            break;
        case 0xEE:
            io_wr8_al(regs[kDX]);
            icount -= 7;
            break;
        case 0xEF:
            io_wr16(regs[kDX], regs[kAX]);
            icount -= 7;
            break;

        case 0xF0:
        case 0xF1:
            irq_inhibit = 1;
            icount -= 2;
            break;
        case 0xF2:
        case 0xF3:
            rep(c, opcode);
            break;
        case 0xF4:
            halted = 1;
            if ((irq_lines & 2) || ((irq_lines & 1) && int_flag)) {
                icount -= 2;
            } else {
                idle(c);
            }
            break;
        case 0xF5:
            carry_val = !cf(c);
            icount -= 2;
            break;
        case 0xF6:
            group_f6(c);
            break;
        case 0xF7:
            group_f7(c);
            break;
        case 0xF8:
            carry_val = 0;
            icount -= 2;
            break;
        case 0xF9:
            carry_val = 1;
            icount -= 2;
            break;
        case 0xFA:
            int_flag = 0;
            icount -= 2;
            break;
        case 0xFB:
            int_flag = 1;
            irq_inhibit = 1;
            icount -= 2;
            break;
        case 0xFC:
            dir_flag = 0;
            icount -= 2;
            break;
        case 0xFD:
            dir_flag = 1;
            icount -= 2;
            break;
        case 0xFE: {
            modrm_ea(c);
            const int op = reg_field(c);
            const uint8_t d = rm8_get(c);
            if (op < 2) {
                rm8_set(c, static_cast<uint8_t>(inc_dec<false>(c, d, op == 1)));
                icount -= clocks(c, 15, 3);
            }
            break;
        }
        default:  // 0xFF
            group_ff(c);
            break;
    }
}

}  // namespace korvane::i186
