// Two sessions over a simulated network: lossy, slow, reordering,
// duplicating and corrupting links on a virtual clock.
#include <gtest/gtest.h>

#include <memory>

#include "tests/net/board_rig.h"
#include "tests/net/net_fixture.h"
#ifdef KORVANE_SNES_ROMS
#include "tests/net/snes_rig.h"
#endif

namespace korvane::net::test {
namespace {

constexpr uint32_t kGame = 77;

struct Confirmed {
    uint64_t hash;
    SeatInput seat[2];
};

// One player: the session, what it has confirmed so far, and its sound.
struct Player {
    Player(Machine& m, Link& l, bool host, int delay) : machine(m), session(m, l, host, kGame, delay) {}

    SeatInput input(std::mt19937& random) {
        SeatInput in;
        if (random() % 8 == 0) wheel = static_cast<float>(static_cast<int>(random() % 63) - 31) / 4.0f;
        in.wheel = wheel;
        in.pedal = static_cast<uint8_t>(random() % 4 == 0 ? random() : 200);
        in.nitro = random() % 16 == 0;
        in.steer = static_cast<int8_t>(static_cast<int>(random() % 3) - 1);
        in.coin = random() % 200 == 0;
        return in;
    }

    // After a frame has run: every frame whose remote input is known is final.
    void collect() {
        const Session& s = session;
        while (true) {
            const uint32_t f = static_cast<uint32_t>(confirmed.size());
            if (f >= s.settled()) break;
            const FrameRecord* r = s.find(f);
            ASSERT_NE(r, nullptr) << f;
            ASSERT_TRUE(r->ran);
            confirmed.push_back({r->hash, {s.input_used(f, 0), s.input_used(f, 1)}});
        }
    }

    Machine& machine;
    Session session;
    std::vector<Confirmed> confirmed;
    std::vector<float> audio;
    uint64_t deepest = 0;
    float wheel = 0;
};

enum class Kind { fake, board, snes };

struct Row {
    const char* name;
    NetParams net;
    int delay;
    Kind machine = Kind::fake;
    // The sync hash of every one of the first frames of the offline replay,
    // hashed in order, as a known-good build gave it.
    uint64_t replay_hashes = 0;
};

struct Outcome {
    bool finished = false;  // both confirmed the frames
    uint64_t virtual_ms = 0;
};

// Runs both sides at 60 frames a second of virtual time until each has
// confirmed `frames` frames, one ends, or the virtual time is up.
Outcome play(Player& host, Player& guest, SimNet& net, uint64_t& clock, size_t frames, uint32_t seed) {
    std::mt19937 random(seed);
    Outcome out;
    const uint64_t start = clock;
    const uint64_t limit = clock + 3600 * kSecond;
    uint64_t next_frame[2] = {clock, clock + 7 * kMs};
    Player* players[2] = {&host, &guest};
    while (clock < limit) {
        for (int p = 0; p < 2; ++p) {
            Player& pl = *players[p];
            pl.session.poll(clock);
            if (pl.session.state() != SessionState::running || clock < next_frame[p]) continue;
            next_frame[p] += 16667 * 1000;
            const uint64_t rerun = pl.session.counters().frames_rerun;
            if (pl.session.step(pl.input(random), clock)) {
                pl.deepest = std::max(pl.deepest, pl.session.counters().frames_rerun - rerun);
                pl.session.take_audio(pl.audio);
                pl.collect();
            }
        }
        if (host.session.over() || guest.session.over()) break;
        if (host.confirmed.size() >= frames && guest.confirmed.size() >= frames) {
            out.finished = true;
            break;
        }
        clock += kMs;
    }
    (void)net;
    out.virtual_ms = (clock - start) / kMs;
    return out;
}

std::unique_ptr<Machine> make_machine(Kind kind, uint64_t seed) {
    switch (kind) {
    case Kind::board: return leland::test::make_board(input_fold_romset());
#ifdef KORVANE_SNES_ROMS
    case Kind::snes: return make_snes_pads();
#endif
    default: return std::make_unique<FakeMachine>(seed);
    }
}

void check_row(const Row& row, size_t frames) {
    SCOPED_TRACE(row.name);
    uint64_t clock = kStart;
    SimNet net(clock, row.net);
    auto host_machine = make_machine(row.machine, 11);
    auto guest_machine = make_machine(row.machine, 22);
    ASSERT_TRUE(host_machine && guest_machine);
    // The host's game is under way, its sound taken as the App takes it.
    std::vector<float> earlier;
    for (int f = 0; f < 5; ++f) host_machine->run_frame(MachineInputs{});
    host_machine->drain_audio(earlier);
    std::vector<uint8_t> start_state;
    ASSERT_TRUE(host_machine->save_state(start_state));
    const int64_t first_frame = host_machine->frame_number();

    Player host(*host_machine, net.a, true, row.delay);
    Player guest(*guest_machine, net.b, false, row.delay);
    ASSERT_TRUE(connect(host.session, guest.session, clock)) << host.session.message() << guest.session.message();
    EXPECT_EQ(guest.session.delay(), row.delay);
    const Outcome out = play(host, guest, net, clock, frames, row.net.seed);
    ASSERT_TRUE(out.finished) << host.session.message() << " / " << guest.session.message() << " after "
                              << out.virtual_ms << " ms, frames " << host.session.current() << " "
                              << guest.session.current();

    // Equal hashes and inputs at every confirmed frame...
    const size_t n = std::min(host.confirmed.size(), guest.confirmed.size());
    for (size_t f = 0; f < n; ++f) {
        ASSERT_EQ(host.confirmed[f].hash, guest.confirmed[f].hash) << "frame " << f;
        ASSERT_EQ(host.confirmed[f].seat[0], guest.confirmed[f].seat[0]) << "frame " << f;
        ASSERT_EQ(host.confirmed[f].seat[1], guest.confirmed[f].seat[1]) << "frame " << f;
    }
    // ... and those of the checked frames equal to a straight offline run of
    // those inputs, which hashes the same as a known-good build at every frame.
    auto replay = make_machine(row.machine, 33);
    ASSERT_TRUE(replay->load_state(start_state.data(), start_state.size()));
    uint64_t every = kFnv64Start;
    for (size_t f = 0; f < n; ++f) {
        MachineInputs in{};
        for (int seat = 0; seat < 2; ++seat) {
            const SeatInput& s = host.confirmed[f].seat[seat];
            in.players[seat] = PlayerInput{s.wheel, s.pedal, static_cast<uint8_t>(s.nitro), s.steer, s.vertical};
            in.coin[seat] = s.coin;
        }
        replay->run_frame(in);
        const uint64_t hash = replay->sync_hash();
        if (f < frames) every = fnv1a64(&hash, sizeof hash, every);
        if (f % 60 == 0 && f != 0) {
            ASSERT_EQ(hash, host.confirmed[f].hash) << "frame " << f;
        }
    }
    EXPECT_EQ(every, row.replay_hashes) << std::hex << "0x" << every;
    EXPECT_GT(host.session.counters().hash_matches + guest.session.counters().hash_matches, 0u);
    EXPECT_LE(host.deepest, 10u);
    EXPECT_LE(guest.deepest, 10u);
    if (row.machine == Kind::fake) {
        // Each newly run frame sounded once, in order.
        for (const Player* p : {&host, &guest}) {
            ASSERT_EQ(p->audio.size(), 2 * p->session.current());
            for (size_t i = 0; i < p->audio.size(); ++i)
                ASSERT_EQ(p->audio[i], static_cast<float>(first_frame + static_cast<int64_t>(i / 2))) << i;
        }
    }
}

const Row kRows[] = {
    {"clean", {0, 0, 0, 0, 0, 1}, 2, Kind::fake, 0x9024d8d907dd6807},
    {"lossy LAN", {0.10, 5, 10, 0, 0, 2}, 1, Kind::fake, 0x437dd18301d77dcb},
    {"half lost, reordered", {0.50, 40, 40, 0.1, 0, 3}, 3, Kind::fake, 0xdb08bb15c48ecf42},
    {"250 ms each way", {0, 250, 0, 0, 0, 4}, 0, Kind::fake, 0x2f0804d8de5b582f},
    {"slow and reordering", {0.25, 200, 50, 0.2, 0, 5}, 4, Kind::fake, 0x59ca3011d9b7fc8a},
    {"worst", {0.50, 250, 30, 0.1, 0, 6}, 8, Kind::fake, 0x97e5500a952b9c06},
};

TEST(SessionSim, TwoSessionsAgreeFrameForFrame) {
    for (const Row& row : kRows) check_row(row, 3000);
}

TEST(SessionSim, TheArcadeBoardAgreesFrameForFrame) {
    check_row({"board", {0.15, 60, 30, 0.1, 0, 7}, 2, Kind::board, 0xca1052bd52c51e11}, 3000);
}

#ifdef KORVANE_SNES_ROMS
TEST(SessionSim, TheSnesMachineAgreesFrameForFrame) {
    check_row({"snes", {0.15, 60, 30, 0.1, 0, 8}, 2, Kind::snes, 0x383e3746054a1d2c}, 600);
}
#endif

TEST(SessionSim, CorruptionMayEndButNeverCrashesOrHangs) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        uint64_t clock = kStart;
        SimNet net(clock, {0.1, 30, 20, 0.05, 0.0005 * seed, seed});
        FakeMachine hm(1), gm(2);
        Player host(hm, net.a, true, 2);
        Player guest(gm, net.b, false, 2);
        connect(host.session, guest.session, clock);
        const Outcome out = play(host, guest, net, clock, 3000, seed);
        EXPECT_TRUE(out.finished || host.session.over() || guest.session.over() ||
                    host.session.state() != SessionState::running || guest.session.state() != SessionState::running)
            << "seed " << seed << " stalled at " << host.session.current() << "/" << guest.session.current();
        // No stall on the way either: frames kept coming at about the frame rate.
        const uint64_t frames = std::max(host.session.current(), guest.session.current());
        EXPECT_LT(out.virtual_ms, frames * 17 + 10000) << "seed " << seed;
    }
}

// Only the side that cannot go back finds the session out of sync; it keeps
// its own reason, and the other hears of it at once rather than when the
// first stops answering.
TEST(SessionSim, TheOtherSideOfADesyncEndsAtOnce) {
    for (const bool host_finds : {true, false}) {
        SCOPED_TRACE(host_finds ? "the host finds it" : "the guest finds it");
        uint64_t clock = kStart;
        SimNet net(clock, {0.1, 40, 10, 0, 0, 9});
        FakeMachine hm(1), gm(2);
        Player host(hm, net.a, true, 2);
        Player guest(gm, net.b, false, 2);
        ASSERT_TRUE(connect(host.session, guest.session, clock));
        (host_finds ? hm : gm).mode = FakeMachine::Mode::load_refuses;
        play(host, guest, net, clock, 3000, 9);
        Player& finder = host_finds ? host : guest;
        Player& other = host_finds ? guest : host;
        ASSERT_EQ(finder.session.state(), SessionState::out_of_sync) << finder.session.message();
        ASSERT_FALSE(other.session.over()) << other.session.message();
        const uint64_t found = clock;
        std::mt19937 random(1);
        while (!other.session.over() && clock < found + 20 * kSecond) {
            clock += kMs;
            other.session.poll(clock);
            if (other.session.state() == SessionState::running) other.session.step(other.input(random), clock);
        }
        EXPECT_EQ(other.session.state(), SessionState::ended);
        EXPECT_EQ(other.session.message(), "the other player left");
        EXPECT_LT((clock - found) / kMs, 500u);
        EXPECT_EQ(finder.session.message().rfind("couldn't go back to frame ", 0), 0u) << finder.session.message();
    }
}

// A guest with another image of the game gets all of it and cannot load it;
// the host hears so at once instead of waiting for the guest to fall silent.
TEST(SessionSim, TheHostHearsAtOnceWhenTheGuestCantLoadItsGame) {
    uint64_t clock = kStart;
    SimNet net(clock, {0.1, 40, 10, 0, 0, 3});
    FakeMachine hm(1), gm(2, FakeMachine::Mode::load_refuses);
    Player host(hm, net.a, true, 2);
    Player guest(gm, net.b, false, 2);
    EXPECT_FALSE(connect(host.session, guest.session, clock));
    ASSERT_EQ(guest.session.message(), "couldn't load the host's game");
    const uint64_t failed = clock;
    while (!host.session.over() && clock < failed + 20 * kSecond) host.session.poll(clock += kMs);
    EXPECT_EQ(host.session.message(), "the other player left");
    EXPECT_LT((clock - failed) / kMs, 500u);
}

// A flood from a third address at both players, 20,000 datagrams a second,
// while each side polls and steps once a frame as the App does: it must
// not cost the peer's datagrams their reads nor hold them back, so play
// keeps its pace and the goodbye of either side reaches the other.
TEST(SessionSim, AFloodFromAThirdAddressCostsNeitherPaceNorGoodbye) {
    const Address stranger = addr(0x0A000063, 6666);
    const std::vector<uint8_t> junk = wire::Writer(Type::inputs).u32(0).bytes;
    struct Run {
        uint32_t frames[2] = {0, 0};  // run by the host and the guest in the timed span
        std::string ends[2];          // their end messages
        uint64_t end_ms = 0;          // from the leave until both had ended
    };
    auto play_paced = [&](bool flood, bool host_leaves) {
        uint64_t clock = kStart;
        SimNet net(clock, {0, 5, 0, 0, 0, 1, 1024 * receive_charge(10)});  // 1,024 small datagrams
        FakeMachine hm(1), gm(2);
        Player host(hm, net.a, true, 2);
        Player guest(gm, net.b, false, 2);
        Run run;
        if (!connect(host.session, guest.session, clock)) return run;
        Player* players[2] = {&host, &guest};
        std::mt19937 random(5);
        uint64_t next_pass[2] = {clock, clock + 7 * kMs};
        auto pass = [&](int p) {
            Session& s = players[p]->session;
            s.poll(clock);
            if (s.state() == SessionState::running) s.step(players[p]->input(random), clock);
            next_pass[p] += 16667 * 1000;
        };
        auto advance = [&] {
            if (flood)
                for (int i = 0; i < 20; ++i) {
                    net.deliver(net.a.self, stranger, junk);
                    net.deliver(net.b.self, stranger, junk);
                }
            clock += kMs;
        };
        const uint64_t timed_end = clock + 10 * kSecond;
        while (clock < timed_end) {
            for (int p = 0; p < 2; ++p)
                if (clock >= next_pass[p]) pass(p);
            advance();
        }
        run.frames[0] = host.session.current();
        run.frames[1] = guest.session.current();
        players[host_leaves ? 0 : 1]->session.leave();
        const uint64_t left = clock;
        while (clock < left + 10 * kSecond && !(host.session.over() && guest.session.over())) {
            for (int p = 0; p < 2; ++p)
                if (clock >= next_pass[p] && !players[p]->session.over()) pass(p);
            advance();
        }
        run.end_ms = (clock - left) / kMs;
        run.ends[0] = host.session.message();
        run.ends[1] = guest.session.message();
        return run;
    };
    const Run calm = play_paced(false, true);
    ASSERT_GT(calm.frames[0], 550u);
    for (const bool host_leaves : {true, false}) {
        SCOPED_TRACE(host_leaves ? "the host leaves" : "the guest leaves");
        const Run flooded = play_paced(true, host_leaves);
        for (int p = 0; p < 2; ++p) {
            EXPECT_GE(flooded.frames[p], calm.frames[p] * 9 / 10) << "player " << p;
        }
        EXPECT_EQ(flooded.ends[host_leaves ? 0 : 1], "you left");
        EXPECT_EQ(flooded.ends[host_leaves ? 1 : 0], "the other player left");
        EXPECT_LT(flooded.end_ms, 100u);
    }
}

// A flood of 100,000 datagrams a second at the host from a third address,
// as bursts of 10,000 every 100 ms, into a socket of the stock default size
// (212,992 bytes: 256 small datagrams). A burst fills the socket until the
// host's next pass, and the guest leaves just as one arrives: its first bye
// is dropped, but one sent a gap later finds room, and the host ends with
// "the other player left" at once rather than six seconds later.
TEST(SessionSim, ABurstOfJunkCannotTakeEveryGoodbye) {
    const Address stranger = addr(0x0A000063, 6666);
    const std::vector<uint8_t> junk = wire::Writer(Type::inputs).u32(0).bytes;
    uint64_t clock = kStart;
    SimNet net(clock, {0, 5, 0, 0, 0, 1, 212992});
    FakeMachine hm(1), gm(2);
    Player host(hm, net.a, true, 2);
    Player guest(gm, net.b, false, 2);
    ASSERT_TRUE(connect(host.session, guest.session, clock));
    Player* players[2] = {&host, &guest};
    constexpr uint64_t kFrame = 16667 * 1000;
    uint64_t next_pass[2] = {clock, clock + 7 * kMs};
    // The guest's pass that leaves, after three seconds of play; a pass
    // runs at the first millisecond at or after its time.
    uint64_t leave_pass = next_pass[1];
    while (leave_pass < clock + 3 * kSecond) leave_pass += kFrame;
    const uint64_t leave_tick = (leave_pass + kMs - 1) / kMs * kMs;
    // Bursts leave a millisecond ahead of the byes and arrive so.
    const uint64_t burst_phase = (leave_tick - kMs) % (100 * kMs);

    std::mt19937 random(5);
    uint64_t left = 0;
    uint32_t frames_played = 0;
    while (clock < leave_tick + 10 * kSecond) {
        for (int p = 0; p < 2; ++p) {
            if (clock < next_pass[p]) continue;
            Session& s = players[p]->session;
            if (p == 1 && next_pass[p] == leave_pass) {
                frames_played = host.session.current();
                s.leave();
                left = clock;
            }
            s.poll(clock);
            if (s.state() == SessionState::running) s.step(players[p]->input(random), clock);
            next_pass[p] += kFrame;
        }
        if (left && host.session.over() && !guest.session.parting()) break;
        if (clock % (100 * kMs) == burst_phase)
            for (int i = 0; i < 10000; ++i) net.deliver(net.a.self, stranger, junk);
        clock += kMs;
        if (left && clock == left + 100 * kMs) {
            EXPECT_FALSE(host.session.over()) << "the burst was meant to take the first bye";
        }
    }
    ASSERT_NE(left, 0u);
    EXPECT_EQ(left, leave_tick);
    EXPECT_GT(frames_played, 160u);  // the flood leaves the pace alone
    EXPECT_GT(net.overflowed, 0u);
    EXPECT_EQ(guest.session.message(), "you left");
    EXPECT_EQ(host.session.message(), "the other player left");
    EXPECT_LT((clock - left) / kMs, 2 * Session::kByeGapNs / kMs + 20);
    EXPECT_FALSE(guest.session.parting());
}

}  // namespace
}  // namespace korvane::net::test
