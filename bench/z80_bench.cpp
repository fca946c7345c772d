// Interpreter speed over the first 200 million T-states of zexdoc.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tests/cpu/z80_zex.h"

namespace {

constexpr uint64_t kWorkload = 200'000'000;

void BM_Z80Zexdoc(benchmark::State& state) {
    const std::string path = std::string(KORVANE_TESTDATA) + "/zex/zexdoc.com";
    auto machine = std::make_unique<korvane::z80::testing::ZexMachine>();
    uint64_t total = 0;
    for (auto _ : state) {
        // Loading happens off the clock, so the timed part of an iteration is the run alone.
        state.PauseTiming();
        if (!machine->load(path, false)) {
            state.SkipWithError("zexdoc.com not found");
            // SkipWithError only records the error, so the loop has to be left by hand.
            break;
        }
        state.ResumeTiming();
        machine->run(kWorkload);
        // The CPU's own cycle count feeds the rate, not kWorkload.
        total += machine->cpu().cycles;
    }
    state.counters["T-states/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Z80Zexdoc)->Unit(benchmark::kMillisecond);

}  // namespace
