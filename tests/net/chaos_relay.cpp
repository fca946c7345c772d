// chaos_relay: the loopback forwarder as a program, between one client and
// one target port on 127.0.0.1.
//
//   chaos_relay --target PORT [--loss P] [--delay MS] [--jitter MS] [--dup P]
//               [--seed S] [--seconds N]
//
// Each figure is one value for both directions or "TO_TARGET/TO_CLIENT".
// Prints "port N" once listening, and a JSON line of its counters when it
// ends (SIGTERM, SIGINT or the time cap).
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/net/chaos_relay.h"

namespace {

using korvane::net::test::ChaosLeg;
using korvane::net::test::ChaosRelay;

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

uint64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// "A" or "A/B" into two numbers in [lo, hi]; false when malformed.
bool pair_of(const char* text, double lo, double hi, double out[2]) {
    char* end = nullptr;
    out[0] = std::strtod(text, &end);
    if (end == text) return false;
    out[1] = out[0];
    if (*end == '/') {
        const char* second = end + 1;
        out[1] = std::strtod(second, &end);
        if (end == second) return false;
    }
    return *end == '\0' && out[0] >= lo && out[0] <= hi && out[1] >= lo && out[1] <= hi;
}

int usage(const char* why) {
    std::fprintf(stderr, "chaos_relay: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long target = -1;
    uint32_t seed = 1;
    double seconds = 600;
    ChaosLeg legs[2];
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage(("missing value of " + a).c_str());
        const char* v = argv[++i];
        double two[2];
        if (a == "--target") {
            target = std::strtol(v, nullptr, 10);
        } else if (a == "--seed") {
            seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        } else if (a == "--seconds") {
            seconds = std::strtod(v, nullptr);
        } else if (a == "--loss" || a == "--dup") {
            if (!pair_of(v, 0.0, 1.0, two)) return usage(("bad " + a).c_str());
            for (int l = 0; l < 2; ++l) (a == "--loss" ? legs[l].loss : legs[l].duplicate) = two[l];
        } else if (a == "--delay" || a == "--jitter") {
            if (!pair_of(v, 0.0, 10000.0, two)) return usage(("bad " + a).c_str());
            for (int l = 0; l < 2; ++l)
                (a == "--delay" ? legs[l].delay_ns : legs[l].jitter_ns) = static_cast<uint64_t>(two[l] * 1e6);
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if (target < 1 || target > 65535) return usage("--target takes a port of 127.0.0.1");
    if (!(seconds > 0)) return usage("--seconds must be above 0");

    ChaosRelay relay(static_cast<uint16_t>(target), legs[0], legs[1], seed);
    if (!relay.ok()) return usage("can't open its sockets");
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    std::printf("port %u\n", static_cast<unsigned>(relay.port()));
    std::fflush(stdout);

    const uint64_t end = now_ns() + static_cast<uint64_t>(seconds * 1e9);
    while (!g_stop) {
        const uint64_t now = now_ns();
        if (now >= end) break;
        relay.pump(now);
        // Sleep until a datagram comes in or the next held one is due.
        const uint64_t due = relay.next_due();
        uint64_t wait = 5000000;
        if (due != 0) wait = due <= now ? 0 : std::min<uint64_t>(wait, due - now);
        const timespec ts{0, static_cast<long>(wait)};
        pollfd fds[2] = {{relay.front_fd(), POLLIN, 0}, {relay.back_fd(), POLLIN, 0}};
        ppoll(fds, 2, &ts, nullptr);
    }
    std::printf("{\"received\":[%llu,%llu],\"dropped\":[%llu,%llu],\"duplicated\":[%llu,%llu],\"sent\":[%llu,%llu]}\n",
                static_cast<unsigned long long>(relay.received[0]), static_cast<unsigned long long>(relay.received[1]),
                static_cast<unsigned long long>(relay.dropped[0]), static_cast<unsigned long long>(relay.dropped[1]),
                static_cast<unsigned long long>(relay.duplicated[0]),
                static_cast<unsigned long long>(relay.duplicated[1]), static_cast<unsigned long long>(relay.sent[0]),
                static_cast<unsigned long long>(relay.sent[1]));
    return 0;
}
