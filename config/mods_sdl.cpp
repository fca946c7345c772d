// The search places of this process: its environment and SDL's Downloads folder.
#include <SDL3/SDL.h>

#include <cstdlib>

#include "config/mods.h"
#include "config/paths.h"

namespace korvane {

ModPlaceEnv process_mod_place_env() {
    ModPlaceEnv env;
    if (const char* places = std::getenv("KORVANE_MOD_PLACES")) env.mod_places = places;
    if (const char* user = std::getenv("USER")) env.user = user;
    env.downloads = downloads_folder(SDL_GetUserFolder(SDL_FOLDER_DOWNLOADS), std::getenv("HOME"));
    return env;
}

std::vector<ModPlace> mod_search_places() { return mod_search_places(process_mod_place_env()); }

}  // namespace korvane
