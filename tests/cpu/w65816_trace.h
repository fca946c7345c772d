// A 16 MiB bus that records every call, for the 65C816 tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/w65816_sem.h"

namespace korvane::w65816::testing {

// One bus call: 'r' read, 'w' write, 'i' internal cycle (no address or value).
struct Cycle {
    char kind;
    uint32_t addr;
    uint8_t value;
    bool operator==(const Cycle&) const = default;
};

inline Cycle rd(uint32_t addr, uint8_t value) { return {'r', addr, value}; }
inline Cycle wr(uint32_t addr, uint8_t value) { return {'w', addr, value}; }
inline Cycle io() { return {'i', 0, 0}; }

inline std::ostream& operator<<(std::ostream& os, const Cycle& c) {
    char text[32];
    if (c.kind == 'i') {
        std::snprintf(text, sizeof text, "io");
    } else {
        std::snprintf(text, sizeof text, "%c %06x=%02x", c.kind, c.addr, c.value);
    }
    return os << text;
}

struct TraceBus {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
    std::vector<Cycle> trace;
    w65816_bus bus{};
    bool bad_address = false;  // an address above 24 bits reached the bus

    TraceBus() {
        bus.ctx = this;
        bus.read = [](void* ctx, uint32_t addr) -> uint8_t {
            auto* t = static_cast<TraceBus*>(ctx);
            t->bad_address |= addr > 0xffffff;
            const uint8_t v = t->mem[addr & 0xffffff];
            t->trace.push_back(rd(addr, v));
            return v;
        };
        bus.write = [](void* ctx, uint32_t addr, uint8_t v) {
            auto* t = static_cast<TraceBus*>(ctx);
            t->bad_address |= addr > 0xffffff;
            t->mem[addr & 0xffffff] = v;
            t->trace.push_back(wr(addr, v));
        };
        bus.io = [](void* ctx) { static_cast<TraceBus*>(ctx)->trace.push_back(io()); };
        bus.fetch = nullptr;  // never called by the interpreter
    }
    TraceBus(const TraceBus&) = delete;
    TraceBus& operator=(const TraceBus&) = delete;

    void load(uint32_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) mem[at++ & 0xffffff] = b;
    }
};

}  // namespace korvane::w65816::testing
