// Compiling a semantics text under the project's libtcc with the
// recompiler's options, for the tests that compare it with the C++ build.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libtcc.h>

#include <string>
#include <utility>
#include <vector>

namespace korvane::recomp::test {

// The library and the compiled state, released together.
struct SemTcc {
    void* lib = nullptr;
    TCCState* state = nullptr;
    decltype(&tcc_delete) release = nullptr;
    std::string errors;

    SemTcc() = default;
    SemTcc(const SemTcc&) = delete;
    SemTcc& operator=(const SemTcc&) = delete;
    ~SemTcc() {
        if (state) release(state);
        if (lib) dlclose(lib);
    }
};

template <typename F>
F tcc_symbol(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

// Compiles `source`, adds `symbols` and relocates, then finds `name`; a fatal
// test failure when any step fails (call under ASSERT_NO_FATAL_FAILURE).
inline void compile_sem(SemTcc& t, const std::string& source,
                        const std::vector<std::pair<const char*, const void*>>& symbols, const char* name,
                        void** found) {
    t.lib = dlopen(KORVANE_LIBTCC_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(t.lib, nullptr) << dlerror();
    auto tcc_new_ = tcc_symbol<decltype(&tcc_new)>(t.lib, "tcc_new");
    t.release = tcc_symbol<decltype(&tcc_delete)>(t.lib, "tcc_delete");
    auto set_error = tcc_symbol<decltype(&tcc_set_error_func)>(t.lib, "tcc_set_error_func");
    auto set_options = tcc_symbol<decltype(&tcc_set_options)>(t.lib, "tcc_set_options");
    auto set_output = tcc_symbol<decltype(&tcc_set_output_type)>(t.lib, "tcc_set_output_type");
    auto compile = tcc_symbol<decltype(&tcc_compile_string)>(t.lib, "tcc_compile_string");
    auto add_symbol = tcc_symbol<decltype(&tcc_add_symbol)>(t.lib, "tcc_add_symbol");
    auto relocate = tcc_symbol<decltype(&tcc_relocate)>(t.lib, "tcc_relocate");
    auto get_symbol = tcc_symbol<decltype(&tcc_get_symbol)>(t.lib, "tcc_get_symbol");
    ASSERT_TRUE(tcc_new_ && t.release && set_error && set_options && set_output && compile && add_symbol &&
                relocate && get_symbol);

    t.state = tcc_new_();
    ASSERT_NE(t.state, nullptr);
    set_error(t.state, &t.errors, [](void* opaque, const char* msg) {
        *static_cast<std::string*>(opaque) += std::string(msg) + "\n";
    });
    set_options(t.state, "-nostdinc -nostdlib -Werror -DKORVANE_SEM_NO_STDINT");
    set_output(t.state, TCC_OUTPUT_MEMORY);
    ASSERT_EQ(compile(t.state, source.c_str()), 0) << t.errors;
    for (const auto& [symbol, value] : symbols) add_symbol(t.state, symbol, value);
    ASSERT_GE(relocate(t.state), 0) << t.errors;
    *found = get_symbol(t.state, name);
    ASSERT_NE(*found, nullptr);
}

}  // namespace korvane::recomp::test
