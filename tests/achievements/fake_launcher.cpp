/*
 * Plays the launcher's end of the connection in the same thread as the game under test. A factory
 * opens the listening socket, accept_client() takes the game's connection, and poll() moves
 * received bytes into partial_ and cuts them into token_line and lines. Because both ends share a
 * thread, no call may wait long for the game: run_until() and write() run qs_ach_frame()
 * themselves so that the game can move on. The JSON helpers and TempDir serve the tests around it.
 */
#include "tests/achievements/fake_launcher.h"

#include "achievements/qs_achievements.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace korvane::test {

// Malformed text gives a null Json, and type_of() and number_of() accept that null, since cJSON's
// lookup returns null for a null object.
Json parse_json(const std::string& text) { return Json(cJSON_Parse(text.c_str())); }

std::string type_of(const cJSON* message) {
    const cJSON* t = cJSON_GetObjectItemCaseSensitive(message, "t");
    return cJSON_IsString(t) ? t->valuestring : "";
}

// A missing or non-numeric key gives -1, so a real -1 can't be told from an absent one.
double number_of(const cJSON* message, const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(message, key);
    return cJSON_IsNumber(v) ? v->valuedouble : -1.0;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qs-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Port 0 lets the kernel pick a free port, which getsockname() then reads back for tcp_session().
// On failure the half-built object is destroyed and closes its listener.
std::unique_ptr<FakeLauncher> FakeLauncher::tcp(int backlog) {
    std::unique_ptr<FakeLauncher> l(new FakeLauncher);
    l->tcp_ = true;
    l->listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(l->listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(l->listener_, backlog) != 0)
        return nullptr;
    socklen_t len = sizeof addr;
    getsockname(l->listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    l->port_ = ntohs(addr.sin_port);
    return l;
}

std::unique_ptr<FakeLauncher> FakeLauncher::unix_socket(const std::string& path, int backlog) {
    std::unique_ptr<FakeLauncher> l(new FakeLauncher);
    l->listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() > sizeof addr.sun_path) return nullptr;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // The length counts the path's bytes without a terminating zero, so a path that exactly fills
    // sun_path is still accepted.
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    if (bind(l->listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(l->listener_, backlog) != 0)
        return nullptr;
    return l;
}

FakeLauncher::~FakeLauncher() {
    if (client_ >= 0) close(client_);
    if (listener_ >= 0) close(listener_);
}

std::string FakeLauncher::tcp_session(const std::string& token) const {
    return "tcp:" + std::to_string(port_) + ":" + token;
}

bool FakeLauncher::accept_client(int timeout_ms) {
    pollfd p{listener_, POLLIN, 0};
    // The :: is needed because the member poll() hides the system call here.
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    drop_client();
    client_ = fd;
    // A Unix connection has no token line, so its first line already goes to lines. Lines from an
    // earlier connection are kept.
    token_done_ = !tcp_;
    token_line.clear();
    closed_by_game = false;
    return true;
}

bool FakeLauncher::poll() {
    if (client_ < 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(client_, buf, sizeof buf, MSG_DONTWAIT);
        // Nothing more is waiting. A result of 0 or another error marks the connection closed, yet
        // bytes read before that are still cut into lines below.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        if (n <= 0) {
            closed_by_game = true;
            break;
        }
        partial_.append(buf, static_cast<size_t>(n));
    }
    size_t start = 0, nl;
    while ((nl = partial_.find('\n', start)) != std::string::npos) {
        std::string line = partial_.substr(start, nl - start);
        if (!token_done_) {
            token_line = line;
            token_done_ = true;
        } else {
            lines.push_back(std::move(line));
        }
        start = nl + 1;
    }
    // Keeps the unfinished tail for the next call: after "a\nb", line "a" is stored and "b" stays.
    partial_.erase(0, start);
    return !closed_by_game;
}

void FakeLauncher::write(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(client_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // Let the game read meanwhile, or a large write would never finish.
            qs_ach_frame();
            poll();
            continue;
        }
        // A broken connection ends the write quietly, with part of the text possibly sent.
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void FakeLauncher::drop_client() {
    if (client_ >= 0) close(client_);
    client_ = -1;
    partial_.clear();
}

bool run_until(FakeLauncher& launcher, const std::function<bool()>& done, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        qs_ach_frame();
        if (launcher.accept_client(0) || launcher.has_client()) launcher.poll();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asks once more, so a condition met during the last sleep still counts, and a time-out of 0
    // checks without running a frame.
    return done();
}

}  // namespace korvane::test
