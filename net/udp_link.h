// The online session's link over one UDP socket and one peer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/link.h"
#include "net/read_pass.h"
#include "net/resolve.h"
#include "net/udp_socket.h"

namespace korvane::net {

class UdpLink final : public Link {
public:
    UdpLink() : buffer(2048, 0) {}

    // Hosting: no peer until the session adopts one.
    bool host(uint16_t port, std::string& error, bool local_only);
    bool join(const std::string& text, uint16_t default_port, std::string& error, bool local_only,
              const Lookup& lookup = system_lookup());

    bool send(const std::vector<uint8_t>& datagram) override;
    bool receive(std::vector<uint8_t>& out) override;
    bool receive_from(std::vector<uint8_t>& out, Sender& from) override;
    bool send_to(const Sender& to, const std::vector<uint8_t>& datagram) override;
    void adopt(const Sender& sender) override;

    UdpSocket socket;
    Address peer;
    bool learn_peer = false;
    std::vector<uint8_t> buffer;
    Address peer_reached;  // where the peer's datagrams arrive, the source of answers
    uint32_t peer_interface = 0;
    bool allow_ipv6 = true;  // off: IPv4 socket even where IPv6 exists

private:
    DatagramSource source();
    ReadPass pass;
};

}  // namespace korvane::net
