// The semantics header: bus sequences of the addressing modes at their
// wrap points, arithmetic at its edges, and the same results from the C99
// build of the header as from the C++ one.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/cpu/w65816_trace.h"

extern "C" {
// These three are defined in w65816_sem_c99.c, and the prototypes are repeated here by hand. With
// C linkage the linker matches the names alone, so a parameter type changed on one side would
// still link and then misbehave at run time.
void w65816_sem_c99_alu(w65816_regs* r, int op, uint16_t v);
uint16_t w65816_sem_c99_shift(w65816_regs* r, int op, uint16_t v, int wide);
uint32_t w65816_sem_c99_mode(w65816_regs* r, int mode);
}

namespace korvane::w65816::testing {
namespace {

// The flags an arithmetic result can change. The expected values in the tables hold these four
// bits alone, so r.p is masked with this first; mode bits such as W65_M and W65_D would otherwise
// make the comparison fail.
constexpr uint8_t kNVZC = W65_N | W65_V | W65_Z | W65_C;

// The C++ build of the same numbering as w65816_sem_c99_mode.
uint32_t mode_here(w65816_regs* r, int mode) {
    // The case numbers must stay equal to those of w65816_sem_c99_mode and to the order of enum
    // Mode, because a table row passes one number to both builds. The trailing 1 in cases 6 and 11
    // selects the store form, which spends the extra internal cycle even when the index crosses no
    // page.
    switch (mode) {
    case 0: return w65_am_dp(r);
    case 1: return w65_am_dpx(r);
    case 2: return w65_am_dpy(r);
    case 3: return w65_am_dpind(r);
    case 4: return w65_am_dpxind(r);
    case 5: return w65_am_dpindy(r, 0);
    case 6: return w65_am_dpindy(r, 1);
    case 7: return w65_am_dplong(r);
    case 8: return w65_am_dplongy(r);
    case 9: return w65_am_abs(r);
    case 10: return w65_am_absi(r, r->x, 0);
    case 11: return w65_am_absi(r, r->y, 1);
    case 12: return w65_am_long(r);
    case 13: return w65_am_longx(r);
    case 14: return w65_am_sr(r);
    default: return w65_am_sriy(r);
    }
}

// The values index both mode switches, so the order matters. SRIY is 15 and has no case of its
// own; it arrives through default, and so would a mode added after it until both switches get a
// case for it.
enum Mode { DP, DPX, DPY, DPIND, DPXIND, DPINDY, DPINDY_W, DPLONG, DPLONGY, ABS, ABSX, ABSY_W, LONG, LONGX, SR, SRIY };

// The operand bytes are at 12:3400 (the opcode was just fetched).
constexpr uint32_t kCode = 0x123400;

// The rows fill this by position, so moving a field shifts the values of the whole table. The
// fields from e to y are the registers before the call, mem is what the bus holds, and trace and
// ea are what the mode must produce. An ea carrying W65_WRAP also states that a word there wraps
// inside bank 0.
struct ModeCase {
    const char* name;
    Mode mode;
    uint8_t e, p, db;
    uint16_t d, s, x, y;
    std::vector<std::pair<uint32_t, uint8_t>> mem;
    std::vector<Cycle> trace;
    uint32_t ea;
};

// Rows list the operand reads first, then one io() if D's low byte is not zero, then one for
// indexing where the mode pays it. For "d,X native wraps in bank 0", D = FFF0 plus operand 00 plus
// X = 0020 gives 10010, cut to 0010. Both charges apply there, F0 being nonzero, so two io()
// follow the read.
const std::vector<ModeCase>& mode_cases() {
    // Both width bits set, as emulation mode has them. The rows with e = 1 use it because setup()
    // writes p directly and does not call w65_fix_mode, which would force these bits.
    constexpr uint8_t X8 = W65_X | W65_M;
    static const std::vector<ModeCase> cases = {
        {"d", DP, 0, 0, 0, 0x1200, 0, 0, 0, {{kCode, 0x34}}, {rd(kCode, 0x34)}, W65_WRAP | 0x1234},
        {"d pays for D's low byte", DP, 0, 0, 0, 0x1201, 0, 0, 0, {{kCode, 0x34}},
         {rd(kCode, 0x34), io()}, W65_WRAP | 0x1235},
        {"d,X emulation wraps in D's page", DPX, 1, X8, 0, 0x0100, 0, 0x20, 0, {{kCode, 0xf0}},
         {rd(kCode, 0xf0), io()}, W65_WRAP | 0x0110},
        {"d,X emulation with D's low byte set leaves the page", DPX, 1, X8, 0, 0x0101, 0, 0x20, 0,
         {{kCode, 0xf0}}, {rd(kCode, 0xf0), io(), io()}, W65_WRAP | 0x0211},
        {"d,X native wraps in bank 0", DPX, 0, 0, 0, 0xfff0, 0, 0x0020, 0, {{kCode, 0x00}},
         {rd(kCode, 0x00), io(), io()}, W65_WRAP | 0x0010},
        {"d,Y with a 16-bit index", DPY, 0, 0, 0, 0x0000, 0, 0, 0x1234, {{kCode, 0x10}},
         {rd(kCode, 0x10), io()}, W65_WRAP | 0x1244},
        {"(d,X) emulation pointer wraps in the page", DPXIND, 1, X8, 0x7e, 0x0000, 0, 0, 0,
         {{kCode, 0xff}, {0x0000ff, 0x34}, {0x000000, 0x12}},
         {rd(kCode, 0xff), io(), rd(0x0000ff, 0x34), rd(0x000000, 0x12)}, 0x7e1234},
        {"(d,X) emulation with D = 1 crosses into the next page", DPXIND, 1, X8, 0x7e, 0x0001, 0, 0, 0,
         {{kCode, 0xfe}, {0x0000ff, 0x34}, {0x000100, 0x12}},
         {rd(kCode, 0xfe), io(), io(), rd(0x0000ff, 0x34), rd(0x000100, 0x12)}, 0x7e1234},
        {"(d) pointer at 00:FFFF takes its high byte from 00:0000", DPIND, 0, 0, 0x01, 0xff00, 0, 0, 0,
         {{kCode, 0xff}, {0x00ffff, 0x78}, {0x000000, 0x56}},
         {rd(kCode, 0xff), rd(0x00ffff, 0x78), rd(0x000000, 0x56)}, 0x015678},
        {"(d),Y 8-bit index within the page", DPINDY, 0, W65_X, 0x7e, 0, 0, 0, 0x05,
         {{kCode, 0x10}, {0x10, 0x00}, {0x11, 0x20}},
         {rd(kCode, 0x10), rd(0x10, 0x00), rd(0x11, 0x20)}, 0x7e2005},
        {"(d),Y 8-bit index crossing a page", DPINDY, 0, W65_X, 0x7e, 0, 0, 0, 0xff,
         {{kCode, 0x10}, {0x10, 0x80}, {0x11, 0x20}},
         {rd(kCode, 0x10), rd(0x10, 0x80), rd(0x11, 0x20), io()}, 0x7e217f},
        {"(d),Y 16-bit index always pays", DPINDY, 0, 0, 0x7e, 0, 0, 0, 0x0001,
         {{kCode, 0x10}, {0x10, 0x00}, {0x11, 0x20}},
         {rd(kCode, 0x10), rd(0x10, 0x00), rd(0x11, 0x20), io()}, 0x7e2001},
        {"(d),Y store always pays", DPINDY_W, 0, W65_X, 0x7e, 0, 0, 0, 0x01,
         {{kCode, 0x10}, {0x10, 0x00}, {0x11, 0x20}},
         {rd(kCode, 0x10), rd(0x10, 0x00), rd(0x11, 0x20), io()}, 0x7e2001},
        {"(d),Y carries into the next bank", DPINDY, 0, 0, 0x7e, 0, 0, 0, 0x0010,
         {{kCode, 0x10}, {0x10, 0xf8}, {0x11, 0xff}},
         {rd(kCode, 0x10), rd(0x10, 0xf8), rd(0x11, 0xff), io()}, 0x7f0008},
        {"[d] never wraps in the page, even in emulation mode", DPLONG, 1, X8, 0, 0x0000, 0, 0, 0,
         {{kCode, 0xff}, {0x0000ff, 0x34}, {0x000100, 0x12}, {0x000101, 0x7f}},
         {rd(kCode, 0xff), rd(0x0000ff, 0x34), rd(0x000100, 0x12), rd(0x000101, 0x7f)}, 0x7f1234},
        {"[d] pointer wraps in bank 0", DPLONG, 0, 0, 0, 0xfffe, 0, 0, 0,
         {{kCode, 0x01}, {0x00ffff, 0x34}, {0x000000, 0x12}, {0x000001, 0x7f}},
         {rd(kCode, 0x01), io(), rd(0x00ffff, 0x34), rd(0x000000, 0x12), rd(0x000001, 0x7f)}, 0x7f1234},
        {"[d],Y wraps at 24 bits", DPLONGY, 0, 0, 0, 0, 0, 0, 0x0002,
         {{kCode, 0x20}, {0x20, 0xff}, {0x21, 0xff}, {0x22, 0xff}},
         {rd(kCode, 0x20), rd(0x20, 0xff), rd(0x21, 0xff), rd(0x22, 0xff)}, 0x000001},
        {"a", ABS, 0, 0, 0x7e, 0, 0, 0, 0, {{kCode, 0x34}, {kCode + 1, 0x12}},
         {rd(kCode, 0x34), rd(kCode + 1, 0x12)}, 0x7e1234},
        {"a,X 8-bit index within the page", ABSX, 0, W65_X, 0x7e, 0, 0, 0x10, 0, {{kCode, 0x34}, {kCode + 1, 0x12}},
         {rd(kCode, 0x34), rd(kCode + 1, 0x12)}, 0x7e1244},
        {"a,X 8-bit index crossing a page", ABSX, 0, W65_X, 0x7e, 0, 0, 0xf0, 0, {{kCode, 0x34}, {kCode + 1, 0x12}},
         {rd(kCode, 0x34), rd(kCode + 1, 0x12), io()}, 0x7e1324},
        {"a,X 16-bit index always pays", ABSX, 0, 0, 0x7e, 0, 0, 0x0001, 0, {{kCode, 0x34}, {kCode + 1, 0x12}},
         {rd(kCode, 0x34), rd(kCode + 1, 0x12), io()}, 0x7e1235},
        {"a,X carries into the next bank", ABSX, 0, 0, 0x7e, 0, 0, 0x0001, 0, {{kCode, 0xff}, {kCode + 1, 0xff}},
         {rd(kCode, 0xff), rd(kCode + 1, 0xff), io()}, 0x7f0000},
        {"a,Y store always pays", ABSY_W, 0, W65_X, 0x7e, 0, 0, 0, 0x01, {{kCode, 0x34}, {kCode + 1, 0x12}},
         {rd(kCode, 0x34), rd(kCode + 1, 0x12), io()}, 0x7e1235},
        {"al", LONG, 0, 0, 0, 0, 0, 0, 0, {{kCode, 0x56}, {kCode + 1, 0x34}, {kCode + 2, 0x12}},
         {rd(kCode, 0x56), rd(kCode + 1, 0x34), rd(kCode + 2, 0x12)}, 0x123456},
        {"al,X wraps at 24 bits", LONGX, 0, 0, 0, 0, 0, 0x0002, 0, {{kCode, 0xff}, {kCode + 1, 0xff}, {kCode + 2, 0xff}},
         {rd(kCode, 0xff), rd(kCode + 1, 0xff), rd(kCode + 2, 0xff)}, 0x000001},
        {"d,S leaves page 1 in emulation mode", SR, 1, X8, 0, 0, 0x01f0, 0, 0, {{kCode, 0x20}},
         {rd(kCode, 0x20), io()}, W65_WRAP | 0x0210},
        {"(d,S),Y pointer wraps in bank 0, the address carries", SRIY, 0, 0, 0x7e, 0, 0xfff0, 0, 0x8000,
         {{kCode, 0x0f}, {0x00ffff, 0x00}, {0x000000, 0x80}},
         {rd(kCode, 0x0f), io(), rd(0x00ffff, 0x00), rd(0x000000, 0x80), io()}, 0x7f0000},
    };
    return cases;
}

// Puts registers and memory into the row's starting state but leaves the trace alone. The caller
// runs it before each build, since a mode function fetches its operands through pc and so changes
// the registers.
void setup(TraceBus& t, w65816_regs& r, const ModeCase& c) {
    for (const auto& [addr, v] : c.mem) t.mem[addr] = v;
    // This also clears the bus pointer, so it has to come before the assignment of r.bus.
    r = {};
    r.bus = &t.bus;
    // The 24-bit kCode is split into bank 12 and offset 3400, which makes the first operand fetch
    // land on the address used in the rows.
    r.pb = kCode >> 16;
    r.pc = kCode & 0xffff;
    r.e = c.e;
    r.p = c.p;
    r.db = c.db;
    r.d = c.d;
    r.s = c.s;
    r.x = c.x;
    r.y = c.y;
}

TEST(W65816Sem, AddressingModesFollowTheirBusSequenceAndWrapRules) {
    for (const ModeCase& c : mode_cases()) {
        SCOPED_TRACE(c.name);
        TraceBus t;
        w65816_regs r;
        setup(t, r, c);
        // The whole value is compared, mark included: an address with the right 24 bits but
        // without W65_WRAP fails, because a word access there would carry into bank 1.
        EXPECT_EQ(mode_here(&r, c.mode), c.ea);
        EXPECT_EQ(t.trace, c.trace);
        EXPECT_FALSE(t.bad_address);

        // The bus appends to its trace and setup() does not empty it, so without this the second
        // comparison would see the cycles of both builds.
        t.trace.clear();
        setup(t, r, c);
        EXPECT_EQ(w65816_sem_c99_mode(&r, c.mode), c.ea) << "C99 build";
        EXPECT_EQ(t.trace, c.trace) << "C99 build";
    }
}

// The mark decides how the second byte of a word is found. A marked 00FFFF goes to 000000 and
// keeps its mark for further steps; an unmarked 12FFFF carries to 130000, and FFFFFF wraps at 24
// bits.
TEST(W65816Sem, WordAccessWrapsInBankZeroOnlyForMarkedAddresses) {
    EXPECT_EQ(w65_next(W65_WRAP | 0x00ffff), W65_WRAP | 0x000000);
    EXPECT_EQ(w65_next(0x12ffff), 0x130000u);
    EXPECT_EQ(w65_next(0xffffff), 0x000000u);

    TraceBus t;
    w65816_regs r{};
    r.bus = &t.bus;
    t.load(0x00ffff, {0x34});
    t.load(0x000000, {0x12});
    t.load(0x7f0000, {0x56});
    // The low byte 34 comes from 00FFFF and the high byte 12 from 000000. The unmarked read from
    // 7EFFFF below takes its high byte 56 from 7F0000 instead.
    EXPECT_EQ(w65_read_w(&r, W65_WRAP | 0xffff, 1), 0x1234);
    t.load(0x7effff, {0x34});
    EXPECT_EQ(w65_read_w(&r, 0x7effff, 1), 0x5634);
    // A plain word write stores the low byte first, so the last cycle is BE at 000000. This is the
    // reverse of the order w65_rmw uses.
    w65_write_w(&r, W65_WRAP | 0xffff, 0xbeef, 1);
    EXPECT_EQ(t.trace.back(), wr(0x000000, 0xbe));
    EXPECT_FALSE(t.bad_address);
}

TEST(W65816Sem, ReadModifyWriteStoresTheHighByteFirst) {
    TraceBus t;
    w65816_regs r{};
    r.bus = &t.bus;
    t.load(0x7e1234, {0xff, 0x00});
    // With p = 0 the access is 16 bits wide: 00FF becomes 0100, and 01 goes to 7E1235 before 00
    // goes to 7E1234. Comparing the full trace fixes both the order of the writes and the one
    // internal cycle before them.
    w65_rmw(&r, 0x7e1234, w65_inc);
    EXPECT_EQ(t.trace, (std::vector<Cycle>{rd(0x7e1234, 0xff), rd(0x7e1235, 0x00), io(), wr(0x7e1235, 0x01),
                                           wr(0x7e1234, 0x00)}));

    t.trace.clear();
    // Setting W65_M narrows the next operation to one byte. It reads the 00 left by the increment,
    // and shifting that gives zero with no carry, hence Z without C.
    r.p = W65_M;
    w65_rmw(&r, 0x7e1234, w65_asl);
    EXPECT_EQ(t.trace, (std::vector<Cycle>{rd(0x7e1234, 0x00), io(), wr(0x7e1234, 0x00)}));
    EXPECT_EQ(r.p & (W65_Z | W65_C), W65_Z);
}

// For the sbc rows carry means "no borrow": 5 - 2 with carry clear gives 2, and carry set
// afterwards says that nothing was borrowed. The result covers all 16 bits of the accumulator even
// in narrow rows, so the high byte must come through unchanged: 12FE + 01 + carry gives 1200, not
// 1300.
struct ArithCase {
    const char* name;
    bool sbc, wide, decimal, carry;
    uint16_t a, v, result;
    uint8_t flags;  // N V Z C after
};

TEST(W65816Sem, AddAndSubtractInBinaryAndDecimal) {
    // In the decimal rows N and Z follow the adjusted result, while V comes from the sum before
    // the top digit is adjusted. 50 + 50 passes through A0, which is out of signed range, so V is
    // set although the result is 00.
    const ArithCase cases[] = {
        {"adc 8 signed overflow", false, false, false, false, 0x007f, 0x01, 0x0080, W65_N | W65_V},
        {"adc 8 carry out", false, false, false, false, 0x00ff, 0x01, 0x0000, W65_Z | W65_C},
        {"adc 8 keeps B", false, false, false, true, 0x12fe, 0x01, 0x1200, W65_Z | W65_C},
        {"adc 16 signed overflow", false, true, false, false, 0x7fff, 0x0001, 0x8000, W65_N | W65_V},
        {"adc 16 carry in and out", false, true, false, true, 0xffff, 0x0000, 0x0000, W65_Z | W65_C},
        {"sbc 8 signed overflow", true, false, false, true, 0x0080, 0x01, 0x007f, W65_V | W65_C},
        {"sbc 8 borrow", true, false, false, true, 0x0000, 0x01, 0x00ff, W65_N},
        {"sbc 16 signed overflow", true, true, false, true, 0x8000, 0x0001, 0x7fff, W65_V | W65_C},
        {"sbc 16 borrow in", true, true, false, false, 0x0005, 0x0002, 0x0002, W65_C},
        {"adc 8 decimal 99 + 1", false, false, true, false, 0x0099, 0x01, 0x0000, W65_Z | W65_C},
        {"adc 8 decimal 50 + 50 overflows", false, false, true, false, 0x0050, 0x50, 0x0000, W65_V | W65_Z | W65_C},
        {"adc 8 decimal with carry in", false, false, true, true, 0x0012, 0x34, 0x0047, 0},
        {"adc 16 decimal 9999 + 1", false, true, true, false, 0x9999, 0x0001, 0x0000, W65_Z | W65_C},
        {"adc 16 decimal", false, true, true, false, 0x1234, 0x5678, 0x6912, 0},
        {"sbc 8 decimal 00 - 01", true, false, true, true, 0x0000, 0x01, 0x0099, W65_N},
        {"sbc 8 decimal", true, false, true, true, 0x0046, 0x12, 0x0034, W65_C},
        {"sbc 16 decimal 0000 - 0001", true, true, true, true, 0x0000, 0x0001, 0x9999, W65_N},
        {"sbc 16 decimal borrow across nibbles", true, true, true, true, 0x1000, 0x0001, 0x0999, W65_C},
    };
    for (const ArithCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int build = 0; build < 2; ++build) {
            w65816_regs r{};
            r.a = c.a;
            // A clear W65_M means 16 bits, so the bit is the inverse of wide. W65_I is set as a
            // witness: no addition or subtraction may disturb it, and the last check of the loop
            // verifies that.
            r.p = static_cast<uint8_t>(W65_I | (c.wide ? 0 : W65_M) | (c.decimal ? W65_D : 0) | (c.carry ? W65_C : 0));
            if (build == 0) {
                c.sbc ? w65_sbc(&r, c.v) : w65_adc(&r, c.v);
            } else {
                // 7 and 3 are the SBC and ADC numbers of w65816_sem_c99_alu.
                w65816_sem_c99_alu(&r, c.sbc ? 7 : 3, c.v);
            }
            EXPECT_EQ(r.a, c.result) << (build ? "C99" : "C++");
            EXPECT_EQ(r.p & kNVZC, c.flags) << (build ? "C99" : "C++");
            EXPECT_TRUE(r.p & W65_I);
        }
    }
}

// Here a serves as the bit mask of TSB and TRB; the other operations leave it at 0. For "trb 16",
// 0F0F with the bits of 00FF removed is 0F00, and Z stays clear because the two values share the
// bits 000F.
struct ShiftCase {
    const char* name;
    int op;  // 0 ASL, 1 LSR, 2 ROL, 3 ROR, 4 INC, 5 DEC, 6 TSB, 7 TRB
    bool wide, carry;
    uint16_t a, v, result;
    uint8_t flags;  // N V Z C after, from N V set before
};

TEST(W65816Sem, ShiftsIncrementsAndBitTestsAtBothWidths) {
    const ShiftCase cases[] = {
        {"asl 8", 0, false, false, 0, 0x81, 0x02, W65_V | W65_C},
        {"asl 16", 0, true, false, 0, 0x8001, 0x0002, W65_V | W65_C},
        {"lsr 8 to zero", 1, false, false, 0, 0x01, 0x00, W65_V | W65_Z | W65_C},
        {"rol 8 carry in", 2, false, true, 0, 0x80, 0x01, W65_V | W65_C},
        {"rol 16", 2, true, false, 0, 0x4000, 0x8000, W65_N | W65_V},
        {"ror 8 carry in", 3, false, true, 0, 0x01, 0x80, W65_N | W65_V | W65_C},
        {"ror 16 carry in", 3, true, true, 0, 0x0000, 0x8000, W65_N | W65_V},
        {"inc 8 wraps", 4, false, false, 0, 0xff, 0x00, W65_V | W65_Z},
        {"dec 16 wraps", 5, true, false, 0, 0x0000, 0xffff, W65_N | W65_V},
        {"tsb 8 sets Z, keeps N and V", 6, false, false, 0x0f, 0xf0, 0xff, W65_N | W65_V | W65_Z},
        {"tsb 16 ignores B only when narrow", 6, true, false, 0x0100, 0x0100, 0x0100, W65_N | W65_V},
        {"trb 16", 7, true, false, 0x00ff, 0x0f0f, 0x0f00, W65_N | W65_V},
        {"trb 8 uses only A", 7, false, false, 0xff00, 0xff, 0xff, W65_N | W65_V | W65_Z},
    };
    // The order must match op in the rows and the table inside w65816_sem_c99_shift, since one
    // number selects the function in both builds.
    static const w65_rmw_op ops[8] = {w65_asl, w65_lsr, w65_rol, w65_ror, w65_inc, w65_dec, w65_tsb, w65_trb};
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int build = 0; build < 2; ++build) {
            w65816_regs r{};
            r.a = c.a;
            // N and V start set so that an operation which should leave them alone can be seen to
            // do so. Shifts and increments rewrite N but keep V, and TSB and TRB keep both, which
            // is why V appears in the expected flags of each row.
            r.p = static_cast<uint8_t>(W65_N | W65_V | (c.wide ? 0 : W65_M) | (c.carry ? W65_C : 0));
            const uint16_t out =
                build == 0 ? ops[c.op](&r, c.v, c.wide) : w65816_sem_c99_shift(&r, c.op, c.v, c.wide);
            EXPECT_EQ(out, c.result) << (build ? "C99" : "C++");
            EXPECT_EQ(r.p & kNVZC, c.flags) << (build ? "C99" : "C++");
        }
    }
}

TEST(W65816Sem, CompareAndBitAtTheirWidths) {
    w65816_regs r{};
    w65_compare(&r, 0x1280, 0x0080, 0);  // narrow: only the low bytes count
    EXPECT_EQ(r.p & kNVZC, W65_Z | W65_C);
    // 0001 - 8000 borrows, so C is clear, and the 16-bit difference 8001 sets N. The comparison is
    // unsigned as far as C is concerned; N is just the top bit of the difference.
    w65_compare(&r, 0x0001, 0x8000, 1);
    EXPECT_EQ(r.p & kNVZC, W65_N);
    w65_compare(&r, 0x0000, 0x0001, 1);
    EXPECT_EQ(r.p & kNVZC, W65_N);

    r.p = 0;
    r.a = 0x00ff;
    // With p = 0 the operand is 16 bits wide, so N and V copy its bits 15 and 14. Z comes from the
    // AND with the accumulator, and 00FF & C000 is zero.
    w65_bit(&r, 0xc000, 0);
    EXPECT_EQ(r.p & kNVZC, W65_N | W65_V | W65_Z);
    // N is set beforehand because the operand 0040 has its top bit clear: a BIT that copied flags
    // from the operand would erase it, while the immediate form must keep it.
    r.p = W65_N;
    w65_bit(&r, 0x0040, 1);  // immediate: Z only
    EXPECT_EQ(r.p & kNVZC, W65_N);
    r.p = W65_M;
    r.a = 0x0100;
    w65_bit(&r, 0x01c0, 0);  // narrow: B and the operand's high byte ignored
    EXPECT_EQ(r.p & kNVZC, W65_N | W65_V | W65_Z);
}

TEST(W65816Sem, EveryOperationAgreesWithTheC99Build) {
    // A fixed seed gives the same 20000 cases on each run, so a failure can be repeated. The
    // generator drops its low eight bits because the low bits of a power-of-two congruential
    // sequence repeat after short periods.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int i = 0; i < 20000; ++i) {
        w65816_regs here{};
        here.a = static_cast<uint16_t>(next());
        here.p = static_cast<uint8_t>(next());
        here.e = static_cast<uint8_t>(next() & 1);
        const uint16_t v = static_cast<uint16_t>(next());
        const int op = static_cast<int>(next() & 7);
        const int wide = static_cast<int>(next() & 1);
        // The copy has to be taken before either build runs, so that both start from the same
        // registers.
        w65816_regs c99 = here;
        SCOPED_TRACE(::testing::Message() << "a " << here.a << " p " << int(here.p) << " e " << int(here.e)
                                        << " v " << v << " op " << op);
        w65816_sem_c99_alu(&c99, op, v);
        switch (op) {
        case 0: w65_ora(&here, v); break;
        case 1: w65_and(&here, v); break;
        case 2: w65_eor(&here, v); break;
        case 3: w65_adc(&here, v); break;
        case 4: w65_bit(&here, v, 0); break;
        case 5: w65_lda(&here, v); break;
        case 6: w65_compare(&here, here.a, v, !w65_m8(&here)); break;
        default: w65_sbc(&here, v); break;
        }
        ASSERT_EQ(here.a, c99.a);
        ASSERT_EQ(here.p, c99.p);

        static const w65_rmw_op ops[8] = {w65_asl, w65_lsr, w65_rol, w65_ror, w65_inc, w65_dec, w65_tsb, w65_trb};
        // The width is drawn separately from W65_M in p, so it is the argument that decides here.
        // For a narrow operation the operand's high byte is cleared first, as it would be for a
        // byte read from memory.
        const uint16_t narrowed = wide ? v : static_cast<uint16_t>(v & 0xff);
        // This runs on the registers the ALU operation left behind, so its carry in and its
        // accumulator vary with that result. The same op number picks an unrelated operation from
        // the second table.
        ASSERT_EQ(ops[op](&here, narrowed, wide), w65816_sem_c99_shift(&c99, op, narrowed, wide));
        ASSERT_EQ(here.p, c99.p);
    }
}

TEST(W65816Sem, StackWrapsInPageOneInEmulationModeUnlessLong) {
    TraceBus t;
    w65816_regs r{};
    r.bus = &t.bus;
    r.e = 1;
    r.s = 0x0100;
    // The high byte goes first. It is stored at 0100, the pointer wraps to 01FF for the low byte,
    // and ends at 01FE; pulling retraces the same path back to 0100.
    w65_push16(&r, 0x1234);
    EXPECT_EQ(t.trace, (std::vector<Cycle>{wr(0x000100, 0x12), wr(0x0001ff, 0x34)}));
    EXPECT_EQ(r.s, 0x01fe);
    EXPECT_EQ(w65_pull16(&r), 0x1234);
    EXPECT_EQ(r.s, 0x0100);

    t.trace.clear();
    // The long form steps through the full 16-bit pointer, so the second byte goes to 00FF and S
    // is left outside page 1 at 00FE, even with e = 1. A long push needs the long pull to undo it.
    w65_push16_long(&r, 0xabcd);
    EXPECT_EQ(t.trace, (std::vector<Cycle>{wr(0x000100, 0xab), wr(0x0000ff, 0xcd)}));
    EXPECT_EQ(r.s, 0x00fe);
    EXPECT_EQ(w65_pull16_long(&r), 0xabcd);
    EXPECT_EQ(r.s, 0x0100);

    // In native mode the pointer wraps over 16 bits: the byte goes to 00:0000 and S becomes FFFF.
    r.e = 0;
    r.s = 0x0000;
    w65_push(&r, 0x55);
    EXPECT_EQ(r.s, 0xffff);
    EXPECT_EQ(t.trace.back(), wr(0x000000, 0x55));
}

TEST(W65816Sem, FixModeForcesEmulationWidthsAndClearsIndexHighBytes) {
    w65816_regs r{};
    r.e = 1;
    r.s = 0x12ab;
    r.x = 0x3456;
    r.y = 0x789a;
    // Call this after changing e or p directly. With e = 1 it sets W65_M and W65_X, puts S back
    // into page 1 (12AB becomes 01AB) and drops the high bytes of X and Y, which cannot be
    // recovered.
    w65_fix_mode(&r);
    EXPECT_EQ(r.p, W65_M | W65_X);
    EXPECT_EQ(r.s, 0x01ab);
    EXPECT_EQ(r.x, 0x0056);
    EXPECT_EQ(r.y, 0x009a);

    r = {};
    r.s = 0x12ab;
    r.x = 0x3456;
    r.p = W65_M;  // native, 16-bit index: nothing changes
    w65_fix_mode(&r);
    EXPECT_EQ(r.s, 0x12ab);
    EXPECT_EQ(r.x, 0x3456);

    r.a = 0x1234;
    // W65_M is still set from above, so the write replaces the low byte and keeps 12 above it. A
    // narrow index write differs: below, ABCD is stored as 00CD with the high byte cleared.
    w65_set_acc(&r, 0xffff);
    EXPECT_EQ(r.a, 0x12ff);
    r.p = W65_X;
    w65_set_index(&r, &r.x, 0xabcd);
    EXPECT_EQ(r.x, 0x00cd);
}

// ios counts the internal cycles after the displacement read. The target is the address after the
// displacement byte plus the signed displacement: 1000 + 1 - 4 = 0FFD for FC. In emulation mode a
// second cycle is due when that next address and the target lie in different pages, here 10 and
// 0F.
struct BranchCase {
    const char* name;
    uint8_t e;
    bool taken;
    uint16_t pc;  // of the displacement byte
    uint8_t disp;
    int ios;
    uint16_t pc_after;
};

TEST(W65816Sem, BranchCostsByModeAndPage) {
    const BranchCase cases[] = {
        {"not taken", 0, false, 0x10fe, 0x40, 0, 0x10ff},
        {"native taken, same page", 0, true, 0x1010, 0x10, 1, 0x1021},
        {"native taken across a page costs nothing more", 0, true, 0x10f0, 0x40, 1, 0x1131},
        {"emulation taken, same page", 1, true, 0x1010, 0x10, 1, 0x1021},
        {"emulation taken across a page", 1, true, 0x10f0, 0x40, 2, 0x1131},
        {"emulation backwards across a page", 1, true, 0x1000, 0xfc, 2, 0x0ffd},
        {"wraps within the bank", 0, true, 0xfffe, 0x10, 1, 0x000f},
    };
    for (const BranchCase& c : cases) {
        SCOPED_TRACE(c.name);
        TraceBus t;
        w65816_regs r{};
        r.bus = &t.bus;
        r.e = c.e;
        r.pb = 0x05;
        r.pc = c.pc;
        // The bank must equal r.pb. The sum is cut to 16 bits, so FFFE + 1 + 10 gives 000F and the
        // bank stays at 05.
        t.mem[0x050000 | c.pc] = c.disp;
        w65_branch(&r, c.taken);
        std::vector<Cycle> want = {rd(0x050000 | c.pc, c.disp)};
        for (int i = 0; i < c.ios; ++i) want.push_back(io());
        EXPECT_EQ(t.trace, want);
        EXPECT_EQ(r.pc, c.pc_after);
        EXPECT_EQ(r.pb, 0x05);
    }
}

TEST(W65816Sem, InterruptEntryPushesByModeAndMarksBreaks) {
    for (int brk = 0; brk < 2; ++brk) {
        TraceBus t;
        w65816_regs r{};
        r.bus = &t.bus;
        r.e = 1;
        r.s = 0x01ff;
        r.pb = 0;
        r.pc = 0x8002;
        r.p = W65_M | W65_X | W65_D | W65_C;
        t.load(0x00fffe, {0x00, 0x90});
        w65_interrupt(&r, 0xfffe, brk);
        // In emulation mode the bit W65_X occupies is the break flag in the pushed status: set for
        // a break, clear for a hardware interrupt. The live register keeps W65_X either way, as
        // the check on r.p shows.
        const uint8_t pushed = static_cast<uint8_t>(W65_M | W65_D | W65_C | (brk ? W65_X : 0));
        EXPECT_EQ(t.trace, (std::vector<Cycle>{wr(0x0001ff, 0x80), wr(0x0001fe, 0x02), wr(0x0001fd, pushed),
                                               rd(0x00fffe, 0x00), rd(0x00ffff, 0x90)}));
        EXPECT_EQ(r.pc, 0x9000);
        EXPECT_EQ(r.p, W65_M | W65_X | W65_I | W65_C);
    }

    TraceBus t;
    w65816_regs r{};
    r.bus = &t.bus;
    r.s = 0x1fff;
    r.pb = 0x12;
    r.pc = 0x3456;
    r.p = W65_D;
    t.load(0x00ffea, {0x34, 0x12});
    // Native entry first pushes the program bank, which emulation mode skips, making four writes
    // instead of three. The bank is then cleared, because the 16-bit vector supplies an address in
    // bank 0.
    w65_interrupt(&r, 0xffea, 0);
    EXPECT_EQ(t.trace, (std::vector<Cycle>{wr(0x001fff, 0x12), wr(0x001ffe, 0x34), wr(0x001ffd, 0x56),
                                           wr(0x001ffc, W65_D), rd(0x00ffea, 0x34), rd(0x00ffeb, 0x12)}));
    EXPECT_EQ(r.pb, 0);
    EXPECT_EQ(r.pc, 0x1234);
    EXPECT_EQ(r.p, W65_I);
}

TEST(W65816Sem, BlockMoveStepsOneByteAndRepeatsUntilAPassesZero) {
    TraceBus t;
    w65816_regs r{};
    r.bus = &t.bus;
    r.pb = 0x01;
    r.pc = 0x8001;  // past the opcode at 01:8000
    r.p = W65_X;    // 8-bit index registers wrap within 8 bits
    r.a = 0x0001;
    r.x = 0x00ff;
    r.y = 0x0010;
    // The destination bank comes first in the instruction bytes, and it is also left in the data
    // bank register afterwards.
    t.load(0x018001, {0x7f, 0x7e});  // destination bank, source bank
    t.load(0x7e00ff, {0xaa});
    // The last argument picks the direction: 1 steps X and Y up, 0 steps them down. A went from 1
    // to 0, so pc returns to the opcode for another byte; the instruction ends when A passes from
    // 0 to FFFF, which means a block of n bytes needs A = n - 1.
    w65_block_move(&r, 1);
    EXPECT_EQ(t.trace, (std::vector<Cycle>{rd(0x018001, 0x7f), rd(0x018002, 0x7e), rd(0x7e00ff, 0xaa),
                                           wr(0x7f0010, 0xaa), io(), io()}));
    EXPECT_EQ(r.db, 0x7f);
    EXPECT_EQ(r.x, 0x0000);
    EXPECT_EQ(r.y, 0x0011);
    EXPECT_EQ(r.a, 0x0000);
    EXPECT_EQ(r.pc, 0x8000);  // again

    // The test has no opcode fetch, so it moves pc past the opcode itself before repeating the
    // instruction.
    r.pc = 0x8001;
    w65_block_move(&r, 0);  // MVP with A = 0: one byte, then past the instruction
    EXPECT_EQ(r.a, 0xffff);
    EXPECT_EQ(r.pc, 0x8003);
    EXPECT_EQ(r.x, 0x00ff);
    EXPECT_EQ(r.y, 0x0010);
}

}  // namespace
}  // namespace korvane::w65816::testing
