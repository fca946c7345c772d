// Scratch folders and small file helpers for the config tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/temp_dir.h"

namespace korvane::testing {

// Binary mode keeps line endings as they are. A file that cannot be opened reads as an empty
// string, the same as an empty file.
inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates missing parent folders and replaces old contents. The temporary stream closes at the end
// of its statement, so the file can be read right after.
inline void write_file(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(KORVANE_SOURCE_DIR) / "tests/config/data" / name;
}

}  // namespace korvane::testing
