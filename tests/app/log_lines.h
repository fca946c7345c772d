// Every SDL log line while the object lives.
#pragma once

#include <SDL3/SDL.h>

#include <string>
#include <vector>

namespace korvane::testing {

// Swaps SDL's log output function for a lambda that appends each message to lines, and puts the
// saved one back on destruction; SDL holds this object's address, so it must not be copied.
struct LogLines {
    LogLines() {
        // Read before the swap, or the destructor would restore the lambda with a dead object's
        // address.
        SDL_GetLogOutputFunction(&old_fn, &old_data);
        SDL_SetLogOutputFunction(
            [](void* self, int, SDL_LogPriority, const char* message) {
                static_cast<LogLines*>(self)->lines.emplace_back(message);
            },
            this);
    }
    ~LogLines() { SDL_SetLogOutputFunction(old_fn, old_data); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    std::vector<std::string> lines;
    SDL_LogOutputFunction old_fn = nullptr;
    void* old_data = nullptr;
};

}  // namespace korvane::testing
