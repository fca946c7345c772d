// The shader presets and HD packs the settings name: short error texts and
// the preset order.
#include <cctype>

#include "app/app_recompile.h"

namespace korvane {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string short_shader_error(std::string_view error) {
    std::string_view line = error.substr(0, error.find('\n'));
    const size_t cut = line.rfind("): ");
    if (cut != std::string_view::npos) line.remove_prefix(cut + 3);
    if (line.size() >= 71) return std::string(line.substr(0, 67)) + "...";
    return std::string(line);
}

std::string shader_sort_key(std::string_view relative) {
    const size_t slash = relative.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash);
    const std::string_view file = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    return lower(folder) + '\x01' + lower(file);
}

}  // namespace korvane
