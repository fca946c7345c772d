// A socket address, IPv4 or IPv6, as the transport stores and compares it.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace korvane::net {

struct Address {
    sockaddr_storage storage{};
    int32_t length = 0;  // below 1: no address

    bool empty() const { return length < 1; }
    // Both sides unmapped, so ::ffff:a.b.c.d equals a.b.c.d.
    bool operator==(const Address& other) const;
    // "a.b.c.d:port", "[v6]:port", or empty for no address.
    std::string text() const;
    uint16_t port() const;  // host byte order; 0 for no address
    bool is_ipv4() const;   // after unmapping

    // Zero-filled builders. from_raw copies at most the storage's size;
    // anything longer is no address.
    static Address from_raw(const void* addr, size_t size);
    static Address ipv4(uint32_t host_order, uint16_t port);
    // Numeric text only ("127.0.0.1", "::1"); never looks a name up.
    static Address numeric(const std::string& host, uint16_t port);
};

// The IPv4-mapped form ::ffff:a.b.c.d of an IPv4 address (length 28); any
// other address is returned as it is.
Address mapped(const Address& a);
// ::ffff:a.b.c.d read back as a.b.c.d; every other address is its own form.
Address unmapped(const Address& a);

}  // namespace korvane::net
