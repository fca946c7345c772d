/*
 * Turns typed text into a socket address and lists this machine's IPv4 addresses. Text is first
 * split into host and port with no lookup, so malformed input is reported before the resolver is
 * asked. The lookup and the host name come in as function pointers with a context, and the system
 * versions share one getaddrinfo wrapper that differs only in its flags.
 */
#include "net/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "files/text.h"

namespace korvane::net {

namespace {

bool getaddrinfo_lookup(int flags, const std::string& host, const std::string& port, int family,
                        std::vector<Address>& results) {
    addrinfo hints{};
    hints.ai_family = family;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    // An empty port becomes null, which leaves the port in the results at 0; local_addresses asks
    // this way.
    if (getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &list) != 0) return false;
    for (const addrinfo* a = list; a; a = a->ai_next)
        results.push_back(Address::from_raw(a->ai_addr, a->ai_addrlen));
    freeaddrinfo(list);
    return true;
}

bool system_fn(void*, const std::string& host, const std::string& port, int family, std::vector<Address>& results) {
    return getaddrinfo_lookup(0, host, port, family, results);
}

bool numeric_fn(void*, const std::string& host, const std::string& port, int family, std::vector<Address>& results) {
    return getaddrinfo_lookup(AI_NUMERICHOST | AI_NUMERICSERV, host, port, family, results);
}

bool system_name(void*, std::string& name) {
    char buffer[256] = {};
    // The last byte is held back and stays zero, since gethostname need not terminate a name it
    // cuts short.
    if (gethostname(buffer, sizeof buffer - 1) != 0) return false;
    name = buffer;
    return true;
}

// Dotted text without the port; empty for anything that is not IPv4 after unmapping.
std::string dotted(const Address& a) {
    if (!a.is_ipv4()) return {};
    const Address four = unmapped(a);
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(&four.storage);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return {};
    return text;
}

}  // namespace

Lookup system_lookup() { return Lookup{system_fn, nullptr}; }
Lookup numeric_lookup() { return Lookup{numeric_fn, nullptr}; }
HostName system_host_name() { return HostName{system_name, nullptr}; }

HostPort split_host_port(const std::string& text, uint16_t default_port) {
    HostPort r;
    // The default stands unless the text brings its own port, and it passes through the same range
    // check below.
    r.port = std::to_string(default_port);
    std::string s = text;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    size_t start = 0;
    while (start < s.size() && s[start] == ' ') ++start;
    s.erase(0, start);
    if (s.empty()) {
        r.error = "no address";
        return r;
    }
    if (s[0] == '[') {
        const size_t close = s.find(']');
        if (close == std::string::npos) {
            r.error = "missing ] in the address";
            return r;
        }
        // For [::1]:7000 the bracket closes at index 4, so the host is the 3 characters from index
        // 1 and the port starts at index 6.
        r.host = s.substr(1, close - 1);
        if (close + 1 < s.size()) {
            if (s[close + 1] != ':') {
                r.error = "only :port may follow ] in the address";
                return r;
            }
            r.port = s.substr(close + 2);
        }
    } else if (std::count(s.begin(), s.end(), ':') == 1) {
        // Exactly one colon separates host and port, as in example:7000.
        const size_t colon = s.find(':');
        r.host = s.substr(0, colon);
        r.port = s.substr(colon + 1);
    } else {
        // No colon, or several: a bare IPv6 address such as ::1 is all host and takes the default
        // port.
        r.host = s;
    }
    if (r.host.empty()) {
        r.error = "no address";
        return r;
    }
    // The port is read here, never by getaddrinfo: it takes "+70000", " 70000"
    // and any number, keeping the low 16 bits (70000 reaches port 4464), and
    // an empty port text would mean port 0.
    if (r.port.empty()) {
        r.error = "no port after the colon";
        return r;
    }
    if (port_number(r.port) == 0) {
        r.error = "port " + r.port + " is not a number from 1 to 65535";
        return r;
    }
    r.ok = true;
    return r;
}

// On failure error is set and out keeps its old value.
bool resolve(const std::string& text, uint16_t default_port, Address& out, std::string& error,
             const Lookup& lookup) {
    const HostPort split = split_host_port(text, default_port);
    if (!split.ok) {
        error = split.error;
        return false;
    }
    std::vector<Address> results;
    if (!lookup.fn || !lookup.fn(lookup.context, split.host, split.port, AF_UNSPEC, results) || results.empty()) {
        error = "can't find " + split.host;
        return false;
    }
    const auto four = std::find_if(results.begin(), results.end(),
                                   [](const Address& a) { return a.storage.ss_family == AF_INET; });
    // The first IPv4 result wins over any IPv6 one listed before it; without IPv4 the system's
    // first choice is used.
    out = four != results.end() ? *four : results.front();
    return true;
}

std::vector<std::string> local_addresses(const Lookup& lookup, const HostName& name) {
    std::vector<std::string> list;
    std::string host;
    if (!name.fn || !name.fn(name.context, host)) return list;
    std::vector<Address> results;
    if (!lookup.fn || !lookup.fn(lookup.context, host, std::string(), AF_INET, results)) return list;
    for (const Address& a : results) {
        const std::string text = dotted(a);
        // Loopback is left out because other machines can't reach this one by it; some systems map
        // their own host name to 127.0.1.1.
        if (text.empty() || text.rfind("127.", 0) == 0) continue;
        if (std::find(list.begin(), list.end(), text) != list.end()) continue;
        list.push_back(text);
    }
    return list;
}

}  // namespace korvane::net
