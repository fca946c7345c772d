// The Presenter on SDL's software renderer: exact pixels read back from the
// surface it draws into.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "present/hd_pack.h"
#include "present/image_ops.h"
#include "present/presenter.h"

namespace korvane {
namespace {

// The colour Soft::clear paints, so a pixel that still has it was not drawn on.
constexpr uint32_t kClear = 0x102030;

// An in-memory surface with a software renderer on it. The surface is made first and destroyed
// last, because the renderer draws into it until it is gone. Either stays null when SDL can't make
// it.
struct Soft {
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    Soft(int w, int h) {
        surface = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_XRGB8888);
        if (surface) renderer = SDL_CreateSoftwareRenderer(surface);
    }
    ~Soft() {
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_DestroySurface(surface);
    }
    void clear() {
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(renderer, 0x10, 0x20, 0x30, 255);
        SDL_RenderClear(renderer);
    }
    uint32_t at(int x, int y) {
        // SDL queues draw calls; without the flush the surface could still hold older pixels.
        SDL_FlushRenderer(renderer);
        // pitch counts bytes, so the row is found through a byte pointer before it is read as
        // 32-bit pixels.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) +
                                                            y * surface->pitch);
        return row[x] & 0xFFFFFF;
    }
};

uint32_t channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

void expect_near_colour(uint32_t got, uint32_t want, int tolerance, const char* what) {
    for (int shift : {16, 8, 0}) {
        EXPECT_NEAR(static_cast<int>(channel(got, shift)), static_cast<int>(channel(want, shift)), tolerance)
            << what << std::hex << " got " << got << " want " << want;
    }
}

// An indexed frame: index(x, y) into a palette where entry i is colour(i).
FrameBuffer indexed(const std::function<uint16_t(int, int)>& index, const std::function<uint32_t(int)>& colour) {
    FrameBuffer f;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) f.pixels[y * 320 + x] = index(x, y);
    }
    for (int i = 0; i < 1024; ++i) f.palette[i] = colour(i);
    return f;
}

FrameBuffer uniform(uint32_t colour) {
    // Only entry 5 has the colour and the others are black, so a wrong index shows up.
    return indexed([](int, int) { return uint16_t{5}; }, [&](int i) { return i == 5 ? colour : 0u; });
}

// Pixels are laid row by row, w * h in all; a list shorter than that isn't taken as direct colour,
// as ShortRgbListIsShownIndexed shows.
FrameBuffer direct(int w, int h, const std::function<uint32_t(int, int)>& colour) {
    FrameBuffer f;
    f.rgb = true;
    f.width = w;
    f.height = h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) f.rgb_pixels.push_back(colour(x, y));
    }
    return f;
}

// Stretch, nearest and no scanlines put frame pixels on the output unchanged when sizes match, so
// a test sees just the one setting it then alters.
PresentSettings plain() {
    PresentSettings s;
    s.scale = ScaleMode::Stretch;
    s.filter = FilterMode::Nearest;
    s.scanlines = 0;
    return s;
}

// Red follows x, green y and blue their sum, so a shifted or swapped picture fails. pattern(5, 30)
// is 35, 90, 35, or 0x235A23.
uint32_t pattern(int x, int y) {
    return static_cast<uint32_t>(((x * 7) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x + y) & 0xFF));
}

TEST(PresenterRect, ComputeRectTable) {
    struct Case {
        ScaleMode mode;
        int w, h;
        SDL_FRect want;
    };
    // The frame is 320 x 240. At 1920 x 1080 Integer takes the whole part of 4.5, giving 1280 x
    // 960 at 320, 60, while Fit uses 4.5 itself. At 300 x 500 no whole scale fits, so Integer
    // falls back to Fit: height 225, top (500 - 225) / 2 = 137.5, cut to 137.
    const Case cases[] = {
        {ScaleMode::Integer, 1280, 960, {0, 0, 1280, 960}},
        {ScaleMode::Fit, 1280, 960, {0, 0, 1280, 960}},
        {ScaleMode::Stretch, 1280, 960, {0, 0, 1280, 960}},
        {ScaleMode::Integer, 1920, 1080, {320, 60, 1280, 960}},
        {ScaleMode::Fit, 1920, 1080, {240, 0, 1440, 1080}},
        {ScaleMode::Stretch, 1920, 1080, {0, 0, 1920, 1080}},
        {ScaleMode::Integer, 3840, 2160, {480, 0, 2880, 2160}},
        {ScaleMode::Fit, 3840, 2160, {480, 0, 2880, 2160}},
        {ScaleMode::Stretch, 3840, 2160, {0, 0, 3840, 2160}},
        {ScaleMode::Integer, 200, 100, {33, 0, 133, 100}},  // smaller than a frame: fit
        {ScaleMode::Fit, 200, 100, {33, 0, 133, 100}},
        {ScaleMode::Stretch, 200, 100, {0, 0, 200, 100}},
        {ScaleMode::Integer, 300, 500, {0, 137, 300, 225}},
        {ScaleMode::Integer, 0, 0, {0, 0, 0, 0}},
        {ScaleMode::Fit, 0, 0, {0, 0, 0, 0}},
        {ScaleMode::Stretch, 0, 0, {0, 0, 0, 0}},
    };
    Soft soft(8, 8);
    Presenter p(soft.renderer);
    for (const Case& c : cases) {
        const SDL_FRect r = p.compute_rect(c.mode, c.w, c.h, p.slots[0]);
        EXPECT_EQ(r.x, c.want.x) << static_cast<int>(c.mode) << " " << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.want.y) << static_cast<int>(c.mode) << " " << c.w << "x" << c.h;
        EXPECT_EQ(r.w, c.want.w) << static_cast<int>(c.mode) << " " << c.w << "x" << c.h;
        EXPECT_EQ(r.h, c.want.h) << static_cast<int>(c.mode) << " " << c.w << "x" << c.h;
    }
    // An SNES-shaped slot: 256 x 224 with pixels 8/7 wide.
    Presenter::Slot snes;
    snes.width = 256;
    snes.height = 224;
    snes.aspect = 8.0f / 7.0f;
    // A frame is 256 * 8 / 7 = 292.57 wide. The height allows 4 whole steps, so the width is
    // 1170.3, rounded to 1170, and the left edge is (1920 - 1170) / 2 = 375.
    const SDL_FRect i = p.compute_rect(ScaleMode::Integer, 1920, 1080, snes);
    EXPECT_EQ(i.x, 375);
    EXPECT_EQ(i.y, 92);
    EXPECT_EQ(i.w, 1170);
    EXPECT_EQ(i.h, 896);
    // Here the scale is 1080 / 224 = 4.82, and the width of 1410.6 rounds to 1411. The left edge,
    // 254.5, is cut to 254: sizes round, offsets are cut.
    const SDL_FRect f = p.compute_rect(ScaleMode::Fit, 1920, 1080, snes);
    EXPECT_EQ(f.x, 254);
    EXPECT_EQ(f.y, 0);
    EXPECT_EQ(f.w, 1411);
    EXPECT_EQ(f.h, 1080);
}

TEST(PresenterKey, PacksThePixelOptions) {
    PresentSettings s;  // defaults: crt off, brightness 0, 100s, no filter
    // Brightness is stored with 64 added, so that a negative value doesn't spill into other
    // fields: 0 gives 64 and, below, -50 gives 14.
    EXPECT_EQ(settings_key(s), (64ull << 8) | (100ull << 16) | (100ull << 24) | (100ull << 32));
    s.crt = true;
    s.scanlines = 70;
    s.brightness = -50;
    s.contrast = 150;
    s.saturation = 200;
    s.gamma = 50;
    s.colour_filter = ColourFilter::Tritan;
    s.hd_pack = true;
    // Bit 0 is the CRT look and bits 1 to 7 the scanline strength, so 70 appears as 140. The
    // colour filter starts at bit 40 and the pack switch at bit 48.
    EXPECT_EQ(settings_key(s), 1ull | (140ull) | (14ull << 8) | (150ull << 16) | (200ull << 24) | (50ull << 32) |
                                   (3ull << 40) | (1ull << 48));
    // Scanlines count only with the CRT look; the rest never.
    PresentSettings a, b;
    b.scanlines = 90;
    b.scale = ScaleMode::Integer;
    b.filter = FilterMode::Smooth;
    b.frame_blend = b.border = b.shader = true;
    // These settings act when the picture is drawn, not when its rows are built, so a change in
    // them must leave the key alone.
    EXPECT_EQ(settings_key(a), settings_key(b));
}

TEST(PresenterDraw, BeforeAnySubmitABlackPictureAtAspect1) {
    Soft soft(400, 240);
    Presenter p(soft.renderer);
    soft.clear();
    PresentSettings s = plain();
    s.scale = ScaleMode::Fit;
    p.draw(s, 1.0, nullptr);
    // Fit gives 320 x 240 in a 400-wide output, so the picture covers columns 40 to 359.
    EXPECT_EQ(soft.at(39, 0), kClear);
    EXPECT_EQ(soft.at(40, 0), 0u);
    EXPECT_EQ(soft.at(359, 239), 0u);
    EXPECT_EQ(soft.at(360, 0), kClear);
}

TEST(PresenterDraw, IndexedFrameIsAlways320x240) {
    Soft soft(320, 240);
    Presenter p(soft.renderer);
    // x + y * 3 reaches 319 + 717 = 1036, past the 1024 palette entries. The check below expects
    // such an index to wrap, 1036 becoming 12.
    FrameBuffer f = indexed([](int x, int y) { return static_cast<uint16_t>((x + y * 3) & 0x7FF); },
                            [](int i) { return 0xFF000000u | static_cast<uint32_t>(i * 0x010203); });
    f.width = 100;
    f.height = 50;
    p.submit(f);
    EXPECT_EQ(p.slots[p.current].width, 320);
    EXPECT_EQ(p.slots[p.current].height, 240);
    p.draw(plain(), 1.0, nullptr);
    for (int y : {0, 49, 50, 239}) {
        for (int x : {0, 99, 100, 319}) {
            const int index = (x + y * 3) & 0x3FF;
            EXPECT_EQ(soft.at(x, y), static_cast<uint32_t>(index * 0x010203) & 0xFFFFFF) << x << "," << y;
        }
    }
}

TEST(PresenterDraw, ShortRgbListIsShownIndexed) {
    Soft soft(320, 240);
    Presenter p(soft.renderer);
    FrameBuffer f = uniform(0x00FF00);
    f.rgb = true;
    f.width = 64;
    f.height = 48;
    f.rgb_pixels.assign(64 * 48 - 1, 0xFF0000);
    p.submit(f);
    EXPECT_FALSE(p.slots[p.current].direct_rgb);
    p.draw(plain(), 1.0, nullptr);
    EXPECT_EQ(soft.at(0, 0), 0x00FF00u);
    EXPECT_EQ(soft.at(319, 239), 0x00FF00u);
}

TEST(PresenterDraw, DirectFrameScaledNearest) {
    Soft soft(320, 240);
    Presenter p(soft.renderer);
    p.submit(direct(160, 120, pattern));
    EXPECT_TRUE(p.slots[p.current].direct_rgb);
    p.draw(plain(), 1.0, nullptr);
    for (int y = 0; y < 240; y += 37) {
        // Each frame pixel covers 2 x 2 output pixels, hence x / 2 and y / 2; the odd steps of 29
        // and 37 reach both halves.
        for (int x = 0; x < 320; x += 29) EXPECT_EQ(soft.at(x, y), pattern(x / 2, y / 2)) << x << "," << y;
    }
}

TEST(PresenterDraw, BlendWeights) {
    struct Case {
        double blend;
        uint32_t want;
    };
    // Previous frame red, latest blue.
    const Case cases[] = {
        {1.5, 0x0000FF},
        {-0.2, 0xFF0000},
        {0.5, 0x7F0080},
        {std::numeric_limits<double>::quiet_NaN(), 0x0000FF},
    };
    // A weight of 1 is the latest frame and 0 the previous one; values outside are clamped and NaN
    // counts as 1. Each case takes a new presenter, so exactly these two frames have been
    // submitted to it.
    for (const Case& c : cases) {
        Soft soft(320, 240);
        Presenter p(soft.renderer);
        p.submit(uniform(0xFF0000));
        p.submit(uniform(0x0000FF));
        PresentSettings s = plain();
        s.frame_blend = true;
        soft.clear();
        p.draw(s, c.blend, nullptr);
        expect_near_colour(soft.at(100, 100), c.want, 1, "blend");
    }
}

TEST(PresenterDraw, NoBlendForTheFirstFrameOrASizeChange) {
    PresentSettings s = plain();
    s.frame_blend = true;
    {
        Soft soft(320, 240);
        Presenter p(soft.renderer);
        p.submit(uniform(0x0000FF));
        soft.clear();
        // A weight of 0 would show just the previous frame, so seeing the latest proves that no
        // blending took place.
        p.draw(s, 0.0, nullptr);
        EXPECT_EQ(soft.at(5, 5), 0x0000FFu);
    }
    {
        Soft soft(320, 240);
        Presenter p(soft.renderer);
        p.submit(direct(256, 224, [](int, int) { return 0xFF0000u; }));
        p.submit(uniform(0x0000FF));
        soft.clear();
        p.draw(s, 0.0, nullptr);
        EXPECT_EQ(soft.at(5, 5), 0x0000FFu);
    }
}

TEST(PresenterDraw, ScanlineRows) {
    struct Case {
        int strength;
        int value;  // white under black at strength * 255 / 100
    };
    // 35 gives an alpha of 35 * 255 / 100 = 89, and 255 - 89 = 166; 70 gives 178, and so 77; 100
    // leaves black.
    const Case cases[] = {{35, 166}, {70, 77}, {100, 0}};
    for (const Case& c : cases) {
        // 20 output rows per frame row: rows 11 to 19 of each are the scanline.
        Soft soft(16, 4800);
        Presenter p(soft.renderer);
        p.submit(uniform(0xFFFFFF));
        PresentSettings s = plain();
        s.scanlines = c.strength;
        p.draw(s, 1.0, nullptr);
        for (int row : {0, 1, 120, 239}) {
            const int y = row * 20;
            // Offset 10 is the last clear row, 12 and 19 lie inside the line. Row 11, the line's
            // edge, isn't sampled.
            EXPECT_EQ(soft.at(3, y + 10), 0xFFFFFFu) << c.strength << " row " << row;
            EXPECT_NEAR(static_cast<int>(channel(soft.at(3, y + 12), 8)), c.value, 1) << c.strength << " row " << row;
            EXPECT_NEAR(static_cast<int>(channel(soft.at(3, y + 19), 8)), c.value, 1) << c.strength << " row " << row;
        }
    }
}

TEST(PresenterDraw, Border) {
    Soft soft(640, 240);
    Presenter p(soft.renderer);
    p.submit(uniform(0xC86432));
    PresentSettings s = plain();
    s.scale = ScaleMode::Fit;
    s.border = true;
    soft.clear();
    p.draw(s, 1.0, nullptr);
    EXPECT_EQ(p.border_width, 20);
    EXPECT_EQ(p.border_height, 15);
    // 200, 100, 50 at 96 / 255.
    expect_near_colour(soft.at(10, 100), 0x4B2512, 1, "border");
    // The Fit picture covers columns 160 to 479, so 10 and 630 lie in the border.
    expect_near_colour(soft.at(630, 10), 0x4B2512, 1, "border");
    EXPECT_EQ(soft.at(320, 100), 0xC86432u);

    // Skipped when the picture covers the output, and when a rect is given.
    s.scale = ScaleMode::Stretch;
    soft.clear();
    p.draw(s, 1.0, nullptr);
    EXPECT_EQ(soft.at(10, 100), 0xC86432u);
    s.scale = ScaleMode::Fit;
    soft.clear();
    const SDL_FRect rect{0, 0, 640, 240};
    p.draw(s, 1.0, &rect);
    EXPECT_EQ(soft.at(10, 100), kClear);
    EXPECT_EQ(p.counters.border, 1u);
}

TEST(PresenterDraw, BorderOfTheLatestFrameAfterBlending) {
    // Blending builds the previous frame last; the border still shows the latest.
    Soft soft(640, 240);
    Presenter p(soft.renderer);
    p.submit(uniform(0xFF0000));
    p.submit(uniform(0x0000FF));
    PresentSettings s = plain();
    s.scale = ScaleMode::Fit;
    s.frame_blend = true;
    p.draw(s, 1.0, nullptr);
    s.border = true;
    soft.clear();
    p.draw(s, 1.0, nullptr);
    // Blue 255 * 96 / 255 is 96, or 0x60; red here would mean the border came from the older
    // frame.
    expect_near_colour(soft.at(10, 100), 0x000060, 1, "border");
}

TEST(PresenterDraw, RectForm) {
    Soft soft(400, 200);
    Presenter p(soft.renderer);
    p.submit(uniform(0xFFFFFF));
    PresentSettings s = plain();
    s.border = true;
    soft.clear();
    const SDL_FRect rect{10, 20, 300.7f, 100.9f};  // 300 x 100 -> 133 x 100 at 93, 20
    // Although plain() asks for Stretch, a given rect gets the picture at its own aspect: 100 high
    // makes 133 wide, and 10 + (300 - 133) / 2 cut to a whole number is 93. The right edge is then
    // 93 + 133 = 226.
    p.draw(s, 1.0, &rect);
    EXPECT_EQ(soft.at(92, 20), kClear);
    EXPECT_EQ(soft.at(93, 20), 0xFFFFFFu);
    EXPECT_EQ(soft.at(225, 119), 0xFFFFFFu);
    EXPECT_EQ(soft.at(226, 20), kClear);
    EXPECT_EQ(soft.at(93, 19), kClear);
    EXPECT_EQ(soft.at(93, 120), kClear);
    EXPECT_EQ(soft.at(5, 5), kClear);  // no border with a rect
}

TEST(PresenterDraw, NothingIntoAnEmptyOrBrokenArea) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A height of 0.5 is cut to 0, so it counts as empty; NaN, infinite and negative sizes have to
    // be refused too.
    const SDL_FRect rects[] = {{0, 0, 0, 100}, {0, 0, 100, 0.5f}, {nan, 0, 100, 100}, {0, 0, inf, 100},
                               {0, 0, 100, nan}, {0, 0, -5, 100}};
    Soft soft(64, 48);
    Presenter p(soft.renderer);
    p.submit(uniform(0xFFFFFF));
    for (const SDL_FRect& r : rects) {
        soft.clear();
        p.draw(plain(), 1.0, &r);
        EXPECT_EQ(soft.at(0, 0), kClear);
    }
    // The area is checked before any rows are built, so refused draws cost no build.
    EXPECT_EQ(p.counters.builds, 0u);
    // A frame whose pixels are absurdly wide leaves no picture to draw.
    FrameBuffer wide = uniform(0xFFFFFF);
    wide.pixel_aspect = 1e30f;
    p.submit(wide);
    soft.clear();
    PresentSettings s = plain();
    s.scale = ScaleMode::Integer;
    p.draw(s, 1.0, nullptr);
    EXPECT_EQ(soft.at(0, 0), kClear);

    // A zero-sized output, where the platform allows one.
    Soft none(0, 0);
    if (none.renderer) {
        Presenter q(none.renderer);
        q.submit(uniform(0xFFFFFF));
        q.draw(plain(), 1.0, nullptr);
        EXPECT_EQ(q.counters.builds, 0u);
    }
}

TEST(PresenterDraw, SharpTargets) {
    Soft soft(640, 480);
    Presenter p(soft.renderer);
    p.submit(direct(320, 240, pattern));
    PresentSettings s = plain();
    s.filter = FilterMode::Sharp;
    p.draw(s, 1.0, nullptr);
    // The target is the frame size times the whole prescale, here 2 and for the 800 x 600 output
    // below 3, so 960 x 720.
    EXPECT_EQ(p.sharp_width[0], 640);
    EXPECT_EQ(p.sharp_height[0], 480);
    // A whole prescale drawn 1:1: the nearest picture exactly.
    for (int y = 0; y < 480; y += 41) {
        for (int x = 0; x < 640; x += 43) EXPECT_EQ(soft.at(x, y), pattern(x / 2, y / 2)) << x << "," << y;
    }
    // Blending takes both targets, one per frame; 2.5 times rounds up to 3.
    Soft big(800, 600);
    Presenter q(big.renderer);
    q.submit(direct(320, 240, pattern));
    q.submit(direct(320, 240, pattern));
    s.frame_blend = true;
    q.draw(s, 0.5, nullptr);
    EXPECT_EQ(q.sharp_width[0], 960);
    EXPECT_EQ(q.sharp_height[0], 720);
    EXPECT_EQ(q.sharp_width[1], 960);
    EXPECT_NE(q.sharp[0], nullptr);
    EXPECT_NE(q.sharp[1], nullptr);
}

TEST(PresenterBuild, Rebuilds) {
    Soft soft(64, 48);
    Presenter p(soft.renderer);
    p.submit(uniform(0x808080));
    PresentSettings s = plain();
    p.draw(s, 1.0, nullptr);
    p.draw(s, 1.0, nullptr);
    EXPECT_EQ(p.counters.builds, 1u);  // a frame drawn twice builds once

    // The changes up to the next check alter how rows are drawn, not the rows themselves, so the
    // count has to stay at 1.
    s.scale = ScaleMode::Integer;
    p.draw(s, 1.0, nullptr);
    s.filter = FilterMode::Smooth;
    p.draw(s, 1.0, nullptr);
    s.frame_blend = true;
    p.draw(s, 1.0, nullptr);  // only one frame so far: nothing to blend
    s.border = true;
    p.draw(s, 1.0, nullptr);
    s.shader = true;
    p.draw(s, 1.0, nullptr);
    s.scanlines = 80;
    p.draw(s, 1.0, nullptr);  // without the CRT look scanlines are drawn, not built
    EXPECT_EQ(p.counters.builds, 1u);

    s.brightness = 10;
    p.draw(s, 1.0, nullptr);
    EXPECT_EQ(p.counters.builds, 2u);
    HdPack pack;
    // A new pack discards the built rows even though s.hd_pack is off.
    p.set_hd_pack(&pack);
    p.draw(s, 1.0, nullptr);
    EXPECT_EQ(p.counters.builds, 3u);

    s.crt = true;
    p.draw(s, 1.0, nullptr);
    s.scanlines = 20;
    p.draw(s, 1.0, nullptr);  // with the CRT look they shape the rows
    // Two more builds: one for turning the CRT look on with scanlines at 80, one for changing them
    // to 20.
    EXPECT_EQ(p.counters.builds, 5u);
    EXPECT_EQ(p.counters.crt, 2u);

    // A frame submitted but never drawn costs no build.
    p.submit(uniform(0x808080));
    p.submit(uniform(0x808080));
    EXPECT_EQ(p.counters.builds, 5u);
}

TEST(PresenterBuild, ColourThroughThePaletteAndThe15BitTable) {
    PresentSettings s = plain();
    s.brightness = 20;
    s.colour_filter = ColourFilter::Deutan;
    {
        Soft soft(320, 240);
        Presenter p(soft.renderer);
        p.submit(indexed([](int x, int) { return static_cast<uint16_t>(x); },
                         [](int i) { return static_cast<uint32_t>(i * 0x030507) & 0xFFFFFF; }));
        p.draw(s, 1.0, nullptr);
        for (int x : {0, 1, 77, 319}) {
            EXPECT_EQ(soft.at(x, 10), adjust_colour(static_cast<uint32_t>(x * 0x030507) & 0xFFFFFF, s)) << x;
        }
        // Indexed frames adjust the palette itself, so the 15-bit table isn't needed.
        EXPECT_EQ(p.counters.table15, 0u);
    }
    {
        Soft soft(160, 120);
        Presenter p(soft.renderer);
        p.submit(direct(160, 120, pattern));
        p.draw(s, 1.0, nullptr);
        p.submit(direct(160, 120, pattern));
        p.draw(s, 1.0, nullptr);
        EXPECT_EQ(p.counters.table15, 1u);  // kept while the key stays
        for (int x : {0, 5, 100, 159}) {
            const uint32_t c = pattern(x, 30);
            // Repeats the top bits below so that 31 becomes 255 and 0 stays 0: red 35 keeps 35 >>
            // 3 = 4, which widens to 33.
            auto widen = [](uint32_t v) { return (v << 3) | (v >> 2); };
            const uint32_t q = widen(c >> 19 & 31) << 16 | widen(c >> 11 & 31) << 8 | widen(c >> 3 & 31);
            EXPECT_EQ(soft.at(x, 30), adjust_colour(q, s)) << x;
        }
        // Neutral colour shows the pixels as they are.
        p.draw(plain(), 1.0, nullptr);
        // pattern(5, 30) has red 35; through the table it would be 33, so an exact match shows the
        // table was left out.
        EXPECT_EQ(soft.at(5, 30), pattern(5, 30));
    }
}

TEST(PresenterBuild, CrtLook) {
    Soft soft(960, 720);
    Presenter p(soft.renderer);
    FrameBuffer f = indexed([](int x, int y) { return static_cast<uint16_t>((x / 8 + y / 8) & 3); },
                            [](int i) { return std::array<uint32_t, 4>{0, 0xFFFFFF, 0x808080, 0x20C040}[i & 3]; });
    p.submit(f);
    PresentSettings s = plain();
    s.crt = true;
    s.scanlines = 35;
    HdPack pack;  // a pack is set, but the CRT look goes without it
    pack.scale = 2;
    pack.tiles.push_back(std::vector<uint32_t>(256, 0xFF00FF));
    p.set_hd_pack(&pack);
    s.hd_pack = true;
    p.draw(s, 1.0, nullptr);
    EXPECT_FALSE(p.slots[p.current].hd_valid);
    std::vector<uint32_t> native(320 * 240), crt(960 * 720);
    for (int i = 0; i < 320 * 240; ++i) native[i] = f.palette[f.pixels[i]];
    // The expected rows come from crt_expand itself: this test covers how the presenter feeds and
    // draws it, not its arithmetic.
    crt_expand(native.data(), 320, 240, 35, crt.data());
    // Neither 13 nor 17 is a multiple of 3, so the samples reach all three rows and columns of an
    // expanded pixel.
    for (int y = 0; y < 720; y += 13) {
        for (int x = 0; x < 960; x += 17) EXPECT_EQ(soft.at(x, y), crt[y * 960 + x]) << x << "," << y;
    }
}

// One tile of 8 x 8 colour numbers, replaced by a 16 x 16 picture.
struct TinyPack {
    std::shared_ptr<TileSet> tiles = std::make_shared<TileSet>();
    HdPack pack;
    TinyPack() {
        tiles->count = 1;
        tiles->pixels.assign(64, 1);
        tiles->keys = {0x1234567890ABCDEFull};
        pack.scale = 2;
        std::vector<uint32_t> picture(256);
        for (int y = 0; y < 16; ++y) {
            // Red tells the column and green the row, so each pixel of the picture is different.
            for (int x = 0; x < 16; ++x) picture[y * 16 + x] = static_cast<uint32_t>(x * 16) << 16 | static_cast<uint32_t>(y * 16);
        }
        picture[0] = HdPack::kTransparent;
        pack.tiles.push_back(picture);
        // The value 0 is the picture's place in pack.tiles, and the key must hold the same tile
        // key as the tile set.
        pack.index[HdPack::Key{tiles->keys[0], 0, true}] = 0;
    }
    // Line y holds tile row y % 8 at x 0 to 7, and the rest no runs.
    FrameBuffer frame() const {
        FrameBuffer f = indexed([](int x, int) { return static_cast<uint16_t>(x < 8 ? 1 : 2); },
                                [](int i) { return i == 1 ? 0x00FF00u : i == 2 ? 0x4080C0u : 0u; });
        f.tiles = tiles;
        f.tiles_valid = true;
        for (int y = 0; y < 240; ++y) {
            // line_start[y] is where the runs of line y begin in spans, and the next entry is
            // where they end.
            f.line_start[y] = static_cast<uint32_t>(f.spans.size());
            f.spans.push_back(TileSpan{0, 8, 0, static_cast<uint8_t>(y % 8), 0, 0});
        }
        f.line_start[240] = static_cast<uint32_t>(f.spans.size());
        return f;
    }
};

TEST(PresenterBuild, HdTilesThroughThe18BitTable) {
    TinyPack tiny;
    Soft soft(640, 480);
    Presenter p(soft.renderer);
    p.set_hd_pack(&tiny.pack);
    p.submit(tiny.frame());
    PresentSettings s = plain();
    s.hd_pack = true;
    s.contrast = 120;
    s.gamma = 150;
    p.draw(s, 1.0, nullptr);
    ASSERT_TRUE(p.slots[p.current].hd_valid);
    EXPECT_EQ(p.slots[p.current].hd_width, 640);
    EXPECT_EQ(p.counters.table18, 1u);
    auto through18 = [&](uint32_t c) {
        auto widen = [](uint32_t v) { return (v << 2) | (v >> 4); };
        return adjust_colour(widen(c >> 18 & 63) << 16 | widen(c >> 10 & 63) << 8 | widen(c >> 2 & 63), s);
    };
    for (int y : {0, 1, 15, 16, 301}) {
        for (int x : {0, 1, 9, 15, 16, 200}) {
            // Each frame row makes two output rows. For y = 301 that is frame row 150, tile row 6,
            // and so row 6 * 2 + 1 = 13 of the picture.
            const int tx = x % 16, ty = (y / 2) % 8 * 2 + y % 2;
            uint32_t want = x >= 16 ? 0x4080C0u : static_cast<uint32_t>(tx * 16) << 16 | static_cast<uint32_t>(ty * 16);
            if (x < 16 && tx == 0 && ty == 0) want = 0x00FF00;  // transparent: the native pixel
            EXPECT_EQ(soft.at(x, y), through18(want)) << x << "," << y;
        }
    }
    // Neutral colour: the composed picture as it is.
    p.draw(plain(), 1.0, nullptr);
    PresentSettings n = plain();
    n.hd_pack = true;
    p.draw(n, 1.0, nullptr);
    // Red 9 * 16 = 144 would widen from six bits to 146, so an exact 144 shows that the table is
    // passed over.
    EXPECT_EQ(soft.at(9, 3), static_cast<uint32_t>(9 * 16) << 16 | 3u * 16);
}

TEST(PresenterBuild, HdTilesOfAnSnesFrame) {
    // A 16 x 8 direct frame whose left 8 x 8 shows record 1, flipped left to right.
    auto tiles = std::make_shared<PixelTiles>();
    // Record 0 is left empty: a ref of 0 marks a pixel without a tile, as in the right half.
    tiles->tiles.resize(2);
    tiles->tiles[1].key = 0xABCDull;
    tiles->tiles[1].colours_hash = 0x77;
    tiles->refs.assign(16 * 8, 0);
    for (int y = 0; y < 8; ++y) {
        // A ref holds the record number from bit 8 up, the flip flag, the tile row from bit 3 and
        // the column in the low bits. The column is the tile's own, so x = 0 stores 7.
        for (int x = 0; x < 8; ++x) tiles->refs[y * 16 + x] = 1u << 8 | PixelTiles::kHFlip | uint32_t(y) << 3 | uint32_t(7 - x);
    }
    HdPack pack;
    pack.scale = 2;
    std::vector<uint32_t> picture(256);
    for (int i = 0; i < 256; ++i) picture[i] = static_cast<uint32_t>(i) << 8;
    pack.tiles.push_back(picture);
    pack.index[HdPack::Key{0xABCDull, 0x77, false}] = 0;
    FrameBuffer f = direct(16, 8, [](int, int) { return 0x112233u; });
    f.pixel_tiles = tiles;
    Soft soft(32, 16);
    Presenter p(soft.renderer);
    p.set_hd_pack(&pack);
    p.submit(f);
    PresentSettings s = plain();
    s.hd_pack = true;
    p.draw(s, 1.0, nullptr);
    ASSERT_TRUE(p.slots[p.current].hd_valid);
    EXPECT_EQ(p.slots[p.current].hd_width, 32);
    // The flipped tile shows its replacement mirrored.
    for (int y : {0, 5, 15}) {
        // Output 3, 5 shows picture[5 * 16 + 12], entry 92, or 0x005C00.
        for (int x : {0, 3, 15}) EXPECT_EQ(soft.at(x, y), picture[y * 16 + 15 - x]) << x << "," << y;
        EXPECT_EQ(soft.at(16, y), 0x112233u);
    }
}

}  // namespace
}  // namespace korvane
