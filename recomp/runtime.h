// Runs one Z80 on compiled code where a build has it and on the interpreter
// everywhere else, and learns where execution leaves compiled code into ROM
// code that has none, for the next build.
//
// What the runtime needs of the machine:
// - the processor's read pages point into the layout's regions only with whole
//   256-byte pages inside a region, and the region buffers stay put while the
//   runtime lives;
// - the region bytes never change while a runtime built from them is in use,
//   nor while a build reads them: no build may overlap a patch of ROM bytes,
//   and a machine that patches its ROM runs its interpreters until the patch
//   is undone (compiled code holds operands as constants).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cpu/z80.h"
#include "recomp/codemap.h"

namespace korvane::recomp {

class CompiledModule;
class Compiler;

class Runtime {
public:
    using UnitFn = int (*)(z80_regs* c, uint32_t entry, uint64_t target, int io);

    struct Slot {
        uint32_t unit = 0;   // unit index + 1; 0: no compiled code here
        uint32_t entry = 0;  // instruction index inside that unit
    };

    // Made and let go on the build side, which knows the compiled module.
    explicit Runtime(CpuLayout layout);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Code map, C text, compilation and dispatch tables. Runs on a worker;
    // nothing else may touch the runtime meanwhile.
    bool build(Compiler& compiler, const std::string& codemap_text, std::string* error);

    // Runs until cycles reach target, or until an I/O instruction (or one whose
    // bytes lie on a callback page) is next and may not run now. io = true lets
    // the waiting instruction run first.
    void run(z80::Cpu& cpu, uint64_t target, bool io) {
        // Still in front of the port instruction a unit stopped at: the
        // machine calls again before it allows the access, and nothing here
        // could move (interrupts wait for the instruction boundary after it).
        if (!io) {
            if (waiting_ && !cpu.reset_line && cpu.pc == wait_pc_ && cpu.bus->epoch == wait_epoch_) return;
            // A slice this short (the other processor's port accesses cut
            // it) is over before compiled code would pay for its call; it is
            // interpreted whole, and nothing is learned in it.
            if (cpu.cycles >= target) return;
            if (target - cpu.cycles <= kShortSlice) {
                cpu.run_until(target);
                return;
            }
        }
        run_loop(cpu, target, io);
    }

    // Compiled code for the processor's pc, or null; key and entry as found.
    UnitFn lookup(const z80::Cpu& cpu, CodeKey* key, uint32_t* entry) const;

    // The code map's entries and the learned ones, "%d:%05x\n" in key order.
    std::string entries_text() const;
    size_t learned_count() const { return learned.size(); }
    const CodeMap& code_map() const { return code; }
    bool built() const { return module != nullptr; }

    CodeMap code;
    std::unique_ptr<CompiledModule> module;
    std::vector<UnitFn> functions;
    std::vector<std::vector<Slot>> slots;
    std::set<CodeKey> learned;
    bool left_compiled = true;

private:
    void run_loop(z80::Cpu& cpu, uint64_t target, bool io);
    // The region holding the read page of pc, with the key; false for RAM,
    // callback pages and offsets past the region.
    bool key_at(const z80::Cpu& cpu, CodeKey* key) const;
    void miss(z80::Cpu& cpu, bool io);
    // false when the next instruction must wait for the machine.
    bool guarded_step(z80::Cpu& cpu);
    bool step_to(z80::Cpu& cpu, uint64_t target);

    std::vector<std::vector<uint32_t>> runs_;  // per unit and entry: the entry test's run length

    // Recent dispatches by the byte address of pc (empty: at == 0). Slots
    // never change after a build, so an entry stays true for the runtime's life.
    struct Hit {
        uintptr_t at = 0;
        UnitFn fn = nullptr;
        uint32_t entry = 0;
        uint32_t run = 0;  // the entry test's run length
    };
    static constexpr size_t kHits = 256;
    static constexpr uint64_t kShortSlice = 32;
    Hit hits_[kHits];

    // Where a unit last stopped in front of a port instruction.
    bool waiting_ = false;
    uint16_t wait_pc_ = 0;
    uint32_t wait_epoch_ = 0;
};

// The whole module text of a code map: semantics header, prelude, units.
// run_lengths, when given, receives each unit's entry run lengths (translate_unit).
std::string module_source(const CodeMap& code, std::vector<std::vector<uint32_t>>* run_lengths = nullptr);

}  // namespace korvane::recomp
