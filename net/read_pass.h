// One main-loop pass of a link's reads. The peer's datagrams and everyone
// else's have budgets of their own: a flood from another address is read and
// dropped without taking the reads a pass gives the peer, and without
// holding the pass for longer than its drop budget allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/link.h"

namespace korvane::net {

// Reads one waiting datagram into buffer: its length (cut to size), or -1
// when none waits.
struct DatagramSource {
    int (*read)(void* context, Sender& from, uint8_t* buffer, size_t size) = nullptr;
    void* context = nullptr;
};

class ReadPass {
public:
    static constexpr int kPeerReads = 64;
    // Keeps up with 60,000 strangers' datagrams a second at 60 passes a
    // second, for about a millisecond of recvmsg per pass at most.
    static constexpr int kDrops = 1024;

    // The next datagram from peer into out, others dropped on the way. False
    // when none is left or a budget of this pass is spent; the next call
    // then starts a new pass.
    bool from_peer(const DatagramSource& source, const Address& peer, std::vector<uint8_t>& buffer,
                   std::vector<uint8_t>& out, Sender& from);
    // The next datagram from anyone, for a host without a peer: each counts
    // as one of the peer's reads.
    bool from_anyone(const DatagramSource& source, std::vector<uint8_t>& buffer, std::vector<uint8_t>& out,
                     Sender& from);

private:
    bool end_pass();
    int peer_reads = 0;
    int drops = 0;
};

}  // namespace korvane::net
