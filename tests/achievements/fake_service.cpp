/*
 * Runs the Python service as a child process and drives it with one JSON line per command, each
 * answered by one JSON line. start() spawns it and waits for the first line, which carries the
 * port. After that command() writes to the child's standard input and read_line() collects the
 * reply, with buffered_ holding bytes beyond the current line. Commands and replies are paired
 * only by their order, so a command must not be sent while another's reply is still due. Static
 * initialisation also sets the process's environment before the tests run.
 */
#include "tests/achievements/fake_service.h"

#include <rc_consoles.h>
#include <rc_hash.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace korvane::test {
namespace {

// A loopback port that refuses connections for the whole run. The socket is
// bound and kept, never listening: a port merely found free and let go could
// be taken by another test process's service while this one still points at it.
uint16_t closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port makes the kernel choose one, and getsockname() reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        return ntohs(addr.sin_port);  // fd stays open until the process ends
    if (fd >= 0) close(fd);
    return 9;
}

// Before any test: no real service, no proxy.
const bool kSafeEnvironment = [] {
    // Writing to a child that has exited then fails with an error instead of killing the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    setenv("no_proxy", "*", 1);
    setenv("KORVANE_RA_HOST", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
    return true;
}();

std::string text_of(const cJSON* obj, const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(v) ? v->valuestring : "";
}

}  // namespace

// Returns null on any failure. Once the object holds the pipes and the process id, its destructor
// does the cleaning up on these early returns.
std::unique_ptr<FakeService> FakeService::start(bool tls) {
    (void)kSafeEnvironment;
    std::unique_ptr<FakeService> s(new FakeService);
    s->tls_ = tls;
    int to_child[2], from_child[2];
    // Close-on-exec keeps the child from inheriting the test's own pipe ends. With a copy of the
    // write end of its own input it would never see that input end. The duplicates made on 0 and 1
    // below don't carry the flag.
    if (pipe2(to_child, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string script = std::string(KORVANE_SOURCE_DIR) + "/tests/achievements/fake_service.py";
    std::vector<char*> argv = {const_cast<char*>("python3"), script.data()};
    if (tls) argv.push_back(const_cast<char*>("--tls"));
    argv.push_back(nullptr);
    int r = posix_spawnp(&s->pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here, so that reading out_ reports the end once the child is
    // gone.
    close(to_child[0]);
    close(from_child[1]);
    s->in_ = to_child[1];
    s->out_ = from_child[0];
    if (r != 0) {
        // After a failed spawn the process id is not defined, and the destructor must not wait for
        // or kill a stray one.
        s->pid_ = -1;
        return nullptr;
    }
    std::string line;
    // The first line comes once the service is up, and up to 20 seconds are allowed for it.
    if (!s->read_line(&line, 20000)) return nullptr;
    Json first = parse_json(line);
    double port = number_of(first.get(), "port");
    // number_of() gives -1 for a missing port, so this also catches a first line that is not the
    // expected object.
    if (port <= 0) return nullptr;
    s->port_ = static_cast<uint16_t>(port);
    return s;
}

FakeService::~FakeService() {
    // Closing the input gives the child an end of file. It then has about 2 seconds (200 waits of
    // 10 ms) to exit before it is killed, and it is reaped either way.
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
        for (int i = 0; i < 200; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0) close(out_);
}

std::string FakeService::host() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Returns one line without its newline, or false on time-out, end of file or read error. Bytes
// after the newline stay in buffered_ for the next call, so a chunk holding two lines serves two
// calls without another read.
bool FakeService::read_line(std::string* line, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            *line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        // A time-out or an interrupted wait goes back to the top, where the deadline decides.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

Json FakeService::command(const std::string& json) {
    std::string line = json + "\n";
    // A short write counts as a failure, as the child would be left with half a command.
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    std::string reply;
    if (!read_line(&reply, 20000)) return nullptr;
    return parse_json(reply);
}

bool FakeService::ok(const std::string& json) {
    Json reply = command(json);
    // A null reply, a missing "ok" and a false one all give false.
    return reply && cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(reply.get(), "ok"));
}

void FakeService::add_user(const std::string& name, const std::string& password, const std::string& token,
                           const std::string& display) {
    // The values are pasted into the JSON as they are, so they must not contain quotes,
    // backslashes or control characters.
    ok(R"({"op":"user","name":")" + name + R"(","password":")" + password + R"(","token":")" + token +
       R"(","display":")" + display + R"("})");
}

void FakeService::add_game(const std::string& hash, int id, const std::string& title) {
    ok(R"({"op":"game","hash":")" + hash + R"(","id":)" + std::to_string(id) + R"(,"title":")" + title + R"("})");
}

void FakeService::script(const std::string& api, const std::string& actions_json) {
    // actions_json must already be a JSON array, as it is inserted without quotes.
    ok(R"({"op":"script","r":")" + api + R"(","actions":)" + actions_json + "}");
}

void FakeService::down(bool value) { ok(std::string(R"({"op":"down","value":)") + (value ? "true" : "false") + "}"); }

std::vector<ServiceCall> FakeService::calls() {
    std::vector<ServiceCall> out;
    // If the command fails, the lookups work on null and the loop runs zero times, so the result
    // is an empty list.
    Json reply = command(R"({"op":"log"})");
    const cJSON* log = cJSON_GetObjectItemCaseSensitive(reply.get(), "log");
    const cJSON* entry;
    cJSON_ArrayForEach(entry, log) {
        ServiceCall c;
        c.r = text_of(entry, "r");
        c.method = text_of(entry, "method");
        c.path = text_of(entry, "path");
        c.content_type = text_of(entry, "content_type");
        c.user_agent = text_of(entry, "user_agent");
        double status = number_of(entry, "status");
        // An absent or null status reads as -1 and becomes 0, the value for a call without an
        // answer.
        c.status = status > 0 ? static_cast<int>(status) : 0;
        c.start = number_of(entry, "start");
        const cJSON* params = cJSON_GetObjectItemCaseSensitive(entry, "params");
        const cJSON* p;
        cJSON_ArrayForEach(p, params) {
            // Parameters that are not JSON strings are left out of the map.
            if (cJSON_IsString(p)) c.params[p->string] = p->valuestring;
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<ServiceCall> FakeService::calls(const std::string& api) {
    std::vector<ServiceCall> out;
    for (auto& c : calls())
        if (c.r == api) out.push_back(c);
    return out;
}

int FakeService::max_active() {
    Json reply = command(R"({"op":"log"})");
    // Gives -1 when the reply is missing or has no such number.
    return static_cast<int>(number_of(reply.get(), "max_active"));
}

void FakeService::clear_log() { ok(R"({"op":"clear_log"})"); }

std::string snes_hash(const std::vector<uint8_t>& rom) {
    // Room for the 32 hexadecimal digits of the hash and its terminating zero.
    char hash[33] = "";
    rc_hash_generate_from_buffer(hash, RC_CONSOLE_SUPER_NINTENDO, rom.data(), rom.size());
    return hash;
}

std::vector<uint8_t> test_rom(unsigned seed) {
    std::vector<uint8_t> rom(0x8000);
    // Each byte is the sum modulo 256: with seed 1, offset 256 gives 0 + 7 + 53 = 60. Seeds that
    // differ by a multiple of 256 give the same image.
    for (size_t o = 0; o < rom.size(); ++o) rom[o] = static_cast<uint8_t>(o * 13 + (o >> 8) * 7 + seed * 0x35);
    return rom;
}

StderrCapture::StderrCapture() {
    // Flushes first, so text buffered before the capture goes to the old standard error and not
    // into the file.
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(dir_.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() { text(); }

std::string StderrCapture::text() {
    // The first call ends the capture and puts standard error back. Later calls return the stored
    // text, and the destructor calls this too, so the descriptor is restored even if a test never
    // asks.
    if (!done_) {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        done_ = true;
        std::ifstream in(dir_.file("stderr.txt"));
        text_.assign(std::istreambuf_iterator<char>(in), {});
    }
    return text_;
}

}  // namespace korvane::test
