/*
 * Joins one UDP socket to at most one peer. join resolves the peer up front, while host leaves it
 * empty, so datagrams are read through receive_from until adopt names a sender. From then on
 * receive and send work with that address. Datagrams from the peer also refresh peer_reached and
 * peer_interface, which send passes on as its source.
 */
#include "net/udp_link.h"

namespace korvane::net {

bool UdpLink::host(uint16_t port, std::string& error, bool local_only) {
    learn_peer = true;
    peer = Address{};
    peer_reached = Address{};
    peer_interface = 0;
    return socket.open(port, error, local_only, allow_ipv6);
}

bool UdpLink::join(const std::string& text, uint16_t default_port, std::string& error, bool local_only,
                   const Lookup& lookup) {
    // Cleared before the lookup, so a link that hosted earlier can't adopt a sender even if
    // resolving fails.
    learn_peer = false;
    peer_reached = Address{};
    peer_interface = 0;
    if (!resolve(text, default_port, peer, error, lookup)) return false;
    // Port 0 lets the system pick a free local port.
    return socket.open(0, error, local_only, allow_ipv6);
}

bool UdpLink::send(const std::vector<uint8_t>& datagram) {
    if (peer.empty()) return false;
    return socket.send_to(peer, datagram.data(), datagram.size(), peer_reached.empty() ? nullptr : &peer_reached,
                          peer_interface);
}

DatagramSource UdpLink::source() {
    // The lambda captures nothing and gets the socket as its context, so the source must not
    // outlive this link.
    return DatagramSource{[](void* context, Sender& from, uint8_t* buffer, size_t size) {
                              return static_cast<UdpSocket*>(context)->receive(from.address, buffer, size,
                                                                               &from.local, &from.interface);
                          },
                          &socket};
}

bool UdpLink::receive(std::vector<uint8_t>& out) {
    // Without a peer the datagrams wait for receive_from.
    if (peer.empty()) return false;
    Sender from;
    if (!pass.from_peer(source(), peer, buffer, out, from)) return false;
    // A datagram without a known arrival address leaves the last known one in place.
    if (!from.local.empty()) {
        peer_reached = from.local;
        peer_interface = from.interface;
    }
    return true;
}

bool UdpLink::receive_from(std::vector<uint8_t>& out, Sender& from) {
    return pass.from_anyone(source(), buffer, out, from);
}

bool UdpLink::send_to(const Sender& to, const std::vector<uint8_t>& datagram) {
    return socket.send_to(to.address, datagram.data(), datagram.size(), to.local.empty() ? nullptr : &to.local,
                          to.interface);
}

void UdpLink::adopt(const Sender& sender) {
    // The first adopted sender stays: later calls do nothing until host empties the peer again.
    if (!learn_peer || !peer.empty()) return;
    peer = sender.address;
    peer_reached = sender.local;
    peer_interface = sender.interface;
}

}  // namespace korvane::net
