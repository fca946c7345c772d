// Tile records made while recording: record numbering, keys and colour
// hashes, references with flips, brightness per line, the pixels that carry
// no reference, and publishing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/snes/ppu_scene.h"

namespace korvane::snes::test {
namespace {

const auto kName = [](const auto& info) { return std::string(info.param.name); };

// BG1 over the whole map: tile 1, solid colour number 1, palette 0.
void recording_scene(Scene& s) {
    layout(s, 1);
    s.solid(chr(0) + 16, 4, 1);
    s.fill_map(kMap[0], Scene::entry(1));
    s.reg(0x2C, 0x01);
    s.ppu->record_tiles = true;
}

TEST(PpuTiles, RecordZeroIsEmptyAndTheFirstRealOneIsOne) {
    Scene s;
    recording_scene(s);
    s.frame();
    ASSERT_NE(s.ppu->published, nullptr);
    const PixelTiles& t = *s.ppu->published;
    ASSERT_EQ(t.tiles.size(), 2u);
    EXPECT_EQ(t.tiles[0].key, 0u);
    EXPECT_EQ(t.tiles[0].colours_hash, 0u);
    for (uint32_t p : t.tiles[0].pixels) EXPECT_EQ(p, 0u);
    EXPECT_EQ(t.refs.size(), 256u * 224u);
    EXPECT_EQ(t.brightness.size(), 224u);
    EXPECT_EQ(PixelTiles::record_of(s.ref(1, 0)), 1u);
    EXPECT_EQ(PixelTiles::record_of(s.ref(224, 255)), 1u);
}

TEST(PpuTiles, OneTileInTwoPalettesMakesTwoRecordsAndRepeatsShareOne) {
    Scene s;
    recording_scene(s);
    s.fill_map(kMap[0], Scene::entry(0));
    s.ppu->vram[kMap[0] + 0] = Scene::entry(1, 0);
    s.ppu->vram[kMap[0] + 1] = Scene::entry(1, 1);
    s.ppu->vram[kMap[0] + 2] = Scene::entry(1, 0);
    s.ppu->vram[kMap[0] + 3] = Scene::entry(1, 0, false, true, true);  // flips share the record
    s.frame();
    const PixelTiles& t = *s.ppu->published;
    EXPECT_EQ(t.tiles.size(), 3u);
    const uint32_t a = PixelTiles::record_of(s.ref(1, 0));
    const uint32_t b = PixelTiles::record_of(s.ref(1, 8));
    EXPECT_NE(a, b);
    EXPECT_EQ(PixelTiles::record_of(s.ref(1, 16)), a);
    EXPECT_EQ(PixelTiles::record_of(s.ref(1, 24)), a);
    EXPECT_EQ(t.tiles[a].key, t.tiles[b].key);  // same colour numbers
    EXPECT_NE(t.tiles[a].colours_hash, t.tiles[b].colours_hash);
    EXPECT_EQ(t.tiles[a].pixels[0], 0xFF000000u | xrgb(ident(1)));
    EXPECT_EQ(t.tiles[b].pixels[0], 0xFF000000u | xrgb(ident(17)));
    // The transparent map entries (tile 0) made no record.
    EXPECT_EQ(s.ref(1, 40), 0u);
}

// A 2-bpp BG3 tile in palette 2 of mode 1, colour number (row + column) AND 3,
// colours 9-11 = red, green and (1, 2, 3). Key and hash worked out by hand.
TEST(PpuTiles, KeyAndColoursHashOfOneSmallTile) {
    Scene s;
    layout(s, 1);
    s.tile(chr(2) + 8, 2, [](int r, int c) { return (r + c) & 3; });
    s.ppu->vram[kMap[2]] = Scene::entry(1, 2);
    s.colour(9, bgr(31, 0, 0));
    s.colour(10, bgr(0, 31, 0));
    s.colour(11, bgr(1, 2, 3));
    s.reg2(0x12, 0x3FF);  // BG3 vertical scroll -1: line 1 is tile row 0
    s.reg(0x2C, 0x04);
    s.ppu->record_tiles = true;
    s.frame();
    const PixelTiles& t = *s.ppu->published;
    ASSERT_EQ(t.tiles.size(), 2u);
    const TileRecord& rec = t.tiles[1];
    EXPECT_EQ(rec.key, 0xaf36da3df6cf8623ull);
    EXPECT_EQ(rec.colours_hash, 0x52c19a7fu);
    const uint32_t argb[4] = {0, 0xFFFF0000u, 0xFF00FF00u, 0xFF081018u};
    for (int i = 0; i < 64; ++i) EXPECT_EQ(rec.pixels[i], argb[(i / 8 + i % 8) & 3]) << i;
}

// References: the spot in the stored tile after flipping, with the flips.
TEST(PpuTiles, ReferencesCarryFlipsRowAndColumn) {
    for (int flips = 0; flips < 4; ++flips) {
        const bool h = flips & 1, v = flips & 2;
        SCOPED_TRACE(::testing::Message() << "h " << h << " v " << v);
        Scene s;
        recording_scene(s);
        s.fill_map(kMap[0], Scene::entry(1, 0, false, h, v));
        s.reg2(0x0E, 0x3FF);
        s.frame();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint32_t want = (1u << 8) | (h ? 0x80u : 0u) | (v ? 0x40u : 0u) |
                                      static_cast<uint32_t>((v ? 7 - y : y) << 3) | static_cast<uint32_t>(h ? 7 - x : x);
                ASSERT_EQ(s.ref(1 + y, 8 + x), want) << "x " << x << " y " << y;
            }
    }
}

// A 16x16 sprite, h-flipped: the screen's left half shows the sprite's right
// tile mirrored; rows count from the sprite's top.
TEST(PpuTiles, SpriteReferencesPickTheFlippedTile) {
    Scene s;
    layout(s, 1);
    s.solid(kSprites + 16 * 4, 4, 1);
    s.solid(kSprites + 16 * 5, 4, 2);
    s.solid(kSprites + 16 * 20, 4, 1);
    s.solid(kSprites + 16 * 21, 4, 2);
    s.sprite(0, 100, 9, 4, 0x40 | (3 << 1), true);  // h-flip, palette 3
    s.reg(0x2C, 0x10);
    s.ppu->record_tiles = true;
    s.frame();
    const PixelTiles& t = *s.ppu->published;
    ASSERT_EQ(t.tiles.size(), 5u);
    // Line 11 is sprite row 1.
    const uint32_t left = s.ref(11, 100), right = s.ref(11, 108);
    EXPECT_EQ(left & 0xFF, 0x80u | (1u << 3) | 7u);
    EXPECT_EQ(right & 0xFF, 0x80u | (1u << 3) | 7u);
    EXPECT_EQ(t.tiles[PixelTiles::record_of(left)].pixels[0], 0xFF000000u | xrgb(ident(128 + 48 + 2)));
    EXPECT_EQ(t.tiles[PixelTiles::record_of(right)].pixels[0], 0xFF000000u | xrgb(ident(128 + 48 + 1)));
    EXPECT_EQ(s.ref(11, 115) & 7, 0u);
    EXPECT_EQ(s.ref(25, 100) >> 3 & 7, 7u);  // row 15 of the sprite, in tile 21
    EXPECT_EQ(t.tiles[PixelTiles::record_of(s.ref(25, 100))].pixels[0], 0xFF000000u | xrgb(ident(128 + 48 + 2)));
    EXPECT_NE(PixelTiles::record_of(s.ref(25, 100)), PixelTiles::record_of(left));
    EXPECT_EQ(s.ref(26, 100), 0u);
}

// Brightness per line: the fast case leaves 15, other lines write theirs,
// a forced-blank line writes nothing.
TEST(PpuTiles, BrightnessIsRecordedPerLine) {
    Scene s;
    recording_scene(s);
    for (int line = 1; line <= 224; ++line) {
        const int inidisp = line == 11 ? 0x07 : line == 12 ? 0x00 : line == 13 ? 0x83 : 0x0F;
        s.reg(0x00, inidisp);
        s.reg(0x31, line == 14 ? 0x01 : 0x00);
        s.ppu->render_line(line);
    }
    const PixelTiles& t = *s.ppu->published;
    EXPECT_EQ(t.brightness[9], 15);
    EXPECT_EQ(t.brightness[10], 7);
    EXPECT_EQ(t.brightness[11], 0);
    EXPECT_EQ(t.brightness[12], 15);
    EXPECT_EQ(t.brightness[13], 15);
    // A dimmed line keeps its references so the art can be dimmed alike.
    EXPECT_NE(s.ref(11, 0), 0u);
    EXPECT_NE(s.ref(12, 0), 0u);
    EXPECT_EQ(s.ref(13, 0), 0u);
    EXPECT_EQ(s.ref(14, 0), 0u);  // colour math
}

struct NoRefCase {
    const char* name;
    void (*setup)(Scene&);
    int x;
};

const NoRefCase kNoRefs[] = {
    {"backdrop", [](Scene& s) { s.fill_map(kMap[0], Scene::entry(0)); }, 0},
    {"mosaic", [](Scene& s) { s.reg(0x06, 0x11); }, 0},
    {"mode7",
     [](Scene& s) {
         s.reg(0x05, 7);
         for (unsigned w = 0; w < 64; ++w) s.ppu->vram[w] = 0x0100;
         s.reg2(0x1B, 0x100);
         s.reg2(0x1E, 0x100);
     },
     0},
    {"colour_math", [](Scene& s) { s.reg(0x31, 0x01); }, 0},
    {"clipped", [](Scene& s) { s.reg(0x30, 0xC0); }, 0},
    {"clipped_inside_colour_window",
     [](Scene& s) {
         s.reg(0x30, 0x80);
         s.reg(0x25, 0x20);
         s.reg(0x26, 0);
         s.reg(0x27, 3);
     },
     2},
    {"forced_blank", [](Scene& s) { s.reg(0x00, 0x8F); }, 0},
};

class NoRef : public ::testing::TestWithParam<NoRefCase> {};

TEST_P(NoRef, PixelCarriesReferenceZero) {
    Scene s;
    recording_scene(s);
    // Control: the plain scene has a reference everywhere.
    s.frame();
    ASSERT_NE(s.ref(5, GetParam().x), 0u);
    GetParam().setup(s);
    s.frame();
    EXPECT_EQ(s.ref(5, GetParam().x), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ppu, NoRef, ::testing::ValuesIn(kNoRefs), kName);

TEST(PpuTiles, PublishedAtLine224AndNeverChangedAfter) {
    Scene s;
    recording_scene(s);
    s.frame();
    const std::shared_ptr<const PixelTiles> first = s.ppu->published;
    ASSERT_NE(first, nullptr);
    const std::vector<uint32_t> refs = first->refs;
    const uint64_t key = first->tiles[1].key;

    // A new frame with other content: the old records stay as they were, and
    // the new ones appear only once line 224 is drawn.
    s.solid(chr(0) + 16, 4, 2);
    s.fill_map(kMap[0], Scene::entry(1, 0, false, true, false));
    for (int line = 1; line < 224; ++line) {
        s.ppu->render_line(line);
        ASSERT_EQ(s.ppu->published, first) << line;
    }
    s.ppu->render_line(224);
    ASSERT_NE(s.ppu->published, first);
    EXPECT_EQ(first->refs, refs);
    EXPECT_EQ(first->tiles.size(), 2u);
    EXPECT_EQ(first->tiles[1].key, key);
    EXPECT_NE(s.ppu->published->tiles[1].key, key);
    EXPECT_EQ(s.ppu->published.use_count(), 2);  // the Ppu's tiles and published
}

TEST(PpuTiles, RecordingSwitchesAtTheNextFrame) {
    Scene s;
    recording_scene(s);
    s.ppu->record_tiles = false;
    s.frame();
    EXPECT_EQ(s.ppu->published, nullptr);
    EXPECT_EQ(s.ppu->tiles, nullptr);

    // Switched on mid-frame: nothing until line 1.
    for (int line = 1; line <= 100; ++line) s.ppu->render_line(line);
    s.ppu->record_tiles = true;
    for (int line = 101; line <= 224; ++line) s.ppu->render_line(line);
    EXPECT_EQ(s.ppu->published, nullptr);
    s.frame();
    ASSERT_NE(s.ppu->published, nullptr);

    // Switched off mid-frame: this frame still publishes, the next does not.
    for (int line = 1; line <= 100; ++line) s.ppu->render_line(line);
    s.ppu->record_tiles = false;
    for (int line = 101; line <= 224; ++line) s.ppu->render_line(line);
    const std::shared_ptr<const PixelTiles> last = s.ppu->published;
    EXPECT_NE(last, nullptr);
    s.frame();
    EXPECT_EQ(s.ppu->published, nullptr);
    EXPECT_EQ(last->tiles.size(), 2u);  // a holder keeps them alive
}

// A record shows CGRAM as it stood when the tile was first drawn.
TEST(PpuTiles, RecordsKeepTheirFirstColours) {
    Scene s;
    recording_scene(s);
    s.colour(1, bgr(1, 2, 3));
    for (int line = 1; line <= 224; ++line) {
        if (line == 100) s.colour(1, bgr(30, 0, 0));
        s.ppu->render_line(line);
    }
    const PixelTiles& t = *s.ppu->published;
    ASSERT_EQ(t.tiles.size(), 2u);
    EXPECT_EQ(t.tiles[1].pixels[0], 0xFF000000u | xrgb(bgr(1, 2, 3)));
    EXPECT_EQ(s.px(100, 0), xrgb(bgr(30, 0, 0)));
}

}  // namespace
}  // namespace korvane::snes::test
