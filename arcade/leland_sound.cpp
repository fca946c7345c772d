#include "arcade/leland_sound.h"

#include <algorithm>

#include "audio/mixer.h"
#include "cpu/i186.h"
#include "machine/state_io.h"

namespace korvane::leland {

namespace {

constexpr uint16_t kLowLane = 0x00FF;
constexpr uint16_t kHighLane = 0xFF00;
constexpr uint32_t kRomStart = 0x20000;
constexpr uint64_t kPitPeriod = 2;  // 80186 clocks per 8254 input clock

// 80186 clocks are 4/3 of Z80 clocks; split to keep 4t from overflowing.
uint64_t cpu_time(uint64_t z80_time) { return z80_time / 3 * 4 + z80_time % 3 * 4 / 3; }

LelandSoundBoard& board_of(void* ctx) { return *static_cast<LelandSoundBoard*>(ctx); }

bool in_window(const LelandSoundBoard& b, uint32_t address) {
    return address >= b.periph_base && address - b.periph_base < LelandSoundBoard::kWindowSize;
}

bool memory_window(const LelandSoundBoard& b, uint32_t address) {
    return b.periph_enabled && b.periph_in_memory && in_window(b, address);
}

bool io_window(const LelandSoundBoard& b, uint32_t port) {
    return b.periph_enabled && !b.periph_in_memory && in_window(b, port);
}

uint8_t memory_byte(const LelandSoundBoard& b, uint32_t address) {
    address &= 0xFFFFF;
    return address < kRomStart ? b.ram[address & 0x3FFF] : b.rom[address];
}

uint8_t mem_r8(void* ctx, uint32_t address) {
    LelandSoundBoard& b = board_of(ctx);
    if (memory_window(b, address)) {
        const bool odd = address & 1;
        const uint16_t w = b.peripheral_r((address - b.periph_base) >> 1, odd ? kHighLane : kLowLane);
        return static_cast<uint8_t>(odd ? w >> 8 : w);
    }
    return memory_byte(b, address);
}

uint16_t mem_r16(void* ctx, uint32_t address, uint16_t mask) {
    LelandSoundBoard& b = board_of(ctx);
    if (memory_window(b, address)) return b.peripheral_r((address - b.periph_base) >> 1, mask);
    const uint16_t w = static_cast<uint16_t>(memory_byte(b, address) | memory_byte(b, address + 1) << 8);
    return w & mask;
}

void mem_w8(void* ctx, uint32_t address, uint8_t value) {
    LelandSoundBoard& b = board_of(ctx);
    if (memory_window(b, address)) {
        const bool odd = address & 1;
        b.peripheral_w((address - b.periph_base) >> 1, odd ? static_cast<uint16_t>(value << 8) : value,
                       odd ? kHighLane : kLowLane);
        return;
    }
    address &= 0xFFFFF;
    if (address < kRomStart) b.ram[address & 0x3FFF] = value;
}

void mem_w16(void* ctx, uint32_t address, uint16_t data, uint16_t mask) {
    LelandSoundBoard& b = board_of(ctx);
    if (memory_window(b, address)) {
        b.peripheral_w((address - b.periph_base) >> 1, data, mask);
        return;
    }
    address &= 0xFFFFF;
    if (address >= kRomStart) return;
    if (mask & kLowLane) b.ram[address & 0x3FFF] = static_cast<uint8_t>(data);
    if (mask & kHighLane) b.ram[(address + 1) & 0x3FFF] = static_cast<uint8_t>(data >> 8);
}

uint16_t io_r16(void* ctx, uint16_t port, uint16_t mask) {
    LelandSoundBoard& b = board_of(ctx);
    if (io_window(b, port)) return b.peripheral_r((port - b.periph_base) >> 1, mask);
    return 0;
}

// volume / 128 x (value / 128 - 1) exactly, in integers: the product has at
// most 16 significant bits and the scale is a power of two. Only its zero
// needs the sign that the product of a zero volume and a negative factor
// has.
inline float dac_level(uint8_t volume, uint8_t value) {
    if (volume == 0) return value < 128 ? -0.0f : 0.0f;
    return static_cast<float>(volume * (value - 128)) * (1.0f / 16384.0f);
}

inline __attribute__((always_inline)) void send_level(LelandSoundBoard& b, int dac) {
    if (!b.mixer) return;
    const float level = dac_level(b.dac_volume[dac], b.dac_value[dac]);
    if (b.mixer->holds(b.dac_source[dac], level)) return;
    b.mixer->set_level(b.dac_source[dac], b.cpu->now() * 3, level);
}

// The sound program's most frequent access, so kept in one piece.
inline __attribute__((always_inline)) void dac_write(LelandSoundBoard& b, uint32_t offset, uint16_t data,
                                                     uint16_t mask) {
    const int k = static_cast<int>(offset & 7);
    if (mask & kLowLane) {
        const uint32_t channel = (offset >> 5) & 3;
        if (channel >= 2) b.cpu->dma[channel - 2].drq = 0;
        b.status_bits &= ~(1u << k);
        if (k >= 6) return;
        b.dac_value[k] = static_cast<uint8_t>(data);
        send_level(b, k);
    }
    if ((mask & kHighLane) && k <= 5) {
        b.dac_volume[k] = static_cast<uint8_t>(data >> 8);
        send_level(b, k);
    }
}

// A volume byte, or a value and a volume at once, for one of the six DACs:
// no request to drop.
inline __attribute__((always_inline)) void dac_volume_write(LelandSoundBoard& b, int k, uint16_t data,
                                                            uint16_t mask) {
    const uint8_t volume = static_cast<uint8_t>(data >> 8);
    if (mask & kLowLane) {
        b.status_bits &= ~(1u << k);
        b.dac_value[k] = static_cast<uint8_t>(data);
        send_level(b, k);
        // The level just sent already holds an unchanged volume.
        if (volume == b.dac_volume[k]) return;
    }
    b.dac_volume[k] = volume;
    send_level(b, k);
}

__attribute__((noinline)) void io_w16_other(LelandSoundBoard& b, uint16_t port, uint16_t data, uint16_t mask) {
    if (io_window(b, port)) {
        b.peripheral_w((port - b.periph_base) >> 1, data, mask);
        return;
    }
    const uint32_t offset = port >> 1u;
    const int k = static_cast<int>(offset & 7);
    if ((mask & kHighLane) && k < 6 && !(offset & 0x40)) {
        dac_volume_write(b, k, data, mask);
        return;
    }
    dac_write(b, offset, data, mask);
}

// A value byte for one of the six DACs, the sound program's most frequent
// write, takes the short way: no request to drop, no volume.
void io_w16(void* ctx, uint16_t port, uint16_t data, uint16_t mask) {
    LelandSoundBoard& b = board_of(ctx);
    const uint32_t offset = port >> 1u;
    const int k = static_cast<int>(offset & 7);
    if (mask == kLowLane && k < 6 && !(offset & 0x40) && !io_window(b, port)) [[likely]] {
        b.status_bits &= ~(1u << k);
        b.dac_value[k] = static_cast<uint8_t>(data);
        send_level(b, k);
        return;
    }
    io_w16_other(b, port, data, mask);
}

void chip_select_cb(void* ctx, int kind, uint16_t value) {
    LelandSoundBoard& b = board_of(ctx);
    if (kind == 2) {
        b.pacs = value;
    } else if (kind == 4) {
        b.periph_enabled = 1;
        b.periph_in_memory = (value >> 6) & 1;
        const uint32_t base = static_cast<uint32_t>(b.pacs) * 16;
        b.periph_base = b.periph_in_memory ? base & 0xFFC00 : base & 0xFC00;
        b.map_memory();
    }
}

void tmrout_cb(void* ctx, int timer, int level) {
    LelandSoundBoard& b = board_of(ctx);
    if (timer != 0) return;
    if (level)
        b.status_bits |= 0x40;
    else
        b.status_bits &= ~0x40u;
}

}  // namespace

SoundBoard::~SoundBoard() = default;

LelandSoundBoard::LelandSoundBoard(std::span<const uint8_t> rom_bytes, audio::Mixer* audio_mixer)
    : rom(kRomSize, 0xFF),
      ram(kRamSize, 0),
      bus(std::make_unique<i186::Bus>()),
      cpu(std::make_unique<i186::Cpu>()),
      mixer(audio_mixer) {
    std::copy_n(rom_bytes.begin(), std::min<size_t>(rom_bytes.size(), kRomSize), rom.begin());
    bus->ctx = this;
    bus->read8 = mem_r8;
    bus->write8 = mem_w8;
    bus->read16 = mem_r16;
    bus->write16 = mem_w16;
    bus->in16 = io_r16;
    bus->out16 = io_w16;
    bus->chip_select = chip_select_cb;
    bus->tmrout = tmrout_cb;
    map_memory();
    cpu->bus = bus.get();
    for (int i = 0; i < 2; ++i) {
        pit_context_[i] = {this, i};
        pits[i].init(kPitPeriod, &pit_context_[i], pit_out);
    }
    if (mixer) {
        for (int& source : dac_source) source = mixer->add_source(0.2f);
        dac10_source = mixer->add_source(1.0f);
    }
    reset();
}

LelandSoundBoard::~LelandSoundBoard() = default;

void LelandSoundBoard::reset() {
    cpu->reset();
    // The 0xF8 latch has bit 7 set: a reset while the Z80 held the 80186
    // in reset lets it run, or the next control_w(0xF8) would be dropped as
    // unchanged with the line still held.
    cpu->set_reset(false);
    pits[0].reset(cpu->cycles);
    pits[1].reset(cpu->cycles);
    control_latch = 0xF8;
    status_bits = 0;
}

void LelandSoundBoard::control_w(uint8_t value) {
    if (((control_latch ^ value) & 0xF8) == 0) return;
    const bool released = ((control_latch ^ value) & 0x80) && (value & 0x80);
    control_latch = value;
    cpu->set_reset((value & 0x80) == 0);
    cpu->test_line = (value & 0x10) ? 0 : 1;
    cpu->external_int(0, (value >> 5) & 1);
    cpu->external_int(1, (value >> 3) & 1);
    if (released) reset();
}

void LelandSoundBoard::command_lo_w(uint8_t value) {
    command_word = static_cast<uint16_t>((command_word & 0xFF00) | value);
}

void LelandSoundBoard::command_hi_w(uint8_t value) {
    command_word = static_cast<uint16_t>((command_word & 0x00FF) | value << 8);
}

uint8_t LelandSoundBoard::response_r() { return response; }

void LelandSoundBoard::run_until(uint64_t z80_time) {
    const uint64_t target = cpu_time(z80_time);
    i186::Cpu& c = *cpu;
    while (c.cycles < target) {
        const uint64_t stop = std::min({pits[0].next_event(), pits[1].next_event(), target});
        if (c.cycles < stop) {
            c.target = stop;
            // An 8254 write lowers c.target to its next output change.
            c.run();
        }
        // Same as updating both unconditionally, without the scans when nothing is due.
        if (pits[0].next_event() <= c.cycles) pits[0].update(c.cycles);
        if (pits[1].next_event() <= c.cycles) pits[1].update(c.cycles);
    }
    if (mixer) mixer->advance_to(c.now() * 3);
}

void LelandSoundBoard::map_memory() {
    for (uint32_t page = 0; page < 256; ++page) {
        const uint32_t address = page << 12;
        if (address < kRomStart) {
            bus->rd[page] = ram.data() + (address & 0x3FFF);
            bus->wr[page] = ram.data() + (address & 0x3FFF);
        } else {
            bus->rd[page] = rom.data() + address;
            bus->wr[page] = nullptr;
        }
    }
    // A DAC write touches no 80186 field but the requests it drops.
    std::fill(std::begin(bus->quiet_out), std::end(bus->quiet_out), uint8_t{1});
    if (periph_enabled && !periph_in_memory) {
        for (uint32_t port = periph_base; port < periph_base + kWindowSize; port += 256)
            bus->quiet_out[(port >> 8) & 0xFF] = 0;
    }
    if (periph_enabled && periph_in_memory) {
        const uint32_t first = (periph_base & 0xFFFFF) >> 12;
        const uint32_t last = ((periph_base & 0xFFFFF) + kWindowSize - 1) >> 12;
        for (uint32_t page = first; page <= last; ++page) {
            bus->rd[page & 0xFF] = nullptr;
            bus->wr[page & 0xFF] = nullptr;
        }
    }
}

uint16_t LelandSoundBoard::peripheral_r(uint32_t index, uint16_t mask) {
    switch (index >> 6) {
    case 0:
        return static_cast<uint16_t>((status_bits >> 1) & 0x3E);
    case 1:
        return command_word;
    case 2:
    case 3:
        if (!(mask & kLowLane)) return 0xFFFF;
        return pits[(index >> 6) - 2].read(static_cast<int>(index & 3), cpu->now());
    default:
        return 0xFFFF;
    }
}

void LelandSoundBoard::peripheral_w(uint32_t index, uint16_t data, uint16_t mask) {
    switch (index >> 6) {
    case 1:
        response = static_cast<uint8_t>(data);
        break;
    case 2:
    case 3:
        if (mask & kLowLane) {
            pits[(index >> 6) - 2].write(static_cast<int>(index & 3), static_cast<uint8_t>(data), cpu->now());
            pit_written();
        }
        break;
    case 4:
        if (mask != 0xFFFF) break;
        dac10 = data;
        if (mixer) mixer->set_level(dac10_source, cpu->now() * 3, static_cast<float>((data & 0x3FF) / 512.0 - 1.0));
        status_bits &= ~0x40u;
        break;
    default:
        break;
    }
}

// A count or control word may bring an output change before the stop that
// run_until chose: stop there instead, so DMA and DAC timing do not depend
// on how the caller slices time.
void LelandSoundBoard::pit_written() {
    const uint64_t next = std::min(pits[0].next_event(), pits[1].next_event());
    if (next >= cpu->target) return;
    cpu->target = next;
    if (next < cpu->step_end) cpu->stop_early = 1;  // ends a REP loop at its next boundary
}

void LelandSoundBoard::dac_w(uint32_t offset, uint16_t data, uint16_t mask) { dac_write(*this, offset, data, mask); }

void LelandSoundBoard::pit_out(void* context, int counter, int level) {
    const PitContext& pc = *static_cast<const PitContext*>(context);
    LelandSoundBoard& b = *pc.board;
    if (counter < 0 || counter > 2) return;
    if (pc.pit == 0 && counter < 2) {
        b.cpu->dma[counter].drq = level ? 1 : 0;
        return;
    }
    const uint32_t bit = 1u << (pc.pit == 0 ? 2 : 3 + counter);
    if (level)
        b.status_bits |= bit;
    else
        b.status_bits &= ~bit;
}

void LelandSoundBoard::serialize(StateIO& io, uint64_t z80_time) {
    serialize(io);
    if (!io.loading || !io.ok) return;
    // The clock stands at the machine's time, at most one instruction past
    // it: far behind, the next frame would emulate the whole gap.
    const uint64_t target = cpu_time(z80_time);
    if (cpu->cycles < target || cpu->cycles - target > kMaxLead * 4 / 3) io.fail();
}

void LelandSoundBoard::serialize(StateIO& io) {
    io.tag(chunk_tag("SND "));
    io.bytes(ram.data(), ram.size(), "ram");
    io.array(dac_value, "dac_value");
    io.array(dac_volume, "dac_volume");
    io.value(dac10, "dac10");
    io.value(pacs, "pacs");
    io.value(periph_base, "periph_base");
    io.value(periph_enabled, "periph_enabled");
    io.value(periph_in_memory, "periph_in_memory");
    io.value(control_latch, "control_latch");
    io.value(status_bits, "status_bits");
    io.value(command_word, "command_word");
    io.value(response, "response");
    {
        StateScope scope(io, "cpu");
        cpu->serialize(io);
    }
    for (int i = 0; i < 2; ++i) {
        StateScope scope(io, "pits", i);
        pits[i].serialize(io);
    }
    if (!io.loading) return;
    map_memory();
    if (!io.ok) return;
    // The window base is PACS x 16 cut to 1 KiB steps, set only together
    // with the enable; the status bits hold four 8254 outputs and the 80186
    // timer 0 output, nothing else.
    const bool window = periph_enabled <= 1 && periph_in_memory <= 1 && (periph_base & 0x3FF) == 0 &&
                        periph_base <= (periph_in_memory ? 0xFFC00u : 0xFC00u) &&
                        (periph_enabled || (periph_base == 0 && !periph_in_memory));
    // Both 8254s run on the 80186 clock.
    if (!window || (status_bits & ~0x7Cu) || !pits[0].valid(cpu->cycles) || !pits[1].valid(cpu->cycles)) io.fail();
}

}  // namespace korvane::leland
