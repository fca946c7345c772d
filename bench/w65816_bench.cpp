// Interpreter speed over a fixed instruction mix on a flat 16 MiB RAM bus:
// every addressing mode, binary and decimal ADC/SBC, read-modify-write,
// branches, JSR/RTS, an MVN of 16 bytes, and a stretch in emulation mode.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "cpu/w65816.h"

namespace {

constexpr int kSteps = 1'000'000;

struct Program {
    std::vector<uint8_t> ram = std::vector<uint8_t>(1u << 24);
    uint32_t at = 0;
    void put(uint32_t where) { at = where; }
    void emit(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ram[at++] = b;
    }
};

// Returns the loop's address.
uint32_t build(Program& p) {
    p.put(0x00fffc);
    p.emit({0x00, 0x80});  // reset vector
    p.put(0x008000);
    p.emit({0x18, 0xfb, 0xc2, 0x30});                    // CLC XCE REP #$30
    p.emit({0xa9, 0xf0, 0x1f, 0x1b});                    // LDA #$1FF0 TCS
    p.emit({0xa9, 0x00, 0x50, 0x85, 0x30, 0x8d, 0x2e, 0x01, 0x85, 0x2e});  // pointers to $5000 at $30 $12E $2E
    p.emit({0x85, 0x33, 0x64, 0x35});                    // long pointer 00:5000 at $33
    p.emit({0xa2, 0x00, 0x01, 0xa0, 0x00, 0x02});        // LDX #$0100 LDY #$0200
    const uint32_t loop = p.at;
    p.emit({0xa9, 0x34, 0x12});                          // LDA #$1234
    p.emit({0x85, 0x10, 0x65, 0x10});                    // STA $10  ADC $10
    p.emit({0x95, 0x20, 0xb5, 0x20, 0x96, 0x22});        // STA $20,X  LDA $20,X  STX $22,Y
    p.emit({0x8d, 0x00, 0x30, 0x6d, 0x00, 0x30});        // STA $3000  ADC $3000
    p.emit({0x9d, 0x00, 0x30, 0x79, 0x00, 0x30});        // STA $3000,X  ADC $3000,Y
    p.emit({0x8f, 0x00, 0x40, 0x7e, 0x6f, 0x00, 0x40, 0x7e});  // STA $7E4000  ADC $7E4000
    p.emit({0x9f, 0x00, 0x40, 0x7e, 0x5f, 0x00, 0x40, 0x7e});  // STA $7E4000,X  EOR $7E4000,X
    p.emit({0xb2, 0x30, 0x91, 0x30, 0x01, 0x2e});        // LDA ($30)  STA ($30),Y  ORA ($2E,X)
    p.emit({0xa7, 0x33, 0x97, 0x33});                    // LDA [$33]  STA [$33],Y
    p.emit({0xf4, 0x00, 0x50, 0xb3, 0x01, 0xe3, 0x01, 0x68});  // PEA $5000  LDA ($01,S),Y  SBC $01,S  PLA
    p.emit({0xe9, 0x23, 0x01});                          // SBC #$0123
    p.emit({0xf8, 0x69, 0x99, 0x09, 0xe9, 0x00, 0x01, 0xd8});  // SED  ADC #$0999  SBC #$0100  CLD
    p.emit({0xc9, 0x00, 0x80, 0x90, 0x02, 0xea, 0xea, 0xd0, 0x00});  // CMP #$8000  BCC +2  NOP NOP  BNE +0
    p.emit({0xe6, 0x10, 0x0e, 0x00, 0x30, 0x76, 0x20});  // INC $10  ASL $3000  ROR $20,X
    p.emit({0xde, 0x00, 0x30, 0x04, 0x10, 0x1c, 0x00, 0x30});  // DEC $3000,X  TSB $10  TRB $3000
    p.emit({0x24, 0x10, 0xe0, 0x00, 0x01, 0xc4, 0x10});  // BIT $10  CPX #$0100  CPY $10
    p.emit({0x20, 0x00, 0x90});                          // JSR $9000
    p.emit({0xda, 0xa9, 0x0f, 0x00, 0xa2, 0x00, 0x50, 0xa0, 0x00, 0x60});  // PHX  LDA #$000F  LDX #$5000  LDY #$6000
    p.emit({0x54, 0x00, 0x00, 0xfa, 0xa0, 0x00, 0x02});  // MVN $00,$00  PLX  LDY #$0200
    p.emit({0x38, 0xfb});                                // SEC XCE: emulation mode
    p.emit({0xa9, 0x12, 0x65, 0x10, 0x95, 0x20});        // LDA #$12  ADC $10  STA $20,X
    p.emit({0xa1, 0x2e, 0xb1, 0x30, 0xf9, 0x00, 0x30});  // LDA ($2E,X)  LDA ($30),Y  SBC $3000,Y
    p.emit({0x80, 0x00, 0x48, 0x68, 0x20, 0x10, 0x90});  // BRA +0  PHA PLA  JSR $9010
    p.emit({0x18, 0xfb, 0xc2, 0x30, 0xa2, 0x00, 0x01, 0xa0, 0x00, 0x02});  // CLC XCE REP #$30 LDX LDY
    p.emit({0x4c, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8)});  // JMP loop
    p.put(0x009000);
    p.emit({0xa5, 0x10, 0x60});  // LDA $10  RTS
    p.put(0x009010);
    p.emit({0x1a, 0x60});  // INC A  RTS
    return loop;
}

void W65816Mix(benchmark::State& state) {
    auto program = std::make_unique<Program>();
    const uint32_t loop = build(*program);
    w65816_bus bus{};
    bus.ctx = program->ram.data();
    bus.read = [](void* ctx, uint32_t addr) -> uint8_t { return static_cast<uint8_t*>(ctx)[addr]; };
    bus.write = [](void* ctx, uint32_t addr, uint8_t v) { static_cast<uint8_t*>(ctx)[addr] = v; };
    bus.io = [](void*) {};
    korvane::w65816::Cpu cpu{};
    cpu.bus = &bus;
    cpu.reset();
    // The mix must come round its loop: a few passes before timing.
    int passes = 0;
    for (int i = 0; i < 10000 && passes < 3; ++i) {
        cpu.step();
        passes += (static_cast<uint32_t>(cpu.pb) << 16 | cpu.pc) == loop;
    }
    if (passes < 3) state.SkipWithError("the mix does not loop");
    const uint64_t before = cpu.instructions;
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) cpu.step();
    }
    if (cpu.pb != 0 || cpu.pc < 0x8000 || cpu.pc >= 0x9020) state.SkipWithError("the mix ran off its code");
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(cpu.instructions - before), benchmark::Counter::kIsRate);
}
BENCHMARK(W65816Mix)->Unit(benchmark::kMillisecond);

}  // namespace
