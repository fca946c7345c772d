/*
 * Turns submitted frames into textures and draws them to the current render output. submit copies
 * a frame into one of two slots, leaving the previous frame in the other for blending. draw places
 * the picture, lets build refresh whatever is stale, and then draws the border, the shader output
 * or the slots, and the scanlines, in that order. Staleness is judged by a slot's serial together
 * with settings_key, so drawing an unchanged frame again rebuilds nothing. Both slots share one
 * scratch picture, work, which is tagged with the slot, serial and key it was filled for.
 */
#include "present/presenter.h"

#include <SDL3/SDL_log.h>
#include <SDL3/SDL_properties.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "present/hd_pack.h"
#include "present/image_ops.h"
#include "present/shader_chain.h"

namespace korvane {

namespace {

// Source pixels per border texel each way: a 320 x 240 frame gives a 20 x 15 border picture, which
// linear scaling then blurs over the output.
constexpr int kBorderBlock = 16;
constexpr int kTable15Size = 1 << 15;
constexpr int kTable18Size = 1 << 18;

bool finite(const SDL_FRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

// A size in pixels of a finite, non-negative float, cut to a whole number.
int whole(float v) {
    // The negated test also sends NaN to 0, and the upper cap keeps the cast to int within range.
    if (!(v > 0.0f)) return 0;
    return v >= static_cast<float>(INT_MAX / 2) ? INT_MAX / 2 : static_cast<int>(v);
}

// Makes the texture again when missing or of another size. The size is kept
// even when making it fails, so that the next build tries again.
bool ensure_texture(SDL_Renderer* renderer, SDL_Texture*& texture, int& tw, int& th, int width, int height,
                    SDL_TextureAccess access, bool log) {
    // The recorded size belongs to the texture, so callers must pass the same texture, width and
    // height variables each time. When creation fails the old texture is already gone and the
    // pointer is null.
    if (texture && tw == width && th == height) return true;
    if (texture) SDL_DestroyTexture(texture);
    tw = width;
    th = height;
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, access, width, height);
    if (!texture && log) SDL_Log("SDL_CreateTexture failed: %s", SDL_GetError());
    return texture != nullptr;
}

void destroy(SDL_Texture*& texture) {
    if (texture) SDL_DestroyTexture(texture);
    texture = nullptr;
}

}  // namespace

// Maps each pixel through table18, which is indexed by the top 6 bits of red, green and blue.
// 0xFF8040 gives 63, 32 and 16, so the index is 63 * 4096 + 32 * 64 + 16 = 260112. The table must
// already match the current settings; build sees to that.
void Presenter::map18(const uint32_t* in, int width, int height, uint8_t* out, int pitch) const {
    // Upscaled pictures repeat each colour at least `scale` times in a row.
    const uint32_t* table = table18.data();
    for (int y = 0; y < height; ++y) {
        const uint32_t* from = in + static_cast<size_t>(y) * static_cast<size_t>(width);
        // Rows advance by pitch, in bytes, because a locked texture may pad its rows beyond width
        // * 4.
        auto* to = reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y) * pitch);
        // Starting from the complement of the first pixel guarantees that it differs, so the first
        // lookup always happens.
        uint32_t last_in = ~from[0];
        uint32_t last_out = 0;
        for (int x = 0; x < width; ++x) {
            const uint32_t c = from[x];
            if (c != last_in) {
                last_in = c;
                last_out = table[((c >> 6) & 0x3F000) | ((c >> 4) & 0xFC0) | ((c >> 2) & 0x3F)];
            }
            to[x] = last_out;
        }
    }
}

// Packs the settings that change the built pictures into separate bit fields, so two equal keys
// mean the textures can be reused. Filter, scale mode, border, shader and frame blending are left
// out, as they only act at draw time. A new setting that alters the pixels must be added here, or
// stale pictures would stay on screen.
uint64_t settings_key(const PresentSettings& s) {
    uint64_t key = s.crt ? 1u : 0u;
    // Scanlines are baked into the picture only with crt; otherwise draw lays them on top and
    // nothing needs rebuilding. At most 100, they fit the 7 bits below brightness.
    if (s.crt) key |= static_cast<uint64_t>(std::clamp(s.scanlines, 0, 100)) << 1;
    key |= (static_cast<uint64_t>(s.brightness + 64) & 0xFF) << 8;
    key |= (static_cast<uint64_t>(s.contrast) & 0xFF) << 16;
    key |= (static_cast<uint64_t>(s.saturation) & 0xFF) << 24;
    key |= (static_cast<uint64_t>(s.gamma) & 0xFF) << 32;
    key |= (static_cast<uint64_t>(s.colour_filter) & 0xFF) << 40;
    key |= static_cast<uint64_t>(s.hd_pack ? 1 : 0) << 48;
    return key;
}

// When this holds, the colour tables are skipped, which also keeps direct pixels at their full 8
// bits per channel.
bool neutral_colour(const PresentSettings& s) {
    return s.brightness == 0 && s.contrast == 100 && s.saturation == 100 && s.gamma == 100 &&
           s.colour_filter == ColourFilter::None;
}

// The scratch pictures are sized once for the largest frame, and crt_picture for three times that
// each way. submit clamps the slot sizes to the same limits, which keeps fill_work and the CRT
// expansion inside them.
Presenter::Presenter(SDL_Renderer* r)
    : renderer(r),
      table18(kTable18Size, 0),
      work(kWidth * kHeight, 0),
      crt_picture(kWidth * 3 * kHeight * 3, 0),
      table15(kTable15Size, 0) {
    for (Slot& slot : slots) {
        ensure_texture(renderer, slot.texture, slot.texture_width, slot.texture_height, kWidth, kHeight,
                       SDL_TEXTUREACCESS_STREAMING, true);
    }
    adjusted_palette_.resize(FrameBuffer::kPaletteSize);
    max_texture_ = static_cast<int>(
        SDL_GetNumberProperty(SDL_GetRendererProperties(renderer), SDL_PROP_RENDERER_MAX_TEXTURE_SIZE_NUMBER, 0));
    // Used when the renderer doesn't report a limit.
    if (max_texture_ <= 0) max_texture_ = 16384;
}

// The renderer must still exist at this point, since SDL destroys a renderer's textures along with
// it and these pointers would then be stale.
Presenter::~Presenter() {
    for (Slot& slot : slots) {
        destroy(slot.hd_texture);
        destroy(slot.texture);
        destroy(slot.crt_texture);
    }
    destroy(sharp[0]);
    destroy(sharp[1]);
    destroy(border_texture);
}

// The pack is borrowed, not owned, and must stay alive while set. settings_key only records
// whether packs are on, not which one, so both slots are marked unbuilt; a submitted slot's serial
// is at least 1 and never matches 0.
void Presenter::set_hd_pack(const HdPack* pack) {
    hd_pack = pack;
    slots[0].built_serial = 0;
    slots[1].built_serial = 0;
}

void Presenter::submit(const FrameBuffer& frame) {
    // Switching first makes the frame shown until now the other slot, which draw may blend
    // underneath.
    current ^= 1;
    Slot& s = slots[current];
    s.width = std::clamp(frame.width, 1, kWidth);
    s.height = std::clamp(frame.height, 1, kHeight);
    s.aspect = frame.pixel_aspect > 0.0f ? frame.pixel_aspect : 1.0f;
    const size_t count = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    // Direct colour is taken only when the buffer covers the whole clamped size; otherwise the
    // frame is treated as palette indices.
    if (frame.rgb && frame.rgb_pixels.size() >= count) {
        s.direct_rgb = true;
        s.rgb.assign(frame.rgb_pixels.begin(), frame.rgb_pixels.begin() + static_cast<ptrdiff_t>(count));
        s.pixel_tiles = frame.pixel_tiles;
        s.has_tiles = false;
    } else {
        s.direct_rgb = false;
        // Indexed frames fill the full picture, whatever width and height the frame gave.
        s.width = kWidth;
        s.height = kHeight;
        // A short buffer (never from a machine) leaves zeros rather than reading past it.
        const size_t pixels = std::min(frame.pixels.size(), s.pixels.size());
        std::copy_n(frame.pixels.begin(), pixels, s.pixels.begin());
        std::fill(s.pixels.begin() + static_cast<ptrdiff_t>(pixels), s.pixels.end(), 0);
        const size_t entries = std::min(frame.palette.size(), s.palette.size());
        std::copy_n(frame.palette.begin(), entries, s.palette.begin());
        std::fill(s.palette.begin() + static_cast<ptrdiff_t>(entries), s.palette.end(), 0);
        // Each kind of frame clears the other's tile data, so build can't compose from tiles left
        // by an earlier frame in this slot.
        s.pixel_tiles.reset();
        if (frame.tiles_valid && frame.tiles) {
            s.tile_set = frame.tiles;
            s.spans.assign(frame.spans.begin(), frame.spans.end());
            std::copy(frame.line_start.begin(), frame.line_start.end(), s.line_starts.begin());
            s.has_tiles = true;
        } else {
            s.has_tiles = false;
        }
    }
    // A fresh serial makes build and draw_border treat the slot as changed. 0 is left to mean a
    // slot that was never filled.
    s.serial = ++frames;
}

void Presenter::fill_work(const Slot& slot, const PresentSettings& settings) {
    const uint64_t key = settings_key(settings);
    const size_t count = static_cast<size_t>(slot.width) * static_cast<size_t>(slot.height);
    uint32_t* out = work.data();
    if (slot.direct_rgb) {
        if (neutral_colour(settings)) {
            std::memcpy(out, slot.rgb.data(), count * 4);
        } else {
            // The table is rebuilt only when the key changes, so a run of frames with the same
            // settings costs one lookup per pixel.
            if (table15_key != key) {
                for (int i = 0; i < kTable15Size; ++i) {
                    const uint32_t r = static_cast<uint32_t>(i >> 10), g = (i >> 5) & 31u, b = i & 31u;
                    // Copies the high bits into the low ones so that the range stays full: 31
                    // becomes 255 and 16 becomes 132.
                    const uint32_t c = ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
                    table15[static_cast<size_t>(i)] = adjust_colour(c, settings);
                }
                table15_key = key;
                ++counters.table15;
            }
            const uint32_t* table = table15.data();
            const uint32_t* in = slot.rgb.data();
            for (size_t i = 0; i < count; ++i) {
                const uint32_t p = in[i];
                // Moves the top 5 bits of each channel together into a 15-bit index; the low 3
                // bits of each are dropped.
                out[i] = table[((p >> 9) & 0x7C00) | ((p >> 6) & 0x3E0) | ((p >> 3) & 0x1F)];
            }
        }
    } else {
        const uint32_t* palette = slot.palette.data();
        if (!neutral_colour(settings)) {
            // Adjusting the palette once is enough here, as every pixel is only an index into it.
            for (int i = 0; i < FrameBuffer::kPaletteSize; ++i) {
                adjusted_palette_[static_cast<size_t>(i)] = adjust_colour(palette[i], settings);
            }
            palette = adjusted_palette_.data();
        }
        const uint16_t* in = slot.pixels.data();
        // The mask keeps the index within 0..1023 whatever the upper bits of the pixel hold.
        for (size_t i = 0; i < count; ++i) out[i] = palette[in[i] & 0x3FF];
    }
    // Records whose pixels work now holds, so draw_border can tell whether it may use them.
    work_slot_ = &slot;
    work_serial_ = slot.serial;
    work_key_ = key;
}

void Presenter::build(Slot& slot, const PresentSettings& settings) {
    const uint64_t key = settings_key(settings);
    if (slot.serial == slot.built_serial && key == slot.built_key) return;
    slot.built_serial = slot.serial;
    slot.built_key = key;
    ++counters.builds;
    const int w = slot.width;
    const int h = slot.height;

    fill_work(slot, settings);
    if (ensure_texture(renderer, slot.texture, slot.texture_width, slot.texture_height, w, h,
                       SDL_TEXTUREACCESS_STREAMING, true)) {
        SDL_UpdateTexture(slot.texture, nullptr, work.data(), w * 4);
    }

    // Cleared first, so that if any step below is skipped or fails, drawing falls back to the
    // plain texture instead of an older HD picture.
    slot.hd_valid = false;
    // HD composition is skipped with crt on, because the CRT picture is made from work and
    // draw_slot prefers it.
    if (settings.hd_pack && !settings.crt && hd_pack && !hd_pack->tiles.empty()) {
        bool composed = false;
        if (!slot.direct_rgb && slot.has_tiles && slot.tile_set) {
            hd_pack->compose(slot.pixels.data(), w, h, slot.palette.data(), *slot.tile_set, slot.spans,
                             slot.line_starts.data(), hd_picture);
            composed = true;
        } else if (slot.direct_rgb && slot.pixel_tiles) {
            hd_pack->compose_pixels(slot.rgb.data(), w, h, *slot.pixel_tiles, hd_picture);
            composed = true;
        }
        const int scale = std::clamp(hd_pack->scale, 1, 8);
        const int hw = w * scale;
        const int hh = h * scale;
        const size_t count = static_cast<size_t>(hw) * static_cast<size_t>(hh);
        // The size check keeps the upload from reading past the composed picture.
        if (composed && hd_picture.size() >= count) {
            ++counters.hd;
            const bool adjust = !neutral_colour(settings);
            if (adjust && table18_key != key) {
                for (int i = 0; i < kTable18Size; ++i) {
                    const uint32_t r = static_cast<uint32_t>(i >> 12), g = (i >> 6) & 63u, b = i & 63u;
                    // The same widening as for 5 bits, here from 6: 63 becomes 255 and 32 becomes
                    // 130.
                    const uint32_t c = ((r << 2 | r >> 4) << 16) | ((g << 2 | g >> 4) << 8) | (b << 2 | b >> 4);
                    table18[static_cast<size_t>(i)] = adjust_colour(c, settings);
                }
                table18_key = key;
                ++counters.table18;
            }
            if (ensure_texture(renderer, slot.hd_texture, slot.hd_width, slot.hd_height, hw, hh,
                               SDL_TEXTUREACCESS_STREAMING, true)) {
                void* locked = nullptr;
                int pitch = 0;
                if (!adjust) {
                    SDL_UpdateTexture(slot.hd_texture, nullptr, hd_picture.data(), hw * 4);
                    // Set only after the pixels are in the texture; a failed lock leaves it false.
                    slot.hd_valid = true;
                } else if (SDL_LockTexture(slot.hd_texture, nullptr, &locked, &pitch)) {
                    // Adjusted straight into the texture: one pass over the picture, not two.
                    map18(hd_picture.data(), hw, hh, static_cast<uint8_t*>(locked), pitch);
                    SDL_UnlockTexture(slot.hd_texture);
                    slot.hd_valid = true;
                }
            }
        }
    }

    if (settings.crt) {
        if (ensure_texture(renderer, slot.crt_texture, slot.crt_width, slot.crt_height, w * 3, h * 3,
                           SDL_TEXTUREACCESS_STREAMING, true)) {
            // Starts from work, so the colour settings are already applied. The picture is three
            // times as wide, hence a pitch of w * 3 pixels of 4 bytes.
            crt_expand(work.data(), w, h, settings.scanlines, crt_picture.data());
            SDL_UpdateTexture(slot.crt_texture, nullptr, crt_picture.data(), w * 12);
            ++counters.crt;
        }
    }
}

// Gives the centred rectangle for the picture. With a 320 x 240 slot of aspect 1 on 1920 x 1080,
// Integer takes min(4, 6) = 4, so 1280 x 960 at (320, 60); fitting instead gives 1440 x 1080 at
// (240, 0). Stretch ignores the aspect.
SDL_FRect Presenter::compute_rect(ScaleMode mode, int output_width, int output_height, const Slot& slot) const {
    const float W = static_cast<float>(output_width);
    const float H = static_cast<float>(output_height);
    SDL_FRect r{0.0f, 0.0f, W, H};
    if (mode == ScaleMode::Stretch) return r;
    const float sw = static_cast<float>(slot.width) * slot.aspect;
    bool fit = true;
    if (mode == ScaleMode::Integer) {
        const float rows = static_cast<float>(output_height / slot.height);
        const float n = std::min(rows, std::floor(W / sw));
        // When not even one whole multiple fits, Integer mode falls back to fitting.
        if (n >= 1.0f) {
            r.w = std::round(n * sw);
            r.h = n * static_cast<float>(slot.height);
            fit = false;
        }
    }
    if (fit) {
        const float a = sw / static_cast<float>(slot.height);
        if (W / H > a) {
            r.w = std::round(a * H);
            r.h = H;
        } else {
            r.w = W;
            r.h = std::round(W / a);
        }
    }
    r.x = std::floor((W - r.w) * 0.5f);
    r.y = std::floor((H - r.h) * 0.5f);
    return r;
}

void Presenter::blit(SDL_Texture* texture, int width, int height, const SDL_FRect& rect, FilterMode filter,
                     float alpha) {
    if (!texture) return;
    if (filter == FilterMode::Sharp && width > 0 && height > 0) {
        // Rounds the enlargement up: 240 rows shown at 1080 is 4.5, so the picture is first drawn
        // at 5 times with hard edges, then shrunk linearly. Only the edges between pixels soften.
        float n = std::ceil(std::max(rect.h / static_cast<float>(height), rect.w / static_cast<float>(width)));
        if (!(n >= 1.0f)) n = 1.0f;
        // The two targets are used in turn, so the two draws of a blended frame don't overwrite
        // each other's intermediate picture.
        const int i = 1 - sharp_last;
        sharp_last = i;
        const double tw = static_cast<double>(width) * n;
        const double th = static_cast<double>(height) * n;
        // Past the renderer's limit the target can't be made: draw the texture itself.
        if (tw <= max_texture_ && th <= max_texture_ &&
            ensure_texture(renderer, sharp[i], sharp_width[i], sharp_height[i], static_cast<int>(tw),
                           static_cast<int>(th), SDL_TEXTUREACCESS_TARGET, false)) {
            // The caller's target is restored afterwards, since draw may itself be rendering into
            // a texture.
            SDL_Texture* previous = SDL_GetRenderTarget(renderer);
            SDL_SetRenderTarget(renderer, sharp[i]);
            SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_NEAREST);
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
            SDL_SetTextureAlphaModFloat(texture, 1.0f);
            SDL_RenderTexture(renderer, texture, nullptr, nullptr);
            SDL_SetRenderTarget(renderer, previous);
            texture = sharp[i];
        }
    }
    SDL_SetTextureScaleMode(texture, filter == FilterMode::Nearest ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR);
    SDL_SetTextureBlendMode(texture, alpha < 1.0f ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    SDL_SetTextureAlphaModFloat(texture, alpha);
    SDL_RenderTexture(renderer, texture, nullptr, &rect);
    // Alpha modulation stays on the texture, so it is put back to opaque for its next use.
    SDL_SetTextureAlphaModFloat(texture, 1.0f);
}

void Presenter::draw_border(const Slot& slot, const PresentSettings& settings, int out_width, int out_height) {
    const int bw = slot.width / kBorderBlock;
    const int bh = slot.height / kBorderBlock;
    if (bw < 1 || bh < 1) return;
    // Tested before ensure_texture, which overwrites the recorded size. A new texture has no
    // content yet, so the serial and key are reset to force a fill.
    if (!border_texture || border_width != bw || border_height != bh) {
        border_serial = 0;
        border_key = kNoKey;
        if (!ensure_texture(renderer, border_texture, border_width, border_height, bw, bh,
                            SDL_TEXTUREACCESS_STREAMING, false)) {
            return;
        }
        SDL_SetTextureScaleMode(border_texture, SDL_SCALEMODE_LINEAR);
    }
    // Relies on build having run for this slot with the same settings, so that built_key is the
    // current key.
    if (slot.serial != border_serial || slot.built_key != border_key) {
        // The work picture may hold the other slot when that one was built after this.
        if (work_slot_ != &slot || work_serial_ != slot.serial || work_key_ != slot.built_key) {
            fill_work(slot, settings);
        }
        border_pixels.resize(static_cast<size_t>(bw) * static_cast<size_t>(bh));
        box_average(work.data(), slot.width, slot.height, kBorderBlock, border_pixels.data());
        SDL_UpdateTexture(border_texture, nullptr, border_pixels.data(), bw * 4);
        border_serial = slot.serial;
        border_key = slot.built_key;
        ++counters.border;
    }
    const SDL_FRect all{0.0f, 0.0f, static_cast<float>(out_width), static_cast<float>(out_height)};
    // Darkens the border to 96 / 255, about 38 percent, so that it stays behind the picture.
    SDL_SetTextureColorMod(border_texture, 96, 96, 96);
    SDL_SetTextureBlendMode(border_texture, SDL_BLENDMODE_NONE);
    SDL_RenderTexture(renderer, border_texture, nullptr, &all);
}

void Presenter::draw_slot(Slot& slot, const PresentSettings& settings, const SDL_FRect& rect, float alpha) {
    // The CRT picture is drawn smoothly whatever filter is chosen. If its texture couldn't be
    // made, the plain picture is shown.
    if (settings.crt && slot.crt_texture) {
        blit(slot.crt_texture, slot.crt_width, slot.crt_height, rect, FilterMode::Smooth, alpha);
    } else if (slot.hd_valid && slot.hd_texture) {
        blit(slot.hd_texture, slot.hd_width, slot.hd_height, rect, settings.filter, alpha);
    } else {
        blit(slot.texture, slot.width, slot.height, rect, settings.filter, alpha);
    }
}

void Presenter::draw(const PresentSettings& settings, double blend, const SDL_FRect* rect) {
    int W = 0;
    int H = 0;
    if (!SDL_GetCurrentRenderOutputSize(renderer, &W, &H) || W < 1 || H < 1) return;
    Slot& cur = slots[current];
    Slot& other = slots[current ^ 1];

    SDL_FRect picture;
    if (rect) {
        // Comparisons in negated form also refuse NaN, so a bad rectangle draws nothing.
        if (!finite(*rect) || !(rect->w >= 1.0f) || !(rect->h >= 1.0f)) return;
        const float rw = std::trunc(rect->w);
        const float rh = std::trunc(rect->h);
        const float a = static_cast<float>(cur.width) * cur.aspect / static_cast<float>(cur.height);
        // Fits the frame into the given rectangle whatever the scale mode: 640 x 400 for a 4:3
        // frame gives 533 x 400, centred.
        if (rw / rh > a) {
            picture.w = std::round(a * rh);
            picture.h = rh;
        } else {
            picture.w = rw;
            picture.h = std::round(rw / a);
        }
        picture.x = rect->x + std::floor((rw - picture.w) * 0.5f);
        picture.y = rect->y + std::floor((rh - picture.h) * 0.5f);
    } else {
        picture = compute_rect(settings.scale, W, H, cur);
    }
    // A frame aspect far out of range can leave nothing to draw.
    if (!finite(picture) || !(picture.w >= 1.0f) || !(picture.h >= 1.0f)) return;

    const bool blending =
        settings.frame_blend && other.serial != 0 && other.width == cur.width && other.height == cur.height;
    // Must come before the border, which uses built_key, and before the shader, which takes the
    // textures made here.
    build(cur, settings);

    // Drawn first so that the picture covers its middle, and only when the picture leaves part of
    // the output free.
    if (settings.border && !rect && (static_cast<float>(W) > picture.w || static_cast<float>(H) > picture.h)) {
        draw_border(cur, settings, W, H);
    }

    if (settings.shader && shader_chain && shader_chain->loaded()) {
        SDL_Texture* source = cur.hd_valid ? cur.hd_texture : cur.texture;
        const int sw = cur.hd_valid ? cur.hd_width : cur.width;
        const int sh = cur.hd_valid ? cur.hd_height : cur.height;
        // A null result falls through to normal drawing. On success the return skips frame
        // blending and scanlines, and the shader gets the HD or plain picture, not the CRT one.
        if (SDL_Texture* out = shader_chain->run(source, sw, sh, whole(picture.w), whole(picture.h), cur.serial)) {
            // The shader already rendered at the picture's size, so no smoothing is needed.
            SDL_SetTextureScaleMode(out, SDL_SCALEMODE_NEAREST);
            SDL_SetTextureBlendMode(out, SDL_BLENDMODE_NONE);
            SDL_RenderTexture(renderer, out, nullptr, &picture);
            return;
        }
    }

    if (blending) {
        build(other, settings);
        // The older frame goes down opaque and the current one over it: a blend of 0.75 shows
        // three quarters of the new frame and one quarter of the old.
        draw_slot(other, settings, picture, 1.0f);
    }
    float alpha = 1.0f;
    // NaN needs its own test because clamp would return it unchanged; it shows the current frame
    // alone.
    if (blending) alpha = std::isnan(blend) ? 1.0f : static_cast<float>(std::clamp(blend, 0.0, 1.0));
    draw_slot(cur, settings, picture, alpha);

    if (settings.scanlines > 0 && !settings.crt) {
        const float rh = picture.h / static_cast<float>(cur.height);
        for (int i = 0; i < cur.height; ++i) {
            // Each bar covers the lower 45 percent of a source row: with rows 4.5 pixels high, the
            // first runs from 2.475 to 4.5 below the top of the picture.
            scanline_rects[i] = SDL_FRect{picture.x, picture.y + (static_cast<float>(i) + 0.55f) * rh, picture.w,
                                          0.45f * rh};
        }
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        // Strength becomes the opacity of black: 50 gives 127 of 255, and values above 100 count
        // as 100.
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, static_cast<uint8_t>(std::min(settings.scanlines, 100) * 255 / 100));
        SDL_RenderFillRects(renderer, scanline_rects, cur.height);
    }
}

}  // namespace korvane
