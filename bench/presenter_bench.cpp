// Presenter::draw with a new frame every pass.
//   Own/...   submit + draw on the software renderer, SDL's queued drawing
//             flushed outside the timing: pixel work, uploads and SDL calls
//             (the sharp prescale's flush still rasterises inside it).
//   Pass/...  the whole pass with flush and present, software or OpenGL
//             (OpenGL only when a window can be made, e.g. under xvfb-run).
//   Rebuild/  one build after a settings change (the colour tables).
//   Same/     an unchanged frame drawn again.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "present/hd_pack.h"
#include "present/presenter.h"

namespace korvane {
namespace {

// Times how a Presenter takes in, builds and draws a synthetic 320x240 picture under five looks. A
// static object registers the runs before main starts, and each run makes its own target, frames
// and Presenter, so no picture state passes from one to the next. The drawing runs alternate
// between two frames that differ in every pixel, while the build runs submit one frame and call
// build directly. Locals are declared in the order target, frames, Presenter, because the
// Presenter is handed pointers to the first two and must be destroyed before them.
enum class Look { Nearest, Sharp, Smooth, Crt, Hd };
// Indexed by the numeric value of Look, so both lists must keep the same order.
const char* const kLookNames[] = {"nearest", "sharp", "smooth", "crt", "hd4"};

// Only Sharp and Smooth select a filter of their own; Crt and Hd use Nearest plus one extra
// switch. Colour filter, scanlines and frame blend are on for every look, so the looks differ only
// in filter and switch.
PresentSettings settings_for(Look look) {
    PresentSettings s;
    s.scale = ScaleMode::Fit;
    s.filter = look == Look::Sharp ? FilterMode::Sharp : look == Look::Smooth ? FilterMode::Smooth : FilterMode::Nearest;
    s.colour_filter = ColourFilter::Protan;
    s.scanlines = 35;
    s.frame_blend = true;
    s.crt = look == Look::Crt;
    s.hd_pack = look == Look::Hd;
    return s;
}

// An arcade-like frame: every line made of 40 tile runs of tile t.
struct Frames {
    std::shared_ptr<TileSet> tiles = std::make_shared<TileSet>();
    FrameBuffer frame[2];
    HdPack pack;
    Frames() {
        tiles->count = 16;
        tiles->pixels.assign(16 * 64, 3);
        for (int t = 0; t < 16; ++t) tiles->keys.push_back(0x1000 + static_cast<uint64_t>(t));
        pack.scale = 4;
        for (int t = 0; t < 16; ++t) {
            // An 8x8 tile at the pack's scale of 4 is 32x32 pixels.
            std::vector<uint32_t> picture(32 * 32);
            // The large odd multiplier scatters neighbouring values and the mask keeps 24 bits:
            // pixel 0 is 0, pixel 1 is 0x3779B1.
            for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
            pack.tiles.push_back(picture);
            // Repeats the key the tile set holds for tile t, so the pack and the frames name the
            // same tile. Picture t was pushed just before, so t is also its position in
            // pack.tiles.
            pack.index[HdPack::Key{tiles->keys[static_cast<size_t>(t)], 0, true}] = t;
        }
        for (int f = 0; f < 2; ++f) {
            FrameBuffer& fb = frame[f];
            for (int y = 0; y < 240; ++y) {
                // f moves every index by one. At x = 319, y = 239 the sum is 39 + 29 = 68, which
                // the mask wraps to 4 in frame 0 and 5 in frame 1.
                for (int x = 0; x < 320; ++x) fb.pixels[y * 320 + x] = static_cast<uint16_t>((x / 8 + y / 8 + f) & 63);
            }
            for (int i = 0; i < 1024; ++i) fb.palette[i] = static_cast<uint32_t>(i * 0x0A0B0C) & 0xFFFFFF;
            fb.tiles = tiles;
            fb.tiles_valid = true;
            for (int y = 0; y < 240; ++y) {
                fb.line_start[y] = static_cast<uint32_t>(fb.spans.size());
                for (int x = 0; x < 320; x += 8) {
                    fb.spans.push_back(TileSpan{static_cast<int16_t>(x), 8, 0, static_cast<uint8_t>(y % 8), 0,
                                                static_cast<uint16_t>((x / 8) % 16)});
                }
            }
            // One entry past the last line closes it: 240 * 40 = 9,600.
            fb.line_start[240] = static_cast<uint32_t>(fb.spans.size());
        }
    }
};

struct SoftTarget {
    // Must stay declared before renderer: members are initialised in declaration order, and the
    // renderer is created on this surface.
    SDL_Surface* surface;
    SDL_Renderer* renderer;
    SoftTarget(int w, int h)
        : surface(SDL_CreateSurface(w, h, SDL_PIXELFORMAT_XRGB8888)), renderer(SDL_CreateSoftwareRenderer(surface)) {}
    ~SoftTarget() {
        // The renderer goes first because it draws into the surface.
        SDL_DestroyRenderer(renderer);
        SDL_DestroySurface(surface);
    }
};

void own_work(benchmark::State& state, Look look, int w, int h) {
    SoftTarget target(w, h);
    Frames frames;
    Presenter p(target.renderer);
    if (look == Look::Hd) p.set_hd_pack(&frames.pack);
    const PresentSettings s = settings_for(look);
    int n = 0;
    for (auto _ : state) {
        p.submit(frames.frame[n++ & 1]);
        p.draw(s, 0.5, nullptr);
        // Flushing here on each pass keeps the queued drawing from running inside a later pass's
        // timed part.
        state.PauseTiming();
        SDL_FlushRenderer(target.renderer);
        state.ResumeTiming();
    }
    // Divided by the passes, so the figure does not depend on how many iterations the library
    // chose.
    state.counters["builds/pass"] = benchmark::Counter(static_cast<double>(p.counters.builds) / static_cast<double>(state.iterations()));
}

void software_pass(benchmark::State& state, Look look, int w, int h) {
    SoftTarget target(w, h);
    Frames frames;
    Presenter p(target.renderer);
    if (look == Look::Hd) p.set_hd_pack(&frames.pack);
    const PresentSettings s = settings_for(look);
    int n = 0;
    for (auto _ : state) {
        p.submit(frames.frame[n++ & 1]);
        SDL_SetRenderDrawColor(target.renderer, 0, 0, 0, 255);
        SDL_RenderClear(target.renderer);
        p.draw(s, 0.5, nullptr);
        SDL_RenderPresent(target.renderer);
        SDL_FlushRenderer(target.renderer);
    }
}

void opengl_pass(benchmark::State& state, Look look, int w, int h) {
    SDL_Window* window = SDL_CreateWindow("bench", w, h, SDL_WINDOW_OPENGL);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, "opengl") : nullptr;
    if (!renderer) {
        // Without a window or renderer the run is reported as skipped, and returning before the
        // loop leaves nothing timed.
        state.SkipWithError("no OpenGL renderer");
        if (window) SDL_DestroyWindow(window);
        return;
    }
    // With vsync on, present would wait for the display and the result would show its refresh
    // rate.
    SDL_SetRenderVSync(renderer, 0);
    {
        // The inner scope destroys the Presenter before the renderer it was given.
        Frames frames;
        Presenter p(renderer);
        if (look == Look::Hd) p.set_hd_pack(&frames.pack);
        const PresentSettings s = settings_for(look);
        int n = 0;
        for (auto _ : state) {
            p.submit(frames.frame[n++ & 1]);
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            p.draw(s, 0.5, nullptr);
            SDL_RenderPresent(renderer);
        }
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
}

// One build after brightness changes: direct frames refill the 15-bit table,
// HD pictures the 18-bit one, indexed frames adjust their 1,024 entries.
void rebuild(benchmark::State& state, int kind) {
    SoftTarget target(64, 48);
    Frames frames;
    Presenter p(target.renderer);
    p.set_hd_pack(&frames.pack);
    // A copy, so kind 1 can turn it into a direct-colour frame of 256x224; its pixel vector must
    // hold width * height entries.
    FrameBuffer frame = frames.frame[0];
    if (kind == 1) {
        frame.rgb = true;
        frame.rgb_pixels.assign(256 * 224, 0x123456);
        frame.width = 256;
        frame.height = 224;
    }
    p.submit(frame);
    PresentSettings s = settings_for(kind == 2 ? Look::Hd : Look::Nearest);
    s.colour_filter = ColourFilter::Deutan;
    int n = 0;
    for (auto _ : state) {
        // Alternates -10, 10, -10 and so on, so each build meets a brightness other than the one
        // before.
        s.brightness = (n++ & 1) ? 10 : -10;
        p.build(p.slots[p.current], s);
    }
}

void same_frame(benchmark::State& state) {
    SoftTarget target(1920, 1080);
    Frames frames;
    Presenter p(target.renderer);
    p.submit(frames.frame[0]);
    const PresentSettings s = settings_for(Look::Nearest);
    // This first build happens outside the timing, so the loop meets a picture already built with
    // the same settings.
    p.build(p.slots[p.current], s);
    for (auto _ : state) p.build(p.slots[p.current], s);
    state.counters["builds"] = static_cast<double>(p.counters.builds);
}

struct Register {
    // Runs during static initialisation, so SDL's video is started before a benchmark body makes a
    // window. Five looks at two sizes give 30 runs, and the rebuilds and the unchanged frame add
    // four.
    Register() {
        SDL_Init(SDL_INIT_VIDEO);
        const int sizes[][2] = {{1920, 1080}, {3840, 2160}};
        for (int look = 0; look < 5; ++look) {
            for (const auto& sz : sizes) {
                const std::string suffix = std::string(kLookNames[look]) + "/" + std::to_string(sz[0]) + "x" +
                                           std::to_string(sz[1]);
                const Look l = static_cast<Look>(look);
                const int w = sz[0], h = sz[1];
                // The lambdas capture by value because they run long after this constructor's
                // locals are gone.
                benchmark::RegisterBenchmark(("Own/" + suffix).c_str(), [=](benchmark::State& st) { own_work(st, l, w, h); })
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("Pass/software/" + suffix).c_str(),
                                             [=](benchmark::State& st) { software_pass(st, l, w, h); })
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("Pass/opengl/" + suffix).c_str(),
                                             [=](benchmark::State& st) { opengl_pass(st, l, w, h); })
                    ->Unit(benchmark::kMillisecond);
            }
        }
        // The position in this list is the kind that rebuild() receives.
        const char* const kinds[] = {"Rebuild/palette", "Rebuild/table15", "Rebuild/table18_hd4"};
        for (int k = 0; k < 3; ++k) {
            benchmark::RegisterBenchmark(kinds[k], [=](benchmark::State& st) { rebuild(st, k); })
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("Same/unchanged_frame", same_frame);
    }
} register_all;

}  // namespace
}  // namespace korvane
