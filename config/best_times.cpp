/*
 * Keeps a short sorted list of times for each key and moves the lists to and from a text file with
 * one record per line. Loading passes each accepted record through add, so order and length hold
 * whatever order the file has. Saving writes each list from best to worst, and since a tie goes
 * after its equals, a reload keeps their order.
 */
#include "config/best_times.h"

#include <optional>
#include <string_view>
#include <system_error>

#include "config/paths.h"
#include "files/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void skip_blanks(std::string_view& s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
}

// Blanks, an optional sign and at least one digit; nothing when the number
// does not fit 32 bits, so a huge value cannot pass as a small one.
std::optional<int32_t> scan_int(std::string_view& s) {
    skip_blanks(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    int64_t n = 0;
    bool too_big = false;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
        if (!too_big) {
            n = n * 10 + (s.front() - '0');
            // One past INT32_MAX is let through because the sign is applied later: -2147483648 is
            // accepted, 2147483648 is refused below. Once too_big is set n stops growing, so a
            // long run of digits cannot overflow it.
            too_big = n > int64_t{INT32_MAX} + 1;
        }
        s.remove_prefix(1);
    }
    if (negative) n = -n;
    if (too_big || n > INT32_MAX || n < INT32_MIN) return std::nullopt;
    return static_cast<int32_t>(n);
}

// key=time[,date]: the date is up to 15 bytes without blanks.
bool scan_line(std::string_view s, int32_t* key, int32_t* time, std::string* date) {
    // Like a C string, a line ends at its first NUL.
    s = s.substr(0, s.find('\0'));
    const std::optional<int32_t> k = scan_int(s);
    // scan_int has moved s past the number, so the equals sign must follow at once: 12=900 passes,
    // 12 =900 does not.
    if (!k || s.empty() || s.front() != '=') return false;
    s.remove_prefix(1);
    const std::optional<int32_t> t = scan_int(s);
    if (!t) return false;
    *key = *k;
    *time = *t;
    date->clear();
    // Without a comma the rest of the line is ignored and the record counts with an empty date.
    if (s.empty() || s.front() != ',') return true;
    s.remove_prefix(1);
    skip_blanks(s);
    size_t n = 0;
    while (n < s.size() && n < 15 && !is_blank(s[n])) ++n;
    date->assign(s.substr(0, n));
    return true;
}

}  // namespace

const std::vector<BestTimes::Entry>& BestTimes::list(int32_t key) const {
    static const std::vector<Entry> kNone;
    const auto it = table_.find(key);
    return it == table_.end() ? kNone : it->second;
}

int BestTimes::add(int32_t key, int32_t time, std::string date) {
    // A new key gets an empty list here, which the insert below then fills at place 0.
    std::vector<Entry>& entries = table_[key];
    size_t place = 0;
    while (place < entries.size() && entries[place].time <= time) ++place;
    if (place >= kPlaces) return -1;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(place), Entry{time, std::move(date)});
    if (entries.size() > kPlaces) entries.pop_back();
    return static_cast<int>(place);
}

void BestTimes::load(const fs::path& file, const ReadLog& log) {
    table_.clear();
    std::string text;
    if (!read_data_file(file, kFileLimit, text, log)) return;
    for (const std::string_view line : lines(text)) {
        int32_t key = 0;
        int32_t time = 0;
        std::string date;
        if (!scan_line(line, &key, &time, &date)) continue;
        if (key < 0 || key > 255 || time <= 0) continue;
        add(key, time, std::move(date));
    }
}

bool BestTimes::save(const fs::path& file) const {
    std::string text;
    for (const auto& [key, entries] : table_) {
        for (const Entry& e : entries) {
            text += std::to_string(key);
            text += '=';
            text += std::to_string(e.time);
            // The comma is written even for an empty date; scan_line reads that back as empty.
            text += ',';
            text += e.date;
            text += '\n';
        }
    }
    std::error_code ec;
    // A failure here is not reported by itself; the result comes from the write.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    return write_file_atomic(file, text).ok();
}

}  // namespace korvane
