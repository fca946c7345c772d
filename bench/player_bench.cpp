// The player's own costs: one pass apart from the emulation and the wait on
// the software and OpenGL renderers at 1280 x 960; pacing under "game" at 60
// and 65.96 frames per second over 20 s; the sound queue over 60 s on SDL's
// disk driver. The last two take their full time: run them on their own
// (--benchmark_filter).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "tests/app/app_probe.h"
#include "tools/fixture/game_fixture.h"

namespace {

namespace fs = std::filesystem;
using korvane::App;
using korvane::AppProbe;

fs::path temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "korvane-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

// An App in a fresh data folder with the fixture romset loaded.
bool make_app(App& app, const fs::path& folder) {
    std::string error;
    if (!korvane::fixture::write_fixture_zip(folder / "korvane.zip", &error)) return false;
    app.set_data_dir(folder);
    return app.load_romset_from(folder / "korvane.zip");
}

void BM_PassApartFromEmulation(benchmark::State& state, const char* renderer) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, renderer);
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    const fs::path folder = temp_folder();
    {
        App app;
        AppProbe(app).settings().vsync = false;
        if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD) || (app.init_audio(), !app.init_video()) ||
            !make_app(app, folder)) {
            state.SkipWithError("no window, renderer or romset");
            return;
        }
        const korvane::MachineInputs none{};
        for (auto _ : state) {
            AppProbe(app).content().machine->run_frame(none);  // not timed
            const auto start = std::chrono::steady_clock::now();
            SDL_Event event;
            std::vector<korvane::Action> actions;
            while (SDL_PollEvent(&event)) AppProbe(app).view().input.handle_event(event, &actions);
            AppProbe(app).view().input.begin_frames(1);
            benchmark::DoNotOptimize(AppProbe(app).frame_inputs());
            if (AppProbe(app).view().presenter)
                AppProbe(app).view().presenter->submit(AppProbe(app).content().machine->frame());
            app.pump_audio();
            app.render();
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        state.SetLabel(SDL_GetRendererName(AppProbe(app).view().renderer));
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK_CAPTURE(BM_PassApartFromEmulation, software, "software")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PassApartFromEmulation, opengl, "opengl")->UseManualTime()->Unit(benchmark::kMicrosecond);

// Passes of a random 0 to 8 ms of work, paced by pace_frame; the intervals
// between the ends of the waits against the period.
void BM_PacingGame(benchmark::State& state, double speed_percent) {
    const fs::path folder = temp_folder();
    App app;
    SDL_Init(0);
    if (!make_app(app, folder)) {
        state.SkipWithError("no romset");
        return;
    }
    AppProbe(app).settings().frame_limit = korvane::FrameLimit::Game;
    AppProbe(app).settings().speed_percent = speed_percent;
    const double period = 1e9 / (app.setting_speed() / 100.0 * 14318181.0 / 217088.0);
    std::mt19937 rng(1);
    for (auto _ : state) {
        std::vector<double> intervals;
        uint64_t last = 0;
        const uint64_t end = SDL_GetTicksNS() + 20'000'000'000ull;
        while (SDL_GetTicksNS() < end) {
            const uint64_t now = SDL_GetTicksNS();
            const uint64_t work = rng() % 8'000'000;
            while (SDL_GetTicksNS() - now < work) {
            }
            AppProbe(app).pace_frame(now);
            const uint64_t done = SDL_GetTicksNS();
            if (last) intervals.push_back(static_cast<double>(done - last));
            last = done;
        }
        double sum = 0.0;
        std::vector<double> errors;
        for (double i : intervals) {
            sum += i;
            errors.push_back(std::fabs(i - period));
        }
        std::sort(errors.begin(), errors.end());
        state.counters["fps"] = 1e9 / (sum / static_cast<double>(intervals.size()));
        state.counters["mean_error_pct"] = (sum / static_cast<double>(intervals.size()) - period) / period * 100.0;
        state.counters["p99_error_ms"] = errors[errors.size() * 99 / 100] / 1e6;
        state.counters["max_error_ms"] = errors.back() / 1e6;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK_CAPTURE(BM_PacingGame, fps60, 75.0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PacingGame, fps65_96, 100.0)->Iterations(1)->Unit(benchmark::kSecond);

// The whole loop for 60 s on the disk driver: the queue against its target.
void BM_SoundQueue(benchmark::State& state) {
    const fs::path folder = temp_folder();
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "disk");
    SDL_SetHint("SDL_AUDIO_DISK_OUTPUT_FILE", (folder / "sound.raw").c_str());
    App app;
    SDL_Init(SDL_INIT_EVENTS);
    app.init_audio();
    if (!AppProbe(app).sound().stream || !make_app(app, folder)) {
        state.SkipWithError("no disk audio or romset");
        return;
    }
    AppProbe(app).settings().frame_limit = korvane::FrameLimit::Game;
    AppProbe(app).settings().rewind = false;
    const int64_t target = korvane::latency_target_frames(AppProbe(app).settings().audio_latency);
    for (auto _ : state) {
        const uint64_t start = SDL_GetTicksNS();
        AppProbe(app).sched().last_pass = start;
        uint64_t passes = 0, empty_after_1s = 0, clears_at_1s = 0;
        bool settled = false;
        double sum = 0.0, worst = 0.0;
        while (SDL_GetTicksNS() - start < 60'000'000'000ull) {
            // The queue as the device thread left it, just before this pass adds to it.
            const int64_t queued = SDL_GetAudioStreamQueued(AppProbe(app).sound().stream) / 8;
            if (SDL_GetTicksNS() - start > 1'000'000'000ull) {
                if (!settled) clears_at_1s = AppProbe(app).sound().audio_clears;
                settled = true;
                ++passes;
                sum += static_cast<double>(queued - target);
                worst = std::max(worst, std::fabs(static_cast<double>(queued - target)));
                if (queued == 0) ++empty_after_1s;
            }
            app.tick();
        }
        state.counters["mean_offset_ms"] = sum / static_cast<double>(passes) / 48.0;
        state.counters["worst_offset_ms"] = worst / 48.0;
        state.counters["underruns"] = static_cast<double>(empty_after_1s);
        state.counters["clears_first_1s"] = static_cast<double>(clears_at_1s);
        state.counters["clears_after_1s"] = static_cast<double>(AppProbe(app).sound().audio_clears - clears_at_1s);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_SoundQueue)->Iterations(1)->Unit(benchmark::kSecond);

// The end of a run with sound on SDL's dummy driver: the App's destruction
// after a second of queued sound, as when the program ends (arg 1) and as
// when an App goes mid-program (arg 0), where the sound device is closed and
// SDL's sound thread sleeps twice its buffer first.
void BM_ExitWithSound(benchmark::State& state) {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    const std::vector<float> second(2 * 48000, 0.25f);
    for (auto _ : state) {
        auto app = std::make_unique<App>();
        app->init_audio();
        if (!AppProbe(*app).sound().stream) {
            state.SkipWithError("no dummy audio");
            return;
        }
        SDL_PutAudioStreamData(AppProbe(*app).sound().stream, second.data(),
                               static_cast<int>(second.size() * sizeof(float)));
        SDL_Delay(100);
        AppProbe(*app).sound().leave_sound_device = state.range(0) != 0;
        const auto start = std::chrono::steady_clock::now();
        app.reset();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_ExitWithSound)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
