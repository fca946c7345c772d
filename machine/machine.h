// The abstract emulated machine and the per-frame records it exchanges with the shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "machine/frame_buffer.h"

namespace korvane {

struct PlayerInput {
    float steer = 0.0f;  // dial counts this frame, -31..31
    uint8_t gas = 0;     // 0 released .. 255 floored
    uint8_t nitro = 0;   // non-zero while held
    int8_t x = 0;        // -1 left, 0, +1 right
    int8_t y = 0;        // -1 up, 0, +1 down
};

struct MachineInputs {
    PlayerInput players[3];
    uint8_t coin[4] = {0, 0, 0, 0};
};

// The kinds of GameEvent that the game watchers raise, the same for every
// edition; the SNES watcher raises the first four only.
inline constexpr int32_t kEventRaceStart = 0;  // value: track, -1 when unknown
inline constexpr int32_t kEventLap = 1;        // value: laps completed (the new lap)
inline constexpr int32_t kEventNitro = 2;      // value: nitros left
inline constexpr int32_t kEventFinish = 3;     // value: place 1-4
inline constexpr int32_t kEventImpact = 4;     // value: speed before the impact
inline constexpr int32_t kEventKnock = 5;
inline constexpr int32_t kEventContact = 6;  // value: the other truck

struct GameEvent {
    int32_t kind = 0;  // kEvent...
    int32_t player = -1;  // -1: no seat
    int32_t value = 0;
};

// Defaults are the arcade board's own values.
class Machine {
public:
    virtual ~Machine();

    virtual const char* name() const = 0;
    virtual void run_frame(const MachineInputs& inputs) = 0;
    virtual const FrameBuffer& frame() const = 0;
    virtual int64_t frame_number() const = 0;

    virtual void load_nvram(const std::filesystem::path& folder);
    virtual void save_nvram(const std::filesystem::path& folder);
    virtual void drain_audio(std::vector<float>& samples);
    virtual int audio_channels() const;
    virtual int64_t clock_hz() const;
    virtual int64_t frame_ticks() const;
    virtual void record_tiles(bool on);
    virtual int players() const;
    virtual bool save_state(std::vector<uint8_t>& out);
    virtual bool load_state(const uint8_t* data, size_t size);
    virtual uint64_t sync_hash() const;
    // The picture of the next run_frame will be neither shown nor saved nor
    // hashed before a later frame draws over it: a machine may leave it
    // undrawn. Nothing else of the frame may change.
    virtual void skip_next_picture();

    static constexpr int64_t kArcadeClockHz = 14318181;
    static constexpr int64_t kArcadeFrameTicks = 0x35000;  // 256 lines of 848 clocks
};

}  // namespace korvane
