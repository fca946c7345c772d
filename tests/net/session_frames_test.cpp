// Input exchange, prediction, rollback, time sync and the hash check of a
// running session, fed with hand-built inputs datagrams.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/net/net_fixture.h"

namespace korvane::net::test {
namespace {

const Address kGuest = addr(0x0A000002, 51000);

SeatInput wheel(float w, bool coin = false) {
    SeatInput in;
    in.wheel = w;
    in.pedal = 100;
    in.coin = coin;
    return in;
}

struct Running {
    explicit Running(int delay, bool host = true) : session(machine, link, host, 1, delay) {
        probe.start_running();
    }
    // The peer's inputs from frame first on, with a plausible header.
    void remote(uint32_t first, const std::vector<SeatInput>& inputs, uint32_t hash_frame = kNoFrame,
                uint64_t hash = 0) {
        probe.handle(inputs_datagram(session.current(), 0, 0, hash_frame, hash, first, inputs), now);
    }
    bool step(const SeatInput& in = SeatInput{}) { return session.step(in, now += 16 * kMs); }
    std::vector<std::vector<uint8_t>> sent_inputs() const { return link.of(Type::inputs); }

    FakeMachine machine{42};
    ScriptLink link{kGuest};
    Session session;
    SessionProbe probe{session};
    uint64_t now = kStart;
};

TEST(SessionFrames, FirstFramesRunOnNeutralInputBelowTheDelay) {
    Running r(3);
    const SeatInput mine = wheel(4.0f);
    for (int f = 0; f < 3; ++f) {
        ASSERT_TRUE(r.step(mine));
        EXPECT_EQ(r.machine.last.players[0].steer, 0.0f) << f;
        EXPECT_EQ(r.machine.last.players[0].gas, 0) << f;
    }
    ASSERT_TRUE(r.step(mine));
    EXPECT_EQ(r.machine.last.players[0].steer, 4.0f);
    const auto first = r.sent_inputs().front();
    ASSERT_EQ(first.size(), 35u + 8u);
    EXPECT_EQ(first[30], 3);  // first carried frame: 3
    EXPECT_EQ(first[34], 1);
}

TEST(SessionFrames, DelayZeroUsesTheInputAtOnceAndPredictsNeutral) {
    Running r(0);
    ASSERT_TRUE(r.step(wheel(-2.5f)));
    EXPECT_EQ(r.machine.last.players[0].steer, -2.5f);
    EXPECT_EQ(r.machine.last.players[1].gas, 0);
    EXPECT_FALSE(r.session.find(0)->present[1]);
}

TEST(SessionFrames, SilentPeerStopsTheLocalSideTenFramesAhead) {
    Running r(2);
    int ran = 0;
    for (int i = 0; i < 30; ++i) ran += r.step() ? 1 : 0;
    EXPECT_EQ(ran, 12);  // next remote frame 2, plus 10
    const size_t sends = r.sent_inputs().size();
    EXPECT_FALSE(r.step());
    EXPECT_EQ(r.sent_inputs().size(), sends + 1);
}

TEST(SessionFrames, PredictionRepeatsTheLastRemoteInputWithoutItsCoin) {
    Running r(0);
    r.remote(0, {wheel(5.0f, true)});
    ASSERT_TRUE(r.step());
    EXPECT_EQ(r.machine.last.coin[1], 1);
    ASSERT_TRUE(r.step());
    EXPECT_EQ(r.machine.last.players[1].steer, 5.0f);
    EXPECT_EQ(r.machine.last.coin[1], 0);
    EXPECT_EQ(r.machine.last.players[1].gas, 100);
}

TEST(SessionFrames, OneWrongPredictionRollsBackOnceSilently) {
    Running r(0);
    for (int f = 0; f < 5; ++f) ASSERT_TRUE(r.step(wheel(static_cast<float>(f))));
    std::vector<float> audio;
    r.session.take_audio(audio);
    EXPECT_EQ(audio.size(), 10u);

    // Frames 0 and 1 as predicted (neutral), 2 and 3 not.
    r.remote(0, {SeatInput{}, SeatInput{}, wheel(7.0f), wheel(8.0f)});
    EXPECT_EQ(r.probe.mispredicted(), 2u);
    EXPECT_EQ(r.session.counters().rollbacks, 0u);
    ASSERT_TRUE(r.step(wheel(5.0f)));
    EXPECT_EQ(r.session.counters().rollbacks, 1u);
    EXPECT_EQ(r.session.counters().frames_rerun, 3u);
    audio.clear();
    r.session.take_audio(audio);
    EXPECT_EQ(audio, (std::vector<float>{5.0f, 5.0f}));

    // The machine now stands where a straight run of the right inputs ends.
    FakeMachine replay(42);
    const SeatInput remote[] = {SeatInput{}, SeatInput{}, wheel(7.0f), wheel(8.0f), wheel(8.0f), wheel(8.0f)};
    for (int f = 0; f < 6; ++f) {
        MachineInputs in{};
        in.players[0].steer = static_cast<float>(f);
        in.players[0].gas = 100;
        in.players[1].steer = remote[f].wheel;
        in.players[1].gas = remote[f].pedal;
        replay.run_frame(in);
    }
    EXPECT_EQ(r.machine.sync_hash(), replay.sync_hash());

    // The same inputs again, or ones equal to the prediction: no rollback.
    r.remote(0, {SeatInput{}, SeatInput{}, wheel(7.0f), wheel(8.0f)});
    r.remote(4, {wheel(8.0f)});
    ASSERT_TRUE(r.step());
    EXPECT_EQ(r.session.counters().rollbacks, 1u);
}

TEST(SessionFrames, GapsAndFarFramesChangeNoInput) {
    Running r(0);
    r.remote(3, {wheel(1.0f)});
    EXPECT_EQ(r.probe.next_remote(), 0u);
    EXPECT_EQ(r.session.find(3), nullptr);
    r.remote(64, {wheel(1.0f)});
    r.probe.next_remote() = 64;  // as if 0..63 were held
    r.remote(64, {wheel(1.0f)});
    EXPECT_EQ(r.probe.next_remote(), 64u);  // frame 64 is not below current + 64
}

TEST(SessionFrames, MachineThatCannotGoBackEndsAtTheFirstMisprediction) {
    for (auto mode : {FakeMachine::Mode::save_fails, FakeMachine::Mode::load_refuses}) {
        Running r(0);
        r.machine.mode = mode;
        for (int f = 0; f < 4; ++f) ASSERT_TRUE(r.step());
        r.remote(0, {SeatInput{}, wheel(3.0f)});
        EXPECT_FALSE(r.step());
        EXPECT_EQ(r.session.state(), SessionState::out_of_sync);
        EXPECT_EQ(r.session.message(), "couldn't go back to frame 1");
    }
}

TEST(SessionFrames, FailedSaveLeavesNoOldStateUnderANewFrame) {
    Running r(0);
    for (int f = 0; f < 13; ++f) {
        ASSERT_TRUE(r.step());
        r.remote(static_cast<uint32_t>(f), {SeatInput{}});
    }
    r.machine.mode = FakeMachine::Mode::save_fails;  // frame 13's save fails; 1's bytes are still there
    ASSERT_TRUE(r.step());
    ASSERT_TRUE(r.step());
    r.machine.mode = FakeMachine::Mode::normal;
    r.remote(13, {wheel(2.0f)});
    EXPECT_FALSE(r.step());
    EXPECT_EQ(r.session.message(), "couldn't go back to frame 13");
}

TEST(SessionFrames, HashesAreComparedEvery60FramesOnly) {
    Running r(0);
    std::vector<uint64_t> hashes;
    for (uint32_t f = 0; f < 130; ++f) {
        r.remote(f, {wheel(1.0f)});
        ASSERT_TRUE(r.step());
        hashes.push_back(r.machine.sync_hash());
    }
    EXPECT_EQ(r.probe.check_frame(), 120u);
    EXPECT_EQ(r.probe.local_hashes().size(), 2u);  // 60 and 120, waiting for the peer
    r.remote(130, {}, 60, hashes[60]);
    EXPECT_EQ(r.session.counters().hash_matches, 1u);
    r.remote(130, {}, 60, hashes[60] ^ 1);  // a repeat is compared once
    EXPECT_EQ(r.session.state(), SessionState::running);
    r.remote(130, {}, 120, hashes[120] ^ 1);
    EXPECT_EQ(r.session.state(), SessionState::out_of_sync);
    EXPECT_EQ(r.session.message(), "the two games differ from frame 120");
}

TEST(SessionFrames, AdvantageMakesTheSideAheadWaitOnceIn20Frames) {
    Running r(0);
    for (uint32_t f = 0; f < 40; ++f) r.remote(f, {SeatInput{}});
    for (int f = 0; f < 25; ++f) ASSERT_TRUE(r.step());
    r.probe.advantage() = 5.0f;
    EXPECT_FALSE(r.step());
    EXPECT_EQ(r.session.counters().waits, 1u);
    EXPECT_FLOAT_EQ(r.probe.advantage(), 3.0f);
    for (int f = 0; f < 20; ++f) EXPECT_TRUE(r.step()) << f;
    EXPECT_FALSE(r.step());
    EXPECT_EQ(r.session.counters().waits, 2u);
}

TEST(SessionFrames, InputsOutsideTheMachinesRangeAreMappedOnBothPaths) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float wheel;
        int8_t dir;
        float want_wheel;
        int8_t want_dir;
    };
    const Row rows[] = {{nan, -128, 0.0f, -1}, {inf, 127, 31.0f, 1}, {-inf, 2, -31.0f, 1},
                        {-40.0f, -2, -31.0f, -1}, {-0.0f, -1, -0.0f, -1}, {30.9f, 0, 30.9f, 0}};
    for (const Row& row : rows) {
        Running r(0);
        SeatInput in = wheel(row.wheel);
        in.steer = in.vertical = row.dir;
        r.remote(0, {in});
        ASSERT_TRUE(r.step(in));
        for (int seat = 0; seat < 2; ++seat) {
            const PlayerInput& p = r.machine.last.players[seat];
            EXPECT_EQ(std::bit_cast<uint32_t>(p.steer), std::bit_cast<uint32_t>(row.want_wheel)) << seat;
            EXPECT_EQ(p.x, row.want_dir);
            EXPECT_EQ(p.y, row.want_dir);
        }
        // What goes to the peer is the mapped input too.
        const auto sent = r.sent_inputs().back();
        ASSERT_EQ(sent.size(), 43u);
        uint32_t bits;
        std::memcpy(&bits, sent.data() + 35, 4);
        EXPECT_EQ(bits, std::bit_cast<uint32_t>(row.want_wheel));
    }
}

TEST(SessionFrames, BogusFrameFieldsDropTheWholeDatagram) {
    Running r(0);
    for (int f = 0; f < 5; ++f) ASSERT_TRUE(r.step());
    struct Row {
        uint32_t frame, newest, hash_frame;
        int count;
    };
    const Row rows[] = {
        {0xFFFFFFF0, 0, kNoFrame, 1},  // far ahead: would stop time sync for good
        {5 + 65, 0, kNoFrame, 1},      // over 64 ahead
        {5, 6, kNoFrame, 1},           // the peer heard of a frame not yet sent
        {5, 0, 61, 1},                 // hash of a frame never checked
        {5, 0, kNoFrame, 65},          // more inputs than a datagram carries
    };
    for (const Row& row : rows) {
        r.probe.handle(inputs_datagram(row.frame, row.newest, 0, row.hash_frame, 0, 0, {wheel(3.0f)}, row.count),
                       r.now);
        EXPECT_EQ(r.probe.next_remote(), 0u);
        EXPECT_EQ(r.probe.newest_remote(), 0u);
        EXPECT_FALSE(r.probe.got_inputs());
    }
    // Time sync keeps working with honest frames.
    r.probe.handle(inputs_datagram(2, 5, 0, kNoFrame, 0, 0, {}), r.now);
    EXPECT_EQ(r.probe.newest_remote(), 2u);
    EXPECT_FLOAT_EQ(r.probe.advantage(), 0.05f * 6.0f);
    // Truncated: the carried inputs end the processing, the header still counts.
    auto cut = inputs_datagram(3, 5, 0, kNoFrame, 0, 0, {wheel(1.0f), wheel(2.0f)});
    cut.resize(cut.size() - 3);
    r.probe.handle(cut, r.now);
    EXPECT_EQ(r.probe.next_remote(), 1u);
    EXPECT_EQ(r.probe.newest_remote(), 3u);
}

TEST(SessionFrames, SendWindowStartsAtThePeersAck) {
    Running r(2);
    for (int f = 0; f < 10; ++f) ASSERT_TRUE(r.step(wheel(static_cast<float>(f))));
    auto last = r.sent_inputs().back();
    EXPECT_EQ(last[30], 2);
    EXPECT_EQ(last[34], 10);
    r.probe.handle(inputs_datagram(0, 0, 7, kNoFrame, 0, 2, {}), r.now);
    EXPECT_EQ(r.probe.peer_ack(), 7u);
    r.probe.send_inputs(r.now);
    last = r.sent_inputs().back();
    EXPECT_EQ(last[30], 7);
    EXPECT_EQ(last[34], 5);
    // An ack beyond what was ever sent is held to current + delay + 1.
    r.probe.handle(inputs_datagram(0, 0, 1000, kNoFrame, 0, 2, {}), r.now);
    EXPECT_EQ(r.probe.peer_ack(), 13u);
    // A damaged ack lasts only until the next one: held as the highest, it
    // would keep frames 7 to 11 from the peer for good.
    r.probe.handle(inputs_datagram(0, 0, 7, kNoFrame, 0, 2, {}), r.now);
    r.probe.send_inputs(r.now);
    EXPECT_EQ(r.sent_inputs().back()[30], 7);
}

}  // namespace
}  // namespace korvane::net::test
