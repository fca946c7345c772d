// Real sockets on loopback only: dual-stack and IPv4 hosts, a port in use,
// mapped forms, answers from the address the guest reached; and the read
// budgets of one pass.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "net/udp_link.h"

namespace korvane::net {
namespace {

const std::vector<uint8_t> kHello = {'K', 'V', 'N', 'P', 1, 1, 0, 0, 0, 0};

// Loopback delivery is quick but not always instant.
template <typename F>
bool eventually(F f) {
    for (int i = 0; i < 200; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool ipv6_loopback() {
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A plain socket bound to one loopback address, for the far side.
struct Client {
    explicit Client(const char* ip) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(fd); }
    void send(const char* ip, uint16_t port, const std::vector<uint8_t>& d) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The source of the next datagram, as text; empty when none came.
    std::string receive_source() const {
        std::string text;
        eventually([&] {
            uint8_t b[64];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            if (recvfrom(fd, b, sizeof b, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n) < 0) return false;
            char ip[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            text = ip;
            return true;
        });
        return text;
    }
    int fd;
    bool bound = false;
};

TEST(Udp, DualStackHostMeetsAnIpv4Guest) {
    UdpLink host, guest;
    std::string error;
    ASSERT_TRUE(host.host(0, error, false)) << error;
    EXPECT_TRUE(host.socket.ipv6);
    const uint16_t port = host.socket.port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(guest.join(" 127.0.0.1:" + std::to_string(port) + " ", 1, error, false, numeric_lookup())) << error;
    ASSERT_TRUE(guest.send(kHello));

    std::vector<uint8_t> got;
    EXPECT_FALSE(host.receive(got));  // no peer yet: the datagram waits for receive_from
    Sender from;
    ASSERT_TRUE(eventually([&] { return host.receive_from(got, from); }));
    EXPECT_EQ(got, kHello);
    EXPECT_EQ(from.address.length, 16);  // unmapped
    EXPECT_EQ(from.address, Address::numeric("::ffff:127.0.0.1", guest.socket.port()));
    EXPECT_EQ(from.local.text(), "127.0.0.1:0");
    host.adopt(from);
    ASSERT_TRUE(host.send({1, 2, 3}));
    ASSERT_TRUE(eventually([&] { return guest.receive(got); }));
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
    // Adopting is once only.
    host.adopt(Sender{Address::numeric("127.0.0.9", 9), {}, 0});
    EXPECT_EQ(host.peer, from.address);
}

TEST(Udp, Ipv4SocketWhenIpv6IsOff) {
    UdpLink host;
    host.allow_ipv6 = false;
    std::string error;
    ASSERT_TRUE(host.host(0, error, false)) << error;
    EXPECT_FALSE(host.socket.ipv6);
    const uint8_t b[1] = {0};
    EXPECT_FALSE(host.socket.send_to(Address::numeric("::1", 5), b, 1));
    EXPECT_TRUE(host.socket.send_to(Address::numeric("::ffff:127.0.0.1", host.socket.port()), b, 1));
    Address from;
    uint8_t in[4];
    ASSERT_TRUE(eventually([&] { return host.socket.receive(from, in, sizeof in) == 1; }));
    EXPECT_EQ(from, Address::numeric("127.0.0.1", host.socket.port()));
}

TEST(Udp, PortInUse) {
    UdpSocket first, second;
    std::string error;
    ASSERT_TRUE(first.open(0, error, true));
    const uint16_t port = first.port();
    EXPECT_FALSE(second.open(port, error, true));
    EXPECT_EQ(error, "port " + std::to_string(port) + " is in use");
    EXPECT_FALSE(second.is_open());
    EXPECT_EQ(second.port(), 0);
    // Closed sockets send and receive nothing.
    Address a;
    uint8_t b[1];
    EXPECT_EQ(second.receive(a, b, 1), -1);
    EXPECT_FALSE(second.send_to(Address::numeric("127.0.0.1", port), b, 1));
}

TEST(Udp, Ipv6Loopback) {
    if (!ipv6_loopback()) GTEST_SKIP() << "this system has no IPv6 loopback (::1)";
    UdpLink host, guest;
    std::string error;
    ASSERT_TRUE(host.host(0, error, false)) << error;
    ASSERT_TRUE(guest.join("[::1]:" + std::to_string(host.socket.port()), 1, error, false, numeric_lookup()));
    ASSERT_TRUE(guest.send(kHello));
    std::vector<uint8_t> got;
    Sender from;
    ASSERT_TRUE(eventually([&] { return host.receive_from(got, from); }));
    EXPECT_EQ(from.address.text(), "[::1]:" + std::to_string(guest.socket.port()));
    host.adopt(from);
    ASSERT_TRUE(host.send({9}));
    ASSERT_TRUE(eventually([&] { return guest.receive(got); }));
}

TEST(Udp, AnswersLeaveFromTheAddressTheGuestReached) {
    for (bool ipv6 : {true, false}) {
        SCOPED_TRACE(ipv6 ? "dual-stack" : "IPv4");
        UdpLink host;
        host.allow_ipv6 = ipv6;
        std::string error;
        ASSERT_TRUE(host.host(0, error, false)) << error;
        Client guest("127.0.0.1");
        ASSERT_TRUE(guest.bound);
        guest.send("127.0.0.2", host.socket.port(), kHello);
        std::vector<uint8_t> got;
        Sender from;
        ASSERT_TRUE(eventually([&] { return host.receive_from(got, from); }));
        EXPECT_EQ(from.local.text(), "127.0.0.2:0");
        ASSERT_TRUE(host.send_to(from, {5}));
        EXPECT_EQ(guest.receive_source(), "127.0.0.2");
        host.adopt(from);
        ASSERT_TRUE(host.send({6}));
        EXPECT_EQ(guest.receive_source(), "127.0.0.2");
    }
}

// After `strangers` datagrams from another address, one from the peer: true
// when the host's first pass takes it.
bool peer_reached_behind(int strangers) {
    UdpLink host;
    std::string error;
    EXPECT_TRUE(host.host(0, error, true)) << error;
    Client peer("127.0.0.1"), stranger("127.0.0.1");
    const uint16_t port = host.socket.port();
    peer.send("127.0.0.1", port, kHello);
    std::vector<uint8_t> got;
    Sender from;
    EXPECT_TRUE(eventually([&] { return host.receive_from(got, from); }));
    host.adopt(from);
    for (int i = 0; i < strangers; ++i) stranger.send("127.0.0.1", port, kHello);
    peer.send("127.0.0.1", port, {7});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool taken = host.receive(got) && got == std::vector<uint8_t>{7};
    EXPECT_FALSE(host.receive(got));  // nothing after it
    return taken;
}

// Strangers ahead of the peer in the socket are read and dropped within the
// same pass: they cost the peer none of its reads and no pass's delay.
TEST(Udp, StrangersAheadOfThePeerAreDroppedInTheSamePass) { EXPECT_TRUE(peer_reached_behind(200)); }

long system_figure(const char* path) {
    long value = 0;
    if (FILE* f = std::fopen(path, "r")) {
        if (std::fscanf(f, "%ld", &value) != 1) value = 0;
        std::fclose(f);
    }
    return value;
}

// How many of the flood's datagrams a socket bound to 127.0.0.1 holds
// before the system drops the rest.
int datagrams_held(int fd, int tries) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    Client flood("127.0.0.1");
    for (int i = 0; i < tries; ++i) flood.send("127.0.0.1", ntohs(a.sin_port), kHello);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int held = 0;
    uint8_t b[64];
    while (recv(fd, b, sizeof b, MSG_DONTWAIT) >= 0) ++held;
    return held;
}

// A pass's worth of a flood fits the socket: a peer's datagram behind it is
// not dropped by the system for want of room. Where the system caps receive
// buffers below what the link asks (212,992 bytes on a stock Linux), the
// flood is cut to what the link's socket holds, still beyond what a socket
// of the system's default size would.
TEST(Udp, AFloodBetweenTwoPassesLeavesRoomForThePeer) {
    const long cap = system_figure("/proc/sys/net/core/rmem_max");
    const long given = system_figure("/proc/sys/net/core/rmem_default");
    if (cap <= 0 || given <= 0) GTEST_SKIP() << "this system tells no receive buffer sizes";
    Client plain("127.0.0.1");
    ASSERT_TRUE(plain.bound);
    const int by_default = datagrams_held(plain.fd, 3000);
    UdpSocket asked;
    std::string error;
    ASSERT_TRUE(asked.open(0, error, true)) << error;
    const int by_asking = datagrams_held(asked.fd, 3000);
    // Linux grants twice what is asked, up to twice its cap.
    if (2 * std::min<long>(cap, UdpSocket::kReceiveBuffer) <= given)
        GTEST_SKIP() << "this system caps receive buffers at " << cap << " bytes, below its default of " << given;
    ASSERT_GT(by_asking, by_default) << "asking for room got none beyond the default";
    const int flood = std::min(1000, (by_default + by_asking) / 2);
    EXPECT_TRUE(peer_reached_behind(flood)) << flood << " datagrams; a default socket holds " << by_default;
}

// A scripted run of datagrams: each from the peer or a stranger.
struct Script {
    std::vector<bool> from_peer;
    size_t next = 0;
    int reads = 0;
    Address peer = Address::numeric("10.0.0.1", 1);
    Address stranger = Address::numeric("10.0.0.9", 9);
    DatagramSource source() {
        return DatagramSource{[](void* c, Sender& from, uint8_t* buffer, size_t size) {
                                  auto& s = *static_cast<Script*>(c);
                                  if (s.next >= s.from_peer.size()) return -1;
                                  ++s.reads;
                                  from.address = s.from_peer[s.next] ? s.peer : s.stranger;
                                  buffer[0] = static_cast<uint8_t>(s.next++);
                                  return size > 0 ? 1 : 0;
                              },
                              this};
    }
};

TEST(ReadPass, EachPassHasABudgetForThePeerAndOneForStrangers) {
    struct Row {
        const char* name;
        size_t strangers, peers;  // strangers first
        int peer_datagrams;       // taken in the first pass
        int reads;                // socket reads of the first pass
    };
    const Row rows[] = {
        {"a stranger's flood ahead of the peer", 1000, 1, 1, 1001},
        {"more strangers than a pass drops", 3000, 1, 0, ReadPass::kDrops},
        {"a peer's flood", 0, 100, ReadPass::kPeerReads, ReadPass::kPeerReads},
        {"nothing waiting", 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Script script;
        script.from_peer.assign(row.strangers, false);
        script.from_peer.resize(row.strangers + row.peers, true);
        ReadPass pass;
        std::vector<uint8_t> buffer(16), out;
        Sender from;
        int taken = 0;
        while (pass.from_peer(script.source(), script.peer, buffer, out, from)) {
            EXPECT_EQ(from.address, script.peer);
            ++taken;
        }
        EXPECT_EQ(taken, row.peer_datagrams);
        EXPECT_EQ(script.reads, row.reads);
        // The next passes go on from there and reach every peer datagram.
        for (int passes = 0; passes < 10; ++passes)
            while (pass.from_peer(script.source(), script.peer, buffer, out, from)) ++taken;
        EXPECT_EQ(taken, static_cast<int>(row.peers));
    }
}

TEST(ReadPass, WithoutAPeerEveryDatagramCountsAgainstThePass) {
    Script script;
    script.from_peer.assign(100, false);
    ReadPass pass;
    std::vector<uint8_t> buffer(16), out;
    Sender from;
    int taken = 0;
    while (pass.from_anyone(script.source(), buffer, out, from)) ++taken;
    EXPECT_EQ(taken, ReadPass::kPeerReads);
    EXPECT_EQ(out, (std::vector<uint8_t>{ReadPass::kPeerReads - 1}));
    while (pass.from_anyone(script.source(), buffer, out, from)) ++taken;
    EXPECT_EQ(taken, 100);
}

TEST(Udp, LocalOnlyBindsLoopback) {
    UdpSocket s;
    std::string error;
    ASSERT_TRUE(s.open(0, error, true));
    EXPECT_FALSE(s.ipv6);
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ASSERT_EQ(getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
}

}  // namespace
}  // namespace korvane::net
