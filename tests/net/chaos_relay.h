// A UDP forwarder on 127.0.0.1 between one client and one target that loses,
// delays, jitters (and so reorders) and duplicates datagrams per direction,
// from a seed. Pumped by the caller; nothing leaves the loopback address.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace korvane::net::test {

// Carries datagrams through two non-blocking sockets: the client talks to the front one, the
// target to the back one. Each pump drains both, lets queue decide from the seeded generator what
// is lost, doubled or delayed, and then sends the held datagrams whose time has come. Index 0
// means client to target and index 1 target to client, in the settings, the held entries and the
// counters alike. Nothing moves between pumps, and each must be given the time from one nanosecond
// clock.
struct ChaosLeg {
    double loss = 0.0;       // 0..1
    uint64_t delay_ns = 0;   // fixed part
    uint64_t jitter_ns = 0;  // up to this much more, uniformly
    double duplicate = 0.0;  // 0..1
};

class ChaosRelay {
public:
    // target_port on 127.0.0.1; the relay's own port is port().
    ChaosRelay(uint16_t target_port, ChaosLeg to_target, ChaosLeg to_client, uint32_t seed)
        : legs_{to_target, to_client}, rng_(seed) {
        front_ = open_socket(0);
        back_ = open_socket(0);
        std::memset(&target_, 0, sizeof target_);
        target_.sin_family = AF_INET;
        target_.sin_port = htons(target_port);
        target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~ChaosRelay() {
        if (front_ >= 0) close(front_);
        if (back_ >= 0) close(back_);
    }
    ChaosRelay(const ChaosRelay&) = delete;
    ChaosRelay& operator=(const ChaosRelay&) = delete;

    // Check this before using the relay, since the constructor reports a failed socket in no other
    // way.
    bool ok() const { return front_ >= 0 && back_ >= 0; }
    uint16_t port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // The front socket binds to port 0, so the number the system picked has to be read back.
        getsockname(front_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    // Takes what arrived, then sends what is due by now.
    void pump(uint64_t now) {
        uint8_t buf[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(front_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // The sockets do not block, so a drained one gives -1 here; an empty datagram gives 0
            // and is still passed on.
            if (n < 0) break;
            if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
            // Replies go to whoever sent last, including replies already held when a new client
            // appears.
            client_ = from;
            have_client_ = true;
            queue(0, buf, static_cast<size_t>(n), now);
        }
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(back_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || from.sin_port != target_.sin_port) continue;
            queue(1, buf, static_cast<size_t>(n), now);
        }
        for (size_t i = 0; i < pending_.size();) {
            Held& h = pending_[i];
            if (h.due > now) {
                ++i;
                continue;
            }
            if (h.leg == 0) {
                sendto(back_, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target_),
                       sizeof target_);
            } else if (have_client_) {
                sendto(front_, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client_),
                       sizeof client_);
            }
            ++sent[h.leg];
            // Moves the last entry into slot i without advancing i, so that entry is looked at
            // next. With A, B and C all due, they leave as A, C, B even without jitter. The
            // counter is updated first because h refers to the slot overwritten here.
            pending_[i] = std::move(pending_.back());
            pending_.pop_back();
        }
    }

    // For a caller that sleeps between pumps: its sockets, and the time the
    // next held datagram is due (0 when none is held).
    int front_fd() const { return front_; }
    int back_fd() const { return back_; }
    uint64_t next_due() const {
        // After a pump every held entry is due later than its now, so 0 is free to mean none.
        uint64_t due = 0;
        for (const Held& h : pending_)
            if (due == 0 || h.due < due) due = h.due;
        return due;
    }

    // For each direction, sent plus what is still held equals received minus dropped plus
    // duplicated: 10 in, 2 dropped and 1 duplicated end as 9 sent.
    uint64_t received[2] = {0, 0};
    uint64_t dropped[2] = {0, 0};
    uint64_t duplicated[2] = {0, 0};
    uint64_t sent[2] = {0, 0};

private:
    struct Held {
        int leg;
        uint64_t due;
        std::vector<uint8_t> bytes;
    };

    static int open_socket(uint16_t port) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void queue(int leg, const uint8_t* data, size_t size, uint64_t now) {
        ++received[leg];
        const ChaosLeg& c = legs_[leg];
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        if (unit(rng_) < c.loss) {
            ++dropped[leg];
            return;
        }
        const int copies = unit(rng_) < c.duplicate ? 2 : 1;
        if (copies == 2) ++duplicated[leg];
        for (int i = 0; i < copies; ++i) {
            // Each copy draws its own jitter, so the two can leave in different pumps. With
            // 5,000,000 ns of jitter, a draw of 0.5 adds 2,500,000.
            const uint64_t jitter = c.jitter_ns ? static_cast<uint64_t>(unit(rng_) * static_cast<double>(c.jitter_ns)) : 0;
            pending_.push_back({leg, now + c.delay_ns + jitter, std::vector<uint8_t>(data, data + size)});
        }
    }

    ChaosLeg legs_[2];
    std::mt19937_64 rng_;
    int front_ = -1;
    int back_ = -1;
    sockaddr_in target_{};
    sockaddr_in client_{};
    bool have_client_ = false;
    std::vector<Held> pending_;
};

}  // namespace korvane::net::test
