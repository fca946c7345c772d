// Plain helpers of the shader presets, kept apart from the App so tests can
// reach them without a window.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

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

}  // namespace korvane
