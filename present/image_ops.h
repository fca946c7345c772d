// Stateless pixel work behind the enhanced view: colour adjustment with
// colour-vision simulation and correction, the 3x3 CRT expansion and the
// block average of the blurred border. Colours are xRGB: the top byte is
// ignored on input and 0 on output; pictures are row-major with no gaps.
#pragma once

#include <cstdint>

#include "config/present_settings.h"
#include "config/settings_enums.h"

namespace korvane {

// Saturation, contrast, brightness, gamma and the colour filter's correction
// of one colour. Meant for filling tables: it takes a power when gamma is not 100.
uint32_t adjust_colour(uint32_t colour, const PresentSettings& settings);

// The colour as someone with the given deficiency sees it.
uint32_t simulate_colour_blindness(uint32_t colour, ColourFilter filter);

// Writes the (3 * width) x (3 * height) CRT picture (aperture mask and a
// scanline row per source row) into `out`, which the caller sizes.
// Nothing is written when width or height is below 1.
void crt_expand(const uint32_t* source, int width, int height, int scanlines, uint32_t* out);

// Writes the (width / block) x (height / block) picture of block averages into
// `out`, which the caller sizes; leftover columns and rows are ignored.
// Nothing is written when block, width or height is below 1.
void box_average(const uint32_t* source, int width, int height, int block, uint32_t* out);

}  // namespace korvane
