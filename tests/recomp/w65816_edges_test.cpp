// Compiled 65C816 code where its short forms end: the stack at the edges of
// bank 0 and of page 1, block moves that leave a page or land in ROM, and
// returns that change the bank or the mode. Each program runs on the runtime
// and on the interpreter, stopped every few cycles and then in long slices,
// with registers, time and all memory equal at every stop.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "recomp/w65816_runtime.h"
#include "w65_fixture.h"
#include "w65_lorom_bus.h"

namespace korvane::recomp::w65::test {
namespace {

// Two LoROM banks of STP; the reset vector points at $00:8000.
struct Image {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0xdb);
    Image() { put(0, 0xfffc, {0x00, 0x80}); }
    Image& put(uint32_t bank, uint16_t pc, std::initializer_list<uint8_t> bytes) {
        uint32_t at = bank << 15 | (pc & 0x7fffu);
        for (uint8_t b : bytes) rom[at++] = b;
        return *this;
    }
};

struct EdgeCase {
    const char* name;
    std::vector<uint8_t> rom;
    std::string entries;              // keys beside the reset vector, as a saved map has them
    void (*setup)(LoRomBus&) = nullptr;  // memory before the first step, the same for both
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

// CLC XCE REP #$30, then LDA #v TCS: native mode, S = v.
#define NATIVE 0x18, 0xfb, 0xc2, 0x30
#define SET_S(v) 0xa9, (v) & 0xff, (v) >> 8, 0x1b

std::vector<EdgeCase> cases() {
    std::vector<EdgeCase> list;

    // Every kind of 16-bit push with S = $0000: the first byte lands at
    // $00:0000, the second at $00:FFFF (ROM: dropped); pulls read both back.
    list.push_back({"PushOfTwoBytesAtS0000",
                    Image()
                        .put(0, 0x8000, {NATIVE, SET_S(0x0000), 0xa9, 0x34, 0x12, 0x48,  // PHA
                                         SET_S(0x0000), 0xf4, 0x78, 0x56,               // PEA
                                         SET_S(0x0000), 0x0b,                           // PHD
                                         SET_S(0x0000), 0xa2, 0xcd, 0xab, 0xda,         // PHX
                                         SET_S(0x0000), 0x62, 0x00, 0x01,               // PER
                                         SET_S(0x0001), 0xd4, 0x20,                     // S = 1: PEI
                                         SET_S(0xfffe), 0x68, 0xfa,                     // PLA PLX across $FFFF
                                         SET_S(0x0000), 0x08, 0x28, 0xdb})              // PHP PLP, STP
                        .rom,
                    "",
                    [](LoRomBus& b) { b.wram[0x20] = 0x5e, b.wram[0x21] = 0x71; }});

    // 8-bit pulls that move S from $1FFF to $2000 read the register page,
    // not work RAM; 16-bit pulls from $1FFE read one byte of each.
    list.push_back({"PullOfOneByteAtS1FFF",
                    Image()
                        .put(0, 0x8000, {NATIVE, SET_S(0x1fff), 0xe2, 0x20, 0x68, 0x85, 0x10,  // SEP PLA STA
                                         0xc2, 0x20, SET_S(0x1fff), 0xab,                      // PLB
                                         SET_S(0x1ffe), 0x68, 0x85, 0x12,                      // PLA (16)
                                         SET_S(0x1ffe), 0x2b,                                  // PLD
                                         SET_S(0x1ffe), 0xfa,                                  // PLX
                                         SET_S(0x1fff), 0x28, 0xdb})                           // PLP, STP
                        .rom,
                    "",
                    [](LoRomBus& b) {
                        b.regs[0x2000] = 0x31, b.regs[0x2001] = 0x47;
                        b.wram[0x1fff] = 0x66, b.wram[0x2000] = 0xc2, b.wram[0x2001] = 0x88;
                    }});

    // Emulation mode, S = $0100: JSR's second byte wraps to $01FF (and RTS
    // finds it there), as PHA's does; PHD and PEA leave page 1 on the way.
    list.push_back({"EmulationJsrAtS0100",
                    Image()
                        .put(0, 0x8000, {0xa2, 0x00, 0x9a, 0x20, 0x00, 0x90,  // LDX #0 TXS JSR $9000
                                         0xa2, 0x00, 0x9a, 0xa9, 0x5c, 0x48,  // PHA
                                         0xa2, 0x00, 0x9a, 0x0b,              // PHD
                                         0xa2, 0x00, 0x9a, 0xf4, 0x21, 0x43,  // PEA
                                         0xa2, 0x00, 0x9a, 0x68, 0xba, 0xdb})  // PLA TSX STP
                        .put(0, 0x9000, {0xba, 0x86, 0x20, 0xad, 0xff, 0x01, 0x85, 0x21, 0x60})  // TSX STX LDA STA RTS
                        .rom,
                    ""});

    // MVP from the bottom of a page with a count past it: the bytes below
    // come from the bank's end, not from the memory before the page, for a
    // source at $7F:0003, a destination at $7F:0002, 8-bit indexes at $05
    // and a ROM source at $00:8002 (below it the register page).
    list.push_back({"MvpDownPastAPageStart",
                    Image()
                        .put(0, 0x8000, {NATIVE, 0xa2, 0x03, 0x00, 0xa0, 0x10, 0x30, 0xa9, 0x10, 0x00, 0x44, 0x7e, 0x7f,
                                         0xa2, 0x20, 0x30, 0xa0, 0x02, 0x00, 0xa9, 0x10, 0x00, 0x44, 0x7f, 0x7e,
                                         0xe2, 0x10, 0xa2, 0x05, 0xa0, 0x40, 0xa9, 0x20, 0x00, 0x44, 0x7e, 0x7f,
                                         0xc2, 0x10, 0xa2, 0x02, 0x80, 0xa0, 0x50, 0x30, 0xa9, 0x08, 0x00, 0x44, 0x7e, 0x00,
                                         0xdb})
                        .rom,
                    "",
                    [](LoRomBus& b) {
                        for (uint32_t i = 0; i < 0x40; ++i) {
                            b.wram[0x10000 + i] = static_cast<uint8_t>(0x10 + i);   // $7F:0000
                            b.wram[0x1ffc0 + i] = static_cast<uint8_t>(0x80 + i);   // $7F:FFC0
                            b.wram[0x0ffc0 + i] = static_cast<uint8_t>(0xc0 + i);   // $7E:FFC0
                            b.wram[0x3000 + i] = static_cast<uint8_t>(0x50 + i);    // $7E:3000
                            b.regs[0x7fc0 + i] = static_cast<uint8_t>(0x20 + i);    // $00:7FC0
                        }
                    }});

    // MVN and MVP from work RAM into ROM: the writes go nowhere, the reads
    // of the destination afterwards see the ROM.
    list.push_back({"BlockMovesIntoRom",
                    Image()
                        .put(0, 0x8000, {NATIVE, 0xa2, 0x00, 0x20, 0xa0, 0x00, 0x90, 0xa9, 0x0f, 0x00, 0x54, 0x00, 0x7e,
                                         0xa2, 0x1f, 0x20, 0xa0, 0x1f, 0x90, 0xa9, 0x0f, 0x00, 0x44, 0x00, 0x7e,
                                         0xaf, 0x00, 0x90, 0x00, 0x85, 0x30, 0xaf, 0x1e, 0x90, 0x00, 0x85, 0x32, 0xdb})
                        .put(0, 0x9000, {0x01, 0x02, 0x03, 0x04})
                        .rom,
                    "",
                    [](LoRomBus& b) {
                        for (uint32_t i = 0; i < 0x20; ++i) b.wram[0x2000 + i] = static_cast<uint8_t>(0xa0 + i);
                    }});

    // Pointers whose two bytes straddle the end of work RAM's first page
    // ($1FFF and $2000, the register page), in every pointer mode: (dp),
    // [dp], (dp),Y, (dp,X) and (sr,S),Y.
    list.push_back({"PointersAcrossAPageEnd",
                    Image()
                        .put(0, 0x8000, {NATIVE, 0xa9, 0x00, 0x1f, 0x5b,              // D = $1F00
                                         0xb2, 0xff, 0x85, 0x10,                      // LDA ($FF) STA
                                         0xa7, 0xff, 0x85, 0x12,                      // LDA [$FF]
                                         0xa0, 0x02, 0x00, 0xb1, 0xff, 0x85, 0x14,    // LDY #2 LDA ($FF),Y
                                         0xa2, 0x01, 0x00, 0xa1, 0xfe, 0x85, 0x16,    // LDX #1 LDA ($FE,X)
                                         SET_S(0x1ff0), 0xb3, 0x0f, 0x85, 0x18,       // LDA ($0F,S),Y
                                         0xdb})
                        .rom,
                    "",
                    [](LoRomBus& b) {
                        b.wram[0x1fff] = 0x40, b.regs[0x2000] = 0x01, b.regs[0x2001] = 0x7e;
                        for (uint32_t i = 0; i < 8; ++i) b.wram[0x140 + i] = static_cast<uint8_t>(0x90 + i);
                    }});

    // RTL and RTI from bank 0 into bank 1 at $8013, which in bank 0 is the
    // return point of a JSR: the unit of bank 0 must not go on there.
    list.push_back({"RtlAndRtiIntoAnotherBank",
                    Image()
                        .put(0, 0x8000, {NATIVE, 0x4c, 0x20, 0x80})
                        .put(0, 0x8010, {0x20, 0x00, 0x88, 0xa9, 0xaa, 0xaa, 0x85, 0x10, 0xdb})  // JSR; LDA STA STP
                        .put(0, 0x8020, {0xe2, 0x20, 0xa9, 0x01, 0x48, 0xc2, 0x20, 0xf4, 0x12, 0x80, 0x6b})  // PB 1, PEA, RTL
                        .put(0, 0x8040, {0xe2, 0x20, 0xa9, 0x01, 0x48, 0xc2, 0x20, 0xf4, 0x13, 0x80, 0x08, 0x40})  // PHP RTI
                        .put(0, 0x8800, {0x60})
                        // Bank 1: count the visits; the first goes back for the RTI.
                        .put(1, 0x8013, {0xee, 0x12, 0x00, 0xad, 0x12, 0x00, 0xc9, 0x02, 0x00, 0xb0, 0x04,
                                         0x5c, 0x40, 0x80, 0x00, 0xdb})
                        .rom,
                    "000010 0\n000040 0\n008013 0\n"});

    // XCE and RTI into emulation mode land on $8013, a return point of the
    // unit decoded both in emulation mode and in native mode with 8-bit
    // registers; only the first is right. JSR $FB38's operand holds SEC XCE.
    list.push_back({"XceAndRtiIntoEmulationMode",
                    Image()
                        .put(0, 0x8000, {0x18, 0xfb, 0xe2, 0x30, 0x4c, 0x11, 0x80})
                        .put(0, 0x8010, {0x20, 0x38, 0xfb,                    // JSR $FB38 (SEC XCE at $8011)
                                         0xa2, 0x30, 0x9a, 0x08, 0xba, 0x86, 0x20,  // LDX TXS PHP TSX STX
                                         0xe6, 0x12, 0xa5, 0x12, 0xc9, 0x02, 0xb0, 0x05,  // INC LDA CMP BCS
                                         0xf4, 0x13, 0x80, 0x08, 0x40,        // PEA $8013 PHP RTI
                                         0xdb})
                        .put(0, 0xfb38, {0x60})
                        .rom,
                    "000010 3\n000013 3\n000013 7\n"});
    return list;
}

std::unique_ptr<Runtime> build(const std::vector<uint8_t>& rom, const std::string& text, Time time) {
    auto rt = std::make_unique<Runtime>(RomView{rom.data(), rom.size()}, time);
    std::string error;
    EXPECT_TRUE(rt->build(compiler(), text, &error)) << error.substr(0, 2000);
    return rt;
}

struct Config {
    Time time;
    bool paged;
    const char* name;
};

// Stops every `every` cycles up to `span`; everything equal at each one.
void lockstep(const EdgeCase& c, Runtime& rt, const Config& config, uint64_t every, uint64_t span,
              const std::string& what) {
    auto interpreted = std::make_unique<LoRomBus>(c.rom, config.paged);
    auto compiled = std::make_unique<LoRomBus>(c.rom, config.paged);
    for (LoRomBus* b : {interpreted.get(), compiled.get()}) {
        if (c.setup) c.setup(*b);
        for (uint64_t at = every; at <= span; at += every) b->events.push_back({at, 's'});
        b->publish();
    }
    // A stop that lands inside an instruction with the next one ends one slice.
    for (size_t f = 0; interpreted->next < interpreted->events.size(); ++f) {
        run_slice(rt, *interpreted, *compiled, true);
        const std::string at = what + " stop " + std::to_string(f);
        ASSERT_EQ(compiled->state_for(rt.time), interpreted->state_for(rt.time)) << at;
        if (config.paged) {
            ASSERT_EQ(compiled->last_read, interpreted->last_read) << at << " open bus";
        }
        ASSERT_EQ(compiled->memory_difference(*interpreted), "") << at;
        ASSERT_FALSE(compiled->bad_fetch) << at;
    }
    EXPECT_TRUE(interpreted->cpu.stopped) << what << ": the program did not reach its end";
}

class W65Edges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(W65Edges, RunsInLockstepWithTheInterpreter) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    const EdgeCase& c = GetParam();
    const Config configs[] = {{Time::batched, true, "paged timed bus"},
                              {Time::batched, false, "timed bus"},
                              {Time::per_call, false, "untimed bus"}};
    for (const Config& config : configs) {
        // The reset vector and the case's keys, then what that run learned.
        auto first = build(c.rom, c.entries, config.time);
        auto second = build(c.rom, c.entries + first->entries_text(), config.time);
        for (Runtime* rt : {first.get(), second.get()}) {
            const std::string what = std::string(config.name) + (rt == first.get() ? ", first build" : ", second build");
            ASSERT_NO_FATAL_FAILURE(lockstep(c, *rt, config, 3, 1500, what + ", a stop every 3 cycles"));
            ASSERT_NO_FATAL_FAILURE(lockstep(c, *rt, config, 499, 1500, what + ", a stop every 499 cycles"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, W65Edges, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane::recomp::w65::test
