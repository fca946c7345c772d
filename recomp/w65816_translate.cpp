/*
 * Turns decoded 65C816 instructions into C source text, one function for each unit of the code
 * map. translate_unit has a Body write the statements of every instruction in terms of W65R_
 * macros, and translate_prelude supplies the macro set that gives those statements their meaning
 * on a plain or on a timed bus, so the prelude must stand before the units in the module. For a
 * timed bus the finished text is then reworked: a fetch and an internal cycle are merged,
 * registers move into C locals, and N and Z are put off where the next instruction overwrites
 * them. Last come the labels, stop checks and jumps that link the instructions. The text passes
 * search for exact spellings and indentation, so a change to what Body writes can silently switch
 * them off or mislead them.
 */
#include "recomp/w65816_translate.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cpu/w65816.h"
#include "files/text.h"
#include "recomp/w65816_sem_text.h"

namespace korvane::recomp::w65 {
namespace {

// TinyCC inlines nothing, so the common operations are written out as
// straight statements over the semantics header's flag rules, with the
// widths, the emulation flag, the operands and PC as constants; the rare ones
// call the header's functions. The equivalence tests hold every form to the
// interpreter. Addressing takes the same cycles as the header's modes minus
// the operand fetches, which W65R_FETCH charged.
const char kPerCall[] =
    "\n"
    "/* Bus calls through the unit's copies of the callbacks; every address the\n"
    "   units form is already a 24-bit one. */\n"
    "#define W65R_RD(a) rd(ctx, (a))\n"
    "#define W65R_WR(a, v) wr(ctx, (a), (uint8_t)(v))\n"
    "#define W65R_IO iof(ctx)\n"
    "/* The code fetches of an instruction: their time and the open bus. PB stays\n"
    "   as it was at the unit's entry: what changes it leaves the unit. */\n"
    "#define W65R_FETCH(at, n, last) fe(ctx, pbk | (at), (n), (last))\n"
    "/* Before a header function that uses the bus, and on the way out. */\n"
    "#define W65R_SYNC do { } while (0)\n"
    "#define W65R_LEAVE return 0\n"
    "#define W65R_CALL(x) x\n"
    "/* 16-bit data at ea and its next byte (ea + 1 within the mask m); ea ends\n"
    "   on the second byte. The read-modify-write store puts t at bs and ea,\n"
    "   high byte first. */\n"
    "#define W65R_RD16(m) do { lo = W65R_RD(ea); ea = (ea + 1u) & (m); t = (uint16_t)(lo | W65R_RD(ea) << 8); } while (0)\n"
    "#define W65R_WR16(v, m) do { wt = (uint16_t)(v); W65R_WR(ea, wt); ea = (ea + 1u) & (m); W65R_WR(ea, wt >> 8); } while (0)\n"
    "#define W65R_WR16R do { W65R_WR(ea, t >> 8); W65R_WR(bs, t); } while (0)\n"
    "/* Two bytes at addresses a1 and a2, in that order (the stack's pairs). */\n"
    "#define W65R_RD2(a1, x1, a2, x2) do { x1 = W65R_RD(a1); x2 = W65R_RD(a2); } while (0)\n"
    "/* A pointer's two bytes at bs and the next in bank 0; bs ends on the second. */\n"
    "#define W65R_PTR(x1, x2) do { x1 = W65R_RD(bs); bs = (bs + 1u) & 0xffffu; x2 = W65R_RD(bs); } while (0)\n"
    "#define W65R_WR2(a1, v1, a2, v2) do { W65R_WR(a1, v1); W65R_WR(a2, v2); } while (0)\n"
    "/* The stack's byte at S and the pair from S down (pushes); the byte at S\n"
    "   and the pair above it (pulls). */\n"
    "#define W65R_PUSH(v) W65R_WR(r->s, v)\n"
    "#define W65R_PUSH2(v1, v2) W65R_WR2(r->s, v1, (uint16_t)(r->s - 1u), v2)\n"
    "#define W65R_PULL W65R_RD(r->s)\n"
    "#define W65R_PULL2(x1, x2) W65R_RD2((uint16_t)(r->s + 1u), x1, (uint16_t)(r->s + 2u), x2)\n"
    "/* Where the interpreter's loop would stop running instructions back to back:\n"
    "   the frame is over, an interrupt is due, or the processor waits or stops.\n"
    "   stopped, waiting, nmi_pending and irq_line are read as one word first. */\n"
    "#define W65R_CHECK if ((*stop | *(const uint32_t*)&r->stopped) && w65r_halt(r, stop, r->p)) return 0\n"
    "/* The header's flag rules on this unit's P. */\n"
    "#define W65R_NZ8(v) (r->p = W65_NZ8(r->p, (unsigned)(v)))\n"
    "#define W65R_NZ16(v) (r->p = W65_NZ16(r->p, (unsigned)(v)))\n";

// The same bus on a timed bus: internal cycles and code fetches add to the
// bus's pending time, which its next timed call takes first; a call comes as
// soon as the sum passes the bus's window, so the time before it never
// holds an event.
const char kBatched[] =
    "\n"
    "/* Plain memory whose time fits in the window is read and written here,\n"
    "   through the bus's page table (*pgp, the one for the bus's state now);\n"
    "   everything else is a timed call. A bus without pages gets a table of\n"
    "   pages without data. */\n"
    "static const w65816_page w65r_no_page[2048];\n"
    "static const w65816_page* const w65r_no_pages = w65r_no_page;\n"
    "/* The bus as every unit sees it, set by w65r_bind before units run: a unit's\n"
    "   entry copies what it needs in a few loads. */\n"
    "typedef struct w65r_state {\n"
    "    w65816_bus* bus;\n"
    "    void* ctx;\n"
    "    w65816_timing* T;\n"
    "    uint8_t (*rda)(void*, uint32_t);\n"
    "    void (*wra)(void*, uint32_t, uint8_t);\n"
    "    void (*idf)(void*);\n"
    "    uint8_t* ob;\n"
    "    const w65816_page* const* pgp;\n"
    "    int32_t ioc;\n"
    "    int nopg;\n"
    "} w65r_state;\n"
    "static w65r_state w65r_k;\n"
    "void w65r_bind(w65816_bus* b) {\n"
    "    w65r_k.bus = b;\n"
    "    w65r_k.ctx = b->ctx;\n"
    "    w65r_k.T = b->timing;\n"
    "    w65r_k.rda = b->read_after;\n"
    "    w65r_k.wra = b->write_after;\n"
    "    w65r_k.idf = b->idle;\n"
    "    w65r_k.ob = b->timing->open_bus;\n"
    "    w65r_k.pgp = b->pages ? &b->pages : &w65r_no_pages;\n"
    "    w65r_k.nopg = !b->pages;\n"
    "    w65r_k.ioc = b->timing->io;\n"
    "}\n"
    "/* Inside a unit the bus's pending time and window live in the locals pend\n"
    "   and win, the open bus in obv, the page table in pgs and a code byte's\n"
    "   cost in cc. W65R_OUT hands time and open bus to the bus before a call\n"
    "   that takes them, W65R_IN picks up what the call left and notes in ev\n"
    "   that a call was made. Only a write changes the page table or the code\n"
    "   cost (MEMSEL): after a read or an idle call W65R_IN_TIME is enough. */\n"
    "#define W65R_OUT (T->pending = pend, *ob = obv)\n"
    "#define W65R_IN_TIME (pend = T->pending, win = T->window, obv = *ob, ev = 1)\n"
    "#define W65R_IN (pend = T->pending, win = T->window, pgs = *K->pgp, cc = *ccp, obv = *ob, ev = 1)\n"
    "/* The ways that end in the bus's calls, written once here; the units keep\n"
    "   the plain-memory paths inline. A byte with the time in the bus's record:\n"
    "   the page's way when it is plain memory and the time fits, else the\n"
    "   bus's call. */\n"
    "#define W65R_RB(x, a) do { const w65816_page* const q = *w65r_k.pgp + ((a) >> W65_PAGE_SHIFT); \\\n"
    "    if (q->data && T->pending + q->cost <= T->window) { T->pending += q->cost; x = *w65r_k.ob = q->data[(a) & W65_PAGE_MASK]; } \\\n"
    "    else x = w65r_k.rda(w65r_k.ctx, (a)); } while (0)\n"
    "#define W65R_WB(a, v) do { const w65816_page* const q = *w65r_k.pgp + ((a) >> W65_PAGE_SHIFT); \\\n"
    "    if (q->writable && T->pending + q->cost <= T->window) { T->pending += q->cost; *w65r_k.ob = q->data[(a) & W65_PAGE_MASK] = (v); } \\\n"
    "    else w65r_k.wra(w65r_k.ctx, (a), (v)); } while (0)\n"
    "/* Two bytes, at a1 and then at a2 (the value a1 | a2 << 8), with the time\n"
    "   and open bus handed over. */\n"
    "static uint16_t w65r_rd2(uint32_t a1, uint32_t a2) {\n"
    "    w65816_timing* const T = w65r_k.T;\n"
    "    uint8_t lo, hi;\n"
    "    W65R_RB(lo, a1);\n"
    "    W65R_RB(hi, a2);\n"
    "    return (uint16_t)(lo | hi << 8);\n"
    "}\n"
    "static void w65r_wr2(uint32_t a1, uint8_t v1, uint32_t a2, uint8_t v2) {\n"
    "    w65816_timing* const T = w65r_k.T;\n"
    "    W65R_WB(a1, v1);\n"
    "    W65R_WB(a2, v2);\n"
    "}\n"
    "/* The stack's ways through the bus, seldom taken: the unit's time, window,\n"
    "   open bus and call flag go by pointer (a write's also its page table and\n"
    "   code cost), taken back after the calls. */\n"
    "#define W65R_TM int32_t* pend, int32_t* win, uint8_t* obv, int* ev\n"
    "#define W65R_MEM const w65816_page** pgs, int32_t* cc, const int32_t* ccp\n"
    "#define W65R_HAND w65816_timing* const T = w65r_k.T; T->pending = *pend; *w65r_k.ob = *obv\n"
    "#define W65R_BACK *pend = T->pending; *win = T->window; *obv = *w65r_k.ob; *ev = 1\n"
    "static uint8_t w65r_rd1p(uint32_t a, W65R_TM) { uint8_t v; W65R_HAND; W65R_RB(v, a); W65R_BACK; return v; }\n"
    "static uint16_t w65r_rd2p(uint32_t a1, uint32_t a2, W65R_TM) {\n"
    "    uint16_t v; W65R_HAND; v = w65r_rd2(a1, a2); W65R_BACK; return v;\n"
    "}\n"
    "static void w65r_wr1p(uint32_t a, uint8_t v, W65R_TM, W65R_MEM) {\n"
    "    W65R_HAND; W65R_WB(a, v); W65R_BACK; *pgs = *w65r_k.pgp; *cc = *ccp;\n"
    "}\n"
    "static void w65r_wr2p(uint32_t a1, uint8_t v1, uint32_t a2, uint8_t v2, W65R_TM, W65R_MEM) {\n"
    "    W65R_HAND; w65r_wr2(a1, v1, a2, v2); W65R_BACK; *pgs = *w65r_k.pgp; *cc = *ccp;\n"
    "}\n"
    "/* A fetch and the internal cycle right after it, summed, whose rare call\n"
    "   still goes to the bus piece by piece: with the unit's time and open bus,\n"
    "   giving back the time after. */\n"
    "static int32_t w65r_split(int32_t pend, uint8_t obv, uint8_t last) {\n"
    "    w65816_timing* const T = w65r_k.T;\n"
    "    T->pending = pend - w65r_k.ioc;\n"
    "    *w65r_k.ob = obv;\n"
    "    if (T->pending > T->window) w65r_k.idf(w65r_k.ctx);\n"
    "    *w65r_k.ob = last;\n"
    "    T->pending += w65r_k.ioc;\n"
    "    if (T->pending > T->window) w65r_k.idf(w65r_k.ctx);\n"
    "    return T->pending;\n"
    "}\n"
    "/* The open bus is the code byte's right after: no reload. */\n"
    "#define W65R_FETCH_IO(n, last) \\\n"
    "    ((pend += (n) * cc + ioc) > win && (pend = w65r_split(pend, obv, (last)), win = T->window, ev = 1), obv = (last))\n"
    "/* a: a 24-bit address without side effects, used more than once. */\n"
    "#define W65R_RD(a) (pg = pgs + ((a) >> W65_PAGE_SHIFT), \\\n"
    "    (pd = pg->data) && (np = pend + pg->cost) <= win \\\n"
    "        ? (pend = np, obv = pd[(a) & W65_PAGE_MASK]) : (W65R_OUT, rv = rda(ctx, (a)), W65R_IN_TIME, rv))\n"
    "#define W65R_WR(a, v) do { wv = (uint8_t)(v); pg = pgs + ((a) >> W65_PAGE_SHIFT); \\\n"
    "    if (pg->writable && (np = pend + pg->cost) <= win) \\\n"
    "        { pend = np; obv = wv; pg->data[(a) & W65_PAGE_MASK] = wv; } \\\n"
    "    else { W65R_OUT; wra(ctx, (a), wv); W65R_IN; } } while (0)\n"
    "/* Both bytes of 16-bit data in one page of plain memory whose time fits:\n"
    "   one lookup, one sum, the same effect as the two accesses. Every address\n"
    "   here is a 24-bit one, so its page entry may be read before the tests. */\n"
    "#define W65R_PAIR(a, test) (pg = pgs + ((a) >> W65_PAGE_SHIFT))->test && \\\n"
    "    ((a) & W65_PAGE_MASK) != W65_PAGE_MASK && (np = pend + 2 * pg->cost) <= win\n"
    "/* 16-bit data at ea and its next byte (ea + 1 within the mask m); ea ends\n"
    "   on the second byte. */\n"
    "#define W65R_RD16(m) do { if (W65R_PAIR(ea, data)) { pend = np; \\\n"
    "        pd = pg->data + (ea & W65_PAGE_MASK); obv = pd[1]; t = (uint16_t)(pd[0] | obv << 8); \\\n"
    "    } else { W65R_OUT; t = w65r_rd2(ea, (ea + 1u) & (m)); W65R_IN_TIME; } ea = (ea + 1u) & (m); } while (0)\n"
    "/* ea is not used after a store. */\n"
    "#define W65R_WR16(v, m) do { wt = (uint16_t)(v); if (W65R_PAIR(ea, writable)) { pend = np; \\\n"
    "        pd = pg->data + (ea & W65_PAGE_MASK); pd[0] = (uint8_t)wt; pd[1] = obv = (uint8_t)(wt >> 8); \\\n"
    "    } else { W65R_OUT; w65r_wr2(ea, (uint8_t)wt, (ea + 1u) & (m), (uint8_t)(wt >> 8)); W65R_IN; } } while (0)\n"
    "/* A pointer's two bytes at bs and the next in bank 0; bs ends on the second. */\n"
    "#define W65R_PTR(x1, x2) do { if (W65R_PAIR(bs, data)) { pend = np; \\\n"
    "        pd = pg->data + (bs & W65_PAGE_MASK); x1 = pd[0]; x2 = obv = pd[1]; \\\n"
    "    } else { W65R_OUT; wt = w65r_rd2(bs, (bs + 1u) & 0xffffu); W65R_IN_TIME; x1 = (uint8_t)wt; x2 = wt >> 8; } \\\n"
    "    bs = (bs + 1u) & 0xffffu; } while (0)\n"
    "/* The read-modify-write's store when it is not all in one page: t at bs\n"
    "   and ea, high byte first. */\n"
    "#define W65R_WR16R do { W65R_OUT; w65r_wr2(ea, (uint8_t)(t >> 8), bs, (uint8_t)t); W65R_IN; } while (0)\n"
    "/* The stack's pairs, at a1 and then a2: both addresses formed once, in ea\n"
    "   and bs. */\n"
    "#define W65R_PAIR2(test) (ea >> W65_PAGE_SHIFT) == (bs >> W65_PAGE_SHIFT) && \\\n"
    "    (pg = pgs + (ea >> W65_PAGE_SHIFT))->test && (np = pend + 2 * pg->cost) <= win\n"
    "#define W65R_RD2(a1, x1, a2, x2) do { ea = (a1); bs = (a2); if (W65R_PAIR2(data)) { pend = np; \\\n"
    "        pd = pg->data; x1 = pd[ea & W65_PAGE_MASK]; x2 = obv = pd[bs & W65_PAGE_MASK]; \\\n"
    "    } else { wt = w65r_rd2p(ea, bs, &pend, &win, &obv, &ev); x1 = (uint8_t)wt; x2 = wt >> 8; } } while (0)\n"
    "#define W65R_WR2(a1, v1, a2, v2) do { ea = (a1); bs = (a2); if (W65R_PAIR2(writable)) { pend = np; \\\n"
    "        pd = pg->data; pd[ea & W65_PAGE_MASK] = (uint8_t)(v1); pd[bs & W65_PAGE_MASK] = obv = (uint8_t)(v2); \\\n"
    "    } else w65r_wr2p(ea, (uint8_t)(v1), bs, (uint8_t)(v2), &pend, &win, &obv, &ev, &pgs, &cc, ccp); } while (0)\n"
    "/* The stack where it usually is, in the first page of bank 0: S is the\n"
    "   address, so one test of S and of that page replaces the lookup. */\n"
    "#define W65R_PUSH(v) do { if (gs <= W65_PAGE_MASK && pgs->writable && (np = pend + pgs->cost) <= win) \\\n"
    "        { pend = np; pgs->data[gs] = obv = (uint8_t)(v); } \\\n"
    "    else w65r_wr1p(gs, (uint8_t)(v), &pend, &win, &obv, &ev, &pgs, &cc, ccp); } while (0)\n"
    "#define W65R_PUSH2(v1, v2) do { if ((uint16_t)(gs - 1u) < W65_PAGE_MASK && pgs->writable && \\\n"
    "        (np = pend + 2 * pgs->cost) <= win) { pend = np; pd = pgs->data + gs; \\\n"
    "        pd[0] = (uint8_t)(v1); pd[-1] = obv = (uint8_t)(v2); \\\n"
    "    } else w65r_wr2p(gs, (uint8_t)(v1), (uint16_t)(gs - 1u), (uint8_t)(v2), &pend, &win, &obv, &ev, &pgs, &cc, ccp); \\\n"
    "    } while (0)\n"
    "#define W65R_PULL (gs <= W65_PAGE_MASK && pgs->data && (np = pend + pgs->cost) <= win \\\n"
    "    ? (pend = np, obv = pgs->data[gs]) : w65r_rd1p(gs, &pend, &win, &obv, &ev))\n"
    "#define W65R_PULL2(x1, x2) do { if (gs + 2u <= W65_PAGE_MASK && pgs->data && \\\n"
    "        (np = pend + 2 * pgs->cost) <= win) { pend = np; pd = pgs->data + gs; x1 = pd[1]; x2 = obv = pd[2]; \\\n"
    "    } else { wt = w65r_rd2p((uint16_t)(gs + 1u), (uint16_t)(gs + 2u), &pend, &win, &obv, &ev); \\\n"
    "        x1 = (uint8_t)wt; x2 = wt >> 8; } } while (0)\n"
    "/* A read-modify-write's read, internal cycle and write in one page of\n"
    "   work RAM whose time fits: pd is the data at a, the time is spent. */\n"
    "#define W65R_RMW8_FITS(a) (pg = pgs + ((a) >> W65_PAGE_SHIFT))->writable && \\\n"
    "    (np = pend + 2 * pg->cost + ioc) <= win && (pend = np, pd = pg->data + ((a) & W65_PAGE_MASK), 1)\n"
    "#define W65R_RMW16_FITS(a) (pg = pgs + ((a) >> W65_PAGE_SHIFT))->writable && \\\n"
    "    ((a) & W65_PAGE_MASK) != W65_PAGE_MASK && (np = pend + 4 * pg->cost + ioc) <= win && \\\n"
    "    (pend = np, pd = pg->data + ((a) & W65_PAGE_MASK), 1)\n"
    "#define W65R_IO ((pend += ioc) > win && (W65R_OUT, idf(ctx), W65R_IN_TIME))\n"
    "/* cc: what a code byte costs now (a write may turn FastROM on, always\n"
    "   in a call). */\n"
    "#define W65R_FETCH(n, last) \\\n"
    "    ((pend += (n) * cc) > win && (W65R_OUT, idf(ctx), pend = T->pending, win = T->window, ev = 1), obv = (last))\n"
    "#define W65R_SYNC do { W65R_OUT; if (T->pending) idf(ctx); W65R_IN; } while (0)\n"
    "#define W65R_LEAVE goto w65r_out\n"
    "/* After an instruction that left I alone and neither waits nor stops: what\n"
    "   the check tests changes only in bus calls, so without one since the last\n"
    "   check nothing can have changed. */\n"
    "#define W65R_SPENT if (ev && !(ev = 0))\n"
    "/* A, X, Y, S, D, DB and P live in locals (g*), written back on the way\n"
    "   out and around the header functions that take the record. */\n"
    "#define W65R_PUT (r->a = ga, r->x = gx, r->y = gy, r->s = gs, r->d = gd, r->db = gdb, r->p = gp)\n"
    "#define W65R_GET (ga = r->a, gx = r->x, gy = r->y, gs = r->s, gd = r->d, gdb = r->db, gp = r->p)\n"
    "#define W65R_CALL(fn) do { r->a = ga, r->x = gx, r->y = gy, r->s = gs, r->d = gd, r->db = gdb, r->p = gp; \\\n"
    "    W65R_OUT; fn; W65R_IN; ga = r->a, gx = r->x, gy = r->y, gs = r->s, gd = r->d, gdb = r->db, gp = r->p; } while (0)\n"
    "/* The stop check (hf: stopped, waiting, nmi_pending and irq_line as one\n"
    "   word); at: PC where only exits write it. */\n"
    "#define W65R_CHECK if ((*stop | *hf) && w65r_halt(r, stop, gp)) goto w65r_out\n"
    "#define W65R_CHECK_AT(at) if ((*stop | *hf) && w65r_halt(r, stop, gp)) { r->pc = (at); goto w65r_out; }\n"
    "/* N and Z that the next instruction sets afresh wait in nzv, made only\n"
    "   where the unit leaves between the two (w65r_nz8, w65r_nz16). */\n"
    "#define W65R_CHECK_NZ8(at) if ((*stop | *hf) && w65r_halt(r, stop, gp)) { r->pc = (at); goto w65r_nz8; }\n"
    "#define W65R_CHECK_NZ16(at) if ((*stop | *hf) && w65r_halt(r, stop, gp)) { r->pc = (at); goto w65r_nz16; }\n"
    "#define W65R_NZ8(v) (gp = W65_NZ8(gp, (unsigned)(v)))\n"
    "/* v is a uint16_t here: no mask before the zero test. */\n"
    "#define W65R_NZ16(v) (gp = (gp & 0x7du) | (((v) >> 8) & 0x80u) | ((((unsigned)(v) - 1u) >> 16) & 2u))\n";

const char kPrelude[] =

    "static int w65r_halt(const w65816_regs* r, const uint8_t* stop, unsigned p) {\n"
    "    return *stop | r->nmi_pending | (r->irq_line != 0 && !(p & W65_I)) | r->waiting | r->stopped;\n"
    "}\n"
    "/* Decimal ADC or SBC of v on A and P wherever the unit keeps them. */\n"
    "static void w65r_decimal(w65816_regs* r, uint16_t* a, uint8_t* p, uint16_t v, int subtract) {\n"
    "    r->a = *a;\n"
    "    r->p = *p;\n"
    "    if (subtract) w65_sbc_decimal(r, v);\n"
    "    else w65_adc_decimal(r, v);\n"
    "    *a = r->a;\n"
    "    *p = r->p;\n"
    "}\n";

// Addressing modes by how the effective address is formed.
enum class Am { dp, dpx, dpy, sr, abs, absx, absy, lng, lngx, dpind, dpxind, dpindy, dplong, dplongy, sriy };

// The statements of one instruction. Everything static is a constant of
// the text: operands, widths, the emulation flag, the instruction's PC.
class Body {
public:
    // Bit 1 of the mode set means an 8-bit accumulator and bit 0 an 8-bit index, so mode 0 is
    // 16-bit throughout and mode 2 has an 8-bit A with 16-bit X and Y. Emulation mode is tested by
    // itself and makes both narrow. The bytes are kept as a pointer and must stay readable until
    // build() has run.
    Body(uint8_t opcode, uint8_t mode, const uint8_t* bytes, uint16_t pc, bool defer_pc = false, bool timed = false)
        : op_(opcode),
          defer_pc_(defer_pc),
          timed_(timed),
          emu_(mode == kEmulation),
          wa_(mode != kEmulation && !(mode & 2)),
          wx_(mode != kEmulation && !(mode & 1)),
          b_(bytes),
          pc_(pc) {}

    // The fetch comes first: it leaves PC past the instruction, and a jump, taken branch or
    // repeated block move then overwrites that value. The text is moved out, so a Body is good for
    // one build. An opcode that neither group handles yields just its fetch.
    std::string build() {
        fetch();
        if (!accumulator_group()) other();
        return std::move(text_);
    }

private:
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void io() { line("W65R_IO;"); }

    uint8_t imm8() const { return b_[1]; }
    // Operands are little-endian: bytes 34 12 after the opcode give 0x1234.
    uint16_t word() const { return static_cast<uint16_t>(b_[1] | b_[2] << 8); }
    uint32_t long_() const { return static_cast<uint32_t>(b_[1] | b_[2] << 8 | b_[3] << 16); }
    // Wraps in 16 bits, since PC does not carry into the bank: 3 bytes after 0xfffe is 0x0001.
    uint16_t after(int n) const { return static_cast<uint16_t>(pc_ + n); }
    unsigned imm(bool wide) const { return wide ? word() : imm8(); }
    unsigned mask(bool wide) const { return wide ? 0xffffu : 0xffu; }
    // The macro must match the operand's width, because N comes from bit 15 or bit 7. last_nz()
    // later finds these calls by name.
    const char* nz(bool wide) const { return wide ? "W65R_NZ16" : "W65R_NZ8"; }

    // How many bytes to charge before the operation starts. instruction_length is asked with the
    // 8-bit flags, the opposite of wa_ and wx_, since an immediate operand is a byte longer at 16
    // bits. JSL and JSR (abs,X) fetch their last byte with a second fetch_line() in other(), which
    // keeps their bus accesses in order.
    void fetch() {
        int count = w65816::instruction_length(op_, !wa_, !wx_);
        if (op_ == 0xfc) count = 2;  // the high address byte comes after the pushes
        if (op_ == 0x22) count = 3;  // the bank byte comes after PB is pushed
        if (op_ == 0x42) count = 1;  // WDM's second byte is not fetched
        fetch_line(0, count);
    }
    // Charges count bytes starting at offset from, and leaves the last of them on the open bus.
    // For a JSL at 0x8000 the first call covers 3 bytes and sets PC to 0x8003, the second covers
    // the bank byte and sets 0x8004. When PC is deferred no line writes it here, and the unit's
    // exits must store it.
    void fetch_line(int from, int count) {
        const uint8_t last = b_[from + count - 1];
        const uint16_t pc = after(from + count);
        // On a timed bus a fetch is its time and the open bus: no address.
        if (timed_ && defer_pc_ && from == 0) line("W65R_FETCH(%d, 0x%02x);", count, last);
        else if (timed_) line("W65R_FETCH(%d, 0x%02x); r->pc = 0x%04x;", count, last, pc);
        else line("W65R_FETCH(0x%04xu, %d, 0x%02x); r->pc = 0x%04x;", after(from), count, last, pc);
    }

    // Sets ea; true for the direct-page and stack forms, whose next byte wraps in bank 0.
    bool address(Am am, bool always_io);
    // The 16-bit pointer at D + o (+ index) into lo and u, the direct-page penalty included.
    void pointer(unsigned o, const char* index) {
        // In native mode the pointer's second byte follows in bank 0, so one W65R_PTR can read the
        // pair. The cycle for a D that is not page-aligned is tested when the unit runs, because D
        // is no part of the mode.
        if (!emu_) {
            line("if ((uint8_t)r->d) W65R_IO;");
            line("bs = (r->d + 0x%02xu%s) & 0xffffu;", o, index);
            line("W65R_PTR(lo, u);");
            return;
        } else {
            // Emulation mode has two wraps to choose from while running. With D = 0x0200 and o =
            // 0xff the low byte is at 0x02ff and the high byte at 0x0200, in the same page. With D
            // = 0x0201 the pointer is at 0x0300 and 0x0301, and the extra cycle is spent.
            line("if ((uint8_t)r->d) {");
            line("    W65R_IO;");
            line("    bs = (r->d + 0x%02xu%s) & 0xffffu;", o, index);
            line("    lo = W65R_RD(bs);");
            line("    bs = (bs + 1u) & 0xffffu;");
            line("} else {");
            line("    bs = (r->d & 0xff00u) | ((0x%02xu%s) & 0xffu);", o, index);
            line("    lo = W65R_RD(bs);");
            line("    bs = (bs & 0xff00u) | ((bs + 1u) & 0xffu);");
            line("}");
        }
        // Reached in emulation mode only: both branches above have moved bs to the second byte,
        // while the native path has returned with u already read.
        line("u = W65R_RD(bs);");
    }
    // Leaves the data in t, zero-extended at 8 bits, which acc_op() and the index loads rely on. A
    // 16-bit read also moves ea to the second byte. The mask decides where that byte is: from
    // 0x00ffff a direct-page or stack operand goes on at 0x000000, while data at 0x12ffff goes on
    // at 0x130000.
    void read(bool wide, bool wraps) {
        if (!wide) {
            line("t = W65R_RD(ea);");
        } else {
            line("W65R_RD16(%s);", wraps ? "0xffffu" : "0xffffffu");
        }
    }
    // The value is C text, not a number. The 8-bit macro casts it to a byte, so r->a can be passed
    // whole. On a timed bus a 16-bit write may leave ea on the first byte, so nothing may use ea
    // afterwards.
    void write(const char* value, bool wide, bool wraps) {
        if (!wide) line("W65R_WR(ea, %s);", value);
        else line("W65R_WR16(%s, %s);", value, wraps ? "0xffffu" : "0xffffffu");
    }
    // The accumulator group's operation on t.
    void acc_op(int row);
    // ADC or SBC of t at the accumulator width: the header's binary rule
    // written out, its decimal mode called on A and P alone (it uses no bus).
    void add(bool subtract) {
        // D is a bit of P that the mode does not cover, so the choice between decimal and binary
        // is made when the unit runs. Passing A and P by address lets registers_in_locals() turn
        // them into the addresses of the locals.
        line("if (r->p & W65_D) w65r_decimal(r, &r->a, &r->p, t, %d);", subtract ? 1 : 0);
        line("else {");
        // Subtraction adds the complement, with C as the missing 1. At 8 bits, 5 - 3 with C set is
        // 0x05 + 0xfc + 1 = 0x102: the result is 0x02, and the bit above the byte is the carry.
        // From here on bs and ea are scratch numbers and no longer addresses.
        if (subtract) line("    bs = ~(unsigned)t & 0x%xu;", mask(wa_));
        else line("    bs = t;");
        if (wa_) {
            // The sum stays uncut in ea so that the carry out of bit 15 survives for the flags. P
            // is computed before A is stored, because the flag rule needs A as it was.
            line("    ea = r->a + bs + (r->p & 1u);");
            line("    r->p = W65_ADD16(r->p, (unsigned)r->a, bs, ea);");
            line("    r->a = (uint16_t)ea;");
        } else {
            // An 8-bit add works on the low byte alone, and the high byte of A is put back
            // unchanged.
            line("    lo = (uint16_t)(r->a & 0xffu);");
            line("    ea = lo + bs + (r->p & 1u);");
            line("    r->p = W65_ADD8(r->p, (unsigned)lo, bs, ea);");
            line("    r->a = (uint16_t)((r->a & 0xff00u) | (ea & 0xffu));");
        }
        line("}");
    }
    // ASL ROL LSR ROR INC DEC TSB TRB on t at the accumulator width.
    void rmw_op(int which);
    // Reads memory into t, spends one internal cycle, changes t with rmw_op() and writes it back.
    // Indexed forms pay their extra cycle on every run, hence the true. Between the read and the
    // write ea, bs and pd must keep their values, so rmw_op() may use no scratch variable but t
    // and u.
    void rmw_mem(int which, Am am) {
        const bool wraps = address(am, true);
        // The 16-bit read moves ea to the second byte; bs remembers the first for the store of the
        // low byte.
        if (wa_) line("bs = ea;");
        if (timed_) {
            // All of it in one page of work RAM whose time fits: the same
            // accesses and internal cycle, with one lookup and one sum; pd
            // stays null on the other way.
            if (wa_) {
                // The test also spends the time of the whole instruction, four accesses and one
                // internal cycle, and points pd at the data. It fails when the two bytes are in
                // different pages, when the page is not writable or when the time does not fit in
                // the window.
                line("if (W65R_RMW16_FITS(bs)) t = (uint16_t)(pd[0] | pd[1] << 8);");
            } else {
                line("if (W65R_RMW8_FITS(ea)) t = *pd;");
            }
            line("else {");
            read(wa_, wraps);
            io();
            // A failed test leaves pd as it was, and W65R_RD may set it to the page it reads.
            // Without this the store below would take a stale pointer for the fast way.
            line("pd = 0;");
            line("}");
            rmw_op(which);
            // The low byte is written last, so it is the one left on the open bus.
            if (wa_) line("if (pd) { pd[1] = (uint8_t)(t >> 8); pd[0] = obv = (uint8_t)t; } else W65R_WR16R;");
            else line("if (pd) *pd = obv = (uint8_t)t; else W65R_WR(ea, t);");
            return;
        }
        read(wa_, wraps);
        io();
        rmw_op(which);
        // The high byte first (ea is still the second address).
        if (wa_) line("W65R_WR16R;");
        else line("W65R_WR(ea, t);");
    }
    // At 8 bits t is masked first, so that a shift right brings in no bit from the high byte of A,
    // and that high byte is restored at the end.
    void rmw_acc(int which) {
        io();
        line(wa_ ? "t = r->a;" : "t = (uint16_t)(r->a & 0xffu);");
        rmw_op(which);
        line(wa_ ? "r->a = t;" : "r->a = (uint16_t)((r->a & 0xff00u) | t);");
    }
    // The target is a constant: the signed operand is added to the address after the two bytes, so
    // 0xfe at 0x8010 gives 0x8010 again. The fetch has already set PC for the branch not taken. A
    // taken branch costs a cycle.
    void branch(const char* cond) {
        const uint16_t target = static_cast<uint16_t>(after(2) + static_cast<int8_t>(imm8()));
        line("if (%s) {", cond);
        line("    W65R_IO;");
        // One more cycle in emulation mode when the branch changes page. At 0x80fd with operand 2
        // the next address is 0x80ff and the target 0x8101, so their high bytes differ. Both are
        // known here, so the line is either written or left out and nothing is tested at run time.
        if (emu_ && ((target ^ after(2)) & 0xff00)) line("    W65R_IO;");
        line("    r->pc = 0x%04x;", target);
        line("}");
    }
    // Writes at S, then moves S down. In emulation mode the classic instructions keep S in page 1,
    // so 0x0100 goes to 0x01ff. With long_form set S simply goes down to 0x00ff; translate_unit
    // puts it back in page 1 once the instruction is complete.
    void push8(const std::string& v, bool long_form) {
        line("W65R_PUSH(%s);", v.c_str());
        if (emu_ && !long_form) line("r->s = (uint16_t)(0x100u | ((r->s - 1u) & 0xffu));");
        else line("r->s = (uint16_t)(r->s - 1u);");
    }
    // The stack's next byte down from S.
    const char* below(bool long_form) const {
        return emu_ && !long_form ? "(0x100u | ((r->s - 1u) & 0xffu))" : "(uint16_t)(r->s - 1u)";
    }
    // High byte first, so the word lies in memory low byte first: pushing 0x1234 with S = 0x01ff
    // puts 0x12 at 0x01ff and 0x34 at 0x01fe, and S ends at 0x01fd. The text v is written out
    // twice and must have no side effects. S changes after both writes because the macros take
    // their addresses from it.
    void push16(const std::string& v, bool long_form) {
        // W65R_PUSH2 takes S - 1 as a plain 16-bit number. The page 1 wrap needs the second
        // address spelled out: with S = 0x0100 the low byte goes to 0x01ff.
        if (emu_ && !long_form) line("W65R_WR2(r->s, (%s) >> 8, %s, %s);", v.c_str(), below(long_form), v.c_str());
        else line("W65R_PUSH2((%s) >> 8, %s);", v.c_str(), v.c_str());
        if (emu_ && !long_form) line("r->s = (uint16_t)(0x100u | ((r->s - 2u) & 0xffu));");
        else line("r->s = (uint16_t)(r->s - 2u);");
    }
    // S moves up before the read, since it points at the next free byte. The destination is C text
    // that is assigned to, such as r->p or t.
    void pull8(const char* into, bool long_form) {
        if (emu_ && !long_form) line("r->s = (uint16_t)(0x100u | ((r->s + 1u) & 0xffu));");
        else line("r->s = (uint16_t)(r->s + 1u);");
        line("%s = W65R_PULL;", into);
    }
    // Reads low then high at S + 1 and S + 2, moves S by 2 and joins the bytes in t. Both
    // addresses are formed from the old S, so its update has to come after the reads.
    void pull16(bool long_form) {
        if (emu_ && !long_form) {
            line("W65R_RD2((0x100u | ((r->s + 1u) & 0xffu)), lo, (0x100u | ((r->s + 2u) & 0xffu)), u);");
            line("r->s = (uint16_t)(0x100u | ((r->s + 2u) & 0xffu));");
        } else {
            line("W65R_PULL2(lo, u);");
            line("r->s = (uint16_t)(r->s + 2u);");
        }
        line("t = (uint16_t)(lo | u << 8);");
    }
    // The value ends in t at either width, with a zero high byte when a single byte was pulled.
    void pull_width(bool wide) {
        if (wide) pull16(false);
        else pull8("t", false);
    }
    // An immediate operand ignores am. With a 16-bit index the extra cycle of an indexed address
    // is spent whether or not a page is crossed, hence wx_ as the second argument. The wrap rule
    // is worked out from am again, because the result of address() is not used.
    void load_index(const char* reg, bool memory, Am am) {
        if (memory) {
            address(am, wx_);
            read(wx_, am == Am::dp || am == Am::dpx || am == Am::dpy);
        } else {
            line("t = 0x%x;", imm(wx_));
        }
        // At 8 bits t has a zero high byte, so the high byte of the index register becomes zero
        // without a mask.
        line("r->%s = t;", reg);
        line("%s(t);", nz(wx_));
    }
    // Its memory forms are direct page and absolute, neither indexed, so the false passed to
    // address() chooses nothing.
    void compare_index(const char* reg, bool memory, Am am) {
        if (memory) {
            address(am, false);
            read(wx_, am == Am::dp);
        } else {
            line("t = 0x%x;", imm(wx_));
        }
        if (wx_) line("r->p = W65_CMP16(r->p, (unsigned)r->%s, (unsigned)t);", reg);
        else line("r->p = W65_CMP8(r->p, r->%s & 0xffu, (unsigned)t);", reg);
    }
    // Stores spend the indexing cycle even without a page crossing, unlike loads with an 8-bit
    // index.
    void store(const char* value, bool wide, Am am) {
        const bool wraps = address(am, true);
        write(value, wide, wraps);
    }
    // Handles BIT from memory. The immediate form is in accumulator_group(), because it changes Z
    // alone.
    void bit(Am am) {
        const bool wraps = address(am, wx_);
        read(wa_, wraps);
        line(wa_ ? "r->p = W65_BIT16(r->p, (unsigned)r->a, (unsigned)t);" : "r->p = W65_BIT8(r->p, (unsigned)r->a, (unsigned)t);");
    }
    // At 8 bits the mask makes 0xff + 1 equal 0 and 0 - 1 equal 0xff, and keeps the high byte of
    // the register at zero.
    void step_index(const char* reg, const char* sign) {
        io();
        line(wx_ ? "r->%s = (uint16_t)(r->%s %s 1u);" : "r->%s = (uint16_t)((r->%s %s 1u) & 0xffu);", reg, reg, sign);
        line("%s(r->%s);", nz(wx_), reg);
    }
    // The width of the destination counts: with an 8-bit A and 16-bit index registers, TAX copies
    // all 16 bits of A, its high byte included.
    void to_index(const char* reg, const char* from) {
        io();
        line(wx_ ? "r->%s = r->%s;" : "r->%s = (uint16_t)(r->%s & 0xffu);", reg, from);
        line("%s(r->%s);", nz(wx_), reg);
    }
    // Here the width is that of A. An 8-bit transfer leaves the high byte of A alone, and a 16-bit
    // one from an 8-bit index register brings in that register's zero high byte.
    void to_acc(const char* from) {
        io();
        line(wa_ ? "r->a = r->%s;" : "r->a = (uint16_t)((r->a & 0xff00u) | (r->%s & 0xffu));", from);
        line("%s(r->a);", nz(wa_));
    }
    // The statement goes through a %s, so it is copied as it is and never read as a format.
    void flag(const char* statement) {
        io();
        line("%s", statement);
    }
    // w65_fix_mode after P changed, with the mode known.
    void fix_mode() {
        // Must follow each statement that may change M or X in P, except XCE, which can change E
        // itself and calls the header's function. In emulation mode both bits are forced on again
        // and S is held in page 1. In native mode X is tested when the unit runs, and setting it
        // clears the high bytes of X and Y; setting M costs A nothing.
        if (emu_) {
            line("r->p = (uint8_t)(r->p | W65_M | W65_X); r->s = (uint16_t)(0x0100u | (r->s & 0xffu));");
            line("r->x = (uint16_t)(r->x & 0xffu); r->y = (uint16_t)(r->y & 0xffu);");
        } else {
            line("if (r->p & W65_X) { r->x = (uint16_t)(r->x & 0xffu); r->y = (uint16_t)(r->y & 0xffu); }");
        }
    }

    bool accumulator_group();
    void other();

    const uint8_t op_;
    // Set where translate_unit writes PC at the exits of the instruction. It affects the first
    // fetch line on a timed bus and nothing else.
    const bool defer_pc_;  // PC is written where the unit exits, not here
    const bool timed_;     // for a timed bus (the batched prelude's macros)
    const bool emu_;
    // True for a 16-bit accumulator and memory width; wx_ is the same for X and Y. Both are false
    // in emulation mode.
    const bool wa_;
    const bool wx_;
    // The opcode is byte 0 and the operands start at byte 1.
    const uint8_t* const b_;
    const uint16_t pc_;
    std::string text_;
};

// Appends one statement line with four spaces in front. The indent is part of the contract:
// unconditional() takes four spaces for the top level of a body and more for a nested line, and
// translate_unit expects a leading W65R_FETCH at column 4.
void Body::line(const char* format, ...) {
    text_ += "    ";
    // Most lines have nothing to format, and formatting is most of a build's
    // text cost.
    if (!std::strchr(format, '%')) {
        // Copied without formatting, so a text that holds a percent sign must not be passed as the
        // format itself.
        text_ += format;
    } else {
        va_list args;
        va_start(args, format);
        text_ += vformat_text(format, args);
        va_end(args);
    }
    text_ += '\n';
}

// Writes the lines that form the effective address, with the internal cycles they cost. always_io
// matters for the absolute indexed modes and for (dp),Y: true spends the indexing cycle every
// time, false spends it when a page is crossed. The pointer modes also overwrite bs, lo and u.
// Callers with 16-bit data pass the result on to read() or write(), where it selects the mask for
// the second byte.
bool Body::address(Am am, bool always_io) {
    const unsigned o = imm8();
    switch (am) {
    case Am::dp:
    case Am::dpx:
    case Am::dpy: {
        const char* index = am == Am::dpx ? " + r->x" : am == Am::dpy ? " + r->y" : "";
        if (am != Am::dp) io();
        // Native direct page: the sum wraps within bank 0, and a D whose low byte is not zero
        // costs a cycle.
        if (!emu_) {
            line("if ((uint8_t)r->d) W65R_IO;");
            line("ea = (r->d + 0x%02xu%s) & 0xffffu;", o, index);
        } else {
            // A page-aligned D keeps the 6502's page wrap.
            line("if ((uint8_t)r->d) { W65R_IO; ea = (r->d + 0x%02xu%s) & 0xffffu; }", o, index);
            // With D = 0, operand 0xf0 and X = 0x20 this gives 0x0010, and not the 0x0110 that the
            // plain sum would give.
            line("else ea = (r->d & 0xff00u) | ((0x%02xu%s) & 0xffu);", o, index);
        }
        return true;
    }
    case Am::sr:
        io();
        line("ea = (r->s + 0x%02xu) & 0xffffu;", o);
        return true;
    // DB can change while the unit runs, so it is read at each use and only the 16-bit part is a
    // constant.
    case Am::abs: line("ea = (uint32_t)r->db << 16 | 0x%04xu;", word()); return false;
    case Am::absx:
    case Am::absy: {
        const char* index = am == Am::absx ? "x" : "y";
        if (always_io) {
            // The index is added to the full 24-bit address, so a carry goes into the bank: DB
            // 0x7e, operand 0xffff and index 2 give 0x7f0001.
            line("ea = (((uint32_t)r->db << 16 | 0x%04xu) + r->%s) & 0xffffffu;", word(), index);
            io();
        } else {
            line("bs = (uint32_t)r->db << 16 | 0x%04xu;", word());
            line("ea = (bs + r->%s) & 0xffffffu;", index);
            // The base and the indexed address are compared in bits 8 to 15. 0x7e20f0 + 0x20 =
            // 0x7e2110 goes from page 0x20 to 0x21 and costs a cycle; 0x7e2010 + 0x20 stays in its
            // page and costs none.
            line("if ((bs ^ ea) & 0xff00u) W65R_IO;");
        }
        return false;
    }
    // All 24 bits come from the instruction, so neither DB nor D is involved and no cycle is
    // added, with or without X.
    case Am::lng: line("ea = 0x%06xu;", long_()); return false;
    case Am::lngx: line("ea = (0x%06xu + r->x) & 0xffffffu;", long_()); return false;
    case Am::dpind:
    case Am::dpxind:
    case Am::dpindy:
        // The pointer in the direct page (indexed by X for (dp,X)); the
        // 6502's page wrap applies to both of its bytes only in emulation
        // mode with a page-aligned D.
        if (am == Am::dpxind) io();
        // pointer() leaves the low byte in lo and the high byte in u; DB supplies the bank of the
        // data address.
        pointer(o, am == Am::dpxind ? " + r->x" : "");
        if (am != Am::dpindy) {
            line("ea = (uint32_t)r->db << 16 | (uint32_t)u << 8 | lo;");
        } else if (always_io) {
            line("ea = (((uint32_t)r->db << 16 | (uint32_t)u << 8 | lo) + r->y) & 0xffffffu;");
            io();
        } else {
            // The page test applies to the address after the pointer has been read, just as for
            // the absolute indexed modes.
            line("bs = (uint32_t)r->db << 16 | (uint32_t)u << 8 | lo;");
            line("ea = (bs + r->y) & 0xffffffu;");
            line("if ((bs ^ ea) & 0xff00u) W65R_IO;");
        }
        return false;
    case Am::dplong:
    case Am::dplongy:
        // The long pointer wraps in bank 0 in both modes, so there is no emulation case here as
        // there is in pointer().
        line("if ((uint8_t)r->d) W65R_IO;");
        line("bs = (r->d + 0x%02xu) & 0xffffu;", o);
        line("W65R_PTR(lo, u);");
        // W65R_PTR leaves bs on the second byte; the third one holds the bank of the data.
        line("bs = (bs + 1u) & 0xffffu;");
        line("ea = (uint32_t)W65R_RD(bs) << 16 | (uint32_t)u << 8 | lo;");
        if (am == Am::dplongy) line("ea = (ea + r->y) & 0xffffffu;");
        return false;
    // One internal cycle forms the stack address and one adds Y, at either index width, so
    // always_io plays no part.
    case Am::sriy:
        io();
        line("bs = (r->s + 0x%02xu) & 0xffffu;", o);
        line("W65R_PTR(lo, u);");
        io();
        line("ea = (((uint32_t)r->db << 16 | (uint32_t)u << 8 | lo) + r->y) & 0xffffffu;");
        return false;
    }
    return false;
}

// The row is the top three bits of the opcode: 0 ORA, 1 AND, 2 EOR, 3 ADC, 5 LDA, 6 CMP, 7 SBC.
// Row 4 is STA or immediate BIT, which accumulator_group() handles without coming here.
void Body::acc_op(int row) {
    if (wa_) {
        switch (row) {
        // The result goes through t because the timed W65R_NZ16 expects a value that is already 16
        // bits wide. A plain expression could carry higher bits into its zero test.
        case 0: line("t = (uint16_t)(r->a | t); r->a = t; W65R_NZ16(t);"); break;
        case 1: line("t = (uint16_t)(r->a & t); r->a = t; W65R_NZ16(t);"); break;
        case 2: line("t = (uint16_t)(r->a ^ t); r->a = t; W65R_NZ16(t);"); break;
        case 3: add(false); break;
        case 5: line("r->a = t; W65R_NZ16(t);"); break;
        case 6: line("r->p = W65_CMP16(r->p, (unsigned)r->a, (unsigned)t);"); break;
        case 7: add(true); break;
        default: break;
        }
        return;
    }
    // The 8-bit forms put the result into the low byte and keep the high byte of A. LDA ORs t in
    // without a mask, which is right because read() and the immediate path leave nothing above bit
    // 7.
    switch (row) {
    case 0: line("t = (uint16_t)((r->a | t) & 0xffu); r->a = (uint16_t)((r->a & 0xff00u) | t); W65R_NZ8(t);"); break;
    case 1: line("t = (uint16_t)(r->a & t & 0xffu); r->a = (uint16_t)((r->a & 0xff00u) | t); W65R_NZ8(t);"); break;
    case 2: line("t = (uint16_t)((r->a ^ t) & 0xffu); r->a = (uint16_t)((r->a & 0xff00u) | t); W65R_NZ8(t);"); break;
    case 3: add(false); break;
    case 5: line("r->a = (uint16_t)((r->a & 0xff00u) | t); W65R_NZ8(t);"); break;
    case 6: line("r->p = W65_CMP8(r->p, r->a & 0xffu, (unsigned)t);"); break;
    case 7: add(true); break;
    default: break;
    }
}

// which: 0 ASL, 1 ROL, 2 LSR, 3 ROR, 4 INC, 5 DEC, 6 TSB, 7 TRB.
void Body::rmw_op(int which) {
    // m cuts a result to the operand's width and top is its highest bit: the one that a left shift
    // moves out and a right rotate fills.
    const unsigned m = mask(wa_);
    const unsigned top = wa_ ? 0x8000u : 0x80u;
    switch (which) {
    case 0:
        // C is taken from t before the shift replaces it; in the other order the lost bit could no
        // longer be seen.
        line("r->p = W65_SETC(r->p, W65_OUT_LEFT(t, 0x%xu)); t = (uint16_t)W65_ASL(t, 0x%xu);", top, top);
        break;
    case 1:
        // A rotate needs the old C and also makes a new one. The result is therefore formed in u
        // first, then C is set from the old t, then t is replaced: 0x80 rotated left with C set
        // gives 0x01 and sets C again.
        line("u = (uint16_t)W65_ROL(t, r->p & 1u, 0x%xu);", top);
        line("r->p = W65_SETC(r->p, W65_OUT_LEFT(t, 0x%xu)); t = u;", top);
        break;
    case 2:
        line("r->p = W65_SETC(r->p, W65_OUT_RIGHT(t)); t = (uint16_t)W65_LSR(t, 0x%xu);", top);
        break;
    case 3:
        line("u = (uint16_t)W65_ROR(t, r->p & 1u, 0x%xu);", top);
        line("r->p = W65_SETC(r->p, W65_OUT_RIGHT(t)); t = u;");
        break;
    // INC and DEC touch N and Z but not C. The mask wraps 0xff + 1 to 0 at 8 bits.
    case 4: line("t = (uint16_t)((t + 1u) & 0x%xu);", m); break;
    case 5: line("t = (uint16_t)((t - 1u) & 0x%xu);", m); break;
    case 6:
    case 7:
        // Z tells whether A and the memory value had bits in common, so it is made before t takes
        // the value to store.
        line("r->p = W65_TESTZ(r->p, r->a & t & 0x%xu);", m);
        if (which == 6) line("t = (uint16_t)((t | r->a) & 0x%xu);", m);
        else line("t = (uint16_t)(t & ~r->a & 0x%xu);", m);
        return;  // TSB and TRB leave N alone
    default: break;
    }
    line("%s(t);", nz(wa_));
}

// Takes the opcodes whose top three bits name the operation and whose low five bits name the
// addressing mode: 0xbd is row 5 and mode 0x1d, LDA abs,X. Returns false without writing anything
// for the rest, which go to other().
bool Body::accumulator_group() {
    // Odd opcodes belong here except those ending in 0xb, which are stack, transfer and control
    // instructions. Of the even ones just the column 0x12, the (dp) mode, belongs to the group.
    const bool odd = (op_ & 1) && (op_ & 0x0f) != 0x0b;
    if (!odd && (op_ & 0x1f) != 0x12) return false;
    const int row = op_ >> 5;
    const int am = op_ & 0x1f;
    if (am == 0x09) {
        // The operand was paid for by the fetch, so it becomes a constant and no bus access
        // follows.
        line("t = 0x%x;", imm(wa_));
        if (row == 4) {
            // BIT #: Z only.
            line("r->p = W65_TESTZ(r->p, r->a & t & 0x%xu);", mask(wa_));
        } else {
            acc_op(row);
        }
        return true;
    }
    const bool store = row == 4;
    // Stores, and any access with 16-bit index registers, pay the indexing cycle without a page
    // test.
    const bool io_always = store || wx_;
    Am mode = Am::dp;
    switch (am) {
    case 0x01: mode = Am::dpxind; break;
    case 0x03: mode = Am::sr; break;
    case 0x05: mode = Am::dp; break;
    case 0x07: mode = Am::dplong; break;
    case 0x0d: mode = Am::abs; break;
    case 0x0f: mode = Am::lng; break;
    case 0x11: mode = Am::dpindy; break;
    case 0x12: mode = Am::dpind; break;
    case 0x13: mode = Am::sriy; break;
    case 0x15: mode = Am::dpx; break;
    case 0x17: mode = Am::dplongy; break;
    case 0x19: mode = Am::absy; break;
    case 0x1d: mode = Am::absx; break;
    // Of the low five bits that the first test lets through, 0x1f is the one left over: long,X.
    default: mode = Am::lngx; break;
    }
    const bool wraps = address(mode, io_always);
    if (store) {
        write("r->a", wa_, wraps);
    } else {
        read(wa_, wraps);
        acc_op(row);
    }
    return true;
}

// One case for each opcode outside the accumulator group. Cases that write r->pc do so after the
// fetch line has stored the next address, so the last write decides where the unit goes on.
void Body::other() {
    switch (op_) {
    // w65_interrupt uses the bus itself and works on the register record. W65R_SYNC first settles
    // the pending time, and W65R_CALL stores the local registers before the call and reloads them
    // after it. The vector depends on the mode and is a constant of the text.
    case 0x00: line("W65R_SYNC; W65R_CALL(w65_interrupt(r, %s, 1));", emu_ ? "0xfffe" : "0xffe6"); break;
    case 0x02: line("W65R_SYNC; W65R_CALL(w65_interrupt(r, %s, 1));", emu_ ? "0xfff4" : "0xffe4"); break;

    // The first argument of these calls is the number that rmw_op() switches on, with 0 for ASL up
    // to 7 for TRB.
    case 0x06: rmw_mem(0, Am::dp); break;
    case 0x0e: rmw_mem(0, Am::abs); break;
    case 0x16: rmw_mem(0, Am::dpx); break;
    case 0x1e: rmw_mem(0, Am::absx); break;
    case 0x26: rmw_mem(1, Am::dp); break;
    case 0x2e: rmw_mem(1, Am::abs); break;
    case 0x36: rmw_mem(1, Am::dpx); break;
    case 0x3e: rmw_mem(1, Am::absx); break;
    case 0x46: rmw_mem(2, Am::dp); break;
    case 0x4e: rmw_mem(2, Am::abs); break;
    case 0x56: rmw_mem(2, Am::dpx); break;
    case 0x5e: rmw_mem(2, Am::absx); break;
    case 0x66: rmw_mem(3, Am::dp); break;
    case 0x6e: rmw_mem(3, Am::abs); break;
    case 0x76: rmw_mem(3, Am::dpx); break;
    case 0x7e: rmw_mem(3, Am::absx); break;
    case 0xe6: rmw_mem(4, Am::dp); break;
    case 0xee: rmw_mem(4, Am::abs); break;
    case 0xf6: rmw_mem(4, Am::dpx); break;
    case 0xfe: rmw_mem(4, Am::absx); break;
    case 0xc6: rmw_mem(5, Am::dp); break;
    case 0xce: rmw_mem(5, Am::abs); break;
    case 0xd6: rmw_mem(5, Am::dpx); break;
    case 0xde: rmw_mem(5, Am::absx); break;
    case 0x04: rmw_mem(6, Am::dp); break;
    case 0x0c: rmw_mem(6, Am::abs); break;
    case 0x14: rmw_mem(7, Am::dp); break;
    case 0x1c: rmw_mem(7, Am::abs); break;

    case 0x0a: rmw_acc(0); break;
    case 0x2a: rmw_acc(1); break;
    case 0x4a: rmw_acc(2); break;
    case 0x6a: rmw_acc(3); break;
    case 0x1a: rmw_acc(4); break;
    case 0x3a: rmw_acc(5); break;

    case 0x10: branch("!(r->p & W65_N)"); break;
    case 0x30: branch("r->p & W65_N"); break;
    case 0x50: branch("!(r->p & W65_V)"); break;
    case 0x70: branch("r->p & W65_V"); break;
    case 0x80: branch("1"); break;
    case 0x90: branch("!(r->p & W65_C)"); break;
    case 0xb0: branch("r->p & W65_C"); break;
    case 0xd0: branch("!(r->p & W65_Z)"); break;
    case 0xf0: branch("r->p & W65_Z"); break;
    // A 16-bit displacement from the end of the three bytes, wrapping inside the bank: 0xfffd at
    // 0x8000 leads back to 0x8000. It is taken every time and has no page penalty.
    case 0x82:
        io();
        line("r->pc = 0x%04x;", static_cast<uint16_t>(after(3) + word()));
        break;

    case 0x4c: line("r->pc = 0x%04x;", word()); break;
    case 0x5c: line("r->pb = 0x%02x; r->pc = 0x%04x;", b_[3], word()); break;
    // The pointer is in bank 0 and both of its addresses are constants. The second wraps at 16
    // bits, so a pointer at 0xffff has its high byte at 0x0000.
    case 0x6c:
        line("lo = W65R_RD(0x%04xu);", word());
        line("r->pc = (uint16_t)(lo | W65R_RD(0x%04xu) << 8);", static_cast<uint16_t>(word() + 1));
        break;
    // Three bytes from bank 0: PC low, PC high, then the program bank.
    case 0xdc:
        line("lo = W65R_RD(0x%04xu);", word());
        line("u = W65R_RD(0x%04xu);", static_cast<uint16_t>(word() + 1));
        line("r->pb = W65R_RD(0x%04xu);", static_cast<uint16_t>(word() + 2));
        line("r->pc = (uint16_t)(lo | u << 8);");
        break;
    // This pointer lies in the program bank, not in bank 0. t is 16 bits wide, so adding X, and
    // stepping to the second byte, wraps inside that bank.
    case 0x7c:
        line("t = (uint16_t)(0x%04xu + r->x);", word());
        io();
        line("lo = W65R_RD((uint32_t)r->pb << 16 | t);");
        line("r->pc = (uint16_t)(lo | W65R_RD((uint32_t)r->pb << 16 | (uint16_t)(t + 1u)) << 8);");
        break;
    // Pushes the address of the instruction's last byte, and RTS adds the 1: a JSR at 0x8000
    // pushes 0x8002 and the return goes to 0x8003.
    case 0x20:
        io();
        push16(format_text("0x%04x", after(2)), false);
        line("r->pc = 0x%04x;", word());
        break;
    // The order is PB, an internal cycle, the fetch of the bank byte, then the address. PB is
    // replaced at the very end, after the caller's bank has been pushed. The pushed address is
    // again that of the last byte: 0x8003 for a JSL at 0x8000.
    case 0x22:
        push8("r->pb", true);
        io();
        fetch_line(3, 1);
        push16(format_text("0x%04x", after(3)), true);
        line("r->pb = 0x%02x; r->pc = 0x%04x;", b_[3], word());
        break;
    // The return address is pushed before the operand's high byte is fetched, so fetch_line(2, 1)
    // stands between the push and the internal cycle. The target is then read through the program
    // bank, as for JMP (abs,X).
    case 0xfc:
        push16(format_text("0x%04x", after(2)), true);
        fetch_line(2, 1);
        io();
        line("t = (uint16_t)(0x%04xu + r->x);", word());
        line("lo = W65R_RD((uint32_t)r->pb << 16 | t);");
        line("r->pc = (uint16_t)(lo | W65R_RD((uint32_t)r->pb << 16 | (uint16_t)(t + 1u)) << 8);");
        break;
    // The third internal cycle comes after the pull; the 1 added here completes the address that
    // JSR pushed.
    case 0x60:
        io();
        io();
        pull16(false);
        io();
        line("r->pc = (uint16_t)(t + 1u);");
        break;
    // The address comes off the stack before the bank, the reverse of JSL's pushes.
    case 0x6b:
        io();
        io();
        pull16(true);
        line("r->pc = (uint16_t)(t + 1u);");
        pull8("r->pb", true);
        break;
    // P is pulled first, and fix_mode() has to act on it before S is used again. The stored PC is
    // exact, so no 1 is added as in RTS. The bank was pushed in native mode only, so emulation
    // mode pulls three bytes and native mode four.
    case 0x40:
        io();
        io();
        pull8("r->p", false);
        fix_mode();
        pull16(false);
        line("r->pc = t;");
        if (!emu_) pull8("r->pb", false);
        break;

    case 0x08:
        io();
        // Emulation mode pushes P with bits 4 and 5 set.
        push8(emu_ ? "(uint8_t)(r->p | W65_X | W65_M)" : "r->p", false);
        break;
    case 0x48:
        io();
        if (wa_) push16("r->a", false);
        else push8("r->a", false);
        break;
    case 0xda:
    case 0x5a: {
        const char* reg = op_ == 0xda ? "r->x" : "r->y";
        io();
        if (wx_) push16(reg, false);
        else push8(reg, false);
        break;
    }
    // D is 16 bits wide in every mode. Its push uses the long form, so in emulation mode the
    // second byte may lie below page 1.
    case 0x0b: io(); push16("r->d", true); break;
    case 0x4b: io(); push8("r->pb", false); break;
    case 0x8b: io(); push8("r->db", false); break;
    case 0xf4: push16(format_text("0x%04x", word()), true); break;
    // Pushes the sum of the operand and the next instruction's address, fixed when the text is
    // made.
    case 0x62:
        io();
        push16(format_text("0x%04x", static_cast<uint16_t>(after(3) + word())), true);
        break;
    // The second byte follows in bank 0 even in emulation mode, so it is read here and not through
    // the page-wrapping pointer().
    case 0xd4: {
        address(Am::dp, false);
        line("lo = W65R_RD(ea);");
        line("ea = (ea + 1u) & 0xffffu;");
        line("t = (uint16_t)(lo | W65R_RD(ea) << 8);");
        push16("t", true);
        break;
    }

    // P may bring new widths, which is why fix_mode() follows and why translate_unit chooses the
    // next label from P at run time.
    case 0x28:
        io();
        io();
        pull8("r->p", false);
        fix_mode();
        break;
    case 0x68:
        io();
        io();
        pull_width(wa_);
        line(wa_ ? "r->a = t; W65R_NZ16(t);" : "r->a = (uint16_t)((r->a & 0xff00u) | t); W65R_NZ8(t);");
        break;
    case 0xfa:
    case 0x7a:
        io();
        io();
        pull_width(wx_);
        line("r->%s = t;", op_ == 0xfa ? "x" : "y");
        line("%s(t);", nz(wx_));
        break;
    // D takes 16 bits whatever the accumulator width, so N comes from bit 15.
    case 0x2b:
        io();
        io();
        pull16(true);
        line("r->d = t; W65R_NZ16(t);");
        break;
    // DB is a single byte, so the flags are 8-bit in every mode.
    case 0xab:
        io();
        io();
        pull8("t", true);
        line("r->db = (uint8_t)t; W65R_NZ8(t);");
        break;

    // STZ stores the constant 0 at the accumulator width; STX and STY use the index width.
    case 0x64: store("0", wa_, Am::dp); break;
    case 0x74: store("0", wa_, Am::dpx); break;
    case 0x9c: store("0", wa_, Am::abs); break;
    case 0x9e: store("0", wa_, Am::absx); break;
    case 0x84: store("r->y", wx_, Am::dp); break;
    case 0x94: store("r->y", wx_, Am::dpx); break;
    case 0x8c: store("r->y", wx_, Am::abs); break;
    case 0x86: store("r->x", wx_, Am::dp); break;
    case 0x96: store("r->x", wx_, Am::dpy); break;
    case 0x8e: store("r->x", wx_, Am::abs); break;

    case 0xa0: load_index("y", false, Am::dp); break;
    case 0xa2: load_index("x", false, Am::dp); break;
    case 0xa4: load_index("y", true, Am::dp); break;
    case 0xac: load_index("y", true, Am::abs); break;
    case 0xb4: load_index("y", true, Am::dpx); break;
    case 0xbc: load_index("y", true, Am::absx); break;
    case 0xa6: load_index("x", true, Am::dp); break;
    case 0xae: load_index("x", true, Am::abs); break;
    case 0xb6: load_index("x", true, Am::dpy); break;
    case 0xbe: load_index("x", true, Am::absy); break;

    case 0xc0: compare_index("y", false, Am::dp); break;
    case 0xe0: compare_index("x", false, Am::dp); break;
    case 0xc4: compare_index("y", true, Am::dp); break;
    case 0xcc: compare_index("y", true, Am::abs); break;
    case 0xe4: compare_index("x", true, Am::dp); break;
    case 0xec: compare_index("x", true, Am::abs); break;

    case 0x24: bit(Am::dp); break;
    case 0x2c: bit(Am::abs); break;
    case 0x34: bit(Am::dpx); break;
    case 0x3c: bit(Am::absx); break;

    case 0x88: step_index("y", "-"); break;
    case 0xc8: step_index("y", "+"); break;
    case 0xca: step_index("x", "-"); break;
    case 0xe8: step_index("x", "+"); break;

    case 0xaa: to_index("x", "a"); break;
    case 0xa8: to_index("y", "a"); break;
    case 0xba: to_index("x", "s"); break;
    case 0xbb: to_index("x", "y"); break;
    case 0x9b: to_index("y", "x"); break;
    case 0x8a: to_acc("x"); break;
    case 0x98: to_acc("y"); break;
    // Emulation mode holds S in page 1. Transfers to S change no flags, unlike the other
    // transfers.
    case 0x9a: flag(emu_ ? "r->s = (uint16_t)(0x0100u | (r->x & 0xffu));" : "r->s = r->x;"); break;
    case 0x1b: flag(emu_ ? "r->s = (uint16_t)(0x0100u | (r->a & 0xffu));" : "r->s = r->a;"); break;
    // Transfers between A and S or D move 16 bits and set 16-bit flags even when A is 8 bits wide.
    case 0x3b: flag("r->a = r->s; W65R_NZ16(r->a);"); break;
    case 0x5b: flag("r->d = r->a; W65R_NZ16(r->d);"); break;
    case 0x7b: flag("r->a = r->d; W65R_NZ16(r->a);"); break;

    case 0x18: flag("r->p &= (uint8_t)~W65_C;"); break;
    case 0x38: flag("r->p |= W65_C;"); break;
    case 0x58: flag("r->p &= (uint8_t)~W65_I;"); break;
    case 0x78: flag("r->p |= W65_I;"); break;
    case 0xb8: flag("r->p &= (uint8_t)~W65_V;"); break;
    case 0xd8: flag("r->p &= (uint8_t)~W65_D;"); break;
    case 0xf8: flag("r->p |= W65_D;"); break;
    case 0xc2:
        // REP clears the bits that are set in its operand and SEP sets them. Both can change M and
        // X, so fix_mode() must come after the statement.
        flag(format_text("r->p &= (uint8_t)~0x%02x;", imm8()).c_str());
        fix_mode();
        break;
    case 0xe2:
        flag(format_text("r->p |= 0x%02x;", imm8()).c_str());
        fix_mode();
        break;
    // Exchanges C and E. b saves the old C, then C takes the old E, then E takes b; without b the
    // first assignment would lose C. The mode this body was made for is the one before the
    // exchange, so fix_mode() cannot be used and the new E is tested at run time.
    case 0xfb:
        io();
        line("b = (uint8_t)(r->p & W65_C);");
        line("r->p = (uint8_t)((r->p & ~W65_C) | (r->e ? W65_C : 0));");
        line("r->e = b ? 1 : 0;");
        // As the interpreter: entering native mode leaves the registers as they are.
        line("if (r->e) W65R_CALL(w65_fix_mode(r));");
        break;
    case 0xeb:
        io();
        io();
        // N and Z describe the new low byte: 0x1234 becomes 0x3412 and the flags follow 0x12.
        line("r->a = (uint16_t)(r->a >> 8 | r->a << 8); W65R_NZ8(r->a);");
        break;

    // The flag takes effect in the stop check after the body, which then leaves the unit.
    case 0xcb: io(); io(); line("r->waiting = 1;"); break;
    case 0xdb: io(); io(); line("r->stopped = 1;"); break;
    case 0x44:
    case 0x54: {
        // One byte; the instruction runs again (PC back on it) until A passes zero.
        const char* step = op_ == 0x54 ? "+" : "-";
        // The first operand byte is the destination bank, which also stays in DB; the second is
        // the source bank. X and Y are offsets in those banks and do not carry into them.
        line("r->db = 0x%02x;", b_[1]);
        line("b = W65R_RD(0x%02x0000u | r->x);", b_[2]);
        line("W65R_WR(0x%02x0000u | r->y, b);", b_[1]);
        io();
        io();
        if (wx_) {
            line("r->x = (uint16_t)(r->x %s 1u); r->y = (uint16_t)(r->y %s 1u);", step, step);
        } else {
            line("r->x = (uint16_t)((r->x %s 1u) & 0xffu); r->y = (uint16_t)((r->y %s 1u) & 0xffu);", step, step);
        }
        // A counts down in 16 bits at either accumulator width and holds the number of bytes less
        // one: 2 moves three bytes and ends at 0xffff.
        line("r->a = (uint16_t)(r->a - 1u);");
        line("if (r->a != 0xffff) r->pc = 0x%04x;", pc_);
        break;
    }
    case 0xea: io(); break;
    case 0x42:
        io();
        line("r->pc = 0x%04x;", after(2));
        break;
    default: break;
    }
}

// The index of the unit's instruction at (pc, mode), or -1.
long index_of(const Unit& unit, uint32_t pc, uint8_t mode) {
    // Callers pass pc + length without wrapping it, so code that runs off the end of the bank
    // finds nothing here and the unit is left.
    if (pc > 0xffff) return -1;
    // A binary search, which needs the unit's instructions sorted by PC and then by mode. The same
    // PC may stand there once for each mode it is reached in.
    const auto it = std::lower_bound(unit.insns.begin(), unit.insns.end(), std::pair<uint32_t, uint8_t>(pc, mode),
                                     [](const Insn& in, const std::pair<uint32_t, uint8_t>& k) {
                                         return in.pc != k.first ? in.pc < k.first : in.mode < k.second;
                                     });
    if (it == unit.insns.end() || it->pc != pc || it->mode != mode) return -1;
    return static_cast<long>(it - unit.insns.begin());
}

// The text with A, X, Y, S, D, DB and P read and written in the unit's
// locals (PC, PB, E and the rest stay in the record).
std::string registers_in_locals(const std::string& text) {
    // Rewrites by name: r->a becomes ga and r->db becomes gdb, while r->pb, r->pc and r->e stay.
    // It must run after the last line has been added to a body and before the flag passes, which
    // look for gp.
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find("r->"); at != std::string::npos; at = text.find("r->", at + 1)) {
        // The r has to be a whole name and not the tail of a longer one.
        if (at > 0 && word(text[at - 1])) continue;
        size_t end = at + 3;
        while (end < text.size() && word(text[end])) ++end;
        const char* name = text.data() + at + 3;
        const size_t length = end - at - 3;
        // A single letter is matched against the cached registers; db is the one cached name of
        // two letters.
        const bool cached = (length == 1 && std::strchr("axysdp", name[0])) ||
                            (length == 2 && name[0] == 'd' && name[1] == 'b');
        if (!cached) continue;
        // Text is copied in pieces between replacements, so a field that is skipped is simply
        // carried along with the next piece.
        out.append(text, from, at - from);
        out += 'g';
        out.append(name, length);
        from = end;
    }
    out.append(text, from, std::string::npos);
    return out;
}

// P's uses in a body whose registers live in locals.
size_t find_word(const std::string& text, const char* word, size_t from = 0) {
    // Matches whole identifiers, so gp is not found inside pgp. The end of the text counts as a
    // separator.
    const size_t len = std::strlen(word);
    for (size_t at = text.find(word, from); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool before = at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
        const char c = at + len < text.size() ? text[at + len] : ' ';
        const bool after = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        if (!before && !after) return at;
    }
    return std::string::npos;
}

// Walks forward through all matches and keeps the last; npos when there is none.
size_t rfind_word(const std::string& text, const char* word) {
    size_t last = std::string::npos;
    for (size_t at = find_word(text, word); at != std::string::npos; at = find_word(text, word, at + 1)) last = at;
    return last;
}

// Whether the statement at `at` runs every time the body does: it is in no
// block and nothing before it on its line is a condition.
bool unconditional(const std::string& body, size_t at) {
    // Braces are few: memchr finds them faster than a look at every byte.
    auto count = [&](int c) {
        // Counts a brace character in the text before at. Equal numbers of opening and closing
        // braces mean that no block is open there.
        int found = 0;
        for (const char* k = body.data(); (k = static_cast<const char*>(std::memchr(k, c, body.data() + at - k))); ++k) ++found;
        return found;
    };
    if (count('{') != count('}')) return false;
    const size_t start = body.rfind('\n', at) == std::string::npos ? 0 : body.rfind('\n', at) + 1;
    // A line at the body's top level has exactly four spaces. One with more belongs to a nested
    // statement.
    if (body.compare(start, 4, "    ") != 0 || body[start + 4] == ' ') return false;
    // The start of the line must hold no condition, else a statement such as the load in "if (...)
    // x = y;" would be taken for one that runs every time.
    const std::string head = body.substr(start, at - start);
    return head.find("if") == std::string::npos && head.find("else") == std::string::npos &&
           head.find_first_of("{}?") == std::string::npos;
}

// A body's last use of P when that is W65R_NZ8 or W65R_NZ16 at its top
// level: the macro's place and length, its width in *wide; else npos.
size_t last_nz(const std::string& body, size_t* length, bool* wide) {
    const size_t at = body.rfind("W65R_NZ");
    if (at == std::string::npos || !unconditional(body, at)) return std::string::npos;
    // A gp behind the macro's name means that P is still used, so the flags cannot wait.
    const size_t p = rfind_word(body, "gp");
    if (p != std::string::npos && p > at) return std::string::npos;
    // These two macros can read or reload P without naming gp in the body, so they are looked for
    // by name.
    if (body.find("W65R_CALL", at) != std::string::npos || body.find("W65R_SYNC", at) != std::string::npos) {
        return std::string::npos;
    }
    *wide = body.compare(at, 10, "W65R_NZ16(") == 0;
    if (!*wide && body.compare(at, 9, "W65R_NZ8(") != 0) return std::string::npos;
    // Finds the closing parenthesis by depth, since the argument may hold parentheses itself. For
    // W65R_NZ8(t) the length is 11.
    int depth = 0;
    for (size_t k = body.find('(', at); k < body.size(); ++k) {
        depth += body[k] == '(' ? 1 : body[k] == ')' ? -1 : 0;
        if (depth == 0) {
            *length = k + 1 - at;
            return at;
        }
    }
    return std::string::npos;
}

// Whether a body sets N and Z afresh before anything reads P or hands it
// to a header function.
bool sets_nz_first(const std::string& body) {
    // npos is the largest value, so the minimum is the first of the two that exists, and npos if
    // the body has neither.
    const size_t p = find_word(body, "gp");
    const size_t nz = body.find("W65R_NZ");
    const size_t first = std::min(p, nz);
    if (first == std::string::npos || !unconditional(body, first)) return false;
    // A header call in front would hand over a P whose N and Z have not been made yet.
    if (std::min(body.find("W65R_CALL"), body.find("W65R_SYNC")) < first) return false;
    if (first == nz) return true;
    // The compare and BIT rules do take P, but set N and Z anew. W65_TESTZ is left out because it
    // would pass on the old N, and an add because it tests D in P first.
    return body.compare(p, 12, "gp = W65_CMP") == 0 || body.compare(p, 12, "gp = W65_BIT") == 0;
}

// MVN and MVP on a timed bus: while a whole byte's time fits in the window
// and both its addresses are plain memory, the bytes move here with their
// time summed, as the instruction repeated would move them: no bus call, so
// no check between them finds anything (the one before this instruction
// found nothing either). Each pass takes as many bytes as stay within both
// pages (and the index width), fit in the window and are left to move, one
// by one in the instruction's order, so overlapping or mirrored memory sees
// every byte as it would. The first byte that does not fit goes the
// instruction's own way; the last one ends at M<i>, PC past the move.
std::string block_move_run(const Insn& in, const uint8_t* bytes, size_t i) {
    // Writes the fast loop that stands in front of the ordinary body of a block move. Leaving it
    // by break falls into that body, which moves one byte with the usual calls and sets PC by
    // itself; the unit then comes back here if bytes are left.
    const bool wx = in.mode != kEmulation && !(in.mode & 1);
    const bool up = in.opcode == 0x54;
    const char* step = up ? "+" : "-";
    const uint16_t next = static_cast<uint16_t>(in.pc + 3);
    std::string out;
    out += "    for (;;) {\n";
    out += format_text("        pg = pgs + ((0x%02x0000u | gx) >> W65_PAGE_SHIFT);\n", bytes[2]);
    out += format_text("        pw = pgs + ((0x%02x0000u | gy) >> W65_PAGE_SHIFT);\n", bytes[1]);
    // The source needs to be readable as plain memory and the destination writable; otherwise the
    // bus has to see each access.
    out += "        if (!pg->data || !pw->writable) break;\n";
    // The time of one byte: three code bytes, a read, a write and two internal cycles. With costs
    // of 6, 8, 8 and 6 that is 18 + 8 + 8 + 12 = 46, so 200 left in the window allow 4 bytes.
    out += "        per = 3 * cc + pg->cost + pw->cost + 2 * ioc;\n";
    // Past this test at least one byte fits. The other limits are at least 1 as well, so k is not
    // 0 and each pass makes progress.
    out += "        if (pend + per > win) break;\n";
    // Bytes whose time fits: every one when a byte costs nothing.
    out += "        k = per > 0 ? (uint32_t)((win - pend) / per) : 0x10000u;\n";
    // A holds the count less one. The sum is made in 32 bits, so A = 0xffff gives 0x10000 and not
    // 0.
    out += "        if (k > ga + 1u) k = ga + 1u;\n";
    if (up) {
        // Moving up, a pass ends at the end of the page. An 8-bit index wraps earlier, at 0x100,
        // so that is its limit: from 0xf0 there are 16 bytes to go.
        const char* room = wx ? "0x2000u - (%s & W65_PAGE_MASK)" : "0x100u - %s";
        out += format_text("        j = %s; if (k > j) k = j;\n", format_text(room, "gx").c_str());
        out += format_text("        j = %s; if (k > j) k = j;\n", format_text(room, "gy").c_str());
    } else {
        // Moving down, the byte at the page's start is included: offset 5 leaves 6 bytes. An 8-bit
        // index wraps below 0 at the same place, so one formula serves both widths.
        out += "        j = (gx & W65_PAGE_MASK) + 1u; if (k > j) k = j;\n";
        out += "        j = (gy & W65_PAGE_MASK) + 1u; if (k > j) k = j;\n";
    }
    // k was limited by (win - pend) / per, so the sum cannot pass the window.
    out += "        pend += (int32_t)k * per;\n";
    out += format_text("        gdb = 0x%02x;\n", bytes[1]);
    out += "        ps = pg->data + (gx & W65_PAGE_MASK);\n";
    out += "        pq = pw->data + (gy & W65_PAGE_MASK);\n";
    if (up) {
        // A plain loop and not memcpy or memmove: when the ranges overlap, a byte just written may
        // be read again a few steps later, as the instruction itself would do. Reading a block one
        // byte ahead of its copy fills it with one value.
        out += "        for (j = 0; j < k; ++j) pq[j] = ps[j];\n";
        // The last access of a move is the write, so its byte stays on the open bus.
        out += "        obv = pq[k - 1u];\n";
    } else {
        // The offset is made signed before it is negated; a negated unsigned number would point
        // far beyond the page.
        out += "        for (j = 0; j < k; ++j) pq[-(int32_t)j] = ps[-(int32_t)j];\n";
        out += "        obv = pq[-(int32_t)(k - 1u)];\n";
    }
    if (wx) {
        out += format_text("        gx = (uint16_t)(gx %s k); gy = (uint16_t)(gy %s k);\n", step, step);
    } else {
        out += format_text("        gx = (uint16_t)((gx %s k) & 0xffu); gy = (uint16_t)((gy %s k) & 0xffu);\n", step, step);
    }
    // If k covered all that was left, this wraps to 0xffff, the end mark tested below. Otherwise
    // the loop goes on with the next page or the next stretch of an 8-bit index.
    out += "        ga = (uint16_t)(ga - k);\n";
    // Each byte counts as one run of the instruction, just as it does when the body moves it.
    out += "        ni += k;\n";
    // The jump passes over the body, its count and its check. The code at the label then finds PC
    // on the next instruction.
    out += format_text("        if (ga == 0xffff) { r->pc = 0x%04x; goto M%zu; }\n", next, i);
    out += "    }\n";
    return out;
}

}  // namespace

// The leading :: picks the function of the outer namespace. Without the qualification this one
// would call itself.
const char* w65816_sem_source() { return ::korvane::recomp::w65816_sem_source(); }

// The bus-specific macros come first and the common functions after them. Everything
// translate_unit writes for the same Time depends on this text, so both must be given the same
// value.
std::string translate_prelude(Time time) { return std::string(time == Time::batched ? kBatched : kPerCall) + kPrelude; }

// The plain form of one instruction: per-call macros, PC written in the text, registers in the
// record. What translate_unit adds, such as the return of S to page 1 in emulation mode, is not
// included.
std::string instruction_body(uint8_t opcode, uint8_t mode, const uint8_t* bytes, uint16_t pc) {
    return Body(opcode, mode, bytes, pc).build();
}

// The function it writes runs from the instruction numbered entry until it has to leave. It
// returns 1, with nothing run, when entry is out of range, and else 0 with PB:PC at the place to
// go on. The order of the labels is the order of unit.insns, which is what the dispatch table
// stores.
std::string translate_unit(const Unit& unit, const uint8_t* rom, const std::string& name, Time time) {
    const size_t n = unit.insns.size();
    std::string out;
    out.reserve(n * 200 + 256);
    out += format_text("int %s(w65816_regs* r, uint32_t entry, const uint8_t* stop) {\n", name.c_str());
    if (time == Time::batched) {
        out += "    uint32_t ea, bs; uint16_t t, u, lo; uint8_t b;\n";
        out += "    (void)ea; (void)bs; (void)t; (void)u; (void)lo; (void)b;\n";
        out += "    const w65816_page* pg;\n";
        out += "    uint8_t wv;\n";
        out += "    uint8_t* pd;\n";
        // What the units' macros use most, in locals: a local costs a load
        // as a static does, without a relocation at every use.
        out += "    w65r_state* const K = &w65r_k;\n";
        out += "    w65816_timing* const T = K->T;\n";
        out += "    uint8_t* const ob = K->ob;\n";
        out += "    void* const ctx = K->ctx;\n";
        out += "    uint8_t (*const rda)(void*, uint32_t) = K->rda;\n";
        out += "    void (*const wra)(void*, uint32_t, uint8_t) = K->wra;\n";
        out += "    void (*const idf)(void*) = K->idf;\n";
        // Held as a constant for the whole call, in contrast to the cost of a code byte, which
        // W65R_IN loads again after each write that went through the bus.
        out += "    const int32_t ioc = K->ioc;\n";
        // The cost of code depends on the upper half of the banks: PB 0x7e picks element 0 and PB
        // 0x80 element 1. The pointer is set once, which is one reason why a lookup for a return
        // gives up when PB has changed.
        out += "    const int32_t* const ccp = &T->code[r->pb >> 7];\n";
        out += "    int ev = 0;\n";
        // Points at four neighbouring fields read as one word, so their order and size in the
        // record matter.
        out += "    const uint32_t* const hf = (const uint32_t*)&r->stopped;\n";
        out += "    uint64_t ni = 0;\n";
        // The bank the unit was entered in, for comparison after instructions that can load PB.
        out += "    const uint8_t epb = r->pb;\n";
        out += "    uint16_t ga, gx, gy, gs, gd;\n";
        out += "    uint8_t gdb, gp;\n";
        out += "    int32_t pend, win, np, cc;\n";
        out += "    const w65816_page* pgs;\n";
        out += "    const w65816_page* pw;\n";
        out += "    uint8_t* ps; uint8_t* pq; uint32_t k, j; int32_t per;\n";
        out += "    (void)ps; (void)pq; (void)k; (void)j; (void)per;\n";
        out += "    unsigned nzv;\n";
        out += "    (void)nzv;\n";
        out += "    uint8_t rv, obv;\n";
        out += "    (void)pg; (void)wv; (void)rv; (void)np; (void)pw; (void)pd;\n";
    } else {
        out += "    w65816_bus* const bus = r->bus;\n";
        out += "    void* const ctx = bus->ctx;\n";
        out += "    uint8_t (*const rd)(void*, uint32_t) = bus->read;\n";
        out += "    void (*const wr)(void*, uint32_t, uint8_t) = bus->write;\n";
        out += "    void (*const iof)(void*) = bus->io;\n";
        out += "    void (*const fe)(void*, uint32_t, uint32_t, uint8_t) = bus->fetch;\n";
        // Made once at entry, so a fetch adds a constant to it by OR.
        out += "    const uint32_t pbk = (uint32_t)r->pb << 16;\n";
        out += "    (void)rd; (void)wr; (void)iof;\n";
        out += "    uint32_t ea, bs; uint16_t t, u, lo; uint8_t b;\n";
        out += "    (void)ea; (void)bs; (void)t; (void)u; (void)lo; (void)b;\n";
    }
    out += "    uint16_t wt;\n";
    out += "    (void)wt;\n";
    // A table of label addresses for the computed goto, a GNU C extension. Its index is the
    // instruction's number in the unit.
    out += "    static void* const entries[] = {";
    for (size_t i = 0; i < n; ++i) {
        out += i == 0 ? "\n        " : i % 16 == 0 ? ",\n        " : ", ";
        out += format_text("&&L%zu", i);
    }
    out += "\n    };\n";
    // Stands before the registers are loaded into locals, so this return has nothing to write
    // back.
    out += format_text("    if (entry >= %zuu) return 1;\n", n);
    // What ran before (the interpreter, another unit) moved the bus's time.
    // A bus with pages keeps its window current and takes pending time in
    // every call, so only a bus without them needs the call here and on the
    // way out.
    if (time == Time::batched) {
        // The order matters: the idle call may change the pending time and the window, so W65R_IN
        // has to read them after it. W65R_IN also sets ev, so the first stop check of the unit is
        // made even without a bus call.
        out += "    W65R_GET;\n";
        out += "    if (K->nopg) idf(ctx);\n";
        out += "    W65R_IN;\n";
    }
    out += "    goto *entries[entry];\n";

    // Writes a test of PC for a destination inside the unit. For one outside it writes nothing,
    // and control reaches the W65R_LEAVE that follows.
    auto go_if = [&](uint32_t pc, uint8_t mode) {
        const long j = index_of(unit, pc, mode);
        if (j >= 0) out += format_text("    if (r->pc == 0x%04x) goto L%ld;\n", pc, j);
    };
    bool find_any = false;
    bool has_mode[8] = {};
    bool find_mode[8] = {};
    // Where returns land: the instructions right after the unit's calls
    // (JSR, JSL, JSR (abs,X)). A lookup lists only these, which keeps it
    // and the module small; any other PC leaves for the dispatcher.
    std::vector<bool> returns_to(n, false);
    for (const Insn& in : unit.insns) {
        if (in.opcode != 0x20 && in.opcode != 0x22 && in.opcode != 0xfc) continue;
        // A routine may return with other widths than it was called with, so the address after the
        // call is marked in each mode the unit has it in. For a JSR at 0x8000 that address is
        // 0x8003.
        for (uint8_t m = 0; m < 8; ++m) {
            const long j = index_of(unit, static_cast<uint32_t>(in.pc) + in.length, m);
            if (j >= 0) returns_to[static_cast<size_t>(j)] = true;
        }
    }
    for (const Insn& in : unit.insns) has_mode[in.mode & 7] = true;
    const bool batched = time == Time::batched;
    // On a timed bus a plain instruction's PC is a constant of its exits.
    auto defers = [&](const Insn& in) {
        return batched && in.flow == plain && in.opcode != 0x42 && !transfers(in.opcode);
    };
    // All bodies are made before any is written out, because the flag pass has to see the body
    // that follows.
    std::vector<std::string> bodies(n);
    for (size_t i = 0; i < n; ++i) {
        const Insn& in = unit.insns[i];
        std::string body = Body(in.opcode, in.mode, rom + in.offset, in.pc, defers(in), batched).build();
        if (batched) {
            // A fetch followed at once by an internal cycle: one charge.
            const size_t f = body.find("W65R_FETCH(");
            const size_t semi = body.find(";\n", f);
            if (f == 4 && semi != std::string::npos && body.compare(semi + 2, 13, "    W65R_IO;\n") == 0) {
                body = "    W65R_FETCH_IO(" + body.substr(15, semi - 15) + ";\n" + body.substr(semi + 15);
            }
        }
        // The 65816's own stack instructions may leave page 1 on the way.
        if (in.opcode == 0xfb) body += "    if (r->e) r->s = (uint16_t)(0x0100u | (r->s & 0xffu));\n";
        else if (in.mode == kEmulation) body += "    r->s = (uint16_t)(0x0100u | (r->s & 0xffu));\n";
        // Comes after the S line has been added, so that r->s there is turned into the local too.
        if (batched) body = registers_in_locals(body);
        bodies[i] = std::move(body);
    }
    for (size_t i = 0; i < n; ++i) {
        const Insn& in = unit.insns[i];
        out += format_text("L%zu: /* %04x m%u %02x */\n", i, in.pc, static_cast<unsigned>(in.mode), in.opcode);
        const bool defer = defers(in);
        // Wrapped to 16 bits because it is stored in PC, while next further down is not wrapped,
        // so that index_of() can see the end of the bank.
        const uint16_t after = static_cast<uint16_t>(in.pc + in.length);
        // CLI, REP, PLP and RTI may clear I; WAI and STP set what the check tests.
        const bool quiet = batched && in.opcode != 0x58 && in.opcode != 0xc2 && in.opcode != 0x28 &&
                           in.opcode != 0x40 && in.opcode != 0xcb && in.opcode != 0xdb;
        std::string& body = bodies[i];
        // N and Z that the instruction falling through next sets afresh.
        const char* lazy = nullptr;
        // The flags may wait only if the next label is also the next instruction to run, in the
        // mode this one leads to. After a jump elsewhere another body might read P.
        if (defer && i + 1 < n && index_of(unit, static_cast<uint32_t>(in.pc) + in.length, in.next_mode) == static_cast<long>(i + 1)) {
            size_t length = 0;
            bool wide = false;
            const size_t at = last_nz(body, &length, &wide);
            if (at != std::string::npos && sets_nz_first(bodies[i + 1])) {
                const size_t open = body.find('(', at);
                // W65R_NZ8(t) becomes nzv = (unsigned)(t). N and Z in gp are stale from here until
                // the next body sets them; the one exit between the two goes to w65r_nz8 or
                // w65r_nz16, which makes them from nzv.
                body = body.substr(0, at) + "nzv = (unsigned)" + body.substr(open, at + length - open) + body.substr(at + length);
                lazy = wide ? "NZ16" : "NZ8";
            }
        }
        // The fast loop belongs behind the instruction's label and before its body, so each return
        // to the label tries it again.
        if (batched && in.flow == block_move) out += block_move_run(in, rom + in.offset, i);
        out += body;
        // On a timed bus every exit passes w65r_out, which adds the count.
        out += batched ? "    ++ni;\n" : "    r->instructions++;\n";
        // Flags that stop the run change only in bus calls, or by CLI, REP, WAI, STP.
        const char* spent = quiet ? "W65R_SPENT " : "";
        // PC is handed to the check because the body did not store it; the macro writes it only
        // when the unit is left.
        if (lazy) out += format_text("    %sW65R_CHECK_%s(0x%04x);\n", spent, lazy, after);
        else if (defer) out += format_text("    %sW65R_CHECK_AT(0x%04x);\n", spent, after);
        else out += format_text("    %sW65R_CHECK;\n", spent);
        // After a run that ended in the fast loop there was no bus call, so the check above is
        // passed over.
        if (batched && in.flow == block_move) out += format_text("M%zu:\n", i);
        const uint32_t next = static_cast<uint32_t>(in.pc) + in.length;
        const std::string exit = defer ? format_text("    r->pc = 0x%04x;\n    W65R_LEAVE;\n", after)
                                       : std::string("    W65R_LEAVE;\n");
        switch (in.flow) {
        case plain: {
            // next_mode may differ from the present mode, for instance after REP or SEP. The
            // target can also be further on in the list, when the same address stands there in
            // several modes.
            const long j = index_of(unit, next, in.next_mode);
            if (j >= 0 && static_cast<size_t>(j) == i + 1) {
                out += "    /* falls through */\n";
            } else if (j >= 0) {
                out += format_text("    goto L%ld;\n", j);
                out += exit;
            } else {
                out += exit;
            }
            break;
        }
        case branch:
            // A target below 0x8000 gets no link: the taken branch leaves with PC already set. The
            // branch not taken is tested in either case.
            if (in.target & 0x8000) go_if(in.target, in.mode);
            go_if(next, in.mode);
            out += "    W65R_LEAVE;\n";
            break;
        case jump:
        case call: {
            // PC is the target: no test needed.
            const long j = index_of(unit, in.target, in.mode);
            if (j >= 0) out += format_text("    goto L%ld;\n", j);
            out += "    W65R_LEAVE;\n";
            break;
        }
        case block_move:
            // PC still on the instruction means that bytes are left, and the jump goes back to its
            // own label. The second test takes the finished move on to the next instruction.
            go_if(in.pc, in.mode);
            go_if(next, in.mode);
            out += "    W65R_LEAVE;\n";
            break;
        default:
            // Returns, indirect jumps and mode changes: the new PC may well be
            // an instruction of this unit.
            if (!batched) {
                out += "    W65R_LEAVE;\n";
            } else if (in.opcode == 0x28) {
                // PLP: PC is the next instruction, under the mode P now gives.
                for (uint8_t m = 0; m < 4 && in.mode != kEmulation; ++m) {
                    const long j = index_of(unit, next, m);
                    if (j >= 0) out += format_text("    if (((gp >> 4) & 3u) == %uu) goto L%ld;\n", m, j);
                }
                // PLP cannot leave emulation mode, so one unconditional jump is enough.
                const long j = in.mode == kEmulation ? index_of(unit, next, kEmulation) : -1;
                if (j >= 0) out += format_text("    goto L%ld;\n", j);
                out += "    W65R_LEAVE;\n";
            } else if (in.opcode == 0x40 || in.opcode == 0xfb) {
                out += "    goto w65r_find;\n";
                find_any = true;
            } else if (has_mode[in.mode]) {
                // The mode is unchanged here, so its own lookup can be entered directly once the
                // bank is known to be the same.
                out += format_text("    if (r->pb == epb) goto w65r_find%u;\n", static_cast<unsigned>(in.mode));
                find_mode[in.mode] = true;
                out += "    W65R_LEAVE;\n";
            } else {
                out += "    W65R_LEAVE;\n";
            }
            break;
        }
    }
    if (time == Time::batched) {
        // What the dispatcher would find for PB:PC and the mode, when it is a
        // return point of this unit: the same PB (the same bank and code
        // cost) and such an instruction at PC under the mode.
        if (find_any) {
            out += "w65r_find:\n";
            out += "    if (r->pb != epb) goto w65r_out;\n";
            // E decides first, because in emulation mode M and X are set too and would read as
            // mode 3. A mode that the unit lacks matches no case and leaves.
            out += "    switch (r->e ? 7 : (gp >> 4) & 3) {\n";
            for (uint8_t mode = 0; mode < 8; ++mode) {
                if (has_mode[mode]) out += format_text("    case %u: goto w65r_find%u;\n", mode, mode);
            }
            out += "    }\n";
            out += "    goto w65r_out;\n";
        }
        for (uint8_t mode = 0; mode < 8; ++mode) {
            // Written only if something jumps to it: a direct lookup for this mode, or the switch
            // above, which names each mode present.
            if (!has_mode[mode] || !(find_mode[mode] || find_any)) continue;
            out += format_text("w65r_find%u:\n", mode);
            out += "    switch (r->pc) {\n";
            for (size_t i = 0; i < n; ++i) {
                // Each mode gets its own switch, so the same return address can lead to different
                // labels under different widths. A PC that is not listed goes to the dispatcher.
                if (unit.insns[i].mode == mode && returns_to[i]) {
                    out += format_text("    case 0x%04x: goto L%zu;\n", unit.insns[i].pc, i);
                }
            }
            out += "    }\n";
            out += "    goto w65r_out;\n";
        }
    }
    if (time == Time::batched) {
        // Reached only by goto from a check made while N and Z were waiting. They are made here
        // from nzv, and both ways continue into the common exit.
        out += "w65r_nz8:\n";
        out += "    gp = W65_NZ8(gp, nzv);\n";
        out += "    goto w65r_out;\n";
        out += "w65r_nz16:\n";
        out += "    gp = W65_NZ16(gp, nzv);\n";
        out += "w65r_out:\n";
        // The one way out once the locals are loaded: the instruction count, then the registers,
        // then time and open bus go back to their owners. A jump past these lines would lose
        // whatever the unit changed.
        out += "    r->instructions += ni;\n";
        out += "    W65R_PUT;\n";
        out += "    W65R_OUT;\n";
        // Tests the record and not the local, so W65R_OUT has to stand before it. A bus without
        // pages gets its remaining time here.
        out += "    if (K->nopg && T->pending) idf(ctx);\n";
        out += "    return 0;\n";
    }
    out += "}\n";
    return out;
}

}  // namespace korvane::recomp::w65
