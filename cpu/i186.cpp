// 80186 core: construction, reset and input lines, the step budget, bus and
// I/O access rules, interrupt entry and the save state.
#include "cpu/i186.h"

#include <algorithm>

#include "cpu/i186_tables.h"
#include "machine/state_io.h"

namespace korvane::i186 {

namespace {

// Addresses are 20 bits wide and wrap: 0x100000 becomes 0.
constexpr uint32_t kAddressMask = 0xFFFFF;

// Far beyond any real run (18,000 years at 8 MHz); keeps every event time
// and three times the clock (the mixer's units) inside 64 bits.
constexpr uint64_t kMaxCycles = uint64_t{1} << 62;

bool flag(uint8_t v) { return v <= 1; }

// Checks a loaded state before it is run. The flags must be exactly 0 or 1 because compress_flags
// shifts them into place unmasked: a trap_flag of 2 would land on bit 9, the interrupt flag's.
bool core_valid(const Cpu& c) {
    for (uint8_t v : {c.trap_flag, c.int_flag, c.dir_flag, c.flag14, c.flag15, c.nmi_line, c.test_line, c.halted,
                      c.reset_line, c.override_active, c.prefix_pending, c.running, c.stop_early})
        if (!flag(v)) return false;
    // seg_override indexes the segment registers.
    if (c.flags_hi > 3 || c.irq_lines > 3 || c.irq_inhibit > 1 || c.trap_state > 2 || c.seg_override < 0 ||
        c.seg_override > 3)
        return false;
    // Between steps no budget is open and time runs: now() is the clock.
    if (c.icount != 0 || c.icount_start != 0 || c.time_frozen != 0 || c.frozen_now > c.cycles) return false;
    return c.cycles < kMaxCycles;
}

uint16_t swap_bytes(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }

}  // namespace

// Points 4 KB pages straight at host memory; null data unmaps them, which sends reads to the
// handlers. The address must start a page, and data must cover whole pages, since a partial count
// still maps its last page in full. Page numbers wrap: 0x4000 bytes at 0xFE000 fill pages 0xFE,
// 0xFF, 0 and 1.
void Bus::map_read(uint32_t address, uint32_t count, const uint8_t* data) {
    for (uint32_t off = 0; off < count; off += 4096) rd[((address + off) >> 12) & 0xFF] = data ? data + off : nullptr;
}

void Bus::map_write(uint32_t address, uint32_t count, uint8_t* data) {
    for (uint32_t off = 0; off < count; off += 4096) wr[((address + off) >> 12) & 0xFF] = data ? data + off : nullptr;
}

Cpu::Cpu() {
    sregs[kCS] = 0xFFFF;
    expand_flags(0xF002);
    test_line = 1;
    // The largest value lies beyond any clock the core accepts, so no event is due yet.
    next_event = ~uint64_t{0};
    periph_reset();
}

// Execution restarts at FFFF:0000, which is address 0xFFFF0. The general registers, the clock and
// the levels of the NMI, test and reset lines are left as they were; only latched interrupt
// requests are dropped.
void Cpu::reset() {
    sregs[kCS] = 0xFFFF;
    sregs[kES] = sregs[kSS] = sregs[kDS] = 0;
    ip = prev_ip = 0;
    expand_flags(0xF002);
    irq_lines = 0;
    irq_inhibit = 0;
    trap_state = 0;
    seg_override = 0;
    override_active = 0;
    prefix_pending = 0;
    ea = 0;
    ea_offset = 0;
    modrm = 0;
    dst = src = 0;
    halted = 0;
    periph_reset();
}

void Cpu::set_reset(bool held) {
    recheck = 1;
    // Only the change from released to held resets; repeating a held line does nothing more.
    if (held && !reset_line) reset();
    reset_line = held ? 1 : 0;
}

void Cpu::set_nmi(bool level) {
    recheck = 1;
    // NMI is latched on a rising edge only, and not at cycle 0 or while reset is held. The level
    // is recorded below in any case, so a line raised during reset and kept high gives no NMI
    // until it drops and rises again.
    if (level && !nmi_line && cycles != 0 && !reset_line) {
        irq_lines |= 2;
        stop_early = 1;
    }
    nmi_line = level ? 1 : 0;
}

void Cpu::set_int_line(bool level) {
    recheck = 1;
    if (level) {
        // Bit 0 follows the level, unlike the latched NMI in bit 1, so lowering the line withdraws
        // the request. The running step is cut short only when the request is new.
        if (!(irq_lines & 1)) stop_early = 1;
        irq_lines |= 1;
    } else {
        irq_lines &= ~1u;
    }
}

uint16_t Cpu::compress_flags() const {
    // The arithmetic flags are kept as values and turned into bits only here: zero is set when
    // zero_val is 0, sign when sign_val is negative, and parity comes from a table on the low
    // byte. Bit 1 always reads as one.
    return static_cast<uint16_t>((carry_val != 0) | 2 | kParity[parity_val & 0xFF] << 2 | (aux_val != 0) << 4 |
                                 (zero_val == 0) << 6 | (sign_val < 0) << 7 | trap_flag << 8 | int_flag << 9 |
                                 dir_flag << 10 | (over_val != 0) << 11 | (flags_hi & 3) << 12 | flag14 << 14 |
                                 flag15 << 15);
}

// Picks values that compress_flags turns back into the same bits. Parity uses 0 for set and 1 for
// clear, because 0 has an even number of one bits and 1 an odd number.
void Cpu::expand_flags(uint16_t word) {
    carry_val = word & 1;
    parity_val = (word & 4) ? 0 : 1;
    aux_val = word & 0x10;
    zero_val = (word & 0x40) ? 0 : 1;
    sign_val = (word & 0x80) ? -1 : 0;
    trap_flag = (word >> 8) & 1;
    int_flag = (word >> 9) & 1;
    dir_flag = (word >> 10) & 1;
    over_val = word & 0x800;
    // The top four bits become ones whatever the word holds, so expanding 0 and compressing again
    // gives 0xF002.
    flags_hi = 3;
    flag14 = 1;
    flag15 = 1;
}

// ---------------------------------------------------------------- memory

uint8_t Cpu::mem_rd8(uint32_t address) {
    address &= kAddressMask;
    // A mapped page is read directly, with no handler call and without setting recheck.
    if (const uint8_t* page = bus->rd[address >> 12]) return page[address & 0xFFF];
    recheck = 1;
    if (bus->read16) {
        const bool odd = address & 1;
        // A 16-bit handler sees even addresses, with the mask naming the half wanted. A byte at
        // 0x101 is asked for at 0x100 with mask 0xFF00, then shifted down by 8.
        return static_cast<uint8_t>(bus->read16(bus->ctx, address & ~1u, odd ? 0xFF00 : 0x00FF) >> (odd ? 8 : 0));
    }
    if (bus->read8) return bus->read8(bus->ctx, address);
    return 0;
}

uint16_t Cpu::mem_rd16(uint32_t address) {
    address &= kAddressMask;
    const uint8_t* page = bus->rd[address >> 12];
    // A word at offset 0xFFF has its second byte in the next page, which may be mapped elsewhere
    // or not at all, so it goes through the byte reads below.
    if (page && (address & 0xFFF) != 0xFFF) {
        const uint8_t* p = page + (address & 0xFFF);
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    // An even word on an unmapped page is one handler call, so a device with read side effects
    // sees a single access rather than two.
    if (!page && !(address & 1) && bus->read16) {
        recheck = 1;
        return bus->read16(bus->ctx, address, 0xFFFF);
    }
    const uint8_t lo = mem_rd8(address);
    // The second byte wraps too: a word at 0xFFFFF takes its high byte from address 0.
    return static_cast<uint16_t>(lo | mem_rd8((address + 1) & kAddressMask) << 8);
}

void Cpu::mem_wr8(uint32_t address, uint8_t value) {
    address &= kAddressMask;
    // Writes have their own page table, so a page can be read directly while its writes go to a
    // handler.
    if (uint8_t* page = bus->wr[address >> 12]) {
        page[address & 0xFFF] = value;
        return;
    }
    recheck = 1;
    if (bus->write16) {
        const bool odd = address & 1;
        // The byte is moved to the half its address selects: 0x5A for an odd address goes out as
        // 0x5A00 with mask 0xFF00.
        bus->write16(bus->ctx, address & ~1u, static_cast<uint16_t>(value << (odd ? 8 : 0)), odd ? 0xFF00 : 0x00FF);
    } else if (bus->write8) {
        bus->write8(bus->ctx, address, value);
    }
}

void Cpu::mem_wr16(uint32_t address, uint16_t value) {
    address &= kAddressMask;
    uint8_t* page = bus->wr[address >> 12];
    if (page && (address & 0xFFF) != 0xFFF) {
        uint8_t* p = page + (address & 0xFFF);
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
        return;
    }
    if (!page && !(address & 1) && bus->write16) {
        recheck = 1;
        bus->write16(bus->ctx, address, value, 0xFFFF);
        return;
    }
    // Split words are written low byte first, the order in which mem_rd16 reads them.
    mem_wr8(address, static_cast<uint8_t>(value));
    mem_wr8((address + 1) & kAddressMask, static_cast<uint8_t>(value >> 8));
}

namespace {

bool in_memory_block(const Cpu& c, uint32_t address) {
    // Bit 12 of relocation places the internal registers in memory, and the low 12 bits choose the
    // 256-byte block: 0x1123 covers 0x12300 to 0x123FF.
    return (c.relocation & 0x1000) && (address >> 8) == (c.relocation & 0xFFFu);
}

bool in_io_block(const Cpu& c, uint16_t port) {
    // With bit 12 clear the block lies in I/O space and only the low 8 bits count: 0x20FF covers
    // ports 0xFF00 to 0xFFFF.
    return !(c.relocation & 0x1000) && (port >> 8) == (c.relocation & 0xFFu);
}

}  // namespace

uint8_t Cpu::cpu_rd8(uint32_t address) {
    address &= kAddressMask;
    // The internal block is tested before the bus, so it hides whatever is mapped at the same
    // addresses.
    if (in_memory_block(*this, address)) {
        const bool odd = address & 1;
        return static_cast<uint8_t>(internal_port_r((address >> 1) & 0x7F, odd ? 0xFF00 : 0x00FF) >> (odd ? 8 : 0));
    }
    return mem_rd8(address);
}

uint16_t Cpu::cpu_rd16(uint32_t address) {
    address &= kAddressMask;
    if (in_memory_block(*this, address)) {
        const uint16_t v = internal_port_r((address >> 1) & 0x7F, 0xFFFF);
        // An odd word access stays within one register and swaps its halves instead of reaching
        // into the next: 0x1234 reads as 0x3412.
        return (address & 1) ? swap_bytes(v) : v;
    }
    return mem_rd16(address);
}

void Cpu::cpu_wr8(uint32_t address, uint8_t value) {
    address &= kAddressMask;
    if (in_memory_block(*this, address)) {
        // The internal write takes no mask, so a byte write hands over a full word whose other
        // half is zero.
        internal_port_w((address >> 1) & 0x7F, static_cast<uint16_t>(value << ((address & 1) ? 8 : 0)));
        return;
    }
    mem_wr8(address, value);
}

void Cpu::cpu_wr16(uint32_t address, uint16_t value) {
    address &= kAddressMask;
    if (in_memory_block(*this, address)) {
        internal_port_w((address >> 1) & 0x7F, (address & 1) ? swap_bytes(value) : value);
        return;
    }
    mem_wr16(address, value);
}

// Goes past the internal register block, unlike cpu_rd8. fetch_word uses it, so instruction bytes
// come from the bus even where that block overlaps them.
uint8_t Cpu::bus_rd8(uint32_t address) { return mem_rd8(address); }

uint16_t Cpu::fetch_word() {
    const uint8_t lo = bus_rd8((uint32_t{sregs[kCS]} << 4) + ip);
    ++ip;
    const uint8_t hi = bus_rd8((uint32_t{sregs[kCS]} << 4) + ip);
    ++ip;
    return static_cast<uint16_t>(lo | hi << 8);
}

// ---------------------------------------------------------------- I/O

uint8_t Cpu::port_rd8(uint16_t port) {
    // Without an input handler a port reads as 0, and recheck is not raised.
    if (!bus->in16) return 0;
    recheck = 1;
    const bool odd = port & 1;
    return static_cast<uint8_t>(bus->in16(bus->ctx, port & 0xFFFE, odd ? 0xFF00 : 0x00FF) >> (odd ? 8 : 0));
}

uint16_t Cpu::port_rd16(uint16_t port) {
    if (!bus->in16) return 0;
    recheck = 1;
    if (!(port & 1)) return bus->in16(bus->ctx, port, 0xFFFF);
    // An odd word port takes two calls. Port 0x21 gets its low byte from the upper half of port
    // 0x20, then its high byte from the lower half of port 0x22.
    const uint8_t lo = static_cast<uint8_t>(bus->in16(bus->ctx, port & 0xFFFE, 0xFF00) >> 8);
    const uint8_t hi = static_cast<uint8_t>(bus->in16(bus->ctx, static_cast<uint16_t>(port + 1), 0x00FF));
    return static_cast<uint16_t>(lo | hi << 8);
}

void Cpu::port_wr8(uint16_t port, uint8_t value) {
    if (!bus->out16) return;
    recheck = 1;
    const bool odd = port & 1;
    bus->out16(bus->ctx, port & 0xFFFE, static_cast<uint16_t>(value << (odd ? 8 : 0)), odd ? 0xFF00 : 0x00FF);
}

void Cpu::port_wr16(uint16_t port, uint16_t value) {
    if (!bus->out16) return;
    recheck = 1;
    if (!(port & 1)) {
        bus->out16(bus->ctx, port, value, 0xFFFF);
        return;
    }
    bus->out16(bus->ctx, port & 0xFFFE, static_cast<uint16_t>((value & 0xFF) << 8), 0xFF00);
    // The cast wraps the port at 16 bits, so the second byte of a word sent to port 0xFFFF goes to
    // port 0.
    bus->out16(bus->ctx, static_cast<uint16_t>(port + 1) & 0xFFFE, value >> 8, 0x00FF);
}

uint8_t Cpu::io_rd8(uint16_t port) {
    if (in_io_block(*this, port)) {
        const bool odd = port & 1;
        return static_cast<uint8_t>(internal_port_r((port >> 1) & 0x7F, odd ? 0xFF00 : 0x00FF) >> (odd ? 8 : 0));
    }
    return port_rd8(port);
}

uint16_t Cpu::io_rd16(uint16_t port) {
    if (in_io_block(*this, port)) {
        const uint16_t v = internal_port_r((port >> 1) & 0x7F, 0xFFFF);
        return (port & 1) ? swap_bytes(v) : v;
    }
    return port_rd16(port);
}

void Cpu::io_wr8(uint16_t port, uint8_t value) {
    if (in_io_block(*this, port)) {
        internal_port_w((port >> 1) & 0x7F, static_cast<uint16_t>(value << ((port & 1) ? 8 : 0)));
        return;
    }
    port_wr8(port, value);
}

void Cpu::io_wr16(uint16_t port, uint16_t value) {
    if (in_io_block(*this, port)) {
        // As in cpu_wr16, an odd word is swapped into one register, so writing it and reading it
        // back at the same port use the same byte order.
        internal_port_w((port >> 1) & 0x7F, (port & 1) ? swap_bytes(value) : value);
        return;
    }
    port_wr16(port, value);
}

// ---------------------------------------------------------------- interrupts

void Cpu::interrupt(int type) {
    auto push = [this](uint16_t v) {
        // The stack pointer wraps within its segment: a push at SP 0 writes at offset 0xFFFE.
        regs[kSP] = static_cast<uint16_t>(regs[kSP] - 2);
        cpu_wr16((uint32_t{sregs[kSS]} << 4) + regs[kSP], v);
    };
    // The flags must be saved before the trap and interrupt flags are cleared, or the handler's
    // return could not restore them.
    push(compress_flags());
    trap_flag = 0;
    int_flag = 0;
    // A negative type means the vector is not known yet and is asked for through inta_callback.
    if (type < 0) type = inta_callback();
    type &= 0xFF;
    // Each vector takes four bytes, offset first and then segment: type 8 reads IP from 0x20 and
    // CS from 0x22.
    const uint16_t new_ip = cpu_rd16(static_cast<uint32_t>(type) * 4);
    const uint16_t new_cs = cpu_rd16(static_cast<uint32_t>(type) * 4 + 2);
    // CS and IP still hold the return address here, so both are pushed before the new ones are
    // loaded.
    push(sregs[kCS]);
    push(ip);
    sregs[kCS] = new_cs;
    ip = prev_ip = new_ip;
}

// ---------------------------------------------------------------- save state

void Cpu::serialize(StateIO& io) {
    io.value(cycles, "cycles");
    io.array(regs, "regs");
    io.array(sregs, "sregs");
    io.value(ip, "ip");
    io.value(prev_ip, "prev_ip");
    io.value(sign_val, "sign_val");
    io.value(aux_val, "aux_val");
    io.value(over_val, "over_val");
    io.value(zero_val, "zero_val");
    io.value(carry_val, "carry_val");
    io.value(parity_val, "parity_val");
    io.value(trap_flag, "trap_flag");
    io.value(int_flag, "int_flag");
    io.value(dir_flag, "dir_flag");
    io.value(flags_hi, "flags_hi");
    io.value(flag14, "flag14");
    io.value(flag15, "flag15");
    io.value(irq_lines, "irq_lines");
    io.value(nmi_line, "nmi_line");
    io.value(irq_inhibit, "irq_inhibit");
    io.value(trap_state, "trap_state");
    io.value(test_line, "test_line");
    io.value(halted, "halted");
    io.value(reset_line, "reset_line");
    io.value(seg_override, "seg_override");
    io.value(override_active, "override_active");
    io.value(prefix_pending, "prefix_pending");
    io.value(ea, "ea");
    io.value(ea_offset, "ea_offset");
    io.value(modrm, "modrm");
    io.value(dst, "dst");
    io.value(src, "src");
    // A state is taken between steps: core_valid turns down a load in which icount, icount_start
    // or time_frozen is not zero.
    io.value(icount, "icount");
    io.value(icount_start, "icount_start");
    io.value(running, "running");
    io.value(stop_early, "stop_early");
    io.value(target, "target");
    io.value(step_end, "step_end");
    io.value(next_event, "next_event");
    io.value(time_frozen, "time_frozen");
    io.value(frozen_now, "frozen_now");
    for (Timer& t : timers) {
        // The element's distance from the start of the array is its index, so the second timer is
        // stored under timers 1.
        StateScope scope(io, "timers", static_cast<int>(&t - timers));
        io.value(t.control, "control");
        io.value(t.max_a, "max_a");
        io.value(t.max_b, "max_b");
        io.value(t.count, "count");
        io.value(t.active, "active");
        io.value(t.event_time, "event_time");
    }
    for (DmaChannel& d : dma) {
        StateScope scope(io, "dma", static_cast<int>(&d - dma));
        io.value(d.drq, "drq");
        io.value(d.source, "source");
        io.value(d.dest, "dest");
        io.value(d.count, "count");
        io.value(d.control, "control");
    }
    io.value(int_vector, "int_vector");
    io.value(intr_out, "intr_out");
    io.value(int_pending, "int_pending");
    io.value(priority_mask, "priority_mask");
    io.value(in_service, "in_service");
    io.value(int_request, "int_request");
    io.value(int_status, "int_status");
    io.value(poll_status, "poll_status");
    io.array(timer_int_ctl, "timer_int_ctl");
    io.array(dma_int_ctl, "dma_int_ctl");
    io.array(ext_int_ctl, "ext_int_ctl");
    io.value(ext_lines, "ext_lines");
    io.value(lmcs, "lmcs");
    io.value(umcs, "umcs");
    io.value(mmcs, "mmcs");
    io.value(mpcs, "mpcs");
    io.value(pacs, "pacs");
    io.value(dma_toggle, "dma_toggle");
    io.value(dma_gap, "dma_gap");
    io.value(relocation, "relocation");
    // Checked only once everything is loaded, because some rules compare fields, such as
    // frozen_now against cycles. The fields have already been overwritten when this fails, so the
    // caller has to heed the failure before running the core.
    if (io.loading && io.ok && !(core_valid(*this) && periph_valid())) io.fail();
}

}  // namespace korvane::i186
