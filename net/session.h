// Two-player online play over a Link: the handshake, sending the host's game
// to the guest, and running in lockstep with input delay, prediction,
// rollback, time sync and a desync check.
#pragma once

#include <algorithm>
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

// What a session has done, for the log.
struct SessionCounters {
    uint64_t hash_matches = 0;
    uint64_t rollbacks = 0;
    uint64_t frames_rerun = 0;
    uint64_t waits = 0;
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
    static constexpr int kByes = 3;
    static constexpr uint64_t kByeGapNs = 150'000'000;

    Session(Machine& machine, Link& link, bool host, uint32_t game_id, int delay);
    ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Once per main-loop pass: the waiting datagrams, then the timers.
    void poll(uint64_t now);
    void leave();
    // One frame while running; false when none could run (the peer is too
    // far behind, time sync waits, or the session ended).
    bool step(const SeatInput& local, uint64_t now);
    void take_audio(std::vector<float>& out);

    SessionState state() const { return state_; }
    const std::string& message() const { return message_; }  // empty until the end
    bool over() const { return state_ == SessionState::ended || state_ == SessionState::out_of_sync; }
    // An end this side caused still has byes to send, kByeGapNs apart: the
    // session goes on being polled until then, reading and dropping.
    bool parting() const { return byes_left_ > 0; }
    void send_remaining_byes();  // at once, for a link about to go
    bool host() const { return host_; }
    int delay() const { return delay_; }  // a guest's is the host's once the game came
    int32_t rtt_ms() const { return rtt_ms_; }
    uint32_t current() const { return current_; }  // the next frame to run
    const SessionCounters& counters() const { return counters_; }
    int local_seat() const { return host_ ? 0 : 1; }
    int remote_seat() const { return host_ ? 1 : 0; }

    // Frames below this one ran with both players' inputs known and never
    // run again.
    uint32_t settled() const { return std::min({next_remote_, current_, mispredicted_}); }
    const FrameRecord* find(uint32_t frame) const;
    // The input a seat's player used in a frame, the prediction for a
    // remote input not yet known.
    SeatInput input_used(uint32_t frame, int seat) const;

private:
    friend struct SessionProbe;  // the tests' way in

    // Connection.
    void handle(const std::vector<uint8_t>& datagram, uint64_t now);
    void send_state_chunks(uint64_t now);
    void start_running();
    void end(SessionState state, std::string message);
    void ended_by_peer(SessionState state, std::string message);  // sends nothing
    bool awaiting_peer() const { return host_ && !adopted_; }
    void send(const wire::Writer& w);
    // kByes of them, a gap apart: a lost one would leave the other side
    // waiting, and a burst of junk at its socket could take them all at once.
    void start_byes();
    void farewell(uint64_t now);
    void handle_candidate(const std::vector<uint8_t>& d, const Sender& from, uint64_t now);
    void pack_game(uint64_t now);
    void check_header(const std::vector<uint8_t>& d);
    void store_chunk(const std::vector<uint8_t>& d, uint64_t now);
    uint32_t leading_chunks() const;
    void timers(uint64_t now);

    // Frames.
    void send_inputs(uint64_t now);
    void run(uint32_t frame, bool keep_audio);
    void compare_hash(uint32_t frame, uint64_t hash, bool local);
    void check_hashes();
    void handle_inputs(const std::vector<uint8_t>& d);
    FrameRecord& slot(uint32_t frame);
    SeatInput guess(uint32_t frame) const;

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
    bool may_answer(const Candidate& c, size_t bytes, uint64_t now) const;
    void answer(Candidate& c, const std::vector<uint8_t>& d, uint64_t now);
    uint64_t new_ping(uint64_t now, const Address& to);
    bool take_pong(uint64_t value, const Address* from, uint64_t now);

    Machine& machine_;
    Link& link_;
    bool host_;
    uint32_t game_id_;
    int delay_;
    SessionState state_ = SessionState::connecting;
    std::string message_;

    // Game transfer.
    std::vector<uint8_t> blob_;
    uint32_t blob_size_ = 0;
    uint32_t chunk_count_ = 0;
    uint32_t acknowledged_ = 0;
    uint32_t next_chunk_ = 0;
    std::vector<bool> received_;

    // Times in ns of the caller's clock, 0 = never.
    uint64_t last_send_ = 0;
    uint64_t last_receive_ = 0;
    uint64_t last_ping_ = 0;
    uint64_t started_ = 0;
    uint64_t ready_sent_ = 0;
    uint64_t header_sent_ = 0;
    int32_t rtt_ms_ = 0;
    bool got_ack_ = false;
    bool got_inputs_ = false;

    // Frames.
    std::array<FrameRecord, kRing> ring_{};
    uint32_t current_ = 0;
    uint32_t next_remote_ = 0;
    uint32_t peer_ack_ = 0;
    uint32_t mispredicted_ = kNoFrame;
    uint32_t newest_remote_ = 0;
    std::array<Snapshot, kSnapshots> snapshots_{};
    std::vector<float> kept_audio_;
    std::vector<float> scratch_audio_;

    uint32_t next_check_ = 60;
    uint32_t check_frame_ = kNoFrame;
    uint64_t check_hash_ = 0;
    uint32_t peer_hash_frame_ = kNoFrame;
    std::vector<FrameHash> local_hashes_;
    std::vector<FrameHash> peer_hashes_;

    float advantage_ = 0.0f;
    uint32_t last_wait_ = 0;
    SessionCounters counters_;

    bool adopted_ = false;  // host: the link has its peer
    std::array<Candidate, kCandidates> candidates_{};
    std::array<uint64_t, kAnswersPerSecond> answer_times_{};
    size_t next_answer_ = 0;
    std::array<PingSent, kPingsKept> pings_{};
    size_t next_ping_ = 0;
    std::vector<uint8_t> inbox_;
    int byes_left_ = 0;
    uint64_t last_bye_ = 0;  // 0: the first bye's time is the next poll's
};

}  // namespace korvane::net
