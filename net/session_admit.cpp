// How a host without a peer admits one: a matching hello earns a ping with
// random bytes, and only a sender that echoes it becomes the peer. Before
// that a sender gets refuses and pings only, never more than three times
// the bytes it sent, one answer per 250 ms, and all senders together at
// most 16 answers a second.
#include <algorithm>
#include <random>

#include "net/session.h"

namespace korvane::net {

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kCreditCap = uint64_t{1} << 32;

uint64_t since(uint64_t now, uint64_t t) { return now > t ? now - t : 0; }

uint64_t random64() {
    std::random_device device;
    return static_cast<uint64_t>(device()) << 32 ^ device();
}

}  // namespace

uint64_t Session::new_ping(uint64_t now, const Address& to) {
    PingSent& p = pings_[next_ping_];
    next_ping_ = (next_ping_ + 1) % pings_.size();
    p.value = random64();
    p.time = now;
    p.to = to;
    return p.value;
}

// A pong counts only when it echoes one of the last pings sent (to this
// sender, for a candidate); the round trip is timed from that ping.
bool Session::take_pong(uint64_t value, const Address* from, uint64_t now) {
    for (PingSent& p : pings_) {
        if (p.time == 0 || p.value != value) continue;
        if (from && !(p.to == *from)) continue;
        if (now >= p.time) rtt_ms_ = static_cast<int32_t>(std::min<uint64_t>((now - p.time) / kMs, INT32_MAX));
        p = PingSent{};
        return true;
    }
    return false;
}

bool Session::may_answer(const Candidate& c, size_t bytes, uint64_t now) const {
    if (c.credit < bytes) return false;
    if (c.answered != 0 && since(now, c.answered) < 250 * kMs) return false;
    const uint64_t oldest = answer_times_[next_answer_];
    return oldest == 0 || since(now, oldest) >= 1000 * kMs;
}

void Session::answer(Candidate& c, const std::vector<uint8_t>& d, uint64_t now) {
    if (!may_answer(c, d.size(), now)) return;
    c.credit -= d.size();
    c.answered = now;
    answer_times_[next_answer_] = now;
    next_answer_ = (next_answer_ + 1) % answer_times_.size();
    link_.send_to(c.who, d);
}

void Session::handle_candidate(const std::vector<uint8_t>& d, const Sender& from, uint64_t now) {
    if (!wire::has_magic(d) || state_ != SessionState::connecting) return;
    auto it = std::find_if(candidates_.begin(), candidates_.end(),
                           [&](const Candidate& c) { return c.heard != 0 && c.who.address == from.address; });
    if (it == candidates_.end()) {
        // A new sender takes a free place, else the one heard from longest ago.
        it = std::min_element(candidates_.begin(), candidates_.end(),
                              [](const Candidate& a, const Candidate& b) { return a.heard < b.heard; });
        *it = Candidate{};
    }
    Candidate& c = *it;
    c.who = from;
    c.heard = now;
    c.credit = std::min(kCreditCap, c.credit + 3 * d.size());

    const uint8_t version = d[4];
    const auto type = static_cast<Type>(d[5]);
    if (version != wire::kVersion) {
        if (type == Type::hello) answer(c, wire::Writer(Type::refuse).u8(2).bytes, now);
        return;
    }
    wire::Reader r(d);
    if (type == Type::hello) {
        if (r.u32() != game_id_) {
            c.hello_ok = false;
            answer(c, wire::Writer(Type::refuse).u8(1).bytes, now);
            return;
        }
        c.hello_ok = true;
        constexpr size_t kPingSize = 14;
        if (may_answer(c, kPingSize, now)) answer(c, wire::Writer(Type::ping).u64(new_ping(now, from.address)).bytes, now);
        return;
    }
    if (type != Type::pong || d.size() < 14 || !c.hello_ok) return;
    if (!take_pong(r.u64(), &from.address, now)) return;

    link_.adopt(c.who);
    adopted_ = true;
    last_receive_ = now;
    candidates_ = {};
    pack_game(now);
}

}  // namespace korvane::net
