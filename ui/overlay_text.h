// Text and layout helpers of the overlay, kept apart so they can be tested alone.
// Lengths are cells: one per UTF-8 code point as SDL's debug font steps them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvane::overlay_text {

// printf into at most 255 bytes, never ending inside a UTF-8 sequence. Data goes
// through "%s", never as the format.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Breaks text at spaces into lines of at most width cells (a width below 1 is 1);
// a word longer than a line is split at code points.
std::vector<std::string> wrap(const std::string& text, int width);

size_t cells(const std::string& text);
// The first n cells of text.
std::string cut_cells(const std::string& text, size_t n);
// a-z to A-Z; every other byte, UTF-8 included, stays.
std::string capitals(const std::string& text);

// Clamped to 0...1, NaN as 0.
float unit(float value);

// Output pixels per debug-font pixel: max(2, h / 360) times the menu size.
float scale_for(int h, float ui_scale);

// Where the 1280 x 720 canvas lies in a w x h output. An empty output gets scale 0
// and zero offsets.
struct CanvasFit {
    float x = 0.0f;
    float y = 0.0f;
    float scale = 0.0f;
    float extra = 0.0f;
    float shift = 0.0f;
};
CanvasFit fit_canvas(int w, int h);

}  // namespace korvane::overlay_text
