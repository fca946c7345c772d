/*
 * Drives a model of the 93C46 serial EEPROM one line change at a time and checks its commands,
 * busy times, image format and saved state. Host keeps the clock and the select line and builds
 * each command from single bits: select, start bit, opcode, address, then any data. Programming
 * works only after EWEN, and a new command is heard only once the previous cycle has ended, so
 * tests call wait_ready() between them. The later tests pass states through StateIO, whose loader
 * must refuse fields outside the chip's ranges, and the last one drives whatever was accepted with
 * random lines.
 */
#include "arcade/eeprom_93c46.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "tests/machine/state_layout.h"

namespace korvane::leland {
namespace {

// Drives the chip's lines the way the board's control port does, one line
// change per time unit.
struct Host {
    Eeprom93C46 chip;
    uint64_t now = 1000;
    bool cs = false;

    Host() {
        // Gives each word a different value, none of them 0xFFFF: word 5 is 0x5555 + 5 = 0x555A
        // and word 20 is 0x5555 + 20 = 0x5569. A wrong address or a missed erase therefore shows.
        for (int i = 0; i < Eeprom93C46::kWords; ++i)
            chip.words[i] = static_cast<uint16_t>(0x1111 * (i % 15) + i);
        chip.reset();
    }
    // Time moves on after every change. This matters for selection, because a clock edge at the
    // very time of selection does not count as a start bit.
    void lines(bool di, bool clk) { chip.write_lines(di, clk, cs, now++); }
    void select() {
        cs = true;
        lines(false, false);
    }
    void deselect() {
        cs = false;
        lines(false, false);
    }
    // Returns data out after the rising edge.
    bool clock(bool di) {
        // Data is set while the clock is low, taken on the rise, and the clock is lowered again,
        // so one bit costs three time units.
        lines(di, false);
        lines(di, true);
        const bool out = chip.read_do(now);
        lines(di, false);
        return out;
    }
    void send(uint32_t bits, int count) {
        // Highest bit first: opcode 2 goes out as 1, then 0.
        for (int i = count - 1; i >= 0; --i) clock((bits >> i) & 1);
    }
    // Leaves the chip selected, since data or read clocks may follow in the same selection. The
    // caller must deselect.
    void command(uint32_t opcode, uint32_t low6) {
        select();
        send(1, 1);  // start bit
        send(opcode, 2);
        send(low6, 6);
    }
    void write(int address, uint16_t value) {
        command(1, static_cast<uint32_t>(address));
        send(value, 16);
        deselect();
    }
    // Opcode 0 finds its command in the top two address bits: 11 (0x30) is EWEN, 10 (0x20) ERAL,
    // 01 (0x10) WRAL and 00 EWDS.
    void ewen() { command(0, 0x30), deselect(); }
    void ewds() { command(0, 0x00), deselect(); }
    void eral() { command(0, 0x20), deselect(); }
    void wral(uint16_t value) {
        command(0, 0x10);
        send(value, 16);
        deselect();
    }
    void erase(int address) { command(3, static_cast<uint32_t>(address)), deselect(); }
    // Keeps the chip selected, so repeated calls read consecutive words from one command.
    uint16_t read_next() {
        uint16_t value = 0;
        for (int i = 0; i < 16; ++i) value = static_cast<uint16_t>(value << 1 | clock(false));
        return value;
    }
    // Jumps to the first moment at which the chip is ready. It sets `now` without comparing, so
    // calling it when no cycle is pending moves time backwards.
    void wait_ready() { now = chip.busy_until; }
    std::array<uint16_t, 64> words() const {
        std::array<uint16_t, 64> copy;
        std::copy(std::begin(chip.words), std::end(chip.words), copy.begin());
        return copy;
    }
};

TEST(Eeprom93C46, ProgrammingIsRefusedUntilEwen) {
    Host h;
    const auto before = h.words();
    h.write(5, 0x1234);
    h.wral(0x0000);
    // Sent without the erase() helper so that the state can be checked before the chip is
    // deselected.
    h.command(3, 7);                              // ERASE
    EXPECT_EQ(h.chip.state, Eeprom93C46::kIdle);  // refused at once, not programming
    EXPECT_TRUE(h.chip.read_do(h.now));
    h.deselect();
    h.command(0, 0x20);  // ERAL
    EXPECT_EQ(h.chip.state, Eeprom93C46::kIdle);
    h.deselect();
    EXPECT_EQ(h.words(), before);
    EXPECT_FALSE(h.chip.dirty);
    EXPECT_EQ(h.chip.busy_until, 0u);

    h.ewen();
    // Word 5 held 0x555A, and 0x1234 has bits which that value lacks. The write must therefore
    // replace the word, not just clear bits as WRAL does.
    h.write(5, 0x1234);
    EXPECT_EQ(h.chip.words[5], 0x1234);
    EXPECT_TRUE(h.chip.dirty);

    // Without the wait the start bit of EWDS would fall into the programming cycle and be ignored,
    // leaving the chip unlocked.
    h.wait_ready();
    h.ewds();
    h.write(6, 0x4321);
    EXPECT_NE(h.chip.words[6], 0x4321);
}

TEST(Eeprom93C46, BusyTimesOfEachProgrammingCommand) {
    struct Case {
        const char* what;
        void (*run)(Host&);
        uint64_t busy;
    };
    const Case cases[] = {
        {"write", [](Host& h) { h.write(1, 0xBEEF); }, Eeprom93C46::kWriteBusy},
        {"wral", [](Host& h) { h.wral(0x00FF); }, Eeprom93C46::kWralBusy},
        {"erase", [](Host& h) { h.erase(2); }, Eeprom93C46::kEraseBusy},
        {"eral", [](Host& h) { h.eral(); }, Eeprom93C46::kEralBusy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh chip for each command, so no busy time is carried over from the previous case.
        Host h;
        h.ewen();
        c.run(h);
        // If the last bit's clock rises at t, it falls at t + 1 and the deselect comes at t + 2,
        // which leaves `now` at t + 3.
        const uint64_t done = h.chip.busy_until;
        // The cycle starts on the last rising clock: three line changes back.
        EXPECT_EQ(done, h.now - 3 + c.busy);
        // Data out reports busy or ready once the chip is selected again. It must read low up to
        // one unit before the end and high exactly at the end.
        h.select();
        EXPECT_EQ(h.chip.state, Eeprom93C46::kSelected);
        EXPECT_FALSE(h.chip.read_do(done - 1));
        EXPECT_TRUE(h.chip.read_do(done));
    }
    EXPECT_EQ(Eeprom93C46::kWriteBusy, 10500u);  // 1.75 ms at 6 MHz
    EXPECT_EQ(Eeprom93C46::kEraseBusy, 6000u);   // 1 ms
    EXPECT_EQ(Eeprom93C46::kWralBusy, 48000u);   // 8 ms
}

TEST(Eeprom93C46, StartBitDuringProgrammingIsIgnored) {
    Host h;
    h.ewen();
    h.write(3, 0x0F0F);
    h.select();
    // The bit is lost, not kept for later: after the wait the chip is still in kSelected and needs
    // a new start bit.
    h.clock(true);  // start bit too early
    EXPECT_EQ(h.chip.state, Eeprom93C46::kSelected);
    EXPECT_FALSE(h.chip.read_do(h.now));
    h.wait_ready();
    EXPECT_TRUE(h.chip.read_do(h.now));
    h.clock(false);  // leading zeros are ignored too
    EXPECT_EQ(h.chip.state, Eeprom93C46::kSelected);
    h.clock(true);
    EXPECT_EQ(h.chip.state, Eeprom93C46::kCommand);
}

TEST(Eeprom93C46, ClockAtTheMomentOfSelectionIsNoStartBit) {
    Host h;
    // Sets the line directly, because select() would advance the time and this test needs several
    // changes at the same moment.
    h.cs = true;
    h.chip.write_lines(true, true, true, h.now);  // clock rises first, then select
    EXPECT_EQ(h.chip.state, Eeprom93C46::kSelected);
    h.chip.write_lines(true, false, true, h.now);
    h.chip.write_lines(true, true, true, h.now);  // same time as selection
    EXPECT_EQ(h.chip.state, Eeprom93C46::kSelected);
    h.chip.write_lines(true, false, true, h.now + 1);
    h.chip.write_lines(true, true, true, h.now + 1);
    EXPECT_EQ(h.chip.state, Eeprom93C46::kCommand);
}

TEST(Eeprom93C46, ReadPresentsADummyZeroThenWordsWrappingAt63) {
    Host h;
    // The values differ from each other and have bits set at both ends, so a read that is off by
    // one bit or one word cannot match.
    h.chip.words[63] = 0xA55A;
    h.chip.words[0] = 0x0F31;
    h.chip.words[1] = 0x8001;
    h.command(2, 63);
    EXPECT_EQ(h.chip.state, Eeprom93C46::kReading);
    EXPECT_FALSE(h.chip.read_do(h.now));  // the dummy bit
    EXPECT_EQ(h.read_next(), 0xA55A);
    EXPECT_EQ(h.read_next(), 0x0F31);
    EXPECT_EQ(h.read_next(), 0x8001);
    h.deselect();
    EXPECT_EQ(h.chip.state, Eeprom93C46::kIdle);
    EXPECT_TRUE(h.chip.read_do(h.now));
}

TEST(Eeprom93C46, EndlessReadKeepsCyclingWithABoundedCounter) {
    Host h;
    h.command(2, 10);
    // One lap is 64 * 16 = 1024 bits. Three laps would take a counter that never wraps to 3072,
    // beyond the limit below and beyond what a loaded state may hold.
    for (int lap = 0; lap < 3; ++lap) {
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(h.read_next(), h.chip.words[(10 + i) % 64]) << "lap " << lap << " word " << i;
            ASSERT_LT(h.chip.bit_count, 1024);
        }
    }
}

TEST(Eeprom93C46, WralOnlyClearsBitsAndEralSetsThem) {
    Host h;
    const auto before = h.words();
    h.ewen();
    h.wral(0xF0F0);
    // WRAL keeps only bits set in both values: word 5 goes from 0x555A to 0x5050.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(h.chip.words[i], before[i] & 0xF0F0) << i;
    h.wait_ready();
    h.eral();
    for (int i = 0; i < 64; ++i) EXPECT_EQ(h.chip.words[i], 0xFFFF) << i;
    h.wait_ready();
    // ERAL has left the word at 0xFFFF, so it is zeroed by hand to give the single erase something
    // to do.
    h.chip.words[9] = 0;
    h.erase(9);
    EXPECT_EQ(h.chip.words[9], 0xFFFF);
}

TEST(Eeprom93C46, UnchangedWordsLeaveDirtyClear) {
    Host h;
    h.ewen();
    h.write(4, h.chip.words[4]);
    h.wait_ready();
    // WRAL can only clear bits, so 0xFFFF changes no word.
    h.wral(0xFFFF);
    h.wait_ready();
    EXPECT_FALSE(h.chip.dirty);
    h.chip.words[8] = 0xFFFF;
    h.erase(8);
    EXPECT_FALSE(h.chip.dirty);
    h.wait_ready();
    // One flipped bit, 0x4448 to 0x4449, is enough to set the flag that the commands above left
    // clear.
    h.write(4, static_cast<uint16_t>(h.chip.words[4] ^ 1));
    EXPECT_TRUE(h.chip.dirty);
}

TEST(Eeprom93C46, ImageIsHighByteFirstAndLoadingClearsDirty) {
    Eeprom93C46 chip;
    std::vector<uint8_t> image(128);
    for (int i = 0; i < 128; ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    chip.dirty = true;
    chip.load_image(image.data());
    EXPECT_FALSE(chip.dirty);
    // Bytes 0 and 1 of the image are 1 and 8, giving 0x0108. For word 63 the sums 883 and 890
    // exceed a byte and are cut to 0x73 and 0x7A, so it is 0x737A.
    EXPECT_EQ(chip.words[0], 0x0108);
    EXPECT_EQ(chip.words[63], static_cast<uint16_t>((126 * 7 + 1) << 8 | ((127 * 7 + 1) & 0xFF)));
    std::vector<uint8_t> saved(128);
    chip.save_image(saved.data());
    EXPECT_EQ(saved, image);
}

TEST(Eeprom93C46, ResetKeepsWordsAndLinesButLocks) {
    Host h;
    h.ewen();
    h.write(2, 0x2222);
    // Raises select before the reset, so that the check of `cs` below can tell a kept line from a
    // cleared one.
    h.select();
    h.chip.reset();
    EXPECT_EQ(h.chip.words[2], 0x2222);
    EXPECT_TRUE(h.chip.dirty);
    EXPECT_TRUE(h.chip.cs);
    EXPECT_TRUE(h.chip.locked);
    EXPECT_EQ(h.chip.state, Eeprom93C46::kIdle);
    EXPECT_EQ(h.chip.busy_until, 0u);
}

TEST(Eeprom93C46, StateRoundTripsSetsDirtyAndRefusesBadFields) {
    Host h;
    h.ewen();
    h.write(7, 0x7777);
    h.command(2, 40);
    h.clock(false);
    // Cleared before saving, so the flag found set in the copy comes from the load itself.
    h.chip.dirty = false;
    StateIO out = StateIO::saver();
    h.chip.serialize(out);
    // The 64 words fill the first 128 bytes. The offsets in the corruption table below count from
    // there, so a changed layout has to be carried over to them.
    ASSERT_EQ(out.out.size(), 172u);

    Eeprom93C46 copy;
    StateIO in = StateIO::loader(out.out.data(), out.out.size());
    copy.serialize(in);
    ASSERT_TRUE(in.complete());
    EXPECT_TRUE(copy.dirty);
    StateIO again = StateIO::saver();
    copy.serialize(again);
    EXPECT_EQ(again.out, out.out);
    // The copy carries on exactly where the original was.
    Host resumed;
    resumed.chip = copy;
    resumed.now = h.now;
    // The select line and the time belong to Host, not to the chip. With cs left false the next
    // clock would deselect the copy.
    resumed.cs = true;
    EXPECT_EQ(resumed.read_next(), h.read_next());
    EXPECT_EQ(resumed.read_next(), h.read_next());

    struct Corruption {
        const char* field;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    // The bytes are little-endian, so {0, 4, 0, 0} is 1024. Most entries are the first value past
    // a limit, such as address 64 for the range 0 to 63.
    const Corruption corruptions[] = {
        {"state 6", 128, {6, 0, 0, 0}},
        {"state -1", 128, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"command 8", 132, {8, 0, 0, 0}},
        {"cs 2", 136, {2}},
        {"locked 3", 139, {3}},
        {"bit_count 1024", 140, {0, 4, 0, 0}},
        {"bit_count -1", 140, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"command_bits 256", 144, {0, 1, 0, 0}},
        {"address 64", 148, {64, 0, 0, 0}},
    };
    for (const Corruption& c : corruptions) {
        std::vector<uint8_t> bad = out.out;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<ptrdiff_t>(c.offset));
        Eeprom93C46 target;
        StateIO load = StateIO::loader(bad.data(), bad.size());
        target.serialize(load);
        EXPECT_FALSE(load.ok) << c.field;
    }
}

// A command or data count at its end has already run its step, so a state
// holding one is not a state the chip can be in.
TEST(Eeprom93C46, LoadRefusesShiftCountsPastTheirStep) {
    struct Case {
        int32_t state;
        int32_t bit_count;
        bool accepted;
    };
    // The limit depends on the state: a command has 2 + 6 = 8 bits after the start bit and a data
    // word has 16. A count of 16 is refused while writing but accepted while programming.
    const Case cases[] = {
        {Eeprom93C46::kCommand, 7, true},   {Eeprom93C46::kCommand, 8, false},
        {Eeprom93C46::kWriting, 15, true},  {Eeprom93C46::kWriting, 16, false},
        {Eeprom93C46::kProgramming, 16, true},  // as a WRITE leaves it
        {Eeprom93C46::kReading, 1000, true},
    };
    for (const Case& c : cases) {
        Eeprom93C46 chip;
        chip.state = c.state;
        chip.bit_count = c.bit_count;
        StateIO out = StateIO::saver();
        chip.serialize(out);
        Eeprom93C46 target;
        StateIO in = StateIO::loader(out.out.data(), out.out.size());
        target.serialize(in);
        EXPECT_EQ(in.complete(), c.accepted) << "state " << c.state << " count " << c.bit_count;
    }
}

// States from elsewhere may be hostile: whatever a load accepts must keep the
// chip inside its ranges however the lines are driven afterwards.
TEST(Eeprom93C46, AcceptedStatesStayInRangeUnderRandomDriving) {
    std::mt19937 rng(1234);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Eeprom93C46 sample;
    const test::StateLayout layout = test::layout_of(sample);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes(172);
        for (auto& b : bytes) b = static_cast<uint8_t>(pick(0, 255));
        auto put32 = [&](const char* field, int32_t v) { std::memcpy(&bytes[layout.at(field)], &v, 4); };
        // Wholly random 32-bit fields would almost never be accepted. These ranges reach just past
        // the valid values, so both accepted and refused states turn up.
        put32("state", pick(-1, 6));
        put32("command", pick(-1, 8));
        for (const char* line : {"cs", "clk", "di", "locked"}) bytes[layout.at(line)] = static_cast<uint8_t>(pick(0, 1));
        put32("bit_count", pick(-2, 1100));
        put32("command_bits", pick(0, 300));
        put32("address", pick(-1, 65));
        Eeprom93C46 chip;
        StateIO in = StateIO::loader(bytes.data(), bytes.size());
        chip.serialize(in);
        if (!in.complete()) continue;
        ++accepted;
        // Starts from the loaded selection time, so the line changes do not come before the
        // selection the state records.
        uint64_t now = chip.cs_time;
        for (int step = 0; step < 300; ++step) {
            now += static_cast<uint64_t>(pick(0, 3000));
            // Select stays high in nine steps out of ten, which gives commands a chance to get
            // through their bits before a deselect ends them.
            chip.write_lines(pick(0, 1), pick(0, 1), pick(0, 9) != 0, now);
            chip.read_do(now);
            ASSERT_GE(chip.state, 0);
            ASSERT_LE(chip.state, 5);
            ASSERT_GE(chip.address, 0);
            ASSERT_LT(chip.address, 64);
            ASSERT_GE(chip.bit_count, 0);
            ASSERT_LT(chip.bit_count, 1024);
        }
    }
    // Without this the test would pass even if nearly every state were refused and the range
    // checks hardly ran.
    EXPECT_GT(accepted, 50);
}

}  // namespace
}  // namespace korvane::leland
