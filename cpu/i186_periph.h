// The 80186's on-chip peripherals: three timers, the interrupt controller,
// two DMA channels, the chip-select unit and the peripheral control block.
//
// `Peripherals` is a base of `Cpu` (cpu/i186.h): its fields are the Cpu's
// peripheral fields and its operations are called on the Cpu
// (cpu.internal_port_w(...), cpu.dma[0].drq = 1, ...). They share the Cpu's
// clock, next-event and stop-early fields; the operations are defined in
// i186_periph.cpp and reach the Cpu through a static downcast, so a
// Peripherals object only ever exists as part of a Cpu.
//
// All times are CPU clocks as returned by Cpu::now(); the timers count at a
// quarter of that clock.
#pragma once

#include <cstdint>

namespace korvane {
struct StateIO;
}

namespace korvane::i186 {

struct Cpu;

// Timer mode/control bits.
inline constexpr uint16_t kTimerEn = 0x8000;
inline constexpr uint16_t kTimerInh = 0x4000;
inline constexpr uint16_t kTimerInt = 0x2000;
inline constexpr uint16_t kTimerRiu = 0x1000;
inline constexpr uint16_t kTimerMc = 0x0020;
inline constexpr uint16_t kTimerRtg = 0x0010;
inline constexpr uint16_t kTimerP = 0x0008;
inline constexpr uint16_t kTimerExt = 0x0004;
inline constexpr uint16_t kTimerAlt = 0x0002;
inline constexpr uint16_t kTimerCont = 0x0001;

// DMA control bits.
inline constexpr uint16_t kDmaDestMem = 0x8000;
inline constexpr uint16_t kDmaDestDec = 0x4000;
inline constexpr uint16_t kDmaDestInc = 0x2000;
inline constexpr uint16_t kDmaSrcMem = 0x1000;
inline constexpr uint16_t kDmaSrcDec = 0x0800;
inline constexpr uint16_t kDmaSrcInc = 0x0400;
inline constexpr uint16_t kDmaTc = 0x0200;
inline constexpr uint16_t kDmaInt = 0x0100;
inline constexpr uint16_t kDmaSync = 0x00C0;
inline constexpr uint16_t kDmaPriority = 0x0020;
inline constexpr uint16_t kDmaTdrq = 0x0010;
inline constexpr uint16_t kDmaChg = 0x0004;
inline constexpr uint16_t kDmaStart = 0x0002;
inline constexpr uint16_t kDmaWord = 0x0001;

// Interrupt source bits of int_pending, in_service and int_request (master mode).
inline constexpr uint16_t kIntTimer = 0x01;
inline constexpr uint16_t kIntDma0 = 0x04;
inline constexpr uint16_t kIntDma1 = 0x08;
inline constexpr uint16_t kIntInt0 = 0x10;
inline constexpr uint16_t kIntInt1 = 0x20;
inline constexpr uint16_t kIntInt2 = 0x40;
inline constexpr uint16_t kIntInt3 = 0x80;

// Chip-select register numbers passed to Bus::chip_select.
inline constexpr int kChipUmcs = 0;
inline constexpr int kChipLmcs = 1;
inline constexpr int kChipPacs = 2;
inline constexpr int kChipMmcs = 3;
inline constexpr int kChipMpcs = 4;

struct Timer {
    uint16_t control = 0;
    uint16_t max_a = 0;
    uint16_t max_b = 0;  // timer 2 has none
    uint16_t count = 0;
    uint8_t active = 0;       // an event is scheduled
    uint64_t event_time = 0;  // CPU time of the next max count
};

struct DmaChannel {
    uint8_t drq = 0;  // request input level, written by the owner
    uint32_t source = 0;
    uint32_t dest = 0;
    uint16_t count = 0;
    uint16_t control = 0;
};

struct Peripherals {
    Timer timers[3]{};
    DmaChannel dma[2]{};
    uint8_t int_vector = 0;  // slave mode; low 3 bits always 0
    uint8_t intr_out = 0;    // INTR is driven high
    uint16_t int_pending = 0;
    uint16_t priority_mask = 0;
    uint16_t in_service = 0;
    uint16_t int_request = 0;
    uint16_t int_status = 0;  // bits 0-2 timer max count with INT, bit 15 DMA halt
    uint16_t poll_status = 0;
    uint16_t timer_int_ctl[3]{};
    uint16_t dma_int_ctl[2]{};
    uint16_t ext_int_ctl[4]{};
    uint8_t ext_lines = 0;  // INT0-INT3 levels
    uint16_t lmcs = 0;
    uint16_t umcs = 0;
    uint16_t mmcs = 0;
    uint16_t mpcs = 0;
    uint16_t pacs = 0;
    uint8_t dma_toggle = 0;
    int32_t dma_gap = 0;  // instruction steps before a requested transfer may start
    uint16_t relocation = 0;

    // Reset values of construction, reset() and a rising reset line.
    void periph_reset();

    // Control-block register access; reg is the byte offset / 2 (0-127).
    uint16_t internal_port_r(int reg, uint16_t mask);
    void internal_port_w(int reg, uint16_t value);

    // Interrupt acknowledge: the vector type for INTR.
    uint8_t inta_callback();
    // Level of interrupt input INT<line> (0-3).
    void external_int(int line, bool level);

    // Services every timer event due at or before the CPU's cycle count.
    void process_timers();
    // One DMA transfer on the channel (nothing when it is not started).
    void drq_callback(int channel);

    // Timer input edge (counts with EXT, retriggers with RTG). Never driven here.
    void external_tmrin(int timer, int level);

    // Building blocks of the rules above.
    uint16_t timer_max(int timer) const;  // current max count, 0 meaning 65536
    void timer_adjust(int timer);         // schedule from count toward the max count
    void timer_stop(int timer);           // cancel the scheduled event
    void update_next_event();             // next_event = earliest active event
    void internal_timer_sync(int timer);  // bring count up to date while scheduled
    void inc_timer(int timer);            // one prescaled or external count
    void timer_elapsed(int timer);        // max-count service
    void timer_write(int timer, int which, uint16_t value);  // which: 0 count, 1 A, 2 B, 3 control
    void update_dma_control(int channel, uint16_t value);
    void dma_interrupt(int channel);
    void update_interrupt_state();  // priority scan
    void end_of_interrupt(uint16_t value);
    void tmrout_out(int timer, int level);
    void chip_select_out(int reg, uint16_t value);

    // The peripheral fields in declaration order (after the Cpu's own fields).
    void serialize_periph(StateIO& io);

private:
    Cpu& cpu();
    const Cpu& cpu() const;
    void request_vector(uint16_t source, uint8_t type);
    uint8_t acknowledge();
};

}  // namespace korvane::i186
