// The semantics text builds under the project's libtcc with the recompiler's
// options, and code compiled there agrees with the interpreter's build.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cpu/z80_sem.h"
#include "recomp/z80_sem_text.h"
#include "sem_tcc.h"

namespace korvane::recomp {
namespace {

// Calls every operation of the header; compiled by libtcc from its text and
// here by the C++ compiler.
#define KORVANE_SEM_PROBE(name)                                                  \
    int name(z80_regs* c) {                                                      \
        unsigned sum = 0;                                                        \
        int i;                                                                   \
        for (i = 0; i < 8; ++i) {                                                \
            z80_alu(c, i, (uint8_t)(0x35 * i + c->b));                           \
            sum = sum * 31u + c->a + c->f;                                       \
            c->b = z80_rot(c, i, (uint8_t)(c->b + 0x5b));                        \
            sum = sum * 31u + c->b + c->f + (unsigned)z80_cond(c, i);            \
            z80_bit(c, i, c->d, c->e);                                           \
            sum = sum * 31u + c->f;                                              \
        }                                                                        \
        c->a = z80_inc8(c, c->a);                                                \
        c->a = z80_dec8(c, (uint8_t)(c->a ^ 0x80));                              \
        z80_set_hl(c, z80_add16(c, z80_hl(c), 0x7fff));                          \
        z80_set_hl(c, z80_adc16(c, z80_hl(c), z80_bc(c)));                       \
        z80_set_hl(c, z80_sbc16(c, z80_hl(c), 0x8001));                          \
        sum = sum * 31u + z80_hl(c) + c->f + c->wz;                              \
        z80_rlca(c); z80_rrca(c); z80_rla(c); z80_rra(c);                        \
        z80_daa(c); z80_cpl(c); z80_neg(c); z80_scf(c); z80_ccf(c);              \
        sum = sum * 31u + z80_af(c);                                             \
        z80_in_flags(c, z80_in8(c, 0x1234));                                     \
        z80_out8(c, 0x1234, c->a);                                               \
        z80_block_io_flags(c, 0x81, 0x123);                                      \
        sum = sum * 31u + c->f;                                                  \
        z80_set_de(c, 0x4000); z80_set_hl(c, 0x3000); z80_set_bc(c, 3);          \
        sum += (unsigned)z80_ldx(c, 1);                                          \
        sum += (unsigned)z80_cpx(c, -1);                                         \
        z80_rrd(c); z80_rld(c);                                                  \
        z80_ld_a_ir(c, c->r);                                                    \
        sum = sum * 31u + z80_af(c) + z80_bc(c) + z80_de(c) + z80_hl(c) + c->wz; \
        z80_wr16(c, c->sp, 0xbeef);                                              \
        z80_set_ix(c, z80_ex_sp(c, z80_ix(c)));                                  \
        z80_push16(c, z80_iy(c));                                                \
        z80_set_iy(c, z80_pop16(c));                                             \
        z80_set_af(c, z80_rd16(c, 0xffff));                                      \
        z80_wr8(c, 0x4321, c->a);                                                \
        z80_inc_r(c, 0x85);                                                      \
        c->cycles += 0x100000000ull;                                             \
        return (int)(sum * 31u + z80_ix(c) + z80_iy(c) + z80_af(c) + c->r +      \
                     z80_rd8(c, 0x4321) + z80_sz[c->a] + z80_szp[c->f]);         \
    }

// Two levels are needed because # turns its argument into text unexpanded. The outer macro expands
// KORVANE_SEM_PROBE first; with one level the string would be the macro call itself, not the
// function's body.
#define KORVANE_TEXT(x) KORVANE_TEXT_(x)
#define KORVANE_TEXT_(x) #x

// The same body as probe_here under another name, held as C text. It must therefore stay valid
// both as C for libtcc and as C++ here.
const char kProbe[] = KORVANE_TEXT(KORVANE_SEM_PROBE(probe));

KORVANE_SEM_PROBE(probe_here)

struct Host {
    uint8_t ram[0x10000] = {};
    z80_bus bus{};
    z80_regs regs{};
    // Port traffic as text, in order; reading port 0x1234 adds "in 4660;". One string comparison
    // then covers the order, the port numbers and the values written.
    std::string ports;

    Host() {
        bus.ctx = this;
        // The callbacks capture nothing so that they convert to plain function pointers; they find
        // their Host through ctx.
        bus.read = [](void* ctx, uint16_t addr) -> uint8_t { return static_cast<Host*>(ctx)->ram[addr]; };
        bus.write = [](void* ctx, uint16_t addr, uint8_t v) { static_cast<Host*>(ctx)->ram[addr] = v; };
        bus.in = [](void* ctx, uint16_t port) -> uint8_t {
            static_cast<Host*>(ctx)->ports += "in " + std::to_string(port) + ";";
            return 0x9c;
        };
        bus.out = [](void* ctx, uint16_t port, uint8_t v) {
            static_cast<Host*>(ctx)->ports += "out " + std::to_string(port) + "=" + std::to_string(v) + ";";
        };
        // One pointer per 256-byte page, so page 0x43 begins at ram + 0x4300.
        for (int p = 0; p < 256; ++p) bus.rd[p] = ram + p * 256;
        // Only 0x0000 to 0x3FFF gets direct write pointers, so the probe uses both write paths:
        // its store to 0x4321 falls on page 0x43 and goes through the callback.
        for (int p = 0; p < 0x40; ++p) bus.wr[p] = ram + p * 256;  // the rest through the callback
        // The high byte is added because i * 7 alone repeats every 256 bytes, which would hide an
        // access to the wrong page. Address 0x0102 holds 0x0F: 258 * 7 is 0x70E, plus 1, cut to
        // eight bits.
        for (int i = 0; i < 0x10000; ++i) ram[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        regs.bus = &bus;
        regs.a = 0x01;
        regs.b = 0x23;
        regs.d = 0x5a;
        regs.e = 0x28;
        regs.sp = 0x8000;
        regs.iff2 = 1;
        z80_set_hl(&regs, 0x0001);
        z80_set_ix(&regs, 0x1111);
        z80_set_iy(&regs, 0x2222);
    }
};

TEST(Z80SemTcc, CompilesWithTheRecompilerOptionsAndAgrees) {
    // The header text comes first because the probe calls the functions it defines.
    const std::string source = std::string(z80_sem_source()) + "\n" + kProbe + "\n";
    test::SemTcc tcc;
    void* found = nullptr;
    // A fatal assertion inside a helper only returns from that helper. The wrapper ends this test
    // too, before a null probe could be called.
    ASSERT_NO_FATAL_FAILURE(
        test::compile_sem(tcc, source, {{"z80_sz", z80_sz}, {"z80_szp", z80_szp}}, "probe", &found));
    // The cast must match the signature written in KORVANE_SEM_PROBE, since nothing checks it at
    // compile time or at run time.
    auto probe = reinterpret_cast<int (*)(z80_regs*)>(found);

    // Each build gets its own Host because the probe changes registers, memory and the port log.
    auto compiled = std::make_unique<Host>();
    auto here = std::make_unique<Host>();
    // The result folds in the flags and registers after many of the steps, so a difference that
    // later operations overwrite can still show up here.
    EXPECT_EQ(probe(&compiled->regs), probe_here(&here->regs));
    // Two counters that both stayed at zero would pass the equality below, so one is first
    // required to have moved.
    EXPECT_GT(compiled->bus.epoch, 0u);
    EXPECT_EQ(compiled->bus.epoch, here->bus.epoch);
    // The probe adds 2^32 to the counter, which an addition cut to 32 bits would lose altogether.
    EXPECT_EQ(compiled->regs.cycles, here->regs.cycles);
    EXPECT_EQ(compiled->regs.wz, here->regs.wz);
    EXPECT_EQ(compiled->regs.sp, here->regs.sp);
    EXPECT_EQ(z80_af(&compiled->regs), z80_af(&here->regs));
    EXPECT_EQ(compiled->ports, here->ports);
    // The explicit length makes the strings cover all 64 KiB; without it they would end at the
    // first zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(compiled->ram), sizeof compiled->ram),
              std::string(reinterpret_cast<char*>(here->ram), sizeof here->ram));
}

}  // namespace
}  // namespace korvane::recomp
