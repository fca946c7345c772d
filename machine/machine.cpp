/*
 * Supplies the default behaviour of Machine's optional hooks, so a concrete machine overrides just
 * what it supports. By default state saving and loading report failure, audio adds no samples, and
 * sync_hash cannot tell two states apart.
 */
#include "machine/machine.h"

namespace korvane {

Machine::~Machine() = default;

void Machine::load_nvram(const std::filesystem::path&) {}
void Machine::save_nvram(const std::filesystem::path&) {}
void Machine::drain_audio(std::vector<float>&) {}
int Machine::audio_channels() const { return 1; }
int64_t Machine::clock_hz() const { return kArcadeClockHz; }
int64_t Machine::frame_ticks() const { return kArcadeFrameTicks; }
void Machine::record_tiles(bool) {}
int Machine::players() const { return 3; }
bool Machine::save_state(std::vector<uint8_t>&) { return false; }
bool Machine::load_state(const uint8_t*, size_t) { return false; }
uint64_t Machine::sync_hash() const { return 0; }
void Machine::skip_next_picture() {}

}  // namespace korvane
