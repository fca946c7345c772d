// A flat 16 MiB memory for the 65C816 suites, recording every bus call.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/w65816.h"

namespace korvane::cputest::w65 {

struct BusCall {
    char kind;  // 'r', 'w' or 'i' (internal cycle: no address or value)
    uint32_t addr;
    uint8_t value;
    bool operator==(const BusCall&) const = default;
};

// One per process: clearing only the touched bytes keeps each case cheap.
struct Machine {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
    std::vector<uint32_t> touched;  // every address set or written since clear()
    std::vector<uint32_t> written;
    std::vector<BusCall> calls;
    w65816_bus bus{};
    w65816::Cpu cpu{};

    Machine() {
        bus.ctx = this;
        bus.read = [](void* ctx, uint32_t addr) -> uint8_t {
            auto* m = static_cast<Machine*>(ctx);
            const uint8_t v = m->mem[addr & 0xffffff];
            m->calls.push_back({'r', addr, v});
            return v;
        };
        bus.write = [](void* ctx, uint32_t addr, uint8_t v) {
            auto* m = static_cast<Machine*>(ctx);
            m->mem[addr & 0xffffff] = v;
            m->touched.push_back(addr & 0xffffff);
            m->written.push_back(addr & 0xffffff);
            m->calls.push_back({'w', addr, v});
        };
        bus.io = [](void* ctx) { static_cast<Machine*>(ctx)->calls.push_back({'i', 0, 0}); };
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    void clear() {
        for (uint32_t a : touched) mem[a] = 0;
        touched.clear();
        written.clear();
        calls.clear();
        cpu = w65816::Cpu{};
        cpu.bus = &bus;
    }
    void poke(uint32_t addr, uint8_t v) {
        mem[addr & 0xffffff] = v;
        touched.push_back(addr & 0xffffff);
    }
};

Machine& machine();

}  // namespace korvane::cputest::w65
