// Intel 8254 programmable interval timer, brought up to date lazily: every
// access catches the addressed counter up to the caller's time, and
// next_event() tells the owner when the next output change is due so it can
// stop its processor exactly there.
#pragma once

#include <cstdint>

namespace korvane {
struct StateIO;
}

namespace korvane::leland {

class Pit8254 {
public:
    static constexpr uint64_t kNever = ~uint64_t{0};

    // (context, counter index, new output level)
    using Listener = void (*)(void* context, int counter, int level);

    // Field order and widths are those of the sound board's save state.
    struct Counter {
        uint32_t index = 0;
        uint8_t control = 0;  // bit 0 BCD, bits 1-3 mode, bits 4-5 read/write mode
        uint8_t status = 0;
        uint8_t low_byte = 0;
        uint16_t latch = 0;
        uint16_t count = 0;  // count register
        uint16_t value = 0;  // counting element
        uint8_t write_msb = 0;
        uint8_t read_msb = 0;
        int32_t output = 2;  // 2: not yet known
        int32_t reported_output = 2;
        int32_t gate = 1;
        int32_t latched_bytes = 0;
        int32_t status_latched = 0;
        int32_t null_count = 1;
        int32_t phase = 0;
        uint64_t last_updated = 0;
        uint64_t event_time = kNever;
    };

    Counter counters[3];
    uint64_t period = 1;  // owner time units per input clock
    void* context = nullptr;
    Listener listener = nullptr;

    void init(uint64_t clock_period, void* listener_context, Listener output_listener);
    void reset(uint64_t now);
    void write(int offset, uint8_t data, uint64_t now);
    uint8_t read(int offset, uint64_t now);
    // Earliest pending output change of the three counters, or kNever.
    uint64_t next_event() const;
    // Runs every event due at or before now, in time order.
    void update(uint64_t now);

    // The three counters' fields in order (no period, no listener). A load
    // fails on any field the chip could never hold (mode, toggles, phase).
    void serialize(StateIO& io);
    // Whether loaded times fit an owner clock of `now`, to which the owner
    // has brought the chip (update(now)): no counter updated beyond the next
    // input clock, none with an event already due, none more than one full
    // count ahead. Far-off times would make update() loop without end.
    bool valid(uint64_t now) const;

private:
    void update(Counter& c, uint64_t now);
    void simulate(Counter& c, uint64_t n);
    // Modes 0 and 4 up to the terminal count: the load (phase 1), then the
    // count down (phase 2) that ends with the output at terminal_level in
    // phase 3. False, with k set, when the clocks run out first.
    bool count_down(Counter& c, uint64_t& rem, uint64_t& k, bool load_takes_clock, int terminal_level);
    void set_output(Counter& c, int level);
    void load_count(Counter& c, uint16_t new_count);
    void readback(Counter& c, int command, uint64_t now);
    void control_w(Counter& c, uint8_t data, uint64_t now);
    void count_w(Counter& c, uint8_t data, uint64_t now);
    uint8_t counter_read(Counter& c, uint64_t now);
};

}  // namespace korvane::leland
