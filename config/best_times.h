// The Time Trial records: up to five (time, date) entries per key, best first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files/files.h"

namespace korvane {

class BestTimes {
public:
    static constexpr int kPlaces = 5;

    struct Entry {
        int32_t time = 0;  // smaller is better
        std::string date;  // "YYYY-MM-DD", empty when the clock gave none

        bool operator==(const Entry&) const = default;
    };

    // Empty for a key without times; valid until the table changes.
    const std::vector<Entry>& list(int32_t key) const;

    // The place taken, 0 (best) to 4; -1 when the time did not make the five.
    // A tie goes after the times already there.
    int add(int32_t key, int32_t time, std::string date);

    // Replaces the table with the file's records; a missing or unreadable file
    // leaves it empty (log gets the reason of one that is there but unreadable).
    void load(const std::filesystem::path& file, const ReadLog& log = {});
    static constexpr uint64_t kFileLimit = 1u << 20;
    // True when the file was written and put in place.
    bool save(const std::filesystem::path& file) const;

    const std::map<int32_t, std::vector<Entry>>& table() const { return table_; }

    // The local date as "YYYY-MM-DD", empty when the clock cannot be read.
    static std::string today_date();

private:
    std::map<int32_t, std::vector<Entry>> table_;
};

}  // namespace korvane
