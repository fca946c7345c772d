// Whole frames in modes 0, 1, 3 and 7 with sprites, windows and colour math,
// against hashes of frames checked by eye (a mismatch writes a PNG to look
// at), and a randomised run over every line.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "machine/fnv.h"
#include "tests/snes/ppu_scene.h"

namespace korvane::snes::test {
namespace {

// An arrow pointing up and right with a border on two sides: any flip shows.
int arrow(int r, int c, int ink, int edge) {
    if (r == 7 || c == 0) return edge;
    if (r + c == 7 || (r == 1 && c >= 3) || (c == 6 && r <= 4)) return ink;
    return 0;
}

// A 16x16 ball of colour numbers 6, 11 and 15 (sprite tiles 0, 1, 16, 17).
void ball(Scene& s) {
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const int dx = 2 * c - 15, dy = 2 * r - 15;
            const int d = dx * dx + dy * dy;
            const int n = d < 60 ? 15 : d < 140 ? 11 : d < 225 ? 6 : 0;
            s.tile_pixel(kSprites + 16u * static_cast<unsigned>((c / 8) + 16 * (r / 8)), 4, r % 8, c % 8, n);
        }
}

// Sprite palettes: 0-3 warm, 4-7 cool; colour 15 the lightest.
void sprite_palettes(Scene& s) {
    for (int p = 0; p < 8; ++p)
        for (int k = 1; k < 16; ++k)
            s.colour(128 + 16 * p + k, p < 4 ? bgr(16 + k, 4 * p + k / 2, k / 3) : bgr(k / 3, 4 * (p - 4) + k / 2, 16 + k));
}

// Mode 0: BG4 colour bands half-tinted by the fixed colour, BG3 a checker on
// the left half, BG2 a striped band (priority bit on the right half), BG1
// arrows every third tile with flips and the priority bit below row 16, and
// a row of balls of priorities 0-3 across the stripes.
void scene_mode0(Scene& s) {
    layout(s, 0);
    for (int bg = 0; bg < 4; ++bg)
        for (int p = 0; p < 8; ++p) {
            const int base = 32 * bg + 4 * p;
            s.colour(base + 1, bgr(4 + 3 * p, 8 * bg, 31 - 3 * p));
            s.colour(base + 2, bgr(31 - 3 * p, 4 + 3 * p, 8 * bg));
            s.colour(base + 3, bgr(31, 31, 31));
        }
    sprite_palettes(s);
    s.solid(chr(3) + 8, 2, 1);
    for (int i = 0; i < 1024; ++i) s.ppu->vram[kMap[3] + static_cast<unsigned>(i)] = Scene::entry(1, (i / 32) / 4);
    s.solid(chr(2) + 8, 2, 2);
    for (int i = 0; i < 1024; ++i)
        if (i % 32 < 16 && ((i / 64 + (i % 32) / 2) & 1)) s.ppu->vram[kMap[2] + static_cast<unsigned>(i)] = Scene::entry(1, 1);
    s.tile(chr(1) + 8, 2, [](int r, int) { return r < 3 ? 2 : 0; });
    for (int i = 10 * 32; i < 18 * 32; ++i)
        s.ppu->vram[kMap[1] + static_cast<unsigned>(i)] = Scene::entry(1, 2, i % 32 >= 16);
    s.tile(chr(0) + 8, 2, [](int r, int c) { return arrow(r, c, 1, 3); });
    for (int row = 0; row < 32; row += 3)
        for (int col = 0; col < 32; col += 3)
            s.ppu->vram[kMap[0] + static_cast<unsigned>(row * 32 + col)] =
                Scene::entry(1, 3, row >= 16, col % 6 == 3, row % 6 == 3);
    s.reg2(0x0D, 4);
    s.reg2(0x10, 1021);
    ball(s);
    for (int i = 0; i < 8; ++i) s.sprite(i, 12 + 30 * i, 92, 0, ((i % 4) << 4) | ((i % 8) << 1), true);
    s.colour(0, bgr(0, 0, 8));
    s.reg(0x2C, 0x1F);
    s.reg(0x32, 0x20 | 6);
    s.reg(0x32, 0x80 | 12);
    s.reg(0x31, 0x48);
}

// Mode 1 with BG3 in front: BG1 16x16 tiles (an arrow in the top-right
// quarter) with flips in a checker pattern, BG2 a 64-wide map whose right
// screen has the other diagonal, BG3 a panel at the top (priority bit on
// its left half), 40 balls; math subtracts the fixed colour outside window
// 1 (x 64-191) from BG1, BG2 and the cool balls; window 2 (x 200-230) cuts
// BG2 out of the main screen.
void scene_mode1(Scene& s) {
    layout(s, 0x19);
    for (int p = 0; p < 8; ++p)
        for (int k = 1; k < 16; ++k) s.colour(16 * p + k, bgr(2 * k, 4 * p, 31 - 2 * k));
    for (int k = 1; k < 4; ++k) s.colour(4 + k, bgr(31, 31, 10 * k));
    sprite_palettes(s);
    for (int q = 0; q < 4; ++q)
        s.tile(chr(0) + 16u * static_cast<unsigned>(2 + (q & 1) + 16 * (q >> 1)), 4,
               [q](int r, int c) { return q == 1 ? arrow(r, c, 15, 8) : (r == 0 || c == 0 ? 4 : 0); });
    for (int i = 0; i < 1024; ++i) {
        const int row = i / 32, col = i % 32;
        s.ppu->vram[kMap[0] + static_cast<unsigned>(i)] = Scene::entry(2, row % 8, false, (row + col) & 1, row & 1);
    }
    s.reg(0x08, static_cast<int>(kMap[1] >> 8) | 1);
    s.tile(chr(1) + 16, 4, [](int r, int c) { return (r + c) % 4 == 0 ? 7 : 0; });
    s.tile(chr(1) + 32, 4, [](int r, int c) { return (r - c + 8) % 4 == 0 ? 12 : 0; });
    for (int i = 0; i < 2048; ++i) s.ppu->vram[kMap[1] + static_cast<unsigned>(i)] = Scene::entry(i < 1024 ? 1 : 2, 2);
    s.tile(chr(2) + 8, 2, [](int r, int c) { return (r == 0 || r == 7 || c == 0 || c == 7) ? 3 : ((r + c) & 1) + 1; });
    for (int col = 2; col < 30; ++col)
        for (int row = 1; row < 4; ++row)
            s.ppu->vram[kMap[2] + static_cast<unsigned>(row * 32 + col)] = Scene::entry(1, 1, col < 16);
    s.reg2(0x0D, 40);
    s.reg2(0x0E, 1020);
    s.reg2(0x0F, 200);
    s.reg2(0x10, 3);
    ball(s);
    for (int i = 0; i < 40; ++i) {
        const int attr = ((i % 4) << 4) | ((i % 8) << 1) | (i % 3 == 0 ? 0x40 : 0);
        s.sprite(i, 8 + (i * 37) % 232, 8 + (i * 53) % 200, 0, attr, true);
    }
    s.colour(0, bgr(0, 6, 12));
    s.reg(0x2C, 0x17);
    s.reg(0x26, 64);
    s.reg(0x27, 191);
    s.reg(0x25, 0x20);
    s.reg(0x30, 0x20);
    s.reg(0x31, 0x93);
    s.reg(0x32, 0xE0 | 10);
    s.reg(0x28, 200);
    s.reg(0x29, 230);
    s.reg(0x23, 0x80);
    s.reg(0x2E, 0x02);
}

// Mode 3: BG1 8-bpp tiles running through all 256 colours, every other map
// row h-flipped; BG2 on the sub screen, diagonal bands, blended in by half
// addition; balls; brightness 12.
void scene_mode3(Scene& s) {
    layout(s, 3);
    for (int i = 0; i < 256; ++i) s.colour(i, bgr(i & 31, (i >> 3) & 31, 31 - (i & 31)));
    sprite_palettes(s);
    for (int t = 1; t < 5; ++t)
        s.tile(chr(0) + 32u * static_cast<unsigned>(t), 8, [t](int r, int c) { return (t * 50 + r * 8 + c * 3) & 0xFF; });
    for (int i = 0; i < 1024; ++i)
        s.ppu->vram[kMap[0] + static_cast<unsigned>(i)] = Scene::entry(1 + i % 4, 0, false, (i & 32) != 0);
    s.tile(chr(1) + 16, 4, [](int r, int c) { return 1 + (r + c) / 2; });
    for (int i = 0; i < 1024; ++i)
        s.ppu->vram[kMap[1] + static_cast<unsigned>(i)] = Scene::entry((i / 32 + i) % 3 ? 1 : 0, 3);
    s.reg2(0x0F, 5);
    s.reg2(0x10, 9);
    ball(s);
    for (int i = 0; i < 16; ++i) s.sprite(i, 8 + 15 * i, 20 + 11 * i, 0, ((i % 4) << 4) | ((i % 8) << 1), true);
    s.reg(0x2C, 0x11);
    s.reg(0x2D, 0x02);
    s.reg(0x30, 0x02);
    s.reg(0x31, 0x41);
    s.reg(0x00, 0x0C);
}

// Mode 7: a checkerboard of 2x2-tile squares with tile borders, turned by
// about 30 degrees and magnified, centred near the field's corner so that
// the lower right is outside (M7SEL $80: transparent) and shows the light
// backdrop tinted by the fixed colour; balls, those of priority 0 behind.
void scene_mode7(Scene& s) {
    layout(s, 7);
    for (int i = 0; i < 256; ++i) s.colour(i, bgr((i * 3) & 31, (i * 7) & 31, i & 31));
    s.colour(40, bgr(0, 0, 0));
    s.colour(100, bgr(31, 8, 8));
    s.colour(200, bgr(8, 8, 31));
    sprite_palettes(s);
    for (int w = 0; w < 0x4000; ++w) {
        const int tx = w % 128, ty = w / 128;
        uint16_t& v = s.ppu->vram[w];
        v = static_cast<uint16_t>((v & 0xFF00) | (((tx / 2 + ty / 2) & 1) ? 1 : 2));
    }
    for (int t = 1; t <= 2; ++t)
        for (int p = 0; p < 64; ++p) {
            const int r = p / 8, c = p % 8;
            uint16_t& v = s.ppu->vram[t * 64 + p];
            const int n = (r == 0 || c == 0) ? 40 : (t == 1 ? 100 : 200);
            v = static_cast<uint16_t>((v & 0x00FF) | (n << 8));
        }
    s.reg2(0x1B, 177);
    s.reg2(0x1C, -102 & 0xFFFF);
    s.reg2(0x1D, 102);
    s.reg2(0x1E, 177);
    s.reg2(0x1F, 900);
    s.reg2(0x20, 900);
    s.reg2(0x0D, 900);
    s.reg2(0x0E, 900);
    s.reg(0x1A, 0x80);
    ball(s);
    for (int i = 0; i < 12; ++i) s.sprite(i, 8 + 20 * i, 180, 0, ((i % 4) << 4) | ((i % 8) << 1), true);
    s.colour(0, bgr(20, 24, 31));
    s.reg(0x2C, 0x11);
    s.reg(0x31, 0x20);
    s.reg(0x32, 0x40 | 5);
}

struct FrameCase {
    const char* name;
    void (*setup)(Scene&);
    uint64_t hash;
};

const FrameCase kFrames[] = {
    {"mode0", scene_mode0, 0x574eee82958abfdbull},
    {"mode1", scene_mode1, 0xe992f6012926742aull},
    {"mode3", scene_mode3, 0x7f871d089bde8725ull},
    {"mode7", scene_mode7, 0x9a1c2bf70ae4197bull},
};

bool write_png(const std::string& path, const uint32_t (*frame)[256]) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, 256, 224, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(256 * 3);
    for (int y = 0; y < 224; ++y) {
        for (int x = 0; x < 256; ++x) {
            row[x * 3] = static_cast<uint8_t>(frame[y][x] >> 16);
            row[x * 3 + 1] = static_cast<uint8_t>(frame[y][x] >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(frame[y][x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

class Frame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frame, MatchesTheCheckedPicture) {
    const FrameCase& c = GetParam();
    Scene s;
    c.setup(s);
    s.ppu->record_tiles = true;
    s.frame();
    const uint64_t hash = fnv1a64(s.ppu->frame, sizeof s.ppu->frame);
    if (hash != c.hash) {
        const std::string path = ::testing::TempDir() + "ppu_frame_" + c.name + ".png";
        const bool written = write_png(path, s.ppu->frame);
        ADD_FAILURE() << "frame hash 0x" << std::hex << hash << (written ? "; picture in " : "; could not write ")
                      << path;
    }
    // Recording changes no pixel.
    Scene plain;
    c.setup(plain);
    plain.frame();
    EXPECT_EQ(fnv1a64(plain.ppu->frame, sizeof plain.ppu->frame), hash);
}

const auto kName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Ppu, Frame, ::testing::ValuesIn(kFrames), kName);

// Random memories and registers, every line with recording on. Under the
// sanitizers this finds any index out of range; here it also checks that
// every reference names a record of the frame.
TEST(PpuFrame, RandomStateDrawsEveryLine) {
    std::mt19937 rng(20261219);
    auto ppu = std::make_unique<Ppu>();
    ppu->record_tiles = true;
    for (int round = 0; round < 60; ++round) {
        for (uint16_t& w : ppu->vram) w = static_cast<uint16_t>(rng());
        for (uint8_t& b : ppu->cgram) b = static_cast<uint8_t>(rng());
        for (uint8_t& b : ppu->oam) b = static_cast<uint8_t>(rng());
        // Fields as a restored state may hold them, outside their usual ranges.
        for (uint16_t& v : ppu->reg16) v = static_cast<uint16_t>(rng());
        ppu->m7_hofs = static_cast<uint16_t>(rng());
        ppu->m7_vofs = static_cast<uint16_t>(rng());
        ppu->oam_reload = static_cast<uint16_t>(rng());
        ppu->fixed_r = static_cast<uint8_t>(rng());
        ppu->fixed_g = static_cast<uint8_t>(rng());
        ppu->fixed_b = static_cast<uint8_t>(rng());
        for (int line = 1; line <= 224; ++line) {
            // Registers change between lines, as HDMA would change them.
            for (int k = 0; k < 6; ++k) ppu->write(static_cast<uint8_t>(rng() % 0x34), static_cast<uint8_t>(rng()));
            if (line % 32 == 1) ppu->write(0x00, static_cast<uint8_t>(rng() & 0x0F));
            ppu->render_line(line);
        }
        ASSERT_NE(ppu->published, nullptr);
        const PixelTiles& t = *ppu->published;
        for (uint32_t ref : t.refs) ASSERT_LT(PixelTiles::record_of(ref), t.tiles.size());
        for (uint8_t b : t.brightness) ASSERT_LE(b, 15);
        for (const auto& row : ppu->frame)
            for (uint32_t p : row) ASSERT_EQ(p >> 24, 0u);
    }
}

}  // namespace
}  // namespace korvane::snes::test
