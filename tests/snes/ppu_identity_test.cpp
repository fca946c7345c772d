// Pictures and tile records of randomised frames, held as hashes recorded
// from the renderer before it was reworked for speed: any change to a pixel,
// a reference, a record or its order shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

#include "machine/fnv.h"
#include "machine/pixel_tiles.h"
#include "snes/ppu.h"

namespace korvane::snes {
namespace {

struct Hashes {
    uint64_t frames = kFnv64Start;
    uint64_t refs = kFnv64Start;
    uint64_t records = kFnv64Start;
};

// density 0: every VRAM bit random; 1 and 2: words and-ed with one or two
// more, so that transparent pixels, zero entries and uncovered layers are common.
void fill(Ppu& p, std::mt19937& rng, int density) {
    for (uint16_t& w : p.vram) {
        uint32_t v = rng();
        for (int k = 0; k < density; ++k) v &= rng();
        w = static_cast<uint16_t>(v);
    }
    for (uint8_t& b : p.cgram) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : p.oam) b = static_cast<uint8_t>(rng());
    for (uint16_t& v : p.reg16) v = static_cast<uint16_t>(rng());
    p.m7_hofs = static_cast<uint16_t>(rng());
    p.m7_vofs = static_cast<uint16_t>(rng());
    p.oam_reload = static_cast<uint16_t>(rng());
    p.fixed_r = static_cast<uint8_t>(rng());
    p.fixed_g = static_cast<uint8_t>(rng());
    p.fixed_b = static_cast<uint8_t>(rng());
    // Every register of the line renderer, then the display on.
    for (int r = 0x01; r < 0x34; ++r) p.write(static_cast<uint8_t>(r), static_cast<uint8_t>(rng()));
    p.write(0x00, static_cast<uint8_t>(rng() & 0x0F));
}

void add(Hashes& h, const Ppu& p) {
    h.frames = fnv1a64(p.frame, sizeof p.frame, h.frames);
    if (!p.published) return;
    const PixelTiles& t = *p.published;
    h.refs = fnv1a64(t.refs.data(), t.refs.size() * sizeof t.refs[0], h.refs);
    h.refs = fnv1a64(t.brightness.data(), t.brightness.size(), h.refs);
    for (const TileRecord& r : t.tiles) {
        h.records = fnv1a64(&r.key, sizeof r.key, h.records);
        h.records = fnv1a64(&r.colours_hash, sizeof r.colours_hash, h.records);
        h.records = fnv1a64(r.pixels.data(), sizeof r.pixels, h.records);
    }
}

struct RandomCase {
    const char* name;
    bool record;
    int density;
    Hashes expected;
};

// Registers drift line by line, as HDMA would move them.
Hashes run(const RandomCase& c, uint32_t seed) {
    std::mt19937 rng(seed);
    Hashes h;
    auto p = std::make_unique<Ppu>();
    p->record_tiles = c.record;
    for (int round = 0; round < 24; ++round) {
        fill(*p, rng, c.density);
        for (int line = 1; line <= Ppu::kHeight; ++line) {
            if (line % 8 == 1)
                for (int k = 0; k < 3; ++k) p->write(static_cast<uint8_t>(rng() % 0x34), static_cast<uint8_t>(rng()));
            if (line % 56 == 0) p->write(0x00, static_cast<uint8_t>(rng() & 0x8F));
            p->render_line(line);
        }
        add(h, *p);
    }
    return h;
}

const RandomCase kRandom[] = {
    {"dense", false, 0, {0xfeae818b07357611ull, 0x14650fb0739d0383ull, 0x14650fb0739d0383ull}},
    {"half", false, 1, {0x900a5036c6008201ull, 0x14650fb0739d0383ull, 0x14650fb0739d0383ull}},
    {"sparse", false, 2, {0xb77eb04d522291deull, 0x14650fb0739d0383ull, 0x14650fb0739d0383ull}},
    {"dense_recording", true, 0, {0xfeae818b07357611ull, 0x4407843591b8b16ull, 0x6aac932e8d7abdc6ull}},
    {"half_recording", true, 1, {0x900a5036c6008201ull, 0x7b37760681a1a48ull, 0x74606a081b3c430bull}},
    {"sparse_recording", true, 2, {0xb77eb04d522291deull, 0x553d6ea087130711ull, 0xb628668ef3442430ull}},
};

class RandomFrames : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomFrames, HashesAsRecorded) {
    const RandomCase& c = GetParam();
    const Hashes h = run(c, 20261224u + static_cast<uint32_t>(c.density));
    EXPECT_EQ(h.frames, c.expected.frames) << std::hex << "0x" << h.frames;
    EXPECT_EQ(h.refs, c.expected.refs) << std::hex << "0x" << h.refs;
    EXPECT_EQ(h.records, c.expected.records) << std::hex << "0x" << h.records;
}

const auto kName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Ppu, RandomFrames, ::testing::ValuesIn(kRandom), kName);

}  // namespace
}  // namespace korvane::snes
