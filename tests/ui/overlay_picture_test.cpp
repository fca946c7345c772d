// Whole pictures of each screen, compared by hash with pictures that were
// checked by eye. A picture that differs is written as a PNG next to the test's
// log so it can be looked at.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine/fnv.h"
#include "screen_fixture.h"

namespace korvane {
namespace {

using test::Screen;

// The expected side of the comparison: one hash per picture, with the SDL version that must be
// running for them to count.
struct Golden {
    std::string sdl;  // the SDL version the hashes were made with
    // Keyed by scene and size, as in "hud-640x360"; the text file holds the value in hexadecimal.
    std::map<std::string, uint64_t> hashes;
};

// Reads one key and one value per line, split at white space. If the file cannot be opened the
// loop body does not run, and the empty version string then differs from the running one, so the
// test skips.
Golden read_golden() {
    Golden g;
    std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/tests/ui/data/pictures.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        // The key "sdl" is reserved for the version. Picture names end in a size, so they cannot
        // clash with it.
        if (key == "sdl")
            g.sdl = value;
        else
            g.hashes[key] = std::stoull(value, nullptr, 16);
    }
    return g;
}

// Packs the picture into three bytes per pixel without row padding, so the hash depends neither on
// the surface's pitch nor on the top byte of a pixel. The surface must have 32-bit pixels with red
// in bits 16 to 23: 0x00FF8040 gives FF, 80, 40.
std::vector<uint8_t> rgb_bytes(SDL_Surface* s) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(s->w) * static_cast<size_t>(s->h) * 3);
    for (int y = 0; y < s->h; ++y) {
        // The pitch counts bytes, so the offset is added to a byte pointer before the cast to
        // 32-bit pixels.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; ++x) {
            out.push_back(static_cast<uint8_t>(row[x] >> 16));
            out.push_back(static_cast<uint8_t>(row[x] >> 8));
            out.push_back(static_cast<uint8_t>(row[x]));
        }
    }
    return out;
}

// Returns the path, or a note in its place, because the caller puts the result straight into its
// failure message. The bytes must come from the same surface, whose width and height describe them
// to libpng.
std::string write_png(const std::string& name, SDL_Surface* s, const std::vector<uint8_t>& rgb) {
    const std::filesystem::path dir = std::filesystem::path(KORVANE_UI_PICTURE_DIR);
    std::error_code ec;
    // With the error code this overload reports failure without throwing; a missing directory then
    // shows up as a failed write below.
    std::filesystem::create_directories(dir, ec);
    const std::string path = (dir / (name + ".png")).string();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(s->w);
    image.height = static_cast<png_uint_32>(s->h);
    image.format = PNG_FORMAT_RGB;
    // The zero after the data is the row stride and means tightly packed rows, which is how
    // rgb_bytes lays them out.
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) return "(not written)";
    return path;
}

// Fixture content, shared by both sizes.

MenuLine line(std::string label, std::string value = "", bool adjustable = false) {
    MenuLine l;
    l.label = std::move(label);
    l.value = std::move(value);
    l.adjustable = adjustable;
    return l;
}

// Pad 0 has both sensors and a finger down, pad 1 comes through Steam Input, and the last two are
// plain, so one picture shows these different blocks of text.
std::vector<PadInfo> four_pads() {
    std::vector<PadInfo> pads(4);
    pads[0].name = "DualSense Wireless Controller";
    pads[0].type = "ps5";
    pads[0].has_gyro = pads[0].has_accel = true;
    pads[0].touchpads = 1;
    pads[0].gyro[2] = 0.42f;
    pads[0].accel[1] = 9.81f;
    pads[0].touch[0][0] = {true, 0.31f, 0.62f, 0.5f};
    pads[1].name = "Steam Deck";
    pads[1].type = "steamdeck";
    pads[1].steam_input = true;
    pads[2].name = "Xbox Series Controller";
    pads[2].type = "xboxone";
    pads[3].name = "Pro Controller";
    pads[3].type = "switchpro";
    return pads;
}

BoardView launch_view() {
    BoardView v;
    v.tag = "ARCADE";
    const char* titles[] = {"Play", "Time Trial", "Online Play", "How to Play", "Options", "Mods", "Switch to SNES", "Exit"};
    const char* glyphs[] = {">", "%", "@", "?", "=", "+", "~", "x"};
    // The bound must match the length of both arrays, since title and glyph are paired by index.
    for (int i = 0; i < 8; ++i) {
        MenuLine l = line(titles[i]);
        l.extra = glyphs[i];
        v.lines.push_back(l);
    }
    v.lines[0].help = "Insert a coin and race: up to three players";
    v.cursor = 0;
    v.meters = {{"Volume", "80%", 0.8f}, {"Rumble", "Off", 0.0f}, {"Scanlines", "35%", 0.35f}};
    v.legend = {{"Up/Down", "Move"}, {"Enter", "Select"}, {"5", "Coin"}};
    v.footer = "v0.5.5  Korvane Rally (rev 4)";
    return v;
}

BoardView settings_view() {
    BoardView v;
    v.title = "Display";
    v.tag = "SNES";
    v.snes = true;
    v.lines = {line("View", "Enhanced", true), line("Scale", "Integer", true), line("Scanlines", "35%", true),
               line("Frame Blending", "Off", true), line("Menu Size", "100%", true), line("Back")};
    // Index 2 is the Scanlines line. The bar, its "35%" text and the meter below state the same
    // value, and the cursor sits here so that the help text belongs to the selected line.
    v.lines[2].bar = 0.35f;
    v.lines[2].help = "Dark lines between the picture's rows (Enhanced view)";
    v.cursor = 2;
    v.meters = {{"Volume", "80%", 0.8f}, {"Rumble", "Off", 0.0f}, {"Scanlines", "35%", 0.35f}};
    v.legend = {{"Up/Down", "Move"}, {"Left/Right", "Change"}, {"Enter", "Select"}, {"Esc", "Back"}};
    v.footer = "v0.5.5  Korvane Rally (USA)";
    return v;
}

using Scene = std::function<void(Overlay&)>;

// Built once, on the first call. The name becomes part of the key in pictures.txt, so renaming a
// scene means renaming its entries there.
const std::vector<std::pair<std::string, Scene>>& scenes() {
    static const std::vector<std::pair<std::string, Scene>> list = {
        {"toast", [](Overlay& o) { o.toast("Saved to slot 2", 0.5); }},
        {"hud",
         [](Overlay& o) {
             static const PresentSettings present;
             HudStats s;
             s.display_fps = 60.0;
             s.game_fps = 54.71;
             s.speed_percent = 90.97;
             s.frame = 12345;
             s.vsync = true;
             s.present = &present;
             s.machine_name = "Korvane Rally (rev 4)";
             s.code_label = "recompiled 96%";
             s.game_text = "Racing on track 3";
             o.hud(s);
         }},
        {"controller-test", [](Overlay& o) { o.controller_test(four_pads(), SteerMode::Gyro); }},
        {"menu",
         [](Overlay& o) {
             // One information line and one disabled line, so that both styles appear beside the
             // ordinary and the selected ones.
             MenuLine note = line("Changes are saved at once");
             note.info = true;
             MenuLine off = line("Shader Preset", "none");
             off.enabled = false;
             o.menu("DISPLAY",
                    {line("View", "Enhanced", true), line("Scale (Enhanced)", "Integer", true),
                     line("Scanlines (Enhanced)", "35%", true), off, note, line("Back")},
                    1, "Enter  Select   Esc  Back   F2  Stats");
         }},
        {"launch-board",
         [](Overlay& o) {
             // The back goes before the board, which is drawn over it. Its argument agrees with
             // the view's snes flag: unset here, set for the settings board.
             o.board_back(false);
             o.board(launch_view());
         }},
        {"settings-board",
         [](Overlay& o) {
             o.board_back(true);
             o.board(settings_view());
         }},
    };
    return list;
}

TEST(OverlayPictures, MatchTheCheckedPictures) {
    const Golden golden = read_golden();
    // SDL packs its version into one number; 3002010 becomes "3.2.10", the form the file uses.
    const std::string running = std::to_string(SDL_VERSIONNUM_MAJOR(SDL_GetVersion())) + "." +
                                std::to_string(SDL_VERSIONNUM_MINOR(SDL_GetVersion())) + "." +
                                std::to_string(SDL_VERSIONNUM_MICRO(SDL_GetVersion()));
    // The hashes demand identical bytes, and another SDL version may draw slightly differently, so
    // a mismatch skips the test instead of failing it.
    if (golden.sdl != running)
        GTEST_SKIP() << "pictures were checked with SDL " << golden.sdl << ", this is " << running;
    const int sizes[][2] = {{640, 360}, {1280, 720}};
    for (const auto& size : sizes) {
        for (const auto& [scene, draw] : scenes()) {
            const std::string name = scene + "-" + std::to_string(size[0]) + "x" + std::to_string(size[1]);
            // A new screen per picture keeps the state of one scene out of the next.
            Screen screen(size[0], size[1]);
            draw(*screen.overlay);
            // SDL's renderer queues its drawing; without the flush the surface could be read
            // before the picture is in it.
            SDL_FlushRenderer(screen.renderer());
            const std::vector<uint8_t> rgb = rgb_bytes(screen.surface());
            const uint64_t hash = fnv1a64(rgb.data(), rgb.size());
            const auto want = golden.hashes.find(name);
            // A name without a stored hash fails too, so a new scene reports the hash and the
            // picture needed to check it and add its entry.
            if (want == golden.hashes.end() || want->second != hash) {
                // Sixteen hexadecimal digits, padded with zeros, and the terminator.
                char hex[17];
                std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
                // This failure does not end the test, so one run reports the remaining differing
                // pictures as well.
                ADD_FAILURE() << name << " " << hex << ": picture written to " << write_png(name, screen.surface(), rgb);
            }
        }
    }
}

}  // namespace
}  // namespace korvane
