// Time Trial hooks: the first race of the game's race table patched to the
// chosen track, scripted presses from reset to the start line, and parked
// computer trucks.
#include "snes/snes_machine.h"

namespace korvane::snes {
namespace {

// Work-RAM bytes of the game.
constexpr uint32_t kPlayersIn = 0x0558;  // 0 on the title screen
constexpr uint32_t kRaceState = 0x0083;  // 31 while a race runs
constexpr uint8_t kRaceRunning = 31;
constexpr uint32_t kDriven = 0x0006;  // bit k: truck k is player-driven

// The presses after the players are in: frames since the race flag was
// first seen, each held for six frames.
struct Press {
    int32_t from;
    uint16_t button;
};
constexpr Press kScript[] = {
    {100, kPadB},     {140, kPadB},    {180, kPadB},    {240, kPadUp}, {300, kPadB},
    {600, kPadRight}, {640, kPadDown}, {680, kPadDown}, {740, kPadB},
};
constexpr int32_t kHeld = 6;

uint16_t scripted_pad(int32_t t, int32_t race_seen) {
    if (race_seen < 0) {
        const int32_t m = t % 120;
        if (m < kHeld) return kPadStart;
        if (m >= 60 && m < 60 + kHeld) return kPadSelect;
        return 0;
    }
    const int32_t d = t - race_seen;
    for (const Press& p : kScript)
        if (d >= p.from && d < p.from + kHeld) return p.button;
    return 0;
}

}  // namespace

long SnesMachine::race_table() const {
    const size_t size = snes->cart.rom.size();
    const long at = lorom_offset(kRaceTable, size);
    if (at < 1 || static_cast<size_t>(at) + kRaceEntries > size) return -1;
    return at;
}

// The only store into the cartridge image, made on the main thread. Nothing
// orders it with a background build that reads the image, so no build may
// overlap a patch: the shell stops builds around a trial, and while
// rom_patched() the 65C816 runs on its interpreter.
void SnesMachine::write_race_entry(uint8_t value) {
    const long at = race_table();
    if (at >= 0) snes->cart.rom[static_cast<size_t>(at)] = value;
}

void SnesMachine::restore_race_entry() {
    if (saved_rom_byte < 0) return;
    write_race_entry(static_cast<uint8_t>(saved_rom_byte));
    saved_rom_byte = -1;
}

int SnesMachine::race_for(int track, bool reverse) const {
    const long at = race_table();
    if (at < 0) return -1;
    const uint8_t* table = snes->cart.rom.data() + at;
    for (int i = 0; i < kRaceEntries; ++i) {
        const uint8_t e = table[i];
        if ((e & 15) == track && ((e & 0x80) != 0) == reverse) return i;
    }
    return -1;
}

void SnesMachine::trial_begin(int track, bool reverse, bool rival) {
    restore_race_entry();
    trial_rival = rival;
    saved_rom_byte = -1;
    trial_frames = 0;
    trial_race_seen = -1;
    const long at = race_table();
    if (at >= 0) {
        saved_rom_byte = snes->cart.rom[static_cast<size_t>(at)];
        write_race_entry(static_cast<uint8_t>((reverse ? 0x80 : 0) | (track & 15)));
    }
    snes->reset();
}

bool SnesMachine::trial_frame() {
    const int32_t t = trial_frames++;
    run_pads(scripted_pad(t, trial_race_seen), 0);
    if (trial_race_seen < 0) {
        if (snes->wram[kPlayersIn] == 0) return false;
        trial_race_seen = t;
    }
    if (snes->wram[kRaceState] != kRaceRunning) return false;
    restore_race_entry();
    trial_park();
    return true;
}

void SnesMachine::trial_park() {
    uint8_t* w = snes->wram;
    w[kDriven] = static_cast<uint8_t>(15 - (trial_rival ? 1 : 0));
    // Trucks 1-3, each held at its own place off the racing line.
    for (int truck = 1; truck <= 3; ++truck) {
        const uint32_t k = static_cast<uint32_t>(truck - 1) * 2;
        w[0x04EB + k] = 0x00;
        w[0x04EC + k] = static_cast<uint8_t>(0x60 + 8 * (truck - 1));
        w[0x04F3 + k] = 0x00;
        w[0x04F4 + k] = 0x77;
        w[0x0503 + k] = 0;
        w[0x0504 + k] = 0;
    }
}

void SnesMachine::trial_end() { restore_race_entry(); }

}  // namespace korvane::snes
