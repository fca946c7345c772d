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

// The statistics as a w x h output shows them, base being the normal text
// scale: the scale, and the lines in it, wrapped to the width or fewer.
struct HudFit {
    float scale = 1.0f;
    std::vector<std::string> lines;
};
HudFit fit_hud(std::vector<std::string> lines, int w, int h, float base);

// The controller test's lines with g the size of one character.
std::vector<PlacedText> controller_lines(const std::vector<PadInfo>& pads, SteerMode mode, float g);

}  // namespace korvane::overlay_text
