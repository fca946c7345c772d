// The 65C816's own part of a save state.
#include "cpu/w65816.h"
#include "machine/state_io.h"

namespace korvane::w65816 {
namespace {

bool is_flag(uint8_t v) { return v <= 1; }

}  // namespace

void Cpu::serialize(StateIO& io) {
    io.value(instructions, "instructions");
    io.value(a, "a");
    io.value(x, "x");
    io.value(y, "y");
    io.value(s, "s");
    io.value(d, "d");
    io.value(pc, "pc");
    io.value(pb, "pb");
    io.value(db, "db");
    io.value(p, "p");
    io.value(e, "e");
    io.value(stopped, "stopped");
    io.value(waiting, "waiting");
    io.value(nmi_pending, "nmi_pending");
    io.value(irq_line, "irq_line");
    // The range check runs only after a load whose reads all succeeded; saving never rejects the
    // state.
    if (io.loading && io.ok && !valid()) io.fail();
}

bool Cpu::valid() const {
    if (!is_flag(e) || !is_flag(stopped) || !is_flag(waiting) || !is_flag(nmi_pending) || !is_flag(irq_line))
        return false;
    // Emulation mode pins the stack to page 1 and both width bits to 1: s = 0x01ff passes, 0x0200
    // fails.
    if (e && ((s >> 8) != 0x01 || (p & (W65_M | W65_X)) != (W65_M | W65_X))) return false;
    // With 8-bit index registers, one OR tests both high bytes: x = 0x0012, y = 0x0100 gives
    // 0x0112, so the state is refused.
    if ((e || (p & W65_X)) && ((x | y) >> 8) != 0) return false;
    return true;
}

}  // namespace korvane::w65816
