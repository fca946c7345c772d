// The SNES edition's machine: the console core behind the shell's Machine,
// joypad words from the shell's inputs, the picture, 48 kHz stereo sound,
// the "SNST" save state and the Time Trial hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/frame_buffer.h"
#include "machine/machine.h"
#include "machine/state_io.h"
#include "snes/cart.h"
#include "snes/snes.h"

namespace korvane::snes {

// Joypad word bits; bit 15 is the first bit on the serial line.
inline constexpr uint16_t kPadB = 0x8000;
inline constexpr uint16_t kPadY = 0x4000;
inline constexpr uint16_t kPadSelect = 0x2000;
inline constexpr uint16_t kPadStart = 0x1000;
inline constexpr uint16_t kPadUp = 0x0800;
inline constexpr uint16_t kPadDown = 0x0400;
inline constexpr uint16_t kPadLeft = 0x0200;
inline constexpr uint16_t kPadRight = 0x0100;
inline constexpr uint16_t kPadA = 0x0080;
inline constexpr uint16_t kPadX = 0x0040;
inline constexpr uint16_t kPadL = 0x0020;
inline constexpr uint16_t kPadR = 0x0010;

struct PadButton {
    const char* name;
    uint16_t bit;
};
// The twelve buttons, in the word's bit order.
extern const PadButton kPadButtons[12];

class SnesMachine final : public Machine {
public:
    static constexpr uint32_t kStateMagic = chunk_tag("SNST");
    static constexpr uint32_t kStateVersion = 1;
    static constexpr size_t kIdentityBytes = 40;
    static constexpr size_t kHeaderSize = 48;
    static constexpr size_t kStateSize = 493980;
    static constexpr uint32_t kRaceTable = 0x008216;  // 64 entries: bits 0-3 track, bit 7 reverse
    static constexpr int kRaceEntries = 64;
    static constexpr int kWidth = Ppu::kWidth;
    static constexpr int kHeight = Ppu::kHeight;

    explicit SnesMachine(Cartridge cart);
    ~SnesMachine() override;
    SnesMachine(const SnesMachine&) = delete;
    SnesMachine& operator=(const SnesMachine&) = delete;

    // Machine
    const char* name() const override;
    void run_frame(const MachineInputs& inputs) override;
    const FrameBuffer& frame() const override { return frame_buffer; }
    int64_t frame_number() const override { return static_cast<int64_t>(snes->frames); }
    void drain_audio(std::vector<float>& out) override;
    int audio_channels() const override { return 2; }
    int64_t clock_hz() const override { return static_cast<int64_t>(Snes::kMasterHz); }
    int64_t frame_ticks() const override { return Snes::kFrameClocks; }
    void record_tiles(bool on) override;
    int players() const override { return 2; }
    bool save_state(std::vector<uint8_t>& out) override;
    bool load_state(const uint8_t* data, size_t size) override;
    uint64_t sync_hash() const override;
    void skip_next_picture() override;

    // One seat's joypad word; `start` presses Start and Select together.
    static uint16_t pad_bits(const PlayerInput& p, bool start);
    // One frame with the two joypad words as given.
    void run_pads(uint16_t pad1, uint16_t pad2);
    // Publishes the picture unit's finished frame and its tile records.
    void update_frame();

    // Time Trial hooks.
    void trial_begin(int track, bool reverse, bool rival);
    bool trial_frame();
    void trial_park();
    void trial_end();
    int race_for(int track, bool reverse) const;
    // While the race table is patched, the image differs from what a
    // recompiled runtime was built from and what a build would read; the
    // 65C816 must run on its interpreter and no build may run.
    bool rom_patched() const { return saved_rom_byte >= 0; }

    std::unique_ptr<Snes> snes;
    int32_t trial_frames = 0;
    int32_t trial_race_seen = -1;
    int32_t saved_rom_byte = -1;  // the image's own first race entry while patched
    bool trial_rival = false;
    std::string identity;
    FrameBuffer frame_buffer;
    std::vector<int16_t> samples;  // 32 kHz pairs not yet resampled
    int16_t prev_left = 0;
    int16_t prev_right = 0;
    int32_t phase = 0;  // thirds of an input period

private:
    // File offset of the race table, -1 when it is not wholly in the image.
    long race_table() const;
    void write_race_entry(uint8_t value);
    void restore_race_entry();
    void identity_field(char (&field)[kIdentityBytes]) const;

    std::vector<uint8_t> backup_;  // load_state's copy of the state before the load
};

}  // namespace korvane::snes
