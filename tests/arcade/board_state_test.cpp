// The "KVST" save state: size, layout, round trip, refusals and hostile bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "board_fixture.h"
#include "state_bytes.h"

namespace korvane::leland::test {
namespace {

// Offsets in a version-2 state.
constexpr size_t kMain = 12;
constexpr size_t kMasterRam = kMain + 4;
constexpr size_t kBatterySize = kMasterRam + 4096 + 4096 + 1024;
constexpr size_t kVideoSize = kBatterySize + 4 + 16384;
constexpr size_t kControls = kVideoSize + 4 + 65536;
constexpr size_t kScroll = kControls + 9;
constexpr size_t kUnits = kScroll + 4;
constexpr size_t kInputs = kUnits + 10;
constexpr size_t kSteer = kInputs + 15;
constexpr size_t kLine = kSteer + 12;
constexpr size_t kRemainder = kLine + 4;
constexpr size_t kTime = kRemainder + 8;
constexpr size_t kFrameCount = kTime + 8;
constexpr size_t kPixels = kFrameCount + 8;
constexpr size_t kLineRecord = kPixels + 153600 + 4096;
constexpr size_t kCpus = kLineRecord + 1200;
constexpr size_t kMasterCpu = kCpus + 4;
constexpr size_t kSlaveCpu = kMasterCpu + 47;
constexpr size_t kDevs = kCpus + 98;
constexpr size_t kEeprom = kDevs + 4;
constexpr size_t kAy = kEeprom + 172;
constexpr size_t kMixer = kAy + 22;
constexpr size_t kSnd = kDevs + 310;
constexpr size_t kSoundClock = kSnd + 4 + 16384 + 6 + 6 + 2 + 2 + 4 + 3 + 4 + 2 + 1;  // 80186 cycles
constexpr size_t kStateSize = 267585;

// A damaged copy of a good state, named for the check that must refuse it.
struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
};

// with(what, change) adds a copy of `good` with `change` applied to `cases`.
auto case_adder(const std::vector<uint8_t>& good, std::vector<Case>& cases) {
    return [&good, &cases](const char* what, auto change) {
        std::vector<uint8_t> s = good;
        change(s);
        cases.push_back({what, std::move(s)});
    };
}

struct BoardState : ::testing::Test {
    std::unique_ptr<KorvaneMachine> m = std::make_unique<KorvaneMachine>(busy_romset());
    void run(int frames) {
        for (int f = 0; f < frames; ++f) m->run_frame(MachineInputs{});
    }
    std::vector<uint8_t> save() {
        std::vector<uint8_t> s;
        EXPECT_TRUE(m->save_state(s));
        return s;
    }
};

TEST_F(BoardState, ExactSizeAndLayout) {
    run(1);
    m->master_ram[0] = 0xAB;
    m->battery_ram[0] = 0xCD;
    m->video_ram[0xFFFF] = 0xEF;
    m->scroll_y = 0x2345;
    std::vector<uint8_t> s = save();
    ASSERT_EQ(s.size(), kStateSize);
    EXPECT_EQ(std::memcmp(s.data(), "KVST", 4), 0);
    EXPECT_EQ(get<uint32_t>(s, 4), 2u);
    EXPECT_EQ(get<uint32_t>(s, 8), 0x40000u + 0x80000u);  // rev 4 is version 0
    const std::pair<size_t, const char*> tags[] = {
        {kMain, "MAIN"}, {kCpus, "CPUS"}, {kDevs, "DEVS"}, {kSnd, "SND "}, {kStateSize - 4, "END "}};
    for (const auto& [at, tag] : tags) EXPECT_EQ(std::memcmp(s.data() + at, tag, 4), 0) << tag;
    EXPECT_EQ(s[kMasterRam], 0xAB);
    EXPECT_EQ(get<uint32_t>(s, kBatterySize), 16384u);
    EXPECT_EQ(s[kBatterySize + 4], 0xCD);
    EXPECT_EQ(get<uint32_t>(s, kVideoSize), 65536u);
    EXPECT_EQ(s[kVideoSize + 4 + 0xFFFF], 0xEF);
    EXPECT_EQ(get<uint16_t>(s, kScroll + 2), 0x2345);
    EXPECT_EQ(get<int64_t>(s, kFrameCount), 1);
    EXPECT_EQ(get<uint64_t>(s, kTime), m->time);
    EXPECT_EQ(get<int32_t>(s, kLine), 255);
    EXPECT_EQ(get<uint16_t>(s, kMasterCpu + 14), m->master_cpu.pc);
    EXPECT_EQ(get<uint64_t>(s, kMasterCpu + 39), m->master_cpu.cycles);
    EXPECT_EQ(get<uint64_t>(s, kSlaveCpu + 39), m->slave_cpu.cycles);
    EXPECT_EQ(s[kMasterCpu + 38], 0xFF);  // irq_vector
    EXPECT_EQ(get<uint16_t>(s, kEeprom), m->eeprom.words[0]);
    EXPECT_EQ(get<uint64_t>(s, kMixer + 64 + 16), m->mixer.last_time);
    // The slave's transparent writes and the master's walk left marks.
    EXPECT_GT(m->master_ram[1], 0);  // interrupts taken
    // The 80186 left reset and its DAC loop is feeding the mixer.
    auto* sound = dynamic_cast<LelandSoundBoard*>(m->sound_board.get());
    ASSERT_NE(sound, nullptr);
    std::vector<float> samples;
    m->drain_audio(samples);
    run(1);
    samples.clear();
    m->drain_audio(samples);
    ASSERT_FALSE(samples.empty());
    float lo = samples[0], hi = samples[0];
    for (float v : samples) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_GT(hi - lo, 0.01f);
}

TEST_F(BoardState, SavingIsRepeatableAndRoundTripsExactly) {
    run(3);
    const std::vector<uint8_t> first = save();
    EXPECT_EQ(save(), first);
    run(4);
    const uint64_t hash = m->sync_hash();
    const std::vector<uint16_t> pixels = m->frame().pixels;
    const std::vector<uint8_t> later = save();

    ASSERT_TRUE(m->load_state(first.data(), first.size()));
    EXPECT_EQ(save(), first);
    EXPECT_EQ(m->frame_number(), 3);
    run(4);
    EXPECT_EQ(m->sync_hash(), hash);
    EXPECT_EQ(m->frame().pixels, pixels);
    EXPECT_EQ(save(), later);
}

TEST_F(BoardState, LoadingRebuildsBankMapsAndTileRuns) {
    run(1);
    m->record_tiles(true);
    m->master_bank = 1;
    m->palette_view = 1;
    m->slave_bank = 3;
    const std::vector<uint8_t> s = save();
    m->reset();
    ASSERT_TRUE(m->load_state(s.data(), s.size()));
    EXPECT_EQ(m->master_bus.rd[0xA0], m->battery_ram.data());
    EXPECT_EQ(m->master_bus.rd[0xF0], m->palette_ram.data());
    EXPECT_EQ(m->slave_bus.rd[0x40], m->slave_rom.data() + 5 * 0x8000);
    EXPECT_TRUE(m->frame().tiles_valid);
    // Loaded memories reach the files at the next save.
    EXPECT_EQ(m->inputs[KorvaneMachine::kBatteryDirty], 1);
    EXPECT_TRUE(m->eeprom.dirty);
}

TEST_F(BoardState, RefusesBadHeadersAndLeavesTheMachineAlone) {
    run(2);
    const std::vector<uint8_t> good = save();
    std::vector<Case> cases;
    const auto with = case_adder(good, cases);
    with("too short for a header", [](auto& s) { s.resize(11); });
    with("wrong magic", [](auto& s) { s[0] = 'X'; });
    with("version 3", [](auto& s) { set<uint32_t>(s, 4, 3); });
    with("version 0", [](auto& s) { set<uint32_t>(s, 4, 0); });
    with("unknown flag", [](auto& s) { set<uint32_t>(s, 4, 0x80000002u); });
    with("other version", [](auto& s) { set<uint32_t>(s, 8, get<uint32_t>(s, 8) | 1u << 28); });
    with("other rom sizes", [](auto& s) { set<uint32_t>(s, 8, 0x40000u + 0x90000u); });
    with("trial state outside a trial", [](auto& s) { set<uint32_t>(s, 4, 0x00010002u); });
    m->inputs[KorvaneMachine::kBatteryDirty] = 0;
    m->eeprom.dirty = false;
    for (const Case& c : cases) {
        EXPECT_FALSE(m->load_state(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_EQ(save(), good) << c.what;
        EXPECT_EQ(m->inputs[KorvaneMachine::kBatteryDirty], 0) << c.what;
        EXPECT_FALSE(m->eeprom.dirty) << c.what;
    }
    EXPECT_FALSE(m->load_state(nullptr, 0));
}

TEST_F(BoardState, RefusesStatesOfOtherBoards) {
    KorvaneMachine mile(Romset::blank(GameVersion::MileKit), std::make_unique<FakeSound>());
    std::vector<uint8_t> other;
    mile.save_state(other);
    const std::vector<uint8_t> before = save();
    EXPECT_FALSE(m->load_state(other.data(), other.size()));
    EXPECT_EQ(save(), before);

    Romset rs = Romset::blank(GameVersion::Rev4);
    rs.region(Region::Slave).resize(0x90000);
    KorvaneMachine bigger(rs, std::make_unique<FakeSound>());
    bigger.save_state(other);
    EXPECT_FALSE(m->load_state(other.data(), other.size()));
    EXPECT_EQ(save(), before);
}

TEST_F(BoardState, RefusesDamagedBodiesAndRestoresTheState) {
    run(2);
    const std::vector<uint8_t> good = save();
    run(1);
    const std::vector<uint8_t> current = save();
    std::vector<Case> cases;
    const auto with = case_adder(good, cases);
    with("one byte short", [](auto& s) { s.pop_back(); });
    with("cut in the middle", [](auto& s) { s.resize(kPixels + 1001); });
    with("one extra byte", [](auto& s) { s.push_back(0); });
    with("wrong chunk tag", [](auto& s) { s[kCpus] = 'X'; });
    with("wrong battery size", [](auto& s) { set<uint32_t>(s, kBatterySize, 16383); });
    with("wrong video size", [](auto& s) { set<uint32_t>(s, kVideoSize, 65537); });
    // Ranged and index-like fields.
    with("master bank 16", [](auto& s) { s[kControls + 0] = 0x10; });
    with("analog control low bits", [](auto& s) { s[kControls + 2] = 0x41; });
    with("dac disable out of step", [](auto& s) { s[kControls + 6] = 3; });
    with("palette view 2", [](auto& s) { s[kControls + 8] = 2; });
    with("address top 2", [](auto& s) { s[kUnits + 4] = 2; });
    with("steer NaN", [](auto& s) { set<float>(s, kSteer, std::numeric_limits<float>::quiet_NaN()); });
    with("steer infinite", [](auto& s) { set<float>(s, kSteer + 4, std::numeric_limits<float>::infinity()); });
    with("steer 1.5", [](auto& s) { set<float>(s, kSteer + 8, 1.5f); });
    with("line 256", [](auto& s) { set<int32_t>(s, kLine, 256); });
    with("line -1", [](auto& s) { set<int32_t>(s, kLine, -1); });
    with("remainder too big", [](auto& s) { set<uint64_t>(s, kRemainder, 14318181); });
    with("time off by one", [](auto& s) { set<uint64_t>(s, kTime, get<uint64_t>(s, kTime) + 1); });
    with("time far ahead", [](auto& s) { set<uint64_t>(s, kTime, 1ull << 60); });
    with("negative frame count", [](auto& s) { set<int64_t>(s, kFrameCount, -1); });
    with("time near the 64-bit limit", [](auto& s) {
        // Consistent with its frame count, but far past any real run.
        const int64_t frames = int64_t{1} << 50;
        const unsigned __int128 clocks = static_cast<unsigned __int128>(frames) * 256 * 848 * 6000000;
        set<int64_t>(s, kFrameCount, frames);
        set<uint64_t>(s, kTime, static_cast<uint64_t>(clocks / 14318181));
        set<uint64_t>(s, kRemainder, static_cast<uint64_t>(clocks % 14318181));
    });
    with("pixel 1024", [](auto& s) { set<uint16_t>(s, kPixels + 2 * 999, 1024); });
    with("interrupt mode 3", [](auto& s) { s[kMasterCpu + 30] = 3; });
    with("iff1 2", [](auto& s) { s[kMasterCpu + 28] = 2; });
    with("slave reset line 7", [](auto& s) { s[kSlaveCpu + 37] = 7; });
    with("master cycles far ahead", [](auto& s) { set<uint64_t>(s, kMasterCpu + 39, ~0ull); });
    with("slave cycles behind", [](auto& s) { set<uint64_t>(s, kSlaveCpu + 39, 0); });
    with("eeprom state 9", [](auto& s) { set<int32_t>(s, kEeprom + 128, 9); });
    with("eeprom address 64", [](auto& s) { set<int32_t>(s, kEeprom + 128 + 8 + 4 + 8, 64); });
    with("ay address 16", [](auto& s) { set<int32_t>(s, kAy + 16, 16); });
    with("ay flag 2", [](auto& s) { s[kAy + 20] = 2; });
    with("mixer level NaN", [](auto& s) { set<float>(s, kMixer, std::numeric_limits<float>::quiet_NaN()); });
    with("mixer boundary behind", [](auto& s) { set<uint64_t>(s, kMixer + 64 + 24, 0); });
    with("mixer far behind", [](auto& s) {
        set<uint64_t>(s, kMixer + 64 + 16, 0);
        set<uint64_t>(s, kMixer + 64 + 24, 500);
    });
    with("sound chunk tag", [](auto& s) { s[kSnd + 3] = 'X'; });
    with("sound clock far behind", [](auto& s) { set<uint64_t>(s, kSoundClock, 0); });
    with("sound clock far ahead", [](auto& s) { set<uint64_t>(s, kSoundClock, 1ull << 62); });
    with("sound clock two instructions ahead",
         [](auto& s) { set<uint64_t>(s, kSoundClock, get<uint64_t>(s, kSoundClock) + 8193); });
    // The sound board's chips check their own fields.
    with("80186 segment override 4", [](auto& s) { set<int32_t>(s, kSoundClock + 76, 4); });
    with("80186 DMA toggle 2", [](auto& s) { s[kSoundClock + 260] = 2; });
    with("8254 phase 4", [](auto& s) { set<int32_t>(s, kSoundClock + 267 + 39, 4); });
    with("8254 event far in the past", [](auto& s) { set<uint64_t>(s, kSoundClock + 267 + 51, 2); });
    for (const Case& c : cases) {
        EXPECT_FALSE(m->load_state(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_EQ(save(), current) << c.what;
    }
    EXPECT_TRUE(m->load_state(good.data(), good.size()));
}

TEST_F(BoardState, ReadsVersionOneStates) {
    run(2);
    m->scroll_x = 0x0123;
    m->scroll_y = 0x0456;
    m->sound_port_w(0x28);
    std::vector<uint8_t> v1 = save();
    v1.erase(v1.begin() + kLineRecord, v1.begin() + kLineRecord + 1200);
    set<uint32_t>(v1, 4, 1);
    ASSERT_EQ(v1.size(), kStateSize - 1200);
    m->scroll_x = m->scroll_y = 0;
    run(1);
    ASSERT_TRUE(m->load_state(v1.data(), v1.size()));
    for (int y = 0; y < 240; ++y) {
        EXPECT_EQ(m->line_scroll_x[y], 0x0123);
        EXPECT_EQ(m->line_scroll_y[y], 0x0456);
        EXPECT_EQ(m->line_bank[y], 0x28);
    }
    const std::vector<uint8_t> again = save();
    EXPECT_EQ(again.size(), kStateSize);
    EXPECT_EQ(get<uint32_t>(again, 4), 2u);
    // A version-1 body with the version-2 record appended is one row too long.
    std::vector<uint8_t> mixed = v1;
    mixed.insert(mixed.end(), 1200, 0);
    EXPECT_FALSE(m->load_state(mixed.data(), mixed.size()));
}

// Any bytes at all: a load either succeeds or leaves the machine exactly as
// it was, and a machine that accepted mutated bytes keeps running.
TEST_F(BoardState, RandomisedHostileBytes) {
    run(2);
    const std::vector<uint8_t> good = save();
    std::mt19937 rng(20261218);
    int accepted = 0, frames = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> s = good;
        const int edits = 1 + static_cast<int>(rng() % 6);
        // Mostly the registers and chunk bodies behind the RAMs, where the checks live.
        const bool board_only = round % 3 != 0;
        const size_t lo = board_only ? kControls : kMain;
        const size_t hi = board_only ? kSnd : s.size();
        for (int e = 0; e < edits; ++e) s[lo + rng() % (hi - lo)] = static_cast<uint8_t>(rng());
        if (rng() % 8 == 0) s.resize(12 + rng() % (s.size() - 12));
        const std::vector<uint8_t> before = save();
        if (m->load_state(s.data(), s.size())) {
            ++accepted;
            if (frames < 16) {
                m->run_frame(MachineInputs{});
                ++frames;
            }
            ASSERT_TRUE(m->load_state(good.data(), good.size()));
        } else {
            ASSERT_EQ(save(), before) << "round " << round;
        }
    }
    // Pure noise behind a valid header.
    for (int round = 0; round < 30; ++round) {
        std::vector<uint8_t> s(12 + rng() % kStateSize);
        for (auto& b : s) b = static_cast<uint8_t>(rng());
        std::memcpy(s.data(), good.data(), 12);
        EXPECT_FALSE(m->load_state(s.data(), s.size()));
    }
    EXPECT_EQ(save(), good);
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace korvane::leland::test
