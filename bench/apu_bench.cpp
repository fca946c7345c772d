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
using korvane::snes::Dsp;

constexpr uint64_t kFrameCycles = 17039;

// Reads a timer, walks a table, writes a DSP register, does word arithmetic.
const std::initializer_list<uint8_t> kBusyProgram = {
    0x8F, 0x20, 0xFA,  // MOV $FA,#$20
    0x8F, 0x01, 0xF1,  // MOV $F1,#$01
    0xCD, 0x00,        // outer: MOV X,#0
    0xE4, 0xFD,        // inner: MOV A,$FD
    0x60,              // CLRC
    0x95, 0x00, 0x30,  // ADC A,!$3000+X
    0xD5, 0x00, 0x31,  // MOV !$3100+X,A
    0x3D,              // INC X
    0x8F, 0x02, 0xF2,  // MOV $F2,#$02 (voice 0 pitch, low byte)
    0xC4, 0xF3,        // MOV $F3,A
    0xBA, 0x20,        // MOVW YA,$20
    0x3A, 0x20,        // INCW $20
    0x7A, 0x22,        // ADDW YA,$22
    0xDA, 0x22,        // MOVW $22,YA
    0xC8, 0x40,        // CMP X,#$40
    0xD0, 0xE5,        // BNE inner
    0x2F, 0xE1,        // BRA outer
};

void full_mix(Apu& apu) {
    korvane::snes::test::voices_playing(apu);
    Dsp& dsp = apu.dsp;
    dsp.write(Dsp::kPmon, 0xFE);
    dsp.write(Dsp::kNon, 0x80);
    dsp.write(Dsp::kEon, 0xFF);
    dsp.write(Dsp::kEsa, 0x80);
    dsp.write(Dsp::kEdl, 0x0F);
    dsp.write(Dsp::kEfb, 0x40);
    dsp.write(Dsp::kEvolL, 0x30);
    dsp.write(Dsp::kEvolR, 0x30);
    const uint8_t taps[8] = {0x40, 0x10, 0x08, 0x04, 0x04, 0x08, 0x10, 0x20};
    for (int k = 0; k < 8; ++k) dsp.write(static_cast<uint8_t>(k * 16 + Dsp::kFir), taps[k]);
    dsp.write(Dsp::kFlg, 0x10);  // echo writes on, noise rate 16
}

void run_frames(benchmark::State& state, bool busy) {
    auto apu = std::make_unique<Apu>();
    full_mix(*apu);
    if (busy) {
        korvane::snes::test::start_program(*apu, 0x0400, kBusyProgram);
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
