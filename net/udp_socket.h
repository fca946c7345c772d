// One non-blocking UDP socket serving IPv4 and IPv6 peers on one descriptor
// where the system allows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/address.h"

namespace korvane::net {

class UdpSocket {
public:
    static constexpr int kReceiveBuffer = 1 << 20;  // bytes asked for

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // local_only binds 127.0.0.1; otherwise a dual-stack socket on ::, or an
    // IPv4 socket on the any-address when IPv6 is missing (or not allowed).
    bool open(uint16_t port, std::string& error, bool local_only, bool allow_ipv6 = true);
    void close();
    uint16_t port() const;
    bool is_open() const { return fd >= 0; }

    // from, when given, is the local address to send from (the one the
    // peer's datagrams reached); interface goes with an IPv6 source.
    bool send_to(const Address& to, const uint8_t* data, size_t size, const Address* from = nullptr,
                 uint32_t interface = 0);
    // Length of the datagram taken, or -1 when closed, nothing waits or on
    // error. from is unmapped; local and interface tell where it arrived.
    int receive(Address& from, uint8_t* buffer, size_t size, Address* local = nullptr,
                uint32_t* interface = nullptr);

    int fd = -1;
    bool ipv6 = false;  // a dual-stack IPv6 socket
};

}  // namespace korvane::net
