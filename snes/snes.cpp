#include "snes/snes.h"

#include <algorithm>
#include <utility>

#include "recomp/w65816_runtime.h"

namespace korvane::snes {

Snes::Snes(Cartridge cartridge) : cart(std::move(cartridge)) {
    bus.ctx = this;
    bus.read = bus_read;
    bus.write = bus_write;
    bus.io = bus_io;
    bus.fetch = bus_fetch;
    bus.read_after = bus_read_after;
    bus.write_after = bus_write_after;
    bus.idle = bus_idle;
    bus.timing = &timing;
    timing.io = 6;
    timing.code[0] = 8;
    timing.code[1] = 8;
    timing.open_bus = &mdr;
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
    cpu.reset();
}

void Snes::run_frame() {
    frame_done = false;
    if (runtime) runtime->run(cpu, &frame_done);
    else while (!frame_done) cpu.step();
    sync_apu();
}

void Snes::sync_apu() { apu.run_until(apu_target()); }

uint8_t Snes::bus_read(void* ctx, uint32_t address) {
    Snes& s = *static_cast<Snes*>(ctx);
    s.advance(s.access_cost(address));
    const uint8_t v = s.peek_a(address);
    s.mdr = v;
    return v;
}

void Snes::bus_write(void* ctx, uint32_t address, uint8_t v) {
    Snes& s = *static_cast<Snes*>(ctx);
    s.advance(s.access_cost(address));
    s.mdr = v;
    s.store(address, v);
}

void Snes::bus_io(void* ctx) { static_cast<Snes*>(ctx)->advance(6); }

void Snes::bus_fetch(void* ctx, uint32_t address, uint32_t count, uint8_t last) {
    Snes& s = *static_cast<Snes*>(ctx);
    s.advance(static_cast<int>(count) * s.access_cost(address));
    s.mdr = last;
}

uint8_t Snes::bus_read_after(void* ctx, uint32_t address) {
    Snes& s = *static_cast<Snes*>(ctx);
    s.spend(s.timing.pending + s.access_cost(address));
    const uint8_t v = s.peek_a(address);
    s.mdr = v;
    s.sync_timing();
    return v;
}

void Snes::bus_write_after(void* ctx, uint32_t address, uint8_t v) {
    Snes& s = *static_cast<Snes*>(ctx);
    s.spend(s.timing.pending + s.access_cost(address));
    s.mdr = v;
    s.store(address, v);
    s.sync_timing();
}

void Snes::bus_idle(void* ctx) {
    Snes& s = *static_cast<Snes*>(ctx);
    s.spend(s.timing.pending);
    s.sync_timing();
}

uint8_t Snes::serial_read(int port) {
    const uint32_t b = serial[port];
    if (strobe != 1) serial[port] = b * 2 + 1;
    uint8_t v = static_cast<uint8_t>((mdr & 0xFC) | ((b >> 15) & 1));
    if (port == 1) v |= 0x1C;
    return v;
}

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
        sync_apu();
        apu.in_ports[reg & 3] = v;
    } else {
        switch (reg) {
        case 0x80:
            wram[wmadd] = v;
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
        const int step = std::min(n, kLineClocks - h0);
        const int h1 = h0 + step;
        clock += static_cast<uint64_t>(step);
        h_clock = h1;
        n -= step;
        if (h0 < kHdmaPosition && h1 >= kHdmaPosition && line < kVblankLine && (hdma_active & hdmaen))
            n += hdma_line();
        if (mode == 1 || (mode == 3 && line == vtime)) {
            const int at = 4 * htime;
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
        ppu.render_line(line);
    } else if (line == kVblankLine) {
        nmi_flag |= 0x80;
        if (nmitimen & 0x80) {
            ++nmi_count;
            cpu_regs().nmi_pending = 1;
        }
        if (nmitimen & 0x01) auto_joypad();
        ppu.vblank_start();
    }
    if (((nmitimen >> 4) & 3) == 2 && line == vtime) raise_irq();
}

}  // namespace korvane::snes
