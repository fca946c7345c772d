/*
 * Runs librashader presets on the OpenGL context that SDL's renderer draws with. A process-wide
 * record holds the library's calls. load() builds a filter chain from a preset and keeps it only
 * once creation has succeeded; run() then draws one frame through that chain into a texture the
 * object holds. SDL and the library share one GL context, so both methods first flush SDL's queued
 * drawing, save the GL bindings, let the library work and then put the bindings back.
 */
#include "present/shader_chain.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_log.h>
#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_video.h>

#include <cstring>

#include "config/paths.h"

namespace korvane {

namespace {

using GLenum = unsigned int;
using GLuint = unsigned int;
using GLint = int;
using GLboolean = unsigned char;

constexpr GLenum kGlTexture2d = 0x0DE1;
constexpr GLenum kGlScissorTest = 0x0C11;
constexpr GLenum kGlBlend = 0x0BE2;
constexpr GLenum kGlTextureMaxLevel = 0x813D;
constexpr GLenum kGlRgba8 = 0x8058;
constexpr GLenum kGlMajorVersion = 0x821B;
constexpr GLenum kGlMinorVersion = 0x821C;
// The two binding names are queries for glGetIntegerv, the two after them are targets for
// glBindFramebuffer. Their values differ, so one can't stand in for the other.
constexpr GLenum kGlDrawFramebufferBinding = 0x8CA6;
constexpr GLenum kGlReadFramebufferBinding = 0x8CAA;
constexpr GLenum kGlDrawFramebuffer = 0x8CA9;
constexpr GLenum kGlReadFramebuffer = 0x8CA8;
constexpr GLenum kGlCurrentProgram = 0x8B8D;
constexpr GLenum kGlVertexArrayBinding = 0x85B5;
constexpr GLenum kGlArrayBufferBinding = 0x8894;
constexpr GLenum kGlArrayBuffer = 0x8892;
constexpr GLenum kGlUniformBuffer = 0x8A11;
constexpr GLenum kGlPixelUnpackBuffer = 0x88EC;
constexpr GLenum kGlActiveTexture = 0x84E0;
constexpr GLenum kGlTexture0 = 0x84C0;
constexpr GLenum kGlFramebufferSrgb = 0x8DB9;
constexpr int kSamplerUnits = 16;

const char* const kNoLibrary = "no librashader.so next to the game or on the system";
const char* const kWrongAbi = "this librashader is a version the game can't use (it needs ABI 2)";
const char* const kMissingCalls = "this librashader lacks calls the game needs";
// The renderer's name is appended to this text, hence the space at its end.
const char* const kNotOpenGl = "shaders need Direct3D 11 or OpenGL, and the picture is drawn with ";

// Fn is deduced from the variable passed in. The cast checks nothing, so the declared type of that
// variable must match the library's real signature.
template <typename Fn>
bool fetch(SDL_SharedObject* handle, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(SDL_LoadFunction(handle, name));
    return out != nullptr;
}

// Handed to gl_chain_create, so that the library finds its GL calls through SDL.
const void* gl_loader(const char* name) {
    return reinterpret_cast<const void*>(SDL_GL_GetProcAddress(name));
}

}  // namespace

// One loaded preset with the GL calls needed around it. The pointers are fetched anew on each
// load, since GL addresses can depend on the context.
struct ShaderChain::Chain {
    int kind = 0;  // 2 OpenGL, 0 unusable
    libra::GlChainPtr handle = nullptr;
    void (*glGetIntegerv)(GLenum, GLint*) = nullptr;
    void (*glBindFramebuffer)(GLenum, GLuint) = nullptr;
    void (*glUseProgram)(GLuint) = nullptr;
    void (*glBindVertexArray)(GLuint) = nullptr;
    void (*glBindBuffer)(GLenum, GLuint) = nullptr;
    void (*glActiveTexture)(GLenum) = nullptr;
    void (*glBindSampler)(GLuint, GLuint) = nullptr;
    void (*glDisable)(GLenum) = nullptr;
    GLboolean (*glIsEnabled)(GLenum) = nullptr;
    void (*glBindTexture)(GLenum, GLuint) = nullptr;
    void (*glTexParameteri)(GLenum, GLenum, GLint) = nullptr;
};

namespace {

using Chain = ShaderChain::Chain;

template <typename Fn>
bool gl_fetch(const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(SDL_GL_GetProcAddress(name));
    return out != nullptr;
}

// Uses &= rather than &&, so every lookup runs and a single missing name makes the result false.
bool fetch_gl(Chain& c) {
    bool ok = gl_fetch("glGetIntegerv", c.glGetIntegerv);
    ok &= gl_fetch("glBindFramebuffer", c.glBindFramebuffer);
    ok &= gl_fetch("glUseProgram", c.glUseProgram);
    ok &= gl_fetch("glBindVertexArray", c.glBindVertexArray);
    ok &= gl_fetch("glBindBuffer", c.glBindBuffer);
    ok &= gl_fetch("glActiveTexture", c.glActiveTexture);
    ok &= gl_fetch("glBindSampler", c.glBindSampler);
    ok &= gl_fetch("glDisable", c.glDisable);
    ok &= gl_fetch("glIsEnabled", c.glIsEnabled);
    ok &= gl_fetch("glBindTexture", c.glBindTexture);
    ok &= gl_fetch("glTexParameteri", c.glTexParameteri);
    return ok;
}

// What the library may change of SDL's GL state, kept across its calls.
struct GlState {
    GLint draw_fb = 0;
    GLint read_fb = 0;
    GLint program = 0;
    GLint vertex_array = 0;
    GLint array_buffer = 0;
    GLint active_texture = 0;
    bool srgb = false;
};

// Call it after the renderer is flushed and before the library runs; otherwise the values are not
// the ones SDL left behind.
GlState save_state(const Chain& c) {
    GlState s;
    c.glGetIntegerv(kGlDrawFramebufferBinding, &s.draw_fb);
    c.glGetIntegerv(kGlReadFramebufferBinding, &s.read_fb);
    c.glGetIntegerv(kGlCurrentProgram, &s.program);
    c.glGetIntegerv(kGlVertexArrayBinding, &s.vertex_array);
    c.glGetIntegerv(kGlArrayBufferBinding, &s.array_buffer);
    c.glGetIntegerv(kGlActiveTexture, &s.active_texture);
    // Zero is no valid texture unit: units count up from GL_TEXTURE0, 0x84C0, and restoring 0
    // would raise a GL error.
    if (s.active_texture == 0) s.active_texture = static_cast<GLint>(kGlTexture0);
    s.srgb = c.glIsEnabled(kGlFramebufferSrgb) != 0;
    return s;
}

void restore_state(const Chain& c, const GlState& s) {
    c.glBindFramebuffer(kGlDrawFramebuffer, static_cast<GLuint>(s.draw_fb));
    c.glBindFramebuffer(kGlReadFramebuffer, static_cast<GLuint>(s.read_fb));
    c.glUseProgram(static_cast<GLuint>(s.program));
    c.glBindVertexArray(static_cast<GLuint>(s.vertex_array));
    c.glBindBuffer(kGlArrayBuffer, static_cast<GLuint>(s.array_buffer));
    // These two bindings are cleared, not saved. A pixel unpack buffer left bound would make later
    // texture uploads read their pixel pointer as an offset into that buffer.
    c.glBindBuffer(kGlUniformBuffer, 0);
    c.glBindBuffer(kGlPixelUnpackBuffer, 0);
    // A bound sampler object overrides the filter and wrap settings of the texture on its unit, so
    // one left behind would change how SDL's textures are drawn.
    for (int unit = 0; unit < kSamplerUnits; ++unit) c.glBindSampler(static_cast<GLuint>(unit), 0);
    c.glActiveTexture(static_cast<GLenum>(s.active_texture));
    if (!s.srgb) c.glDisable(kGlFramebufferSrgb);
}

// The library's text of an error, which is released in every case.
std::string take_error(libra::ErrorPtr error) {
    std::string text = "unknown error";
    const Lib& l = lib();
    char* written = nullptr;
    // The text belongs to the library, so it is copied before being freed. If writing fails, the
    // default text stands.
    if (l.error_write(error, &written) == 0 && written) {
        text = written;
        l.error_free_string(&written);
    }
    l.error_free(&error);
    return text;
}

}  // namespace

std::vector<std::string> library_candidates(const char* base_path) {
    static const char* const kNames[] = {"librashader.so", "librashader.so.2"};
    std::vector<std::string> out;
    // Plain joining relies on the trailing slash: "/opt/game/" gives "/opt/game/librashader.so",
    // while "/opt/game" would give "/opt/gamelibrashader.so".
    if (base_path && *base_path) {
        for (const char* name : kNames) out.push_back(std::string(base_path) + name);
    }
    for (const char* name : kNames) out.emplace_back(name);
    return out;
}

void load_library(const std::vector<std::string>& candidates, Lib& out) {
    out = Lib{};
    out.tried = true;
    SDL_SharedObject* handle = nullptr;
    for (const std::string& name : candidates) {
        handle = SDL_LoadObject(name.c_str());
        if (handle) break;
    }
    if (!handle) {
        out.error = kNoLibrary;
        return;
    }
    libra::AbiVersionFn abi = nullptr;
    libra::ApiVersionFn api = nullptr;
    // The ABI is checked before any other call is fetched, because the function types used below
    // hold only for ABI 2. The || order also keeps abi() from being called through a null pointer.
    if (!fetch(handle, "libra_instance_abi_version", abi) || !fetch(handle, "libra_instance_api_version", api) ||
        abi() != 2) {
        SDL_UnloadObject(handle);
        out.error = kWrongAbi;
        return;
    }
    out.api_version = api();
    bool ok = fetch(handle, "libra_preset_create", out.preset_create);
    ok &= fetch(handle, "libra_preset_free", out.preset_free);
    ok &= fetch(handle, "libra_error_write", out.error_write);
    ok &= fetch(handle, "libra_error_free_string", out.error_free_string);
    ok &= fetch(handle, "libra_error_free", out.error_free);
    ok &= fetch(handle, "libra_gl_filter_chain_create", out.gl_chain_create);
    ok &= fetch(handle, "libra_gl_filter_chain_frame", out.gl_chain_frame);
    ok &= fetch(handle, "libra_gl_filter_chain_free", out.gl_chain_free);
    if (!ok) {
        // After unloading, the pointers already fetched lead nowhere, so the whole record is
        // reset. Only the API version is carried over.
        SDL_UnloadObject(handle);
        const uint64_t api_version = out.api_version;
        out = Lib{};
        out.tried = true;
        out.api_version = api_version;
        out.error = kMissingCalls;
        return;
    }
    out.handle = handle;
}

const Lib& lib() {
    static Lib record;
    // load_library sets tried on every path, so a failure is remembered too and the disk is not
    // searched again on each call.
    if (!record.tried) load_library(library_candidates(SDL_GetBasePath()), record);
    return record;
}

// The renderer is borrowed and must outlive this object, as the destructor still flushes it and
// destroys a texture made with it.
ShaderChain::ShaderChain(SDL_Renderer* renderer) : renderer_(renderer) {}

ShaderChain::~ShaderChain() { unload(); }

bool ShaderChain::library_found(std::string& error) {
    const Lib& l = lib();
    error = l.error;
    return l.handle != nullptr;
}

void ShaderChain::free_chain() {
    if (chain_) {
        // SDL batches its drawing, and queued commands may still use the output texture or expect
        // the present GL state, so they are sent before anything is freed.
        SDL_FlushRenderer(renderer_);
        if (chain_->handle) lib().gl_chain_free(&chain_->handle);
        chain_.reset();
    }
    if (output_) SDL_DestroyTexture(output_);
    output_ = nullptr;
    out_width_ = 0;
    out_height_ = 0;
}

void ShaderChain::unload() { free_chain(); }

bool ShaderChain::load(const std::filesystem::path& preset, std::string& error) {
    free_chain();
    const Lib& l = lib();
    if (!l.handle) {
        error = l.error;
        return false;
    }
    const char* name = SDL_GetRendererName(renderer_);
    const std::string renderer_name = name ? name : "";
    auto chain = std::make_unique<Chain>();
    // The kind becomes 2 only when the renderer is SDL's "opengl" one and all GL calls were found,
    // so the code below may use the pointers without checking them.
    if (renderer_name == "opengl") chain->kind = fetch_gl(*chain) ? 2 : 0;
    if (chain->kind != 2) {
        error = kNotOpenGl + renderer_name;
        return false;
    }
    libra::PresetPtr preset_handle = nullptr;
    if (libra::ErrorPtr e = l.preset_create(path_to_utf8(preset).c_str(), &preset_handle)) {
        error = take_error(e);
        return false;
    }
    // Queued SDL commands must reach GL before its state is read and changed, or they would run
    // later under the wrong state.
    SDL_FlushRenderer(renderer_);
    GLint major = 0;
    GLint minor = 0;
    chain->glGetIntegerv(kGlMajorVersion, &major);
    chain->glGetIntegerv(kGlMinorVersion, &minor);
    // Direct state access is core from OpenGL 4.5 on: 4.5 gives true, 4.4 and 3.3 give false.
    const bool dsa = major > 4 || (major == 4 && minor > 4);
    SDL_Log("Shader: OpenGL %d.%d%s", major, minor, dsa ? "" : " (no direct state access: no shader cache)");

    libra::GlChainOptions options;
    // The smaller of the library's API version and 5: a library at 3 gets 3, one at 7 gets 5.
    options.version = l.api_version < 5 ? l.api_version : 5;
    options.glsl_version = 330;
    options.use_dsa = dsa;

    const GlState saved = save_state(*chain);
    // An enabled scissor would clip what the library draws, and blending would mix it with the
    // target's old contents.
    chain->glDisable(kGlScissorTest);
    chain->glDisable(kGlBlend);
    libra::GlChainPtr handle = nullptr;
    libra::ErrorPtr e = l.gl_chain_create(&preset_handle, gl_loader, &options, &handle);
    restore_state(*chain, saved);
    // The state is already restored here, so SDL can go on drawing after a failure. A handle set
    // despite the error is freed, and chain_ stays null.
    if (e) {
        error = take_error(e);
        if (handle) l.gl_chain_free(&handle);
        return false;
    }
    chain->handle = handle;
    // Stored last, so loaded() never reports a chain that was only partly built.
    chain_ = std::move(chain);
    return true;
}

SDL_Texture* ShaderChain::run(SDL_Texture* source, int width, int height, int out_width, int out_height,
                              uint64_t frame_count) {
    if (!chain_ || !source || out_width <= 0 || out_height <= 0) return nullptr;
    // The output is kept from frame to frame and remade only when its size changes. If creation
    // fails, the pointer is null and the sizes are 0, so the next run tries again.
    if (!output_ || out_width != out_width_ || out_height != out_height_) {
        if (output_) SDL_DestroyTexture(output_);
        output_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, out_width,
                                    out_height);
        out_width_ = output_ ? out_width : 0;
        out_height_ = output_ ? out_height : 0;
        if (!output_) return nullptr;
    }
    SDL_FlushRenderer(renderer_);
    const SDL_PropertiesID source_props = SDL_GetTextureProperties(source);
    const auto source_name =
        static_cast<uint32_t>(SDL_GetNumberProperty(source_props, SDL_PROP_TEXTURE_OPENGL_TEXTURE_NUMBER, 0));
    const auto source_target =
        static_cast<uint32_t>(SDL_GetNumberProperty(source_props, SDL_PROP_TEXTURE_OPENGL_TEXTURE_TARGET_NUMBER, 0));
    const auto output_name = static_cast<uint32_t>(
        SDL_GetNumberProperty(SDL_GetTextureProperties(output_), SDL_PROP_TEXTURE_OPENGL_TEXTURE_NUMBER, 0));
    // A missing property reads as 0, which means the texture has no GL name to pass on. The source
    // must also be a plain 2D texture, as it is bound to that target below.
    if (source_name == 0 || output_name == 0 || source_target != kGlTexture2d) return nullptr;

    const Chain& c = *chain_;
    const GlState saved = save_state(c);
    c.glDisable(kGlScissorTest);
    c.glDisable(kGlBlend);
    // Without mipmaps the texture is complete only at max level 0.
    c.glBindTexture(kGlTexture2d, source_name);
    c.glTexParameteri(kGlTexture2d, kGlTextureMaxLevel, 0);
    c.glBindTexture(kGlTexture2d, 0);
    const libra::GlImage input{source_name, kGlRgba8, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    const libra::GlImage output{output_name, kGlRgba8, static_cast<uint32_t>(out_width),
                                static_cast<uint32_t>(out_height)};
    libra::ErrorPtr e = lib().gl_chain_frame(&chain_->handle, static_cast<size_t>(frame_count), input, output,
                                             nullptr, nullptr, nullptr);
    // Restored before the error is looked at, so a failed frame leaves SDL the same bindings as a
    // good one.
    restore_state(c, saved);
    if (e) {
        SDL_Log("Shader: a frame failed: %s", take_error(e).c_str());
        return nullptr;
    }
    return output_;
}

}  // namespace korvane
