// One emulated SNES frame of a busy cartridge: the processor alternates work
// RAM and ROM code, every V-blank DMAs 4 KiB to VRAM and four HDMA channels
// run; the sound unit idles and nothing is drawn.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "snes/snes.h"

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

}  // namespace
