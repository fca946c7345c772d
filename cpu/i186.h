// Intel 80186 interpreter with its on-chip peripherals (timers, interrupt
// controller, DMA, chip selects). The processor core lives in i186*.cpp, the
// peripherals in i186_periph.cpp; both work on the one plain Cpu record.
#pragma once

#include <cstdint>

namespace korvane {
struct StateIO;
}

namespace korvane::i186 {

// Byte offset of byte register n (AL CL DL BL AH CH DH BH) in the register file.
inline constexpr int kByteReg[8] = {0, 2, 4, 6, 1, 3, 5, 7};

enum Reg : int { kAX = 0, kCX, kDX, kBX, kSP, kBP, kSI, kDI };
enum SReg : int { kES = 0, kCS, kSS, kDS };

// How the owner attaches memory and I/O. Direct pages take the common paths;
// everything else goes through the callbacks. Any callback may be null.
struct Bus {
    void* ctx = nullptr;
    const uint8_t* rd[256] = {};  // 4 KiB read pages of the 1 MiB space
    uint8_t* wr[256] = {};        // 4 KiB write pages
    uint8_t (*read8)(void* ctx, uint32_t address) = nullptr;
    void (*write8)(void* ctx, uint32_t address, uint8_t value) = nullptr;
    // Port is even; mask 0xFFFF word, 0x00FF low lane, 0xFF00 high lane.
    uint16_t (*in16)(void* ctx, uint16_t port, uint16_t mask) = nullptr;
    void (*out16)(void* ctx, uint16_t port, uint16_t value, uint16_t mask) = nullptr;
    // Lane-masked memory access at an even address.
    uint16_t (*read16)(void* ctx, uint32_t address, uint16_t mask) = nullptr;
    void (*write16)(void* ctx, uint32_t address, uint16_t value, uint16_t mask) = nullptr;
    // Register 0 UMCS, 1 LMCS, 2 PACS, 3 MMCS, 4 MPCS; value as stored.
    void (*chip_select)(void* ctx, int reg, uint16_t value) = nullptr;
    void (*tmrout)(void* ctx, int timer, int level) = nullptr;
    // 1 for each block of 256 ports whose out16 never raises a DMA request,
    // moves the target or changes an input line (0 otherwise): a run of
    // steps goes on past an OUT there without looking again.
    uint8_t quiet_out[256] = {};

    // Points the pages covering [address, address + count) at data (null
    // clears them). The memory is not owned and must outlive the mapping.
    void map_read(uint32_t address, uint32_t count, const uint8_t* data);
    void map_write(uint32_t address, uint32_t count, uint8_t* data);
};

struct Timer {
    uint16_t control = 0;  // 15 EN, 14 INH, 13 INT, 12 RIU, 5 MC, 4 RTG, 3 P, 2 EXT, 1 ALT, 0 CONT
    uint16_t max_a = 0;
    uint16_t max_b = 0;  // unused by timer 2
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

struct Cpu {
    Bus* bus = nullptr;
    uint64_t cycles = 0;
    uint16_t regs[8] = {};   // AX CX DX BX SP BP SI DI
    uint16_t sregs[4] = {};  // ES CS SS DS
    uint16_t ip = 0;
    uint16_t prev_ip = 0;  // first byte (prefixes included) of the current instruction
    // Lazy flags: SF = sign bit of sign_val, ZF = zero_val == 0, CF/AF/OF =
    // value != 0, PF = even parity of the low byte of parity_val.
    int32_t sign_val = 0, aux_val = 0, over_val = 0, zero_val = 0, carry_val = 0, parity_val = 0;
    uint8_t trap_flag = 0, int_flag = 0, dir_flag = 0;
    uint8_t flags_hi = 0;  // FLAGS bits 12-13
    uint8_t flag14 = 0, flag15 = 0;
    uint32_t irq_lines = 0;  // bit 0 INTR level, bit 1 NMI latched
    uint8_t nmi_line = 0;
    uint8_t irq_inhibit = 0;  // boundaries at which no interrupt is accepted
    uint8_t trap_state = 0;   // single step: 0 idle, 1 armed, 2 trap due
    uint8_t test_line = 0;    // TEST input: WAIT proceeds while set
    uint8_t halted = 0;
    uint8_t reset_line = 0;
    int32_t seg_override = 0;
    uint8_t override_active = 0;
    uint8_t prefix_pending = 0;
    uint32_t ea = 0;  // segment * 16 + offset, not masked to 20 bits
    uint16_t ea_offset = 0;
    uint8_t modrm = 0;
    uint32_t dst = 0, src = 0;
    int32_t icount = 0;  // clocks left in the current step
    int32_t icount_start = 0;
    uint8_t running = 0;     // cycles < target when the step began
    uint8_t stop_early = 0;  // an event arrived during the step; ends REP loops
    // Set whenever something a run of steps watches may have changed: a bus
    // callback (the owner may move target or raise a request in it), the
    // control block, an input line, or an instruction that makes the next
    // step an unusual one. run() looks at those fields only then. Not stored:
    // it only ever makes run() look again.
    uint8_t recheck = 0;
    uint64_t target = 0;     // written by the owner before step()
    uint64_t step_end = 0;   // min(target, next_event) of the current step
    uint64_t next_event = ~uint64_t{0};
    uint8_t time_frozen = 0;
    uint64_t frozen_now = 0;

    // On-chip peripherals.
    Timer timers[3];
    DmaChannel dma[2];
    uint8_t int_vector = 0;
    uint8_t intr_out = 0;
    uint16_t int_pending = 0;
    uint16_t priority_mask = 0;
    uint16_t in_service = 0;
    uint16_t int_request = 0;
    uint16_t int_status = 0;
    uint16_t poll_status = 0;
    uint16_t timer_int_ctl[3] = {};
    uint16_t dma_int_ctl[2] = {};
    uint16_t ext_int_ctl[4] = {};
    uint8_t ext_lines = 0;
    uint16_t lmcs = 0, umcs = 0, mmcs = 0, mpcs = 0, pacs = 0;
    uint8_t dma_toggle = 0;
    int32_t dma_gap = 0;      // execute() calls before a requested transfer may start
    uint16_t relocation = 0;  // 0-11 block base, 12 memory space, 14 slave mode, 15 escape trap

    Cpu();

    // --- processor (i186.cpp) ---
    void reset();
    void set_reset(bool held);
    void set_nmi(bool level);
    void set_int_line(bool level);
    // Runs one instruction, DMA transfer or idle stretch; returns the clocks used (>= 1).
    uint32_t step();
    // Steps while cycles < target; a bus callback may lower target meanwhile.
    void run();
    uint64_t now() const {
        return time_frozen ? frozen_now : cycles + static_cast<uint64_t>(int64_t{icount_start} - icount);
    }
    // Interrupt entry; type -1 takes the type from the interrupt controller.
    void interrupt(int type);
    // Every field but `bus` and `recheck`, in declaration order. A load fails on any field
    // a running processor could never hold, so that what was accepted runs
    // within bounded work: flags and line states, the step bookkeeping
    // (a state is only ever taken between steps), the clock itself and the
    // peripherals' state (periph_valid).
    void serialize(StateIO& io);

    uint16_t compress_flags() const;
    void expand_flags(uint16_t word);

    // Data accesses on linear addresses (masked to 20 bits here), control block included.
    uint8_t cpu_rd8(uint32_t address);
    uint16_t cpu_rd16(uint32_t address);
    void cpu_wr8(uint32_t address, uint8_t value);
    void cpu_wr16(uint32_t address, uint16_t value);
    uint8_t io_rd8(uint16_t port);
    uint16_t io_rd16(uint16_t port);
    void io_wr8(uint16_t port, uint8_t value);
    void io_wr16(uint16_t port, uint16_t value);
    // The same rules without the control-block window (DMA uses these).
    uint8_t mem_rd8(uint32_t address);
    uint16_t mem_rd16(uint32_t address);
    void mem_wr8(uint32_t address, uint8_t value);
    void mem_wr16(uint32_t address, uint16_t value);
    uint8_t port_rd8(uint16_t port);
    uint16_t port_rd16(uint16_t port);
    void port_wr8(uint16_t port, uint8_t value);
    void port_wr16(uint16_t port, uint16_t value);
    // Code fetch: byte rule, never the control block.
    uint8_t bus_rd8(uint32_t address);
    uint16_t fetch_word();  // at CS:IP, IP advances by 2

    void execute();

    // --- peripherals (i186_periph.cpp) ---
    void periph_reset();
    uint16_t internal_port_r(int reg, uint16_t mask);  // reg = block byte offset / 2
    void internal_port_w(int reg, uint16_t value);
    uint8_t inta_callback();
    void external_int(int line, int level);
    void process_timers();  // services due timer events; called by step()
    void drq_callback(int channel);  // one DMA transfer
    void update_interrupt_state();   // priority scan
    void timer_elapsed(int timer);   // max-count service
    void external_tmrin(int timer, int level);
    void update_next_event();
    // Whether the peripherals' loaded state is one they can reach: register
    // bits, interrupt controller state and every scheduled timer event within
    // one full count of the clock.
    bool periph_valid() const;
};

}  // namespace korvane::i186
