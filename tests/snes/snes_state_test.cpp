// The "SNST" save state: layout, a machine and its copy running alike, the
// refusals, hostile fields and random damage, each leaving the machine as it
// was.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/state_io.h"
#include "tests/machine/state_layout.h"
#include "tests/snes/machine_fixture.h"

namespace korvane::snes {
namespace {

using test::cartridge_machine;
using test::state_of;

// Offsets in the state.
constexpr size_t kCore = 48;
// The processor's own save begins 8 bytes before this offset, right after the four-byte core tag,
// so the chip test compares from kCpu - 8.
constexpr size_t kCpu = kCore + 4 + 8;  // a x y s d pc, then pb db p e stopped waiting nmi_pending irq_line
constexpr size_t kCpuX = kCpu + 2, kCpuY = kCpu + 4, kCpuS = kCpu + 6, kCpuPc = kCpu + 10;
constexpr size_t kCpuP = kCpu + 14, kCpuE = kCpu + 15, kCpuStopped = kCpu + 16, kCpuNmi = kCpu + 18;
// Six 16-bit registers and eight single bytes make 20, which puts work RAM at 60 + 20 = 80. A new
// processor field moves this offset and the ones derived from it.
constexpr size_t kWram = kCpu + 20;
constexpr size_t kWmadd = kWram + 131072;
constexpr size_t kMemsel = kWmadd + 4 + 2 + 2 + 1 + 2 + 2;  // after rdmpy rddiv wrmpya wrdiv nmitimen wrio
constexpr size_t kHtime = kMemsel + 2;
constexpr size_t kNmiFlag = kHtime + 4;
constexpr size_t kIrqFlag = kNmiFlag + 1;
constexpr size_t kStrobe = kIrqFlag + 1 + 128 + 2 + 4 + 8 + 8;
constexpr size_t kClock = kStrobe + 2;
constexpr size_t kLine = kClock + 8;
constexpr size_t kHClock = kLine + 4;
constexpr size_t kFrameDone = kHClock + 4 + 8;
// Last field of the core block. The sums above bring it to 131355, and its 4 bytes end at 131359,
// exactly where kPpu lies.
constexpr size_t kJoypadBusy = kFrameDone + 1 + 4 + 1;
// Written as a number and not as a sum, so the tag check in the layout test fails if the core
// block grows or shrinks. kApu and kSize pin the ends of the next two blocks in the same way.
constexpr size_t kPpu = 131359;
constexpr size_t kCgram = kPpu + 4 + 65536;
constexpr size_t kPpuLatches = kCgram + 512 + 544 + 64 + 128;  // scroll_latch m7_latch m7_hofs m7_vofs vram_addr vram_latch
constexpr size_t kCgramAddr = kPpuLatches + 10;
constexpr size_t kOamAddr = kCgramAddr + 3;
constexpr size_t kOamReload = kOamAddr + 2;
constexpr size_t kFixedR = kOamReload + 3;
constexpr size_t kHcountLatch = kFixedR + 3;
constexpr size_t kVcountLatch = kHcountLatch + 2;
constexpr size_t kHcountSecond = kVcountLatch + 2;
// From here to kApu are 229376 bytes, which is 57344 pixels of four bytes, or 256 by 224. The
// picture is thus the last thing in its block.
constexpr size_t kFrame = kHcountSecond + 3;
constexpr size_t kApu = 427551;
constexpr size_t kApuTotal = kApu + 4 + 65536 + 8 + 128 + 49 + 8 * 80 + 3 * 8 + 10;
constexpr size_t kApuPhase = kApuTotal + 8;
constexpr size_t kSize = 493980;

// Copies the bytes out because many offsets are unaligned: kClock is 131325, and reading a
// uint64_t there through a cast pointer would be undefined. There is no bounds check, so the
// caller must know that the state is long enough.
template <typename T>
T read_at(const std::vector<uint8_t>& s, size_t at) {
    T v;
    std::memcpy(&v, s.data() + at, sizeof v);
    return v;
}
// Name T at the call when the value is a plain literal. Deduced from 0x02F0 it would be int, and
// four bytes would be written over a two-byte field and its neighbour.
template <typename T>
void write_at(std::vector<uint8_t>& s, size_t at, T v) {
    std::memcpy(s.data() + at, &v, sizeof v);
}

// Gives null when the fixture has no machine to offer, so callers assert the result before using
// it. The inputs stay at their defaults, which lets two calls with the same frame count start from
// the same play.
std::unique_ptr<SnesMachine> running_scene(int frames) {
    auto m = cartridge_machine("scene.sfc");
    if (!m) return nullptr;
    for (int f = 0; f < frames; ++f) m->run_frame(MachineInputs{});
    return m;
}

TEST(SnesState, LayoutAndChunkOffsets) {
    auto m = running_scene(30);
    ASSERT_TRUE(m);
    // The three address bytes go in low, middle, high, and 0x45, 0x23, 0x01 must come out as the
    // single value 0x12345 at kWmadd.
    m->snes->write_b(0x81, 0x45);
    m->snes->write_b(0x82, 0x23);
    m->snes->write_b(0x83, 0x01);
    // The port takes a colour number, while the state holds a byte address. With two bytes to a
    // colour, 0x9A becomes 0x134.
    m->snes->ppu.write(0x21, 0x9A);
    const std::vector<uint8_t> s = state_of(*m);
    // Fatal on purpose: the reads below use fixed offsets and would run past the end of a shorter
    // state.
    ASSERT_EQ(s.size(), kSize);
    EXPECT_EQ(std::string(s.begin(), s.begin() + 4), "SNST");
    EXPECT_EQ(read_at<uint32_t>(s, 4), 1u);
    EXPECT_EQ(std::string(s.begin() + 8, s.begin() + 48), test::kTestSha1);
    EXPECT_EQ(std::string(s.begin() + kCore, s.begin() + kCore + 4), "SNS1");
    EXPECT_EQ(std::string(s.begin() + kPpu, s.begin() + kPpu + 4), "PPU1");
    // The sound tag lies in the bytes with its digit first, unlike the two tags above. That is why
    // the "sound tag" row further down writes its '2' to the first byte and the "core tag" row to
    // the fourth.
    EXPECT_EQ(std::string(s.begin() + kApu, s.begin() + kApu + 4), "1UPA");

    const Snes& c = *m->snes;
    EXPECT_EQ(read_at<uint16_t>(s, kCpuPc), c.cpu.pc);
    EXPECT_EQ(read_at<uint16_t>(s, kCpuS), c.cpu.s);
    EXPECT_EQ(std::memcmp(s.data() + kWram, c.wram, sizeof c.wram), 0);
    EXPECT_EQ(read_at<uint32_t>(s, kWmadd), 0x12345u);
    EXPECT_EQ(read_at<uint64_t>(s, kClock), c.clock);
    EXPECT_EQ(read_at<int32_t>(s, kLine), c.line);
    EXPECT_EQ(read_at<int32_t>(s, kHClock), c.h_clock);
    EXPECT_EQ(s[kFrameDone], 1);
    EXPECT_EQ(read_at<int32_t>(s, kJoypadBusy), c.joypad_busy_until);
    EXPECT_EQ(std::memcmp(s.data() + kCgram, c.ppu.cgram, sizeof c.ppu.cgram), 0);
    EXPECT_EQ(read_at<uint16_t>(s, kCgramAddr), 0x134u);
    EXPECT_EQ(std::memcmp(s.data() + kFrame, c.ppu.frame, sizeof c.ppu.frame), 0);
    EXPECT_EQ(read_at<uint64_t>(s, kApuTotal), c.apu.total);
    EXPECT_EQ(read_at<int32_t>(s, kApuPhase), c.apu.sample_phase);
}

// Runs the chip's serialize in its saving direction and returns the collected bytes. The same
// serialize is used by loads, so one list of fields serves both directions.
template <typename Chip>
std::vector<uint8_t> saved(Chip& chip) {
    StateIO io = StateIO::saver();
    chip.serialize(io);
    return io.out;
}

// The result comes from io.complete() after the whole pass, because serialize itself reports
// nothing here. A field out of range and a missing last byte both end in false.
template <typename Chip>
bool loads(Chip& chip, const std::vector<uint8_t>& bytes) {
    StateIO io = StateIO::loader(bytes.data(), bytes.size());
    chip.serialize(io);
    return io.complete();
}

// The processor and the picture unit save themselves: their own bytes are
// the console's at their places, their named fields lie where the console's
// layout has them, and each refuses on its own what it could never hold.
TEST(SnesState, ChipsSaveAndCheckThemselves) {
    auto m = running_scene(30);
    ASSERT_TRUE(m);
    const std::vector<uint8_t> s = state_of(*m);
    Snes& c = *m->snes;

    const std::vector<uint8_t> cpu = saved(c.cpu);
    // 20 bytes of registers and flags plus the 8 in front of them, 28 in all.
    ASSERT_EQ(cpu.size(), kWram - kCpu + 8);
    EXPECT_TRUE(std::equal(cpu.begin(), cpu.end(), s.begin() + kCpu - 8));
    const korvane::test::StateLayout cpu_layout = korvane::test::layout_of(c.cpu);
    // The named layout counts from the start of the chip's own bytes, so the 8 leading bytes are
    // added back: pc is expected at 10 + 8 = 18 and e at 15 + 8 = 23.
    EXPECT_EQ(cpu_layout.at("pc"), kCpuPc - kCpu + 8);
    EXPECT_EQ(cpu_layout.at("e"), kCpuE - kCpu + 8);

    const std::vector<uint8_t> ppu = saved(c.ppu);
    // The four-byte PPU1 tag belongs to the console and not to the chip's own save. Hence the 4
    // taken off this size and off the offsets below.
    ASSERT_EQ(ppu.size(), kApu - kPpu - 4);
    EXPECT_TRUE(std::equal(ppu.begin(), ppu.end(), s.begin() + kPpu + 4));
    const korvane::test::StateLayout ppu_layout = korvane::test::layout_of(c.ppu);
    EXPECT_EQ(ppu_layout.at("cgram"), kCgram - kPpu - 4);
    EXPECT_EQ(ppu_layout.at("cgram_addr"), kCgramAddr - kPpu - 4);
    EXPECT_EQ(ppu_layout.at("frame"), kFrame - kPpu - 4);

    w65816::Cpu fresh_cpu{};
    EXPECT_TRUE(loads(fresh_cpu, cpu));
    EXPECT_EQ(saved(fresh_cpu), cpu);
    std::vector<uint8_t> bad_cpu = cpu;
    // The flag is stored as a byte but can hold just 0 or 1, so 2 is the smallest value to refuse.
    bad_cpu[cpu_layout.at("waiting")] = 2;
    EXPECT_FALSE(loads(fresh_cpu, bad_cpu));

    auto fresh_ppu = std::make_unique<Ppu>();
    EXPECT_TRUE(loads(*fresh_ppu, ppu));
    EXPECT_EQ(saved(*fresh_ppu), ppu);
    std::vector<uint8_t> bad_ppu = ppu;
    // Lines run from 0 to 261, which makes 262 the first count that cannot have been latched.
    write_at<uint16_t>(bad_ppu, ppu_layout.at("vcount_latch"), 262);
    EXPECT_FALSE(loads(*fresh_ppu, bad_ppu));
    // One byte short is no state either.
    EXPECT_FALSE(loads(*fresh_ppu, std::vector<uint8_t>(ppu.begin(), ppu.end() - 1)));
}

TEST(SnesState, ShortIdentityIsPaddedWithSpaces) {
    auto m = test::make_machine(test::cartridge_image("scene.sfc"), "abc");
    std::vector<uint8_t> s = state_of(*m);
    // The identity field has a fixed width of 40: three letters and 37 spaces. The load that
    // follows shows that the machine compares against the padded form.
    EXPECT_EQ(std::string(s.begin() + 8, s.begin() + 48), "abc" + std::string(37, ' '));
    EXPECT_TRUE(m->load_state(s.data(), s.size()));
    // A long identity is cut to 40 characters on both sides.
    auto l = test::make_machine(test::cartridge_image("scene.sfc"), std::string(41, 'x') + "y");
    // The identity given is 42 characters long, 41 times x and a y, so both the last x and the y
    // must fall away.
    s = state_of(*l);
    EXPECT_EQ(std::string(s.begin() + 8, s.begin() + 48), std::string(40, 'x'));
    EXPECT_TRUE(l->load_state(s.data(), s.size()));
}

// The copy starts from a fresh machine and takes everything from the state. Anything that affects
// the run but is left out of the state would therefore make the two drift apart in the frames
// below.
TEST(SnesState, ACopyLoadedFromTheStateRunsTheSame) {
    auto a = running_scene(100);
    auto b = cartridge_machine("scene.sfc");
    ASSERT_TRUE(a && b);
    const std::vector<uint8_t> s = state_of(*a);
    ASSERT_TRUE(b->load_state(s.data(), s.size()));
    EXPECT_EQ(b->frame().rgb_pixels, a->frame().rgb_pixels);
    a->samples.clear();  // made before the state; the resampler is not in it
    // A fixed seed makes the inputs the same on each run, so a failing frame number can be
    // reproduced.
    std::mt19937 random(7);
    for (int f = 0; f < 300; ++f) {
        MachineInputs in{};
        in.players[0].gas = static_cast<uint8_t>(random());
        // The cast to int comes before the subtraction. In unsigned arithmetic 0 - 1 would wrap to
        // a huge value instead of giving -1.
        in.players[1].x = static_cast<int8_t>(static_cast<int>(random() % 3) - 1);
        in.coin[0] = random() % 50 == 0;
        a->run_frame(in);
        b->run_frame(in);
        // Comparing after each frame and stopping at the first difference names the frame where
        // the two part, not one long after it.
        ASSERT_EQ(a->sync_hash(), b->sync_hash()) << "frame " << f;
        ASSERT_EQ(a->samples, b->samples) << "frame " << f;
        // Both buffers are emptied so that the next comparison covers one frame of sound and the
        // vectors do not grow over the 300 frames.
        a->samples.clear();
        b->samples.clear();
    }
    EXPECT_EQ(a->frame().rgb_pixels, b->frame().rgb_pixels);
    EXPECT_EQ(a->frame_number(), b->frame_number());
    // Compares the complete states at the end, which also covers a field that the hash might not
    // take in.
    EXPECT_EQ(state_of(*a), state_of(*b));
}

// A refused load leaves every byte of the state as it was.
void expect_refused(SnesMachine& m, const std::vector<uint8_t>& bytes, const char* what) {
    // The state and the picture are both taken before the attempt, since a load that had begun to
    // write and then failed could show in either one.
    const std::vector<uint8_t> before = state_of(m);
    const std::vector<uint32_t> picture = m.frame().rgb_pixels;
    EXPECT_FALSE(m.load_state(bytes.data(), bytes.size())) << what;
    EXPECT_TRUE(state_of(m) == before) << what;
    EXPECT_TRUE(m.frame().rgb_pixels == picture) << what;
}

// The machine is moved one frame past the good state first. If it still stood there, a load that
// copied unchanged fields before refusing would leave no trace.
TEST(SnesState, Refusals) {
    auto m = running_scene(20);
    ASSERT_TRUE(m);
    const std::vector<uint8_t> good = state_of(*m);
    // Something else to go back from.
    m->run_frame(MachineInputs{});

    // The header is 48 bytes long: tag, version and a 40-character identity. 47 is the longest
    // input that cannot hold it.
    std::vector<uint8_t> s(good.begin(), good.begin() + 47);
    expect_refused(*m, s, "47 bytes");
    s = good;
    write_at<uint32_t>(s, 4, 2);
    expect_refused(*m, s, "version 2");
    s = good;
    // Changes the first character of the identity, so the rest of the state is still valid and
    // only the image check can object.
    s[8] = 'f';
    expect_refused(*m, s, "another image");
    s = good;
    s.push_back(0);
    expect_refused(*m, s, "a byte left over");
    // Header and core block are whole here and the bytes end 1000 into the picture block. A loader
    // that applied the core before reading on would be caught by the comparison.
    s.assign(good.begin(), good.begin() + kPpu + 1000);
    expect_refused(*m, s, "cut short inside PPU1");
    s.assign(good.begin(), good.begin() + kSize - 1);
    expect_refused(*m, s, "one byte short");
    expect_refused(*m, {}, "empty");

    // The untouched state must still load, which shows that the refusals came from the changes and
    // that the machine still works after them.
    EXPECT_TRUE(m->load_state(good.data(), good.size()));
    EXPECT_EQ(state_of(*m), good);
}

// One named change to a good state. The patch is a plain function pointer, so the lambdas in the
// tables cannot capture anything and have to work from the offsets. The table of accepted edges
// uses the same type.
struct Hostile {
    const char* name;
    void (*patch)(std::vector<uint8_t>&);
};

TEST(SnesState, HostileFieldsAreRefused) {
    const Hostile rows[] = {
        {"line 262", [](std::vector<uint8_t>& s) { write_at<int32_t>(s, kLine, 262); }},
        {"line -1", [](std::vector<uint8_t>& s) { write_at<int32_t>(s, kLine, -1); }},
        {"h_clock 1364", [](std::vector<uint8_t>& s) { write_at<int32_t>(s, kHClock, 1364); }},
        {"h_clock -4", [](std::vector<uint8_t>& s) { write_at<int32_t>(s, kHClock, -4); }},
        {"wmadd 0x20000", [](std::vector<uint8_t>& s) { write_at<uint32_t>(s, kWmadd, 0x20000); }},
        {"htime 0x200", [](std::vector<uint8_t>& s) { write_at<uint16_t>(s, kHtime, 0x200); }},
        {"vtime 0xFFFF", [](std::vector<uint8_t>& s) { write_at<uint16_t>(s, kHtime + 2, 0xFFFF); }},
        {"nmi_flag 0x01", [](std::vector<uint8_t>& s) { s[kNmiFlag] = 0x01; }},
        {"irq_flag 0x40", [](std::vector<uint8_t>& s) { s[kIrqFlag] = 0x40; }},
        {"memsel 2", [](std::vector<uint8_t>& s) { s[kMemsel] = 2; }},
        {"strobe 2", [](std::vector<uint8_t>& s) { s[kStrobe] = 2; }},
        {"frame_done 2", [](std::vector<uint8_t>& s) { s[kFrameDone] = 2; }},
        {"joypad busy past the frame", [](std::vector<uint8_t>& s) { write_at<int32_t>(s, kJoypadBusy, 262); }},
        {"e 2", [](std::vector<uint8_t>& s) { s[kCpuE] = 2; }},
        {"stopped 2", [](std::vector<uint8_t>& s) { s[kCpuStopped] = 2; }},
        {"nmi_pending 255", [](std::vector<uint8_t>& s) { s[kCpuNmi] = 255; }},
        {"emulation with S in page 2",
         [](std::vector<uint8_t>& s) {
             // Emulation mode keeps the stack in page 1 and both widths at 8 bits. The M and X
             // bits (0x30) are set and the index registers cleared, which leaves the 0x02 in the
             // high byte of S as the one fault.
             s[kCpuE] = 1;
             s[kCpuP] |= 0x30;
             write_at<uint16_t>(s, kCpuS, 0x02F0);
             write_at<uint16_t>(s, kCpuX, 0);
             write_at<uint16_t>(s, kCpuY, 0);
         }},
        {"emulation with M clear",
         [](std::vector<uint8_t>& s) {
             // Here S lies properly in page 1 and the X bit is set, so the cleared M bit (0x20) is
             // what emulation mode cannot have.
             s[kCpuE] = 1;
             s[kCpuP] = static_cast<uint8_t>((s[kCpuP] | 0x10) & ~0x20);
             write_at<uint16_t>(s, kCpuS, 0x01F0);
             write_at<uint16_t>(s, kCpuX, 0);
             write_at<uint16_t>(s, kCpuY, 0);
         }},
        {"8-bit X with a high byte",
         [](std::vector<uint8_t>& s) {
             // With the X bit set the index registers are 8 bits wide and their high bytes must be
             // zero. 0x1234 breaks that, and Y is cleared so that it cannot be the cause.
             s[kCpuP] |= 0x10;
             write_at<uint16_t>(s, kCpuX, 0x1234);
             write_at<uint16_t>(s, kCpuY, 0);
         }},
        {"8-bit Y with a high byte",
         [](std::vector<uint8_t>& s) {
             // The same rule for Y, with the smallest value that has a high byte. Without clearing
             // X, a check on X alone could pass this row.
             s[kCpuP] |= 0x10;
             write_at<uint16_t>(s, kCpuX, 0);
             write_at<uint16_t>(s, kCpuY, 0x0100);
         }},
        {"cgram_addr 512", [](std::vector<uint8_t>& s) { write_at<uint16_t>(s, kCgramAddr, 512); }},
        {"oam_addr 1024", [](std::vector<uint8_t>& s) { write_at<uint16_t>(s, kOamAddr, 1024); }},
        {"oam_reload odd", [](std::vector<uint8_t>& s) { write_at<uint16_t>(s, kOamReload, 0x0101); }},
        {"fixed_b 32", [](std::vector<uint8_t>& s) { s[kFixedR + 2] = 32; }},
        {"hcount_latch 341", [](std::vector<uint8_t>& s) { write_at<uint16_t>(s, kHcountLatch, 341); }},
        {"vcount_latch 262", [](std::vector<uint8_t>& s) { write_at<uint16_t>(s, kVcountLatch, 262); }},
        {"hcount_second 2", [](std::vector<uint8_t>& s) { s[kHcountSecond] = 2; }},
        {"a colour with bit 15", [](std::vector<uint8_t>& s) { s[kCgram + 2 * 37 + 1] |= 0x80; }},
        {"a pixel with a top byte", [](std::vector<uint8_t>& s) { s[kFrame + 4 * 1000 + 3] = 1; }},
        {"sound total far ahead",
         [](std::vector<uint8_t>& s) { write_at<uint64_t>(s, kApuTotal, read_at<uint64_t>(s, kApuTotal) + 100000); }},
        {"sound total behind",
         [](std::vector<uint8_t>& s) { write_at<uint64_t>(s, kApuTotal, read_at<uint64_t>(s, kApuTotal) - 20); }},
        {"sound sample phase 32 (its own check)", [](std::vector<uint8_t>& s) { write_at<int32_t>(s, kApuPhase, 32); }},
        {"core tag", [](std::vector<uint8_t>& s) { s[kCore + 3] = '2'; }},
        {"picture tag", [](std::vector<uint8_t>& s) { s[kPpu] = 'Q'; }},
        {"sound tag", [](std::vector<uint8_t>& s) { s[kApu] = '2'; }},
    };
    auto m = running_scene(40);
    ASSERT_TRUE(m);
    const std::vector<uint8_t> good = state_of(*m);
    for (const Hostile& r : rows) {
        std::vector<uint8_t> s = good;
        r.patch(s);
        // A patch that wrote the value already there would leave a good state, and the accepted
        // load would look like a missing check. This points at the row instead.
        ASSERT_NE(s, good) << r.name;
        expect_refused(*m, s, r.name);
    }
}

TEST(SnesState, HoldableEdgesStillLoad) {
    const Hostile rows[] = {
        {"line 261, h_clock 1363",
         [](std::vector<uint8_t>& s) {
             write_at<int32_t>(s, kLine, 261);
             write_at<int32_t>(s, kHClock, 1363);
         }},
        {"wmadd 0x1FFFF", [](std::vector<uint8_t>& s) { write_at<uint32_t>(s, kWmadd, 0x1FFFF); }},
        {"cgram_addr 511", [](std::vector<uint8_t>& s) { write_at<uint16_t>(s, kCgramAddr, 511); }},
        {"emulation with S in page 1 and 8-bit widths",
         [](std::vector<uint8_t>& s) {
             // The accepted counterpart of the two emulation rows above: S in page 1, M and X set,
             // and X at 0x00FF, the largest value without a high byte.
             s[kCpuE] = 1;
             s[kCpuP] |= 0x30;
             write_at<uint16_t>(s, kCpuS, 0x01F0);
             write_at<uint16_t>(s, kCpuX, 0x00FF);
             write_at<uint16_t>(s, kCpuY, 0);
         }},
        {"16-bit index with high bytes",
         [](std::vector<uint8_t>& s) {
             // Clearing the X bit needs emulation off as well, since emulation mode forces it to
             // 1. After that 0xFFFF is an ordinary index.
             s[kCpuE] = 0;
             s[kCpuP] &= static_cast<uint8_t>(~0x10);
             write_at<uint16_t>(s, kCpuX, 0xFFFF);
         }},
        {"joypad not busy", [](std::vector<uint8_t>& s) { write_at<int32_t>(s, kJoypadBusy, -1); }},
        {"sound total 11 ahead",
         [](std::vector<uint8_t>& s) {
             const uint64_t clock = read_at<uint64_t>(s, kClock);
             // Sound clocks due at this master clock, with whole seconds and the rest converted
             // apart so that the product stays small. One frame of 357368 clocks gives 17038, the
             // fraction dropped. Multiplying the full clock by 1024000 would overflow 64 bits
             // after about nine days of play.
             const uint64_t target = (clock / 21477272) * 1024000 + ((clock % 21477272) * 1024000) / 21477272;
             write_at<uint64_t>(s, kApuTotal, target + 11);
         }},
    };
    auto m = running_scene(40);
    ASSERT_TRUE(m);
    const std::vector<uint8_t> good = state_of(*m);
    for (const Hostile& r : rows) {
        std::vector<uint8_t> s = good;
        r.patch(s);
        EXPECT_TRUE(m->load_state(s.data(), s.size())) << r.name;
        // The bytes must come back exactly as given: an edge value is taken as it is and not
        // clamped or corrected. The frame run afterwards shows that the machine can go on from it.
        EXPECT_EQ(state_of(*m), s) << r.name;
        m->run_frame(MachineInputs{});
        ASSERT_TRUE(m->load_state(good.data(), good.size()));
    }
}

// Random damage, most of it in the fields between the big memories: a load
// either takes the state and runs on, or leaves the machine untouched.
TEST(SnesState, RandomDamage) {
    auto m = running_scene(25);
    ASSERT_TRUE(m);
    const std::vector<uint8_t> good = state_of(*m);
    // Half-open spans of small fields, leaving out work RAM, video memory, sound memory and the
    // picture, where nearly any hit would land if places were drawn evenly. The 192 takes in the
    // 64 and 128 bytes that lie just before the latches.
    const size_t fields[][2] = {{kCore, kWram}, {kWmadd, kPpu + 4}, {kCgram, kCgram + 512},
                                {kPpuLatches - 192, kFrame}, {kApu, kApu + 4},
                                {kApu + 4 + 65536, kSize}};
    std::mt19937 random(20240611);
    int taken = 0;
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> s = good;
        const int hits = 1 + static_cast<int>(random() % 6);
        for (int h = 0; h < hits; ++h) {
            size_t at;
            // One hit in eight may fall anywhere, the header and the big memories included.
            if (random() % 8 == 0) {
                at = random() % s.size();
            } else {
                // The span is drawn first and the byte second, so the 32 bytes at kCore are hit as
                // often as the 512 of the palette.
                const auto& span = fields[random() % std::size(fields)];
                at = span[0] + random() % (span[1] - span[0]);
            }
            // Two times in three a single bit is flipped, which keeps the value near a plausible
            // one; otherwise the byte is replaced. A replacement can equal the old byte, so a
            // round may end with no damage and simply load.
            s[at] = static_cast<uint8_t>(random() % 3 == 0 ? random() : s[at] ^ (1u << (random() % 8)));
        }
        const std::vector<uint8_t> before = state_of(*m);
        if (m->load_state(s.data(), s.size())) {
            ++taken;
            // An accepted state has to be one the machine can run: two frames and a sound drain
            // would expose an index that the checks let through.
            for (int f = 0; f < 2; ++f) m->run_frame(MachineInputs{});
            std::vector<float> sound;
            m->drain_audio(sound);
            // Brings the machine back to the good state, so that a later round does not depend on
            // what an earlier one loaded.
            ASSERT_TRUE(m->load_state(good.data(), good.size())) << "round " << round;
        } else {
            ++refused;
            ASSERT_TRUE(state_of(*m) == before) << "round " << round;
        }
    }
    // Both branches must have been taken at least once, or half of this test would have checked
    // nothing.
    EXPECT_GT(taken, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace korvane::snes
