// run() against step() called one step at a time: the same processor,
// memory and bus traffic at the same times, whatever the programs do to
// the step's budget on the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "cpu/i186.h"
#include "cpu/i186_periph.h"
#include "machine/state_io.h"

namespace korvane::i186 {
namespace {

constexpr uint32_t kCode = 0x0100;
constexpr uint32_t kHandler = 0x0200;
constexpr uint16_t kLowerTarget = 0x10;  // the owner stops the processor a little later
constexpr uint16_t kRequestDma = 0x20;   // bit 0 drives DMA channel 0's request

struct Access {
    uint16_t port;
    uint16_t value;
    uint64_t time;
    bool operator==(const Access&) const = default;
};

// A processor on flat RAM whose owner reacts to two ports as the sound
// board reacts to its 8254s: by lowering the target and by raising DMA
// requests.
struct Rig {
    std::vector<uint8_t> ram = std::vector<uint8_t>(1u << 20, 0);
    Bus bus;
    Cpu cpu;
    std::vector<Access> log;

    Rig() {
        bus.ctx = this;
        bus.map_read(0, 1u << 20, ram.data());
        bus.map_write(0, 1u << 20, ram.data());
        bus.out16 = [](void* ctx, uint16_t port, uint16_t value, uint16_t) {
            Rig& r = *static_cast<Rig*>(ctx);
            const uint64_t now = r.cpu.now();
            r.log.push_back({port, value, now});
            if (port == kLowerTarget) {
                // Bit 6 set: no word of it to the processor.
                const uint64_t stop = now + (value & 63) + 1;
                if (stop < r.cpu.target) r.cpu.target = stop;
                if (stop < r.cpu.step_end && !(value & 0x40)) r.cpu.stop_early = 1;
            } else if (port == kRequestDma) {
                r.cpu.dma[0].drq = value & 1;
            }
        };
        bus.tmrout = [](void* ctx, int timer, int level) {
            Rig& r = *static_cast<Rig*>(ctx);
            r.log.push_back({static_cast<uint16_t>(0x100 + timer), static_cast<uint16_t>(level), r.cpu.now()});
        };
        cpu.bus = &bus;
        cpu.sregs[kCS] = cpu.sregs[kSS] = cpu.sregs[kDS] = cpu.sregs[kES] = 0;
        cpu.regs[kSP] = 0x1000;
        cpu.ip = kCode;
    }
    void code(uint32_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ram[at++] = b;
    }
    void w(int offset, uint16_t value) { cpu.internal_port_w(offset >> 1, value); }
    // Timer 0 interrupts every 4 * max clocks; the handler counts in BX.
    void timer_interrupts(uint16_t max) {
        ram[8 * 4] = kHandler & 0xFF;
        ram[8 * 4 + 1] = kHandler >> 8;
        code(kHandler, {0x43, 0xBA, 0x22, 0xFF, 0xB8, 0x00, 0x80, 0xEF, 0xCF});  // INC BX; EOI; IRET
        w(0x32, 0);
        w(0x52, max);
        w(0x56, kTimerEn | kTimerInh | kTimerInt | kTimerCont);
    }
    std::vector<uint8_t> state() {
        StateIO io = StateIO::saver();
        cpu.serialize(io);
        return io.out;
    }
};

// Channel 0 copies bytes from 2000 to port 20 with no end: each raise of
// its request gives one transfer, whose even byte drops the request again.
// The program raises it with `request`, then runs plain instructions that
// look at no port: request; MOV CX,6; LOOP $; MOV AL,0; OUT 20,AL; JMP back
void dma_on_request(Rig& r, std::initializer_list<uint8_t> request) {
    for (int i = 0; i < 0x10000; ++i) r.ram[0x2000 + i] = static_cast<uint8_t>(i * 26 + 4);
    r.w(0xC0, 0x2000);
    r.w(0xC2, 0);
    r.w(0xC4, kRequestDma);
    r.w(0xC6, 0);
    r.w(0xC8, 0xFFFF);
    r.w(0xCA, 0x1486);  // memory source, incrementing, to I/O, destination synchronised, bytes, started
    r.code(kCode, request);
    const std::initializer_list<uint8_t> rest = {0xB9, 0x06, 0x00, 0xE2, 0xFE, 0xB0, 0x00, 0xE6, 0x20};
    const uint32_t at = kCode + static_cast<uint32_t>(request.size());
    r.code(at, rest);
    const uint32_t end = at + static_cast<uint32_t>(rest.size()) + 2;
    r.code(end - 2, {0xEB, static_cast<uint8_t>(kCode - end)});
}

struct Row {
    const char* name;
    void (*setup)(Rig& r);
};

const Row kRows[] = {
    {"timer interrupts over string moves",
     [](Rig& r) {
         r.timer_interrupts(50);
         for (int i = 0; i < 0x400; ++i) r.ram[0x2000 + i] = static_cast<uint8_t>(i * 7 + 1);
         // STI; MOV SI,2000; MOV DI,3000; MOV CX,300; REP MOVSB; JMP back to MOV SI
         r.code(kCode, {0xFB, 0xBE, 0x00, 0x20, 0xBF, 0x00, 0x30, 0xB9, 0x2C, 0x01, 0xF3, 0xA4, 0xEB, 0xF3});
     }},
    {"idle loop between interrupts",
     [](Rig& r) {
         r.timer_interrupts(37);
         r.code(kCode, {0xFB, 0xEB, 0xFE});  // STI; JMP $
     }},
    {"halt between interrupts",
     [](Rig& r) {
         r.timer_interrupts(61);
         r.code(kCode, {0xFB, 0xF4, 0xEB, 0xFD});  // STI; HLT; JMP back
     }},
    {"the owner lowers the target",
     [](Rig& r) {
         // OUT 10,AL; INC AL; MOV DX,10; OUT DX,AX; ADD AX,0x0305; JMP back
         r.code(kCode, {0xE6, 0x10, 0xFE, 0xC0, 0xBA, 0x10, 0x00, 0xEF, 0x05, 0x05, 0x03, 0xEB, 0xF3});
     }},
    {"DMA requested by the program",
     [](Rig& r) {
         for (int i = 0; i < 0x10000; ++i) r.ram[0x2000 + i] = static_cast<uint8_t>(i * 13 + 5);
         r.w(0xC0, 0x2000);
         r.w(0xC2, 0);
         r.w(0xC4, 0x5000);
         r.w(0xC6, 0);
         // MOV AL,1; OUT 20,AL; four transfers (count FFC8, control FFCA), started again and again;
         // INC WORD [0x800]; JMP back
         r.code(kCode, {0xB0, 0x01, 0xE6, 0x20, 0xBA, 0xC8, 0xFF, 0xB8, 0x04, 0x00, 0xEF, 0xBA, 0xCA, 0xFF, 0xB8,
                        0x46, 0xB6, 0xEF, 0xFF, 0x06, 0x00, 0x08, 0xEB, 0xE8});
     }},
    // Channel 0 is running: each form of OUT that raises its request must
    // have the transfers start at once, not at the next port access.
    {"DMA requested by OUT 20,AL", [](Rig& r) { dma_on_request(r, {0xB0, 0x01, 0xE6, 0x20}); }},
    {"DMA requested by OUT 20,AX", [](Rig& r) { dma_on_request(r, {0xB8, 0x01, 0x00, 0xE7, 0x20}); }},
    {"DMA requested by OUT DX,AX", [](Rig& r) { dma_on_request(r, {0xBA, 0x20, 0x00, 0xB8, 0x01, 0x00, 0xEF}); }},
    {"DMA requested by OUT DX,AX at 1F (its high byte)",
     [](Rig& r) { dma_on_request(r, {0xBA, 0x1F, 0x00, 0xB8, 0x00, 0x01, 0xEF}); }},
    {"words and odd ports, quiet or not, string OUTs, a prefix and INC/DEC's empty members",
     [](Rig& r) {
         r.bus.quiet_out[0x03] = 1;  // ports 0300-03FF: nothing there reaches the processor
         r.code(kCode, {
             0xBA, 0x30, 0x03,        // MOV DX,0330
             0xEF, 0x42, 0xEF, 0xEE,  // OUT DX,AX; INC DX; OUT DX,AX; OUT DX,AL
             0xBA, 0xFF, 0x03, 0xEF,  // MOV DX,03FF; OUT DX,AX (its high byte to 0400, not quiet)
             0xFE, 0xF8,              // FE /7 AL
             0xFE, 0x16, 0x00, 0x08,  // FE /2 [0800]
             0x26, 0x8A, 0x07,        // MOV AL,ES:[BX]
             0xBE, 0x00, 0x20, 0xB9, 0x04, 0x00, 0xBA, 0x40, 0x03,  // MOV SI,2000; MOV CX,4; MOV DX,0340
             0xF3, 0x6E,              // REP OUTSB
             0xE7, 0x31,              // OUT 31,AX
             0xE6, 0x10,              // OUT 10,AL: the owner lowers the target
             0x40, 0xEB, 0xDA,        // INC AX; JMP back to the start
         });
         for (int i = 0; i < 8; ++i) r.ram[0x2000 + i] = static_cast<uint8_t>(0x31 * i + 3);
         r.cpu.regs[kBX] = 0x2003;
     }},
    {"INT 3, which charges no clock of its own",
     [](Rig& r) {
         r.ram[3 * 4] = kHandler & 0xFF;
         r.ram[3 * 4 + 1] = kHandler >> 8;
         r.code(kHandler, {0x43, 0xCF});           // INC BX; IRET
         r.code(kCode, {0xCC, 0x40, 0xEB, 0xFC});  // INT 3; INC AX; JMP back
     }},
    {"the program moves its timer's next event",
     [](Rig& r) {
         r.timer_interrupts(100);
         // STI; MOV DX,FF50; INC SI; MOV AX,SI; AND AX,3F; OUT DX,AX (count, so the event moves on);
         // MOV CX,20; MOV DI,3000; REP STOSB; JMP back to INC SI
         r.code(kCode, {0xFB, 0xBA, 0x50, 0xFF, 0x46, 0x89, 0xF0, 0x25, 0x3F, 0x00, 0xEF, 0xB9, 0x14, 0x00, 0xBF,
                        0x00, 0x30, 0xF3, 0xAA, 0xEB, 0xEF});
     }},
};

// One row to its end or its first difference.
void run_both_ways(const Row& row) {
    Rig one, all;
    row.setup(one);
    row.setup(all);
    uint64_t target = 0;
    for (int k = 0; k < 400; ++k) {
        target += 1 + static_cast<uint64_t>(k) * 7919 % 1500;
        one.cpu.target = all.cpu.target = target;
        while (one.cpu.cycles < one.cpu.target) one.cpu.step();
        all.cpu.run();
        ASSERT_EQ(all.cpu.cycles, one.cpu.cycles) << "target " << target;
        ASSERT_EQ(all.state(), one.state()) << "target " << target;
        ASSERT_EQ(all.log, one.log) << "target " << target;
    }
    EXPECT_EQ(all.ram, one.ram);
    EXPECT_GT(one.log.size() + one.cpu.regs[kBX], 100u) << "the program did its work";
}

TEST(I186Run, RunsExactlyAsStepByStep) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        run_both_ways(row);
    }
}

// A step's budget is capped: an idle loop far from its target takes the
// same capped steps either way.
TEST(I186Run, FarTargetsTakeTheSameSteps) {
    Rig one, all;
    for (Rig* r : {&one, &all}) r->code(kCode, {0xFA, 0xEB, 0xFE});  // CLI; JMP $
    for (uint64_t target : {(uint64_t{5} << 30) + 17, (uint64_t{9} << 30) + 3}) {
        one.cpu.target = all.cpu.target = target;
        while (one.cpu.cycles < one.cpu.target) one.cpu.step();
        all.cpu.run();
        EXPECT_EQ(all.cpu.cycles, one.cpu.cycles);
        EXPECT_EQ(all.state(), one.state());
    }
}

}  // namespace
}  // namespace korvane::i186
