// Each test cartridge run for 90 frames under changing joypads: its pictures,
// tile references and save states, held as hashes recorded before the picture
// unit and the bus were reworked for speed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/fnv.h"
#include "machine/pixel_tiles.h"
#include "tests/snes/machine_fixture.h"

namespace korvane::snes {
namespace {

// Runs each cartridge in kCarts on its own machine for 90 frames and compares four FNV-1a hashes
// with recorded values. The picture and reference hashes are chained from frame to frame, so a
// difference anywhere in the run carries into the final figure, while the two state hashes each
// cover a single snapshot. The pad words come from a fixed seed, which keeps a run repeatable.
struct CartCase {
    const char* image;
    uint64_t frames;
    uint64_t refs;
    uint64_t state30;
    uint64_t state90;
};

// Seven rows share one picture hash and one reference hash; for those cartridges only the state
// hashes tell the runs apart.
const CartCase kCarts[] = {
    {"ports.sfc", 0x3fa33a629d610383ull, 0xde4ce56681890383ull, 0x4fb588eb6313c7dbull, 0xa7b22cdbe0fe2cc4ull},
    {"upload.sfc", 0x3fa33a629d610383ull, 0xde4ce56681890383ull, 0x54d6b7516e8dbf77ull, 0x1a3763d60fc2ead6ull},
    {"longdma.sfc", 0x3fa33a629d610383ull, 0xde4ce56681890383ull, 0xb82c16f277ddec60ull, 0xe0fc9a871e8d5cddull},
    {"busy.sfc", 0x3fa33a629d610383ull, 0xde4ce56681890383ull, 0x9aaad0df41ef29d9ull, 0x85bd014b6aa1e7eeull},
    {"raster.sfc", 0xa20fa6e69cecd783ull, 0x7bf958c11da60383ull, 0xf53182e56f1e0eb8ull, 0xab217954f374a9aeull},
    {"pads.sfc", 0x3fa33a629d610383ull, 0xde4ce56681890383ull, 0xa4e6d0d7b2dfb02cull, 0xa4bcbef2c64d0aeeull},
    {"trial.sfc", 0x3fa33a629d610383ull, 0xde4ce56681890383ull, 0x315ae496f144bc16ull, 0x8ca5c8247759db7aull},
    {"scene.sfc", 0x18f64d6b0597b91ull, 0x51445503b3ea70cull, 0xfe13c9931d1b981full, 0xd4930bdff530a3c3ull},
    // Recorded before the bus read plain memory through its page table.
    {"fastrom.sfc", 0x3fa33a629d610383ull, 0xde4ce56681890383ull, 0x34094c58100cc26ull, 0x24f41bd635c31d66ull},
};

uint64_t state_hash(SnesMachine& m) {
    const std::vector<uint8_t> s = test::state_of(m);
    return fnv1a64(s.data(), s.size());
}

class CartFrames : public ::testing::TestWithParam<CartCase> {};

TEST_P(CartFrames, HashesAsRecorded) {
    const CartCase& c = GetParam();
    auto m = test::cartridge_machine(c.image);
    ASSERT_TRUE(m);
    uint64_t frames = kFnv64Start, refs = kFnv64Start, state30 = 0, state90 = 0;
    uint32_t seed = 1;
    uint16_t pad1 = 0, pad2 = 0;
    for (int f = 1; f <= 90; ++f) {
        // The pads stay at zero for nine frames, then change on every tenth. The first step makes
        // seed 0x41C67EA6, so pad1 is 0xC670 and pad2 0x1C60; the mask clears the low four bits,
        // which are no buttons on a standard pad.
        if (f % 10 == 0) {
            seed = seed * 1103515245u + 12345u;
            pad1 = static_cast<uint16_t>(seed >> 8) & 0xFFF0;
            pad2 = static_cast<uint16_t>(seed >> 12) & 0xFFF0;
        }
        // Recording from frame 40 to 70: the same pictures, with references.
        m->record_tiles(f >= 40 && f < 70);
        m->run_pads(pad1, pad2);
        frames = fnv1a64(m->snes->ppu.frame, sizeof m->snes->ppu.frame, frames);
        // A frame with no published records adds nothing to refs.
        if (const PixelTiles* t = m->snes->ppu.published.get())
            refs = fnv1a64(t->refs.data(), t->refs.size() * sizeof t->refs[0], refs);
        if (f == 30) state30 = state_hash(*m);
    }
    state90 = state_hash(*m);
    // EXPECT rather than ASSERT, so one run reports all four figures, in the table's hex form.
    EXPECT_EQ(frames, c.frames) << std::hex << "0x" << frames;
    EXPECT_EQ(refs, c.refs) << std::hex << "0x" << refs;
    EXPECT_EQ(state30, c.state30) << std::hex << "0x" << state30;
    EXPECT_EQ(state90, c.state90) << std::hex << "0x" << state90;
}

// Test names may not contain a dot, so "ports.sfc" becomes "ports"; the part before the dot must
// be unique.
const auto kName = [](const auto& info) {
    const std::string image = info.param.image;
    return image.substr(0, image.find('.'));
};
INSTANTIATE_TEST_SUITE_P(Snes, CartFrames, ::testing::ValuesIn(kCarts), kName);

}  // namespace
}  // namespace korvane::snes
