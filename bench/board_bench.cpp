// The whole arcade board headless: both Z80s, the 80186 and the DACs busy.
#include <benchmark/benchmark.h>

#include "tests/arcade/board_fixture.h"
#include "tools/fixture/game_fixture.h"

namespace korvane::leland {
namespace {

// Ten untimed frames come first. Each timed pass then covers one frame and the draining of its
// sound; clearing samples keeps the vector's memory, so it need not be allocated anew on every
// pass.
void frame_bench(benchmark::State& state, const Romset& romset) {
    KorvaneMachine m(romset);
    MachineInputs in;
    in.players[0].steer = 0.75f;
    in.players[0].gas = 200;
    std::vector<float> samples;
    for (int f = 0; f < 10; ++f) m.run_frame(in);
    for (auto _ : state) {
        m.run_frame(in);
        samples.clear();
        m.drain_audio(samples);
        benchmark::DoNotOptimize(samples.data());
    }
    // kIsRate divides the count by the measured time: 2 ms a frame shows as 500.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_BoardFrame(benchmark::State& state) { frame_bench(state, test::busy_romset()); }
BENCHMARK(BM_BoardFrame)->Unit(benchmark::kMillisecond);

// The player's own tests' romset: its sound program writes whole words to a DAC.
void BM_BoardFrameFixture(benchmark::State& state) { frame_bench(state, fixture::fixture_regions()); }
BENCHMARK(BM_BoardFrameFixture)->Unit(benchmark::kMillisecond);

// Unlike frame_bench, this runs with neutral inputs, no untimed frames and no audio drain, so its
// difference from BM_BoardFrame is not the cost of recording alone.
void BM_BoardFrameRecordingTiles(benchmark::State& state) {
    KorvaneMachine m(test::busy_romset());
    m.record_tiles(true);
    for (auto _ : state) m.run_frame(MachineInputs{});
}
BENCHMARK(BM_BoardFrameRecordingTiles)->Unit(benchmark::kMillisecond);

void BM_BoardSaveLoad(benchmark::State& state) {
    KorvaneMachine m(test::busy_romset());
    for (int f = 0; f < 10; ++f) m.run_frame(MachineInputs{});
    std::vector<uint8_t> bytes;
    // No frame runs between passes, so each saves and reloads the state after frame 10, using the
    // same buffer.
    for (auto _ : state) {
        m.save_state(bytes);
        if (!m.load_state(bytes.data(), bytes.size())) state.SkipWithError("load_state refused its own state");
    }
}
BENCHMARK(BM_BoardSaveLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane::leland
