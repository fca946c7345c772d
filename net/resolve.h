// Turning the address a player types into an Address, and listing this
// machine's IPv4 addresses. Name lookups go through a seam so that tests
// never look a name up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/address.h"

namespace korvane::net {

// family is AF_UNSPEC or AF_INET; results keep the system's order. False
// when the lookup fails.
struct Lookup {
    bool (*fn)(void* context, const std::string& host, const std::string& port, int family,
               std::vector<Address>& results) = nullptr;
    void* context = nullptr;
};
Lookup system_lookup();
Lookup numeric_lookup();  // numeric hosts and ports only, never the resolver

struct HostName {
    bool (*fn)(void* context, std::string& name) = nullptr;
    void* context = nullptr;
};
HostName system_host_name();

struct HostPort {
    bool ok = false;
    std::string host;
    std::string port;
    std::string error;
};
// The pure part of resolve: trimming and the host/port split.
HostPort split_host_port(const std::string& text, uint16_t default_port);

bool resolve(const std::string& text, uint16_t default_port, Address& out, std::string& error,
             const Lookup& lookup = system_lookup());

std::vector<std::string> local_addresses(const Lookup& lookup = system_lookup(),
                                         const HostName& name = system_host_name());

}  // namespace korvane::net
