// The console core with a 65C816 runtime attached against the core alone:
// the assembled test cartridges and random LoROM programs with NMI and timer
// IRQ run frame by frame, rebuilt runtimes swapped in between frames and one
// built on a second thread while frames run; the whole core state must be
// equal after every frame.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine/fnv.h"
#include "machine/state_io.h"
#include "recomp/codemap.h"
#include "recomp/tcc.h"
#include "recomp/w65816_runtime.h"
#include "snes_fixture.h"
#include "tests/recomp/w65_program.h"
#include "tests/snes/recomp_runtime.h"

namespace korvane::snes {
namespace {

using recomp::w65::Runtime;
using recomp::test::compiler;
using test::built_runtime;
using test::cartridge_image;
using test::make_snes;

std::unique_ptr<Runtime> built(const Snes& s, const std::string& text) { return built_runtime(s.cart.rom, text); }

// Everything the core holds that a frame changes, as one text.
std::string core_state(Snes& s) {
    const w65816_regs& r = s.cpu;
    char regs[256];
    std::snprintf(regs, sizeof regs,
                  "pc=%02x:%04x a=%04x x=%04x y=%04x s=%04x d=%04x db=%02x p=%02x e=%d stp=%d wai=%d nmi=%d irq=%d "
                  "n=%llu clock=%llu line=%d h=%d mdr=%02x frames=%llu nmis=%u",
                  r.pb, r.pc, r.a, r.x, r.y, r.s, r.d, r.db, r.p, r.e, r.stopped, r.waiting, r.nmi_pending, r.irq_line,
                  static_cast<unsigned long long>(r.instructions), static_cast<unsigned long long>(s.clock), s.line,
                  s.h_clock, s.mdr, static_cast<unsigned long long>(s.frames), s.nmi_count);
    uint64_t h = fnv1a64(s.wram, sizeof s.wram);
    h = fnv1a64(s.dma, sizeof s.dma, h);
    h = fnv1a64(s.ppu.vram, sizeof s.ppu.vram, h);
    h = fnv1a64(s.ppu.cgram, sizeof s.ppu.cgram, h);
    h = fnv1a64(s.ppu.oam, sizeof s.ppu.oam, h);
    h = fnv1a64(s.ppu.regs, sizeof s.ppu.regs, h);
    h = fnv1a64(s.ppu.frame, sizeof s.ppu.frame, h);
    const uint32_t small[] = {s.wmadd, s.rdmpy, s.rddiv, s.nmi_flag, s.irq_flag, s.hdma_active, s.hdma_transfer,
                              s.serial[0], s.serial[1], s.hdma_seen};
    h = fnv1a64(small, sizeof small, h);
    StateIO io = StateIO::saver();
    s.apu.serialize(io);
    h = fnv1a64(io.out.data(), io.out.size(), h);
    return std::string(regs) + " hash=" + std::to_string(h);
}

// Runs both consoles `frames` frames; the compiled one gets `rt` when given.
void run_equal(Snes& interpreted, Snes& compiled, int frames, const std::string& what) {
    for (int f = 0; f < frames; ++f) {
        interpreted.run_frame();
        compiled.run_frame();
        ASSERT_EQ(core_state(compiled), core_state(interpreted)) << what << " frame " << f;
    }
}

TEST(SnesRecomp, TestCartridgesRunTheSameWithARuntime) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    for (const char* name : {"ports.sfc", "upload.sfc", "longdma.sfc", "busy.sfc"}) {
        std::vector<uint8_t> image = cartridge_image(name);
        ASSERT_EQ(image.size(), 0x8000u) << name;
        auto interpreted = make_snes(image);
        auto compiled = make_snes(image);
        auto first = built(*compiled, "");
        compiled->runtime = first.get();
        run_equal(*interpreted, *compiled, 12, std::string(name) + " first build");
        // A rebuild from what the first one learned, swapped in between frames.
        std::string text = first->map.save_entries();
        recomp::append_entry_text(text, first->entries_text());
        auto second = built(*compiled, text);
        for (const auto& k : first->learned) EXPECT_TRUE(second->map.decoded.count(k)) << name;
        compiled->runtime = second.get();
        run_equal(*interpreted, *compiled, 12, std::string(name) + " second build");
        EXPECT_EQ(second->learned_count(), 0u) << name;
        compiled->runtime = nullptr;
    }
}

// A hand-made program for what compiled code does beside the plain path:
// 16-bit data that crosses a page (into the I/O page, from the last ROM byte
// into work RAM, between work RAM pages) or lands on open bus, stores to ROM,
// block moves across pages and from ROM into the area without data, pushes
// and pulls with S at a page's edge, a DMA
// started from compiled code, PLP changing the mode, a JSL and RTL within the
// bank, and an H-IRQ on every line plus the NMI landing between any two
// instructions.
std::vector<uint8_t> edge_image() {
    std::vector<uint8_t> rom(0x8000, 0xea);
    auto put = [&](uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) rom[at++ & 0x7fff] = b;
    };
    put(0x8000, {0x78, 0x18, 0xfb, 0xc2, 0x30, 0xa2, 0xff, 0x01, 0x9a, 0xa9, 0x00, 0x00, 0x5b,  // SEI CLC XCE REP LDX TXS LDA TCD
                 0xe2, 0x20, 0xa9, 0xf0, 0x8d, 0x81, 0x21, 0xa9, 0x1f, 0x8d, 0x82, 0x21,      // WRAM address $7E1FF0
                 0x9c, 0x83, 0x21, 0x9c, 0x00, 0x43, 0xa9, 0x80, 0x8d, 0x01, 0x43,            // DMA 0: A to B, $2180
                 0xc2, 0x20, 0xa9, 0x00, 0x80, 0x8d, 0x02, 0x43, 0xa9, 0x20, 0x00, 0x8d, 0x05, 0x43,  // from $8000, 32 bytes
                 0xe2, 0x20, 0x9c, 0x04, 0x43, 0xa9, 0x01, 0x8d, 0x0b, 0x42,                  // bank 0; MDMAEN
                 0xa9, 0x64, 0x8d, 0x07, 0x42, 0x9c, 0x08, 0x42, 0xa9, 0x91, 0x8d, 0x00, 0x42,  // HTIME 100; NMI, H-IRQ
                 0xc2, 0x30, 0x58,                                                            // REP CLI
                 0x20, 0x00, 0x90, 0x22, 0x00, 0xa0, 0x00, 0x80, 0xf7});                      // JSR JSL BRA
    put(0x9000, {0xa9, 0x00, 0x1f, 0x5b, 0xa5, 0xff, 0x85, 0xf0, 0xe6, 0xff,   // D=$1F00: $1FFF and $2000
                 0xa9, 0x00, 0xff, 0x5b, 0xa5, 0xff, 0x85, 0x10,               // D=$FF00: $FFFF and $0000; a store to ROM
                 0xa9, 0x00, 0x00, 0x5b,                                       // D=0
                 0xaf, 0xff, 0x3f, 0x7e, 0x1a, 0x8f, 0xff, 0x5f, 0x7e, 0x8f, 0x10, 0x20, 0x7e,  // long across pages
                 0xa2, 0xf0, 0x1f, 0xa0, 0xf0, 0x3f, 0xa9, 0x1f, 0x00, 0x54, 0x7e, 0x7e,   // MVN across pages
                 0x4b, 0xab, 0xa2, 0x00, 0x80, 0xa0, 0x00, 0x30, 0xa9, 0x0f, 0x00, 0x44, 0x7e, 0x00,  // MVP from ROM down
                 0x4b, 0xab, 0x08, 0xe2, 0x30, 0xa5, 0x00, 0x28,               // PHP SEP LDA PLP
                 0xad, 0x00, 0x20, 0x8d, 0x20, 0x00,                           // open bus at $2000
                 0x78, 0xba, 0xa9, 0x00, 0x20, 0x1b, 0xf4, 0x34, 0x12,        // SEI, S at $2000: pushes and
                 0x68, 0x48, 0x7a, 0x9a, 0x58, 0x60});                         // pulls across the page; CLI RTS
    put(0xa000, {0xe2, 0x20, 0xa9, 0x7e, 0x48, 0xab, 0xc2, 0x20,               // DB=$7E
                 0xee, 0xff, 0x1f, 0xee, 0x10, 0x00, 0x4b, 0xab, 0x6b});       // INC across pages, INC; RTL
    // Long reads: DB may be $7E, where $4210 would be work RAM.
    put(0xb000, {0xc2, 0x30, 0x48, 0xe2, 0x20, 0xaf, 0x10, 0x42, 0x00, 0xee, 0x40, 0x00, 0xc2, 0x20, 0x68, 0x40});  // NMI
    put(0xb100, {0xc2, 0x20, 0x48, 0xe2, 0x20, 0xaf, 0x11, 0x42, 0x00, 0xc2, 0x20, 0x68, 0x40});                    // IRQ
    put(0xffea, {0x00, 0xb0});
    put(0xffee, {0x00, 0xb1});
    put(0xfffc, {0x00, 0x80});
    return rom;
}

TEST(SnesRecomp, PageCrossingsOpenBusBlockMovesAndInterruptsRunTheSameWithARuntime) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    const std::vector<uint8_t> image = edge_image();
    auto interpreted = make_snes(image);
    auto compiled = make_snes(image);
    auto first = built(*compiled, "");
    compiled->runtime = first.get();
    run_equal(*interpreted, *compiled, 4, "first build");
    auto second = built(*compiled, first->entries_text());
    compiled->runtime = second.get();
    run_equal(*interpreted, *compiled, 4, "second build");
    EXPECT_GT(interpreted->nmi_count, 6u);
    EXPECT_GT(interpreted->wram[0x40], 6u);  // the NMI handler ran
    // The state after the frames, recorded on the code from before compiled
    // code paired its accesses and looped its block moves.
    EXPECT_EQ(fnv1a64(core_state(*interpreted).data(), core_state(*interpreted).size()), 8636897542286892435ull)
        << core_state(*interpreted);
    compiled->runtime = nullptr;
}

// A 16-bit push with S at $420E writes MEMSEL through the bus: the code in
// the FastROM banks that follows at once fetches at the new cost and sees
// the new page table.
TEST(SnesRecomp, APushOntoMemselTakesEffectAtOnce) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    std::vector<uint8_t> image(0x8000, 0xea);
    auto put = [&](uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) image[at++ & 0x7fff] = b;
    };
    put(0x8000, {0x78, 0x18, 0xfb, 0xc2, 0x30, 0xa2, 0xff, 0x01, 0x9a,  // SEI CLC XCE REP LDX TXS
                 0x5c, 0x10, 0x80, 0x80});                              // JML $80:8010
    put(0x8010, {0xa9, 0x0e, 0x42, 0x1b, 0xa9, 0x01, 0x01, 0x48,        // S = $420E, PHA $0101
                 0xa9, 0xff, 0x01, 0x1b,                                // S = $01FF
                 0xad, 0x00, 0x80, 0xe6, 0x10, 0x80, 0xf9});            // LDA $8000 INC $10 BRA
    put(0xfffc, {0x00, 0x80});
    auto interpreted = make_snes(image);
    auto compiled = make_snes(image);
    auto rt = built(*compiled, "");
    compiled->runtime = rt.get();
    run_equal(*interpreted, *compiled, 2, "MEMSEL pushed");
    EXPECT_EQ(interpreted->memsel, 1);
    compiled->runtime = nullptr;
}

TEST(SnesRecomp, BusyCartridgeLearnsItsNmiHandler) {
    std::vector<uint8_t> image = cartridge_image("busy.sfc");
    ASSERT_EQ(image.size(), 0x8000u);
    auto s = make_snes(image);
    auto rt = built(*s, "");
    s->runtime = rt.get();
    for (int f = 0; f < 4; ++f) s->run_frame();
    ASSERT_GT(s->nmi_count, 0u);
    const uint16_t nmi = s->cart.nmi_vector ? s->cart.nmi_vector
                                           : static_cast<uint16_t>(image[0x7fea] | image[0x7feb] << 8);
    bool learned = false;
    for (const auto& k : rt->learned) learned |= k.offset == (nmi & 0x7fffu);
    EXPECT_TRUE(learned);
    EXPECT_FALSE(rt->map.decoded.count(recomp::w65::Key{static_cast<uint32_t>(nmi & 0x7fff), 0}));
}

TEST(SnesRecomp, RandomProgramsWithInterruptsRunTheSameAcrossRebuildsAndAThreadedBuild) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        recomp::w65::test::ProgramWriter writer(seed, true);
        writer.write();
        auto interpreted = make_snes(writer.rom);
        auto compiled = make_snes(writer.rom);
        for (auto* s : {interpreted.get(), compiled.get()}) {
            const uint8_t ram_routine[] = {0x08, 0xe2, 0x20, 0xe6, 0x30, 0x28, 0x6b};
            std::memcpy(s->wram + 0x2000, ram_routine, sizeof ram_routine);
        }
        const std::string what = "seed " + std::to_string(seed);
        auto first = built(*compiled, "");
        compiled->runtime = first.get();
        run_equal(*interpreted, *compiled, 6, what + " first");
        EXPECT_GT(first->learned_count(), 0u) << what;

        auto second = built(*compiled, first->entries_text());
        compiled->runtime = second.get();
        run_equal(*interpreted, *compiled, 6, what + " second");

        // The next build on a worker while frames go on, adopted once it is done.
        auto third = std::make_unique<Runtime>(compiled->cart.rom.data(), compiled->cart.rom.size());
        std::atomic<bool> done{false};
        bool ok = false;
        std::string error;
        const std::string text = second->entries_text();
        std::thread worker([&] {
            ok = third->build(compiler(), text, &error);
            done = true;
        });
        int frames = 0;
        while (!done || frames < 2) {
            run_equal(*interpreted, *compiled, 1, what + " during the build");
            ++frames;
        }
        worker.join();
        ASSERT_TRUE(ok) << error;
        compiled->runtime = third.get();
        run_equal(*interpreted, *compiled, 6, what + " third");
        EXPECT_GT(interpreted->nmi_count, 10u) << what;
        // NMI and timer IRQ handlers were learned and are compiled now.
        for (const auto& k : first->learned) EXPECT_TRUE(third->map.decoded.count(k)) << what;
        compiled->runtime = nullptr;
    }
}

}  // namespace
}  // namespace korvane::snes
