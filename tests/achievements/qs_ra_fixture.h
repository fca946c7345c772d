// One game run of the RetroAchievements client: the launcher channel without
// a launcher, a work RAM the test writes, a test clock, and the fake service.
#pragma once

#include "achievements/qs_achievements.h"
#include "achievements/qs_ra.h"
#include "achievements/qs_ra_http.h"
#include "tests/achievements/fake_service.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace korvane::test {

// A copy of one notice. on_notice turns the C strings into std::string, so a test can still read
// them long after the callback has returned. The default kind of 0 is what last() hands back when
// nothing matched.
struct Seen {
    int kind = 0;
    uint32_t id = 0;
    std::string title;
    std::string text;
    std::string badge;
    uint32_t points = 0;
};

// Being inline, this is one variable for every source file that includes the header. Time stands
// still until a test adds to it, which is how a retry can be held back or made due without waiting
// in real time.
inline uint64_t g_now_ms = 1'000'000;
inline uint64_t test_clock() { return g_now_ms; }

constexpr const char* kPassword = "correct-horse-7";
constexpr const char* kToken = "tok3n-racer-5ecret";
constexpr const char* kUnreachable = "Couldn't reach RetroAchievements. Check the internet connection.";
// What an answer that is not a JSON object is shown as.
inline std::string unreadable(int status) {
    return "Couldn't read the answer from RetroAchievements (HTTP " + std::to_string(status) + ")";
}

class QsRa : public ::testing::Test {
protected:
    static void on_notice(const qs_ra_notice_t* n, void* self) {
        static_cast<QsRa*>(self)->seen.push_back({n->kind, n->id, n->title, n->text, n->badge, n->points});
    }
    static void on_log(const char* line, void* self) { static_cast<QsRa*>(self)->log.emplace_back(line); }
    // The range check comes first because the subtraction below is unsigned and would wrap. Reads
    // over the end are cut short: address 0x1FFFE with length 4 copies and returns 2 bytes, and
    // 0x20000 returns 0.
    static uint32_t read_ram(uint32_t address, uint8_t* out, uint32_t length, void* self) {
        auto& ram = static_cast<QsRa*>(self)->ram;
        if (address >= ram.size()) return 0;
        uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(ram.size() - address));
        std::copy_n(ram.begin() + address, n, out);
        return n;
    }

    // GTEST_SKIP returns from here and keeps the test body from running, but TearDown still runs,
    // so TearDown must cope without a service.
    void SetUp() override {
        service = FakeService::start();
        if (!service) GTEST_SKIP() << "python3 cannot run the fake service";
        service->add_user("racer", kPassword, kToken, "Racer One");
        rom = test_rom(1);
        hash = snes_hash(rom);
        service->add_game(hash, 7001);
        g_now_ms = 1'000'000;
        qs__ra_set_clock(test_clock);
        unsetenv("QS_SESSION");
        unsetenv("QS_ACH_TEST");
        qs_ach_set_session("");
    }
    // The run is stopped while its callbacks are still in place; they are then taken away because
    // they carry a pointer to this fixture, which is destroyed next.
    void TearDown() override {
        if (running) stop();
        qs__ra_set_clock(nullptr);
        qs__ra_http_set_timeouts(0, 0);
        qs_ra_on_notice(nullptr, nullptr);
        qs_ra_on_log(nullptr, nullptr);
        qs_ra_set_http(nullptr, nullptr);
        qs_ra_set_host("");
        qs_ra_set_data_dir("");
    }

    // One run of the game: channel, callbacks, folder, host, enable.
    bool start(const char* console = "snes") {
        // The fixture itself is the user data of the RAM reader and both callbacks, and the static
        // functions cast it back. Enabling comes last, once the callbacks, folder and host are
        // set.
        qs_ach_init(console, read_ram, this);
        qs_ra_on_notice(on_notice, this);
        qs_ra_on_log(on_log, this);
        qs_ra_set_data_dir(dir.path().c_str());
        qs_ra_set_host(service->host().c_str());
        running = qs_ra_enable("KorvanePlayer", "0.5.5") != 0;
        return running;
    }
    // Requests get their chance to finish before the shutdown. settle drops the result of its
    // wait, so the shutdown goes ahead even after a timeout.
    void stop() {
        settle();
        qs_ach_shutdown();
        running = false;
    }

    // Each turn drives the client once and then asks done, which may itself run frames. The limit
    // is in real time and does not touch g_now_ms. done is asked one last time after the limit, so
    // it may be called again after returning false.
    bool until(const std::function<bool()>& done, int timeout_ms = 15000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            qs_ra_idle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    void settle() { until([] { return qs__ra_outstanding() == 0; }); }
    // Waits for the transport without driving the client.
    void quiet() {
        for (int i = 0; i < 15000 && qs__ra_http_busy() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void frames(int n) {
        for (int i = 0; i < n; i++) qs_ach_frame();
    }

    int count(int kind) const {
        return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.kind == kind; }));
    }
    // Searches from the newest notice back. Without a match the result has kind 0 and empty
    // strings, so check count() first where that matters.
    Seen last(int kind) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->kind == kind) return *it;
        return {};
    }
    int ends() const { return count(1) + count(2) + count(3); }

    // Waits for the number of end notices to grow, not for it to be nonzero, so it also works for
    // a second sign-in in one test. A failed ASSERT leaves only this method; the caller carries
    // on.
    void sign_in(const char* user = "racer", const char* password = kPassword) {
        int before = ends();
        qs_ra_login(user, password);
        ASSERT_TRUE(until([&] { return ends() > before; }));
    }
    // Any of the three kinds ends the wait, so the caller must look at the notices to learn which
    // one came.
    void load(const std::vector<uint8_t>& image) {
        int before = count(4) + count(5) + count(12);
        qs_ra_load_game_data(image.data(), image.size());
        ASSERT_TRUE(until([&] { return count(4) + count(5) + count(12) > before; }));
    }

    // A fresh service (nobody has unlocked anything), then: signed in with a
    // game, an unlock made while the service is down; its award fails and
    // rcheevos retries it, either waiting for its time or on the wire, where
    // an acceptance comes 1.5 s later. The clock does not move otherwise, so a
    // waiting retry stays waiting.
    void unlock_while_down(bool retry_on_wire) {
        // Must happen before start(), which reads the host from the current service. The
        // assignment also destroys the service that SetUp made.
        service = FakeService::start();
        ASSERT_TRUE(service);
        service->add_user("racer", kPassword, kToken, "Racer One");
        service->add_game(hash, 7001);
        ram[0x10] = 0;
        ASSERT_TRUE(start());
        sign_in();
        load(rom);
        frames(2);
        service->down(true);
        ram[0x10] = 5;
        frames(1);
        ASSERT_EQ(count(6), 1);
        ASSERT_TRUE(until([&] {
            frames(1);
            return count(13) > 0;
        }));
        // The failed attempt has to be over before the service comes back, or it could still be
        // answered by a working one.
        settle();
        service->down(false);
        if (!retry_on_wire) return;
        service->script("awardachievement", R"([{"delay":1.5}])");
        size_t tries = service->calls("awardachievement").size();
        // Moves the test clock past the retry's waiting time. The loop then stops as soon as the
        // service has counted a further award call, while the scripted delay still holds back its
        // answer; hence the one outstanding request.
        g_now_ms += 2'000;
        ASSERT_TRUE(until([&] {
            frames(1);
            return service->calls("awardachievement").size() > tries;
        }));
        ASSERT_EQ(qs__ra_outstanding(), 1);
    }

    std::string token_file() const { return dir.file("retroachievements.json"); }
    void write_token(const std::string& user, const std::string& token) {
        // The temporary stream closes at the end of the statement, so the file is complete on
        // return. Nothing is escaped: a quote or backslash in either value would break the JSON.
        std::ofstream(token_file()) << R"({"user":")" << user << R"(","token":")" << token << "\"}\n";
    }
    // A file that cannot be opened reads as an empty string, just like an empty file; exists()
    // tells them apart.
    std::string read_file(const std::string& path) const {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    bool exists(const std::string& path) const {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    std::unique_ptr<FakeService> service;
    TempDir dir;
    std::vector<uint8_t> rom;
    std::string hash;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x20000, 0);
    std::vector<Seen> seen;
    std::vector<std::string> log;
    bool running = false;
};

}  // namespace korvane::test
