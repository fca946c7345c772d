/*
 * Opens, reads and writes one datagram descriptor, and reports the local address a datagram
 * reached so that an answer can leave from it. open picks the address family and records it in
 * ipv6, which decides whether send_to writes mapped IPv6 or plain IPv4 addresses. receive undoes
 * the mapping, so callers see the same form of an address on both kinds of socket. While fd is -1
 * the socket is closed, and port, send_to and receive return early.
 */
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace korvane::net {

namespace {

bool make_nonblocking(int fd) {
    // The present flags are read first so that adding O_NONBLOCK keeps the others.
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Asks for the destination address of every datagram; failure only costs
// the choice of source address. And asks for room for a flood's worth of
// datagrams between two passes: the default buffer holds about 256 small
// ones, a sixtieth of a second of 20,000 a second would drop the peer's.
// The system may grant less.
void set_options(int fd, bool ipv6) {
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    if (ipv6) setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    const int room = UdpSocket::kReceiveBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
}

// The one control message of a send: the source address, as `info` of the
// given level and type. control must hold CMSG_SPACE(sizeof info) bytes.
template <typename Info>
void put_control(msghdr& message, uint8_t* control, int level, int type, const Info& info) {
    // The buffer and its length must be set before CMSG_FIRSTHDR, which gives null when the length
    // can't hold a header. CMSG_SPACE counts the padding after the data, CMSG_LEN doesn't.
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof info);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = level;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
}

}  // namespace

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() {
    // Resetting fd makes a second close, such as the destructor's, do nothing instead of closing a
    // number the system may have given out again.
    if (fd >= 0) ::close(fd);
    fd = -1;
    ipv6 = false;
}

bool UdpSocket::open(uint16_t port, std::string& error, bool local_only, bool allow_ipv6) {
    // The old socket goes first, so reopening on the same port doesn't collide with itself. If
    // opening then fails, the object stays closed.
    close();
    if (!local_only && allow_ipv6) {
        const int six = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
        if (six >= 0) {
            const int off = 0;
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            any.sin6_port = htons(port);
            any.sin6_addr = in6addr_any;
            // IPV6_V6ONLY has to be off before bind for the socket to take IPv4 too. If one of
            // these steps fails, the descriptor is closed and the IPv4 attempt below decides the
            // result and the error text.
            if (setsockopt(six, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
                bind(six, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 && make_nonblocking(six)) {
                fd = six;
                ipv6 = true;
                set_options(fd, true);
                return true;
            }
            ::close(six);
        }
    }
    const int four = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (four < 0) {
        error = "can't make a network socket";
        return false;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(local_only ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(four, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(four);
        error = "port " + std::to_string(port) + " is in use";
        return false;
    }
    if (!make_nonblocking(four)) {
        ::close(four);
        error = "can't make a network socket";
        return false;
    }
    // fd is stored only after bind and the non-blocking mode succeeded, so is_open never reports a
    // half-made socket.
    fd = four;
    ipv6 = false;
    set_options(fd, false);
    return true;
}

uint16_t UdpSocket::port() const {
    if (fd < 0) return 0;
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    // The system is asked because after open with port 0 only it knows the number chosen.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return Address::from_raw(&local, size).port();
}

bool UdpSocket::send_to(const Address& to, const uint8_t* data, size_t size, const Address* from,
                        uint32_t interface) {
    if (fd < 0 || to.empty()) return false;
    // Unmapping first gives an IPv4 target one form however the caller wrote it. The socket's kind
    // then decides: dual-stack needs the mapped form, and an IPv4 socket can't reach an IPv6
    // target.
    Address target = unmapped(to);
    if (ipv6) {
        target = mapped(target);
    } else if (!target.is_ipv4()) {
        return false;
    }

    // iovec has a non-const pointer because reads use it too; sendmsg doesn't write through it.
    iovec part{const_cast<uint8_t*>(data), size};
    msghdr message{};
    message.msg_name = &target.storage;
    message.msg_namelen = static_cast<socklen_t>(target.length);
    message.msg_iov = &part;
    message.msg_iovlen = 1;

    // Sized for the larger of the two infos, so it serves both branches. It must stay alive until
    // sendmsg, since message points into it.
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    const Address source = from ? unmapped(*from) : Address{};
    // With no source, or an IPv6 source on an IPv4 socket, neither branch runs and the system
    // picks the source address.
    if (ipv6 && (source.is_ipv4() || (source.storage.ss_family == AF_INET6 && !source.empty()))) {
        // A dual-stack socket names an IPv4 source in its mapped form.
        const Address six = mapped(source);
        in6_pktinfo info{};
        info.ipi6_addr = reinterpret_cast<const sockaddr_in6*>(&six.storage)->sin6_addr;
        // The index matters for IPv6 sources such as link-local addresses, which are only unique
        // per interface; 0 leaves the interface to routing.
        info.ipi6_ifindex = source.is_ipv4() ? 0 : interface;
        put_control(message, control, IPPROTO_IPV6, IPV6_PKTINFO, info);
    } else if (!ipv6 && source.is_ipv4()) {
        in_pktinfo info{};
        info.ipi_spec_dst = reinterpret_cast<const sockaddr_in*>(&source.storage)->sin_addr;
        put_control(message, control, IPPROTO_IP, IP_PKTINFO, info);
    }
    const ssize_t sent = sendmsg(fd, &message, 0);
    // A full send buffer gives -1 on a non-blocking socket, so the result is false and the
    // datagram isn't queued for later.
    return sent >= 0 && static_cast<size_t>(sent) == size;
}

int UdpSocket::receive(Address& from, uint8_t* buffer, size_t size, Address* local, uint32_t* interface) {
    if (fd < 0) return -1;
    sockaddr_storage source{};
    iovec part{buffer, size};
    // set_options can ask for both kinds of info on one socket, so there is room for both.
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // A datagram longer than size is cut: with a 2048-byte buffer, one of 3000 bytes returns 2048.
    // An empty datagram returns 0, distinct from the -1 for nothing waiting.
    const ssize_t got = recvmsg(fd, &message, 0);
    if (got < 0) return -1;
    from = unmapped(Address::from_raw(&source, message.msg_namelen));

    // Without a control message these stay empty and 0, which tells the caller that the arrival
    // address isn't known.
    Address reached;
    uint32_t index = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            sockaddr_in four{};
            four.sin_family = AF_INET;
            // ipi_addr is the destination from the datagram's header; send_to fills ipi_spec_dst
            // instead, the field that sets the source when sending.
            four.sin_addr = info.ipi_addr;
            reached = Address::from_raw(&four, sizeof four);
            index = static_cast<uint32_t>(info.ipi_ifindex);
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            sockaddr_in6 six{};
            six.sin6_family = AF_INET6;
            six.sin6_addr = info.ipi6_addr;
            // IPv4 datagrams on a dual-stack socket can show a mapped destination here; unmapping
            // gives the same form as the branch above. The port stays 0, as the info holds only an
            // address.
            reached = unmapped(Address::from_raw(&six, sizeof six));
            index = info.ipi6_ifindex;
        }
    }
    if (local) *local = reached;
    if (interface) *interface = index;
    return static_cast<int>(got);
}

}  // namespace korvane::net
