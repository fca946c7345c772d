// A stand-in for the Quillstart launcher: it listens on loopback TCP or a Unix
// socket, takes the game's token line, collects the JSON lines the game sends
// and writes scripted lines back. Single-threaded and non-blocking, so a test
// interleaves it with the game's frames.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane::test {

struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

Json parse_json(const std::string& text);
// The "t" of a parsed line, "" when it has none.
std::string type_of(const cJSON* message);
double number_of(const cJSON* message, const char* key);

// A temporary folder removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class FakeLauncher {
public:
    static std::unique_ptr<FakeLauncher> tcp(int backlog = 8);
    static std::unique_ptr<FakeLauncher> unix_socket(const std::string& path, int backlog = 8);
    ~FakeLauncher();

    uint16_t port() const { return port_; }
    std::string tcp_session(const std::string& token) const;

    // Takes a waiting connection (drops any earlier one).
    bool accept_client(int timeout_ms = 0);
    bool has_client() const { return client_ >= 0; }
    // Reads what is waiting without blocking; false once the game closed.
    bool poll();
    void write(const std::string& text);
    void drop_client();
    int listener() const { return listener_; }
    int client() const { return client_; }

    // The first line on a TCP connection; empty until it arrived.
    std::string token_line;
    // Every further complete line, without its "\n", in arrival order.
    std::vector<std::string> lines;
    bool closed_by_game = false;

private:
    FakeLauncher() = default;
    int listener_ = -1;
    int client_ = -1;
    bool tcp_ = false;
    bool token_done_ = false;
    uint16_t port_ = 0;
    std::string partial_;
};

// Calls qs_ach_frame and lets the launcher accept and read, until done() or
// the time runs out.
bool run_until(FakeLauncher& launcher, const std::function<bool()>& done, int timeout_ms);

}  // namespace korvane::test
