// The board with compiled Z80 code against the board on its interpreters:
// equal save states and sync hashes after every frame, also across rebuilds
// swapped in between frames, a build on a second thread and a Time Trial.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compute_romset.h"
#include "identity_figures.h"
#include "recomp/runtime.h"
#include "recomp/tcc.h"

namespace korvane::leland::test {
namespace {

recomp::Compiler& compiler() {
    static recomp::Compiler* c = [] {
        auto* made = new recomp::Compiler;  // kept to the end: modules may live as long
        made->load("");
        return made;
    }();
    return *c;
}

struct Runtimes {
    std::unique_ptr<recomp::Runtime> master, slave;
};

Runtimes build(const KorvaneMachine& m, const std::string& master_text = "", const std::string& slave_text = "") {
    Runtimes r{std::make_unique<recomp::Runtime>(m.code_layout(0)), std::make_unique<recomp::Runtime>(m.code_layout(1))};
    std::string error;
    EXPECT_TRUE(r.master->build(compiler(), master_text, &error)) << error;
    EXPECT_TRUE(r.slave->build(compiler(), slave_text, &error)) << error;
    return r;
}

void install(KorvaneMachine& m, const Runtimes& r) {
    m.master_runtime = r.master.get();
    m.slave_runtime = r.slave.get();
}

MachineInputs frame_inputs(int frame) {
    MachineInputs in;
    in.players[0].steer = 0.75f;
    in.players[0].gas = static_cast<uint8_t>(frame * 3);
    in.players[1].nitro = frame % 7 == 0;
    in.coin[0] = frame % 50 == 10;
    return in;
}

// One board on runtimes, one on its interpreters, run frame by frame.
struct Pair {
    std::unique_ptr<KorvaneMachine> compiled, interpreted;
    int frame = 0;

    explicit Pair(const Romset& rs)
        : compiled(std::make_unique<KorvaneMachine>(rs)), interpreted(std::make_unique<KorvaneMachine>(rs)) {}

    ::testing::AssertionResult step() {
        const MachineInputs in = frame_inputs(frame++);
        compiled->run_frame(in);
        interpreted->run_frame(in);
        std::vector<uint8_t> a, b;
        compiled->save_state(a);
        interpreted->save_state(b);
        if (compiled->sync_hash() != interpreted->sync_hash())
            return ::testing::AssertionFailure() << "sync hash differs after frame " << frame;
        if (a != b) return ::testing::AssertionFailure() << "state differs after frame " << frame;
        return ::testing::AssertionSuccess();
    }
};

TEST(BoardRecomp, CompiledFramesEqualInterpretedFrames) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    for (const Romset& rs : {busy_romset(), compute_romset(), shared_vram_romset()}) {
        Pair p(rs);
        Runtimes r = build(*p.compiled);
        EXPECT_GT(r.master->code_map().instruction_count(), 20u);
        EXPECT_GT(r.slave->code_map().instruction_count(), 5u);
        install(*p.compiled, r);
        for (int f = 0; f < 40; ++f) ASSERT_TRUE(p.step());

        // Rebuilds from what was learned, swapped in between frames.
        for (int round = 0; round < 2; ++round) {
            Runtimes next = build(*p.compiled, r.master->entries_text(), r.slave->entries_text());
            install(*p.compiled, next);
            r = std::move(next);
            for (int f = 0; f < 20; ++f) ASSERT_TRUE(p.step());
        }
        p.compiled->master_runtime = p.compiled->slave_runtime = nullptr;
    }
}

TEST(BoardRecomp, ABuildOnAWorkerWhileFramesRun) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    Pair p(compute_romset());
    Runtimes r = build(*p.compiled);
    install(*p.compiled, r);
    for (int f = 0; f < 5; ++f) ASSERT_TRUE(p.step());

    Runtimes pending{std::make_unique<recomp::Runtime>(p.compiled->code_layout(0)),
                     std::make_unique<recomp::Runtime>(p.compiled->code_layout(1))};
    const std::string master_text = r.master->entries_text(), slave_text = r.slave->entries_text();
    std::string error;
    bool ok = false;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ok = pending.master->build(compiler(), master_text, &error) &&
             pending.slave->build(compiler(), slave_text, &error);
        done.exchange(true);
    });
    int during = 0;
    while (!done.load()) {
        ASSERT_TRUE(p.step());
        ++during;
    }
    worker.join();
    ASSERT_TRUE(ok) << error;
    install(*p.compiled, pending);
    for (int f = 0; f < 10; ++f) ASSERT_TRUE(p.step());
    p.compiled->master_runtime = p.compiled->slave_runtime = nullptr;
    EXPECT_GE(during, 0);
}

// Compiled code holds the first-race byte as an operand; while it is patched
// the master runs on its interpreter, so the patched value shows.
TEST(BoardRecomp, ATimeTrialPatchIsSeenWithRuntimesInstalled) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    Pair p(compute_romset());
    Runtimes r = build(*p.compiled);
    install(*p.compiled, r);
    for (int f = 0; f < 5; ++f) ASSERT_TRUE(p.step());
    EXPECT_EQ(p.compiled->master_ram[0x010], 0x23);
    EXPECT_FALSE(p.compiled->rom_patched());

    for (KorvaneMachine* m : {p.compiled.get(), p.interpreted.get()}) {
        ASSERT_TRUE(m->begin_trial(5));
        m->reset();
    }
    EXPECT_TRUE(p.compiled->rom_patched());
    for (int f = 0; f < 10; ++f) ASSERT_TRUE(p.step());
    EXPECT_EQ(p.compiled->master_ram[0x010], 5);

    for (KorvaneMachine* m : {p.compiled.get(), p.interpreted.get()}) {
        m->end_trial();
        m->reset();
    }
    EXPECT_FALSE(p.compiled->rom_patched());
    for (int f = 0; f < 10; ++f) ASSERT_TRUE(p.step());
    EXPECT_EQ(p.compiled->master_ram[0x010], 0x23);
    ASSERT_TRUE(p.compiled->set_first_race(-1));  // writes the unpatched value back
    EXPECT_FALSE(p.compiled->rom_patched());
    p.compiled->master_runtime = p.compiled->slave_runtime = nullptr;
}


// The figures recorded before the speed work, reached on compiled code; the
// second run rebuilds from what the first one learned, as the player does.
TEST(BoardRecomp, CompiledRunsKeepTheRecordedFigures) {
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    struct Row {
        Romset romset;
        RunFigures expected;
    };
    const Row rows[] = {{busy_romset(), kBusyFigures}, {compute_romset(), kComputeFigures}};
    for (const Row& row : rows) {
        KorvaneMachine m(row.romset);
        Runtimes r = build(m);
        install(m, r);
        EXPECT_EQ(run_figures(m, kIdentityFrames), row.expected);
        KorvaneMachine again(row.romset);
        Runtimes learned = build(again, r.master->entries_text(), r.slave->entries_text());
        install(again, learned);
        EXPECT_EQ(run_figures(again, kIdentityFrames), row.expected);
        m.master_runtime = m.slave_runtime = again.master_runtime = again.slave_runtime = nullptr;
    }
}

}  // namespace
}  // namespace korvane::leland::test
