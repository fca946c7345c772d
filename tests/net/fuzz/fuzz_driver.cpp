// Runs a fuzz target without libFuzzer: every seed, then mutations of them
// from a fixed generator (bit flips, byte sets, cuts, splices, repeats).
// "--write-seeds DIR" writes the seeds as a starting corpus instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/net/fuzz/fuzz.h"

// Runs the seeds unchanged, then builds each mutation from a randomly picked seed with one to
// eight edits and hands it to the target. The target's return value is ignored: a failed check
// traps and ends the process, so the closing line is reached only when none fired. The generator's
// seed is constant, so the same run count gives the same inputs.
int main(int argc, char** argv) {
    const auto seeds = fuzz_seeds();
    if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) {
        std::filesystem::create_directories(argv[2]);
        for (size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream f(std::filesystem::path(argv[2]) / ("seed-" + std::to_string(i)), std::ios::binary);
            f.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
        }
        return 0;
    }
    // Text that is not a number parses as 0, which runs the seeds alone.
    const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
    std::mt19937_64 random(12345);
    for (long n = 0; n < runs && !seeds.empty(); ++n) {
        std::vector<uint8_t> d = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const size_t at = d.empty() ? 0 : random() % d.size();
            switch (random() % 6) {
            case 0:
                if (!d.empty()) d[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                break;
            case 1:
                if (!d.empty()) d[at] = static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random());
                break;
            case 2:
                // Cutting at 0 empties the input, which is why the edits that touch d[at] check
                // for empty first.
                d.resize(at);
                break;
            case 3: {
                const auto& other = seeds[random() % seeds.size()];
                if (!other.empty()) {
                    const size_t from = random() % other.size();
                    // Inserts up to 64 bytes, fewer near the end of the other seed; at is 0 for an
                    // empty d, so that case works too.
                    d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                             other.begin() + static_cast<std::ptrdiff_t>(std::min(other.size(), from + 64)));
                }
                break;
            }
            case 4:
                if (!d.empty()) d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), d[at]);
                break;
            default:
                if (d.size() >= 4) {
                    const uint32_t v = static_cast<uint32_t>(random() % 2 ? 0xFFFFFFFFu : random());
                    // Pulls the offset back so that four bytes fit: with 10 bytes and at 9, it
                    // writes bytes 6 to 9.
                    std::memcpy(d.data() + std::min(at, d.size() - 4), &v, 4);
                }
                break;
            }
        }
        LLVMFuzzerTestOneInput(d.data(), d.size());
    }
    std::printf("%zu seeds, %ld mutations: no fault\n", seeds.size(), runs);
    return 0;
}
