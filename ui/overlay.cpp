// The Overlay's drawing vocabulary: debug-font text, panels, the canvas, quads,
// meters and the glyph cache behind big lettering.
#include "ui/overlay.h"

#include <SDL3/SDL_properties.h>

#include <algorithm>
#include <cmath>

#include "ui/overlay_colours.h"
#include "ui/overlay_text.h"

namespace korvane {

using overlay_text::cells;

namespace {

// Glyph textures beyond this many cells wide are cut when the renderer names no
// limit of its own.
constexpr int kGlyphWidthFallback = 16384;
constexpr size_t kGlyphCacheLimit = 400;

SDL_FColor to_float(SDL_Color c) {
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

}  // namespace

Overlay::Overlay(SDL_Renderer* renderer_in) : renderer(renderer_in) {}

// Destroying a renderer frees its textures too, so the Overlay must go before the renderer does.
Overlay::~Overlay() { flush_glyphs(); }

// Pointers returned by glyphs() are dead after this, and glyphs() itself can call it, so none may
// be kept past the next glyphs() call.
void Overlay::flush_glyphs() {
    for (auto& entry : glyph_cache) SDL_DestroyTexture(entry.second);
    glyph_cache.clear();
}

bool Overlay::output_size(int& w, int& h) const {
    w = 0;
    h = 0;
    if (!SDL_GetCurrentRenderOutputSize(renderer, &w, &h)) return false;
    return w >= 1 && h >= 1;
}

float Overlay::text_scale() const {
    int w = 0, h = 0;
    SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
    return overlay_text::scale_for(h, ui_scale);
}

// The render scale multiplies positions as well as letters, so x and y are divided by it first: at
// scale 2, x 100 is passed as 50 and lands on 100. The scale goes back to 1 because the other
// drawing here works in unscaled output pixels.
void Overlay::text(float x, float y, const std::string& line, SDL_Color colour) {
    const float s = scale_override > 0.0f ? scale_override : text_scale();
    SDL_SetRenderScale(renderer, s, s);
    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, colour.a);
    SDL_RenderDebugText(renderer, x / s, y / s, line.c_str());
    SDL_SetRenderScale(renderer, 1.0f, 1.0f);
}

void Overlay::fill(float x, float y, float w, float h, SDL_Color colour) {
    // Set on each call, because quad() and glyphs() can leave blending off in the shared renderer.
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, colour.a);
    const SDL_FRect rect{x, y, w, h};
    SDL_RenderFillRect(renderer, &rect);
}

void Overlay::panel(float x, float y, float w, float h, uint8_t alpha) {
    fill(x, y, w, h, {0, 0, 0, alpha});
}

void Overlay::begin_picture() {
    taken.clear();
    menu_box = {};
    menu_cell = 0.0f;
    canvas_top = 0.0f;
}

void Overlay::take(const SDL_FRect& area) {
    if (area.w > 0.0f && area.h > 0.0f) taken.push_back(area);
}

float Overlay::taken_bottom() const {
    float bottom = 0.0f;
    for (const SDL_FRect& r : taken) bottom = std::max(bottom, r.y + r.h);
    return bottom;
}

// Moves down again until nothing is met: with rows 0 to 16 and 30 to 50 taken, an area of height
// 20 at 10 goes to 16, then to 50. The bottom edge comes last and wins, so on a 60-row output it
// ends at 40, partly over a taken area.
float Overlay::clear_y(SDL_FRect area) const {
    int w = 0, h = 0;
    output_size(w, h);
    const auto meets = [](const SDL_FRect& a, const SDL_FRect& b) {
        // Strict comparisons: areas that only touch do not meet, so one moved exactly to another's
        // lower edge is clear of it.
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    };
    const auto same = [](const SDL_FRect& a, const SDL_FRect& b) {
        return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
    };
    // Each step moves below at least one more area, so this ends.
    for (size_t step = 0; step <= taken.size(); ++step) {
        float below = -1.0f;
        for (const SDL_FRect& r : taken)
            if (!same(r, area) && meets(r, area)) below = std::max(below, r.y + r.h);
        if (below < 0.0f) break;
        area.y = below;
    }
    const float fh = static_cast<float>(h);
    if (area.y + area.h > fh) area.y = std::max(0.0f, fh - area.h);
    return area.y;
}

// A cell is 8 pixels wide before scaling: 100 cells at scale 2 want 1600 pixels, so an output 1280
// wide gives 1.6. With no cells or no width the normal scale is returned, which also avoids a
// division by 0.
float Overlay::fit_scale(size_t n) const {
    int w = 0, h = 0;
    output_size(w, h);
    const float s = text_scale();
    const float wanted = static_cast<float>(n) * 8.0f * s;
    return n > 0 && w > 0 && wanted > static_cast<float>(w) ? s * static_cast<float>(w) / wanted : s;
}

void Overlay::begin_canvas() {
    int w = 0, h = 0;
    SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
    // Rounded up so the canvas starts below a partly covered row, and held to h - 1 so at least
    // one row is left: a canvas_top of 30.4 on 720 rows gives 31 and a canvas fitted to 689.
    const int top = std::clamp(static_cast<int>(std::ceil(canvas_top)), 0, std::max(0, h - 1));
    const overlay_text::CanvasFit fit = overlay_text::fit_canvas(w, h - top);
    canvas_x = fit.x;
    canvas_y = fit.y + static_cast<float>(top);
    canvas_scale = fit.scale;
    canvas_extra = fit.extra;
    canvas_shift = fit.shift;
}

// Points run clockwise from the top left, so the first two take the top colour and the last two
// the bottom one. A bottom with alpha 0 means a flat quad in the top colour, so a fade to fully
// transparent can't be asked for this way.
void Overlay::quad(const SDL_FPoint points[4], SDL_Color top, SDL_Color bottom) {
    if (bottom.a == 0) bottom = top;
    const SDL_FColor colours[2] = {to_float(top), to_float(bottom)};
    SDL_Vertex v[4];
    for (int i = 0; i < 4; ++i) {
        v[i].position = {points[i].x * canvas_scale + canvas_x, points[i].y * canvas_scale + canvas_y};
        v[i].color = colours[i / 2];
        v[i].tex_coord = {0.0f, 0.0f};
    }
    static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
    // An opaque quad blends to its own colours; without blending the software
    // renderer fills it in place instead of through a scratch surface.
    const bool opaque = top.a == 255 && bottom.a == 255;
    SDL_SetRenderDrawBlendMode(renderer, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(renderer, nullptr, v, 4, kIndices, 6);
}

void Overlay::box(float x, float y, float w, float h, SDL_Color colour) {
    const SDL_FPoint p[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    quad(p, colour, {0, 0, 0, 0});
}

void Overlay::slant(float x, float y, float w, float h, float shear, SDL_Color colour) {
    const SDL_FPoint p[4] = {{x, y}, {x + w, y}, {x + w - shear, y + h}, {x, y + h}};
    quad(p, colour, {0, 0, 0, 0});
}

void Overlay::meter(float x, float y, float w, float fraction) {
    // Rounded to the nearest tenth: 0.74 lights 7 segments, 0.25 lights 3.
    const long lit = std::clamp(std::lround(10.0f * overlay_text::unit(fraction)), 0L, 10L);
    const float step = w / 10.0f;
    for (int i = 0; i < 10; ++i) {
        const float l = x + static_cast<float>(i) * step;
        const float r = l + step;
        const SDL_FPoint p[4] = {{l + 4.0f, y}, {r, y}, {r - 4.0f, y + 16.0f}, {l, y + 16.0f}};
        quad(p, i < lit ? colours::kGold : colours::kFaintWhite, {0, 0, 0, 0});
    }
}

// Renders the line once, white on transparent, into a strip of 8 by 8 pixel cells that big() tints
// and scales. The cache owns the texture. A failed creation returns null and is not cached, so the
// next call tries again.
SDL_Texture* Overlay::glyphs(const std::string& line) {
    const auto hit = glyph_cache.find(line);
    if (hit != glyph_cache.end()) return hit->second;
    if (glyph_cache.size() > kGlyphCacheLimit) flush_glyphs();

    // A text wider than the largest texture (a long mod description) is cut.
    int limit = static_cast<int>(SDL_GetNumberProperty(
        SDL_GetRendererProperties(renderer), SDL_PROP_RENDERER_MAX_TEXTURE_SIZE_NUMBER, 0));
    if (limit <= 0) limit = kGlyphWidthFallback;
    const size_t max_cells = static_cast<size_t>(std::max(1, limit / 8));
    size_t n = cells(line);
    std::string shown;
    if (n > max_cells) {
        shown = overlay_text::cut_cells(line, max_cells);
        n = max_cells;
    }
    const std::string& drawn = shown.empty() ? line : shown;

    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET,
                                             std::max(1, static_cast<int>(8 * n)), 8);
    if (!texture) return nullptr;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_NEAREST);
    // The caller may be drawing into a texture of its own, so the target is put back afterwards.
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, texture);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    SDL_RenderDebugText(renderer, 0.0f, 0.0f, drawn.c_str());
    SDL_SetRenderTarget(renderer, previous);
    // Stored under the full line, not the cut one, so the lookup at the top finds it next time.
    glyph_cache.emplace(line, texture);
    return texture;
}

void Overlay::big(float x, float y, float size, const std::string& line, SDL_Color colour, float shear,
                  bool bold) {
    if (line.empty()) return;
    SDL_Texture* texture = glyphs(line);
    if (!texture) return;
    // The texture's width says how many cells it holds after any cut.
    float tw = 0.0f, th = 0.0f;
    SDL_GetTextureSize(texture, &tw, &th);
    const float n = std::floor(tw / 8.0f);
    const SDL_FColor c = to_float(colour);
    // The top edge moves right by this much: size 44 with shear 0.22 leans 9.68 units.
    const float lean = shear * size;
    const SDL_FPoint corners[4] = {{x + lean, y}, {x + n * size + lean, y}, {x + n * size, y + size}, {x, y + size}};
    const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
    const int passes = bold ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const float dx = pass == 0 ? 0.0f : size / 14.0f;
        SDL_Vertex v[4];
        for (int i = 0; i < 4; ++i) {
            v[i].position = {(corners[i].x + dx) * canvas_scale + canvas_x, corners[i].y * canvas_scale + canvas_y};
            v[i].color = c;
            v[i].tex_coord = uv[i];
        }
        SDL_RenderGeometry(renderer, texture, v, 4, kIndices, 6);
    }
}

void Overlay::sticker(float x, float y, const std::string& line, SDL_Color back, SDL_Color ink) {
    // The 13 is the letter size passed to big() below: 4 cells take 52 units, and 16 more for the
    // margins make the label 68 wide.
    const float c = x + 13.0f * static_cast<float>(cells(line)) + 16.0f;
    const SDL_FPoint shadow[4] = {{x + 8, y + 2}, {c + 8, y + 2}, {c + 2, y + 25}, {x + 2, y + 25}};
    quad(shadow, colours::kBlack, {0, 0, 0, 0});
    const SDL_FPoint label[4] = {{x + 6, y}, {c + 6, y}, {c, y + 23}, {x, y + 23}};
    quad(label, back, {0, 0, 0, 0});
    big(x + 8, y + 5, 13, line, ink, 0.15f, true);
}

}  // namespace korvane
