// Two netpeer processes playing through the chaos_relay program on the
// loopback address: every frame both confirm hashes the same, through loss,
// delay, reordering and duplicates; and the two games that can't be played.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace korvane::net {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using testing::ChildProcess;
using testing::TempDir;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child program whose standard output goes to a file.
struct Child {
    ChildProcess process;
    int exit_code = -1;
    fs::path out;

    bool start(const char* program, const std::vector<std::string>& args, const fs::path& file) {
        out = file;
        return process.start({program, args, {}, {}, file, {}});
    }
    bool done() {
        if (!process.poll()) return false;
        exit_code = process.exit_code;
        return true;
    }
    void stop(int signal_number) {
        process.stop(signal_number);
        exit_code = process.exit_code;
    }
    std::string text() const { return read_file(out); }
};

// The number after "key": in a JSON line; -1 when missing.
double number(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::strtod(line.c_str() + at + key.size() + 3, nullptr);
}
std::string text_field(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":\"");
    if (at == std::string::npos) return {};
    const size_t begin = at + key.size() + 4;
    return line.substr(begin, line.find('"', begin) - begin);
}
// The object after "key": as its own line.
std::string object(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":{");
    if (at == std::string::npos) return {};
    const size_t begin = at + key.size() + 3;
    return line.substr(begin, line.find('}', begin) - begin + 1);
}

struct PeerRun {
    std::map<uint32_t, std::string> hashes;
    std::string running;  // the "running" line
    std::string end;      // the "end" line
    int exit_code = -1;
};

PeerRun parse(const Child& c) {
    PeerRun r;
    r.exit_code = c.exit_code;
    std::istringstream in(c.text());
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("{\"frame\":", 0) == 0)
            r.hashes[static_cast<uint32_t>(number(line, "frame"))] = text_field(line, "hash");
        else if (line.find("\"event\":\"running\"") != std::string::npos)
            r.running = line;
        else if (line.find("\"event\":\"end\"") != std::string::npos)
            r.end = line;
    }
    return r;
}

// Waits for a line starting with `prefix` in the child's output.
std::string wait_line(Child& c, const std::string& prefix, double seconds) {
    const auto until = steady_clock::now() + std::chrono::duration<double>(seconds);
    while (steady_clock::now() < until) {
        std::istringstream in(c.text());
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(prefix, 0) == 0 && in.good()) return line;
        if (c.done()) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

struct Leg {
    double loss = 0;
    double delay_ms = 0;   // mean, each way
    double spread_ms = 0;  // +-, uniform
    double dup = 0;
};

struct Pair {
    std::string host_machine = "board";
    std::string guest_machine = "board";
    Leg leg;
    int delay = 2;
    uint32_t frames = 3000;
    bool paced = false;
    bool relay = true;
    int seconds = 120;  // each side's cap
    bool until_first = false;  // stop the other side soon after one ends
};

struct PairRun {
    PeerRun host, guest;
    std::string relay;  // its counters
};


PairRun play(const Pair& p) {
    TempDir work;
    PairRun out;
    auto common = [&](const std::string& machine, uint32_t seed) {
        std::vector<std::string> a{"--machine", machine,         "--frames",  std::to_string(p.frames),
                                   "--delay",   std::to_string(p.delay), "--seed", std::to_string(seed),
                                   "--seconds", std::to_string(p.seconds)};
        if (p.paced) a.push_back("--paced");
        return a;
    };
    Child host, relay, guest;
    std::vector<std::string> host_args{"--host", "0"};
    for (const std::string& a : common(p.host_machine, 11)) host_args.push_back(a);
    if (!host.start(KORVANE_NETPEER, host_args, work / "host.jsonl")) return out;
    const std::string hosting = wait_line(host, "{\"event\":\"hosting\"", 10);
    if (hosting.empty()) return out;
    int target = static_cast<int>(number(hosting, "port"));

    if (p.relay) {
        char f[4][32];
        std::snprintf(f[0], sizeof f[0], "%g", p.leg.loss);
        std::snprintf(f[1], sizeof f[1], "%g", p.leg.delay_ms - p.leg.spread_ms);
        std::snprintf(f[2], sizeof f[2], "%g", 2 * p.leg.spread_ms);
        std::snprintf(f[3], sizeof f[3], "%g", p.leg.dup);
        if (!relay.start(KORVANE_CHAOS_RELAY,
                         {"--target", std::to_string(target), "--loss", f[0], "--delay", f[1], "--jitter", f[2],
                          "--dup", f[3], "--seed", "7", "--seconds", std::to_string(p.seconds + 30)},
                         work / "relay.txt"))
            return out;
        const std::string port = wait_line(relay, "port ", 10);
        if (port.empty()) return out;
        target = std::atoi(port.c_str() + 5);
    }
    std::vector<std::string> guest_args{"--join", "127.0.0.1:" + std::to_string(target)};
    for (const std::string& a : common(p.guest_machine, 22)) guest_args.push_back(a);
    if (!guest.start(KORVANE_NETPEER, guest_args, work / "guest.jsonl")) return out;

    // Each side caps itself; this only catches one that hangs.
    auto until = steady_clock::now() + std::chrono::seconds(p.seconds + 20);
    bool shortened = false;
    while (!(host.done() && guest.done()) && steady_clock::now() < until) {
        if (p.until_first && !shortened && (host.done() || guest.done())) {
            until = std::min(until, steady_clock::now() + std::chrono::seconds(1));
            shortened = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    host.stop(SIGKILL);
    guest.stop(SIGKILL);
    relay.stop(SIGTERM);
    out.host = parse(host);
    out.guest = parse(guest);
    if (p.relay) {
        const std::string t = relay.text();
        out.relay = t.substr(t.find('\n') + 1);
    }
    return out;
}

struct Row {
    const char* name;
    const char* machine;
    Leg leg;
    int delay;
    uint32_t frames;  // the full row; the short run plays fewer
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// 3,000 frames at each step of network trouble (1,000 in the worst), on the
// board and on the SNES machine; the lossy LAN also at delays 0 and 8.
std::vector<Row> rows() {
    const Leg clean{}, lan{0.10, 25, 10, 0}, rough{0.30, 75, 40, 0.05}, awful{0.50, 200, 50, 0};
    std::vector<Row> r;
    const bool snes = KORVANE_NET_SNES;
    for (const char* machine : {"board", "snes"}) {
        if (std::string(machine) == "snes" && !snes) continue;
        const bool b = std::string(machine) == "board";
        r.push_back({b ? "board_clean" : "snes_clean", machine, clean, 2, 3000});
        r.push_back({b ? "board_loss10" : "snes_loss10", machine, lan, 2, 3000});
        r.push_back({b ? "board_loss10_delay0" : "snes_loss10_delay0", machine, lan, 0, 3000});
        r.push_back({b ? "board_loss10_delay8" : "snes_loss10_delay8", machine, lan, 8, 3000});
        r.push_back({b ? "board_loss30_dup5" : "snes_loss30_dup5", machine, rough, 2, 3000});
        r.push_back({b ? "board_loss50_slow" : "snes_loss50_slow", machine, awful, 2, 1000});
    }
    return r;
}

class NetpeerPair : public ::testing::TestWithParam<Row> {};

TEST_P(NetpeerPair, SameHashAtEveryFrameBothConfirm) {
    const Row& row = GetParam();
    Pair p;
    p.host_machine = p.guest_machine = row.machine;
    p.leg = row.leg;
    p.delay = row.delay;
    p.frames = KORVANE_NET_SOAK ? row.frames : 300;
    p.seconds = KORVANE_NET_SOAK ? 240 : 60;
    const PairRun r = play(p);
    ASSERT_FALSE(r.host.end.empty()) << "host: no end line";
    ASSERT_FALSE(r.guest.end.empty()) << "guest: no end line";
    for (const PeerRun* side : {&r.host, &r.guest}) {
        SCOPED_TRACE(side == &r.host ? "host" : "guest");
        EXPECT_EQ(side->exit_code, 0) << side->end;
        EXPECT_NE(text_field(side->end, "state"), "out_of_sync") << side->end;
        EXPECT_GE(number(side->end, "confirmed"), p.frames) << side->end;
        EXPECT_LE(number(side->end, "deepest"), 10) << side->end;
        EXPECT_GT(number(side->end, "checks"), 0) << side->end;
        EXPECT_EQ(number(side->running, "delay"), row.delay) << side->running;
        EXPECT_GT(number(object(side->end, "felt_remote"), "n"), 0) << side->end;
    }
    size_t compared = 0;
    for (const auto& [frame, hash] : r.host.hashes) {
        const auto it = r.guest.hashes.find(frame);
        if (it == r.guest.hashes.end()) continue;
        ASSERT_EQ(hash, it->second) << "frame " << frame;
        ++compared;
    }
    EXPECT_GE(compared, p.frames);
    if (row.leg.loss > 0) {
        EXPECT_EQ(r.relay.find("\"dropped\":[0,0]"), std::string::npos) << r.relay;
    }
    std::printf("%s host %s\n%s guest %s\nrelay %s", row.name, r.host.end.c_str(), row.name, r.guest.end.c_str(),
                r.relay.c_str());
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }
#if KORVANE_NET_SOAK
INSTANTIATE_TEST_SUITE_P(Soak, NetpeerPair, ::testing::ValuesIn(rows()), row_name);
#else
INSTANTIATE_TEST_SUITE_P(Relay, NetpeerPair, ::testing::ValuesIn(rows()), row_name);
#endif

#if KORVANE_NET_SOAK
// Paced at 150 ms round trip with delay 2: once play has settled, a local
// change shows exactly two frames after it was made. A time-sync wait (one
// frame held back while this side runs ahead) adds a frame to a change made
// just before it; those stay rare.
TEST(NetpeerGoals, LocalChangesShowTwoFramesLater) {
    Pair p;
    p.leg = {0, 75, 0, 0};
    p.paced = true;
    p.frames = 700;  // over 10 s at the board's rate
    const PairRun r = play(p);
    for (const PeerRun* side : {&r.host, &r.guest}) {
        SCOPED_TRACE(side == &r.host ? "host" : "guest");
        EXPECT_EQ(side->exit_code, 0) << side->end;
        const std::string felt = object(side->end, "felt_local");
        EXPECT_GT(number(felt, "late_n"), 50) << felt;
        EXPECT_EQ(number(felt, "late_min"), 2) << felt;
        EXPECT_LE(number(felt, "late_max"), 3) << felt;
        EXPECT_GE(number(felt, "late_exact"), 0.95 * number(felt, "late_n")) << felt;
    }
}

// The 500 KB state, 50 KB of it random, runs within 3 s at 150 ms round
// trip and 10 % loss.
TEST(NetpeerGoals, BigStateRunsWithinThreeSeconds) {
    Pair p;
    p.host_machine = p.guest_machine = "fake";
    p.leg = {0.10, 75, 0, 0};
    p.paced = true;
    p.frames = 120;
    const PairRun r = play(p);
    EXPECT_EQ(r.guest.exit_code, 0) << r.guest.end;
    EXPECT_GT(number(r.guest.running, "blob"), 50000) << r.guest.running;  // the random part stays
    EXPECT_LT(number(r.guest.running, "ms"), 3000) << r.guest.running;
}
#else
// A machine that keeps no state can't be shared, nor take the host's game.
TEST(NetpeerPair, TheTestPatternCantBePlayedOnline) {
    struct Case {
        const char* host;
        const char* guest;
        bool host_side;  // whose end text
        const char* message;
    };
    const Case cases[] = {
        {"pattern", "board", true, "this game can't be shared"},
        {"board", "pattern", false, "couldn't load the host's game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Pair p;
        p.host_machine = c.host;
        p.guest_machine = c.guest;
        p.relay = false;
        p.frames = 100;
        p.seconds = 30;
        p.until_first = true;
        const PairRun r = play(p);
        const PeerRun& side = c.host_side ? r.host : r.guest;
        EXPECT_EQ(text_field(side.end, "message"), c.message) << side.end;
        EXPECT_EQ(text_field(side.end, "state"), "ended") << side.end;
        EXPECT_EQ(side.exit_code, 1);
        EXPECT_TRUE(side.hashes.empty());
    }
}

// Only the loopback address.
TEST(NetpeerPair, RefusesOtherAddresses) {
    for (const char* address : {"192.0.2.1:47800", "[::1]:47800", "example.com:47800"}) {
        TempDir work;
        Child c;
        ASSERT_TRUE(c.start(KORVANE_NETPEER, {"--join", address}, work / "out"));
        while (!c.done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(c.exit_code, 2) << address;
    }
}
#endif

}  // namespace
}  // namespace korvane::net
