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

// Where the fields of a version-2 state lie, as the board lists them.
const StateLayout& layout() {
    // Built once, on first use, and shared by the tests in this file, so offsets taken here hold
    // only while field positions do not depend on what a machine contains.
    static const StateLayout fields = [] {
        KorvaneMachine m(busy_romset());
        std::vector<uint8_t> bytes;
        std::vector<StateField> list;
        m.save_state(bytes, &list);
        return StateLayout(std::move(list));
    }();
    return fields;
}
size_t at(const char* path) { return layout().at(path); }

// Size of a version-2 state. Version 1 lacks the 1200-byte per-line record, so it has 267585 -
// 1200 = 266385 bytes.
constexpr size_t kStateSize = 267585;

// A damaged copy of a good state, named for the check that must refuse it.
struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
};

// with(what, change) adds a copy of `good` with `change` applied to `cases`.
auto case_adder(const std::vector<uint8_t>& good, std::vector<Case>& cases) {
    // Both vectors are captured by reference and must outlive the returned adder. Each call starts
    // from a fresh copy of `good`, so a case carries its own damage and nothing from the cases
    // before it.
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
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(m->save_state(s));
        return s;
    }
};

TEST_F(BoardState, ExactSizeAndLayout) {
    run(1);
    // The marks go in after the frame, so the running program cannot overwrite them before the
    // save. 0xFFFF is the last video RAM byte, which also checks the far end of that field.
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
        {at("main.tag"), "MAIN"}, {at("cpus.tag"), "CPUS"}, {at("devs.tag"), "DEVS"}, {at("snd.tag"), "SND "},
        {at("end.tag"), "END "}};
    // Inside this loop `at` is the offset from the pair and hides the function of the same name.
    for (const auto& [at, tag] : tags) EXPECT_EQ(std::memcmp(s.data() + at, tag, 4), 0) << tag;
    EXPECT_EQ(s[at("main.master_ram")], 0xAB);
    EXPECT_EQ(get<uint32_t>(s, at("main.battery_ram.size")), 16384u);
    EXPECT_EQ(s[at("main.battery_ram")], 0xCD);
    EXPECT_EQ(get<uint32_t>(s, at("main.video_ram.size")), 65536u);
    EXPECT_EQ(s[at("main.video_ram") + 0xFFFF], 0xEF);
    EXPECT_EQ(get<uint16_t>(s, at("main.scroll_y")), 0x2345);
    EXPECT_EQ(get<int64_t>(s, at("main.frame_count")), 1);
    EXPECT_EQ(get<uint64_t>(s, at("main.time")), m->time);
    // A frame ends with the line counter on 255, the last value a load accepts.
    EXPECT_EQ(get<int32_t>(s, at("main.line")), 255);
    EXPECT_EQ(get<uint16_t>(s, at("cpus.master.pc")), m->master_cpu.pc);
    EXPECT_EQ(get<uint64_t>(s, at("cpus.master.cycles")), m->master_cpu.cycles);
    EXPECT_EQ(get<uint64_t>(s, at("cpus.slave.cycles")), m->slave_cpu.cycles);
    EXPECT_EQ(s[at("cpus.master.irq_vector")], 0xFF);
    EXPECT_EQ(get<uint16_t>(s, at("devs.eeprom.words")), m->eeprom.words[0]);
    EXPECT_EQ(get<uint64_t>(s, at("devs.mixer.last_time")), m->mixer.last_time);
    // The slave's transparent writes and the master's walk left marks.
    EXPECT_GT(m->master_ram[1], 0);  // interrupts taken
    // The 80186 left reset and its DAC loop is feeding the mixer.
    auto* sound = dynamic_cast<LelandSoundBoard*>(m->sound_board.get());
    // The cast gives null if the machine holds another sound board, such as the FakeSound used
    // further down, and the audio check would then mean nothing.
    ASSERT_NE(sound, nullptr);
    std::vector<float> samples;
    // This drain discards the first frame's sound. After the next frame the vector is cleared, so
    // only that second frame is measured.
    m->drain_audio(samples);
    run(1);
    samples.clear();
    m->drain_audio(samples);
    ASSERT_FALSE(samples.empty());
    float lo = samples[0], hi = samples[0];
    // Measures the swing, not the level: a constant output gives hi - lo = 0 whatever its offset,
    // so only a changing signal passes.
    for (float v : samples) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_GT(hi - lo, 0.01f);
}

// Every byte of the state belongs to exactly one listed field, in order;
// the sizes are those of the format.
TEST_F(BoardState, LayoutListsEveryByteOnce) {
    std::vector<uint8_t> s;
    std::vector<StateField> fields;
    m->save_state(s, &fields);
    size_t next = 0;
    for (const StateField& f : fields) {
        // `next` is the end of the previous field. A gap or an overlap fails at the first field it
        // touches, and the comparison after the loop catches bytes left behind the last one.
        EXPECT_EQ(f.offset, next) << f.path;
        next = f.offset + f.size;
    }
    EXPECT_EQ(next, s.size());
    const StateLayout l(fields);
    // Sizes follow from the element counts: 153600 bytes of pixels are 76800 two-byte values, or
    // 320 for each of the 240 lines that line_bank covers.
    const std::pair<const char*, size_t> sizes[] = {
        {"header.identity", 4},       {"main.battery_ram", 16384},  {"main.video_ram", 65536},
        {"main.dial_counter", 3},     {"main.pixels", 153600},      {"main.line_bank", 240},
        {"cpus.slave.cycles", 8},     {"devs.mixer.dc_out", 8},     {"snd.ram", 16384},
        {"snd.cpu.relocation", 2},    {"snd.pits[1].counters[2].event_time", 8},
    };
    for (const auto& [path, size] : sizes) EXPECT_EQ(l.size(path), size) << path;
    // The input bytes keep their order around the unsaved battery flag.
    EXPECT_EQ(l.at("main.buttons"), l.at("main.dial_report") + 3);
    // The same register lies 47 bytes further on in the slave's record than in the master's, so
    // adding a field to the CPU record changes this number.
    EXPECT_EQ(l.at("cpus.slave.a") - l.at("cpus.master.a"), 47u);
}

// Saves at frame 3, runs to frame 7 and notes the result, then loads frame 3 and runs the same
// four frames again. Anything that steers the machine but is missing from the state would make the
// second run differ.
TEST_F(BoardState, SavingIsRepeatableAndRoundTripsExactly) {
    run(3);
    const std::vector<uint8_t> first = save();
    // A second save with no frame between must match, so saving may not change what it saves.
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
    // The bank fields are set directly, without a port write, so the load has to work out the bus
    // maps from the numbers alone. Slave bank 3, for example, must appear at 5 * 0x8000 = 0x28000
    // in the slave ROM.
    m->master_bank = 1;
    m->palette_view = 1;
    m->slave_bank = 3;
    const std::vector<uint8_t> s = save();
    m->reset();
    ASSERT_TRUE(m->load_state(s.data(), s.size()));
    EXPECT_EQ(m->master_bus.rd[0xA0], m->battery_ram.data());
    EXPECT_EQ(m->master_bus.rd[0xF0], m->palette_ram.data());
    EXPECT_EQ(m->slave_bus.rd[0x40], m->slave_rom.data() + 5 * 0x8000);
    // No frame has run since recording was switched on, so valid tile runs cannot come from
    // ordinary drawing.
    EXPECT_TRUE(m->frame().tiles_valid);
    // Loaded memories reach the files at the next save.
    EXPECT_TRUE(m->battery_dirty);
    EXPECT_TRUE(m->eeprom.dirty);
}

TEST_F(BoardState, RefusesBadHeadersAndLeavesTheMachineAlone) {
    run(2);
    const std::vector<uint8_t> good = save();
    std::vector<Case> cases;
    const auto with = case_adder(good, cases);
    // The header takes 12 bytes: the magic, the version word and the identity word. Eleven is the
    // longest input that cannot hold it.
    with("too short for a header", [](auto& s) { s.resize(11); });
    with("wrong magic", [](auto& s) { s[0] = 'X'; });
    with("version 3", [](auto& s) { set<uint32_t>(s, 4, 3); });
    with("version 0", [](auto& s) { set<uint32_t>(s, 4, 0); });
    // The low bits still say version 2, so the refusal must come from the unknown top bit.
    with("unknown flag", [](auto& s) { set<uint32_t>(s, 4, 0x80000002u); });
    with("other version", [](auto& s) { set<uint32_t>(s, 8, get<uint32_t>(s, 8) | 1u << 28); });
    with("other rom sizes", [](auto& s) { set<uint32_t>(s, 8, 0x40000u + 0x90000u); });
    // 0x00010002 is version 2 with the trial flag. The same word is accepted while a trial is
    // running, so this case depends on the machine as well as on the bytes.
    with("trial state outside a trial", [](auto& s) { set<uint32_t>(s, 4, 0x00010002u); });
    // A successful load sets both dirty flags. They are cleared first so that a refused load which
    // touches them is noticed.
    m->battery_dirty = false;
    m->eeprom.dirty = false;
    for (const Case& c : cases) {
        EXPECT_FALSE(m->load_state(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_EQ(save(), good) << c.what;
        EXPECT_FALSE(m->battery_dirty) << c.what;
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
    // The version stays the same and only the ROM size differs: the identity becomes 0x40000 +
    // 0x90000 = 0xD0000 instead of 0xC0000.
    rs.region(Region::Slave).resize(0x90000);
    KorvaneMachine bigger(rs, std::make_unique<FakeSound>());
    bigger.save_state(other);
    EXPECT_FALSE(m->load_state(other.data(), other.size()));
    EXPECT_EQ(save(), before);
}

TEST_F(BoardState, RefusesDamagedBodiesAndRestoresTheState) {
    run(2);
    const std::vector<uint8_t> good = save();
    // One more frame makes the machine differ from `good`. A load that failed halfway and left
    // some of its fields behind would then show up against `current`.
    run(1);
    const std::vector<uint8_t> current = save();
    std::vector<Case> cases;
    const auto with = case_adder(good, cases);
    with("one byte short", [](auto& s) { s.pop_back(); });
    // 1001 bytes are 500 whole pixels and one byte, so the data ends inside a 16-bit value.
    with("cut in the middle", [](auto& s) { s.resize(at("main.pixels") + 1001); });
    // A load must use up its input exactly, so even a single spare byte is refused.
    with("one extra byte", [](auto& s) { s.push_back(0); });
    with("wrong chunk tag", [](auto& s) { s[at("cpus.tag")] = 'X'; });
    with("wrong battery size", [](auto& s) { set<uint32_t>(s, at("main.battery_ram.size"), 16383); });
    with("wrong video size", [](auto& s) { set<uint32_t>(s, at("main.video_ram.size"), 65537); });
    // Ranged and index-like fields.
    with("master bank 16", [](auto& s) { s[at("main.master_bank")] = 0x10; });
    with("analog control low bits", [](auto& s) { s[at("main.analog_control")] = 0x41; });
    with("dac disable out of step", [](auto& s) { s[at("main.dac_disable")] = 3; });
    with("palette view 2", [](auto& s) { s[at("main.palette_view")] = 2; });
    with("address top 2", [](auto& s) { s[at("main.master_video.address_top")] = 2; });
    // NaN compares false with everything, so a check that only looks for values below or above the
    // limits would let it through. This case and the next two damage elements 0, 1 and 2, so
    // checking the first element alone is not enough.
    with("steer NaN", [](auto& s) { set<float>(s, at("main.steer_fraction"), std::numeric_limits<float>::quiet_NaN()); });
    with("steer infinite", [](auto& s) { set<float>(s, at("main.steer_fraction") + 4, std::numeric_limits<float>::infinity()); });
    with("steer 1.5", [](auto& s) { set<float>(s, at("main.steer_fraction") + 8, 1.5f); });
    with("line 256", [](auto& s) { set<int32_t>(s, at("main.line"), 256); });
    with("line -1", [](auto& s) { set<int32_t>(s, at("main.line"), -1); });
    // The remainder comes from a division by 14318181, so this is the smallest value that is too
    // big.
    with("remainder too big", [](auto& s) { set<uint64_t>(s, at("main.time_remainder"), 14318181); });
    // Time is tied to the frame count. By the formula in the 64-bit case below, one frame is 256 *
    // 848 = 217088 clocks, or 90970 time units with remainder 3074430, so a single unit more no
    // longer fits.
    with("time off by one", [](auto& s) { set<uint64_t>(s, at("main.time"), get<uint64_t>(s, at("main.time")) + 1); });
    with("time far ahead", [](auto& s) { set<uint64_t>(s, at("main.time"), 1ull << 60); });
    with("negative frame count", [](auto& s) { set<int64_t>(s, at("main.frame_count"), -1); });
    with("time near the 64-bit limit", [](auto& s) {
        // Consistent with its frame count, but far past any real run.
        const int64_t frames = int64_t{1} << 50;
        // The product is near 2^90, so it has to be formed in 128 bits.
        const unsigned __int128 clocks = static_cast<unsigned __int128>(frames) * 256 * 848 * 6000000;
        set<int64_t>(s, at("main.frame_count"), frames);
        set<uint64_t>(s, at("main.time"), static_cast<uint64_t>(clocks / 14318181));
        set<uint64_t>(s, at("main.time_remainder"), static_cast<uint64_t>(clocks % 14318181));
    });
    // Pixels are two bytes wide, hence 2 * 999 for pixel 999. The highest value accepted is 1023.
    with("pixel 1024", [](auto& s) { set<uint16_t>(s, at("main.pixels") + 2 * 999, 1024); });
    with("interrupt mode 3", [](auto& s) { s[at("cpus.master.im")] = 3; });
    with("iff1 2", [](auto& s) { s[at("cpus.master.iff1")] = 2; });
    with("slave reset line 7", [](auto& s) { s[at("cpus.slave.reset_line")] = 7; });
    // With the largest 64-bit count the next cycle added would wrap to zero.
    with("master cycles far ahead", [](auto& s) { set<uint64_t>(s, at("cpus.master.cycles"), ~0ull); });
    with("slave cycles behind", [](auto& s) { set<uint64_t>(s, at("cpus.slave.cycles"), 0); });
    with("eeprom state 9", [](auto& s) { set<int32_t>(s, at("devs.eeprom.state"), 9); });
    with("eeprom address 64", [](auto& s) { set<int32_t>(s, at("devs.eeprom.address"), 64); });
    with("ay address 16", [](auto& s) { set<int32_t>(s, at("devs.ay.address"), 16); });
    with("ay flag 2", [](auto& s) { s[at("devs.ay.address_valid")] = 2; });
    with("mixer level NaN", [](auto& s) { set<float>(s, at("devs.mixer.sources[0].level"), std::numeric_limits<float>::quiet_NaN()); });
    with("mixer boundary behind", [](auto& s) { set<uint64_t>(s, at("devs.mixer.next_boundary"), 0); });
    // These two values agree with each other, so only a comparison with the machine's own time can
    // refuse them.
    with("mixer far behind", [](auto& s) {
        set<uint64_t>(s, at("devs.mixer.last_time"), 0);
        set<uint64_t>(s, at("devs.mixer.next_boundary"), 500);
    });
    // The fourth character of "SND " is a space. Damaging it shows that the whole tag is compared
    // and not just its letters.
    with("sound chunk tag", [](auto& s) { s[at("snd.tag") + 3] = 'X'; });
    with("sound clock far behind", [](auto& s) { set<uint64_t>(s, at("snd.cpu.cycles"), 0); });
    with("sound clock far ahead", [](auto& s) { set<uint64_t>(s, at("snd.cpu.cycles"), 1ull << 62); });
    // The offset is added to the saved clock, so this tests a close limit where the case above
    // tests an extreme.
    with("sound clock two instructions ahead",
         [](auto& s) { set<uint64_t>(s, at("snd.cpu.cycles"), get<uint64_t>(s, at("snd.cpu.cycles")) + 8193); });
    // The sound board's chips check their own fields.
    with("80186 segment override 4", [](auto& s) { set<int32_t>(s, at("snd.cpu.seg_override"), 4); });
    with("80186 DMA toggle 2", [](auto& s) { s[at("snd.cpu.dma_toggle")] = 2; });
    with("8254 phase 4", [](auto& s) { set<int32_t>(s, at("snd.pits[0].counters[0].phase"), 4); });
    with("8254 event far in the past", [](auto& s) { set<uint64_t>(s, at("snd.pits[0].counters[0].event_time"), 2); });
    for (const Case& c : cases) {
        EXPECT_FALSE(m->load_state(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_EQ(save(), current) << c.what;
    }
    // The undamaged state still loads, so the refusals above came from the damage and not from
    // `good` or from a machine left unusable.
    EXPECT_TRUE(m->load_state(good.data(), good.size()));
}

TEST_F(BoardState, ReadsVersionOneStates) {
    run(2);
    m->scroll_x = 0x0123;
    m->scroll_y = 0x0456;
    m->sound_port_w(0x28);
    std::vector<uint8_t> v1 = save();
    const auto record = static_cast<ptrdiff_t>(at("main.line_scroll_x"));
    // Cuts out three arrays that lie side by side: two scroll values of two bytes and one bank
    // byte for each of 240 lines, 240 * 5 = 1200 bytes.
    v1.erase(v1.begin() + record, v1.begin() + record + 1200);
    set<uint32_t>(v1, 4, 1);
    ASSERT_EQ(v1.size(), kStateSize - 1200);
    // Clears the scroll and draws a frame, so the per-line values checked below must come from the
    // load, which fills every line from the single scroll and bank values of the old state.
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
    // The total is kStateSize again, so the loader has to go by the version word and not by the
    // length.
    EXPECT_FALSE(m->load_state(mixed.data(), mixed.size()));
}

// Any bytes at all: a load either succeeds or leaves the machine exactly as
// it was, and a machine that accepted mutated bytes keeps running.
TEST_F(BoardState, RandomisedHostileBytes) {
    run(2);
    const std::vector<uint8_t> good = save();
    // The fixed seed makes each run repeat the same rounds, so a reported round number can be
    // replayed.
    std::mt19937 rng(20261218);
    int accepted = 0, frames = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> s = good;
        const int edits = 1 + static_cast<int>(rng() % 6);
        // Mostly the registers and chunk bodies behind the RAMs, where the checks live.
        const bool board_only = round % 3 != 0;
        // Two rounds in three edit only the span from master_bank up to the sound chunk, and the
        // third edits anywhere from the first chunk tag on. The header is not edited, so inputs
        // are not all turned away at the door.
        const size_t lo = board_only ? at("main.master_bank") : at("main.tag");
        const size_t hi = board_only ? at("snd.tag") : s.size();
        for (int e = 0; e < edits; ++e) s[lo + rng() % (hi - lo)] = static_cast<uint8_t>(rng());
        // About one round in eight is also cut, to between 12 bytes and one less than the full
        // size. The header stays whole.
        if (rng() % 8 == 0) s.resize(12 + rng() % (s.size() - 12));
        const std::vector<uint8_t> before = save();
        if (m->load_state(s.data(), s.size())) {
            ++accepted;
            if (frames < 16) {
                m->run_frame(MachineInputs{});
                ++frames;
            }
            // Puts the machine back to `good`, so accepted damage does not build up over the
            // rounds and the final comparison holds.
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
    // Guards against an empty success: a loader that refused everything would pass the other
    // checks in the loop.
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace korvane::leland::test
