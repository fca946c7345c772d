// What shows the game and takes the player's input: the window and its
// renderer, the Presenter, the Overlay, Input, the shader chain and its
// presets, the HD pack and the tile dumper.
#pragma once

#include <SDL3/SDL_render.h>
#include <SDL3/SDL_video.h>

#include <memory>
#include <string>
#include <vector>

#include "present/hd_pack.h"
#include "present/input.h"
#include "present/presenter.h"
#include "present/shader_chain.h"
#include "ui/overlay.h"

namespace korvane {

struct Frontend {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    bool television = false;

    std::unique_ptr<Presenter> presenter;  // made with the renderer
    std::unique_ptr<Overlay> overlay;
    Input input;

    // ---- shader presets and HD packs ----
    std::unique_ptr<TileDumper> tile_dumper;  // while Dump Tiles is on
    HdPack hd_pack;
    const HdPack* shown_pack = nullptr;  // handed to the picture; null while none is loaded
    std::string hd_pack_name;
    std::string hd_pack_error;
    std::unique_ptr<ShaderChain> shader_chain;  // null without a renderer that runs shaders
    std::string shader_name;
    std::string shader_error;
    std::vector<std::string> shader_presets;  // relative to shaders_dir(), UTF-8
};

}  // namespace korvane
