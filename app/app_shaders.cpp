// The shader presets and HD packs the settings name: short error texts and
// the preset order.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>

#include "app/app.h"
#include "app/app_shaders.h"
#include "app/parts.h"
#include "config/paths.h"
#include "files/text.h"

namespace korvane {

// For example, "wave.slang(12): syntax error" followed by more lines becomes "syntax error". The
// last "): " in the line counts, so nested prefixes go too.
std::string short_shader_error(std::string_view error) {
    std::string_view line = error.substr(0, error.find('\n'));
    const size_t cut = line.rfind("): ");
    if (cut != std::string_view::npos) line.remove_prefix(cut + 3);
    // 70 bytes stay whole; from 71 on, 67 bytes plus the dots make 70 again.
    if (line.size() >= 71) return std::string(line.substr(0, 67)) + "...";
    return std::string(line);
}

// "Crt/A.slangp" gives "crt", the 1 byte, "a.slangp". That byte sorts below "/" and all printable
// characters, so "crt" comes before "crt/sub". The path must use "/" separators.
std::string shader_sort_key(std::string_view relative) {
    const size_t slash = relative.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash);
    const std::string_view file = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    return lower(folder) + '\x01' + lower(file);
}

namespace fs = std::filesystem;

// Brings the loaded pack in line with the setting. Nothing happens when the names match and no
// error is stored; a stored error makes each call try again. An empty setting just unloads.
void App::apply_hd_pack() {
    const std::string& wanted = settings.hd_pack;
    if (wanted != front_->hd_pack_name || !front_->hd_pack_error.empty()) {
        // Detached at once: the Presenter keeps pictures built with the old tiles.
        front_->shown_pack = nullptr;
        if (front_->presenter) front_->presenter->set_hd_pack(nullptr);
        // Cleared only after both pointers to it were dropped above.
        front_->hd_pack.clear();
        front_->hd_pack_name.clear();
        front_->hd_pack_error.clear();
    } else {
        return;
    }
    if (wanted.empty()) return;
    // The setting comes from a file the user may edit: it names a folder inside hd-packs only.
    const std::optional<fs::path> folder = confined_path(hd_packs_dir(), wanted);
    std::string error;
    if (!folder) {
        error = "not a pack in hd-packs";
    } else if (front_->hd_pack.load(*folder, error, sdl_read_log())) {
        // Set only after a successful load, so the name always stands for the tiles in hd_pack.
        front_->hd_pack_name = wanted;
        front_->shown_pack = &front_->hd_pack;
        if (front_->presenter) front_->presenter->set_hd_pack(front_->shown_pack);
        const std::string skipped = front_->hd_pack.skipped > 0
                                        ? ", " + std::to_string(front_->hd_pack.skipped) + " files skipped"
                                        : std::string();
        SDL_Log("HD tile pack %s: %zu tiles at %dx%s", wanted.c_str(), front_->hd_pack.tiles.size(),
                static_cast<int>(front_->hd_pack.scale), skipped.c_str());
        show_toast("HD tile pack: " + std::to_string(front_->hd_pack.tiles.size()) + " tiles");
        return;
    }
    // An empty hd_pack_error means no failure, so a load that gives no reason still needs a text.
    if (error.empty()) error = "unknown error";
    // Drops whatever the failed load had already read.
    front_->hd_pack.clear();
    front_->hd_pack_error = error;
    SDL_Log("HD tile pack %s: %s", wanted.c_str(), error.c_str());
    show_toast("HD tile pack not loaded: " + error);
}

// Works like apply_hd_pack: an unchanged name without a stored error returns early, and a failed
// preset is tried again at the next call. The old preset is unloaded first, so a failure leaves no
// shader, not the previous one.
void App::apply_shader() {
    if (!front_->shader_chain) return;
    const std::string& wanted = settings.shader;
    if (wanted == front_->shader_name && front_->shader_error.empty()) return;
    front_->shader_chain->unload();
    front_->shader_name.clear();
    front_->shader_error.clear();
    if (wanted.empty()) return;
    const std::optional<fs::path> preset = confined_path(shaders_dir(), wanted);
    std::string error;
    if (!preset) {
        front_->shader_error = "not a preset in shaders";
        SDL_Log("Shader %s: %s", wanted.c_str(), front_->shader_error.c_str());
        show_toast("Shader not loaded: " + front_->shader_error);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    if (front_->shader_chain->load(*preset, error)) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        front_->shader_name = wanted;
        SDL_Log("Shader %s: loaded in %.0f ms", wanted.c_str(), ms);
        show_toast("Shader: " + wanted);
        return;
    }
    // The full text is kept and logged; only the toast gets the shortened form.
    front_->shader_error = error.empty() ? "unknown error" : error;
    SDL_Log("Shader %s: %s", wanted.c_str(), front_->shader_error.c_str());
    show_toast("Shader not loaded: " + short_shader_error(front_->shader_error));
}

std::vector<std::string> list_shader_presets(const fs::path& root, size_t max_presets, size_t max_entries) {
    std::vector<std::string> found;
    std::error_code ec;
    // A root that is missing or can't be opened sets ec, so the loop never starts and the list is
    // empty. Links to folders are not followed by default, which rules out endless loops.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    size_t entries = 0;
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Entries of any kind count, so a huge tree cannot hold the main thread.
        if (++entries > max_entries) break;
        // Separate from ec, so one entry whose type can't be read is skipped without ending the
        // walk.
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        if (lower(path_to_utf8(it->path().extension())) != ".slangp") continue;
        // The generic form has "/" on every platform, which shader_sort_key relies on.
        found.push_back(path_to_utf8(it->path().lexically_relative(root).generic_string()));
        // The limit applies in walk order, before sorting: a larger tree keeps the first presets
        // met, not the first by name.
        if (found.size() >= max_presets) break;
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(found.size());
    // Each key is built once here instead of at every comparison. It is complete before the name
    // is moved from. Names that differ only in case share a key and are then ordered by the name
    // itself.
    for (std::string& name : found) keyed.emplace_back(shader_sort_key(name), std::move(name));
    std::sort(keyed.begin(), keyed.end());
    found.clear();
    for (auto& pair : keyed) found.push_back(std::move(pair.second));
    return found;
}

void App::scan_shaders() { front_->shader_presets = list_shader_presets(shaders_dir(), 20'000, 200'000); }

// Lists only the direct subfolders, without checking that they hold a pack. A missing hd-packs
// folder gives an empty list.
std::vector<std::string> App::hd_pack_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(hd_packs_dir(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        // is_directory follows links, so a link to a folder counts.
        if (it->is_directory(kind)) names.push_back(path_to_utf8(it->path().filename()));
    }
    // Compares bytes, so unlike the presets, upper case sorts before lower case: "Zed" before
    // "abc".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace korvane
