#include "recomp/w65816_runtime.h"

#include <cstddef>

namespace korvane::recomp::w65 {
namespace {

// The compiled check reads stopped, waiting, nmi_pending and irq_line as one
// aligned 32-bit word.
static_assert(offsetof(w65816_regs, stopped) % 4 == 0);
static_assert(offsetof(w65816_regs, waiting) == offsetof(w65816_regs, stopped) + 1);
static_assert(offsetof(w65816_regs, nmi_pending) == offsetof(w65816_regs, stopped) + 2);
static_assert(offsetof(w65816_regs, irq_line) == offsetof(w65816_regs, stopped) + 3);

}  // namespace

const Runtime::Slot* Runtime::find(uint32_t key) const {
    if (keys_.empty()) return nullptr;
    for (uint32_t at = hash(key) & mask_;; at = (at + 1) & mask_) {
        const uint32_t k = keys_[at];
        if (k == key + 1) return &slots_[at];
        if (k == kFree) return nullptr;
    }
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
    if (size == 0 || !runs) {
        // Nothing compiled: the interpreter's own loop, as the one below
        // would run it.
        if (!*stop) {
            after_transfer = true;
            cpu.run(stop);
        }
        return;
    }
    if (bind) bind(cpu.bus);
    while (!*stop) {
        if ((cpu.stopped | cpu.waiting | cpu.nmi_pending) || (cpu.irq_line != 0 && !(cpu.p & W65_I))) {
            after_transfer = true;
            cpu.step();
            continue;
        }
        // RomView::offset_of, without the division on the way.
        const uint32_t bank = cpu.pb;
        if (!(cpu.pc & 0x8000) || bank == 0x7e || bank == 0x7f) {
            // Code outside the image (work RAM): the interpreter's own loop
            // until control is back in the image, as the loop above would.
            after_transfer = true;
            cpu.run_outside_rom(stop);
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
