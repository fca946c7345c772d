// What the start-up decides by plain rules: the program's names, the
// environment switches, television mode and full screen, and the lines of
// the screen shown when no game data was found.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane {

inline constexpr const char* kAppName = "Korvane Player";
inline constexpr const char* kAppVersion = "0.5.5";
inline constexpr const char* kAppIdentifier = "io.github.korvane.player";

// An environment switch's value: on when present, not empty and not exactly "0".
bool switch_on(const char* value);
bool television_mode(const char* steam_tenfoot, const char* quillstart_mode);
bool start_fullscreen(std::optional<bool> option, bool television, bool setting);

// The socket a Wayland client connects to for WAYLAND_DISPLAY: an absolute
// name as it is, a relative one in XDG_RUNTIME_DIR; empty when neither
// gives one.
std::string wayland_socket_path(const char* wayland_display, const char* runtime_dir);

// The lines of the no-game screen.
inline constexpr const char* kNoDataTitle = "Korvane Player: romset needed";
std::vector<std::string> message_lines(const std::string* report_details, const std::string& snes_problem);

}  // namespace korvane
