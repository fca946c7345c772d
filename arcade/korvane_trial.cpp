// Time Trial hooks: the first-race patch, NVRAM put aside for a trial, parked rivals.
#include <algorithm>
#include <cstring>

#include "arcade/korvane_machine.h"

namespace korvane::leland {
namespace {

uint16_t read16(const std::array<uint8_t, 4096>& ram, size_t at) {
    return static_cast<uint16_t>(ram[at] | ram[at + 1] << 8);
}
void write16(std::array<uint8_t, 4096>& ram, size_t at, uint16_t v) {
    ram[at] = static_cast<uint8_t>(v);
    ram[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Truck record fields (truck i at 0x100 * i), as the game-RAM watcher reads them.
constexpr size_t kTruckHuman = 0x176;   // 1: a player drives it
constexpr size_t kTruckFinish = 0x174;  // finishing place 1-4, 0 while racing
constexpr size_t kTruckRace = 0x172;    // the race value, in race-timer ticks

constexpr uint16_t kComputerA = 0x515F;
constexpr uint16_t kComputerB = 0x521D;
constexpr uint16_t kParked = 0x0328;

}  // namespace

bool KorvaneMachine::apply_first_race(int value) {
    if (version != GameVersion::Rev4 || master_rom.size() <= kFirstRaceOffset) return false;
    // Main thread only. Nothing orders this store with a recompile worker
    // that reads master_rom through code_layout: no build may run while the
    // byte is patched, and the board interprets the master meanwhile
    // (rom_patched).
    uint8_t& byte = master_rom[kFirstRaceOffset];
    if (saved_first_race < 0) saved_first_race = byte;
    byte = value < 0 ? static_cast<uint8_t>(saved_first_race) : static_cast<uint8_t>(value & 0x0F);
    return true;
}

bool KorvaneMachine::set_first_race(int value) { return apply_first_race(value); }

bool KorvaneMachine::rom_patched() const {
    return saved_first_race >= 0 && master_rom.size() > kFirstRaceOffset &&
           master_rom[kFirstRaceOffset] != static_cast<uint8_t>(saved_first_race);
}

bool KorvaneMachine::begin_trial(int value) {
    if (trial || version != GameVersion::Rev4 || master_rom.size() <= kFirstRaceOffset) return false;
    apply_first_race(value);
    trial = true;
    // Normally the shell has just saved the NVRAM and both flags are clear;
    // if that save failed they stay set, and the end of the trial must not
    // drop changes that never reached the files.
    trial_eeprom_dirty = eeprom.dirty;
    trial_battery_dirty = battery_dirty;
    trial_battery = battery_ram;
    eeprom.save_image(trial_eeprom.data());
    trial_finish_time = 0;
    std::fill(battery_ram.begin(), battery_ram.end(), 0);
    return true;
}

void KorvaneMachine::end_trial() {
    if (!trial) return;
    trial = false;
    trial_finish_time = 0;
    battery_ram = trial_battery;
    eeprom.load_image(trial_eeprom.data());
    battery_dirty = trial_battery_dirty;
    eeprom.dirty = trial_eeprom_dirty;
    if (version == GameVersion::Rev4 && master_rom.size() > kFirstRaceOffset) {
        // Same main-thread store as in apply_first_race.
        uint8_t& byte = master_rom[kFirstRaceOffset];
        if (saved_first_race < 0) saved_first_race = byte;
        byte = static_cast<uint8_t>(saved_first_race);
    }
}

bool KorvaneMachine::park_computer_trucks(bool keep_rival) {
    int parked = 0;
    const int last = keep_rival ? 2 : 3;
    for (int truck = 1; truck <= last; ++truck) {
        const size_t base = 0x100u * static_cast<size_t>(truck);
        const uint16_t state = read16(master_ram, base + 0x10E);
        if (state == kComputerA || state == kComputerB) {
            write16(master_ram, base + 0x10E, kParked);
            write16(master_ram, base + 0x114, 0x7F00);
            write16(master_ram, base + 0x116, 0x7F00);
            write16(master_ram, base + 0x118, 0);
        }
        if (read16(master_ram, base + 0x10E) == kParked) ++parked;
    }
    return parked == (keep_rival ? 2 : 3);
}

void KorvaneMachine::note_trial_finish() {
    if (!trial || trial_finish_time != 0) return;
    for (int truck = 0; truck < 4; ++truck) {
        const size_t base = 0x100u * static_cast<size_t>(truck);
        const uint8_t place = master_ram[base + kTruckFinish];
        if (master_ram[base + kTruckHuman] != 1 || place < 1 || place > 4) continue;
        trial_finish_time = read16(master_ram, base + kTruckRace);
        return;
    }
}

}  // namespace korvane::leland
