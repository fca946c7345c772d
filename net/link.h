// The datagram link the online session talks to.
#pragma once

#include <cstdint>
#include <vector>

#include "net/address.h"

namespace korvane::net {

// Who sent a datagram, and where it arrived: answers leave from the address
// the sender reached, so a host with several addresses replies from the one
// its guest knows.
struct Sender {
    Address address;
    Address local;           // no address when the link cannot tell
    uint32_t interface = 0;  // receiving interface, 0 when unknown
};

class Link {
public:
    virtual ~Link() = default;
    virtual bool send(const std::vector<uint8_t>& datagram) = 0;
    // The next datagram from the peer; false when none is waiting.
    virtual bool receive(std::vector<uint8_t>& out) = 0;

    // For a host without a peer yet: every datagram with its sender, an
    // answer to one sender, and taking a sender as the peer for good.
    virtual bool receive_from(std::vector<uint8_t>& out, Sender& from) = 0;
    virtual bool send_to(const Sender& to, const std::vector<uint8_t>& datagram) = 0;
    virtual void adopt(const Sender& peer) = 0;
};

}  // namespace korvane::net
