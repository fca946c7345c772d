// The player's BMP screenshots against the hand-checked hashes in
// tests/app/data/pictures.txt.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "machine/fnv.h"
#include "tests/app/app_fixture.h"

namespace korvane::testing {

struct Picture {
    int width = 0;
    int height = 0;
    uint64_t hash = 0;
};

// The pixel rows of a 24- or 32-bit BMP.
inline Picture read_bmp(const std::filesystem::path& file) {
    const std::string bytes = read_text_file(file);
    Picture p;
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return p;
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    const uint32_t offset = u32(10);
    p.width = static_cast<int>(u32(18));
    p.height = static_cast<int>(u32(22));
    if (offset > bytes.size()) return p;
    p.hash = fnv1a64(bytes.data() + offset, bytes.size() - offset);
    return p;
}

// name -> hash, from tests/app/data/pictures.txt.
inline std::map<std::string, uint64_t> golden_pictures() {
    std::map<std::string, uint64_t> out;
    std::istringstream in(read_text_file(std::filesystem::path(KORVANE_SOURCE_DIR) / "tests/app/data/pictures.txt"));
    std::string name, hex;
    while (in >> name >> hex) {
        if (name[0] == '#') {
            std::getline(in, hex);
            continue;
        }
        out[name] = std::strtoull(hex.c_str(), nullptr, 16);
    }
    return out;
}

// With KORVANE_TEST_SHOTS naming a folder, each shot is kept there as
// name-hash.bmp, to be looked at before a hash goes into the table.
inline void expect_picture(const std::filesystem::path& shot, const std::string& name) {
    const Picture p = read_bmp(shot);
    EXPECT_EQ(p.width, 1280) << name;
    EXPECT_EQ(p.height, 960) << name;
    const auto golden = golden_pictures();
    const auto it = golden.find(name);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, p.hash);
    if (const char* keep = std::getenv("KORVANE_TEST_SHOTS")) {
        std::error_code ec;
        std::filesystem::create_directories(keep, ec);
        std::filesystem::copy_file(shot, std::filesystem::path(keep) / (name + "-" + hex + ".bmp"),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    ASSERT_TRUE(it != golden.end()) << "no golden picture " << name << "; this run: " << name << " " << hex;
    EXPECT_EQ(p.hash, it->second) << name << " " << hex;
}

}  // namespace korvane::testing
