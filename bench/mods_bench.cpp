// Applying an 8 MiB BPS patch that uses all four actions, and the Add Mods
// search over a local tree of about 6,000 entries with a few zips.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "config/mods.h"
#include "tests/config/bps_writer.h"
#include "tests/config/mods_fixture.h"

namespace {

using namespace korvane;
using namespace korvane::testing;

// The patch turns source into target. The target is built alongside the patch, independently of
// apply_bps, so it can serve as the expected result.
struct BpsCase {
    std::vector<uint8_t> source, target, patch;
};

// Cycles through source read, target read, source copy and target copy (the
// last overlapping its own output) until the target is 8 MiB.
const BpsCase& bps_case() {
    // Made once, at the first call. The fixed seed gives the same bytes and copy offsets on each
    // run, so timings can be compared.
    static const BpsCase c = [] {
        BpsCase c;
        constexpr size_t kSize = 8u << 20;
        std::mt19937 rng(8);
        c.source.resize(kSize);
        for (uint8_t& b : c.source) b = static_cast<uint8_t>(rng());
        BpsWriter w;
        // BPS stores a copy's offset relative to where the previous copy of the same kind ended.
        // These two track those ends and must move on after each copy, or later offsets would
        // point to the wrong place.
        int64_t source_rel = 0, target_rel = 0;
        for (int step = 0; c.target.size() < kSize; ++step) {
            // Caps each action so the target ends at exactly 8 MiB. A full cycle adds 4096 + 1024
            // + 4096 + 2048 = 11264 bytes; after 744 cycles 8192 are left, and the last source
            // copy is cut to 3072.
            const size_t room = kSize - c.target.size();
            switch (step % 4) {
                case 0: {
                    const size_t n = std::min<size_t>(4096, room);
                    // A source read takes the bytes at the target's own current position, so it
                    // needs no offset.
                    w.source_read(n);
                    c.target.insert(c.target.end(), c.source.begin() + c.target.size(),
                                    c.source.begin() + c.target.size() + n);
                    break;
                }
                case 1: {
                    std::vector<uint8_t> bytes(std::min<size_t>(1024, room));
                    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
                    w.target_read(bytes);
                    c.target.insert(c.target.end(), bytes.begin(), bytes.end());
                    break;
                }
                case 2: {
                    const size_t n = std::min<size_t>(4096, room);
                    const int64_t from = static_cast<int64_t>(rng() % (kSize - n));
                    w.source_copy(n, from - source_rel);
                    c.target.insert(c.target.end(), c.source.begin() + from, c.source.begin() + from + n);
                    source_rel = from + static_cast<int64_t>(n);
                    break;
                }
                default: {
                    const size_t n = std::min<size_t>(2048, room);
                    // Starts 512 bytes before the end but copies up to 2048, so it repeats those
                    // 512 bytes. The first one finds 9216 bytes, reads from 8704 and leaves
                    // target_rel at 10752.
                    const int64_t from = static_cast<int64_t>(c.target.size()) - 512;
                    w.target_copy(n, from - target_rel);
                    // Must go byte by byte: past the first 512, it reads bytes that this same loop
                    // has just appended.
                    for (size_t k = 0; k < n; ++k) c.target.push_back(c.target[from + k]);
                    target_rel = from + static_cast<int64_t>(n);
                }
            }
        }
        c.patch = w.finish(c.source, c.target);
        return c;
    }();
    return c;
}

void BM_ApplyBps8MiB(benchmark::State& state) {
    const BpsCase& c = bps_case();
    std::vector<uint8_t> image;
    for (auto _ : state) {
        state.PauseTiming();
        // The patch is applied to image itself, so each pass needs a fresh source; the 8 MiB copy
        // is kept out of the timing.
        image = c.source;
        state.ResumeTiming();
        std::string reason;
        if (!apply_bps(image, c.patch, reason)) state.SkipWithError(reason.c_str());
        benchmark::DoNotOptimize(image.data());
    }
    // Compares only the last pass's result, after the loop, so the check costs no measured time.
    if (image != c.target) state.SkipWithError("wrong result");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.target.size()));
}
BENCHMARK(BM_ApplyBps8MiB)->Unit(benchmark::kMillisecond);

// 5 zips and 59 folders of 100 entries each, 10 of them mod folders.
struct SearchTree {
    // The count comes to 5 zips + 59 folders + 5900 files = 5964, just under the 6000 that the
    // benchmark passes to the search.
    TempDir dir;
    size_t entries = 0;
    SearchTree() {
        for (int z = 0; z < 5; ++z) {
            std::vector<ZipMember> members;
            for (int k = 0; k < 40; ++k) members.push_back({"data/f" + std::to_string(k) + ".txt", {1, 2}});
            // Zips 0, 2 and 4 get a patch, an IPS header followed directly by its end mark; the
            // other two hold only text files.
            if (z % 2 == 0) members.push_back({"mod/snes.ips", bytes_of("PATCHEOF")});
            write_zip(dir / ("pack" + std::to_string(z) + ".zip"), members);
            ++entries;
        }
        for (int f = 0; f < 59; ++f) {
            const fs::path folder = dir / ("folder" + std::to_string(f));
            fs::create_directories(folder);
            ++entries;
            for (int k = 0; k < 100; ++k) {
                std::string name = "file" + std::to_string(k) + ".dat";
                if (f < 10 && k == 0) name = "mod.ini";
                if (f < 10 && k == 1) name = "snes.ips";
                write_file(folder / name, k == 0 ? "name = Mod " + std::to_string(f) + "\n" : "x");
                ++entries;
            }
        }
    }
};

void BM_FindModSources6000(benchmark::State& state) {
    // Static because the library may call this function several times while it settles on an
    // iteration count, and the files should be written only once.
    static SearchTree tree;
    const std::vector<ModPlace> places = {{tree.dir.path(), "Test folder"}};
    size_t found = 0;
    for (auto _ : state) {
        found = find_mod_sources(places, 6000).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["entries"] = static_cast<double>(tree.entries);
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_FindModSources6000)->Unit(benchmark::kMillisecond);

}  // namespace
