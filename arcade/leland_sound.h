// The arcade board's sound board: an 80186 running the "audiocpu" program,
// two 8254 timers, 16 KiB of RAM, six 8-bit DACs with volume and a 10-bit
// DAC whose level changes reach the machine's mixer with time stamps.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "arcade/pit8254.h"

namespace korvane {
struct StateIO;
namespace audio {
class Mixer;
}
namespace i186 {
struct Bus;
struct Cpu;
}  // namespace i186
}  // namespace korvane

namespace korvane::leland {

// What the arcade machine sees of its sound board. Times are Z80 clocks
// (6 MHz, the machine's time).
class SoundBoard {
public:
    virtual ~SoundBoard();
    virtual void reset() = 0;
    virtual void control_w(uint8_t value) = 0;
    virtual void command_lo_w(uint8_t value) = 0;
    virtual void command_hi_w(uint8_t value) = 0;
    virtual uint8_t response_r() = 0;
    // Runs the board up to Z80 time z80_time; an earlier target only
    // advances the mixer.
    virtual void run_until(uint64_t z80_time) = 0;
    // The "SND " chunk of the arcade save state, tag included, taken at
    // z80_time, the machine's time. A load fails on anything the board could
    // not hold at that time, so the next run_until does a frame's work.
    virtual void serialize(StateIO& io, uint64_t z80_time) = 0;

    // How far, in Z80 clocks, a board's own clock may stand past its last
    // run_until target: the overrun of one instruction.
    static constexpr uint64_t kMaxLead = 6144;
};

class LelandSoundBoard final : public SoundBoard {
public:
    static constexpr uint32_t kRomSize = 0x100000;
    static constexpr uint32_t kRamSize = 0x4000;
    static constexpr uint32_t kWindowSize = 768;  // PCS0-PCS5, 128 bytes each

    // rom: the "audiocpu" region, padded with 0xFF or cut to 1 MiB. mixer
    // may be null; otherwise seven sources are added to it (gains 0.2 for
    // the six DACs, 1.0 for the 10-bit DAC).
    LelandSoundBoard(std::span<const uint8_t> rom, audio::Mixer* mixer);
    ~LelandSoundBoard() override;
    LelandSoundBoard(const LelandSoundBoard&) = delete;
    LelandSoundBoard& operator=(const LelandSoundBoard&) = delete;

    void reset() override;
    void control_w(uint8_t value) override;
    void command_lo_w(uint8_t value) override;
    void command_hi_w(uint8_t value) override;
    uint8_t response_r() override;
    void run_until(uint64_t z80_time) override;
    void serialize(StateIO& io, uint64_t z80_time) override;
    // The chunk on its own (tests, tools): every check but the one of the
    // 80186 clock against a machine time.
    void serialize(StateIO& io);

    // Board state, public for the machine's tests and tools.
    std::vector<uint8_t> rom;
    std::vector<uint8_t> ram;
    std::unique_ptr<i186::Bus> bus;
    std::unique_ptr<i186::Cpu> cpu;
    Pit8254 pits[2];
    audio::Mixer* mixer = nullptr;
    int dac_source[6] = {};
    int dac10_source = 0;
    uint8_t dac_value[6] = {};
    uint8_t dac_volume[6] = {};
    uint16_t dac10 = 0;
    uint16_t pacs = 0;
    uint32_t periph_base = 0;
    uint8_t periph_enabled = 0;
    uint8_t periph_in_memory = 0;
    uint8_t control_latch = 0xF8;
    uint32_t status_bits = 0;
    uint16_t command_word = 0;
    uint8_t response = 0;

    // Rebuilds the 80186's page tables from the chip-select fields.
    void map_memory();

    // Peripheral window access by word index (chip select = index / 64).
    uint16_t peripheral_r(uint32_t index, uint16_t mask);
    void peripheral_w(uint32_t index, uint16_t data, uint16_t mask);
    // A write to any I/O port outside the window; offset = port / 2.
    void dac_w(uint32_t offset, uint16_t data, uint16_t mask);

private:
    struct PitContext {
        LelandSoundBoard* board;
        int pit;
    };
    PitContext pit_context_[2];

    void pit_written();
    static void pit_out(void* context, int counter, int level);
};

}  // namespace korvane::leland
