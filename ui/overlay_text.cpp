/*
 * Formats, measures and breaks UTF-8 text, and turns an output size into scales and offsets. The
 * functions keep no state between calls, so their order is free. wrap builds on cells and
 * cut_cells, which step through text with the same SDL call, so it can subtract cell counts
 * instead of measuring again.
 */
#include "ui/overlay_text.h"

#include <SDL3/SDL_stdinc.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace korvane::overlay_text {

std::string fmt(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return {};
    size_t len = std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1);
    if (static_cast<size_t>(n) > len) {
        // Cut short: drop a sequence whose lead byte fits but whose tail does not.
        size_t lead = len;
        for (int back = 0; back < 3 && lead > 0 &&
                           (static_cast<uint8_t>(buffer[lead - 1]) & 0xC0) == 0x80;
             ++back)
            --lead;
        if (lead > 0) {
            const auto b = static_cast<uint8_t>(buffer[lead - 1]);
            const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            // With 254 ASCII bytes and then a three-byte character, buffer holds only its lead, at
            // index 254; 254 + 3 passes 255, so len drops to 254.
            if (need > 1 && lead - 1 + need > len) len = lead - 1;
        }
    }
    return std::string(buffer, len);
}

size_t cells(const std::string& text) {
    const char* p = text.c_str();
    size_t n = 0;
    while (SDL_StepUTF8(&p, nullptr) != 0) ++n;
    return n;
}

std::string cut_cells(const std::string& text, size_t n) {
    const char* start = text.c_str();
    const char* p = start;
    for (size_t i = 0; i < n; ++i) {
        const char* before = p;
        if (SDL_StepUTF8(&p, nullptr) == 0) {
            p = before;
            break;
        }
    }
    return std::string(start, static_cast<size_t>(p - start));
}

std::string capitals(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::vector<std::string> wrap(const std::string& text, int width) {
    const size_t w = static_cast<size_t>(std::max(1, width));
    std::vector<std::string> lines;
    std::string line;
    size_t line_cells = 0;
    size_t pos = 0;
    for (;;) {
        const size_t space = text.find(' ', pos);
        std::string word = text.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
        size_t word_cells = cells(word);
        // Width 3 and "abcdefgh" give the lines "abc" and "def", leaving "gh" to start the next
        // one. The pending line goes out first to keep the text in order.
        while (word_cells > w) {
            if (!line.empty()) {
                lines.push_back(std::move(line));
                line.clear();
                line_cells = 0;
            }
            std::string head = cut_cells(word, w);
            word.erase(0, head.size());
            lines.push_back(std::move(head));
            word_cells -= w;
        }
        // The 1 is the joining space. An empty word, from doubled spaces, adds just that space,
        // but at the start of a line it adds nothing.
        if (!line.empty() && line_cells + 1 + word_cells > w) {
            lines.push_back(std::move(line));
            line = std::move(word);
            line_cells = word_cells;
        } else {
            if (!line.empty()) {
                line += ' ';
                ++line_cells;
            }
            line += word;
            line_cells += word_cells;
        }
        if (space == std::string::npos) break;
        pos = space + 1;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

float unit(float value) {
    if (!(value > 0.0f)) return 0.0f;  // NaN too
    return value < 1.0f ? value : 1.0f;
}

float scale_for(int h, float ui_scale) {
    // The floor applies before ui_scale, so the result can still go under 2: h = 1080 with 0.5
    // gives 1.5.
    return std::max(2.0f, static_cast<float>(h) / 360.0f) * ui_scale;
}

CanvasFit fit_canvas(int w, int h) {
    CanvasFit fit;
    if (w < 1 || h < 1) return fit;
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    // Compares h / w with 720 / 1280 without dividing; 64 bits keep the products from overflowing.
    if (static_cast<int64_t>(h) * 1280 > static_cast<int64_t>(w) * 720) {
        fit.scale = fw / 1280.0f;
        // Spare height in canvas units: 1920 x 1440 gives scale 1.5, extra 240 and shift 72.
        fit.extra = fh / fit.scale - 720.0f;
        fit.shift = 0.3f * fit.extra;
    } else {
        fit.scale = fh / 720.0f;
        // Unlike extra, x is in output pixels: 2560 x 1080 gives scale 1.5 and x 320.
        fit.x = (fw - 1280.0f * fit.scale) / 2.0f;
    }
    return fit;
}

}  // namespace korvane::overlay_text
