// A system without libcurl, through the loader seam: its own process, so the
// seam is in place before the library is looked for.
#include "achievements/qs_achievements.h"
#include "achievements/qs_ra.h"
#include "achievements/qs_ra_http.h"
#include "tests/achievements/fake_service.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvane::test {
namespace {

// The library names asked for, in order, repeats included.
std::vector<std::string> g_tried;

void* no_library(const char* name) {
    g_tried.emplace_back(name);
    return nullptr;
}

// Runs while the program's globals are set up, before main starts a test, so the first search for
// the library already goes through no_library.
const bool kSeam = [] {
    qs__ra_http_set_opener(no_library);
    return true;
}();

uint32_t zero_ram(uint32_t, uint8_t* out, uint32_t length, void*) {
    std::fill_n(out, length, 0);
    return length;
}

void game_transport(const char*, const char*, const char*, const char*, qs_ra_http_done_fn done, void* done_data,
                    void*) {
    done(done_data, -1, nullptr, 0);
}

TEST(QsRaNoCurl, WithNoLibraryThereIsNoBuiltInTransport) {
    ASSERT_TRUE(kSeam);
    EXPECT_FALSE(qs__ra_http_builtin_usable());
    EXPECT_EQ(g_tried,
              (std::vector<std::string>{"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl-nss.so.4", "libcurl.so"}));
    // The second question must be answered from the first result: a new search would add to
    // g_tried.
    EXPECT_FALSE(qs__ra_http_builtin_usable());
    EXPECT_EQ(g_tried.size(), 4u) << "looked for once";
}

TEST(QsRaNoCurl, EnablingNeedsTheGamesOwnTransport) {
    // Clears the session and both variables so that the environment the tests run in has no say in
    // the result.
    qs_ach_set_session("");
    unsetenv("QS_SESSION");
    unsetenv("QS_ACH_TEST");
    qs_ach_init("snes", zero_ram, nullptr);
    {
        StderrCapture err;
        EXPECT_FALSE(qs_ra_enable("KorvanePlayer", "0.5.5"));
        EXPECT_EQ(err.text(),
                  "[RetroAchievements] not enabled: no built-in internet code on this system, give your own with "
                  "qs_ra_set_http\n");
    }
    EXPECT_EQ(qs_ra_status(), 0);
    // The transport was the one thing lacking: the same call now succeeds without another
    // qs_ach_init.
    qs_ra_set_http(game_transport, nullptr);
    EXPECT_TRUE(qs_ra_enable("KorvanePlayer", "0.5.5"));
    EXPECT_EQ(qs_ra_status(), 1);
    qs_ach_shutdown();
    qs_ra_set_http(nullptr, nullptr);
}

TEST(QsRaNoCurl, ARequestOnTheBuiltInTransportFails) {
    // Starts with the opposite of what is expected, so the checks fail if done never runs.
    struct Result {
        int status = 0;
        bool body = true;
    } result;
    qs__ra_http_builtin(
        "http://127.0.0.1:9/dorequest.php", "r=ping", nullptr, "agent",
        [](void* data, int status, const char* body, size_t) {
            auto* r = static_cast<Result*>(data);
            r->body = body != nullptr;
            r->status = status;
        },
        &result);
    // Waits up to 2000 tries of 1 ms, because done writes into result, a local of this test.
    for (int i = 0; i < 2000 && qs__ra_http_busy() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(result.status, -1);
    EXPECT_FALSE(result.body);
}

}  // namespace
}  // namespace korvane::test
