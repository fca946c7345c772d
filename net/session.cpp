// The connection side of the session: states, handshake, game transfer,
// keep-alive and the end messages.
#include "net/session.h"

#include <algorithm>

#include "net/game_blob.h"

namespace korvane::net {

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kMaxBlob = 64ull * 1024 * 1024;

// Time since t; a clock that went backwards counts as no time.
uint64_t since(uint64_t now, uint64_t t) { return now > t ? now - t : 0; }

}  // namespace

Session::Session(Machine& m, Link& l, bool is_host, uint32_t id, int input_delay)
    : machine(m), link(l), host(is_host), game_id(id), delay(std::clamp(input_delay, 0, 8)) {}

void Session::send(const wire::Writer& w) { link.send(w.bytes); }

void Session::send_byes() {
    const wire::Writer bye(Type::bye);
    for (int i = 0; i < 3; ++i) send(bye);
}

// Every end the other side did not cause is told to it: it would otherwise
// wait, or play on, until we stop answering.
void Session::end(SessionState s, std::string text) {
    ended_by_peer(s, std::move(text));
    send_byes();
}

void Session::ended_by_peer(SessionState s, std::string text) {
    state = s;
    message = std::move(text);
}

void Session::leave() {
    if (state == SessionState::ended) return;
    end(SessionState::ended, "you left");
}

void Session::poll(uint64_t now) {
    if (started == 0) started = now;
    if (last_receive == 0) last_receive = now;
    for (int n = 0; n < kDatagramsPerPoll && !over(); ++n) {
        if (awaiting_peer()) {
            Sender from;
            if (!link.receive_from(inbox, from)) break;
            handle_candidate(inbox, from, now);
        } else {
            if (!link.receive(inbox)) break;
            handle(inbox, now);
        }
    }
    if (!over()) timers(now);
}

void Session::handle(const std::vector<uint8_t>& d, uint64_t now) {
    if (!wire::has_magic(d) || over()) return;
    last_receive = now;
    const uint8_t version = d[4];
    const auto type = static_cast<Type>(d[5]);
    if (version != wire::kVersion) {
        if (host && type == Type::hello) {
            send(wire::Writer(Type::refuse).u8(2));
            return;
        }
        end(SessionState::ended, "the other player has another version of the game's netplay");
        return;
    }
    wire::Reader r(d);
    switch (type) {
    case Type::hello:
        if (!host) break;
        if (state == SessionState::connecting) {
            if (r.u32() != game_id) {
                send(wire::Writer(Type::refuse).u8(1));
                break;
            }
            pack_game(now);
        } else if (state == SessionState::transferring && !got_ack) {
            header_sent = 0;
            send_state_chunks(now);
        }
        break;
    case Type::game_header:
        if (host || state != SessionState::connecting) break;
        if (r.u32() != game_id) break;
        check_header(d);
        break;
    case Type::refuse:
        // Only a guest still calling takes a refuse: anything else was not
        // an answer to its hello.
        if (host || state != SessionState::connecting) break;
        ended_by_peer(SessionState::ended, d.size() > 6 && d[6] == 1
                                               ? "the host is playing another game or version"
                                               : "the host has another version of the game's netplay");
        break;
    case Type::chunk:
        if (host) break;
        if (state == SessionState::transferring)
            store_chunk(d, now);
        else if (state == SessionState::running && !got_inputs)
            send(wire::Writer(Type::ready));
        break;
    case Type::chunk_ack: {
        if (!host || state != SessionState::transferring) break;
        const uint32_t n = r.u32();
        if (r.bad || n > chunk_count) break;
        if (n > acknowledged) {
            acknowledged = n;
            last_send = now;
            next_chunk = std::max(next_chunk, n);
        }
        got_ack = true;
        send_state_chunks(now);
        break;
    }
    case Type::ready:
        if (host && state == SessionState::transferring) start_running();
        break;
    case Type::inputs:
        if (host && state == SessionState::transferring) start_running();
        if (state == SessionState::running) handle_inputs(d);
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
    if (!machine.save_state(state_bytes)) {
        end(SessionState::ended, "this game can't be shared");
        return;
    }
    if (!net::pack_game(state_bytes, blob) || blob.size() > UINT32_MAX) {
        blob.clear();
        end(SessionState::ended, "couldn't pack the game to send");
        return;
    }
    blob_size = static_cast<uint32_t>(blob.size());
    chunk_count = static_cast<uint32_t>((uint64_t{blob_size} + 1023) / 1024);
    acknowledged = next_chunk = 0;
    last_send = 0;
    state = SessionState::transferring;
    send_state_chunks(now);
}

void Session::check_header(const std::vector<uint8_t>& d) {
    wire::Reader r(d);
    r.u32();  // identity, already matched
    const uint32_t size = r.u32();
    const uint32_t count = r.u32();
    const uint8_t delay_byte = r.u8();
    if (r.bad || size < 4 || size > kMaxBlob || count != (uint64_t{size} + 1023) / 1024) {
        end(SessionState::ended, "the host sent a game this can't read");
        return;
    }
    delay = std::min<int>(delay_byte, 8);
    blob.assign(size, 0);
    blob_size = size;
    chunk_count = count;
    received.assign(count, false);
    last_send = 0;
    state = SessionState::transferring;
}

uint32_t Session::leading_chunks() const {
    uint32_t n = 0;
    while (n < received.size() && received[n]) ++n;
    return n;
}

void Session::store_chunk(const std::vector<uint8_t>& d, uint64_t now) {
    wire::Reader r(d);
    const uint32_t index = r.u32();
    if (r.bad || index >= chunk_count) return;
    const uint64_t offset = uint64_t{index} * wire::kChunkSize;
    const uint64_t expected = std::min<uint64_t>(wire::kChunkSize, blob_size - offset);
    if (d.size() - 10 != expected) return;
    std::copy(d.begin() + 10, d.end(), blob.begin() + static_cast<ptrdiff_t>(offset));
    received[index] = true;
    const uint32_t held = leading_chunks();
    send(wire::Writer(Type::chunk_ack).u32(held));
    last_send = now;
    if (held < chunk_count) return;

    std::vector<uint8_t> state_bytes;
    const bool ok = unpack_game(blob.data(), blob.size(), state_bytes) &&
                    machine.load_state(state_bytes.data(), state_bytes.size());
    std::vector<uint8_t>().swap(blob);
    std::vector<bool>().swap(received);
    if (!ok) {
        end(SessionState::ended, "couldn't load the host's game");
        return;
    }
    state = SessionState::running;
    next_remote = peer_ack = static_cast<uint32_t>(delay);
    send(wire::Writer(Type::ready));
    ready_sent = now;
}

void Session::start_running() {
    std::vector<uint8_t>().swap(blob);
    acknowledged = chunk_count;
    state = SessionState::running;
    next_remote = peer_ack = static_cast<uint32_t>(delay);
}

void Session::send_state_chunks(uint64_t now) {
    if (!host || state != SessionState::transferring) return;
    if (!got_ack) {
        if (header_sent == 0 || since(now, header_sent) >= 250 * kMs) {
            send(wire::Writer(Type::game_header)
                     .u32(game_id)
                     .u32(blob_size)
                     .u32(chunk_count)
                     .u8(static_cast<uint8_t>(delay)));
            header_sent = now;
        }
        return;
    }
    if (since(now, last_send) >= 200 * kMs) next_chunk = acknowledged;
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{acknowledged} + 32, chunk_count));
    bool sent = false;
    while (next_chunk < limit) {
        const size_t offset = size_t{next_chunk} * wire::kChunkSize;
        const size_t n = std::min(wire::kChunkSize, blob.size() - offset);
        send(wire::Writer(Type::chunk).u32(next_chunk).raw(blob.data() + offset, n));
        ++next_chunk;
        sent = true;
    }
    if (sent) last_send = now;
}

void Session::timers(uint64_t now) {
    switch (state) {
    case SessionState::connecting:
        if (host) return;  // waits for a guest without limit
        if (since(now, last_send) >= 250 * kMs) {
            send(wire::Writer(Type::hello).u32(game_id));
            last_send = now;
        }
        if (since(now, started) > 12000 * kMs) end(SessionState::ended, "no answer from the host");
        return;
    case SessionState::transferring:
    case SessionState::running:
        break;
    default:
        return;
    }
    if (since(now, last_receive) > 6000 * kMs) {
        end(SessionState::ended, "the other player stopped answering");
        return;
    }
    if (state == SessionState::transferring) {
        if (host) {
            send_state_chunks(now);
        } else if (since(now, last_send) >= 250 * kMs) {
            send(wire::Writer(Type::chunk_ack).u32(leading_chunks()));
            last_send = now;
        }
        return;
    }
    if (since(now, last_send) >= 16 * kMs) send_inputs(now);
    if (!host && !got_inputs && since(now, ready_sent) >= 250 * kMs) {
        send(wire::Writer(Type::ready));
        ready_sent = now;
    }
    if (since(now, last_ping) >= 1000 * kMs) {
        send(wire::Writer(Type::ping).u64(new_ping(now, Address{})));
        last_ping = now;
    }
}

}  // namespace korvane::net
