// Reading the public per-instruction suites' gzipped JSON files, shared by
// the tests that run every case compiled against the interpreter.
#pragma once

#include <cjson/cJSON.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvane::recomp::suite_files {

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

inline bool read_gz(const std::filesystem::path& path, std::string& text) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return false;
    char chunk[1 << 16];
    int n;
    while ((n = gzread(file, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    gzclose(file);
    return n == 0;
}

// A file's array of cases; null when it cannot be read or is not an array.
inline Json read_cases(const std::filesystem::path& path) {
    std::string text;
    if (!read_gz(path, text)) return nullptr;
    Json root(cJSON_ParseWithLength(text.data(), text.size()));
    return cJSON_IsArray(root.get()) ? std::move(root) : nullptr;
}

// The folder's .json.gz files, in name order.
inline std::vector<std::filesystem::path> case_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().string().ends_with(".json.gz")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline uint32_t number(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsNumber(item) ? static_cast<uint32_t>(item->valuedouble) : 0;
}

inline const char* case_name(const cJSON* test) {
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(test, "name");
    return cJSON_IsString(name) ? name->valuestring : "?";
}

}  // namespace korvane::recomp::suite_files
