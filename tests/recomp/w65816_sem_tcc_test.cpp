// The 65C816 semantics text builds under the project's libtcc with the
// recompiler's options, and code compiled there agrees with the C++ build.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cpu/w65816_sem.h"
#include "recomp/w65816_sem_text.h"
#include "sem_tcc.h"

namespace korvane::recomp {
namespace {

// Calls every operation of the header in every width and mode; compiled by
// libtcc from its text and here by the C++ compiler.
#define KORVANE_SEM_PROBE(name)                                                          \
    int name(w65816_regs* r) {                                                           \
        static const w65_rmw_op ops[8] = {w65_asl, w65_lsr, w65_rol, w65_ror,            \
                                          w65_inc, w65_dec, w65_tsb, w65_trb};           \
        unsigned sum = 0;                                                                \
        int i, wide;                                                                     \
        uint32_t ea;                                                                     \
        for (i = 0; i < 32; ++i) {                                                       \
            r->e = (uint8_t)(i & 1);                                                     \
            r->p = (uint8_t)(i * 0x1d + r->a);                                           \
            r->d = (uint16_t)(i & 2 ? 0xff00 : r->d + 0x1234);                           \
            w65_fix_mode(r);                                                             \
            wide = !w65_m8(r);                                                           \
            ea = w65_am_dp(r);                                                           \
            w65_adc(r, w65_read_w(r, ea, wide));                                         \
            ea = w65_am_dpx(r);                                                          \
            w65_sbc(r, w65_read_w(r, ea, wide));                                         \
            ea = w65_am_dpy(r);                                                          \
            w65_ora(r, w65_read_w(r, ea, wide));                                         \
            w65_and(r, w65_read_w(r, w65_am_dpind(r), wide));                            \
            w65_eor(r, w65_read_w(r, w65_am_dpxind(r), wide));                           \
            w65_lda(r, w65_read_w(r, w65_am_dpindy(r, i & 4), wide));                    \
            w65_compare(r, r->x, w65_read_w(r, w65_am_dplong(r), 1), !w65_x8(r));        \
            w65_bit(r, w65_read_w(r, w65_am_dplongy(r), wide), i & 8);                   \
            sum = sum * 31u + r->a + r->p;                                               \
            w65_rmw(r, w65_am_abs(r), ops[i & 7]);                                       \
            w65_rmw(r, w65_am_absi(r, r->x, 0), ops[(i + 1) & 7]);                       \
            w65_rmw(r, w65_am_absi(r, r->y, 1), ops[(i + 2) & 7]);                       \
            w65_rmw(r, w65_am_long(r), ops[(i + 3) & 7]);                                \
            w65_rmw(r, w65_am_longx(r), ops[(i + 4) & 7]);                               \
            w65_rmw(r, w65_am_sr(r), ops[(i + 5) & 7]);                                  \
            ea = w65_am_sriy(r);                                                         \
            w65_rmw(r, ea, ops[(i + 6) & 7]);                                            \
            w65_write_w(r, ea, w65_acc(r), wide);                                        \
            w65_write_rmw(r, w65_next(ea), r->x, wide);                                  \
            sum = sum * 31u + r->a + r->p + ea;                                          \
            w65_push16(r, r->a);                                                         \
            w65_push(r, r->p);                                                           \
            w65_push16_long(r, r->d);                                                    \
            w65_push_long(r, r->db);                                                     \
            w65_set_index(r, &r->x, w65_pull16(r));                                      \
            w65_set_index(r, &r->y, w65_pull(r));                                        \
            w65_set_acc(r, w65_pull16_long(r));                                          \
            r->db = w65_pull_long(r);                                                    \
            w65_nz(r, r->a, wide);                                                       \
            sum = sum * 31u + r->a + r->x + r->y + r->s + r->p;                          \
            w65_branch(r, i & 1);                                                        \
            w65_block_move(r, i & 2);                                                    \
            w65_dp_penalty(r);                                                           \
            w65_io(r);                                                                   \
            sum = sum * 31u + w65_dp_ptr(r, w65_dp_addr(r, (uint16_t)(i * 0x51)));       \
            sum = sum * 31u + w65_dp_long_ptr(r, w65_dp_addr(r, (uint16_t)(i * 0x33)));  \
            sum = sum * 31u + w65_fetch16(r) + w65_fetch(r);                             \
            w65_interrupt(r, (uint16_t)(0xffe4 + 2 * (i & 7)), i & 4);                   \
            w65_wr(r, W65_WRAP | (uint32_t)i, w65_rd(r, 0xff0000u + (uint32_t)i));       \
            sum = sum * 31u + r->pc + r->pb + r->db + r->a + r->x + r->y + r->s + r->p;  \
        }                                                                                \
        r->instructions += 0x100000000ull;                                               \
        return (int)sum;                                                                 \
    }

// Two steps are needed: # does not expand its argument, so this outer macro expands the probe
// first and passes the result on. With one step the text would be just the words
// KORVANE_SEM_PROBE(probe). Both are variadic because the expanded body has commas outside
// parentheses.
#define KORVANE_TEXT(...) KORVANE_TEXT_(__VA_ARGS__)
#define KORVANE_TEXT_(...) #__VA_ARGS__

// The text passes through libtcc as C while the same body is built here as C++, so the probe must
// stay within what both languages accept.
const char kProbe[] = KORVANE_TEXT(KORVANE_SEM_PROBE(probe));

// Bit 0 of i selects emulation mode and bit 1 puts the direct page at $FF00, at the top of bank 0.
// The operation index is (i + k) & 7 with a different k for each addressing form, so over 32
// rounds each form meets all eight operations: round 5 runs the decrement on the absolute address
// and test-and-set on the one indexed by X.
KORVANE_SEM_PROBE(probe_here)

// 64 KiB mirrored through the 24-bit space; every call folds into `calls`.
struct Host {
    // Stores change it, and later reads and fetches see the change, so one wrong store tends to
    // spread into everything after it.
    uint8_t ram[0x10000] = {};
    w65816_bus bus{};
    w65816_regs regs{};
    // A running hash modulo 2^64; see note().
    uint64_t calls = 0;
    uint32_t count = 0;

    // The bus keeps a pointer to this object and the registers one to the bus, so a Host must stay
    // at the address where it was built. A copy would still drive the first one's memory.
    Host() {
        bus.ctx = this;
        bus.read = [](void* ctx, uint32_t addr) -> uint8_t {
            auto* h = static_cast<Host*>(ctx);
            // The full address is recorded before it is cut to 16 bits. $7E:1234 and $00:1234 read
            // the same byte, but a wrong bank still shows in the hash.
            h->note(1, addr);
            return h->ram[addr & 0xffff];
        };
        bus.write = [](void* ctx, uint32_t addr, uint8_t v) {
            auto* h = static_cast<Host*>(ctx);
            // Address and value share 32 bits: storing $56 at $7E:1234 is noted as 0x7e123456.
            h->note(2, addr * 256 + v);
            h->ram[addr & 0xffff] = v;
        };
        // Internal cycles have no address, but noting them pins their place between the reads and
        // writes.
        bus.io = [](void* ctx) { static_cast<Host*>(ctx)->note(3, 0); };
        // The i >> 8 term makes pages differ, since i * 7 alone repeats every 256 bytes: offset
        // 0x0001 holds 7 and 0x0101 holds 8. An access to the wrong page then usually reads a
        // different value.
        for (int i = 0; i < 0x10000; ++i) ram[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        regs.bus = &bus;
        // Both sides start from these same values; the probe sets e, p and d itself at the start
        // of each round.
        regs.a = 0x1234;
        regs.x = 0x0456;
        regs.y = 0x89ab;
        regs.s = 0x01ff;
        regs.pb = 0x12;
        regs.pc = 0x8000;
        regs.db = 0x7e;
    }
    void note(uint64_t kind, uint64_t value) {
        // Multiplying the old hash before adding makes the order count: A then B gives A * 1000003
        // + B, not the same as B then A. The kind sits above the 32 bits of the value, so a read
        // and a write never add the same number.
        calls = calls * 1000003u + kind * 0x100000000ull + value;
        ++count;
    }
};

TEST(W65816SemTcc, CompilesWithTheRecompilerOptionsAndAgrees) {
    // The semantics text comes first because the probe uses its types and functions.
    const std::string source = std::string(w65816_sem_source()) + "\n" + kProbe + "\n";
    // It stays in scope to the end of the test, so whatever it owns is still there when the
    // compiled function is called.
    test::SemTcc tcc;
    void* found = nullptr;
    // A fatal failure inside a helper only leaves the helper. This check ends the test too, before
    // a null pointer could be called.
    ASSERT_NO_FATAL_FAILURE(test::compile_sem(tcc, source, {}, "probe", &found));
    auto probe = reinterpret_cast<int (*)(w65816_regs*)>(found);

    // Separate hosts, so neither run sees the other's stores. For the same reason the order in
    // which the two probes are called below does not matter.
    auto compiled = std::make_unique<Host>();
    auto here = std::make_unique<Host>();
    EXPECT_EQ(probe(&compiled->regs), probe_here(&here->regs));
    // Guards against an empty agreement, where both sides match because hardly anything ran.
    EXPECT_GT(compiled->count, 1000u);
    EXPECT_EQ(compiled->count, here->count);
    // Equal counts with different hashes mean that a kind, address, value or position differs.
    EXPECT_EQ(compiled->calls, here->calls);
    const w65816_regs& a = compiled->regs;
    const w65816_regs& b = here->regs;
    // The probe adds 2^32 at its end, so a build that handled this counter in 32 bits would lose
    // the addition and differ here.
    EXPECT_EQ(a.instructions, b.instructions);
    EXPECT_EQ(a.a, b.a);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.s, b.s);
    EXPECT_EQ(a.d, b.d);
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(a.pb, b.pb);
    EXPECT_EQ(a.db, b.db);
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(a.e, b.e);
    // The explicit length makes the comparison cover all 64 KiB; without it the string would end
    // at the first zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(compiled->ram), sizeof compiled->ram),
              std::string(reinterpret_cast<char*>(here->ram), sizeof here->ram));
}

}  // namespace
}  // namespace korvane::recomp
