// The RetroAchievements client's calls on the main thread: signing in, idle
// work and frames while the service never answers (a listener that accepts
// nothing), and one frame of a game with 200 achievements over 128 KiB of
// work RAM, the game data coming from a game-supplied transport.
#include <benchmark/benchmark.h>

#include "achievements/qs_achievements.h"
#include "achievements/qs_ra.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Measures what the achievements client costs the calling thread, in two set-ups. The sign-in runs
// point it at a loopback listener that never accepts and time single calls; the 200-achievement
// run installs canned answers, loads a game and times frames over g_ram. The client's state is
// global, so a completed run pairs enable with qs_ach_shutdown, and the canned transport is set
// before enable and removed at the end.
uint8_t g_ram[0x20000];

uint32_t read_ram(uint32_t address, uint8_t* out, uint32_t length, void*) {
    if (address >= sizeof g_ram) return 0;
    // Clips a read that crosses the end: 4 bytes at 0x1FFFE return 2. The check above keeps the
    // subtraction from wrapping.
    uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(sizeof g_ram - address));
    std::copy_n(g_ram + address, n, out);
    return n;
}

// Connections complete in the kernel's backlog and then hear nothing.
struct Stall {
    int fd = -1;
    std::string host;
    Stall() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port was left at 0, so bind picks a free one and getsockname reads it back for the
        // URL. The order matters, and a failure at any step aborts because the runs would have
        // nothing to stall on.
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        host = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    ~Stall() { close(fd); }
};

void quiet_log(const char*, void*) {}
void quiet_notice(const qs_ra_notice_t*, void*) {}

void enable(const char* host) {
    // Clears these variables before the client starts, so settings in the user's shell cannot
    // change the run.
    unsetenv("QS_SESSION");
    unsetenv("QS_ACH_TEST");
    qs_ach_set_session("");
    qs_ach_init("snes", read_ram, nullptr);
    qs_ra_on_log(quiet_log, nullptr);
    qs_ra_on_notice(quiet_notice, nullptr);
    qs_ra_set_host(host);
    if (!qs_ra_enable("KorvaneBench", "1.0")) std::abort();
}

using Clock = std::chrono::steady_clock;

// The slowest call, and the 99.9th percentile (on a shared machine the very
// slowest is often the scheduler's doing).
void report_tail(benchmark::State& state, std::vector<double>& ns) {
    // Sorts the caller's samples in place, so their time order is lost.
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    // With 200,000 samples this is index 199,800; with 50 it is index 49, the last one, and equals
    // the maximum.
    state.counters["p999_us"] = ns[std::min(ns.size() - 1, ns.size() * 999 / 1000)] / 1000.0;
    state.counters["max_us"] = ns.back() / 1000.0;
}

void BM_LoginWhileTheServiceStalls(benchmark::State& state) {
    Stall stall;
    std::vector<double> samples;
    for (auto _ : state) {
        // Start-up and shutdown surround the timed call but stay out of the result, since only the
        // time passed to SetIterationTime counts. Each pass therefore signs in on a freshly
        // enabled client.
        enable(stall.host.c_str());
        auto t0 = Clock::now();
        qs_ra_login("racer", "correct-horse-7");
        double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        // The library expects seconds.
        state.SetIterationTime(ns / 1e9);
        samples.push_back(ns);
        qs_ach_shutdown();
    }
    report_tail(state, samples);
}
BENCHMARK(BM_LoginWhileTheServiceStalls)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

// Call is a template argument, so one body serves both functions. The sign-in is started once
// before the loop, and the timed calls run while the listener leaves it unanswered.
template <void (*Call)()>
void BM_WhileASignInStalls(benchmark::State& state) {
    Stall stall;
    enable(stall.host.c_str());
    qs_ra_login("racer", "correct-horse-7");
    std::vector<double> samples;
    // Matches the fixed iteration count below, so the vector does not grow and copy itself between
    // samples.
    samples.reserve(200000);
    for (auto _ : state) {
        auto t0 = Clock::now();
        Call();
        double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        state.SetIterationTime(ns / 1e9);
        samples.push_back(ns);
    }
    report_tail(state, samples);
    qs_ach_shutdown();
}
BENCHMARK_TEMPLATE(BM_WhileASignInStalls, qs_ra_idle)->Name("BM_IdleWhileASignInStalls")->UseManualTime()->Iterations(200000)->Unit(
    benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_WhileASignInStalls, qs__ra_frame)->Name("BM_FrameWhileASignInStalls")->UseManualTime()->Iterations(200000)->Unit(
    benchmark::kMicrosecond);

// Canned answers, given at once on the calling thread.
std::string g_patch;

// Picks the answer by how the request body starts and calls done before returning. The strings are
// static or global, so the data stays valid throughout the call. A null body counts as empty and
// gets the plain success answer.
void canned(const char*, const char* body, const char*, const char*, qs_ra_http_done_fn done, void* done_data, void*) {
    static const std::string login =
        R"({"Success":true,"User":"racer","DisplayName":"Racer","Token":"t","Score":0,"SoftcoreScore":0,"Messages":0})";
    // The same game ID as in patch_with's data.
    static const std::string gameid = R"({"Success":true,"GameID":7001})";
    static const std::string session = R"({"Success":true,"HardcoreUnlocks":[],"Unlocks":[],"ServerNow":1})";
    static const std::string ok = R"({"Success":true})";
    std::string b = body ? body : "";
    const std::string* answer = &ok;
    if (b.rfind("r=login2", 0) == 0) answer = &login;
    if (b.rfind("r=gameid", 0) == 0) answer = &gameid;
    if (b.rfind("r=patch", 0) == 0) answer = &g_patch;
    if (b.rfind("r=startsession", 0) == 0) answer = &session;
    done(done_data, 200, answer->data(), answer->size());
}

// Two conditions each, on addresses spread over work RAM; none comes true
// over bytes below 200.
std::string patch_with(int count) {
    // A fixed seed gives the same addresses on every run.
    std::mt19937 rng(33);
    std::string achievements;
    char entry[320];
    for (int i = 0; i < count; i++) {
        // Entries after the first begin with a comma. The limits run from 220 to 249, out of reach
        // of bytes below 200. snprintf would cut an entry longer than the buffer and leave broken
        // JSON, so longer fields need a larger buffer.
        std::snprintf(entry, sizeof entry,
                      R"(%s{"ID":%d,"Title":"A%d","Description":"d","Flags":3,"Points":5,)"
                      R"("MemAddr":"0xH%05x=250_0xH%05x>%u","Author":"a","BadgeName":"00001","Created":1,"Modified":1})",
                      i ? "," : "", 1000 + i, i, static_cast<unsigned>(rng() % 0x1FFF0),
                      static_cast<unsigned>(rng() % 0x1FFF0), 220u + i % 30);
        achievements += entry;
    }
    return R"({"Success":true,"PatchData":{"ID":7001,"Title":"Bench","ConsoleID":3,"ImageIcon":"","RichPresencePatch":"",)"
           R"("Achievements":[)" +
           achievements + R"(],"Leaderboards":[]}})";
}

void BM_FrameWith200Achievements(benchmark::State& state) {
    g_patch = patch_with(200);
    std::mt19937 rng(7);
    for (auto& b : g_ram) b = static_cast<uint8_t>(rng() % 200);
    qs_ra_set_http(canned, nullptr);
    enable("");
    qs_ra_login("racer", "pw");
    qs_ra_idle();
    qs_ra_load_game_hash("0123456789abcdef0123456789abcdef");
    // Loading advances through idle calls, so it gets up to ten; 5 is the status taken here to
    // mean that the game is loaded.
    for (int i = 0; i < 10 && qs_ra_status() != 5; i++) qs_ra_idle();
    if (qs_ra_status() != 5) {
        state.SkipWithError("the game did not load");
        return;
    }
    unsigned tick = 0;
    for (auto _ : state) {
        // Flipping the lowest bit swaps 198 with 199, so bytes stay below 200 and the conditions
        // stay false. The index moves on by one each frame and wraps at the end of the array.
        g_ram[tick++ % sizeof g_ram] ^= 1;  // a little change, as a game makes
        qs__ra_frame();
    }
    qs_ach_shutdown();
    // Keeps later runs from being answered by canned().
    qs_ra_set_http(nullptr, nullptr);
}
BENCHMARK(BM_FrameWith200Achievements)->Unit(benchmark::kMicrosecond);

}  // namespace
