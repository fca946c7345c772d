// The semantics text builds under the project's libtcc with the recompiler's
// options, and code compiled there agrees with the interpreter's build.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libtcc.h>

#include <string>

#include "cpu/z80_sem.h"
#include "recomp/z80_sem_text.h"

namespace korvane::recomp {
namespace {

const char kProbe[] = R"(
int probe(z80_regs* c) {
    z80_add8(c, 0x0f, 0);
    z80_daa(c);
    z80_wr8(c, 0x1234, c->a);
    z80_wr8(c, 0x4321, c->f);
    z80_push16(c, z80_adc16(c, z80_hl(c), 0x7fff));
    z80_bit(c, 7, z80_rd8(c, 0x1234), (uint8_t)(c->wz >> 8));
    c->cycles += 0x100000000ull;
    return z80_rot(c, 2, c->a) << 8 | c->f;
}
)";

struct Host {
    uint8_t ram[0x10000] = {};
    z80_bus bus{};
    z80_regs regs{};

    Host() {
        bus.ctx = this;
        bus.read = [](void* ctx, uint16_t addr) -> uint8_t { return static_cast<Host*>(ctx)->ram[addr]; };
        bus.write = [](void* ctx, uint16_t addr, uint8_t v) { static_cast<Host*>(ctx)->ram[addr] = v; };
        for (int p = 0; p < 256; ++p) bus.rd[p] = ram + p * 256;
        for (int p = 0; p < 0x40; ++p) bus.wr[p] = ram + p * 256;  // the rest through the callback
        regs.bus = &bus;
        regs.a = 0x01;
        regs.sp = 0x8000;
        z80_set_hl(&regs, 0x0001);
    }
};

// The same steps as kProbe, compiled here.
int probe_here(z80_regs* c) {
    z80_add8(c, 0x0f, 0);
    z80_daa(c);
    z80_wr8(c, 0x1234, c->a);
    z80_wr8(c, 0x4321, c->f);
    z80_push16(c, z80_adc16(c, z80_hl(c), 0x7fff));
    z80_bit(c, 7, z80_rd8(c, 0x1234), static_cast<uint8_t>(c->wz >> 8));
    c->cycles += 0x100000000ull;
    return z80_rot(c, 2, c->a) << 8 | c->f;
}

template <typename F>
F symbol(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

TEST(Z80SemTcc, CompilesWithTheRecompilerOptionsAndAgrees) {
    void* lib = dlopen(KORVANE_LIBTCC_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto tcc_new_ = symbol<decltype(&tcc_new)>(lib, "tcc_new");
    auto tcc_delete_ = symbol<decltype(&tcc_delete)>(lib, "tcc_delete");
    auto set_error = symbol<decltype(&tcc_set_error_func)>(lib, "tcc_set_error_func");
    auto set_options = symbol<decltype(&tcc_set_options)>(lib, "tcc_set_options");
    auto set_output = symbol<decltype(&tcc_set_output_type)>(lib, "tcc_set_output_type");
    auto compile = symbol<decltype(&tcc_compile_string)>(lib, "tcc_compile_string");
    auto add_symbol = symbol<decltype(&tcc_add_symbol)>(lib, "tcc_add_symbol");
    auto relocate = symbol<decltype(&tcc_relocate)>(lib, "tcc_relocate");
    auto get_symbol = symbol<decltype(&tcc_get_symbol)>(lib, "tcc_get_symbol");
    ASSERT_TRUE(tcc_new_ && tcc_delete_ && set_error && set_options && set_output && compile && add_symbol &&
                relocate && get_symbol);

    TCCState* s = tcc_new_();
    ASSERT_NE(s, nullptr);
    std::string errors;
    set_error(s, &errors, [](void* opaque, const char* msg) {
        *static_cast<std::string*>(opaque) += std::string(msg) + "\n";
    });
    set_options(s, "-nostdinc -nostdlib -Werror -DKORVANE_SEM_NO_STDINT");
    set_output(s, TCC_OUTPUT_MEMORY);
    const std::string source = std::string(z80_sem_source()) + kProbe;
    ASSERT_EQ(compile(s, source.c_str()), 0) << errors;
    add_symbol(s, "z80_sz", z80_sz);
    add_symbol(s, "z80_szp", z80_szp);
    ASSERT_GE(relocate(s), 0) << errors;
    auto probe = reinterpret_cast<int (*)(z80_regs*)>(get_symbol(s, "probe"));
    ASSERT_NE(probe, nullptr);

    auto compiled = std::make_unique<Host>();
    auto here = std::make_unique<Host>();
    EXPECT_EQ(probe(&compiled->regs), probe_here(&here->regs));
    EXPECT_EQ(compiled->bus.epoch, 3u);  // 0x4321 and the two stack bytes
    EXPECT_EQ(compiled->bus.epoch, here->bus.epoch);
    EXPECT_EQ(compiled->regs.cycles, here->regs.cycles);
    EXPECT_EQ(compiled->regs.wz, here->regs.wz);
    EXPECT_EQ(compiled->regs.sp, here->regs.sp);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(compiled->ram), sizeof compiled->ram),
              std::string(reinterpret_cast<char*>(here->ram), sizeof here->ram));
    tcc_delete_(s);
    dlclose(lib);
}

}  // namespace
}  // namespace korvane::recomp
