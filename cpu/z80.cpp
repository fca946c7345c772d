/*
 * Executes Z80 instructions against a 256-entry page table and counts their T-states. A fetched
 * opcode enters dispatch_main, whose switch picks an op_main instance specialised for HL, IX or
 * IY; the CB, ED and prefix groups branch off from there into functions of their own. Handlers
 * change the registers in place and return a duration, which step() and the two run loops add to
 * cycles. Interrupts, HALT and the reset line are looked at only between steps. The run loops read
 * opcodes straight from the mapped pages and look ahead for port instructions, so that the caller
 * or a sync callback can act before the access.
 */
#include "cpu/z80.h"

#include <algorithm>

#include "machine/state_io.h"

#define KORVANE_Z80_INLINE inline __attribute__((always_inline))
#define KORVANE_Z80_NOINLINE __attribute__((noinline))
// Pulls the semantics helpers into the dispatch functions whatever the inliner's size limits.
// Without it the zexdoc benchmark took 4.5 % more CPU time (median of 7 interleaved runs,
// Release, shared machine; wall time within noise).
#define KORVANE_Z80_FLATTEN __attribute__((flatten))

namespace korvane::z80 {
namespace {

// Opcode fetches count in R; operand and displacement bytes do not.
KORVANE_Z80_INLINE uint8_t fetch_op(z80_regs* c) {
    const uint8_t op = z80_rd8(c, c->pc);
    c->pc = static_cast<uint16_t>(c->pc + 1);
    z80_inc_r(c, 1);
    return op;
}

KORVANE_Z80_INLINE uint8_t fetch8(z80_regs* c) {
    const uint8_t v = z80_rd8(c, c->pc);
    c->pc = static_cast<uint16_t>(c->pc + 1);
    return v;
}

// PC moves by two with 16-bit wrap, so callers that push PC after this push the address of the
// following instruction.
KORVANE_Z80_INLINE uint16_t fetch16(z80_regs* c) {
    const uint16_t v = z80_rd16(c, c->pc);
    c->pc = static_cast<uint16_t>(c->pc + 2);
    return v;
}

// I selects what stands for HL: 0 HL, 1 IX, 2 IY.
template <int I>
KORVANE_Z80_INLINE uint8_t& reg_h(z80_regs* c) {
    if constexpr (I == 0) return c->h;
    else if constexpr (I == 1) return c->ixh;
    else return c->iyh;
}

template <int I>
KORVANE_Z80_INLINE uint8_t& reg_l(z80_regs* c) {
    if constexpr (I == 0) return c->l;
    else if constexpr (I == 1) return c->ixl;
    else return c->iyl;
}

// r[R]: B C D E H L - A (6, the memory operand, is handled by the callers).
template <int I, int R>
KORVANE_Z80_INLINE uint8_t& reg8(z80_regs* c) {
    // Number 6 would otherwise fall into the last branch and silently name A.
    static_assert(R != 6);
    if constexpr (R == 0) return c->b;
    else if constexpr (R == 1) return c->c;
    else if constexpr (R == 2) return c->d;
    else if constexpr (R == 3) return c->e;
    else if constexpr (R == 4) return reg_h<I>(c);
    else if constexpr (R == 5) return reg_l<I>(c);
    else return c->a;
}

// The same with a run-time register number, for the rare groups.
uint8_t& reg8_at(z80_regs* c, int r) {
    // Only plain H and L are reachable here, even after a DD or FD. Number 6 would land in the
    // default and yield A, so callers test for it first.
    switch (r) {
    case 0: return c->b;
    case 1: return c->c;
    case 2: return c->d;
    case 3: return c->e;
    case 4: return c->h;
    case 5: return c->l;
    default: return c->a;
    }
}

template <int I>
KORVANE_Z80_INLINE uint16_t pair_hl(const z80_regs* c) {
    if constexpr (I == 0) return z80_hl(c);
    else if constexpr (I == 1) return z80_ix(c);
    else return z80_iy(c);
}

template <int I>
KORVANE_Z80_INLINE void set_pair_hl(z80_regs* c, uint16_t v) {
    if constexpr (I == 0) z80_set_hl(c, v);
    else if constexpr (I == 1) z80_set_ix(c, v);
    else z80_set_iy(c, v);
}

// rp[P]: BC DE HL SP
template <int I, int P>
KORVANE_Z80_INLINE uint16_t rp(const z80_regs* c) {
    if constexpr (P == 0) return z80_bc(c);
    else if constexpr (P == 1) return z80_de(c);
    else if constexpr (P == 2) return pair_hl<I>(c);
    else return c->sp;
}

template <int I, int P>
KORVANE_Z80_INLINE void set_rp(z80_regs* c, uint16_t v) {
    if constexpr (P == 0) z80_set_bc(c, v);
    else if constexpr (P == 1) z80_set_de(c, v);
    else if constexpr (P == 2) set_pair_hl<I>(c, v);
    else c->sp = v;
}

// rp2[P]: BC DE HL AF
template <int I, int P>
KORVANE_Z80_INLINE uint16_t rp2(const z80_regs* c) {
    if constexpr (P == 3) return z80_af(c);
    else return rp<I, P>(c);
}

template <int I, int P>
KORVANE_Z80_INLINE void set_rp2(z80_regs* c, uint16_t v) {
    if constexpr (P == 3) z80_set_af(c, v);
    else set_rp<I, P>(c, v);
}

// Used by the ED group, which takes no index argument: pair 2 is HL even behind a DD or FD prefix.
uint16_t rp_at(const z80_regs* c, int p) {
    switch (p) {
    case 0: return z80_bc(c);
    case 1: return z80_de(c);
    case 2: return z80_hl(c);
    default: return c->sp;
    }
}

void set_rp_at(z80_regs* c, int p, uint16_t v) {
    switch (p) {
    case 0: z80_set_bc(c, v); break;
    case 1: z80_set_de(c, v); break;
    case 2: z80_set_hl(c, v); break;
    default: c->sp = v; break;
    }
}

// (HL), or (IX+d)/(IY+d) with the displacement read here.
template <int I>
KORVANE_Z80_INLINE uint16_t mem_operand(z80_regs* c) {
    if constexpr (I == 0) {
        return z80_hl(c);
    } else {
        // This consumes an instruction byte, so call it once per instruction and before fetching
        // an immediate. The displacement is signed: IX = 0x1000 with byte 0xfe addresses 0x0ffe.
        const int8_t d = static_cast<int8_t>(fetch8(c));
        const uint16_t addr = static_cast<uint16_t>(pair_hl<I>(c) + d);
        c->wz = addr;
        return addr;
    }
}

// The displacement counts from the byte after the instruction, so it must already have been
// fetched. A jump at 0x8000 with 0xfe has PC at 0x8002 here and lands on 0x8000 again.
KORVANE_Z80_INLINE void jump_relative(z80_regs* c, int8_t d) {
    c->pc = static_cast<uint16_t>(c->pc + d);
    c->wz = c->pc;
}

// Declared ahead because op_main calls into these groups, while exec_prefixed in turn goes back
// through dispatch_main to op_main.
int exec_prefixed(z80_regs* c, uint8_t op);
int exec_cb_op(z80_regs* c, uint8_t op);
int exec_index_cb_op(z80_regs* c, int index);
int exec_ed_op(z80_regs* c, uint8_t op);

// Runs one unprefixed-table opcode and returns its T-states, without the 4 of a DD or FD, which
// exec_prefixed adds. The opcode's bit fields are compile-time constants, so each instance keeps a
// single path. Example: 0x46 splits into x = 1, y = 0, z = 6 and loads B from memory; with I = 1
// it returns 15, which makes 19 with the prefix.
template <int I, int OP>
KORVANE_Z80_INLINE int op_main(z80_regs* c) {
    constexpr int x = OP >> 6, y = (OP >> 3) & 7, z = OP & 7, p = y >> 1, q = y & 1;
    if constexpr (x == 0) {
        if constexpr (z == 0) {
            if constexpr (y == 0) {
                return 4;
            } else if constexpr (y == 1) {
                const uint16_t t = z80_af(c);
                z80_set_af(c, c->af_);
                c->af_ = t;
                return 4;
            } else if constexpr (y == 2) {
                const int8_t d = static_cast<int8_t>(fetch8(c));
                // The displacement is already consumed, so leaving the loop continues at the next
                // instruction. B is decremented before the test: starting from 0 it wraps to 0xff
                // and the loop makes 256 passes.
                c->b = static_cast<uint8_t>(c->b - 1);
                if (c->b == 0) return 8;
                jump_relative(c, d);
                return 13;
            } else if constexpr (y == 3) {
                jump_relative(c, static_cast<int8_t>(fetch8(c)));
                return 12;
            } else {
                const int8_t d = static_cast<int8_t>(fetch8(c));
                // Only four conditions fit in this group, so y = 4 to 7 maps to condition 0 to 3.
                if (!z80_cond(c, y - 4)) return 7;
                jump_relative(c, d);
                return 12;
            }
        } else if constexpr (z == 1) {
            if constexpr (q == 0) {
                set_rp<I, p>(c, fetch16(c));
                return 10;
            } else {
                // Both operands go through the index selection, so with I = 1 and p = 2 IX is
                // added to itself, not to HL.
                set_rp<I, 2>(c, z80_add16(c, rp<I, 2>(c), rp<I, p>(c)));
                return 11;
            }
        } else if constexpr (z == 2) {
            if constexpr (p <= 1) {
                const uint16_t addr = rp<I, p>(c);
                if constexpr (q == 0) {
                    z80_wr8(c, addr, c->a);
                    // After storing A, WZ takes A as its high byte and the low byte of addr + 1
                    // without carry: A = 0x12, addr = 0x34ff gives 0x1200. The load below keeps
                    // the full 16-bit sum instead.
                    c->wz = static_cast<uint16_t>(c->a << 8 | ((addr + 1) & 0xff));
                } else {
                    c->a = z80_rd8(c, addr);
                    c->wz = static_cast<uint16_t>(addr + 1);
                }
                return 7;
            } else {
                const uint16_t nn = fetch16(c);
                if constexpr (p == 2) {
                    if constexpr (q == 0) z80_wr16(c, nn, pair_hl<I>(c));
                    else set_pair_hl<I>(c, z80_rd16(c, nn));
                    c->wz = static_cast<uint16_t>(nn + 1);
                    return 16;
                } else {
                    if constexpr (q == 0) {
                        z80_wr8(c, nn, c->a);
                        c->wz = static_cast<uint16_t>(c->a << 8 | ((nn + 1) & 0xff));
                    } else {
                        c->a = z80_rd8(c, nn);
                        c->wz = static_cast<uint16_t>(nn + 1);
                    }
                    return 13;
                }
            }
        } else if constexpr (z == 3) {
            // The 16-bit step wraps at both ends and leaves the flags alone, unlike the 8-bit
            // forms below.
            set_rp<I, p>(c, static_cast<uint16_t>(rp<I, p>(c) + (q == 0 ? 1 : -1)));
            return 6;
        } else if constexpr (z == 4 || z == 5) {
            if constexpr (y == 6) {
                // The address is worked out once for both the read and the write; a second
                // mem_operand call would swallow another instruction byte.
                const uint16_t addr = mem_operand<I>(c);
                const uint8_t v = z80_rd8(c, addr);
                z80_wr8(c, addr, z == 4 ? z80_inc8(c, v) : z80_dec8(c, v));
                return I ? 19 : 11;
            } else {
                uint8_t& r = reg8<I, y>(c);
                r = z == 4 ? z80_inc8(c, r) : z80_dec8(c, r);
                return 4;
            }
        } else if constexpr (z == 6) {
            if constexpr (y == 6) {
                const uint16_t addr = mem_operand<I>(c);
                // The displacement precedes the immediate in the instruction stream, so
                // mem_operand has to run before this fetch8.
                z80_wr8(c, addr, fetch8(c));
                return I ? 15 : 10;
            } else {
                reg8<I, y>(c) = fetch8(c);
                return 7;
            }
        } else {
            if constexpr (y == 0) z80_rlca(c);
            else if constexpr (y == 1) z80_rrca(c);
            else if constexpr (y == 2) z80_rla(c);
            else if constexpr (y == 3) z80_rra(c);
            else if constexpr (y == 4) z80_daa(c);
            else if constexpr (y == 5) z80_cpl(c);
            else if constexpr (y == 6) z80_scf(c);
            else z80_ccf(c);
            return 4;
        }
    } else if constexpr (x == 1) {
        if constexpr (OP == 0x76) {
            // PC already points past the HALT, so the address pushed by take_interrupt is that of
            // the next instruction.
            c->halted = 1;
            return 4;
        } else if constexpr (z == 6) {
            // The register on the other side of (IX+d) stays H or L.
            const uint16_t addr = mem_operand<I>(c);
            reg8<0, y>(c) = z80_rd8(c, addr);
            return I ? 15 : 7;
        } else if constexpr (y == 6) {
            const uint16_t addr = mem_operand<I>(c);
            z80_wr8(c, addr, reg8<0, z>(c));
            return I ? 15 : 7;
        } else {
            reg8<I, y>(c) = reg8<I, z>(c);
            return 4;
        }
    } else if constexpr (x == 2) {
        if constexpr (z == 6) {
            const uint16_t addr = mem_operand<I>(c);
            // y selects the operation and z the source; the immediate form near the end of this
            // function uses the same y.
            z80_alu(c, y, z80_rd8(c, addr));
            return I ? 15 : 7;
        } else {
            z80_alu(c, y, reg8<I, z>(c));
            return 4;
        }
    } else {
        if constexpr (z == 0) {
            if (!z80_cond(c, y)) return 5;
            c->pc = z80_pop16(c);
            c->wz = c->pc;
            return 11;
        } else if constexpr (z == 1) {
            if constexpr (q == 0) {
                set_rp2<I, p>(c, z80_pop16(c));
                return 10;
            } else if constexpr (p == 0) {
                c->pc = z80_pop16(c);
                c->wz = c->pc;
                return 10;
            } else if constexpr (p == 1) {
                // All three pairs are saved before the first is overwritten. A DD or FD prefix
                // changes nothing here: the exchange is with HL, never IX or IY.
                const uint16_t bc = z80_bc(c), de = z80_de(c), hl = z80_hl(c);
                z80_set_bc(c, c->bc_);
                z80_set_de(c, c->de_);
                z80_set_hl(c, c->hl_);
                c->bc_ = bc;
                c->de_ = de;
                c->hl_ = hl;
                return 4;
            } else if constexpr (p == 2) {
                // Despite the usual (HL) notation, nothing is read from memory: the pair itself
                // becomes PC, and WZ stays as it was.
                c->pc = pair_hl<I>(c);
                return 4;
            } else {
                c->sp = pair_hl<I>(c);
                return 6;
            }
        } else if constexpr (z == 2) {
            const uint16_t nn = fetch16(c);
            // WZ receives the target whether or not the jump is taken, and the time is 10 either
            // way.
            c->wz = nn;
            if (z80_cond(c, y)) c->pc = nn;
            return 10;
        } else if constexpr (z == 3) {
            if constexpr (y == 0) {
                c->pc = fetch16(c);
                c->wz = c->pc;
                return 10;
            } else if constexpr (y == 1) {
                // With an index prefix the displacement comes before the final opcode, so
                // exec_index_cb_op fetches both itself, without counting them in R.
                if constexpr (I == 0) return exec_cb_op(c, fetch_op(c));
                else return exec_index_cb_op(c, I);
            } else if constexpr (y == 2) {
                const uint8_t n = fetch8(c);
                z80_out8(c, static_cast<uint16_t>(c->a << 8 | n), c->a);
                c->wz = static_cast<uint16_t>(c->a << 8 | ((n + 1) & 0xff));
                return 11;
            } else if constexpr (y == 3) {
                // The port is formed from A before the input replaces it. A = 0x12 with operand
                // 0xff reads port 0x12ff and leaves WZ = 0x1300, carry included; the output form
                // above would leave 0x1200.
                const uint16_t port = static_cast<uint16_t>(c->a << 8 | fetch8(c));
                c->a = z80_in8(c, port);
                c->wz = static_cast<uint16_t>(port + 1);
                return 11;
            } else if constexpr (y == 4) {
                set_pair_hl<I>(c, z80_ex_sp(c, pair_hl<I>(c)));
                return 19;
            } else if constexpr (y == 5) {
                // This exchange ignores the index selection, so a prefixed form still swaps DE
                // with HL.
                const uint16_t de = z80_de(c);
                z80_set_de(c, z80_hl(c));
                z80_set_hl(c, de);
                return 4;
            } else if constexpr (y == 6) {
                c->iff1 = c->iff2 = 0;
                return 4;
            } else {
                c->iff1 = c->iff2 = 1;
                // Holds off a maskable interrupt for one more instruction: step() refuses it while
                // this is set, then clears it before the next opcode. A handler ending in EI and
                // RET therefore returns before the next interrupt is taken.
                c->ei_shadow = 1;
                return 4;
            }
        } else if constexpr (z == 4) {
            const uint16_t nn = fetch16(c);
            c->wz = nn;
            if (!z80_cond(c, y)) return 10;
            // Both operand bytes have been fetched, so PC is the return address. It must be pushed
            // before PC is replaced.
            z80_push16(c, c->pc);
            c->pc = nn;
            return 17;
        } else if constexpr (z == 5) {
            if constexpr (q == 0) {
                z80_push16(c, rp2<I, p>(c));
                return 11;
            } else if constexpr (p == 0) {
                const uint16_t nn = fetch16(c);
                c->wz = nn;
                z80_push16(c, c->pc);
                c->pc = nn;
                return 17;
            } else if constexpr (p == 2) {
                return exec_ed_op(c, fetch_op(c));
            } else {
                return exec_prefixed(c, static_cast<uint8_t>(OP));
            }
        } else if constexpr (z == 6) {
            z80_alu(c, y, fetch8(c));
            return 7;
        } else {
            z80_push16(c, c->pc);
            // The target comes from the opcode itself: 0xff has y = 7 and goes to 0x0038.
            c->pc = static_cast<uint16_t>(y * 8);
            c->wz = c->pc;
            return 11;
        }
    }
}

// The opcode becomes a template argument, so each case label must be a constant and f may take no
// other template parameter.
#define KORVANE_Z80_CASE(f, n) \
    case (n): return f<(n)>(c);
#define KORVANE_Z80_CASE4(f, n) \
    KORVANE_Z80_CASE(f, n) KORVANE_Z80_CASE(f, (n) + 1) KORVANE_Z80_CASE(f, (n) + 2) KORVANE_Z80_CASE(f, (n) + 3)
#define KORVANE_Z80_CASE16(f, n) \
    KORVANE_Z80_CASE4(f, n) KORVANE_Z80_CASE4(f, (n) + 4) KORVANE_Z80_CASE4(f, (n) + 8) KORVANE_Z80_CASE4(f, (n) + 12)
#define KORVANE_Z80_CASE64(f, n) \
    KORVANE_Z80_CASE16(f, n) KORVANE_Z80_CASE16(f, (n) + 16) KORVANE_Z80_CASE16(f, (n) + 32) KORVANE_Z80_CASE16(f, (n) + 48)
// The four blocks of 64 cover 0 to 255, every value of a uint8_t, so the return 0 after each
// switch is never reached.
#define KORVANE_Z80_CASE256(f) \
    KORVANE_Z80_CASE64(f, 0) KORVANE_Z80_CASE64(f, 64) KORVANE_Z80_CASE64(f, 128) KORVANE_Z80_CASE64(f, 192)

// The case macros supply only the opcode; this wrapper fixes the index selection beforehand, so
// that run has a single template parameter.
template <int I>
struct MainOps {
    template <int OP>
    static KORVANE_Z80_INLINE int run(z80_regs* c) {
        return op_main<I, OP>(c);
    }
};

template <int I>
KORVANE_Z80_INLINE int dispatch_main(z80_regs* c, uint8_t op) {
    switch (op) { KORVANE_Z80_CASE256(MainOps<I>::template run) }
    return 0;
}

// Runs one CB opcode on a register or on (HL). x chooses rotate or shift, test, clear or set; y is
// the operation or bit number and z the operand. For example 0xc7 has x = 3, y = 0, z = 7 and sets
// bit 0 of A.
template <int OP>
KORVANE_Z80_INLINE int op_cb(z80_regs* c) {
    constexpr int x = OP >> 6, y = (OP >> 3) & 7, z = OP & 7;
    if constexpr (z == 6) {
        const uint16_t hl = z80_hl(c);
        const uint8_t v = z80_rd8(c, hl);
        if constexpr (x == 1) {
            // A memory test passes the high byte of WZ as the last argument, where the register
            // form passes the register. WZ must therefore be kept up to date by the instructions
            // before this one.
            z80_bit(c, y, v, static_cast<uint8_t>(c->wz >> 8));
            return 12;
        } else {
            if constexpr (x == 0) z80_wr8(c, hl, z80_rot(c, y, v));
            else if constexpr (x == 2) z80_wr8(c, hl, static_cast<uint8_t>(v & ~(1 << y)));
            else z80_wr8(c, hl, static_cast<uint8_t>(v | (1 << y)));
            return 15;
        }
    } else {
        uint8_t& r = reg8<0, z>(c);
        if constexpr (x == 0) r = z80_rot(c, y, r);
        else if constexpr (x == 1) z80_bit(c, y, r, r);
        else if constexpr (x == 2) r = static_cast<uint8_t>(r & ~(1 << y));
        else r = static_cast<uint8_t>(r | (1 << y));
        return 8;
    }
}

// Kept out of line so the three dispatch_main variants call one copy of this 256-case switch
// rather than each carrying its own.
KORVANE_Z80_NOINLINE KORVANE_Z80_FLATTEN int exec_cb_op(z80_regs* c, uint8_t op) {
    switch (op) { KORVANE_Z80_CASE256(op_cb) }
    return 0;
}

// DD/FD CB d op: neither the displacement nor the last byte counts in R.
KORVANE_Z80_NOINLINE KORVANE_Z80_FLATTEN int exec_index_cb_op(z80_regs* c, int index) {
    const int8_t d = static_cast<int8_t>(fetch8(c));
    const uint8_t op = fetch8(c);
    const uint16_t addr = static_cast<uint16_t>((index == 1 ? z80_ix(c) : z80_iy(c)) + d);
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    c->wz = addr;
    const uint8_t v = z80_rd8(c, addr);
    // A bit test writes nothing back, neither to memory nor to a register, so it leaves before the
    // store and is 3 T-states shorter.
    if (x == 1) {
        z80_bit(c, y, v, static_cast<uint8_t>(addr >> 8));
        return 16;
    }
    uint8_t r;
    if (x == 0) r = z80_rot(c, y, v);
    else if (x == 2) r = static_cast<uint8_t>(v & ~(1 << y));
    else r = static_cast<uint8_t>(v | (1 << y));
    z80_wr8(c, addr, r);
    // The undocumented forms with z other than 6 also copy the result into a register. That is
    // plain H or L for z = 4 or 5, not a half of IX or IY.
    if (z != 6) reg8_at(c, z) = r;
    return 19;
}

// Runs one pass of a block instruction. y is 4 to 7: bit 0 gives the direction and 6 or 7 means
// repeat; z selects load, compare, input or output. ED B0 has y = 6, z = 0 and is a repeating,
// ascending load.
int exec_block(z80_regs* c, int y, int z) {
    const int step = (y & 1) ? -1 : 1;
    const bool repeat = y >= 6;
    switch (z) {
    case 0:
    case 1: {
        const int more = z == 0 ? z80_ldx(c, step) : z80_cpx(c, step);
        if (!repeat || !more) return 16;
        // Repeating means moving PC back onto the ED byte, so each pass is a step of its own.
        // Interrupts can come in between, and both opcode fetches count in R again.
        c->pc = static_cast<uint16_t>(c->pc - 2);
        c->wz = static_cast<uint16_t>(c->pc + 1);
        return 21;
    }
    case 2: {
        // Input puts BC on the port address before B is decremented; the output case below
        // decrements first. Port handlers that look at the high byte see that difference.
        const uint16_t bc = z80_bc(c);
        const uint8_t v = z80_in8(c, bc);
        c->wz = static_cast<uint16_t>(bc + step);
        const uint16_t hl = z80_hl(c);
        z80_wr8(c, hl, v);
        c->b = static_cast<uint8_t>(c->b - 1);
        z80_set_hl(c, static_cast<uint16_t>(hl + step));
        z80_block_io_flags(c, v, v + ((c->c + step) & 0xffu));
        break;
    }
    default: {
        const uint16_t hl = z80_hl(c);
        const uint8_t v = z80_rd8(c, hl);
        c->b = static_cast<uint8_t>(c->b - 1);
        const uint16_t bc = z80_bc(c);
        z80_out8(c, bc, v);
        c->wz = static_cast<uint16_t>(bc + step);
        z80_set_hl(c, static_cast<uint16_t>(hl + step));
        // The sum uses L after HL has moved, so this must follow the update of HL.
        z80_block_io_flags(c, v, static_cast<unsigned>(v + c->l));
        break;
    }
    }
    // B was decremented above, so a repeat started with B = 0 makes 256 passes. The last pass
    // costs 16 T-states, the earlier ones 21.
    if (!repeat || c->b == 0) return 16;
    c->pc = static_cast<uint16_t>(c->pc - 2);
    return 21;
}

KORVANE_Z80_NOINLINE KORVANE_Z80_FLATTEN int exec_ed_op(z80_regs* c, uint8_t op) {
    // IM by bits 3-5: the undocumented ED 4E and ED 6E select mode 0.
    static constexpr uint8_t modes[8] = {0, 0, 1, 2, 0, 0, 1, 2};
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    // Opcodes outside the block group and the x = 1 quarter do nothing but take 8 T-states.
    if (x == 2) return (z <= 3 && y >= 4) ? exec_block(c, y, z) : 8;
    if (x != 1) return 8;
    switch (z) {
    case 0: {
        const uint16_t bc = z80_bc(c);
        const uint8_t v = z80_in8(c, bc);
        c->wz = static_cast<uint16_t>(bc + 1);
        z80_in_flags(c, v);
        // With y = 6 the byte read affects only the flags and is stored nowhere.
        if (y != 6) reg8_at(c, y) = v;
        return 12;
    }
    case 1: {
        const uint16_t bc = z80_bc(c);
        // There is no register 6, so that form puts out 0.
        z80_out8(c, bc, y == 6 ? 0 : reg8_at(c, y));
        c->wz = static_cast<uint16_t>(bc + 1);
        return 12;
    }
    case 2: {
        const uint16_t hl = z80_hl(c), v = rp_at(c, p);
        z80_set_hl(c, q ? z80_adc16(c, hl, v) : z80_sbc16(c, hl, v));
        return 15;
    }
    case 3: {
        const uint16_t nn = fetch16(c);
        if (q) set_rp_at(c, p, z80_rd16(c, nn));
        else z80_wr16(c, nn, rp_at(c, p));
        c->wz = static_cast<uint16_t>(nn + 1);
        return 20;
    }
    case 4:
        z80_neg(c);
        return 8;
    case 5:
        c->pc = z80_pop16(c);
        c->wz = c->pc;
        // Brings back the enable state that an NMI left in iff2. All eight encodings with z = 5
        // share this path.
        c->iff1 = c->iff2;
        return 14;
    case 6:
        c->im = modes[y];
        return 8;
    default:
        switch (y) {
        case 0: c->i = c->a; return 9;
        case 1: c->r = c->a; return 9;
        case 2: z80_ld_a_ir(c, c->i); return 9;
        case 3: z80_ld_a_ir(c, c->r); return 9;
        case 4: z80_rrd(c); return 18;
        case 5: z80_rld(c); return 18;
        default: return 8;
        }
    }
}

constexpr int kMaxPrefixes = 8;

KORVANE_Z80_INLINE bool is_index_prefix(uint8_t op) { return op == 0xdd || op == 0xfd; }

// op: the DD or FD just fetched. The last prefix wins. A step ends after
// kMaxPrefixes prefixes when yet another follows, leaving PC on it, so that
// memory full of prefixes cannot hold one step forever; the chain goes on
// next step with the same timing and result.
KORVANE_Z80_NOINLINE KORVANE_Z80_FLATTEN int exec_prefixed(z80_regs* c, uint8_t op) {
    int t = 0;
    int count = 0;
    do {
        // Each DD or FD costs 4 T-states, whether or not a later one overrides it.
        t += 4;
        const bool ix = op == 0xdd;
        op = fetch_op(c);
        // count is the number of bytes fetched after the first prefix. In a run of nine prefixes,
        // the eighth such fetch returns the ninth prefix: the step reports 32 T-states and leaves
        // PC on that byte.
        if (++count == kMaxPrefixes && is_index_prefix(op)) {
            c->pc = static_cast<uint16_t>(c->pc - 1);
            // Undoes the refresh count of the byte handed back, which will be fetched again. Only
            // the low seven bits move and bit 7 stays: 0x80 goes back to 0xff, not 0x7f.
            c->r = static_cast<uint8_t>((c->r & 0x80) | ((c->r - 1) & 0x7f));
            return t;
        }
        if (!is_index_prefix(op)) return t + (ix ? dispatch_main<1>(c, op) : dispatch_main<2>(c, op));
    } while (true);
}

}  // namespace

namespace {

// Points `pages` table entries from `first` on (wrapping at 256) at data's
// consecutive 256-byte pages, or clears them. The run up to the wrap, the
// common case, is one straight loop.
template <typename T>
void point_pages(T** table, uint32_t first, uint32_t pages, T* data) {
    first &= 0xff;
    // With first = 0xf0 and 0x20 pages, 16 entries fit before the end of the table; the other 16
    // go to entries 0 to 15.
    const uint32_t straight = std::min(pages, 256 - first);
    T** const run = table + first;
    if (!data) {
        for (uint32_t i = 0; i < straight; ++i) run[i] = nullptr;
        for (uint32_t i = straight; i < pages; ++i) table[(first + i) & 0xff] = nullptr;
        return;
    }
    for (uint32_t i = 0; i < straight; ++i) run[i] = data + i * 256;
    for (uint32_t i = straight; i < pages; ++i) table[(first + i) & 0xff] = data + i * 256;
}

}  // namespace

// A null data clears the range. The size is cut down to full pages, so 0x1ff bytes map one page
// and less than 0x100 maps none, though the epoch still advances.
void Bus::map_read(uint32_t addr, uint32_t size, const uint8_t* data) {
    ++epoch;
    // Whole pages only: a partial page would let reads run past data.
    point_pages(rd, addr >> 8, size >> 8, data);
}

void Bus::map_write(uint32_t addr, uint32_t size, uint8_t* data) {
    ++epoch;
    point_pages(wr, addr >> 8, size >> 8, data);
}

// The general registers, their shadow set, the input line levels, the interrupt vector and the
// cycle count keep their values.
void Cpu::reset() {
    im = 0;
    i = r = 0;
    iff1 = iff2 = halted = ei_shadow = 0;
    nmi_pending = irq_hold = 0;
    wz = 0;
    a = f = 0xff;
    sp = 0xffff;
    pc = 0;
    z80_set_ix(this, 0xffff);
    z80_set_iy(this, 0xffff);
}

// Enters the handler for a pending NMI or, failing that, a maskable interrupt, and returns the
// T-states without adding them to cycles. The caller has already checked that one may be taken.
int Cpu::take_interrupt() {
    halted = 0;
    z80_inc_r(this, 1);
    z80_push16(this, pc);
    if (nmi_pending) {
        nmi_pending = 0;
        // iff2 is left alone so that the return from the NMI can restore iff1 from it. A waiting
        // irq_hold also survives for later.
        iff1 = 0;
        pc = wz = 0x0066;
        return 11;
    }
    // The held request is used up by being accepted, while irq_level is not touched: a line still
    // active interrupts again once interrupts are enabled.
    irq_hold = 0;
    iff1 = iff2 = 0;
    if (im == 2) {
        // The handler address is read from a table in memory: i = 0x12 and vector 0xff take the
        // word at 0x12ff.
        pc = wz = z80_rd16(this, static_cast<uint16_t>(i << 8 | irq_vector));
        return 19;
    }
    // Mode 0 handles the vector byte as a restart opcode, keeping only its target bits: 0xcf gives
    // 0x0008.
    pc = wz = im == 1 ? 0x0038 : (irq_vector & 0x38);
    return 13;
}

KORVANE_Z80_FLATTEN int Cpu::step() {
    // One test keeps the usual case short. It ignores ei_shadow, so a request held off by EI gets
    // in here, matches none of the branches and falls through to run the next instruction.
    if (__builtin_expect((reset_line | nmi_pending | halted) != 0 || ((irq_level | irq_hold) != 0 && iff1), 0)) {
        if (reset_line) {
            cycles += 4;
            return 4;
        }
        if (nmi_pending || ((irq_level || irq_hold) && iff1 && !ei_shadow)) {
            const int t = take_interrupt();
            cycles += static_cast<uint64_t>(t);
            return t;
        }
        if (halted) {
            ei_shadow = 0;
            z80_inc_r(this, 1);
            cycles += 4;
            return 4;
        }
    }
    // Must be cleared before the opcode runs, not after, or an EI would lose the delay it has just
    // set.
    ei_shadow = 0;
    const int t = dispatch_main<0>(this, fetch_op(this));
    cycles += static_cast<uint64_t>(t);
    return t;
}

namespace {

// A halted processor that nothing wakes before target runs its halted steps
// in one go: each is four T-states and one refresh, as in step(). Nothing
// else can happen meanwhile, since halted steps call no callback.
__attribute__((noinline)) bool skip_halted_steps(Cpu& c, uint64_t target) {
    if (c.reset_line || c.nmi_pending || ((c.irq_level | c.irq_hold) != 0 && c.iff1)) return false;
    // Rounds up to whole steps: 10 T-states short of the target takes 3 steps and ends 2 past it.
    // The caller guarantees that cycles is below target, otherwise the subtraction would wrap.
    const uint64_t steps = (target - c.cycles + 3) / 4;
    c.ei_shadow = 0;
    // The low seven bits of R repeat every 128 refreshes, so the remainder is enough and fits an
    // int however long the wait.
    z80_inc_r(&c, static_cast<int>(steps & 0x7f));
    c.cycles += steps * 4;
    return true;
}

}  // namespace

// Runs until the clock reaches target, which the last instruction may overshoot. It returns early,
// with PC still on the instruction and no time charged, ahead of a port access or where the
// opcode's page is not mapped. Callers must therefore check cycles rather than assume target was
// reached.
KORVANE_Z80_FLATTEN void Cpu::run_until(uint64_t target) {
    while (cycles < target) {
        if (__builtin_expect((reset_line | nmi_pending | halted) != 0 || ((irq_level | irq_hold) != 0 && iff1), 0)) {
            if (halted && skip_halted_steps(*this, target)) return;
            if (next_is_io()) return;
            step();
            continue;
        }
        const uint8_t* page = bus->rd[pc >> 8];
        if (!page) return;
        const uint8_t op = page[pc & 0xff];
        // The mask drops bit 3, so one comparison catches both 0xd3 and 0xdb. Other opcodes skip
        // the costlier look-ahead.
        if (((op & 0xf7) == 0xd3 || op == 0xdd || op == 0xfd || op == 0xed) && prefixed_is_io()) return;
        ei_shadow = 0;
        // Does the work of fetch_op with the byte already read from the page, so PC and R end up
        // as they would in step().
        pc = static_cast<uint16_t>(pc + 1);
        z80_inc_r(this, 1);
        cycles += static_cast<uint64_t>(dispatch_main<0>(this, op));
    }
}

// Like run_until, but a port instruction met in the main path does not end the run: the bus is
// synchronised first and the instruction then executes here.
KORVANE_Z80_FLATTEN void Cpu::run_with_sync(uint64_t target) {
    // The clock stays in a register from one instruction to the next and is
    // stored after each: callbacks read `cycles`, none writes it.
    uint64_t now = cycles;
    while (now < target) {
        if (__builtin_expect((reset_line | nmi_pending | halted) != 0 || ((irq_level | irq_hold) != 0 && iff1), 0)) {
            if (halted && skip_halted_steps(*this, target)) return;
            if (next_is_io()) return;
            step();
            now = cycles;
            continue;
        }
        const uint8_t* page = bus->rd[pc >> 8];
        if (!page) return;
        uint8_t op = page[pc & 0xff];
        if (((op & 0xf7) == 0xd3 || op == 0xdd || op == 0xfd || op == 0xed) && prefixed_is_io()) {
            bus->sync(bus->ctx);
            // The sync may have raised an interrupt or the reset line. Returning now leaves the
            // port instruction unexecuted, with PC still on it.
            if ((reset_line | nmi_pending | halted) != 0 || ((irq_level | irq_hold) != 0 && iff1)) return;
            // What step() would run, fetched again after the sync, which may
            // have moved the pages; the access itself runs below, in the loop.
            page = bus->rd[pc >> 8];
            if (!page) {
                step();
                now = cycles;
                continue;
            }
            op = page[pc & 0xff];
        }
        ei_shadow = 0;
        pc = static_cast<uint16_t>(pc + 1);
        z80_inc_r(this, 1);
        now += static_cast<uint64_t>(dispatch_main<0>(this, op));
        // Stored after every instruction so that the next one's callbacks, and the sync, see the
        // current clock.
        cycles = now;
    }
}

// Looks ahead from PC for a port access without changing any state. If a byte it needs lies on an
// unmapped page it answers true, so the run loops take the careful path.
bool Cpu::prefixed_is_io() const {
    uint16_t addr = pc;
    uint8_t op;
    for (int n = 0;; ++n) {
        const uint8_t* page = bus->rd[addr >> 8];
        if (!page) return true;
        op = page[addr & 0xff];
        if (!is_index_prefix(op)) break;
        // n = 8 is the ninth prefix in a row, the same point at which exec_prefixed gives up, so
        // no port is touched in that step.
        if (n == kMaxPrefixes) return false;  // the step stops inside the chain
        addr = static_cast<uint16_t>(addr + 1);
    }
    if ((op & 0xf7) == 0xd3) return true;
    if (op != 0xed) return false;
    addr = static_cast<uint16_t>(addr + 1);
    const uint8_t* page = bus->rd[addr >> 8];
    if (!page) return true;
    const uint8_t op2 = page[addr & 0xff];
    // The first mask matches the single-register port opcodes, 0x40 to 0x7f ending in 0, 1, 8 or
    // 9. The second matches the block ones: 0xa2, 0xa3, 0xaa, 0xab and the same four plus 0x10.
    return (op2 & 0xc6) == 0x40 || (op2 & 0xe6) == 0xa2;
}

// The opcode, and any prefix, must already have been fetched. The caller adds the returned
// T-states to cycles, plus 4 for a prefix; an index other than 1 or 2 means plain HL.
int Cpu::exec_main(uint8_t opcode, int index) {
    switch (index) {
    case 1: return dispatch_main<1>(this, opcode);
    case 2: return dispatch_main<2>(this, opcode);
    default: return dispatch_main<0>(this, opcode);
    }
}

int Cpu::exec_cb(uint8_t opcode) { return exec_cb_op(this, opcode); }

int Cpu::exec_index_cb(int index) { return exec_index_cb_op(this, index); }

int Cpu::exec_ed(uint8_t opcode) { return exec_ed_op(this, opcode); }

void Cpu::serialize(StateIO& io) {
    io.value(a, "a");
    io.value(f, "f");
    io.value(b, "b");
    io.value(c, "c");
    io.value(d, "d");
    io.value(e, "e");
    io.value(h, "h");
    io.value(l, "l");
    io.value(ixh, "ixh");
    io.value(ixl, "ixl");
    io.value(iyh, "iyh");
    io.value(iyl, "iyl");
    io.value(sp, "sp");
    io.value(pc, "pc");
    io.value(wz, "wz");
    io.value(af_, "af_");
    io.value(bc_, "bc_");
    io.value(de_, "de_");
    io.value(hl_, "hl_");
    io.value(i, "i");
    io.value(r, "r");
    io.value(iff1, "iff1");
    io.value(iff2, "iff2");
    io.value(im, "im");
    io.value(halted, "halted");
    io.value(ei_shadow, "ei_shadow");
    io.value(irq_level, "irq_level");
    io.value(irq_hold, "irq_hold");
    io.value(nmi_line, "nmi_line");
    io.value(nmi_pending, "nmi_pending");
    io.value(reset_line, "reset_line");
    io.value(irq_vector, "irq_vector");
    io.value(cycles, "cycles");
    // Saving ends here, as does a load that has already failed. The checks below come after the
    // registers were filled, so a refused state has already replaced the old one.
    if (!io.loading || !io.ok) return;
    for (uint8_t flag : {iff1, iff2, halted, ei_shadow, irq_level, irq_hold, nmi_line, nmi_pending, reset_line})
        if (flag > 1) io.fail();
    if (im > 2) io.fail();
}

}  // namespace korvane::z80
