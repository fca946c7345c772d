/*
 * Formats SDL's current time, converted to local time, as a zero-padded date; if either call fails
 * the text is empty.
 */
#include <SDL3/SDL.h>

#include <cstdio>

#include "config/best_times.h"

namespace korvane {

std::string BestTimes::today_date() {
    SDL_Time now = 0;
    SDL_DateTime dt;
    if (!SDL_GetCurrentTime(&now) || !SDL_TimeToDateTime(now, &dt, true)) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", dt.year, dt.month, dt.day);
    return text;
}

}  // namespace korvane
