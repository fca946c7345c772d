/*
 * Interprets 65C816 machine code by turning an opcode into calls on the shared w65_ helpers, which
 * make the bus accesses and so let time pass. step() looks at the run flags and then idles, enters
 * an interrupt, or fetches an opcode and hands it to execute(); both run loops just repeat step().
 * In execute() the regular accumulator and read-modify-write opcodes come from templates that
 * decode the opcode at compile time, and the rest are written out by hand. All state lives in the
 * register record, which reset() must set up before the first step. The two functions at the end
 * describe opcodes without touching that state.
 */
#include "cpu/w65816.h"

#include <cstddef>
#include <cstring>

#define KORVANE_W65_INLINE inline __attribute__((always_inline))
#define KORVANE_W65_NOINLINE __attribute__((noinline))
// Pulls the semantics helpers into the dispatch whatever the inliner's size limits.
#define KORVANE_W65_FLATTEN __attribute__((flatten))

namespace korvane::w65816 {
namespace {

// step() copies four bytes starting at `stopped` into one integer. A field inserted between these
// flags, or a new order, would make it test the wrong bytes, so the build stops here instead.
static_assert(offsetof(w65816_regs, waiting) == offsetof(w65816_regs, stopped) + 1 &&
                  offsetof(w65816_regs, nmi_pending) == offsetof(w65816_regs, stopped) + 2 &&
                  offsetof(w65816_regs, irq_line) == offsetof(w65816_regs, stopped) + 3,
              "the four run flags are one word");

// Vectors in bank 0.
constexpr uint16_t kCopNative = 0xffe4, kBrkNative = 0xffe6, kNmiNative = 0xffea, kIrqNative = 0xffee;
// In emulation mode IRQ and BRK share a vector; a handler tells them apart by the B bit that
// w65_interrupt puts in the pushed P. Native mode has a vector for each.
constexpr uint16_t kCopEmu = 0xfff4, kNmiEmu = 0xfffa, kResetEmu = 0xfffc, kIrqBrkEmu = 0xfffe;

KORVANE_W65_INLINE void set_flag(w65816_regs* r, unsigned flag, bool on) {
    r->p = static_cast<uint8_t>(on ? (r->p | flag) : (r->p & ~flag));
}

KORVANE_W65_INLINE bool flag(const w65816_regs* r, unsigned f) { return (r->p & f) != 0; }

// Decimal mode out of line: the fifteen ADC and SBC forms share one copy of
// it, and each keeps only the binary path.
KORVANE_W65_NOINLINE void adc_decimal(w65816_regs* r, uint16_t v) { w65_adc_decimal(r, v); }
KORVANE_W65_NOINLINE void sbc_decimal(w65816_regs* r, uint16_t v) { w65_sbc_decimal(r, v); }

// D is tested before the width because the decimal helper works out the width itself. The 8-bit
// path masks v since w65_add8 takes carry from bit 8 of the sum, which a stray high byte would
// disturb.
KORVANE_W65_INLINE void adc(w65816_regs* r, uint16_t v) {
    if (r->p & W65_D) adc_decimal(r, v);
    else if (w65_m8(r)) w65_add8(r, v & 0xffu);
    else w65_add16(r, v);
}

// Binary subtraction is addition of the inverted operand, with C set meaning no borrow. For A=$05,
// v=$03, C=1 the sum is $05+$FC+1=$102, so A becomes $02 and C stays set. The mask follows the
// inversion because ~ also sets the bits above the operand's width.
KORVANE_W65_INLINE void sbc(w65816_regs* r, uint16_t v) {
    // The decimal helper gets v as it is, since it does its own inversion.
    if (r->p & W65_D) sbc_decimal(r, v);
    else if (w65_m8(r)) w65_add8(r, ~static_cast<unsigned>(v) & 0xffu);
    else w65_add16(r, ~static_cast<unsigned>(v) & 0xffffu);
}

// op: bits 5-7 of the opcode. 4 is the store row, which never gets here.
KORVANE_W65_INLINE void alu(w65816_regs* r, int op, uint16_t v) {
    switch (op) {
    case 0: w65_ora(r, v); break;
    case 1: w65_and(r, v); break;
    case 2: w65_eor(r, v); break;
    case 3: adc(r, v); break;
    case 5: w65_lda(r, v); break;
    // The whole of A is passed; w65_compare cuts both sides to 8 bits when the width is narrow.
    case 6: w65_compare(r, r->a, v, !w65_m8(r)); break;
    case 7: sbc(r, v); break;
    default: break;
    }
}

// The accumulator group's address by bits 0-4 of the opcode.
template <int Mode>
KORVANE_W65_INLINE uint32_t acc_address(w65816_regs* r, bool store) {
    // These calls fetch the operand bytes, advance PC and charge cycles, so the address must be
    // computed exactly once per instruction. `store` matters only to the modes that index by Y
    // after a pointer or by X or Y from an absolute base: a store pays their extra cycle even when
    // no page is crossed.
    if constexpr (Mode == 0x01) return w65_am_dpxind(r);
    else if constexpr (Mode == 0x03) return w65_am_sr(r);
    else if constexpr (Mode == 0x05) return w65_am_dp(r);
    else if constexpr (Mode == 0x07) return w65_am_dplong(r);
    else if constexpr (Mode == 0x0d) return w65_am_abs(r);
    else if constexpr (Mode == 0x0f) return w65_am_long(r);
    else if constexpr (Mode == 0x11) return w65_am_dpindy(r, store);
    else if constexpr (Mode == 0x12) return w65_am_dpind(r);
    else if constexpr (Mode == 0x13) return w65_am_sriy(r);
    else if constexpr (Mode == 0x15) return w65_am_dpx(r);
    else if constexpr (Mode == 0x17) return w65_am_dplongy(r);
    else if constexpr (Mode == 0x19) return w65_am_absi(r, r->y, store);
    else if constexpr (Mode == 0x1d) return w65_am_absi(r, r->x, store);
    else {
        // Fails the build if an opcode outside the group is instantiated. Mode $09, the immediate,
        // has no address and must be handled before coming here.
        static_assert(Mode == 0x1f);
        return w65_am_longx(r);
    }
}

// Splits the opcode into a 3-bit operation and a 5-bit mode. $7D is 011 11101: row 3 is ADC and
// mode $1D is absolute indexed by X.
template <int Op>
KORVANE_W65_INLINE void acc_group(w65816_regs* r, bool m16) {
    constexpr int mode = Op & 0x1f;
    constexpr int row = Op >> 5;
    // Has to come before the store test: $89 also lies in row 4, and there it is BIT with an
    // immediate operand, which changes Z alone.
    if constexpr (mode == 0x09) {
        const uint16_t v = m16 ? w65_fetch16(r) : w65_fetch(r);
        if constexpr (Op == 0x89) w65_bit(r, v, 1);
        else alu(r, row, v);
    } else if constexpr (row == 4) {
        // A store leaves the flags as they are. With a narrow accumulator w65_write_w writes only
        // the low byte of A.
        w65_write_w(r, acc_address<mode>(r, true), r->a, m16);
    } else {
        alu(r, row, w65_read_w(r, acc_address<mode>(r, false), m16));
    }
}

// ASL ROL LSR ROR DEC INC by row, TSB TRB in $04 $0C / $14 $1C.
template <int Op>
KORVANE_W65_INLINE void rmw_group(w65816_regs* r) {
    constexpr int row = Op >> 4;
    constexpr bool absolute = (Op & 0x0f) >= 0x0c;
    constexpr bool bit_test = (Op & 0x0f) == 0x04 || (Op & 0x0f) == 0x0c;
    // For $14 and $1C the odd row selects TRB instead of TSB, so it must not be taken as a sign of
    // indexing.
    constexpr bool indexed = !bit_test && (row & 1);
    uint32_t ea;
    // The 1 asks for the write timing: an indexed read-modify-write pays the extra internal cycle
    // whether or not the index crosses a page.
    if constexpr (absolute) ea = indexed ? w65_am_absi(r, r->x, 1) : w65_am_abs(r);
    else ea = indexed ? w65_am_dpx(r) : w65_am_dp(r);
    if constexpr (bit_test) w65_rmw(r, ea, row == 0 ? w65_tsb : w65_trb);
    else if constexpr (row < 2) w65_rmw(r, ea, w65_asl);
    else if constexpr (row < 4) w65_rmw(r, ea, w65_rol);
    else if constexpr (row < 6) w65_rmw(r, ea, w65_lsr);
    else if constexpr (row < 8) w65_rmw(r, ea, w65_ror);
    else if constexpr (row == 0xc || row == 0xd) w65_rmw(r, ea, w65_dec);
    else w65_rmw(r, ea, w65_inc);
}

KORVANE_W65_INLINE uint16_t fetch_width(w65816_regs* r, bool wide) {
    return wide ? w65_fetch16(r) : w65_fetch(r);
}

// A wide push goes high byte first, leaving the low byte at the lower address, which is the order
// pull_width expects. A narrow push drops the high byte.
KORVANE_W65_INLINE void push_width(w65816_regs* r, uint16_t v, bool wide) {
    if (wide) w65_push16(r, v);
    else w65_push(r, static_cast<uint8_t>(v));
}

KORVANE_W65_INLINE uint16_t pull_width(w65816_regs* r, bool wide) {
    return wide ? w65_pull16(r) : w65_pull(r);
}

// Flags come from the register after the store, not from v, so they describe the value cut to the
// index width. With 8-bit indexes v=$1200 leaves $00 and sets Z.
KORVANE_W65_INLINE void load_index(w65816_regs* r, uint16_t* reg, uint16_t v, bool x16) {
    w65_set_index(r, reg, v);
    w65_nz(r, *reg, x16);
}

// After P changed through PLP or RTI.
KORVANE_W65_INLINE void pull_p(w65816_regs* r) {
    // The pulled byte may claim widths that the mode forbids. w65_fix_mode sets M and X again in
    // emulation mode, and clears the high bytes of X and Y whenever the X flag is now set.
    r->p = w65_pull(r);
    w65_fix_mode(r);
}

// The second cycle of an instruction without operand bytes; the first was the opcode fetch.
KORVANE_W65_INLINE void implied(w65816_regs* r) { w65_io(r); }

}  // namespace

// Needs a working bus, because the last step reads the start address through it. The instruction
// count is left running.
void Cpu::reset() {
    pb = 0;
    db = 0;
    d = 0;
    x = static_cast<uint16_t>(x & 0xff);
    y = static_cast<uint16_t>(y & 0xff);
    s = static_cast<uint16_t>(0x100 | (s & 0xff));
    e = 1;
    stopped = 0;
    waiting = 0;
    nmi_pending = 0;
    p = static_cast<uint8_t>((p & (W65_N | W65_V | W65_Z | W65_C)) | W65_M | W65_X | W65_I);
    const uint8_t lo = w65_rd(this, kResetEmu);
    const uint8_t hi = w65_rd(this, kResetEmu + 1);
    pc = static_cast<uint16_t>(hi << 8 | lo);
}

// The order of the tests is the priority: stopped, then NMI, then IRQ, then waiting. An interrupt
// entry uses up the whole step, so the handler's first instruction runs in the next one and the
// entry is not counted as an instruction.
KORVANE_W65_FLATTEN void Cpu::step() {
    // stopped, waiting, nmi_pending and irq_line are all clear while running:
    // one load tests the four.
    uint32_t halt;
    // memcpy reads the four bytes as one word without breaking the aliasing rules. Only zero or
    // nonzero matters, so byte order plays no part.
    std::memcpy(&halt, reinterpret_cast<const unsigned char*>(this) + offsetof(w65816_regs, stopped), sizeof halt);
    if (__builtin_expect(halt != 0, 0)) {
        // A stopped processor ignores interrupts; a pending NMI stays latched. In this code only
        // reset() clears the flag.
        if (stopped) {
            w65_io(this);
            return;
        }
        if (nmi_pending) {
            waiting = 0;
            nmi_pending = 0;
            w65_io(this);
            w65_io(this);
            w65_interrupt(this, e ? kNmiEmu : kNmiNative, 0);
            return;
        }
        // irq_line is a level and is not cleared here; whoever raised it must lower it. Entry sets
        // I, which keeps the next step from entering again while the line is still high.
        if (irq_line) {
            waiting = 0;
            if (!(p & W65_I)) {
                w65_io(this);
                w65_io(this);
                w65_interrupt(this, e ? kIrqBrkEmu : kIrqNative, 0);
                return;
            }
        } else {
            w65_io(this);  // waiting
            return;
        }
    }
    // The fetch moves PC past the opcode, as execute() requires.
    execute(w65_fetch(this));
    // The 65816's own stack instructions may leave page 1 on the way.
    if (e) s = static_cast<uint16_t>(0x100 | (s & 0xff));
    // Reached only after an instruction, not on idle cycles or interrupt entries. Block moves
    // count once per byte, since they repeat as separate instructions.
    ++instructions;
}

// Relies on the names r and m16 inside execute(). The width is read at run time, while the opcode
// is a template argument.
#define KORVANE_W65_ACC(op) \
    case (op): acc_group<(op)>(r, m16()); break;
// Leaves out column 2, which in even rows holds unrelated instructions such as COP, JSL and LDX
// immediate.
#define KORVANE_W65_ACC_ROW(h)                                                                    \
    KORVANE_W65_ACC(h * 16 + 0x1) KORVANE_W65_ACC(h * 16 + 0x3) KORVANE_W65_ACC(h * 16 + 0x5)     \
    KORVANE_W65_ACC(h * 16 + 0x7) KORVANE_W65_ACC(h * 16 + 0x9) KORVANE_W65_ACC(h * 16 + 0xd)     \
    KORVANE_W65_ACC(h * 16 + 0xf)
// In odd rows column 2 is the accumulator group's direct page indirect mode.
#define KORVANE_W65_ACC_ODD_ROW(h) KORVANE_W65_ACC_ROW(h) KORVANE_W65_ACC(h * 16 + 0x2)
#define KORVANE_W65_RMW(op) \
    case (op): rmw_group<(op)>(r); break;

// The flag is tested between steps, so nothing runs if it is already set and an instruction is
// never cut short. A stopped or waiting processor keeps passing idle cycles here until the flag is
// set.
KORVANE_W65_FLATTEN void Cpu::run(const bool* stop) {
    while (!*stop) step();
}

// The first step runs even if *stop is already set. Masking the bank with $FE matches both $7E and
// $7F, where any PC keeps the loop going; elsewhere PC=$7FFF continues and PC=$8000 ends it. An
// interrupt whose vector points to $8000 or above ends the loop before its handler starts.
KORVANE_W65_FLATTEN void Cpu::run_outside_rom(const bool* stop) {
    do step();
    while (!*stop && (!(pc & 0x8000) || (pb & 0xfe) == 0x7e));
}

// Performs the instruction only. Returning S to page 1 in emulation mode and counting the
// instruction are done by step(), so a direct caller has to take care of both.
KORVANE_W65_FLATTEN void Cpu::execute(uint8_t opcode) {
    w65816_regs* const r = this;
    // The widths where an instruction needs them, not ahead of the dispatch.
    const auto m16 = [r] { return !w65_m8(r); };
    const auto x16 = [r] { return !w65_x8(r); };
    switch (opcode) {
    KORVANE_W65_ACC_ROW(0x0) KORVANE_W65_ACC_ODD_ROW(0x1) KORVANE_W65_ACC_ROW(0x2) KORVANE_W65_ACC_ODD_ROW(0x3)
    KORVANE_W65_ACC_ROW(0x4) KORVANE_W65_ACC_ODD_ROW(0x5) KORVANE_W65_ACC_ROW(0x6) KORVANE_W65_ACC_ODD_ROW(0x7)
    KORVANE_W65_ACC_ROW(0x8) KORVANE_W65_ACC_ODD_ROW(0x9) KORVANE_W65_ACC_ROW(0xa) KORVANE_W65_ACC_ODD_ROW(0xb)
    KORVANE_W65_ACC_ROW(0xc) KORVANE_W65_ACC_ODD_ROW(0xd) KORVANE_W65_ACC_ROW(0xe) KORVANE_W65_ACC_ODD_ROW(0xf)

    KORVANE_W65_RMW(0x06) KORVANE_W65_RMW(0x16) KORVANE_W65_RMW(0x0e) KORVANE_W65_RMW(0x1e)
    KORVANE_W65_RMW(0x26) KORVANE_W65_RMW(0x36) KORVANE_W65_RMW(0x2e) KORVANE_W65_RMW(0x3e)
    KORVANE_W65_RMW(0x46) KORVANE_W65_RMW(0x56) KORVANE_W65_RMW(0x4e) KORVANE_W65_RMW(0x5e)
    KORVANE_W65_RMW(0x66) KORVANE_W65_RMW(0x76) KORVANE_W65_RMW(0x6e) KORVANE_W65_RMW(0x7e)
    KORVANE_W65_RMW(0xc6) KORVANE_W65_RMW(0xd6) KORVANE_W65_RMW(0xce) KORVANE_W65_RMW(0xde)
    KORVANE_W65_RMW(0xe6) KORVANE_W65_RMW(0xf6) KORVANE_W65_RMW(0xee) KORVANE_W65_RMW(0xfe)
    KORVANE_W65_RMW(0x04) KORVANE_W65_RMW(0x0c) KORVANE_W65_RMW(0x14) KORVANE_W65_RMW(0x1c)

    // ---- flags ----
    case 0x18: implied(r); set_flag(r, W65_C, false); break;  // CLC
    case 0x38: implied(r); set_flag(r, W65_C, true); break;   // SEC
    case 0x58: implied(r); set_flag(r, W65_I, false); break;  // CLI
    case 0x78: implied(r); set_flag(r, W65_I, true); break;   // SEI
    case 0xd8: implied(r); set_flag(r, W65_D, false); break;  // CLD
    case 0xf8: implied(r); set_flag(r, W65_D, true); break;   // SED
    case 0xb8: implied(r); set_flag(r, W65_V, false); break;  // CLV
    case 0xea: implied(r); break;                             // NOP
    case 0xc2:                                                // REP
    case 0xe2: {                                              // SEP
        const uint8_t mask = w65_fetch(r);
        w65_io(r);
        r->p = static_cast<uint8_t>(opcode == 0xc2 ? (r->p & ~mask) : (r->p | mask));
        // In emulation mode this undoes a REP that cleared M or X. In native mode SEP #$10 drops
        // the high bytes of X and Y, and a later REP does not bring them back.
        w65_fix_mode(r);
        break;
    }
    case 0xfb: {  // XCE
        implied(r);
        // Saved before C is overwritten by the old mode. W65_C is bit 0, so the masked value is
        // already the 0 or 1 that `e` holds.
        const uint8_t carry = r->p & W65_C;
        set_flag(r, W65_C, r->e != 0);
        r->e = carry;
        // Entering emulation mode forces 8-bit widths and a page 1 stack. On leaving it M and X
        // are still set, so registers stay 8 bits wide until a REP.
        if (r->e) w65_fix_mode(r);
        break;
    }

    // ---- index and accumulator registers ----
    case 0xe8: implied(r); w65_set_index(r, &r->x, w65_inc(r, r->x, x16())); break;  // INX
    case 0xc8: implied(r); w65_set_index(r, &r->y, w65_inc(r, r->y, x16())); break;  // INY
    case 0xca: implied(r); w65_set_index(r, &r->x, w65_dec(r, r->x, x16())); break;  // DEX
    case 0x88: implied(r); w65_set_index(r, &r->y, w65_dec(r, r->y, x16())); break;  // DEY
    // These accumulator forms read A at its width and write it back through w65_set_acc, which
    // keeps the high byte in 8-bit mode: A=$12FF becomes $1200 with Z set.
    case 0x1a: implied(r); w65_set_acc(r, w65_inc(r, w65_acc(r), m16())); break;    // INC A
    case 0x3a: implied(r); w65_set_acc(r, w65_dec(r, w65_acc(r), m16())); break;    // DEC A
    case 0x0a: implied(r); w65_set_acc(r, w65_asl(r, w65_acc(r), m16())); break;    // ASL A
    case 0x4a: implied(r); w65_set_acc(r, w65_lsr(r, w65_acc(r), m16())); break;    // LSR A
    case 0x2a: implied(r); w65_set_acc(r, w65_rol(r, w65_acc(r), m16())); break;    // ROL A
    case 0x6a: implied(r); w65_set_acc(r, w65_ror(r, w65_acc(r), m16())); break;    // ROR A
    // A 16-bit index takes all of C, B included, whatever the accumulator width.
    case 0xaa: implied(r); load_index(r, &r->x, r->a, x16()); break;  // TAX
    case 0xa8: implied(r); load_index(r, &r->y, r->a, x16()); break;  // TAY
    // The accumulator width rules here. With a 16-bit A and 8-bit indexes the high byte of A
    // becomes zero, because X has none.
    case 0x8a: implied(r); w65_lda(r, r->x); break;                 // TXA
    case 0x98: implied(r); w65_lda(r, r->y); break;                 // TYA
    case 0x9b: implied(r); load_index(r, &r->y, r->x, x16()); break;  // TXY
    case 0xbb: implied(r); load_index(r, &r->x, r->y, x16()); break;  // TYX
    case 0xba: implied(r); load_index(r, &r->x, r->s, x16()); break;  // TSX
    // Sets no flags, unlike the other transfers from X. In native mode with 8-bit indexes S lands
    // in page 0, since X has no high byte.
    case 0x9a:                                                      // TXS
        implied(r);
        r->s = r->e ? static_cast<uint16_t>(0x100 | (r->x & 0xff)) : r->x;
        break;
    case 0x1b:  // TCS
        implied(r);
        r->s = r->e ? static_cast<uint16_t>(0x100 | (r->a & 0xff)) : r->a;
        break;
    // The transfers between A and S or D move 16 bits whatever the M flag says, and set N and Z
    // from all 16.
    case 0x3b: implied(r); r->a = r->s; w65_nz(r, r->a, 1); break;  // TSC
    case 0x5b: implied(r); r->d = r->a; w65_nz(r, r->d, 1); break;  // TCD
    case 0x7b: implied(r); r->a = r->d; w65_nz(r, r->a, 1); break;  // TDC
    case 0xeb:                                                      // XBA
        implied(r);
        w65_io(r);
        // N and Z describe the new low byte at 8 bits, even with a 16-bit accumulator. A=$8001
        // becomes $0180, and N is set from $80.
        r->a = static_cast<uint16_t>(r->a << 8 | r->a >> 8);
        w65_nz(r, r->a, 0);
        break;

    // ---- idle states and reserved ----
    case 0xcb: implied(r); w65_io(r); r->waiting = 1; break;  // WAI
    case 0xdb: implied(r); w65_io(r); r->stopped = 1; break;  // STP
    case 0x42:                                                // WDM: its operand is skipped unread
        implied(r);
        r->pc = static_cast<uint16_t>(r->pc + 1);
        break;
    case 0x00:  // BRK
        // The byte after the opcode is read and dropped. That puts PC two past the opcode when it
        // is pushed, and RTI resumes there.
        w65_fetch(r);
        w65_interrupt(r, r->e ? kIrqBrkEmu : kBrkNative, 1);
        break;
    case 0x02:  // COP
        w65_fetch(r);
        w65_interrupt(r, r->e ? kCopEmu : kCopNative, 1);
        break;

    // ---- stack ----
    case 0x48: implied(r); push_width(r, r->a, m16()); break;  // PHA
    case 0xda: implied(r); push_width(r, r->x, x16()); break;  // PHX
    case 0x5a: implied(r); push_width(r, r->y, x16()); break;  // PHY
    case 0x08:                                               // PHP
        implied(r);
        w65_push(r, static_cast<uint8_t>(r->p | (r->e ? W65_X | W65_M : 0)));
        break;
    case 0x8b: implied(r); w65_push(r, r->db); break;           // PHB
    case 0x4b: implied(r); w65_push(r, r->pb); break;           // PHK
    // The long pushes let S run through all 16 bits even in emulation mode. From S=$0100 the bytes
    // go to $0100 and $00FF, and step() then turns S=$00FE into $01FE.
    case 0x0b: implied(r); w65_push16_long(r, r->d); break;     // PHD
    case 0x68: implied(r); w65_io(r); w65_lda(r, pull_width(r, m16())); break;                        // PLA
    case 0xfa: implied(r); w65_io(r); load_index(r, &r->x, pull_width(r, x16()), x16()); break;         // PLX
    case 0x7a: implied(r); w65_io(r); load_index(r, &r->y, pull_width(r, x16()), x16()); break;         // PLY
    case 0x28: implied(r); w65_io(r); pull_p(r); break;                                             // PLP
    case 0xab: implied(r); w65_io(r); r->db = w65_pull_long(r); w65_nz(r, r->db, 0); break;         // PLB
    case 0x2b: implied(r); w65_io(r); r->d = w65_pull16_long(r); w65_nz(r, r->d, 1); break;         // PLD
    case 0xf4: w65_push16_long(r, w65_fetch16(r)); break;                                           // PEA
    case 0xd4: {                                                                                    // PEI
        // Pushes the word stored in the direct page, not its address. The address carries
        // W65_WRAP, so w65_next keeps the second byte in bank 0.
        const uint32_t at = w65_am_dp(r);
        const uint8_t lo = w65_rd(r, at);
        const uint8_t hi = w65_rd(r, w65_next(at));
        w65_push16_long(r, static_cast<uint16_t>(hi << 8 | lo));
        break;
    }
    case 0x62: {  // PER
        const uint16_t disp = w65_fetch16(r);
        w65_io(r);
        // PC is by now the address of the next instruction, and the sum wraps at 16 bits, so the
        // displacement acts as signed: $8003 + $FFFD gives $8000.
        w65_push16_long(r, static_cast<uint16_t>(r->pc + disp));
        break;
    }

    // ---- jumps, calls and returns ----
    case 0x4c: r->pc = w65_fetch16(r); break;  // JMP a
    case 0x5c: {                               // JML al
        // PC must not change until the bank byte has been fetched, because that fetch still goes
        // through PC.
        const uint16_t target = w65_fetch16(r);
        r->pb = w65_fetch(r);
        r->pc = target;
        break;
    }
    // The pointer is read from bank 0 and wraps there from $FFFF to $0000. A pointer at $10FF
    // takes its high byte from $1100.
    case 0x6c: {  // JMP (a)
        const uint16_t ptr = w65_fetch16(r);
        const uint8_t lo = w65_rd(r, ptr);
        const uint8_t hi = w65_rd(r, static_cast<uint16_t>(ptr + 1));
        r->pc = static_cast<uint16_t>(hi << 8 | lo);
        break;
    }
    // Unlike the plain indirect jump, this table lies in the program bank. Adding X wraps at 16
    // bits and never carries into the next bank.
    case 0x7c: {  // JMP (a,X)
        const uint16_t ptr = static_cast<uint16_t>(w65_fetch16(r) + r->x);
        w65_io(r);
        const uint32_t bank = static_cast<uint32_t>(r->pb) << 16;
        const uint8_t lo = w65_rd(r, bank | ptr);
        const uint8_t hi = w65_rd(r, bank | static_cast<uint16_t>(ptr + 1));
        r->pc = static_cast<uint16_t>(hi << 8 | lo);
        break;
    }
    case 0xdc: {  // JML [a]
        const uint16_t ptr = w65_fetch16(r);
        const uint8_t lo = w65_rd(r, ptr);
        const uint8_t hi = w65_rd(r, static_cast<uint16_t>(ptr + 1));
        r->pb = w65_rd(r, static_cast<uint16_t>(ptr + 2));
        r->pc = static_cast<uint16_t>(hi << 8 | lo);
        break;
    }
    case 0x20: {  // JSR a
        const uint16_t target = w65_fetch16(r);
        w65_io(r);
        // Pushes the address of the instruction's last byte; RTS adds the missing 1. A JSR at
        // $8000 pushes $8002 and returns to $8003.
        w65_push16(r, static_cast<uint16_t>(r->pc - 1));
        r->pc = target;
        break;
    }
    case 0x22: {  // JSL al
        const uint16_t target = w65_fetch16(r);
        // The old bank is pushed before the new one is fetched. PB itself changes only at the end,
        // since the fetch still needs the old value.
        w65_push_long(r, r->pb);
        w65_io(r);
        const uint8_t bank = w65_fetch(r);
        w65_push16_long(r, static_cast<uint16_t>(r->pc - 1));
        r->pb = bank;
        r->pc = target;
        break;
    }
    case 0xfc: {  // JSR (a,X)
        const uint8_t lo = w65_fetch(r);
        // The push falls between the two operand fetches, so PC already points to the last byte of
        // the instruction and needs no -1 for RTS.
        w65_push16_long(r, r->pc);
        const uint8_t hi = w65_fetch(r);
        w65_io(r);
        const uint16_t ptr = static_cast<uint16_t>((hi << 8 | lo) + r->x);
        const uint32_t bank = static_cast<uint32_t>(r->pb) << 16;
        const uint8_t tlo = w65_rd(r, bank | ptr);
        const uint8_t thi = w65_rd(r, bank | static_cast<uint16_t>(ptr + 1));
        r->pc = static_cast<uint16_t>(thi << 8 | tlo);
        break;
    }
    case 0x60:  // RTS
        implied(r);
        w65_io(r);
        r->pc = w65_pull16(r);
        w65_io(r);
        r->pc = static_cast<uint16_t>(r->pc + 1);
        break;
    case 0x6b:  // RTL
        implied(r);
        w65_io(r);
        // The address comes off the stack before the bank, the reverse of the order in which JSL
        // pushes them.
        r->pc = static_cast<uint16_t>(w65_pull16_long(r) + 1);
        r->pb = w65_pull_long(r);
        break;
    case 0x40:  // RTI
        implied(r);
        w65_io(r);
        // P was pushed last, so it is pulled first. The address is then used without adding 1,
        // because w65_interrupt pushes the exact PC.
        pull_p(r);
        r->pc = w65_pull16(r);
        // Emulation mode entries push no bank, so pulling one here would unbalance the stack.
        if (!r->e) r->pb = w65_pull(r);
        break;

    // ---- branches and block moves ----
    case 0x10: w65_branch(r, !flag(r, W65_N)); break;  // BPL
    case 0x30: w65_branch(r, flag(r, W65_N)); break;   // BMI
    case 0x50: w65_branch(r, !flag(r, W65_V)); break;  // BVC
    case 0x70: w65_branch(r, flag(r, W65_V)); break;   // BVS
    case 0x90: w65_branch(r, !flag(r, W65_C)); break;  // BCC
    case 0xb0: w65_branch(r, flag(r, W65_C)); break;   // BCS
    case 0xd0: w65_branch(r, !flag(r, W65_Z)); break;  // BNE
    case 0xf0: w65_branch(r, flag(r, W65_Z)); break;   // BEQ
    case 0x80: w65_branch(r, 1); break;                // BRA
    case 0x82: {                                       // BRL
        const uint16_t disp = w65_fetch16(r);
        w65_io(r);
        r->pc = static_cast<uint16_t>(r->pc + disp);
        break;
    }
    // Moves one byte and sets PC back to the opcode until A wraps to $FFFF, so A holds the count
    // minus one: A=$0003 moves four bytes. step() can take an interrupt between two bytes.
    case 0x54: w65_block_move(r, 1); break;  // MVN
    case 0x44: w65_block_move(r, 0); break;  // MVP

    // ---- index registers with memory ----
    case 0xa2: load_index(r, &r->x, fetch_width(r, x16()), x16()); break;                         // LDX #
    case 0xa0: load_index(r, &r->y, fetch_width(r, x16()), x16()); break;                         // LDY #
    case 0xe0: w65_compare(r, r->x, fetch_width(r, x16()), x16()); break;                         // CPX #
    case 0xc0: w65_compare(r, r->y, fetch_width(r, x16()), x16()); break;                         // CPY #
    case 0xa6: load_index(r, &r->x, w65_read_w(r, w65_am_dp(r), x16()), x16()); break;            // LDX d
    case 0xb6: load_index(r, &r->x, w65_read_w(r, w65_am_dpy(r), x16()), x16()); break;           // LDX d,Y
    case 0xae: load_index(r, &r->x, w65_read_w(r, w65_am_abs(r), x16()), x16()); break;           // LDX a
    // The 0 marks a read, which pays the indexing cycle only with 16-bit indexes or when the index
    // crosses a page. STZ a,X passes 1 and pays it every time.
    case 0xbe: load_index(r, &r->x, w65_read_w(r, w65_am_absi(r, r->y, 0), x16()), x16()); break;  // LDX a,Y
    case 0xa4: load_index(r, &r->y, w65_read_w(r, w65_am_dp(r), x16()), x16()); break;            // LDY d
    case 0xb4: load_index(r, &r->y, w65_read_w(r, w65_am_dpx(r), x16()), x16()); break;           // LDY d,X
    case 0xac: load_index(r, &r->y, w65_read_w(r, w65_am_abs(r), x16()), x16()); break;           // LDY a
    case 0xbc: load_index(r, &r->y, w65_read_w(r, w65_am_absi(r, r->x, 0), x16()), x16()); break;  // LDY a,X
    case 0x86: w65_write_w(r, w65_am_dp(r), r->x, x16()); break;                                // STX d
    case 0x96: w65_write_w(r, w65_am_dpy(r), r->x, x16()); break;                               // STX d,Y
    case 0x8e: w65_write_w(r, w65_am_abs(r), r->x, x16()); break;                               // STX a
    case 0x84: w65_write_w(r, w65_am_dp(r), r->y, x16()); break;                                // STY d
    case 0x94: w65_write_w(r, w65_am_dpx(r), r->y, x16()); break;                               // STY d,X
    case 0x8c: w65_write_w(r, w65_am_abs(r), r->y, x16()); break;                               // STY a
    case 0xe4: w65_compare(r, r->x, w65_read_w(r, w65_am_dp(r), x16()), x16()); break;            // CPX d
    case 0xec: w65_compare(r, r->x, w65_read_w(r, w65_am_abs(r), x16()), x16()); break;           // CPX a
    case 0xc4: w65_compare(r, r->y, w65_read_w(r, w65_am_dp(r), x16()), x16()); break;            // CPY d
    case 0xcc: w65_compare(r, r->y, w65_read_w(r, w65_am_abs(r), x16()), x16()); break;           // CPY a

    // ---- STZ and BIT ----
    case 0x64: w65_write_w(r, w65_am_dp(r), 0, m16()); break;              // STZ d
    case 0x74: w65_write_w(r, w65_am_dpx(r), 0, m16()); break;             // STZ d,X
    case 0x9c: w65_write_w(r, w65_am_abs(r), 0, m16()); break;             // STZ a
    case 0x9e: w65_write_w(r, w65_am_absi(r, r->x, 1), 0, m16()); break;   // STZ a,X
    // The 0 selects the memory form, which copies the operand's top two bits into N and V as well
    // as setting Z.
    case 0x24: w65_bit(r, w65_read_w(r, w65_am_dp(r), m16()), 0); break;   // BIT d
    case 0x34: w65_bit(r, w65_read_w(r, w65_am_dpx(r), m16()), 0); break;  // BIT d,X
    case 0x2c: w65_bit(r, w65_read_w(r, w65_am_abs(r), m16()), 0); break;  // BIT a
    case 0x3c: w65_bit(r, w65_read_w(r, w65_am_absi(r, r->x, 0), m16()), 0); break;  // BIT a,X
    }
}

#undef KORVANE_W65_ACC
#undef KORVANE_W65_ACC_ROW
#undef KORVANE_W65_ACC_ODD_ROW
#undef KORVANE_W65_RMW

// The irregular opcodes are sorted out first; the low nibble then decides for the rest. In
// emulation mode both widths are 8 bits, so pass true for both. The result has to agree with what
// execute() consumes, which is why BRK and COP count 2.
int instruction_length(uint8_t opcode, bool m8, bool x8) {
    switch (opcode) {
    case 0x40: case 0x60: return 1;                                           // RTI RTS
    case 0x22: case 0x5c: return 4;                                           // JSL JML al
    case 0x20: case 0x44: case 0x54: case 0x62: case 0x82: case 0xf4: return 3;  // JSR MVP MVN PER BRL PEA
    // The accumulator immediates follow the M width: LDA # ($A9) is 2 bytes with an 8-bit
    // accumulator and 3 with a 16-bit one. The line below does the same for the index registers.
    case 0x09: case 0x29: case 0x49: case 0x69: case 0x89: case 0xa9: case 0xc9: case 0xe9: return m8 ? 2 : 3;
    case 0xa0: case 0xa2: case 0xc0: case 0xe0: return x8 ? 2 : 3;
    default: break;
    }
    switch (opcode & 0x0f) {
    case 0x8: case 0xa: case 0xb: return 1;
    case 0xc: case 0xd: case 0xe: return 3;
    case 0xf: return 4;
    case 0x9: return 3;  // a,Y (the immediates are above)
    default: return 2;   // direct page, stack relative, branches, BRK COP WDM REP SEP PEI
    }
}

// The table has one row per high nibble, and a uint8_t cannot index past its 256 entries. The
// strings are static, so the caller must not free them. A name does not identify the addressing
// mode: $4C, $6C and $7C all give JMP.
const char* mnemonic(uint8_t opcode) {
    static const char* const kNames[256] = {
        "BRK", "ORA", "COP", "ORA", "TSB", "ORA", "ASL", "ORA", "PHP", "ORA", "ASL", "PHD", "TSB", "ORA", "ASL", "ORA",
        "BPL", "ORA", "ORA", "ORA", "TRB", "ORA", "ASL", "ORA", "CLC", "ORA", "INC", "TCS", "TRB", "ORA", "ASL", "ORA",
        "JSR", "AND", "JSL", "AND", "BIT", "AND", "ROL", "AND", "PLP", "AND", "ROL", "PLD", "BIT", "AND", "ROL", "AND",
        "BMI", "AND", "AND", "AND", "BIT", "AND", "ROL", "AND", "SEC", "AND", "DEC", "TSC", "BIT", "AND", "ROL", "AND",
        "RTI", "EOR", "WDM", "EOR", "MVP", "EOR", "LSR", "EOR", "PHA", "EOR", "LSR", "PHK", "JMP", "EOR", "LSR", "EOR",
        "BVC", "EOR", "EOR", "EOR", "MVN", "EOR", "LSR", "EOR", "CLI", "EOR", "PHY", "TCD", "JML", "EOR", "LSR", "EOR",
        "RTS", "ADC", "PER", "ADC", "STZ", "ADC", "ROR", "ADC", "PLA", "ADC", "ROR", "RTL", "JMP", "ADC", "ROR", "ADC",
        "BVS", "ADC", "ADC", "ADC", "STZ", "ADC", "ROR", "ADC", "SEI", "ADC", "PLY", "TDC", "JMP", "ADC", "ROR", "ADC",
        "BRA", "STA", "BRL", "STA", "STY", "STA", "STX", "STA", "DEY", "BIT", "TXA", "PHB", "STY", "STA", "STX", "STA",
        "BCC", "STA", "STA", "STA", "STY", "STA", "STX", "STA", "TYA", "STA", "TXS", "TXY", "STZ", "STA", "STZ", "STA",
        "LDY", "LDA", "LDX", "LDA", "LDY", "LDA", "LDX", "LDA", "TAY", "LDA", "TAX", "PLB", "LDY", "LDA", "LDX", "LDA",
        "BCS", "LDA", "LDA", "LDA", "LDY", "LDA", "LDX", "LDA", "CLV", "LDA", "TSX", "TYX", "LDY", "LDA", "LDX", "LDA",
        "CPY", "CMP", "REP", "CMP", "CPY", "CMP", "DEC", "CMP", "INY", "CMP", "DEX", "WAI", "CPY", "CMP", "DEC", "CMP",
        "BNE", "CMP", "CMP", "CMP", "PEI", "CMP", "DEC", "CMP", "CLD", "CMP", "PHX", "STP", "JML", "CMP", "DEC", "CMP",
        "CPX", "SBC", "SEP", "SBC", "CPX", "SBC", "INC", "SBC", "INX", "SBC", "NOP", "XBA", "CPX", "SBC", "INC", "SBC",
        "BEQ", "SBC", "SBC", "SBC", "PEA", "SBC", "INC", "SBC", "SED", "SBC", "PLX", "XCE", "JSR", "SBC", "INC", "SBC",
    };
    return kNames[opcode];
}

}  // namespace korvane::w65816
