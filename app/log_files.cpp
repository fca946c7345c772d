/*
 * Names the logs by number and shifts the old ones up by one, keeping at most five.
 */
#include "app/log_files.h"

#include <system_error>

namespace korvane {
namespace fs = std::filesystem;

std::string log_file_name(int n) {
    if (n <= 0) return "korvane-player.log";
    return "korvane-player-" + std::to_string(n) + ".log";
}

void rotate_logs(const fs::path& logs) {
    std::error_code ec;
    fs::remove(logs / log_file_name(4), ec);
    // Goes from the highest number down, so each rename lands on a name already freed.
    for (int n = 3; n >= 0; --n) {
        const fs::path from = logs / log_file_name(n);
        if (fs::exists(fs::symlink_status(from, ec))) fs::rename(from, logs / log_file_name(n + 1), ec);
    }
}

}  // namespace korvane
