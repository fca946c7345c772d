// The SNES machine with a 65C816 runtime installed against the machine
// alone: the test cartridges and random LoROM programs with NMI and timer
// IRQ, frame by frame, with a rebuild from the entry text swapped in between
// frames, a build on a second thread while frames run, and a Time Trial
// (whose patched ROM byte the runtime must never see): equal save states and
// sync hashes after every frame.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine/fnv.h"
#include "recomp/codemap.h"
#include "recomp/tcc.h"
#include "recomp/w65816_runtime.h"
#include "tests/recomp/w65_program.h"
#include "tests/snes/recomp_runtime.h"
#include "tests/snes/machine_fixture.h"

namespace korvane::snes {
namespace {

using recomp::w65::Key;
using recomp::w65::Runtime;
using recomp::test::compiler;
using test::built_runtime;
using test::make_machine;
using test::state_of;

std::unique_ptr<Runtime> built(const SnesMachine& m, const std::string& text) {
    return built_runtime(m.snes->cart.rom, text);
}

// Changing joypad words, the same for both machines.
MachineInputs inputs_for(int frame) {
    MachineInputs in;
    in.players[0].gas = static_cast<uint8_t>(frame * 37);
    in.players[0].x = static_cast<int8_t>((frame / 3) % 3 - 1);
    in.players[1].nitro = frame % 5 == 0 ? 1 : 0;
    in.coin[0] = frame % 11 == 0 ? 1 : 0;
    return in;
}

class Pair {
public:
    explicit Pair(const std::vector<uint8_t>& rom) : plain(make_machine(rom)), compiled(make_machine(rom)) {
        for (SnesMachine* m : {plain.get(), compiled.get()}) {
            const uint8_t ram_routine[] = {0x08, 0xe2, 0x20, 0xe6, 0x30, 0x28, 0x6b};  // the programs' RAM routine
            std::memcpy(m->snes->wram + 0x2000, ram_routine, sizeof ram_routine);
        }
    }
    void install(Runtime* rt) { compiled->snes->runtime = rt; }

    // `trial`: Time Trial frames instead of normal ones.
    void frames(int n, const std::string& what, bool trial = false) {
        for (int f = 0; f < n && !::testing::Test::HasFailure(); ++f, ++count_) {
            if (trial) {
                plain->trial_frame();
                compiled->trial_frame();
            } else {
                plain->run_frame(inputs_for(count_));
                compiled->run_frame(inputs_for(count_));
            }
            ASSERT_TRUE(state_of(*compiled) == state_of(*plain)) << what << " frame " << f;
            ASSERT_EQ(compiled->sync_hash(), plain->sync_hash()) << what << " frame " << f;
        }
    }

    std::unique_ptr<SnesMachine> plain, compiled;

private:
    int count_ = 0;
};

TEST(SnesMachineRecomp, TestCartridgesRunTheSameWithARuntime) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    for (const char* name : {"ports.sfc", "upload.sfc", "longdma.sfc", "busy.sfc", "fastrom.sfc"}) {
        const std::vector<uint8_t> rom = test::cartridge_image(name);
        ASSERT_EQ(rom.size(), 0x8000u) << name;
        Pair pair(rom);
        auto first = built(*pair.compiled, "");
        pair.install(first.get());
        pair.frames(10, std::string(name) + " first");
        auto second = built(*pair.compiled, first->entries_text());
        pair.install(second.get());
        pair.frames(10, std::string(name) + " second");
        pair.install(nullptr);
    }
}

TEST(SnesMachineRecomp, RandomProgramsAcrossRebuildsAThreadedBuildAndATimeTrial) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        recomp::w65::test::ProgramWriter writer(seed, true);
        writer.write();
        Pair pair(writer.rom);
        const std::string what = "seed " + std::to_string(seed);

        auto first = built(*pair.compiled, "");
        pair.install(first.get());
        pair.frames(8, what + " first");
        EXPECT_GT(first->learned_count(), 0u) << what;

        // The shell's join: a saved file without its final line feed, then
        // the live runtime's entries.
        std::string text = "000100 3";
        recomp::append_entry_text(text, first->entries_text());
        auto second = built(*pair.compiled, text);
        EXPECT_TRUE(second->map.decoded.count(Key{0x100, 3})) << what;
        for (const Key& k : first->learned) EXPECT_TRUE(second->map.decoded.count(k)) << what;
        pair.install(second.get());
        pair.frames(8, what + " second");

        // A Time Trial patches the race table inside the program's code.
        pair.plain->trial_begin(5, true, false);
        pair.compiled->trial_begin(5, true, false);
        ASSERT_TRUE(pair.compiled->rom_patched());
        pair.frames(8, what + " trial", true);
        pair.plain->trial_end();
        pair.compiled->trial_end();
        pair.frames(4, what + " after the trial");

        // The next build on a worker while frames go on, adopted once done.
        auto third = std::make_unique<Runtime>(pair.compiled->snes->cart.rom.data(),
                                               pair.compiled->snes->cart.rom.size());
        std::atomic<bool> done{false};
        bool ok = false;
        std::string error;
        const std::string next = second->entries_text();
        std::thread worker([&] {
            ok = third->build(compiler(), next, &error);
            done = true;
        });
        int during = 0;
        while (!done || during < 2) {
            pair.frames(1, what + " during the build");
            ++during;
        }
        worker.join();
        ASSERT_TRUE(ok) << error;
        pair.install(third.get());
        pair.frames(8, what + " third");

        // The handlers were learned (only interrupts reach them) and compiled since.
        const std::vector<uint8_t>& rom = writer.rom;
        for (uint32_t vector : {0x7feau, 0x7feeu}) {
            const uint32_t handler = (rom[vector] | rom[vector + 1] << 8) & 0x7fffu;
            bool learned = false;
            for (const Key& k : first->learned) learned |= k.offset == handler;
            EXPECT_TRUE(learned) << what << " handler at " << handler;
            bool compiled = false;
            for (uint8_t mode : {0, 1, 2, 3}) compiled |= third->map.decoded.count(Key{handler, mode}) != 0;
            EXPECT_TRUE(compiled) << what;
        }
        for (const Key& k : second->learned) EXPECT_TRUE(third->map.decoded.count(k)) << what;
        EXPECT_GT(pair.plain->snes->nmi_count, 20u) << what;
        pair.install(nullptr);
    }
}

// Figures recorded from the code before the compiled 65C816 was made faster:
// every frame's save state, picture and sound over 40 frames of the busy
// cartridge and of the benchmark's random program, interpreted and on a
// runtime rebuilt halfway from what it learned. Any change to timing, open
// bus, flags or registers in either path moves these.
struct Identity {
    const char* what;
    const char* image;  // null: the benchmark's random program (seed 2)
    bool compiled;
    uint64_t states;
    uint64_t pictures;
    uint64_t sound;
};

// Neither program draws or plays anything: one picture and one sound figure.
constexpr uint64_t kPicture = 0x6c91a78dedc20383ull;
constexpr uint64_t kSound = 0x97ed3ba28c17bda3ull;

TEST(SnesMachineRecomp, FramesStatesAndSoundMatchTheRecordedFigures) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    const Identity cases[] = {
        {"busy interpreted", "busy.sfc", false, 0x9a52c4ee935e2f68ull, kPicture, kSound},
        {"busy compiled", "busy.sfc", true, 0x9a52c4ee935e2f68ull, kPicture, kSound},
        {"random interpreted", nullptr, false, 0x9770c4dd57b2f810ull, kPicture, kSound},
        {"random compiled", nullptr, true, 0x9770c4dd57b2f810ull, kPicture, kSound},
        // FastROM switched inside frames, recorded before the page table.
        {"fastrom interpreted", "fastrom.sfc", false, 0x1b586d993308f0ull, kPicture, kSound},
        {"fastrom compiled", "fastrom.sfc", true, 0x1b586d993308f0ull, kPicture, kSound},
    };
    for (const Identity& c : cases) {
        std::vector<uint8_t> rom;
        if (!c.image) {
            recomp::w65::test::ProgramWriter writer(2, true);
            writer.write();
            rom = writer.rom;
        } else {
            rom = test::cartridge_image(c.image);
            ASSERT_EQ(rom.size(), 0x8000u) << c.image;
        }
        auto m = make_machine(rom);
        const uint8_t ram_routine[] = {0x08, 0xe2, 0x20, 0xe6, 0x30, 0x28, 0x6b};
        std::memcpy(m->snes->wram + 0x2000, ram_routine, sizeof ram_routine);
        std::unique_ptr<Runtime> first, second;
        if (c.compiled) {
            first = built(*m, "");
            m->snes->runtime = first.get();
        }
        uint64_t states = kFnv64Start, pictures = kFnv64Start, sound = kFnv64Start;
        std::vector<float> audio;
        for (int f = 0; f < 40; ++f) {
            if (c.compiled && f == 20) {
                second = built(*m, first->entries_text());
                m->snes->runtime = second.get();
            }
            m->run_frame(inputs_for(f));
            const std::vector<uint8_t> state = state_of(*m);
            states = fnv1a64(state.data(), state.size(), states);
            const std::vector<uint16_t>& px = m->frame().pixels;
            pictures = fnv1a64(px.data(), px.size() * sizeof px[0], pictures);
            audio.clear();
            m->drain_audio(audio);
            sound = fnv1a64(audio.data(), audio.size() * sizeof audio[0], sound);
        }
        m->snes->runtime = nullptr;
        EXPECT_EQ(states, c.states) << c.what;
        EXPECT_EQ(pictures, c.pictures) << c.what;
        EXPECT_EQ(sound, c.sound) << c.what;
    }
}

// The race table's first entry is the operand of an LDA # that the program
// runs every frame: the interpreter sees the patched byte; compiled code,
// built from the image before the patch, would still load the old one.
TEST(SnesMachineRecomp, APatchedRaceTableRunsOnTheInterpreter) {
    std::vector<uint8_t> rom(0x8000, 0xea);
    const uint8_t reset[] = {0x78, 0x18, 0xfb, 0xe2, 0x30, 0x20, 0x15, 0x82, 0x80, 0xfb};  // SEI CLC XCE SEP JSR $8215 BRA
    std::memcpy(rom.data(), reset, sizeof reset);
    const uint8_t routine[] = {0xa9, 0x55, 0x8d, 0x10, 0x00, 0x60};  // LDA #$55 (operand at $8216) STA $0010 RTS
    std::memcpy(rom.data() + 0x215, routine, sizeof routine);
    rom[0x7ffc] = 0x00;
    rom[0x7ffd] = 0x80;
    Pair pair(rom);
    auto rt = built(*pair.compiled, "");
    ASSERT_TRUE(rt->map.decoded.count(Key{0x215, 3}));
    pair.install(rt.get());
    pair.frames(2, "before");
    EXPECT_EQ(pair.compiled->snes->wram[0x10], 0x55);
    pair.plain->trial_begin(3, true, false);
    pair.compiled->trial_begin(3, true, false);
    pair.frames(3, "patched", true);
    EXPECT_EQ(pair.compiled->snes->wram[0x10], 0x83);
    EXPECT_EQ(pair.compiled->snes->runtime, rt.get());  // still installed
    pair.plain->trial_end();
    pair.compiled->trial_end();
    pair.frames(2, "after");
    EXPECT_EQ(pair.compiled->snes->wram[0x10], 0x55);
    pair.install(nullptr);
}

}  // namespace
}  // namespace korvane::snes
