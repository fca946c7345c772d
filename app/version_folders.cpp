/*
 * Builds version folder names from a fingerprint, where 0 selects the plain "versions" folder
 * instead of a "modded" one.
 */
#include "app/version_folders.h"

#include <cstdio>

namespace korvane {
namespace fs = std::filesystem;

std::string mod_folder_name(const char* base, uint32_t fingerprint) {
    // Eight digits and the terminator; zero padding turns 0x1A2B into "00001a2b".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(fingerprint));
    return std::string(base ? base : "") + "-" + hex;
}

fs::path snes_version_dir(const fs::path& data, uint32_t fingerprint) {
    if (fingerprint != 0) return data / "modded" / mod_folder_name("snes-usa", fingerprint);
    return data / "versions" / "snes-usa";
}

}  // namespace korvane
