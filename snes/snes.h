// The SNES console core: cartridge, 65C816, picture unit, work RAM, the CPU's
// own registers with DMA and HDMA, joypads and the sound unit, and the bus
// that the processor runs on. Every bus cycle is decoded under LoROM, charged
// in master clocks and moves the beam, which fires the line events.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/w65816.h"
#include "recomp/runtime_fwd.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/ppu.h"

namespace korvane {
struct StateIO;
}

namespace korvane::snes {

// Transfer patterns of DMA and HDMA: bytes per unit and B-register offsets.
inline constexpr uint8_t kDmaPatternLen[8] = {1, 2, 2, 4, 4, 4, 2, 4};
inline constexpr uint8_t kDmaPattern[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};

struct Snes {
    static constexpr uint64_t kMasterHz = 21477272;
    static constexpr uint64_t kApuHz = 1024000;
    static constexpr int kLineClocks = 1364;
    static constexpr int kLines = 262;
    static constexpr int kFrameClocks = kLineClocks * kLines;  // 357,368
    static constexpr int kHdmaPosition = 1104;
    static constexpr int kVblankLine = 225;

    Cartridge cart;
    w65816::Cpu cpu{};
    w65816_bus bus{};
    // What compiled code reads to keep the bus's time by itself.
    w65816_timing timing{};
    Ppu ppu;
    uint8_t wram[131072] = {};
    uint32_t wmadd = 0;
    uint16_t rdmpy = 0;
    uint16_t rddiv = 0;
    uint8_t wrmpya = 0xFF;
    uint16_t wrdiv = 0xFFFF;
    uint8_t nmitimen = 0;
    uint8_t wrio = 0xFF;
    uint8_t memsel = 0;
    uint8_t hdmaen = 0;
    uint16_t htime = 0x1FF;
    uint16_t vtime = 0x1FF;
    uint8_t nmi_flag = 0;
    uint8_t irq_flag = 0;
    uint8_t dma[128] = {};
    uint8_t hdma_active = 0;
    uint8_t hdma_transfer = 0;
    uint16_t pad[2] = {};
    uint16_t joy[4] = {};
    uint32_t serial[2] = {};
    uint8_t strobe = 0;
    Apu apu;
    uint8_t mdr = 0;
    uint64_t clock = 0;
    int32_t line = 0;
    int32_t h_clock = 0;
    uint64_t frames = 0;
    bool frame_done = false;
    uint32_t nmi_count = 0;
    uint8_t hdma_seen = 0;
    int32_t joypad_busy_until = -1;
    recomp::w65::Runtime* runtime = nullptr;
    // Plain memory by 8 KiB page, one table for each MEMSEL value (FastROM
    // shortens ROM access in banks $80-$FF). Made from the cartridge alone,
    // so it is never saved and a load or a MEMSEL write needs no rebuild.
    w65816_page pages[2][2048] = {};

    explicit Snes(Cartridge cartridge);
    Snes(const Snes&) = delete;
    Snes& operator=(const Snes&) = delete;

    void reset();
    void run_frame();
    void sync_apu();
    // The sound unit's time that the console's clock stands for.
    uint64_t apu_target() const {
        return (clock / kMasterHz) * kApuHz + ((clock % kMasterHz) * kApuHz) / kMasterHz;
    }

    // The chunks "SNS1" (processor and core), "PPU1" and the sound unit's;
    // the processor, the picture unit and the sound unit save and check
    // their own fields. A load fails on any field that the console could not
    // hold between two frames, so a loaded state can never index past an
    // array or stall.
    void serialize(StateIO& io);

    // The processor's bus cycles. The processor, interpreted or compiled,
    // keeps the time of plain memory and internal cycles by itself while it
    // fits in the window (timing.pending); each of these calls lets that time
    // pass first, then its own, and publishes the window afresh. idle has no
    // time of its own.
    static uint8_t bus_read(void* ctx, uint32_t address);
    static void bus_write(void* ctx, uint32_t address, uint8_t v);
    static void bus_io(void* ctx);
    static void bus_fetch(void* ctx, uint32_t address, uint32_t count, uint8_t last);
    static void bus_idle(void* ctx);
    // One access from outside the processor: its time has passed on return.
    uint8_t read(uint32_t address) {
        const uint8_t v = bus_read(this, address);
        bus_idle(this);
        return v;
    }
    void write(uint32_t address, uint8_t v) {
        bus_write(this, address, v);
        bus_idle(this);
    }

    // The memory map without time. poke_a serves DMA and HDMA only, so it
    // never starts a DMA: only the processor's own $420B write does.
    inline uint8_t peek_a(uint32_t address);
    void poke_a(uint32_t address, uint8_t v);
    uint8_t read_b(uint8_t reg);
    void write_b(uint8_t reg, uint8_t v);

    int access_cost(uint32_t address) const { return access_cost(address, memsel != 0); }
    // The same with FastROM on or off.
    static constexpr int access_cost(uint32_t address, bool fast);
    // Clocks that may pass from now with no line event, HDMA or H-IRQ: a
    // sum of steps that short, handed to advance at once, ends as the steps do.
    inline int32_t quiet_clocks() const;
    // The time the processor kept by itself, then clocks more.
    void take(int clocks) {
        clocks += timing.pending;
        timing.pending = 0;
        advance(clocks);
    }
    // What the processor may do without a call from now on. Everything that
    // moves the beam, the timers or MEMSEL outside the bus calls (reset, a
    // load, the start of a frame) publishes it again.
    void sync_timing() {
        timing.window = quiet_clocks();
        timing.code[1] = memsel ? 6 : 8;
        bus.pages = pages[memsel & 1];
    }
    const w65816_page& page(uint32_t address) const { return pages[memsel & 1][(address >> 13) & 0x7FF]; }
    // The common step (inside the line, before or past the HDMA position,
    // no H-IRQ to test) is handled inline; everything else takes the loop.
    inline void advance(int clocks);
    void advance_events(int clocks);
    void start_line();

    // CPU registers, DMA and HDMA.
    void write_cpu_reg(uint16_t address, uint8_t v);
    uint8_t read_cpu_reg(uint16_t address);
    void run_dma(uint8_t mask);
    void hdma_start_frame();
    void hdma_load(int channel);
    int hdma_line();
    void auto_joypad();

    // The processor's register record: the interpreter itself.
    w65816_regs& cpu_regs() { return cpu; }

private:
    void map_pages();
    // access_cost by the page table.
    static int page_cost(uint32_t address, const w65816_page& p);
    static bool timeless(uint32_t address, bool write);
    // The write side of the map; MDMAEN included, so poke_a filters it.
    inline void store(uint32_t address, uint8_t v);
    // The system pages $2000-$7FFF of banks $00-$3F and $80-$BF.
    uint8_t peek_io(uint32_t address);
    void store_io(uint32_t address, uint8_t v);
    uint8_t serial_read(int port);
    inline uint8_t rom_byte(uint32_t address) const;
    void raise_irq() {
        irq_flag = 0x80;
        cpu_regs().irq_line = 1;
    }
};

constexpr int Snes::access_cost(uint32_t address, bool fast) {
    const uint32_t bank = (address >> 16) & 0xFF;
    if (bank & 0x40) return bank >= 0xC0 && fast ? 6 : 8;
    const uint32_t offset = address & 0xFFFF;
    if (offset >= 0x8000) return (bank & 0x80) && fast ? 6 : 8;
    if (offset < 0x2000) return 8;
    if (offset < 0x4000) return 6;
    if (offset < 0x4200) return 12;
    if (offset < 0x6000) return 6;
    return 8;
}

inline int32_t Snes::quiet_clocks() const {
    const int h = h_clock;
    int32_t quiet = (h < kHdmaPosition ? kHdmaPosition : kLineClocks) - h - 1;
    const int mode = (nmitimen >> 4) & 3;
    if (mode == 1 || (mode == 3 && line == vtime)) {
        const int at = 4 * htime;
        if (at >= h && at - h < quiet) quiet = at - h;
    }
    return quiet;
}

inline void Snes::advance(int n) {
    const int h0 = h_clock;
    const int h1 = h0 + n;
    const int edge = h0 < kHdmaPosition ? kHdmaPosition : kLineClocks;
    if (h1 < edge && (nmitimen & 0x10) == 0) {
        clock += static_cast<uint64_t>(n);
        h_clock = h1;
        return;
    }
    advance_events(n);
}

inline uint8_t Snes::rom_byte(uint32_t address) const {
    const size_t size = cart.rom.size();
    if (size == 0) return mdr;
    size_t offset = (((address >> 16) & 0x7F) << 15) | (address & 0x7FFF);
    if (offset >= size) offset %= size;  // images smaller than the map wrap around
    return cart.rom[offset];
}

inline uint8_t Snes::peek_a(uint32_t address) {
    if ((address & 0x400000) == 0) {
        if (address & 0x8000) return rom_byte(address);
        if ((address & 0xE000) == 0) return wram[address & 0x1FFF];
        return peek_io(address);
    }
    if ((address & 0xFE0000) == 0x7E0000) return wram[address & 0x1FFFF];
    return address & 0x8000 ? rom_byte(address) : mdr;
}

inline void Snes::store(uint32_t address, uint8_t v) {
    if ((address & 0x400000) == 0) {
        if ((address & 0xE000) == 0) {
            wram[address & 0x1FFF] = v;
        } else if ((address & 0x8000) == 0) {
            store_io(address, v);
        }
    } else if ((address & 0xFE0000) == 0x7E0000) {
        wram[address & 0x1FFFF] = v;
    }
}

}  // namespace korvane::snes
