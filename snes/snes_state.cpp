// The console's part of the "SNST" state: the processor (which saves
// itself) and the core in "SNS1", the picture unit (itself) in "PPU1", then
// the sound unit's own chunk.
#include "machine/state_io.h"
#include "snes/snes.h"

namespace korvane::snes {
namespace {

constexpr uint32_t kTagCore = chunk_tag("SNS1");
constexpr uint32_t kTagPpu = chunk_tag("PPU1");

bool is_flag(uint8_t v) { return v <= 1; }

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

static_assert(Ppu::kLineDots == Snes::kLineClocks / 4 && Ppu::kFrameLines == Snes::kLines,
              "the picture unit's counters latch the console's beam");

}  // namespace

void Snes::serialize(StateIO& io) {
    // The clock as the processor's accesses so far have moved it.
    if (!io.loading && timing.pending) bus_idle(this);
    {
        StateScope chunk(io, "core");
        io.tag(kTagCore);
        {
            StateScope part(io, "cpu");
            cpu.serialize(io);
        }
        io.array(wram, "wram");
        io.value(wmadd, "wmadd");
        io.value(rdmpy, "rdmpy");
        io.value(rddiv, "rddiv");
        io.value(wrmpya, "wrmpya");
        io.value(wrdiv, "wrdiv");
        io.value(nmitimen, "nmitimen");
        io.value(wrio, "wrio");
        io.value(memsel, "memsel");
        io.value(hdmaen, "hdmaen");
        io.value(htime, "htime");
        io.value(vtime, "vtime");
        io.value(nmi_flag, "nmi_flag");
        io.value(irq_flag, "irq_flag");
        io.array(dma, "dma");
        io.value(hdma_active, "hdma_active");
        io.value(hdma_transfer, "hdma_transfer");
        io.array(pad, "pad");
        io.array(joy, "joy");
        io.array(serial, "serial");
        io.value(strobe, "strobe");
        io.value(mdr, "mdr");
        io.value(clock, "clock");
        io.value(line, "line");
        io.value(h_clock, "h_clock");
        io.value(frames, "frames");
        io.value(frame_done, "frame_done");
        io.value(nmi_count, "nmi_count");
        io.value(hdma_seen, "hdma_seen");
        io.value(joypad_busy_until, "joypad_busy_until");
        if (io.loading && io.ok && !core_valid(*this)) io.fail();
    }
    {
        StateScope chunk(io, "ppu");
        io.tag(kTagPpu);
        ppu.serialize(io);
    }

    apu.serialize(io);
    // States are taken where the console has caught the sound unit up; a
    // total far from the clock would make the next catch-up run for ages.
    if (io.loading && io.ok && !apu.valid_at(apu_target())) io.fail();
    if (io.loading) {
        timing.pending = 0;
        sync_timing();
    }
}

}  // namespace korvane::snes
