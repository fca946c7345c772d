// korvane-view: the test-pattern machine through Input and the Presenter in a
// window, for looking at the enhanced view's options without a romset.
#include <SDL3/SDL.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arcade/romset.h"
#include "config/config.h"
#include "config/paths.h"
#include "arcade/test_machine.h"
#include "present/hd_pack.h"
#include "present/input.h"
#include "present/presenter.h"
#include "present/shader_chain.h"

namespace {

using namespace korvane;

// parse() holds the same words and ranges in its own calls, so a changed option needs both places
// edited.
const char* const kUsage =
    "usage: korvane-view [options]\n"
    "  --scale integer|fit|stretch   --filter nearest|sharp|smooth\n"
    "  --scanlines N (0-100)         --blend [W]  (frame blend, latest frame's weight 0-1, default 0.5)\n"
    "  --crt   --border              --colour-filter none|protan|deutan|tritan\n"
    "  --brightness N (-50-50)  --contrast N (50-150)  --saturation N (0-200)  --gamma N (50-200)\n"
    "  --hd-pack FOLDER   --shader PRESET   --renderer NAME   --size WxH\n"
    "  --frames N (0: until the window is closed)   --shot FILE.bmp (the last frame)\n"
    "Keys: the game's bindings; the view keys change scale, scanlines and frame blend.\n";

// Filled by parse(), then read by run(), which copies `present` so that key presses change the
// copy. An empty string counts as an option not given, and frames 0 means no end.
struct Options {
    PresentSettings present;
    double blend = 0.5;
    std::string hd_pack;
    std::string shader;
    std::string renderer;
    int width = 1280;
    int height = 960;
    long frames = 0;
    std::string shot;
};

// Takes the whole text or nothing: "12x", "+5" and an empty text fail, as does a number outside lo
// to hi, both ends included. On failure `out` keeps its old value.
bool parse_int(std::string_view text, long lo, long hi, long& out) {
    long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Tries the values 0 to count - 1 and compares the text with each one's name, exactly and with
// case. The enum must therefore number its values from 0 without gaps, and count must grow with
// it, or the new word is refused.
template <typename Enum>
bool parse_word(std::string_view text, const char* (*name)(Enum), int count, Enum& out) {
    for (int i = 0; i < count; ++i) {
        if (text == name(static_cast<Enum>(i))) {
            out = static_cast<Enum>(i);
            return true;
        }
    }
    return false;
}

// False with a message on standard error for anything it does not take.
bool parse(int argc, char** argv, Options& o) {
    PresentSettings& p = o.present;
    p.scanlines = 0;  // effects only when asked for
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Moves i on to the value, so the loop does not read it as an option. It also decides what
        // the error message shows: "--scale foo" reports foo, while a final "--scale" without a
        // value reports --scale.
        auto value = [&](std::string_view& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string_view v;
        long n = 0;
        bool ok = true;
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--scale") {
            ok = value(v) && parse_word(v, scale_mode_name, 3, p.scale);
        } else if (arg == "--filter") {
            ok = value(v) && parse_word(v, filter_mode_name, 3, p.filter);
        } else if (arg == "--colour-filter") {
            ok = value(v) && parse_word(v, colour_filter_name, 4, p.colour_filter);
        } else if (arg == "--scanlines") {
            ok = value(v) && parse_int(v, 0, 100, n);
            p.scanlines = static_cast<int32_t>(n);
        } else if (arg == "--brightness") {
            ok = value(v) && parse_int(v, -50, 50, n);
            p.brightness = static_cast<int32_t>(n);
        } else if (arg == "--contrast") {
            ok = value(v) && parse_int(v, 50, 150, n);
            p.contrast = static_cast<int32_t>(n);
        } else if (arg == "--saturation") {
            ok = value(v) && parse_int(v, 0, 200, n);
            p.saturation = static_cast<int32_t>(n);
        } else if (arg == "--gamma") {
            ok = value(v) && parse_int(v, 50, 200, n);
            p.gamma = static_cast<int32_t>(n);
        } else if (arg == "--blend") {
            p.frame_blend = true;
            // The weight is optional. The next argument is taken as one unless it starts with a
            // minus sign, so "--blend --crt" keeps 0.5 and leaves --crt to the next pass.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                char* end = nullptr;
                o.blend = std::strtod(argv[++i], &end);
                // A number followed by other characters fails, and so does NaN, since both
                // comparisons are false for it.
                ok = *end == '\0' && o.blend >= 0.0 && o.blend <= 1.0;
            }
        } else if (arg == "--crt") {
            p.crt = true;
        } else if (arg == "--border") {
            p.border = true;
        } else if (arg == "--hd-pack") {
            ok = value(v);
            o.hd_pack = v;
        } else if (arg == "--shader") {
            ok = value(v);
            o.shader = v;
        } else if (arg == "--renderer") {
            ok = value(v);
            o.renderer = v;
        } else if (arg == "--size") {
            ok = value(v);
            // For "1280x720" x is 4, which gives "1280" and "720". The test against npos has to
            // come before the substr calls, because x + 1 would wrap to 0.
            const size_t x = v.find('x');
            long w = 0, h = 0;
            ok = ok && x != std::string_view::npos && parse_int(v.substr(0, x), 1, 16384, w) &&
                 parse_int(v.substr(x + 1), 1, 16384, h);
            o.width = static_cast<int>(w);
            o.height = static_cast<int>(h);
        } else if (arg == "--frames") {
            ok = value(v) && parse_int(v, 0, 1L << 40, n);
            o.frames = n;
        } else if (arg == "--shot") {
            ok = value(v);
            o.shot = v;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "korvane-view: bad option or value: %s\n%s", argv[i], kUsage);
            return false;
        }
    }
    return true;
}

// The surface is this function's to free, whether the save works or not.
bool save_shot(SDL_Renderer* renderer, const std::string& path) {
    SDL_Surface* pixels = SDL_RenderReadPixels(renderer, nullptr);
    if (!pixels) return false;
    const bool ok = SDL_SaveBMP(pixels, path.c_str());
    SDL_DestroySurface(pixels);
    return ok;
}

void handle(Action action, PresentSettings& p) {
    switch (action) {
        case Action::Scale:
            p.scale = static_cast<ScaleMode>((static_cast<int>(p.scale) + 1) % 3);
            break;
        case Action::Scanlines:
            // Steps through 0, 35, 70, 100 and back to 0. A value from the command line joins at
            // the next step up: 50 goes to 70.
            p.scanlines = p.scanlines >= 100 ? 0 : p.scanlines < 35 ? 35 : p.scanlines < 70 ? 70 : 100;
            break;
        case Action::FrameBlend:
            p.frame_blend = !p.frame_blend;
            break;
        default:
            break;
    }
}

// Returns the exit status: 1 when SDL, the window, the renderer or the shot fails, else 0. A tile
// pack or shader that does not load is only logged, and the picture is shown without it.
int run(const Options& o) {
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("korvane-view", o.width, o.height, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, o.renderer.empty() ? nullptr : o.renderer.c_str())
                                    : nullptr;
    if (!renderer) {
        std::fprintf(stderr, "no window or renderer: %s\n", SDL_GetError());
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        return 1;
    }
    SDL_Log("Renderer: %s", SDL_GetRendererName(renderer));
    int status = 0;
    {
        // This inner block ends before SDL_DestroyRenderer, so the presenter and the shader chain,
        // which were given the renderer, are destroyed while it still exists.
        Presenter presenter(renderer);
        ShaderChain chain(renderer);
        presenter.shader_chain = &chain;
        PresentSettings p = o.present;
        HdPack pack;
        std::string error;
        if (!o.hd_pack.empty()) {
            if (pack.load(path_from_utf8(o.hd_pack), error)) {
                presenter.set_hd_pack(&pack);
                p.hd_pack = true;
                SDL_Log("HD tile pack: %zu tiles at %dx", pack.index.size(), pack.scale);
            } else {
                SDL_Log("HD tile pack not loaded: %s", error.c_str());
            }
        }
        if (!o.shader.empty()) {
            if (chain.load(path_from_utf8(o.shader), error)) {
                p.shader = true;
            } else {
                SDL_Log("Shader not loaded: %s", error.c_str());
            }
        }
        Input input;
        input.configure(Settings{});
        std::unique_ptr<Machine> machine = make_test_machine(leland::Romset::blank(leland::GameVersion::Rev4));
        std::vector<Action> actions;
        bool running = true;
        // Frames count from 1, so --frames 3 runs 1, 2 and 3, and the last one equals o.frames for
        // the shot test. A quit event clears `running`, but the frame in progress is still
        // finished.
        for (long frame = 1; running && (o.frames == 0 || frame <= o.frames); ++frame) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (event.type == SDL_EVENT_QUIT) running = false;
                actions.clear();
                input.handle_event(event, &actions);
                for (Action a : actions) handle(a, p);
            }
            machine->run_frame(input.sample_frame());
            presenter.submit(machine->frame());
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            presenter.draw(p, o.blend, nullptr);
            // The shot is taken before SDL_RenderPresent, since the back buffer's content is not
            // defined after it.
            if (!o.shot.empty() && frame == o.frames && !save_shot(renderer, o.shot)) {
                std::fprintf(stderr, "can't save %s: %s\n", o.shot.c_str(), SDL_GetError());
                status = 1;
            }
            SDL_RenderPresent(renderer);
            // The wait holds the open-ended run to about 60 frames a second at most; a run with a
            // frame count does not wait here.
            if (o.frames == 0) SDL_Delay(16);
        }
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return 2;
    // With frames 0 the shot test in run() would never hold, as frames count from 1, so a shot
    // without a frame count becomes a run of one frame.
    if (!options.shot.empty() && options.frames == 0) options.frames = 1;
    return run(options);
}
