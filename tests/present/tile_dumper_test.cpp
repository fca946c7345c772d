/*
 * Runs the tile dumper over small made-up arcade frames and checks what lands in a temporary
 * folder: one PNG per distinct pair of tile and palette. A frame goes through dump(), whose return
 * value counts the files that call wrote, while the dumper's running total and its set of seen
 * pairs carry over to later calls. The order of the dumps inside a test therefore matters. The
 * last test closes the circle by loading the dumped files as a pack and composing the frame from
 * them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "present/hd_pack.h"
#include "present/png_io.h"
#include "tests/config/test_files.h"
#include "tests/present/arcade_frame.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::ArcadeFrame;
using testing::TempDir;

int dump(TileDumper& dumper, const ArcadeFrame& f) {
    return dumper.dump(f.pixels.data(), f.palette.data(), *f.tiles, f.spans);
}

std::vector<uint32_t> decoded(const fs::path& file) {
    std::string bytes;
    std::vector<uint32_t> pixels;
    // EXPECT rather than ASSERT, since gtest's fatal macros can't be used in a function that
    // returns a value. The caller may thus get an empty vector and must check its size before
    // indexing.
    EXPECT_TRUE(read_file_capped(file, kMaxTileFileBytes, bytes)) << file;
    EXPECT_TRUE(png_decode(bytes, 8, 8, pixels)) << file;
    return pixels;
}

size_t files_in(const fs::path& folder) {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.is_regular_file() ? 1 : 0;
    return n;
}

TEST(TileDumper, WritesEachTileAndPaletteOnce) {
    // Tile 0 in banks 1 and 2, tile 1 in bank 1, tile 0 again in bank 1.
    ArcadeFrame f(2, 2, 2, {0, 1, 0, 0}, {1, 1, 2, 1});
    TempDir dir;
    TileDumper dumper(dir / "hd-dump" / "nested");
    EXPECT_EQ(dump(dumper, f), 3);
    EXPECT_TRUE(dumper.folder_made);
    EXPECT_EQ(dumper.written, 3u);
    EXPECT_EQ(files_in(dumper.folder), 3u);

    const fs::path file = dumper.folder / tile_file_name(0xA000, tile_colours_hash(f.bank(2)), false);
    const std::vector<uint32_t> pixels = decoded(file);
    ASSERT_EQ(pixels.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        // A bank holds 8 colours, so those of bank 2 start at palette entry 2 * 8 = 16. The file
        // must hold them fully opaque.
        ASSERT_EQ(pixels[static_cast<size_t>(i)], 0xFF000000u | f.palette[static_cast<size_t>(16 + f.tiles->pixels[static_cast<size_t>(i)])]) << i;
    }

    // The same screen again writes nothing; the total stays.
    EXPECT_EQ(dump(dumper, f), 0);
    EXPECT_EQ(dumper.written, 3u);

    // A new palette for tile 1 adds one to the running total.
    ArcadeFrame g(1, 1, 2, {1}, {5});
    EXPECT_EQ(dump(dumper, g), 1);
    EXPECT_EQ(dumper.written, 4u);
}

TEST(TileDumper, KeepsAFileAlreadyThere) {
    ArcadeFrame f(2, 1, 2, {0, 1}, {0, 0});
    TempDir dir;
    const fs::path file = dir / tile_file_name(0xA000, tile_colours_hash(f.bank(0)), false);
    const fs::path link = dir / tile_file_name(0xA001, tile_colours_hash(f.bank(0)), false);
    testing::write_file(file, "an earlier run's own drawing");
    // exists() follows links and reports a dangling one as missing, so this row catches a dumper
    // that looks for the file that way.
    fs::create_symlink(dir / "elsewhere", link);  // dangling, but there
    TileDumper dumper(dir.path());
    EXPECT_EQ(dump(dumper, f), 0);
    EXPECT_EQ(dumper.written, 0u);
    EXPECT_EQ(testing::read_file(file), "an earlier run's own drawing");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(TileDumper, RunsOutsideTheFrameOrTileAreNotDumped) {
    ArcadeFrame f(1, 1, 1, {0}, {0});
    f.spans = {TileSpan{0, 8, 0, 0, 8, 0},  TileSpan{0, 8, 0, 0, 255, 0}, TileSpan{316, 8, 0, 0, 0, 0},
               TileSpan{-4, 4, 0, 0, 0, 0}, TileSpan{0, 8, 0, 0, 0, 1}};
    TempDir dir;
    TileDumper dumper(dir.path());
    EXPECT_EQ(dump(dumper, f), 0);
    // Spans like these are turned down before anything is noted as seen, unlike a tile whose write
    // fails.
    EXPECT_TRUE(dumper.seen.empty());
}

// Static members can be handed to FileOps without an object. The count is static too and outlives
// a test, so it has to be zeroed before use. Only write fails; the rest reach the real calls.
struct FailingWrites {
    static inline int writes = 0;
    static ssize_t write(int, const void*, size_t) {
        ++writes;
        errno = ENOSPC;
        return -1;
    }
    static int fsync(int fd) { return ::fsync(fd); }
    static int close(int fd) { return ::close(fd); }
    static int rename(const char* from, const char* to) { return ::rename(from, to); }
};

TEST(TileDumper, AFailedWriteLeavesNoFileAndIsNotRetried) {
    ArcadeFrame f(2, 1, 2, {0, 1}, {0, 0});
    TempDir dir;
    const FileOps full_disk = {FailingWrites::write, FailingWrites::fsync, FailingWrites::close, FailingWrites::rename};
    FailingWrites::writes = 0;
    TileDumper dumper(dir.path(), full_disk);
    EXPECT_EQ(dump(dumper, f), 0);
    EXPECT_EQ(FailingWrites::writes, 2);
    EXPECT_EQ(dumper.written, 0u);
    EXPECT_EQ(files_in(dir.path()), 0u);  // neither the tile nor its ".tmp"
    EXPECT_EQ(dump(dumper, f), 0);
    // Still 2, one attempt per tile: a failed pair isn't tried again on the next frame.
    EXPECT_EQ(FailingWrites::writes, 2);
}

TEST(TileDumper, AFolderThatCantBeMadeFailsEachTileOnce) {
    TempDir dir;
    testing::write_file(dir / "file", "in the way");
    ArcadeFrame f(1, 1, 1, {0}, {0});
    TileDumper dumper(dir / "file" / "hd-dump");
    EXPECT_EQ(dump(dumper, f), 0);
    // Set although no folder can exist below a regular file: the flag says that making it was
    // tried, not that it worked.
    EXPECT_TRUE(dumper.folder_made);
    EXPECT_EQ(dumper.seen.size(), 1u);
}

TEST(TileDumper, ArcadeRoundTrip) {
    // Four tiles in assorted banks; the dump loaded as a pack at scale 1
    // gives the frame's own colours back.
    ArcadeFrame f(4, 2, 4, {0, 1, 2, 3, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7});
    TempDir dir;
    TileDumper dumper(dir.path());
    // Four tiles, but the eight cells use eight different banks, so there are eight distinct
    // pairs.
    EXPECT_EQ(dump(dumper, f), 8);
    HdPack pack;
    std::string error;
    ASSERT_TRUE(pack.load(dir.path(), error)) << error;
    EXPECT_EQ(pack.scale, 1);
    EXPECT_EQ(pack.tiles.size(), 8u);
    // A base picture of index 0 everywhere: only the replacements can bring
    // the frame's colours back.
    const std::vector<uint16_t> blank(f.pixels.size(), 0);
    std::vector<uint32_t> out;
    pack.compose(blank.data(), f.width, f.height, f.palette.data(), *f.tiles, f.spans, f.line_starts.data(), out);
    ASSERT_EQ(out.size(), f.pixels.size());
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) ASSERT_EQ(out[static_cast<size_t>(y * f.width + x)], f.base(x, y)) << x << "," << y;
}

}  // namespace
}  // namespace korvane
