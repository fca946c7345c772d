// Memory, I/O and control-block access rules, page mapping and the save state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/state_io.h"
#include "tests/cpu/i186_fixture.h"

namespace korvane::i186::test {
namespace {

struct Call {
    char kind;  // 'r' read16, 'w' write16, 'b' read8, 'B' write8, 'i' in16, 'o' out16
    uint32_t address;
    uint16_t value, mask;
    bool operator==(const Call&) const = default;
};

struct Log {
    std::vector<Call> calls;
};

void attach_logging(Bus& bus, Log& log, bool word_callbacks) {
    bus.ctx = &log;
    bus.read8 = [](void* ctx, uint32_t a) -> uint8_t {
        static_cast<Log*>(ctx)->calls.push_back({'b', a, 0, 0});
        return static_cast<uint8_t>(a);
    };
    bus.write8 = [](void* ctx, uint32_t a, uint8_t v) { static_cast<Log*>(ctx)->calls.push_back({'B', a, v, 0}); };
    if (word_callbacks) {
        bus.read16 = [](void* ctx, uint32_t a, uint16_t mask) -> uint16_t {
            static_cast<Log*>(ctx)->calls.push_back({'r', a, 0, mask});
            return 0xBEEF;
        };
        bus.write16 = [](void* ctx, uint32_t a, uint16_t v, uint16_t mask) {
            static_cast<Log*>(ctx)->calls.push_back({'w', a, v, mask});
        };
    }
    bus.in16 = [](void* ctx, uint16_t port, uint16_t mask) -> uint16_t {
        static_cast<Log*>(ctx)->calls.push_back({'i', port, 0, mask});
        return 0xC3A5;
    };
    bus.out16 = [](void* ctx, uint16_t port, uint16_t v, uint16_t mask) {
        static_cast<Log*>(ctx)->calls.push_back({'o', port, v, mask});
    };
}

TEST(I186Bus, WordReadAtTheTopOfMemoryWrapsToZero) {
    Rig rig;
    rig.ram[0xFFFFF] = 0x34;
    rig.ram[0x00000] = 0x12;
    EXPECT_EQ(rig.cpu.cpu_rd16(0xFFFFF), 0x1234);
    rig.cpu.cpu_wr16(0xFFFFF, 0xABCD);
    EXPECT_EQ(rig.ram[0xFFFFF], 0xCD);
    EXPECT_EQ(rig.ram[0x00000], 0xAB);
    // Through an instruction: DS = FFFF, [000F] is linear 0xFFFFF.
    rig.cpu.sregs[kDS] = 0xFFFF;
    rig.load({0xA1, 0x0F, 0x00});
    rig.step();
    EXPECT_EQ(rig.cpu.regs[kAX], 0xABCD);
}

TEST(I186Bus, WordAcrossAMappedAndAnUnmappedPageSplits) {
    Rig rig;
    Log log;
    attach_logging(rig.bus, log, true);
    rig.bus.map_read(0x1000, 0x1000, nullptr);
    rig.bus.map_write(0x1000, 0x1000, nullptr);
    rig.ram[0x0FFF] = 0x11;
    EXPECT_EQ(rig.cpu.cpu_rd16(0x0FFF), 0xEF11);  // high byte from the low lane of 0x1000
    EXPECT_EQ(log.calls, (std::vector<Call>{{'r', 0x1000, 0, 0x00FF}}));

    log.calls.clear();
    rig.cpu.cpu_wr16(0x0FFF, 0x5566);
    EXPECT_EQ(rig.ram[0x0FFF], 0x66);
    EXPECT_EQ(log.calls, (std::vector<Call>{{'w', 0x1000, 0x0055, 0x00FF}}));
}

TEST(I186Bus, UnmappedWordAccessUsesOneCallWhenEven) {
    Rig rig;
    Log log;
    attach_logging(rig.bus, log, true);
    rig.bus.map_read(0x2000, 0x1000, nullptr);
    rig.bus.map_write(0x2000, 0x1000, nullptr);
    EXPECT_EQ(rig.cpu.cpu_rd16(0x2010), 0xBEEF);
    EXPECT_EQ(rig.cpu.cpu_rd16(0x2011), 0xEFBE);  // odd: high lane then low lane
    rig.cpu.cpu_wr16(0x2010, 0x1234);
    rig.cpu.cpu_wr16(0x2011, 0x1234);
    rig.cpu.cpu_wr8(0x2013, 0x99);
    const std::vector<Call> expected = {
        {'r', 0x2010, 0, 0xFFFF},      {'r', 0x2010, 0, 0xFF00}, {'r', 0x2012, 0, 0x00FF},
        {'w', 0x2010, 0x1234, 0xFFFF}, {'w', 0x2010, 0x3400, 0xFF00}, {'w', 0x2012, 0x0012, 0x00FF},
        {'w', 0x2012, 0x9900, 0xFF00},
    };
    EXPECT_EQ(log.calls, expected);
}

TEST(I186Bus, WithoutWordCallbacksBytesGoThroughRead8AndWrite8) {
    Rig rig;
    Log log;
    attach_logging(rig.bus, log, false);
    rig.bus.map_read(0x3000, 0x1000, nullptr);
    rig.bus.map_write(0x3000, 0x1000, nullptr);
    EXPECT_EQ(rig.cpu.cpu_rd16(0x3010), 0x1110);
    rig.cpu.cpu_wr16(0x3010, 0xA1B2);
    const std::vector<Call> expected = {
        {'b', 0x3010, 0, 0}, {'b', 0x3011, 0, 0}, {'B', 0x3010, 0xB2, 0}, {'B', 0x3011, 0xA1, 0}};
    EXPECT_EQ(log.calls, expected);

    Bus empty;  // nothing attached: reads are 0, writes vanish
    rig.cpu.bus = &empty;
    EXPECT_EQ(rig.cpu.cpu_rd16(0x3010), 0);
    EXPECT_EQ(rig.cpu.io_rd16(0x0010), 0);
    rig.cpu.cpu_wr16(0x3010, 0xFFFF);
    rig.cpu.io_wr16(0x0010, 0xFFFF);
}

// Code fetched through read8 (no page for it) runs exactly as from a page:
// register and memory forms of the ALU group, INC, a jump and a REP loop.
TEST(I186Bus, CodeWithoutAPageRunsAsFromOne) {
    auto run = [](bool code_page) {
        Rig rig;
        rig.load({0x01, 0xD8,              // add ax, bx
                  0x29, 0xC8,              // sub ax, cx
                  0x30, 0xE1,              // xor cl, ah
                  0x03, 0x07,              // add ax, [bx]
                  0x11, 0x47, 0x02,        // adc [bx+2], ax
                  0x40,                    // inc ax
                  0xB9, 0x03, 0x00,        // mov cx, 3
                  0xF3, 0xAB,              // rep stosw
                  0xEB, 0x00,              // jmp +0
                  0x38, 0xC4});            // cmp ah, al
        rig.cpu.regs[kAX] = 0x8123;
        rig.cpu.regs[kBX] = 0x0040;
        rig.cpu.regs[kCX] = 0x7F05;
        rig.poke16(Rig::linear(rig.cpu.sregs[kDS], 0x0040), 0x9ABC);
        rig.poke16(Rig::linear(rig.cpu.sregs[kDS], 0x0042), 0xFFFF);
        if (!code_page) {
            rig.bus.map_read(Rig::linear(Rig::kCodeSeg, 0), 0x10000, nullptr);
            rig.bus.read8 = [](void* ctx, uint32_t a) -> uint8_t { return static_cast<Rig*>(ctx)->ram[a]; };
        }
        for (int i = 0; i < 10; ++i) rig.step();
        return rig;
    };
    const Rig paged = run(true), fetched = run(false);
    EXPECT_EQ(paged.cpu.ip, Rig::kCodeIp + 21);
    EXPECT_EQ(fetched.cpu.ip, paged.cpu.ip);
    EXPECT_EQ(fetched.cpu.cycles, paged.cpu.cycles);
    EXPECT_EQ(fetched.cpu.compress_flags(), paged.cpu.compress_flags());
    for (int r = 0; r < 8; ++r) EXPECT_EQ(fetched.cpu.regs[r], paged.cpu.regs[r]) << "register " << r;
    EXPECT_EQ(fetched.peek16(Rig::linear(0x4000, 0x0042)), paged.peek16(Rig::linear(0x4000, 0x0042)));
    EXPECT_EQ(fetched.peek16(Rig::linear(0x5000, 0x0004)), paged.peek16(Rig::linear(0x5000, 0x0004)));
    EXPECT_NE(paged.peek16(Rig::linear(0x4000, 0x0042)), 0xFFFF);  // the ADC did write
}

TEST(I186Bus, PortAccessLanes) {
    Rig rig;
    Log log;
    attach_logging(rig.bus, log, true);
    EXPECT_EQ(rig.cpu.io_rd8(0x0041), 0xC3);
    EXPECT_EQ(rig.cpu.io_rd8(0x0040), 0xA5);
    EXPECT_EQ(rig.cpu.io_rd16(0x0040), 0xC3A5);
    EXPECT_EQ(rig.cpu.io_rd16(0x0041), 0xA5C3);
    rig.cpu.io_wr8(0x0041, 0x12);
    rig.cpu.io_wr16(0x0041, 0x3456);
    const std::vector<Call> expected = {
        {'i', 0x0040, 0, 0xFF00},      {'i', 0x0040, 0, 0x00FF},      {'i', 0x0040, 0, 0xFFFF},
        {'i', 0x0040, 0, 0xFF00},      {'i', 0x0042, 0, 0x00FF},      {'o', 0x0040, 0x1200, 0xFF00},
        {'o', 0x0040, 0x5600, 0xFF00}, {'o', 0x0042, 0x0034, 0x00FF},
    };
    EXPECT_EQ(log.calls, expected);
}

TEST(I186Bus, ControlBlockTakesDataAccessesButNotCodeFetch) {
    Rig rig;
    // I/O space at reset: timer 0 max count A at offset 0x52.
    rig.cpu.io_wr8(0xFF53, 0x34);  // a byte at the odd address: high half, low half 0
    EXPECT_EQ(rig.cpu.timers[0].max_a, 0x3400);
    rig.cpu.io_wr16(0xFF52, 0x1234);
    EXPECT_EQ(rig.cpu.io_rd16(0xFF52), 0x1234);
    EXPECT_EQ(rig.cpu.io_rd8(0xFF53), 0x12);

    // Moved to memory at 0x10000.
    rig.cpu.relocation = 0x1100;
    rig.ram[0x10052] = 0x90;
    rig.cpu.cpu_wr16(0x10053, 0xABCD);  // odd: byte-swapped into register 0x52
    EXPECT_EQ(rig.cpu.timers[0].max_a, 0xCDAB);
    EXPECT_EQ(rig.cpu.cpu_rd16(0x10052), 0xCDAB);
    EXPECT_EQ(rig.cpu.cpu_rd8(0x10052), 0xAB);
    EXPECT_EQ(rig.ram[0x10053], 0x00);  // RAM untouched
    EXPECT_EQ(rig.cpu.bus_rd8(0x10052), 0x90);  // code fetch sees RAM
    rig.cpu.io_wr16(0xFF52, 0x5555);  // I/O no longer reaches it
    EXPECT_EQ(rig.cpu.timers[0].max_a, 0xCDAB);

    // An instruction's memory operand reaches it through the fast path too.
    rig.cpu.sregs[kDS] = 0x1000;
    rig.load({0xA1, 0x52, 0x00});
    rig.step();
    EXPECT_EQ(rig.cpu.regs[kAX], 0xCDAB);
}

TEST(I186Bus, MapCoversWholePagesAndWrapsAtOneMegabyte) {
    Bus bus;
    static uint8_t block[3 * 4096];
    bus.map_read(0xFF000, 3 * 4096, block);
    EXPECT_EQ(bus.rd[0xFF], block);
    EXPECT_EQ(bus.rd[0x00], block + 4096);
    EXPECT_EQ(bus.rd[0x01], block + 8192);
    EXPECT_EQ(bus.rd[0x02], nullptr);
    bus.map_read(0x00000, 0, nullptr);  // count 0: nothing
    EXPECT_EQ(bus.rd[0x00], block + 4096);
    bus.map_read(0x00000, 1, nullptr);  // a partial page still clears it
    EXPECT_EQ(bus.rd[0x00], nullptr);
    bus.map_write(0x5000, 4096, block);
    EXPECT_EQ(bus.wr[0x05], block);
    EXPECT_EQ(bus.rd[0x05], nullptr);
}

TEST(I186Bus, SaveStateRoundTripsEveryField) {
    Rig rig;
    rig.load({0xB8, 0x34, 0x12, 0xF3, 0xA4});
    rig.cpu.regs[kCX] = 500;
    rig.step();
    rig.step(60);
    rig.cpu.timers[1].event_time = 0x123456789ull;  // not scheduled: any time
    rig.cpu.dma[1].source = 0xABCDE;
    rig.cpu.dma_gap = 3;
    rig.cpu.relocation = 0x20FE;

    StateIO saver = StateIO::saver();
    rig.cpu.serialize(saver);
    ASSERT_EQ(saver.out.size(), 267u);

    Rig other;
    other.load({0xB8, 0x34, 0x12, 0xF3, 0xA4});
    StateIO loader = StateIO::loader(saver.out.data(), saver.out.size());
    other.cpu.serialize(loader);
    EXPECT_TRUE(loader.complete());
    StateIO again = StateIO::saver();
    other.cpu.serialize(again);
    EXPECT_EQ(again.out, saver.out);
    EXPECT_EQ(other.cpu.regs[kCX], rig.cpu.regs[kCX]);
    EXPECT_EQ(other.cpu.ip, rig.cpu.ip);

    // Both continue identically.
    other.step(1000);
    rig.step(1000);
    EXPECT_EQ(other.cpu.regs[kCX], rig.cpu.regs[kCX]);
    EXPECT_EQ(other.cpu.cycles, rig.cpu.cycles);

    StateIO short_load = StateIO::loader(saver.out.data(), 100);
    other.cpu.serialize(short_load);
    EXPECT_FALSE(short_load.complete());
}

}  // namespace
}  // namespace korvane::i186::test
