/*
 * Emulates the on-chip timers, interrupt controller, DMA channels and register block, all working
 * on the shared Cpu record. Register reads and writes are decoded at the end of the code and
 * passed to helpers that change timer, DMA or interrupt state. Running timers are not ticked: each
 * holds the clock of its next event, and a timer that elapses can raise an interrupt, start a DMA
 * transfer and count the prescaled timers. Interrupt sources set request bits, after which
 * update_interrupt_state picks the winner and acknowledge moves it into service until an
 * end-of-interrupt write. Count must be brought up to date before a max count or running state
 * changes, since it is derived from the scheduled event.
 */
#include "cpu/i186_periph.h"

#include <algorithm>

namespace korvane::i186 {

namespace {

constexpr uint32_t kAddressMask = 0xFFFFF;
// The largest possible time, so it loses every minimum search and the cycle counter does not reach
// it while no timer is scheduled.
constexpr uint64_t kNoEvent = ~uint64_t{0};

// Vector types of the master-mode sources.
constexpr uint8_t kTimerVector[3] = {8, 18, 19};
constexpr uint8_t kDmaVector[2] = {10, 11};
constexpr uint8_t kInt0Vector = 12;

// Slave-mode sources in scan order (timer 0, 1, 2, DMA 0, 1): their
// in-service and request bits.
constexpr uint16_t kSlaveBits[5] = {0x01, 0x10, 0x20, 0x08, 0x04};

// The mask sits directly above the three priority bits. The scans compare the whole low nibble
// with a level of 0 to 7, so a masked source reads as 8 or more and matches no level.
constexpr uint16_t kIntCtlMask = 0x08;
constexpr uint16_t kIntCtlLevelTriggered = 0x10;
constexpr uint16_t kIntCtlCascade = 0x20;
constexpr uint16_t kIntCtlNested = 0x40;

bool slave_mode(const Cpu& c) { return c.relocation & kRelocSlave; }

// Only a timer without EXT and P can be scheduled by time. The others advance through inc_timer,
// driven by an input pin or by timer 2.
bool internally_clocked(uint16_t control) { return !(control & (kTimerExt | kTimerP)); }

// Widened to 32 bits because a max count of 0 stands for a full 65536 counts, which the 16-bit
// register cannot express.
uint32_t max_ticks(const Cpu& c, int timer) {
    uint32_t max = timer_max(c, timer);
    return max == 0 ? 0x10000 : max;
}

// Setting both direction bits, or neither, leaves the address fixed. Otherwise it moves by the
// transfer size and wraps within 20 bits: 0xFFFFE plus 2 gives 0, and 0 minus 1 gives 0xFFFFF.
uint32_t step_address(uint32_t address, uint16_t control, uint16_t inc_bit, uint16_t dec_bit,
                      uint32_t size) {
    bool inc = control & inc_bit;
    bool dec = control & dec_bit;
    if (inc && !dec) return (address + size) & kAddressMask;
    if (dec && !inc) return (address - size) & kAddressMask;
    return address;
}

// The scheduling condition shared by count, max count and control writes.
void schedule_or_cancel(Cpu& c, int timer) {
    const Timer& t = c.timers[timer];
    // A retriggerable timer is not started by register writes alone. It stays idle until
    // external_tmrin schedules it, but one that is already active is rescheduled.
    bool can_run = (t.control & kTimerEn) && internally_clocked(t.control) &&
                   (!(t.control & kTimerRtg) || t.active);
    if (can_run) {
        timer_adjust(c, timer);
    } else {
        timer_stop(c, timer);
    }
}

// which: 0 count, 1 max count A, 2 max count B, 3 mode/control.
void timer_write(Cpu& c, int timer, int which, uint16_t value) {
    Timer& t = c.timers[timer];
    if (which == 0) {
        // No synchronisation is needed here because the old count is discarded. An enabled timer
        // still has to be rescheduled, as its event time was worked out from that old count.
        t.count = value;
        if (t.control & kTimerEn) schedule_or_cancel(c, timer);
        return;
    }
    if (which == 1 || which == 2) {
        uint16_t& reg = which == 1 ? t.max_a : t.max_b;
        if (reg == value) return;
        // This must run before the new max is stored: the current count is recovered as the old
        // max minus the ticks remaining, so using the new max would shift it.
        internal_timer_sync(c, timer);
        reg = value;
        if (t.control & kTimerEn) schedule_or_cancel(c, timer);
        return;
    }

    // RIU never comes from the program; timer 2 has no ALT, EXT, P or RTG.
    uint16_t old = t.control;
    // Bits in this mask keep their stored value whatever is written.
    uint16_t keep = timer < 2 ? 0x1FC0 : 0x1FDE;
    uint16_t next = static_cast<uint16_t>((value & ~keep) | (old & keep));
    // EN can be changed only when the same write has INH set, and INH itself is not stored.
    // Writing 0xC001 to a cleared timer 0 stores 0x8001 and starts it, while 0x8001 stores just
    // 0x0001 and leaves it stopped.
    uint16_t en = (value & kTimerInh) ? (value & kTimerEn) : (old & kTimerEn);
    next = static_cast<uint16_t>((next & ~(kTimerInh | kTimerEn)) | en);
    if (!(next & kTimerAlt)) next &= static_cast<uint16_t>(~kTimerRiu);

    uint16_t changed = old ^ next;
    if (!(changed & (kTimerEn | kTimerInt))) {
        t.control = next;
        return;
    }
    // The old control word must still be in place, since its EN and RIU bits decide whether there
    // is a count to recover and which max count it ran toward.
    internal_timer_sync(c, timer);  // acts only while it was running
    t.control = next;
    schedule_or_cancel(c, timer);
}

// The pending source and poll status are replaced even when the line is already up, so a
// higher-priority request can displace an earlier one before it is acknowledged. The line callback
// fires only on the change from low to high.
void request_vector(Cpu& c, uint16_t source, uint8_t type) {
    c.int_pending = source;
    c.poll_status = static_cast<uint16_t>(0x8000 | type);
    if (!c.intr_out) {
        c.intr_out = 1;
        c.set_int_line(true);
    }
}

void slave_scan(Cpu& c) {
    const uint16_t ctl[5] = {c.timer_int_ctl[0], c.timer_int_ctl[1], c.timer_int_ctl[2], c.dma_int_ctl[0],
                             c.dma_int_ctl[1]};
    // Lower numbers win, and levels above priority_mask are not looked at. Within a level the
    // order of kSlaveBits breaks ties.
    for (int level = 0; level <= c.priority_mask; ++level) {
        for (int s = 0; s < 5; ++s) {
            if ((ctl[s] & 0x0F) != level) continue;
            uint16_t bit = kSlaveBits[s];
            // A source in service blocks itself, later sources at its level and all lower
            // priorities. The return leaves the outputs as they were.
            if (c.in_service & bit) return;
            // Timer requests live in int_status, one bit per timer, while DMA requests are held in
            // int_request.
            bool requested = s < 3 ? ((c.int_status >> s) & 1) != 0 : (c.int_request & bit) != 0;
            if (requested) {
                // INTR follows input INT0 in this mode, not the scan.
                c.int_pending = bit;
                // The vector is the programmed base plus the priority level, not a fixed type.
                // With int_vector 0x40 and a source at level 3 the status becomes 0x8043. The base
                // has its low three bits clear, so the two parts do not overlap.
                c.poll_status = static_cast<uint16_t>(0x8000 | c.int_vector | level);
                c.intr_out = 1;
                return;
            }
        }
    }
    c.intr_out = 0;
    c.poll_status &= 0x7FFF;
}

// Master-mode acknowledge, shared by INTA and the poll register.
uint8_t acknowledge(Cpu& c) {
    c.intr_out = 0;
    c.set_int_line(false);
    uint16_t source = c.int_pending;
    // Five bits are enough, as the highest master-mode type is 19.
    uint8_t type = static_cast<uint8_t>(c.poll_status & 0x1F);
    if (source >= kIntInt0) {
        int line = source == kIntInt0 ? 0 : source == kIntInt1 ? 1 : source == kIntInt2 ? 2 : 3;
        uint16_t ctl = c.ext_int_ctl[line];
        c.in_service |= source;
        // A level-triggered input keeps its request for as long as the pin is high, because
        // external_int withdraws it when the pin falls. An edge-triggered one is used up here.
        if (!(ctl & kIntCtlLevelTriggered)) c.int_request &= static_cast<uint16_t>(~source);
        if (line < 2 && (ctl & kIntCtlCascade)) type = 0;  // the slave controller supplies it
    } else if (source) {
        c.in_service |= source;
        c.int_request &= static_cast<uint16_t>(~source);
        // The three timers share one in-service bit, so the vector type is what tells which
        // timer's status bit to clear. Type 18 clears bit 1, and the other timers' requests
        // remain.
        if (source == kIntTimer) {
            for (int t = 0; t < 3; ++t) {
                if (type == kTimerVector[t]) c.int_status &= static_cast<uint16_t>(~(1u << t));
            }
        }
    }
    c.int_pending = 0;
    c.poll_status &= 0x7FFF;
    return type;
}

// Ends service in one of three ways: by priority level in slave mode, for the highest-priority
// active source when bit 15 is set, or for the source named by its vector type. The closing rescan
// lets requests through that the finished source was blocking.
void end_of_interrupt(Cpu& c, uint16_t value) {
    if (slave_mode(c)) {
        const uint16_t ctl[5] = {c.timer_int_ctl[0], c.timer_int_ctl[1], c.timer_int_ctl[2], c.dma_int_ctl[0],
                                 c.dma_int_ctl[1]};
        int level = value & 7;
        for (int s = 0; s < 5; ++s) {
            if ((ctl[s] & 7) == level && (c.in_service & kSlaveBits[s])) {
                c.in_service &= static_cast<uint16_t>(~kSlaveBits[s]);
                // One command ends one source, even if several in service share the level.
                break;
            }
        }
    } else if (value & 0x8000) {
        // Non-specific: the highest-priority source in service, mask ignored.
        const uint16_t ctl[7] = {c.timer_int_ctl[0], c.dma_int_ctl[0], c.dma_int_ctl[1], c.ext_int_ctl[0],
                                 c.ext_int_ctl[1],   c.ext_int_ctl[2], c.ext_int_ctl[3]};
        constexpr uint16_t kBits[7] = {kIntTimer, kIntDma0, kIntDma1, kIntInt0, kIntInt1, kIntInt2, kIntInt3};
        bool done = false;
        // For example, with the timers at level 3 and INT0 at level 1 both in service, in_service
        // is 0x11. Level 1 is reached first, so INT0 is cleared and 0x01 remains. Equal levels are
        // settled by the array order.
        for (int level = 0; level < 8 && !done; ++level) {
            for (int s = 0; s < 7; ++s) {
                if ((ctl[s] & 7) == level && (c.in_service & kBits[s])) {
                    c.in_service &= static_cast<uint16_t>(~kBits[s]);
                    done = true;
                    break;
                }
            }
        }
    } else {
        uint16_t bit = 0;
        switch (value & 0x1F) {
        case 8:
        case 18:
        case 19: bit = kIntTimer; break;
        case 10: bit = kIntDma0; break;
        case 11: bit = kIntDma1; break;
        case 12: bit = kIntInt0; break;
        case 13: bit = kIntInt1; break;
        case 14: bit = kIntInt2; break;
        case 15: bit = kIntInt3; break;
        // An unknown type leaves bit at 0, so no service bit is cleared.
        default: break;
        }
        c.in_service &= static_cast<uint16_t>(~bit);
    }
    c.update_interrupt_state();
}

void dma_interrupt(Cpu& c, int channel) {
    // Slave mode swaps the two DMA bits.
    bool first_bit = (channel == 0) != slave_mode(c);
    c.int_request |= first_bit ? kIntDma0 : kIntDma1;
    c.update_interrupt_state();
}

}  // namespace

// ------------------------------------------------------------------ reset

void Cpu::periph_reset() {
    // Bit 14 is clear in this value, so the interrupt controller starts in master mode.
    relocation = 0x20FF;
    umcs = 0xFFFB;
    priority_mask = 7;
    in_service = 0;
    int_request = 0;
    int_status = 0;
    poll_status = 0;
    int_pending = 0;
    intr_out = 0;
    ext_lines = 0;
    // 0x0F means masked at the lowest priority, level 7, so a source stays silent until it is
    // programmed.
    for (auto& ctl : timer_int_ctl) ctl = 0x000F;
    for (auto& ctl : dma_int_ctl) ctl = 0x000F;
    for (auto& ctl : ext_int_ctl) ctl = 0x000F;
    // Addresses and counts keep their contents. Clearing control is enough to stop a channel,
    // because drq_callback does nothing without the start bit.
    for (auto& ch : dma) {
        ch.control = 0;
        ch.drq = 0;
    }
    for (auto& t : timers) {
        t.control = 0;
        t.max_a = 0;
        t.max_b = 0;
        t.count = 0;
        t.active = 0;
    }
    // Must follow the loop that clears the active flags, so that no old event time survives in
    // next_event.
    update_next_event();
}

// ----------------------------------------------------------------- timers

uint16_t timer_max(const Cpu& c, int timer) {
    const Timer& t = c.timers[timer];
    // RIU selects between the two max counts only under ALT. Timer 2 has a single max count.
    if (timer < 2 && (t.control & kTimerAlt) && (t.control & kTimerRiu)) return t.max_b;
    return t.max_a;
}

// Must be called after any change to an active flag or event time. If the new earliest event falls
// inside the step now running, stop_early is set so that the step can be cut short.
void Cpu::update_next_event() {
    uint64_t next = kNoEvent;
    for (const Timer& t : timers) {
        if (t.active && t.event_time < next) next = t.event_time;
    }
    next_event = next;
    recheck = 1;
    if (next < step_end) stop_early = 1;
}

void timer_adjust(Cpu& c, int timer) {
    Timer& t = c.timers[timer];
    uint32_t max = max_ticks(c, timer);
    uint32_t count = t.count;
    // A count at or above the max has to wrap through 65536 before it can match. With max 100, a
    // count of 40 needs 60 ticks or 240 clocks, while a count of 150 needs 65486 ticks. A count
    // equal to the max needs a full 65536.
    uint32_t ticks = count < max ? max - count : max - count + 0x10000;
    t.event_time = c.now() + 4 * uint64_t{ticks};
    t.active = 1;
    c.update_next_event();
}

void timer_stop(Cpu& c, int timer) {
    c.timers[timer].active = 0;
    c.update_next_event();
}

void internal_timer_sync(Cpu& c, int timer) {
    Timer& t = c.timers[timer];
    // Without a scheduled event there is nothing to derive from, and the stored count is already
    // the value to use.
    if (!(t.control & kTimerEn) || !internally_clocked(t.control) || !t.active) return;
    uint64_t now = c.now();
    // An overdue event counts as zero remaining, which avoids an unsigned underflow and yields the
    // max count itself.
    uint64_t remaining = t.event_time > now ? t.event_time - now : 0;
    // Modulo 65536, which also covers a count that started above the max.
    t.count = static_cast<uint16_t>(max_ticks(c, timer) - static_cast<uint32_t>(remaining / 4));
}

void inc_timer(Cpu& c, int timer) {
    Timer& t = c.timers[timer];
    t.count = static_cast<uint16_t>(t.count + 1);
    // Comparing with the raw register also handles a max of 0: the 16-bit count wraps from 65535
    // to 0 and matches after 65536 counts.
    if (t.count == timer_max(c, timer)) c.timer_elapsed(timer);
}

// Handles a timer reaching its max count, whether by schedule or through inc_timer: it reports the
// event, drives whatever depends on the timer, then chooses the next period or stops. The nesting
// through inc_timer goes one level deep, since only timer 2 feeds other timers and it feeds just 0
// and 1.
void Cpu::timer_elapsed(int timer) {
    Timer& t = timers[timer];
    t.control |= kTimerMc;
    if (t.control & kTimerInt) {
        int_status |= static_cast<uint16_t>(1u << timer);
        update_interrupt_state();
    }

    if (timer == 2) {
        // While dma_gap is nonzero, timer-requested transfers are skipped for this event and are
        // not queued.
        if (dma_gap == 0) {
            for (int ch = 0; ch < 2; ++ch) {
                if ((dma[ch].control & (kDmaStart | kDmaTdrq)) == (kDmaStart | kDmaTdrq)) drq_callback(ch);
            }
        }
        for (int i = 0; i < 2; ++i) {
            uint16_t ctl = timers[i].control;
            if ((ctl & kTimerEn) && (ctl & kTimerP) && !(ctl & kTimerExt)) inc_timer(*this, i);
        }
    } else {
        // The level has to be worked out before RIU is switched below. Under ALT the end of period
        // A gives 0 and the end of period B gives 1; without ALT the output level is 1.
        int level = (t.control & kTimerAlt) ? ((t.control & kTimerRiu) ? 1 : 0) : 1;
        tmrout_out(*this, timer, level);
    }

    bool alt = t.control & kTimerAlt;
    bool riu = t.control & kTimerRiu;
    if (t.control & kTimerCont) {
        if (alt && !riu) {
            t.control |= kTimerRiu;
        } else {
            t.control &= static_cast<uint16_t>(~kTimerRiu);
        }
    } else if (alt && !riu) {
        t.control |= kTimerRiu;  // the B period still runs once
    } else {
        // A one-shot run is over. EN is cleared so the program can see that the timer stopped, and
        // RIU is cleared so the next run starts with max count A.
        t.control &= static_cast<uint16_t>(~(kTimerEn | kTimerRiu));
        t.count = 0;
        timer_stop(*this, timer);
        return;
    }
    t.count = 0;
    // Prescaled and externally clocked timers advance only by counting.
    if (internally_clocked(t.control)) {
        // Runs after RIU has been updated, so the new event is measured against the max count of
        // the period that is starting.
        timer_adjust(*this, timer);
    } else {
        timer_stop(*this, timer);
    }
}

void Cpu::process_timers() {
    // One long step can cover several events. A continuous timer with max 1 elapses every 4
    // clocks, so it may be serviced repeatedly here, each time from its own due time.
    while (cycles >= next_event) {
        int due = -1;
        for (int i = 0; i < 3; ++i) {
            // Events are serviced in time order, and the strict comparison lets the lower-numbered
            // timer go first on a tie.
            if (timers[i].active && (due < 0 || timers[i].event_time < timers[due].event_time)) due = i;
        }
        // next_event was out of date with no timer active. Recomputing it and leaving keeps the
        // loop from spinning.
        if (due < 0) {
            update_next_event();
            break;
        }
        // Cleared before the service so the same event cannot be picked again. timer_elapsed sets
        // it once more if the timer continues.
        timers[due].active = 0;
        update_next_event();
        // Everything the service does happens at the event's own time.
        time_frozen = 1;
        frozen_now = timers[due].event_time;
        timer_elapsed(due);
        time_frozen = 0;
    }
}

void Cpu::external_tmrin(int timer, int level) {
    // No previous level is kept, so every call with a nonzero level counts as an edge. The caller
    // should report a high level once per rise.
    if (!level || timer < 0 || timer > 2) return;
    Timer& t = timers[timer];
    if (!(t.control & kTimerEn)) return;
    if (t.control & kTimerExt) {
        // With EXT set the pin is the clock, and RTG is not consulted.
        inc_timer(*this, timer);
    } else if ((t.control & kTimerRtg) && !(t.control & kTimerP)) {
        // A retrigger starts the period over from zero, and is also how an idle RTG timer gets its
        // first event.
        t.count = 0;
        timer_adjust(*this, timer);
    }
}

void tmrout_out(Cpu& c, int timer, int level) {
    const Bus* b = c.bus;
    c.recheck = 1;
    if (b && b->tmrout) b->tmrout(b->ctx, timer, level);
}

// ---------------------------------------------------- interrupt controller

void Cpu::update_interrupt_state() {
    if (slave_mode(*this)) {
        slave_scan(*this);
        return;
    }
    for (int level = 0; level <= priority_mask; ++level) {
        // All three timers share the first control register, so they have one priority and one
        // mask. Among them the lowest-numbered goes first.
        if ((timer_int_ctl[0] & 0x0F) == level) {
            if (in_service & kIntTimer) return;
            for (int t = 0; t < 3; ++t) {
                if (int_status & (1u << t)) {
                    request_vector(*this, kIntTimer, kTimerVector[t]);
                    return;
                }
            }
        }
        for (int ch = 0; ch < 2; ++ch) {
            if ((dma_int_ctl[ch] & 0x0F) != level) continue;
            uint16_t bit = ch == 0 ? kIntDma0 : kIntDma1;
            if (in_service & bit) return;
            if (int_request & bit) {
                request_vector(*this, bit, kDmaVector[ch]);
                return;
            }
        }
        for (int line = 0; line < 4; ++line) {
            uint16_t ctl = ext_int_ctl[line];
            if ((ctl & 0x0F) != level) continue;
            uint16_t bit = static_cast<uint16_t>(kIntInt0 << line);
            bool requested = int_request & bit;
            // Normally an input in service blocks itself and everything after it. With the nested
            // bit set, a fresh request on the same input is let through, as a cascaded controller
            // may need.
            if ((in_service & bit) && (!(ctl & kIntCtlNested) || !requested)) return;
            if (!requested) continue;
            // INT2/INT3 are the acknowledge outputs of a cascaded INT0/INT1.
            if (line >= 2 && (ext_int_ctl[line - 2] & kIntCtlCascade)) {
                int_request &= static_cast<uint16_t>(~bit);
                continue;
            }
            request_vector(*this, bit, static_cast<uint8_t>(kInt0Vector + line));
            return;
        }
    }
    // Nothing requested: a stale poll status must not report a request.
    intr_out = 0;
    poll_status &= 0x7FFF;
    set_int_line(false);
}

uint8_t Cpu::inta_callback() {
    // In slave mode acknowledging leaves the service and request bits unchanged.
    if (slave_mode(*this)) return 0;
    return acknowledge(*this);
}

void Cpu::external_int(int line, int level) {
    if (line < 0 || line > 3) return;
    uint8_t line_bit = static_cast<uint8_t>(1u << line);
    bool high = level != 0;
    if (slave_mode(*this)) {
        if (line != 0) return;
        // In slave mode INT0 is passed straight to the processor's interrupt line, and the other
        // inputs are ignored.
        ext_lines = static_cast<uint8_t>(high ? ext_lines | line_bit : ext_lines & ~line_bit);
        set_int_line(high);
        return;
    }
    // Repeating the current level does nothing, so holding an input high cannot renew a request
    // that was already acknowledged.
    if (((ext_lines & line_bit) != 0) == high) return;
    uint16_t bit = static_cast<uint16_t>(kIntInt0 << line);
    if (high) {
        ext_lines |= line_bit;
        int_request |= bit;
    } else {
        ext_lines &= static_cast<uint8_t>(~line_bit);
        // Dropping the input before acknowledge withdraws the request. The pending bit goes too,
        // otherwise acknowledge would put a vanished source into service.
        int_request &= static_cast<uint16_t>(~bit);
        int_pending &= static_cast<uint16_t>(~bit);
    }
    update_interrupt_state();
}

// -------------------------------------------------------------------- DMA

void Cpu::drq_callback(int channel) {
    DmaChannel& d = dma[channel];
    if (!(d.control & kDmaStart)) return;
    bool word = d.control & kDmaWord;
    uint16_t data;
    if (d.control & kDmaSrcMem) {
        data = word ? mem_rd16(d.source) : mem_rd8(d.source);
    } else {
        // Only the low 16 bits of the 20-bit pointer address a port.
        uint16_t port = static_cast<uint16_t>(d.source);
        data = word ? port_rd16(port) : port_rd8(port);
    }
    if (d.control & kDmaDestMem) {
        if (word) {
            mem_wr16(d.dest, data);
        } else {
            mem_wr8(d.dest, static_cast<uint8_t>(data));
        }
    } else {
        uint16_t port = static_cast<uint16_t>(d.dest);
        if (word) {
            port_wr16(port, data);
        } else {
            port_wr8(port, static_cast<uint8_t>(data));
        }
    }
    uint32_t size = word ? 2 : 1;
    d.dest = step_address(d.dest, d.control, kDmaDestInc, kDmaDestDec, size);
    d.source = step_address(d.source, d.control, kDmaSrcInc, kDmaSrcDec, size);
    // The count is tested after the decrement, so a programmed count of 0 gives 65536 transfers.
    d.count = static_cast<uint16_t>(d.count - 1);
    if (d.count != 0) return;
    // A synchronised channel without TC wraps its count and keeps going.
    if ((d.control & kDmaTc) || !(d.control & kDmaSync)) d.control &= static_cast<uint16_t>(~kDmaStart);
    // The interrupt depends only on its own bit, so a channel that wraps and continues also raises
    // it at each zero count.
    if (d.control & kDmaInt) dma_interrupt(*this, channel);
}

void update_dma_control(Cpu& c, int channel, uint16_t value) {
    DmaChannel& d = c.dma[channel];
    // ST follows the written value only when CHG is set; otherwise the running state is kept and
    // the other bits can be changed alone. CHG is not stored, and periph_valid relies on that.
    if (value & kDmaChg) {
        d.control = static_cast<uint16_t>(value & ~kDmaChg);
    } else {
        d.control = static_cast<uint16_t>((value & ~kDmaStart) | (d.control & kDmaStart));
    }
    // Unsynchronised transfers run back to back; the one reaching count 0 clears ST.
    if ((d.control & kDmaStart) && !(d.control & kDmaTdrq) && !(d.control & kDmaSync)) {
        while (d.control & kDmaStart) c.drq_callback(channel);
    }
}

// ------------------------------------------------------------ chip selects

void chip_select_out(Cpu& c, int reg, uint16_t value) {
    const Bus* b = c.bus;
    c.recheck = 1;
    if (b && b->chip_select) b->chip_select(b->ctx, reg, value);
}

// ------------------------------------------------------------- save state

bool Cpu::periph_valid() const {
    // The timers count at a quarter of the clock, up to 65,536 counts.
    constexpr uint64_t kLongestWait = 4 * uint64_t{0x10000};
    // A step may end past a due event by its own length (ENTER with 255
    // levels runs about 4,100 clocks); the next step services it.
    constexpr uint64_t kLongestStep = 8192;
    uint64_t next = kNoEvent;
    for (int i = 0; i < 3; ++i) {
        const Timer& t = timers[i];
        // Bits no write or max count ever sets (timer 2 has no ALT, EXT, P,
        // RTG); RIU only alternates under ALT.
        const uint16_t never = i < 2 ? 0x4FC0 : 0x5FDE;
        if ((t.control & never) || ((t.control & kTimerRiu) && !(t.control & kTimerAlt)) || t.active > 1)
            return false;
        if (!t.active) continue;
        // An active timer is an enabled one, because clearing EN goes through timer_stop.
        if (!(t.control & kTimerEn)) return false;
        // The later value is the one subtracted from, so neither unsigned difference can wrap.
        // Upcoming and overdue events have separate limits.
        if (t.event_time > cycles ? t.event_time - cycles > kLongestWait : cycles - t.event_time > kLongestStep)
            return false;
        next = std::min(next, t.event_time);
    }
    // next_event is a cached minimum of the active timers. If it were too late, process_timers
    // would miss events.
    if (next_event != next) return false;
    for (const DmaChannel& d : dma)
        if (d.drq > 1 || d.source > kAddressMask || d.dest > kAddressMask || (d.control & kDmaChg)) return false;
    // dma_toggle picks a channel; a negative gap would stop DMA for good.
    if (dma_toggle > 1 || dma_gap < 0 || dma_gap > 8) return false;
    // At most one source pending, and only a real one.
    if ((int_pending & ~0xFDu) || (int_pending & (int_pending - 1))) return false;
    // These masks mirror what the code can store. Bit 0 of int_request, for instance, stays clear
    // because timer requests are kept in int_status.
    if ((int_vector & 7) || intr_out > 1 || priority_mask > 7 || in_service > 0xFF || (int_request & ~0xFCu) ||
        (int_status & ~0x8007u) || (poll_status & 0x7F00) || ext_lines > 0x0F)
        return false;
    for (uint16_t ctl : timer_int_ctl)
        if (ctl > 0x0F) return false;
    for (uint16_t ctl : dma_int_ctl)
        if (ctl > 0x0F) return false;
    // INT0 and INT1 have two more control bits than INT2 and INT3, for cascade and nesting,
    // matching the write masks.
    return ext_int_ctl[0] <= 0x7F && ext_int_ctl[1] <= 0x7F && ext_int_ctl[2] <= 0x1F && ext_int_ctl[3] <= 0x1F;
}

// ----------------------------------------------------------- control block

uint16_t Cpu::internal_port_r(int reg, uint16_t mask) {
    recheck = 1;
    // The register index becomes an even byte offset within a 256-byte block, so it wraps rather
    // than running past the end.
    int offset = (reg & 0x7F) * 2;
    bool slave = slave_mode(*this);
    if (offset >= 0x50 && offset < 0x68) {
        // Each timer takes eight bytes. Offset 0x5A gives timer 1 and register offset 2, its max
        // count A.
        int timer = (offset - 0x50) >> 3;
        Timer& t = timers[timer];
        switch (offset & 7) {
        case 0:
            // Only an access that includes the low byte refreshes the count. A read of the high
            // byte alone returns it as last stored.
            if (mask & 0x00FF) internal_timer_sync(*this, timer);
            return t.count;
        case 2: return t.max_a;
        case 4: return timer < 2 ? t.max_b : 0;
        default: return t.control;
        }
    }
    if (offset >= 0xC0 && offset < 0xE0) {
        const DmaChannel& d = dma[(offset - 0xC0) >> 4];
        switch (offset & 0xF) {
        case 0x0: return static_cast<uint16_t>(d.source);
        case 0x2: return static_cast<uint16_t>(d.source >> 16);
        case 0x4: return static_cast<uint16_t>(d.dest);
        case 0x6: return static_cast<uint16_t>(d.dest >> 16);
        case 0x8: return d.count;
        case 0xA: return d.control;
        default: return 0;
        }
    }
    switch (offset) {
    case 0x20: return int_vector;
    case 0x24:
        // In master mode reading this register acknowledges the request just as INTA would,
        // whereas offset 0x26 shows the status with no side effect. The status is copied first and
        // returned with its top bit cleared.
        if ((poll_status & 0x8000) && !slave) {
            uint16_t status = poll_status;
            acknowledge(*this);
            return static_cast<uint16_t>(status & 0x7FFF);
        }
        return poll_status;
    case 0x26: return poll_status;
    case 0x28: {
        // The mask register has no storage of its own; it is gathered from bit 3 of each control
        // register. With only the timers and INT1 masked it reads 0x21.
        auto bit = [](uint16_t ctl, int pos) { return static_cast<uint16_t>(((ctl >> 3) & 1) << pos); };
        uint16_t value = bit(timer_int_ctl[0], 0) | bit(dma_int_ctl[0], 2) | bit(dma_int_ctl[1], 3);
        if (slave) {
            value |= bit(timer_int_ctl[1], 4) | bit(timer_int_ctl[2], 5);
        } else {
            for (int line = 0; line < 4; ++line) value |= bit(ext_int_ctl[line], 4 + line);
        }
        return value;
    }
    case 0x2A: return priority_mask;
    case 0x2C: return in_service;
    // Bit 0 is made up on reading, as the timers' requests are held in int_status.
    case 0x2E: return static_cast<uint16_t>(int_request | ((int_status & 7) ? 1 : 0));
    case 0x30: return int_status;
    case 0x32: return timer_int_ctl[0];
    case 0x34: return dma_int_ctl[0];
    case 0x36: return dma_int_ctl[1];
    case 0x38: return slave ? timer_int_ctl[1] : ext_int_ctl[0];
    case 0x3A: return slave ? timer_int_ctl[2] : ext_int_ctl[1];
    case 0x3C: return slave ? 0 : ext_int_ctl[2];
    case 0x3E: return slave ? 0 : ext_int_ctl[3];
    case 0xA0: return umcs;
    case 0xA2: return lmcs;
    case 0xA4: return pacs;
    case 0xA6: return mmcs;
    case 0xA8: return mpcs;
    case 0xFE: return relocation;
    default: return 0;
    }
}

void Cpu::internal_port_w(int reg, uint16_t value) {
    recheck = 1;
    int offset = (reg & 0x7F) * 2;
    bool slave = slave_mode(*this);
    if (offset >= 0x50 && offset < 0x68) {
        int timer = (offset - 0x50) >> 3;
        int which = (offset & 7) >> 1;
        // Must be caught before timer_write, which would store the value in max_b.
        if (timer == 2 && which == 2) return;  // timer 2 has no max count B
        timer_write(*this, timer, which, value);
        return;
    }
    if (offset >= 0xC0 && offset < 0xE0) {
        int channel = (offset - 0xC0) >> 4;
        DmaChannel& d = dma[channel];
        switch (offset & 0xF) {
        case 0x0: d.source = (d.source & ~0xFFFFu) | value; break;
        // Only four bits of the upper half are kept, so the pointer stays within 20 bits as
        // periph_valid demands.
        case 0x2: d.source = (d.source & 0xFFFFu) | (uint32_t{value & 0xFu} << 16); break;
        case 0x4: d.dest = (d.dest & ~0xFFFFu) | value; break;
        case 0x6: d.dest = (d.dest & 0xFFFFu) | (uint32_t{value & 0xFu} << 16); break;
        case 0x8: d.count = value; break;
        // Returns early, so a control write does not start the pause that address and count writes
        // do.
        case 0xA: update_dma_control(*this, channel, value); return;
        default: return;
        }
        dma_gap = 8;  // the channel is being reprogrammed
        return;
    }
    switch (offset) {
    case 0x20: int_vector = static_cast<uint8_t>(value & 0xF8); return;
    case 0x22: end_of_interrupt(*this, value); return;
    case 0x28: {
        // Changes only bit 3 of a control register, the reverse of the gathering done on a read,
        // so the priority survives masking and unmasking.
        auto set = [value](uint16_t& ctl, int pos) {
            ctl = static_cast<uint16_t>((ctl & ~kIntCtlMask) | (((value >> pos) & 1) << 3));
        };
        set(timer_int_ctl[0], 0);
        set(dma_int_ctl[0], 2);
        set(dma_int_ctl[1], 3);
        if (slave) {
            set(timer_int_ctl[1], 4);
            set(timer_int_ctl[2], 5);
        } else {
            for (int line = 0; line < 4; ++line) set(ext_int_ctl[line], 4 + line);
        }
        break;
    }
    case 0x2A: priority_mask = value & 7; break;
    case 0x2C: in_service = value & 0xFF; break;
    // Only the two DMA requests can be written. External requests follow their pins.
    case 0x2E: int_request = static_cast<uint16_t>((int_request & ~0x0C) | (value & 0x0C)); break;
    case 0x30: int_status = static_cast<uint16_t>((int_status & ~0x8007) | (value & 0x8007)); break;
    case 0x32: timer_int_ctl[0] = value & 0x0F; break;
    case 0x34: dma_int_ctl[0] = value & 0x0F; break;
    case 0x36: dma_int_ctl[1] = value & 0x0F; break;
    case 0x38:
    case 0x3A: {
        int i = (offset - 0x38) >> 1;
        if (slave) {
            timer_int_ctl[1 + i] = value & 0x0F;
        } else {
            ext_int_ctl[i] = value & 0x7F;
        }
        break;
    }
    case 0x3C:
    case 0x3E:
        // These registers do nothing in slave mode, so there is no need for a rescan.
        if (slave) return;
        ext_int_ctl[2 + ((offset - 0x3C) >> 1)] = value & 0x1F;
        break;
    case 0xA0:
        umcs = value | 0xC038;
        chip_select_out(*this, kChipUmcs, umcs);
        return;
    case 0xA2:
        // Some bits are forced on and others dropped before storing: writing 0 stores 0x0038 and
        // 0xFFFF stores 0x3FFF. The callback receives the stored value, not the written one.
        lmcs = static_cast<uint16_t>((value & 0x3FC7) | 0x38);
        chip_select_out(*this, kChipLmcs, lmcs);
        return;
    case 0xA4:
        pacs = value | 0x38;
        chip_select_out(*this, kChipPacs, pacs);
        return;
    case 0xA6:
        mmcs = value | 0x1F8;
        chip_select_out(*this, kChipMmcs, mmcs);
        return;
    case 0xA8:
        mpcs = value | 0x8038;
        chip_select_out(*this, kChipMpcs, mpcs);
        return;
    // The slave flag was read at the top, so a mode change here applies from the next access.
    case 0xFE: relocation = value; return;
    default: return;
    }
    // Reached by the cases that break, which alter masks, priorities, service or request bits. Any
    // of these may release a waiting interrupt or remove the current one.
    update_interrupt_state();
}

}  // namespace korvane::i186
