#include "recomp/runtime.h"

#include <string>

#include "recomp/unit_calls.h"

namespace korvane::recomp {
namespace {

bool irq_due(const z80::Cpu& cpu) { return (cpu.irq_level || cpu.irq_hold) && cpu.iff1; }

}  // namespace

bool Runtime::key_at(const z80::Cpu& cpu, CodeKey* key) const {
    const uint8_t* page = cpu.bus->rd[cpu.pc >> 8];
    if (!page) return false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(page);
    const std::vector<CodeRegion>& regions = code.layout.regions;
    for (size_t r = 0; r < regions.size(); ++r) {
        const uintptr_t data = reinterpret_cast<uintptr_t>(regions[r].data);
        if (at < data || at - data >= regions[r].size) continue;
        const uint64_t offset = (at - data) + (cpu.pc & 0xFFu);
        // A page reaching past its region is the machine's mistake; nothing to learn there.
        if (offset >= regions[r].size) return false;
        *key = {static_cast<int32_t>(r), static_cast<uint32_t>(offset)};
        return true;
    }
    return false;
}

Runtime::UnitFn Runtime::lookup(const z80::Cpu& cpu, CodeKey* key, uint32_t* entry) const {
    CodeKey k;
    if (!key_at(cpu, &k)) return nullptr;
    *key = k;
    if (slots.empty()) return nullptr;
    const Slot& slot = slots[static_cast<size_t>(k.region)][k.offset];
    *entry = slot.entry;
    return slot.unit ? functions[slot.unit - 1] : nullptr;
}

// Near the target the rest of a run does not fit: the interpreter takes the
// instructions up to the target (or the next port access) rather than
// alternating with unit calls; its step handles interrupts and HALT itself.
bool Runtime::step_to(z80::Cpu& cpu, uint64_t target) {
    cpu.run_until(target);
    return cpu.cycles >= target;
}

bool Runtime::guarded_step(z80::Cpu& cpu) {
    if (cpu.next_is_io()) return false;
    cpu.step();
    return true;
}

void Runtime::run_loop(z80::Cpu& cpu, uint64_t target, bool io) {
    // The permission covers the first action only. An io call must always run
    // the waiting instruction, or the caller's loop would make no progress.
    bool permit = io;
    if (permit && (cpu.halted || cpu.ei_shadow || cpu.reset_line || cpu.nmi_pending || irq_due(cpu) || !module)) {
        cpu.step();
        permit = false;
    }
    for (;;) {
        if (!permit) {
            if (cpu.cycles >= target) return;
            if (cpu.halted || cpu.reset_line) {
                if (cpu.nmi_pending || irq_due(cpu)) {
                    if (!guarded_step(cpu)) return;
                    continue;
                }
                // Idle until the target in whole four-cycle groups, as the steps would.
                const uint64_t n = (target - cpu.cycles + 3) / 4;
                cpu.cycles += 4 * n;
                if (!cpu.reset_line) {
                    cpu.ei_shadow = 0;
                    cpu.r = static_cast<uint8_t>((cpu.r & 0x80) | ((cpu.r + n) & 0x7F));
                }
                return;
            }
            if (cpu.ei_shadow || cpu.nmi_pending || irq_due(cpu) || !module) {
                if (!guarded_step(cpu)) return;
                continue;
            }
        }
        const bool with_io = permit;
        permit = false;

        // Recent hits by the byte address of pc: no region search, and the
        // large slot tables stay out of the way of the cache.
        uint32_t entry = 0;
        UnitFn fn = nullptr;
        const uint8_t* page = cpu.bus->rd[cpu.pc >> 8];
        const uintptr_t at = reinterpret_cast<uintptr_t>(page) + (cpu.pc & 0xFFu);
        Hit& hit = hits_[cpu.pc & (kHits - 1)];
        uint32_t run = 0;
        if (page && hit.at == at) {
            fn = hit.fn;
            entry = hit.entry;
            run = hit.run;
        } else {
            CodeKey key;
            const bool in_region = key_at(cpu, &key);
            if (in_region && !slots.empty()) {
                const Slot& slot = slots[static_cast<size_t>(key.region)][key.offset];
                entry = slot.entry;
                if (slot.unit) {
                    fn = functions[slot.unit - 1];
                    run = runs_[slot.unit - 1][entry];
                    hit = {at, fn, entry, run};
                }
            }
            if (!fn) {
                if (in_region) {
                    // Learn only what a new build would compile, or every build learns it again.
                    if (left_compiled && !code.decoded.count(key) && code.buildable(key)) learned.insert(key);
                    left_compiled = false;
                }
                if (with_io) cpu.step();
                else if (!guarded_step(cpu)) return;
                continue;
            }
        }
        // A unit stopped in front of this port instruction would stop there again.
        if (!with_io && waiting_ && cpu.pc == wait_pc_ && cpu.bus->epoch == wait_epoch_) return;
        // The unit would hand the instruction to the interpreter at once (or
        // right after the port access it is allowed): spare the call.
        if (cpu.cycles + run >= target) {
            if (with_io) cpu.step();
            else if (!step_to(cpu, target)) return;
            continue;
        }
        waiting_ = false;
        left_compiled = true;
        const uint64_t before = cpu.cycles;
        const int result = fn(&cpu, entry, target, with_io ? 1 : 0);
        if (result == kUnitIoWait) {
            waiting_ = true;
            wait_pc_ = cpu.pc;
            wait_epoch_ = cpu.bus->epoch;
            return;
        }
        if (result == kUnitDone) continue;
        // 1 or 3: the interpreter runs the instruction at pc. An io call whose
        // unit ran nothing (a redundant prefix before an I/O instruction) runs
        // the waiting instruction here, without the I/O test.
        if (with_io && cpu.cycles == before) {
            cpu.step();
            continue;
        }
        if (!step_to(cpu, target)) return;
    }
}

}  // namespace korvane::recomp
