// Reading the files of a romset source (a zip or a folder) into memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::leland {

struct FoundFile {
    std::string name;            // the file's own name, without any folder part
    std::vector<uint8_t> bytes;  // empty when too large or unreadable
    uint32_t crc = 0;            // 0 when not computed
    std::string sha1;            // empty when not computed
    // A zip member whose data failed its CRC check: bytes stay empty, and
    // this is the size the archive states for it.
    uint64_t damaged_size = 0;
};

// What is left of the bytes that one load may gather from a source and its
// neighbours together; a gatherer that would pass it fails with kErrorTooLarge.
struct GatherBudget {
    uint64_t remaining = 0;
    bool exceeded = false;
};

inline constexpr char kErrorFolder[] = "could not open the folder";
inline constexpr char kErrorZipRead[] =
    "could not read the file (missing, unreadable, or larger than 64 MB)";
inline constexpr char kErrorZipInvalid[] = "not a valid .zip file";
inline constexpr char kErrorTooLarge[] = "the romset files are too large in total";

// A file of exactly max_bytes is accepted; on failure `out` is untouched.
bool read_whole_file(const std::filesystem::path& file, uint64_t max_bytes,
                     std::vector<uint8_t>* out);
void finalize(FoundFile* file);

// Both append to `files` and put the reason of a failure into `error`.
bool gather_dir(const std::filesystem::path& folder, std::vector<FoundFile>* files,
                std::string* error, GatherBudget* budget);
bool gather_zip(const std::filesystem::path& zip, std::vector<FoundFile>* files, std::string* error,
                GatherBudget* budget);

}  // namespace korvane::leland
