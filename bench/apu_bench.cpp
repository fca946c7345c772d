// Cost of the SNES sound unit: one emulated frame (17,039 SPC700 cycles,
// 532 samples) with a busy sound program over eight looped voices with
// ADSR, pitch modulation, noise on one voice and a full echo; and the
// SPC700 alone over flat RAM.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cpu/spc700.h"
#include "snes/apu.h"
#include "tests/snes/apu_fixture.h"

namespace {

using korvane::snes::Apu;
using korvane::snes::test::kBusyProgram;

constexpr uint64_t kFrameCycles = 17039;

void run_frames(benchmark::State& state, bool busy) {
    auto apu = std::make_unique<Apu>();
    korvane::snes::test::full_mix(*apu);
    if (busy) {
        korvane::snes::test::start_program(*apu, 0x0400, kBusyProgram, sizeof kBusyProgram);
    } else {
        korvane::snes::test::start_program(*apu, 0x0400, {0xEF});
    }
    std::vector<int16_t> out;
    out.reserve(4096);
    uint64_t target = 0;
    // Warm up: voices keyed on and the echo buffer filled once.
    for (int i = 0; i < 60; ++i) {
        target += kFrameCycles;
        apu->run_until(target);
        out.clear();
        apu->drain(out);
    }
    for (auto _ : state) {
        target += kFrameCycles;
        apu->run_until(target);
        out.clear();
        apu->drain(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["samples/frame"] = static_cast<double>(out.size() / 2);
}

void ApuFrame(benchmark::State& state) { run_frames(state, true); }
void ApuFrameSleeping(benchmark::State& state) { run_frames(state, false); }

struct FlatRam {
    uint8_t ram[0x10000] = {};
    static uint8_t read(void* ctx, uint16_t a) { return static_cast<FlatRam*>(ctx)->ram[a]; }
    static void write(void* ctx, uint16_t a, uint8_t v) { static_cast<FlatRam*>(ctx)->ram[a] = v; }
};

void Spc700Cycles(benchmark::State& state) {
    auto mem = std::make_unique<FlatRam>();
    uint16_t at = 0x0400;
    for (uint8_t b : kBusyProgram) mem->ram[at++] = b;
    korvane::spc700::Bus bus{mem.get(), FlatRam::read, FlatRam::write};
    korvane::spc700::Cpu cpu;
    cpu.bus = &bus;
    cpu.sp = 0xEF;
    cpu.psw = 0x02;
    cpu.pc = 0x0400;
    int64_t cycles = 0;
    for (auto _ : state) {
        int64_t n = 0;
        while (n < static_cast<int64_t>(kFrameCycles)) n += cpu.step();
        cycles += n;
    }
    state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(ApuFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(ApuFrameSleeping)->Unit(benchmark::kMicrosecond);
BENCHMARK(Spc700Cycles)->Unit(benchmark::kMicrosecond);
