// The build side of the Z80 runtime: the code map, the module's text, its
// compilation and the dispatch tables, and the entry text for the next build.
#include <string>

#include "recomp/runtime.h"
#include "recomp/tcc.h"
#include "recomp/translate.h"
#include "recomp/z80_sem_text.h"

namespace korvane::recomp {

// Only stores the layout: with no module yet, run_loop interprets everything until a build
// succeeds.
Runtime::Runtime(CpuLayout layout) : code(std::move(layout)) {}
Runtime::~Runtime() = default;

std::string module_source(const CodeMap& code, std::vector<std::vector<uint32_t>>* run_lengths) {
    std::string text = z80_sem_source();
    text += translate_prelude();
    if (run_lengths) run_lengths->assign(code.units.size(), {});
    for (size_t u = 0; u < code.units.size(); ++u) {
        // The name must match the symbol build() asks for: the unit at index 3 is "unit3" in both
        // places.
        text += translate_unit(code.units[u], "unit" + std::to_string(u), run_lengths ? &(*run_lengths)[u] : nullptr);
    }
    return text;
}

bool Runtime::build(Compiler& compiler, const std::string& codemap_text, std::string* error) {
    // Cached hits hold function pointers into the old module, so they must not survive its
    // release. Clearing everything first also means that a failed build leaves a runtime that only
    // interprets.
    for (Hit& h : hits_) h = Hit{};
    waiting_ = false;
    module.reset();
    functions.clear();
    slots.clear();
    runs_.clear();
    code.add_vectors();
    code.load_entries(codemap_text);
    code.discover();

    // Results gather in locals and reach the members only at the end, so the early returns below
    // leave no half-built tables.
    std::vector<std::vector<uint32_t>> runs;
    std::unique_ptr<CompiledModule> built =
        compiler.compile(module_source(code, &runs), {{"z80_sz", z80_sz}, {"z80_szp", z80_szp}});
    if (!built) {
        // A caller may pass the compiler's own error string, which already holds the text.
        if (error && error != &compiler.error) *error = compiler.error;
        return false;
    }
    std::vector<UnitFn> fns;
    fns.reserve(code.units.size());
    for (size_t u = 0; u < code.units.size(); ++u) {
        void* address = built->symbol(("unit" + std::to_string(u)).c_str());
        if (!address) {
            if (error) *error = "missing unit " + std::to_string(u);
            return false;
        }
        fns.push_back(reinterpret_cast<UnitFn>(address));
    }

    std::vector<std::vector<Slot>> tables(code.layout.regions.size());
    // One slot per region byte lets dispatch index by offset without a search; a default slot
    // means no compiled code.
    for (size_t r = 0; r < tables.size(); ++r) tables[r].assign(code.layout.regions[r].size, Slot{});
    for (size_t u = 0; u < code.units.size(); ++u) {
        const Placement& p = *code.units[u].placement;
        std::vector<Slot>& table = tables[static_cast<size_t>(p.region)];
        const std::vector<Insn>& insns = code.units[u].insns;
        for (size_t k = 0; k < insns.size(); ++k) {
            // The distance from the window's address plus the slice's start gives the region
            // offset: pc 0x8123 in a window at 0x8000 with start 0x4000 fills slot 0x4123. Where
            // two units cover the same byte, the later one wins.
            table[p.start + static_cast<uint16_t>(insns[k].pc - p.address)] = {static_cast<uint32_t>(u + 1),
                                                                                static_cast<uint32_t>(k)};
        }
    }
    slots = std::move(tables);
    runs_ = std::move(runs);
    functions = std::move(fns);
    module = std::move(built);
    return true;
}

std::string Runtime::entries_text() const {
    std::set<CodeKey> all = code.entries;
    all.insert(learned.begin(), learned.end());
    return entry_lines(all);
}

}  // namespace korvane::recomp
