// Address forms, host/port splitting and lookups over a seam.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

#include "config/args.h"
#include "files/text.h"
#include "net/address.h"
#include "net/resolve.h"

namespace korvane::net {
namespace {

// Passes its arguments on to Address::numeric as they are. The name just marks an IPv6 text at the
// call site; nothing checks it.
Address v6(const char* text, uint16_t port) { return Address::numeric(text, port); }

TEST(Address, MappedAndPlainIpv4AreEqual) {
    const Address plain = Address::numeric("192.168.1.20", 50000);
    // A dual-stack socket reports an IPv4 peer in this mapped form. Equality and text have to see
    // through it, or one peer would count as two.
    const Address seen = v6("::ffff:192.168.1.20", 50000);
    // 28 is the size of sockaddr_in6, and 16 below is that of sockaddr_in.
    EXPECT_EQ(seen.length, 28);
    EXPECT_EQ(plain, seen);
    EXPECT_EQ(seen.text(), "192.168.1.20:50000");
    EXPECT_EQ(unmapped(seen).length, 16);
    EXPECT_FALSE(plain == Address::numeric("192.168.1.20", 50001));
    EXPECT_FALSE(plain == v6("::1", 50000));
    EXPECT_EQ(mapped(plain), seen);
    EXPECT_EQ(v6("::1", 443).text(), "[::1]:443");
    EXPECT_EQ(Address{}.text(), "");
    EXPECT_EQ(Address{}, Address{});
}

TEST(Address, AnyBytesAreSafe) {
    // Lengths beyond the storage, families with short lengths, garbage.
    uint8_t bytes[200];
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 37);
    // The sizes sit around those of sockaddr_in (16), sockaddr_in6 (28) and sockaddr_storage
    // (128). Input beyond 128 bytes gives length 0 instead of a truncated address.
    for (size_t n : {0, 1, 2, 15, 16, 27, 28, 128, 129, 200}) {
        const Address a = Address::from_raw(bytes, n);
        EXPECT_EQ(a.length, n <= 128 ? static_cast<int32_t>(n) : 0);
        (void)a.text();
        EXPECT_EQ(a, a);
    }
    Address lying;
    lying.storage.ss_family = AF_INET6;
    // The family says IPv6 but the length exceeds the storage, so text() must give nothing. Length
    // is signed, and a negative one has to count as empty too.
    lying.length = 1000;
    EXPECT_EQ(lying.text(), "");
    EXPECT_EQ(lying, lying);
    lying.length = -5;
    EXPECT_TRUE(lying.empty());
}

TEST(Resolve, HostAndPortSplit) {
    struct Row {
        const char* text;
        const char* host;  // null: fails
        const char* port;  // or the error
    };
    const Row rows[] = {
        {"  192.168.1.20:50000  ", "192.168.1.20", "50000"},
        {"192.168.1.20", "192.168.1.20", "47800"},
        {"[::1]:50000", "::1", "50000"},
        {"[::1]", "::1", "47800"},
        {"[::1]junk", nullptr, "only :port may follow ] in the address"},
        {"[::1] :2000", nullptr, "only :port may follow ] in the address"},
        {"[::1]:x", nullptr, "port x is not a number from 1 to 65535"},
        {"fe80::1", "fe80::1", "47800"},
        {"host.example:game", nullptr, "port game is not a number from 1 to 65535"},  // no service names
        {"[::1", nullptr, "missing ] in the address"},
        {"", nullptr, "no address"},
        {"    ", nullptr, "no address"},
        {":5000", nullptr, "no address"},
        {"[]:5000", nullptr, "no address"},
        {"\tname", "\tname", "47800"},  // only spaces are trimmed
        {"127.0.0.1:65535", "127.0.0.1", "65535"},
        {"127.0.0.1:00080", "127.0.0.1", "00080"},
        {"127.0.0.1:1", "127.0.0.1", "1"},
        {"127.0.0.1:70000", nullptr, "port 70000 is not a number from 1 to 65535"},  // would wrap to 4464
        {"127.0.0.1:65536", nullptr, "port 65536 is not a number from 1 to 65535"},
        {"127.0.0.1:0", nullptr, "port 0 is not a number from 1 to 65535"},
        {"127.0.0.1:000", nullptr, "port 000 is not a number from 1 to 65535"},
        {"[::1]:99999999999999999999", nullptr, "port 99999999999999999999 is not a number from 1 to 65535"},
        {"[::1]:", nullptr, "no port after the colon"},
        // Only decimal digits: getaddrinfo would take all of these, the
        // first two wrapped to port 4464.
        {"127.0.0.1:+70000", nullptr, "port +70000 is not a number from 1 to 65535"},
        {"127.0.0.1: 70000", nullptr, "port  70000 is not a number from 1 to 65535"},
        {"127.0.0.1:abc", nullptr, "port abc is not a number from 1 to 65535"},
        {"127.0.0.1:-1", nullptr, "port -1 is not a number from 1 to 65535"},
        {"127.0.0.1:0x50", nullptr, "port 0x50 is not a number from 1 to 65535"},
        {"127.0.0.1:80 ", "127.0.0.1", "80"},  // trailing spaces trimmed before the split
        {"[::1]:+80", nullptr, "port +80 is not a number from 1 to 65535"},
        {"127.0.0.1:", nullptr, "no port after the colon"},
    };
    for (const Row& row : rows) {
        // 47800 is the default for texts without a port. An unbracketed text with several colons,
        // such as fe80::1, is a host as a whole, so an IPv6 address needs brackets to carry a
        // port. The port comes back as typed: 00080 keeps its zeros.
        const HostPort r = split_host_port(row.text, 47800);
        if (row.host) {
            EXPECT_TRUE(r.ok) << row.text;
            EXPECT_EQ(r.host, row.host) << row.text;
            EXPECT_EQ(r.port, row.port) << row.text;
        } else {
            EXPECT_FALSE(r.ok) << row.text;
            EXPECT_EQ(r.error, row.port) << row.text;
        }
    }
}

// --host and --join read a port by one rule: what one takes the other takes,
// what one refuses the other refuses with its own text.
TEST(Resolve, HostAndJoinShareOnePortRule) {
    struct Row {
        const char* port;
        int value;  // 0: refused
    };
    const Row rows[] = {
        {"2000", 2000}, {"65535", 65535}, {"02000", 2000}, {"+2000", 0},  {" 2000", 0}, {"2000 ", 0},
        {"\t2000", 0},  {"0", 0},         {"65536", 0},    {"70000", 0}, {"-1", 0},    {"0x10", 0},
        {"2000x", 0},   {"2e3", 0},       {"99999999999999999999", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        // 0 can stand for refusal because it is not an accepted port itself.
        EXPECT_EQ(port_number(row.port), row.value);
        const char* argv[] = {"korvane-player", "--host", row.port};
        const Args args = parse_args(3, argv);
        ASSERT_TRUE(args.host.has_value());
        EXPECT_EQ(*args.host, row.value);
        EXPECT_EQ(args.errors.size(), row.value ? 0u : 1u);
        // The spaces around a whole address go before it is split.
        const bool at_end_of_address = std::string(row.port).back() == ' ';
        for (const std::string form : {"[::1]:", "10.0.0.1:"}) {
            const HostPort r = split_host_port(form + row.port, 47800);
            EXPECT_EQ(r.ok, row.value != 0 || at_end_of_address) << form;
            if (row.value) {
                EXPECT_EQ(r.port, row.port) << form;
            } else if (!at_end_of_address) {
                EXPECT_EQ(r.error, "port " + std::string(row.port) + " is not a number from 1 to 65535") << form;
            }
        }
    }
    // Below 1024 is a port to join but not one to host on.
    const char* low[] = {"korvane-player", "--host", "80"};
    EXPECT_EQ(parse_args(3, low).errors, std::vector<std::string>{"--host takes a port from 1024 to 65535"});
    // The lower bound of 1024 belongs to --host alone; the shared digit rule accepts 80.
    EXPECT_TRUE(split_host_port("[::1]:80", 47800).ok);
}

// Stands in for the system's lookup and host name. The fields results, ok and name are the answers
// to give, while host, port and family keep what the last lookup asked for. A family still at -1
// means that no lookup ran.
struct Seam {
    std::vector<Address> results;
    bool ok = true;
    std::string host, port;
    int family = -1;
    std::string name = "korvane-box";
};

Lookup seam_lookup(Seam& s) {
    // The lambda captures nothing and reaches its Seam through the context pointer, so the Seam
    // has to outlive the Lookup. It fills out even when ok is false, which lets a test catch code
    // that ignores the return value.
    return Lookup{[](void* c, const std::string& host, const std::string& port, int family,
                     std::vector<Address>& out) {
                      auto& seam = *static_cast<Seam*>(c);
                      seam.host = host;
                      seam.port = port;
                      seam.family = family;
                      out = seam.results;
                      return seam.ok;
                  },
                  &s};
}

HostName seam_name(Seam& s) {
    return HostName{[](void* c, std::string& name) {
                        name = static_cast<Seam*>(c)->name;
                        // An empty name plays the part of a failed host name call.
                        return !name.empty();
                    },
                    &s};
}

TEST(Resolve, PrefersTheFirstIpv4Result) {
    Seam s;
    // The IPv6 result comes first on purpose: the choice must go to the first IPv4 entry, not to
    // the first entry or the last IPv4 one.
    s.results = {v6("2001:db8::5", 50000), Address::numeric("10.1.2.3", 50000), Address::numeric("10.9.9.9", 50000)};
    Address out;
    std::string error;
    ASSERT_TRUE(resolve(" racer.example:50000", 47800, out, error, seam_lookup(s)));
    EXPECT_EQ(s.host, "racer.example");
    EXPECT_EQ(s.port, "50000");
    // Both families are asked for, since an IPv6 result is still used when there is no IPv4 one,
    // as in the second half.
    EXPECT_EQ(s.family, AF_UNSPEC);
    EXPECT_EQ(out.text(), "10.1.2.3:50000");

    s.results = {v6("2001:db8::5", 47800)};
    ASSERT_TRUE(resolve("[2001:db8::5]", 47800, out, error, seam_lookup(s)));
    EXPECT_EQ(out.text(), "[2001:db8::5]:47800");
}

TEST(Resolve, FailuresNameTheHost) {
    Seam s;
    Address out;
    std::string error;
    // A failed lookup and one that succeeds with no results give the same message, which names the
    // host without brackets or port.
    s.ok = false;
    EXPECT_FALSE(resolve("[nowhere]:1", 47800, out, error, seam_lookup(s)));
    EXPECT_EQ(error, "can't find nowhere");
    s.ok = true;  // succeeds with nothing
    EXPECT_FALSE(resolve("empty", 47800, out, error, seam_lookup(s)));
    EXPECT_EQ(error, "can't find empty");
    // The seam would succeed with an empty list here, so this message can come only from the
    // split, passed on unchanged.
    EXPECT_FALSE(resolve("[::1", 47800, out, error, seam_lookup(s)));
    EXPECT_EQ(error, "missing ] in the address");
}

// A port that is not plain digits never reaches the lookup, which would take
// "+70000" and "abc" as its own and answer with another port or another error.
TEST(Resolve, ABadPortIsRefusedBeforeAnyLookup) {
    for (const char* text : {"127.0.0.1:+70000", "127.0.0.1: 70000", "127.0.0.1:abc", "127.0.0.1:-1",
                             "127.0.0.1:0x50"}) {
        Seam s;
        // 4464 is 70000 - 65536, the port a wrapped lookup would give. With this result ready,
        // resolve would succeed if it got as far as the lookup.
        s.results = {Address::numeric("127.0.0.1", 4464)};
        Address out;
        std::string error;
        EXPECT_FALSE(resolve(text, 47800, out, error, seam_lookup(s))) << text;
        EXPECT_EQ(error, "port " + std::string(text + 10) + " is not a number from 1 to 65535");
        EXPECT_EQ(s.family, -1) << text;  // not looked up
    }
}

TEST(Resolve, LocalAddressesSkipLoopbackAndRepeats) {
    Seam s;
    s.results = {Address::numeric("127.0.1.1", 0), Address::numeric("192.168.0.7", 0),
                 Address::numeric("10.0.0.4", 0), Address::numeric("192.168.0.7", 0),
                 Address::numeric("127.0.0.1", 0)};
    EXPECT_EQ(local_addresses(seam_lookup(s), seam_name(s)), (std::vector<std::string>{"192.168.0.7", "10.0.0.4"}));
    EXPECT_EQ(s.host, "korvane-box");
    // Only IPv4 is asked for, unlike in resolve.
    EXPECT_EQ(s.family, AF_INET);
    s.ok = false;
    // The seam still hands over its results here, so the list is empty only if the failed return
    // value is respected.
    EXPECT_TRUE(local_addresses(seam_lookup(s), seam_name(s)).empty());
    s.ok = true;
    s.name.clear();  // gethostname failed
    EXPECT_TRUE(local_addresses(seam_lookup(s), seam_name(s)).empty());
}

}  // namespace
}  // namespace korvane::net
