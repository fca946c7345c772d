// Rewind captures: compressing a save state every second frame and inflating
// one per frame while rewinding, for an arcade and a SNES-sized state.
// BM_RewindPush*: what the main thread pays for a capture (the hand-over to
// the compressing thread; read the CPU column, the main thread's own time: on
// one core the wall time may also hold the thread's work). BM_RewindCompress*:
// the whole compression, wherever it runs. BM_RewindPushFasterThanCompress*:
// twelve captures handed over twice as fast as the thread compresses them,
// the time of each push call. BM_RewindCapturePaced: the App's loop at 30
// passes a second, every second frame captured, with the pushes that waited.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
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

using Clock = std::chrono::steady_clock;

// What one push cost the calling thread: the wall time, its own processor
// time and whether it went to sleep (a voluntary switch: it waited for the
// compressing thread). On a loaded machine the wall time also holds the
// time the thread was merely preempted; a wait is told by the switch.
struct PushCost {
    timespec cpu{};
    long voluntary = 0;
    Clock::time_point wall;
    static PushCost now() {
        PushCost c;
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        c.voluntary = u.ru_nvcsw;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c.cpu);
        c.wall = Clock::now();
        return c;
    }
};

struct PushTimes {
    size_t pushes = 0;
    size_t waits = 0;
    size_t over = 0;  // wall time above 0.25 ms
    double max_ms = 0;
    double max_cpu_ms = 0;
    // Returns the push's wall time.
    Clock::duration add(const PushCost& a, const PushCost& b) {
        const Clock::duration wall = b.wall - a.wall;
        const double ms = std::chrono::duration<double, std::milli>(wall).count();
        const double cpu_ms = static_cast<double>(b.cpu.tv_sec - a.cpu.tv_sec) * 1e3 +
                              static_cast<double>(b.cpu.tv_nsec - a.cpu.tv_nsec) / 1e6;
        ++pushes;
        if (b.voluntary != a.voluntary) ++waits;
        if (ms > 0.25) ++over;
        max_ms = std::max(max_ms, ms);
        max_cpu_ms = std::max(max_cpu_ms, cpu_ms);
        return wall;
    }
    void report(benchmark::State& state, size_t kept) const {
        state.counters["captures"] = static_cast<double>(pushes);
        state.counters["waits"] = static_cast<double>(waits);
        state.counters["waits_per_1000"] = 1000.0 * static_cast<double>(waits) / static_cast<double>(pushes);
        state.counters["over_0.25ms"] = static_cast<double>(over);
        state.counters["max_push_ms"] = max_ms;
        state.counters["max_push_cpu_ms"] = max_cpu_ms;
        state.counters["dropped"] = static_cast<double>(pushes - kept);
    }
};

// Twelve captures, one every half compression: the thread falls behind by
// one capture every two. Each push is timed as the main thread sees it; the
// recorder has taken a few captures of that size before.
void faster_bench(benchmark::State& state, const std::vector<std::vector<uint8_t>>& captures) {
    RewindBuffer probe(kCapacity);
    const auto c0 = Clock::now();
    for (size_t i = 0; i < 8; ++i) probe.push(captures[i]);
    const Clock::duration gap = (Clock::now() - c0) / 16;
    RewindRecorder recorder(kCapacity);
    for (size_t i = 0; i < 16; ++i) {
        recorder.push(captures[i]);
        recorder.settled();
    }
    const size_t before = recorder.settled().entries.size();
    PushTimes times;
    size_t i = 16;
    Clock::time_point next = Clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        const PushCost a = PushCost::now();
        recorder.push(captures[i]);
        const Clock::duration d = times.add(a, PushCost::now());
        state.SetIterationTime(std::chrono::duration<double>(d).count());
        next = std::max(next + gap, a.wall);
        i = (i + 1) % captures.size();
    }
    times.report(state, recorder.settled().entries.size() - before);
    state.counters["gap_ms"] = std::chrono::duration<double, std::milli>(gap).count();
}

void BM_RewindPushFasterThanCompressArcade(benchmark::State& state) { faster_bench(state, arcade_set()); }
BENCHMARK(BM_RewindPushFasterThanCompressArcade)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RewindPushFasterThanCompressSnes(benchmark::State& state) { faster_bench(state, snes_scattered_set()); }
BENCHMARK(BM_RewindPushFasterThanCompressSnes)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ten seconds of the App's loop on the busy board: 30 passes a second, each
// running the frames due at 65.96 frames a second (two, now and then three)
// and capturing after every even frame, then idle until the next pass. The
// time is the pushes' own; load the other cores to see a starved thread.
void BM_RewindCapturePaced(benchmark::State& state) {
    using namespace std::chrono;
    leland::KorvaneMachine m(leland::test::busy_romset());
    RewindRecorder recorder(kCapacity);
    std::vector<uint8_t> scratch;
    PushTimes times;
    for (auto _ : state) {
        constexpr int kPasses = 300;
        const nanoseconds pass = nanoseconds(1'000'000'000) / 30;
        const auto start = Clock::now();
        double due = 0;
        Clock::duration pushing{};
        for (int p = 0; p < kPasses; ++p) {
            due += 65.96 / 30.0;
            for (; due >= 1.0; due -= 1.0) {
                m.run_frame(MachineInputs{});
                if (m.frame_number() % 2 != 0) continue;
                m.save_state(scratch);
                const PushCost a = PushCost::now();
                recorder.push(scratch);
                pushing += times.add(a, PushCost::now());
            }
            std::this_thread::sleep_until(start + pass * (p + 1));
        }
        state.SetIterationTime(duration<double>(pushing).count());
    }
    times.report(state, recorder.settled().entries.size());
}
BENCHMARK(BM_RewindCapturePaced)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RewindCompressArcade(benchmark::State& state) { compress_bench(state, arcade_set()); }
BENCHMARK(BM_RewindCompressArcade)->Unit(benchmark::kMillisecond);

void BM_RewindCompressSnes(benchmark::State& state) { compress_bench(state, snes_set()); }
BENCHMARK(BM_RewindCompressSnes)->Unit(benchmark::kMillisecond);

void BM_RewindCompressSnesScattered(benchmark::State& state) { compress_bench(state, snes_scattered_set()); }
BENCHMARK(BM_RewindCompressSnesScattered)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane
