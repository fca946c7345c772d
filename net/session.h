// Two-player online play over a Link: the handshake, sending the host's game
// to the guest, and running in lockstep with input delay, prediction,
// rollback, time sync and a desync check.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "net/link.h"
#include "net/seat_input.h"
#include "net/wire.h"

namespace korvane::net {

enum class SessionState : uint8_t {
    connecting = 0,
    transferring = 1,
    running = 2,
    ended = 3,
    out_of_sync = 4,
};

constexpr uint32_t kNoFrame = 0xFFFFFFFF;

struct FrameRecord {
    uint32_t frame = kNoFrame;
    SeatInput input[2];  // by seat
    bool present[2] = {false, false};
    SeatInput used;  // the remote input the frame ran with
    bool ran = false;
    uint64_t hash = 0;  // the state hash after the frame; only checked frames have one
};

struct Snapshot {
    std::vector<uint8_t> bytes;
    uint32_t frame = 0;  // kNoFrame once a save failed
};

struct FrameHash {
    uint32_t frame;
    uint64_t hash;
};

class Session {
public:
    static constexpr int kRing = 128;
    static constexpr int kSnapshots = 12;
    static constexpr int kMaxLead = 10;
    static constexpr int kDatagramsPerPoll = 64;
    static constexpr int kCandidates = 8;
    static constexpr int kPingsKept = 8;
    static constexpr int kAnswersPerSecond = 16;

    Session(Machine& machine, Link& link, bool host, uint32_t game_id, int delay);
    ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connection.
    void poll(uint64_t now);
    void leave();
    void handle(const std::vector<uint8_t>& datagram, uint64_t now);
    void send_state_chunks(uint64_t now);
    void start_running();
    void end(SessionState state, std::string message);

    // Frames.
    bool step(const SeatInput& local, uint64_t now);
    void take_audio(std::vector<float>& out);
    void send_inputs(uint64_t now);
    void run(uint32_t frame, bool keep_audio);
    void compare_hash(uint32_t frame, uint64_t hash, bool local);
    void check_hashes();
    FrameRecord& slot(uint32_t frame);
    const FrameRecord* find(uint32_t frame) const;
    SeatInput guess(uint32_t frame) const;
    SeatInput input_used(uint32_t frame, int seat) const;

    bool over() const { return state == SessionState::ended || state == SessionState::out_of_sync; }
    int local_seat() const { return host ? 0 : 1; }
    int remote_seat() const { return host ? 1 : 0; }

    Machine& machine;
    Link& link;
    bool host;
    uint32_t game_id;
    int delay;
    SessionState state = SessionState::connecting;
    std::string message;

    // Game transfer.
    std::vector<uint8_t> blob;
    uint32_t blob_size = 0;
    uint32_t chunk_count = 0;
    uint32_t acknowledged = 0;
    uint32_t next_chunk = 0;
    std::vector<bool> received;

    // Times in ns of the caller's clock, 0 = never.
    uint64_t last_send = 0;
    uint64_t last_receive = 0;
    uint64_t last_ping = 0;
    uint64_t started = 0;
    uint64_t ready_sent = 0;
    uint64_t header_sent = 0;
    int32_t rtt_ms = 0;
    bool got_ack = false;
    bool got_inputs = false;

    // Frames.
    std::array<FrameRecord, kRing> ring{};
    uint32_t current = 0;
    uint32_t next_remote = 0;
    uint32_t peer_ack = 0;
    uint32_t mispredicted = kNoFrame;
    uint32_t newest_remote = 0;
    std::array<Snapshot, kSnapshots> snapshots{};
    std::vector<float> kept_audio;
    std::vector<float> scratch_audio;

    uint32_t next_check = 60;
    uint32_t check_frame = kNoFrame;
    uint64_t check_hash = 0;
    uint32_t peer_hash_frame = kNoFrame;
    std::vector<FrameHash> local_hashes;
    std::vector<FrameHash> peer_hashes;

    float advantage = 0.0f;
    uint32_t last_wait = 0;

    uint64_t hash_matches = 0;
    uint64_t rollbacks = 0;
    uint64_t frames_rerun = 0;
    uint64_t waits = 0;

    // A host adopts a sender as its peer only once that sender sent a
    // matching hello and echoed a ping that went to it, so a forged source
    // address can neither lock the host nor draw the game to someone else.
    // Until then a sender gets refuses and pings only, within its credit.
    struct Candidate {
        Sender who;
        uint64_t heard = 0;
        uint64_t answered = 0;
        uint64_t credit = 0;  // bytes it may still be sent
        bool hello_ok = false;
    };
    struct PingSent {
        uint64_t value = 0;
        uint64_t time = 0;  // 0: slot free
        Address to;         // a candidate's address; none for the peer
    };
    bool adopted = false;  // host: the link has its peer
    std::array<Candidate, kCandidates> candidates{};
    std::array<uint64_t, kAnswersPerSecond> answer_times{};
    size_t next_answer = 0;
    std::array<PingSent, kPingsKept> pings{};
    size_t next_ping = 0;
    std::vector<uint8_t> inbox;

private:
    bool awaiting_peer() const { return host && !adopted; }
    void send(const wire::Writer& w);
    void send_byes();  // three, as a lost one would leave the other side waiting
    void ended_by_peer(SessionState state, std::string message);  // sends nothing
    void handle_candidate(const std::vector<uint8_t>& d, const Sender& from, uint64_t now);
    bool may_answer(const Candidate& c, size_t bytes, uint64_t now) const;
    void answer(Candidate& c, const std::vector<uint8_t>& d, uint64_t now);
    uint64_t new_ping(uint64_t now, const Address& to);
    bool take_pong(uint64_t value, const Address* from, uint64_t now);
    void pack_game(uint64_t now);
    void check_header(const std::vector<uint8_t>& d);
    void store_chunk(const std::vector<uint8_t>& d, uint64_t now);
    uint32_t leading_chunks() const;
    void handle_inputs(const std::vector<uint8_t>& d);
    void timers(uint64_t now);
};

}  // namespace korvane::net
