/*
 * Runs the processor through the owner's bus callbacks and saves or restores its registers. step()
 * wraps the bus record in a small memory type and hands it to the shared step_with template, so
 * both routes execute the same instruction code. The bus pointer must be set before step() or
 * branch(), because both dereference it without a test.
 */
#include "cpu/spc700.h"

#include "cpu/spc700_exec.h"
#include "machine/state_io.h"

namespace korvane::spc700 {
namespace {

// Row is the high nibble, column the low one: 0x8F gives 3, for opcode, immediate and direct-page
// address.
constexpr uint8_t kLength[256] = {
    1, 1, 2, 3, 2, 3, 1, 2, 2, 3, 3, 2, 3, 1, 3, 1,  // 0
    2, 1, 2, 3, 2, 3, 3, 2, 3, 1, 2, 2, 1, 1, 3, 3,  // 1
    1, 1, 2, 3, 2, 3, 1, 2, 2, 3, 3, 2, 3, 1, 3, 2,  // 2
    2, 1, 2, 3, 2, 3, 3, 2, 3, 1, 2, 2, 1, 1, 2, 3,  // 3
    1, 1, 2, 3, 2, 3, 1, 2, 2, 3, 3, 2, 3, 1, 3, 2,  // 4
    2, 1, 2, 3, 2, 3, 3, 2, 3, 1, 2, 2, 1, 1, 3, 3,  // 5
    1, 1, 2, 3, 2, 3, 1, 2, 2, 3, 3, 2, 3, 1, 3, 1,  // 6
    2, 1, 2, 3, 2, 3, 3, 2, 3, 1, 2, 2, 1, 1, 2, 1,  // 7
    1, 1, 2, 3, 2, 3, 1, 2, 2, 3, 3, 2, 3, 2, 1, 3,  // 8
    2, 1, 2, 3, 2, 3, 3, 2, 3, 1, 2, 2, 1, 1, 1, 1,  // 9
    1, 1, 2, 3, 2, 3, 1, 2, 2, 3, 3, 2, 3, 2, 1, 1,  // A
    2, 1, 2, 3, 2, 3, 3, 2, 3, 1, 2, 2, 1, 1, 1, 1,  // B
    1, 1, 2, 3, 2, 3, 1, 2, 2, 3, 3, 2, 3, 2, 1, 1,  // C
    2, 1, 2, 3, 2, 3, 3, 2, 2, 2, 2, 2, 1, 1, 3, 1,  // D
    1, 1, 2, 3, 2, 3, 1, 2, 2, 3, 3, 2, 3, 1, 1, 1,  // E
    2, 1, 2, 3, 2, 3, 3, 2, 2, 2, 3, 2, 1, 1, 2, 1,  // F
};

// The bus record as a memory type: two indirect calls per access.
struct RecordMem {
    // With no touch or store member here, Exec falls back to plain reads and writes, so dropped
    // reads reach the callbacks too.
    Bus& bus;
    uint8_t read(uint16_t address) { return bus.read(bus.context, address); }
    void write(uint16_t address, uint8_t value) { bus.write(bus.context, address, value); }
};

}  // namespace

uint8_t Cpu::adc(uint8_t l, uint8_t r) { return detail::adc(psw, l, r); }

void Cpu::cmp(uint8_t l, uint8_t r) { detail::cmp(psw, l, r); }

uint8_t Cpu::alu(int op, uint8_t l, uint8_t r) { return detail::alu(psw, op, l, r); }

int Cpu::branch(bool taken) {
    const auto disp = static_cast<int8_t>(bus->read(bus->context, pc++));
    if (!taken) return 0;
    pc = static_cast<uint16_t>(pc + disp);
    return 2;
}

int instruction_length(uint8_t opcode) { return kLength[opcode]; }

void Cpu::serialize(StateIO& io) {
    io.value(a, "a");
    io.value(x, "x");
    io.value(y, "y");
    io.value(sp, "sp");
    io.value(psw, "psw");
    io.value(pc, "pc");
    io.value(stopped, "stopped");
    // Checked after the last field, and only on a load that has succeeded so far.
    if (io.loading && io.ok && !valid()) io.fail();
}

int Cpu::step() {
    RecordMem mem{*bus};
    return step_with(mem);
}

}  // namespace korvane::spc700
