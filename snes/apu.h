// The SNES sound unit: 64 KiB of sound RAM, the SPC700, the DSP, the I/O
// registers at 0x00F0-0x00FF with three timers, and the four ports to the
// 65C816. It runs lazily: the console core calls run_until with a target in
// SPC700 cycles (1,024,000 per second) whenever the 65C816 touches the ports
// and at frame end; one stereo DSP sample falls due every 32 cycles.
//
// There is no boot ROM. A built-in loader speaks the boot program's upload
// protocol on the ports without running SPC700 code.
//
// The processor runs over the unit's memory type with RAM accesses inline;
// the bus record stays attached for Cpu::step. The timers are caught up
// lazily, before anything reads or changes them.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/spc700.h"
#include "snes/dsp.h"

namespace korvane {
struct StateIO;
}

namespace korvane::snes {

class Apu {
public:
    static constexpr uint32_t kTag = 0x41505531;  // "1UPA" in the stream
    static constexpr int kStateBytes = 66429;
    static constexpr int kTimerPeriod[3] = {128, 128, 16};
    static constexpr int kBootDelay = 2400;

    enum LoaderState : uint8_t {
        kLoaderOff = 0,
        kLoaderBoot = 1,     // boot delay before the ready signature
        kLoaderWaiting = 2,  // for the 0xCC start signal
        kLoaderStart = 3,    // taking a block address or the jump
        kLoaderNext = 4,     // waiting for the next byte
        kLoaderStore = 5,
    };

    struct Timer {
        uint8_t enabled = 0;
        uint8_t target = 0;  // 0 counts as 256
        uint8_t stage = 0;   // the divider's up-counter
        uint8_t output = 0;  // 4-bit counter read at 0xFD-0xFF
        int32_t countdown = 0;  // cycles to the next input tick

        // enabled, target, stage, output, countdown: 8 bytes.
        void serialize(StateIO& io);
        // Between two steps the countdown has 0 to a full input period left.
        bool valid(int period) const {
            return enabled <= 1 && output <= 15 && countdown >= 0 && countdown <= period;
        }
    };

    uint8_t aram[65536];
    spc700::Cpu cpu;
    spc700::Bus cpu_bus;
    Dsp dsp;
    Timer timers[3];
    uint8_t control = 0xB0;  // last value written to 0xF1
    uint8_t dsp_address = 0;
    uint8_t in_ports[4] = {};   // written by the 65C816
    uint8_t out_ports[4] = {};  // written by the SPC700
    uint64_t total = 0;         // SPC700 cycles since reset
    int32_t sample_phase = 0;   // cycles towards the next sample, 0-31
    std::vector<int16_t> samples;  // left, right interleaved, not yet drained

    uint8_t loader_state = kLoaderOff;
    int32_t loader_countdown = 0;
    uint16_t loader_address = 0;
    uint8_t loader_index = 0;  // next expected byte number
    uint16_t loader_entry = 0;  // last start address
    uint32_t loader_bytes = 0;
    uint32_t loader_jumps = 0;

    Apu();
    // A copy runs on its own RAM: the processor's bus and the DSP point at the copy.
    Apu(const Apu& other);
    Apu& operator=(const Apu& other);

    void reset();
    // Runs until `total` reaches target; returns the new total.
    uint64_t run_until(uint64_t target);
    // Appends every pending stereo pair (32 kHz) to out and forgets them.
    void drain(std::vector<int16_t>& out);

    void enter_loader();
    void loader_step(int cycles);
    // Moves the timers and the sample clock on by `cycles`, making the samples that fall due.
    void tick(int cycles);

    // The SPC700's view of memory, I/O registers included.
    uint8_t read(uint16_t address);
    void write(uint16_t address, uint8_t value);

    // The sound unit's chunk of the SNES state (66,429 bytes): the tag and
    // the RAM, then its parts (the SPC700, the DSP, the three timers), the
    // registers and ports, the clock and the loader. A load fails on any
    // field the unit could not hold between two of its own steps.
    void serialize(StateIO& io);
    // Whether a loaded `total` fits the console's converted clock `target`
    // at a point where the console had caught the unit up (frame ends, where
    // states are taken): at or past it by less than one instruction. A total
    // far behind would make the next run_until run for ages.
    bool valid_at(uint64_t target) const { return total >= target && total - target < kLongestStep; }

    static constexpr uint64_t kLongestStep = 12;  // DIV; the loader never overshoots

private:
    friend struct ApuMem;
    // Cycles run since each timer last caught up: they count lazily, caught
    // up before anything reads or changes them and at the end of run_until.
    // Apart, because a read of one timer's output catches up that one only.
    int32_t timer_lag[3] = {};
    // Inside a run: the run's cycle count at which the lag was last brought
    // up to date; 0 outside runs.
    int32_t run_mark = 0;

    void attach();
    bool fields_valid() const;
    void sync_timers();
    void sync_timer(int i);
    // Runs instructions until the target or the boot entry.
    void run_cpu(uint64_t target);
    void make_sample();
    // `now`: cycles into the current run (0 outside one), for the timers.
    uint8_t io_read(uint16_t address, int32_t now);
    void io_write(uint16_t address, uint8_t value, int32_t now);
    void lag_timers(int32_t cycles);
    void sync_timers_at(int32_t now);
    static uint8_t bus_read(void* context, uint16_t address);
    static void bus_write(void* context, uint16_t address, uint8_t value);
};

}  // namespace korvane::snes
