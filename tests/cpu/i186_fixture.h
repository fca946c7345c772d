// A 1 MiB RAM machine around the 80186 core: code at 1000:0100, stack at
// 2000:1000, interrupt handlers that are a single NOP each.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "cpu/i186.h"

namespace korvane::i186::test {

// The object stores pointers to itself: cpu.bus points at bus, bus.ctx at the Rig and both maps at
// ram's buffer. It must therefore stay where it was built and not be copied or moved. Since the
// maps share one buffer, a test can seed or inspect memory through ram directly.
struct Rig {
    static constexpr uint16_t kCodeSeg = 0x1000;
    static constexpr uint16_t kCodeIp = 0x0100;
    static constexpr uint16_t kHandlerSeg = 0x3000;

    std::vector<uint8_t> ram = std::vector<uint8_t>(0x100000);
    Bus bus;
    Cpu cpu;

    Rig() {
        bus.ctx = this;
        bus.map_read(0, 0x100000, ram.data());
        bus.map_write(0, 0x100000, ram.data());
        cpu.bus = &bus;
        // Reset comes before the register setup so that nothing it writes can undo the segments,
        // IP and SP chosen below.
        cpu.reset();
        cpu.sregs[kCS] = kCodeSeg;
        cpu.ip = kCodeIp;
        cpu.sregs[kSS] = 0x2000;
        cpu.regs[kSP] = 0x1000;
        cpu.sregs[kDS] = 0x4000;
        cpu.sregs[kES] = 0x5000;
        // Handler of type t at 3000:(t * 16), a NOP followed by IRET.
        for (int t = 0; t < 256; ++t) {
            // A vector is an offset word followed by a segment word, four bytes per type: type 5
            // has 0x0050 at address 20 and 0x3000 at 22.
            poke16(static_cast<uint32_t>(t) * 4, static_cast<uint16_t>(t * 16));
            poke16(static_cast<uint32_t>(t) * 4 + 2, kHandlerSeg);
            ram[(uint32_t{kHandlerSeg} << 4) + t * 16] = 0x90;
            ram[(uint32_t{kHandlerSeg} << 4) + t * 16 + 1] = 0xCF;
        }
    }

    static uint32_t linear(uint16_t seg, uint16_t off) { return ((uint32_t{seg} << 4) + off) & 0xFFFFF; }

    void load(std::initializer_list<uint8_t> code) { load_at(cpu.ip, code); }
    void load_at(uint16_t ip, std::initializer_list<uint8_t> code) {
        uint32_t a = linear(cpu.sregs[kCS], ip);
        for (uint8_t b : code) ram[a++ & 0xFFFFF] = b;
    }

    void poke16(uint32_t a, uint16_t v) {
        ram[a & 0xFFFFF] = static_cast<uint8_t>(v);
        ram[(a + 1) & 0xFFFFF] = static_cast<uint8_t>(v >> 8);
    }
    uint16_t peek16(uint32_t a) const {
        return static_cast<uint16_t>(ram[a & 0xFFFFF] | ram[(a + 1) & 0xFFFFF] << 8);
    }
    // Index 0 is the word at SP, the last one pushed. The cast wraps the offset within the stack
    // segment.
    uint16_t stack_word(int index) const {
        return peek16(linear(cpu.sregs[kSS], static_cast<uint16_t>(cpu.regs[kSP] + 2 * index)));
    }

    // One step with `budget` clocks up to the target.
    uint32_t step(uint64_t budget = 1000) {
        // The target is absolute, so adding the current cycles gives each step a fresh budget.
        cpu.target = cpu.cycles + budget;
        return cpu.step();
    }

    // These byte views need a little-endian host and AX, CX as the first two entries of regs.
    uint8_t& al() { return reinterpret_cast<uint8_t*>(cpu.regs)[0]; }
    uint8_t& ah() { return reinterpret_cast<uint8_t*>(cpu.regs)[1]; }
    uint8_t& cl() { return reinterpret_cast<uint8_t*>(cpu.regs)[2]; }

    bool cf() const { return cpu.compress_flags() & 0x001; }
    bool zf() const { return cpu.compress_flags() & 0x040; }
    bool of() const { return cpu.compress_flags() & 0x800; }

    bool at_handler(int type, int offset = 0) const {
        return cpu.sregs[kCS] == kHandlerSeg && cpu.ip == type * 16 + offset;
    }
};

}  // namespace korvane::i186::test
