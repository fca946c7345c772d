/*
 * Decides start-up choices from environment strings, options and settings passed in as arguments,
 * so nothing here reads the environment itself. Null and empty environment strings count alike as
 * unset.
 */
#include "app/start_up.h"

#include <string_view>

#include "files/text.h"

namespace korvane {

bool switch_on(const char* value) { return value && value[0] != '\0' && std::string_view(value) != "0"; }

bool television_mode(const char* steam_tenfoot, const char* quillstart_mode) {
    if (switch_on(steam_tenfoot)) return true;
    return quillstart_mode && std::string_view(quillstart_mode) == "bigpicture";
}

bool start_fullscreen(std::optional<bool> option, bool television, bool setting) {
    // A given option wins even when it is false, so it can force a window despite television mode.
    if (option) return *option;
    return television || setting;
}

std::string wayland_socket_path(const char* wayland_display, const char* runtime_dir) {
    if (!wayland_display || !*wayland_display) return "";
    if (wayland_display[0] == '/') return wayland_display;
    if (!runtime_dir || !*runtime_dir) return "";
    std::string path = runtime_dir;
    // The directory is known to be non-empty here, so back() is valid; "/run/user/1000" and
    // "wayland-0" give "/run/user/1000/wayland-0".
    if (path.back() != '/') path += '/';
    return path + wayland_display;
}

std::vector<std::string> message_lines(const std::string* report_details, const std::string& snes_problem) {
    std::vector<std::string> lines;
    if (report_details) {
        // Qualified because the local vector hides the function of the same name.
        for (const std::string_view line : korvane::lines(*report_details)) lines.emplace_back(line);
    } else {
        lines.push_back("No romset found.");
    }
    lines.push_back("");
    lines.push_back("This needs your own copy of the arcade romset: MAME 'korvane' (rev 4), as korvane.zip,");
    lines.push_back("or of the SNES version: a Korvane Rally (USA) cartridge dump (.sfc, .smc or a zip of one).");
    if (!snes_problem.empty()) lines.push_back("SNES file: " + snes_problem);
    lines.push_back("Drop either onto this window, or press Enter / A to choose it.");
    return lines;
}

}  // namespace korvane
