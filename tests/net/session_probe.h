// The tests' way into a session: the session names this probe its friend,
// and the probe hands out its inner state and steps.
#pragma once

#include <vector>

#include "net/session.h"

namespace korvane::net {

struct SessionProbe {
    explicit SessionProbe(Session& s) : s(s) {}
    Session& s;

    uint32_t& next_remote() { return s.next_remote_; }
    uint32_t& peer_ack() { return s.peer_ack_; }
    uint32_t& newest_remote() { return s.newest_remote_; }
    uint32_t& mispredicted() { return s.mispredicted_; }
    uint32_t& check_frame() { return s.check_frame_; }
    float& advantage() { return s.advantage_; }
    bool& got_inputs() { return s.got_inputs_; }
    std::vector<FrameHash>& local_hashes() { return s.local_hashes_; }
    std::vector<uint8_t>& blob() { return s.blob_; }
    uint32_t blob_size() const { return s.blob_size_; }
    uint32_t chunk_count() const { return s.chunk_count_; }

    void handle(const std::vector<uint8_t>& datagram, uint64_t now) { s.handle(datagram, now); }
    void start_running() { s.start_running(); }
    void send_inputs(uint64_t now) { s.send_inputs(now); }
};

}  // namespace korvane::net
