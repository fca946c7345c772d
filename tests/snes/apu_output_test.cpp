// The sound unit's output held as figures: a hash of every sample and of the
// saved record after long runs, recorded from the unit before it was made
// faster. A changed sample, a cycle gone astray or a changed saved byte
// shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "machine/fnv.h"
#include "machine/state_io.h"
#include "snes/apu.h"
#include "tests/snes/apu_fixture.h"

namespace korvane::snes {
namespace {

constexpr uint64_t kSecond = 1024000;  // SPC700 cycles
constexpr uint64_t kFrameCycles = 17039;

struct Output {
    uint64_t samples = kFnv64Start;
    uint64_t pairs = 0;

    void take(Apu& apu, std::vector<int16_t>& scratch) {
        scratch.clear();
        apu.drain(scratch);
        samples = fnv1a64(scratch.data(), scratch.size() * sizeof(int16_t), samples);
        pairs += scratch.size() / 2;
    }
};

std::vector<uint8_t> record_of(Apu& apu) {
    StateIO io = StateIO::saver();
    apu.serialize(io);
    return io.out;
}

uint64_t record_hash(Apu& apu) {
    const std::vector<uint8_t> bytes = record_of(apu);
    return fnv1a64(bytes.data(), bytes.size());
}

// The benchmark's workload for 60 s in frames, as the console drains it.
struct BenchCase {
    const char* name;
    bool busy;
    uint64_t samples, pairs, record;
};

const BenchCase kBenchCases[] = {
    {"busy_program", true, 0x54c1aeb5689dcfe1ull, 1920000, 0xe4c561b4d17b60afull},
    {"sleeping_program", false, 0x03d91186f8f0b0b0ull, 1920000, 0xa033c83ba97fec81ull},
};

class ApuOutputBench : public ::testing::TestWithParam<BenchCase> {};

TEST_P(ApuOutputBench, SixtySecondsMatchTheRecordedHashes) {
    const BenchCase& c = GetParam();
    auto apu = std::make_unique<Apu>();
    test::full_mix(*apu);
    if (c.busy) {
        test::start_program(*apu, 0x0400, test::kBusyProgram, sizeof test::kBusyProgram);
    } else {
        test::start_program(*apu, 0x0400, {0xEF});
    }
    Output out;
    std::vector<int16_t> scratch;
    uint64_t target = 0;
    while (target < 60 * kSecond) {
        target = std::min(target + kFrameCycles, 60 * kSecond);
        apu->run_until(target);
        out.take(*apu, scratch);
    }
    EXPECT_EQ(out.pairs, c.pairs);
    EXPECT_EQ(out.samples, c.samples);
    EXPECT_EQ(record_hash(*apu), c.record);
}

INSTANTIATE_TEST_SUITE_P(Table, ApuOutputBench, ::testing::ValuesIn(kBenchCases),
                         [](const ::testing::TestParamInfo<BenchCase>& info) { return info.param.name; });

// Random scenes: random sound RAM run as code (BRR data, directory and echo
// buffer wherever they fall), random DSP registers, key-ons and port values
// poked between slices of random length, and halfway a save loaded into a
// fresh unit that plays on. Reaches envelope, BRR, echo, timer, loader and
// register paths the benchmark's mix never takes.
struct SceneCase {
    const char* name;
    uint32_t seed;
    uint64_t samples, pairs, record;
};

const SceneCase kScenes[] = {
    {"scene_1", 1, 0x0b8576e4caf4121cull, 128001, 0x5ccdf65a70797959ull},
    {"scene_2", 2, 0xf1a0baf3505fa1d1ull, 128045, 0x471ef2ac8d1694cdull},
    {"scene_3", 3, 0xf5a11d86268755b4ull, 128036, 0xb22353f50aa4512full},
    {"scene_4", 4, 0x36a7b1b45c43d530ull, 128041, 0x225a62dcb15a5821ull},
};

class ApuOutputScene : public ::testing::TestWithParam<SceneCase> {};

TEST_P(ApuOutputScene, RandomSceneMatchesTheRecordedHashes) {
    const SceneCase& c = GetParam();
    std::mt19937 rng(c.seed);
    const auto byte = [&] { return static_cast<uint8_t>(rng() >> 24); };
    auto apu = std::make_unique<Apu>();
    for (uint8_t& b : apu->aram) b = byte();
    for (int r = 0; r < 128; ++r) apu->dsp.write(static_cast<uint8_t>(r), byte());
    apu->dsp.write(Dsp::kFlg, byte() & 0x7F);
    apu->dsp.write(Dsp::kKon, 0xFF);
    test::start_program(*apu, static_cast<uint16_t>(rng()), {});

    Output out;
    std::vector<int16_t> scratch;
    uint64_t target = 0;
    bool reloaded = false;
    while (target < 4 * kSecond) {
        target += 1 + rng() % 3000;
        apu->run_until(target);
        out.take(*apu, scratch);
        switch (rng() % 16) {
            case 0: case 1: apu->dsp.write(Dsp::kKon, byte()); break;
            case 2: apu->dsp.write(Dsp::kKoff, byte() & byte()); break;
            case 3: apu->dsp.write(Dsp::kFlg, byte() & 0x7F); break;
            case 4: case 5: case 6: apu->in_ports[rng() % 4] = byte(); break;
            case 7: {
                // What an uploader sends next: the start signal, a byte, a new block or the jump.
                const uint8_t ahead = static_cast<uint8_t>(apu->loader_index + rng() % 3);
                apu->in_ports[0] = apu->loader_state == Apu::kLoaderWaiting ? 0xCC : ahead;
                apu->in_ports[1] = rng() % 2 ? byte() : 0;
                break;
            }
            case 8: if (rng() % 4 == 0) apu->cpu.pc = 0xFFC0; break;  // back to the boot entry
            default: apu->dsp.write(static_cast<uint8_t>(byte() & 0x7F), byte()); break;
        }
        // Random code soon sleeps; wake it somewhere else.
        if (apu->cpu.stopped) {
            apu->cpu.stopped = 0;
            apu->cpu.pc = static_cast<uint16_t>(rng());
        }
        if (!reloaded && target >= 2 * kSecond) {
            const std::vector<uint8_t> bytes = record_of(*apu);
            auto fresh = std::make_unique<Apu>();
            StateIO io = StateIO::loader(bytes.data(), bytes.size());
            fresh->serialize(io);
            ASSERT_TRUE(io.complete());
            apu = std::move(fresh);
            reloaded = true;
        }
    }
    EXPECT_EQ(out.pairs, c.pairs);
    EXPECT_EQ(out.samples, c.samples);
    EXPECT_EQ(record_hash(*apu), c.record);
}

INSTANTIATE_TEST_SUITE_P(Table, ApuOutputScene, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<SceneCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvane::snes
