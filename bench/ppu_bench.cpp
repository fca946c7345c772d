// One SNES picture of 224 lines in mode 1: three backgrounds (BG1 with 16x16
// tiles), 128 sprites with 32 on some lines, both windows and colour math
// with the sub screen; with and without tile recording.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "machine/pixel_tiles.h"
#include "snes/ppu.h"

namespace {

using korvane::snes::Ppu;

void reg2(Ppu& p, int r, int v) {
    p.write(static_cast<uint8_t>(r), static_cast<uint8_t>(v));
    p.write(static_cast<uint8_t>(r), static_cast<uint8_t>(v >> 8));
}

std::unique_ptr<Ppu> busy_mode1() {
    auto p = std::make_unique<Ppu>();
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // Characters: BG1 and BG2 4 bpp at $0000 and $2000 words, BG3 2 bpp at
    // $4000, sprites at $6000; mostly opaque.
    for (unsigned w = 0; w < 0x8000; ++w) p->vram[w] = static_cast<uint16_t>(next() | 0x0101);
    // Maps at $5000, $5800 (64 wide) and $7000 words: varied tiles, palettes, flips, priorities.
    for (unsigned i = 0; i < 1024; ++i) p->vram[0x5000 + i] = static_cast<uint16_t>(next() & 0xFFFF);
    for (unsigned i = 0; i < 2048; ++i) p->vram[0x5800 + i] = static_cast<uint16_t>(next() & 0xFFFF);
    for (unsigned i = 0; i < 1024; ++i) p->vram[0x7000 + i] = static_cast<uint16_t>(next() & 0xDFFF);
    for (unsigned i = 0; i < 512; i += 2) {
        p->cgram[i] = static_cast<uint8_t>(next());
        p->cgram[i + 1] = static_cast<uint8_t>(next() & 0x7F);
    }
    // 32 sprites of 16x16 on lines 100-115, the other 96 scattered.
    for (int s = 0; s < 128; ++s) {
        uint8_t* e = &p->oam[4 * s];
        const bool row = s < 32;
        e[0] = static_cast<uint8_t>(row ? s * 8 : next());
        e[1] = static_cast<uint8_t>(row ? 99 : next() % 224);
        e[2] = static_cast<uint8_t>(next());
        e[3] = static_cast<uint8_t>(next());
        const unsigned large = row ? 1 : (next() & 1);
        p->oam[512 + s / 4] = static_cast<uint8_t>(p->oam[512 + s / 4] | (large << (2 * (s % 4) + 1)));
    }
    p->write(0x00, 0x0F);
    p->write(0x01, 0x03);   // sprites at $6000, 8x8 and 16x16
    p->write(0x05, 0x11);   // mode 1, BG1 16x16
    p->write(0x07, 0x50);
    p->write(0x08, 0x59);   // 64 wide
    p->write(0x09, 0x70);
    p->write(0x0B, 0x20);
    p->write(0x0C, 0x04);
    reg2(*p, 0x0D, 37);
    reg2(*p, 0x0E, 11);
    reg2(*p, 0x0F, 300);
    reg2(*p, 0x10, 900);
    reg2(*p, 0x11, 5);
    reg2(*p, 0x12, 0);
    p->write(0x23, 0x82);   // BG1 window 1, BG2 window 2
    p->write(0x25, 0xA0);   // colour window: both
    p->write(0x26, 30);
    p->write(0x27, 140);
    p->write(0x28, 100);
    p->write(0x29, 220);
    p->write(0x2B, 0x04);   // colour window logic AND
    p->write(0x2C, 0x13);   // main: BG1, BG2, sprites
    p->write(0x2D, 0x04);   // sub: BG3
    p->write(0x2E, 0x03);
    p->write(0x30, 0x12);   // math inside the colour window, with the sub screen
    p->write(0x31, 0x53);   // half add on BG1, BG2 and sprites
    p->write(0x32, 0xE4);
    return p;
}

void run(benchmark::State& state, bool record) {
    auto p = busy_mode1();
    p->record_tiles = record;
    for (auto _ : state) {
        for (int line = 1; line <= Ppu::kHeight; ++line) p->render_line(line);
        benchmark::DoNotOptimize(p->frame[100][100]);
    }
    if (record && p->published) state.counters["records"] = static_cast<double>(p->published->tiles.size());
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

void PpuFrame(benchmark::State& state) { run(state, false); }
void PpuFrameRecording(benchmark::State& state) { run(state, true); }

BENCHMARK(PpuFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(PpuFrameRecording)->Unit(benchmark::kMicrosecond);

}  // namespace
