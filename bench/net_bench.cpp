// Online play's per-frame cost on the arcade board and on the SNES machine:
// a bare frame, a plain step (snapshot, frame, hash, inputs sent) and the
// worst step (lead 10, the oldest frame wrong: one load, ten frames again,
// one new frame). The board folds its input ports into game RAM, the SNES
// cartridge its joypads into work RAM.
#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/net/board_rig.h"
#include "tests/net/net_fixture.h"
#ifdef KORVANE_SNES_ROMS
#include "tests/net/snes_rig.h"
#endif

namespace korvane::net {
namespace {

class NullLink final : public Link {
public:
    bool send(const std::vector<uint8_t>&) override { return true; }
    bool receive(std::vector<uint8_t>&) override { return false; }
    bool receive_from(std::vector<uint8_t>&, Sender&) override { return false; }
    bool send_to(const Sender&, const std::vector<uint8_t>&) override { return true; }
    void adopt(const Sender&) override {}
};

SeatInput turn(uint32_t f) {
    SeatInput in;
    in.wheel = static_cast<float>(static_cast<int>(f % 13) - 6);
    in.pedal = static_cast<uint8_t>(f * 7);
    in.nitro = f % 5 == 0;
    return in;
}

using MakeMachine = std::unique_ptr<Machine> (*)();

std::unique_ptr<Machine> board_machine() { return leland::test::make_board(test::input_fold_romset()); }
#ifdef KORVANE_SNES_ROMS
std::unique_ptr<Machine> snes_machine() { return test::make_snes_pads(); }
#endif

struct Rig {
    explicit Rig(MakeMachine make) : machine(make()), session(*machine, link, true, 1, 0) {
        SessionProbe(session).start_running();
    }
    void remote(uint32_t first, const std::vector<SeatInput>& in) {
        SessionProbe(session).handle(test::inputs_datagram(session.current(), 0, 0, kNoFrame, 0, first, in), now);
    }
    std::unique_ptr<Machine> machine;
    NullLink link;
    Session session;
    uint64_t now = test::kStart;
    std::vector<float> audio;
};

void BM_BareRunFrame(benchmark::State& state, MakeMachine make) {
    auto machine = make();
    MachineInputs in{};
    uint32_t f = 0;
    std::vector<float> audio;
    for (auto _ : state) {
        in.players[0].steer = turn(f++).wheel;
        machine->run_frame(in);
        audio.clear();
        machine->drain_audio(audio);
    }
}
void BM_PlainStep(benchmark::State& state, MakeMachine make) {
    Rig r(make);
    for (auto _ : state) {
        r.remote(r.session.current(), {turn(r.session.current())});
        if (!r.session.step(turn(r.session.current() + 1), r.now += 16 * test::kMs)) state.SkipWithError("no frame");
        r.audio.clear();
        r.session.take_audio(r.audio);
    }
}
void BM_WorstStep(benchmark::State& state, MakeMachine make) {
    Rig r(make);
    for (auto _ : state) {
        // Ten frames on a prediction, then the peer's inputs for them with
        // the oldest one different.
        const uint32_t from = r.session.current();
        for (int k = 0; k < 10; ++k) r.session.step(turn(r.session.current()), r.now += 16 * test::kMs);
        std::vector<SeatInput> real;
        for (uint32_t f = from; f < from + 10; ++f) real.push_back(r.session.input_used(f, 1));
        real[0].wheel += 1.0f;
        r.remote(from, real);

        const uint64_t rerun = r.session.counters().frames_rerun;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ran = r.session.step(turn(r.session.current()), r.now += 16 * test::kMs);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (!ran || r.session.counters().frames_rerun - rerun != 10) state.SkipWithError("not the worst step");
        // The last frame's remote input, as predicted.
        r.remote(r.session.current() - 1, {r.session.input_used(r.session.current() - 1, 1)});
        r.audio.clear();
        r.session.take_audio(r.audio);
    }
}
BENCHMARK_CAPTURE(BM_BareRunFrame, board, board_machine)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainStep, board, board_machine)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorstStep, board, board_machine)->UseManualTime()->Unit(benchmark::kMillisecond);
#ifdef KORVANE_SNES_ROMS
BENCHMARK_CAPTURE(BM_BareRunFrame, snes, snes_machine)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainStep, snes, snes_machine)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorstStep, snes, snes_machine)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace korvane::net
