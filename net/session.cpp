// The connection side of the session: states, handshake, game transfer,
// keep-alive and the end messages.
#include "net/session.h"

#include <algorithm>

#include "net/game_blob.h"

namespace korvane::net {

namespace {

// Nanoseconds in a millisecond, so 250 * kMs is a quarter of a second on the caller's clock.
constexpr uint64_t kMs = 1000000;
// The largest packed game a guest allocates for, checked in check_header; kMaxRawState limits the
// unpacked size separately.
constexpr uint64_t kMaxBlob = 64ull * 1024 * 1024;

// Time since t; a clock that went backwards counts as no time.
uint64_t since(uint64_t now, uint64_t t) { return now > t ? now - t : 0; }

}  // namespace

// Machine and link are held by reference and must outlive the session. A guest's delay is replaced
// by the host's in check_header.
Session::Session(Machine& m, Link& l, bool is_host, uint32_t id, int input_delay)
    : machine_(m), link_(l), host_(is_host), game_id_(id), delay_(std::clamp(input_delay, 0, 8)) {}

void Session::send(const wire::Writer& w) { link_.send(w.bytes); }

// The first bye goes out at once. No clock is at hand here, so last_bye_ = 0 leaves it to farewell
// to stamp the time; an end seen by a poll at t sends byes at about t, t + 150 ms and t + 300 ms.
void Session::start_byes() {
    send(wire::Writer(Type::bye));
    byes_left_ = kByes - 1;
    last_bye_ = 0;
}

void Session::send_remaining_byes() {
    for (; byes_left_ > 0; --byes_left_) send(wire::Writer(Type::bye));
}

void Session::farewell(uint64_t now) {
    if (!parting()) return;
    // A clock that went backwards starts the gap again.
    if (last_bye_ == 0 || now < last_bye_) last_bye_ = now;
    // Waiting datagrams are read only to be dropped, within the same limit as a normal poll.
    for (int n = 0; n < kDatagramsPerPoll; ++n) {
        Sender from;
        if (!(awaiting_peer() ? link_.receive_from(inbox_, from) : link_.receive(inbox_))) break;
    }
    // The reset above guarantees last_bye_ <= now, so this subtraction can't wrap.
    if (now - last_bye_ < kByeGapNs) return;
    send(wire::Writer(Type::bye));
    --byes_left_;
    last_bye_ = now;
}

// Every end the other side did not cause is told to it: it would otherwise
// wait, or play on, until we stop answering.
void Session::end(SessionState s, std::string text) {
    ended_by_peer(s, std::move(text));
    start_byes();
}

void Session::ended_by_peer(SessionState s, std::string text) {
    state_ = s;
    message_ = std::move(text);
}

void Session::leave() {
    // A second call must not restart the byes or replace the message.
    if (state_ == SessionState::ended) return;
    end(SessionState::ended, "you left");
}

void Session::poll(uint64_t now) {
    if (over()) {
        farewell(now);
        return;
    }
    // The guest's 12 second wait counts from the first poll, not from construction. Starting
    // last_receive_ here too keeps the silence check from measuring from time 0.
    if (started_ == 0) started_ = now;
    if (last_receive_ == 0) last_receive_ = now;
    for (int n = 0; n < kDatagramsPerPoll && !over(); ++n) {
        // Asked again for each datagram, so a host changes to the peer's reads as soon as adopted_
        // is set.
        if (awaiting_peer()) {
            Sender from;
            if (!link_.receive_from(inbox_, from)) break;
            handle_candidate(inbox_, from, now);
        } else {
            if (!link_.receive(inbox_)) break;
            handle(inbox_, now);
        }
    }
    if (!over()) timers(now);
    if (over()) farewell(now);  // stamps the first bye's time
}

void Session::handle(const std::vector<uint8_t>& d, uint64_t now) {
    if (!wire::has_magic(d) || over()) return;
    // Any datagram with the magic counts as a sign of life, even one of another version.
    last_receive_ = now;
    // Version and type follow the magic at bytes 4 and 5, and the payload starts at byte 6. A pong
    // with its u64 therefore needs 6 + 8 = 14 bytes.
    const uint8_t version = d[4];
    const auto type = static_cast<Type>(d[5]);
    if (version != wire::kVersion) {
        // A host only turns such a caller away and keeps its own state; every other version
        // mismatch ends the session.
        if (host_ && type == Type::hello) {
            send(wire::Writer(Type::refuse).u8(2));
            return;
        }
        end(SessionState::ended, "the other player has another version of the game's netplay");
        return;
    }
    wire::Reader r(d);
    switch (type) {
    case Type::hello:
        if (!host_) break;
        if (state_ == SessionState::connecting) {
            if (r.u32() != game_id_) {
                send(wire::Writer(Type::refuse).u8(1));
                break;
            }
            pack_game(now);
        } else if (state_ == SessionState::transferring && !got_ack_) {
            // Another hello before any ack suggests that the guest missed the header. Clearing the
            // time sends it again now instead of after the 250 ms gap.
            header_sent_ = 0;
            send_state_chunks(now);
        }
        break;
    case Type::game_header:
        if (host_ || state_ != SessionState::connecting) break;
        if (r.u32() != game_id_) break;
        check_header(d);
        break;
    case Type::refuse:
        // Only a guest still calling takes a refuse: anything else was not
        // an answer to its hello.
        if (host_ || state_ != SessionState::connecting) break;
        ended_by_peer(SessionState::ended, d.size() > 6 && d[6] == 1
                                               ? "the host is playing another game or version"
                                               : "the host has another version of the game's netplay");
        break;
    case Type::chunk:
        // A chunk arriving while the guest already runs suggests that the host missed its ready,
        // so ready is repeated until the host's inputs show up.
        if (host_) break;
        if (state_ == SessionState::transferring)
            store_chunk(d, now);
        else if (state_ == SessionState::running && !got_inputs_)
            send(wire::Writer(Type::ready));
        break;
    case Type::chunk_ack: {
        if (!host_ || state_ != SessionState::transferring) break;
        const uint32_t n = r.u32();
        if (r.bad || n > chunk_count_) break;
        // An ack carries the count of chunks held without a gap from the start. Only progress
        // restarts the resend clock, and next_chunk_ is pulled along so that nothing already held
        // is sent again after a rewind.
        if (n > acknowledged_) {
            acknowledged_ = n;
            last_send_ = now;
            next_chunk_ = std::max(next_chunk_, n);
        }
        // Even an ack of 0 matters: it shows that the header arrived and lets the chunks flow.
        got_ack_ = true;
        send_state_chunks(now);
        break;
    }
    case Type::ready:
        if (host_ && state_ == SessionState::transferring) start_running();
        break;
    case Type::inputs:
        // Inputs prove that the guest has loaded the game, so they stand in for a lost ready.
        if (host_ && state_ == SessionState::transferring) start_running();
        if (state_ == SessionState::running) handle_inputs(d);
        break;
    case Type::ping:
        send(wire::Writer(Type::pong).u64(r.u64()));
        break;
    case Type::pong:
        if (d.size() >= 14) take_pong(r.u64(), nullptr, now);
        break;
    case Type::bye:
        ended_by_peer(SessionState::ended, "the other player left");
        break;
    default:
        break;
    }
}

void Session::pack_game(uint64_t now) {
    std::vector<uint8_t> state_bytes;
    if (!machine_.save_state(state_bytes)) {
        end(SessionState::ended, "this game can't be shared");
        return;
    }
    if (!net::pack_game(state_bytes, blob_) || blob_.size() > UINT32_MAX) {
        blob_.clear();
        end(SessionState::ended, "couldn't pack the game to send");
        return;
    }
    blob_size_ = static_cast<uint32_t>(blob_.size());
    // Rounds up, so 1025 bytes make 2 chunks. The sum is 64-bit because a size near the u32 limit
    // would wrap.
    chunk_count_ = static_cast<uint32_t>((uint64_t{blob_size_} + 1023) / 1024);
    acknowledged_ = next_chunk_ = 0;
    last_send_ = 0;
    state_ = SessionState::transferring;
    send_state_chunks(now);
}

void Session::check_header(const std::vector<uint8_t>& d) {
    wire::Reader r(d);
    r.u32();  // identity, already matched
    const uint32_t size = r.u32();
    const uint32_t count = r.u32();
    const uint8_t delay_byte = r.u8();
    // Four bytes is the least a blob can have, its raw size field. The count must match the size
    // because store_chunk derives its offsets from both.
    if (r.bad || size < 4 || size > kMaxBlob || count != (uint64_t{size} + 1023) / 1024) {
        end(SessionState::ended, "the host sent a game this can't read");
        return;
    }
    delay_ = std::min<int>(delay_byte, 8);
    // Full size from the start, so chunks can land in any order.
    blob_.assign(size, 0);
    blob_size_ = size;
    chunk_count_ = count;
    received_.assign(count, false);
    // Makes the first ack due without waiting out the gap since the last hello; that ack opens the
    // host's transfer.
    last_send_ = 0;
    state_ = SessionState::transferring;
}

// Counts up to the first gap: with chunks 0, 1 and 3 received it gives 2.
uint32_t Session::leading_chunks() const {
    uint32_t n = 0;
    while (n < received_.size() && received_[n]) ++n;
    return n;
}

void Session::store_chunk(const std::vector<uint8_t>& d, uint64_t now) {
    wire::Reader r(d);
    const uint32_t index = r.u32();
    if (r.bad || index >= chunk_count_) return;
    const uint64_t offset = uint64_t{index} * wire::kChunkSize;
    const uint64_t expected = std::min<uint64_t>(wire::kChunkSize, blob_size_ - offset);
    // The 10 bytes are the 6 byte header and the u32 index. Every chunk but the last must be full:
    // a 2500 byte blob in 1024 byte chunks ends with one of 2500 - 2048 = 452.
    if (d.size() - 10 != expected) return;
    std::copy(d.begin() + 10, d.end(), blob_.begin() + static_cast<ptrdiff_t>(offset));
    received_[index] = true;
    const uint32_t held = leading_chunks();
    // Duplicates are acknowledged too, which makes up for a lost ack.
    send(wire::Writer(Type::chunk_ack).u32(held));
    last_send_ = now;
    if (held < chunk_count_) return;

    std::vector<uint8_t> state_bytes;
    const bool ok = unpack_game(blob_.data(), blob_.size(), state_bytes) &&
                    machine_.load_state(state_bytes.data(), state_bytes.size());
    // Swapping with an empty vector releases the memory, which clear() would keep. Both outcomes
    // below leave the transferring state, so no later chunk is stored.
    std::vector<uint8_t>().swap(blob_);
    std::vector<bool>().swap(received_);
    if (!ok) {
        end(SessionState::ended, "couldn't load the host's game");
        return;
    }
    state_ = SessionState::running;
    // Remote inputs start at frame delay_: with a delay of 3, frames 0 to 2 have none to wait for.
    // start_running sets the host to the same values.
    next_remote_ = peer_ack_ = static_cast<uint32_t>(delay_);
    send(wire::Writer(Type::ready));
    ready_sent_ = now;
}

void Session::start_running() {
    std::vector<uint8_t>().swap(blob_);
    acknowledged_ = chunk_count_;
    state_ = SessionState::running;
    next_remote_ = peer_ack_ = static_cast<uint32_t>(delay_);
}

void Session::send_state_chunks(uint64_t now) {
    if (!host_ || state_ != SessionState::transferring) return;
    if (!got_ack_) {
        if (header_sent_ == 0 || since(now, header_sent_) >= 250 * kMs) {
            send(wire::Writer(Type::game_header)
                     .u32(game_id_)
                     .u32(blob_size_)
                     .u32(chunk_count_)
                     .u8(static_cast<uint8_t>(delay_)));
            header_sent_ = now;
        }
        return;
    }
    // After 200 ms without a new chunk sent or progress acknowledged, sending goes back to the
    // first chunk the guest lacks.
    if (since(now, last_send_) >= 200 * kMs) next_chunk_ = acknowledged_;
    // At most 32 chunks are in flight: with 10 acknowledged, chunks 10 to 41 may go out.
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{acknowledged_} + 32, chunk_count_));
    bool sent = false;
    while (next_chunk_ < limit) {
        const size_t offset = size_t{next_chunk_} * wire::kChunkSize;
        const size_t n = std::min(wire::kChunkSize, blob_.size() - offset);
        send(wire::Writer(Type::chunk).u32(next_chunk_).raw(blob_.data() + offset, n));
        ++next_chunk_;
        sent = true;
    }
    // Stamped only when something went out; otherwise each poll with a full window would put off
    // the resend.
    if (sent) last_send_ = now;
}

// last_send_ is shared by the states: it paces the guest's hellos and acks, the host's chunk
// resends, and the inputs of both once running.
void Session::timers(uint64_t now) {
    switch (state_) {
    case SessionState::connecting:
        if (host_) return;  // waits for a guest without limit
        if (since(now, last_send_) >= 250 * kMs) {
            send(wire::Writer(Type::hello).u32(game_id_));
            last_send_ = now;
        }
        if (since(now, started_) > 12000 * kMs) end(SessionState::ended, "no answer from the host");
        return;
    case SessionState::transferring:
    case SessionState::running:
        break;
    default:
        return;
    }
    if (since(now, last_receive_) > 6000 * kMs) {
        end(SessionState::ended, "the other player stopped answering");
        return;
    }
    if (state_ == SessionState::transferring) {
        if (host_) {
            send_state_chunks(now);
        } else if (since(now, last_send_) >= 250 * kMs) {
            // Repeats the current count in case the last ack was lost, since a host that heard
            // none sends no chunks.
            send(wire::Writer(Type::chunk_ack).u32(leading_chunks()));
            last_send_ = now;
        }
        return;
    }
    if (since(now, last_send_) >= 16 * kMs) send_inputs(now);
    // Ready is repeated until the host's first inputs show that it is running.
    if (!host_ && !got_inputs_ && since(now, ready_sent_) >= 250 * kMs) {
        send(wire::Writer(Type::ready));
        ready_sent_ = now;
    }
    if (since(now, last_ping_) >= 1000 * kMs) {
        send(wire::Writer(Type::ping).u64(new_ping(now, Address{})));
        last_ping_ = now;
    }
}

}  // namespace korvane::net
