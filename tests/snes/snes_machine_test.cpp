// The SNES machine's face to the shell: the published picture, joypad words
// and coins, the 32 kHz to 48 kHz resampler and the work-RAM hash.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "machine/fnv.h"
#include "machine/pixel_tiles.h"
#include "tests/snes/machine_fixture.h"

namespace korvane::snes {
namespace {

using test::make_machine;
using test::pattern_rom;

// Drives a SnesMachine through its public calls and fields and checks what the shell receives.
// Most tests build a fresh machine on the pattern image, whose processor stops at once, so
// pictures, samples and RAM can be planted by hand and read back exactly. Pictures go from the
// picture unit through update_frame or run_frame into the frame buffer, inputs go from run_frame
// into the pad words, and samples leave through drain_audio, which carries its phase and last pair
// over to the next call.
TEST(SnesMachine, DescribesItself) {
    auto m = make_machine(pattern_rom());
    EXPECT_STREQ(m->name(), "SNES");
    EXPECT_EQ(m->audio_channels(), 2);
    EXPECT_EQ(m->players(), 2);
    EXPECT_EQ(m->clock_hz(), 21477272);
    EXPECT_EQ(m->frame_ticks(), 357368);
    EXPECT_EQ(m->identity, test::kTestSha1);
    EXPECT_EQ(m->saved_rom_byte, -1);
    EXPECT_EQ(m->trial_race_seen, -1);
}

// The reference f is taken once and read after each update, so the machine has to refill the same
// FrameBuffer object. Pixels are packed by row: row 100, column 7 lands at 100 * 256 + 7.
TEST(SnesMachine, FrameBufferStartsBlackAndFollowsThePicture) {
    auto m = make_machine(pattern_rom());
    const FrameBuffer& f = m->frame();
    EXPECT_TRUE(f.rgb);
    EXPECT_EQ(f.width, 256);
    EXPECT_EQ(f.height, 224);
    EXPECT_FLOAT_EQ(f.pixel_aspect, 8.0f / 7.0f);
    ASSERT_EQ(f.rgb_pixels.size(), 57344u);
    // ASSERT stops at the first pixel that isn't black instead of reporting up to 57344 failures.
    for (uint32_t px : f.rgb_pixels) ASSERT_EQ(px, 0u);
    EXPECT_EQ(f.pixel_tiles, nullptr);

    // What the picture unit holds is what is published, row 0 first.
    m->snes->ppu.frame[0][0] = 0x00112233;
    m->snes->ppu.frame[223][255] = 0x00ABCDEF;
    m->snes->ppu.frame[100][7] = 0x00010203;
    m->update_frame();
    EXPECT_EQ(f.rgb_pixels[0], 0x00112233u);
    EXPECT_EQ(f.rgb_pixels[57343], 0x00ABCDEFu);
    EXPECT_EQ(f.rgb_pixels[100 * 256 + 7], 0x00010203u);
    // A frame publishes its own picture.
    m->run_frame(MachineInputs{});
    EXPECT_EQ(std::memcmp(f.rgb_pixels.data(), m->snes->ppu.frame, sizeof m->snes->ppu.frame), 0);
    EXPECT_EQ(m->frame_number(), 1);

}

TEST(SnesMachine, TileRecordsTravelWithTheFrameWhileRecording) {
    auto m = make_machine(pattern_rom());
    const FrameBuffer& f = m->frame();
    m->record_tiles(true);
    EXPECT_TRUE(m->snes->ppu.record_tiles);
    m->run_frame(MachineInputs{});
    ASSERT_NE(f.pixel_tiles, nullptr);
    EXPECT_EQ(f.pixel_tiles, m->snes->ppu.published);
    EXPECT_EQ(f.pixel_tiles->refs.size(), 57344u);
    // Holding the old records keeps their address in use, so the pointer comparison after the next
    // frame can't be fooled by a reused allocation.
    const std::shared_ptr<const PixelTiles> held = f.pixel_tiles;
    m->run_frame(MachineInputs{});
    EXPECT_NE(f.pixel_tiles, held) << "each frame its own records";

    m->record_tiles(false);
    EXPECT_FALSE(m->snes->ppu.record_tiles);
    // No frame runs between switching off and this call, so the null must come from the switch
    // itself.
    m->update_frame();
    EXPECT_EQ(f.pixel_tiles, nullptr) << "off means none, whatever was published";
    m->run_frame(MachineInputs{});
    EXPECT_EQ(f.pixel_tiles, nullptr);
    EXPECT_EQ(held->refs.size(), 57344u) << "a holder keeps its records";
}

struct PadRow {
    const char* name;
    PlayerInput p;
    bool start;
    uint16_t expect;
};

// Gas counts as pressed from 128 up, nitro presses B and Y even without gas, and start presses
// Start and Select together. A positive y means down.
TEST(SnesMachine, PadBits) {
    const PadRow rows[] = {
        {"idle", {}, false, 0},
        {"gas 127", {0, 127, 0, 0, 0}, false, 0},
        {"gas 128", {0, 128, 0, 0, 0}, false, kPadB},
        {"gas 255", {0, 255, 0, 0, 0}, false, kPadB},
        {"nitro", {0, 0, 1, 0, 0}, false, kPadB | kPadY},
        {"left and down", {0, 0, 0, -1, 1}, false, kPadLeft | kPadDown},
        {"right and up", {0, 0, 0, 1, -1}, false, kPadRight | kPadUp},
        {"start", {}, true, kPadStart | kPadSelect},
        {"steering is not a button", {-31.0f, 0, 0, 0, 0}, false, 0},
        {"everything", {12.0f, 200, 1, 1, 1}, true, kPadB | kPadY | kPadStart | kPadSelect | kPadRight | kPadDown},
    };
    for (const PadRow& r : rows) EXPECT_EQ(SnesMachine::pad_bits(r.p, r.start), r.expect) << r.name;
}

TEST(SnesMachine, RunFrameFeedsTheJoypadsAndTheFirstTwoCoins) {
    struct Row {
        const char* name;
        MachineInputs in;
        uint16_t pad0, pad1;
    };
    MachineInputs seats{};
    seats.players[0].gas = 255;
    seats.players[1].x = -1;
    seats.players[2].nitro = 1;  // a third seat has no joypad
    MachineInputs coins{};
    coins.coin[1] = 1;
    coins.coin[2] = 1;
    coins.coin[3] = 1;
    MachineInputs coin0{};
    coin0.coin[0] = 1;
    const Row rows[] = {
        {"seats", seats, kPadB, kPadLeft},
        {"coin 1 is seat 2's start; 2 and 3 are no one's", coins, 0, kPadStart | kPadSelect},
        {"coin 0", coin0, kPadStart | kPadSelect, 0},
    };
    auto m = make_machine(pattern_rom());
    // One machine serves all rows, so each row also shows that the buttons of the row before were
    // released: "coins" expects pad 0 empty right after "seats" held B.
    for (const Row& r : rows) {
        m->run_frame(r.in);
        EXPECT_EQ(m->snes->pad[0], r.pad0) << r.name;
        EXPECT_EQ(m->snes->pad[1], r.pad1) << r.name;
    }
}

// With no samples there is nothing to interpolate towards, so the phase and the previous pair must
// survive. The 0.5 already in out shows that draining appends.
TEST(SnesMachine, DrainAudioWithoutNewSamplesKeepsThePhase) {
    auto m = make_machine(pattern_rom());
    m->phase = 2;
    m->prev_left = 300;
    std::vector<float> out{0.5f};
    m->drain_audio(out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(m->phase, 2);
    EXPECT_EQ(m->prev_left, 300);
}

TEST(SnesMachine, DrainAudioInterpolatesAtTwoThirdsOfAnInputPeriod) {
    auto m = make_machine(pattern_rom());
    // Pair -1 is (-300, 600); three new pairs.
    m->prev_left = -300;
    m->prev_right = 600;
    m->samples = {0, 0, 3000, -3000, 6000, 3000};
    m->phase = 0;
    std::vector<float> out;
    m->drain_audio(out);
    // Input positions -1, -1/3, 1/3, 1 and 5/3.
    const float want[] = {-300, 600, -100, 200, 1000, -1000, 3000, -3000, 5000, 1000};
    // Each output blends the two input pairs around it. At -1/3 the weights are 1/3 and 2/3, so
    // left is -300 / 3 + 0 = -100; at 5/3 it is 3000 / 3 + 6000 * 2 / 3 = 5000.
    ASSERT_EQ(out.size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(out[i], want[i] / 32768.0f) << i;
    // The next position would be 7/3, past the last pair at 2. Counted from that pair, which
    // becomes the previous one, it lies one third on, hence phase 1.
    EXPECT_EQ(m->phase, 1);
    EXPECT_EQ(m->prev_left, 6000);
    EXPECT_EQ(m->prev_right, 3000);
    EXPECT_TRUE(m->samples.empty());

    // The phase carries on: one more pair at phase 1 gives position -2/3.
    m->samples = {0, 0};
    out.clear();
    m->drain_audio(out);
    ASSERT_EQ(out.size(), 2u);
    // One third of the way from (6000, 3000) to (0, 0) leaves two thirds of each: 4000 and 2000.
    // The following step lands exactly on the new pair, so the phase returns to 0.
    EXPECT_FLOAT_EQ(out[0], 4000.0f / 32768.0f);
    EXPECT_FLOAT_EQ(out[1], 2000.0f / 32768.0f);
    EXPECT_EQ(m->phase, 0);
}

TEST(SnesMachine, FortyEightThousandPairsASecond) {
    auto m = make_machine(pattern_rom());
    std::vector<float> out;
    size_t pairs = 0;
    for (int f = 0; f < 600; ++f) {
        m->run_frame(MachineInputs{});
        out.clear();
        m->drain_audio(out);
        ASSERT_EQ(out.size() % 2, 0u);
        pairs += out.size() / 2;
    }
    // Time comes from the emulated clock because a frame is shorter than 1/60 s: 600 frames last
    // about 9.98 s, or some 479,200 pairs, not 480,000. With 600 drains, a fraction of a pair lost
    // at each would far exceed the tolerance of 3.
    const double seconds = static_cast<double>(m->snes->clock) / 21477272.0;
    EXPECT_NEAR(static_cast<double>(pairs), seconds * 48000.0, 3.0);
}

TEST(SnesMachine, SyncHashOfZeroWorkRam) {
    auto m = make_machine(pattern_rom());
    uint64_t want = kFnv64Start;
    // FNV-1a xors a byte in and then multiplies; a zero byte leaves only the multiplication, once
    // for each of the 128 KiB.
    for (int i = 0; i < 131072; ++i) want *= kFnv64Prime;
    EXPECT_EQ(m->sync_hash(), want);
    // Changing the very last byte shows that the hash reaches the end of work RAM.
    m->snes->wram[0x1FFFF] = 1;
    EXPECT_NE(m->sync_hash(), want);
}

}  // namespace
}  // namespace korvane::snes
