// The App's background builds of both editions' synthetic programs, the
// longest main-loop pass with a build always running against none, loading
// an HD pack of 1,000 tiles and listing 20,000 shader presets.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "tests/app/app_probe.h"
#include "present/hd_pack.h"
#include "present/png_io.h"
#include "snes/snes_machine.h"
#include "tests/temp_dir.h"
#include "tools/fixture/game_fixture.h"

namespace {

namespace fs = std::filesystem;
using korvane::App;
using korvane::AppProbe;
using Clock = std::chrono::steady_clock;

using Folder = korvane::testing::TempDir;

void write_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

korvane::leland::RomsetReport rev4_report() {
    korvane::leland::RomsetReport report;
    report.opened = true;
    report.version = korvane::leland::GameVersion::Rev4;
    report.complete = {korvane::leland::GameVersion::Rev4};
    report.checks.push_back({&korvane::leland::kKorvaneRev4[0], korvane::leland::RomStatus::Ok, "x"});
    return report;
}

// The arcade fixture game, or the SNES scene cartridge as the active edition.
bool load(App& app, const Folder& folder, bool snes) {
    app.set_data_dir(folder.path());
    if (!snes) return app.adopt_romset(korvane::fixture::fixture_regions(), rev4_report());
    korvane::snes::Cartridge cart;
    std::ifstream in(std::string(KORVANE_SNES_ROMS) + "/scene.sfc", std::ios::binary);
    cart.rom.assign(std::istreambuf_iterator<char>(in), {});
    cart.title = "SCENE";
    cart.status = 1;
    cart.sha1 = "0123456789abcdef0123456789abcdef01234567";
    return cart.rom.size() == 0x8000 && app.adopt_cart(std::move(cart));
}

// Polls as the main loop does until the running build is adopted.
bool await_build(App& app) {
    for (int i = 0; i < 200'000 && AppProbe(app).recomp().worker.running(); ++i) {
        app.poll_recompile();
        if (AppProbe(app).recomp().worker.running()) SDL_DelayNS(50'000);
    }
    return !AppProbe(app).recomp().worker.running() && AppProbe(app).recomp().build_error.empty();
}

void quiet_log(void*, int, SDL_LogPriority, const char*) {}

// From start_recompile to the adopted runtime, fed by the entries learned so far.
void BM_Build(benchmark::State& state, bool snes) {
    SDL_SetLogOutputFunction(quiet_log, nullptr);
    Folder folder;
    App app;
    if (!load(app, folder, snes) || !await_build(app)) return state.SkipWithError("no first build");
    const korvane::MachineInputs inputs{};
    for (int f = 0; f < 120; ++f) AppProbe(app).content().machine->run_frame(inputs);
    for (auto _ : state) {
        const auto start = Clock::now();
        app.start_recompile();
        if (!AppProbe(app).recomp().worker.running() || !await_build(app)) return state.SkipWithError("build failed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["instructions"] =
        static_cast<double>(snes ? AppProbe(app).snes_code().runtime->code_map().instruction_count()
                                 : AppProbe(app).arcade_code().main->code_map().instruction_count() +
                                       AppProbe(app).arcade_code().sound->code_map().instruction_count());
}
BENCHMARK_CAPTURE(BM_Build, arcade, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Build, snes, true)->UseManualTime()->Unit(benchmark::kMillisecond);

// The main thread's own processor time, which a build thread sharing its core
// does not add to.
uint64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Whole main-loop passes for two seconds of play, paced by nothing (VSync
// on, limit "screen", no renderer): the longest pass, with a new build
// started whenever one was adopted, or with builds off. Wall times count
// whatever else ran on the core meanwhile (on one core, the build thread's
// time slices); the _cpu_ figures are the main thread's own time. landing:
// the passes in which a build was adopted.
void BM_LongestPass(benchmark::State& state, bool snes, bool building) {
    SDL_SetLogOutputFunction(quiet_log, nullptr);
    if (!SDL_Init(SDL_INIT_EVENTS)) return state.SkipWithError("no SDL events");
    Folder folder;
    App app;
    AppProbe(app).settings().frame_limit = korvane::FrameLimit::Screen;
    AppProbe(app).settings().vsync = true;
    if (!load(app, folder, snes) || !await_build(app)) return state.SkipWithError("no first build");
    if (!building) AppProbe(app).settings().recompile = false;
    // recompile: the main thread's own share, the start (texts, layouts,
    // thread) and the poll (flag, join, adoption), timed apart.
    uint64_t longest = 0, recompile = 0, passes = 0, builds = 0;
    uint64_t longest_cpu = 0, landing = 0, landing_cpu = 0;
    for (auto _ : state) {
        AppProbe(app).sched().last_pass = SDL_GetTicksNS();
        const uint64_t end = AppProbe(app).sched().last_pass + 2'000'000'000ull;
        int64_t before = AppProbe(app).content().machine->frame_number();
        while (SDL_GetTicksNS() < end) {
            const uint64_t c0 = thread_cpu_ns();
            const uint64_t t0 = SDL_GetTicksNS();
            const bool lands = AppProbe(app).recomp().worker.running() && AppProbe(app).recomp().build_done.load();
            app.poll_recompile();
            if (building && !AppProbe(app).recomp().worker.running()) {
                app.start_recompile();
                ++builds;
            }
            const uint64_t t1 = SDL_GetTicksNS();
            app.tick();
            const uint64_t t2 = SDL_GetTicksNS();
            const uint64_t cpu = thread_cpu_ns() - c0;
            recompile = std::max(recompile, t1 - t0);
            longest = std::max(longest, t2 - t0);
            longest_cpu = std::max(longest_cpu, cpu);
            if (lands) {
                landing = std::max(landing, t2 - t0);
                landing_cpu = std::max(landing_cpu, cpu);
            }
            ++passes;
        }
        state.counters["frames"] = static_cast<double>(AppProbe(app).content().machine->frame_number() - before);
    }
    state.counters["longest_ms"] = static_cast<double>(longest) / 1e6;
    state.counters["longest_cpu_ms"] = static_cast<double>(longest_cpu) / 1e6;
    state.counters["recompile_ms"] = static_cast<double>(recompile) / 1e6;
    if (building) {
        state.counters["landing_ms"] = static_cast<double>(landing) / 1e6;
        state.counters["landing_cpu_ms"] = static_cast<double>(landing_cpu) / 1e6;
    }
    state.counters["passes"] = static_cast<double>(passes);
    state.counters["builds"] = static_cast<double>(builds);
}
BENCHMARK_CAPTURE(BM_LongestPass, arcade_idle, false, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LongestPass, arcade_building, false, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LongestPass, snes_idle, true, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LongestPass, snes_building, true, true)->Iterations(1)->Unit(benchmark::kSecond);

// A pack of 1,000 tiles at scale 4, read again on every call.
void BM_ApplyHdPack1000Tiles(benchmark::State& state) {
    SDL_SetLogOutputFunction(quiet_log, nullptr);
    Folder folder;
    App app;
    app.set_data_dir(folder.path());
    std::mt19937 rng(5);
    std::vector<uint32_t> pixels(32 * 32);
    std::string bytes;
    for (uint64_t t = 0; t < 1000; ++t) {
        for (uint32_t& p : pixels) p = rng() % 4 == 0 ? 0 : 0xFF000000u | (rng() & 0xFFFFFF);
        korvane::png_encode(pixels.data(), 32, 32, true, bytes);
        write_file(folder.path() / "hd-packs" / "big" / korvane::tile_file_name(0x10000 + t, rng(), false), bytes);
    }
    AppProbe(app).settings().hd_pack = "big";
    for (auto _ : state) {
        AppProbe(app).view().hd_pack_name.clear();  // a changed setting: the pack is read again
        app.apply_hd_pack();
        if (AppProbe(app).view().hd_pack.tiles.size() != 1000)
            return state.SkipWithError(AppProbe(app).view().hd_pack_error.c_str());
    }
}
BENCHMARK(BM_ApplyHdPack1000Tiles)->Unit(benchmark::kMillisecond);

// 20,000 presets in 200 folders of 100, with a shader file beside each.
void BM_ScanShaders20000(benchmark::State& state) {
    Folder folder;
    App app;
    app.set_data_dir(folder.path());
    for (int d = 0; d < 200; ++d) {
        const fs::path sub = folder.path() / "shaders" / ("Pack " + std::to_string(d));
        fs::create_directories(sub);
        for (int p = 0; p < 100; ++p) {
            std::ofstream(sub / ("Preset-" + std::to_string(p) + ".slangp"));
            if (p == 0) std::ofstream(sub / "pass.slang");
        }
    }
    for (auto _ : state) {
        app.scan_shaders();
        if (AppProbe(app).view().shader_presets.size() != 20'000) return state.SkipWithError("presets missing");
    }
}
BENCHMARK(BM_ScanShaders20000)->Unit(benchmark::kMillisecond);

}  // namespace
