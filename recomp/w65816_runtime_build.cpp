// The build side of the 65C816 runtime: the code map, the module's text, its
// compilation and the dispatch table, and the entry text for the next build.
#include "recomp/tcc.h"
#include "recomp/w65816_runtime.h"
#include "recomp/w65816_translate.h"

namespace korvane::recomp::w65 {

Runtime::Runtime(RomView view, Time time) : map(view), rom(view.data), time(time) {}
Runtime::Runtime(const uint8_t* rom, uint64_t size) : Runtime(RomView{rom, size}) {}
Runtime::~Runtime() = default;

// The semantics text comes first because the prelude's macros and the units use its types and flag
// rules. Units are numbered in map order, w65u0, w65u1 and on, and build() looks the functions up
// by the same names, so both spellings must change together.
std::string module_source(const CodeMap& map, Time time) {
    std::string text = w65816_sem_source();
    text += translate_prelude(time);
    for (size_t u = 0; u < map.units.size(); ++u) {
        text += translate_unit(map.units[u], map.rom, "w65u" + std::to_string(u), time);
    }
    return text;
}

// With mask_ at 0 and no cells, insert() must wait until build() has sized both arrays.
void Runtime::clear_dispatch() {
    keys_.clear();
    slots_.clear();
    mask_ = 0;
}

// Linear probing on key + 1, the stored form. A key already there has its slot replaced; the
// search for a new one needs a free cell to end.
void Runtime::insert(uint32_t key, Slot slot) {
    uint32_t at = hash(key) & mask_;
    while (keys_[at] != kFree && keys_[at] != key + 1) at = (at + 1) & mask_;
    keys_[at] = key + 1;
    slots_[at] = slot;
}

// Drops the old module and tables before anything can fail, so a false return leaves no functions
// and an empty dispatch table.
bool Runtime::build(Compiler& compiler, const std::string& text, std::string* error) {
    module.reset();
    functions.clear();
    bind = nullptr;
    clear_dispatch();
    map.add_vectors();
    map.load_entries(text);
    map.discover();

    std::unique_ptr<CompiledModule> built = compiler.compile(module_source(map, time), {});
    if (!built) {
        // The caller may pass the compiler's own error string; then there is nothing to copy.
        if (error && error != &compiler.error) *error = compiler.error;
        return false;
    }
    std::vector<UnitFn> fns;
    fns.reserve(map.units.size());
    for (size_t u = 0; u < map.units.size(); ++u) {
        const std::string name = "w65u" + std::to_string(u);
        void* address = built->symbol(name.c_str());
        if (!address) {
            if (error) *error = "missing " + name;
            return false;
        }
        fns.push_back(reinterpret_cast<UnitFn>(address));
    }

    void (*binder)(w65816_bus*) = nullptr;
    if (time == Time::batched) {
        binder = reinterpret_cast<void (*)(w65816_bus*)>(built->symbol("w65r_bind"));
        if (!binder) {
            if (error) *error = "missing w65r_bind";
            return false;
        }
    }

    // At most half full, so a miss ends after a short probe.
    size_t count = 0;
    for (const Unit& unit : map.units) count += unit.insns.size();
    // A power of two, so hash & mask_ can reach each cell: 20 instructions need 40 cells and get
    // 64.
    size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    keys_.assign(capacity, kFree);
    slots_.assign(capacity, Slot{});
    mask_ = static_cast<uint32_t>(capacity - 1);
    for (size_t u = 0; u < map.units.size(); ++u) {
        const std::vector<Insn>& insns = map.units[u].insns;
        for (size_t j = 0; j < insns.size(); ++j) {
            // The second number is the entry index by which the unit's function jumps to the
            // instruction.
            insert(Key{insns[j].offset, insns[j].mode}.value(),
                   {static_cast<uint32_t>(u), static_cast<uint32_t>(j)});
        }
    }
    functions = std::move(fns);
    bind = binder;
    module = std::move(built);
    return true;
}

std::string Runtime::entries_text() const {
    std::set<Key> all = map.entries;
    all.insert(learned.begin(), learned.end());
    return entry_lines(all);
}

}  // namespace korvane::recomp::w65
