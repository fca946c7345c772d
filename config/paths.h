// The data folder, path texts and the finders of game data near the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/files.h"

namespace korvane {

// The only bridge between texts and paths; byte copies on Linux.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

// SDL's base folder of the application, else the working folder (empty on error).
std::filesystem::path exe_dir();

// Creates the folder if needed; true when a file can then be created in it.
// The probe has a fresh name, is created exclusively and never follows a link.
bool writable_dir(const std::filesystem::path& folder);

// Where resolve_data_dir looks, so that it can run without SDL or the real
// environment. pref_dir is asked only when the earlier candidates failed (SDL
// creates the folder it names); log receives each refusal line.
struct DataDirPlaces {
    std::optional<std::string> quillstart_data;  // the QUILLSTART_DATA value, when set
    std::filesystem::path exe_dir;
    std::filesystem::path work_dir;
    std::optional<std::filesystem::path> (*pref_dir)(void* context) = nullptr;
    void* pref_context = nullptr;
    void (*log)(void* context, const std::string& line) = nullptr;
    void* log_context = nullptr;
};

// The places of this process: the environment, exe_dir(), the working folder,
// SDL's preference folder and SDL's log.
DataDirPlaces process_places();

// SDL's log, for the skipped-file lines of read_data_file.
ReadLog sdl_read_log();

// The first writable one of --data, QUILLSTART_DATA, "quilldata" beside the
// program and SDL's preference folder; else "quilldata" in the working folder, untested.
std::filesystem::path resolve_data_dir(const std::optional<std::string>& data);
std::filesystem::path resolve_data_dir(const std::optional<std::string>& data,
                                       const DataDirPlaces& places);

// "korvane.zip", "roms/korvane.zip" or "roms/korvane" beside the program, then in the working folder.
std::optional<std::filesystem::path> find_romset_nearby();
std::optional<std::filesystem::path> find_romset_nearby(const std::filesystem::path& exe,
                                                        const std::filesystem::path& work);

// A ".sfc" or ".smc" dump, else a zip named after the game, in the program's
// folder, its "roms", the working folder and its "roms".
std::optional<std::filesystem::path> find_snes_nearby();
std::optional<std::filesystem::path> find_snes_nearby(const std::filesystem::path& exe,
                                                      const std::filesystem::path& work);

// `name` (UTF-8) inside `folder`; none when the name is empty, absolute or
// holds a ".." component. Purely by the name: links inside the folder are not followed.
std::optional<std::filesystem::path> confined_path(const std::filesystem::path& folder,
                                                   std::string_view name);

}  // namespace korvane
