// The shared text helpers: where trimming stops, which bytes lower case
// touches, how text is cut into lines and pieces, and the place words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/text.h"

namespace korvane {
namespace {

TEST(Text, TrimAndLowerTouchOnlyAscii) {
    EXPECT_EQ(trim(" \t\n\v\f\rx y\r\n"), "x y");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(lower("\xc3\x89" "AbC-Z"), "\xc3\x89" "abc-z");
}

TEST(Text, TrimTakesOnlyTheBlanksItIsGiven) {
    EXPECT_EQ(trim("\v key \f", " \t\r\n"), "\v key \f");
    EXPECT_EQ(trim("\r\n key=1 \t", " \t\r\n"), "key=1");
    EXPECT_EQ(trim(" \t ", " \t"), "");
}

// Whatever the length: the first try's buffer is only a fast path, and an
// embedded NUL from %c is kept like any byte.
TEST(Text, FormatTextHasNoLengthLimit) {
    EXPECT_EQ(format_text("%s(c->f & Z80_COND_MASK(%d))", "!", 3), "!(c->f & Z80_COND_MASK(3))");
    EXPECT_EQ(format_text("%s", ""), "");
    for (size_t n : {254u, 255u, 256u, 257u, 511u, 512u, 4000u}) {
        const std::string long_text(n, 'x');
        const std::string got = format_text("<%s>", long_text.c_str());
        EXPECT_EQ(got.size(), n + 2) << n;
        EXPECT_EQ(got, "<" + long_text + ">") << n;
    }
    EXPECT_EQ(format_text("a%cb", 0), std::string("a\0b", 3));
}

std::vector<std::string> all(TextPieces pieces) {
    std::vector<std::string> out;
    for (const std::string_view piece : pieces) out.emplace_back(piece);
    return out;
}

TEST(Text, LinesAndPieces) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        V lines;
        V pieces;  // split at '\n'
    };
    const Case cases[] = {
        {"", {}, {""}},
        {"\n", {""}, {"", ""}},
        {"a", {"a"}, {"a"}},
        {"a\n", {"a"}, {"a", ""}},
        {"a\n\nb", {"a", "", "b"}, {"a", "", "b"}},
        {"a\r\nb\n\n", {"a\r", "b", ""}, {"a\r", "b", "", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(all(lines(c.text)), c.lines) << testing::PrintToString(c.text);
        EXPECT_EQ(all(split(c.text, '\n')), c.pieces) << testing::PrintToString(c.text);
    }
    EXPECT_EQ(all(split("a|b||", '|')), (V{"a", "b", "", ""}));
}

TEST(Text, Ordinals) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0th"},     {1, "1st"},     {2, "2nd"},     {3, "3rd"},     {4, "4th"},   {10, "10th"},
        {11, "11th"},   {12, "12th"},   {13, "13th"},   {21, "21st"},   {22, "22nd"}, {23, "23rd"},
        {101, "101st"}, {111, "111th"}, {112, "112th"}, {213, "213th"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(ordinal(n), text) << n;
}

}  // namespace
}  // namespace korvane
