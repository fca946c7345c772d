#include "recomp/translate.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "cpu/z80_sem.h"
#include "files/text.h"

// The units read register pairs as words (see the prelude).
static_assert(std::endian::native == std::endian::little, "pairs are read as little-endian words");
static_assert(offsetof(z80_regs, a) == offsetof(z80_regs, f) + 1 && offsetof(z80_regs, b) == offsetof(z80_regs, c) + 1 &&
                  offsetof(z80_regs, d) == offsetof(z80_regs, e) + 1 && offsetof(z80_regs, h) == offsetof(z80_regs, l) + 1 &&
                  offsetof(z80_regs, ixh) == offsetof(z80_regs, ixl) + 1 &&
                  offsetof(z80_regs, iyh) == offsetof(z80_regs, iyl) + 1 && offsetof(z80_regs, f) % 2 == 0,
              "each pair low byte first, at an even offset");

namespace korvane::recomp {
namespace {

// TinyCC inlines nothing, so the units spell the hot operations out as
// macros, with every flag rule taken from the semantics header's Z80_*_F
// expressions (the interpreter's functions are built on the same ones).
// Along a straight run the T-states and R increments are kept as constants
// of the text and added once where the run ends; `po` holds the part not yet
// added (cycles, and R in the top byte), so that a bus callback still sees
// the count at its instruction's start; it is a constant of the text
// (ZR_PO, defined again before each instruction that reaches the bus), so the
// fast paths never store it. R's increments gather in `rn_` and
// reach c->r (ZR_R_) before every return and bus callback (the sync
// callback catches other processors up and never looks at R).
const char kPrelude[] =
    "\n"
    "#define ZR_BC (*(const uint16_t*)&c->c)\n"
    "#define ZR_DE (*(const uint16_t*)&c->e)\n"
    "#define ZR_HL (*(const uint16_t*)&c->l)\n"
    "#define ZR_IX (*(const uint16_t*)&c->ixl)\n"
    "#define ZR_IY (*(const uint16_t*)&c->iyl)\n"
    "#define ZR_AF (*(const uint16_t*)&c->f)\n"
    "#define ZR_INC_R(n) (rn_ += (unsigned)(n))\n"
    "#define ZR_R_ (c->r = Z80_INC_R_TO(c->r, rn_), rn_ = 0)\n"
    "#define ZR_PO 0u\n"
    // An entry whose run does not fit below the target: 0 at the target, else
    // 1 (the interpreter takes the instruction).
    "#define ZR_ENTER(run, at) if (c->cycles + (run) >= target) { c->pc = (at); goto XE; }\n"
    "#define ZR_IN_ (c->cycles += ZR_PO & 0xffffff, ZR_INC_R(ZR_PO >> 24), ZR_R_)\n"
    "#define ZR_OUT_ (c->cycles -= ZR_PO & 0xffffff, ZR_INC_R(128 - (ZR_PO >> 24)))\n"
    "#define ZR_RD8(a) ((zp_ = bus->rd[(uint16_t)(a) >> 8]) != 0 ? zp_[(a) & 0xff] : \\\n"
    "    (ZR_IN_, zt_ = bus->read(bus->ctx, (uint16_t)(a)), ZR_OUT_, zt_))\n"
    "#define ZR_WR8(a, v) do { za_ = (uint16_t)(a); zv_ = (uint8_t)(v); \\\n"
    "    zw_ = bus->wr[za_ >> 8]; \\\n"
    "    if (zw_) zw_[za_ & 0xff] = zv_; \\\n"
    "    else { bus->epoch++; ZR_IN_; bus->write(bus->ctx, za_, zv_); ZR_OUT_; } } while (0)\n"
    // Through a pair held in the record: its bytes index the page table and
    // the page directly.
    "#define ZR_RD8P(hi, lo, a) ((zp_ = bus->rd[hi]) != 0 ? zp_[lo] : \\\n"
    "    (ZR_IN_, zt_ = bus->read(bus->ctx, a), ZR_OUT_, zt_))\n"
    "#define ZR_WR8P(hi, lo, a, v) do { zw_ = bus->wr[hi]; \\\n"
    "    if (zw_) zw_[lo] = (uint8_t)(v); \\\n"
    "    else { za_ = a; zv_ = (uint8_t)(v); bus->epoch++; ZR_IN_; bus->write(bus->ctx, za_, zv_); ZR_OUT_; } } while (0)\n"
    "#define ZR_RD16(a) (zq_ = (uint16_t)(a), zl_ = ZR_RD8(zq_), zh_ = ZR_RD8((uint16_t)(zq_ + 1)), \\\n"
    "    (uint16_t)(zh_ << 8 | zl_))\n"
    "#define ZR_WR16(a, v) do { zq_ = (uint16_t)(a); zs_ = (uint16_t)(v); \\\n"
    "    ZR_WR8(zq_, zs_); ZR_WR8((uint16_t)(zq_ + 1), zs_ >> 8); } while (0)\n"
    "#define ZR_PUSH(v) do { zs_ = (uint16_t)(v); c->sp = (uint16_t)(c->sp - 1); ZR_WR8(c->sp, zs_ >> 8); \\\n"
    "    c->sp = (uint16_t)(c->sp - 1); ZR_WR8(c->sp, zs_); } while (0)\n"
    "#define ZR_POP() (zl_ = ZR_RD8(c->sp), c->sp = (uint16_t)(c->sp + 1), zh_ = ZR_RD8(c->sp), \\\n"
    "    c->sp = (uint16_t)(c->sp + 1), (uint16_t)(zh_ << 8 | zl_))\n"
    "#define ZR_SET(hi, lo, v) do { zs_ = (uint16_t)(v); hi = (uint8_t)(zs_ >> 8); lo = (uint8_t)zs_; } while (0)\n"
    "#define ZR_ADD(v, cy) do { zx_ = (uint8_t)(v); zy_ = c->a; zu_ = zy_ + zx_ + (unsigned)(cy); \\\n"
    "    c->f = Z80_ADD8_F(zy_, zx_, zu_); c->a = (uint8_t)zu_; } while (0)\n"
    "#define ZR_SUB(v, cy) do { zx_ = (uint8_t)(v); zy_ = c->a; zu_ = zy_ - zx_ - (unsigned)(cy); \\\n"
    "    c->f = Z80_SUB8_F(zy_, zx_, zu_); c->a = (uint8_t)zu_; } while (0)\n"
    "#define ZR_CP(v) do { zx_ = (uint8_t)(v); zy_ = c->a; zu_ = zy_ - zx_; c->f = Z80_CP8_F(zy_, zx_, zu_); } while (0)\n"
    "#define ZR_AND(v) do { c->a = (uint8_t)(c->a & (v)); c->f = Z80_AND8_F(c->a); } while (0)\n"
    "#define ZR_XOR(v) do { c->a = (uint8_t)(c->a ^ (v)); c->f = Z80_LOGIC8_F(c->a); } while (0)\n"
    "#define ZR_OR(v) do { c->a = (uint8_t)(c->a | (v)); c->f = Z80_LOGIC8_F(c->a); } while (0)\n"
    "#define ZR_INC(r) do { zl_ = (uint8_t)((r) + 1); c->f = Z80_INC8_F(c->f, zl_); r = zl_; } while (0)\n"
    "#define ZR_DEC(r) do { zh_ = (uint8_t)(r); zl_ = (uint8_t)(zh_ - 1); c->f = Z80_DEC8_F(c->f, zh_, zl_); \\\n"
    "    r = zl_; } while (0)\n"
    "#define ZR_ADD16(sethi, setlo, a, b) do { zq_ = (uint16_t)(a); zs_ = (uint16_t)(b); zu_ = (unsigned)zq_ + zs_; \\\n"
    "    c->wz = (uint16_t)(zq_ + 1); c->f = Z80_ADD16_F(c->f, zq_, zs_, zu_); \\\n"
    "    sethi = (uint8_t)(zu_ >> 8); setlo = (uint8_t)zu_; } while (0)\n"
    "#define ZR_LDX(step) do { zq_ = ZR_HL; zs_ = ZR_DE; zl_ = ZR_RD8(zq_); ZR_WR8(zs_, zl_); \\\n"
    "    zq_ = (uint16_t)(zq_ + (step)); c->h = (uint8_t)(zq_ >> 8); c->l = (uint8_t)zq_; \\\n"
    "    zs_ = (uint16_t)(zs_ + (step)); c->d = (uint8_t)(zs_ >> 8); c->e = (uint8_t)zs_; \\\n"
    "    zb_ = (uint16_t)(ZR_BC - 1); c->b = (uint8_t)(zb_ >> 8); c->c = (uint8_t)zb_; \\\n"
    "    zu_ = (unsigned)(zl_ + c->a); c->f = Z80_LDX_F(c->f, zb_, zu_); } while (0)\n"
    "#define ZR_CPX(step) do { zq_ = ZR_HL; zl_ = ZR_RD8(zq_); zh_ = (uint8_t)(c->a - zl_); \\\n"
    "    zu_ = (unsigned)((c->a ^ zl_ ^ zh_) & Z80_HF); zx_ = (unsigned)(zh_ - (zu_ ? 1 : 0)); \\\n"
    "    zq_ = (uint16_t)(zq_ + (step)); c->h = (uint8_t)(zq_ >> 8); c->l = (uint8_t)zq_; \\\n"
    "    zb_ = (uint16_t)(ZR_BC - 1); c->b = (uint8_t)(zb_ >> 8); c->c = (uint8_t)zb_; \\\n"
    "    c->wz = (uint16_t)(c->wz + (step)); c->f = Z80_CPX_F(c->f, zh_, zu_, zb_, zx_); \\\n"
    "    zb_ = (uint16_t)(zb_ != 0 && zh_ != 0); } while (0)\n";

// Condition y (NZ Z NC C PO PE P M) on the flags, by the header's mask.
std::string cond(int y) { return format_text("%s(c->f & Z80_COND_MASK(%d))", (y & 1) ? "" : "!", y & 7); }

const char* const kAccumulator[8] = {
    "zl_ = c->a; c->a = Z80_RLC_R(zl_); c->f = Z80_ROT_A_F(c->f, c->a, zl_ >> 7);",
    "zl_ = c->a; c->a = Z80_RRC_R(zl_); c->f = Z80_ROT_A_F(c->f, c->a, zl_ & 1);",
    "zl_ = c->a; c->a = Z80_RL_R(zl_, c->f & Z80_CF); c->f = Z80_ROT_A_F(c->f, c->a, zl_ >> 7);",
    "zl_ = c->a; c->a = Z80_RR_R(zl_, c->f & Z80_CF); c->f = Z80_ROT_A_F(c->f, c->a, zl_ & 1);",
    "z80_daa(c);",
    "z80_cpl(c);",
    "z80_scf(c);",
    "z80_ccf(c);"};
// The same when nothing can read the flags they set.
const char* const kAccumulatorValue[8] = {
    "c->a = Z80_RLC_R(c->a);", "c->a = Z80_RRC_R(c->a);", "zl_ = c->a; c->a = Z80_RL_R(zl_, c->f & Z80_CF);",
    "zl_ = c->a; c->a = Z80_RR_R(zl_, c->f & Z80_CF);", "z80_daa(c);", "zl_ = c->a; c->a = (uint8_t)~zl_;",
    "z80_scf(c);", "z80_ccf(c);"};

// The value of rotate/shift y of the byte text v.
std::string rot_value(int y, const char* v) {
    switch (y & 7) {
    case 0: return format_text("Z80_RLC_R(%s)", v);
    case 1: return format_text("Z80_RRC_R(%s)", v);
    case 2: return format_text("Z80_RL_R(%s, c->f & Z80_CF)", v);
    case 3: return format_text("Z80_RR_R(%s, c->f & Z80_CF)", v);
    case 4: return format_text("Z80_SLA_R(%s)", v);
    case 5: return format_text("Z80_SRA_R(%s)", v);
    case 6: return format_text("Z80_SLL_R(%s)", v);
    default: return format_text("Z80_SRL_R(%s)", v);
    }
}

// The ALU operation y on the operand text v.
std::string alu(int y, const std::string& v, bool dead) {
    if (dead) {
        switch (y & 7) {
        case 0: return "c->a = (uint8_t)(c->a + " + v + ");";
        case 1: return "c->a = (uint8_t)(c->a + " + v + " + (c->f & Z80_CF));";
        case 2: return "c->a = (uint8_t)(c->a - " + v + ");";
        case 3: return "c->a = (uint8_t)(c->a - " + v + " - (c->f & Z80_CF));";
        case 4: return "c->a = (uint8_t)(c->a & " + v + ");";
        case 5: return "c->a = (uint8_t)(c->a ^ " + v + ");";
        case 6: return "c->a = (uint8_t)(c->a | " + v + ");";
        default: return "(void)" + v + ";";  // a memory operand is still read
        }
    }
    switch (y & 7) {
    case 0: return "ZR_ADD(" + v + ", 0);";
    case 1: return "ZR_ADD(" + v + ", c->f & 1);";
    case 2: return "ZR_SUB(" + v + ", 0);";
    case 3: return "ZR_SUB(" + v + ", c->f & 1);";
    case 4: return "ZR_AND(" + v + ");";
    case 5: return "ZR_XOR(" + v + ");";
    case 6: return "ZR_OR(" + v + ");";
    default: return "ZR_CP(" + v + ");";
    }
}

// How an instruction uses F: the flags whose old value it consumes, the
// flags it sets (the rest pass through), and whether it is quiet: falls on
// to the next address, writes no memory and never leaves its unit, so
// nothing can see F between its start and its end. Anything not listed
// consumes everything.
struct FlagUse {
    uint8_t reads = 0xFF;
    uint8_t writes = 0;
    bool quiet = false;
};

FlagUse flag_use(const Insn& in) {
    FlagUse u;
    if (in.interpret || in.io || in.ei || in.flow != Flow::plain) return u;
    const int o = in.opcode, x = o >> 6, y = (o >> 3) & 7, z = o & 7, p = y >> 1, q = y & 1;
    const auto use = [](int reads, int writes, bool quiet) {
        return FlagUse{static_cast<uint8_t>(reads), static_cast<uint8_t>(writes), quiet};
    };
    const int carry_in = (y == 1 || y == 3) ? Z80_CF : 0;  // ADC SBC; RL RR among the rotates
    if (o == 0xCB) {
        const int e = in.opcode2, cx = e >> 6, cy = (e >> 3) & 7;
        const bool memory = in.prefix || (e & 7) == 6;
        if (cx == 0) return use((cy == 2 || cy == 3) ? Z80_CF : 0, 0xFF, !memory);
        if (cx == 1) return use(0, 0xFE, true);  // BIT keeps C
        return use(0, 0, !memory);
    }
    if (o == 0xED) return u;
    if (x == 0) {
        switch (z) {
        case 0: return y == 0 ? use(0, 0, true) : u;
        case 1: return use(0, q ? 0x3B : 0, true);       // LD rr,nn; ADD HL,rr keeps S Z V
        case 2: return use(0, 0, q == 1);                // the stores write memory
        case 3: return use(0, 0, true);
        case 4:
        case 5: return use(0, 0xFE, y != 6);             // INC/DEC keep C
        case 6: return use(0, 0, y != 6);
        default:
            if (y <= 3) return use(y >= 2 ? Z80_CF : 0, 0x3B, true);  // RLCA RRCA RLA RRA keep S Z P
            if (y == 5) return use(0, 0x3A, true);                    // CPL keeps S Z P C
            return u;
        }
    }
    if (x == 1) return use(0, 0, y != 6);
    if (x == 2) return use(carry_in, 0xFF, true);
    switch (z) {
    case 1:
        if (q == 0) return use(0, p == 3 ? 0xFF : 0, true);  // POP; AF loads F whole
        return (p == 1 || p == 3) ? use(0, 0, true) : u;     // EXX, LD SP,HL
    case 3: return (y == 5 || y == 6) ? use(0, 0, true) : u;  // EX DE,HL, DI
    case 6: return use(carry_in, 0xFF, true);
    default: return u;
    }
}

// ALU A,(HL): reads (HL) into v through the pair's bytes.
bool alu_hl(const Insn& in) {
    return !in.interpret && !in.io && in.prefix == 0 && (in.opcode >> 6) == 2 && (in.opcode & 7) == 6;
}

// Touches neither memory nor H, L, v or zp_ and falls on: a byte read from
// (HL) through a pointer page before it is still the byte at (HL) after it.
bool keeps_hl_byte(const Insn& in) {
    if (in.interpret || in.io || in.ei || in.prefix != 0 || in.flow != Flow::plain) return false;
    const int o = in.opcode, x = o >> 6, y = (o >> 3) & 7, z = o & 7;
    const bool hl_byte = y == 4 || y == 5 || y == 6;  // H, L or (HL) as the destination
    if (x == 2) return z != 6;
    if (x == 1) return o != 0x76 && z != 6 && !hl_byte;
    if (x != 0) return false;
    switch (z) {
    case 0: return y == 0;
    case 3: return (y >> 1) != 2;
    case 4:
    case 5:
    case 6: return !hl_byte;
    case 7: return true;
    default: return false;
    }
}

class Emitter {
public:
    explicit Emitter(const CodeUnit& unit) : unit_(unit), branch_target_(unit.insns.size(), 0) {
        for (const Insn& in : unit.insns) {
            const bool branches = in.flow == Flow::jump || in.flow == Flow::branch || in.flow == Flow::call ||
                                  in.flow == Flow::call_if || in.flow == Flow::repeat;
            const int32_t j = index_of(in.target);
            if (branches && !in.interpret && j >= 0) branch_target_[static_cast<size_t>(j)] = 1;
        }
        // F set by a quiet instruction is dead when the quiet steps after it
        // set every flag it sets before anything consumes one. That the first
        // one be quiet no test can show: only quiet instructions' emitters
        // ever leave flags out (register INC/DEC, ALU, accumulator and CB
        // register forms), so a memory form marked dead would come out the
        // same. It keeps flags_dead_ true for an emitter that would honour it
        // there; the lockstep rows with INC (HL) and RL (HL) switching banks
        // fail as soon as one does without it.
        const size_t count = unit.insns.size();
        std::vector<FlagUse> uses(count);
        for (size_t i = 0; i < count; ++i) uses[i] = flag_use(unit.insns[i]);
        const auto falls_on = [&](size_t i) {
            return i + 1 < count &&
                   unit.insns[i + 1].pc == static_cast<uint16_t>(unit.insns[i].pc + unit.insns[i].length);
        };
        flags_dead_.assign(count, 0);
        for (size_t i = 0; i < count; ++i) {
            if (!uses[i].quiet || !uses[i].writes || !falls_on(i)) continue;
            unsigned need = uses[i].writes;
            for (size_t k = i + 1; k < count && k <= i + 8; ++k) {
                if (uses[k].reads & need) break;
                need &= ~static_cast<unsigned>(uses[k].writes);
                if (!need) {
                    flags_dead_[i] = 1;
                    break;
                }
                if (!uses[k].quiet || !falls_on(k)) break;
            }
        }
        out_.reserve(unit.insns.size() * 160);
    }

    std::string run(const std::string& name, std::vector<uint32_t>* run_lengths);

private:
    // The index of the unit's instruction at pc, or -1 (the instructions are sorted by pc).
    int32_t index_of(uint16_t pc) const {
        const auto it = std::lower_bound(unit_.insns.begin(), unit_.insns.end(), pc,
                                         [](const Insn& in, uint16_t a) { return in.pc < a; });
        return it != unit_.insns.end() && it->pc == pc ? static_cast<int32_t>(it - unit_.insns.begin()) : -1;
    }

    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void line_text(const std::string& text) {
        out_ += "    ";
        out_ += text;
        out_ += '\n';
    }

    // The T-states and R increments not yet added, plus extra cycles.
    std::string flush(int extra) const {
        std::string text;
        const int cycles = pend_c_ + extra;
        if (cycles) text += format_text("c->cycles += %d; ", cycles);
        if (pend_r_ & 0x7F) text += format_text("ZR_INC_R(%d); ", pend_r_ & 0x7F);
        return text;
    }
    void flush_now() {
        line_text(flush(0) + "ZR_R_;");
        out_ += "#undef ZR_PO\n#define ZR_PO 0u\n";
        pend_c_ = pend_r_ = 0;
    }
    // Leaves the unit with pc set by the caller, after `count` more T-states.
    void leave(int count) { line("    %sreturn 0;", flush(count + extra_).c_str()); }

    bool indexed() const { return in_->prefix != 0; }
    const char* hl() const { return in_->prefix == 0 ? "ZR_HL" : in_->prefix == 1 ? "ZR_IX" : "ZR_IY"; }
    const char* hi() const { return in_->prefix == 0 ? "c->h" : in_->prefix == 1 ? "c->ixh" : "c->iyh"; }
    const char* lo() const { return in_->prefix == 0 ? "c->l" : in_->prefix == 1 ? "c->ixl" : "c->iyl"; }
    // B C D E H L - A; with an index prefix H and L become its halves.
    const char* r8(int i, int prefix) const {
        static const char* const plain[8] = {"c->b", "c->c", "c->d", "c->e", "c->h", "c->l", "", "c->a"};
        if (prefix == 1 && (i == 4 || i == 5)) return i == 4 ? "c->ixh" : "c->ixl";
        if (prefix == 2 && (i == 4 || i == 5)) return i == 4 ? "c->iyh" : "c->iyl";
        return plain[i & 7];
    }
    const char* rp(int p) const {
        static const char* const names[4] = {"ZR_BC", "ZR_DE", "", "c->sp"};
        return p == 2 ? hl() : names[p];
    }
    // Stores a 16-bit value into pair p (BC DE HL/IX/IY SP).
    std::string set_rp(int p, const std::string& value) const {
        if (p == 0) return "ZR_SET(c->b, c->c, " + value + ");";
        if (p == 1) return "ZR_SET(c->d, c->e, " + value + ");";
        if (p == 2) return std::string("ZR_SET(") + hi() + ", " + lo() + ", " + value + ");";
        return "c->sp = (uint16_t)(" + value + ");";
    }
    void mem_operand() {
        if (in_->prefix == 0) line("    { ea = ZR_HL;");
        else line("    { ea = (uint16_t)(%s + %d); c->wz = ea;", hl(), static_cast<int8_t>(in_->displacement));
    }
    void epoch_check(uint16_t pc, int extra) {
        line("    if (bus->epoch != hw) { %sc->pc = 0x%04x; return 0; }", flush(extra).c_str(), pc);
    }

    void next(int base);
    void go(uint16_t t, int count);
    void main_op();
    void cb_op();
    void ed_op();
    void io_op();

    const CodeUnit& unit_;
    std::vector<uint8_t> branch_target_;  // some branch of the unit lands here
    std::vector<uint8_t> flags_dead_;     // nothing can read the flags this instruction sets
    bool dead() const { return flags_dead_[index_] != 0; }
    std::string out_;
    const Insn* in_ = nullptr;
    size_t index_ = 0;
    uint16_t next_pc_ = 0;
    int extra_ = 0;
    bool wrote_ = false;
    bool falls_ = false;
    bool may_fall_ = false;
    // Falling into this instruction, v holds the byte at (HL) and zp_ its
    // page when the read went through a pointer page (null otherwise).
    bool hl_byte_ = false;
    std::vector<uint8_t> reuses_;  // entered from its label, the byte is read again
    std::vector<uint8_t> chained_;  // hl_byte_ held falling in: its label clears zp_
    int fall_cycles_ = 0;
    int last_total_ = 0;   // the last next(): its T-states and the index it goes on to
    int32_t last_next_ = -1;
    int pend_c_ = 0;  // T-states of the run so far, not yet in c->cycles
    int pend_r_ = 0;  // R increments likewise
};

void Emitter::line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    out_ += vformat_text(format, args);
    va_end(args);
    out_ += '\n';
}

// Ends the instruction: the epoch test after a write, and the way on to the
// next address (falling into the next block where it can, cycles still pending).
void Emitter::next(int base) {
    may_fall_ = in_->flow == Flow::plain && !in_->ei && !in_->io;
    const int total = base + extra_;
    if (wrote_) epoch_check(next_pc_, total);
    const int32_t j = index_of(next_pc_);
    last_total_ = total;
    last_next_ = j;
    if (j >= 0 && may_fall_ && static_cast<size_t>(j) == index_ + 1) {
        falls_ = true;
        fall_cycles_ = total;
        if (branch_target_[static_cast<size_t>(j)] || unit_.insns[static_cast<size_t>(j)].io ||
            unit_.insns[static_cast<size_t>(j)].interpret) {
            // A loop head, or a port or interpreted instruction that adds
            // everything at once: entered from its label often, so nothing
            // may be pending there.
            line("    %s", flush(total).c_str());
            pend_c_ = pend_r_ = 0;
        } else {
            pend_c_ += total;
        }
    } else if (j >= 0) {
        line("    %sgoto L%d;", flush(total).c_str(), j);
    } else {
        line("    %sc->pc = 0x%04x; return 0;", flush(total).c_str(), next_pc_);
    }
    may_fall_ = false;
}

// A branch taken: the full count including the prefix; never falls.
void Emitter::go(uint16_t t, int count) {
    const int32_t j = index_of(t);
    const std::string added = flush(count);
    if (wrote_) {
        line("    %s", added.c_str());
        line("    if (bus->epoch != hw) { c->pc = 0x%04x; return 0; }", t);
        if (j >= 0) line("    goto L%d;", j);
        else line("    c->pc = 0x%04x; return 0;", t);
        return;
    }
    if (j >= 0) line("    %sgoto L%d;", added.c_str(), j);
    else line("    %sc->pc = 0x%04x; return 0;", added.c_str(), t);
}

void Emitter::main_op() {
    const Insn& I = *in_;
    const int o = I.opcode, x = o >> 6, y = (o >> 3) & 7, z = o & 7, p = y >> 1, q = y & 1;
    const int pre = I.prefix;
    const uint16_t nn = I.immediate;
    const uint8_t n = static_cast<uint8_t>(I.immediate);
    if (x == 0) {
        switch (z) {
        case 0:
            if (y == 0) {
                next(4);
            } else if (y == 1) {
                line("    { t = ZR_AF; c->a = (uint8_t)(c->af_ >> 8); c->f = (uint8_t)c->af_; c->af_ = t; }");
                next(4);
            } else if (y == 2) {
                line("    if (--c->b) { c->wz = 0x%04x;", I.target);
                go(I.target, 13 + extra_);
                line("    }");
                next(8);
            } else if (y == 3) {
                line("    c->wz = 0x%04x;", I.target);
                go(I.target, 12 + extra_);
            } else {
                line("    if (%s) { c->wz = 0x%04x;", cond(y - 4).c_str(), I.target);
                go(I.target, 12 + extra_);
                line("    }");
                next(7);
            }
            return;
        case 1:
            if (q == 0) {
                if (p == 3) line("    c->sp = 0x%04x;", nn);
                else line("    %s = 0x%02x; %s = 0x%02x;", p == 0 ? "c->b" : p == 1 ? "c->d" : hi(), nn >> 8,
                          p == 0 ? "c->c" : p == 1 ? "c->e" : lo(), nn & 0xff);
                next(10);
            } else {
                if (dead())
                    line("    zq_ = %s; zu_ = (unsigned)zq_ + %s; c->wz = (uint16_t)(zq_ + 1); %s = (uint8_t)(zu_ >> 8); "
                         "%s = (uint8_t)zu_;", hl(), rp(p), hi(), lo());
                else line("    ZR_ADD16(%s, %s, %s, %s);", hi(), lo(), hl(), rp(p));
                next(11);
            }
            return;
        case 2:
            if (p <= 1) {
                const char* pair = p == 0 ? "ZR_BC" : "ZR_DE";
                const char* bytes = p == 0 ? "c->b, c->c" : "c->d, c->e";
                if (q == 0) {
                    line("    ZR_WR8P(%s, %s, c->a); c->wz = (uint16_t)(((%s + 1) & 0xff) | (c->a << 8));", bytes, pair,
                         pair);
                    wrote_ = true;
                } else {
                    line("    c->a = ZR_RD8P(%s, %s); c->wz = (uint16_t)(%s + 1);", bytes, pair, pair);
                }
                next(7);
            } else if (p == 2) {
                if (q == 0) {
                    line("    ZR_WR16(0x%04x, %s); c->wz = 0x%04x;", nn, hl(), static_cast<uint16_t>(nn + 1));
                    wrote_ = true;
                } else {
                    line("    %s c->wz = 0x%04x;", set_rp(2, format_text("ZR_RD16(0x%04x)", nn)).c_str(),
                         static_cast<uint16_t>(nn + 1));
                }
                next(16);
            } else {
                if (q == 0) {
                    line("    ZR_WR8(0x%04x, c->a); c->wz = (uint16_t)(0x%02x | (c->a << 8));", nn, (nn + 1) & 0xff);
                    wrote_ = true;
                } else {
                    line("    c->a = ZR_RD8(0x%04x); c->wz = 0x%04x;", nn, static_cast<uint16_t>(nn + 1));
                }
                next(13);
            }
            return;
        case 3: {
            // 16-bit steps on the pair as one word.
            static const char* const los[4] = {"c->c", "c->e", "", ""};
            if (p == 3) line("    c->sp = (uint16_t)(c->sp %s 1);", q == 0 ? "+" : "-");
            else line("    %s(*(uint16_t*)&%s);", q == 0 ? "++" : "--", p == 2 ? lo() : los[p]);
            next(6);
            return;
        }
        case 4:
        case 5: {
            const char* fn = z == 4 ? "ZR_INC" : "ZR_DEC";
            if (y == 6) {
                mem_operand();
                line("      v = ZR_RD8(ea); %s(v); ZR_WR8(ea, v); }", fn);
                wrote_ = true;
                next(pre ? 19 : 11);
            } else {
                if (dead()) line("    %s = (uint8_t)(%s %c 1);", r8(y, pre), r8(y, pre), z == 4 ? '+' : '-');
                else line("    %s(%s);", fn, r8(y, pre));
                next(4);
            }
            return;
        }
        case 6:
            if (y == 6) {
                mem_operand();
                line("      ZR_WR8(ea, 0x%02x); }", n);
                wrote_ = true;
                next(pre ? 15 : 10);
            } else {
                line("    %s = 0x%02x;", r8(y, pre), n);
                next(7);
            }
            return;
        default:
            line_text(dead() ? kAccumulatorValue[y] : kAccumulator[y]);
            next(4);
            return;
        }
    }
    if (x == 1) {
        if (o == 0x76) {
            line("    c->halted = 1;");
            line("    c->pc = 0x%04x;", next_pc_);
            leave(4);
        } else if (z == 6 && !pre) {
            line("    %s = ZR_RD8P(c->h, c->l, ZR_HL);", r8(y, 0));
            next(7);
        } else if (y == 6 && !pre) {
            line("    ZR_WR8P(c->h, c->l, ZR_HL, %s);", r8(z, 0));
            wrote_ = true;
            next(7);
        } else if (z == 6) {
            mem_operand();
            line("      %s = ZR_RD8(ea); }", r8(y, 0));
            next(pre ? 15 : 7);
        } else if (y == 6) {
            mem_operand();
            line("      ZR_WR8(ea, %s); }", r8(z, 0));
            wrote_ = true;
            next(pre ? 15 : 7);
        } else {
            if (y != z) line("    %s = %s;", r8(y, pre), r8(z, pre));
            next(4);
        }
        return;
    }
    if (x == 2) {
        if (z == 6 && !pre) {
            if (hl_byte_) {
                // Nothing since the last read can have changed the byte of a
                // pointer page; a callback page is read again.
                reuses_[index_] = 1;
                line("    if (zp_) goto RU%zu;", index_);
                line("MR%zu:", index_);
            }
            line("    v = ZR_RD8P(c->h, c->l, ZR_HL);");
            if (hl_byte_) line("RU%zu:", index_);
            line_text(alu(y, "v", dead()));
            next(7);
        } else if (z == 6) {
            mem_operand();
            line("      %s }", alu(y, "ZR_RD8(ea)", dead()).c_str());
            next(pre ? 15 : 7);
        } else {
            line_text(alu(y, r8(z, pre), dead()));
            next(4);
        }
        return;
    }
    switch (z) {
    case 0:
        line("    if (%s) { c->pc = ZR_POP(); c->wz = c->pc;", cond(y).c_str());
        line("    %sreturn 0;", flush(11 + extra_).c_str());
        line("    }");
        next(5);
        return;
    case 1:
        if (q == 0) {
            if (p == 3) line("    t = ZR_POP(); c->a = (uint8_t)(t >> 8); c->f = (uint8_t)t;");
            else line_text(set_rp(p, "ZR_POP()"));
            next(10);
        } else if (p == 0) {
            line("    c->pc = ZR_POP(); c->wz = c->pc;");
            leave(10);
        } else if (p == 1) {
            line("    { t = ZR_BC; c->b = (uint8_t)(c->bc_ >> 8); c->c = (uint8_t)c->bc_; c->bc_ = t;");
            line("      t = ZR_DE; c->d = (uint8_t)(c->de_ >> 8); c->e = (uint8_t)c->de_; c->de_ = t;");
            line("      t = ZR_HL; c->h = (uint8_t)(c->hl_ >> 8); c->l = (uint8_t)c->hl_; c->hl_ = t; }");
            next(4);
        } else if (p == 2) {
            line("    c->pc = %s;", hl());
            leave(4);
        } else {
            line("    c->sp = %s;", hl());
            next(6);
        }
        return;
    case 2:
        line("    c->wz = 0x%04x;", nn);
        line("    if (%s) {", cond(y).c_str());
        go(nn, 10 + extra_);
        line("    }");
        next(10);
        return;
    case 3:
        switch (y) {
        case 0:
            line("    c->wz = 0x%04x;", nn);
            go(nn, 10 + extra_);
            return;
        case 4:
            // EX (SP),HL: the word read goes to the pair and WZ.
            line("    { t = ZR_RD16(c->sp); ZR_WR8((uint16_t)(c->sp + 1), %s); ZR_WR8(c->sp, %s);", hi(), lo());
            line("      c->wz = t; %s = (uint8_t)(t >> 8); %s = (uint8_t)t; }", hi(), lo());
            wrote_ = true;
            next(19);
            return;
        case 5:
            line("    { t = ZR_DE; c->d = c->h; c->e = c->l; c->h = (uint8_t)(t >> 8); c->l = (uint8_t)t; }");
            next(4);
            return;
        case 6:
            line("    c->iff1 = c->iff2 = 0;");
            next(4);
            return;
        case 7:
            line("    c->iff1 = c->iff2 = 1; c->ei_shadow = 1;");
            line("    c->pc = 0x%04x;", next_pc_);
            leave(4);
            return;
        default:  // CB and the I/O forms take their own paths
            next(4);
            return;
        }
    case 4:
        line("    c->wz = 0x%04x;", nn);
        line("    if (%s) { ZR_PUSH(0x%04x);", cond(y).c_str(), next_pc_);
        wrote_ = true;
        go(nn, 17 + extra_);
        line("    }");
        next(10);
        return;
    case 5:
        if (q == 0) {
            line("    ZR_PUSH(%s);", p == 3 ? "ZR_AF" : rp(p));
            wrote_ = true;
            next(11);
        } else {  // CALL nn; the prefixes never get here
            line("    ZR_PUSH(0x%04x); c->wz = 0x%04x;", next_pc_, nn);
            wrote_ = true;
            go(nn, 17 + extra_);
        }
        return;
    case 6:
        line_text(alu(y, format_text("0x%02x", n), dead()));
        next(7);
        return;
    default:
        line("    ZR_PUSH(0x%04x); c->wz = 0x%04x;", next_pc_, y * 8);
        wrote_ = true;
        go(static_cast<uint16_t>(y * 8), 11 + extra_);
        return;
    }
}

void Emitter::cb_op() {
    const Insn& I = *in_;
    const int o = I.opcode2, x = o >> 6, y = (o >> 3) & 7, z = o & 7;
    const uint8_t bit = static_cast<uint8_t>(1u << y);
    const uint8_t clear = static_cast<uint8_t>(~bit);
    // BIT: C kept, H set, X and Y from xy, Z and P when clear, S for bit 7 set.
    auto bit_test = [&](const char* v, const char* xy) {
        return format_text("c->f = Z80_BIT_F(c->f, %d, %s, %s);", y, v, xy);
    };
    if (I.prefix) {
        line("    { ea = (uint16_t)(%s + %d); c->wz = ea; v = ZR_RD8(ea);", hl(), static_cast<int8_t>(I.displacement));
        if (x == 1) {
            line("      %s }", bit_test("v", "ea >> 8").c_str());
            next(16);
            return;
        }
        if (x == 2) line("      r = (uint8_t)(v & 0x%02x);", clear);
        else if (x == 3) line("      r = (uint8_t)(v | 0x%02x);", bit);
        else line("      r = z80_rot(c, %d, v);", y);
        line("      ZR_WR8(ea, r);");
        if (z != 6) line("      %s = r;", r8(z, 0));
        line("    }");
        wrote_ = true;
        next(19);
        return;
    }
    if (z == 6) {
        line("    { ea = ZR_HL; v = ZR_RD8(ea);");
        if (x == 1) {
            line("      %s }", bit_test("v", "c->wz >> 8").c_str());
            next(12);
            return;
        }
        if (x == 2) line("      ZR_WR8(ea, (uint8_t)(v & 0x%02x)); }", clear);
        else if (x == 3) line("      ZR_WR8(ea, (uint8_t)(v | 0x%02x)); }", bit);
        else line("      ZR_WR8(ea, z80_rot(c, %d, v)); }", y);
        wrote_ = true;
        next(15);
        return;
    }
    const char* r = r8(z, 0);
    if (x == 1 && dead()) return next(8);
    if (x == 0 && dead()) line("    %s = %s;", r, rot_value(y, r).c_str());
    else if (x == 1) line_text(bit_test(r, r));
    else if (x == 2) line("    %s = (uint8_t)(%s & 0x%02x);", r, r, clear);
    else if (x == 3) line("    %s = (uint8_t)(%s | 0x%02x);", r, r, bit);
    else if (x == 0) line("    %s = z80_rot(c, %d, %s);", r, y, r);
    next(8);
}

void Emitter::ed_op() {
    static const uint8_t modes[8] = {0, 0, 1, 2, 0, 0, 1, 2};
    static const char* const pairs[4] = {"ZR_BC", "ZR_DE", "ZR_HL", "c->sp"};
    const Insn& I = *in_;
    const int e = I.opcode2, x = e >> 6, y = (e >> 3) & 7, z = e & 7, p = y >> 1, q = y & 1;
    if (x == 2 && z <= 1 && y >= 4) {
        const char* fn = z == 0 ? "ZR_LDX" : "ZR_CPX";
        const int step = (e & 8) ? -1 : 1;
        // LDI and LDD write through the bus, also on the last pass of a repeat.
        if (z == 0) wrote_ = true;
        if (z == 0 && y >= 6 && pend_c_ == 0) {
            // LDIR/LDDR between pointer pages: whole passes in a tight loop
            // (no callback, so no epoch change), the flags of the last one
            // set once; the last pass and callback pages take the general way.
            // The passes go page pair by page pair: as many as both pages
            // hold, BC allows before its last pass, and the target allows
            // (the target is tested after a pass, so the pass that reaches
            // it is made). Apart buffers copy by words, overlapping ones by
            // bytes in the processor's order.
            const char* d = step > 0 ? "+" : "-";
            line("    zq_ = ZR_HL; zs_ = ZR_DE; zb_ = ZR_BC; zu_ = 0;");
            line("    while (zb_ != 1 && (zp_ = bus->rd[zq_ >> 8]) != 0 && (zw_ = bus->wr[zs_ >> 8]) != 0) {");
            if (step > 0) line("      zx_ = 256 - (zq_ & 0xff); zy_ = 256 - (zs_ & 0xff); if (zy_ < zx_) zx_ = zy_;");
            else line("      zx_ = (zq_ & 0xff) + 1u; zy_ = (zs_ & 0xff) + 1u; if (zy_ < zx_) zx_ = zy_;");
            line("      zy_ = (uint16_t)(zb_ - 1); if (zy_ < zx_) zx_ = zy_;");
            line("      zy_ = c->cycles >= target ? 1u : target - c->cycles >= 5376 ? 256u : "
                 "((unsigned)(target - c->cycles) + 20) / 21;");
            line("      if (zy_ < zx_) zx_ = zy_;");
            if (step > 0) line("      zp_ += zq_ & 0xff; zw_ += zs_ & 0xff;");
            else line("      zp_ += (zq_ & 0xff) + 1u - zx_; zw_ += (zs_ & 0xff) + 1u - zx_;");
            line("      zq_ = (uint16_t)(zq_ %s zx_); zs_ = (uint16_t)(zs_ %s zx_); zb_ = (uint16_t)(zb_ - zx_);", d, d);
            line("      c->cycles += 21u * zx_; zu_ += zx_;");
            line("      if (zw_ + zx_ <= zp_ || zp_ + zx_ <= zw_) {");
            line("        for (zy_ = 0; zy_ + 8 <= zx_; zy_ += 8) *(uint64_t*)(zw_ + zy_) = *(const uint64_t*)(zp_ + zy_);");
            line("        for (; zy_ < zx_; ++zy_) zw_[zy_] = zp_[zy_];");
            line("        zl_ = zp_[%s];", step > 0 ? "zx_ - 1" : "0");
            line("      } else {");
            if (step > 0) line("        for (zy_ = 0; zy_ < zx_; ++zy_) { zl_ = zp_[zy_]; zw_[zy_] = zl_; }");
            else line("        for (zy_ = zx_; zy_-- > 0;) { zl_ = zp_[zy_]; zw_[zy_] = zl_; }");
            line("      }");
            line("      if (c->cycles >= target) break;");
            line("    }");
            line("    if (zu_) {");
            line("      c->h = (uint8_t)(zq_ >> 8); c->l = (uint8_t)zq_; c->d = (uint8_t)(zs_ >> 8); c->e = (uint8_t)zs_;");
            line("      c->b = (uint8_t)(zb_ >> 8); c->c = (uint8_t)zb_; zx_ = (unsigned)(zl_ + c->a);");
            line("      c->f = Z80_LDX_F(c->f, zb_, zx_); c->wz = 0x%04x; ZR_INC_R(2 * zu_);",
                 static_cast<uint16_t>(I.pc + 1));
            line("      if (c->cycles >= target) { c->pc = 0x%04x; return 0; }", I.pc);
            line("    }");
        }
        line("    %s(%d);", fn, step);
        if (y >= 6) {
            line("    if (zb_) { c->wz = 0x%04x;", static_cast<uint16_t>(I.pc + 1));
            line("    %s", flush(21).c_str());
            if (z == 0) line("    if (bus->epoch != hw) { c->pc = 0x%04x; return 0; }", I.pc);
            line("    goto L%zu;", index_);
            line("    }");
        }
        next(16);
        return;
    }
    if (x != 1) {
        next(8);
        return;
    }
    switch (z) {
    case 2:
        line("    t = z80_%s16(c, ZR_HL, %s); c->h = (uint8_t)(t >> 8); c->l = (uint8_t)t;", q ? "adc" : "sbc",
             pairs[p]);
        next(15);
        return;
    case 3:
        if (q == 0) {
            line("    ZR_WR16(0x%04x, %s);", I.immediate, pairs[p]);
            wrote_ = true;
        } else {
            static const char* const setters[4] = {"ZR_SET(c->b, c->c, ", "ZR_SET(c->d, c->e, ", "ZR_SET(c->h, c->l, ",
                                                   "c->sp = ("};
            line("    %sZR_RD16(0x%04x));", setters[p], I.immediate);
        }
        line("    c->wz = 0x%04x;", static_cast<uint16_t>(I.immediate + 1));
        next(20);
        return;
    case 4:
        line("    z80_neg(c);");
        next(8);
        return;
    case 5:
        line("    c->pc = ZR_POP(); c->wz = c->pc; c->iff1 = c->iff2;");
        leave(14);
        return;
    case 6:
        line("    c->im = %d;", modes[y]);
        next(8);
        return;
    default:
        switch (y) {
        case 0: line("    c->i = c->a;"); next(9); return;
        case 1:
            // R now: this instruction's fetches included, nothing pending after.
            flush_now();
            line("    c->r = c->a;");
            next(9);
            return;
        case 2: line("    z80_ld_a_ir(c, c->i);"); next(9); return;
        case 3:
            flush_now();
            line("    z80_ld_a_ir(c, c->r);");
            next(9);
            return;
        case 4:
        case 5:
            line("    { ea = ZR_HL; v = ZR_RD8(ea);");
            if (y == 4) {
                line("      ZR_WR8(ea, (uint8_t)(c->a << 4 | v >> 4)); c->a = (uint8_t)((c->a & 0xf0) | (v & 0x0f));");
            } else {
                line("      ZR_WR8(ea, (uint8_t)(v << 4 | (c->a & 0x0f))); c->a = (uint8_t)((c->a & 0xf0) | (v >> 4));");
            }
            line("      c->f = Z80_SZP_KEEP_C_F(c->f, c->a); c->wz = (uint16_t)(ea + 1); }");
            wrote_ = true;
            next(18);
            return;
        default: next(8); return;
        }
    }
}

// Port instructions wait for the caller's permission, which covers one, or
// for the bus's sync callback. All pending counts are added first: the
// device sees the processor's time.
void Emitter::io_op() {
    const Insn& I = *in_;
    const int k = (I.prefix || I.opcode == 0xED) ? 2 : 1;
    // Not allowed by the caller: with a sync callback the unit brings the
    // machine to this instruction's time itself and goes on, below the
    // target and while no interrupt has become due; else it waits.
    line_text(flush(0));
    pend_c_ = pend_r_ = 0;
    line("    if (!io) {");
    line("      c->pc = 0x%04x;", I.pc);
    line("      if (!bus->sync || c->cycles >= target) return 2;");
    line("      bus->sync(bus->ctx);");
    line("      if (c->nmi_pending || c->reset_line || ((c->irq_level || c->irq_hold) && c->iff1)) return 2;");
    line("    }");
    line("    io = 0;");
    pend_r_ += k;
    flush_now();
    line("    c->pc = 0x%04x;", next_pc_);
    wrote_ = true;
    if (I.opcode == 0xDB) {
        line("    za_ = (uint16_t)(0x%02x | (c->a << 8)); c->a = bus->in(bus->ctx, za_); c->wz = (uint16_t)(za_ + 1);",
             I.immediate & 0xff);
        next(11);
        return;
    }
    if (I.opcode == 0xD3) {
        line("    bus->out(bus->ctx, (uint16_t)(0x%02x | (c->a << 8)), c->a); c->wz = (uint16_t)(0x%02x | (c->a << 8));",
             I.immediate & 0xff, (I.immediate + 1) & 0xff);
        next(11);
        return;
    }
    const int e = I.opcode2, y = (e >> 3) & 7, z = e & 7;
    if ((e >> 6) == 1) {
        if (z == 0) {
            line("    za_ = ZR_BC; v = bus->in(bus->ctx, za_); c->wz = (uint16_t)(za_ + 1); z80_in_flags(c, v);");
            if (y != 6) line("    %s = v;", r8(y, 0));
        } else {
            line("    bus->out(bus->ctx, ZR_BC, %s); c->wz = (uint16_t)(ZR_BC + 1);", y == 6 ? "0" : r8(y, 0));
        }
        next(12);
        return;
    }
    const int s = (e & 8) ? -1 : 1;
    if (z == 2) {
        line("    v = bus->in(bus->ctx, ZR_BC); c->wz = (uint16_t)(ZR_BC + %d); ZR_WR8(ZR_HL, v);", s);
        line("    c->b = (uint8_t)(c->b - 1); ZR_SET(c->h, c->l, ZR_HL + %d);", s);
        line("    z80_block_io_flags(c, v, (unsigned)v + (uint8_t)(c->c + %d));", s);
    } else {
        line("    v = ZR_RD8(ZR_HL); c->b = (uint8_t)(c->b - 1); c->wz = (uint16_t)(ZR_BC + %d);", s);
        line("    bus->out(bus->ctx, ZR_BC, v); ZR_SET(c->h, c->l, ZR_HL + %d);", s);
        line("    z80_block_io_flags(c, v, (unsigned)v + c->l);");
    }
    if (y >= 6) line("    if (c->b) { c->pc = 0x%04x; c->cycles += 21; return 2; }", I.pc);
    next(16);
}

std::string Emitter::run(const std::string& name, std::vector<uint32_t>* run_lengths) {
    const size_t count = unit_.insns.size();
    std::vector<uint8_t> falls(count, 0);
    std::vector<int> cycles(count, 0), start_c(count, 0), start_r(count, 0);
    std::vector<int> io_total(count, 0);
    std::vector<int32_t> io_next(count, -1);
    reuses_.assign(count, 0);
    chained_.assign(count, 0);
    hl_byte_ = false;
    for (size_t i = 0; i < count; ++i) {
        in_ = &unit_.insns[i];
        index_ = i;
        wrote_ = falls_ = false;
        fall_cycles_ = 0;
        next_pc_ = static_cast<uint16_t>(in_->pc + in_->length);
        extra_ = in_->prefix ? 4 : 0;
        start_c[i] = pend_c_;
        start_r[i] = pend_r_;
        chained_[i] = hl_byte_ ? 1 : 0;
        line("N%zu: /* %04x */", i, in_->pc);
        const size_t body = out_.size();
        if (in_->interpret) {
            line("    %sc->pc = 0x%04x; return 1;", flush(0).c_str(), in_->pc);
        } else if (in_->io) {
            last_next_ = -1;
            io_op();
            io_total[i] = last_total_;
            io_next[i] = last_next_;
        } else {
            const int k = (in_->prefix || in_->opcode == 0xCB || in_->opcode == 0xED) ? 2 : 1;
            pend_r_ += k;
            if (in_->opcode == 0xCB) cb_op();
            else if (in_->opcode == 0xED) ed_op();
            else main_op();
            // A bus callback in this block sees the count at the instruction's
            // start and R after its fetches: what is pending there.
            static const char* const kMemory[] = {"ZR_RD", "ZR_WR", "ZR_PUSH", "ZR_POP", "ZR_LDX", "ZR_CPX"};
            for (const char* m : kMemory) {
                if (out_.find(m, body) == std::string::npos) continue;
                const unsigned packed = static_cast<unsigned>(start_c[i]) |
                                        static_cast<unsigned>((start_r[i] + k) & 0x7F) << 24;
                out_.insert(body, format_text("#undef ZR_PO\n#define ZR_PO 0x%xu\n", packed));
                break;
            }
        }
        falls[i] = falls_ ? 1 : 0;
        cycles[i] = fall_cycles_;
        hl_byte_ = falls_ && (alu_hl(*in_) || (hl_byte_ && keeps_hl_byte(*in_)));
        // A straight run stays far below po's 24 bits: a window holds at most
        // 64 Ki instructions of at most 23 T-states.
        if (!falls_) pend_c_ = pend_r_ = 0;
    }

    // R(i): T-states of the straight run from i, without its last instruction.
    std::vector<int> run_length(count + 1, 0);
    for (size_t i = count; i-- > 0;) {
        if (!falls[i] || (i + 1 < count && unit_.insns[i + 1].io)) run_length[i] = 0;
        else run_length[i] = cycles[i] + run_length[i + 1];
    }
    if (run_lengths) {
        // What must fit below the target for a call at i to get past its
        // first test: an interpreted instruction never does; a port
        // instruction runs, then meets the test of the instruction after it.
        // A call that could only run its first instruction before it returns
        // costs more than an interpreter step: those entries count as never.
        constexpr uint32_t kNever = 0x7FFFFFFF;
        const auto stops = [&](int32_t j) {
            return j < 0 || unit_.insns[static_cast<size_t>(j)].io || unit_.insns[static_cast<size_t>(j)].interpret;
        };
        run_lengths->assign(count, 0);
        for (size_t i = 0; i < count; ++i) {
            const Insn& in = unit_.insns[i];
            uint32_t& r = (*run_lengths)[i];
            if (in.interpret) {
                r = kNever;
            } else if (in.io) {
                if (in.flow == Flow::repeat || stops(io_next[i])) r = kNever;
                else r = static_cast<uint32_t>(io_total[i] + run_length[static_cast<size_t>(io_next[i])]);
            } else if (falls[i] ? stops(static_cast<int32_t>(i + 1))
                                : (in.flow == Flow::ret || in.flow == Flow::jump_indirect || in.flow == Flow::halt ||
                                   in.ei || ((in.flow == Flow::jump || in.flow == Flow::call) && stops(index_of(in.target))))) {
                r = kNever;
            } else {
                r = static_cast<uint32_t>(run_length[i]);
            }
        }
    }

    std::string text;
    text.reserve(out_.size() + count * 120 + 512);
    text += format_text("int %s(z80_regs* c, uint32_t entry, uint64_t target, int io) {\n", name.c_str());
    text +=
        "    z80_bus* const bus = c->bus;\n"
        "    const uint32_t hw = bus->epoch;\n"
        "    const uint8_t* zp_; uint8_t* zw_; uint16_t za_, ea, t, zq_, zs_, zb_; uint8_t zv_, v, r, zt_, zl_, zh_;\n"
        "    unsigned zu_, zx_, zy_, rn_ = 0; int zr_;\n"
        "    (void)zp_; (void)zw_; (void)za_; (void)ea; (void)t; (void)zq_; (void)zs_; (void)zb_; (void)zv_;\n"
        "    (void)v; (void)r; (void)zt_; (void)zl_; (void)zh_; (void)zu_; (void)zx_; (void)zy_; (void)rn_; (void)zr_;\n";
    text += "    static void* const entries[] = {";
    for (size_t i = 0; i < count; ++i) {
        text += i == 0 ? "\n        " : (i % 16 == 0 ? ",\n        " : ", ");
        text += format_text("&&L%zu", i);
    }
    text += "\n    };\n";
    text += format_text("    if (entry >= %zuu) return 3;\n    goto *entries[entry];\n", count);
    const size_t body = text.size();
    text += out_;
    text += "    return 0;\n";
    for (size_t i = 0; i < count; ++i) {
        const Insn& in = unit_.insns[i];
        // Entered from outside its run: take back what the run's constants will add.
        std::string fix;
        if (start_c[i]) fix += format_text("c->cycles -= %d; ", start_c[i]);
        if (start_r[i] & 0x7F) fix += format_text("ZR_INC_R(%d); ", 128 - (start_r[i] & 0x7F));
        // Entered from outside, the byte of (HL) is not at hand.
        if (chained_[i] && !reuses_[i]) fix += "zp_ = 0; ";
        if (in.interpret || in.io) {
            text += format_text("L%zu: %sgoto N%zu;\n", i, fix.c_str(), i);
        } else {
            text += format_text("L%zu: ZR_ENTER(%d, 0x%04x) %sgoto %s%zu;\n", i, run_length[i], in.pc, fix.c_str(),
                        reuses_[i] ? "MR" : "N", i);
        }
    }
    // Every way out goes through one exit that hands the gathered R
    // increments over (one copy of it keeps the text small).
    std::string routed;
    routed.reserve(text.size() + text.size() / 8);
    size_t from = 0;
    for (size_t at = text.find("return ", body); at != std::string::npos; at = text.find("return ", from)) {
        const size_t end = text.find(';', at);
        routed.append(text, from, at - from);
        routed += "{ zr_ = ";
        routed.append(text, at + 7, end - at - 7);
        routed += "; goto XT; }";
        from = end + 1;
    }
    routed.append(text, from, std::string::npos);
    text.swap(routed);
    text += "XE: zr_ = c->cycles >= target ? 0 : 1;\nXT: ZR_R_; return zr_;\n}\n";
    return text;
}

}  // namespace

const char* translate_prelude() { return kPrelude; }

std::string translate_unit(const CodeUnit& unit, const std::string& name, std::vector<uint32_t>* run_lengths) {
    return Emitter(unit).run(name, run_lengths);
}

}  // namespace korvane::recomp
