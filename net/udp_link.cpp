#include "net/udp_link.h"

#include <algorithm>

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
    learn_peer = false;
    peer_reached = Address{};
    peer_interface = 0;
    if (!resolve(text, default_port, peer, error, lookup)) return false;
    return socket.open(0, error, local_only, allow_ipv6);
}

bool UdpLink::send(const std::vector<uint8_t>& datagram) {
    if (peer.empty()) return false;
    return socket.send_to(peer, datagram.data(), datagram.size(), peer_reached.empty() ? nullptr : &peer_reached,
                          peer_interface);
}

int UdpLink::read_one(Sender& from) {
    if (reads >= kReadsPerPass) {
        reads = 0;
        return -1;
    }
    const int n = socket.receive(from.address, buffer.data(), buffer.size(), &from.local, &from.interface);
    if (n < 0) {
        reads = 0;
        return -1;
    }
    ++reads;
    return n;
}

bool UdpLink::receive(std::vector<uint8_t>& out) {
    // Without a peer the datagrams wait for receive_from.
    if (peer.empty()) return false;
    for (;;) {
        Sender from;
        const int n = read_one(from);
        if (n < 0) return false;
        if (!(from.address == peer)) continue;
        if (!from.local.empty()) {
            peer_reached = from.local;
            peer_interface = from.interface;
        }
        out.assign(buffer.begin(), buffer.begin() + n);
        return true;
    }
}

bool UdpLink::receive_from(std::vector<uint8_t>& out, Sender& from) {
    const int n = read_one(from);
    if (n < 0) return false;
    out.assign(buffer.begin(), buffer.begin() + n);
    return true;
}

bool UdpLink::send_to(const Sender& to, const std::vector<uint8_t>& datagram) {
    return socket.send_to(to.address, datagram.data(), datagram.size(), to.local.empty() ? nullptr : &to.local,
                          to.interface);
}

void UdpLink::adopt(const Sender& sender) {
    if (!learn_peer || !peer.empty()) return;
    peer = sender.address;
    peer_reached = sender.local;
    peer_interface = sender.interface;
}

}  // namespace korvane::net
