// Shader presets through librashader, loaded by name at run time and never
// linked, drawn on SDL's OpenGL renderer with SDL's own GL state kept intact.
#pragma once

#include <SDL3/SDL_loadso.h>
#include <SDL3/SDL_render.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "present/libra_api.h"

namespace korvane {

// The library, once per process. It is never unloaded after a successful load.
struct Lib {
    SDL_SharedObject* handle = nullptr;  // none when loading failed
    std::string error;                   // empty on success
    uint64_t api_version = 0;
    libra::PresetCreateFn preset_create = nullptr;
    libra::PresetFreeFn preset_free = nullptr;
    libra::ErrorWriteFn error_write = nullptr;
    libra::ErrorFreeStringFn error_free_string = nullptr;
    libra::ErrorFreeFn error_free = nullptr;
    libra::GlChainCreateFn gl_chain_create = nullptr;
    libra::GlChainFrameFn gl_chain_frame = nullptr;
    libra::GlChainFreeFn gl_chain_free = nullptr;
    bool tried = false;
};

// The file names tried, in order: beside the program (base_path, SDL's base
// folder with its trailing slash; none or empty skips it), then the bare names
// for the system's library search path.
std::vector<std::string> library_candidates(const char* base_path);

// Tries the candidates with SDL_LoadObject and checks the first that loads.
// A refused library is unloaded again.
void load_library(const std::vector<std::string>& candidates, Lib& out);

// The first call loads from library_candidates(SDL_GetBasePath()); every later
// call returns the same record, failed or not.
const Lib& lib();

class ShaderChain {
public:
    explicit ShaderChain(SDL_Renderer* renderer);
    ~ShaderChain();
    ShaderChain(const ShaderChain&) = delete;
    ShaderChain& operator=(const ShaderChain&) = delete;

    static bool library_found(std::string& error);

    // Replaces the current chain; a failed load leaves none.
    bool load(const std::filesystem::path& preset, std::string& error);
    void unload();
    bool loaded() const { return chain_ != nullptr; }

    // The source drawn through the chain into an output texture of the given
    // size, owned here and valid until the next run, load or unload; none when
    // there is no chain, nothing to draw into or the frame failed.
    SDL_Texture* run(SDL_Texture* source, int width, int height, int out_width, int out_height,
                     uint64_t frame_count);

    struct Chain;

private:
    void free_chain();

    SDL_Renderer* renderer_;
    std::unique_ptr<Chain> chain_;
    SDL_Texture* output_ = nullptr;
    int out_width_ = 0;
    int out_height_ = 0;
};

}  // namespace korvane
