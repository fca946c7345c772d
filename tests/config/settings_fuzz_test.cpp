// The config.ini fuzz check over seeded random texts, so that every test run
// (the sanitizer run too) covers it without libFuzzer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/config/settings_fuzz_check.h"
#include "tests/config/test_files.h"

namespace korvane {
namespace {

// Takes the key names from the saved defaults, so a newly saved setting is fuzzed without an edit
// here. Comments and lines without " = " are skipped. The list is built once, on the first call.
const std::vector<std::string>& keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> k;
        const std::string text = settings_text(Settings{});
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t end = text.find('\n', pos);
            const std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            if (const size_t eq = line.find(" = "); eq != std::string::npos && line[0] != '#')
                k.push_back(line.substr(0, eq));
        }
        // Added by hand to the names found in the saved text. The last two aim at slots that
        // settings_out_of_range expects to stay at their defaults.
        k.push_back("enhanced.linear_filter");
        k.push_back("keys.view");
        k.push_back("pad.left");
        return k;
    }();
    return k;
}

// Joins up to three pieces, so "1" and "e5" can meet as "1e5". Drawing no pieces gives the empty
// value.
std::string random_value(std::mt19937& rng) {
    static const char* const kPieces[] = {
        "nan", "-nan", "inf", "-inf", "infinity", "0x10", "1e999", "-1e999", "1e-999", "+", "-",
        "2147483647", "2147483648", "-2147483649", "99999999999999999999", "0", "1", "-0",
        "47800.9", "1024", "65536", "3.7", "12px", ".5", "5.", "e5", "1e", "1e+", "on", "yes",
        "True", "original", "blurred", "wide", "cabinet", "low", "safe", "gyro", "trackpad",
        "smooth", "integer", "off", "tritan", "=", "#", " ", "\t", "\r", "\x01", "\x7f", "\xff",
        "\xc3\xa9", "a", ",", "", "\0"};
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
    std::string v;
    const int n = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int i = 0; i < n; ++i) {
        const char* p = kPieces[piece(rng)];
        // As C strings, "" and "\0" both start with the terminator, so either one adds a single
        // NUL byte; std::string(p) would add nothing.
        v += *p ? std::string(p) : std::string(1, '\0');
    }
    return v;
}

std::string random_text(std::mt19937& rng, const std::string& base) {
    // Draws 2 and 3 both land in the default case, so about half of the texts are mutated
    // defaults.
    std::uniform_int_distribution<int> kind(0, 3);
    std::string text;
    switch (kind(rng)) {
        case 0: {  // key = value lines
            std::uniform_int_distribution<size_t> key(0, keys().size() - 1);
            const int lines = std::uniform_int_distribution<int>(1, 40)(rng);
            for (int i = 0; i < lines; ++i)
                text += keys()[key(rng)] + (rng() % 2 ? " = " : "=") + random_value(rng) +
                        (rng() % 4 ? "\n" : "\r\n");
            break;
        }
        case 1: {  // random bytes
            const int n = std::uniform_int_distribution<int>(0, 300)(rng);
            for (int i = 0; i < n; ++i) text += static_cast<char>(rng());
            break;
        }
        default: {  // the default file, mutated
            text = base;
            const int edits = std::uniform_int_distribution<int>(1, 12)(rng);
            // An erase can empty the text; the loop stops then, since size() - 1 would wrap
            // around.
            for (int i = 0; i < edits && !text.empty(); ++i) {
                const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
                switch (rng() % 3) {
                    case 0: text[at] = static_cast<char>(rng()); break;
                    // Removes 1 to 8 bytes; erase stops at the end of the text when fewer are
                    // left.
                    case 1: text.erase(at, 1 + rng() % 8); break;
                    default: text.insert(at, random_value(rng)); break;
                }
            }
        }
    }
    return text;
}

TEST(ConfigFuzz, SeededRandomTexts) {
    const std::string base = settings_text(Settings{});
    // A fixed seed repeats the same texts on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(0x6b76);
    for (int i = 0; i < 4000; ++i) {
        const std::string text = random_text(rng, base);
        const std::string why = testing::check_settings_text(text);
        ASSERT_TRUE(why.empty()) << why << "\n--- text ---\n" << text;
    }
}

// Tests the checker itself, which would otherwise pass unnoticed if it accepted everything. Port
// 80 lies below 1024, and 3 is one past the last steering mode.
TEST(ConfigFuzz, CheckCatchesABrokenRecord) {
    Settings s;
    s.online_port = 80;
    EXPECT_EQ(testing::settings_out_of_range(s), "online.port");
    // Reset first, because the bad port would be reported before the enumeration.
    s = Settings{};
    s.steer_mode = static_cast<SteerMode>(3);
    EXPECT_EQ(testing::settings_out_of_range(s), "an enumeration");
}

}  // namespace
}  // namespace korvane
