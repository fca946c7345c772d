// Z80 interpreter over the shared instruction semantics. The processor's
// whole state is the z80_regs record, so recompiled code and the interpreter
// can take turns on one Cpu at any instruction boundary.
#pragma once

#include <cstdint>

#include "cpu/z80_sem.h"

namespace korvane {
struct StateIO;
}

namespace korvane::z80 {

// Memory and ports of one processor: 256-byte page pointers with callbacks
// for the pages that have none.
struct Bus : z80_bus {
    // Points the read pages covering [addr, addr + size) at data (null sends
    // them to `read`). Counts one epoch change. addr and size are multiples of 256.
    void map_read(uint32_t addr, uint32_t size, const uint8_t* data);
    // The same for the write pages (null sends them to `write`).
    void map_write(uint32_t addr, uint32_t size, uint8_t* data);
};

// Construct zeroed (`Cpu cpu{}`), point `bus` at a Bus, then reset().
struct Cpu : z80_regs {
    void reset();
    // One instruction with its prefixes, or one interrupt acceptance;
    // returns its T-states, which are also added to `cycles`.
    int step();
    // Accepts the pending NMI or maskable interrupt (called by step).
    int take_interrupt();
    // Whether the next step would access a port, or fetch an instruction
    // byte from a page served by the `read` callback. Inline for the common
    // opcode that can be neither; prefixes take the long way.
    bool next_is_io() const {
        if (halted | reset_line) return false;
        const uint8_t* page = bus->rd[pc >> 8];
        if (!page) return true;
        const uint8_t op = page[pc & 0xff];
        // DB/D3 (IN/OUT n), DD/FD and ED
        if ((op & 0xf7) != 0xd3 && op != 0xdd && op != 0xfd && op != 0xed) return false;
        return prefixed_is_io();
    }
    bool prefixed_is_io() const;
    // Steps until cycles reach target or next_is_io() holds: the same as
    // `while (cycles < target && !next_is_io()) step();`, in one loop.
    void run_until(uint64_t target);
    // The same, except that where run_until would stop in front of a port
    // access (bus->sync must be set), bus->sync brings the machine to it and
    // the access is stepped in place; the run still stops there when an
    // interrupt has become due meanwhile. What the owner of run_until does
    // at such a stop, the sync callback does. Its callbacks may read
    // `cycles` but must not write it.
    void run_with_sync(uint64_t target);

    // One decoded instruction of each group; T-states without prefix costs.
    // index: 0 HL, 1 IX, 2 IY.
    int exec_main(uint8_t opcode, int index);
    int exec_cb(uint8_t opcode);
    int exec_index_cb(int index);
    int exec_ed(uint8_t opcode);

    // The 47 bytes of the processor's save state: A F B C D E H L IXH IXL
    // IYH IYL, SP PC WZ AF' BC' DE' HL', I R IFF1 IFF2 IM, the line and halt
    // flags, irq_vector and cycles. A load fails on a flag that is not 0 or
    // 1 or an interrupt mode above 2; the owner checks cycles against its
    // own time.
    void serialize(StateIO& io);
};

static_assert(sizeof(Cpu) == sizeof(z80_regs), "Cpu holds nothing beyond its registers");
static_assert(sizeof(Bus) == sizeof(z80_bus), "Bus holds nothing beyond its record");

}  // namespace korvane::z80
