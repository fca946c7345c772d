// Compiled Z80 code against the interpreter: the board on busy_romset and on a
// compute-heavy romset, the runtime alone in T-states per second, and the
// build time of both processors' runtimes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "recomp/runtime.h"
#include "recomp/tcc.h"
#include "tests/arcade/compute_romset.h"

namespace korvane::leland {
namespace {

// Compares compiled Z80 code with the interpreter at three levels: whole board frames, the master
// program alone on a flat bus, and the cost of building the runtimes. All of them share one
// compiler, while machines, buses and runtimes belong to a single run. A runtime is built from a
// code layout first, and only then attached to the machine or run directly.
recomp::Compiler& compiler() {
    // Created and loaded on the first call, inside whichever benchmark makes it; later calls get
    // the same object. It is never deleted, so it outlasts every runtime built with it.
    static recomp::Compiler* c = [] {
        auto* made = new recomp::Compiler;
        made->load("");
        return made;
    }();
    return *c;
}

Romset romset(int which) { return which == 0 ? test::busy_romset() : test::compute_romset(); }

struct Runtimes {
    std::unique_ptr<recomp::Runtime> master, slave;
    // Layout 0 is the master's and 1 the slave's. If the master fails, the slave is not built. The
    // error text stays local, so callers report the compiler's own.
    bool build(const KorvaneMachine& m) {
        master = std::make_unique<recomp::Runtime>(m.code_layout(0));
        slave = std::make_unique<recomp::Runtime>(m.code_layout(1));
        std::string error;
        return master->build(compiler(), "", &error) && slave->build(compiler(), "", &error);
    }
};

// range(0): 0 busy_romset, 1 compute romset; range(1): 1 with runtimes.
void BM_BoardFrames(benchmark::State& state) {
    KorvaneMachine m(romset(static_cast<int>(state.range(0))));
    Runtimes r;
    if (state.range(1)) {
        if (!r.build(m)) {
            state.SkipWithError(compiler().error.c_str());
            return;
        }
        // The machine gets plain pointers; r keeps ownership and must live as long as they are
        // set.
        m.master_runtime = r.master.get();
        m.slave_runtime = r.slave.get();
    }
    MachineInputs in;
    in.players[0].steer = 0.75f;
    in.players[0].gas = 200;
    std::vector<float> samples;
    // Ten frames run untimed, so start-up work stays out of the result.
    for (int f = 0; f < 10; ++f) m.run_frame(in);
    for (auto _ : state) {
        m.run_frame(in);
        samples.clear();
        m.drain_audio(samples);
        benchmark::DoNotOptimize(samples.data());
    }
    // r is destroyed before m, so the pointers are cleared first.
    m.master_runtime = m.slave_runtime = nullptr;
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BoardFrames)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"compute", "compiled"})->Unit(benchmark::kMillisecond);

// The compute romset's master program alone on a flat bus: ROM below 0x8000,
// RAM above, ports that do nothing. range(0): 1 with a runtime.
void BM_MasterAlone(benchmark::State& state) {
    const Romset rs = test::compute_romset();
    std::vector<uint8_t> rom(rs.region(Region::Master).begin(), rs.region(Region::Master).begin() + 0x8000);
    std::vector<uint8_t> ram(0x8000, 0);
    z80::Bus bus{};
    bus.map_read(0, 0x8000, rom.data());
    bus.map_read(0x8000, 0x8000, ram.data());
    bus.map_write(0x8000, 0x8000, ram.data());
    static uint8_t sink[256];
    // Pages are 256 bytes, so 0x80 of them cover the ROM below 0x8000. Writes there land in one
    // shared scratch page and leave the program unchanged.
    for (int p = 0; p < 0x80; ++p) bus.wr[p] = sink;
    bus.in = [](void*, uint16_t) -> uint8_t { return 0xFF; };
    bus.out = [](void*, uint16_t, uint8_t) {};
    z80::Cpu cpu{};
    cpu.bus = &bus;
    cpu.reset();
    recomp::CpuLayout layout;
    // The layout refers to the same bytes the bus reads, so rom must not be resized or freed while
    // rt is in use.
    layout.regions.push_back({rom.data(), 0x8000});
    layout.placements.push_back({0, 0, 0x8000, 0, 0});
    // The Z80's reset, mode 1 interrupt and NMI addresses.
    layout.vectors = {0x0000, 0x0038, 0x0066};
    recomp::Runtime rt(std::move(layout));
    std::string error;
    // rt exists in both modes but is built only for the compiled one.
    if (state.range(0) && !rt.build(compiler(), "", &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    constexpr uint64_t kSlice = 360;  // about one board line
    constexpr uint64_t kPerIteration = 1'000'000;
    uint64_t total = 0;
    for (auto _ : state) {
        const uint64_t end = cpu.cycles + kPerIteration;
        // Works in whole slices: if each ends exactly on its target, 2,778 slices of 360 make
        // 1,000,080 T-states.
        while (cpu.cycles < end) {
            const uint64_t target = cpu.cycles + kSlice;
            if (state.range(0)) {
                // This call may return short of the target, so the loop after it goes on with the
                // flag set until the clock gets there.
                rt.run(cpu, target, false);
                while (cpu.cycles < target) rt.run(cpu, target, true);
            } else {
                // Steps up to the next I/O instruction, then takes that one by itself. The second
                // check prevents an extra step when the target was reached first.
                while (cpu.cycles < target) {
                    while (cpu.cycles < target && !cpu.next_is_io()) cpu.step();
                    if (cpu.cycles < target) cpu.step();
                }
            }
        }
        total += kPerIteration;
    }
    state.counters["T-states/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MasterAlone)->Arg(0)->Arg(1)->ArgNames({"compiled"})->Unit(benchmark::kMillisecond);

// Code map, C text and compilation of both processors' runtimes.
void BM_BuildRuntimes(benchmark::State& state) {
    KorvaneMachine m(romset(static_cast<int>(state.range(0))));
    size_t instructions = 0;
    for (auto _ : state) {
        // Made anew in each pass, so destroying the runtimes is timed along with building them.
        Runtimes r;
        if (!r.build(m)) {
            state.SkipWithError(compiler().error.c_str());
            return;
        }
        instructions = r.master->code_map().instruction_count() + r.slave->code_map().instruction_count();
    }
    state.counters["instructions"] = static_cast<double>(instructions);
}
BENCHMARK(BM_BuildRuntimes)->Arg(0)->Arg(1)->ArgNames({"compute"})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane::leland
