// Everything drawn over the game picture: small text, panels, the HUD, toasts,
// the hint bar, the view tag, the controller test, menu pages, the message
// screen and the full-screen board page with its background.
//
// Two coordinate systems: output pixels (debug-font text, panels, text screens)
// and a 1280 x 720 canvas scaled uniformly into the output (quads, big
// lettering, the board). Text widths count UTF-8 code points, one cell each, as
// SDL's debug font draws them.
#pragma once

#include <SDL3/SDL_pixels.h>
#include <SDL3/SDL_rect.h>
#include <SDL3/SDL_render.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/present_settings.h"
#include "config/settings_enums.h"
#include "present/pad_info.h"
#include "ui/board_view.h"

namespace korvane {

// The numbers handed to the HUD for one render.
struct HudStats {
    double display_fps = 0.0;
    double game_fps = 0.0;
    double speed_percent = 100.0;
    uint64_t frame = 0;
    bool vsync = false;
    bool original_view = false;
    const PresentSettings* present = nullptr;  // may be null
    SteerMode steer_mode = SteerMode::Stick;
    const char* machine_name = nullptr;  // null reads as empty
    const char* code_label = nullptr;
    const char* game_text = nullptr;  // empty or null: no game line
};

class Overlay {
public:
    explicit Overlay(SDL_Renderer* renderer);
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // Drawing vocabulary. Output pixels:
    void text(float x, float y, const std::string& text, SDL_Color colour);
    float text_scale() const;  // the debug-font scale, ignoring scale_override
    void panel(float x, float y, float w, float h, uint8_t alpha);

    // Canvas units (after begin_canvas):
    void begin_canvas();
    void quad(const SDL_FPoint points[4], SDL_Color top, SDL_Color bottom);
    void box(float x, float y, float w, float h, SDL_Color colour);
    void slant(float x, float y, float w, float h, float shear, SDL_Color colour);
    void meter(float x, float y, float w, float fraction);
    SDL_Texture* glyphs(const std::string& text);
    void big(float x, float y, float size, const std::string& text, SDL_Color colour, float shear,
             bool bold);
    void sticker(float x, float y, const std::string& text, SDL_Color back, SDL_Color ink);

    // One picture's layout: each text screen takes the area its text went to,
    // and a later one that would meet an earlier one's moves clear of it.
    void begin_picture();  // nothing taken; the canvas from the output's top
    void take(const SDL_FRect& area);
    // The y at which `area` meets no taken area (an area equal to it aside):
    // below those it meets, but within the output's bottom edge.
    float clear_y(SDL_FRect area) const;
    float taken_bottom() const;  // the lowest edge of what was taken, 0 for none
    // The text scale, smaller when needed so that `cells` cells fit the output's width.
    float fit_scale(size_t cells) const;
    SDL_FRect hud_area(const HudStats& stats) const;
    SDL_FRect view_tag_area(bool original) const;  // clear of what was taken
    // Over a menu page (after menu()): at the right end of its title row, in
    // the page's letters, where it covers none of the page's lines.
    SDL_FRect menu_tag_area(bool original) const;

    // Text screens, in output pixels.
    float hint_bar(const std::string& text, float fade, bool top);
    void toast(const std::string& text, double age);
    void view_tag(bool original, double age);
    void view_tag(bool original, double age, const SDL_FRect& area);  // at an area laid out already
    void message_screen(const std::string& title, const std::vector<std::string>& lines);
    void controller_test(const std::vector<PadInfo>& pads, SteerMode mode);
    void hud(const HudStats& stats);
    // The menu page dims what was drawn before it: afterwards only its panel is taken.
    std::vector<SDL_FRect> menu(const std::string& title, const std::vector<MenuLine>& lines,
                                int cursor, const std::string& footer);

    // The board page: background and television first, then the page itself.
    SDL_FRect board_back(bool snes);
    std::vector<SDL_FRect> board(const BoardView& view);

    float canvas_x = 0.0f;
    float canvas_y = 0.0f;
    float canvas_scale = 1.0f;
    float canvas_extra = 0.0f;
    float canvas_shift = 0.0f;
    float canvas_top = 0.0f;  // output rows above the canvas, kept for earlier text
    std::vector<SDL_FRect> taken;
    SDL_FRect menu_box{};    // this picture's menu page panel, empty for none
    float menu_cell = 0.0f;  // and its cell size
    std::unordered_map<std::string, SDL_Texture*> glyph_cache;  // owned textures
    int board_scroll = 0;
    std::string board_page;
    SDL_Renderer* renderer = nullptr;  // not owned
    float ui_scale = 1.0f;
    float scale_override = 0.0f;

private:
    // The output size, false when it is below 1 x 1 and nothing may be drawn.
    bool output_size(int& w, int& h) const;
    void fill(float x, float y, float w, float h, SDL_Color colour);
    void flush_glyphs();
};

}  // namespace korvane
