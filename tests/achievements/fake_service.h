// Runs tests/achievements/fake_service.py, the stand-in achievements service
// on 127.0.0.1, and talks to it over its standard input and output. Linking
// this file also points KORVANE_RA_HOST at a closed loopback port and clears
// the proxy variables before any test runs, so no test can reach the real
// service or a proxy by accident.
#pragma once

#include "tests/achievements/fake_launcher.h"

#include <sys/types.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvane::test {

struct ServiceCall {
    std::string r;
    std::string method;
    std::string path;
    std::string content_type;
    std::string user_agent;
    std::map<std::string, std::string> params;
    int status = 0;  // 0: cut, or still running
    double start = 0;
};

class FakeService {
public:
    // Null when python3 (or, with tls, openssl) cannot run it.
    static std::unique_ptr<FakeService> start(bool tls = false);
    ~FakeService();

    uint16_t port() const { return port_; }
    std::string host() const;

    // One command object; the reply, or null.
    Json command(const std::string& json);
    bool ok(const std::string& json);

    void add_user(const std::string& name, const std::string& password, const std::string& token,
                  const std::string& display);
    // A game known by the hash, with the default achievement on work RAM 0x10.
    void add_game(const std::string& hash, int id, const std::string& title = "Korvane Rally");
    void script(const std::string& api, const std::string& actions_json);
    void down(bool value);

    std::vector<ServiceCall> calls();
    std::vector<ServiceCall> calls(const std::string& api);
    int max_active();
    void clear_log();

private:
    FakeService() = default;
    bool read_line(std::string* line, int timeout_ms);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
    bool tls_ = false;
    std::string buffered_;
};

// The hash rcheevos makes of a SNES image.
std::string snes_hash(const std::vector<uint8_t>& rom);

// A 32 KiB image of distinct bytes; `seed` makes different games.
std::vector<uint8_t> test_rom(unsigned seed);

// Under AddressSanitizer, whether anything allocated so far is unreachable
// now (a leak check that lets the test go on); elsewhere false.
inline bool leaked_now() {
#if defined(__SANITIZE_ADDRESS__)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

// Everything written to standard error between construction and text().
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string text();

private:
    TempDir dir_;
    int saved_ = -1;
    bool done_ = false;
    std::string text_;
};

}  // namespace korvane::test
