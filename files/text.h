// Small text chores every component shares: trimming, ASCII lower case,
// printf into a string, cutting text into lines or pieces, and place words.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace korvane {

// The C locale's white space: space, tab, LF, VT, FF, CR.
inline constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view trim(std::string_view text, std::string_view blanks = kBlanks);

// ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string lower(std::string_view text);

// printf into a string, whatever its length.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// A port as typed: decimal digits only, no sign, blank or prefix, for a
// number from 1 to 65535; 0 for any other text. The command line and the
// address a player joins read ports alike.
uint16_t port_number(std::string_view text);

// "1st", "2nd", "3rd", "4th" ... "11th", "12th", "13th" ... "21st".
std::string ordinal(uint32_t n);

// The pieces of a text between separators, read in a range-for loop.
class TextPieces {
public:
    class iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        std::string_view operator*() const { return piece_; }
        iterator& operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        bool operator==(std::default_sentinel_t) const { return done_; }

    private:
        friend class TextPieces;
        iterator(std::string_view text, char separator, bool lines);
        void advance();

        std::string_view rest_;
        std::string_view piece_;
        char separator_;
        bool lines_;
        bool more_;
        bool done_ = false;
    };

    TextPieces(std::string_view text, char separator, bool lines)
        : text_(text), separator_(separator), lines_(lines) {}
    iterator begin() const { return iterator(text_, separator_, lines_); }
    std::default_sentinel_t end() const { return {}; }

private:
    std::string_view text_;
    char separator_;
    bool lines_;
};

// Every piece, empty ones included: "a,,b," is "a", "", "b", "" and "" is one empty piece.
inline TextPieces split(std::string_view text, char separator) { return {text, separator, false}; }

// The lines without their '\n' ('\r' stays); a final '\n' ends the last line
// rather than starting an empty one, and "" has no lines.
inline TextPieces lines(std::string_view text) { return {text, '\n', true}; }

}  // namespace korvane
