// A flat 16 MiB 65C816 machine for the recompiler tests that records every
// bus call. Compiled code's `fetch` is either expanded into the reads the
// interpreter makes (for comparing the two) or kept as one call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cpu/w65816.h"
#include "recomp/tcc.h"
#include "recomp/w65816_map.h"
#include "recomp/w65816_translate.h"
#include "tests/recomp/compiler_fixture.h"

namespace korvane::recomp::w65::test {

using recomp::test::compiler;

using UnitFn = int (*)(w65816_regs* r, uint32_t entry, const uint8_t* stop);

// Defaulted equality compares every field, so two logs match only if each call agrees in kind,
// address, value and count, in the same order.
struct Call {
    char kind;  // r w i, or f for an unexpanded fetch (addr, value = last, count)
    uint32_t addr;
    uint8_t value;
    uint32_t count;
    bool operator==(const Call&) const = default;
};

inline std::string call_text(const Call& c) {
    char text[48];
    if (c.kind == 'i') std::snprintf(text, sizeof text, "io");
    else if (c.kind == 'f') std::snprintf(text, sizeof text, "f %06x x%u last %02x", c.addr, c.count, c.value);
    else std::snprintf(text, sizeof text, "%c %06x=%02x", c.kind, c.addr, c.value);
    return text;
}

inline std::string calls_text(const std::vector<Call>& calls) {
    std::string text;
    for (const Call& c : calls) text += call_text(c) + "; ";
    return text;
}

// Also serves as the register comparison in difference(): a field left out of this text would go
// uncompared. The instruction count is part of it, so both sides must count alike.
inline std::string regs_text(const w65816_regs& r) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "pc=%02x:%04x a=%04x x=%04x y=%04x s=%04x d=%04x db=%02x p=%02x e=%d stp=%d wai=%d nmi=%d irq=%d n=%llu",
                  r.pb, r.pc, r.a, r.x, r.y, r.s, r.d, r.db, r.p, r.e, r.stopped, r.waiting, r.nmi_pending,
                  r.irq_line, static_cast<unsigned long long>(r.instructions));
    return text;
}

// The bus callbacks get back to this object through ctx and append to calls in the order they run.
// touched holds each address written, repeats included, so clearing and comparing need not walk
// all 16 MiB.
struct Machine {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
    std::vector<uint32_t> touched;
    std::vector<Call> calls;
    w65816_bus bus{};
    w65816::Cpu cpu{};
    bool expand_fetch = true;
    bool bad_fetch = false;  // a fetch's `last` differed from memory

    Machine() {
        bus.ctx = this;
        bus.read = [](void* ctx, uint32_t a) -> uint8_t {
            auto* m = static_cast<Machine*>(ctx);
            const uint8_t v = m->mem[a & 0xffffff];
            // The log keeps the address as passed, while memory is indexed by its low 24 bits:
            // 01000005 reads byte 000005 but is logged as 1000005.
            m->calls.push_back({'r', a, v, 0});
            return v;
        };
        bus.write = [](void* ctx, uint32_t a, uint8_t v) {
            auto* m = static_cast<Machine*>(ctx);
            m->mem[a & 0xffffff] = v;
            m->touched.push_back(a & 0xffffff);
            m->calls.push_back({'w', a, v, 0});
        };
        bus.io = [](void* ctx) { static_cast<Machine*>(ctx)->calls.push_back({'i', 0, 0, 0}); };
        bus.fetch = [](void* ctx, uint32_t a, uint32_t count, uint8_t last) {
            auto* m = static_cast<Machine*>(ctx);
            // Kept as one call, the fetch returns before its last byte is checked, so bad_fetch
            // can only be set while expanding.
            if (!m->expand_fetch) {
                m->calls.push_back({'f', a, last, count});
                return;
            }
            uint8_t v = 0;
            for (uint32_t i = 0; i < count; ++i) {
                // The bank stays fixed and the low 16 bits wrap: two bytes from 01ffff are read at
                // 01ffff and 010000.
                const uint32_t at = (a & 0xff0000u) | ((a + i) & 0xffffu);
                v = m->mem[at];
                m->calls.push_back({'r', at, v, 0});
            }
            // A fetch of no bytes has no last byte to match, so it counts as bad whatever last
            // says.
            if (count == 0 || v != last) m->bad_fetch = true;
        };
        reset_cpu();
    }
    // bus.ctx and cpu.bus point into this object; a copy would keep driving the original.
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    void reset_cpu() {
        // A fresh Cpu loses its bus pointer, so it is attached again here.
        cpu = w65816::Cpu{};
        cpu.bus = &bus;
    }
    void clear() {
        // Only recorded addresses are zeroed, so a byte put straight into mem outlives this.
        // expand_fetch keeps its setting too.
        for (uint32_t a : touched) mem[a] = 0;
        touched.clear();
        calls.clear();
        bad_fetch = false;
        reset_cpu();
    }
    void poke(uint32_t a, uint8_t v) {
        mem[a & 0xffffff] = v;
        // Recorded like a bus write, so clear() removes it, but not logged as a call.
        touched.push_back(a & 0xffffff);
    }
    void load(uint32_t a, const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) poke(a++, b);
    }
};

// How two machines differ: registers, calls or (with `memory`) touched memory.
inline std::string difference(const Machine& compiled, const Machine& interpreted, bool memory = true) {
    std::string text;
    if (regs_text(compiled.cpu) != regs_text(interpreted.cpu)) {
        text += "\n compiled    " + regs_text(compiled.cpu) + "\n interpreted " + regs_text(interpreted.cpu);
    }
    if (compiled.calls != interpreted.calls) {
        text += "\n calls compiled    " + calls_text(compiled.calls) + "\n calls interpreted " + calls_text(interpreted.calls);
    }
    if (compiled.bad_fetch) text += "\n a fetch's last byte differed from memory";
    if (!memory) return text;
    // Both lists are walked because a store made by one machine alone appears only in its own
    // list. The first mismatch ends the search.
    for (const Machine* m : {&compiled, &interpreted}) {
        for (uint32_t a : m->touched) {
            if (compiled.mem[a] != interpreted.mem[a]) {
                char line[64];
                std::snprintf(line, sizeof line, "\n mem %06x: %02x vs %02x", a, compiled.mem[a], interpreted.mem[a]);
                text += line;
                return text;
            }
        }
    }
    return text;
}

// One instruction as a unit of its own at the given pc (bytes[0] is its opcode).
inline std::string one_instruction_unit(const uint8_t* bytes, uint16_t pc, uint8_t mode, const std::string& name) {
    Unit unit;
    Insn in = decode(bytes, 4, 0, mode);
    // decode is not given the pc, so it is set here, before push_back copies the instruction into
    // the unit.
    in.pc = pc;
    unit.insns.push_back(in);
    return translate_unit(unit, bytes, name);
}

}  // namespace korvane::recomp::w65::test
