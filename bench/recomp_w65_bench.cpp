// Compiled 65C816 code against the interpreter: SNES machine frames on the
// busy cartridge and on a random LoROM program with NMI and timer IRQ, the
// runtime alone in instructions per second over a flat bus, and build times.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "recomp/tcc.h"
#include "recomp/w65816_runtime.h"
#include "snes/snes.h"
#include "snes/snes_machine.h"
#include "tests/recomp/w65_program.h"

namespace korvane {
namespace {

using recomp::w65::Runtime;

// What the player builds: compiled code that keeps the bus's time itself.
constexpr recomp::w65::Time kTime = recomp::w65::Time::batched;

recomp::Compiler& compiler() {
    static recomp::Compiler* c = [] {
        auto* made = new recomp::Compiler;
        made->load("");
        return made;
    }();
    return *c;
}

std::vector<uint8_t> busy_image() {
    std::ifstream in(std::string(KORVANE_SNES_ROMS) + "/busy.sfc", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A seed whose program stays busy (no WAI in its main path).
std::vector<uint8_t> program_image() {
    recomp::w65::test::ProgramWriter writer(2, true);
    writer.write();
    return writer.rom;
}

void load_ram_routine(snes::Snes& s) {
    const uint8_t ram_routine[] = {0x08, 0xe2, 0x20, 0xe6, 0x30, 0x28, 0x6b};
    std::memcpy(s.wram + 0x2000, ram_routine, sizeof ram_routine);
}

// The SNES machine (core, picture, sound, resampling). range(0): 0 the busy
// cartridge, 1 the random program; range(1): 1 with a runtime built from
// what a first runtime learned in 30 frames.
void W65SnesFrame(benchmark::State& state) {
    snes::Cartridge cart;
    cart.rom = state.range(0) == 0 ? busy_image() : program_image();
    if (cart.rom.size() < 0x8000) {
        state.SkipWithError("busy.sfc is missing");
        return;
    }
    snes::SnesMachine m(std::move(cart));
    snes::Snes& s = *m.snes;
    load_ram_routine(s);
    std::unique_ptr<Runtime> learner, rt;
    if (state.range(1)) {
        learner = std::make_unique<Runtime>(recomp::w65::RomView{s.cart.rom.data(), s.cart.rom.size()}, kTime);
        std::string error;
        if (!learner->build(compiler(), "", &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        s.runtime = learner.get();
    }
    MachineInputs in;
    std::vector<float> audio;
    for (int f = 0; f < 30; ++f) m.run_frame(in);
    if (state.range(1)) {
        rt = std::make_unique<Runtime>(recomp::w65::RomView{s.cart.rom.data(), s.cart.rom.size()}, kTime);
        std::string error;
        if (!rt->build(compiler(), learner->entries_text(), &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        s.runtime = rt.get();
    }
    const uint64_t before = s.cpu.instructions;
    for (auto _ : state) {
        m.run_frame(in);
        audio.clear();
        m.drain_audio(audio);
        benchmark::DoNotOptimize(audio.data());
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(s.cpu.instructions - before), benchmark::Counter::kIsRate);
    if (rt) state.counters["learned"] = static_cast<double>(rt->learned_count());
    s.runtime = nullptr;
}
BENCHMARK(W65SnesFrame)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// The interpreter benchmark's instruction mix (every addressing mode, decimal
// arithmetic, read-modify-write, branches, JSR/RTS, MVN, emulation mode) as
// a LoROM image: code at 00:8000, on a flat bus that charges nothing.
std::vector<uint8_t> mix_rom() {
    std::vector<uint8_t> rom(0x8000, 0xea);
    uint32_t at = 0;
    auto emit = [&](std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) rom[at++] = b;
    };
    rom[0x7ffc] = 0x00;
    rom[0x7ffd] = 0x80;
    emit({0x18, 0xfb, 0xc2, 0x30, 0xa9, 0xf0, 0x1f, 0x1b});
    emit({0xa9, 0x00, 0x50, 0x85, 0x30, 0x8d, 0x2e, 0x01, 0x85, 0x2e, 0x85, 0x33, 0x64, 0x35});
    emit({0xa2, 0x00, 0x01, 0xa0, 0x00, 0x02});
    const uint32_t loop = 0x8000 + at;
    emit({0xa9, 0x34, 0x12, 0x85, 0x10, 0x65, 0x10, 0x95, 0x20, 0xb5, 0x20, 0x96, 0x22});
    emit({0x8d, 0x00, 0x30, 0x6d, 0x00, 0x30, 0x9d, 0x00, 0x30, 0x79, 0x00, 0x30});
    emit({0x8f, 0x00, 0x40, 0x7e, 0x6f, 0x00, 0x40, 0x7e, 0x9f, 0x00, 0x40, 0x7e, 0x5f, 0x00, 0x40, 0x7e});
    emit({0xb2, 0x30, 0x91, 0x30, 0x01, 0x2e, 0xa7, 0x33, 0x97, 0x33});
    emit({0xf4, 0x00, 0x50, 0xb3, 0x01, 0xe3, 0x01, 0x68, 0xe9, 0x23, 0x01});
    emit({0xf8, 0x69, 0x99, 0x09, 0xe9, 0x00, 0x01, 0xd8});
    emit({0xc9, 0x00, 0x80, 0x90, 0x02, 0xea, 0xea, 0xd0, 0x00});
    emit({0xe6, 0x10, 0x0e, 0x00, 0x30, 0x76, 0x20, 0xde, 0x00, 0x30, 0x04, 0x10, 0x1c, 0x00, 0x30});
    emit({0x24, 0x10, 0xe0, 0x00, 0x01, 0xc4, 0x10, 0x20, 0x00, 0x90});
    emit({0xda, 0xa9, 0x0f, 0x00, 0xa2, 0x00, 0x50, 0xa0, 0x00, 0x60, 0x54, 0x00, 0x00, 0xfa, 0xa0, 0x00, 0x02});
    emit({0x38, 0xfb, 0xa9, 0x12, 0x65, 0x10, 0x95, 0x20, 0xa1, 0x2e, 0xb1, 0x30, 0xf9, 0x00, 0x30});
    emit({0x80, 0x00, 0x48, 0x68, 0x20, 0x10, 0x90});
    emit({0x18, 0xfb, 0xc2, 0x30, 0xa2, 0x00, 0x01, 0xa0, 0x00, 0x02});
    emit({0x4c, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8)});
    at = 0x1000;
    emit({0xa5, 0x10, 0x60});
    at = 0x1010;
    emit({0x1a, 0x60});
    return rom;
}

struct FlatBus {
    std::vector<uint8_t> ram = std::vector<uint8_t>(1u << 24);
    w65816_bus bus{};
    w65816_timing timing{};
    w65816::Cpu cpu{};
    bool stop = false;
    uint32_t ios = 0;
    uint32_t limit = 0;
    uint8_t open_bus = 0;

    // Time here is internal cycles; the slice's end is the one event.
    void pass() {
        const int32_t cycles = timing.pending;
        timing.pending = 0;
        if (ios < limit && ios + static_cast<uint32_t>(cycles) >= limit) stop = true;
        ios += static_cast<uint32_t>(cycles);
        timing.window = ios < limit ? static_cast<int32_t>(limit - ios - 1) : 1 << 30;
    }

    explicit FlatBus(const std::vector<uint8_t>& rom) {
        std::memcpy(ram.data() + 0x8000, rom.data(), 0x8000);
        bus.ctx = this;
        bus.read = [](void* ctx, uint32_t a) -> uint8_t { return static_cast<FlatBus*>(ctx)->ram[a]; };
        bus.write = [](void* ctx, uint32_t a, uint8_t v) { static_cast<FlatBus*>(ctx)->ram[a] = v; };
        // The stop comes after a fixed number of internal cycles, like a
        // frame's end after a fixed time.
        bus.io = [](void* ctx) {
            auto* b = static_cast<FlatBus*>(ctx);
            if (++b->ios == b->limit) b->stop = true;
        };
        bus.fetch = [](void*, uint32_t, uint32_t, uint8_t) {};
        bus.read_after = [](void* ctx, uint32_t a) -> uint8_t {
            auto* b = static_cast<FlatBus*>(ctx);
            b->pass();
            return b->ram[a];
        };
        bus.write_after = [](void* ctx, uint32_t a, uint8_t v) {
            auto* b = static_cast<FlatBus*>(ctx);
            b->pass();
            b->ram[a] = v;
        };
        bus.idle = [](void* ctx) { static_cast<FlatBus*>(ctx)->pass(); };
        timing.io = 1;
        timing.open_bus = &open_bus;
        bus.timing = &timing;
        cpu.bus = &bus;
        cpu.reset();
    }
};

// range(0): 1 on the runtime. Slices of 100,000 internal cycles.
void W65RuntimeMix(benchmark::State& state) {
    const std::vector<uint8_t> rom = mix_rom();
    auto flat = std::make_unique<FlatBus>(rom);
    std::unique_ptr<Runtime> rt;
    if (state.range(0)) {
        rt = std::make_unique<Runtime>(recomp::w65::RomView{rom.data(), rom.size()}, kTime);
        std::string error;
        if (!rt->build(compiler(), "", &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    auto slice = [&] {
        flat->stop = false;
        flat->ios = 0;
        flat->limit = 100000;
        if (rt) rt->run(flat->cpu, &flat->stop);
        else while (!flat->stop) flat->cpu.step();
    };
    slice();
    const uint64_t before = flat->cpu.instructions;
    for (auto _ : state) slice();
    if (flat->cpu.pb != 0 || flat->cpu.pc < 0x8000 || flat->cpu.pc >= 0x9020) state.SkipWithError("the mix ran off");
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(flat->cpu.instructions - before), benchmark::Counter::kIsRate);
    if (rt) state.counters["learned"] = static_cast<double>(rt->learned_count());
}
BENCHMARK(W65RuntimeMix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A large image: banks of straight random data instructions in mode 0 with a
// branch every few and an RTL at each bank's end; every bank an entry.
std::vector<uint8_t> large_rom(int banks, std::string* entries) {
    std::vector<uint8_t> rom(static_cast<size_t>(banks) * 0x8000, 0xea);
    std::mt19937 random(7);
    static const uint8_t ops[] = {0xa5, 0x85, 0x65, 0xe5, 0x25, 0x05, 0x45, 0xc5, 0xe6, 0xc6, 0xb5, 0x95,
                                  0xad, 0x8d, 0x6d, 0xbd, 0x9d, 0xaf, 0x8f, 0xa9, 0x69, 0x29, 0xc9, 0xaa,
                                  0xa8, 0x8a, 0x98, 0x0a, 0x4a, 0x1a, 0xe8, 0xc8, 0x18, 0x38, 0xd0, 0xf0};
    for (int b = 0; b < banks; ++b) {
        uint32_t at = static_cast<uint32_t>(b) * 0x8000;
        const uint32_t end = at + 0x7ff0;
        while (at < end) {
            const uint8_t op = ops[random() % sizeof ops];
            rom[at++] = op;
            const int length = w65816::instruction_length(op, false, false);
            for (int k = 1; k < length; ++k) rom[at++] = static_cast<uint8_t>(random());
            if (op == 0xd0 || op == 0xf0) rom[at - 1] = 0x00;  // branch to the next instruction
        }
        rom[at] = 0x6b;  // RTL
    }
    char line[32];
    for (int b = 0; b < banks; ++b) {
        std::snprintf(line, sizeof line, "%06x 0\n", b * 0x8000);
        *entries += line;
    }
    return rom;
}

// The process's resident set in KiB (Linux), 0 when unknown.
long resident_kib() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    if (!(in >> pages >> resident)) return 0;
    return resident * 4;
}

// range(0): 0 the random program's learned code, else that many 32 KiB
// banks of straight code.
void W65Build(benchmark::State& state) {
    std::vector<uint8_t> rom;
    std::string entries;
    if (state.range(0) == 0) {
        rom = program_image();
        snes::Cartridge cart;
        cart.rom = rom;
        auto s = std::make_unique<snes::Snes>(std::move(cart));
        load_ram_routine(*s);
        Runtime learner(recomp::w65::RomView{s->cart.rom.data(), s->cart.rom.size()}, kTime);
        std::string error;
        learner.build(compiler(), "", &error);
        s->runtime = &learner;
        for (int f = 0; f < 30; ++f) s->run_frame();
        s->runtime = nullptr;
        entries = learner.entries_text();
    } else {
        rom = large_rom(static_cast<int>(state.range(0)), &entries);
    }
    uint64_t instructions = 0;
    size_t source = 0;
    long grown = 0;
    for (auto _ : state) {
        const long before = resident_kib();
        Runtime rt(recomp::w65::RomView{rom.data(), rom.size()}, kTime);
        std::string error;
        if (!rt.build(compiler(), entries, &error)) {
            state.SkipWithError(error.substr(0, 200).c_str());
            return;
        }
        grown = resident_kib() - before;
        instructions = rt.map.instruction_count();
        source = recomp::w65::module_source(rt.map, kTime).size();
    }
    state.counters["instructions"] = static_cast<double>(instructions);
    state.counters["source_bytes"] = static_cast<double>(source);
    // What a live runtime holds: compiled code, tables and code map.
    state.counters["resident_kib"] = static_cast<double>(grown);
}
BENCHMARK(W65Build)->Arg(0)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace korvane
