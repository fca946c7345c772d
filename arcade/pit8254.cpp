/*
 * Advances three timer counters by whole input clocks, in jumps instead of tick by tick. write()
 * and read() first bring the addressed counter up to the caller's time, then act on it. simulate()
 * does the counting: it spends the elapsed clocks on the phases of the current mode, passes output
 * changes to set_output() and leaves the next wake-up in event_time. The owner calls init(), then
 * reset(), and runs update(now) whenever next_event() comes due, so that output changes reach the
 * listener in time order.
 */
#include "arcade/pit8254.h"

#include "machine/state_io.h"

namespace korvane::leland {

namespace {

constexpr uint64_t kNoEvent = ~uint64_t{0};

bool is_bcd(const Pit8254::Counter& c) { return (c.control & 1) != 0; }

// Modes 6 and 7 act as 2 and 3.
int mode_of(const Pit8254::Counter& c) {
    const int m = (c.control >> 1) & 7;
    return m >= 6 ? m - 4 : m;
}

int rw_of(const Pit8254::Counter& c) { return (c.control >> 4) & 3; }

// Digits above 9 are accepted: 0x1234 gives 1234, but 0xFFFF gives 15 * 1111 = 16665, so
// decrease() reduces the result modulo 10,000.
uint32_t bcd_number(uint16_t v) {
    return ((v >> 12) & 0xF) * 1000u + ((v >> 8) & 0xF) * 100u + ((v >> 4) & 0xF) * 10u + (v & 0xF);
}

uint16_t to_bcd(uint32_t n) {
    return static_cast<uint16_t>((n / 1000 % 10) << 12 | (n / 100 % 10) << 8 | (n / 10 % 10) << 4 | n % 10);
}

// The length of a count: 0 stands for 65,536 (10,000 in BCD).
uint64_t adjusted_count(const Pit8254::Counter& c, uint16_t v) {
    if (is_bcd(c)) {
        const uint32_t n = bcd_number(v);
        return n == 0 ? 10000 : n;
    }
    return v == 0 ? 65536 : v;
}

// Counts down and wraps below zero. In BCD, 0x0005 less 7 is (5 + 10000 - 7) % 10000 = 9998,
// stored as 0x9998; the 10,000 keeps the unsigned subtraction from wrapping. In binary the cast
// drops whole turns of 65,536.
void decrease(Pit8254::Counter& c, uint64_t n) {
    if (n == 0) return;
    if (is_bcd(c)) {
        const uint64_t m = bcd_number(c.value) % 10000;
        c.value = to_bcd(static_cast<uint32_t>((m + 10000 - n % 10000) % 10000));
    } else {
        c.value = static_cast<uint16_t>(c.value - n);
    }
}

// Mode 3 counts down by two, so an odd value reads as the even number below it: 5 reads as 4.
uint16_t masked_value(const Pit8254::Counter& c) {
    return mode_of(c) == 3 ? static_cast<uint16_t>(c.value & 0xFFFE) : c.value;
}

void load(Pit8254::Counter& c) {
    c.value = c.count;
    c.null_count = 0;
}

}  // namespace

// reset() uses the index and period set here, so it has to come later. A period of 0 becomes 1
// because update() divides by it.
void Pit8254::init(uint64_t clock_period, void* listener_context, Listener output_listener) {
    for (uint32_t i = 0; i < 3; ++i) counters[i].index = i;
    period = clock_period == 0 ? 1 : clock_period;
    context = listener_context;
    listener = output_listener;
}

// The output returns to 2 (unknown) without a listener call, so the next level set is reported
// even if it equals the old one. 0x30 means mode 0, binary, low byte then high byte.
void Pit8254::reset(uint64_t now) {
    for (Counter& c : counters) {
        const uint32_t index = c.index;
        c = Counter{};
        c.index = index;
        c.control = 0x30;
        c.status = 0x30;
        c.last_updated = now;
        c.event_time = now + period;
    }
}

// The listener gets no time. If simulate() covers many clocks at once, several calls arrive
// together; exact timing depends on stopping at each event.
void Pit8254::set_output(Counter& c, int level) {
    if (c.output == level) return;
    c.output = level;
    if (c.reported_output == level) return;
    c.reported_output = level;
    if (listener) listener(context, static_cast<int>(c.index), level);
}

// Spends whole clocks and keeps the remainder. With period 10, last_updated 100 and now 137, three
// clocks run, last_updated becomes 130 and 7 units wait for the next call.
void Pit8254::update(Counter& c, uint64_t now) {
    // count_w() can leave last_updated at the edge after now, where the unsigned difference below
    // would wrap.
    if (c.last_updated < now) {
        const uint64_t n = (now - c.last_updated) / period;
        if (n > 0) {
            c.last_updated += n * period;
            simulate(c, n);
            return;
        }
    }
    // No full clock has passed, so the next edge becomes the wake-up. That may be earlier than the
    // real output change; the update at that edge works out the true distance.
    c.event_time = c.last_updated + period;
}

// Phase 1 has a count to load, phase 2 counts, phase 3 follows the terminal count or is the low
// part of a cycle, and phase 0 has no output change ahead. last_updated must already include n,
// since event_time is measured from it.
void Pit8254::simulate(Counter& c, uint64_t n) {
    uint64_t rem = n;
    uint64_t k = kNoEvent;  // clocks until the next output change
    switch (mode_of(c)) {
    case 0:
        // The load takes the first clock.
        if (!count_down(c, rem, k, true, 1)) break;
        if (c.phase == 3) {
            // The output stays high from here on while the value keeps wrapping, so this event
            // only wakes the counter and changes no level.
            decrease(c, rem);
            k = adjusted_count(c, c.value);
        }
        break;

    case 2:
        if (c.phase == 0) {
            set_output(c, 1);
            break;
        }
        if (c.phase == 1) {
            load(c);
            if (rem == 0) {
                k = 1;
                break;
            }
            c.phase = 2;
        }
        for (;;) {
            if (c.phase == 2) {
                const uint64_t a = adjusted_count(c, c.value);
                // Count 4 is three clocks high and one low. With rem at 9 this pass uses 4 of
                // them, reports the low and the high level, and leaves 5.
                if (rem >= a) {
                    rem -= a;
                    set_output(c, 0);
                    load(c);
                    set_output(c, 1);
                    // Whole periods beyond this one repeat the same pulse.
                    const uint64_t p = adjusted_count(c, c.value);
                    // Bounds the loop after a long gap: with p at 4, a rem of 50 shrinks to 2. The
                    // listener does not hear the skipped pulses.
                    if (rem >= 2 * p) rem %= p;
                    continue;
                }
                // The output falls one clock early, when the value reaches 1. Without a > 1, a
                // value of 1 would go low with no clock spent.
                if (a > 1 && rem >= a - 1) {
                    rem -= a - 1;
                    decrease(c, a - 1);
                    c.phase = 3;
                    set_output(c, 0);
                    continue;
                }
                decrease(c, rem);
                const uint64_t left = adjusted_count(c, c.value);
                k = left == 1 ? 1 : left - 1;
            } else if (c.phase == 3) {
                if (rem >= 1) {
                    --rem;
                    load(c);
                    c.phase = 2;
                    set_output(c, 1);
                    continue;
                }
                k = 1;
            }
            break;
        }
        break;

    case 3:
        if (c.phase == 0) {
            set_output(c, 1);
            break;
        }
        if (c.phase == 1) {
            c.value = c.count;
            c.null_count = 0;
            if (rem == 0) {
                // The event is due at last_updated itself; handling it in update() moves it to the
                // following edge.
                k = 0;
                break;
            }
            c.phase = 2;
        } else if (rem == 0 && (c.phase == 2 || c.phase == 3)) {
            k = 0;  // a count written while running: due at once
            break;
        }
        for (;;) {
            if (c.phase == 2) {
                // Each clock takes two off the value, and an odd count gives its spare clock to
                // the high half: 5 is high for (5 + 1) >> 1 = 3 clocks and low for 5 >> 1 = 2.
                const uint64_t high = (adjusted_count(c, c.value) + 1) >> 1;
                if (rem >= high) {
                    rem -= high;
                    load(c);
                    c.phase = 3;
                    set_output(c, 0);
                    continue;
                }
                decrease(c, 2 * rem);
                k = (adjusted_count(c, c.value) + 1) >> 1;
            } else if (c.phase == 3) {
                const uint64_t a = adjusted_count(c, c.value);
                const uint64_t low = a >> 1 ? a >> 1 : 1;
                if (rem >= low) {
                    rem -= low;
                    load(c);
                    c.phase = 2;
                    set_output(c, 1);
                    const uint64_t full = adjusted_count(c, c.value);
                    const uint64_t cycle = ((full + 1) >> 1) + (full >> 1 ? full >> 1 : 1);
                    if (rem >= 2 * cycle) rem %= cycle;
                    continue;
                }
                decrease(c, 2 * rem);
                const uint64_t left = adjusted_count(c, c.value) >> 1;
                k = left ? left : 1;
            }
            break;
        }
        break;

    case 4:
        if (c.phase == 0) {
            decrease(c, rem);
            break;
        }
        // A count of 0 strobes after 65,536 clocks (10,000 in BCD), as on
        // the chip.
        if (!count_down(c, rem, k, false, 0)) break;
        if (c.phase == 3) {
            if (rem == 0) {
                k = 1;
                break;
            }
            // The strobe lasts one clock. The value was 0 when it began, so all of rem is taken
            // off, that clock included: count 3 after five clocks leaves rem 2 and, in binary,
            // 0xFFFE.
            c.phase = 0;
            set_output(c, 1);
            decrease(c, rem);
        }
        break;

    default:  // modes 1 and 5 wait for a gate edge that never comes
        decrease(c, rem);
        break;
    }
    c.event_time = k == kNoEvent ? kNever : c.last_updated + k * period;
}

// The load clock is what separates the two modes: a count of 5 changes the output after 6 clocks
// in mode 0 and after 5 in mode 4.
bool Pit8254::count_down(Counter& c, uint64_t& rem, uint64_t& k, bool load_takes_clock, int terminal_level) {
    if (c.phase == 1) {
        load(c);
        if (rem == 0) {
            k = 1;
            return false;
        }
        if (load_takes_clock) --rem;
        c.phase = 2;
    }
    if (c.phase == 2) {
        const uint64_t a = adjusted_count(c, c.value);
        if (rem < a) {
            decrease(c, rem);
            k = adjusted_count(c, c.value);
            return false;
        }
        rem -= a;
        c.value = 0;
        c.phase = 3;
        set_output(c, terminal_level);
    }
    return true;
}

// Modes 0 and 4 start over with each count written. Modes 2 and 3 keep their phase while running,
// so the new count waits for the next load(). They do not use a count of 1: mode 2 takes 2, and
// mode 3 takes 0, the longest count.
void Pit8254::load_count(Counter& c, uint16_t new_count) {
    switch (mode_of(c)) {
    case 2:
    case 3:
        if (new_count == 1) new_count = mode_of(c) == 2 ? 2 : 0;
        c.count = new_count;
        if (c.phase == 0) c.phase = 1;
        break;
    case 0:
    case 4:
        c.count = new_count;
        c.phase = 1;
        break;
    default:
        c.count = new_count;
        break;
    }
}

// Command bits are active low: bit 0 clear latches the status, bit 1 clear the count, so
// control_w() passes 1 for the count alone. A latch not yet read is kept, not replaced.
void Pit8254::readback(Counter& c, int command, uint64_t now) {
    update(c, now);
    if ((command & 1) == 0 && !c.status_latched) {
        c.status = static_cast<uint8_t>((c.output != 0 ? 0x80 : 0) | (c.null_count ? 0x40 : 0) | c.control);
        c.status_latched = 1;
    }
    if (command & 2) return;
    const int rw = rw_of(c);
    // A pending high byte only matters for byte pairs; in the one-byte modes
    // the latched read's toggle must not lock out every later latch.
    if (c.latched_bytes != 0 || (rw == 3 && c.read_msb)) return;
    const uint16_t m = masked_value(c);
    switch (rw) {
    case 1:
        // The byte goes into both halves so that counter_read() finds it whichever way read_msb
        // points: 0x34 becomes 0x3434.
        c.latch = static_cast<uint16_t>((m & 0xFF) * 0x101);
        c.latched_bytes = 1;
        break;
    case 2:
        c.latch = static_cast<uint16_t>((m >> 8) * 0x101);
        c.latched_bytes = 1;
        break;
    case 3:
        c.latch = m;
        c.latched_bytes = 2;
        break;
    default:
        break;
    }
}

void Pit8254::control_w(Counter& c, uint8_t data, uint64_t now) {
    update(c, now);
    if ((data & 0x30) == 0) {
        readback(c, 1, now);
        return;
    }
    // A new control word stops the count in phase 0 and clears both toggles, so a byte pair starts
    // again with its low byte.
    c.null_count = 1;
    c.phase = 0;
    c.write_msb = 0;
    c.read_msb = 0;
    c.control = data & 0x3F;
    set_output(c, mode_of(c) == 0 ? 0 : 1);
}

void Pit8254::count_w(Counter& c, uint8_t data, uint64_t now) {
    update(c, now);
    const int rw = rw_of(c);
    uint16_t new_count = 0;
    switch (rw) {
    case 1:
        new_count = data;
        break;
    case 2:
        new_count = static_cast<uint16_t>(data << 8);
        break;
    case 3:
        if (!c.write_msb) {
            c.low_byte = data;
            // In mode 0 the low byte already stops the count, so the old one cannot reach its end
            // between the two writes.
            if (mode_of(c) == 0) {
                c.phase = 0;
                set_output(c, 0);
            }
            c.write_msb = 1;
            return;
        }
        new_count = static_cast<uint16_t>(data << 8 | c.low_byte);
        c.write_msb = 0;
        break;
    default:
        return;
    }
    // Between two input clocks the count takes effect from the next edge.
    if (c.last_updated < now) c.last_updated += period;
    // The phase must be set before simulate(), which with zero clocks loads a waiting count and
    // sets the next event.
    load_count(c, new_count);
    simulate(c, 0);
    if (rw != 3 && mode_of(c) == 0) set_output(c, 0);
}

// A latched status goes out first, then latched count bytes, then the live value. The halves of a
// live pair come from two moments and may belong to different values.
uint8_t Pit8254::counter_read(Counter& c, uint64_t now) {
    update(c, now);
    if (c.status_latched) {
        c.status_latched = 0;
        return c.status;
    }
    if (c.latched_bytes > 0) {
        --c.latched_bytes;
        const uint8_t b = static_cast<uint8_t>(c.read_msb ? c.latch >> 8 : c.latch);
        c.read_msb ^= 1;
        return b;
    }
    const uint16_t m = masked_value(c);
    switch (rw_of(c)) {
    case 1:
        return static_cast<uint8_t>(m);
    case 2:
        return static_cast<uint8_t>(m >> 8);
    case 3: {
        const uint8_t b = c.write_msb ? static_cast<uint8_t>(~c.low_byte)
                                      : static_cast<uint8_t>(c.read_msb ? m >> 8 : m);
        c.read_msb ^= 1;
        return b;
    }
    default:
        return 0;
    }
}

// A control word's top two bits select the counter. The value 3 is the read-back command, whose
// bits 1 to 3 pick counters: 0xC2 latches status and count of counter 0.
void Pit8254::write(int offset, uint8_t data, uint64_t now) {
    offset &= 3;
    if (offset < 3) {
        count_w(counters[offset], data, now);
        return;
    }
    const int select = data >> 6;
    if (select < 3) {
        control_w(counters[select], data, now);
        return;
    }
    const int command = (data >> 4) & 3;
    for (int i = 0; i < 3; ++i)
        if (data & (2 << i)) readback(counters[i], command, now);
}

uint8_t Pit8254::read(int offset, uint64_t now) {
    offset &= 3;
    if (offset == 3) return 0;
    return counter_read(counters[offset], now);
}

uint64_t Pit8254::next_event() const {
    uint64_t e = kNever;
    for (const Counter& c : counters)
        if (c.event_time < e) e = c.event_time;
    return e;
}

// Takes the earliest due counter on each pass, the lowest index on a tie. Counters with nothing
// due stay behind until they are next accessed.
void Pit8254::update(uint64_t now) {
    for (;;) {
        Counter* due = nullptr;
        for (Counter& c : counters)
            if (c.event_time != kNever && c.event_time <= now && (!due || c.event_time < due->event_time)) due = &c;
        if (!due) return;
        const uint64_t e = due->event_time;
        update(*due, e);
        // The event has to move past e, or the loop would pick it again without end.
        if (due->event_time <= e) due->event_time = e + period;
    }
}

void Pit8254::serialize(StateIO& io) {
    for (Counter& c : counters) {
        StateScope scope(io, "counters", static_cast<int>(&c - counters));
        io.value(c.index, "index");
        io.value(c.control, "control");
        io.value(c.status, "status");
        io.value(c.low_byte, "low_byte");
        io.value(c.latch, "latch");
        io.value(c.count, "count");
        io.value(c.value, "value");
        io.value(c.write_msb, "write_msb");
        io.value(c.read_msb, "read_msb");
        io.value(c.output, "output");
        io.value(c.reported_output, "reported_output");
        io.value(c.gate, "gate");
        io.value(c.latched_bytes, "latched_bytes");
        io.value(c.status_latched, "status_latched");
        io.value(c.null_count, "null_count");
        io.value(c.phase, "phase");
        io.value(c.last_updated, "last_updated");
        io.value(c.event_time, "event_time");
    }
    if (!io.loading || !io.ok) return;
    // The index must match the position because the listener is given it. Times are left to
    // valid(), which has the owner's clock.
    for (uint32_t i = 0; i < 3; ++i) {
        const Counter& c = counters[i];
        auto flag = [](int32_t v) { return v == 0 || v == 1; };
        // Read/write mode 0 is the latch command, never stored.
        const bool fields = c.index == i && c.control <= 0x3F && rw_of(c) != 0 && c.write_msb <= 1 &&
                            c.read_msb <= 1 && c.output >= 0 && c.output <= 2 && c.reported_output >= 0 &&
                            c.reported_output <= 2 && flag(c.gate) && c.latched_bytes >= 0 &&
                            c.latched_bytes <= 2 && flag(c.status_latched) && flag(c.null_count) && c.phase >= 0 &&
                            c.phase <= 3;
        if (!fields) io.fail();
    }
}

bool Pit8254::valid(uint64_t now) const {
    // The longest wait for an output change is one full count.
    const uint64_t longest = 65536 * period;
    for (const Counter& c : counters) {
        // count_w() may have moved last_updated to the next edge. With period 10 and now 137, 140
        // passes and 147 fails.
        if (c.last_updated > now && c.last_updated - now >= period) return false;
        if (c.event_time == kNever) continue;
        if (c.event_time <= now || c.event_time < c.last_updated || c.event_time - c.last_updated > longest)
            return false;
    }
    return true;
}

}  // namespace korvane::leland
