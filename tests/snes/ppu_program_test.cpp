// The line renderer inside the console: HDMA changes a register during each
// line, and the line after shows it, because each line is drawn from the
// registers as they stand at its start.
#include <gtest/gtest.h>

#include "tests/snes/snes_fixture.h"

namespace korvane::snes::test {
namespace {

constexpr uint32_t xrgb15(uint16_t c) {
    const auto wide = [](uint32_t v) { return (v << 3) | (v >> 2); };
    return (wide(c & 31u) << 16) | (wide((c >> 5) & 31u) << 8) | wide((c >> 10) & 31u);
}

TEST(SnesProgram, HdmaScrollReachesTheNextLinesPicture) {
    std::vector<uint8_t> image = cartridge_image("raster.sfc");
    ASSERT_EQ(image.size(), 0x8000u);
    auto s = make_snes(image);
    s->run_frame();  // set-up; HDMA starts with the next frame
    s->run_frame();
    const uint16_t colours[9] = {0x0000, 0x001F, 0x03E0, 0x7C00, 0x03FF, 0x7FE0, 0x7C1F, 0x7FFF, 0x1084};
    for (int row = 0; row < 224; ++row) {
        // Line 0's transfer (0) is drawn on line 1 (row 0); the table holds
        // 0-63 for 64 lines, then 5.
        const int hofs = row < 64 ? row : 5;
        for (int x : {0, 1, 100, 255}) {
            const int n = ((x + hofs) & 7) + 1;
            ASSERT_EQ(s->ppu.frame[row][x], xrgb15(colours[n])) << "row " << row << " x " << x;
        }
    }
}

}  // namespace
}  // namespace korvane::snes::test
