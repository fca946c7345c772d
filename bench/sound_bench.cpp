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

using korvane::leland::test::stream_program;

void run_frames(benchmark::State& state, bool busy) {
    const auto rom = stream_program(busy);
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
