/*
 * Loads libtcc through SDL and turns C text into machine code in memory. A successful load
 * publishes a table of library functions, and compile needs that table before it can do anything.
 * Each compile makes a fresh state and gives it to a CompiledModule, which looks up symbols
 * through the shared table and deletes the state when it goes. Without SDL, load fails and no
 * module can be made.
 */
#include "recomp/tcc.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_loadso.h>
#endif

namespace korvane::recomp {
namespace {

constexpr int kOutputMemory = 1;
// The source must declare all it uses, since no system headers or libraries are searched; -Werror
// makes a warning fail the build.
constexpr const char* kOptions = "-nostdinc -nostdlib -Werror -DKORVANE_SEM_NO_STDINT";

// Several diagnostics of one compile become lines of one text.
void collect_error(void* opaque, const char* message) {
    std::string& text = *static_cast<std::string*>(opaque);
    if (!text.empty()) text += '\n';
    text += message;
}

#ifdef KORVANE_HAVE_SDL3
// F is deduced from the table's slot, so the cast takes the type declared there. A missing
// function does not stop the others from being tried; the error then names the last one missing.
template <typename F>
void resolve(SDL_SharedObject* lib, const char* name, F& slot, const std::string& path, std::string& error,
             bool& complete) {
    slot = reinterpret_cast<F>(SDL_LoadFunction(lib, name));
    if (!slot) {
        error = path + " has no " + name;
        complete = false;
    }
}
#endif

}  // namespace

CompiledModule::~CompiledModule() {
    if (state) api->tcc_delete(state);
}

void* CompiledModule::symbol(const char* name) const {
    return state ? api->tcc_get_symbol(state, name) : nullptr;
}

Compiler::Compiler() = default;

Compiler::~Compiler() {
#ifdef KORVANE_HAVE_SDL3
    if (handle) SDL_UnloadObject(static_cast<SDL_SharedObject*>(handle));
#endif
}

bool Compiler::load(const std::string& folder) {
    // Live modules use the table: never replace it.
    if (api) return true;
#ifdef KORVANE_HAVE_SDL3
    std::string path = folder;
    if (path.empty()) {
        const char* base = SDL_GetBasePath();
        // Without a base path the bare file name remains, and the system's library search decides.
        if (base) path = base;
    }
    path += "libtcc.so";
    SDL_SharedObject* lib = SDL_LoadObject(path.c_str());
    if (!lib) {
        error = "cannot load " + path + ": " + SDL_GetError();
        return false;
    }
    // Filled apart and published only when complete, so a non-null api means that every pointer in
    // it is set. After a failure, load can be tried again.
    auto table = std::make_unique<TccApi>();
    bool complete = true;
    resolve(lib, "tcc_new", table->tcc_new, path, error, complete);
    resolve(lib, "tcc_delete", table->tcc_delete, path, error, complete);
    resolve(lib, "tcc_set_error_func", table->tcc_set_error_func, path, error, complete);
    resolve(lib, "tcc_set_options", table->tcc_set_options, path, error, complete);
    resolve(lib, "tcc_set_output_type", table->tcc_set_output_type, path, error, complete);
    resolve(lib, "tcc_compile_string", table->tcc_compile_string, path, error, complete);
    resolve(lib, "tcc_add_symbol", table->tcc_add_symbol, path, error, complete);
    resolve(lib, "tcc_relocate", table->tcc_relocate, path, error, complete);
    resolve(lib, "tcc_get_symbol", table->tcc_get_symbol, path, error, complete);
    if (!complete) {
        SDL_UnloadObject(lib);
        return false;
    }
    handle = lib;
    api = std::move(table);
    return true;
#else
    (void)folder;
    error = "built without SDL: no run-time compiler";
    return false;
#endif
}

std::unique_ptr<CompiledModule> Compiler::compile(const std::string& source, const HostSymbols& symbols) {
    error.clear();
    if (!api) {
        error = "compiler not loaded";
        return nullptr;
    }
    void* state = api->tcc_new();
    if (!state) {
        error = "out of memory";
        return nullptr;
    }
    // From here every failure deletes the state with the module.
    auto module = std::make_unique<CompiledModule>(api.get(), state);
    // The state keeps this pointer to the error member, so messages from here on, relocation
    // included, collect there.
    api->tcc_set_error_func(state, &error, collect_error);
    // Must precede the output type: setting that adds the default include paths unless -nostdinc
    // is already in force.
    api->tcc_set_options(state, kOptions);
    api->tcc_set_output_type(state, kOutputMemory);
    if (api->tcc_compile_string(state, source.c_str()) != 0) {
        // The caller tells success by an empty text, so a failure always has one.
        if (error.empty()) error = "compilation failed";
        return nullptr;
    }
    // Host addresses must be known before relocation, which resolves the source's external
    // references such as z80_sz.
    for (const auto& [name, address] : symbols) api->tcc_add_symbol(state, name, address);
    if (api->tcc_relocate(state) < 0) {
        if (error.empty()) error = "relocation failed";
        return nullptr;
    }
    error.clear();
    return module;
}

}  // namespace korvane::recomp
