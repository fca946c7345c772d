// Slot saves and loads of both editions' states (fsync included), the
// per-frame game watch, and one Time Trial loading pass: 500 frames whole,
// and the same pass bounded to 50 ms of wall time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "tests/app/app_probe.h"
#include "snes/snes_machine.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using korvane::App;
using korvane::AppProbe;

using Folder = korvane::testing::TempDir;

// A report made by hand: Rev4 complete, with one check marked Ok. make_app hands it over together
// with the blank romset.
korvane::leland::RomsetReport rev4_report() {
    korvane::leland::RomsetReport report;
    report.opened = true;
    report.complete = {korvane::leland::GameVersion::Rev4};
    report.checks.push_back({&korvane::leland::kKorvaneRev4[0], korvane::leland::RomStatus::Ok, "x"});
    return report;
}

// Sets up the arcade game first in either case; for snes a cartridge machine is then put in and
// the edition switched. The data folder is set before the romset is adopted. Returns false when
// the romset is refused or no machine is current.
bool make_app(App& app, const Folder& folder, bool snes) {
    app.set_data_dir(folder.path());
    if (!app.adopt_romset(korvane::leland::Romset::blank(korvane::leland::GameVersion::Rev4), rev4_report()))
        return false;
    if (snes) {
        korvane::snes::Cartridge cart;
        cart.rom.assign(0x8000, 0xEA);
        cart.sha1 = "0123456789abcdef0123456789abcdef01234567";
        AppProbe(app).put_snes(std::make_unique<korvane::snes::SnesMachine>(std::move(cart)));
        app.set_edition(korvane::Edition::Snes);
    }
    return AppProbe(app).content().machine != nullptr;
}

// The folder is declared before the app and so is destroyed after it. The outcome is read from the
// toast on every pass, so a reworded message stops the benchmark with that message as the error.
void BM_SaveSlot(benchmark::State& state, bool snes) {
    Folder folder;
    App app;
    if (!make_app(app, folder, snes)) return state.SkipWithError("no machine");
    for (auto _ : state) {
        app.save_slot(1);
        if (AppProbe(app).menu().toast != "Saved to slot 1")
            return state.SkipWithError(AppProbe(app).menu().toast.c_str());
    }
}
BENCHMARK_CAPTURE(BM_SaveSlot, arcade, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveSlot, snes, true)->Unit(benchmark::kMillisecond);

void BM_LoadSlot(benchmark::State& state, bool snes) {
    Folder folder;
    App app;
    if (!make_app(app, folder, snes)) return state.SkipWithError("no machine");
    // One untimed save gives the timed loads their state.
    app.save_slot(1);
    for (auto _ : state) {
        app.load_slot(1);
        if (AppProbe(app).menu().toast != "Loaded slot 1")
            return state.SkipWithError(AppProbe(app).menu().toast.c_str());
    }
}
BENCHMARK_CAPTURE(BM_LoadSlot, arcade, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadSlot, snes, true)->Unit(benchmark::kMillisecond);

void BM_WatchGame(benchmark::State& state, bool snes) {
    Folder folder;
    App app;
    if (!make_app(app, folder, snes)) return state.SkipWithError("no machine");
    // Taken once, so the pointer holds only while the same machine stays in place.
    uint8_t* ram = snes ? static_cast<korvane::snes::SnesMachine*>(AppProbe(app).content().machine)->snes->wram
                        : AppProbe(app).arcade()->master_ram.data();
    uint8_t tick = 0;
    for (auto _ : state) {
        // After 255 the byte wraps to 0, which still differs from the pass before.
        ram[0x100] = ++tick;  // a changing byte, as a running game has
        AppProbe(app).watch_game();
        benchmark::DoNotOptimize(AppProbe(app).race().events.data());
    }
}
BENCHMARK_CAPTURE(BM_WatchGame, arcade, false)->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(BM_WatchGame, snes, true)->Unit(benchmark::kNanosecond);

// One loading pass on the arcade board; the race never reaches the start
// line, so every pass runs its full share.
void BM_TrialLoadingPass(benchmark::State& state, uint64_t bound_ns) {
    Folder folder;
    App app;
    if (!make_app(app, folder, false)) return state.SkipWithError("no machine");
    AppProbe(app).trial().trial_pass_ns = bound_ns;
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass needs a trial at its beginning, so dropping the old one and starting anew stay
        // outside the clock.
        app.drop_trial();
        app.start_trial();
        state.ResumeTiming();
        app.trial_loading();
        frames += AppProbe(app).trial().trial_counter;
    }
    // The mean over all passes: two passes of 200 and 240 frames give 220. Under a time bound this
    // tells how much work the measured time covers.
    state.counters["frames_per_pass"] = benchmark::Counter(static_cast<double>(frames) / state.iterations());
}
// UINT64_MAX nanoseconds is some 584 years, so time never ends this pass.
BENCHMARK_CAPTURE(BM_TrialLoadingPass, whole_500, UINT64_MAX)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrialLoadingPass, bounded_50ms, 50'000'000ull)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, so another source linked into the same program must not define one.
BENCHMARK_MAIN();
