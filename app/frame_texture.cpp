/*
 * Converts each submitted frame to 32-bit pixels and draws them through one SDL texture. submit()
 * touches memory only; draw() makes or refreshes the texture when the renderer, the size or the
 * picture has changed. release() drops the texture but keeps the pixels, so a later draw can
 * upload them again.
 */
#include "app/frame_texture.h"

#include <algorithm>

namespace korvane {

SDL_FRect fit_rect(int w, int h, float pixel_aspect, float out_w, float out_h) {
    if (w <= 0 || h <= 0 || out_w <= 0.0f || out_h <= 0.0f) return SDL_FRect{0, 0, 0, 0};
    const float aspect = pixel_aspect > 0.0f ? pixel_aspect : 1.0f;
    const float pic_w = static_cast<float>(w) * aspect;
    const float pic_h = static_cast<float>(h);
    // The smaller ratio wins, so neither side overflows. A 320x240 picture with square pixels in
    // 1920x1080 gives min(6, 4.5) = 4.5, so 1440x1080 at x = 240, y = 0.
    const float scale = std::min(out_w / pic_w, out_h / pic_h);
    const float dw = pic_w * scale, dh = pic_h * scale;
    return SDL_FRect{(out_w - dw) * 0.5f, (out_h - dh) * 0.5f, dw, dh};
}

void frame_to_argb(const FrameBuffer& frame, std::vector<uint32_t>& out, int* width, int* height) {
    const FrameView view = frame_view(frame);
    *width = view.width;
    *height = view.height;
    const size_t n = static_cast<size_t>(view.width) * static_cast<size_t>(view.height);
    out.resize(n);
    if (view.rgb) {
        for (size_t i = 0; i < n; ++i) out[i] = 0xFF000000u | (view.rgb_pixels[i] & 0xFFFFFFu);
    } else {
        // The mask keeps the palette index within 0 to 1023, and the top byte is forced to opaque.
        for (size_t i = 0; i < n; ++i) out[i] = 0xFF000000u | (view.palette[view.pixels[i] & 0x3FF] & 0xFFFFFFu);
    }
}

FrameTexture::~FrameTexture() { release(); }

// SDL frees a renderer's textures along with it, so call this before the renderer goes, or
// texture_ would dangle.
void FrameTexture::release() {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = nullptr;
    owner_ = nullptr;
    tex_w_ = tex_h_ = 0;
    dirty_ = width_ > 0;
}

void FrameTexture::submit(const FrameBuffer& frame) {
    frame_to_argb(frame, pixels_, &width_, &height_);
    aspect_ = frame.pixel_aspect > 0.0f ? frame.pixel_aspect : 1.0f;
    dirty_ = true;
}

void FrameTexture::draw(SDL_Renderer* renderer, const SDL_FRect* area) {
    if (!renderer || width_ <= 0 || height_ <= 0) return;
    // A texture belongs to one renderer and has a fixed size, so a change in either needs a new
    // one.
    if (owner_ != renderer || tex_w_ != width_ || tex_h_ != height_) {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                     width_, height_);
        owner_ = renderer;
        tex_w_ = width_;
        tex_h_ = height_;
        dirty_ = true;
        if (!texture_) return;
        SDL_SetTextureScaleMode(texture_, SDL_SCALEMODE_NEAREST);
    }
    if (!texture_) return;
    if (dirty_) {
        // The pitch is in bytes, four a pixel: a 256-pixel row is 1024.
        SDL_UpdateTexture(texture_, nullptr, pixels_.data(), width_ * 4);
        dirty_ = false;
    }
    SDL_FRect dst;
    if (area) {
        dst = *area;
    } else {
        int ow = 0, oh = 0;
        SDL_GetCurrentRenderOutputSize(renderer, &ow, &oh);
        dst = fit_rect(width_, height_, aspect_, static_cast<float>(ow), static_cast<float>(oh));
    }
    SDL_RenderTexture(renderer, texture_, nullptr, &dst);
}

}  // namespace korvane
