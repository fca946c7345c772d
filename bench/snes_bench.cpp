// One emulated SNES frame of a busy cartridge: the processor alternates work
// RAM and ROM code, every V-blank DMAs 4 KiB to VRAM and four HDMA channels
// run; the sound unit idles and nothing is drawn. Then the whole machine on
// a scene (sound program with eight voices and echo, mode 1 with sprites,
// colour math and HDMA), and its save state there and back.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "snes/snes.h"
#include "snes/snes_machine.h"

namespace {

using korvane::snes::Cartridge;
using korvane::snes::Snes;

void SnesCoreFrame(benchmark::State& state) {
    std::ifstream in(std::string(KORVANE_SNES_ROMS) + "/busy.sfc", std::ios::binary);
    Cartridge cart;
    cart.rom.assign(std::istreambuf_iterator<char>(in), {});
    if (cart.rom.size() != 0x8000) {
        state.SkipWithError("busy.sfc is missing");
        return;
    }
    auto snes = std::make_unique<Snes>(std::move(cart));
    for (int i = 0; i < 10; ++i) snes->run_frame();
    if (snes->nmi_count < 9 || snes->hdma_seen != 0xF0) {
        state.SkipWithError("the cartridge did not reach its frame loop");
        return;
    }
    for (auto _ : state) snes->run_frame();
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(SnesCoreFrame)->Unit(benchmark::kMicrosecond);

std::unique_ptr<korvane::snes::SnesMachine> scene_machine(benchmark::State& state) {
    std::ifstream in(std::string(KORVANE_SNES_ROMS) + "/scene.sfc", std::ios::binary);
    Cartridge cart;
    cart.rom.assign(std::istreambuf_iterator<char>(in), {});
    cart.sha1 = "scene";
    if (cart.rom.size() != 0x8000) {
        state.SkipWithError("scene.sfc is missing");
        return nullptr;
    }
    auto m = std::make_unique<korvane::snes::SnesMachine>(std::move(cart));
    std::vector<float> audio;
    for (int i = 0; i < 30; ++i) m->run_frame(korvane::MachineInputs{});
    m->drain_audio(audio);
    // The sound program answered, so all eight voices and the echo run.
    if (m->snes->apu.dsp.regs[0x4D] != 0xFF || m->snes->nmi_count < 20) {
        state.SkipWithError("the scene did not start");
        return nullptr;
    }
    return m;
}

void SnesFrame(benchmark::State& state) {
    auto m = scene_machine(state);
    if (!m) return;
    korvane::MachineInputs in{};
    std::vector<float> audio;
    audio.reserve(4096);
    for (auto _ : state) {
        m->run_frame(in);
        audio.clear();
        m->drain_audio(audio);
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(SnesFrame)->Unit(benchmark::kMicrosecond);

void SnesStateRoundTrip(benchmark::State& state) {
    auto m = scene_machine(state);
    if (!m) return;
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        m->save_state(bytes);
        if (!m->load_state(bytes.data(), bytes.size())) {
            state.SkipWithError("the state did not load");
            return;
        }
    }
}
BENCHMARK(SnesStateRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
