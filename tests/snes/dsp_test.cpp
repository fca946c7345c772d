// DSP on hand-made BRR fixtures: decoding, key-on timing, block ends and
// loops, envelopes, noise, pitch modulation and the echo unit.
#include "snes/dsp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace korvane::snes {
namespace {

// A DSP over exactly 64 KiB of heap memory, so the sanitizers see any
// access past the end. Directory at 0x0200; FLG 0x20 (echo writes off).
struct Rig {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000);
    Dsp dsp;
    int16_t left = 0, right = 0;

    Rig() {
        dsp.aram = ram.data();
        dsp.reset();
        dsp.write(Dsp::kFlg, 0x20);
        dsp.write(Dsp::kDir, 0x02);
    }
    void reg(int voice, int n, uint8_t v) { dsp.write(static_cast<uint8_t>(voice * 16 + n), v); }
    void dir(int srcn, uint16_t start, uint16_t loop) {
        const uint16_t at = static_cast<uint16_t>(dsp.regs[Dsp::kDir] * 256 + srcn * 4);
        ram[at] = static_cast<uint8_t>(start);
        ram[static_cast<uint16_t>(at + 1)] = static_cast<uint8_t>(start >> 8);
        ram[static_cast<uint16_t>(at + 2)] = static_cast<uint8_t>(loop);
        ram[static_cast<uint16_t>(at + 3)] = static_cast<uint8_t>(loop >> 8);
    }
    void block(uint16_t at, uint8_t header, std::initializer_list<uint8_t> bytes) {
        ram[at] = header;
        uint16_t a = static_cast<uint16_t>(at + 1);
        for (int i = 0; i < 8; ++i) ram[a++] = 0;
        a = static_cast<uint16_t>(at + 1);
        for (uint8_t b : bytes) ram[a++] = b;
    }
    // Voice v plays SRCN v at the given pitch with a direct GAIN of 0x7F.
    void voice(int v, uint16_t pitch, uint8_t gain = 0x7F) {
        reg(v, Dsp::kPitchL, static_cast<uint8_t>(pitch));
        reg(v, Dsp::kPitchH, static_cast<uint8_t>(pitch >> 8));
        reg(v, Dsp::kSrcn, static_cast<uint8_t>(v));
        reg(v, Dsp::kAdsr1, 0x00);
        reg(v, Dsp::kGain, gain);
    }
    void step(int n = 1) {
        for (int i = 0; i < n; ++i) dsp.sample(left, right);
    }
};

TEST(DspGauss, TableMatchesTheReferenceData) {
    std::ifstream in(KORVANE_SOURCE_DIR "/../shared/data/dsp-gauss.txt");
    if (!in) GTEST_SKIP() << "reference data not found: ../shared/data/dsp-gauss.txt";
    std::vector<int> values;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        values.push_back(std::stoi(line));
    }
    ASSERT_EQ(values.size(), 512u);
    for (int i = 0; i < 512; ++i) EXPECT_EQ(kGaussTable[i], values[i]) << "entry " << i;
}

struct BrrCase {
    const char* name;
    uint8_t header;
    std::vector<uint8_t> bytes;
    int prev1, prev2;
    std::vector<int16_t> want;  // the first decoded samples
};

// Hand-worked: x = (nibble << shift) >> 1, plus the filter's share of the
// two previous (doubled) samples, clamped, then doubled with 16-bit wrap.
const BrrCase kBrrCases[] = {
    {"filter0_shift12", 0xC0, {0x7F, 0x80}, 0, 0, {28672, -4096, -32768, 0}},
    {"filter0_shift0_rounds_down", 0x00, {0x7F}, 0, 0, {6, -2}},
    {"shift13_only_minus_2048_or_0", 0xD0, {0x7F, 0x8F}, 0, 0, {0, -4096, -4096, -4096}},
    {"shift14_only_minus_2048_or_0", 0xE0, {0x17, 0x9F}, 0, 0, {0, 0, -4096, -4096}},
    {"shift15_only_minus_2048_or_0", 0xF0, {0xF0}, 0, 0, {-4096, 0}},
    // 512 -> 1024; 0 + 512 - 32 = 480 -> 960; 480 - 30 = 450 -> 900.
    {"filter1", 0x84, {0x40, 0x00}, 0, 0, {1024, 960, 900}},
    // 1024; 1024 - 48 = 976 -> 1952; 1952 - 512 + 32 - 92 = 1380 -> 2760.
    {"filter2", 0x88, {0x40, 0x00}, 0, 0, {1024, 1952, 2760}},
    // 1024; 1024 - 104 = 920 -> 1840; 1840 - 512 - 187 + 96 = 1237 -> 2474.
    {"filter3", 0x8C, {0x40, 0x00}, 0, 0, {1024, 1840, 2474}},
    // 14336 + 32766 + 16384 - 1024 - 1536 = 60926: clamped to 32767, doubled to -2.
    {"filter2_clamps_then_wraps", 0xC8, {0x70}, 32766, -32768, {-2}},
    // 14336 + 14336 - 896 = 27776 needs no clamp; doubled it wraps to -9984.
    {"filter1_doubling_wraps", 0xC4, {0x70}, 28672, 0, {-9984}},
    // -16384 (from -8 << 12 >> 1) - 16384 + 1024 = -31744; doubled it wraps to 2048.
    {"filter1_negative_wrap", 0xC4, {0x80}, -32768, 0, {2048}},
};

class DspBrr : public ::testing::TestWithParam<BrrCase> {};

TEST_P(DspBrr, Decode) {
    const BrrCase& c = GetParam();
    Rig rig;
    rig.ram[0x1000] = c.header;
    for (size_t i = 0; i < c.bytes.size(); ++i) rig.ram[0x1001 + i] = c.bytes[i];
    Dsp::Voice& v = rig.dsp.voices[0];
    v.brr_addr = 0x1000;
    v.brr_prev1 = c.prev1;
    v.brr_prev2 = c.prev2;
    rig.dsp.decode_block(v);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(v.decoded[i], c.want[i]) << "sample " << i;
    EXPECT_EQ(v.brr_prev1, v.decoded[15]);
    EXPECT_EQ(v.brr_prev2, v.decoded[14]);
    EXPECT_EQ(v.buf_index, 0);
    EXPECT_EQ(v.brr_addr, 0x1009);
}

INSTANTIATE_TEST_SUITE_P(Table, DspBrr, ::testing::ValuesIn(kBrrCases),
                         [](const ::testing::TestParamInfo<BrrCase>& info) { return info.param.name; });

TEST(DspBrrBlock, HeaderFlagsAndAddressWrap) {
    Rig rig;
    rig.ram[0xFFF8] = 0x03;
    Dsp::Voice& v = rig.dsp.voices[0];
    v.brr_addr = 0xFFF8;
    rig.ram[0x0000] = 0x12;  // the last data byte, past the 16-bit wrap
    rig.dsp.decode_block(v);
    EXPECT_EQ(v.block_end, 1);
    EXPECT_EQ(v.block_loop, 1);
    EXPECT_EQ(v.decoded[14], 0);  // shift 0: nibble 1 -> 0
    EXPECT_EQ(v.decoded[15], 2);  // nibble 2 -> 1 -> doubled
    EXPECT_EQ(v.brr_addr, 0x0001);
}

// A voice whose first block is one impulse of 28672 (shift 12, nibble 7).
void impulse(Rig& rig, uint8_t header = 0xC3) {
    rig.dir(0, 0x0400, 0x0400);
    rig.block(0x0400, header, {0x70});
    rig.voice(0, 0x1000);
    rig.reg(0, Dsp::kVolL, 0x7F);
    rig.dsp.write(Dsp::kMvolL, 0x7F);
    rig.dsp.write(Dsp::kKon, 0x01);
}

TEST(DspVoice, KeyOnTimingAndFullWeightThreeSamplesLater) {
    Rig rig;
    impulse(rig);
    std::vector<int> outs;
    std::vector<int16_t> lefts;
    for (int i = 0; i < 5; ++i) {
        rig.step();
        outs.push_back(rig.dsp.voices[0].last_output);
        lefts.push_back(rig.left);
    }
    // 28672 / 2048 = 14 times the weights 0 (entry 0), 374 (256),
    // 1305 (511), 370 (255), then the envelope 0x7F0.
    EXPECT_EQ(outs, (std::vector<int>{0, 0, 5194, 18126, 5138}));
    EXPECT_EQ(rig.dsp.regs[Dsp::kEnvx], 0x7F);
    EXPECT_EQ(rig.dsp.regs[Dsp::kOutx], static_cast<uint8_t>(5138 >> 8));
    // Main: 18126 * 127 >> 7 = 17984, then 17984 * 127 >> 7 = 17843.
    EXPECT_EQ(lefts[3], 17843);
    EXPECT_EQ(rig.right, 0);
}

TEST(DspVoice, EndWithoutLoopSilencesButKeepsDecodingFromLoop) {
    Rig rig;
    rig.dir(0, 0x0400, 0x0500);
    rig.block(0x0400, 0xC1, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11});
    rig.block(0x0500, 0xC3, {0x22});
    rig.voice(0, 0x1000);
    rig.dsp.write(Dsp::kKon, 0x01);
    rig.step(16);
    EXPECT_EQ(rig.dsp.regs[Dsp::kEndx] & 1, 0);
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0x7F0);
    rig.step();
    EXPECT_EQ(rig.dsp.regs[Dsp::kEndx] & 1, 1);
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0);
    EXPECT_EQ(rig.dsp.voices[0].env_mode, 0);
    EXPECT_EQ(rig.dsp.voices[0].brr_addr, 0x0509);
    EXPECT_EQ(rig.dsp.voices[0].hist[3], 8192);  // from the loop block
    rig.step();
    EXPECT_EQ(rig.dsp.voices[0].last_output, 0);
}

TEST(DspVoice, EndWithLoopKeepsPlaying) {
    Rig rig;
    rig.dir(0, 0x0400, 0x0500);
    rig.block(0x0400, 0xC3, {0x11});
    rig.block(0x0500, 0xC3, {0x22});
    rig.voice(0, 0x1000);
    rig.dsp.write(Dsp::kKon, 0x01);
    rig.step(17);
    EXPECT_EQ(rig.dsp.regs[Dsp::kEndx], 0x01);
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0x7F0);
    EXPECT_EQ(rig.dsp.voices[0].brr_addr, 0x0509);
    rig.step(16);
    EXPECT_EQ(rig.dsp.voices[0].brr_addr, 0x0509);  // loops on the loop block
}

TEST(DspVoice, EndxClearsOnAnyWriteAndOnKeyOn) {
    Rig rig;
    rig.dsp.regs[Dsp::kEndx] = 0xFF;
    rig.dsp.write(Dsp::kEndx, 0x12);
    EXPECT_EQ(rig.dsp.regs[Dsp::kEndx], 0);
    rig.dsp.regs[Dsp::kEndx] = 0xFF;
    rig.dsp.write(Dsp::kKon, 0x04);
    rig.dsp.write(Dsp::kKon, 0x10);  // both writes count
    EXPECT_EQ(rig.dsp.pending_kon, 0x14);
    rig.step();
    EXPECT_EQ(rig.dsp.regs[Dsp::kEndx], 0xEB);
    EXPECT_EQ(rig.dsp.pending_kon, 0);
    EXPECT_EQ(rig.dsp.voices[2].env_mode, 1);
    EXPECT_EQ(rig.dsp.voices[4].env_mode, 1);
    rig.dsp.write(0x80, 0x55);  // beyond the register file: ignored
    rig.dsp.write(0xFC, 0x55);
    EXPECT_EQ(rig.dsp.regs[Dsp::kEndx], 0xEB);
}

TEST(DspVoice, KeyOnWithKeyOffReleasesAtOnce) {
    Rig rig;
    impulse(rig);
    rig.dsp.write(Dsp::kKoff, 0x01);
    rig.step();
    const Dsp::Voice& v = rig.dsp.voices[0];
    EXPECT_EQ(v.env_mode, 0);
    EXPECT_EQ(v.env_level, 0);
    EXPECT_EQ(v.brr_addr, 0x0409);  // keyed on: the first block was decoded
    rig.dsp.write(Dsp::kKoff, 0x00);
    rig.step(4);
    EXPECT_EQ(v.env_mode, 0);  // stays released without a new key on
    EXPECT_EQ(v.last_output, 0);
}

TEST(DspEnvelope, AdsrAttackDecaySustain) {
    Rig rig;
    impulse(rig);
    // Attack rate 31 (+1024 each sample), decay rate 30 (every other
    // sample), sustain level 0, sustain rate 0 (never).
    rig.reg(0, Dsp::kAdsr1, 0xFF);
    rig.reg(0, Dsp::kAdsr2, 0x00);
    std::vector<int> levels;
    for (int i = 0; i < 6; ++i) {
        rig.step();
        levels.push_back(rig.dsp.voices[0].env_level);
    }
    EXPECT_EQ(levels, (std::vector<int>{1024, 0x7FF, 0x7FF, 0x7F7, 0x7F7, 0x7EF}));
    EXPECT_EQ(rig.dsp.voices[0].env_mode, 2);
    rig.step(3000);
    EXPECT_EQ(rig.dsp.voices[0].env_mode, 3);
    const int sustained = rig.dsp.voices[0].env_level;
    EXPECT_LE(sustained, 0x100);  // the mode turns even when the rate does not fire
    rig.step(100);
    EXPECT_EQ(rig.dsp.voices[0].env_level, sustained);
}

TEST(DspEnvelope, SustainLevelReachedAtTheFirstDecayStep) {
    Rig rig;
    impulse(rig);
    rig.reg(0, Dsp::kAdsr1, 0x8F);
    rig.reg(0, Dsp::kAdsr2, 0xE0);  // sustain level 7: 0x7F7 >> 8 is 7
    rig.step(3);
    EXPECT_EQ(rig.dsp.voices[0].env_mode, 3);
    EXPECT_EQ(rig.dsp.voices[0].hidden_env, 0x7F7);
}

TEST(DspEnvelope, ReleaseStepsByEight) {
    Rig rig;
    impulse(rig);
    rig.step(2);
    ASSERT_EQ(rig.dsp.voices[0].env_level, 0x7F0);
    rig.dsp.write(Dsp::kKoff, 0x01);
    rig.step();
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0x7E8);
    rig.step(300);
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0);
}

TEST(DspEnvelope, GainModes) {
    Rig rig;
    impulse(rig);
    rig.reg(0, Dsp::kGain, 0xFF);  // bent line, every sample
    rig.step(48);
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0x600);
    rig.step();
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0x608);
    rig.step(100);
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0x7FF);

    rig.reg(0, Dsp::kGain, 0x9F);  // linear down, every sample
    rig.step();
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0x7DF);
    rig.step(200);
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0);
    EXPECT_EQ(rig.dsp.voices[0].hidden_env, -32);

    // hidden_env of -32 compares as a large unsigned value: +8, not +32.
    rig.reg(0, Dsp::kGain, 0xFF);
    rig.step();
    EXPECT_EQ(rig.dsp.voices[0].env_level, 8);

    rig.reg(0, Dsp::kGain, 0x7F);  // direct, at once
    rig.step();
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0x7F0);
    rig.reg(0, Dsp::kGain, 0x20);
    rig.step();
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0x200);
}

TEST(DspVoice, NoiseReplacesTheSample) {
    Rig rig;
    impulse(rig);
    rig.dsp.write(Dsp::kNon, 0x01);
    rig.dsp.write(Dsp::kFlg, 0x3F);  // noise every sample, echo writes off
    std::vector<int> outs;
    for (int i = 0; i < 15; ++i) {
        rig.step();
        outs.push_back(rig.dsp.voices[0].last_output);
    }
    // 0x4000 shifts right each step until bits 0 and 1 differ at 0x0002:
    // then 0x4001 (doubled -32766) and 0x6000 (-16384). Output = noise * 2
    // * 0x7F0 >> 11, bit 0 cleared.
    EXPECT_EQ(outs[0], 16256);
    EXPECT_EQ(outs[1], 8128);
    EXPECT_EQ(outs[2], 4064);
    EXPECT_EQ(outs[12], 2);
    EXPECT_EQ(outs[13], -32512);
    EXPECT_EQ(outs[14], -16256);
    rig.dsp.write(Dsp::kFlg, 0x20);  // rate 0: the register holds
    const int32_t held = rig.dsp.noise;
    rig.step(10);
    EXPECT_EQ(rig.dsp.noise, held);
}

TEST(DspVoice, PitchModulationFromThePreviousVoice) {
    Rig rig;
    rig.dir(0, 0x0400, 0x0400);
    rig.dir(1, 0x0400, 0x0400);
    rig.block(0x0400, 0xC3, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11});
    rig.voice(0, 0x1000);
    rig.voice(1, 0x0800);
    rig.voice(2, 0x0800);
    rig.dsp.write(Dsp::kPmon, 0x03);  // voice 0's bit has no source: ignored
    rig.dsp.write(Dsp::kKon, 0x07);
    rig.step(4);
    const int32_t before1 = rig.dsp.voices[1].pitch_counter;
    const int32_t before2 = rig.dsp.voices[2].pitch_counter;
    rig.step();
    // Voice 0 is steady: 4096 through the weights sums to 4098, enveloped 4064.
    EXPECT_EQ(rig.dsp.voices[0].last_output, 4064);
    EXPECT_EQ(rig.dsp.voices[0].pitch_counter, 0);
    // 0x800 + (0x800 * (4064 >> 5) >> 10) = 2048 + 254.
    EXPECT_EQ(rig.dsp.voices[1].pitch_counter, (before1 + 2302) & 0xFFF);
    EXPECT_EQ(rig.dsp.voices[2].pitch_counter, (before2 + 2048) & 0xFFF);
}

// Voice 0 steady at 4064 (see above), routed to the echo.
void steady_echo_voice(Rig& rig) {
    rig.dir(0, 0x0400, 0x0400);
    rig.block(0x0400, 0xC3, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11});
    rig.voice(0, 0x1000);
    rig.reg(0, Dsp::kVolL, 0x40);
    rig.reg(0, Dsp::kVolR, 0x20);
    rig.dsp.write(Dsp::kEon, 0x01);
    rig.dsp.write(Dsp::kEsa, 0x40);
    rig.dsp.write(Dsp::kKon, 0x01);
}

TEST(DspEcho, DelayZeroUsesFourBytes) {
    Rig rig;
    steady_echo_voice(rig);
    std::fill(rig.ram.begin() + 0x4000, rig.ram.begin() + 0x4800, uint8_t{0xEE});
    rig.dsp.write(Dsp::kFlg, 0x00);
    rig.step(5);
    // Echo input 4064 * 64 >> 7 = 2032 and 4064 * 32 >> 7 = 1016.
    EXPECT_EQ(rig.ram[0x4000] | rig.ram[0x4001] << 8, 2032);
    EXPECT_EQ(rig.ram[0x4002] | rig.ram[0x4003] << 8, 1016);
    rig.step(2000);
    EXPECT_EQ(rig.dsp.echo_pos, 0);
    for (int a = 0x4004; a < 0x4800; ++a) ASSERT_EQ(rig.ram[a], 0xEE) << a;
}

TEST(DspEcho, WritesOffLeaveRamButTheEchoIsHeard) {
    Rig rig;
    steady_echo_voice(rig);
    rig.ram[0x4000] = 0x00;
    rig.ram[0x4001] = 0x20;  // 8192 on the left
    rig.dsp.write(static_cast<uint8_t>(7 * 16 + Dsp::kFir), 0x40);
    rig.dsp.write(Dsp::kEvolL, 0x40);
    rig.step(10);
    // (8192 >> 1) through a unity tap is 4096; EVOL 64 halves it.
    EXPECT_EQ(rig.left, 2048);
    EXPECT_EQ(rig.right, 0);
    EXPECT_EQ(rig.ram[0x4000], 0x00);
    EXPECT_EQ(rig.ram[0x4001], 0x20);
    EXPECT_EQ(rig.ram[0x4002], 0x00);
    rig.dsp.write(Dsp::kFlg, 0x60);  // muted: nothing heard, still no writes
    rig.step();
    EXPECT_EQ(rig.left, 0);
    EXPECT_EQ(rig.ram[0x4001], 0x20);
}

TEST(DspEcho, OneTapImpulseArrivesAfterItsDelay) {
    for (int tap = 0; tap < 8; ++tap) {
        Rig rig;
        rig.dsp.write(Dsp::kEsa, 0x40);
        rig.dsp.write(Dsp::kEdl, 0x01);
        rig.dsp.write(Dsp::kEvolL, 0x40);
        rig.dsp.write(static_cast<uint8_t>(tap * 16 + Dsp::kFir), 0x40);
        // The second frame: the first sample takes EDL, so frame 0 is read
        // twice and frame 1 in sample 2.
        rig.ram[0x4004] = 0x00;
        rig.ram[0x4005] = 0x20;
        for (int s = 0; s < 30; ++s) {
            rig.step();
            const int want = s == 2 + (7 - tap) ? 2048 : 0;
            ASSERT_EQ(rig.left, want) << "tap " << tap << " sample " << s;
        }
    }
}

TEST(DspEcho, FeedbackMixesIntoTheWrite) {
    Rig rig;
    rig.dsp.write(Dsp::kEsa, 0x40);
    rig.dsp.write(Dsp::kFlg, 0x00);
    rig.dsp.write(static_cast<uint8_t>(7 * 16 + Dsp::kFir), 0x40);
    rig.dsp.write(Dsp::kEfb, 0x40);
    rig.ram[0x4000] = 0x00;
    rig.ram[0x4001] = 0x20;
    rig.step();
    // 8192 read, 4096 filtered, half of it fed back: 2048 written.
    EXPECT_EQ(rig.ram[0x4000] | rig.ram[0x4001] << 8, 2048);
    rig.dsp.write(Dsp::kEfb, 0xC0);  // negative feedback
    rig.step();
    EXPECT_EQ(static_cast<int16_t>(rig.ram[0x4000] | rig.ram[0x4001] << 8), -512);
}

TEST(DspMemory, DirectoryAndEchoAtTheTopOfRam) {
    Rig rig;
    rig.dsp.write(Dsp::kDir, 0xFF);
    // SRCN 0xFF: start at 0xFF00 + 0x3FC wraps to 0x02FC, loop to 0x02FE.
    for (int v = 0; v < 8; ++v) rig.voice(v, static_cast<uint16_t>(0x3FFF - v * 0x100));
    for (int v = 0; v < 8; ++v) rig.reg(v, Dsp::kSrcn, 0xFF);
    rig.ram[0x02FC] = 0xF8;
    rig.ram[0x02FD] = 0xFF;
    rig.ram[0x02FE] = 0xF8;
    rig.ram[0x02FF] = 0xFF;
    rig.ram[0xFFF8] = 0xC3;
    for (int i = 0; i < 8; ++i) rig.ram[(0xFFF9 + i) & 0xFFFF] = 0x77;
    rig.dsp.write(Dsp::kEsa, 0xFF);
    rig.dsp.write(Dsp::kEdl, 0x0F);
    rig.dsp.write(Dsp::kEon, 0xFF);
    rig.dsp.write(Dsp::kFlg, 0x00);
    rig.dsp.write(Dsp::kEfb, 0x50);
    for (int k = 0; k < 8; ++k) rig.dsp.write(static_cast<uint8_t>(k * 16 + Dsp::kFir), 0x7F);
    for (int v = 0; v < 8; ++v) rig.reg(v, Dsp::kVolL, 0x7F);
    rig.dsp.write(Dsp::kKon, 0xFF);
    rig.step();
    EXPECT_EQ(rig.dsp.voices[0].brr_addr, 0x0001);  // 0xFFF8 + 9, wrapped
    int max_pos = 0;
    for (int i = 0; i < 20000; ++i) {
        rig.step();
        max_pos = std::max(max_pos, rig.dsp.echo_pos);
    }
    EXPECT_EQ(max_pos, 15 * 2048 - 4);
    EXPECT_EQ(rig.dsp.echo_len, 15 * 2048);
}

TEST(DspRates, EachRateFiresItsShareOfTheCounterCycle) {
    Rig rig;
    static constexpr int kPeriods[32] = {0,  2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                                         192, 160, 128, 96, 80, 64, 48, 40, 32, 24, 20,
                                         16, 12, 10, 8, 6, 5, 4, 3, 2, 1};
    for (int rate = 0; rate < 32; ++rate) {
        int fired = 0;
        for (int c = 0; c <= Dsp::kCounterStart; ++c) {
            rig.dsp.counter = c;
            fired += rig.dsp.tick(rate);
        }
        EXPECT_EQ(fired, rate == 0 ? 0 : 30720 / kPeriods[rate]) << "rate " << rate;
    }
}

TEST(DspReset, SilentUntilTheProgramClearsFlg) {
    Rig rig;
    rig.dsp.reset();
    EXPECT_EQ(rig.dsp.regs[Dsp::kFlg], 0xE0);
    EXPECT_EQ(rig.dsp.noise, 0x4000);
    for (const Dsp::Voice& v : rig.dsp.voices) EXPECT_EQ(v.buf_index, 16);
    rig.dsp.write(Dsp::kDir, 0x02);
    impulse(rig);
    rig.dsp.write(Dsp::kFlg, 0xE0);
    rig.step(10);
    EXPECT_EQ(rig.left, 0);
    EXPECT_EQ(rig.dsp.voices[0].env_level, 0);  // soft reset holds every voice
}

}  // namespace
}  // namespace korvane::snes
