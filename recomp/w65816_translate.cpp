#include "recomp/w65816_translate.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "cpu/w65816.h"
#include "recomp/w65816_sem_text.h"

namespace korvane::recomp::w65 {
namespace {

// The header's addressing modes with the operand already known: the same
// cycles minus the operand fetches, which W65R_FETCH charged.
const char kPrelude[] =
    "\n"
    "/* The code fetches of an instruction: their time and the open bus, and PC past them. */\n"
    "#define W65R_FETCH(n, last) (r->bus->fetch(r->bus->ctx, (uint32_t)r->pb << 16 | r->pc, (n), \\\n"
    "    (uint8_t)(last)), r->pc = (uint16_t)(r->pc + (n)))\n"
    "/* Where the interpreter's loop would stop running instructions back to back:\n"
    "   the frame is over, an interrupt is due, or the processor waits or stops. */\n"
    "#define W65R_CHECK if (*stop | r->nmi_pending | (r->irq_line != 0 && !(r->p & W65_I)) | \\\n"
    "    r->waiting | r->stopped) return 0\n"
    "static uint16_t w65r_rd16_b0(w65816_regs* r, uint16_t at) {\n"
    "    uint8_t lo = w65_rd(r, at);\n"
    "    return (uint16_t)(w65_rd(r, (uint16_t)(at + 1u)) << 8 | lo);\n"
    "}\n"
    "static uint32_t w65r_dp(w65816_regs* r, uint8_t o) {\n"
    "    w65_dp_penalty(r);\n"
    "    return w65_dp_addr(r, o);\n"
    "}\n"
    "static uint32_t w65r_dpx(w65816_regs* r, uint8_t o) {\n"
    "    w65_dp_penalty(r);\n"
    "    w65_io(r);\n"
    "    return w65_dp_addr(r, (uint16_t)(o + r->x));\n"
    "}\n"
    "static uint32_t w65r_dpy(w65816_regs* r, uint8_t o) {\n"
    "    w65_dp_penalty(r);\n"
    "    w65_io(r);\n"
    "    return w65_dp_addr(r, (uint16_t)(o + r->y));\n"
    "}\n"
    "static uint32_t w65r_dpind(w65816_regs* r, uint8_t o) {\n"
    "    return (uint32_t)r->db << 16 | w65_dp_ptr(r, w65r_dp(r, o));\n"
    "}\n"
    "static uint32_t w65r_dpxind(w65816_regs* r, uint8_t o) {\n"
    "    return (uint32_t)r->db << 16 | w65_dp_ptr(r, w65r_dpx(r, o));\n"
    "}\n"
    "/* always_io: a store, or 16-bit index registers; otherwise only a page crossing costs. */\n"
    "static uint32_t w65r_dpindy(w65816_regs* r, uint8_t o, int always_io) {\n"
    "    uint32_t base = (uint32_t)r->db << 16 | w65_dp_ptr(r, w65r_dp(r, o));\n"
    "    uint32_t ea = (base + r->y) & 0xffffffu;\n"
    "    if (always_io || ((base ^ ea) & 0xff00u)) w65_io(r);\n"
    "    return ea;\n"
    "}\n"
    "static uint32_t w65r_dplong(w65816_regs* r, uint8_t o) {\n"
    "    w65_dp_penalty(r);\n"
    "    return w65_dp_long_ptr(r, W65_WRAP | ((unsigned)(r->d + o) & 0xffffu));\n"
    "}\n"
    "static uint32_t w65r_absi(w65816_regs* r, uint16_t a, uint16_t index, int always_io) {\n"
    "    uint32_t base = (uint32_t)r->db << 16 | a;\n"
    "    uint32_t ea = (base + index) & 0xffffffu;\n"
    "    if (always_io || ((base ^ ea) & 0xff00u)) w65_io(r);\n"
    "    return ea;\n"
    "}\n"
    "static uint32_t w65r_sr(w65816_regs* r, uint8_t o) {\n"
    "    w65_io(r);\n"
    "    return W65_WRAP | ((unsigned)(r->s + o) & 0xffffu);\n"
    "}\n"
    "static uint32_t w65r_sriy(w65816_regs* r, uint8_t o) {\n"
    "    uint32_t at = w65r_sr(r, o);\n"
    "    uint8_t lo = w65_rd(r, at);\n"
    "    uint8_t hi = w65_rd(r, w65_next(at));\n"
    "    w65_io(r);\n"
    "    return (((uint32_t)r->db << 16 | (uint32_t)hi << 8 | lo) + r->y) & 0xffffffu;\n"
    "}\n"
    "static void w65r_block_move(w65816_regs* r, uint8_t dst, uint8_t src, int increment) {\n"
    "    uint8_t v;\n"
    "    r->db = dst;\n"
    "    v = w65_rd(r, (uint32_t)src << 16 | r->x);\n"
    "    w65_wr(r, (uint32_t)dst << 16 | r->y, v);\n"
    "    w65_io(r);\n"
    "    w65_io(r);\n"
    "    w65_set_index(r, &r->x, (uint16_t)(increment ? r->x + 1 : r->x - 1));\n"
    "    w65_set_index(r, &r->y, (uint16_t)(increment ? r->y + 1 : r->y - 1));\n"
    "    r->a = (uint16_t)(r->a - 1);\n"
    "    if (r->a != 0xffff) r->pc = (uint16_t)(r->pc - 3);\n"
    "}\n";

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

const char* const kAccOps[8] = {"w65_ora", "w65_and", "w65_eor", "w65_adc", "", "w65_lda", "", "w65_sbc"};

class Body {
public:
    Body(uint8_t opcode, uint8_t mode, const uint8_t* bytes)
        : opcode(opcode),
          mode(mode),
          wide_a(mode != kEmulation && !(mode & 2)),
          wide_x(mode != kEmulation && !(mode & 1)),
          bytes(bytes) {}

    std::string build() {
        fetch();
        if (!accumulator_group()) other();
        return std::move(text);
    }

private:
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void io() { line("w65_io(r);"); }

    std::string imm8() const { return fmt("0x%02x", bytes[1]); }
    uint16_t word_value() const { return static_cast<uint16_t>(bytes[1] | bytes[2] << 8); }
    std::string word() const { return fmt("0x%04x", word_value()); }
    std::string immediate(bool wide) const { return wide ? word() : imm8(); }
    std::string bank() const { return fmt("0x%02x", bytes[3]); }
    std::string long_() const { return fmt("0x%06xu", static_cast<unsigned>(bytes[1] | bytes[2] << 8 | bytes[3] << 16)); }
    int wa() const { return wide_a ? 1 : 0; }
    int wx() const { return wide_x ? 1 : 0; }

    std::string dp() const { return "w65r_dp(r, " + imm8() + ")"; }
    std::string dpx() const { return "w65r_dpx(r, " + imm8() + ")"; }
    std::string dpy() const { return "w65r_dpy(r, " + imm8() + ")"; }
    std::string abs_() const { return "((uint32_t)r->db << 16 | " + word() + ")"; }
    std::string absi(const char* index, int always_io) const {
        return fmt("w65r_absi(r, %s, r->%s, %d)", word().c_str(), index, always_io);
    }

    // The effective address of the accumulator group's addressing mode.
    std::string acc_address(int am, bool store) const {
        const int io = store ? 1 : wx();
        switch (am) {
        case 0x01: return "w65r_dpxind(r, " + imm8() + ")";
        case 0x03: return "w65r_sr(r, " + imm8() + ")";
        case 0x05: return dp();
        case 0x07: return "w65r_dplong(r, " + imm8() + ")";
        case 0x0d: return abs_();
        case 0x0f: return long_();
        case 0x11: return fmt("w65r_dpindy(r, %s, %d)", imm8().c_str(), io);
        case 0x12: return "w65r_dpind(r, " + imm8() + ")";
        case 0x13: return "w65r_sriy(r, " + imm8() + ")";
        case 0x15: return dpx();
        case 0x17: return "((w65r_dplong(r, " + imm8() + ") + r->y) & 0xffffffu)";
        case 0x19: return absi("y", io);
        case 0x1d: return absi("x", io);
        default: return "((" + long_() + " + r->x) & 0xffffffu)";
        }
    }

    void fetch() {
        int count = w65816::instruction_length(opcode, !wide_a, !wide_x);
        if (opcode == 0xfc) count = 2;  // the high address byte comes after the pushes
        if (opcode == 0x22) count = 3;  // the bank byte comes after PB is pushed
        if (opcode == 0x42) count = 1;  // WDM's second byte is not fetched
        fetch_line(count, bytes[count - 1]);
    }
    void fetch_line(int count, uint8_t last) { line("W65R_FETCH(%d, 0x%02x);", count, last); }

    bool accumulator_group();
    void other();
    void rmw(const char* fn, const std::string& ea) { line("w65_rmw(r, %s, %s);", ea.c_str(), fn); }
    void rmw_acc(const char* fn) {
        io();
        line("w65_set_acc(r, %s(r, w65_acc(r), %d));", fn, wa());
    }
    void branch(const char* cond) {
        line("if (%s) {", cond);
        line("    t = (uint16_t)(r->pc + (int8_t)%s);", imm8().c_str());
        line("    w65_io(r);");
        if (mode == kEmulation) line("    if ((t ^ r->pc) & 0xff00u) w65_io(r);");
        line("    r->pc = t;");
        line("}");
    }
    void push_width(const char* reg, bool wide) {
        io();
        if (wide) line("w65_push16(r, r->%s);", reg);
        else line("w65_push(r, (uint8_t)r->%s);", reg);
    }
    void pull_index(const char* reg) {
        io();
        io();
        line(wide_x ? "r->%s = w65_pull16(r);" : "r->%s = w65_pull(r);", reg);
        line("w65_nz(r, r->%s, %d);", reg, wx());
    }
    void load_index(const char* reg, const std::string& value) {
        line("t = %s;", value.c_str());
        line("r->%s = t;", reg);
        line("w65_nz(r, t, %d);", wx());
    }
    void step_index(const char* reg, const char* op) {
        io();
        line("w65_set_index(r, &r->%s, (uint16_t)(r->%s %s 1u));", reg, reg, op);
        line("w65_nz(r, r->%s, %d);", reg, wx());
    }
    void transfer_index(const char* reg, const char* from) {
        io();
        line("w65_set_index(r, &r->%s, %s);", reg, from);
        line("w65_nz(r, r->%s, %d);", reg, wx());
    }
    void flag(const char* statement) {
        io();
        line("%s", statement);
    }

    const uint8_t opcode;
    const uint8_t mode;
    const bool wide_a;
    const bool wide_x;
    const uint8_t* const bytes;
    std::string text;
};

void Body::line(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text += "    ";
    text += buffer;
    text += '\n';
}

bool Body::accumulator_group() {
    const bool odd = (opcode & 1) && (opcode & 0x0f) != 0x0b;
    if (!odd && (opcode & 0x1f) != 0x12) return false;
    const int op = opcode >> 5;
    const int am = opcode & 0x1f;
    auto operation = [&](const std::string& value) {
        if (op == 6) line("w65_compare(r, r->a, %s, %d);", value.c_str(), wa());
        else line("%s(r, %s);", kAccOps[op], value.c_str());
    };
    if (am == 0x09) {
        if (op == 4) line("w65_bit(r, %s, 1);", immediate(wide_a).c_str());
        else operation(immediate(wide_a));
        return true;
    }
    line("ea = %s;", acc_address(am, op == 4).c_str());
    if (op == 4) line("w65_write_w(r, ea, w65_acc(r), %d);", wa());
    else operation(fmt("w65_read_w(r, ea, %d)", wa()));
    return true;
}

void Body::other() {
    switch (opcode) {
    case 0x00: line("w65_interrupt(r, r->e ? 0xfffe : 0xffe6, 1);"); break;
    case 0x02: line("w65_interrupt(r, r->e ? 0xfff4 : 0xffe4, 1);"); break;

    case 0x06: rmw("w65_asl", dp()); break;
    case 0x0e: rmw("w65_asl", abs_()); break;
    case 0x16: rmw("w65_asl", dpx()); break;
    case 0x1e: rmw("w65_asl", absi("x", 1)); break;
    case 0x26: rmw("w65_rol", dp()); break;
    case 0x2e: rmw("w65_rol", abs_()); break;
    case 0x36: rmw("w65_rol", dpx()); break;
    case 0x3e: rmw("w65_rol", absi("x", 1)); break;
    case 0x46: rmw("w65_lsr", dp()); break;
    case 0x4e: rmw("w65_lsr", abs_()); break;
    case 0x56: rmw("w65_lsr", dpx()); break;
    case 0x5e: rmw("w65_lsr", absi("x", 1)); break;
    case 0x66: rmw("w65_ror", dp()); break;
    case 0x6e: rmw("w65_ror", abs_()); break;
    case 0x76: rmw("w65_ror", dpx()); break;
    case 0x7e: rmw("w65_ror", absi("x", 1)); break;
    case 0xc6: rmw("w65_dec", dp()); break;
    case 0xce: rmw("w65_dec", abs_()); break;
    case 0xd6: rmw("w65_dec", dpx()); break;
    case 0xde: rmw("w65_dec", absi("x", 1)); break;
    case 0xe6: rmw("w65_inc", dp()); break;
    case 0xee: rmw("w65_inc", abs_()); break;
    case 0xf6: rmw("w65_inc", dpx()); break;
    case 0xfe: rmw("w65_inc", absi("x", 1)); break;
    case 0x04: rmw("w65_tsb", dp()); break;
    case 0x0c: rmw("w65_tsb", abs_()); break;
    case 0x14: rmw("w65_trb", dp()); break;
    case 0x1c: rmw("w65_trb", abs_()); break;

    case 0x0a: rmw_acc("w65_asl"); break;
    case 0x2a: rmw_acc("w65_rol"); break;
    case 0x4a: rmw_acc("w65_lsr"); break;
    case 0x6a: rmw_acc("w65_ror"); break;
    case 0x1a: rmw_acc("w65_inc"); break;
    case 0x3a: rmw_acc("w65_dec"); break;

    case 0x10: branch("!(r->p & W65_N)"); break;
    case 0x30: branch("(r->p & W65_N) != 0"); break;
    case 0x50: branch("!(r->p & W65_V)"); break;
    case 0x70: branch("(r->p & W65_V) != 0"); break;
    case 0x80: branch("1"); break;
    case 0x90: branch("!(r->p & W65_C)"); break;
    case 0xb0: branch("(r->p & W65_C) != 0"); break;
    case 0xd0: branch("!(r->p & W65_Z)"); break;
    case 0xf0: branch("(r->p & W65_Z) != 0"); break;
    case 0x82:
        io();
        line("r->pc = (uint16_t)(r->pc + %s);", word().c_str());
        break;

    case 0x4c: line("r->pc = %s;", word().c_str()); break;
    case 0x5c:
        line("r->pb = %s;", bank().c_str());
        line("r->pc = %s;", word().c_str());
        break;
    case 0x6c: line("r->pc = w65r_rd16_b0(r, %s);", word().c_str()); break;
    case 0xdc:
        line("u = w65r_rd16_b0(r, %s);", word().c_str());
        line("r->pb = w65_rd(r, (uint16_t)(%s + 2u));", word().c_str());
        line("r->pc = u;");
        break;
    case 0x7c:
        line("t = (uint16_t)(%s + r->x);", word().c_str());
        io();
        line("lo = w65_rd(r, (uint32_t)r->pb << 16 | t);");
        line("r->pc = (uint16_t)(lo | (uint16_t)(w65_rd(r, (uint32_t)r->pb << 16 | (uint16_t)(t + 1u)) << 8));");
        break;
    case 0x20:
        io();
        line("w65_push16(r, (uint16_t)(r->pc - 1u));");
        line("r->pc = %s;", word().c_str());
        break;
    case 0x22:
        line("w65_push_long(r, r->pb);");
        io();
        fetch_line(1, bytes[3]);
        line("w65_push16_long(r, (uint16_t)(r->pc - 1u));");
        line("r->pb = %s;", bank().c_str());
        line("r->pc = %s;", word().c_str());
        break;
    case 0xfc:
        line("w65_push16_long(r, r->pc);");
        fetch_line(1, bytes[2]);
        io();
        line("t = (uint16_t)(%s + r->x);", word().c_str());
        line("u = w65_rd(r, (uint32_t)r->pb << 16 | t);");
        line("r->pc = (uint16_t)(u | (uint16_t)(w65_rd(r, (uint32_t)r->pb << 16 | (uint16_t)(t + 1u)) << 8));");
        break;
    case 0x60:
        io();
        io();
        line("r->pc = (uint16_t)(w65_pull16(r) + 1u);");
        io();
        break;
    case 0x6b:
        io();
        io();
        line("r->pc = (uint16_t)(w65_pull16_long(r) + 1u);");
        line("r->pb = w65_pull_long(r);");
        break;
    case 0x40:
        io();
        io();
        line("r->p = w65_pull(r);");
        line("w65_fix_mode(r);");
        line("r->pc = w65_pull16(r);");
        line("if (!r->e) r->pb = w65_pull(r);");
        break;

    case 0x08:
        io();
        line("w65_push(r, r->e ? (uint8_t)(r->p | W65_X | W65_M) : r->p);");
        break;
    case 0x48: push_width("a", wide_a); break;
    case 0xda: push_width("x", wide_x); break;
    case 0x5a: push_width("y", wide_x); break;
    case 0x0b: io(); line("w65_push16_long(r, r->d);"); break;
    case 0x4b: io(); line("w65_push(r, r->pb);"); break;
    case 0x8b: io(); line("w65_push(r, r->db);"); break;
    case 0xf4: line("w65_push16_long(r, %s);", word().c_str()); break;
    case 0x62:
        io();
        line("w65_push16_long(r, (uint16_t)(r->pc + %s));", word().c_str());
        break;
    case 0xd4:
        line("ea = %s;", dp().c_str());
        line("lo = w65_rd(r, ea);");
        line("t = (uint16_t)(lo | (uint16_t)(w65_rd(r, w65_next(ea)) << 8));");
        line("w65_push16_long(r, t);");
        break;

    case 0x28:
        io();
        io();
        line("r->p = w65_pull(r);");
        line("w65_fix_mode(r);");
        break;
    case 0x68:
        io();
        io();
        line(wide_a ? "w65_lda(r, w65_pull16(r));" : "w65_lda(r, w65_pull(r));");
        break;
    case 0xfa: pull_index("x"); break;
    case 0x7a: pull_index("y"); break;
    case 0x2b:
        io();
        io();
        line("r->d = w65_pull16_long(r);");
        line("w65_nz(r, r->d, 1);");
        break;
    case 0xab:
        io();
        io();
        line("r->db = w65_pull_long(r);");
        line("w65_nz(r, r->db, 0);");
        break;

    case 0x64: line("w65_write_w(r, %s, 0, %d);", dp().c_str(), wa()); break;
    case 0x74: line("w65_write_w(r, %s, 0, %d);", dpx().c_str(), wa()); break;
    case 0x9c: line("w65_write_w(r, %s, 0, %d);", abs_().c_str(), wa()); break;
    case 0x9e: line("w65_write_w(r, %s, 0, %d);", absi("x", 1).c_str(), wa()); break;
    case 0x84: line("w65_write_w(r, %s, r->y, %d);", dp().c_str(), wx()); break;
    case 0x94: line("w65_write_w(r, %s, r->y, %d);", dpx().c_str(), wx()); break;
    case 0x8c: line("w65_write_w(r, %s, r->y, %d);", abs_().c_str(), wx()); break;
    case 0x86: line("w65_write_w(r, %s, r->x, %d);", dp().c_str(), wx()); break;
    case 0x96: line("w65_write_w(r, %s, r->x, %d);", dpy().c_str(), wx()); break;
    case 0x8e: line("w65_write_w(r, %s, r->x, %d);", abs_().c_str(), wx()); break;

    case 0xa0: load_index("y", immediate(wide_x)); break;
    case 0xa2: load_index("x", immediate(wide_x)); break;
    case 0xa4: load_index("y", fmt("w65_read_w(r, %s, %d)", dp().c_str(), wx())); break;
    case 0xac: load_index("y", fmt("w65_read_w(r, %s, %d)", abs_().c_str(), wx())); break;
    case 0xb4: load_index("y", fmt("w65_read_w(r, %s, %d)", dpx().c_str(), wx())); break;
    case 0xbc: load_index("y", fmt("w65_read_w(r, %s, %d)", absi("x", wx()).c_str(), wx())); break;
    case 0xa6: load_index("x", fmt("w65_read_w(r, %s, %d)", dp().c_str(), wx())); break;
    case 0xae: load_index("x", fmt("w65_read_w(r, %s, %d)", abs_().c_str(), wx())); break;
    case 0xb6: load_index("x", fmt("w65_read_w(r, %s, %d)", dpy().c_str(), wx())); break;
    case 0xbe: load_index("x", fmt("w65_read_w(r, %s, %d)", absi("y", wx()).c_str(), wx())); break;

    case 0xc0: line("w65_compare(r, r->y, %s, %d);", immediate(wide_x).c_str(), wx()); break;
    case 0xe0: line("w65_compare(r, r->x, %s, %d);", immediate(wide_x).c_str(), wx()); break;
    case 0xc4: line("w65_compare(r, r->y, w65_read_w(r, %s, %d), %d);", dp().c_str(), wx(), wx()); break;
    case 0xcc: line("w65_compare(r, r->y, w65_read_w(r, %s, %d), %d);", abs_().c_str(), wx(), wx()); break;
    case 0xe4: line("w65_compare(r, r->x, w65_read_w(r, %s, %d), %d);", dp().c_str(), wx(), wx()); break;
    case 0xec: line("w65_compare(r, r->x, w65_read_w(r, %s, %d), %d);", abs_().c_str(), wx(), wx()); break;

    case 0x24: line("w65_bit(r, w65_read_w(r, %s, %d), 0);", dp().c_str(), wa()); break;
    case 0x2c: line("w65_bit(r, w65_read_w(r, %s, %d), 0);", abs_().c_str(), wa()); break;
    case 0x34: line("w65_bit(r, w65_read_w(r, %s, %d), 0);", dpx().c_str(), wa()); break;
    case 0x3c: line("w65_bit(r, w65_read_w(r, %s, %d), 0);", absi("x", wx()).c_str(), wa()); break;

    case 0x88: step_index("y", "-"); break;
    case 0xc8: step_index("y", "+"); break;
    case 0xca: step_index("x", "-"); break;
    case 0xe8: step_index("x", "+"); break;

    case 0xaa: transfer_index("x", "r->a"); break;
    case 0xa8: transfer_index("y", "r->a"); break;
    case 0xba: transfer_index("x", "r->s"); break;
    case 0xbb: transfer_index("x", "r->y"); break;
    case 0x9b: transfer_index("y", "r->x"); break;
    case 0x8a: flag("w65_lda(r, r->x);"); break;
    case 0x98: flag("w65_lda(r, r->y);"); break;
    case 0x9a: flag("r->s = r->e ? (uint16_t)(0x0100u | (r->x & 0xffu)) : r->x;"); break;
    case 0x1b: flag("r->s = r->e ? (uint16_t)(0x0100u | (r->a & 0xffu)) : r->a;"); break;
    case 0x3b: flag("r->a = r->s;"); line("w65_nz(r, r->a, 1);"); break;
    case 0x5b: flag("r->d = r->a;"); line("w65_nz(r, r->d, 1);"); break;
    case 0x7b: flag("r->a = r->d;"); line("w65_nz(r, r->a, 1);"); break;

    case 0x18: flag("r->p &= (uint8_t)~W65_C;"); break;
    case 0x38: flag("r->p |= W65_C;"); break;
    case 0x58: flag("r->p &= (uint8_t)~W65_I;"); break;
    case 0x78: flag("r->p |= W65_I;"); break;
    case 0xb8: flag("r->p &= (uint8_t)~W65_V;"); break;
    case 0xd8: flag("r->p &= (uint8_t)~W65_D;"); break;
    case 0xf8: flag("r->p |= W65_D;"); break;
    case 0xc2:
        flag(fmt("r->p &= (uint8_t)~%s;", imm8().c_str()).c_str());
        line("w65_fix_mode(r);");
        break;
    case 0xe2:
        flag(fmt("r->p |= %s;", imm8().c_str()).c_str());
        line("w65_fix_mode(r);");
        break;
    case 0xfb:
        io();
        line("b = (uint8_t)(r->p & W65_C);");
        line("r->p = (uint8_t)((r->p & ~W65_C) | (r->e ? W65_C : 0));");
        line("r->e = b ? 1 : 0;");
        // As the interpreter: entering native mode leaves the registers as they are.
        line("if (r->e) w65_fix_mode(r);");
        break;
    case 0xeb:
        io();
        io();
        line("r->a = (uint16_t)(r->a >> 8 | r->a << 8);");
        line("w65_nz(r, r->a, 0);");
        break;

    case 0xcb: io(); io(); line("r->waiting = 1;"); break;
    case 0xdb: io(); io(); line("r->stopped = 1;"); break;
    case 0x44: line("w65r_block_move(r, %s, %s, 0);", imm8().c_str(), fmt("0x%02x", bytes[2]).c_str()); break;
    case 0x54: line("w65r_block_move(r, %s, %s, 1);", imm8().c_str(), fmt("0x%02x", bytes[2]).c_str()); break;
    case 0xea: io(); break;
    case 0x42:
        io();
        line("r->pc = (uint16_t)(r->pc + 1u);");
        break;
    default: break;
    }
}

// The index of the unit's instruction at (pc, mode), or -1.
long index_of(const Unit& unit, uint32_t pc, uint8_t mode) {
    if (pc > 0xffff) return -1;
    const auto it = std::lower_bound(unit.insns.begin(), unit.insns.end(), std::pair<uint32_t, uint8_t>(pc, mode),
                                     [](const Insn& in, const std::pair<uint32_t, uint8_t>& k) {
                                         return in.pc != k.first ? in.pc < k.first : in.mode < k.second;
                                     });
    if (it == unit.insns.end() || it->pc != pc || it->mode != mode) return -1;
    return static_cast<long>(it - unit.insns.begin());
}

}  // namespace

const char* w65816_sem_source() { return ::korvane::recomp::w65816_sem_source(); }

const char* translate_prelude() { return kPrelude; }

std::string instruction_body(uint8_t opcode, uint8_t mode, const uint8_t* bytes) {
    return Body(opcode, mode, bytes).build();
}

std::string translate_unit(const Unit& unit, const uint8_t* rom, const std::string& name) {
    const size_t n = unit.insns.size();
    std::string out;
    out.reserve(n * 200 + 256);
    out += fmt("int %s(w65816_regs* r, uint32_t entry, const uint8_t* stop) {\n", name.c_str());
    out += "    uint32_t ea; uint16_t t, u, lo; uint8_t b;\n";
    out += "    (void)ea; (void)t; (void)u; (void)lo; (void)b;\n";
    out += "    static void* const entries[] = {";
    for (size_t i = 0; i < n; ++i) {
        out += i == 0 ? "\n        " : i % 16 == 0 ? ",\n        " : ", ";
        out += fmt("&&L%zu", i);
    }
    out += "\n    };\n";
    out += fmt("    if (entry >= %zuu) return 1;\n", n);
    out += "    goto *entries[entry];\n";

    auto go_if = [&](uint32_t pc, uint8_t mode) {
        const long j = index_of(unit, pc, mode);
        if (j >= 0) out += fmt("    if (r->pc == 0x%04x) goto L%ld;\n", pc, j);
    };
    for (size_t i = 0; i < n; ++i) {
        const Insn& in = unit.insns[i];
        out += fmt("L%zu: /* %04x m%u %02x */\n", i, in.pc, static_cast<unsigned>(in.mode), in.opcode);
        out += instruction_body(in.opcode, in.mode, rom + in.offset);
        // The 65816's own stack instructions may leave page 1 on the way.
        if (in.mode == kEmulation || in.opcode == 0xfb) out += "    if (r->e) r->s = (uint16_t)(0x0100u | (r->s & 0xffu));\n";
        out += "    r->instructions++;\n";
        out += "    W65R_CHECK;\n";
        const uint32_t next = static_cast<uint32_t>(in.pc) + in.length;
        switch (in.flow) {
        case plain: {
            const long j = index_of(unit, next, in.next_mode);
            if (j >= 0 && static_cast<size_t>(j) == i + 1) {
                out += "    /* falls through */\n";
            } else if (j >= 0) {
                out += fmt("    goto L%ld;\n", j);
                out += "    return 0;\n";
            } else {
                out += "    return 0;\n";
            }
            break;
        }
        case branch:
            if (in.target & 0x8000) go_if(in.target, in.mode);
            go_if(next, in.mode);
            out += "    return 0;\n";
            break;
        case jump:
        case call:
            go_if(in.target, in.mode);
            out += "    return 0;\n";
            break;
        case block_move:
            go_if(in.pc, in.mode);
            go_if(next, in.mode);
            out += "    return 0;\n";
            break;
        default: out += "    return 0;\n"; break;
        }
    }
    out += "}\n";
    return out;
}

}  // namespace korvane::recomp::w65
