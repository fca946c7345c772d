// What a run of rewinds restores on both machines: the pictures shown and the
// states loaded, held as figures recorded before the capture moved off the
// main thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "machine/fnv.h"
#include "snes/snes_machine.h"
#include "tests/app/app_fixture.h"
#include "tests/app/app_probe.h"
#include "tests/arcade/board_fixture.h"

namespace korvane {
namespace {

using testing::TempDir;
using testing::rev4_report;

struct RewindFigures {
    uint64_t pictures = kFnv64Start;
    uint64_t states = kFnv64Start;
    int64_t last_frame = 0;  // the machine's frame number at the end
    size_t left = 0;         // entries still held
    friend bool operator==(const RewindFigures&, const RewindFigures&) = default;
};

std::ostream& operator<<(std::ostream& os, const RewindFigures& f) {
    char text[128];
    std::snprintf(text, sizeof text, "{0x%016llxull, 0x%016llxull, %lld, %zu}",
                  static_cast<unsigned long long>(f.pictures), static_cast<unsigned long long>(f.states),
                  static_cast<long long>(f.last_frame), f.left);
    return os << text;
}

// Plays and rewinds in turn, as passes of the main loop would: play passes
// capture every even frame, rewind passes pop one state per due frame (past
// the oldest too, where the machine stays as it is). After each rewind pass
// the shown picture and the machine's state go into the figures.
RewindFigures play_and_rewind(App& app) {
    struct Pass {
        int play, rewind;  // frames of each kind in the pass
    };
    const Pass passes[] = {{4, 0}, {4, 0}, {3, 0}, {4, 0}, {0, 3}, {0, 1}, {4, 0}, {1, 0},
                           {0, 2}, {0, 4}, {4, 0}, {4, 0}, {0, 3}, {0, 4}, {0, 4}, {2, 0}};
    AppProbe(app).settings().rewind = true;
    RewindFigures f;
    std::vector<uint8_t> state;
    for (int round = 0; round < 2; ++round) {
        for (const Pass& p : passes) {
            if (p.play) AppProbe(app).step_play(p.play);
            if (!p.rewind) continue;
            AppProbe(app).step_rewind(p.rewind);
            Machine& m = *AppProbe(app).content().machine;
            const FrameBuffer& fb = m.frame();
            f.pictures = fnv1a64(fb.pixels.data(), fb.pixels.size() * sizeof fb.pixels[0], f.pictures);
            f.pictures = fnv1a64(fb.palette.data(), fb.palette.size() * sizeof fb.palette[0], f.pictures);
            state.clear();
            EXPECT_TRUE(m.save_state(state));
            f.states = fnv1a64(state.data(), state.size(), f.states);
        }
    }
    f.last_frame = AppProbe(app).content().machine->frame_number();
    std::vector<uint8_t> out;
    while (AppProbe(app).sched().rewind.pop(out)) ++f.left;
    return f;
}

// The busy board with its interrupt count also written to the first colour,
// so that every frame shows a picture of its own.
leland::Romset changing_romset() {
    leland::Romset rs = leland::test::busy_romset();
    // PUSH AF; LD A,(E001); INC A; LD (E001),A; PUSH AF; palette in view (OUT 89 = 0F);
    // POP AF; LD (F000),A; palette out of view (OUT 89 = 0D); POP AF; EI; RETI
    leland::test::put(rs.region(leland::Region::Master), 0x38,
                      {0xF5, 0x3A, 0x01, 0xE0, 0x3C, 0x32, 0x01, 0xE0, 0xF5, 0x3E, 0x0F, 0xD3, 0x89, 0xF1,
                       0x32, 0x00, 0xF0, 0x3E, 0x0D, 0xD3, 0x89, 0xF1, 0xFB, 0xED, 0x4D});
    return rs;
}

TEST(AppRewind, ArcadeRewindsRestoreTheRecordedStatesAndPictures) {
    TempDir dir;
    App app;
    app.set_data_dir(dir.path());
    ASSERT_TRUE(app.adopt_romset(changing_romset(), rev4_report()));
    EXPECT_EQ(play_and_rewind(app), (RewindFigures{0x5e76265c0c65ade9ull, 0xfc30611b0d108647ull, 10, 1}));
}

TEST(AppRewind, SnesRewindsRestoreTheRecordedStatesAndPictures) {
    snes::Cartridge cart;
    std::ifstream in(std::string(KORVANE_SNES_ROMS) + "/scene.sfc", std::ios::binary);
    cart.rom.assign(std::istreambuf_iterator<char>(in), {});
    if (cart.rom.empty()) GTEST_SKIP() << "scene.sfc is not built";
    cart.title = "KORVANE STAND-IN";
    cart.status = 1;
    cart.sha1 = "0123456789abcdef0123456789abcdef01234567";
    TempDir dir;
    App app;
    app.set_data_dir(dir.path());
    ASSERT_TRUE(app.adopt_cart(std::move(cart)));
    EXPECT_EQ(play_and_rewind(app), (RewindFigures{0x0e1e1f533ce14383ull, 0x82160d84f972b44eull, 10, 1}));
}

}  // namespace
}  // namespace korvane
