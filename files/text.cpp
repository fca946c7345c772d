/*
 * Small string helpers, plus the iterator behind split and lines. The iterator holds views into
 * the caller's text, which must outlive the loop; its constructor finds the first piece and each
 * advance() the next.
 */
#include "files/text.h"

#include <cstdio>

namespace korvane {

std::string_view trim(std::string_view text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // Some character outside blanks exists by now, so this search cannot fail.
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

uint16_t port_number(std::string_view text) {
    if (text.empty()) return 0;
    uint32_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<uint32_t>(c - '0');
        // Checking after each digit keeps n at 655359 or less, so a long digit string cannot wrap
        // 32 bits.
        if (n > 65535) return 0;
    }
    return static_cast<uint16_t>(n);
}

std::string vformat_text(const char* format, va_list args) {
    char buffer[256];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    std::string out;
    if (n < 0) {
        va_end(again);
        return out;
    }
    // n leaves out the terminating NUL: 255 characters fit the buffer, 256 need the second pass.
    if (static_cast<size_t>(n) < sizeof buffer) {
        out.assign(buffer, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    }
    va_end(again);
    return out;
}

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformat_text(format, args);
    va_end(args);
    return out;
}

std::string ordinal(uint32_t n) {
    const uint32_t tens = n % 100;
    const char* suffix = "th";
    // 112 keeps "th" while 122 becomes "122nd".
    if (tens < 11 || tens > 13) {
        switch (n % 10) {
            case 1: suffix = "st"; break;
            case 2: suffix = "nd"; break;
            case 3: suffix = "rd"; break;
            default: break;
        }
    }
    return std::to_string(n) + suffix;
}

TextPieces::iterator::iterator(std::string_view text, char separator, bool lines)
    : rest_(text), separator_(separator), lines_(lines), more_(!lines || !text.empty()) {
    advance();
}

void TextPieces::iterator::advance() {
    if (!more_) {
        // The end shows one call after the last piece, which the loop must still read.
        done_ = true;
        return;
    }
    const size_t end = rest_.find(separator_);
    if (end == std::string_view::npos) {
        piece_ = rest_;
        rest_ = {};
        more_ = false;
        return;
    }
    piece_ = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    // After "a," split still owes an empty piece; after "a\n" lines is finished.
    more_ = !lines_ || !rest_.empty();
}

}  // namespace korvane
