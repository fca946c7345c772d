// The picture unit's own part of a save state.
#include "machine/state_io.h"
#include "snes/ppu.h"

namespace korvane::snes {
namespace {

bool is_flag(uint8_t v) { return v <= 1; }

}  // namespace

void Ppu::serialize(StateIO& io) {
    io.array(vram, "vram");
    io.array(cgram, "cgram");
    io.array(oam, "oam");
    io.array(regs, "regs");
    io.array(reg16, "reg16");
    io.value(scroll_latch, "scroll_latch");
    io.value(m7_latch, "m7_latch");
    io.value(m7_hofs, "m7_hofs");
    io.value(m7_vofs, "m7_vofs");
    io.value(vram_addr, "vram_addr");
    io.value(vram_latch, "vram_latch");
    io.value(cgram_addr, "cgram_addr");
    io.value(cgram_latch, "cgram_latch");
    io.value(oam_addr, "oam_addr");
    io.value(oam_reload, "oam_reload");
    io.value(oam_latch, "oam_latch");
    io.value(fixed_r, "fixed_r");
    io.value(fixed_g, "fixed_g");
    io.value(fixed_b, "fixed_b");
    io.value(hcount_latch, "hcount_latch");
    io.value(vcount_latch, "vcount_latch");
    io.value(hcount_second, "hcount_second");
    io.value(vcount_second, "vcount_second");
    io.value(counters_latched, "counters_latched");
    io.bytes(frame, sizeof frame, "frame");
    // The check waits for the last field because valid() looks at the whole state. It is skipped
    // when saving, and when the transfer has already failed.
    if (io.loading && io.ok && !valid()) io.fail();
}

// Holds a loaded state to the ranges listed here; VRAM, OAM and the register arrays are not
// examined.
bool Ppu::valid() const {
    // The reload address must be even and below 0x400: 0x3FE passes, 0x001 and 0x400 do not.
    if (cgram_addr > 511 || oam_addr > 0x3FF || (oam_reload & ~0x3FE) != 0) return false;
    if (fixed_r > 31 || fixed_g > 31 || fixed_b > 31) return false;
    if (!is_flag(hcount_second) || !is_flag(vcount_second) || !is_flag(counters_latched)) return false;
    if (hcount_latch >= kLineDots || vcount_latch >= kFrameLines) return false;
    // Odd bytes are the high halves of the 15-bit colours, so their top bit must be clear.
    for (int i = 1; i < 512; i += 2)
        if (cgram[i] & 0x80) return false;
    // Frame pixels are 0x00RRGGBB, so a set top byte cannot be a colour.
    for (const auto& row : frame)
        for (uint32_t px : row)
            if (px >> 24) return false;
    return true;
}

}  // namespace korvane::snes
