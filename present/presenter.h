// Turns the machines' finished frames into the picture: two buffered frames as
// textures with colour adjustment, HD tiles or the CRT look applied, drawn
// scaled and filtered, blended, over a blurred border and under scanlines, or
// through the shader chain. Main thread only.
#pragma once

#include <SDL3/SDL_render.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "config/present_settings.h"
#include "machine/frame_buffer.h"

namespace korvane {

struct HdPack;
class ShaderChain;

// The options that change a slot's pixels, packed; scale, filter, frame
// blend, border and shader are left out so that changing them rebuilds nothing.
uint64_t settings_key(const PresentSettings& settings);

// Brightness 0, contrast, saturation and gamma 100, no colour filter.
bool neutral_colour(const PresentSettings& settings);

class Presenter {
public:
    static constexpr int kWidth = FrameBuffer::kWidth;
    static constexpr int kHeight = FrameBuffer::kHeight;
    static constexpr uint64_t kNoKey = ~0ull;

    struct Slot {
        int32_t width = kWidth;    // 1 to 320
        int32_t height = kHeight;  // 1 to 240
        float aspect = 1.0f;
        bool direct_rgb = false;
        std::vector<uint16_t> pixels = std::vector<uint16_t>(kWidth * kHeight, 0);
        std::vector<uint32_t> palette = std::vector<uint32_t>(FrameBuffer::kPaletteSize, 0);
        std::vector<uint32_t> rgb;
        std::shared_ptr<const TileSet> tile_set;
        std::vector<TileSpan> spans;
        std::array<uint32_t, kHeight + 1> line_starts{};
        bool has_tiles = false;
        std::shared_ptr<const PixelTiles> pixel_tiles;
        SDL_Texture* hd_texture = nullptr;
        int hd_width = 0;
        int hd_height = 0;
        bool hd_valid = false;
        uint64_t serial = 0;  // 0: never received a frame
        uint64_t built_serial = 0;
        uint64_t built_key = kNoKey;
        SDL_Texture* texture = nullptr;
        int texture_width = 0;
        int texture_height = 0;
        SDL_Texture* crt_texture = nullptr;
        int crt_width = 0;
        int crt_height = 0;
    };

    // How often the pixel work ran; the tests and benchmarks read these.
    struct Counters {
        uint64_t builds = 0;      // slot rebuilds
        uint64_t table15 = 0;     // 15-bit table fills
        uint64_t table18 = 0;     // 18-bit table fills
        uint64_t hd = 0;          // HD compositions
        uint64_t crt = 0;         // CRT expansions
        uint64_t border = 0;      // border averages
    };

    explicit Presenter(SDL_Renderer* renderer);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // None: no HD composition. The next draw rebuilds both slots.
    void set_hd_pack(const HdPack* pack);
    void submit(const FrameBuffer& frame);
    // blend: the latest frame's weight against the previous one (clamped to
    // 0 to 1; NaN counts as 1). rect: the area to draw into, or none for the
    // whole output. Nothing is drawn into an output or rect under 1 x 1.
    void draw(const PresentSettings& settings, double blend, const SDL_FRect* rect);

    void build(Slot& slot, const PresentSettings& settings);
    SDL_FRect compute_rect(ScaleMode mode, int output_width, int output_height, const Slot& slot) const;
    void blit(SDL_Texture* texture, int width, int height, const SDL_FRect& rect, FilterMode filter, float alpha);

    SDL_Renderer* renderer;
    const HdPack* hd_pack = nullptr;
    ShaderChain* shader_chain = nullptr;  // not owned; set by the owner of both
    std::vector<uint32_t> hd_picture;
    std::vector<uint32_t> table18;
    uint64_t table18_key = kNoKey;
    Slot slots[2];
    int32_t current = 0;
    uint64_t frames = 0;
    std::vector<uint32_t> work;  // the colour-adjusted native pixels of work_serial
    std::vector<uint32_t> crt_picture;
    std::vector<uint32_t> table15;
    uint64_t table15_key = kNoKey;
    SDL_Texture* sharp[2] = {nullptr, nullptr};
    int sharp_width[2] = {0, 0};
    int sharp_height[2] = {0, 0};
    int sharp_last = 1;
    SDL_FRect scanline_rects[kHeight] = {};
    SDL_Texture* border_texture = nullptr;
    int border_width = 0;
    int border_height = 0;
    std::vector<uint32_t> border_pixels;
    uint64_t border_serial = 0;
    uint64_t border_key = kNoKey;
    Counters counters;

private:
    void fill_work(const Slot& slot, const PresentSettings& settings);
    void draw_border(const Slot& slot, const PresentSettings& settings, int out_width, int out_height);
    void map18(const uint32_t* in, int width, int height, uint8_t* out, int pitch) const;
    void draw_slot(Slot& slot, const PresentSettings& settings, const SDL_FRect& rect, float alpha);

    // Which frame and settings the work picture holds; the border needs the
    // current frame's even after the previous one was built.
    const Slot* work_slot_ = nullptr;
    uint64_t work_serial_ = 0;
    uint64_t work_key_ = kNoKey;
    std::vector<uint32_t> adjusted_palette_;
    int max_texture_ = 0;  // the renderer's largest texture side
};

}  // namespace korvane
