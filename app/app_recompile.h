// Plain helpers of the App's recompiling, shaders and online identity,
// kept apart from the App so tests can reach them without a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvane {

// An arcade "codemap.txt" split into the main and the sound Z80's entry lines.
struct ArcadeCodemap {
    std::string main;
    std::string sound;
};
ArcadeCodemap split_arcade_codemap(std::string_view text);
// The two runtimes' entry lines, each marked "m " or "s ".
std::string join_arcade_codemap(std::string_view main, std::string_view sound);

// FNV-1a over "<name>:<fingerprint>", the name being "snes" or "arcade:<set>".
uint32_t net_game_id(std::string_view name, uint32_t fingerprint);

// A shader error's first line without its "file(line): " prefix, cut to fit a toast.
std::string short_shader_error(std::string_view error);
// Lower-case folder part, a 1 byte, lower-case file name: a folder's own
// presets sort before its subfolders', and the top level comes first.
std::string shader_sort_key(std::string_view relative);
// The ".slangp" files under root (any case), relative and in UTF-8, in
// shader_sort_key order; the walk ends after max_presets presets or
// max_entries entries of any kind.
std::vector<std::string> list_shader_presets(const std::filesystem::path& root, size_t max_presets,
                                             size_t max_entries);

// The one build thread; joined when it goes, so none outlives its App.
struct RecompileWorker {
    std::thread thread;
    ~RecompileWorker() { join(); }
    bool running() const { return thread.joinable(); }
    void join() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace korvane
