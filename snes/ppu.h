// The SNES picture unit: VRAM, CGRAM and OAM, the registers $2100-$213F with
// their write latches and read side effects, and the finished picture. A
// behavioural model: registers act at once and the memories are open at any
// time; each line is drawn whole from the registers at its start.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace korvane {
struct PixelTiles;  // per-frame tile records of the line renderer
}

namespace korvane::snes {

struct Ppu {
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 224;

    bool record_tiles = false;
    uint16_t vram[32768] = {};
    uint8_t cgram[512] = {};
    uint8_t oam[544] = {};       // 128 four-byte entries, then the 32-byte high table
    uint8_t regs[64] = {};       // last byte written to each register
    uint16_t reg16[64] = {};     // latched 16-bit values: BG scroll and mode-7 registers
    std::shared_ptr<PixelTiles> tiles;
    std::shared_ptr<const PixelTiles> published;
    std::unordered_map<uint64_t, uint32_t> tile_index;
    uint8_t scroll_latch = 0;
    uint8_t m7_latch = 0;
    uint16_t m7_hofs = 0;
    uint16_t m7_vofs = 0;
    uint16_t vram_addr = 0;      // before remapping
    uint16_t vram_latch = 0;     // read prefetch
    uint16_t cgram_addr = 0;     // byte address, 0-511
    uint8_t cgram_latch = 0;
    uint16_t oam_addr = 0;       // byte address, 0-1023
    uint16_t oam_reload = 0;
    uint8_t oam_latch = 0;
    uint8_t fixed_r = 0;
    uint8_t fixed_g = 0;
    uint8_t fixed_b = 0;
    uint16_t hcount_latch = 0;
    uint16_t vcount_latch = 0;
    uint8_t hcount_second = 0;
    uint8_t vcount_second = 0;
    uint8_t counters_latched = 0;
    uint32_t frame[kHeight][kWidth] = {};  // 0x00RRGGBB; row 0 is line 1

    // Only the low six bits of reg count.
    void write(uint8_t reg, uint8_t v);
    // mdr: the bus's open-bus value; line and h_clock: the beam, for $2137.
    uint8_t read(uint8_t reg, uint8_t mdr, int line, int h_clock);
    // vram_addr remapped by VMAIN bits 2-3, 15 bits.
    uint16_t vram_address() const;
    // Adds VMAIN's step when `high` names the half that VMAIN bit 7 selects.
    void vram_step(bool high);
    void vblank_start();
    void render_line(int line);
};

}  // namespace korvane::snes
