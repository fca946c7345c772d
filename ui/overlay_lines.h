// The texts of the HUD and the controller test, laid out apart from drawing so
// that their content can be checked line by line.
#pragma once

#include <SDL3/SDL_pixels.h>

#include <string>
#include <vector>

#include "ui/overlay.h"

namespace korvane::overlay_text {

struct PlacedText {
    float x = 0.0f;
    float y = 0.0f;
    std::string text;
    SDL_Color colour{255, 255, 255, 255};
};

std::vector<std::string> hud_lines(const HudStats& stats);

// The controller test's lines with g the size of one character.
std::vector<PlacedText> controller_lines(const std::vector<PadInfo>& pads, SteerMode mode, float g);

}  // namespace korvane::overlay_text
