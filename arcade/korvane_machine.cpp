/*
 * Puts the arcade board together from a ROM set and answers what its two Z80s do on their buses.
 * Plain memory is reached through 256-byte page tables; pages left null, and the ports, come back
 * through callbacks to the handlers here. These switch banks, step two video address units over
 * one shared video RAM, and pass on inputs, sound commands and EEPROM lines. A bank or palette
 * register takes effect only once its update method has rewritten the page tables.
 */
#include "arcade/korvane_machine.h"

#include <algorithm>
#include <cstring>

#include "arcade/korvane_tiles.h"
#include "machine/fnv.h"

namespace korvane::leland {
namespace {

constexpr uint32_t kMasterMin = 0x10000;  // fixed part of the master map
constexpr uint32_t kSlaveMin = 0x18000;   // fixed part plus the bank 0 window
constexpr uint32_t kTilemapSize = 0x20000;
constexpr int kMinTiles = 4096;  // tile numbers are 12 bits

uint8_t master_read_cb(void* ctx, uint16_t addr) {
    return static_cast<KorvaneMachine*>(ctx)->master_read(addr);
}
void master_write_cb(void* ctx, uint16_t addr, uint8_t value) {
    static_cast<KorvaneMachine*>(ctx)->master_write(addr, value);
}
uint8_t slave_read_cb(void* ctx, uint16_t addr) {
    return static_cast<KorvaneMachine*>(ctx)->slave_read(addr);
}
void slave_write_cb(void* ctx, uint16_t addr, uint8_t value) {
    static_cast<KorvaneMachine*>(ctx)->slave_write(addr, value);
}
uint8_t master_in_cb(void* ctx, uint16_t port) {
    return static_cast<KorvaneMachine*>(ctx)->master_in(port);
}
void master_out_cb(void* ctx, uint16_t port, uint8_t value) {
    static_cast<KorvaneMachine*>(ctx)->master_out(port, value);
}
uint8_t slave_in_cb(void* ctx, uint16_t port) {
    return static_cast<KorvaneMachine*>(ctx)->slave_in(port);
}
void slave_out_cb(void* ctx, uint16_t port, uint8_t value) {
    static_cast<KorvaneMachine*>(ctx)->slave_out(port, value);
}
// A port access of either Z80 (compiled code, or the interpreter's
// run_with_sync) is made in place. The master's port handlers catch the
// slave up first where the access reaches it: the video RAM both write, the
// slave's lines and its halt flag; no other port of the master's touches
// anything the slave sees. The slave's own accesses need nothing: the master
// is never behind it.
void port_sync_cb(void*) {}
void ay_port_write_cb(void* ctx, uint8_t value) {
    static_cast<KorvaneMachine*>(ctx)->sound_port_w(value);
}
uint8_t ay_port_read_cb(void* ctx) { return static_cast<KorvaneMachine*>(ctx)->sound_port; }

// Direct page stores: unlike map_read/map_write they leave epoch alone.
void point_read(z80::Bus& bus, int first_page, int pages, const uint8_t* page) {
    // The pointer does not advance: every page in the range shows the same 256 bytes.
    for (int p = first_page; p < first_page + pages; ++p) bus.rd[p] = page;
}
void point_write(z80::Bus& bus, int first_page, int pages, uint8_t* page) {
    for (int p = first_page; p < first_page + pages; ++p) bus.wr[p] = page;
}

const std::vector<uint8_t>& region(const Romset& romset, Region r) { return romset.region(r); }

}  // namespace

// Byte 0x12000 moves to 0x10000 and byte 0x10000 to 0x16000. A tail shorter than 0x8000 stays as
// it is, and so does the part below 0x10000.
void rotate_memory(std::vector<uint8_t>& rom) {
    for (size_t start = 0x10000; start + 0x8000 <= rom.size(); start += 0x8000) {
        auto first = rom.begin() + static_cast<std::ptrdiff_t>(start);
        std::rotate(first, first + 0x2000, first + 0x8000);
    }
}

// The order matters: padding comes first so that later steps can rely on the sizes, rotation comes
// before the layout is used, and the sound board has to exist before reset() calls it. A null
// sound argument gets the default board.
KorvaneMachine::KorvaneMachine(const Romset& romset, std::unique_ptr<SoundBoard> sound)
    : sound_board(std::move(sound)) {
    // 1. ROM copies and zeroed state. Short regions (never produced by the
    // loader) are padded so that every window and table look-up stays inside.
    master_rom = region(romset, Region::Master);
    slave_rom = region(romset, Region::Slave);
    tilemap_rom = region(romset, Region::BgProm);
    if (master_rom.size() < kMasterMin) master_rom.resize(kMasterMin, 0);
    if (slave_rom.size() < kSlaveMin) slave_rom.resize(kSlaveMin, 0);
    if (tilemap_rom.size() < kTilemapSize) tilemap_rom.resize(kTilemapSize, 0);
    battery_ram.assign(0x4000, 0);
    video_ram.assign(0x10000, 0);
    trial_battery.assign(0x4000, 0);
    master_cpu.irq_vector = 0xFF;  // the data bus floats high: mode 0 acks as RST 38h
    slave_cpu.irq_vector = 0xFF;
    state_version = kStateVersion;
    frame_.width = FrameBuffer::kWidth;
    frame_.height = FrameBuffer::kHeight;
    frame_.pixel_aspect = 1.0f;
    version = romset.version;
    const GameSet& set = game_set(version);
    mile_kit = set.mile_kit;
    two_players = set.two_players;

    // 2. Board DACs, then the sound board's own sources.
    dac_source[0] = mixer.add_source(0.0625f);
    dac_source[1] = mixer.add_source(0.0625f);
    mixer.output_gain = 2.0f;
    if (!sound_board)
        sound_board = std::make_unique<LelandSoundBoard>(region(romset, Region::AudioCpu), &mixer);

    // 3. The bank blocks as the board's address decoding sees them.
    rotate_memory(master_rom);
    rotate_memory(slave_rom);
    // Two turns make 0x4000 in all, so the slave's byte 0x14000 ends up at 0x10000.
    rotate_memory(slave_rom);

    // 4. Tiles.
    load_tiles(region(romset, Region::BgGfx));

    // 5. Factory EEPROM image.
    const auto& image = region(romset, Region::Eeprom);
    if (image.size() >= 128) eeprom.load_image(image.data());

    // 6. Buses and processors.
    build_maps();
    reset();
}

KorvaneMachine::~KorvaneMachine() = default;

const char* KorvaneMachine::name() const { return "Korvane Rally (rev 4)"; }

void KorvaneMachine::load_tiles(const std::vector<uint8_t>& gfx) {
    auto set = std::make_shared<TileSet>();
    const int count = static_cast<int>(gfx.size() / kTileBytes);
    set->count = count;
    set->pixels.assign(static_cast<size_t>(count) * 64, 0);
    set->keys.assign(static_cast<size_t>(count), 0);
    decode_tiles(gfx, set->pixels);
    for (int t = 0; t < count; ++t) {
        set->keys[static_cast<size_t>(t)] = fnv1a64(set->pixels.data() + static_cast<size_t>(t) * 64, 64);
    }
    tile_pixels = set->pixels;
    // tile_set keeps the true count; only this copy is padded. The highest tile number, 4095, then
    // ends at byte 262143, the last one.
    if (count < kMinTiles) tile_pixels.resize(static_cast<size_t>(kMinTiles) * 64, 0);
    tile_set = set;
    frame_.tiles = tile_set;
}

void KorvaneMachine::build_maps() {
    for (z80::Bus* bus : {&master_bus, &slave_bus}) {
        // Every page starts on the open and sink pages, so an address nothing claims reads the
        // open page and loses its write. The real windows then go over this, and null marks pages
        // whose accesses must reach the callbacks.
        point_read(*bus, 0, 256, open_page.data());
        point_write(*bus, 0, 256, sink_page.data());
        bus->ctx = this;
    }
    master_bus.read = master_read_cb;
    master_bus.write = master_write_cb;
    master_bus.in = master_in_cb;
    master_bus.out = master_out_cb;
    slave_bus.read = slave_read_cb;
    slave_bus.write = slave_write_cb;
    slave_bus.in = slave_in_cb;
    slave_bus.out = slave_out_cb;
    master_bus.sync = port_sync_cb;
    slave_bus.sync = port_sync_cb;

    master_bus.map_read(0x0000, 0x2000, master_rom.data());
    master_bus.map_read(0xE000, 0x1000, master_ram.data());
    master_bus.map_write(0xE000, 0x1000, master_ram.data());
    master_bus.rd[0xF8] = nullptr;
    master_bus.wr[0xF8] = nullptr;

    slave_bus.map_read(0x0000, 0x2000, slave_rom.data());
    slave_bus.map_read(0xE000, 0x1000, slave_ram.data());
    slave_bus.map_write(0xE000, 0x1000, slave_ram.data());
    // Page 0xC0 holds the slave's bank register, and page 0xF8 its video address registers and the
    // line counter.
    slave_bus.rd[0xC0] = nullptr;
    slave_bus.wr[0xC0] = nullptr;
    slave_bus.rd[0xF8] = nullptr;
    slave_bus.wr[0xF8] = nullptr;

    update_master_bank();
    update_palette_view();
    set_slave_bank(slave_bank);

    master_cpu.bus = &master_bus;
    slave_cpu.bus = &slave_bus;
}

// Bank 3 puts ROM 0x18000-0x1FFFF at 0x2000-0x9FFF. Banks 0 and 1 show the same ROM there and
// differ in the window at 0xA000, which holds battery RAM in bank 1 and fixed ROM otherwise.
void KorvaneMachine::update_master_bank() {
    uint32_t offset = kBankList[master_bank & 7];
    // A bank past the end of a small ROM shows the block at 0x2000, which the padded minimum size
    // always holds.
    if (offset + 0x8000 > master_rom.size()) offset = 0x2000;
    // Most bank writes leave a window as it was; the windows are only ever
    // written whole, so their first pages tell, and only what changes is
    // mapped again (with its epoch step).
    if (master_bus.rd[0x20] != master_rom.data() + offset)
        master_bus.map_read(0x2000, 0x8000, master_rom.data() + offset);
    if (master_bus.wr[0x20] != sink_page.data()) point_write(master_bus, 0x20, 0x80, sink_page.data());
    if (master_bank == 1) {
        if (master_bus.rd[0xA0] != battery_ram.data() || master_bus.wr[0xA0] != nullptr) {
            // Reads go direct, but writes stay unmapped so that master_write sees them and can
            // note a change in battery_dirty.
            master_bus.map_read(0xA000, 0x4000, battery_ram.data());
            master_bus.map_write(0xA000, 0x4000, nullptr);
        }
    } else if (master_bus.rd[0xA0] != master_rom.data() + 0xA000 || master_bus.wr[0xA0] != sink_page.data()) {
        master_bus.map_read(0xA000, 0x4000, master_rom.data() + 0xA000);
        point_write(master_bus, 0xA0, 0x40, sink_page.data());
    }
}

void KorvaneMachine::set_slave_bank(uint8_t bank) {
    slave_bank = bank;
    // Bank 0 starts at 0x10000 and bank 3 at 0x28000. Only the low four bits count here, though
    // slave_bank keeps the whole byte.
    size_t offset = (static_cast<size_t>(bank & 0x0F) + 2) * 0x8000;
    if (offset + 0x8000 > slave_rom.size()) offset = 0x10000;
    if (slave_bus.rd[0x40] == slave_rom.data() + offset) return;
    slave_bus.map_read(0x4000, 0x8000, slave_rom.data() + offset);
}

void KorvaneMachine::update_palette_view() {
    // Palette RAM shows at 0xF000-0xF3FF only while the view is on; otherwise writes there go to
    // the sink page and the palette keeps its contents.
    if (palette_view) {
        master_bus.map_read(0xF000, 0x400, palette_ram.data());
        master_bus.map_write(0xF000, 0x400, palette_ram.data());
    } else {
        point_read(master_bus, 0xF0, 4, open_page.data());
        point_write(master_bus, 0xF0, 4, sink_page.data());
    }
}

// Work RAM, battery RAM, video RAM, the video address units and the scroll registers are not
// touched here, so they carry over a reset.
void KorvaneMachine::reset() {
    ay.context = this;
    ay.port_write = ay_port_write_cb;
    ay.port_read = ay_port_read_cb;
    ay.reset();
    eeprom.reset();
    sound_board->reset();
    sound_port_bits = sound_port = gfx_bank = dac_disable = 0;
    update_master_bank();
    std::fill(std::begin(dial_last), std::end(dial_last), 0);
    std::fill(std::begin(dial_report), std::end(dial_report), 0);
    analog_control = 0;
    master_bank = 0;
    palette_view = 0;
    analog_value = 0xFF;
    update_palette_view();
    update_master_bank();
    set_slave_bank(0);
    master_cpu.reset();
    slave_cpu.reset();
    // Neither processor is held: the slave may run until the master writes output 9 with bit 0
    // clear.
    master_cpu.reset_line = slave_cpu.reset_line = 0;
    master_cpu.nmi_line = slave_cpu.nmi_line = 0;
    slave_cpu.irq_level = 0;
}

// ---- memory callbacks ----

void KorvaneMachine::video_addr_w(VideoUnit& unit, uint16_t addr, uint8_t value) {
    // The two registers hold a word address, kept here as a byte address: 0x12 to 0xF800 and 0x34
    // to 0xF801 give 0x3412 * 2 = 0x6824. Either write clears bit 0, so access starts at an even
    // byte. Bit 7 of the high byte no longer fits and goes to address_top.
    if (addr == 0xF800) {
        unit.address = static_cast<uint16_t>((unit.address & 0xFE00) | ((value * 2) & 0x1FF));
    } else if (addr == 0xF801) {
        unit.address_top = value >> 7;
        unit.address = static_cast<uint16_t>((unit.address & 0x1FE) | ((value * 512) & 0xFFFF));
    }
}

uint8_t KorvaneMachine::master_read(uint16_t) { return 0; }

void KorvaneMachine::master_write(uint16_t addr, uint8_t value) {
    if (addr >= 0xA000 && addr < 0xE000) {
        // Only reachable in bank 1, where these write pages are unmapped.
        uint8_t& cell = battery_ram[addr - 0xA000u];
        if (cell != value) {
            cell = value;
            battery_dirty = true;
        }
        return;
    }
    video_addr_w(master_video, addr, value);
}

uint8_t KorvaneMachine::slave_read(uint16_t addr) {
    if (addr == 0xF802) return static_cast<uint8_t>(line & 0xFF);
    return 0;
}

void KorvaneMachine::slave_write(uint16_t addr, uint8_t value) {
    if (addr == 0xC000) {
        set_slave_bank(value);
        return;
    }
    video_addr_w(slave_video, addr, value);
}

// ---- video RAM ports ----

uint8_t KorvaneMachine::vram_port_r(VideoUnit& unit, uint8_t port) {
    // The low three bits pick the kind of access: 5 reads the odd byte, 6 the even one and 3 both
    // in turn. Bit 3 moves on to the next word afterwards.
    const int k = port & 7;
    const uint16_t step = (port & 8) ? 2 : 0;
    uint8_t v = 0;
    switch (k) {
    case 3:
        v = video_ram[unit.address];
        // With stepping, 0x100 goes to 0x101 and then, by + 2 and ^ 1, to 0x102; without it the
        // address swaps between 0x100 and 0x101. The cast wraps it inside the 64 KiB of video RAM.
        unit.address = static_cast<uint16_t>((unit.address + ((step && (unit.address & 1)) ? 2 : 0)) ^ 1);
        break;
    case 5:
        v = video_ram[unit.address | 1];
        unit.address = static_cast<uint16_t>(unit.address + step);
        break;
    case 6:
        v = video_ram[unit.address & 0xFFFE];
        unit.address = static_cast<uint16_t>(unit.address + step);
        break;
    default:
        break;
    }
    return v;
}

void KorvaneMachine::vram_port_w(VideoUnit& unit, uint8_t port, uint8_t value, bool transparent) {
    const int k = port & 7;
    const uint16_t step = (port & 8) ? 2 : 0;
    auto byte_write = [&](uint16_t at) {
        uint8_t& cell = video_ram[at];
        // A zero nibble lets the old one show through: 0x50 over 0x37 stores 0x57.
        if (transparent) {
            uint8_t v = value;
            if ((v & 0xF0) == 0) v |= cell & 0xF0;
            if ((v & 0x0F) == 0) v |= cell & 0x0F;
            cell = v;
        } else {
            cell = value;
        }
    };
    switch (k) {
    case 1:
        // The other half of the word comes from the latch that an earlier write through 5 or 6
        // filled: after 0x12 by 6, 0x34 by 1 stores the pair 0x12, 0x34. Transparency does not
        // apply to 1 and 2.
        video_ram[unit.address & 0xFFFE] = unit.latch[0];
        video_ram[unit.address | 1] = value;
        unit.address = static_cast<uint16_t>(unit.address + step);
        break;
    case 2:
        video_ram[unit.address & 0xFFFE] = value;
        video_ram[unit.address | 1] = unit.latch[1];
        unit.address = static_cast<uint16_t>(unit.address + step);
        break;
    case 3:
        byte_write(unit.address);
        unit.address = static_cast<uint16_t>((unit.address + ((step && (unit.address & 1)) ? 2 : 0)) ^ 1);
        break;
    case 5:
        unit.latch[1] = value;
        byte_write(unit.address | 1);
        unit.address = static_cast<uint16_t>(unit.address + step);
        break;
    case 6:
        unit.latch[0] = value;
        byte_write(unit.address & 0xFFFE);
        unit.address = static_cast<uint16_t>(unit.address + step);
        break;
    default:
        break;
    }
}

// ---- I/O ports ----

namespace {
// The kit moves the video ports to 0x80-0x9F and the inputs to 0x40-0x5F, so the same number can
// mean different things with and without it.
bool is_vram_port(uint8_t p, bool mile_kit) {
    if (mile_kit) return p >= 0x80 && p <= 0x9F;
    return p <= 0x1F || (p >= 0x40 && p <= 0x5F);
}
bool is_input_port(uint8_t p, bool mile_kit) {
    if (mile_kit) return p >= 0x40 && p <= 0x5F;
    return (p >= 0x80 && p <= 0x9F) || (p >= 0xC0 && p <= 0xDF);
}
bool is_output_port(uint8_t p, bool mile_kit) {
    if (mile_kit) return p >= 0x40 && p <= 0x4F;
    // Bit 6 is left out of the mask, so 0x80-0x8F and 0xC0-0xCF both match.
    return (p & 0xB0) == 0x80;
}
}  // namespace

uint8_t KorvaneMachine::master_in(uint16_t port16) {
    const uint8_t port = static_cast<uint8_t>(port16);
    if (is_vram_port(port, mile_kit)) {
        catch_up_slave(master_cpu.cycles);
        return vram_port_r(master_video, port);
    }
    // The input ranges fold onto the same 32 numbers: 0x91 and 0xD1 are both input 17, as is 0x51
    // with the kit.
    if (is_input_port(port, mile_kit)) return input_r(port & 0x1F);
    switch (port) {
    case 0xF2:
        // The sound board can lag behind the master, so it is brought up to this cycle first;
        // otherwise the master could read an outdated response.
        sound_board->run_until(master_cpu.cycles);
        return sound_board->response_r();
    case 0xF8:
        return dial_value(2, dial_counter[2]);
    case 0xF9:
        return dial_value(0, dial_counter[0]);
    case 0xFB:
        return dial_value(1, dial_counter[1]);
    case 0xFD:
        return analog_value;
    default:
        return 0;
    }
}

void KorvaneMachine::master_out(uint16_t port16, uint8_t value) {
    const uint8_t port = static_cast<uint8_t>(port16);
    if (is_vram_port(port, mile_kit)) {
        catch_up_slave(master_cpu.cycles);
        vram_port_w(master_video, port, value, false);
        return;
    }
    if (is_output_port(port, mile_kit)) {
        output_w(port & 0x0F, value);
        return;
    }
    switch (port) {
    case 0xF0:
        // The low four bits pick the master's bank, while the whole byte also goes to the sound
        // board's control.
        master_bank = value & 0x0F;
        update_master_bank();
        sound_board->run_until(master_cpu.cycles);
        sound_board->control_w(value);
        break;
    case 0xF2:
        sound_board->run_until(master_cpu.cycles);
        sound_board->command_lo_w(value);
        break;
    case 0xF4:
        sound_board->run_until(master_cpu.cycles);
        sound_board->command_hi_w(value);
        break;
    case 0xFE:
        analog_select_w(value);
        break;
    default:
        break;
    }
}

uint8_t KorvaneMachine::slave_in(uint16_t port16) {
    const uint8_t port = static_cast<uint8_t>(port16);
    if (port <= 0x1F || (port >= 0x40 && port <= 0x5F)) return vram_port_r(slave_video, port);
    return 0;
}

void KorvaneMachine::slave_out(uint16_t port16, uint8_t value) {
    const uint8_t port = static_cast<uint8_t>(port16);
    // Bit 4 of the port number makes the write transparent, so 0x1E is a stepping, transparent
    // write of the even byte.
    if (port <= 0x1F || (port >= 0x40 && port <= 0x5F))
        vram_port_w(slave_video, port, value, (port & 0x10) != 0);
}

uint8_t KorvaneMachine::input_r(int t) {
    switch (t) {
    case 0:
        return buttons;
    case 1:
        catch_up_slave(master_cpu.cycles);
        // A halted slave flips bit 0, which lets the master see that the other processor has
        // stopped.
        return static_cast<uint8_t>(coins ^ (slave_cpu.halted ? 1 : 0));
    case 2:
    case 18:
        master_cpu.nmi_line = 0;  // re-arms the coin NMI
        return 0xFF;
    case 3:
    case 19:
        return ay.data_r();
    case 17: {
        uint8_t v = eeprom.read_do(master_cpu.cycles) ? 1 : 0;
        if (line <= 239) v |= 2;
        return static_cast<uint8_t>(v | (extra_inputs & 0xFC));
    }
    default:
        return 0xFF;
    }
}

void KorvaneMachine::output_w(int t, uint8_t value) {
    switch (t) {
    case 9: {
        catch_up_slave(master_cpu.cycles);  // the slave's lines change here
        // Reset, NMI and IRQ are active while their bit is 0: 0x0D releases all three and hides
        // the palette.
        const uint8_t reset = (value & 1) ? 0 : 1;
        if (reset && !slave_cpu.reset_line) slave_cpu.reset();
        slave_cpu.reset_line = reset;
        palette_view = (value >> 1) & 1;
        update_palette_view();
        const uint8_t nmi = (value & 4) ? 0 : 1;
        // The NMI is an edge, made pending once as the line goes active, while the IRQ below is a
        // level that lasts until its bit is set again.
        if (nmi && !slave_cpu.nmi_line) slave_cpu.nmi_pending = 1;
        slave_cpu.nmi_line = nmi;
        slave_cpu.irq_level = (value & 8) ? 0 : 1;
        // Data, clock and select sit in bits 4, 5 and 6. Unchanged levels may be passed too, as
        // write_lines finds the edges itself.
        eeprom.write_lines((value & 0x10) != 0, (value & 0x20) != 0, (value & 0x40) != 0, master_cpu.cycles);
        break;
    }
    case 10:
        ay.address_w(value);
        break;
    case 11:
        ay.data_w(value);
        break;
    case 12:
        scroll_x = static_cast<uint16_t>((scroll_x & 0xFF00) | value);
        break;
    case 13:
        scroll_x = static_cast<uint16_t>((scroll_x & 0x00FF) | value << 8);
        break;
    case 14:
        scroll_y = static_cast<uint16_t>((scroll_y & 0xFF00) | value);
        break;
    case 15:
        scroll_y = static_cast<uint16_t>((scroll_y & 0x00FF) | value << 8);
        break;
    default:
        break;
    }
}

void KorvaneMachine::sound_port_w(uint8_t v) {
    sound_port_bits = v & 0x24;
    sound_port = v;
    gfx_bank = v;
    dac_disable = v & 3;
    update_master_bank();
}

void KorvaneMachine::analog_select_w(uint8_t value) {
    // The value is taken at the moment of selection, so port 0xFD repeats it until the next
    // select. 0x44 samples dial 1 and leaves 0x40 in analog_control.
    const int s = value & 0x0F;
    if (s <= 2)
        analog_value = pedals[s];
    else if (s <= 5)
        analog_value = dial_counter[s - 3];
    else
        analog_value = 0;
    analog_control = value & 0xC0;
    update_master_bank();
}

// The report holds the direction in bit 7 and a 5-bit running position that grows whichever way
// the dial turns. Going down by 5 from 0x1E gives (30 + 5) & 31 = 3, reported as 0x83.
uint8_t KorvaneMachine::dial_value(int d, uint8_t counter) {
    uint8_t& last = dial_last[d];
    uint8_t& report = dial_report[d];
    // Only a move of 129 or more either way wraps; exactly 128 keeps its direction.
    int diff = static_cast<int>(counter) - static_cast<int>(last);
    // From 250 to 4 the raw difference is -246, which becomes +10.
    if (diff >= 129)
        diff -= 256;
    else if (diff < -128)
        diff += 256;
    if (diff == 0) {
        report &= 0x9F;
        return report;
    }
    // The cap keeps a move of 32 from looking like none, since the position wraps at 32. What it
    // cuts off is dropped, not saved for the next read.
    const int magnitude = std::min(diff < 0 ? -diff : diff, 31);
    const uint8_t position = static_cast<uint8_t>(((report & 0x1F) + magnitude) & 0x1F);
    report = static_cast<uint8_t>((diff < 0 ? 0x80 : 0) | position);
    last = counter;
    return report;
}

// ---- recompiler layout ----

// The regions point into master_rom / slave_rom, which never move. One byte
// of master_rom is written while the machine lives: the Time Trial's
// first-race patch (see apply_first_race); no build may read the layout while
// it is patched (rom_patched).
recomp::CpuLayout KorvaneMachine::code_layout(int cpu) const {
    const std::vector<uint8_t>& rom = cpu == 0 ? master_rom : slave_rom;
    const uint32_t size = static_cast<uint32_t>(rom.size());
    recomp::CpuLayout layout;
    layout.regions.push_back({rom.data(), size});
    layout.vectors = {0x0000, 0x0038, 0x0066};
    // A placement names a region, a ROM range and the Z80 address where it shows. These have to
    // agree with build_maps and the bank methods, or code would be looked up at the wrong place.
    layout.placements.push_back({0, 0x0000, 0x2000, 0x0000, 0});
    if (cpu == 0) {
        layout.placements.push_back({0, 0x2000, 0xA000, 0x2000, 1});
        layout.placements.push_back({0, 0xA000, 0xE000, 0xA000, 0});
        // Only whole blocks are listed, just as update_master_bank refuses a cut-off one: a ROM of
        // 0x20000 bytes gives those at 0x10000 and 0x18000.
        for (uint32_t end = 0x18000; end <= size; end += 0x8000)
            layout.placements.push_back({0, end - 0x8000, end, 0x2000, 0});
    } else {
        // The slave's blocks all appear at 0x4000; the one at 0x10000, shown by bank 0 and by the
        // fallback, carries the 1.
        for (uint32_t end = 0x18000; end <= size; end += 0x8000)
            layout.placements.push_back({0, end - 0x8000, end, 0x4000, end == 0x18000 ? uint8_t{1} : uint8_t{0}});
    }
    return layout;
}

}  // namespace korvane::leland
