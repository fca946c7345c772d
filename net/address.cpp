/*
 * Stores an IPv4 or IPv6 socket address as raw bytes plus a length, and converts between the plain
 * and the IPv4-mapped form. The family checks look at the length first, and the code that reads an
 * address goes through them, so an empty or short one falls through to an empty or zero result.
 * Comparison and text output unmap first, which gives one host the same identity whichever socket
 * family reported it. Builders zero-fill their structures because comparison works on bytes.
 */
#include "net/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace korvane::net {

namespace {

constexpr uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// The stored length is only trusted within the storage.
bool well_formed(const Address& a) {
    // Testing for at least 1 first keeps a negative length from turning into a huge size_t in the
    // cast.
    return a.length >= 1 && static_cast<size_t>(a.length) <= sizeof a.storage;
}

bool is_v4(const Address& a) {
    return well_formed(a) && a.storage.ss_family == AF_INET &&
           static_cast<size_t>(a.length) >= sizeof(sockaddr_in);
}

bool is_v6(const Address& a) {
    return well_formed(a) && a.storage.ss_family == AF_INET6 &&
           static_cast<size_t>(a.length) >= sizeof(sockaddr_in6);
}

}  // namespace

Address unmapped(const Address& a) {
    if (!is_v6(a)) return a;
    sockaddr_in6 six;
    std::memcpy(&six, &a.storage, sizeof six);
    // Only ten zero bytes followed by FF FF mark a mapped address; native IPv6 is returned
    // unchanged.
    if (std::memcmp(six.sin6_addr.s6_addr, prefix, sizeof prefix) != 0) return a;
    Address out;
    sockaddr_in four{};
    four.sin_family = AF_INET;
    // Both structures hold the port in network byte order, so it is copied without conversion.
    four.sin_port = six.sin6_port;
    std::memcpy(&four.sin_addr, six.sin6_addr.s6_addr + 12, 4);
    std::memcpy(&out.storage, &four, sizeof four);
    out.length = sizeof four;
    return out;
}

Address mapped(const Address& a) {
    if (!is_v4(a)) return a;
    sockaddr_in four;
    std::memcpy(&four, &a.storage, sizeof four);
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = four.sin_port;
    std::memcpy(six.sin6_addr.s6_addr, prefix, sizeof prefix);
    std::memcpy(six.sin6_addr.s6_addr + 12, &four.sin_addr, 4);
    Address out;
    std::memcpy(&out.storage, &six, sizeof six);
    out.length = sizeof six;
    return out;
}

bool Address::operator==(const Address& other) const {
    const Address a = unmapped(*this);
    const Address b = unmapped(other);
    if (a.length != b.length) return false;
    if (a.length < 1) return true;
    const size_t n = std::min(static_cast<size_t>(a.length), sizeof a.storage);
    // The whole stored structure is compared, so the port counts too, and for IPv6 also the flow
    // info and scope id.
    return std::memcmp(&a.storage, &b.storage, n) == 0;
}

std::string Address::text() const {
    const Address a = unmapped(*this);
    char buffer[INET6_ADDRSTRLEN] = {};
    if (is_v4(a)) {
        sockaddr_in four;
        std::memcpy(&four, &a.storage, sizeof four);
        if (!inet_ntop(AF_INET, &four.sin_addr, buffer, sizeof buffer)) return {};
        return std::string(buffer) + ":" + std::to_string(ntohs(four.sin_port));
    }
    if (is_v6(a)) {
        sockaddr_in6 six;
        std::memcpy(&six, &a.storage, sizeof six);
        if (!inet_ntop(AF_INET6, &six.sin6_addr, buffer, sizeof buffer)) return {};
        // The brackets keep the address's own colons apart from the one before the port, as in
        // [::1]:80.
        return "[" + std::string(buffer) + "]:" + std::to_string(ntohs(six.sin6_port));
    }
    return {};
}

uint16_t Address::port() const {
    if (is_v4(*this)) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (is_v6(*this)) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return 0;
}

bool Address::is_ipv4() const { return is_v4(unmapped(*this)); }

Address Address::from_raw(const void* addr, size_t size) {
    Address out;
    if (!addr || size == 0 || size > sizeof out.storage) return out;
    std::memcpy(&out.storage, addr, size);
    out.length = static_cast<int32_t>(size);
    return out;
}

// 0x7F000001 becomes 127.0.0.1.
Address Address::ipv4(uint32_t host_order, uint16_t port) {
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = htons(port);
    four.sin_addr.s_addr = htonl(host_order);
    return from_raw(&four, sizeof four);
}

Address Address::numeric(const std::string& host, uint16_t port) {
    sockaddr_in four{};
    // inet_pton returns 1 only for a valid literal. IPv4 is tried first, then IPv6, and text that
    // is neither gives an empty address.
    if (inet_pton(AF_INET, host.c_str(), &four.sin_addr) == 1) {
        four.sin_family = AF_INET;
        four.sin_port = htons(port);
        return from_raw(&four, sizeof four);
    }
    sockaddr_in6 six{};
    if (inet_pton(AF_INET6, host.c_str(), &six.sin6_addr) == 1) {
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(port);
        return from_raw(&six, sizeof six);
    }
    return {};
}

}  // namespace korvane::net
