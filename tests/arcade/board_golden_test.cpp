// Whole-board figures held from a known-good build: every frame's picture and
// palette, every sound sample and the save state after every tenth frame, on
// three sound programs (a DAC loop, 8254-paced DMA, and timer interrupts over
// string moves), on a picture scrolled and re-banked while it is drawn, and
// on two Z80s sharing video RAM. Any change to the board's speed must keep
// them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "arcade/leland_sound.h"
#include "board_fixture.h"
#include "cpu/i186.h"
#include "machine/fnv.h"
#include "tests/arcade/sound_rom.h"

namespace korvane::leland::test {
namespace {

// Timer 0 interrupts about every 1,200 clocks and its handler steps DAC 1;
// between them the main loop runs REP MOVSB and memory arithmetic.
std::vector<uint8_t> timer_sound() {
    SoundRom r;
    r.org(0xFFFF0).put({0xEA, 0x00, 0x01, 0x00, 0xF0});  // jmp far F000:0100
    r.org(0xF0100).put({
        0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x40, 0x8E, 0xD8, 0x8E, 0xC0,  // cli; ss=ds=es=0; sp
        0xC7, 0x06, 0x20, 0x00, 0x80, 0x01,        // timer 0 vector (type 8): F000:0180
        0xC7, 0x06, 0x22, 0x00, 0x00, 0xF0,
        0xBA, 0x02, 0x00, 0xB8, 0x80, 0x80, 0xEF,  // DAC 1 value and volume 0x80
        0xBA, 0x52, 0xFF, 0xB8, 0x2C, 0x01, 0xEF,  // timer 0 max A 300
        0xBA, 0x56, 0xFF, 0xB8, 0x01, 0xE0, 0xEF,  // EN, INH, INT, continuous
        0xBA, 0x32, 0xFF, 0x31, 0xC0, 0xEF,        // timer interrupts unmasked
        0xFB,                                      // sti
        // main: si, di, cx; cld; rep movsb; inc word [0x300]; add ax,[0x300]; jmp main
        0xBE, 0x00, 0x01, 0xBF, 0x00, 0x02, 0xB9, 0x40, 0x00, 0xFC, 0xF3, 0xA4,
        0xFF, 0x06, 0x00, 0x03, 0x03, 0x06, 0x00, 0x03, 0xEB, 0xEA,
    });
    r.org(0xF0180).put({
        0x50, 0x52,                                // push ax; push dx
        0xFE, 0x06, 0x10, 0x03, 0xA0, 0x10, 0x03,  // inc byte [0x310]; mov al,[0x310]
        0xBA, 0x02, 0x00, 0xEE,                    // DAC 1 value
        0xBA, 0x22, 0xFF, 0xB8, 0x00, 0x80, 0xEF,  // non-specific EOI
        0x5A, 0x58, 0xCF,                          // pop dx; pop ax; iret
    });
    return r.bytes;
}

// The busy board with tiles and a tile map of every value, whose master
// moves both scroll registers and the graphics bank while lines are drawn.
Romset scrolling_romset() {
    Romset rs = busy_romset();
    auto& gfx = rs.region(Region::BgGfx);
    for (size_t i = 0; i < gfx.size(); ++i) gfx[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
    auto& map = rs.region(Region::BgProm);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i * 11 ^ (i >> 8));
    Asm a;
    a.origin = 0x100;
    a.ld_sp(0xF000).out_n(0xF0, 0x00).out_n(0xF0, 0x80).vaddr(0x0000);
    a.out_n(0x8A, 0x07).out_n(0x8B, 0x40);  // AY port A is an output
    const uint16_t loop = a.here();
    a.ld(0xE000).raw({0xC6, 0x03}).st(0xE000);              // LD A,(E000); ADD A,3; LD (E000),A
    a.out(0x8C).out(0x8E).raw({0x0F}).out(0x8D).out(0x8F);  // scroll x and y, low; RRCA; high
    a.raw({0x07, 0x47}).out(0x0B).raw({0x78}).out(0x0B);    // RLCA; LD B,A; video RAM twice
    a.out_n(0x8A, 0x0E).raw({0x78, 0xE6, 0x3C}).out(0x8B);  // AY R14 = B & 3C: graphics bank
    a.jp(loop);
    put(rs.region(Region::Master), 0x100, a.b);
    return rs;
}

Romset dma_romset() {
    Romset rs = busy_romset();
    rs.region(Region::AudioCpu) = stream_program(true).bytes;
    return rs;
}

Romset timer_romset() {
    Romset rs = busy_romset();
    rs.region(Region::AudioCpu) = timer_sound();
    return rs;
}

struct Figures {
    uint64_t pictures;
    uint64_t sound;
    uint64_t states;
    size_t samples;
};

struct Row {
    const char* name;
    Romset (*romset)();
    // Whether the programs did what they are there for.
    bool (*engaged)(const KorvaneMachine& m);
    Figures want;
};

Figures run_row(const Row& row) {
    KorvaneMachine m(row.romset());
    Figures got{kFnv64Start, kFnv64Start, kFnv64Start, 0};
    std::vector<float> audio;
    std::vector<uint8_t> state;
    for (int f = 0; f < 120; ++f) {
        MachineInputs in;
        in.players[0].steer = static_cast<float>(f % 23 - 11) * 0.7f;
        in.players[0].gas = static_cast<uint8_t>(f * 9);
        in.players[1].nitro = f % 7 == 0;
        in.coin[0] = f == 50;
        m.run_frame(in);
        const FrameBuffer& fb = m.frame();
        got.pictures = fnv1a64(fb.pixels.data(), fb.pixels.size() * sizeof fb.pixels[0], got.pictures);
        got.pictures = fnv1a64(fb.palette.data(), fb.palette.size() * sizeof fb.palette[0], got.pictures);
        audio.clear();
        m.drain_audio(audio);
        got.sound = fnv1a64(audio.data(), audio.size() * sizeof(float), got.sound);
        got.samples += audio.size();
        if (f % 10 == 9) {
            EXPECT_TRUE(m.save_state(state));
            got.states = fnv1a64(state.data(), state.size(), got.states);
        }
    }
    EXPECT_TRUE(row.engaged(m));
    return got;
}

const LelandSoundBoard& sound(const KorvaneMachine& m) {
    return static_cast<const LelandSoundBoard&>(*m.sound_board);
}
bool dac_loop_ran(const KorvaneMachine& m) {
    const LelandSoundBoard& b = sound(m);
    return b.cpu->regs[i186::kAX] != 0 && b.dac_value[0] != 0;
}
bool dma_ran(const KorvaneMachine& m) {
    const LelandSoundBoard& b = sound(m);
    return b.cpu->dma[0].count < 0xF000 && b.cpu->dma[1].count < 0xF000 && b.cpu->regs[i186::kCX] != 0;
}
bool timer_ran(const KorvaneMachine& m) {
    const LelandSoundBoard& b = sound(m);
    const uint16_t loops = static_cast<uint16_t>(b.ram[0x300] | b.ram[0x301] << 8);
    return loops > 1000 && b.ram[0x310] != 0 && b.dac_value[1] == b.ram[0x310];
}
bool shared_vram(const KorvaneMachine& m) {
    const bool slave_wrote = std::any_of(m.video_ram.begin() + 0x2000, m.video_ram.begin() + 0x2040,
                                         [](uint8_t v) { return (v & 0x0F) != 0 && (v & 0xF0) != 0; });
    return slave_wrote && m.master_ram[0x21] != 0 && m.master_ram[0x22] != 0 && m.slave_ram[0] != 0 &&
           dac_loop_ran(m);
}
bool scrolled(const KorvaneMachine& m) {
    auto varies = [](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](auto v) { return v != lines[0]; });
    };
    return varies(m.line_scroll_x) && varies(m.line_scroll_y) && varies(m.line_bank) && dac_loop_ran(m);
}

const Row kRows[] = {
    {"scrolling", scrolling_romset, scrolled, {0x36375e6f1b0ea754ull, 0x1a93a0a3f85aff59ull, 0xa1517ea09ff9b44cull, 87331}},
    {"dac loop", busy_romset, dac_loop_ran, {0x51211eec961fee3eull, 0x8613d21e58ae37f4ull, 0x047f042fd26fbb3cull, 87331}},
    {"dma", dma_romset, dma_ran, {0x51211eec961fee3eull, 0x919518262473aaadull, 0xbda9ffffe8431209ull, 87331}},
    {"timer", timer_romset, timer_ran, {0x51211eec961fee3eull, 0x00bab3ac1a87d171ull, 0x3443be35a70cd779ull, 87331}},
    {"shared video RAM", shared_vram_romset, shared_vram, {0xe3c544a71b7d106bull, 0xd134eaff9db094d7ull, 0x63371d592eb088a3ull, 87331}},
};

TEST(BoardGolden, PicturesSoundAndStatesStayAsRecorded) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const Figures got = run_row(row);
        EXPECT_EQ(got.pictures, row.want.pictures);
        EXPECT_EQ(got.sound, row.want.sound);
        EXPECT_EQ(got.states, row.want.states);
        EXPECT_EQ(got.samples, row.want.samples);
        if (got.pictures != row.want.pictures || got.sound != row.want.sound || got.states != row.want.states)
            std::printf("{\"%s\", ..., {0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull, %zu}},\n",
                    row.name, got.pictures, got.sound, got.states, got.samples);
    }
}

}  // namespace
}  // namespace korvane::leland::test
