// The run-time C compiler: libtcc, loaded by file name when a build first
// needs it, so the program also runs (interpreted) without it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvane::recomp {

// The libtcc entry points the program calls; states are opaque.
struct TccApi {
    void* (*tcc_new)() = nullptr;
    void (*tcc_delete)(void* state) = nullptr;
    void (*tcc_set_error_func)(void* state, void* opaque, void (*fn)(void* opaque, const char* message)) = nullptr;
    void (*tcc_set_options)(void* state, const char* options) = nullptr;
    int (*tcc_set_output_type)(void* state, int type) = nullptr;
    int (*tcc_compile_string)(void* state, const char* source) = nullptr;
    int (*tcc_add_symbol)(void* state, const char* name, const void* address) = nullptr;
    int (*tcc_relocate)(void* state) = nullptr;
    void* (*tcc_get_symbol)(void* state, const char* name) = nullptr;
};

// One compiled and relocated source. Its functions stay callable while it
// lives; it must not outlive the Compiler that made it.
class CompiledModule {
public:
    CompiledModule(const TccApi* api, void* state) : api(api), state(state) {}
    ~CompiledModule();
    CompiledModule(const CompiledModule&) = delete;
    CompiledModule& operator=(const CompiledModule&) = delete;

    // Address of a global of the compiled source, or null.
    void* symbol(const char* name) const;

    const TccApi* api;
    void* state;
};

using HostSymbols = std::vector<std::pair<const char*, const void*>>;

// Not thread-safe: load on the main thread first, then one build at a time.
class Compiler {
public:
    Compiler();
    ~Compiler();
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    // folder: empty for the program's own folder, else ending in a separator.
    // Once loaded, a further call keeps the loaded library and returns true.
    bool load(const std::string& folder);
    bool loaded() const { return api != nullptr; }

    // Compiles a complete source (no system headers, no C library) and binds
    // the host symbols. Empty on failure, with the reason in `error`.
    std::unique_ptr<CompiledModule> compile(const std::string& source, const HostSymbols& symbols);

    void* handle = nullptr;
    std::unique_ptr<TccApi> api;
    std::string error;  // the last failure of load or compile; empty after a successful compile
};

}  // namespace korvane::recomp
