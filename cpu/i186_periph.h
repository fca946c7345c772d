// The 80186's on-chip peripherals: three timers, the interrupt controller,
// two DMA channels, the chip-select unit and the peripheral control block.
//
// Their state is part of the Cpu record (cpu/i186.h), and the hooks the core
// calls are Cpu members defined in i186_periph.cpp:
//   periph_reset, internal_port_r/_w, inta_callback, external_int,
//   process_timers, drq_callback, update_interrupt_state, timer_elapsed,
//   external_tmrin, update_next_event.
// The owner drives dma[n].drq directly and INT0-INT3 through external_int;
// timer outputs and chip-select writes come back through Bus::tmrout and
// Bus::chip_select.
//
// All times are CPU clocks as returned by Cpu::now(); the timers count at a
// quarter of that clock. next_event always holds the earliest scheduled
// timer event, and a timer scheduled before the end of the running step sets
// stop_early.
#pragma once

#include <cstdint>

#include "cpu/i186.h"

namespace korvane::i186 {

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

// Relocation register bits.
inline constexpr uint16_t kRelocMemory = 0x1000;
inline constexpr uint16_t kRelocSlave = 0x4000;
inline constexpr uint16_t kRelocEscTrap = 0x8000;

// Chip-select register numbers passed to Bus::chip_select.
inline constexpr int kChipUmcs = 0;
inline constexpr int kChipLmcs = 1;
inline constexpr int kChipPacs = 2;
inline constexpr int kChipMmcs = 3;
inline constexpr int kChipMpcs = 4;

// Building blocks of the peripheral rules; the program itself only uses them
// through the Cpu hooks.
uint16_t timer_max(const Cpu& cpu, int timer);  // current max count, 0 meaning 65536
void timer_adjust(Cpu& cpu, int timer);         // schedule from count toward the max count
void timer_stop(Cpu& cpu, int timer);           // cancel the scheduled event
void internal_timer_sync(Cpu& cpu, int timer);  // bring count up to date while scheduled
void inc_timer(Cpu& cpu, int timer);            // one prescaled or external count
void update_dma_control(Cpu& cpu, int channel, uint16_t value);
void tmrout_out(Cpu& cpu, int timer, int level);
void chip_select_out(Cpu& cpu, int reg, uint16_t value);

}  // namespace korvane::i186
