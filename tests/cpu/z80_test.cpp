// Interpreter edge cases that the per-instruction suite does not reach:
// interrupts, HALT, the EI shadow, prefixes, the bus epoch and next_is_io.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/z80.h"

namespace korvane::z80 {
namespace {

// 64 KiB of RAM, mapped by page pointers except where a test unmaps pages.
struct Board {
    uint8_t ram[0x10000] = {};
    Bus bus{};
    Cpu cpu{};
    std::vector<uint16_t> callback_writes;
    std::vector<uint64_t> cycles_at_out;
    int syncs = 0;
    std::function<void(int count)> on_sync;  // called with the syncs so far

    Board() {
        bus.ctx = this;
        bus.read = [](void* ctx, uint16_t addr) -> uint8_t { return static_cast<Board*>(ctx)->ram[addr]; };
        bus.write = [](void* ctx, uint16_t addr, uint8_t v) {
            Board* b = static_cast<Board*>(ctx);
            b->ram[addr] = v;
            b->callback_writes.push_back(addr);
        };
        bus.in = [](void*, uint16_t) -> uint8_t { return 0x5a; };
        bus.out = [](void* ctx, uint16_t, uint8_t) {
            Board* b = static_cast<Board*>(ctx);
            b->cycles_at_out.push_back(b->cpu.cycles);
        };
        bus.sync = [](void* ctx) {
            Board* b = static_cast<Board*>(ctx);
            ++b->syncs;
            if (b->on_sync) b->on_sync(b->syncs);
        };
        bus.map_read(0, 0x10000, ram);
        bus.map_write(0, 0x10000, ram);
        cpu.bus = &bus;
        cpu.reset();
        cpu.sp = 0x8000;
    }

    void load(uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ram[at++] = b;
    }
};

TEST(Z80Bus, MapCountsOneEpochPerCallAndWrapsAtTheTop) {
    Board b;
    const uint32_t before = b.bus.epoch;
    b.bus.map_read(0x1000, 0, nullptr);
    EXPECT_EQ(b.bus.epoch, before + 1);
    EXPECT_EQ(b.bus.rd[0x10], b.ram + 0x1000);

    static uint8_t rom[0x200];
    b.bus.map_read(0xff00, 0x200, rom);
    EXPECT_EQ(b.bus.rd[0xff], rom);
    EXPECT_EQ(b.bus.rd[0x00], rom + 0x100);
    b.bus.map_write(0x4000, 0x100, nullptr);
    EXPECT_EQ(b.bus.wr[0x40], nullptr);
    EXPECT_EQ(b.bus.epoch, before + 3);

    // A partial last page is left alone: reads through it would run past the buffer.
    b.bus.map_read(0x2000, 0x180, rom);
    EXPECT_EQ(b.bus.rd[0x20], rom);
    EXPECT_EQ(b.bus.rd[0x21], b.ram + 0x2100);

    // Clearing wraps the same way and stops where it should.
    b.bus.map_write(0xfe00, 0x300, nullptr);
    EXPECT_EQ(b.bus.wr[0xfd], b.ram + 0xfd00);
    EXPECT_EQ(b.bus.wr[0xfe], nullptr);
    EXPECT_EQ(b.bus.wr[0x00], nullptr);
    EXPECT_EQ(b.bus.wr[0x01], b.ram + 0x100);
}

TEST(Z80Bus, ResetKeepsTheDeviceSideAndGeneralRegisters) {
    Board b;
    Cpu& c = b.cpu;
    c.cycles = 1234;
    z80_set_bc(&c, 0x1122);
    z80_set_hl(&c, 0x3344);
    c.de_ = 0x5566;
    c.irq_vector = 0xff;
    c.irq_level = 1;
    c.nmi_line = 1;
    c.irq_hold = 1;
    c.nmi_pending = 1;
    c.im = 2;
    c.r = 0x85;
    c.iff1 = c.iff2 = c.halted = c.ei_shadow = 1;
    c.pc = 0x1234;
    c.reset();
    EXPECT_EQ(c.cycles, 1234u);
    EXPECT_EQ(z80_bc(&c), 0x1122);
    EXPECT_EQ(z80_hl(&c), 0x3344);
    EXPECT_EQ(c.de_, 0x5566);
    EXPECT_EQ(c.irq_vector, 0xff);
    EXPECT_EQ(c.irq_level, 1);
    EXPECT_EQ(c.nmi_line, 1);
    EXPECT_EQ(c.irq_hold, 0);
    EXPECT_EQ(c.nmi_pending, 0);
    EXPECT_EQ(c.im, 0);
    EXPECT_EQ(c.r, 0);
    EXPECT_EQ(c.iff1 | c.iff2 | c.halted | c.ei_shadow, 0);
    EXPECT_EQ(c.pc, 0);
    EXPECT_EQ(c.sp, 0xffff);
    EXPECT_EQ(z80_af(&c), 0xffff);
    EXPECT_EQ(z80_ix(&c), 0xffff);
    EXPECT_EQ(z80_iy(&c), 0xffff);
}

TEST(Z80Interrupts, EiDefersALevelInterruptByOneInstruction) {
    Board b;
    b.load(0x0000, {0xfb, 0x00, 0x00});  // EI; NOP; NOP
    b.cpu.im = 1;
    b.cpu.irq_level = 1;
    EXPECT_EQ(b.cpu.step(), 4);  // EI
    EXPECT_EQ(b.cpu.ei_shadow, 1);
    EXPECT_EQ(b.cpu.step(), 4);  // the NOP still runs
    EXPECT_EQ(b.cpu.pc, 0x0002);
    EXPECT_EQ(b.cpu.step(), 13);  // then the interrupt
    EXPECT_EQ(b.cpu.pc, 0x0038);
    EXPECT_EQ(b.cpu.wz, 0x0038);
    EXPECT_EQ(b.ram[0x7ffe], 0x02);
    EXPECT_EQ(b.ram[0x7fff], 0x00);
    EXPECT_EQ(b.cpu.irq_level, 1);  // a level stays until the device drops it
    EXPECT_EQ(b.cpu.iff1 | b.cpu.iff2, 0);
}

TEST(Z80Interrupts, NmiIgnoresTheEiShadowAndRetnRestoresTheEnable) {
    Board b;
    b.load(0x0000, {0xfb, 0x00});
    b.load(0x0066, {0xed, 0x45});  // RETN
    EXPECT_EQ(b.cpu.step(), 4);
    b.cpu.nmi_pending = 1;
    const uint8_t r = b.cpu.r;
    EXPECT_EQ(b.cpu.step(), 11);
    EXPECT_EQ(b.cpu.pc, 0x0066);
    EXPECT_EQ(b.cpu.wz, 0x0066);
    EXPECT_EQ(b.cpu.nmi_pending, 0);
    EXPECT_EQ(b.cpu.iff1, 0);
    EXPECT_EQ(b.cpu.iff2, 1);
    EXPECT_EQ(b.cpu.r, r + 1);
    EXPECT_EQ(b.cpu.step(), 14);
    EXPECT_EQ(b.cpu.pc, 0x0001);
    EXPECT_EQ(b.cpu.iff1, 1);
}

TEST(Z80Interrupts, HaltThenMode2) {
    Board b;
    b.load(0x0000, {0xfb, 0x76, 0x00});  // EI; HALT
    b.load(0x12fe, {0x34, 0x56});        // vector table entry
    b.cpu.im = 2;
    b.cpu.i = 0x12;
    b.cpu.irq_vector = 0xfe;
    b.cpu.step();
    EXPECT_EQ(b.cpu.step(), 4);
    EXPECT_EQ(b.cpu.halted, 1);
    EXPECT_EQ(b.cpu.pc, 0x0002);
    const uint8_t r = b.cpu.r;
    const uint64_t cycles = b.cpu.cycles;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.cpu.step(), 4);
    EXPECT_EQ(b.cpu.pc, 0x0002);
    EXPECT_EQ(b.cpu.r, r + 3);
    EXPECT_EQ(b.cpu.cycles, cycles + 12);

    b.cpu.irq_hold = 1;
    EXPECT_EQ(b.cpu.step(), 19);
    EXPECT_EQ(b.cpu.halted, 0);
    EXPECT_EQ(b.cpu.irq_hold, 0);
    EXPECT_EQ(b.cpu.pc, 0x5634);
    EXPECT_EQ(b.cpu.wz, 0x5634);
    EXPECT_EQ(b.cpu.r, r + 4);
    EXPECT_EQ(b.ram[0x7ffe], 0x02);  // the address after HALT
    EXPECT_EQ(b.ram[0x7fff], 0x00);
}

TEST(Z80Interrupts, NmiWinsOverAHeldRequestAndWakesHalt) {
    Board b;
    b.load(0x0000, {0x76});        // HALT
    b.load(0x0066, {0xed, 0x45});  // RETN
    b.cpu.im = 1;
    b.cpu.iff1 = b.cpu.iff2 = 1;
    EXPECT_EQ(b.cpu.step(), 4);
    ASSERT_EQ(b.cpu.halted, 1);
    b.cpu.irq_hold = 1;
    b.cpu.nmi_pending = 1;
    EXPECT_EQ(b.cpu.step(), 11);
    EXPECT_EQ(b.cpu.pc, 0x0066);
    EXPECT_EQ(b.cpu.halted, 0);
    EXPECT_EQ(b.cpu.irq_hold, 1);  // still waiting
    EXPECT_EQ(b.ram[0x7ffe], 0x01);  // the address after HALT
    EXPECT_EQ(b.cpu.step(), 14);
    EXPECT_EQ(b.cpu.pc, 0x0001);
    EXPECT_EQ(b.cpu.step(), 13);  // the held request once RETN re-enables
    EXPECT_EQ(b.cpu.pc, 0x0038);
    EXPECT_EQ(b.cpu.irq_hold, 0);
}

TEST(Z80Interrupts, Mode0TakesTheRstTargetFromTheDeviceByte) {
    struct Case {
        uint8_t im, vector;
        uint16_t pc;
        int cycles;
    };
    for (const Case& k : {Case{0, 0xff, 0x0038, 13}, Case{0, 0xd7, 0x0010, 13}, Case{1, 0x00, 0x0038, 13}}) {
        Board b;
        b.cpu.im = k.im;
        b.cpu.irq_vector = k.vector;
        b.cpu.iff1 = b.cpu.iff2 = 1;
        b.cpu.irq_hold = 1;
        EXPECT_EQ(b.cpu.step(), k.cycles);
        EXPECT_EQ(b.cpu.pc, k.pc);
        EXPECT_EQ(b.cpu.cycles, static_cast<uint64_t>(k.cycles));
    }
}

TEST(Z80Interrupts, DisabledOrHeldInResetNothingIsTaken) {
    Board b;
    b.cpu.irq_level = 1;  // IFF1 clear
    EXPECT_EQ(b.cpu.step(), 4);
    EXPECT_EQ(b.cpu.pc, 1);

    b.cpu.reset_line = 1;
    b.cpu.nmi_pending = 1;
    const uint8_t r = b.cpu.r;
    EXPECT_EQ(b.cpu.step(), 4);
    EXPECT_EQ(b.cpu.pc, 1);
    EXPECT_EQ(b.cpu.r, r);
    EXPECT_EQ(b.cpu.nmi_pending, 1);
}

TEST(Z80Interrupts, PushThroughTheWriteCallbackCountsInEpoch) {
    Board b;
    b.bus.map_write(0x7f00, 0x100, nullptr);
    const uint32_t epoch = b.bus.epoch;
    b.cpu.nmi_pending = 1;
    b.cpu.step();
    EXPECT_EQ(b.bus.epoch, epoch + 2);
    EXPECT_EQ(b.callback_writes, (std::vector<uint16_t>{0x7fff, 0x7ffe}));
}

TEST(Z80Timing, BlockCopyRepeatsOneItemPerStep) {
    Board b;
    b.load(0x0100, {0xed, 0xb0});  // LDIR
    b.cpu.pc = 0x0100;
    z80_set_hl(&b.cpu, 0x2000);
    z80_set_de(&b.cpu, 0x3000);
    b.ram[0x2000] = 0xaa;
    b.ram[0x2001] = 0xbb;
    z80_set_bc(&b.cpu, 2);
    EXPECT_EQ(b.cpu.step(), 21);
    EXPECT_EQ(b.cpu.pc, 0x0100);
    EXPECT_EQ(b.cpu.wz, 0x0101);
    EXPECT_NE(b.cpu.f & Z80_PF, 0);
    EXPECT_EQ(b.cpu.step(), 16);
    EXPECT_EQ(b.cpu.pc, 0x0102);
    EXPECT_EQ(b.cpu.f & Z80_PF, 0);
    EXPECT_EQ(z80_bc(&b.cpu), 0);
    EXPECT_EQ(b.ram[0x3000], 0xaa);
    EXPECT_EQ(b.ram[0x3001], 0xbb);
}

TEST(Z80Timing, InterruptIsTakenBetweenRepetitions) {
    Board b;
    b.load(0x0100, {0xed, 0xb0});
    b.cpu.pc = 0x0100;
    z80_set_bc(&b.cpu, 3);
    b.cpu.im = 1;
    b.cpu.iff1 = 1;
    EXPECT_EQ(b.cpu.step(), 21);
    b.cpu.irq_hold = 1;
    EXPECT_EQ(b.cpu.step(), 13);
    EXPECT_EQ(b.ram[0x7ffe], 0x00);  // returns to the ED byte
    EXPECT_EQ(b.ram[0x7fff], 0x01);
}

TEST(Z80Timing, PrefixesAndRefresh) {
    struct Case {
        std::initializer_list<uint8_t> code;
        int cycles;
        int r;
    };
    const Case cases[] = {
        {{0xdd, 0xdd, 0x21, 0x34, 0x12}, 18, 3},  // DD DD LD IX,nn
        {{0xfd, 0xdd, 0x21, 0x34, 0x12}, 18, 3},  // the last prefix wins
        {{0xdd, 0xcb, 0x05, 0x06}, 23, 2},        // RLC (IX+5)
        {{0xdd, 0xcb, 0x05, 0x46}, 20, 2},        // BIT 0,(IX+5)
        {{0xdd, 0x36, 0x05, 0x99}, 19, 2},        // LD (IX+5),n
        {{0xdd, 0x34, 0x05}, 23, 2},              // INC (IX+5)
        {{0xdd, 0xed, 0x44}, 12, 3},              // the prefix only costs time before ED
        {{0xcb, 0x00}, 8, 2},
        {{0xed, 0x77}, 8, 2},
    };
    for (const Case& k : cases) {
        Board b;
        b.load(0x0000, k.code);
        z80_set_ix(&b.cpu, 0x4000);
        b.cpu.r = 0x7f;
        EXPECT_EQ(b.cpu.step(), k.cycles);
        EXPECT_EQ(b.cpu.r, (0x7f + k.r) & 0x7f);  // bit 7 stays clear
        EXPECT_EQ(b.cpu.pc, k.code.size());
    }
    Board b;
    b.load(0x0000, {0xfd, 0xdd, 0x21, 0x34, 0x12});
    b.cpu.step();
    EXPECT_EQ(z80_ix(&b.cpu), 0x1234);
    EXPECT_EQ(z80_iy(&b.cpu), 0xffff);
}

TEST(Z80Timing, EndlessPrefixesStillEndTheStep) {
    Board b;
    std::memset(b.ram, 0xdd, sizeof b.ram);
    EXPECT_FALSE(b.cpu.next_is_io());
    EXPECT_EQ(b.cpu.step(), 32);
    EXPECT_EQ(b.cpu.pc, 8);
    EXPECT_EQ(b.cpu.r, 8);
    // Nine prefixes then the opcode: two steps, the same time and result as one.
    b.load(0x0100, {0xdd, 0xdd, 0xdd, 0xdd, 0xfd, 0xdd, 0xdd, 0xdd, 0xfd, 0x21, 0x34, 0x12});
    b.cpu.pc = 0x0100;
    EXPECT_EQ(b.cpu.step(), 32);
    EXPECT_EQ(b.cpu.step(), 14);
    EXPECT_EQ(b.cpu.pc, 0x010c);
    EXPECT_EQ(z80_iy(&b.cpu), 0x1234);
}

TEST(Z80Timing, CallbacksSeeTheCycleCountAtTheInstructionStart) {
    Board b;
    b.load(0x0000, {0x00, 0xd3, 0x10});  // NOP; OUT (0x10),A
    b.cpu.step();
    b.cpu.step();
    EXPECT_EQ(b.cycles_at_out, (std::vector<uint64_t>{4}));
    EXPECT_EQ(b.cpu.cycles, 15u);
}

// What the sync callback does before a port access decides what runs: the
// access as it was, an instruction mapped in its place, the access read
// through the callback, or nothing (an interrupt became due). Figures
// recorded from the loop that stepped each access separately.
TEST(Z80RunWithSync, TheSyncDecidesWhatRunsAtThePortAccess) {
    enum Sync { kNothing, kRemap, kUnmap, kInterrupt };
    struct Case {
        const char* name;
        Sync sync;
        uint16_t pc;
        uint8_t a, r;
        uint64_t cycles;
        std::vector<uint64_t> outs;
    };
    const Case cases[] = {
        {"nothing", kNothing, 0x0004, 0x05, 0x0c, 108, {7, 22, 52, 67, 97}},
        {"remap", kRemap, 0x0004, 0x05, 0x0e, 102, {7, 49, 91}},
        {"unmap", kUnmap, 0x0007, 0x06, 0x04, 33, {7, 22}},
        {"interrupt", kInterrupt, 0x0005, 0x06, 0x03, 22, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        // LD A,5; OUT (0x10),A; INC A; OUT (0x11),A; JR 0
        b.load(0x0000, {0x3e, 0x05, 0xd3, 0x10, 0x3c, 0xd3, 0x11, 0x18, 0xf7});
        uint8_t other[0x100];
        std::memcpy(other, b.ram, sizeof other);
        other[0x05] = 0x3c;  // INC A twice where the second OUT was
        other[0x06] = 0x3c;
        b.on_sync = [&](int count) {
            if (count != 2) return;
            if (c.sync == kRemap) b.bus.map_read(0x0000, 0x100, other);
            if (c.sync == kUnmap) b.bus.map_read(0x0000, 0x100, nullptr);
            if (c.sync == kInterrupt) b.cpu.irq_level = 1;
        };
        b.cpu.iff1 = b.cpu.iff2 = 1;
        b.cpu.im = 1;
        b.cpu.run_with_sync(100);
        EXPECT_EQ(b.cpu.pc, c.pc);
        EXPECT_EQ(b.cpu.a, c.a);
        EXPECT_EQ(b.cpu.r, c.r);
        EXPECT_EQ(b.cpu.cycles, c.cycles);
        EXPECT_EQ(b.cycles_at_out, c.outs);
    }
}

// A halted processor reaches the target in the state its halted steps one
// by one would leave: the clock, the refresh count (wrapping in 7 bits) and
// the EI shadow; a request it can take still wakes it at once.
TEST(Z80RunWithSync, HaltedStepsRunAsOneByOne) {
    struct Case {
        const char* name;
        uint8_t r, iff1, ei_shadow, irq_level, nmi_pending;
        uint64_t target;
    };
    const Case cases[] = {
        {"plain", 0x10, 0, 0, 0, 0, 1000},
        {"refresh wraps, bit 7 kept", 0xfe, 0, 0, 0, 0, 2003},
        {"a request with interrupts off", 0x00, 0, 1, 1, 0, 517},
        {"a request taken after the shadow", 0x05, 1, 1, 1, 0, 400},
        {"an nmi", 0x05, 0, 0, 0, 1, 400},
    };
    for (const Case& c : cases) {
        for (const bool sync : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (sync ? " run_with_sync" : " run_until"));
            Board a, b;
            for (Board* x : {&a, &b}) {
                x->load(0x0000, {0x76});  // HALT
                x->load(0x0038, {0x3c, 0x18, 0xfd});  // INC A; JR $-1
                x->load(0x0066, {0x04, 0x18, 0xfd});  // INC B; JR $-1
                x->cpu.im = 1;
                x->cpu.step();
                ASSERT_EQ(x->cpu.halted, 1);
                x->cpu.r = c.r;
                x->cpu.iff1 = x->cpu.iff2 = c.iff1;
                x->cpu.ei_shadow = c.ei_shadow;
                x->cpu.irq_level = c.irq_level;
                x->cpu.nmi_pending = c.nmi_pending;
            }
            if (sync) a.cpu.run_with_sync(c.target);
            else a.cpu.run_until(c.target);
            while (b.cpu.cycles < c.target && !b.cpu.next_is_io()) b.cpu.step();
            EXPECT_EQ(a.cpu.cycles, b.cpu.cycles);
            EXPECT_EQ(a.cpu.r, b.cpu.r);
            EXPECT_EQ(a.cpu.pc, b.cpu.pc);
            EXPECT_EQ(a.cpu.a, b.cpu.a);
            EXPECT_EQ(a.cpu.b, b.cpu.b);
            EXPECT_EQ(a.cpu.halted, b.cpu.halted);
            EXPECT_EQ(a.cpu.ei_shadow, b.cpu.ei_shadow);
            EXPECT_EQ(a.cpu.sp, b.cpu.sp);
        }
    }
}

TEST(Z80NextIsIo, DecidesFromTheInstructionBytes) {
    struct Case {
        std::initializer_list<uint8_t> code;
        bool io;
    };
    const Case cases[] = {
        {{0x00}, false},
        {{0xdb, 0x10}, true},              // IN A,(n)
        {{0xd3, 0x10}, true},              // OUT (n),A
        {{0xdd, 0xfd, 0xd3, 0x10}, true},  // through prefixes
        {{0xed, 0x78}, true},              // IN A,(C)
        {{0xed, 0x71}, true},              // OUT (C),0
        {{0xed, 0xb2}, true},              // INIR
        {{0xed, 0xab}, true},              // OUTD
        {{0xed, 0xb0}, false},             // LDIR
        {{0xed, 0x44}, false},
        {{0xcb, 0x40}, false},
    };
    for (const Case& k : cases) {
        Board b;
        b.load(0x0200, k.code);
        b.cpu.pc = 0x0200;
        EXPECT_EQ(b.cpu.next_is_io(), k.io) << int(*k.code.begin());
    }
}

TEST(Z80NextIsIo, UnmappedInstructionPagesAndIdleStates) {
    Board b;
    b.bus.map_read(0x8000, 0x100, nullptr);
    b.cpu.pc = 0x8000;  // a NOP, but read through the callback
    EXPECT_TRUE(b.cpu.next_is_io());
    b.load(0x7fff, {0xdd});
    b.cpu.pc = 0x7fff;  // a prefix here, the opcode after it on the unmapped page
    EXPECT_TRUE(b.cpu.next_is_io());
    b.load(0x7fff, {0xed});
    b.cpu.pc = 0x7fff;  // ED here, its second byte on the unmapped page
    EXPECT_TRUE(b.cpu.next_is_io());
    b.load(0x0000, {0xd3, 0x00});
    b.cpu.pc = 0;
    b.cpu.halted = 1;
    EXPECT_FALSE(b.cpu.next_is_io());
    b.cpu.halted = 0;
    b.cpu.reset_line = 1;
    EXPECT_FALSE(b.cpu.next_is_io());
    b.cpu.reset_line = 0;
    EXPECT_TRUE(b.cpu.next_is_io());
}

TEST(Z80Epoch, CountsCallbackWritesOnly) {
    Board b;
    b.bus.map_write(0x9000, 0x100, nullptr);
    b.load(0x0000, {0x32, 0x00, 0x90,   // LD (0x9000),A
                    0x32, 0x00, 0x50,   // LD (0x5000),A
                    0xd3, 0x00});       // OUT (0),A
    const uint32_t epoch = b.bus.epoch;
    b.cpu.step();
    EXPECT_EQ(b.bus.epoch, epoch + 1);
    b.cpu.step();
    b.cpu.step();
    EXPECT_EQ(b.bus.epoch, epoch + 1);
}

TEST(Z80Execute, GroupEntriesReturnCountsWithoutPrefixCosts) {
    Board b;
    b.load(0x0000, {0x05, 0x06});  // displacement, then the CB opcode
    z80_set_iy(&b.cpu, 0x4000);
    EXPECT_EQ(b.cpu.exec_index_cb(2), 19);  // RLC (IY+5)
    EXPECT_EQ(b.cpu.wz, 0x4005);
    EXPECT_EQ(b.cpu.exec_main(0x09, 2), 11);  // ADD IY,BC
    EXPECT_EQ(b.cpu.exec_cb(0x46), 12);       // BIT 0,(HL)
    EXPECT_EQ(b.cpu.exec_ed(0x57), 9);        // LD A,I
}

}  // namespace
}  // namespace korvane::z80
