// Datagram sequences into a session of either side, from each state. The
// first byte picks the side and the state; then each record is a datagram
// (from the peer or a stranger), a poll after some time, or a frame step.
#include <memory>

#include "net/game_blob.h"
#include "tests/net/fuzz/fuzz.h"
#include "tests/net/net_fixture.h"

using namespace korvane::net;
using namespace korvane::net::test;

namespace {

// Builds a fresh session for each input, brings it to a chosen stage with scripted traffic, then
// replays the input's records against it. Pushing a datagram only fills the link's inbox; polls
// and steps advance the virtual clock. After each completed record the loop traps if a running
// session leads the remote side too far or the remote player's last input is out of range. The
// seeds use the same record format that the loop reads.
constexpr uint32_t kGame = 5;
const Address kHost = addr(0x0A000001, 47800);
const Address kGuest = addr(0x0A000002, 51000);
const Address kStranger = addr(0x0A000003, 1);

enum Op : uint8_t { kFromPeer = 0, kFromStranger = 1, kPoll = 2, kStep = 3 };

std::vector<uint8_t> host_blob() {
    FakeMachine m(3);
    m.ballast.assign(3000, 0);
    for (size_t i = 0; i < m.ballast.size(); ++i) m.ballast[i] = static_cast<uint8_t>(i * 131 >> 3);
    std::vector<uint8_t> state, blob;
    m.save_state(state);
    pack_game(state, blob);
    return blob;
}

struct Rig {
    // Even values make a host, and half the value picks the stage: 16 is a host, 16 / 2 = 8 and 8
    // % 3 = 2, so it goes on to the last stage.
    explicit Rig(uint8_t scenario)
        : host(scenario % 2 == 0), link(host ? Address{} : kHost), session(machine, link, host, kGame, scenario % 9) {
        // Must be as long as the ballast in host_blob, because FakeMachine refuses a state of any
        // other size.
        machine.ballast.assign(3000, 0);
        const int stage = (scenario / 2) % 3;  // connecting, transferring, running
        if (stage == 0) return;
        if (host) {
            link.push(kGuest, wire::Writer(Type::hello).u32(kGame).bytes);
            session.poll(now);
            // Answers each ping by echoing the eight bytes after its six-byte header.
            for (const auto& o : link.sent)
                if (o.bytes[5] == static_cast<uint8_t>(Type::ping))
                    link.push(kGuest, wire::Writer(Type::pong).raw(o.bytes.data() + 6, 8).bytes);
            session.poll(now += kMs);
            if (stage == 2) {
                link.push(kGuest, wire::Writer(Type::ready).bytes);
                session.poll(now += kMs);
            }
        } else {
            const auto blob = host_blob();
            // Rounds up: 2,100 bytes would make 3 chunks, the last one 52 bytes long.
            const uint32_t n = static_cast<uint32_t>((blob.size() + 1023) / 1024);
            link.push(kHost, wire::Writer(Type::game_header).u32(kGame).u32(static_cast<uint32_t>(blob.size())).u32(n).u8(2).bytes);
            session.poll(now);
            if (stage == 2) {
                for (uint32_t i = 0; i < n; ++i) {
                    const size_t at = size_t{i} * 1024;
                    link.push(kHost, wire::Writer(Type::chunk).u32(i).raw(blob.data() + at, std::min<size_t>(1024, blob.size() - at)).bytes);
                }
                session.poll(now += kMs);
            }
        }
    }
    Address peer() const { return host ? kGuest : kHost; }

    // Members are set up in this order: link and session read host, and session is handed machine
    // and link, so those must come first.
    bool host;
    FakeMachine machine{9};
    ScriptLink link;
    Session session;
    uint64_t now = kStart;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Rig rig(data[0]);
    size_t at = 1;
    int ops = 0;
    while (at < size && ops++ < 400) {
        const uint8_t op = data[at++] & 3;
        if (op == kFromPeer || op == kFromStranger) {
            if (size - at < 2) break;
            // Eleven bits of length, low byte first, so at most 2,047, then cut to what is left:
            // 0x34 0x0A asks for 0x234, or 564 bytes.
            const size_t n = std::min<size_t>(data[at] | (data[at + 1] & 7) << 8, size - at - 2);
            at += 2;
            rig.link.push(op == kFromPeer ? rig.peer() : kStranger, std::vector<uint8_t>(data + at, data + at + n));
            at += n;
        } else if (op == kPoll) {
            const uint64_t step = at < size ? data[at++] : 1;
            // Squaring lets one byte cover short and long waits: 4 gives 16 ms, 255 about 65
            // seconds, and 0 leaves the clock still.
            rig.session.poll(rig.now += step * step * kMs);
        } else {
            SeatInput in;
            if (size - at >= 8) {
                std::memcpy(&in.wheel, data + at, 4);
                in.pedal = data[at + 4];
                in.nitro = data[at + 5] & 1;
                in.coin = data[at + 5] & 2;
                in.steer = static_cast<int8_t>(data[at + 6]);
                in.vertical = static_cast<int8_t>(data[at + 7]);
                at += 8;
            }
            const uint64_t rerun = rig.session.counters().frames_rerun;
            rig.session.step(in, rig.now += 16 * kMs);
            if (rig.session.counters().frames_rerun - rerun > Session::kMaxLead) __builtin_trap();
        }
        Session& s = rig.session;
        // The sum is widened to 64 bits so that it cannot wrap and hide a session that has run too
        // far ahead.
        if (s.state() == SessionState::running &&
            s.current() > uint64_t{SessionProbe(s).next_remote()} + Session::kMaxLead)
            __builtin_trap();
        const korvane::PlayerInput& p = rig.machine.last.players[s.remote_seat()];
        // The steer range is tested as a negated whole so that a NaN, which fails both
        // comparisons, also traps.
        if (!(p.steer >= -31.0f && p.steer <= 31.0f) || p.x < -1 || p.x > 1 || p.y < -1 || p.y > 1) __builtin_trap();
        if (rig.link.sent.size() > 100000) rig.link.sent.clear();
    }
    return 0;
}

namespace {

void put(std::vector<uint8_t>& seed, Op op, const std::vector<uint8_t>& d = {}) {
    seed.push_back(op);
    if (op == kFromPeer || op == kFromStranger) {
        seed.push_back(static_cast<uint8_t>(d.size()));
        seed.push_back(static_cast<uint8_t>(d.size() >> 8));
        seed.insert(seed.end(), d.begin(), d.end());
    } else if (op == kPoll) {
        seed.push_back(4);
    } else {
        // Read back on a little-endian machine, the first four bytes are the float 4.0; then come
        // pedal 200, nitro on with coin off, steer 1 and vertical 0.
        for (uint8_t b : {0, 0, 0x80, 0x40, 200, 1, 1, 0}) seed.push_back(b);
    }
}

}  // namespace

std::vector<std::vector<uint8_t>> fuzz_seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    for (uint8_t scenario = 0; scenario < 6; ++scenario) {
        const bool host = scenario % 2 == 0;
        std::vector<uint8_t> s{static_cast<uint8_t>(scenario + 12)};  // delay 2 for the running ones
        put(s, kFromStranger, wire::Writer(Type::hello).u32(kGame).bytes);
        put(s, kFromPeer, wire::Writer(Type::hello).u32(kGame).bytes);
        put(s, kFromPeer, wire::Writer(Type::chunk_ack).u32(1).bytes);
        put(s, kFromPeer, wire::Writer(Type::ping).u64(77).bytes);
        put(s, kPoll);
        for (uint32_t f = 0; f < 20; ++f) {
            std::vector<SeatInput> in(3);
            in[1].wheel = 3.5f;
            in[2].coin = true;
            // Each datagram carries three inputs starting at f + 2, so neighbours overlap by two;
            // only round 12 also reports a hash, 99 for frame 0.
            put(s, kFromPeer, inputs_datagram(f, f, f + 2, f == 12 ? 0 : kNoFrame, 99, f + 2, in));
            put(s, kStep);
            put(s, kPoll);
        }
        if (!host) put(s, kFromPeer, wire::Writer(Type::game_header).u32(kGame).u32(10000).u32(10).u8(2).bytes);
        put(s, kFromPeer, wire::Writer(Type::bye).bytes);
        seeds.push_back(s);
    }
    return seeds;
}
