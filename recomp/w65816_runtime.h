// Runs the 65C816 on compiled code where a build has the ROM address and
// mode, and on the interpreter everywhere else; learns the entry points that
// compiled code lacked, for the next build.
//
// What the runtime needs of the machine:
// - the ROM image stays where it is and unchanged for the runtime's whole
//   life and while a build reads it: compiled code holds operands and
//   widths as constants. No build may overlap a patch of ROM bytes (the
//   shell stops builds around a Time Trial), and while a byte is patched the
//   machine runs its interpreter instead of calling run;
// - run is called between the core's frames only with the same processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cpu/w65816.h"
#include "recomp/unit_calls.h"
#include "recomp/w65816_map.h"

namespace korvane::recomp {
class CompiledModule;
class Compiler;
}  // namespace korvane::recomp

namespace korvane::recomp::w65 {

class Runtime {
public:
    using UnitFn = int (*)(w65816_regs* r, uint32_t entry, const uint8_t* stop);

    struct Slot {
        uint32_t unit = 0;
        uint32_t entry = 0;
    };

    // Time::batched compiles for a bus with timing; on any other bus such a
    // runtime leaves everything to the interpreter.
    // Made and let go on the build side, which knows the compiled module.
    explicit Runtime(RomView view, Time time = Time::per_call);
    Runtime(const uint8_t* rom, uint64_t size);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Code map, C text, compilation and dispatch table. Runs on a worker;
    // nothing else may touch the runtime meanwhile.
    bool build(Compiler& compiler, const std::string& text, std::string* error);

    // Runs the processor until *stop is true.
    void run(w65816::Cpu& cpu, const bool* stop);

    // The code map's entries with the learned keys, "%06x %x\n" in key order.
    std::string entries_text() const;
    size_t learned_count() const { return learned.size(); }
    const CodeMap& code_map() const { return map; }
    bool built() const { return module != nullptr; }
    // Compiled code for a key, or null.
    const Slot* find(uint32_t key) const;

    CodeMap map;
    const uint8_t* rom;
    Time time;
    std::unique_ptr<CompiledModule> module;
    std::vector<UnitFn> functions;
    // A timed build's w65r_bind: hands the units the bus they run on.
    void (*bind)(w65816_bus* bus) = nullptr;
    std::set<Key> learned;
    bool after_transfer = true;

private:
    void clear_dispatch();
    void insert(uint32_t key, Slot slot);
    void miss(w65816::Cpu& cpu, uint32_t offset, uint8_t mode);

    static uint32_t hash(uint32_t key) { return key * 0x9e3779b1u; }
    static constexpr uint32_t kFree = 0;

    // Open addressing over key + 1 (0 marks a free slot); a power of two.
    std::vector<uint32_t> keys_;
    std::vector<Slot> slots_;
    uint32_t mask_ = 0;
};

// The whole module text of a code map: semantics header, prelude, units.
std::string module_source(const CodeMap& map, Time time = Time::per_call);

}  // namespace korvane::recomp::w65
