#include "config/config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <memory>

#include "config/paths.h"
#include "config/settings_table.h"
#include "files/text.h"

namespace korvane {

namespace {

using settings_table::Words;

// ---- writing ----

std::string number_text(double value) {
    // to_chars is locale-independent; general form at 6 digits, as "%g".
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

// Prints every line of the table.
class Writer {
public:
    void comment(std::string_view text) {
        out_ += text;
        out_ += '\n';
    }
    void blank() { out_ += '\n'; }
    void text(std::string_view key, const std::string& value) {
        out_ += key;
        out_ += " = ";
        // A control byte, a line feed above all, would start a line of its own.
        for (char c : value)
            if (static_cast<unsigned char>(c) >= 0x20) out_ += c;
        out_ += '\n';
    }
    void flag(std::string_view key, bool on) { text(key, on ? "1" : "0"); }
    void integer(std::string_view key, int32_t value, int32_t, int32_t) { text(key, std::to_string(value)); }
    void whole(std::string_view key, int32_t value, int32_t lo, int32_t hi) { integer(key, value, lo, hi); }
    void number(std::string_view key, double value, double, double) { text(key, number_text(value)); }
    template <typename Field>
    void choice(std::string_view key, Field value, const Words& w) {
        const int32_t v = static_cast<int32_t>(value);
        text(key, v >= 0 && static_cast<size_t>(v) < w.words.size() ? w.words[v] : w.words[w.fallback]);
    }
    void legacy(std::string_view, FilterMode, FilterMode, FilterMode) {}  // never written again

    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// ---- reading ----

// What a line, its key and its value lose at both ends.
constexpr std::string_view kIniBlanks = " \t\r\n";

std::optional<bool> flag_word(std::string_view v) {
    if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
    if (v == "0" || v == "no" || v == "off" || v == "false") return false;
    return std::nullopt;
}

// An optional "-" and digits up to the first other byte; nothing when no
// digit comes or the number leaves the 32-bit range.
std::optional<int32_t> leading_integer(std::string_view v) {
    int32_t n = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n, 10);
    if (r.ec != std::errc()) return std::nullopt;
    return n;
}

// A finite decimal number up to the first byte that cannot continue it.
// from_chars never reads hex in the general form, so 0x10 reads as 0.
std::optional<double> leading_number(std::string_view v) {
    if (v.starts_with('+') && !(v.size() > 1 && v[1] == '-')) v.remove_prefix(1);
    double d = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), d, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Applies each key of the table that the file holds; bad values are dropped
// by the rule of their kind.
class Reader {
public:
    explicit Reader(std::map<std::string, std::string, std::less<>> pairs)
        : pairs_(std::move(pairs)) {}

    void comment(std::string_view) const {}
    void blank() const {}
    void text(std::string_view key, std::string& field) const {
        if (const std::string* v = get(key)) field = *v;
    }
    void flag(std::string_view key, bool& field) const {
        if (const std::string* v = get(key))
            if (std::optional<bool> on = flag_word(*v)) field = *on;
    }
    void integer(std::string_view key, int32_t& field, int32_t lo, int32_t hi) const {
        if (const std::string* v = get(key))
            if (std::optional<int32_t> n = leading_integer(*v)) field = std::clamp(*n, lo, hi);
    }
    void whole(std::string_view key, int32_t& field, int32_t lo, int32_t hi) const {
        if (const std::string* v = get(key))
            if (std::optional<double> d = leading_number(*v))
                field = static_cast<int32_t>(std::clamp(*d, double(lo), double(hi)));
    }
    void number(std::string_view key, double& field, double lo, double hi) const {
        if (const std::string* v = get(key))
            if (std::optional<double> d = leading_number(*v)) field = std::clamp(*d, lo, hi);
    }
    template <typename Field>
    void choice(std::string_view key, Field& field, const Words& w) const {
        const std::string* v = get(key);
        if (!v) return;
        for (size_t i = 0; i < w.words.size(); ++i)
            if (*v == w.words[i]) {
                field = static_cast<Field>(i);
                return;
            }
        if (!w.unknown_keeps) field = static_cast<Field>(w.fallback);
    }
    // Unknown words read as off.
    void legacy(std::string_view key, FilterMode& field, FilterMode on, FilterMode off) const {
        if (const std::string* v = get(key)) field = flag_word(*v).value_or(false) ? on : off;
    }

private:
    const std::string* get(std::string_view key) const {
        const auto it = pairs_.find(key);
        return it == pairs_.end() ? nullptr : &it->second;
    }

    std::map<std::string, std::string, std::less<>> pairs_;
};

}  // namespace

std::string settings_text(const Settings& s) {
    Writer w;
    settings_table::walk(w, s);
    return w.take();
}

void apply_settings_text(std::string_view text, Settings& s) {
    std::map<std::string, std::string, std::less<>> pairs;
    for (const std::string_view raw : lines(text)) {
        const std::string_view line = trim(raw, kIniBlanks);
        if (line.empty() || line.front() == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The last of duplicate keys wins.
        pairs.insert_or_assign(std::string(trim(line.substr(0, eq), kIniBlanks)),
                               std::string(trim(line.substr(eq + 1), kIniBlanks)));
    }
    const Reader r(std::move(pairs));
    settings_table::walk(r, s);
}

bool save_settings(const std::filesystem::path& file, const Settings& settings) {
    return write_settings(file, settings).ok();
}

WriteOutcome write_settings(const std::filesystem::path& file, const Settings& settings) {
    return write_file_atomic(file, settings_text(settings));
}

bool load_settings(const std::filesystem::path& file, Settings& settings, const ReadLog& log) {
    return read_settings(file, settings, log).ok();
}

ReadOutcome read_settings(const std::filesystem::path& file, Settings& settings, const ReadLog& log) {
    std::string text;
    ReadOutcome read;
    if (read_data_file(file, kSettingsFileLimit, text, log, &read)) apply_settings_text(text, settings);
    return read;
}

bool holds_lost_settings(const ReadOutcome& read) {
    return read.status == FileRead::Failed || read.status == FileRead::TooLarge;
}

}  // namespace korvane
