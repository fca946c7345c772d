// SPC700 interpreter: the sound processor of the SNES sound unit. One
// instruction per step(); every byte the instruction touches, opcode and
// operands included, goes through the bus record, one byte at a time. An
// owner that knows its memory at compile time runs the same instructions
// through step_with / run_with and its own memory type instead.
#pragma once

#include <cstdint>

namespace korvane {
struct StateIO;
}

namespace korvane::spc700 {

// How the owner attaches the 64 KiB address space.
struct Bus {
    void* context = nullptr;
    uint8_t (*read)(void* context, uint16_t address) = nullptr;
    void (*write)(void* context, uint16_t address, uint8_t value) = nullptr;
};

// psw bits.
inline constexpr uint8_t kFlagN = 0x80;
inline constexpr uint8_t kFlagV = 0x40;
inline constexpr uint8_t kFlagP = 0x20;  // direct page is page 1
inline constexpr uint8_t kFlagB = 0x10;
inline constexpr uint8_t kFlagH = 0x08;
inline constexpr uint8_t kFlagI = 0x04;
inline constexpr uint8_t kFlagZ = 0x02;
inline constexpr uint8_t kFlagC = 0x01;

// A plain record: the owner sets every register at reset.
struct Cpu {
    Bus* bus = nullptr;
    uint8_t a = 0, x = 0, y = 0, sp = 0, psw = 0;
    uint16_t pc = 0;
    uint8_t stopped = 0;  // SLEEP or STOP ran; only a reset by the owner clears it

    // Runs one instruction and returns its clock cycles; 2 without touching
    // the bus while stopped.
    int step();
    // The same over a memory type known at compile time (cpu/spc700_exec.h).
    template <class Mem>
    int step_with(Mem& mem);
    // Instructions until the memory type says stop (cpu/spc700_exec.h).
    template <class Mem>
    void run_with(Mem& mem);

    // op 0 OR, 1 AND, 2 EOR, 3 CMP (a comes back unchanged), 4 ADC, 5 SBC.
    uint8_t alu(int op, uint8_t a, uint8_t b);
    uint8_t adc(uint8_t a, uint8_t b);
    void cmp(uint8_t a, uint8_t b);
    // Fetches the displacement byte and takes it when `taken`; returns the
    // extra cycles (2 taken, 0 not).
    int branch(bool taken);

    // a, x, y, sp, psw (a byte each), pc (16 bits), stopped: 8 bytes. A load
    // fails when the record is no state the processor could hold.
    void serialize(StateIO& io);
    bool valid() const { return stopped <= 1; }
};

// Length in bytes (1-3) of the instruction that starts with `opcode`.
int instruction_length(uint8_t opcode);

}  // namespace korvane::spc700
