// A software renderer over an XRGB8888 surface cleared to grey 128: a blended
// black fill of alpha a then reads 128 * (255 - a) / 255.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/overlay.h"

namespace korvane::test {

inline constexpr int kGrey = 128;

// The grey level left by a blended black fill of this alpha.
inline int dimmed(int alpha) { return kGrey * (255 - alpha) / 255; }

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

inline Rgb rgb(SDL_Color c) { return {c.r, c.g, c.b}; }

// Ink of colour c at alpha a over the grey background.
inline Rgb over_grey(SDL_Color c, int a) {
    auto mix = [a](int v) { return (v * a + kGrey * (255 - a)) / 255; };
    return {mix(c.r), mix(c.g), mix(c.b)};
}

// A pixel box {x0, y0, x1, y1}, the upper ends exclusive.
struct Extent {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    bool operator==(const Extent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Extent& e) {
    return os << "{" << e.x0 << ", " << e.y0 << ", " << e.x1 << ", " << e.y1 << "}";
}

class Screen {
public:
    Screen(int w, int h) {
        surface_ = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_XRGB8888);
        renderer_ = surface_ ? SDL_CreateSoftwareRenderer(surface_) : nullptr;
        clear();
        overlay = std::make_unique<Overlay>(renderer_);
    }
    ~Screen() {
        overlay.reset();
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (surface_) SDL_DestroySurface(surface_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool ok() const { return renderer_ != nullptr; }
    SDL_Renderer* renderer() const { return renderer_; }
    SDL_Surface* surface() const { return surface_; }
    int w() const { return surface_->w; }
    int h() const { return surface_->h; }

    void clear() {
        if (!renderer_) return;
        SDL_SetRenderDrawColor(renderer_, kGrey, kGrey, kGrey, 255);
        SDL_RenderClear(renderer_);
    }

    Rgb at(float x, float y) {
        SDL_FlushRenderer(renderer_);
        Uint8 r = 0, g = 0, b = 0, a = 0;
        SDL_ReadSurfacePixel(surface_, static_cast<int>(x), static_cast<int>(y), &r, &g, &b, &a);
        return {r, g, b};
    }
    int grey(float x, float y) { return at(x, y).r; }

    // How many pixels of the rectangle differ from the background grey.
    int inked(int x0, int y0, int x1, int y1) {
        SDL_FlushRenderer(renderer_);
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(h(), y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w(), x1); ++x) {
                const Rgb c = pixel(x, y);
                if (c != Rgb{kGrey, kGrey, kGrey}) ++n;
            }
        return n;
    }

    // The bounding box of pixels of exactly colour c inside the given box; all -1
    // when there are none.
    Extent extent_of(Rgb c, int x0, int y0, int x1, int y1) {
        SDL_FlushRenderer(renderer_);
        int lx = -1, ly = -1, hx = -1, hy = -1;
        for (int y = std::max(0, y0); y < std::min(h(), y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w(), x1); ++x)
                if (pixel(x, y) == c) {
                    if (lx < 0 || x < lx) lx = x;
                    if (ly < 0) ly = y;
                    hx = std::max(hx, x + 1);
                    hy = y + 1;
                }
        return {lx, ly, hx, hy};
    }

    std::unique_ptr<Overlay> overlay;

private:
    Rgb pixel(int x, int y) const {
        const auto* row = static_cast<const uint8_t*>(surface_->pixels) + static_cast<size_t>(y) * surface_->pitch;
        const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
        return {static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
    }

    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
};

// Drops every cached glyph texture, so a test can see which texts one draw made.
inline void forget_glyphs(Overlay& o) {
    for (auto& entry : o.glyph_cache) SDL_DestroyTexture(entry.second);
    o.glyph_cache.clear();
}

inline bool cached(const Overlay& o, const std::string& text) { return o.glyph_cache.count(text) != 0; }

// A text of n copies of é: SDL's debug font has no é and draws a checker over the
// whole 8 x 8 cell, so its ink spans exactly n cells.
inline std::string checkers(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xc3\xa9";
    return s;
}

}  // namespace korvane::test
