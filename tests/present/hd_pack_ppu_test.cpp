// The real picture unit's records through the dumper and back through a pack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "present/hd_pack.h"
#include "tests/config/test_files.h"
#include "tests/snes/ppu_scene.h"

namespace korvane {
namespace {

using snes::test::chr;
using snes::test::kMap;
using snes::test::Scene;

TEST(HdPackPictureUnit, DumpedFrameComesBackAtScaleOne) {
    Scene s;
    snes::test::layout(s, 1);
    // Three patterned tiles with see-through pixels, in two palettes and all four orientations.
    for (int t = 1; t <= 3; ++t) s.tile(chr(0) + 16u * static_cast<unsigned>(t), 4, [t](int r, int c) { return (r * 3 + c * t) % 16; });
    s.colour(0, snes::test::bgr(3, 9, 27));  // the backdrop, where colour 0 lets it through
    for (unsigned i = 0; i < 1024; ++i) {
        const int t = 1 + static_cast<int>(i % 3);
        s.ppu->vram[kMap[0] + i] = Scene::entry(t, static_cast<int>(i / 3) % 2, false, (i / 7) % 2 == 1, (i / 11) % 2 == 1);
    }
    s.reg(0x2C, 0x01);
    s.ppu->record_tiles = true;
    s.frame();
    ASSERT_NE(s.ppu->published, nullptr);
    const PixelTiles& pt = *s.ppu->published;

    testing::TempDir dir;
    TileDumper dumper(dir.path());
    EXPECT_EQ(dumper.dump_pixels(pt), 6);  // three tiles in two palettes
    HdPack pack;
    std::string error;
    ASSERT_TRUE(pack.load(dir.path(), error)) << error;
    EXPECT_EQ(pack.scale, 1);

    // The base picture keeps the frame only where no tile pixel shows.
    std::vector<uint32_t> frame(256 * 224), base(256 * 224);
    for (int y = 0; y < 224; ++y) {
        for (int x = 0; x < 256; ++x) {
            const size_t i = static_cast<size_t>(y * 256 + x);
            frame[i] = s.px(y + 1, x);
            const uint32_t r = pt.refs[i];
            const bool shown = r != 0 && pt.tiles[PixelTiles::record_of(r)].pixels[r & 0x3F] != 0;
            base[i] = shown ? 0x00FF00FFu : frame[i];
        }
    }
    std::vector<uint32_t> out;
    pack.compose_pixels(base.data(), 256, 224, pt, out);
    ASSERT_EQ(out.size(), frame.size());
    for (size_t i = 0; i < frame.size(); ++i) ASSERT_EQ(out[i], frame[i]) << "pixel " << i;
}

}  // namespace
}  // namespace korvane
