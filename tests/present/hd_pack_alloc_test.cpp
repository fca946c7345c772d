// Composing allocates nothing once warm: every operator new of this binary is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "machine/pixel_tiles.h"
#include "present/hd_pack.h"
#include "tests/present/arcade_frame.h"

namespace {

// Only the total matters and no other data is published through it, so relaxed ordering is enough.
std::atomic<long> g_allocations{0};

// malloc may return null for a size of 0, which would look like exhausted memory, so at least one
// byte is requested. Failure throws, as operator new must.
void* counted(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

// These replace the global operators for the whole program, including the library's vectors. Since
// new takes its memory from malloc, each matching delete has to use free.
void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace korvane {
namespace {

// Each replacement has 64 * scale * scale pixels, 1024 at scale 4, and the index stores its
// position in tiles.
HdPack pack_of(int scale, const std::vector<HdPack::Key>& keys) {
    HdPack pack;
    pack.scale = scale;
    for (const HdPack::Key& key : keys) {
        pack.index[key] = static_cast<int32_t>(pack.tiles.size());
        pack.tiles.emplace_back(static_cast<size_t>(64 * scale * scale), 0x808080u);
    }
    return pack;
}

TEST(HdPackAlloc, ComposeAllocatesNothingOnceWarm) {
    testing::ArcadeFrame f(40, 30, 4, std::vector<uint16_t>(1200, 1), std::vector<uint8_t>(1200, 2));
    const HdPack pack = pack_of(4, {{0xA001, 0, true}, {0xA002, 0, true}});
    std::vector<uint32_t> out;
    // The first call may size the output and any working storage. The baseline is read after it,
    // so growth in the three repeats would raise the count.
    pack.compose(f.pixels.data(), f.width, f.height, f.palette.data(), *f.tiles, f.spans, f.line_starts.data(), out);
    const long before = g_allocations.load();
    for (int i = 0; i < 3; ++i)
        pack.compose(f.pixels.data(), f.width, f.height, f.palette.data(), *f.tiles, f.spans, f.line_starts.data(), out);
    EXPECT_EQ(g_allocations.load(), before);
}

TEST(HdPackAlloc, ComposePixelsAllocatesNothingOnceWarm) {
    PixelTiles pt;
    pt.tiles.resize(3);
    pt.tiles[1].key = 1;
    pt.tiles[2].key = 2;
    pt.refs.assign(256 * 224, 1u << 8);
    pt.brightness.assign(224, 9);
    const std::vector<uint32_t> rgb(256 * 224, 0x123456);
    // Both keys match tiles in pt, so the pack has replacements to offer while allocations are
    // counted.
    const HdPack pack = pack_of(4, {{1, 0, true}, {2, 0, true}});
    std::vector<uint32_t> out;
    pack.compose_pixels(rgb.data(), 256, 224, pt, out);
    const long before = g_allocations.load();
    for (int i = 0; i < 3; ++i) pack.compose_pixels(rgb.data(), 256, 224, pt, out);
    EXPECT_EQ(g_allocations.load(), before);
}

}  // namespace
}  // namespace korvane
