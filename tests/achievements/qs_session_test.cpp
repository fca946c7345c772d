// The channel's connection: session texts, the token and hello, a launcher
// that comes late, goes away, never accepts or stops reading.
#include "achievements/qs_achievements.h"
#include "tests/achievements/fake_launcher.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace korvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Connects the channel to fake launchers over TCP and Unix sockets and checks what arrives, in
// which order and how soon. A test sets the session text, calls init and then keeps frames running
// until the launcher has the lines it waits for, since sending and reconnecting go on inside the
// frame calls. The channel is one state shared by the whole process, so the fixture resets it
// around each test. Time limits are taken from a steady clock, which changes to the system time do
// not move.
long ms_since(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Memory reader that fills the buffer with zeros and reports the full length as read. These tests
// run no rules; handing over a reader at all is what makes the hello say "memory":true.
uint32_t read_zero(uint32_t, uint8_t* out, uint32_t length, void*) {
    for (uint32_t i = 0; i < length; i++) out[i] = 0;
    return length;
}

class QsSession : public ::testing::Test {
protected:
    // Clears what the shell or an earlier test may have left in the environment, so that only the
    // test itself picks the session. The empty game name and version 0.5.5 are the ones kHello is
    // written for.
    void SetUp() override {
        unsetenv("QS_SESSION");
        unsetenv("QS_ACH_TEST");
        qs_ach_set_session("");
        qs_ach_set_info("", "0.5.5");
    }
    // Runs even when an ASSERT ends a test early, so no connection or session text reaches the
    // next test. Tests that shut down themselves get a second shutdown here.
    void TearDown() override {
        qs_ach_shutdown();
        qs_ach_set_session("");
        unsetenv("QS_SESSION");
    }
};

// Compared as a whole string, so field order counts. It fits only an init with "snes" and a reader
// after the texts from SetUp; a game name would add a "game" field.
constexpr const char* kHello = R"({"t":"hello","sdk":1,"console":"snes","memory":true,"version":"0.5.5"})";

TEST_F(QsSession, TcpSendsTheTokenLineThenTheHello) {
    auto launcher = FakeLauncher::tcp();
    ASSERT_TRUE(launcher);
    qs_ach_set_session(launcher->tcp_session("abc").c_str());
    EXPECT_TRUE(qs_ach_init("snes", read_zero, nullptr));
    EXPECT_TRUE(qs_ach_connected());
    // Made right after init, yet it has to arrive behind the hello. The token is a bare line ahead
    // of both, which the fake launcher keeps apart in token_line.
    qs_ach_event("start");
    ASSERT_TRUE(run_until(*launcher, [&] { return launcher->lines.size() >= 2; }, 2000));
    EXPECT_EQ(launcher->token_line, "abc");
    EXPECT_EQ(launcher->lines[0], kHello);
    Json event = parse_json(launcher->lines[1]);
    ASSERT_TRUE(event);
    EXPECT_EQ(type_of(event.get()), "event");
}

TEST_F(QsSession, HelloNamesTheGameAndLeavesOutEmptyTexts) {
    TempDir dir;
    auto launcher = FakeLauncher::unix_socket(dir.file("s"));
    ASSERT_TRUE(launcher);
    qs_ach_set_info("Korvane Rally", "");
    qs_ach_set_session(dir.file("s").c_str());
    // An empty console still appears as "console":"", while the empty version is left out
    // altogether. The null reader gives "memory":false.
    ASSERT_TRUE(qs_ach_init("", nullptr, nullptr));
    ASSERT_TRUE(run_until(*launcher, [&] { return !launcher->lines.empty(); }, 2000));
    EXPECT_EQ(launcher->lines[0], R"({"t":"hello","sdk":1,"console":"","memory":false,"game":"Korvane Rally"})");
}

// Which session texts reach a listening launcher. The port of the launcher
// plus 65536 must not wrap round to it.
TEST_F(QsSession, SessionTexts) {
    TempDir dir;
    auto launcher = FakeLauncher::tcp();
    ASSERT_TRUE(launcher);
    const std::string port = std::to_string(launcher->port());
    // With port 40000 this is 105536, which cut to 16 bits is 40000 again and would reach the
    // launcher.
    const std::string wrapped = std::to_string(launcher->port() + 65536);
    std::string long_path = dir.path() + "/";
    // On Linux sun_path holds 108 bytes, so 107 characters and the terminator just fit, and 108
    // leave no room for it. The subtraction needs a temporary directory path shorter than 107
    // characters, or it wraps round to a huge length.
    std::string path_107 = long_path + std::string(107 - long_path.size(), 'p');
    std::string path_108 = long_path + std::string(108 - long_path.size(), 'q');
    struct Case {
        std::string session;
        bool connects;
        // Stays empty for a Unix path, which carries no token. In a TCP text the token must have 1
        // to 128 characters.
        std::string token;
    } cases[] = {
        {"tcp:" + port + ":abc", true, "abc"},
        {"tcp:" + port + ":" + std::string(128, 't'), true, std::string(128, 't')},
        {"tcp:" + port + ":" + std::string(129, 't'), false, ""},
        {"tcp:" + port + ":", false, ""},
        {"tcp:" + port, false, ""},
        {"tcp:0:abc", false, ""},
        {"tcp:65536:abc", false, ""},
        {"tcp:" + wrapped + ":abc", false, ""},
        {"tcp::abc", false, ""},
        {"tcp:+" + port + ":abc", false, ""},
        {path_107, true, ""},
        {path_108, false, ""},
    };
    auto at_107 = FakeLauncher::unix_socket(path_107);
    ASSERT_TRUE(at_107);
    // Linux can bind a path that fills sun_path with no terminator.
    auto at_108 = FakeLauncher::unix_socket(path_108);
    // A case that should fail is checked from both ends: the channel must say it is not connected,
    // and no listener may have a client waiting. The listener at 108 may be missing where the
    // system refuses such a path, so the search below skips null.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session.size() > 60 ? c.session.substr(0, 60) + "..." : c.session);
        qs_ach_set_session(c.session.c_str());
        EXPECT_EQ(qs_ach_init("snes", read_zero, nullptr) != 0, c.connects);
        // Gives a refused text a few frames in which a later attempt could still connect.
        for (int i = 0; i < 5; i++) qs_ach_frame();
        EXPECT_EQ(qs_ach_connected() != 0, c.connects);
        FakeLauncher* reached = nullptr;
        for (FakeLauncher* l : {launcher.get(), at_107.get(), at_108.get()})
            if (l && !reached && l->accept_client(0)) reached = l;
        EXPECT_EQ(reached != nullptr, c.connects);
        // The Unix case has an empty token and ends at the connection check; its hello is not read
        // here.
        if (reached && !c.token.empty()) {
            ASSERT_TRUE(run_until(*reached, [&] { return !reached->lines.empty(); }, 2000));
            EXPECT_EQ(reached->token_line, c.token);
            EXPECT_EQ(reached->lines[0], kHello);
        }
        qs_ach_shutdown();
        if (reached) {
            // The TCP launcher serves several cases, so its old client and lines must go or the
            // next case would find this one's hello.
            reached->drop_client();
            reached->lines.clear();
        }
    }
}

TEST_F(QsSession, SetSessionWinsOverTheEnvironment) {
    TempDir dir;
    auto from_env = FakeLauncher::unix_socket(dir.file("env"));
    auto from_call = FakeLauncher::unix_socket(dir.file("call"));
    ASSERT_TRUE(from_env && from_call);
    setenv("QS_SESSION", dir.file("env").c_str(), 1);

    ASSERT_TRUE(qs_ach_init("snes", read_zero, nullptr));
    EXPECT_TRUE(from_env->accept_client(500));
    EXPECT_FALSE(from_call->accept_client(0));
    // Ends the first connection so that the second init picks its session afresh. The variable
    // stays set, which is what lets the call be seen to win over it.
    qs_ach_shutdown();

    qs_ach_set_session(dir.file("call").c_str());
    ASSERT_TRUE(qs_ach_init("snes", read_zero, nullptr));
    EXPECT_TRUE(from_call->accept_client(500));
    EXPECT_FALSE(from_env->accept_client(0));
}

// Lines made while nobody listened wait behind the hello; live-only ones are gone.
TEST_F(QsSession, LauncherOneSecondLate) {
    TempDir dir;
    const std::string path = dir.file("late");
    qs_ach_set_session(path.c_str());
    // Nothing exists at the path yet, so init returns false, but the channel stays in use: it
    // keeps lines and goes on trying to connect.
    EXPECT_FALSE(qs_ach_init("snes", read_zero, nullptr));
    qs_ach_event("early");
    qs_ach_presence("On the grid");
    qs_ach_lboard(3, 1234);
    qs_ach_casual("rewind");
    // 60 frames of 16 ms make about 960 ms.
    for (int i = 0; i < 60; i++) {
        qs_ach_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    auto launcher = FakeLauncher::unix_socket(path);
    ASSERT_TRUE(launcher);
    auto started = Clock::now();
    ASSERT_TRUE(run_until(*launcher, [&] { return launcher->lines.size() >= 4; }, 3000));
    EXPECT_LE(ms_since(started), 2500);
    // Five lines would mean the presence text had been kept; it is dropped while no launcher is
    // connected.
    ASSERT_EQ(launcher->lines.size(), 4u);
    EXPECT_EQ(launcher->lines[0], kHello);
    // The event keeps frame 0, when it was made, although it goes out at least 60 frames later.
    EXPECT_EQ(launcher->lines[1], R"({"t":"event","name":"early","frame":0})");
    EXPECT_EQ(type_of(parse_json(launcher->lines[2]).get()), "lboard");
    EXPECT_EQ(launcher->lines[3], R"({"t":"casual","reason":"rewind"})");
    EXPECT_TRUE(qs_ach_connected());
}

// With 4,096 lines waiting, the hello takes the place of the newest.
TEST_F(QsSession, FullQueueAtReconnection) {
    TempDir dir;
    const std::string path = dir.file("full");
    qs_ach_set_session(path.c_str());
    EXPECT_FALSE(qs_ach_init("snes", read_zero, nullptr));
    // The queue takes e0 to e4095 and drops the last four. The hello then pushes out e4095, so
    // 4096 lines arrive and the last one is e4094.
    for (int i = 0; i < 4100; i++) qs_ach_event(("e" + std::to_string(i)).c_str());
    auto launcher = FakeLauncher::unix_socket(path);
    ASSERT_TRUE(launcher);
    ASSERT_TRUE(run_until(*launcher, [&] { return launcher->lines.size() >= 4096; }, 3000));
    // Runs on after the expected count, so that a surplus line would show up in the size check.
    for (int i = 0; i < 20; i++) {
        qs_ach_frame();
        launcher->poll();
    }
    ASSERT_EQ(launcher->lines.size(), 4096u);
    EXPECT_EQ(launcher->lines[0], kHello);
    EXPECT_EQ(launcher->lines[1], R"({"t":"event","name":"e0","frame":0})");
    EXPECT_EQ(launcher->lines[4095], R"({"t":"event","name":"e4094","frame":0})");
}

TEST_F(QsSession, DroppedConnectionIsMadeAgainWithAHello) {
    TempDir dir;
    auto launcher = FakeLauncher::unix_socket(dir.file("drop"));
    ASSERT_TRUE(launcher);
    qs_ach_set_session(dir.file("drop").c_str());
    ASSERT_TRUE(qs_ach_init("snes", read_zero, nullptr));
    ASSERT_TRUE(run_until(*launcher, [&] { return launcher->lines.size() == 1; }, 2000));
    launcher->drop_client();
    // Emptied so that the first line found later is the hello of the new connection.
    launcher->lines.clear();
    auto dropped = Clock::now();
    // The loss is noticed while frames run, not at once, so up to 100 frames are allowed for it.
    for (int i = 0; i < 100 && qs_ach_connected(); i++) qs_ach_frame();
    EXPECT_FALSE(qs_ach_connected());
    // Made while disconnected, so it has to wait and follow the second hello.
    qs_ach_event("after");
    ASSERT_TRUE(run_until(*launcher, [&] { return launcher->lines.size() >= 2; }, 3000));
    EXPECT_LE(ms_since(dropped), 2500);
    EXPECT_EQ(launcher->lines[0], kHello);
    EXPECT_EQ(type_of(parse_json(launcher->lines[1]).get()), "event");
}

// The launcher holds the connection but reads nothing: shutdown gives up.
TEST_F(QsSession, ShutdownWhileTheLauncherStopsReading) {
    TempDir dir;
    auto launcher = FakeLauncher::unix_socket(dir.file("stuck"));
    ASSERT_TRUE(launcher);
    qs_ach_set_session(dir.file("stuck").c_str());
    ASSERT_TRUE(qs_ach_init("snes", read_zero, nullptr));
    ASSERT_TRUE(launcher->accept_client(500));
    const std::string name(4000, 'n');
    // Up to 16 MB of names, far more than a socket takes without a reader, so lines are still
    // unsent at shutdown. 4000 events also stay under the queue's 4096.
    for (int i = 0; i < 4000; i++) qs_ach_event(name.c_str());
    auto start = Clock::now();
    qs_ach_shutdown();
    long spent = ms_since(start);
    // The lower limit shows that shutdown does wait for the launcher to read; the upper one shows
    // that it gives up.
    EXPECT_GE(spent, 200);
    EXPECT_LE(spent, 250 + 150);
}

// Each listener takes no connection and its backlog is already full, so a
// connect stays under way (TCP) or is refused at once (Unix).
class NeverAccepts : public QsSession, public ::testing::WithParamInterface<bool> {};

TEST_P(NeverAccepts, FramesReturnWithoutWaiting) {
    const bool tcp = GetParam();
    TempDir dir;
    auto launcher = tcp ? FakeLauncher::tcp(0) : FakeLauncher::unix_socket(dir.file("never"), 0);
    ASSERT_TRUE(launcher);
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        // Non-blocking, because with the backlog full a plain connect could hang the test itself.
        // The results are not checked, as some of these connects are meant not to finish.
        int fd = socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (tcp) {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(launcher->port());
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } else {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::string p = dir.file("never");
            std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
            connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        fillers.push_back(fd);
    }
    // Time for the local handshakes to fill the backlog before the channel tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Both strings are temporaries that live until the end of this statement, so the pointer is
    // good for the whole call.
    qs_ach_set_session(tcp ? launcher->tcp_session("tok").c_str() : dir.file("never").c_str());
    auto start = Clock::now();
    qs_ach_init("snes", read_zero, nullptr);
    EXPECT_LE(ms_since(start), 100 + 150);
    long worst = 0;
    // Longer than the 2500 ms other tests allow for a reconnection, so the loop covers further
    // attempts and not just the first. At 5 ms a round it queues about 520 events at most, well
    // below 4096.
    auto end = Clock::now() + std::chrono::milliseconds(2600);
    while (Clock::now() < end) {
        qs_ach_event("waiting");
        auto t = Clock::now();
        qs_ach_frame();
        // Keeps the slowest single frame, since one long wait would vanish in an average.
        worst = std::max(worst, ms_since(t));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LE(worst, 50);
    start = Clock::now();
    qs_ach_shutdown();
    EXPECT_LE(ms_since(start), 250 + 150);
    // Closed only after shutdown, so the backlog stays full for the whole measurement.
    for (int fd : fillers) close(fd);
}

// Runs the test once with true for TCP and once with false for Unix; the lambda gives the two runs
// readable names.
INSTANTIATE_TEST_SUITE_P(TcpAndUnix, NeverAccepts, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Tcp" : "Unix"; });

}  // namespace
}  // namespace korvane::test
