// The sound unit's saved record: layout, a round trip mid-note, and loads
// that must fail on fields the unit could never hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "machine/state_io.h"
#include "snes/apu.h"
#include "tests/machine/state_layout.h"
#include "tests/snes/apu_fixture.h"

namespace korvane::snes {
namespace {

// Offsets inside the record.
constexpr size_t kCpu = 4 + 65536;    // a x y sp psw pc(2) stopped
// The registers take 5 single bytes, the two-byte pc and the stopped flag, 8 in all, so this is
// 65540 + 8 = 65548. Each offset below builds on the one before, so a field added or resized in
// the record shifts all that follow it.
constexpr size_t kDspRegs = kCpu + 8;
constexpr size_t kDspGlobals = kDspRegs + 128;  // counter noise kon echo_pos echo_len fir
// 49 = counter 4 + noise 4 + kon 1 + echo_pos 4 + echo_len 4 + two FIR histories of 16. That puts
// echo_pos at +9 and fir_right at +33.
constexpr size_t kVoices = kDspGlobals + 49;
constexpr size_t kTimers = kVoices + 8 * 80;
constexpr size_t kPorts = kTimers + 3 * 8;  // control dsp_address in out
constexpr size_t kClock = kPorts + 10;      // total sample_phase
constexpr size_t kLoader = kClock + 12;

// Record offset of a byte inside voice v; `field` counts from the start of its 80 bytes, e.g.
// voice_at(3, 36) is kVoices + 276.
size_t voice_at(int v, size_t field) { return kVoices + static_cast<size_t>(v) * 80 + field; }

// Overwrites sizeof(T) bytes in host byte order, so the type of v sets the width and callers must
// cast to the field's own. memcpy is needed because fields can lie at odd offsets: kVoices is
// 65725. There is no bounds check.
template <typename T>
void patch(std::vector<uint8_t>& s, size_t at, T v) {
    std::memcpy(s.data() + at, &v, sizeof v);
}

// Sets up a unit with much of its state in motion, so that a record saved from it holds more than
// reset values: echo on voices 0-3, noise on voice 7, pitch modulation on voice 1 and timer 0
// counting. The final branch, 0xF8 = -8, goes from 0x040E back to 0x0406, past the two setup
// moves.
void busy(Apu& apu) {
    test::voices_playing(apu);
    apu.dsp.write(Dsp::kEsa, 0x60);
    // Delay 2 means an echo buffer of 2 * 2048 bytes, the very position that
    // echo_pos_past_the_buffer patches in.
    apu.dsp.write(Dsp::kEdl, 0x02);
    apu.dsp.write(Dsp::kEon, 0x0F);
    apu.dsp.write(Dsp::kEfb, 0x30);
    apu.dsp.write(static_cast<uint8_t>(0 * 16 + Dsp::kFir), 0x40);
    // Must come after voices_playing, which leaves echo writes off with 0x20.
    apu.dsp.write(Dsp::kFlg, 0x05);  // echo writes on, noise rate 5
    apu.dsp.write(Dsp::kNon, 0x80);
    apu.dsp.write(Dsp::kPmon, 0x02);
    // MOV $FA,#3 ; MOV $F1,#1 ; loop: MOV A,$FD ; ADC A,$20 ; MOV $20,A ; BRA loop
    test::start_program(apu, 0x0400, {0x8F, 0x03, 0xFA, 0x8F, 0x01, 0xF1, 0xE4, 0xFD, 0x84, 0x20, 0xC4, 0x20,
                                      0x2F, 0xF8});
}

std::vector<uint8_t> save(Apu& apu) {
    StateIO io = StateIO::saver();
    apu.serialize(io);
    return io.out;
}

// serialize returns nothing; a wrong tag, a short record or a refused field shows only in
// complete().
bool load(Apu& apu, const std::vector<uint8_t>& bytes) {
    StateIO io = StateIO::loader(bytes.data(), bytes.size());
    apu.serialize(io);
    return io.complete();
}

TEST(ApuState, RecordSizeAndTag) {
    auto apu = std::make_unique<Apu>();
    const auto bytes = save(*apu);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(Apu::kStateBytes));
    EXPECT_EQ(std::memcmp(bytes.data(), "1UPA", 4), 0);
}

// The parts list themselves by name; every name lies where the record has
// always held that field.
TEST(ApuState, PartsAreNamedAtTheRecordOffsets) {
    auto apu = std::make_unique<Apu>();
    const korvane::test::StateLayout layout = korvane::test::layout_of(*apu);
    struct Field {
        const char* path;
        size_t at;
        size_t size;
    };
    const Field fields[] = {
        {"tag", 0, 4},
        {"aram", 4, 65536},
        {"cpu.a", kCpu, 1},
        {"cpu.pc", kCpu + 5, 2},
        {"cpu.stopped", kCpu + 7, 1},
        {"dsp.regs", kDspRegs, 128},
        {"dsp.counter", kDspGlobals, 4},
        {"dsp.echo_pos", kDspGlobals + 9, 4},
        {"dsp.fir_right", kDspGlobals + 33, 16},
        {"dsp.voices[0].brr_addr", voice_at(0, 0), 2},
        {"dsp.voices[3].buf_index", voice_at(3, 36), 4},
        {"dsp.voices[7].hist", voice_at(7, 42), 8},
        {"dsp.voices[7].last_output", voice_at(7, 76), 4},
        {"timers[0].enabled", kTimers, 1},
        {"timers[2].countdown", kTimers + 16 + 4, 4},
        {"control", kPorts, 1},
        {"out_ports", kPorts + 6, 4},
        {"total", kClock, 8},
        {"sample_phase", kClock + 8, 4},
        {"loader_state", kLoader, 1},
        {"loader_countdown", kLoader + 14, 4},
    };
    for (const Field& f : fields) {
        EXPECT_EQ(layout.at(f.path), f.at) << f.path;
        EXPECT_EQ(layout.size(f.path), f.size) << f.path;
    }
    // The last named field must end exactly at the record's end, so no unnamed bytes trail it.
    const StateField& last = layout.fields().back();
    EXPECT_EQ(last.offset + last.size, static_cast<size_t>(Apu::kStateBytes));
}

TEST(ApuState, RoundTripMidNoteGivesIdenticalSamples) {
    auto apu = std::make_unique<Apu>();
    busy(*apu);
    apu->run_until(40000);
    std::vector<int16_t> ignore;
    // Throws away the pairs made before the save, so that both units are compared only on what
    // they play after it.
    apu->drain(ignore);
    const auto bytes = save(*apu);

    auto restored = std::make_unique<Apu>();
    ASSERT_TRUE(load(*restored, bytes));
    EXPECT_EQ(save(*restored), bytes);
    apu->run_until(120000);
    restored->run_until(120000);
    std::vector<int16_t> a, b;
    apu->drain(a);
    restored->drain(b);
    // Two empty vectors would compare equal and prove nothing.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    // Catches a difference in state that has not yet reached the samples.
    EXPECT_EQ(save(*apu), save(*restored));
}

TEST(ApuState, WrongTagOrShortRecordFails) {
    auto apu = std::make_unique<Apu>();
    auto bytes = save(*apu);
    auto other = std::make_unique<Apu>();
    bytes[0] = '2';
    EXPECT_FALSE(load(*other, bytes));
    // Brings back the right tag, so the next failure comes from the missing byte alone.
    bytes = save(*apu);
    bytes.pop_back();
    EXPECT_FALSE(load(*other, bytes));
}

TEST(ApuState, TotalMustMatchTheConsoleClock) {
    auto apu = std::make_unique<Apu>();
    busy(*apu);
    apu->run_until(12345);
    // run_until may end a little past its target, so a total slightly ahead of the clock has to
    // pass. A lead of a full kLongestStep, tested below, is already too much.
    EXPECT_TRUE(apu->valid_at(12345));
    EXPECT_TRUE(apu->valid_at(apu->total));
    EXPECT_FALSE(apu->valid_at(apu->total + 1));  // behind the clock
    EXPECT_FALSE(apu->valid_at(apu->total - Apu::kLongestStep));
    // A clock this high would wrap round if a step were added to it, and must still be refused.
    EXPECT_FALSE(apu->valid_at(UINT64_MAX));
}

struct Hostile {
    const char* name;
    size_t at;
    // Only 1 and 4 are handled; LoadFails fails on any other width.
    int width;  // bytes
    int64_t value;
};

// Many values sit just beyond a limit: phase 32 when a pair comes every 32 cycles, countdown 129
// for a period of 128 and 17 for one of 16, echo_pos 2 inside a 4-byte stereo frame. The
// loader_off rows patch only the countdown, so they rely on start_program having switched the
// loader off.
const Hostile kHostile[] = {
    {"stopped_not_a_flag", kCpu + 7, 1, 2},
    {"dsp_counter_above_start", kDspGlobals + 0, 4, 30720},
    {"dsp_counter_negative", kDspGlobals + 0, 4, -1},
    {"noise_beyond_15_bits", kDspGlobals + 4, 4, 0x8000},
    {"noise_negative", kDspGlobals + 4, 4, -5},
    {"echo_pos_not_a_frame", kDspGlobals + 9, 4, 2},
    {"echo_pos_negative", kDspGlobals + 9, 4, -4},
    {"echo_pos_past_the_buffer", kDspGlobals + 9, 4, 2 * 2048},
    {"echo_len_not_a_multiple", kDspGlobals + 13, 4, 3000},
    {"echo_len_too_long", kDspGlobals + 13, 4, 16 * 2048},
    {"echo_len_negative", kDspGlobals + 13, 4, -2048},
    {"buf_index_past_the_block", voice_at(3, 36), 4, 17},
    {"buf_index_negative", voice_at(3, 36), 4, -1},
    {"block_end_not_a_flag", voice_at(0, 40), 1, 2},
    {"block_loop_not_a_flag", voice_at(7, 41), 1, 0xFF},
    {"padding_after_decoded", voice_at(1, 34), 1, 1},
    {"padding_after_hist", voice_at(1, 51), 1, 1},
    {"brr_prev1_beyond_16_bits", voice_at(2, 52), 4, 40000},
    {"brr_prev2_beyond_16_bits", voice_at(2, 56), 4, -40000},
    {"pitch_counter_whole_step", voice_at(4, 60), 4, 0x1000},
    {"pitch_counter_huge", voice_at(4, 60), 4, 0x7FFFFFFF},
    {"pitch_counter_negative", voice_at(4, 60), 4, -1},
    {"env_level_above_max", voice_at(5, 64), 4, 0x800},
    {"env_level_negative", voice_at(5, 64), 4, -1},
    {"hidden_env_far_out", voice_at(5, 68), 4, 0x10000},
    {"env_mode_unknown", voice_at(6, 72), 4, 4},
    {"last_output_beyond_16_bits", voice_at(1, 76), 4, 70000},
    {"timer_enabled_not_a_flag", kTimers + 0, 1, 2},
    {"timer_output_beyond_4_bits", kTimers + 8 + 3, 1, 16},
    {"timer_countdown_negative", kTimers + 4, 4, -1},
    {"timer_countdown_very_negative", kTimers + 8 + 4, 4, INT32_MIN},
    {"timer_countdown_above_period", kTimers + 4, 4, 129},
    {"fast_timer_countdown_above_period", kTimers + 16 + 4, 4, 17},
    {"sample_phase_past_a_sample", kClock + 8, 4, 32},
    {"sample_phase_negative", kClock + 8, 4, -1},
    {"loader_state_unknown", kLoader + 0, 1, 6},
    {"loader_off_with_a_wait_left", kLoader + 14, 4, 5},
    {"loader_off_with_a_huge_debt", kLoader + 14, 4, -100000},
};

class ApuHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(ApuHostile, LoadFails) {
    const Hostile& h = GetParam();
    auto apu = std::make_unique<Apu>();
    busy(*apu);
    apu->run_until(30000);
    auto bytes = save(*apu);
    auto probe = std::make_unique<Apu>();
    // The control: with the untouched record accepted, the later refusal can only come from the
    // patch.
    ASSERT_TRUE(load(*probe, bytes)) << "the unpatched record loads";
    // The casts pick the width; passing the int64_t itself would write 8 bytes and spoil the
    // neighbouring fields.
    switch (h.width) {
        case 1: patch(bytes, h.at, static_cast<uint8_t>(h.value)); break;
        case 4: patch(bytes, h.at, static_cast<int32_t>(h.value)); break;
        default: FAIL();
    }
    auto target = std::make_unique<Apu>();
    EXPECT_FALSE(load(*target, bytes));
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ApuHostile, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& info) { return info.param.name; });

TEST(ApuState, LoaderCountdownsChecksFollowTheState) {
    struct Case {
        uint8_t state;
        int32_t countdown;
        bool ok;
    };
    // The allowed countdown depends on the state: boot takes 2400 but neither 0 nor 2401, start
    // takes 4 but not 5, store needs at least 1, next may be in debt (-60), and waiting refuses 3.
    const Case cases[] = {
        {Apu::kLoaderBoot, 2400, true}, {Apu::kLoaderBoot, 0, false},  {Apu::kLoaderBoot, 2401, false},
        {Apu::kLoaderStart, 4, true},   {Apu::kLoaderStart, 5, false}, {Apu::kLoaderStore, 1, true},
        {Apu::kLoaderStore, 0, false},  {Apu::kLoaderNext, -60, true}, {Apu::kLoaderWaiting, 3, false},
    };
    auto apu = std::make_unique<Apu>();
    const auto base = save(*apu);
    for (const Case& c : cases) {
        // A fresh copy for each row, so no patch carries over. State and countdown are both set
        // before loading because they are judged together.
        auto bytes = base;
        patch(bytes, kLoader + 0, c.state);
        patch(bytes, kLoader + 14, c.countdown);
        auto target = std::make_unique<Apu>();
        // int{} prints the state as a number; a bare uint8_t would come out as a character.
        EXPECT_EQ(load(*target, bytes), c.ok) << int{c.state} << " " << c.countdown;
    }
}

}  // namespace
}  // namespace korvane::snes
