// Everything under a folder as one comparable listing: each entry's path,
// kind, size, change time, inode and, for a file, a hash of its bytes. Two
// listings are equal only when nothing under the folder was written,
// replaced, added or removed.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace korvane::testing {

// with_folder: the folder's own entry too.
inline std::vector<std::string> folder_listing(const std::filesystem::path& folder, bool with_folder = true) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    auto add = [&](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        uint64_t hash = 0xcbf29ce484222325ull;
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            for (char c; in.get(c);) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
        }
        char line[160];
        std::snprintf(line, sizeof line, " %o %lld %lld.%09ld %llu %016llx", static_cast<unsigned>(st.st_mode),
                      static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                      st.st_mtim.tv_nsec, static_cast<unsigned long long>(st.st_ino),
                      static_cast<unsigned long long>(hash));
        out.push_back(path.lexically_relative(folder).string() + line);
    };
    if (with_folder) add(folder);  // its time changes with any entry made, renamed or removed in it
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) add(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace korvane::testing
