// Rewind captures: compressing a save state every second frame and inflating
// one per frame while rewinding, for an arcade and a SNES-sized state.
// BM_RewindPush*: what the main thread pays for a capture (the hand-over to
// the compressing thread; read the CPU column, the main thread's own time: on
// one core the wall time may also hold the thread's work). BM_RewindCompress*:
// the whole compression, wherever it runs.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "config/rewind.h"
#include "config/rewind_recorder.h"
#include "tests/arcade/board_fixture.h"

namespace korvane {
namespace {

constexpr size_t kSnesStateBytes = 493980;
constexpr uint64_t kCapacity = 600;

// The busy test board after `frames` frames; its state changes every frame.
std::vector<uint8_t> arcade_state(leland::KorvaneMachine& m, int frames) {
    for (int f = 0; f < frames; ++f) m.run_frame(MachineInputs{});
    std::vector<uint8_t> bytes;
    m.save_state(bytes);
    return bytes;
}

// A SNES-sized state, zero but for a tenth of random bytes: one block of them,
// or (the compressor's worst case) scattered one by one over the whole state.
std::vector<uint8_t> snes_state(uint32_t seed, bool scattered) {
    std::vector<uint8_t> s(kSnesStateBytes, 0);
    std::mt19937 rng(seed);
    if (scattered) {
        for (size_t i = 0; i < s.size(); ++i)
            if (rng() % 10 == 0) s[i] = static_cast<uint8_t>(rng());
    } else {
        const size_t start = s.size() / 5;
        for (size_t i = 0; i < s.size() / 10; ++i) s[start + i] = static_cast<uint8_t>(rng());
    }
    return s;
}

// Memory held after n captures of distinct states, against 600 worst cases.
void memory_counters(benchmark::State& state, const std::vector<std::vector<uint8_t>>& captures,
                     size_t ten_seconds) {
    RewindBuffer rb(kCapacity);
    double at_ten = 0;
    for (size_t i = 0; i < captures.size(); ++i) {
        rb.push(captures[i]);
        if (i + 1 == ten_seconds) at_ten = static_cast<double>(rb.total_bytes);
    }
    state.counters["state_bytes"] = static_cast<double>(captures[0].size());
    state.counters["MiB_10s"] = at_ten / (1 << 20);
    state.counters["MiB_600"] = static_cast<double>(rb.total_bytes) / (1 << 20);
    state.counters["MiB_600_bound"] =
        600.0 * compressBound(static_cast<uLong>(captures[0].size())) / (1 << 20);
}

std::vector<std::vector<uint8_t>> arcade_captures(size_t count) {
    leland::KorvaneMachine m(leland::test::busy_romset());
    std::vector<std::vector<uint8_t>> captures;
    arcade_state(m, 10);
    for (size_t i = 0; i < count; ++i) captures.push_back(arcade_state(m, 2));
    return captures;
}

std::vector<std::vector<uint8_t>> snes_captures(size_t count, bool scattered) {
    std::vector<std::vector<uint8_t>> captures;
    for (size_t i = 0; i < count; ++i)
        captures.push_back(snes_state(static_cast<uint32_t>(i), scattered));
    return captures;
}

// One capture every second frame: the thread is done with each before the
// next (a capture takes a few milliseconds, two frames over 30), so the wait
// for it stays out of the timing. A fixed count of captures, one round of
// the set: the untimed waits would otherwise stretch a run to minutes.
void push_bench(benchmark::State& state, const std::vector<std::vector<uint8_t>>& captures) {
    RewindRecorder recorder(kCapacity);
    for (const auto& c : captures) recorder.push(c);  // full: every push also drops the oldest
    recorder.settled();
    size_t i = 0;
    for (auto _ : state) {
        recorder.push(captures[i]);
        i = (i + 1) % captures.size();
        state.PauseTiming();
        recorder.settled();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(recorder.settled().total_bytes);
}

void compress_bench(benchmark::State& state, const std::vector<std::vector<uint8_t>>& captures) {
    RewindBuffer rb(kCapacity);
    for (const auto& c : captures) rb.push(c);  // full: every push also drops the oldest
    size_t i = 0;
    for (auto _ : state) {
        rb.push(captures[i]);
        i = (i + 1) % captures.size();
    }
    benchmark::DoNotOptimize(rb.total_bytes);
}

void pop_bench(benchmark::State& state, const std::vector<std::vector<uint8_t>>& captures) {
    RewindBuffer rb(kCapacity);
    std::vector<RewindBuffer::Entry> entries;
    for (const auto& c : captures) {
        rb.push(c);
        entries.push_back(rb.entries.back());
    }
    rb.clear();
    std::vector<uint8_t> out;
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rb.entries.push_back(entries[i]);
        rb.total_bytes += entries[i].data.size();
        i = (i + 1) % entries.size();
        state.ResumeTiming();
        if (!rb.pop(out)) state.SkipWithError("pop failed");
    }
    benchmark::DoNotOptimize(out.data());
}

const std::vector<std::vector<uint8_t>>& arcade_set() {
    static const auto set = arcade_captures(kCapacity);
    return set;
}
const std::vector<std::vector<uint8_t>>& snes_set() {
    static const auto set = snes_captures(kCapacity, false);
    return set;
}
const std::vector<std::vector<uint8_t>>& snes_scattered_set() {
    static const auto set = snes_captures(kCapacity, true);
    return set;
}

void BM_RewindPushArcade(benchmark::State& state) {
    push_bench(state, arcade_set());
    // A capture every second frame at 65.96 frames per second: 330 in 10 s.
    memory_counters(state, arcade_set(), 330);
}
BENCHMARK(BM_RewindPushArcade)->Iterations(kCapacity)->Unit(benchmark::kMillisecond);

void BM_RewindPopArcade(benchmark::State& state) { pop_bench(state, arcade_set()); }
BENCHMARK(BM_RewindPopArcade)->Unit(benchmark::kMillisecond);

void BM_RewindPushSnes(benchmark::State& state) {
    push_bench(state, snes_set());
    // At 60.1 frames per second: 300 in 10 s.
    memory_counters(state, snes_set(), 300);
}
BENCHMARK(BM_RewindPushSnes)->Iterations(kCapacity)->Unit(benchmark::kMillisecond);

void BM_RewindPopSnes(benchmark::State& state) { pop_bench(state, snes_set()); }
BENCHMARK(BM_RewindPopSnes)->Unit(benchmark::kMillisecond);

void BM_RewindPushSnesScattered(benchmark::State& state) {
    push_bench(state, snes_scattered_set());
    memory_counters(state, snes_scattered_set(), 300);
}
BENCHMARK(BM_RewindPushSnesScattered)->Iterations(kCapacity)->Unit(benchmark::kMillisecond);

void BM_RewindPopSnesScattered(benchmark::State& state) { pop_bench(state, snes_scattered_set()); }
BENCHMARK(BM_RewindPopSnesScattered)->Unit(benchmark::kMillisecond);

void BM_RewindCompressArcade(benchmark::State& state) { compress_bench(state, arcade_set()); }
BENCHMARK(BM_RewindCompressArcade)->Unit(benchmark::kMillisecond);

void BM_RewindCompressSnes(benchmark::State& state) { compress_bench(state, snes_set()); }
BENCHMARK(BM_RewindCompressSnes)->Unit(benchmark::kMillisecond);

void BM_RewindCompressSnesScattered(benchmark::State& state) { compress_bench(state, snes_scattered_set()); }
BENCHMARK(BM_RewindCompressSnesScattered)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane
