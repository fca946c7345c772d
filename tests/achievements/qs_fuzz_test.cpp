// A fixed-seed mutation run over the receive path, so every CTest run repeats
// the same few thousand hostile inputs: no crash, no hang.
#include "tests/achievements/qs_fuzz_body.h"

#include <gtest/gtest.h>

#include <random>

namespace korvane::test {
namespace {

// Applies one to eight random edits, each to the result of the one before: a flipped bit, inserted
// or erased bytes, a repeated slice, the tail of another seed, a newline, or a token awkward for a
// JSON reader.
std::string mutate(std::string s, const std::vector<std::string>& seeds, std::mt19937& rng) {
    // Gives an index from 0 to n - 1. The guard for 0 stops n - 1 from wrapping to a huge bound.
    auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
    int steps = 1 + static_cast<int>(pick(8));
    for (int i = 0; i < steps; i++) {
        switch (pick(7)) {
            case 0:
                if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 << pick(8));
                break;
            case 1:
                s.insert(pick(s.size() + 1), 1, static_cast<char>(pick(256)));
                break;
            case 2:
                if (!s.empty()) {
                    size_t at = pick(s.size());
                    // The + 1 lets the erased length run from nothing to the whole tail.
                    s.erase(at, pick(s.size() - at + 1));
                }
                break;
            case 3:
                if (!s.empty()) {
                    size_t at = pick(s.size());
                    // The slice is copied out first, since s changes during the insertion.
                    std::string part = s.substr(at, pick(64));
                    s.insert(pick(s.size() + 1), part);
                }
                break;
            case 4: {
                const std::string& other = seeds[pick(seeds.size())];
                s.insert(pick(s.size() + 1), other.substr(pick(other.size())));
                break;
            }
            case 5:
                s.insert(pick(s.size() + 1), 1, '\n');
                break;
            default: {
                static const char* tokens[] = {"-1", "1e999", "4294967296", "0.5", "null", "\"\"", "[]", "{}", "\xC3"};
                s.insert(pick(s.size() + 1), tokens[pick(9)]);
                break;
            }
        }
    }
    return s;
}

TEST(QsFuzz, SeededMutationsOfLauncherInput) {
    const std::vector<std::string> seeds = qs_fuzz_seeds();
    std::mt19937 rng(0x51AC4);
    // The unchanged seeds run first, so a failure there is not down to a mutation.
    for (const std::string& s : seeds) qs_fuzz_one(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    for (int i = 0; i < 20000; i++) {
        // The eight seeds take turns, 2500 mutants each. One generator runs through the loop, so
        // replaying input i alone needs the draws of all the inputs before it.
        std::string input = mutate(seeds[i % seeds.size()], seeds, rng);
        qs_fuzz_one(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    SUCCEED();
}

}  // namespace
}  // namespace korvane::test
