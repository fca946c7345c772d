// Emulated 80186 clocks per second on a fixed instruction mix, with timer 0
// interrupting every 1000 clocks and DMA channel 0 feeding an output port
// whenever the owner raises its request (every 500 clocks), as the sound
// board's timers do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cpu/i186.h"
#include "cpu/i186_periph.h"

namespace {

using korvane::i186::Bus;
using korvane::i186::Cpu;
namespace i186 = korvane::i186;

// Loop of loads, stores, ALU, shifts, stack, LOOP, CALL/RET and REP STOSW.
constexpr uint8_t kProgram[] = {
    0xB9, 0x14, 0x00,  // 0100 mov cx, 20
    0x8B, 0x04,        // 0103 mov ax, [si]
    0x01, 0xD8,        // 0105 add ax, bx
    0x89, 0x05,        // 0107 mov [di], ax
    0x46,              // 0109 inc si
    0x47,              // 010A inc di
    0xD1, 0xE0,        // 010B shl ax, 1
    0x31, 0xC3,        // 010D xor bx, ax
    0x50,              // 010F push ax
    0x5A,              // 0110 pop dx
    0xE2, 0xF0,        // 0111 loop 0103
    0xE8, 0x07, 0x00,  // 0113 call 011D
    0xB9, 0x08, 0x00,  // 0116 mov cx, 8
    0xF3, 0xAB,        // 0119 rep stosw
    0xEB, 0xE3,        // 011B jmp 0100
    0x8A, 0x00,        // 011D mov al, [bx+si]
    0xC3,              // 011F ret
};

// Timer handler: save, non-specific EOI, restore, IRET.
constexpr uint8_t kHandler[] = {0x50, 0x52, 0xBA, 0x22, 0xFF, 0xB8, 0x00, 0x80, 0xEF, 0x5A, 0x58, 0xCF};

struct Board {
    std::vector<uint8_t> ram = std::vector<uint8_t>(1u << 20);
    Bus bus;
    Cpu cpu;
    uint64_t port_writes = 0;
    uint64_t timer_events = 0;

    Board() {
        std::copy(std::begin(kProgram), std::end(kProgram), ram.begin() + 0x100);
        std::copy(std::begin(kHandler), std::end(kHandler), ram.begin() + 0x200);
        ram[8 * 4] = 0x00;  // vector 8 -> 0000:0200
        ram[8 * 4 + 1] = 0x02;
        bus.ctx = this;
        bus.map_read(0, 1u << 20, ram.data());
        bus.map_write(0, 1u << 20, ram.data());
        // The output port drops the request, as the sound board's DACs do.
        bus.out16 = [](void* ctx, uint16_t, uint16_t, uint16_t) {
            auto* self = static_cast<Board*>(ctx);
            self->cpu.dma[0].drq = 0;
            ++self->port_writes;
        };
        bus.tmrout = [](void* ctx, int, int) { ++static_cast<Board*>(ctx)->timer_events; };
        cpu.bus = &bus;
        cpu.reset();
        cpu.sregs[i186::kCS] = 0;
        cpu.ip = 0x100;
        cpu.sregs[i186::kSS] = 0;
        cpu.regs[i186::kSP] = 0x8000;
        cpu.sregs[i186::kDS] = 0x1000;
        cpu.sregs[i186::kES] = 0x2000;
        cpu.int_flag = 1;

        auto w = [this](int offset, uint16_t value) { cpu.internal_port_w(offset >> 1, value); };
        w(0x32, 0);    // timer interrupt unmasked
        w(0x52, 250);  // 1000 clocks
        w(0x56, i186::kTimerEn | i186::kTimerInh | i186::kTimerInt | i186::kTimerCont);
        w(0xC0, 0x0000);  // DMA 0: memory 0x30000 upward to port 0x80, bytes
        w(0xC2, 0x0003);
        w(0xC4, 0x0080);
        w(0xC6, 0x0000);
        w(0xC8, 0x1000);
        w(0xCA, i186::kDmaChg | i186::kDmaStart | i186::kDmaSrcMem | i186::kDmaSrcInc | 0x0040);
    }

    // The owner's loop: stop at each request edge of its own timer.
    void run(uint64_t clocks, uint64_t& next_drq) {
        uint64_t goal = cpu.cycles + clocks;
        while (cpu.cycles < goal) {
            uint64_t stop = std::min(goal, next_drq);
            cpu.target = stop;
            while (cpu.cycles < stop) cpu.step();
            if (cpu.cycles >= next_drq) {
                cpu.dma[0].drq = 1;
                next_drq += 500;
            }
        }
    }
};

void BM_I186InstructionMix(benchmark::State& state) {
    Board board;
    uint64_t next_drq = 500;
    uint64_t start = board.cpu.cycles;
    for (auto _ : state) {
        board.run(1'000'000, next_drq);
    }
    uint64_t clocks = board.cpu.cycles - start;
    state.counters["clocks/s"] = benchmark::Counter(static_cast<double>(clocks), benchmark::Counter::kIsRate);
    state.counters["dma_per_kclk"] = static_cast<double>(board.port_writes) * 1000.0 / static_cast<double>(clocks);
    state.counters["timer_per_kclk"] =
        static_cast<double>(board.timer_events) * 1000.0 / static_cast<double>(clocks);
}
BENCHMARK(BM_I186InstructionMix)->Unit(benchmark::kMillisecond);

}  // namespace
