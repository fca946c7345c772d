// 65C816 interpreter over the shared instruction semantics. The processor's
// whole state is the w65816_regs record, so recompiled code, the save state
// and the interpreter all work on the Cpu object itself.
#pragma once

#include <cstdint>

#include "cpu/w65816_sem.h"

namespace korvane {
struct StateIO;
}

namespace korvane::w65816 {

// Construct zeroed (`Cpu cpu{}`), point `bus` at a w65816_bus, then reset().
// All time is charged by the bus: one callback per bus cycle, or on a bus
// with pages a sum that its next callback takes first.
struct Cpu : w65816_regs {
    // Emulation mode at the reset vector; keeps A, the low bytes of X, Y
    // and S, and the IRQ line.
    void reset();
    // One idle cycle (stopped or waiting), one interrupt entry, or one
    // whole instruction.
    void step();
    // step() until *stop is set, without a call per instruction.
    void run(const bool* stop);
    // One step(), then more while *stop is clear and PC is below $8000 or in
    // banks $7E-$7F: code that no ROM image holds, as a runtime of compiled
    // code leaves it to the interpreter.
    void run_outside_rom(const bool* stop);
    // One instruction whose opcode was already fetched (PC is past it).
    void execute(uint8_t opcode);

    // The 28 bytes of the processor's save state: instructions, A X Y S D
    // PC, PB DB P E, then the stopped, waiting, NMI-pending and IRQ-line
    // flags. A load fails on registers the processor could never hold.
    void serialize(StateIO& io);
    // Flags are 0 or 1; emulation mode keeps the stack in page 1 and both
    // widths at 8 bits; 8-bit index registers have no high byte.
    bool valid() const;
};

static_assert(sizeof(Cpu) == sizeof(w65816_regs), "Cpu holds nothing beyond its registers");

// Bytes of the instruction, 1 to 4; m8 and x8 are the accumulator and index widths.
int instruction_length(uint8_t opcode, bool m8, bool x8);
// The three-letter WDC mnemonic.
const char* mnemonic(uint8_t opcode);

}  // namespace korvane::w65816
