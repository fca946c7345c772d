// The console's part of the "SNST" state: the processor and the core in
// "SNS1", the picture unit in "PPU1", then the sound unit's own chunk.
#include "machine/state_io.h"
#include "snes/snes.h"

namespace korvane::snes {
namespace {

constexpr uint32_t kTagCore = chunk_tag("SNS1");
constexpr uint32_t kTagPpu = chunk_tag("PPU1");

bool is_flag(uint8_t v) { return v <= 1; }

bool cpu_valid(const w65816_regs& r) {
    if (!is_flag(r.e) || !is_flag(r.stopped) || !is_flag(r.waiting) || !is_flag(r.nmi_pending) ||
        !is_flag(r.irq_line))
        return false;
    // Emulation mode keeps the stack in page 1 and both widths at 8 bits,
    // and 8-bit index registers have no high byte.
    if (r.e && ((r.s >> 8) != 0x01 || (r.p & (W65_M | W65_X)) != (W65_M | W65_X))) return false;
    if ((r.e || (r.p & W65_X)) && ((r.x | r.y) >> 8) != 0) return false;
    return true;
}

bool core_valid(const Snes& s) {
    // Between frames the beam stands inside a line of the frame; a line or
    // position beyond it would never wrap, or step the clock backwards.
    if (s.line < 0 || s.line >= Snes::kLines || s.h_clock < 0 || s.h_clock >= Snes::kLineClocks) return false;
    if (s.wmadd > 0x1FFFF || s.htime > 0x1FF || s.vtime > 0x1FF) return false;
    if ((s.nmi_flag & 0x7F) != 0 || (s.irq_flag & 0x7F) != 0) return false;
    if (!is_flag(s.memsel) || !is_flag(s.strobe)) return false;
    if (s.joypad_busy_until < -1 || s.joypad_busy_until >= Snes::kLines) return false;
    return true;
}

bool ppu_valid(const Ppu& p) {
    if (p.cgram_addr > 511 || p.oam_addr > 0x3FF || (p.oam_reload & ~0x3FE) != 0) return false;
    if (p.fixed_r > 31 || p.fixed_g > 31 || p.fixed_b > 31) return false;
    if (!is_flag(p.hcount_second) || !is_flag(p.vcount_second) || !is_flag(p.counters_latched)) return false;
    // The counters latch h_clock / 4 and the line.
    if (p.hcount_latch >= Snes::kLineClocks / 4 || p.vcount_latch >= Snes::kLines) return false;
    // Colours are 15 bits; the renderer looks them up in a 32,768-entry table.
    for (int i = 1; i < 512; i += 2)
        if (p.cgram[i] & 0x80) return false;
    for (const auto& row : p.frame)
        for (uint32_t px : row)
            if (px >> 24) return false;
    return true;
}

void ppu_chunk(StateIO& io, Ppu& p) {
    io.tag(kTagPpu);
    io.array(p.vram);
    io.array(p.cgram);
    io.array(p.oam);
    io.array(p.regs);
    io.array(p.reg16);
    io.value(p.scroll_latch);
    io.value(p.m7_latch);
    io.value(p.m7_hofs);
    io.value(p.m7_vofs);
    io.value(p.vram_addr);
    io.value(p.vram_latch);
    io.value(p.cgram_addr);
    io.value(p.cgram_latch);
    io.value(p.oam_addr);
    io.value(p.oam_reload);
    io.value(p.oam_latch);
    io.value(p.fixed_r);
    io.value(p.fixed_g);
    io.value(p.fixed_b);
    io.value(p.hcount_latch);
    io.value(p.vcount_latch);
    io.value(p.hcount_second);
    io.value(p.vcount_second);
    io.value(p.counters_latched);
    io.bytes(p.frame, sizeof p.frame);
    if (io.loading && io.ok && !ppu_valid(p)) io.fail();
}

}  // namespace

void Snes::serialize(StateIO& io) {
    io.tag(kTagCore);
    w65816_regs& r = cpu_regs();
    io.value(r.instructions);
    io.value(r.a);
    io.value(r.x);
    io.value(r.y);
    io.value(r.s);
    io.value(r.d);
    io.value(r.pc);
    io.value(r.pb);
    io.value(r.db);
    io.value(r.p);
    io.value(r.e);
    io.value(r.stopped);
    io.value(r.waiting);
    io.value(r.nmi_pending);
    io.value(r.irq_line);
    io.array(wram);
    io.value(wmadd);
    io.value(rdmpy);
    io.value(rddiv);
    io.value(wrmpya);
    io.value(wrdiv);
    io.value(nmitimen);
    io.value(wrio);
    io.value(memsel);
    io.value(hdmaen);
    io.value(htime);
    io.value(vtime);
    io.value(nmi_flag);
    io.value(irq_flag);
    io.array(dma);
    io.value(hdma_active);
    io.value(hdma_transfer);
    io.array(pad);
    io.array(joy);
    io.array(serial);
    io.value(strobe);
    io.value(mdr);
    io.value(clock);
    io.value(line);
    io.value(h_clock);
    io.value(frames);
    io.value(frame_done);
    io.value(nmi_count);
    io.value(hdma_seen);
    io.value(joypad_busy_until);
    if (io.loading && io.ok && !(cpu_valid(r) && core_valid(*this))) io.fail();

    ppu_chunk(io, ppu);

    apu.serialize(io);
    // States are taken where the console has caught the sound unit up; a
    // total far from the clock would make the next catch-up run for ages.
    if (io.loading && io.ok && !apu.valid_at(apu_target())) io.fail();
}

}  // namespace korvane::snes
