// A Cpu on 1 MiB of flat RAM with recording bus callbacks, for driving the
// on-chip peripherals directly through their control-block registers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/i186.h"
#include "cpu/i186_periph.h"

namespace korvane::i186::test {

// Holds one output-pin report from the CPU. The time is cpu.now() read inside the callback, so it
// shows the moment the CPU claims for the event, not when the test looked.
struct TmroutCall {
    int timer;
    int level;
    uint64_t time;
    bool operator==(const TmroutCall&) const = default;
};

struct ChipSelectCall {
    int reg;
    uint16_t value;
    bool operator==(const ChipSelectCall&) const = default;
};

// Both directions share this type. A read stores 0 in value, since the handler logs the access and
// takes its answer from port_value.
struct PortAccess {
    uint16_t port;
    uint16_t value;
    uint16_t mask;
    bool operator==(const PortAccess&) const = default;
};

// Control-block offsets.
inline constexpr int kEoi = 0x22;
inline constexpr int kPoll = 0x24;
inline constexpr int kPollStatus = 0x26;
inline constexpr int kMask = 0x28;
inline constexpr int kPriorityMask = 0x2A;
inline constexpr int kInService = 0x2C;
inline constexpr int kRequest = 0x2E;
inline constexpr int kIntStatus = 0x30;
inline constexpr int kTimerCtl = 0x32;
inline constexpr int kDma0Ctl = 0x34;
inline constexpr int kDma1Ctl = 0x36;
inline constexpr int kInt0Ctl = 0x38;
inline constexpr int kInt1Ctl = 0x3A;
inline constexpr int kInt2Ctl = 0x3C;
inline constexpr int kInt3Ctl = 0x3E;
inline constexpr int kRelocation = 0xFE;

// Each timer's registers sit 8 bytes apart and each DMA channel's 16 apart: timer_mode(1) is 0x5E
// and dma_reg(1, 0xA) is 0xDA.
inline constexpr int timer_count(int t) { return 0x50 + 8 * t; }
inline constexpr int timer_max_a(int t) { return 0x52 + 8 * t; }
inline constexpr int timer_max_b(int t) { return 0x54 + 8 * t; }
inline constexpr int timer_mode(int t) { return 0x56 + 8 * t; }
inline constexpr int dma_reg(int ch, int reg) { return 0xC0 + 0x10 * ch + reg; }

class PeriphTest : public ::testing::Test {
protected:
    // The callbacks capture nothing and find the fixture through ctx. The bus also keeps raw
    // pointers into ram, so ram must not be resized after this.
    PeriphTest() : ram(1u << 20) {
        bus.ctx = this;
        bus.map_read(0, 1u << 20, ram.data());
        bus.map_write(0, 1u << 20, ram.data());
        bus.tmrout = [](void* ctx, int timer, int level) {
            auto* self = static_cast<PeriphTest*>(ctx);
            self->tmrout_calls.push_back({timer, level, self->cpu.now()});
        };
        bus.chip_select = [](void* ctx, int reg, uint16_t value) {
            static_cast<PeriphTest*>(ctx)->chip_calls.push_back({reg, value});
        };
        // Only the byte lanes selected by mask come back, so a low-byte read of port_value 0x1234
        // gives 0x0034.
        bus.in16 = [](void* ctx, uint16_t port, uint16_t mask) -> uint16_t {
            auto* self = static_cast<PeriphTest*>(ctx);
            self->port_reads.push_back({port, 0, mask});
            return static_cast<uint16_t>(self->port_value & mask);
        };
        bus.out16 = [](void* ctx, uint16_t port, uint16_t value, uint16_t mask) {
            static_cast<PeriphTest*>(ctx)->port_writes.push_back({port, value, mask});
        };
        cpu.bus = &bus;
    }

    // Control-block access by byte offset, as the CPU makes it.
    void w(int offset, uint16_t value) { cpu.internal_port_w(offset >> 1, value); }
    // Registers are numbered by word, hence the shift: offset 0x22 is register 0x11. A mask of
    // 0x00FF or 0xFF00 reads a single byte lane.
    uint16_t r(int offset, uint16_t mask = 0xFFFF) { return cpu.internal_port_r(offset >> 1, mask); }

    // Moves the CPU clock (as if instructions ran) and services due timers.
    void run_to(uint64_t time) {
        // The clock is set outright and no instruction executes, so only timer service can change
        // state here.
        cpu.cycles = time;
        cpu.process_timers();
    }

    // This is the request line as the CPU core sees it, which can differ from cpu.intr_out in
    // slave mode.
    bool intr() const { return (cpu.irq_lines & 1) != 0; }

    // A DMA channel's 20-bit pointers and transfer count; the control word is written apart.
    void program_dma(int ch, uint32_t source, uint32_t dest, uint16_t count) {
        // Each pointer is split into a low word and the bits above it: 0x12345 becomes 0x2345 and
        // 0x1. The control word can start the channel, so callers write it after these.
        w(dma_reg(ch, 0), static_cast<uint16_t>(source));
        w(dma_reg(ch, 2), static_cast<uint16_t>(source >> 16));
        w(dma_reg(ch, 4), static_cast<uint16_t>(dest));
        w(dma_reg(ch, 6), static_cast<uint16_t>(dest >> 16));
        w(dma_reg(ch, 8), count);
    }

    // Declared ahead of bus and cpu, so the memory and the bus are destroyed only after the Cpu
    // that points to them.
    std::vector<uint8_t> ram;
    Bus bus;
    Cpu cpu;
    std::vector<TmroutCall> tmrout_calls;
    std::vector<ChipSelectCall> chip_calls;
    std::vector<PortAccess> port_reads;
    std::vector<PortAccess> port_writes;
    uint16_t port_value = 0;
};

}  // namespace korvane::i186::test
