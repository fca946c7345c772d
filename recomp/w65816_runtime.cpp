#include "recomp/w65816_runtime.h"

#include <cstddef>

#include "recomp/w65816_translate.h"

namespace korvane::recomp::w65 {
namespace {

// The compiled check reads stopped, waiting, nmi_pending and irq_line as one
// aligned 32-bit word.
static_assert(offsetof(w65816_regs, stopped) % 4 == 0);
static_assert(offsetof(w65816_regs, waiting) == offsetof(w65816_regs, stopped) + 1);
static_assert(offsetof(w65816_regs, nmi_pending) == offsetof(w65816_regs, stopped) + 2);
static_assert(offsetof(w65816_regs, irq_line) == offsetof(w65816_regs, stopped) + 3);

constexpr uint32_t kFree = 0;

uint32_t hash(uint32_t key) { return key * 0x9e3779b1u; }

}  // namespace

std::string module_source(const CodeMap& map, Time time) {
    std::string text = w65816_sem_source();
    text += translate_prelude(time);
    for (size_t u = 0; u < map.units.size(); ++u) {
        text += translate_unit(map.units[u], map.rom, "w65u" + std::to_string(u), time);
    }
    return text;
}

void Runtime::clear_dispatch() {
    keys_.clear();
    slots_.clear();
    mask_ = 0;
}

void Runtime::insert(uint32_t key, Slot slot) {
    uint32_t at = hash(key) & mask_;
    while (keys_[at] != kFree && keys_[at] != key + 1) at = (at + 1) & mask_;
    keys_[at] = key + 1;
    slots_[at] = slot;
}

const Runtime::Slot* Runtime::find(uint32_t key) const {
    if (keys_.empty()) return nullptr;
    for (uint32_t at = hash(key) & mask_;; at = (at + 1) & mask_) {
        const uint32_t k = keys_[at];
        if (k == key + 1) return &slots_[at];
        if (k == kFree) return nullptr;
    }
}

bool Runtime::build(Compiler& compiler, const std::string& text, std::string* error) {
    module.reset();
    functions.clear();
    clear_dispatch();
    map.add_vectors();
    map.load_entries(text);
    map.discover();

    std::unique_ptr<CompiledModule> built = compiler.compile(module_source(map, time), {});
    if (!built) {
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

    // At most half full, so a miss ends after a short probe.
    size_t count = 0;
    for (const Unit& unit : map.units) count += unit.insns.size();
    size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    keys_.assign(capacity, kFree);
    slots_.assign(capacity, Slot{});
    mask_ = static_cast<uint32_t>(capacity - 1);
    for (size_t u = 0; u < map.units.size(); ++u) {
        const std::vector<Insn>& insns = map.units[u].insns;
        for (size_t j = 0; j < insns.size(); ++j) {
            insert(Key{insns[j].offset, insns[j].mode}.value(),
                   {static_cast<uint32_t>(u), static_cast<uint32_t>(j)});
        }
    }
    functions = std::move(fns);
    module = std::move(built);
    return true;
}

std::string Runtime::entries_text() const {
    std::set<Key> all = map.entries;
    all.insert(learned.begin(), learned.end());
    return entry_lines(all);
}

// Not compiled: learn the key when control just arrived here and a build
// would compile it (a key that decodes to nothing would be learned again by
// every runtime), then let the interpreter take this one instruction.
void Runtime::miss(w65816::Cpu& cpu, uint32_t offset, uint8_t mode) {
    const Key key{offset, mode};
    if (after_transfer && !map.decoded.count(key) && decode(map.rom, map.size, offset, mode).length != 0) {
        learned.insert(key);
    }
    after_transfer = transfers(rom[offset]);
    cpu.step();
}

void Runtime::run(w65816::Cpu& cpu, const bool* stop) {
    // The frame-done flag as the compiled code reads it: one byte, 0 or 1.
    const uint8_t* flag = reinterpret_cast<const uint8_t*>(stop);
    const uint64_t size = map.size;
    const bool runs = module && (time == Time::per_call || cpu.bus->timing != nullptr);
    while (!*stop) {
        if ((cpu.stopped | cpu.waiting | cpu.nmi_pending) || (cpu.irq_line != 0 && !(cpu.p & W65_I))) {
            after_transfer = true;
            cpu.step();
            continue;
        }
        // RomView::offset_of, without the division on the way.
        const uint32_t bank = cpu.pb;
        if (!(cpu.pc & 0x8000) || bank == 0x7e || bank == 0x7f || size == 0 || !runs) {
            // Code outside the image (work RAM): the interpreter's own loop
            // until control is back in the image, as the loop above would.
            after_transfer = true;
            do cpu.step();
            while (!*stop && (!(cpu.pc & 0x8000) || cpu.pb == 0x7e || cpu.pb == 0x7f || size == 0 || !runs));
            continue;
        }
        uint64_t offset = (bank & 0x7fu) << 15 | (cpu.pc & 0x7fffu);
        if (offset >= size) offset %= size;
        const uint8_t mode = mode_of(cpu.e, cpu.p);
        const uint32_t key = static_cast<uint32_t>(offset) * 8u + mode;
        if (const Slot* slot = find(key)) {
            after_transfer = true;
            // 1: the unit ran nothing; the interpreter takes the step, or
            // the loop would spin here forever.
            if (functions[slot->unit](&cpu, slot->entry, flag) != 0) cpu.step();
            continue;
        }
        miss(cpu, static_cast<uint32_t>(offset), mode);
    }
}

}  // namespace korvane::recomp::w65
