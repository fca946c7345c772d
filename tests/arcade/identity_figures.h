// Figures of a board run held by tests across speed work on the processor
// loops and the recompiler: one hash over every frame's picture and palette,
// one over the sound, one over the save state after each frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "arcade/korvane_machine.h"
#include "machine/fnv.h"

namespace korvane::leland::test {

struct RunFigures {
    uint64_t pictures = kFnv64Start;
    uint64_t sound = kFnv64Start;
    uint64_t states = kFnv64Start;
    uint64_t state_bytes = 0;
    friend bool operator==(const RunFigures&, const RunFigures&) = default;
};

// Inputs that steer, press nitro, pump the gas and drop a coin now and then.
inline MachineInputs identity_inputs(int frame) {
    MachineInputs in;
    in.players[0].steer = 0.75f - static_cast<float>(frame % 9) * 0.25f;
    in.players[0].gas = static_cast<uint8_t>(frame * 5);
    in.players[1].nitro = frame % 7 == 0;
    in.coin[0] = frame % 40 == 10;
    return in;
}

inline RunFigures run_figures(KorvaneMachine& m, int frames) {
    RunFigures f;
    std::vector<float> samples;
    std::vector<uint8_t> state;
    for (int n = 0; n < frames; ++n) {
        m.run_frame(identity_inputs(n));
        const FrameBuffer& fb = m.frame();
        f.pictures = fnv1a64(fb.pixels.data(), fb.pixels.size() * sizeof fb.pixels[0], f.pictures);
        f.pictures = fnv1a64(fb.palette.data(), fb.palette.size() * sizeof fb.palette[0], f.pictures);
        samples.clear();
        m.drain_audio(samples);
        f.sound = fnv1a64(samples.data(), samples.size() * sizeof(float), f.sound);
        m.save_state(state);
        f.states = fnv1a64(state.data(), state.size(), f.states);
        f.state_bytes += state.size();
    }
    return f;
}

// Recorded from the processor loops and recompiler before their speed work:
// 90 frames of busy_romset and compute_romset with the real sound board.
constexpr int kIdentityFrames = 90;
constexpr RunFigures kBusyFigures{0x016ce986bfc2cae9ull, 0x25a32dbcee515b5cull, 0xa66ba3206f382484ull, 24082650};
constexpr RunFigures kComputeFigures{0x389699660853c383ull, 0x1b99e392f394c769ull, 0x778fe9923bf67d48ull, 24082650};
// 90 frames of the player tests' fixture romset, whose sound program writes
// whole words to a DAC, recorded before the word writes took the short path.
constexpr RunFigures kFixtureFigures{0x3f68728c1a9e1e53ull, 0xc29f5d393a9576faull, 0x7738a1378a79b207ull, 24082650};

inline std::ostream& operator<<(std::ostream& os, const RunFigures& f) {
    char text[128];
    std::snprintf(text, sizeof text, "{0x%016llxull, 0x%016llxull, 0x%016llxull, %llu}",
                  static_cast<unsigned long long>(f.pictures), static_cast<unsigned long long>(f.sound),
                  static_cast<unsigned long long>(f.states), static_cast<unsigned long long>(f.state_bytes));
    return os << text;
}

}  // namespace korvane::leland::test
