/*
 * Carries out the CPU's accesses to the picture unit's ports, keeping the memories, address
 * counters and latches in step. A write first lands in regs, so VRAM accesses take their address
 * mapping and step rule from the VMAIN byte stored there. Two-byte values are assembled through
 * latches, some shared between registers, so the order of port accesses matters. Reads also change
 * state: they advance addresses, refill the VRAM prefetch or flip byte toggles.
 */
#include "snes/ppu.h"

namespace korvane::snes {
namespace {

constexpr uint8_t kVmain = 0x15;
constexpr uint16_t kVramSteps[4] = {1, 32, 128, 128};

}  // namespace

// Rotates the low 8, 9 or 10 address bits left by three, so consecutive addresses land eight words
// apart. In case 1, 0x0021 becomes (1 << 3) | 1 = 0x0009. vram_addr itself stays unrotated, so
// steps are counted before the mapping.
uint16_t Ppu::vram_address() const {
    const uint16_t a = vram_addr;
    uint16_t w = a;
    switch ((regs[kVmain] >> 2) & 3) {
    case 1: w = (a & 0xFF00) | ((a & 0x1F) << 3) | ((a >> 5) & 7); break;
    case 2: w = (a & 0xFE00) | ((a & 0x3F) << 3) | ((a >> 6) & 7); break;
    case 3: w = (a & 0xFC00) | ((a & 0x7F) << 3) | ((a >> 7) & 7); break;
    default: break;
    }
    return w & 0x7FFF;
}

void Ppu::vram_step(bool high) {
    const uint8_t vmain = regs[kVmain];
    // Only one half advances the address, so a low and high pair reaches the same word if the half
    // chosen by bit 7 comes second.
    if (high == ((vmain & 0x80) != 0)) vram_addr = static_cast<uint16_t>(vram_addr + kVramSteps[vmain & 3]);
}

void Ppu::write(uint8_t reg, uint8_t v) {
    reg &= 0x3F;
    regs[reg] = v;
    switch (reg) {
    case 0x02:
        oam_reload = static_cast<uint16_t>((oam_reload & 0x200) | (v << 1));
        oam_addr = oam_reload;
        break;
    case 0x03:
        oam_reload = static_cast<uint16_t>(((v & 1) << 9) | (oam_reload & 0x1FE));
        oam_addr = oam_reload;
        break;
    case 0x04: {
        const uint16_t a = oam_addr;
        // The 32-byte high table repeats through 512-1023 and takes bytes at once: address 0x225
        // hits oam[517]. Below 512 an even byte waits in oam_latch until its odd partner arrives.
        if (a > 511) {
            oam[512 + (a & 31)] = v;
        } else if ((a & 1) == 0) {
            oam_latch = v;
        } else {
            oam[a - 1] = oam_latch;
            oam[a] = v;
        }
        oam_addr = (a + 1) & 0x3FF;
        break;
    }
    case 0x0D:
    case 0x0F:
    case 0x11:
    case 0x13:
        // Horizontal scroll keeps its own bits 8-10 in the low bits: the
        // register is 10 bits but the latch only feeds bits 3-7.
        reg16[reg] = static_cast<uint16_t>((v << 8) | (scroll_latch & 0xF8) | ((reg16[reg] >> 8) & 7));
        scroll_latch = v;
        // The mode 7 offset is built from m7_latch, which the writes to 0x1B-0x20 also replace, so
        // its two bytes must not be split by those.
        if (reg == 0x0D) {
            m7_hofs = static_cast<uint16_t>((v << 8) | m7_latch);
            m7_latch = v;
        }
        break;
    case 0x0E:
    case 0x10:
    case 0x12:
    case 0x14:
        // Low byte first: 0x34 then 0x01 leaves 0x0134. Any other scroll write in between would
        // replace the latched low byte.
        reg16[reg] = static_cast<uint16_t>((v << 8) | scroll_latch);
        scroll_latch = v;
        if (reg == 0x0E) {
            m7_vofs = static_cast<uint16_t>((v << 8) | m7_latch);
            m7_latch = v;
        }
        break;
    case 0x16:
        vram_addr = static_cast<uint16_t>((vram_addr & 0xFF00) | v);
        // Prefetches without stepping, so the first data read returns the word at the new address.
        vram_latch = vram[vram_address()];
        break;
    case 0x17:
        vram_addr = static_cast<uint16_t>((vram_addr & 0x00FF) | (v << 8));
        vram_latch = vram[vram_address()];
        break;
    case 0x18: {
        uint16_t& w = vram[vram_address()];
        w = static_cast<uint16_t>((w & 0xFF00) | v);
        vram_step(false);
        break;
    }
    case 0x19: {
        uint16_t& w = vram[vram_address()];
        w = static_cast<uint16_t>((w & 0x00FF) | (v << 8));
        vram_step(true);
        break;
    }
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
        reg16[reg] = static_cast<uint16_t>((v << 8) | m7_latch);
        m7_latch = v;
        break;
    case 0x21:
        cgram_addr = static_cast<uint16_t>(v << 1);
        break;
    case 0x22: {
        const uint16_t a = cgram_addr;
        if ((a & 1) == 0) {
            cgram_latch = v;
        } else {
            cgram[a - 1] = cgram_latch;
            // Dropping bit 7 keeps colours at 15 bits, as valid() demands.
            cgram[a] = v & 0x7F;
        }
        cgram_addr = (a + 1) & 0x1FF;
        break;
    }
    case 0x32:
        if (v & 0x20) fixed_r = v & 31;
        if (v & 0x40) fixed_g = v & 31;
        if (v & 0x80) fixed_b = v & 31;
        break;
    default:
        break;
    }
}

uint8_t Ppu::read(uint8_t reg, uint8_t mdr, int line, int h_clock) {
    reg &= 0x3F;
    switch (reg) {
    case 0x34:
    case 0x35:
    case 0x36: {
        // The second factor is just the last byte written to 0x1C. With 0x0100 and 0xFF the
        // product is -256, read as 0x00, 0xFF, 0xFF.
        const int32_t product = static_cast<int16_t>(reg16[0x1B]) * static_cast<int8_t>(regs[0x1C]);
        return static_cast<uint8_t>(static_cast<uint32_t>(product) >> (8 * (reg - 0x34)));
    }
    case 0x37:
        vcount_latch = static_cast<uint16_t>(line);
        hcount_latch = static_cast<uint16_t>(h_clock / 4);
        counters_latched = 1;
        return mdr;
    case 0x38: {
        const uint16_t a = oam_addr;
        const uint8_t v = a < 512 ? oam[a] : oam[512 + (a & 31)];
        oam_addr = (a + 1) & 0x3FF;
        return v;
    }
    case 0x39:
    case 0x3A: {
        const bool high = reg == 0x3A;
        const uint8_t v = static_cast<uint8_t>(high ? vram_latch >> 8 : vram_latch);
        // The refill precedes the step, so after setting address A with step 1, word reads give A,
        // A, A + 1.
        if (high == ((regs[kVmain] & 0x80) != 0)) {
            vram_latch = vram[vram_address()];
            vram_step(high);
        }
        return v;
    }
    case 0x3B: {
        const uint16_t a = cgram_addr;
        uint8_t v = cgram[a];
        if (a & 1) v = (v & 0x7F) | (mdr & 0x80);
        cgram_addr = (a + 1) & 0x1FF;
        return v;
    }
    case 0x3C:
    case 0x3D: {
        const bool vertical = reg == 0x3D;
        const uint16_t count = vertical ? vcount_latch : hcount_latch;
        uint8_t& second = vertical ? vcount_second : hcount_second;
        // A count of 261 reads as 5, then as bit 8 under seven open-bus bits.
        const uint8_t v = second ? static_cast<uint8_t>(((count >> 8) & 1) | (mdr & 0xFE))
                                 : static_cast<uint8_t>(count);
        second ^= 1;
        return v;
    }
    case 0x3E:
        return static_cast<uint8_t>((mdr & 0x10) | 0x01);
    case 0x3F: {
        const uint8_t v = static_cast<uint8_t>((counters_latched ? 0x40 : 0) | (mdr & 0x20) | 0x02);
        // Clearing both toggles makes the next counter reads start at the low byte.
        counters_latched = 0;
        hcount_second = 0;
        vcount_second = 0;
        return v;
    }
    default:
        return mdr;  // write-only registers
    }
}

void Ppu::vblank_start() {
    // The reload undoes the advance of OAM port accesses, but is skipped while bit 7 of register 0
    // blanks the screen.
    if ((regs[0x00] & 0x80) == 0) oam_addr = oam_reload;
}

}  // namespace korvane::snes
