// The sound unit's output on each assembled test cartridge over 60 s of
// frames: a hash of every sample and of the unit's saved record, recorded
// from the unit before it was made faster.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/fnv.h"
#include "machine/state_io.h"
#include "tests/snes/machine_fixture.h"

namespace korvane::snes {
namespace {

struct CartCase {
    const char* name;
    uint64_t samples, pairs, record;
};

const CartCase kCarts[] = {
    {"ports", 0x2dcb9b9ad27246f3ull, 1916853, 0x4ceb7476523ab680ull},
    {"upload", 0x41e446537123a3a3ull, 1916854, 0x76cf9ec00d0dc13eull},
    {"longdma", 0x535d48e30669d763ull, 1917386, 0xcad1caa291bd76acull},
    {"busy", 0x2dcb9b9ad27246f3ull, 1916853, 0x6990feee6a87fb1dull},
    {"raster", 0x2dcb9b9ad27246f3ull, 1916853, 0x325f73c2adfaf6f6ull},
    {"pads", 0x2dcb9b9ad27246f3ull, 1916853, 0x325f73c2adfaf6f6ull},
    {"trial", 0x2dcb9b9ad27246f3ull, 1916853, 0x325f73c2adfaf6f6ull},
    {"scene", 0x9366ee87145773c4ull, 1916853, 0x9e088c8c1f01ebf8ull},
};

class ApuCartridge : public ::testing::TestWithParam<CartCase> {};

TEST_P(ApuCartridge, SixtySecondsMatchTheRecordedHashes) {
    const CartCase& c = GetParam();
    auto m = test::cartridge_machine(std::string(c.name) + ".sfc");
    ASSERT_TRUE(m);
    uint64_t hash = kFnv64Start, pairs = 0;
    for (int frame = 0; frame < 60 * 60; ++frame) {
        m->run_frame(MachineInputs{});
        hash = fnv1a64(m->samples.data(), m->samples.size() * sizeof(int16_t), hash);
        pairs += m->samples.size() / 2;
        m->samples.clear();
    }
    StateIO io = StateIO::saver();
    m->snes->apu.serialize(io);
    EXPECT_EQ(pairs, c.pairs);
    EXPECT_EQ(hash, c.samples);
    EXPECT_EQ(fnv1a64(io.out.data(), io.out.size()), c.record);
}

INSTANTIATE_TEST_SUITE_P(Table, ApuCartridge, ::testing::ValuesIn(kCarts),
                         [](const ::testing::TestParamInfo<CartCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvane::snes
