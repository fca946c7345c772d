// Shared helpers of the online-play tests: a small deterministic machine, a
// scripted link, and a simulated network of link pairs on a virtual clock.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "machine/fnv.h"
#include "machine/machine.h"
#include "net/link.h"
#include "net/read_pass.h"
#include "net/session.h"
#include "tests/net/session_probe.h"
#include "net/wire.h"

namespace korvane::net::test {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000 * kMs;
constexpr uint64_t kStart = kSecond;  // virtual clocks start at 1 s: 0 means never

// Folds every input field into a small state; its audio is two samples per
// frame holding the frame number, so tests can tell which frames sounded.
class FakeMachine final : public Machine {
public:
    enum class Mode { normal, save_fails, load_refuses, diverges };
    static constexpr uint32_t kMagic = 0x454B4146;  // "FAKE"
    static constexpr size_t kHeader = 20;

    explicit FakeMachine(uint64_t seed = 1, Mode m = Mode::normal, int64_t diverge_at = -1)
        : fold(seed), mode(m), diverge_frame(diverge_at) {}

    const char* name() const override { return "fake"; }
    void run_frame(const MachineInputs& in) override {
        last = in;
        for (int s = 0; s < 3; ++s) {
            const PlayerInput& p = in.players[s];
            const uint32_t wheel = std::bit_cast<uint32_t>(p.steer);
            fold = fnv1a64(&wheel, 4, fold);
            const uint8_t rest[4] = {p.gas, p.nitro, static_cast<uint8_t>(p.x), static_cast<uint8_t>(p.y)};
            fold = fnv1a64(rest, 4, fold);
        }
        fold = fnv1a64(in.coin, 4, fold);
        if (mode == Mode::diverges && frames == diverge_frame) fold ^= 1;
        pending.push_back(static_cast<float>(frames));
        pending.push_back(static_cast<float>(frames));
        ++frames;
        ++runs;
        after[static_cast<size_t>(frames - 1) % kAfter] = {frames - 1, sync_hash()};
    }
    const FrameBuffer& frame() const override { return picture; }
    int64_t frame_number() const override { return frames; }
    void drain_audio(std::vector<float>& out) override {
        out.insert(out.end(), pending.begin(), pending.end());
        pending.clear();
    }
    bool save_state(std::vector<uint8_t>& out) override {
        if (mode == Mode::save_fails) return false;
        out.resize(kHeader + ballast.size());
        std::memcpy(out.data(), &kMagic, 4);
        std::memcpy(out.data() + 4, &frames, 8);
        std::memcpy(out.data() + 12, &fold, 8);
        std::copy(ballast.begin(), ballast.end(), out.begin() + kHeader);
        return true;
    }
    bool load_state(const uint8_t* data, size_t size) override {
        ++loads;
        if (mode == Mode::load_refuses || !data || size != kHeader + ballast.size()) return false;
        uint32_t magic;
        std::memcpy(&magic, data, 4);
        if (magic != kMagic) return false;
        std::memcpy(&frames, data + 4, 8);
        std::memcpy(&fold, data + 12, 8);
        std::copy(data + kHeader, data + size, ballast.begin());
        pending.clear();
        return true;
    }
    uint64_t sync_hash() const override {
        const uint64_t h = fnv1a64(&fold, 8);
        return fnv1a64(&frames, 8, h);
    }

    int64_t frames = 0;
    uint64_t fold;
    Mode mode;
    int64_t diverge_frame;
    int64_t runs = 0;
    int loads = 0;
    MachineInputs last{};
    std::vector<float> pending;
    std::vector<uint8_t> ballast;  // saved and loaded along, to make states of any size
    FrameBuffer picture;
    // The state hash after the latest run of each of the last kAfter frames,
    // so a test can hold two sides' machines to each other frame by frame.
    struct After {
        int64_t frame = -1;
        uint64_t hash = 0;
    };
    static constexpr size_t kAfter = 256;
    std::array<After, kAfter> after{};
};

inline Address addr(uint32_t a, uint16_t port) { return Address::ipv4(a, port); }
inline Sender sender(const Address& a) { return Sender{a, Address{}, 0}; }

// Datagrams are pushed in by hand and every send is kept for inspection.
class ScriptLink final : public Link {
public:
    struct Out {
        Address to;  // no address: sent to the peer
        std::vector<uint8_t> bytes;
    };
    struct In {
        Sender from;
        std::vector<uint8_t> bytes;
    };

    explicit ScriptLink(Address fixed_peer = Address{}) : peer(fixed_peer) {}

    bool send(const std::vector<uint8_t>& d) override {
        if (peer.empty()) return false;
        sent.push_back({Address{}, d});
        return true;
    }
    bool receive(std::vector<uint8_t>& out) override {
        while (!inbox.empty()) {
            In in = std::move(inbox.front());
            inbox.pop_front();
            ++reads;
            if (peer.empty() || !(in.from.address == peer)) continue;
            out = std::move(in.bytes);
            return true;
        }
        return false;
    }
    bool receive_from(std::vector<uint8_t>& out, Sender& from) override {
        if (inbox.empty()) return false;
        from = inbox.front().from;
        out = std::move(inbox.front().bytes);
        inbox.pop_front();
        ++reads;
        return true;
    }
    bool send_to(const Sender& to, const std::vector<uint8_t>& d) override {
        sent.push_back({to.address, d});
        return true;
    }
    void adopt(const Sender& s) override {
        if (peer.empty()) peer = s.address;
    }

    void push(const Address& from, std::vector<uint8_t> bytes) { inbox.push_back({sender(from), std::move(bytes)}); }
    // Sent datagrams of one type; to: only those sent to that address.
    std::vector<std::vector<uint8_t>> of(Type type) const {
        std::vector<std::vector<uint8_t>> r;
        for (const Out& o : sent)
            if (o.bytes.size() > 5 && o.bytes[5] == static_cast<uint8_t>(type)) r.push_back(o.bytes);
        return r;
    }
    size_t bytes_to(const Address& a) const {
        size_t n = 0;
        for (const Out& o : sent)
            if (o.to == a) n += o.bytes.size();
        return n;
    }

    Address peer;
    std::deque<In> inbox;
    std::vector<Out> sent;
    int reads = 0;
};

struct NetParams {
    double loss = 0;
    uint64_t delay_ms = 0;   // each way
    uint64_t jitter_ms = 0;  // added uniformly 0..jitter: reorders
    double duplicate = 0;
    double corrupt = 0;      // one byte of a datagram flipped
    uint32_t seed = 1;
    // Bytes of datagrams an end's socket holds, charged as Linux charges a
    // datagram on loopback (charge below); 0: no limit.
    size_t receive_buffer = 0;
};

// What a datagram costs a Linux socket's receive buffer: its buffer's true
// size, not its length. Measured on loopback with Linux 6: up to 197 bytes
// take 832, up to 645 bytes 1,280, larger ones 2,304. A datagram is held
// only while the charges of those held and its own fit the buffer, so the
// stock default of 212,992 bytes holds 256 small datagrams.
inline size_t receive_charge(size_t bytes) { return bytes <= 197 ? 832 : bytes <= 645 ? 1280 : 2304; }

// Two endpoints; each datagram is delivered after the delay plus jitter,
// or lost, duplicated or corrupted by a seeded generator. An end reads as a
// UdpLink does, one pass at a time.
class SimNet {
public:
    struct Packet {
        uint64_t at;
        uint64_t order;
        Address from;
        std::vector<uint8_t> bytes;
    };
    class End;

    SimNet(const uint64_t& clock_ref, NetParams p)
        : clock(clock_ref), params(p), random(p.seed), a(*this, 0, addr(0x0A000001, 47800), true),
          b(*this, 1, addr(0x0A000002, 51000), false) {
        b.peer = a.self;
    }

    class End final : public Link {
    public:
        End(SimNet& n, int s, Address me, bool learns) : net(n), side(s), self(me), learn(learns) {}
        bool send(const std::vector<uint8_t>& d) override {
            if (peer.empty()) return false;
            net.deliver(peer, self, d);
            ++sent;
            return true;
        }
        bool receive(std::vector<uint8_t>& out) override {
            if (peer.empty()) return false;
            Sender from;
            return pass.from_peer(source(), peer, buffer, out, from);
        }
        bool receive_from(std::vector<uint8_t>& out, Sender& from) override {
            return pass.from_anyone(source(), buffer, out, from);
        }
        DatagramSource source() {
            return DatagramSource{[](void* context, Sender& from, uint8_t* into, size_t size) {
                                      Packet p;
                                      if (!static_cast<End*>(context)->take(p)) return -1;
                                      from = sender(p.from);
                                      const size_t n = std::min(size, p.bytes.size());
                                      std::copy(p.bytes.begin(), p.bytes.begin() + static_cast<ptrdiff_t>(n), into);
                                      return static_cast<int>(n);
                                  },
                                  this};
        }
        bool send_to(const Sender& to, const std::vector<uint8_t>& d) override {
            net.deliver(to.address, self, d);
            ++sent;
            return true;
        }
        void adopt(const Sender& s) override {
            if (learn && peer.empty()) peer = s.address;
        }
        // Datagrams reach the socket when their time comes, and are held
        // only while they fit its buffer; a read takes the oldest held.
        bool take(Packet& p) {
            while (!flying.empty() && flying.top().at <= net.clock) {
                Packet landed = flying.top();
                flying.pop();
                const size_t charge = receive_charge(landed.bytes.size());
                if (net.params.receive_buffer && held_bytes + charge > net.params.receive_buffer) {
                    ++net.overflowed;
                    continue;
                }
                held_bytes += charge;
                held.push_back(std::move(landed));
            }
            if (held.empty()) return false;
            p = std::move(held.front());
            held.pop_front();
            held_bytes -= receive_charge(p.bytes.size());
            return true;
        }

        struct Later {
            bool operator()(const Packet& x, const Packet& y) const {
                return x.at != y.at ? x.at > y.at : x.order > y.order;
            }
        };
        SimNet& net;
        int side;
        Address self;
        bool learn;
        Address peer;
        std::priority_queue<Packet, std::vector<Packet>, Later> flying;  // sent, not yet arrived
        std::deque<Packet> held;                                           // in the socket
        size_t held_bytes = 0;
        uint64_t sent = 0;
        ReadPass pass;
        std::vector<uint8_t> buffer = std::vector<uint8_t>(2048);
    };

    // Also takes datagrams from outsiders; those to no end are counted.
    void deliver(const Address& to, const Address& from, std::vector<uint8_t> d) {
        End* target = to == a.self ? &a : to == b.self ? &b : nullptr;
        if (!target) {
            stray_bytes += d.size();
            return;
        }
        std::uniform_real_distribution<double> u(0.0, 1.0);
        if (u(random) < params.loss) return;
        const int copies = u(random) < params.duplicate ? 2 : 1;
        for (int c = 0; c < copies; ++c) {
            std::vector<uint8_t> bytes = d;
            if (!bytes.empty() && u(random) < params.corrupt) {
                std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
                std::uniform_int_distribution<int> bit(0, 7);
                bytes[at(random)] ^= static_cast<uint8_t>(1 << bit(random));
            }
            const uint64_t jitter =
                params.jitter_ms ? std::uniform_int_distribution<uint64_t>(0, params.jitter_ms * kMs)(random) : 0;
            target->flying.push({clock + params.delay_ms * kMs + jitter, order++, from, std::move(bytes)});
        }
    }

    const uint64_t& clock;
    NetParams params;
    std::mt19937_64 random;
    End a;  // the host's end: learns its peer
    End b;  // the guest's end: its peer is the host
    uint64_t order = 0;
    size_t stray_bytes = 0;
    size_t overflowed = 0;  // datagrams a full socket dropped
};

// Polls both sessions every millisecond until both run or the time is up.
inline bool connect(Session& host, Session& guest, uint64_t& clock, uint64_t limit = 30 * kSecond) {
    const uint64_t end = clock + limit;
    while (clock < end) {
        host.poll(clock);
        guest.poll(clock);
        if (host.state() == SessionState::running && guest.state() == SessionState::running) return true;
        if (host.over() || guest.over()) return false;
        clock += kMs;
    }
    return false;
}

inline std::vector<uint8_t> inputs_datagram(uint32_t frame, uint32_t newest, uint32_t ack, uint32_t hash_frame,
                                            uint64_t hash, uint32_t first, const std::vector<SeatInput>& inputs,
                                            int count = -1) {
    wire::Writer w(Type::inputs);
    w.u32(frame).u32(newest).u32(ack).u32(hash_frame).u64(hash).u32(first);
    w.u8(static_cast<uint8_t>(count < 0 ? inputs.size() : static_cast<size_t>(count)));
    for (const SeatInput& in : inputs) {
        w.u32(std::bit_cast<uint32_t>(in.wheel)).u8(in.pedal);
        w.u8(static_cast<uint8_t>((in.nitro ? 1 : 0) | (in.coin ? 2 : 0)));
        w.u8(static_cast<uint8_t>(in.steer)).u8(static_cast<uint8_t>(in.vertical));
    }
    return w.bytes;
}

}  // namespace korvane::net::test
