// Cost of one emulated frame of the sound board: two DMA channels paced by
// the first 8254 feed DACs 0 and 1 (about 20 kHz and 16 kHz) while the
// 80186 waits in its idle loop (HLT, or a busy loop of plain instructions).
#include <benchmark/benchmark.h>

#include <vector>

#include "arcade/leland_sound.h"
#include "audio/mixer.h"
#include "cpu/i186.h"
#include "tests/arcade/sound_rom.h"

namespace {

using korvane::audio::Mixer;
using korvane::leland::LelandSoundBoard;

using Rom = korvane::leland::test::SoundRom;

Rom stream_program(bool busy) {
    Rom r;
    r.org(0xFFFF0).put({0xEA, 0x00, 0x01, 0x00, 0xF0});
    r.org(0xF0100).put({
        0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x40, 0x8E, 0xD8,
        0xBA, 0xA4, 0xFF, 0xB8, 0x38, 0x02, 0xEF,  // PACS: window at I/O 0x2000
        0xBA, 0xA8, 0xFF, 0xB8, 0x38, 0x80, 0xEF,  // MPCS: I/O space
        0xBA, 0x06, 0x21, 0xB0, 0x34, 0xEE,        // counter 0: mode 2, count 200
        0xBA, 0x00, 0x21, 0xB0, 200, 0xEE, 0xB0, 0x00, 0xEE,
        0xBA, 0x06, 0x21, 0xB0, 0x74, 0xEE,        // counter 1: mode 2, count 250
        0xBA, 0x02, 0x21, 0xB0, 250, 0xEE, 0xB0, 0x00, 0xEE,
        0xBA, 0x80, 0x00, 0xB8, 0x80, 0x80, 0xEF,  // DAC 0 volume (channel 0 port)
        0xBA, 0xC2, 0x00, 0xB8, 0x80, 0x80, 0xEF,  // DAC 1 volume (channel 1 port)
        // DMA 0: ROM 20000.. -> port 0x80; DMA 1: ROM 40000.. -> port 0xC2.
        0xBA, 0xC0, 0xFF, 0x31, 0xC0, 0xEF, 0xBA, 0xC2, 0xFF, 0xB8, 0x02, 0x00, 0xEF,
        0xBA, 0xC4, 0xFF, 0xB8, 0x80, 0x00, 0xEF, 0xBA, 0xC6, 0xFF, 0x31, 0xC0, 0xEF,
        0xBA, 0xC8, 0xFF, 0xB8, 0xFF, 0xFF, 0xEF,
        0xBA, 0xCA, 0xFF, 0xB8, 0x86, 0x14, 0xEF,  // memory source, increment, no TC, sync, start
        0xBA, 0xD0, 0xFF, 0x31, 0xC0, 0xEF, 0xBA, 0xD2, 0xFF, 0xB8, 0x04, 0x00, 0xEF,
        0xBA, 0xD4, 0xFF, 0xB8, 0xC2, 0x00, 0xEF, 0xBA, 0xD6, 0xFF, 0x31, 0xC0, 0xEF,
        0xBA, 0xD8, 0xFF, 0xB8, 0xFF, 0xFF, 0xEF,
        0xBA, 0xDA, 0xFF, 0xB8, 0x86, 0x14, 0xEF,
    });
    if (busy)
        r.put({0x40, 0x4B, 0x01, 0xC1, 0xEB, 0xFA});  // inc ax; dec bx; add cx,ax; jmp back
    else
        r.put({0xF4, 0xEB, 0xFD});  // hlt; jmp back
    for (uint32_t i = 0x20000; i < 0x60000; ++i) r.bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return r;
}

void run_frames(benchmark::State& state, bool busy) {
    const Rom rom = stream_program(busy);
    Mixer mixer;
    LelandSoundBoard board(rom.bytes, &mixer);
    uint64_t time = 0, remainder = 0;
    std::vector<float> out;
    out.reserve(2048);
    auto frame = [&] {
        for (int line = 0; line < 256; ++line) {
            remainder += 848ull * 6000000;
            time += remainder / 14318181;
            remainder %= 14318181;
            board.run_until(time);  // the machine catches up at every line end
        }
        mixer.advance_to(time * 4);
        out.clear();
        mixer.drain(out);
    };
    for (int i = 0; i < 10; ++i) frame();  // past the program's set-up
    uint64_t frames = 0, transfers = 0;
    for (auto _ : state) {
        const uint16_t before0 = board.cpu->dma[0].count, before1 = board.cpu->dma[1].count;
        frame();
        transfers += static_cast<uint16_t>(before0 - board.cpu->dma[0].count);
        transfers += static_cast<uint16_t>(before1 - board.cpu->dma[1].count);
        ++frames;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["samples/frame"] = static_cast<double>(out.size());
    state.counters["dac_transfers/frame"] = static_cast<double>(transfers) / static_cast<double>(frames);
}

void BM_SoundBoardFrameIdle(benchmark::State& state) { run_frames(state, false); }
void BM_SoundBoardFrameBusy(benchmark::State& state) { run_frames(state, true); }

BENCHMARK(BM_SoundBoardFrameIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoundBoardFrameBusy)->Unit(benchmark::kMicrosecond);

}  // namespace
