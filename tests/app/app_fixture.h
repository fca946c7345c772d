// A fresh data folder per test and an App living in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "arcade/romset.h"
#include "tests/temp_dir.h"

namespace korvane::testing {

namespace fs = std::filesystem;

inline void write_text_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the loader says of a complete rev 4 set, for tests that adopt a romset they made.
inline leland::RomsetReport rev4_report() {
    leland::RomsetReport report;
    report.opened = true;
    report.complete = {leland::GameVersion::Rev4};
    report.checks.push_back({&leland::kKorvaneRev4[0], leland::RomStatus::Ok, "x"});
    return report;
}

}  // namespace korvane::testing
