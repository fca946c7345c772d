// The names of the version folders a modded game or the SNES edition keeps
// its files in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvane {

std::string mod_folder_name(const char* base, uint32_t fingerprint);
std::filesystem::path snes_version_dir(const std::filesystem::path& data, uint32_t fingerprint);

}  // namespace korvane
