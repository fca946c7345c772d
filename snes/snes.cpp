/*
 * Connects the processor's bus callbacks to memory, the registers and the beam. An access normally
 * charges its clocks, goes through the page table or, where a page has no direct memory, through
 * the register handlers, and then refreshes the shared timing window. The last byte on the bus
 * stays in mdr, which unmapped register reads return. advance_events moves the beam and, at fixed
 * points of each line, triggers HDMA, interrupts, drawing and the end of the frame that run_frame
 * waits for.
 */
#include "snes/snes.h"

#include <algorithm>
#include <utility>

#include "recomp/w65816_runtime.h"

namespace korvane::snes {

// The bus, the timing block and the page table keep pointers into this object and its cartridge
// image, so they hold only while both stay in place. The wiring comes before reset(), which
// already uses the processor and the bus.
Snes::Snes(Cartridge cartridge) : cart(std::move(cartridge)) {
    bus.ctx = this;
    bus.read = bus_read;
    bus.write = bus_write;
    bus.io = bus_io;
    bus.fetch = bus_fetch;
    bus.read_after = bus_read;
    bus.write_after = bus_write;
    bus.idle = bus_idle;
    bus.timing = &timing;
    timing.io = 6;
    timing.code[0] = 8;
    timing.code[1] = 8;
    timing.open_bus = &mdr;
    map_pages();
    w65816_regs& r = cpu_regs();
    r.bus = &bus;
    r.s = 0x01FF;
    r.p = 0x34;
    r.e = 1;
    reset();
}

void Snes::reset() {
    nmitimen = 0;
    memsel = 0;
    hdmaen = 0;
    nmi_flag = 0;
    irq_flag = 0;
    clock = 0;
    line = 0;
    h_clock = 0;
    apu.reset();
    cpu_regs().irq_line = 0;
    timing.pending = 0;
    sync_timing();
    cpu.reset();
    bus_idle(this);
}

void Snes::run_frame() {
    frame_done = false;
    sync_timing();
    if (runtime) runtime->run(cpu, &frame_done);
    else cpu.run(&frame_done);
    // The rest of the instruction that ended the frame.
    if (timing.pending) bus_idle(this);
    sync_apu();
}

void Snes::sync_apu() { apu.run_until(apu_target()); }

// Builds two tables of 2048 pages of 8 KB, one per ROM speed setting. A page left with null data
// sends reads to peek_a, and one not marked writable sends writes to store().
void Snes::map_pages() {
    const size_t size = cart.rom.size();
    for (int fast = 0; fast < 2; ++fast) {
        for (uint32_t n = 0; n < 2048; ++n) {
            w65816_page& p = pages[fast][n];
            const uint32_t bank = n >> 3;
            const uint32_t offset = (n & 7) << 13;
            // The page's last byte: $4000-$41FF is page_cost's own case.
            p = w65816_page{nullptr, access_cost(bank << 16 | offset | W65_PAGE_MASK, fast != 0), 0};
            if ((bank & 0xFE) == 0x7E) {
                p.data = wram + ((bank & 1) << 16 | offset);
            } else if (offset & 0x8000) {
                // ROM, unless the image is empty or wraps inside the page.
                size_t at = ((bank & 0x7F) << 15) | (offset & 0x7FFF);
                // Smaller images repeat: in a 1 MB image, bank $20 at $8000 gives 0x100000, which
                // wraps to 0.
                if (size != 0 && at >= size) at %= size;
                if (size != 0 && at + 0x2000 <= size) p.data = cart.rom.data() + at;
                continue;
            } else if ((bank & 0x40) == 0 && offset == 0) {
                // The first 8 KB of work RAM appears at the bottom of banks $00-$3F and $80-$BF.
                p.data = wram;
            } else {
                continue;
            }
            p.writable = 1;
        }
    }
}

// Only $4000-$41FF of banks $00-$3F and $80-$BF differs from its page.
int Snes::page_cost(uint32_t address, const w65816_page& p) {
    return (address & 0x40FE00) == 0x4000 ? 12 : p.cost;
}

// The multiplier and divider neither see the beam nor change what may
// happen next, so within the window their time (6 clocks, as for every
// register from $4200) joins the processor's own.
bool Snes::timeless(uint32_t address, bool write) {
    const uint32_t reg = address & 0x40FFFF;
    // One unsigned comparison tests both ends, as a lower address wraps to a huge number. Writes
    // match $4202-$4206, reads $4214-$4217.
    return write ? reg - 0x4202 < 5 : reg - 0x4214 < 4;
}
static_assert(Snes::access_cost(0x004202, false) == 6 && Snes::access_cost(0xBF4217, true) == 6);

uint8_t Snes::bus_read(void* ctx, uint32_t address) {
    Snes& s = *static_cast<Snes*>(ctx);
    if (timeless(address, false) && s.timing.pending + 6 <= s.timing.window) {
        s.timing.pending += 6;
        s.mdr = s.read_cpu_reg(static_cast<uint16_t>(address));
        return s.mdr;
    }
    const w65816_page& p = s.page(address);
    // The clocks are charged before the value is read, and mdr changes only afterwards, because a
    // register read may still need the previous bus value.
    s.take(page_cost(address, p));
    const uint8_t v = p.data ? p.data[address & W65_PAGE_MASK] : s.peek_a(address);
    s.mdr = v;
    s.sync_timing();
    return v;
}

void Snes::bus_write(void* ctx, uint32_t address, uint8_t v) {
    Snes& s = *static_cast<Snes*>(ctx);
    if (timeless(address, true) && s.timing.pending + 6 <= s.timing.window) {
        s.timing.pending += 6;
        s.mdr = v;
        s.write_cpu_reg(static_cast<uint16_t>(address), v);
        return;
    }
    const w65816_page& p = s.page(address);
    s.take(page_cost(address, p));
    s.mdr = v;
    if (p.writable) p.data[address & W65_PAGE_MASK] = v;
    else s.store(address, v);
    s.sync_timing();
}

void Snes::bus_io(void* ctx) {
    Snes& s = *static_cast<Snes*>(ctx);
    s.take(6);
    s.sync_timing();
}

void Snes::bus_fetch(void* ctx, uint32_t address, uint32_t count, uint8_t last) {
    Snes& s = *static_cast<Snes*>(ctx);
    // All count bytes are charged at the cost of the first address, so a run must not cross into
    // memory of another speed.
    s.take(static_cast<int>(count) * page_cost(address, s.page(address)));
    s.mdr = last;
    s.sync_timing();
}

void Snes::bus_idle(void* ctx) {
    Snes& s = *static_cast<Snes*>(ctx);
    s.take(0);
    s.sync_timing();
}

uint8_t Snes::serial_read(int port) {
    const uint32_t b = serial[port];
    // Ones are shifted in from below, so after 16 reads the port returns 1. While strobe is 1
    // nothing shifts and the same first button bit repeats.
    if (strobe != 1) serial[port] = b * 2 + 1;
    uint8_t v = static_cast<uint8_t>((mdr & 0xFC) | ((b >> 15) & 1));
    if (port == 1) v |= 0x1C;
    return v;
}

// Reads here can have side effects: a controller read shifts its register and $2180 advances the
// work RAM address.
uint8_t Snes::peek_io(uint32_t address) {
    const uint32_t offset = address & 0xFFFF;
    switch (offset >> 8) {
    case 0x21: return read_b(static_cast<uint8_t>(offset));
    case 0x40:
        if (offset == 0x4016 || offset == 0x4017) return serial_read(offset & 1);
        return mdr;
    case 0x42:
        if (offset >= 0x4210 && offset <= 0x421F) return read_cpu_reg(static_cast<uint16_t>(offset));
        return mdr;
    case 0x43:
        if (offset < 0x4380) return dma[offset - 0x4300];
        return mdr;
    default: return mdr;
    }
}

void Snes::store_io(uint32_t address, uint8_t v) {
    const uint32_t offset = address & 0xFFFF;
    switch (offset >> 8) {
    case 0x21: write_b(static_cast<uint8_t>(offset), v); break;
    case 0x40:
        if (offset == 0x4016) {
            strobe = v & 1;
            if (strobe) {
                serial[0] = pad[0];
                serial[1] = pad[1];
            }
        }
        break;
    case 0x42:
        if (offset < 0x4210) write_cpu_reg(static_cast<uint16_t>(offset), v);
        break;
    case 0x43:
        if (offset < 0x4380) dma[offset - 0x4300] = v;
        break;
    default: break;
    }
}

void Snes::poke_a(uint32_t address, uint8_t v) {
    // A transfer that reaches MDMAEN would start a DMA inside a DMA (or
    // inside the beam's own step for HDMA); only the processor starts one.
    if ((address & 0x40FFFF) == 0x420B) return;
    store(address, v);
}

uint8_t Snes::read_b(uint8_t reg) {
    if (reg < 0x40) return ppu.read(reg, mdr, line, h_clock);
    if (reg < 0x80) {
        // The sound unit must first run up to the present, or the port would show an old value.
        // The four ports repeat through $2140-$217F, so $2145 is port 1.
        sync_apu();
        return apu.out_ports[reg & 3];
    }
    if (reg == 0x80) {
        const uint8_t v = wram[wmadd];
        wmadd = (wmadd + 1) & 0x1FFFF;
        return v;
    }
    return mdr;
}

void Snes::write_b(uint8_t reg, uint8_t v) {
    if (reg < 0x40) {
        ppu.write(reg, v);
    } else if (reg < 0x80) {
        // Catching up before the store keeps the sound program from seeing the new byte too early.
        sync_apu();
        apu.in_ports[reg & 3] = v;
    } else {
        switch (reg) {
        case 0x80:
            wram[wmadd] = v;
            // The address has 17 bits, so 0x1FFFF is followed by 0.
            wmadd = (wmadd + 1) & 0x1FFFF;
            break;
        case 0x81: wmadd = (wmadd & 0x1FF00) | v; break;
        case 0x82: wmadd = (wmadd & 0x100FF) | (static_cast<uint32_t>(v) << 8); break;
        case 0x83: wmadd = (wmadd & 0x0FFFF) | (static_cast<uint32_t>(v & 1) << 16); break;
        default: break;
        }
    }
}

void Snes::advance_events(int n) {
    const int mode = (nmitimen >> 4) & 3;
    while (n > 0) {
        const int h0 = h_clock;
        // A step never crosses a line end, so each line's events are handled before the next line
        // begins.
        const int step = std::min(n, kLineClocks - h0);
        const int h1 = h0 + step;
        clock += static_cast<uint64_t>(step);
        h_clock = h1;
        n -= step;
        // The test holds only for the step that reaches the position, so HDMA runs once per line.
        // The clocks it returns join n and pass through this same loop.
        if (h0 < kHdmaPosition && h1 >= kHdmaPosition && line < kVblankLine && (hdma_active & hdmaen))
            n += hdma_line();
        if (mode == 1 || (mode == 3 && line == vtime)) {
            const int at = 4 * htime;
            // The start counts and the end does not, so adjoining steps cannot both fire. With
            // htime 100 the point is 400: a step from 396 to 400 leaves it to the next.
            if (h0 <= at && at < h1) raise_irq();
        }
        if (h1 >= kLineClocks) {
            h_clock = 0;
            if (line == kLines - 1) {
                ++frames;
                line = 0;
                frame_done = true;
            } else {
                ++line;
            }
            start_line();
        }
    }
}

void Snes::start_line() {
    if (line == 0) {
        nmi_flag &= 0x7F;
        hdma_seen |= hdmaen;
        hdma_start_frame();
    } else if (line < kVblankLine) {
        // A line is drawn whole as it starts, so what HDMA writes later in that line shows from
        // the next one.
        ppu.render_line(line);
    } else if (line == kVblankLine) {
        // The flag is set even with the NMI disabled; only the request to the processor depends on
        // bit 7 of nmitimen.
        nmi_flag |= 0x80;
        if (nmitimen & 0x80) {
            ++nmi_count;
            cpu_regs().nmi_pending = 1;
        }
        if (nmitimen & 0x01) auto_joypad();
        ppu.vblank_start();
    }
    // Mode 2 ignores htime and fires as line vtime starts; modes 1 and 3 are handled in
    // advance_events.
    if (((nmitimen >> 4) & 3) == 2 && line == vtime) raise_irq();
}

}  // namespace korvane::snes
