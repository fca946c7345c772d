// The parts of the path helpers that ask SDL and the process.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <system_error>

#include "config/paths.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

fs::path work_dir() {
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    // An unreadable working folder gives an empty path rather than an exception.
    return ec ? fs::path() : dir;
}

std::optional<fs::path> sdl_pref_dir(void*) {
    char* text = SDL_GetPrefPath("KorvanePlayer", "korvane-player");
    if (!text) return std::nullopt;
    fs::path dir = path_from_utf8(text);
    // SDL hands over ownership of this string, so it is freed once the path holds its own copy.
    SDL_free(text);
    return dir;
}

// The fixed "%s" format keeps percent signs in a path from being read as format directives.
void sdl_log(void*, const std::string& line) { SDL_Log("%s", line.c_str()); }

}  // namespace

fs::path exe_dir() {
    // Unlike the preference path, this string stays SDL's and must not be freed.
    if (const char* base = SDL_GetBasePath()) return path_from_utf8(base);
    return work_dir();
}

DataDirPlaces process_places() {
    DataDirPlaces places;
    if (const char* value = std::getenv("QUILLSTART_DATA")) places.quillstart_data = value;
    places.exe_dir = exe_dir();
    places.work_dir = work_dir();
    // Passed as a function, not called here, because asking SDL for the folder also creates it.
    // Both context pointers stay null, since these callbacks ignore them.
    places.pref_dir = sdl_pref_dir;
    places.log = sdl_log;
    return places;
}

ReadLog sdl_read_log() { return ReadLog{sdl_log, nullptr}; }

fs::path resolve_data_dir(const std::optional<std::string>& data) {
    return resolve_data_dir(data, process_places());
}

std::optional<fs::path> find_romset_nearby() { return find_romset_nearby(exe_dir(), work_dir()); }

std::optional<fs::path> find_snes_nearby() { return find_snes_nearby(exe_dir(), work_dir()); }

}  // namespace korvane
