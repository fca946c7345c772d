// HD composition of whole frames with every tile replaced, loading a large
// pack, dumping a screen of new tiles and filling the presenter's 18-bit
// colour table.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "machine/pixel_tiles.h"
#include "present/hd_pack.h"
#include "present/image_ops.h"
#include "present/png_io.h"
#include "tests/config/test_files.h"

namespace {

using namespace korvane;
namespace fs = std::filesystem;

// A 320 x 240 arcade frame scrolled by 3 pixels (41 runs a line) over 256
// tiles in random banks, and a pack with a key-only file for every tile.
struct ArcadeScene {
    std::vector<uint16_t> pixels = std::vector<uint16_t>(320 * 240);
    std::vector<uint32_t> palette = std::vector<uint32_t>(1024);
    TileSet tiles;
    std::vector<TileSpan> spans;
    std::vector<uint32_t> line_starts;
    HdPack pack;

    // Everything is drawn from one fixed seed in a fixed order, so a scene is the same on each
    // run. The map and banks are drawn once and shared by pixels and spans, which therefore
    // describe the same picture.
    explicit ArcadeScene(int scale) {
        std::mt19937 rng(1);
        for (uint32_t& c : palette) c = rng() & 0xFFFFFF;
        tiles.count = 256;
        tiles.pixels.resize(256 * 64);
        for (uint8_t& p : tiles.pixels) p = static_cast<uint8_t>(rng() % 8);
        for (uint64_t t = 0; t < 256; ++t) tiles.keys.push_back(0x1000 + t);
        // Scrolled by 3, the last pixel of a line reads column (319 + 3) / 8 = 40, so 41 columns
        // are used and one is spare.
        std::vector<uint16_t> map(42 * 30);
        std::vector<uint8_t> banks(map.size());
        for (size_t i = 0; i < map.size(); ++i) {
            map[i] = static_cast<uint16_t>(rng() % 256);
            banks[i] = static_cast<uint8_t>(rng() % 8);
        }
        for (int y = 0; y < 240; ++y) {
            // Each entry is the index of a line's first span. The one added after the loop closes
            // the last line, so line y runs from entry y up to entry y + 1, and there are 241
            // entries.
            line_starts.push_back(static_cast<uint32_t>(spans.size()));
            for (int x = 0; x < 320;) {
                const int sx = x + 3, cell = (y / 8) * 42 + sx / 8;
                // A run ends at the tile's edge or the screen's, whichever is nearer: 5 pixels
                // from x = 0, then 39 runs of 8, then 3 from x = 317.
                const int count = std::min(8 - sx % 8, 320 - x);
                spans.push_back(TileSpan{static_cast<int16_t>(x), static_cast<uint8_t>(count), static_cast<uint8_t>(sx % 8),
                                         static_cast<uint8_t>(y % 8), banks[static_cast<size_t>(cell)],
                                         map[static_cast<size_t>(cell)]});
                for (int i = 0; i < count; ++i) {
                    // Bank times 8 plus the tile's pixel gives at most 7 * 8 + 7 = 63, so the
                    // frame uses only the first 64 palette entries.
                    pixels[static_cast<size_t>(y * 320 + x + i)] = static_cast<uint16_t>(
                        banks[static_cast<size_t>(cell)] * 8 +
                        tiles.pixels[map[static_cast<size_t>(cell)] * 64u + static_cast<unsigned>(y % 8) * 8 + static_cast<unsigned>(sx % 8 + i)]);
                }
                x += count;
            }
        }
        line_starts.push_back(static_cast<uint32_t>(spans.size()));
        pack.scale = scale;
        for (uint64_t t = 0; t < 256; ++t) {
            std::vector<uint32_t> rep(static_cast<size_t>(64 * scale * scale));
            for (uint32_t& p : rep) p = rng() % 16 == 0 ? HdPack::kTransparent : rng() & 0xFFFFFF;
            // The index is taken before the push, so it is the place the tile is about to get. The
            // keys repeat those in tiles.keys, so every tile has a replacement.
            pack.index[HdPack::Key{0x1000 + t, 0, true}] = static_cast<int32_t>(pack.tiles.size());
            pack.tiles.push_back(std::move(rep));
        }
    }
};

void BM_Compose(benchmark::State& state) {
    const ArcadeScene scene(static_cast<int>(state.range(0)));
    std::vector<uint32_t> out;
    for (auto _ : state) {
        scene.pack.compose(scene.pixels.data(), 320, 240, scene.palette.data(), scene.tiles, scene.spans,
                           scene.line_starts.data(), out);
        benchmark::DoNotOptimize(out.data());
    }
}
// The argument is the scale: a replacement tile has 256, 1024 or 4096 pixels.
BENCHMARK(BM_Compose)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// 256 x 224, every pixel referenced. `records` tiles with a file each, spread
// over the 32 x 28 cells, each cell mirrored its own way; `dimmed` puts the
// lower half of the screen at brightness 9.
void compose_pixels(benchmark::State& state, size_t records, bool dimmed) {
    const int scale = static_cast<int>(state.range(0));
    std::mt19937 rng(2);
    PixelTiles pt;
    // Entry 0 gets no key and no file; records count from 1 and no cell refers to 0.
    pt.tiles.resize(1 + records);
    HdPack pack;
    pack.scale = scale;
    for (size_t r = 1; r < pt.tiles.size(); ++r) {
        pt.tiles[r].key = r;
        pt.tiles[r].colours_hash = static_cast<uint32_t>(r * 3);
        std::vector<uint32_t> rep(static_cast<size_t>(64 * scale * scale));
        for (uint32_t& p : rep) p = rng() % 16 == 0 ? HdPack::kTransparent : rng() & 0xFFFFFF;
        // The hash must equal the record's colours_hash above, as this key is for one colouring,
        // not key-only like the arcade scene's.
        pack.index[HdPack::Key{r, static_cast<uint32_t>(r * 3), false}] = static_cast<int32_t>(pack.tiles.size());
        pack.tiles.push_back(std::move(rep));
    }
    std::vector<uint32_t> cells(32 * 28);
    for (size_t c = 0; c < cells.size(); ++c) {
        // With at least 896 records each cell gets its own tile; with 256 they are drawn at random
        // from 1 to 256 and repeat.
        const uint32_t record = records >= cells.size() ? static_cast<uint32_t>(1 + c) : 1 + rng() % static_cast<uint32_t>(records);
        cells[c] = record << 8 | (rng() & 0xC0);
    }
    pt.refs.resize(256 * 224);
    for (int y = 0; y < 224; ++y) {
        for (int x = 0; x < 256; ++x) {
            const uint32_t cell = cells[static_cast<size_t>((y / 8) * 32 + x / 8)];
            // Bit 0x80 mirrors the columns and 0x40 the rows. Record 5 with 0x80 set, at x = 10
            // and y = 3, has column 7 - 2 = 5 and row 3, giving 0x500 | 0x80 | 0x18 | 5 = 0x59D.
            const uint32_t column = (cell & 0x80) ? 7 - x % 8 : x % 8, row = (cell & 0x40) ? 7 - y % 8 : y % 8;
            pt.refs[static_cast<size_t>(y * 256 + x)] = cell | row << 3 | column;
        }
    }
    pt.brightness.resize(224);
    for (int y = 0; y < 224; ++y) pt.brightness[static_cast<size_t>(y)] = static_cast<uint8_t>(dimmed && y >= 112 ? 9 : 15);
    const std::vector<uint32_t> rgb(256 * 224, 0x204060);
    std::vector<uint32_t> out;
    for (auto _ : state) {
        pack.compose_pixels(rgb.data(), 256, 224, pt, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_ComposePixels(benchmark::State& state) { compose_pixels(state, 256, false); }
BENCHMARK(BM_ComposePixels)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The hardest screen: every cell a tile of its own, half of it faded.
void BM_ComposePixelsAllDistinctHalfFaded(benchmark::State& state) { compose_pixels(state, 32 * 28, true); }
BENCHMARK(BM_ComposePixelsAllDistinctHalfFaded)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_Load4096TilesAtScale4(benchmark::State& state) {
    testing::TempDir dir;
    std::mt19937 rng(3);
    std::vector<uint32_t> pixels(32 * 32);
    std::string bytes;
    for (uint64_t t = 0; t < 4096; ++t) {
        for (uint32_t& p : pixels) p = rng() % 4 == 0 ? 0 : 0xFF000000u | (rng() & 0xFFFFFF);
        png_encode(pixels.data(), 32, 32, true, bytes);
        const uint64_t key = static_cast<uint64_t>(rng()) << 32 | rng();
        // The names come from random keys; two alike would overwrite one file and show as a wrong
        // count in the check below.
        testing::write_file(dir / tile_file_name(key, static_cast<uint32_t>(rng()), false), bytes);
    }
    HdPack pack;
    std::string error;
    for (auto _ : state) {
        // The same pack is loaded again on each pass, so load must replace its tiles: appending
        // would give 8192 on the second pass and fail the check.
        if (!pack.load(dir.path(), error) || pack.tiles.size() != 4096) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_Load4096TilesAtScale4)->Unit(benchmark::kMillisecond);

// A fresh dumper into an empty folder each time: 300 runs, each a new tile.
void BM_Dump300NewTiles(benchmark::State& state) {
    TileSet tiles;
    tiles.count = 300;
    tiles.pixels.resize(300 * 64);
    std::mt19937 rng(4);
    for (uint8_t& p : tiles.pixels) p = static_cast<uint8_t>(rng() % 8);
    for (uint64_t t = 0; t < 300; ++t) tiles.keys.push_back(0x5000 + t);
    std::vector<TileSpan> spans;
    for (int t = 0; t < 300; ++t)
        spans.push_back(TileSpan{static_cast<int16_t>((t % 40) * 8), 8, 0, 0, static_cast<uint8_t>(t % 8), static_cast<uint16_t>(t)});
    std::vector<uint32_t> palette(1024);
    for (uint32_t& c : palette) c = rng() & 0xFFFFFF;
    testing::TempDir dir;
    int round = 0;
    for (auto _ : state) {
        // A new name each round gives the dumper an empty folder and no memory of earlier tiles,
        // so all 300 count as new again.
        TileDumper dumper(dir / std::to_string(round++));
        if (dumper.dump(nullptr, palette.data(), tiles, spans) != 300) state.SkipWithError("dump failed");
        // Removal is not timed, and the error_code form reports a failed delete without throwing.
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(dumper.folder, ec);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Dump300NewTiles)->Unit(benchmark::kMillisecond);

void BM_AdjustColourTable18Bit(benchmark::State& state) {
    PresentSettings settings;
    settings.gamma = 150;
    settings.colour_filter = ColourFilter::Deutan;
    std::vector<uint32_t> table(262144);
    for (auto _ : state) {
        for (uint32_t i = 0; i < table.size(); ++i) {
            const uint32_t r = i >> 12, g = (i >> 6) & 63, b = i & 63;
            // The index holds 6 bits per channel. Copying the top 2 bits to the bottom widens each
            // to 8 with both ends exact: 0 stays 0, 63 becomes 255, and 32 becomes 130.
            const uint32_t colour = (r << 2 | r >> 4) << 16 | (g << 2 | g >> 4) << 8 | (b << 2 | b >> 4);
            table[i] = adjust_colour(colour, settings);
        }
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_AdjustColourTable18Bit)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A whole 320 x 240 screen (41 runs a line) that the dumper has written
// already: the cost of dumping while nothing new shows.
void BM_DumpScreenAlreadySeen(benchmark::State& state) {
    // The dumper is given no pack, so scale 1 just keeps the unused replacements small.
    const ArcadeScene scene(1);
    testing::TempDir dir;
    TileDumper dumper(dir.path());
    // This untimed dump takes in the scene's tiles; with the same dumper and scene, each later one
    // must return 0.
    dumper.dump(nullptr, scene.palette.data(), scene.tiles, scene.spans);
    for (auto _ : state) {
        if (dumper.dump(nullptr, scene.palette.data(), scene.tiles, scene.spans) != 0) state.SkipWithError("wrote again");
    }
    // 240 lines of 41 runs make 9840.
    state.counters["runs"] = static_cast<double>(scene.spans.size());
}
BENCHMARK(BM_DumpScreenAlreadySeen)->Unit(benchmark::kMillisecond);

}  // namespace
