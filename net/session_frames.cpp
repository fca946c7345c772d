// The running side of the session: the frame ring, input exchange with
// delay and prediction, rollback, time sync and the hash check.
#include <algorithm>
#include <bit>

#include "net/session.h"

namespace korvane::net {

namespace {

constexpr uint32_t kCheckEvery = 60;
constexpr size_t kPendingMax = 64;

void put_input(wire::Writer& w, const SeatInput& in) {
    w.u32(std::bit_cast<uint32_t>(in.wheel));
    w.u8(in.pedal);
    w.u8(static_cast<uint8_t>((in.nitro ? 1 : 0) | (in.coin ? 2 : 0)));
    w.u8(static_cast<uint8_t>(in.steer));
    w.u8(static_cast<uint8_t>(in.vertical));
}

SeatInput get_input(const uint8_t* p) {
    SeatInput in;
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    in.wheel = std::bit_cast<float>(bits);
    in.pedal = p[4];
    in.nitro = (p[5] & 1) != 0;
    in.coin = (p[5] & 2) != 0;
    in.steer = static_cast<int8_t>(p[6]);
    in.vertical = static_cast<int8_t>(p[7]);
    return sanitized(in);
}

// The frames whose state hashes the two sides compare.
bool checked(uint32_t frame) { return frame != 0 && frame % kCheckEvery == 0; }

void to_player(PlayerInput& p, uint8_t& coin, const SeatInput& in) {
    p.steer = in.wheel;
    p.gas = in.pedal;
    p.nitro = in.nitro ? 1 : 0;
    p.x = in.steer;
    p.y = in.vertical;
    coin = in.coin ? 1 : 0;
}

}  // namespace

FrameRecord& Session::slot(uint32_t frame) {
    FrameRecord& r = ring_[frame % kRing];
    if (r.frame != frame) {
        r = FrameRecord{};
        r.frame = frame;
        // The first frames run on neutral input for both seats.
        if (frame < static_cast<uint32_t>(delay_)) r.present[0] = r.present[1] = true;
    }
    return r;
}

const FrameRecord* Session::find(uint32_t frame) const {
    const FrameRecord& r = ring_[frame % kRing];
    return r.frame == frame ? &r : nullptr;
}

SeatInput Session::guess(uint32_t frame) const {
    const uint32_t g = std::min(next_remote_, frame);
    if (g == 0) return {};
    const FrameRecord* r = find(g - 1);
    if (!r || !r->present[remote_seat()]) return {};
    SeatInput in = r->input[remote_seat()];
    in.coin = false;  // a coin is never repeated by prediction
    return in;
}

SeatInput Session::input_used(uint32_t frame, int seat) const {
    const FrameRecord* r = find(frame);
    if (!r || seat < 0 || seat > 1) return {};
    if (seat == remote_seat() && !r->present[seat]) return r->used;
    return r->input[seat];
}

void Session::run(uint32_t frame, bool keep_audio) {
    // Remote inputs arrive in order and only a frame at or past the next
    // remote frame can turn out mispredicted, so only such a frame can ever
    // be gone back to: the snapshots of the others would never be read.
    if (frame >= next_remote_) {
        Snapshot& snap = snapshots_[frame % kSnapshots];
        // A failed save leaves old bytes behind: they must not pass for this frame.
        snap.frame = machine_.save_state(snap.bytes) ? frame : kNoFrame;
    }

    FrameRecord& r = slot(frame);
    const int remote = remote_seat();
    r.used = r.present[remote] ? r.input[remote] : guess(frame);

    const SeatInput& mine = r.input[local_seat()];
    const SeatInput& host_in = host_ ? mine : r.used;
    const SeatInput& guest_in = host_ ? r.used : mine;
    MachineInputs in{};
    to_player(in.players[0], in.coin[0], host_in);
    to_player(in.players[1], in.coin[1], guest_in);
    // A re-run frame's picture is read only when a snapshot is taken right
    // after it (the picture can be part of the state) or its hash is checked.
    if (!keep_audio && frame + 1 < next_remote_ && !checked(frame)) machine_.skip_next_picture();
    machine_.run_frame(in);

    if (keep_audio) {
        machine_.drain_audio(kept_audio_);
    } else {
        scratch_audio_.clear();
        machine_.drain_audio(scratch_audio_);
    }
    r.ran = true;
    // Only the hashes of checked frames are ever sent or compared, and a
    // state hash can cost as much as a quarter of a frame.
    r.hash = checked(frame) ? machine_.sync_hash() : 0;
}

bool Session::step(const SeatInput& local_raw, uint64_t now) {
    if (state_ != SessionState::running) return false;
    const SeatInput local = sanitized(local_raw);

    if (uint64_t{current_} >= uint64_t{next_remote_} + kMaxLead) {
        send_inputs(now);
        return false;
    }
    if (advantage_ >= 2.0f && uint64_t{current_} >= uint64_t{last_wait_} + 20) {
        advantage_ -= 2.0f;
        ++counters_.waits;
        last_wait_ = current_;
        return false;
    }

    FrameRecord& mine = slot(current_ + static_cast<uint32_t>(delay_));
    mine.input[local_seat()] = local;
    mine.present[local_seat()] = true;

    if (mispredicted_ < current_) {
        const uint32_t m = mispredicted_;
        const Snapshot& snap = snapshots_[m % kSnapshots];
        if (snap.frame != m || !machine_.load_state(snap.bytes.data(), snap.bytes.size())) {
            end(SessionState::out_of_sync, "couldn't go back to frame " + std::to_string(m));
            return false;
        }
        ++counters_.rollbacks;
        for (uint32_t f = m; f < current_; ++f) {
            run(f, false);
            ++counters_.frames_rerun;
        }
    }

    mispredicted_ = kNoFrame;
    run(current_, true);
    ++current_;
    send_inputs(now);
    check_hashes();
    return true;
}

void Session::check_hashes() {
    while (next_check_ < next_remote_ && next_check_ < current_ && next_check_ < mispredicted_) {
        const uint32_t f = next_check_;
        next_check_ += kCheckEvery;
        const FrameRecord* r = find(f);
        if (!r || !r->ran) continue;
        check_frame_ = f;
        check_hash_ = r->hash;
        compare_hash(f, r->hash, true);
        if (state_ != SessionState::running) break;
    }
}

void Session::compare_hash(uint32_t frame, uint64_t hash, bool local) {
    std::vector<FrameHash>& other = local ? peer_hashes_ : local_hashes_;
    std::vector<FrameHash>& own = local ? local_hashes_ : peer_hashes_;
    const auto it = std::find_if(other.begin(), other.end(), [&](const FrameHash& h) { return h.frame == frame; });
    if (it != other.end()) {
        const bool same = it->hash == hash;
        other.erase(it);
        if (same)
            ++counters_.hash_matches;
        else
            end(SessionState::out_of_sync, "the two games differ from frame " + std::to_string(frame));
        return;
    }
    own.push_back({frame, hash});
    if (own.size() > kPendingMax) own.erase(own.begin(), own.begin() + 32);
}

void Session::take_audio(std::vector<float>& out) {
    out.insert(out.end(), kept_audio_.begin(), kept_audio_.end());
    kept_audio_.clear();
}

void Session::send_inputs(uint64_t now) {
    if (state_ != SessionState::running) return;
    const uint64_t hi = uint64_t{current_} + static_cast<uint64_t>(delay_);
    const uint64_t lo = std::max<uint64_t>(hi >= wire::kMaxInputs ? hi - wire::kMaxInputs : 0, peer_ack_);
    const int seat = local_seat();
    auto held = [&](uint64_t f) {
        const FrameRecord* r = find(static_cast<uint32_t>(f));
        return r && r->present[seat];
    };
    uint64_t first = lo;
    while (first < hi && !held(first)) ++first;
    uint32_t count = 0;
    while (first + count < hi && count < wire::kMaxInputs && held(first + count)) ++count;
    if (count == 0) first = lo;

    wire::Writer w(Type::inputs);
    w.bytes.reserve(wire::kInputsHeader + wire::kInputSize * count);
    w.u32(current_).u32(newest_remote_).u32(next_remote_).u32(check_frame_).u64(check_hash_);
    w.u32(static_cast<uint32_t>(first)).u8(static_cast<uint8_t>(count));
    for (uint32_t i = 0; i < count; ++i)
        put_input(w, find(static_cast<uint32_t>(first + i))->input[seat]);
    link_.send(w.bytes);
    last_send_ = now;
}

void Session::handle_inputs(const std::vector<uint8_t>& d) {
    if (d.size() < wire::kInputsHeader) return;
    wire::Reader r(d);
    const uint32_t frame = r.u32();
    const uint32_t newest = r.u32();
    const uint32_t ack = r.u32();
    const uint32_t hash_frame = r.u32();
    const uint64_t hash = r.u64();
    const uint32_t first = r.u32();
    const uint32_t count = r.u8();
    // Fields no honest peer can send: taken, they would stop time sync for
    // good or compare hashes of frames that are never checked.
    if (count > wire::kMaxInputs) return;
    if (uint64_t{frame} > uint64_t{current_} + 64) return;
    if (newest > current_) return;
    if (hash_frame != kNoFrame && hash_frame % kCheckEvery != 0) return;

    got_inputs_ = true;
    if (frame >= newest_remote_) {
        newest_remote_ = frame;
        const int64_t target = (int64_t{current_} - frame) + (int64_t{newest} - frame);
        advantage_ = advantage_ + 0.05f * (static_cast<float>(target) - advantage_);
    }
    if (hash_frame != kNoFrame && hash_frame != peer_hash_frame_) {
        peer_hash_frame_ = hash_frame;
        compare_hash(hash_frame, hash, false);
        if (state_ != SessionState::running) return;
    }
    // The latest ack, not the highest: one damaged ack that claims too much
    // would otherwise keep back, for good, inputs the peer still needs.
    peer_ack_ = static_cast<uint32_t>(std::min<uint64_t>(ack, uint64_t{current_} + static_cast<uint64_t>(delay_) + 1));

    const int remote = remote_seat();
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = wire::kInputsHeader + wire::kInputSize * i;
        if (d.size() < at + wire::kInputSize) break;
        const uint64_t j = uint64_t{first} + i;
        if (j != next_remote_) continue;
        if (j >= uint64_t{current_} + 64) break;
        const SeatInput in = get_input(d.data() + at);
        FrameRecord& rec = slot(static_cast<uint32_t>(j));
        rec.input[remote] = in;
        rec.present[remote] = true;
        if (rec.ran && !(in == rec.used)) mispredicted_ = std::min(mispredicted_, static_cast<uint32_t>(j));
        ++next_remote_;
    }
}

}  // namespace korvane::net
