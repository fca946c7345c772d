// The built-in transport over the real libcurl against the fake service:
// methods and headers, statuses, failures, the answer limit, redirects and
// schemes, TLS checks, the worker limit and stopping mid-request.
#include "achievements/qs_ra_http.h"
#include "tests/achievements/fake_service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace korvane::test {
namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// What one call of done delivered. body tells a null pointer from an empty answer, which the
// failure tests depend on; length is the reported size even when text was left empty.
struct Answer {
    int tag = 0;
    int status = 0;
    bool body = false;
    std::string text;
    size_t length = 0;
    std::thread::id thread;
};

// Collects answers that arrive on the transport's threads. m_ guards got_ but not slots_: slot()
// is called from the test's own thread, and done finds its Slot through the pointer it was given.
class Answers {
public:
    struct Slot {
        Answers* owner;
        int tag;
    };
    // Gives the done_data for one request. The Slot lives on the heap so that its address holds
    // when slots_ grows while earlier requests are still running.
    void* slot(int tag) {
        slots_.push_back(std::make_unique<Slot>(Slot{this, tag}));
        return slots_.back().get();
    }
    // Runs on whichever thread the transport reports from, so it touches got_ only under the lock.
    static void done(void* data, int status, const char* body, size_t length) {
        auto* slot = static_cast<Slot*>(data);
        Answers* self = slot->owner;
        std::lock_guard<std::mutex> lock(self->m_);
        // Bodies of 4096 bytes or more leave text empty, because got() copies the whole list: a 32
        // MiB answer is checked by its length alone.
        Answer a{slot->tag, status, body != nullptr, body && length < 4096 ? std::string(body, length) : "", length,
                 std::this_thread::get_id()};
        self->got_.push_back(a);
        // Notified with the lock still held. The Answers in one() is a local, and this way its
        // waiter can't leave wait() and destroy cv_ while the notify is running.
        self->cv_.notify_all();
    }
    // True once at least n answers are in, counting those that came before the call; false when ms
    // milliseconds pass first.
    bool wait(size_t n, int ms) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return got_.size() >= n; });
    }
    // Returns a copy, so a test can walk through it while further answers arrive.
    std::vector<Answer> got() {
        std::lock_guard<std::mutex> lock(m_);
        return got_;
    }
    Answer first() { return got().at(0); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Answer> got_;
    std::vector<std::unique_ptr<Slot>> slots_;
};

constexpr const char* kAgent = "KorvanePlayer/0.5.5 (Linux 6.1) qs_achievements/1.2 rcheevos/11.6.0";

class QsRaHttp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qs__ra_http_builtin_usable());
        service = FakeService::start();
        // A skip here also keeps the test body from running, so the tests can use service without
        // a null check. TearDown still runs.
        if (!service) GTEST_SKIP() << "python3 cannot run the fake service";
    }
    void TearDown() override {
        // Comes before the fixture's members are destroyed, since a request still in flight holds
        // a pointer into answers.
        qs__ra_http_stop(2000);
        // The time-outs belong to the transport, not to the fixture, so the 400 ms set by one test
        // must not reach the next.
        qs__ra_http_set_timeouts(0, 0);
    }
    std::string url(const std::string& api) { return service->host() + "/dorequest.php?r=" + api; }
    // Starts a GET and returns without waiting; the result lands in the shared answers under the
    // given tag.
    void get(const std::string& target, int tag = 0) {
        qs__ra_http_builtin(target.c_str(), nullptr, nullptr, kAgent, Answers::done, answers.slot(tag));
    }
    // Sends one request and waits for its answer in a collector of its own, so requests made this
    // way run strictly one after another. After 20 seconds without an answer it returns a default
    // Answer, whose status 0 matches none of the statuses the tests expect.
    Answer one(const std::string& target, const char* body = nullptr, const char* type = nullptr) {
        Answers mine;
        qs__ra_http_builtin(target.c_str(), body, type, kAgent, Answers::done, mine.slot(0));
        EXPECT_TRUE(mine.wait(1, 20000));
        return mine.got().empty() ? Answer{} : mine.first();
    }

    std::unique_ptr<FakeService> service;
    Answers answers;
};

TEST_F(QsRaHttp, GetWithoutBodyPostWithTheDefaultOrGivenContentType) {
    Answer a = one(url("login2"));
    EXPECT_EQ(a.status, 401);
    // done must come from a worker thread here, unlike the refusals that are answered on the spot.
    EXPECT_NE(a.thread, std::this_thread::get_id());
    // A body makes the request a POST, and a null content type selects the form type checked
    // below.
    one(service->host() + "/dorequest.php", "r=ping&u=racer&t=x");
    one(service->host() + "/dorequest.php", "r=gameid&m=abc", "application/json");
    auto calls = service->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].method, "GET");
    EXPECT_EQ(calls[0].content_type, "");
    EXPECT_EQ(calls[0].user_agent, kAgent);
    EXPECT_EQ(calls[1].method, "POST");
    EXPECT_EQ(calls[1].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(calls[1].params["u"], "racer");
    EXPECT_EQ(calls[2].content_type, "application/json");
    EXPECT_EQ(calls[2].params["m"], "abc");
}

TEST_F(QsRaHttp, ErrorStatusesComeWithTheirBodies) {
    // The scripted actions are used up in order, one for each request: the 404 answers the first
    // and the 500 the second.
    service->script("t", R"([{"status":404,"body":"missing"},{"status":500,"body":"<html>broken</html>"}])");
    Answer a = one(url("t"));
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.text, "missing");
    Answer b = one(url("t"));
    EXPECT_EQ(b.status, 500);
    EXPECT_EQ(b.text, "<html>broken</html>");
}

TEST_F(QsRaHttp, FailuresGiveMinusOneAndNoBody) {
    struct Case {
        const char* name;
        const char* actions;
        bool closed_port;
    } cases[] = {
        {"closed port", "[]", true},
        {"cut connection", R"([{"cut":true}])", false},
        {"slower than the time-out", R"([{"delay":2.0}])", false},
    };
    // Far below the scripted delay of 2.0, so the last case ends by time-out and not by a late
    // answer.
    qs__ra_http_set_timeouts(400, 400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->script("t", c.actions);
        // The closed port comes from the environment, not from the service, which does listen on
        // its own port.
        std::string target = c.closed_port ? std::string(getenv("KORVANE_RA_HOST")) + "/dorequest.php" : url("t");
        Answer a = one(target);
        EXPECT_EQ(a.status, -1);
        EXPECT_FALSE(a.body);
        EXPECT_EQ(a.length, 0u);
    }
}

// The closed port above is shared by every test process's fake environment:
// another process's service must never be able to take it mid-run.
TEST(FakeEnvironment, TheClosedPortStaysTakenAndRefusesForTheWholeRun) {
    std::string host = getenv("KORVANE_RA_HOST");
    int port = std::stoi(host.substr(host.rfind(':') + 1));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));

    int taker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taker, 0);
    int one = 1;
    // Makes the attempt as strong as it can be: on Linux two sockets that both set this option may
    // share a port while neither listens. The bind still has to fail.
    setsockopt(taker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int bound = bind(taker, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Saved before close, which may change errno.
    int bind_error = errno;
    close(taker);
    EXPECT_NE(bound, 0);
    EXPECT_EQ(bind_error, EADDRINUSE);

    int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(caller, 0);
    // Refused means that the port is held by a socket that doesn't listen. Together with the
    // failed bind above, the port is both taken and closed.
    int connected = connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int connect_error = errno;
    close(caller);
    EXPECT_NE(connected, 0);
    EXPECT_EQ(connect_error, ECONNREFUSED);
}

TEST_F(QsRaHttp, AnAnswerOfExactly32MiBIsDeliveredOneByteMoreIsAFailure) {
    // 32 << 20 is 33554432 bytes; the second scripted answer has 33554433.
    constexpr size_t kLimit = 32u << 20;
    service->script("t", R"([{"status":200,"body_size":)" + std::to_string(kLimit) +
                             R"(},{"status":200,"body_size":)" + std::to_string(kLimit + 1) + "}]");
    Answer full = one(url("t"));
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.length, kLimit);
    Answer over = one(url("t"));
    EXPECT_EQ(over.status, -1);
    // An answer over the limit is dropped whole, with no cut-off part handed over.
    EXPECT_FALSE(over.body);
}

TEST_F(QsRaHttp, RedirectsAreNotFollowedAndOnlyHttpSchemesRun) {
    service->script("t", R"([{"status":302,"body":"","headers":{"Location":"/dorequest.php?r=elsewhere"}}])");
    EXPECT_EQ(one(url("t")).status, 302);
    // The Location points back at the same service, so a followed redirect would show up as a call
    // here.
    EXPECT_TRUE(service->calls("elsewhere").empty());
    EXPECT_EQ(one("file:///etc/hostname").status, -1);
    EXPECT_EQ(one("ftp://127.0.0.1:" + std::to_string(service->port()) + "/").status, -1);
}

TEST_F(QsRaHttp, AContentTypeThatWouldAddHeadersIsRefused) {
    // The line break would end the Content-Type header and make X-Injected a header of its own.
    Answer a = one(service->host() + "/dorequest.php", "r=ping", "text/plain\r\nX-Injected: 1");
    EXPECT_EQ(a.status, -1);
    Answer b = one(service->host() + "/dorequest.php", "r=ping", std::string(300, 'a').c_str());
    EXPECT_EQ(b.status, -1);
    // Both are refused before anything is sent, the overlong type of 300 characters included.
    EXPECT_TRUE(service->calls().empty());
}

TEST_F(QsRaHttp, WithoutAUrlDoneRunsAtOnceOnTheCallingThread) {
    qs__ra_http_builtin(nullptr, nullptr, nullptr, kAgent, Answers::done, answers.slot(0));
    // This one has a URL but no user agent, and is refused in the same way.
    qs__ra_http_builtin(url("t").c_str(), nullptr, nullptr, nullptr, Answers::done, answers.slot(1));
    // Read without a wait, since done has already run inside the two calls above.
    auto got = answers.got();
    ASSERT_EQ(got.size(), 2u);
    for (const Answer& a : got) {
        EXPECT_EQ(a.status, -1);
        EXPECT_EQ(a.thread, std::this_thread::get_id());
    }
}

TEST_F(QsRaHttp, TwentyRequestsRunAtMostFourAtOnceInTheOrderGiven) {
    std::string slow = "[";
    for (int i = 0; i < 20; i++) slow += std::string(i ? "," : "") + R"({"delay":0.25,"status":200})";
    service->script("t", slow + "]");
    // The number n travels in the URL, so the service's record shows which request each call was.
    for (int i = 0; i < 20; i++) get(url("t") + "&n=" + std::to_string(i), i);
    ASSERT_TRUE(answers.wait(20, 30000));
    for (const Answer& a : answers.got()) EXPECT_EQ(a.status, 200);
    // Exactly 4: the limit is kept and also reached.
    EXPECT_EQ(service->max_active(), 4);
    auto calls = service->calls("t");
    ASSERT_EQ(calls.size(), 20u);
    // Sorted by start time, as the list's own order isn't relied on; the stable sort leaves equal
    // times as they were recorded.
    std::stable_sort(calls.begin(), calls.end(), [](const auto& x, const auto& y) { return x.start < y.start; });
    // Each wave of four is the next four in the order given.
    for (int wave = 0; wave < 5; wave++) {
        // Sets, because the four requests of a wave may reach the service in any order: wave 1
        // expects 4, 5, 6 and 7.
        std::set<std::string> seen, expected;
        for (int i = 0; i < 4; i++) {
            seen.insert(calls[wave * 4 + i].params["n"]);
            expected.insert(std::to_string(wave * 4 + i));
        }
        EXPECT_EQ(seen, expected) << "wave " << wave;
    }
}

TEST_F(QsRaHttp, StopEndsRunningAndWaitingRequestsWithinItsWait) {
    service->script("t", R"([{"delay":5},{"delay":5},{"delay":5},{"delay":5},{"delay":5},{"delay":5}])");
    for (int i = 0; i < 6; i++) get(url("t"), i);
    // Waits up to 5 seconds until four requests have reached the service, so that the stop meets
    // four running and two still waiting.
    for (int i = 0; i < 500 && service->calls("t").size() < 4; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto t0 = Clock::now();
    qs__ra_http_stop(500);
    // The 500 ms given to the stop plus 100 ms of slack.
    EXPECT_LT(ms_since(t0), 600);
    // The two requests that never started must be answered as well.
    ASSERT_TRUE(answers.wait(6, 100));
    for (const Answer& a : answers.got()) EXPECT_EQ(a.status, -1);
    // A worker may still be counted as busy for a moment after its done has run, so this polls for
    // up to 100 tries.
    for (int i = 0; i < 100 && qs__ra_http_busy() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(qs__ra_http_busy(), 0);
    // Requests made after a stop run normally.
    EXPECT_EQ(one(url("login2")).status, 401);
}

TEST(QsRaHttpTls, AServiceWithASelfSignedCertificateIsRefused) {
    ASSERT_TRUE(qs__ra_http_builtin_usable());
    // Started here and not by the fixture, whose service has no TLS.
    auto service = FakeService::start(true);
    if (!service) GTEST_SKIP() << "python3 or openssl cannot run the TLS fake service";
    Answers answers;
    std::string target = service->host() + "/dorequest.php?r=login2";
    qs__ra_http_builtin(target.c_str(), nullptr, nullptr, kAgent, Answers::done, answers.slot(0));
    ASSERT_TRUE(answers.wait(1, 20000));
    EXPECT_EQ(answers.first().status, -1);
    // The connection fails at the certificate check, so the request itself is never sent.
    EXPECT_TRUE(service->calls().empty());
}

}  // namespace
}  // namespace korvane::test
