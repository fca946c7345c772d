// The log files' names and their rotation at start.
#pragma once

#include <filesystem>
#include <string>

namespace korvane {

// n = 0: "korvane-player.log"; n >= 1: "korvane-player-" n ".log".
std::string log_file_name(int n);
// Removes log 4, moves 3..0 up by one; failures ignored.
void rotate_logs(const std::filesystem::path& logs_folder);

}  // namespace korvane
