/* 65C816 instruction semantics: the one definition shared by the interpreter
   and by recompiled code, which embeds this exact text. Plain C99; every
   narrowing is an explicit cast, and nothing needs memset or memmove.

   Each bus cycle is one callback: read or write for a memory cycle, io for an
   internal one; on a bus with pages, plain memory and internal cycles whose
   time fits in its window need none. The bus charges the time; the processor
   counts instructions. */
#ifndef KORVANE_W65816_SEM_H
#define KORVANE_W65816_SEM_H

#ifdef KORVANE_SEM_NO_STDINT
typedef unsigned char uint8_t;
typedef signed char int8_t;
typedef unsigned short uint16_t;
typedef unsigned int uint32_t;
typedef int int32_t;
typedef unsigned long long uint64_t;
#else
#include <stdint.h>
#endif

/* flag when cond holds, else 0 (also keeps C++ from mixing enum and int) */
#define W65_IF(cond, flag) ((cond) ? (unsigned)(flag) : 0u)

/* Marks a direct-page or stack address: its following bytes wrap within
   bank 0 instead of carrying into the next bank. Never reaches the bus. */
#define W65_WRAP 0x1000000u

#ifdef __cplusplus
extern "C" {
#endif

enum {
    W65_C = 0x01,
    W65_Z = 0x02,
    W65_I = 0x04,
    W65_D = 0x08,
    W65_X = 0x10, /* emulation mode: B in a pushed P */
    W65_M = 0x20,
    W65_V = 0x40,
    W65_N = 0x80
};

/* One 8 KiB page of the 24-bit space as the bus maps it for plain memory:
   where its bytes are and what an access costs. A page without data (I/O,
   open bus, an image that wraps inside it) is the bus's calls' own. */
typedef struct w65816_page {
    uint8_t* data;
    int32_t cost;
    /* Work RAM: a write lands in data; elsewhere it goes to the bus. */
    int32_t writable;
} w65816_page;

#define W65_PAGE_SHIFT 13
#define W65_PAGE_MASK 0x1fffu

/* For a bus that lets the processor keep time by itself: recompiled code
   adds the time of internal cycles and code fetches to `pending` (and, on a
   bus with pages, so does the interpreter for what the pages serve), and
   the bus's next timed call takes it first. That call sets `window`. */
typedef struct w65816_timing {
    int32_t pending;
    /* Time that may pass from now with nothing but the processor noticing:
       no event, no interrupt, no end of the slice. */
    int32_t window;
    /* One internal cycle; one code byte in banks $00-$7F and $80-$FF. */
    int32_t io;
    int32_t code[2];
    /* Where the bus keeps the value last on the data bus. */
    uint8_t* open_bus;
} w65816_timing;

typedef struct w65816_bus {
    void* ctx;
    uint8_t (*read)(void* ctx, uint32_t addr);
    void (*write)(void* ctx, uint32_t addr, uint8_t value);
    void (*io)(void* ctx);
    /* Recompiled code only: count code bytes from addr on (wrapping in the
       bank) whose values it already knows, the last being `last`. */
    void (*fetch)(void* ctx, uint32_t addr, uint32_t count, uint8_t last);
    /* Recompiled code only, and only on a bus with timing: the pending time
       passes first, then the access as read or write; idle lets the pending
       time pass alone (none: it only brings the window up to date). */
    uint8_t (*read_after)(void* ctx, uint32_t addr);
    void (*write_after)(void* ctx, uint32_t addr, uint8_t value);
    void (*idle)(void* ctx);
    w65816_timing* timing;
    /* Null, or the 2048 pages as the bus maps them now; then the bus has
       timing and each of its calls takes the pending time first. An access
       to a page with data, or an internal cycle, whose time fits in the
       window needs no call: its time goes to pending, a byte to the open
       bus. */
    const w65816_page* pages;
} w65816_bus;

typedef struct w65816_regs {
    uint64_t instructions;
    w65816_bus* bus;
    uint16_t a, x, y, s, d, pc;
    uint8_t pb, db, p, e;
    uint8_t stopped;
    uint8_t waiting;
    uint8_t nmi_pending;
    uint8_t irq_line;
} w65816_regs;

/* One of the read-modify-write operations, for w65_rmw. */
typedef uint16_t (*w65_rmw_op)(w65816_regs* r, uint16_t v, int wide);

/* ---- bus ---- */

static inline uint8_t w65_rd(const w65816_regs* r, uint32_t a) {
    const w65816_bus* b = r->bus;
    a &= 0xffffffu;
    if (b->pages) {
        const w65816_page* pg = &b->pages[a >> W65_PAGE_SHIFT];
        w65816_timing* t = b->timing;
        if (pg->data && t->pending + pg->cost <= t->window) {
            t->pending += pg->cost;
            return *t->open_bus = pg->data[a & W65_PAGE_MASK];
        }
    }
    return b->read(b->ctx, a);
}

static inline void w65_wr(const w65816_regs* r, uint32_t a, uint8_t v) {
    const w65816_bus* b = r->bus;
    a &= 0xffffffu;
    if (b->pages) {
        const w65816_page* pg = &b->pages[a >> W65_PAGE_SHIFT];
        w65816_timing* t = b->timing;
        if (pg->writable && t->pending + pg->cost <= t->window) {
            t->pending += pg->cost;
            *t->open_bus = v;
            pg->data[a & W65_PAGE_MASK] = v;
            return;
        }
    }
    b->write(b->ctx, a, v);
}

static inline void w65_io(const w65816_regs* r) {
    const w65816_bus* b = r->bus;
    if (b->pages && b->timing->pending + b->timing->io <= b->timing->window) {
        b->timing->pending += b->timing->io;
        return;
    }
    b->io(b->ctx);
}

static inline uint32_t w65_next(uint32_t ea) {
    if (ea & W65_WRAP) return (ea & 0x1ff0000u) | ((ea + 1) & 0xffffu);
    return (ea + 1) & 0xffffffu;
}

static inline int w65_m8(const w65816_regs* r) { return r->e || (r->p & W65_M); }
static inline int w65_x8(const w65816_regs* r) { return r->e || (r->p & W65_X); }

static inline uint8_t w65_fetch(w65816_regs* r) {
    uint8_t v = w65_rd(r, (uint32_t)r->pb << 16 | r->pc);
    r->pc = (uint16_t)(r->pc + 1);
    return v;
}

static inline uint16_t w65_fetch16(w65816_regs* r) {
    uint8_t lo = w65_fetch(r);
    uint8_t hi = w65_fetch(r);
    return (uint16_t)(hi << 8 | lo);
}

static inline uint16_t w65_read_w(const w65816_regs* r, uint32_t ea, int wide) {
    uint8_t lo = w65_rd(r, ea);
    if (!wide) return lo;
    return (uint16_t)(w65_rd(r, w65_next(ea)) << 8 | lo);
}

static inline void w65_write_w(const w65816_regs* r, uint32_t ea, uint16_t v, int wide) {
    w65_wr(r, ea, (uint8_t)v);
    if (wide) w65_wr(r, w65_next(ea), (uint8_t)(v >> 8));
}

/* Read-modify-write stores the high byte first. */
static inline void w65_write_rmw(const w65816_regs* r, uint32_t ea, uint16_t v, int wide) {
    if (wide) w65_wr(r, w65_next(ea), (uint8_t)(v >> 8));
    w65_wr(r, ea, (uint8_t)v);
}

/* ---- stack (bank 0; page 1 in emulation mode unless long) ---- */

static inline void w65_push(w65816_regs* r, uint8_t v) {
    w65_wr(r, r->s, v);
    r->s = r->e ? (uint16_t)(0x100 | ((r->s - 1) & 0xff)) : (uint16_t)(r->s - 1);
}

static inline uint8_t w65_pull(w65816_regs* r) {
    r->s = r->e ? (uint16_t)(0x100 | ((r->s + 1) & 0xff)) : (uint16_t)(r->s + 1);
    return w65_rd(r, r->s);
}

static inline void w65_push16(w65816_regs* r, uint16_t v) {
    w65_push(r, (uint8_t)(v >> 8));
    w65_push(r, (uint8_t)v);
}

static inline uint16_t w65_pull16(w65816_regs* r) {
    uint8_t lo = w65_pull(r);
    uint8_t hi = w65_pull(r);
    return (uint16_t)(hi << 8 | lo);
}

static inline void w65_push_long(w65816_regs* r, uint8_t v) {
    w65_wr(r, r->s, v);
    r->s = (uint16_t)(r->s - 1);
}

static inline uint8_t w65_pull_long(w65816_regs* r) {
    r->s = (uint16_t)(r->s + 1);
    return w65_rd(r, r->s);
}

static inline void w65_push16_long(w65816_regs* r, uint16_t v) {
    w65_push_long(r, (uint8_t)(v >> 8));
    w65_push_long(r, (uint8_t)v);
}

static inline uint16_t w65_pull16_long(w65816_regs* r) {
    uint8_t lo = w65_pull_long(r);
    uint8_t hi = w65_pull_long(r);
    return (uint16_t)(hi << 8 | lo);
}

/* ---- flag rules ----
   Plain expressions on P for a width known where they are written: the
   interpreter's functions below use them, and recompiled code writes them
   out with the width and operands as constants (TinyCC inlines nothing). */

/* Written without ?: or &&, which TinyCC turns into jumps, and without
   macros inside macros, which its preprocessor is slow to expand.
   Z (0x02) of a value v at a width is ((v & mask) - 1) >> width & 2. */
/* N and Z of a result v. */
#define W65_NZ8(p, v) ((uint8_t)(((p) & 0x7du) | ((v) & 0x80u) | (((((unsigned)(v) & 0xffu) - 1u) >> 8) & 2u)))
#define W65_NZ16(p, v) \
    ((uint8_t)(((p) & 0x7du) | (((v) >> 8) & 0x80u) | (((((unsigned)(v) & 0xffffu) - 1u) >> 16) & 2u)))
/* C from a carry out of 0 or 1. */
#define W65_SETC(p, c) ((uint8_t)(((p) & 0xfeu) | (c)))
/* Z alone, from the bits that TSB, TRB and BIT # test (at most 16). */
#define W65_TESTZ(p, bits) ((uint8_t)(((p) & 0xfdu) | (((((unsigned)(bits) & 0xffffu) - 1u) >> 16) & 2u)))
/* CMP CPX CPY of a register and an operand, both unsigned at the width. */
#define W65_CMP8(p, a, b)                                                                                \
    ((uint8_t)(((p) & 0x7cu) | (((a) - (b)) & 0x80u) | ((((((a) - (b)) & 0xffu) - 1u) >> 8) & 2u) | \
               ((a) >= (b))))
#define W65_CMP16(p, a, b)                                                                                     \
    ((uint8_t)(((p) & 0x7cu) | ((((a) - (b)) >> 8) & 0x80u) | ((((((a) - (b)) & 0xffffu) - 1u) >> 16) & 2u) | \
               ((a) >= (b))))
/* BIT from memory: Z from A AND v, N and V from the operand's top bits. */
#define W65_BIT8(p, a, v) \
    ((uint8_t)(((p) & 0x3du) | (((((unsigned)(a) & (v) & 0xffu) - 1u) >> 8) & 2u) | ((v) & 0xc0u)))
#define W65_BIT16(p, a, v) \
    ((uint8_t)(((p) & 0x3du) | (((((unsigned)(a) & (v) & 0xffffu) - 1u) >> 16) & 2u) | (((v) >> 8) & 0xc0u)))
/* Binary addition a + d + carry = s at the width: C V N Z (SBC adds the
   inverted operand). V is the sign bit of ~(a ^ d) & (a ^ s), moved to bit 6. */
#define W65_ADD8(p, a, d, s)                                                                          \
    ((uint8_t)(((p) & 0x3cu) | (((s) >> 8) & 1u) | (((~((a) ^ (d)) & ((a) ^ (s))) >> 1) & 0x40u) | \
               ((s) & 0x80u) | (((((s) & 0xffu) - 1u) >> 8) & 2u)))
#define W65_ADD16(p, a, d, s)                                                                          \
    ((uint8_t)(((p) & 0x3cu) | (((s) >> 16) & 1u) | (((~((a) ^ (d)) & ((a) ^ (s))) >> 9) & 0x40u) | \
               (((s) >> 8) & 0x80u) | (((((s) & 0xffffu) - 1u) >> 16) & 2u)))
/* Shifts and rotates of v at the width whose sign bit is top (0x80 or
   0x8000); c is the carry in, 0 or 1. The carry out: */
#define W65_OUT_LEFT(v, top) (((unsigned)(v) & (top)) != 0u)
#define W65_OUT_RIGHT(v) ((unsigned)(v) & 1u)
#define W65_ASL(v, top) (((unsigned)(v) << 1) & ((top) * 2u - 1u))
#define W65_LSR(v, top) (((unsigned)(v) & ((top) * 2u - 1u)) >> 1)
#define W65_ROL(v, c, top) ((((unsigned)(v) << 1) & ((top) * 2u - 1u)) | (c))
#define W65_ROR(v, c, top) ((((unsigned)(v) & ((top) * 2u - 1u)) >> 1) | (c) * (top))

/* ---- widths ---- */

static inline void w65_nz(w65816_regs* r, uint16_t v, int wide) {
    r->p = wide ? W65_NZ16(r->p, (unsigned)v) : W65_NZ8(r->p, (unsigned)v);
}

static inline void w65_fix_mode(w65816_regs* r) {
    if (r->e) {
        r->p = (uint8_t)(r->p | W65_M | W65_X);
        r->s = (uint16_t)(0x100 | (r->s & 0xff));
    }
    if (r->p & W65_X) {
        r->x = (uint16_t)(r->x & 0xff);
        r->y = (uint16_t)(r->y & 0xff);
    }
}

static inline uint16_t w65_acc(const w65816_regs* r) {
    return w65_m8(r) ? (uint16_t)(r->a & 0xff) : r->a;
}

static inline void w65_set_acc(w65816_regs* r, uint16_t v) {
    r->a = w65_m8(r) ? (uint16_t)((r->a & 0xff00) | (v & 0xff)) : v;
}

static inline void w65_set_index(w65816_regs* r, uint16_t* reg, uint16_t v) {
    *reg = w65_x8(r) ? (uint16_t)(v & 0xff) : v;
}

/* ---- addressing modes: each returns the effective address ---- */

static inline void w65_dp_penalty(const w65816_regs* r) {
    if (r->d & 0xff) w65_io(r);
}

/* o: the offset with any index already added. */
static inline uint32_t w65_dp_addr(const w65816_regs* r, uint16_t o) {
    if (r->e && (r->d & 0xff) == 0) return W65_WRAP | (r->d & 0xff00u) | (o & 0xffu);
    return W65_WRAP | ((unsigned)(r->d + o) & 0xffffu);
}

static inline uint32_t w65_am_dp(w65816_regs* r) {
    uint8_t o = w65_fetch(r);
    w65_dp_penalty(r);
    return w65_dp_addr(r, o);
}

static inline uint32_t w65_am_dpx(w65816_regs* r) {
    uint8_t o = w65_fetch(r);
    w65_dp_penalty(r);
    w65_io(r);
    return w65_dp_addr(r, (uint16_t)(o + r->x));
}

static inline uint32_t w65_am_dpy(w65816_regs* r) {
    uint8_t o = w65_fetch(r);
    w65_dp_penalty(r);
    w65_io(r);
    return w65_dp_addr(r, (uint16_t)(o + r->y));
}

/* The 6502 page wrap applies only to an emulation-mode page-aligned D. */
static inline uint16_t w65_dp_ptr(const w65816_regs* r, uint32_t at) {
    uint8_t lo = w65_rd(r, at);
    uint32_t next = (r->e && (r->d & 0xff) == 0) ? ((at & ~0xffu) | ((at + 1) & 0xffu)) : w65_next(at);
    return (uint16_t)(w65_rd(r, next) << 8 | lo);
}

static inline uint32_t w65_am_dpind(w65816_regs* r) {
    uint32_t at = w65_am_dp(r);
    return (uint32_t)r->db << 16 | w65_dp_ptr(r, at);
}

static inline uint32_t w65_am_dpxind(w65816_regs* r) {
    uint32_t at = w65_am_dpx(r);
    return (uint32_t)r->db << 16 | w65_dp_ptr(r, at);
}

static inline uint32_t w65_am_dpindy(w65816_regs* r, int write) {
    uint32_t at = w65_am_dp(r);
    uint32_t base = (uint32_t)r->db << 16 | w65_dp_ptr(r, at);
    uint32_t ea = (base + r->y) & 0xffffffu;
    if (write || !w65_x8(r) || ((base ^ ea) & 0xff00u)) w65_io(r);
    return ea;
}

static inline uint32_t w65_dp_long_ptr(const w65816_regs* r, uint32_t at) {
    uint32_t mid = w65_next(at);
    uint8_t lo = w65_rd(r, at);
    uint8_t hi = w65_rd(r, mid);
    uint8_t bank = w65_rd(r, w65_next(mid));
    return (uint32_t)bank << 16 | (uint32_t)hi << 8 | lo;
}

static inline uint32_t w65_am_dplong(w65816_regs* r) {
    uint8_t o = w65_fetch(r);
    w65_dp_penalty(r);
    return w65_dp_long_ptr(r, W65_WRAP | ((unsigned)(r->d + o) & 0xffffu));
}

static inline uint32_t w65_am_dplongy(w65816_regs* r) {
    return (w65_am_dplong(r) + r->y) & 0xffffffu;
}

static inline uint32_t w65_am_abs(w65816_regs* r) {
    uint16_t o = w65_fetch16(r);
    return (uint32_t)r->db << 16 | o;
}

static inline uint32_t w65_am_absi(w65816_regs* r, uint16_t index, int write) {
    uint32_t base = w65_am_abs(r);
    uint32_t ea = (base + index) & 0xffffffu;
    if (write || !w65_x8(r) || ((base ^ ea) & 0xff00u)) w65_io(r);
    return ea;
}

static inline uint32_t w65_am_long(w65816_regs* r) {
    uint8_t lo = w65_fetch(r);
    uint8_t hi = w65_fetch(r);
    uint8_t bank = w65_fetch(r);
    return (uint32_t)bank << 16 | (uint32_t)hi << 8 | lo;
}

static inline uint32_t w65_am_longx(w65816_regs* r) {
    return (w65_am_long(r) + r->x) & 0xffffffu;
}

static inline uint32_t w65_am_sr(w65816_regs* r) {
    uint8_t o = w65_fetch(r);
    w65_io(r);
    return W65_WRAP | ((unsigned)(r->s + o) & 0xffffu);
}

static inline uint32_t w65_am_sriy(w65816_regs* r) {
    uint32_t at = w65_am_sr(r);
    uint8_t lo = w65_rd(r, at);
    uint8_t hi = w65_rd(r, w65_next(at));
    w65_io(r);
    return (((uint32_t)r->db << 16 | (uint32_t)hi << 8 | lo) + r->y) & 0xffffffu;
}

/* ---- accumulator operations ---- */

static inline void w65_lda(w65816_regs* r, uint16_t v) {
    w65_set_acc(r, v);
    w65_nz(r, w65_acc(r), !w65_m8(r));
}

static inline void w65_ora(w65816_regs* r, uint16_t v) { w65_lda(r, (uint16_t)(w65_acc(r) | v)); }
static inline void w65_and(w65816_regs* r, uint16_t v) { w65_lda(r, (uint16_t)(w65_acc(r) & v)); }
static inline void w65_eor(w65816_regs* r, uint16_t v) { w65_lda(r, (uint16_t)(w65_acc(r) ^ v)); }

/* Binary ADC at one width of an operand already at it; SBC passes the
   operand inverted. */
static inline void w65_add8(w65816_regs* r, unsigned d) {
    unsigned a = r->a & 0xffu;
    unsigned s = a + d + (r->p & W65_C);
    r->p = W65_ADD8(r->p, a, d, s);
    r->a = (uint16_t)((r->a & 0xff00u) | (s & 0xffu));
}

static inline void w65_add16(w65816_regs* r, unsigned d) {
    unsigned a = r->a;
    unsigned s = a + d + (r->p & W65_C);
    r->p = W65_ADD16(r->p, a, d, s);
    r->a = (uint16_t)s;
}

/* Decimal mode at the accumulator width, nibble by nibble; V is taken
   before the top nibble's fix-up, as the 65C816 does. */
static inline void w65_adc_decimal(w65816_regs* r, uint16_t v) {
    int wide = !w65_m8(r);
    unsigned mask = wide ? 0xffffu : 0xffu;
    unsigned top = wide ? 0x8000u : 0x80u;
    unsigned a = w65_acc(r);
    unsigned d = v & mask;
    unsigned c = r->p & W65_C;
    unsigned sum = 0, overflow = 0;
    unsigned shift, last = wide ? 12u : 4u;
    for (shift = 0; shift <= last; shift += 4) {
        unsigned n = ((a >> shift) & 0xfu) + ((d >> shift) & 0xfu) + c;
        if (shift == last) overflow = ~(a ^ d) & (a ^ (sum | n << shift)) & top;
        if (n > 9) n += 6;
        c = n > 15;
        sum |= (n & 0xfu) << shift;
    }
    r->p = (uint8_t)((r->p & ~(W65_C | W65_V)) | W65_IF(c, W65_C) | W65_IF(overflow, W65_V));
    w65_lda(r, (uint16_t)(sum & mask));
}

static inline void w65_sbc_decimal(w65816_regs* r, uint16_t v) {
    int wide = !w65_m8(r);
    unsigned mask = wide ? 0xffffu : 0xffu;
    unsigned top = wide ? 0x8000u : 0x80u;
    unsigned a = w65_acc(r);
    unsigned d = ~(unsigned)v & mask;
    unsigned c = r->p & W65_C;
    unsigned sum = 0, overflow = 0;
    unsigned shift, last = wide ? 12u : 4u;
    for (shift = 0; shift <= last; shift += 4) {
        unsigned n = ((a >> shift) & 0xfu) + ((d >> shift) & 0xfu) + c;
        if (shift == last) overflow = ~(a ^ d) & (a ^ (sum | n << shift)) & top;
        c = n > 15;
        if (!c) n -= 6;
        sum |= (n & 0xfu) << shift;
    }
    r->p = (uint8_t)((r->p & ~(W65_C | W65_V)) | W65_IF(c, W65_C) | W65_IF(overflow, W65_V));
    w65_lda(r, (uint16_t)(sum & mask));
}

/* ADC and SBC at a width known to the caller. */
static inline void w65_adc8(w65816_regs* r, unsigned v) {
    if (r->p & W65_D) w65_adc_decimal(r, (uint16_t)v);
    else w65_add8(r, v & 0xffu);
}

static inline void w65_adc16(w65816_regs* r, unsigned v) {
    if (r->p & W65_D) w65_adc_decimal(r, (uint16_t)v);
    else w65_add16(r, v & 0xffffu);
}

static inline void w65_sbc8(w65816_regs* r, unsigned v) {
    if (r->p & W65_D) w65_sbc_decimal(r, (uint16_t)v);
    else w65_add8(r, ~v & 0xffu);
}

static inline void w65_sbc16(w65816_regs* r, unsigned v) {
    if (r->p & W65_D) w65_sbc_decimal(r, (uint16_t)v);
    else w65_add16(r, ~v & 0xffffu);
}

static inline void w65_adc(w65816_regs* r, uint16_t v) {
    if (w65_m8(r)) w65_adc8(r, v);
    else w65_adc16(r, v);
}

static inline void w65_sbc(w65816_regs* r, uint16_t v) {
    if (w65_m8(r)) w65_sbc8(r, v);
    else w65_sbc16(r, v);
}

static inline void w65_compare(w65816_regs* r, uint16_t reg, uint16_t v, int wide) {
    if (wide) r->p = W65_CMP16(r->p, (unsigned)reg, (unsigned)v);
    else r->p = W65_CMP8(r->p, reg & 0xffu, v & 0xffu);
}

static inline void w65_bit(w65816_regs* r, uint16_t v, int immediate) {
    int wide = !w65_m8(r);
    if (immediate) r->p = W65_TESTZ(r->p, r->a & v & (wide ? 0xffffu : 0xffu));
    else if (wide) r->p = W65_BIT16(r->p, (unsigned)r->a, (unsigned)v);
    else r->p = W65_BIT8(r->p, (unsigned)r->a, (unsigned)v);
}

/* ---- shifts, increments, bit tests: (value, width) -> new value ---- */

static inline uint16_t w65_shift_result_(w65816_regs* r, unsigned v, unsigned carry, int wide) {
    r->p = W65_SETC(r->p, carry);
    w65_nz(r, (uint16_t)v, wide);
    return (uint16_t)v;
}

static inline uint16_t w65_asl(w65816_regs* r, uint16_t v, int wide) {
    unsigned top = wide ? 0x8000u : 0x80u;
    return w65_shift_result_(r, W65_ASL(v, top), W65_OUT_LEFT(v, top), wide);
}

static inline uint16_t w65_lsr(w65816_regs* r, uint16_t v, int wide) {
    unsigned top = wide ? 0x8000u : 0x80u;
    return w65_shift_result_(r, W65_LSR(v, top), W65_OUT_RIGHT(v), wide);
}

static inline uint16_t w65_rol(w65816_regs* r, uint16_t v, int wide) {
    unsigned top = wide ? 0x8000u : 0x80u;
    return w65_shift_result_(r, W65_ROL(v, r->p & W65_C, top), W65_OUT_LEFT(v, top), wide);
}

static inline uint16_t w65_ror(w65816_regs* r, uint16_t v, int wide) {
    unsigned top = wide ? 0x8000u : 0x80u;
    return w65_shift_result_(r, W65_ROR(v, r->p & W65_C, top), W65_OUT_RIGHT(v), wide);
}

static inline uint16_t w65_inc(w65816_regs* r, uint16_t v, int wide) {
    uint16_t out = wide ? (uint16_t)(v + 1) : (uint16_t)((v + 1) & 0xff);
    w65_nz(r, out, wide);
    return out;
}

static inline uint16_t w65_dec(w65816_regs* r, uint16_t v, int wide) {
    uint16_t out = wide ? (uint16_t)(v - 1) : (uint16_t)((v - 1) & 0xff);
    w65_nz(r, out, wide);
    return out;
}

static inline uint16_t w65_tsb(w65816_regs* r, uint16_t v, int wide) {
    unsigned mask = wide ? 0xffffu : 0xffu;
    unsigned a = w65_acc(r);
    r->p = W65_TESTZ(r->p, a & v & mask);
    return (uint16_t)((v | a) & mask);
}

static inline uint16_t w65_trb(w65816_regs* r, uint16_t v, int wide) {
    unsigned mask = wide ? 0xffffu : 0xffu;
    unsigned a = w65_acc(r);
    r->p = W65_TESTZ(r->p, a & v & mask);
    return (uint16_t)(v & ~a & mask);
}

/* At the accumulator width: read, one internal cycle, write back high byte first. */
static inline void w65_rmw(w65816_regs* r, uint32_t ea, w65_rmw_op f) {
    int wide = !w65_m8(r);
    uint16_t v = w65_read_w(r, ea, wide);
    w65_io(r);
    w65_write_rmw(r, ea, f(r, v, wide), wide);
}

/* ---- control flow ---- */

/* A native-mode branch never pays for a page crossing. */
static inline void w65_branch(w65816_regs* r, int taken) {
    int8_t disp = (int8_t)w65_fetch(r);
    uint16_t target;
    if (!taken) return;
    target = (uint16_t)(r->pc + disp);
    w65_io(r);
    if (r->e && ((target ^ r->pc) & 0xff00)) w65_io(r);
    r->pc = target;
}

static inline void w65_interrupt(w65816_regs* r, uint16_t vector, int brk) {
    uint8_t lo, hi;
    if (!r->e) w65_push(r, r->pb);
    w65_push16(r, r->pc);
    if (r->e) {
        w65_push(r, (uint8_t)((r->p & ~W65_X) | W65_M | W65_IF(brk, W65_X)));
    } else {
        w65_push(r, r->p);
    }
    r->p = (uint8_t)((r->p | W65_I) & ~W65_D);
    r->pb = 0;
    lo = w65_rd(r, vector);
    hi = w65_rd(r, (uint16_t)(vector + 1));
    r->pc = (uint16_t)(hi << 8 | lo);
}

/* One byte of MVN or MVP; the instruction runs again until A passes 0. */
static inline void w65_block_move(w65816_regs* r, int increment) {
    uint8_t dst = w65_fetch(r);
    uint8_t src = w65_fetch(r);
    uint8_t v;
    r->db = dst;
    v = w65_rd(r, (uint32_t)src << 16 | r->x);
    w65_wr(r, (uint32_t)dst << 16 | r->y, v);
    w65_io(r);
    w65_io(r);
    w65_set_index(r, &r->x, (uint16_t)(increment ? r->x + 1 : r->x - 1));
    w65_set_index(r, &r->y, (uint16_t)(increment ? r->y + 1 : r->y - 1));
    r->a = (uint16_t)(r->a - 1);
    if (r->a != 0xffff) r->pc = (uint16_t)(r->pc - 3);
}

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_W65816_SEM_H */
