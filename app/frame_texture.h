// The plain picture path: the latest frame in one streaming texture, drawn
// with its aspect kept and nearest-pixel scaling.
#pragma once

#include <SDL3/SDL_render.h>

#include <cstdint>
#include <vector>

#include "machine/frame_buffer.h"

namespace korvane {

// Where a picture of w x h pixels (each pixel_aspect wide) lands inside an
// output of out_w x out_h: as large as fits, centred.
SDL_FRect fit_rect(int w, int h, float pixel_aspect, float out_w, float out_h);

// The frame as 0xFFRRGGBB pixels, width x height.
void frame_to_argb(const FrameBuffer& frame, std::vector<uint32_t>& out, int* width, int* height);

class FrameTexture {
public:
    FrameTexture() = default;
    ~FrameTexture();
    FrameTexture(const FrameTexture&) = delete;
    FrameTexture& operator=(const FrameTexture&) = delete;

    // Keeps the picture; the texture is made or refreshed at the next draw.
    void submit(const FrameBuffer& frame);
    // Into `area` when given, else fitted into the whole output.
    void draw(SDL_Renderer* renderer, const SDL_FRect* area);
    void release();
    bool has_picture() const { return width_ > 0; }

private:
    std::vector<uint32_t> pixels_;
    int width_ = 0;
    int height_ = 0;
    float aspect_ = 1.0f;
    bool dirty_ = false;
    SDL_Texture* texture_ = nullptr;
    SDL_Renderer* owner_ = nullptr;
    int tex_w_ = 0;
    int tex_h_ = 0;
};

}  // namespace korvane
