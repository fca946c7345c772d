/* Z80 instruction semantics: the one definition shared by the interpreter
   and by recompiled code, which embeds this exact text. Plain C99; every
   narrowing is an explicit cast, and nothing needs memset or memmove. */
#ifndef KORVANE_Z80_SEM_H
#define KORVANE_Z80_SEM_H

#ifdef KORVANE_SEM_NO_STDINT
typedef unsigned char uint8_t;
typedef signed char int8_t;
typedef unsigned short uint16_t;
typedef unsigned int uint32_t;
typedef unsigned long long uint64_t;
#else
#include <stdint.h>
#endif

#if defined(KORVANE_SEM_NO_STDINT) && defined(_WIN32)
#define Z80_HOST_DATA __declspec(dllimport)
#else
#define Z80_HOST_DATA
#endif

/* flag when cond holds, else 0 (also keeps C++ from mixing enum and int) */
#define Z80_IF(cond, flag) ((cond) ? (unsigned)(flag) : 0u)

#ifdef __cplusplus
extern "C" {
#endif

enum {
    Z80_CF = 0x01,
    Z80_NF = 0x02,
    Z80_PF = 0x04,
    Z80_VF = 0x04,
    Z80_XF = 0x08,
    Z80_HF = 0x10,
    Z80_YF = 0x20,
    Z80_ZF = 0x40,
    Z80_SF = 0x80
};

typedef struct z80_bus {
    const uint8_t* rd[256];
    uint8_t* wr[256];
    void* ctx;
    uint8_t (*read)(void* ctx, uint16_t addr);
    void (*write)(void* ctx, uint16_t addr, uint8_t value);
    uint8_t (*in)(void* ctx, uint16_t port);
    void (*out)(void* ctx, uint16_t port, uint8_t value);
    uint32_t epoch;
    /* Optional, for compiled code: called in front of a port access that
       the caller has not allowed, with cycles at the access; afterwards
       the access may be made in place, as if the caller had stopped there,
       done what it does at a waiting port access, and allowed it. A unit
       that still waits (an interrupt became due) leaves that to the caller
       again: a second call at the same time must change nothing. */
    void (*sync)(void* ctx);
} z80_bus;

typedef struct z80_regs {
    uint64_t cycles;
    z80_bus* bus;
    uint16_t sp, pc, wz;
    uint16_t af_, bc_, de_, hl_;
    /* Each pair low byte first: on a little-endian host recompiled code
       reads a pair as one 16-bit word. */
    uint8_t f, a, c, b, e, d, l, h;
    uint8_t ixl, ixh, iyl, iyh;
    uint8_t i, r;
    uint8_t im;
    uint8_t irq_vector;
    uint8_t iff1, iff2;
    uint8_t halted;
    uint8_t ei_shadow;
    uint8_t irq_level;
    uint8_t irq_hold;
    uint8_t nmi_line;
    uint8_t nmi_pending;
    uint8_t reset_line;
} z80_regs;

/* S, Y, X and Z of a result byte; z80_szp adds parity. */
extern Z80_HOST_DATA const uint8_t z80_sz[256];
extern Z80_HOST_DATA const uint8_t z80_szp[256];

/* ---- flag rules ----
   Each rule once, as an expression over plain values, so that the functions
   below and recompiled code (which holds registers wherever it likes) share
   it. Arguments are evaluated more than once: pass names, not side effects.
   r is the unmasked unsigned result where a carry or borrow shows in it. */

#define Z80_INC_R_TO(r, n) ((uint8_t)(((r) & 0x80) | (((r) + (n)) & 0x7f)))

/* f: the flags before; r: the new byte (INC) or v: the old one (DEC). */
#define Z80_INC8_F(f, r) \
    ((uint8_t)(((f) & Z80_CF) | z80_sz[(r)] | Z80_IF((r) == 0x80, Z80_VF) | Z80_IF(((r) & 0x0f) == 0, Z80_HF)))
#define Z80_DEC8_F(f, v, r)                                                                  \
    ((uint8_t)(((f) & Z80_CF) | Z80_NF | z80_sz[(r)] | Z80_IF((v) == 0x80, Z80_VF) |         \
               Z80_IF(((v) & 0x0f) == 0, Z80_HF)))

/* a + v + carry = r, a - v - carry = r (a, v bytes; r unsigned, unmasked). */
#define Z80_ADD8_F(a, v, r)                                                                  \
    ((uint8_t)(z80_sz[(r) & 0xff] | (((r) >> 8) & Z80_CF) | (((a) ^ (v) ^ (r)) & Z80_HF) |   \
               (((((a) ^ ~(unsigned)(v)) & ((a) ^ (r))) & 0x80) >> 5)))
#define Z80_SUB8_F(a, v, r)                                                                  \
    ((uint8_t)(z80_sz[(r) & 0xff] | Z80_NF | (((r) >> 8) & Z80_CF) | (((a) ^ (v) ^ (r)) & Z80_HF) | \
               (((((a) ^ (v)) & ((a) ^ (r))) & 0x80) >> 5)))
/* CP: X and Y come from the operand, not the difference. */
#define Z80_CP8_F(a, v, r) ((uint8_t)((Z80_SUB8_F(a, v, r) & ~(Z80_XF | Z80_YF)) | ((v) & (Z80_XF | Z80_YF))))
/* r: the new accumulator */
#define Z80_AND8_F(r) ((uint8_t)(z80_szp[(r)] | Z80_HF))
#define Z80_LOGIC8_F(r) (z80_szp[(r)])

/* ADD HL,rr: a + b = r (unmasked). */
#define Z80_ADD16_F(f, a, b, r)                                                              \
    ((uint8_t)(((f) & (Z80_SF | Z80_ZF | Z80_VF)) | ((((a) ^ (b) ^ (r)) >> 8) & Z80_HF) |    \
               (((r) >> 16) & Z80_CF) | (((r) >> 8) & (Z80_XF | Z80_YF))))

/* The four rotates of a byte v (cf: the carry flag, 0 or 1). */
#define Z80_RLC_R(v) ((uint8_t)((v) << 1 | (v) >> 7))
#define Z80_RRC_R(v) ((uint8_t)((v) >> 1 | (v) << 7))
#define Z80_RL_R(v, cf) ((uint8_t)((v) << 1 | (cf)))
#define Z80_RR_R(v, cf) ((uint8_t)((v) >> 1 | (cf) << 7))
/* SLA SRA SLL SRL */
#define Z80_SLA_R(v) ((uint8_t)((v) << 1))
#define Z80_SRA_R(v) ((uint8_t)((v) >> 1 | ((v) & 0x80)))
#define Z80_SLL_R(v) ((uint8_t)((v) << 1 | 1))
#define Z80_SRL_R(v) ((uint8_t)((v) >> 1))

/* RLCA RRCA RLA RRA: r the new accumulator, carry the bit shifted out. */
#define Z80_ROT_A_F(f, r, carry) \
    ((uint8_t)(((f) & (Z80_SF | Z80_ZF | Z80_PF)) | ((r) & (Z80_XF | Z80_YF)) | (carry)))

/* BIT n: v the tested byte, xy the source of X and Y (the register, or
   the high byte of WZ or of the address for memory operands). */
#define Z80_BIT_F(f, n, v, xy)                                                               \
    ((uint8_t)(((f) & Z80_CF) | Z80_HF | ((xy) & (Z80_XF | Z80_YF)) |                         \
               (((v) & (1u << (n))) ? Z80_IF((n) == 7, Z80_SF) : (unsigned)(Z80_ZF | Z80_PF))))

/* LDI/LDD: bc after the step, n the byte moved plus A. */
#define Z80_LDX_F(f, bc, n)                                                                  \
    ((uint8_t)(((f) & (Z80_SF | Z80_ZF | Z80_CF)) | Z80_IF((bc), Z80_PF) | ((n) & Z80_XF) |  \
               (((n) << 4) & Z80_YF)))
/* CPI/CPD: r = A - byte (a byte), h its half borrow, n = r - (h ? 1 : 0). */
#define Z80_CPX_F(f, r, h, bc, n)                                                            \
    ((uint8_t)(((f) & Z80_CF) | Z80_NF | (z80_sz[(r)] & (Z80_SF | Z80_ZF)) | (h) |           \
               Z80_IF((bc), Z80_PF) | ((n) & Z80_XF) | (((n) << 4) & Z80_YF)))

/* RRD/RLD and IN r,(C): the new byte with C kept. */
#define Z80_SZP_KEEP_C_F(f, r) ((uint8_t)(((f) & Z80_CF) | z80_szp[(r)]))

/* Conditions NZ Z NC C PO PE P M (y = 0..7) as the flag bit and its sense. */
#define Z80_COND_MASK(y) ((y) < 2 ? Z80_ZF : (y) < 4 ? Z80_CF : (y) < 6 ? Z80_PF : Z80_SF)
#define Z80_COND(f, y) ((((f) & Z80_COND_MASK(y)) != 0) == (((y) & 1) != 0))

/* ---- bus ---- */

static inline uint8_t z80_rd8(const z80_regs* c, uint16_t addr) {
    const uint8_t* p = c->bus->rd[addr >> 8];
    return p ? p[addr & 0xff] : c->bus->read(c->bus->ctx, addr);
}

/* A callback write may switch banks, so it counts as a code change. */
static inline void z80_wr8(z80_regs* c, uint16_t addr, uint8_t v) {
    uint8_t* p = c->bus->wr[addr >> 8];
    if (p) {
        p[addr & 0xff] = v;
    } else {
        c->bus->epoch++;
        c->bus->write(c->bus->ctx, addr, v);
    }
}

static inline uint16_t z80_rd16(const z80_regs* c, uint16_t addr) {
    uint8_t lo = z80_rd8(c, addr);
    uint8_t hi = z80_rd8(c, (uint16_t)(addr + 1));
    return (uint16_t)(hi << 8 | lo);
}

static inline void z80_wr16(z80_regs* c, uint16_t addr, uint16_t v) {
    z80_wr8(c, addr, (uint8_t)v);
    z80_wr8(c, (uint16_t)(addr + 1), (uint8_t)(v >> 8));
}

static inline uint8_t z80_in8(const z80_regs* c, uint16_t port) {
    return c->bus->in(c->bus->ctx, port);
}

static inline void z80_out8(const z80_regs* c, uint16_t port, uint8_t v) {
    c->bus->out(c->bus->ctx, port, v);
}

static inline void z80_push16(z80_regs* c, uint16_t v) {
    c->sp = (uint16_t)(c->sp - 1);
    z80_wr8(c, c->sp, (uint8_t)(v >> 8));
    c->sp = (uint16_t)(c->sp - 1);
    z80_wr8(c, c->sp, (uint8_t)v);
}

static inline uint16_t z80_pop16(z80_regs* c) {
    uint8_t lo = z80_rd8(c, c->sp);
    uint8_t hi;
    c->sp = (uint16_t)(c->sp + 1);
    hi = z80_rd8(c, c->sp);
    c->sp = (uint16_t)(c->sp + 1);
    return (uint16_t)(hi << 8 | lo);
}

static inline void z80_inc_r(z80_regs* c, int n) {
    c->r = Z80_INC_R_TO(c->r, n);
}

/* ---- register pairs ---- */

static inline uint16_t z80_af(const z80_regs* c) { return (uint16_t)(c->a << 8 | c->f); }
static inline uint16_t z80_bc(const z80_regs* c) { return (uint16_t)(c->b << 8 | c->c); }
static inline uint16_t z80_de(const z80_regs* c) { return (uint16_t)(c->d << 8 | c->e); }
static inline uint16_t z80_hl(const z80_regs* c) { return (uint16_t)(c->h << 8 | c->l); }
static inline uint16_t z80_ix(const z80_regs* c) { return (uint16_t)(c->ixh << 8 | c->ixl); }
static inline uint16_t z80_iy(const z80_regs* c) { return (uint16_t)(c->iyh << 8 | c->iyl); }

static inline void z80_set_af(z80_regs* c, uint16_t v) { c->a = (uint8_t)(v >> 8); c->f = (uint8_t)v; }
static inline void z80_set_bc(z80_regs* c, uint16_t v) { c->b = (uint8_t)(v >> 8); c->c = (uint8_t)v; }
static inline void z80_set_de(z80_regs* c, uint16_t v) { c->d = (uint8_t)(v >> 8); c->e = (uint8_t)v; }
static inline void z80_set_hl(z80_regs* c, uint16_t v) { c->h = (uint8_t)(v >> 8); c->l = (uint8_t)v; }
static inline void z80_set_ix(z80_regs* c, uint16_t v) { c->ixh = (uint8_t)(v >> 8); c->ixl = (uint8_t)v; }
static inline void z80_set_iy(z80_regs* c, uint16_t v) { c->iyh = (uint8_t)(v >> 8); c->iyl = (uint8_t)v; }

/* ---- 8-bit arithmetic ---- */

static inline uint8_t z80_inc8(z80_regs* c, uint8_t v) {
    uint8_t r = (uint8_t)(v + 1);
    c->f = Z80_INC8_F(c->f, r);
    return r;
}

static inline uint8_t z80_dec8(z80_regs* c, uint8_t v) {
    uint8_t r = (uint8_t)(v - 1);
    c->f = Z80_DEC8_F(c->f, v, r);
    return r;
}

static inline void z80_add8(z80_regs* c, uint8_t v, int carry) {
    unsigned a = c->a;
    unsigned r = a + v + (unsigned)carry;
    c->f = Z80_ADD8_F(a, v, r);
    c->a = (uint8_t)r;
}

static inline unsigned z80_sub_flags_(z80_regs* c, uint8_t v, int carry) {
    unsigned a = c->a;
    unsigned r = a - v - (unsigned)carry;
    c->f = Z80_SUB8_F(a, v, r);
    return r;
}

static inline void z80_sub8(z80_regs* c, uint8_t v, int carry) {
    c->a = (uint8_t)z80_sub_flags_(c, v, carry);
}

/* X and Y come from the operand, not the difference. */
static inline void z80_cp8(z80_regs* c, uint8_t v) {
    unsigned a = c->a;
    unsigned r = a - v;
    c->f = Z80_CP8_F(a, v, r);
}

static inline void z80_and8(z80_regs* c, uint8_t v) {
    c->a = (uint8_t)(c->a & v);
    c->f = Z80_AND8_F(c->a);
}

static inline void z80_xor8(z80_regs* c, uint8_t v) {
    c->a = (uint8_t)(c->a ^ v);
    c->f = Z80_LOGIC8_F(c->a);
}

static inline void z80_or8(z80_regs* c, uint8_t v) {
    c->a = (uint8_t)(c->a | v);
    c->f = Z80_LOGIC8_F(c->a);
}

static inline void z80_alu(z80_regs* c, int op, uint8_t v) {
    switch (op & 7) {
    case 0: z80_add8(c, v, 0); break;
    case 1: z80_add8(c, v, c->f & Z80_CF); break;
    case 2: z80_sub8(c, v, 0); break;
    case 3: z80_sub8(c, v, c->f & Z80_CF); break;
    case 4: z80_and8(c, v); break;
    case 5: z80_xor8(c, v); break;
    case 6: z80_or8(c, v); break;
    default: z80_cp8(c, v); break;
    }
}

/* ---- 16-bit arithmetic ---- */

static inline uint16_t z80_add16(z80_regs* c, uint16_t a, uint16_t b) {
    unsigned r = (unsigned)a + b;
    c->wz = (uint16_t)(a + 1);
    c->f = Z80_ADD16_F(c->f, a, b, r);
    return (uint16_t)r;
}

static inline uint16_t z80_adc16(z80_regs* c, uint16_t a, uint16_t b) {
    unsigned r = (unsigned)a + b + (unsigned)(c->f & Z80_CF);
    c->wz = (uint16_t)(a + 1);
    c->f = (uint8_t)(((r >> 8) & (Z80_SF | Z80_XF | Z80_YF)) | Z80_IF((r & 0xffff) == 0, Z80_ZF) |
                     (((a ^ b ^ r) >> 8) & Z80_HF) | ((r >> 16) & Z80_CF) |
                     ((((a ^ ~(unsigned)b) & (a ^ r)) & 0x8000) >> 13));
    return (uint16_t)r;
}

static inline uint16_t z80_sbc16(z80_regs* c, uint16_t a, uint16_t b) {
    unsigned r = (unsigned)a - b - (unsigned)(c->f & Z80_CF);
    c->wz = (uint16_t)(a + 1);
    c->f = (uint8_t)(((r >> 8) & (Z80_SF | Z80_XF | Z80_YF)) | Z80_IF((r & 0xffff) == 0, Z80_ZF) |
                     Z80_NF | (((a ^ b ^ r) >> 8) & Z80_HF) | ((r >> 16) & Z80_CF) |
                     ((((a ^ b) & (a ^ r)) & 0x8000) >> 13));
    return (uint16_t)r;
}

/* ---- accumulator ---- */

static inline void z80_rot_a_(z80_regs* c, unsigned a, unsigned carry) {
    c->a = (uint8_t)a;
    c->f = Z80_ROT_A_F(c->f, c->a, carry);
}

static inline void z80_rlca(z80_regs* c) { z80_rot_a_(c, Z80_RLC_R(c->a), (unsigned)(c->a >> 7)); }
static inline void z80_rrca(z80_regs* c) { z80_rot_a_(c, Z80_RRC_R(c->a), (unsigned)(c->a & 1)); }
static inline void z80_rla(z80_regs* c) { z80_rot_a_(c, Z80_RL_R(c->a, c->f & Z80_CF), (unsigned)(c->a >> 7)); }
static inline void z80_rra(z80_regs* c) { z80_rot_a_(c, Z80_RR_R(c->a, c->f & Z80_CF), (unsigned)(c->a & 1)); }

static inline void z80_daa(z80_regs* c) {
    unsigned a = c->a;
    unsigned corr = 0;
    unsigned carry = c->f & Z80_CF;
    unsigned h;
    if ((c->f & Z80_HF) || (a & 0x0f) > 9) corr = 0x06;
    if (carry || a > 0x99) {
        corr |= 0x60;
        carry = Z80_CF;
    }
    if (c->f & Z80_NF) {
        h = Z80_IF((c->f & Z80_HF) && (a & 0x0f) < 6, Z80_HF);
        a -= corr;
    } else {
        h = Z80_IF((a & 0x0f) > 9, Z80_HF);
        a += corr;
    }
    c->a = (uint8_t)a;
    c->f = (uint8_t)(z80_szp[c->a] | (c->f & Z80_NF) | carry | h);
}

static inline void z80_cpl(z80_regs* c) {
    c->a = (uint8_t)~c->a;
    c->f = (uint8_t)((c->f & (Z80_SF | Z80_ZF | Z80_PF | Z80_CF)) | Z80_HF | Z80_NF |
                     (c->a & (Z80_XF | Z80_YF)));
}

static inline void z80_neg(z80_regs* c) {
    uint8_t v = c->a;
    c->a = 0;
    z80_sub8(c, v, 0);
}

static inline void z80_scf(z80_regs* c) {
    c->f = (uint8_t)((c->f & (Z80_SF | Z80_ZF | Z80_PF)) | Z80_CF | ((c->f | c->a) & (Z80_XF | Z80_YF)));
}

static inline void z80_ccf(z80_regs* c) {
    c->f = (uint8_t)((c->f & (Z80_SF | Z80_ZF | Z80_PF)) | ((c->f & Z80_CF) ? Z80_HF : Z80_CF) |
                     ((c->f | c->a) & (Z80_XF | Z80_YF)));
}

/* ---- rotates, shifts, bits ---- */

static inline uint8_t z80_rot(z80_regs* c, int op, uint8_t v) {
    unsigned r, cf;
    switch (op & 7) {
    case 0: r = Z80_RLC_R(v); cf = (unsigned)(v >> 7); break;
    case 1: r = Z80_RRC_R(v); cf = (unsigned)(v & 1); break;
    case 2: r = Z80_RL_R(v, c->f & Z80_CF); cf = (unsigned)(v >> 7); break;
    case 3: r = Z80_RR_R(v, c->f & Z80_CF); cf = (unsigned)(v & 1); break;
    case 4: r = Z80_SLA_R(v); cf = (unsigned)(v >> 7); break;
    case 5: r = Z80_SRA_R(v); cf = (unsigned)(v & 1); break;
    case 6: r = Z80_SLL_R(v); cf = (unsigned)(v >> 7); break;
    default: r = Z80_SRL_R(v); cf = (unsigned)(v & 1); break;
    }
    r &= 0xff;
    c->f = (uint8_t)(z80_szp[r] | cf);
    return (uint8_t)r;
}

/* xy: the tested register, or the high byte of WZ for memory operands. */
static inline void z80_bit(z80_regs* c, int n, uint8_t v, uint8_t xy) {
    c->f = Z80_BIT_F(c->f, n, v, xy);
}

/* ---- ED group ---- */

static inline void z80_in_flags(z80_regs* c, uint8_t v) {
    c->f = Z80_SZP_KEEP_C_F(c->f, v);
}

/* k: the value plus the adjusted C (input) or L (output). B is already stepped. */
static inline void z80_block_io_flags(z80_regs* c, uint8_t v, unsigned k) {
    c->f = (uint8_t)(z80_sz[c->b] | ((v & 0x80) >> 6) | Z80_IF(k > 0xff, (Z80_HF | Z80_CF)) |
                     (z80_szp[(uint8_t)((k & 7) ^ c->b)] & Z80_PF));
}

static inline int z80_ldx(z80_regs* c, int step) {
    uint16_t hl = z80_hl(c), de = z80_de(c), bc;
    uint8_t v = z80_rd8(c, hl);
    unsigned n;
    z80_wr8(c, de, v);
    z80_set_hl(c, (uint16_t)(hl + step));
    z80_set_de(c, (uint16_t)(de + step));
    bc = (uint16_t)(z80_bc(c) - 1);
    z80_set_bc(c, bc);
    n = (unsigned)(v + c->a);
    c->f = Z80_LDX_F(c->f, bc, n);
    return bc != 0;
}

static inline int z80_cpx(z80_regs* c, int step) {
    uint16_t hl = z80_hl(c), bc;
    uint8_t v = z80_rd8(c, hl);
    uint8_t r = (uint8_t)(c->a - v);
    unsigned h = (unsigned)((c->a ^ v ^ r) & Z80_HF);
    unsigned n = (unsigned)(r - (h ? 1 : 0));
    z80_set_hl(c, (uint16_t)(hl + step));
    bc = (uint16_t)(z80_bc(c) - 1);
    z80_set_bc(c, bc);
    c->wz = (uint16_t)(c->wz + step);
    c->f = Z80_CPX_F(c->f, r, h, bc, n);
    return bc != 0 && r != 0;
}

static inline void z80_rrd(z80_regs* c) {
    uint16_t hl = z80_hl(c);
    uint8_t v = z80_rd8(c, hl);
    z80_wr8(c, hl, (uint8_t)(c->a << 4 | v >> 4));
    c->a = (uint8_t)((c->a & 0xf0) | (v & 0x0f));
    c->f = Z80_SZP_KEEP_C_F(c->f, c->a);
    c->wz = (uint16_t)(hl + 1);
}

static inline void z80_rld(z80_regs* c) {
    uint16_t hl = z80_hl(c);
    uint8_t v = z80_rd8(c, hl);
    z80_wr8(c, hl, (uint8_t)(v << 4 | (c->a & 0x0f)));
    c->a = (uint8_t)((c->a & 0xf0) | (v >> 4));
    c->f = Z80_SZP_KEEP_C_F(c->f, c->a);
    c->wz = (uint16_t)(hl + 1);
}

static inline void z80_ld_a_ir(z80_regs* c, uint8_t v) {
    c->a = v;
    c->f = (uint8_t)((c->f & Z80_CF) | z80_sz[v] | Z80_IF(c->iff2, Z80_PF));
}

/* Returns the word that was on the stack; the caller stores it in the pair. */
static inline uint16_t z80_ex_sp(z80_regs* c, uint16_t reg) {
    uint16_t w = z80_rd16(c, c->sp);
    z80_wr8(c, (uint16_t)(c->sp + 1), (uint8_t)(reg >> 8));
    z80_wr8(c, c->sp, (uint8_t)reg);
    c->wz = w;
    return w;
}

/* ---- conditions: NZ, Z, NC, C, PO, PE, P, M ---- */

static inline int z80_cond(const z80_regs* c, int y) {
    return Z80_COND(c->f, y & 7);
}

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_Z80_SEM_H */
