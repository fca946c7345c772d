#include "recomp/translate.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace korvane::recomp {
namespace {

const char kPrelude[] =
    "\n"
    "#define ZR_BC ((uint16_t)(c->b << 8 | c->c))\n"
    "#define ZR_DE ((uint16_t)(c->d << 8 | c->e))\n"
    "#define ZR_HL ((uint16_t)(c->h << 8 | c->l))\n"
    "#define ZR_IX ((uint16_t)(c->ixh << 8 | c->ixl))\n"
    "#define ZR_IY ((uint16_t)(c->iyh << 8 | c->iyl))\n"
    "#define ZR_AF ((uint16_t)(c->a << 8 | c->f))\n"
    "#define ZR_INC_R(n) (c->r = (uint8_t)((c->r & 0x80) | ((c->r + (n)) & 0x7f)))\n"
    "#define ZR_RD8(a) ((zp_ = bus->rd[(uint16_t)(a) >> 8]) != 0 ? zp_[(a) & 0xff] : "
    "bus->read(bus->ctx, (uint16_t)(a)))\n"
    "#define ZR_WR8(a, v) do { za_ = (uint16_t)(a); zv_ = (uint8_t)(v); \\\n"
    "    zw_ = bus->wr[za_ >> 8]; \\\n"
    "    if (zw_) zw_[za_ & 0xff] = zv_; else { bus->epoch++; bus->write(bus->ctx, za_, zv_); } } while (0)\n";

const char* const kAlu[8] = {"z80_add8", "z80_add8", "z80_sub8", "z80_sub8",
                             "z80_and8", "z80_xor8", "z80_or8",  "z80_cp8"};
const char* const kAluCarry[8] = {", 0", ", c->f & Z80_CF", ", 0", ", c->f & Z80_CF", "", "", "", ""};
const char* const kAccumulator[8] = {"z80_rlca", "z80_rrca", "z80_rla", "z80_rra",
                                     "z80_daa",  "z80_cpl",  "z80_scf", "z80_ccf"};

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

class Emitter {
public:
    explicit Emitter(const CodeUnit& unit) : unit_(unit), index_of_(0x10000, -1) {
        for (size_t i = 0; i < unit.insns.size(); ++i) index_of_[unit.insns[i].pc] = static_cast<int32_t>(i);
        out_.reserve(unit.insns.size() * 160);
    }

    std::string run(const std::string& name);

private:
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void line_text(const std::string& text) {
        out_ += "    ";
        out_ += text;
        out_ += '\n';
    }

    const char* hl() const { return in_->prefix == 0 ? "ZR_HL" : in_->prefix == 1 ? "ZR_IX" : "ZR_IY"; }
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
    std::string set_hl(const std::string& value) const {
        const char* fn = in_->prefix == 0 ? "z80_set_hl" : in_->prefix == 1 ? "z80_set_ix" : "z80_set_iy";
        return std::string(fn) + "(c, " + value + ");";
    }
    std::string set_rp(int p, const std::string& value) const {
        if (p == 0) return "z80_set_bc(c, " + value + ");";
        if (p == 1) return "z80_set_de(c, " + value + ");";
        if (p == 2) return set_hl(value);
        return "c->sp = " + value + ";";
    }
    void mem_operand() {
        if (in_->prefix == 0) line("    { ea = ZR_HL;");
        else line("    { ea = (uint16_t)(%s + %d); c->wz = ea;", hl(), static_cast<int8_t>(in_->displacement));
    }
    void epoch_check(uint16_t pc) { line("    if (bus->epoch != hw) { c->pc = 0x%04x; return 0; }", pc); }
    void leave(int count) { line("    c->cycles += %d; return 0;", count + extra_); }

    void next(int base);
    void go(uint16_t t, int count);
    void main_op();
    void cb_op();
    void ed_op();
    void io_op();

    const CodeUnit& unit_;
    std::vector<int32_t> index_of_;
    std::string out_;
    const Insn* in_ = nullptr;
    size_t index_ = 0;
    uint16_t next_pc_ = 0;
    int extra_ = 0;
    bool wrote_ = false;
    bool falls_ = false;
    bool may_fall_ = false;
    int fall_cycles_ = 0;
};

void Emitter::line(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out_ += buffer;
    out_ += '\n';
}

// Ends the instruction: its cycles, the epoch test after a write, and the
// way on to the next address (falling into the next block where it can).
void Emitter::next(int base) {
    may_fall_ = in_->flow == Flow::plain && !in_->ei && !in_->io;
    const int total = base + extra_;
    if (total) line("    c->cycles += %d;", total);
    if (wrote_) epoch_check(next_pc_);
    const int32_t j = index_of_[next_pc_];
    if (j >= 0) {
        if (may_fall_ && static_cast<size_t>(j) == index_ + 1) {
            falls_ = true;
            fall_cycles_ = total;
        } else {
            line("    goto L%d;", j);
        }
    } else {
        line("    c->pc = 0x%04x; return 0;", next_pc_);
    }
    may_fall_ = false;
}

void Emitter::go(uint16_t t, int count) {
    if (count) line("    c->cycles += %d;", count);
    if (wrote_) epoch_check(t);
    const int32_t j = index_of_[t];
    if (j >= 0) line("    goto L%d;", j);
    else line("    c->pc = 0x%04x; return 0;", t);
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
                line("    { t = ZR_AF; z80_set_af(c, c->af_); c->af_ = t; }");
                next(4);
            } else if (y == 2) {
                line("    c->b = (uint8_t)(c->b - 1);");
                line("    if (c->b) { c->wz = 0x%04x;", I.target);
                go(I.target, 13 + extra_);
                line("    }");
                next(8);
            } else if (y == 3) {
                line("    c->wz = 0x%04x;", I.target);
                go(I.target, 12 + extra_);
            } else {
                line("    if (z80_cond(c, %d)) { c->wz = 0x%04x;", y - 4, I.target);
                go(I.target, 12 + extra_);
                line("    }");
                next(7);
            }
            return;
        case 1:
            if (q == 0) line_text(set_rp(p, fmt("(uint16_t)0x%04x", nn)));
            else line_text(set_hl(fmt("z80_add16(c, %s, %s)", hl(), rp(p))));
            next(q == 0 ? 10 : 11);
            return;
        case 2:
            if (p <= 1) {
                const char* pair = p == 0 ? "ZR_BC" : "ZR_DE";
                if (q == 0) {
                    line("    ZR_WR8(%s, c->a); c->wz = (uint16_t)(((%s + 1) & 0xff) | (c->a << 8));", pair, pair);
                    wrote_ = true;
                } else {
                    line("    c->a = ZR_RD8(%s); c->wz = (uint16_t)(%s + 1);", pair, pair);
                }
                next(7);
            } else if (p == 2) {
                if (q == 0) {
                    line("    z80_wr16(c, 0x%04x, %s); c->wz = 0x%04x;", nn, hl(), static_cast<uint16_t>(nn + 1));
                    wrote_ = true;
                } else {
                    line("    %s c->wz = 0x%04x;", set_hl(fmt("z80_rd16(c, 0x%04x)", nn)).c_str(),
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
        case 3:
            line_text(set_rp(p, fmt("(uint16_t)(%s %s 1)", rp(p), q == 0 ? "+" : "-")));
            next(6);
            return;
        case 4:
        case 5: {
            const char* fn = z == 4 ? "z80_inc8" : "z80_dec8";
            if (y == 6) {
                mem_operand();
                line("      ZR_WR8(ea, %s(c, ZR_RD8(ea))); }", fn);
                wrote_ = true;
                next(pre ? 19 : 11);
            } else {
                line("    %s = %s(c, %s);", r8(y, pre), fn, r8(y, pre));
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
            line("    %s(c);", kAccumulator[y]);
            next(4);
            return;
        }
    }
    if (x == 1) {
        if (o == 0x76) {
            line("    c->halted = 1;");
            line("    c->pc = 0x%04x;", next_pc_);
            leave(4);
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
            line("    %s = %s;", r8(y, pre), r8(z, pre));
            next(4);
        }
        return;
    }
    if (x == 2) {
        if (z == 6) {
            mem_operand();
            line("      %s(c, ZR_RD8(ea)%s); }", kAlu[y], kAluCarry[y]);
            next(pre ? 15 : 7);
        } else {
            line("    %s(c, %s%s);", kAlu[y], r8(z, pre), kAluCarry[y]);
            next(4);
        }
        return;
    }
    switch (z) {
    case 0:
        line("    if (z80_cond(c, %d)) { c->pc = z80_pop16(c); c->wz = c->pc;", y);
        line("    c->cycles += %d; return 0;", 11 + extra_);
        line("    }");
        next(5);
        return;
    case 1:
        if (q == 0) {
            if (p == 3) line("    z80_set_af(c, z80_pop16(c));");
            else line_text(set_rp(p, "z80_pop16(c)"));
            next(10);
        } else if (p == 0) {
            line("    c->pc = z80_pop16(c); c->wz = c->pc;");
            leave(10);
        } else if (p == 1) {
            line("    { t = ZR_BC; z80_set_bc(c, c->bc_); c->bc_ = t;");
            line("      t = ZR_DE; z80_set_de(c, c->de_); c->de_ = t;");
            line("      t = z80_hl(c); z80_set_hl(c, c->hl_); c->hl_ = t; }");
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
        line("    if (z80_cond(c, %d)) {", y);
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
            line("    { t = %s; t = z80_ex_sp(c, t); %s }", hl(), set_hl("t").c_str());
            wrote_ = true;
            next(19);
            return;
        case 5:
            line("    { t = ZR_DE; z80_set_de(c, ZR_HL); z80_set_hl(c, t); }");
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
        line("    if (z80_cond(c, %d)) { z80_push16(c, 0x%04x);", y, next_pc_);
        wrote_ = true;
        go(nn, 17 + extra_);
        line("    }");
        next(10);
        return;
    case 5:
        if (q == 0) {
            line("    z80_push16(c, %s);", p == 3 ? "ZR_AF" : rp(p));
            wrote_ = true;
            next(11);
        } else {  // CALL nn; the prefixes never get here
            line("    z80_push16(c, 0x%04x); c->wz = 0x%04x;", next_pc_, nn);
            wrote_ = true;
            go(nn, 17 + extra_);
        }
        return;
    case 6:
        line("    %s(c, 0x%02x%s);", kAlu[y], n, kAluCarry[y]);
        next(7);
        return;
    default:
        line("    z80_push16(c, 0x%04x); c->wz = 0x%04x;", next_pc_, y * 8);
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
    if (I.prefix) {
        line("    { ea = (uint16_t)(%s + %d); c->wz = ea; v = ZR_RD8(ea);", hl(), static_cast<int8_t>(I.displacement));
        if (x == 1) {
            line("      z80_bit(c, %d, v, (uint8_t)(ea >> 8)); (void)r; }", y);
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
            line("      z80_bit(c, %d, v, (uint8_t)(c->wz >> 8)); }", y);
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
    if (x == 1) line("    z80_bit(c, %d, %s, %s);", y, r, r);
    else if (x == 2) line("    %s = (uint8_t)(%s & 0x%02x);", r, r, clear);
    else if (x == 3) line("    %s = (uint8_t)(%s | 0x%02x);", r, r, bit);
    else line("    %s = z80_rot(c, %d, %s);", r, y, r);
    next(8);
}

void Emitter::ed_op() {
    static const uint8_t modes[8] = {0, 0, 1, 2, 0, 0, 1, 2};
    static const char* const pairs[4] = {"ZR_BC", "ZR_DE", "ZR_HL", "c->sp"};
    const Insn& I = *in_;
    const int e = I.opcode2, x = e >> 6, y = (e >> 3) & 7, z = e & 7, p = y >> 1, q = y & 1;
    if (x == 2 && z <= 1 && y >= 4) {
        const char* fn = z == 0 ? "z80_ldx" : "z80_cpx";
        const int step = (e & 8) ? -1 : 1;
        // LDI and LDD write through the bus, also on the last pass of a repeat.
        if (z == 0) wrote_ = true;
        if (y >= 6) {
            line("    if (%s(c, %d)) { c->wz = 0x%04x;", fn, step, static_cast<uint16_t>(I.pc + 1));
            line("    c->cycles += %d;", 21);
            if (z == 0) epoch_check(I.pc);
            line("    goto L%zu;", index_);
            line("    }");
        } else {
            line("    %s(c, %d);", fn, step);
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
        line("    z80_set_hl(c, z80_%s16(c, ZR_HL, %s));", q ? "adc" : "sbc", pairs[p]);
        next(15);
        return;
    case 3:
        if (q == 0) {
            line("    z80_wr16(c, 0x%04x, %s);", I.immediate, pairs[p]);
            wrote_ = true;
        } else if (p == 3) {
            line("    c->sp = z80_rd16(c, 0x%04x);", I.immediate);
        } else {
            static const char* const setters[3] = {"z80_set_bc", "z80_set_de", "z80_set_hl"};
            line("    %s(c, z80_rd16(c, 0x%04x));", setters[p], I.immediate);
        }
        line("    c->wz = 0x%04x;", static_cast<uint16_t>(I.immediate + 1));
        next(20);
        return;
    case 4:
        line("    z80_neg(c);");
        next(8);
        return;
    case 5:
        line("    c->pc = z80_pop16(c); c->wz = c->pc; c->iff1 = c->iff2;");
        leave(14);
        return;
    case 6:
        line("    c->im = %d;", modes[y]);
        next(8);
        return;
    default:
        switch (y) {
        case 0: line("    c->i = c->a;"); next(9); return;
        case 1: line("    c->r = c->a;"); next(9); return;
        case 2: line("    z80_ld_a_ir(c, c->i);"); next(9); return;
        case 3: line("    z80_ld_a_ir(c, c->r);"); next(9); return;
        case 4: line("    z80_rrd(c);"); wrote_ = true; next(18); return;
        case 5: line("    z80_rld(c);"); wrote_ = true; next(18); return;
        default: next(8); return;
        }
    }
}

// Port instructions wait for the caller's permission, which covers one.
void Emitter::io_op() {
    const Insn& I = *in_;
    const int k = (I.prefix || I.opcode == 0xED) ? 2 : 1;
    line("    if (!io) { c->pc = 0x%04x; return 2; }", I.pc);
    line("    io = 0;");
    line("    ZR_INC_R(%d);", k);
    line("    c->pc = 0x%04x;", next_pc_);
    wrote_ = true;
    if (I.opcode == 0xDB) {
        line("    za_ = (uint16_t)(0x%02x | (c->a << 8)); c->a = z80_in8(c, za_); c->wz = (uint16_t)(za_ + 1);",
             I.immediate & 0xff);
        next(11);
        return;
    }
    if (I.opcode == 0xD3) {
        line("    z80_out8(c, (uint16_t)(0x%02x | (c->a << 8)), c->a); c->wz = (uint16_t)(0x%02x | (c->a << 8));",
             I.immediate & 0xff, (I.immediate + 1) & 0xff);
        next(11);
        return;
    }
    const int e = I.opcode2, y = (e >> 3) & 7, z = e & 7;
    if ((e >> 6) == 1) {
        if (z == 0) {
            line("    za_ = ZR_BC; v = z80_in8(c, za_); c->wz = (uint16_t)(za_ + 1); z80_in_flags(c, v);");
            if (y != 6) line("    %s = v;", r8(y, 0));
        } else {
            line("    z80_out8(c, ZR_BC, %s); c->wz = (uint16_t)(ZR_BC + 1);", y == 6 ? "0" : r8(y, 0));
        }
        next(12);
        return;
    }
    const int s = (e & 8) ? -1 : 1;
    if (z == 2) {
        line("    v = z80_in8(c, ZR_BC); c->wz = (uint16_t)(ZR_BC + %d); ZR_WR8(ZR_HL, v);", s);
        line("    c->b = (uint8_t)(c->b - 1); z80_set_hl(c, (uint16_t)(ZR_HL + %d));", s);
        line("    z80_block_io_flags(c, v, (unsigned)v + (uint8_t)(c->c + %d));", s);
    } else {
        line("    v = ZR_RD8(ZR_HL); c->b = (uint8_t)(c->b - 1); c->wz = (uint16_t)(ZR_BC + %d);", s);
        line("    z80_out8(c, ZR_BC, v); z80_set_hl(c, (uint16_t)(ZR_HL + %d));", s);
        line("    z80_block_io_flags(c, v, (unsigned)v + c->l);");
    }
    if (y >= 6) line("    if (c->b) { c->pc = 0x%04x; c->cycles += 21; return 2; }", I.pc);
    next(16);
}

std::string Emitter::run(const std::string& name) {
    const size_t count = unit_.insns.size();
    std::vector<uint8_t> falls(count, 0);
    std::vector<int> cycles(count, 0);
    for (size_t i = 0; i < count; ++i) {
        in_ = &unit_.insns[i];
        index_ = i;
        wrote_ = falls_ = false;
        fall_cycles_ = 0;
        next_pc_ = static_cast<uint16_t>(in_->pc + in_->length);
        extra_ = in_->prefix ? 4 : 0;
        line("N%zu: /* %04x */", i, in_->pc);
        if (in_->interpret) {
            line("    c->pc = 0x%04x; return 1;", in_->pc);
        } else if (in_->io) {
            io_op();
        } else {
            const int k = (in_->prefix || in_->opcode == 0xCB || in_->opcode == 0xED) ? 2 : 1;
            line("    ZR_INC_R(%d);", k);
            if (in_->opcode == 0xCB) cb_op();
            else if (in_->opcode == 0xED) ed_op();
            else main_op();
        }
        falls[i] = falls_ ? 1 : 0;
        cycles[i] = fall_cycles_;
    }

    // R(i): T-states of the straight run from i, without its last instruction.
    std::vector<int> run_length(count + 1, 0);
    for (size_t i = count; i-- > 0;) {
        if (!falls[i] || (i + 1 < count && unit_.insns[i + 1].io)) run_length[i] = 0;
        else run_length[i] = cycles[i] + run_length[i + 1];
    }

    std::string text;
    text.reserve(out_.size() + count * 120 + 512);
    text += fmt("int %s(z80_regs* c, uint32_t entry, uint64_t target, int io) {\n", name.c_str());
    text +=
        "    z80_bus* const bus = c->bus;\n"
        "    const uint32_t hw = bus->epoch;\n"
        "    const uint8_t* zp_; uint8_t* zw_; uint16_t za_, ea, t; uint8_t zv_, v, r;\n"
        "    (void)zp_; (void)zw_; (void)za_; (void)ea; (void)t; (void)zv_; (void)v; (void)r;\n";
    text += "    static void* const entries[] = {";
    for (size_t i = 0; i < count; ++i) {
        text += i == 0 ? "\n        " : (i % 16 == 0 ? ",\n        " : ", ");
        text += fmt("&&L%zu", i);
    }
    text += "\n    };\n";
    text += fmt("    if (entry >= %zuu) return 3;\n    goto *entries[entry];\n", count);
    text += out_;
    text += "    return 0;\n";
    for (size_t i = 0; i < count; ++i) {
        const Insn& in = unit_.insns[i];
        if (in.interpret || in.io) {
            text += fmt("L%zu: goto N%zu;\n", i, i);
        } else {
            text += fmt("L%zu: if (c->cycles + %d >= target) { c->pc = 0x%04x; return c->cycles >= target ? 0 : 1; } "
                        "goto N%zu;\n",
                        i, run_length[i], in.pc, i);
        }
    }
    text += "}\n";
    return text;
}

}  // namespace

const char* translate_prelude() { return kPrelude; }

std::string translate_unit(const CodeUnit& unit, const std::string& name) { return Emitter(unit).run(name); }

}  // namespace korvane::recomp
