// A small Z80 machine for the recompiler tests: fixed ROM, four ROM banks
// switched by a callback write, RAM, one callback page and logged ports.
// Two of them, one interpreted and one on a runtime, must stay equal.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cpu/z80.h"
#include "recomp/runtime.h"
#include "recomp/tcc.h"
#include "tests/recomp/compiler_fixture.h"

namespace korvane::recomp::test {

inline std::string regs_text(const z80_regs& c) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "cycles=%llu pc=%04x sp=%04x wz=%04x af=%02x%02x bc=%02x%02x de=%02x%02x hl=%02x%02x "
                  "ix=%02x%02x iy=%02x%02x af'=%04x bc'=%04x de'=%04x hl'=%04x i=%02x r=%02x im=%d "
                  "iff=%d%d halted=%d ei=%d irq=%d%d nmi=%d%d reset=%d vec=%02x",
                  static_cast<unsigned long long>(c.cycles), c.pc, c.sp, c.wz, c.a, c.f, c.b, c.c, c.d, c.e, c.h,
                  c.l, c.ixh, c.ixl, c.iyh, c.iyl, c.af_, c.bc_, c.de_, c.hl_, c.i, c.r, c.im, c.iff1, c.iff2,
                  c.halted, c.ei_shadow, c.irq_level, c.irq_hold, c.nmi_line, c.nmi_pending, c.reset_line,
                  c.irq_vector);
    return text;
}

class Rig {
public:
    static constexpr uint32_t kFixed = 0x4000;  // region 0 at 0x0000
    static constexpr uint32_t kBank = 0x4000;   // region 1: four banks at 0x4000
    static constexpr uint16_t kBankRegister = 0xFF00;
    static constexpr uint8_t kCallbackPage = 0xFF;

    Rig() : fixed(kFixed, 0), banked(4 * kBank, 0), ram(0x8000, 0) {
        bus.ctx = this;
        bus.read = [](void* ctx, uint16_t a) -> uint8_t { return static_cast<Rig*>(ctx)->read_cb(a); };
        bus.write = [](void* ctx, uint16_t a, uint8_t v) { static_cast<Rig*>(ctx)->write_cb(a, v); };
        bus.in = [](void* ctx, uint16_t port) -> uint8_t { return static_cast<Rig*>(ctx)->in_cb(port); };
        bus.out = [](void* ctx, uint16_t port, uint8_t v) { static_cast<Rig*>(ctx)->out_cb(port, v); };
        cpu.bus = &bus;
        map();
        cpu.reset();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // ROM pages read through pointers and drop writes; RAM through pointers
    // except the last page, which goes to the callbacks.
    void map() {
        bus.map_read(0x0000, kFixed, fixed.data());
        bus.map_write(0x0000, 0x8000, nullptr);
        for (int p = 0; p < 0x80; ++p) bus.wr[p] = sink;
        bus.map_read(0x4000, kBank, banked.data() + bank * kBank);
        bus.map_read(0x8000, 0x8000, ram.data());
        bus.map_write(0x8000, 0x8000, ram.data());
        bus.rd[kCallbackPage] = nullptr;
        bus.wr[kCallbackPage] = nullptr;
    }

    void select_bank(uint8_t b) {
        bank = b & 3;
        bus.map_read(0x4000, kBank, banked.data() + bank * kBank);
    }

    CpuLayout layout() const {
        CpuLayout l;
        l.regions.push_back({fixed.data(), kFixed});
        l.regions.push_back({banked.data(), 4 * kBank});
        l.placements.push_back({0, 0, kFixed, 0x0000, 0});
        for (uint32_t b = 0; b < 4; ++b) l.placements.push_back({1, b * kBank, (b + 1) * kBank, 0x4000, b == 0});
        l.vectors = {0x0000, 0x0038, 0x0066};
        return l;
    }

    // Copies everything the program can see from another rig.
    void copy_from(const Rig& o) {
        fixed = o.fixed;
        banked = o.banked;
        ram = o.ram;
        bank = o.bank;
        z80_bus* keep = cpu.bus;
        static_cast<z80_regs&>(cpu) = o.cpu;
        cpu.bus = keep;
        map();
        bus.epoch = o.bus.epoch;
        log = o.log;
        in_count = o.in_count;
    }

    // The board's way of running a processor with the interpreter alone.
    void interpret(uint64_t target, bool io) {
        if (io) cpu.step();
        while (cpu.cycles < target && !cpu.next_is_io()) cpu.step();
    }

    std::string state() const {
        return regs_text(cpu) + " bank=" + std::to_string(bank) + " epoch=" + std::to_string(bus.epoch);
    }

    std::vector<uint8_t> fixed, banked, ram;
    uint8_t sink[256] = {};
    uint8_t bank = 0;
    z80::Bus bus{};
    z80::Cpu cpu{};
    std::string log;  // ports and callback writes, with the T-state count seen
    uint32_t in_count = 0;

private:
    uint8_t read_cb(uint16_t a) {
        log += "r" + std::to_string(a) + "@" + std::to_string(cpu.cycles) + ";";
        return ram[a - 0x8000u];
    }
    void write_cb(uint16_t a, uint8_t v) {
        log += "w" + std::to_string(a) + "=" + std::to_string(v) + "@" + std::to_string(cpu.cycles) + ";";
        if (a == kBankRegister) select_bank(v);
        else ram[a - 0x8000u] = v;
    }
    uint8_t in_cb(uint16_t port) {
        const uint8_t v = static_cast<uint8_t>((port * 31u + in_count++ * 17u) >> 1);
        log += "i" + std::to_string(port) + "=" + std::to_string(v) + "@" + std::to_string(cpu.cycles) + ";";
        return v;
    }
    void out_cb(uint16_t port, uint8_t v) {
        log += "o" + std::to_string(port) + "=" + std::to_string(v) + "@" + std::to_string(cpu.cycles) + ";";
    }
};

// Places bytes in the rig's address space (ROM and RAM alike).
inline void poke(Rig& rig, uint16_t at, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
        if (at < Rig::kFixed) rig.fixed[at] = b;
        else if (at < 0x8000) rig.banked[rig.bank * Rig::kBank + (at - 0x4000u)] = b;
        else rig.ram[at - 0x8000u] = b;
        at = static_cast<uint16_t>(at + 1);
    }
}

inline std::unique_ptr<Runtime> built_runtime(const Rig& rig, const std::string& entries = "") {
    auto rt = std::make_unique<Runtime>(rig.layout());
    std::string error;
    EXPECT_TRUE(rt->build(compiler(), entries, &error)) << error;
    return rt;
}

}  // namespace korvane::recomp::test
