// Helpers shared by the mods sources; not part of the mods interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/mods.h"
#include "files/files.h"
#include "files/text.h"

namespace korvane::mods_detail {

// Folders of the mods folder being filled by an install: ".installing-<pid>-<n>".
inline constexpr std::string_view kStagingPrefix = ".installing-";

bool is_patch_ext(std::string_view ext);   // exactly ".ips" or ".bps"

// A file name's extension and stem as std::filesystem splits them (".ips" has none).
std::string file_ext(std::string_view name);
std::string file_stem(std::string_view name);

// A lower-cased file name that is "snes" or a known ROM file name, with ".ips" or ".bps".
bool mod_patch_name(std::string_view lowered_name);

// The first "name" value of a "mod.ini", or empty; reads regular files only.
std::string ini_name(const std::filesystem::path& file);

// Applies the "mod.ini" text over the record's texts.
struct IniFields {
    std::string name, author, version, description;
};
void read_mod_ini(std::string_view text, IniFields& fields);

// The bytes of a regular file (following links) of at most `limit` bytes;
// a FIFO or device planted under the name is refused.
inline bool read_mod_file(const std::filesystem::path& file, uint64_t limit, std::vector<uint8_t>& out) {
    return read_regular_file(file, limit, out).ok();
}

// Reads the file and applies it as BPS (".bps" in any case) or IPS.
bool apply_any(const std::filesystem::path& file, std::vector<uint8_t>& image,
               std::vector<uint8_t>& patch, std::string& reason);

// The wished folder name made safe: reserved bytes replaced, trimmed, no
// trailing dots, never a staging name; "mod" when nothing is left.
std::string clean_mod_name(std::string_view name);

// One mod file inside a zip: its index and its base name.
struct ZipModFile {
    uint64_t index;
    std::string name;
};
// Whether the zip holds a mod file; appends them when `out` is given.
bool zip_mod_files(const std::filesystem::path& zip, std::vector<ZipModFile>* out);

// install_mod with its byte caps given, so tests can reach them cheaply.
struct InstallLimits {
    uint64_t file = kModFileLimit;
    uint64_t total = kModInstallLimit;
};
bool install_mod(const ModSource& source, const std::filesystem::path& mods_folder,
                 std::string& folder_name, std::string& reason, const InstallLimits& limits);

}  // namespace korvane::mods_detail
