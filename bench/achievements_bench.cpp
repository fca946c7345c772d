// One qs_ach_frame with 500 achievement rules and 20 leaderboards over the
// SNES's 128 KiB of work RAM, a few bytes of which change every frame.
#include <benchmark/benchmark.h>

#include "achievements/qs_achievements.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

uint8_t g_ram[0x20000];

uint32_t read_ram(uint32_t address, uint8_t* out, uint32_t length, void*) {
    // Checking the address first keeps the subtraction below from wrapping. A read over the end is
    // cut short: 4 bytes at 0x1FFFE return 2.
    if (address >= sizeof g_ram) return 0;
    uint32_t n = length < sizeof g_ram - address ? length : static_cast<uint32_t>(sizeof g_ram - address);
    for (uint32_t i = 0; i < n; i++) out[i] = g_ram[address + i];
    return n;
}

// Rules in the shapes games use (equalities, deltas, hit counts, 16- and
// 32-bit reads), none of which comes true over RAM bytes below 200.
std::string make_list(std::mt19937& rng) {
    // The highest address is 0x1FFEF, so even a 4-byte read stays inside the RAM.
    auto address = [&] { return static_cast<unsigned>(rng() % 0x1FFF0); };
    std::string list = R"({"achievements":[)";
    char rule[160];
    for (int i = 0; i < 500; i++) {
        switch (i % 4) {
            case 0:
                std::snprintf(rule, sizeof rule, "0xH%05x=%u_0xH%05x=250", address(), i % 200, address());
                break;
            case 1:
                std::snprintf(rule, sizeof rule, "d0xH%05x=0_0xH%05x>220", address(), address());
                break;
            case 2:
                // Two bytes of at most 199 make at most 199 * 256 + 199 = 51143, so the 16-bit
                // test for 60000 never holds.
                std::snprintf(rule, sizeof rule, "0x %05x=60000_0xH%05x=1.100.", address(), address());
                break;
            default:
                std::snprintf(rule, sizeof rule, "R:0xH%05x=0_0xX%05x=%u", address(), address(), 0x7F000000u + i);
                break;
        }
        list += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(1000 + i) + R"(,"trigger":")" + rule + "\"}";
    }
    list += R"(],"leaderboards":[)";
    for (int i = 0; i < 20; i++) {
        // 240, 241 and 242 lie above every RAM byte, so no leaderboard condition on them is ever
        // met.
        std::snprintf(rule, sizeof rule, "STA:0xH%05x=240_0xH%05x=0::CAN:0xH%05x=241::SUB:0xH%05x=242::VAL:0x %05x",
                      address(), address(), address(), address(), address());
        list += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i + 1) + R"(,"mem":")" + rule + "\"}";
    }
    return list + "]}";
}

void BM_QsAchFrame(benchmark::State& state) {
    unsetenv("QS_SESSION");
    unsetenv("QS_ACH_TEST");
    qs_ach_set_session("");
    // One generator with a fixed seed fills the RAM first and then picks the addresses, so each
    // run has the same work, and a change to the fill changes the rules too.
    std::mt19937 rng(42);
    for (auto& b : g_ram) b = static_cast<uint8_t>(rng() % 200);
    qs_ach_init("snes", read_ram, nullptr);
    int rules = qs_ach_load_list(make_list(rng).c_str());
    if (rules != 500) state.SkipWithError("the rules did not all load");
    unsigned at = 0;
    for (auto _ : state) {
        for (int i = 0; i < 16; i++) {
            // 7919 is odd, so steps of it modulo 0x20000 reach every byte once in 8192 frames
            // before one repeats. The value stays below 200, as the rules need: the first step
            // writes 119 to byte 7919.
            at += 7919;
            g_ram[at % sizeof g_ram] = static_cast<uint8_t>(at % 200);
        }
        qs_ach_frame();
    }
    state.counters["rules"] = rules;
    qs_ach_shutdown();
}
BENCHMARK(BM_QsAchFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
