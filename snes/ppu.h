// The SNES picture unit: VRAM, CGRAM and OAM, the registers $2100-$213F with
// their write latches and read side effects, and the finished picture. A
// behavioural model: registers act at once and the memories are open at any
// time; each line is drawn whole from the registers at its start.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane {
struct PixelTiles;  // per-frame tile records of the line renderer
struct StateIO;
}

namespace korvane::snes {

struct Ppu {
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 224;
    // The beam counters latch a dot (h_clock / 4) of a line and a line of the frame.
    static constexpr int kLineDots = 341;
    static constexpr int kFrameLines = 262;

    // The candidate pixels of one line of the main or the sub screen, field
    // by field, so that eight pixels' priorities or layers are one word.
    struct Row {
        uint8_t priority[kWidth + 8];  // replaced only by a strictly higher value; 8 bytes of slack
        uint8_t layer[kWidth + 8];     // one bit: 0-3 BG1-BG4, 4 sprite of palette 4-7, 5 backdrop, 6 sprite of palette 0-3
        uint8_t index[kWidth + 8];     // CGRAM colour number; the sub screen's backdrop is the fixed colour
        uint32_t ref[kWidth + 8];      // tile reference, 0 for none
    };
    // Layer bits, those of CGADSUB's colour math enables; BG n is bit n.
    static constexpr uint8_t kLayerSprite = 0x10;
    static constexpr uint8_t kLayerBackdrop = 0x20;
    static constexpr uint8_t kLayerSpriteNoMath = 0x40;

    bool record_tiles = false;
    uint16_t vram[32768] = {};
    uint8_t cgram[512] = {};
    uint8_t oam[544] = {};       // 128 four-byte entries, then the 32-byte high table
    uint8_t regs[64] = {};       // last byte written to each register
    uint16_t reg16[64] = {};     // latched 16-bit values: BG scroll and mode-7 registers
    std::shared_ptr<PixelTiles> tiles;
    std::shared_ptr<const PixelTiles> published;
    // This frame's records by key (see tile_ref), open addressing: key << 32
    // | record index in each slot, 0 for a free one; emptied at line 1 and
    // kept from frame to frame, so it grows only while frames get busier.
    std::vector<uint64_t> tile_index;
    size_t tile_index_used = 0;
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
    // The line renderer's CGRAM colours as 0x00RRGGBB, those of the bytes in
    // cgram_seen; each line compares those with CGRAM, so that any writer of
    // CGRAM (ports, DMA, a loaded state) is seen. Not saved: the state's
    // CGRAM is compared at the next line like any other change.
    uint32_t cgram_rgb[256] = {};
    uint8_t cgram_seen[512] = {};

    // Only the low six bits of reg count.
    void write(uint8_t reg, uint8_t v);
    // mdr: the bus's open-bus value; line and h_clock: the beam, for $2137.
    uint8_t read(uint8_t reg, uint8_t mdr, int line, int h_clock);
    // vram_addr remapped by VMAIN bits 2-3, 15 bits.
    uint16_t vram_address() const;
    // Adds VMAIN's step when `high` names the half that VMAIN bit 7 selects.
    void vram_step(bool high);
    void vblank_start();

    // The save state: the memories, registers, latches, addresses, fixed
    // colour, beam counters and the finished picture; no tile records. A load
    // fails on any field the chip could never hold (see valid).
    void serialize(StateIO& io);
    // Addresses in range, flags 0 or 1, counters inside a frame, and 15-bit
    // colours in CGRAM and 24-bit pixels in the picture: the renderer looks
    // colours up in 32,768-entry tables.
    bool valid() const;

    // Line renderer. render_line takes lines 1-224 and keeps the per-frame
    // tile records; draw_line draws one line into frame[line - 1].
    void render_line(int line);
    void draw_line(int line);
    // Window mask of layer 0-3 (BG1-BG4), 4 (sprites) or 5 (colour window).
    void window(int layer, bool* mask) const;
    // prio: the priority values of tile priority 0 and 1.
    void draw_bg(int bg, int bpp, int line, Row& main, Row& sub, const bool* mask, const uint8_t* prio);
    // masks and prio: those of BG1 and BG2.
    void draw_mode7(int line, Row& main, Row& sub, const bool (*masks)[256], const uint8_t (*prio)[2]);
    // prio: the priority values of sprite priorities 0-3.
    void draw_sprites(int line, Row& main, Row& sub, const bool* mask, const uint8_t* prio);
    // The record index of a tile (VRAM word address, bits per pixel, palette
    // base as a CGRAM colour number) in this frame's records; 0 when full.
    uint32_t tile_ref(unsigned address, int bpp, int palette);
    // Brings cgram_rgb up to CGRAM's bytes.
    void refresh_cgram_rgb();
};

}  // namespace korvane::snes
