// One picture per pass: the game or the message screen, then the toast.
#include <algorithm>

#include "app/app.h"

namespace korvane {

namespace {

// SDL's 8 x 8 debug font at max(2, height / 360).
float text_scale(SDL_Renderer* renderer) {
    int w = 0, h = 0;
    SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
    return std::max(2.0f, static_cast<float>(h / 360));
}

void draw_text(SDL_Renderer* renderer, float x, float y, float scale, const std::string& text) {
    SDL_SetRenderScale(renderer, scale, scale);
    SDL_RenderDebugText(renderer, x / scale, y / scale, text.c_str());
    SDL_SetRenderScale(renderer, 1.0f, 1.0f);
}

void message_screen(SDL_Renderer* renderer, const std::string& title, const std::vector<std::string>& lines) {
    const float s = text_scale(renderer);
    const float line = 8.0f * s + s * 2.0f;
    float y = line * 2.0f;
    SDL_SetRenderDrawColor(renderer, 255, 210, 60, 255);
    draw_text(renderer, line, y, s, title);
    y += line * 2.0f;
    SDL_SetRenderDrawColor(renderer, 230, 230, 230, 255);
    for (const std::string& text : lines) {
        draw_text(renderer, line, y, s, text);
        y += line;
    }
}

void toast_line(SDL_Renderer* renderer, const std::string& text, double age) {
    if (text.empty() || age < 0.0 || age > 3.0) return;
    int w = 0, h = 0;
    SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
    const float s = text_scale(renderer);
    const float tw = static_cast<float>(text.size()) * 8.0f * s;
    const SDL_FRect back{(static_cast<float>(w) - tw) * 0.5f - 2 * s, static_cast<float>(h) - 20 * s, tw + 4 * s,
                         12 * s};
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 180);
    SDL_RenderFillRect(renderer, &back);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    draw_text(renderer, back.x + 2 * s, back.y + 2 * s, s, text);
}

}  // namespace

void App::render() {
    if (!renderer) return;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);

    if (machine) {
        picture.draw(renderer, nullptr);
    } else {
        const std::string details = romset_report ? romset_report->details() : std::string();
        message_screen(renderer, kNoDataTitle, message_lines(romset_report ? &details : nullptr, snes_problem));
    }

    const uint64_t now = SDL_GetTicksNS();
    if (!toast.empty()) toast_line(renderer, toast, static_cast<double>(now - toast_ns) / 1e9);

    if (!shot_path.empty()) ui_script_shot();
    SDL_RenderPresent(renderer);
}

}  // namespace korvane
