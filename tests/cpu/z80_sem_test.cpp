// The semantics header: bus rules, flag rules at their edges, and the same
// results from the C99 build of the header as from the C++ one.
#include <gtest/gtest.h>

#include "cpu/z80_sem.h"

extern "C" {
// C linkage keeps these names unmangled so they link to the C object. The linker doesn't compare
// parameter types, so a changed signature must be changed by hand on both sides.
void z80_sem_c99_alu(z80_regs* c, int op, uint8_t v);
uint8_t z80_sem_c99_rot(z80_regs* c, int op, uint8_t v);
void z80_sem_c99_daa(z80_regs* c);
uint16_t z80_sem_c99_adc16(z80_regs* c, uint16_t a, uint16_t b);
uint16_t z80_sem_c99_sbc16(z80_regs* c, uint16_t a, uint16_t b);
}

namespace {

// The page tables start out null, which sends each access to the callbacks until a test maps a
// page. The bus and registers hold pointers into this object, so a copy would still refer to the
// original.
struct Fixture {
    uint8_t ram[0x10000] = {};
    z80_bus bus{};
    z80_regs regs{};
    int callback_writes = 0;

    Fixture() {
        bus.ctx = this;
        bus.read = [](void* ctx, uint16_t addr) -> uint8_t { return static_cast<Fixture*>(ctx)->ram[addr]; };
        // Drops the value and counts the call, so ram changes only through a mapped write page.
        bus.write = [](void* ctx, uint16_t, uint8_t) { ++static_cast<Fixture*>(ctx)->callback_writes; };
        bus.in = [](void*, uint16_t) -> uint8_t { return 0; };
        bus.out = [](void*, uint16_t, uint8_t) {};
        regs.bus = &bus;
    }
};

TEST(Z80Sem, CallbackWritesCountInEpochPagesAndPortsDoNot) {
    Fixture t;
    // The table is indexed by the address's high byte and holds the page's start: 0x1234 uses
    // entry 0x12, then offset 0x34.
    t.bus.wr[0x12] = t.ram + 0x1200;
    z80_wr8(&t.regs, 0x1234, 0x56);
    EXPECT_EQ(t.ram[0x1234], 0x56);
    EXPECT_EQ(t.bus.epoch, 0u);
    z80_out8(&t.regs, 0x1234, 0x56);
    EXPECT_EQ(t.bus.epoch, 0u);
    z80_wr8(&t.regs, 0x3456, 0x78);  // the callback ignores it; it still counts
    EXPECT_EQ(t.bus.epoch, 1u);
    EXPECT_EQ(t.callback_writes, 1);
}

TEST(Z80Sem, WordAccessWrapsAtTheTop) {
    Fixture t;
    t.ram[0xffff] = 0x34;
    t.ram[0x0000] = 0x12;
    t.bus.rd[0x00] = t.ram;  // one page by pointer, the other by callback
    EXPECT_EQ(z80_rd16(&t.regs, 0xffff), 0x1234);
}

TEST(Z80Sem, PushWritesHighByteFirstAndPopReadsItBack) {
    Fixture t;
    // Every page is mapped for writing because the write callback would lose the pushed bytes.
    for (int p = 0; p < 256; ++p) {
        t.bus.rd[p] = t.ram + p * 256;
        t.bus.wr[p] = t.ram + p * 256;
    }
    // Pushing from 1 crosses the wrap: 0xbe lands at 0x0000, then SP wraps and 0xef lands at
    // 0xffff.
    t.regs.sp = 0x0001;
    z80_push16(&t.regs, 0xbeef);
    EXPECT_EQ(t.regs.sp, 0xffff);
    EXPECT_EQ(t.ram[0x0000], 0xbe);
    EXPECT_EQ(t.ram[0xffff], 0xef);
    EXPECT_EQ(z80_pop16(&t.regs), 0xbeef);
    EXPECT_EQ(t.regs.sp, 0x0001);
}

TEST(Z80Sem, RefreshKeepsBit7) {
    z80_regs c{};
    // Only the low seven bits count: 0x7f + 1 wraps to 0 while bit 7 stays set. Below, 0x7e + 2
    // wraps the same way with bit 7 clear.
    c.r = 0xff;
    z80_inc_r(&c, 1);
    EXPECT_EQ(c.r, 0x80);
    c.r = 0x7e;
    z80_inc_r(&c, 2);
    EXPECT_EQ(c.r, 0x00);
}

TEST(Z80Sem, CompareTakesXYFromTheOperand) {
    z80_regs c{};
    // 0x30 - 0x28 = 0x08 has bit 3 but not bit 5, so seeing both flags rules out the result as
    // their source.
    c.a = 0x30;
    z80_cp8(&c, 0x28);
    EXPECT_EQ(c.f & (Z80_XF | Z80_YF), Z80_XF | Z80_YF);
    EXPECT_EQ(c.a, 0x30);
    EXPECT_NE(c.f & Z80_NF, 0);
}

TEST(Z80Sem, Bit7SetsSignOnlyWhenTheBitIsSet) {
    z80_regs c{};
    // Carry is set beforehand to show that each bit test leaves it alone.
    c.f = Z80_CF;
    z80_bit(&c, 7, 0x80, 0x00);
    EXPECT_EQ(c.f, Z80_SF | Z80_HF | Z80_CF);
    z80_bit(&c, 7, 0x7f, 0x28);
    EXPECT_EQ(c.f, Z80_ZF | Z80_PF | Z80_HF | Z80_CF | Z80_XF | Z80_YF);
    // The tested value has bit 3 set, yet X stays clear, because X and Y come from the last
    // argument.
    z80_bit(&c, 3, 0x08, 0x00);
    EXPECT_EQ(c.f, Z80_HF | Z80_CF);
}

TEST(Z80Sem, DaaAfterSubtraction) {
    struct Case {
        uint8_t a, f, a_out;
        bool h_out;
    };
    // In the last row both digits need adjusting, as 0x9a is above 0x99 and its low nibble above
    // 9: 0x9a - 0x66 = 0x34.
    const Case cases[] = {
        {0x0c, Z80_NF | Z80_HF, 0x06, false},  // low nibble 6 or more: H clears
        {0x06, Z80_NF | Z80_HF, 0x00, false},
        {0x15, Z80_NF | Z80_HF, 0x0f, true},  // below 6: H stays
        {0x9a, Z80_NF, 0x34, false},
    };
    for (const Case& k : cases) {
        z80_regs c{};
        c.a = k.a;
        c.f = k.f;
        z80_daa(&c);
        EXPECT_EQ(c.a, k.a_out) << int(k.a);
        EXPECT_EQ((c.f & Z80_HF) != 0, k.h_out) << int(k.a);
        EXPECT_NE(c.f & Z80_NF, 0);
    }
}

TEST(Z80Sem, FlagTables) {
    for (int v = 0; v < 256; ++v) {
        const int sz = (v & 0xa8) | (v == 0 ? 0x40 : 0);
        EXPECT_EQ(z80_sz[v], sz) << v;
        // The builtin returns 1 for an odd number of set bits, while the flag marks even parity,
        // so entry 0 is 0x44.
        EXPECT_EQ(z80_szp[v], sz | (__builtin_parity(v) ? 0 : 0x04)) << v;
    }
}

TEST(Z80Sem, C99BuildAgreesWithCxxBuild) {
    for (int op = 0; op < 8; ++op) {
        for (int a = 0; a < 256; ++a) {
            for (int v = 0; v < 256; ++v) {
                for (uint8_t f : {uint8_t{0}, uint8_t{0xff}}) {
                    z80_regs x{}, y{};
                    x.a = y.a = static_cast<uint8_t>(a);
                    x.f = y.f = f;
                    z80_alu(&x, op, static_cast<uint8_t>(v));
                    z80_sem_c99_alu(&y, op, static_cast<uint8_t>(v));
                    ASSERT_EQ(x.a, y.a);
                    ASSERT_EQ(x.f, y.f);
                    // Rotates with the flags the ALU step left, so carry in varies with the
                    // operands; both sides were just shown equal.
                    ASSERT_EQ(z80_rot(&x, op, static_cast<uint8_t>(v)), z80_sem_c99_rot(&y, op, static_cast<uint8_t>(v)));
                    ASSERT_EQ(x.f, y.f);
                }
            }
        }
    }
    for (int a = 0; a < 256; ++a) {
        for (int f = 0; f < 256; ++f) {
            z80_regs x{}, y{};
            x.a = y.a = static_cast<uint8_t>(a);
            x.f = y.f = static_cast<uint8_t>(f);
            z80_daa(&x);
            z80_sem_c99_daa(&y);
            ASSERT_EQ(x.a, y.a);
            ASSERT_EQ(x.f, y.f);
        }
    }
    // All 2^32 pairs would take too long. The odd strides vary the low bits too, giving 272 by 136
    // pairs.
    for (uint32_t a = 0; a < 0x10000; a += 0x0f1) {
        for (uint32_t b = 0; b < 0x10000; b += 0x1e3) {
            z80_regs x{}, y{};
            // The stride of a is odd, so carry in alternates from one outer pass to the next.
            x.f = y.f = static_cast<uint8_t>(a & 1);
            ASSERT_EQ(z80_adc16(&x, uint16_t(a), uint16_t(b)), z80_sem_c99_adc16(&y, uint16_t(a), uint16_t(b)));
            ASSERT_EQ(x.f, y.f);
            // Takes its carry in from the addition above.
            ASSERT_EQ(z80_sbc16(&x, uint16_t(a), uint16_t(b)), z80_sem_c99_sbc16(&y, uint16_t(a), uint16_t(b)));
            ASSERT_EQ(x.f, y.f);
            ASSERT_EQ(x.wz, y.wz);
        }
    }
}

}  // namespace
