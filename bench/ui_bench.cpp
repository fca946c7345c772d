// The overlay at 1920 x 1080: a 40-line menu page and a full board page, on the
// software renderer (a surface) and on the opengl renderer (a window; run under
// Xvfb when there is no display, e.g. xvfb-run -s "-screen 0 1920x1080x24").
//
// Times are manual: "calls" is the time inside the Overlay calls only (SDL
// queues the draws), "flush" adds SDL_FlushRenderer, "first" is a new board
// page's first frame with its flush, every glyph texture made afresh.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ui/overlay.h"

namespace {

using korvane::BoardView;
using korvane::MenuLine;
using korvane::Overlay;

constexpr int kW = 1920;
constexpr int kH = 1080;

// What one renderer needs to run the pages. An `error` that isn't empty means the target must not
// be used, and `overlay` may then be null, so run() checks it first.
struct Target {
    SDL_Surface* surface = nullptr;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<Overlay> overlay;
    std::string error;
};

Target& software() {
    // Built on the first call and kept, so the software benchmarks share one overlay and its glyph
    // cache.
    static Target t = [] {
        Target s;
        s.surface = SDL_CreateSurface(kW, kH, SDL_PIXELFORMAT_XRGB8888);
        // The renderer is only tried on a valid surface; either failure leaves it null, and
        // SDL_GetError() then tells of the call that failed.
        s.renderer = s.surface ? SDL_CreateSoftwareRenderer(s.surface) : nullptr;
        if (!s.renderer) s.error = SDL_GetError();
        else s.overlay = std::make_unique<Overlay>(s.renderer);
        return s;
    }();
    return t;
}

Target& opengl() {
    static Target t = [] {
        Target g;
        if (!SDL_Init(SDL_INIT_VIDEO)) {
            g.error = std::string("SDL_Init: ") + SDL_GetError();
            return g;
        }
        g.window = SDL_CreateWindow("korvane overlay bench", kW, kH, 0);
        g.renderer = g.window ? SDL_CreateRenderer(g.window, "opengl") : nullptr;
        if (!g.renderer) {
            g.error = std::string("opengl renderer: ") + SDL_GetError();
            return g;
        }
        // With vsync on, each present could wait for the display's refresh and stretch the run.
        SDL_SetRenderVSync(g.renderer, 0);
        int w = 0, h = 0;
        SDL_GetCurrentRenderOutputSize(g.renderer, &w, &h);
        // A window may get another size than it asked for, and its times would not compare with
        // the software ones. The message makes run() skip the target, though the overlay is still
        // made.
        if (w != kW || h != kH) g.error = "output is " + std::to_string(w) + "x" + std::to_string(h);
        g.overlay = std::make_unique<Overlay>(g.renderer);
        return g;
    }();
    return t;
}

MenuLine line(std::string label, std::string value = "", bool adjustable = false) {
    MenuLine l;
    l.label = std::move(label);
    l.value = std::move(value);
    l.adjustable = adjustable;
    return l;
}

// Rows 0, 3, 6 and so on are not adjustable, the others are; the values run from 0% to 975%.
std::vector<MenuLine> menu_lines() {
    std::vector<MenuLine> lines;
    for (int i = 0; i < 40; ++i)
        lines.push_back(line("Setting number " + std::to_string(i), std::to_string(25 * i) + "%", i % 3 != 0));
    return lines;
}

const std::string kFooter = "Enter  Select   Esc  Back   Left/Right  Change   F2  Stats";

// The page has fixed contents, so each frame draws the same thing: two info lines, twelve
// adjustable rows with help and a long note.
BoardView board_view(const std::string& title) {
    BoardView v;
    v.title = title;
    v.tag = "ARCADE";
    v.lines.push_back([] {
        MenuLine l = line("Best lap", "1:23.45");
        l.info = true;
        return l;
    }());
    v.lines.push_back([] {
        MenuLine l = line("Races", "12");
        l.info = true;
        return l;
    }());
    for (int i = 0; i < 12; ++i) {
        MenuLine l = line("Board row " + std::to_string(i), std::to_string(10 * i) + "%", true);
        l.help = "What row " + std::to_string(i) + " changes, told on the ticker plate";
        v.lines.push_back(l);
    }
    v.lines.push_back([] {
        // At 69 characters this needs two lines when wrapped at thirty-eight.
        MenuLine l = line("Notes are wrapped at thirty-eight characters under the television set");
        l.info = true;
        return l;
    }());
    // Index 5 counts the two info lines, so the cursor is on "Board row 3", which has a help text.
    v.cursor = 5;
    v.meters = {{"Volume", "80%", 0.8f}, {"Rumble", "Off", 0.0f}, {"Scanlines", "35%", 0.35f}};
    v.legend = {{"Up/Down", "Move"}, {"Left/Right", "Change"}, {"Enter", "Select"}, {"Esc", "Back"}};
    v.footer = "v0.5.5  Korvane Rally (rev 4)";
    return v;
}

// The map must be emptied along with the textures, or later draws would find pointers to destroyed
// ones.
void forget_glyphs(Overlay& o) {
    for (auto& e : o.glyph_cache) SDL_DestroyTexture(e.second);
    o.glyph_cache.clear();
}

enum class Page { Menu, Board };
enum class Measure { Calls, Flush, First };

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// `get` is a function rather than a Target so that registering a benchmark opens no window; the
// target is made when its first benchmark runs. A target with an error skips the benchmark and
// leaves the others to run.
void run(benchmark::State& state, Target& (*get)(), Page page, Measure measure) {
    Target& t = get();
    if (!t.error.empty()) {
        state.SkipWithError(t.error.c_str());
        return;
    }
    Overlay& o = *t.overlay;
    const std::vector<MenuLine> lines = menu_lines();
    const BoardView view = board_view("Options");
    auto draw = [&] {
        if (page == Page::Menu) {
            benchmark::DoNotOptimize(o.menu("OPTIONS", lines, 7, kFooter));
        } else {
            benchmark::DoNotOptimize(o.board_back(false));
            benchmark::DoNotOptimize(o.board(view));
        }
    };
    draw();  // a steady page: every glyph already made
    SDL_RenderPresent(t.renderer);
    double made = 0;
    for (auto _ : state) {
        SDL_SetRenderDrawColor(t.renderer, 0, 0, 0, 255);
        SDL_RenderClear(t.renderer);
        // Dropping the textures and flushing come before the clock starts, so neither the
        // destruction nor the queued clear counts in a First time. In a Flush run the clear is
        // still queued here, and the timed flush carries it out too.
        if (measure == Measure::First) {
            forget_glyphs(o);
            SDL_FlushRenderer(t.renderer);
        }
        // The cache's growth over the draw is the number of textures made: the whole page's after
        // forget_glyphs(), none when every glyph was already there.
        const size_t before = o.glyph_cache.size();
        const auto t0 = std::chrono::steady_clock::now();
        draw();
        if (measure != Measure::Calls) SDL_FlushRenderer(t.renderer);
        state.SetIterationTime(seconds_since(t0));
        made += static_cast<double>(o.glyph_cache.size() - before);
        // For Calls this carries out the queued draws after the time is taken, so they don't run
        // into the next frame's.
        SDL_FlushRenderer(t.renderer);
        SDL_RenderPresent(t.renderer);
    }
    // kAvgIterations divides the sum by the iterations: 5000 textures over 100 frames would show
    // as 50.
    state.counters["new_textures"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}

// Fixed iterations: the untimed part (clear, flush, present) outweighs the timed calls.
#define KORVANE_UI_BENCH(name, target, page, measure) \
    BENCHMARK_CAPTURE(run, name, target, page, measure)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond)

KORVANE_UI_BENCH(software_menu_calls, &software, Page::Menu, Measure::Calls);
KORVANE_UI_BENCH(software_menu_flush, &software, Page::Menu, Measure::Flush);
KORVANE_UI_BENCH(software_board_calls, &software, Page::Board, Measure::Calls);
KORVANE_UI_BENCH(software_board_flush, &software, Page::Board, Measure::Flush);
KORVANE_UI_BENCH(software_board_first, &software, Page::Board, Measure::First);
KORVANE_UI_BENCH(opengl_menu_calls, &opengl, Page::Menu, Measure::Calls);
KORVANE_UI_BENCH(opengl_menu_flush, &opengl, Page::Menu, Measure::Flush);
KORVANE_UI_BENCH(opengl_board_calls, &opengl, Page::Board, Measure::Calls);
KORVANE_UI_BENCH(opengl_board_flush, &opengl, Page::Board, Measure::Flush);
KORVANE_UI_BENCH(opengl_board_first, &opengl, Page::Board, Measure::First);

}  // namespace
