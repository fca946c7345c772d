// The client over a game-supplied transport in place of libcurl: enabling's
// checks, the host setting, the game data check, late and dropped answers.
#include "achievements/qs_achievements.h"
#include "achievements/qs_ra.h"
#include "tests/achievements/fake_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

namespace korvane::test {
namespace {

// One request as the transport got it. The strings are copied, so a test can look at a call, or
// answer it through done and done_data, long after the transport function has returned.
struct Call {
    std::string url;
    std::string body;
    std::string user_agent;
    qs_ra_http_done_fn done;
    void* done_data;
};

// Finds the value of the r parameter in a form body. It compares only where a parameter starts, so
// the end of a name such as user= doesn't match. For u=racer&r=login2 the loop moves from 0 to 8
// and returns login2.
std::string api_of(const std::string& body) {
    for (size_t p = 0; p < body.size(); p = body.find('&', p) + 1) {
        // When r is the last parameter, find gives npos and the length becomes huge; substr then
        // stops at the end of the string.
        if (body.compare(p, 2, "r=") == 0) return body.substr(p + 2, body.find('&', p) - p - 2);
        // Without this, npos + 1 would wrap to 0 and the loop would start over forever.
        if (body.find('&', p) == std::string::npos) break;
    }
    return "";
}

// The token tok matters to the test of the failed save, which looks for it in the log.
constexpr const char* kLogin =
    R"({"Success":true,"User":"racer","DisplayName":"Racer One","Token":"tok","Score":0,"SoftcoreScore":0,"Messages":0})";
constexpr const char* kGameId = R"({"Success":true,"GameID":7001})";
constexpr const char* kSession = R"({"Success":true,"HardcoreUnlocks":[],"Unlocks":[],"ServerNow":1700000000})";

// Builds the game data around two pieces that are pasted in as raw JSON. leaderboard_mem is one or
// more whole "Mem" members, and presence is a string with its quotes. The one achievement needs
// the byte at 0x10 to be 5, which zero_ram never gives, so it stays locked.
std::string patch(const std::string& leaderboard_mem, const std::string& presence) {
    return R"({"Success":true,"PatchData":{"ID":7001,"Title":"Korvane Rally","ConsoleID":3,"ImageIcon":"/Images/1.png",)"
           R"("RichPresencePatch":)" +
           presence +
           R"(,"Achievements":[{"ID":101,"Title":"First Gear","Description":"d","Flags":3,"Points":5,)"
           R"("MemAddr":"0xH0010=5","Author":"a","BadgeName":"00101","Created":1,"Modified":1}],)"
           R"("Leaderboards":[{"ID":201,"Title":"t","Description":"d","Format":"VALUE",)" +
           leaderboard_mem + "}]}}";
}

// Answers each call from `answers` at once, or keeps it for later when the
// API is in `held`.
struct Transport {
    std::map<std::string, std::string> answers;
    std::map<std::string, int> statuses;  // 200 when not given
    std::vector<std::string> held;
    std::vector<Call> calls;
    // The held calls, which are in calls as well; the test has to run their done itself.
    std::vector<Call> kept;

    // Has the signature qs_ra_set_http takes, with the Transport passed as self. Unless the call
    // is held, done runs before this returns, so the answer is already there when the client's own
    // call, such as qs_ra_login, comes back.
    static void call(const char* url, const char* body, const char* content_type, const char* user_agent,
                     qs_ra_http_done_fn done, void* done_data, void* self) {
        (void)content_type;
        auto* t = static_cast<Transport*>(self);
        Call c{url ? url : "", body ? body : "", user_agent ? user_agent : "", done, done_data};
        // Recorded before the answer is chosen, so held calls and calls without an answer count
        // too.
        t->calls.push_back(c);
        std::string api = api_of(c.body);
        if (std::find(t->held.begin(), t->held.end(), api) != t->held.end()) {
            t->kept.push_back(c);
            return;
        }
        auto it = t->answers.find(api);
        auto status = t->statuses.find(api);
        // An API with no answer set looks like a failed connection: -1 and no body.
        if (it == t->answers.end())
            done(done_data, -1, nullptr, 0);
        else
            done(done_data, status == t->statuses.end() ? 200 : status->second, it->second.data(), it->second.size());
    }
};

uint32_t zero_ram(uint32_t, uint8_t* out, uint32_t length, void*) {
    std::fill_n(out, length, 0);
    return length;
}

// Runs the client against Transport, with no network and no threads of its own. A request is
// answered inside the call that makes it, but the client takes the answer in later, in qs_ra_idle,
// so the tests call that before looking at a result.
class QsRaSeam : public ::testing::Test {
protected:
    static void on_notice(const qs_ra_notice_t* n, void* self) {
        // Kept as the kind and the text in one string, such as "1 Signed in as Racer One", so one
        // comparison checks both.
        static_cast<QsRaSeam*>(self)->notices.push_back(std::to_string(n->kind) + " " + n->text);
    }
    static void on_log(const char* line, void* self) { static_cast<QsRaSeam*>(self)->log.emplace_back(line); }

    void SetUp() override {
        unsetenv("QS_SESSION");
        unsetenv("QS_ACH_TEST");
        qs_ach_set_session("");
        // Answers for the whole way from sign-in to a loaded game; a test replaces the one it
        // wants to go wrong.
        transport.answers = {{"login2", kLogin}, {"gameid", kGameId}, {"startsession", kSession},
                             {"patch", patch(R"("Mem":"STA:0=1::CAN:0=1::SUB:0=1::VAL:0xH0011")", "\"\"")}};
        qs_ra_set_http(Transport::call, &transport);
        qs_ra_on_notice(on_notice, this);
        qs_ra_on_log(on_log, this);
    }
    void TearDown() override {
        qs_ra_idle();  // answers already back reach rcheevos, which frees what it keeps for them
        // Shut down while the transport and the callbacks are still set. They point into this
        // fixture, so they are cleared before it is destroyed.
        qs_ach_shutdown();
        qs_ra_set_http(nullptr, nullptr);
        qs_ra_on_notice(nullptr, nullptr);
        qs_ra_on_log(nullptr, nullptr);
        // An empty host brings back the default one.
        qs_ra_set_host("");
        qs_ra_set_data_dir("");
    }
    // The init comes first because enabling needs the console and the memory reader.
    bool enable(const char* console = "snes") {
        qs_ach_init(console, zero_ram, nullptr);
        return qs_ra_enable("KorvanePlayer", "0.5.5") != 0;
    }
    bool logged(const std::string& part) const {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    Transport transport;
    std::vector<std::string> notices;
    std::vector<std::string> log;
};

TEST_F(QsRaSeam, EnableRefusesNamesAndVersionsThatAreNotTheGamesOwn) {
    // The first six rows break the rules on characters or on the version's first digit, or leave a
    // field empty. The rows with version 1.0 are well formed and are refused for the name itself,
    // even in mixed case or as part of a longer name.
    struct Case {
        const char* name;
        const char* version;
    } cases[] = {
        {"Korvane Player", "0.5.5"},         {"", "0.5.5"},
        {"KorvanePlayer", "v0.5"},           {"KorvanePlayer", ""},
        {"KorvanePlayer", "0.5 beta"},       {"quillSTART", "1.0"},
        {"QS_RA", "1.0"},                    {"LanternFront", "1.0"},
        {"qs_achievements", "1.0"},          {"QuillstartLauncher", "1.0"},
    };
    // One character over each limit: 49 for the name, and 1 + 32 = 33 for the version.
    std::string long_name(49, 'a');
    std::string long_version = "1" + std::string(32, '0');
    qs_ach_init("snes", zero_ram, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.version);
        StderrCapture err;
        EXPECT_FALSE(qs_ra_enable(c.name, c.version));
        EXPECT_EQ(err.text(),
                  "[RetroAchievements] not enabled: the name must be your game's own (letters, digits, . _ -) and the "
                  "version must start with a number\n");
    }
    {
        StderrCapture err;
        EXPECT_FALSE(qs_ra_enable(long_name.c_str(), "1.0"));
        EXPECT_FALSE(qs_ra_enable("KorvanePlayer", long_version.c_str()));
        EXPECT_FALSE(err.text().empty());
    }
    EXPECT_EQ(qs_ra_status(), 0);
    // Exactly at the limits, 48 and 1 + 31 = 32 characters, both are accepted.
    EXPECT_TRUE(qs_ra_enable(std::string(48, 'a').c_str(), ("1" + std::string(31, '0')).c_str()));
}

TEST_F(QsRaSeam, EnableNeedsAReaderAndAKnownConsole) {
    {
        // A known console but no reader; the block after it has a reader but an unknown console.
        qs_ach_init("snes", nullptr, nullptr);
        StderrCapture err;
        EXPECT_FALSE(qs_ra_enable("KorvanePlayer", "0.5.5"));
        EXPECT_EQ(err.text(),
                  "[RetroAchievements] not enabled: call qs_ach_init with the console and a memory reader first\n");
        qs_ach_shutdown();
    }
    {
        qs_ach_init("pdp11", zero_ram, nullptr);
        StderrCapture err;
        EXPECT_FALSE(qs_ra_enable("KorvanePlayer", "0.5.5"));
        EXPECT_EQ(err.text(), "[RetroAchievements] not enabled: RetroAchievements has no support for console \"pdp11\"\n");
        qs_ach_shutdown();
    }
    // The console name is matched without regard to case.
    EXPECT_TRUE(enable("GenEsIs"));
}

TEST_F(QsRaSeam, TheUserAgentNamesTheGameTheSystemAndTheLibraries) {
    ASSERT_TRUE(enable());
    std::string agent = qs_ra_user_agent();
    // rfind from position 0 can match only at the very start, so this checks the prefix.
    EXPECT_EQ(agent.rfind("KorvanePlayer/0.5.5 (", 0), 0u) << agent;
    EXPECT_NE(agent.find(") qs_achievements/1.2 rcheevos/"), std::string::npos) << agent;
    qs_ra_login("racer", "pw");
    ASSERT_FALSE(transport.calls.empty());
    // The request carries the same text that the game can read.
    EXPECT_EQ(transport.calls[0].user_agent, agent);
    qs_ra_idle();
    qs_ra_shutdown();
    EXPECT_EQ(std::string(qs_ra_user_agent()), "");
}

TEST_F(QsRaSeam, TheHostMustBeHttpOrHttpsAndABareHostGetsHttps) {
    // The first four rows show what is accepted: a bare host gets https, a slash at the end is
    // dropped, a path and a port stay, and an upper-case scheme is made lower-case. The others are
    // refused for another scheme, a user name, a query, a fragment, a space or line end, a missing
    // host, or a port that isn't a number from 1 to 65535.
    struct Case {
        const char* host;
        const char* url;  // of the sign-in request
        bool warned;
    } cases[] = {
        {"ra.example.org", "https://ra.example.org/dorequest.php", false},
        {"https://ra.example.org:8443/api/", "https://ra.example.org:8443/api/dorequest.php", false},
        {"HTTP://127.0.0.1:8080", "http://127.0.0.1:8080/dorequest.php", true},
        {"http://[::1]:80/x", "http://[::1]:80/x/dorequest.php", true},
        {"ftp://ra.example.org", nullptr, false},
        {"https://user@ra.example.org", nullptr, false},
        {"https://ra.example.org/?a=1", nullptr, false},
        {"ra.example.org#frag", nullptr, false},
        {"https://ra example.org", nullptr, false},
        {"https://ra.example.org\n", nullptr, false},
        {"https://", nullptr, false},
        {"https://ra.example.org:0", nullptr, false},
        {"https://ra.example.org:65536", nullptr, false},
        {"https://ra.example.org:8a", nullptr, false},
    };
    ASSERT_TRUE(enable());
    // 8 + 248 = 256 characters, too long to be accepted.
    std::string too_long = "https://" + std::string(248, 'h');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // Goes back to the default first, so a refused host can't be hidden by the row before it.
        // The log is cleared after this, so that it holds lines about this row's host only.
        qs_ra_set_host("");
        log.clear();
        transport.calls.clear();
        qs_ra_set_host(c.host);
        qs_ra_login("racer", "pw");
        ASSERT_EQ(transport.calls.size(), 1u);
        // A refused host leaves the default in use, so the sign-in still goes out.
        std::string expected = c.url ? c.url : "https://retroachievements.org/dorequest.php";
        EXPECT_EQ(transport.calls[0].url, expected);
        EXPECT_EQ(logged("plain http"), c.warned);
        EXPECT_EQ(logged("host refused"), c.url == nullptr);
        // Ends this sign-in and takes in its answer, so the next row starts signed out and makes
        // exactly one request.
        qs_ra_logout();
        qs_ra_idle();
    }
    qs_ra_set_host("");
    transport.calls.clear();
    qs_ra_set_host(too_long.c_str());
    qs_ra_login("racer", "pw");
    ASSERT_EQ(transport.calls.size(), 1u);
    EXPECT_EQ(transport.calls[0].url, "https://retroachievements.org/dorequest.php");
}

TEST_F(QsRaSeam, GameDataWithValueClausesTooLongForRcheevosLosesOnlyThoseTexts) {
    // A value of 100 digits, used once in a second "Mem" of the leaderboard and once in the rich
    // presence text: the two texts the log line counts.
    std::string run(100, '1');
    transport.answers["patch"] =
        patch(R"("Mem":"STA:0=1::CAN:0=1::SUB:0=1::VAL:0xH0011","Mem":"STA:0=1::CAN:0=1::SUB:0=1::VAL:)" + run + "\"",
              "\"Format:N\\nFormatType=VALUE\\n\\nDisplay:\\nAt @N(" + run + ")\\n\"");
    ASSERT_TRUE(enable());
    qs_ra_login("racer", "pw");
    qs_ra_idle();
    qs_ra_load_game_hash("0123456789abcdef0123456789abcdef");
    // A load takes several requests in turn, and each answer has to be taken in before the next
    // can follow, so this idles more often than needed.
    for (int i = 0; i < 10; i++) qs_ra_idle();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), "4 0 of 1 achievements unlocked (casual)");
    EXPECT_TRUE(logged("game data: 2 text(s) left out, a value clause is too long"));
    // The status of a loaded game: the achievement is still there although the two texts were left
    // out.
    EXPECT_EQ(qs_ra_status(), 5);
}

TEST_F(QsRaSeam, BrokenGameDataIsAFailedLoad) {
    // Cut off inside the title. The HTTP status is still 200, so the failure has to be found in
    // the body.
    transport.answers["patch"] = R"({"Success":true,"PatchData":{"ID":7001,"Title":"K)";
    ASSERT_TRUE(enable());
    qs_ra_login("racer", "pw");
    qs_ra_idle();
    qs_ra_load_game_hash("0123456789abcdef0123456789abcdef");
    for (int i = 0; i < 10; i++) qs_ra_idle();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), "12 Couldn't read the answer from RetroAchievements (HTTP 200)");
    // Not the 5 of a loaded game: the failed load leaves the player signed in.
    EXPECT_EQ(qs_ra_status(), 3);
}

TEST_F(QsRaSeam, AnswersThatArriveAfterShutdownAreNeverDelivered) {
    transport.held = {"login2"};
    ASSERT_TRUE(enable());
    qs_ra_login("racer", "pw");
    ASSERT_EQ(transport.kept.size(), 1u);
    // The sign-in is on its way, so the shutdown below happens with a request still open.
    EXPECT_EQ(qs__ra_outstanding(), 1);
    qs_ach_shutdown();
    Call late = transport.kept[0];
    // The done_data must still be usable here, after the shutdown, because a game's transport
    // can't take a request back.
    late.done(late.done_data, 200, kLogin, strlen(kLogin));
    transport.held.clear();
    // A new start is where a late answer could wrongly turn up; the idle and the frame give it the
    // chance.
    ASSERT_TRUE(enable());
    qs_ra_idle();
    qs__ra_frame();
    EXPECT_EQ(qs__ra_outstanding(), 0);
    EXPECT_TRUE(notices.empty());
    // Enabled but not signed in, although the late answer was a successful sign-in.
    EXPECT_EQ(qs_ra_status(), 1);
    EXPECT_FALSE(leaked_now()) << "rcheevos's record of the sign-in is freed";
}

TEST_F(QsRaSeam, AStaleSignInResultKeepsAndForgetsNothing) {
    TempDir dir;
    qs_ra_set_data_dir(dir.path().c_str());
    transport.held = {"login2"};
    ASSERT_TRUE(enable());
    qs_ra_login("racer", "pw");
    // Logging out while the answer is held makes that sign-in stale.
    qs_ra_logout();
    EXPECT_EQ(qs_ra_status(), 1);
    Call answer = transport.kept.at(0);
    // A full success arrives for the sign-in that was given up. It may neither sign the player in
    // nor write the token file.
    answer.done(answer.done_data, 200, kLogin, strlen(kLogin));
    qs_ra_idle();
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(qs_ra_status(), 1);
    EXPECT_FALSE(std::ifstream(dir.file("retroachievements.json")).good());
}

TEST_F(QsRaSeam, ADataFolderTooLongIsRefusedNotCut) {
    TempDir dir;
    qs_ra_set_data_dir(dir.path().c_str());
    ASSERT_TRUE(enable());
    // The 520 characters alone are over the limit, whatever the length of the temporary path.
    qs_ra_set_data_dir((dir.path() + "/" + std::string(520, 'x')).c_str());
    EXPECT_TRUE(logged("data folder over 511 characters"));
    qs_ra_login("racer", "pw");
    qs_ra_idle();
    EXPECT_EQ(notices.back(), "1 Signed in as Racer One");
    // The refused folder changed nothing: the sign-in is saved in the one set before it. A cut
    // path would have put the file somewhere else.
    EXPECT_TRUE(std::ifstream(dir.file("retroachievements.json")).good());
}

TEST_F(QsRaSeam, ATokenThatCannotBeSavedIsLoggedWithoutIt) {
    TempDir dir;
    // The folder doesn't exist, so writing the file fails, but the sign-in itself still succeeds.
    qs_ra_set_data_dir(dir.file("missing").c_str());
    ASSERT_TRUE(enable());
    qs_ra_login("racer", "pw");
    qs_ra_idle();
    EXPECT_EQ(notices.back(), "1 Signed in as Racer One");
    EXPECT_TRUE(logged("couldn't save the sign-in (No such file or directory)"));
    // The token in kLogin is tok, so no log line may contain these letters.
    EXPECT_FALSE(logged("tok"));
}

TEST_F(QsRaSeam, AnEmptySignInAsksForTheNameAndPassword) {
    ASSERT_TRUE(enable());
    qs_ra_login("racer", "");
    qs_ra_login("", "pw");
    // Null counts as empty. The notices come at once, with no idle, and nothing is sent.
    qs_ra_login(nullptr, nullptr);
    ASSERT_EQ(notices.size(), 3u);
    for (const std::string& n : notices) EXPECT_EQ(n, "2 Enter your RetroAchievements user name and password");
    EXPECT_TRUE(transport.calls.empty());
}

// rcheevos shows an answer that is not JSON whole, as the error, and the
// answer to a sign-in holds the token: "Login failed: " and the body reached
// the log and the screen. Only display texts of a JSON object may.
TEST_F(QsRaSeam, NoAnswerShapePutsTheTokenOrThePasswordInALineOrANotice) {
    // Unusual strings, so that finding one in a line can only mean a leak.
    const std::string token = "tok3n-racer-5ecret";
    const std::string password = "correct-horse-7";
    const std::string good = R"({"Success":true,"User":"racer","DisplayName":"Racer One","Token":")" + token +
                             R"(","Score":0,"SoftcoreScore":0,"Messages":0})";
    const std::string signed_in = "1 Signed in as Racer One";
    // The notice for an answer that can't be read; the kind is 2 for a sign-in and 12 for a game
    // load.
    auto unreadable = [](const char* kind, int status) {
        return std::string(kind) + " Couldn't read the answer from RetroAchievements (HTTP " + std::to_string(status) +
               ")";
    };
    const std::string unreachable = "2 Couldn't reach RetroAchievements. Check the internet connection.";
    // The first three rows hold a good object with only white space or a byte order mark around
    // it, and still sign in. Other bodies that aren't one whole JSON object give the unreadable
    // notice, which names the HTTP status but quotes nothing. With status -1 or 0 the body is
    // ignored, even a good one.
    struct Case {
        const char* name;
        const char* api;
        int status;
        std::string body;
        std::string notice;
    } cases[] = {
        {"one leading space", "login2", 200, " " + good, signed_in},
        {"a byte order mark", "login2", 200, "\xEF\xBB\xBF" + good, signed_in},
        {"spaces and line ends around it", "login2", 200, "\r\n\t" + good + "\n ", signed_in},
        {"HTML before the JSON", "login2", 200, "<html><body>" + good, unreadable("2", 200)},
        {"an HTML page", "login2", 500, "<html><title>" + token + "</title></html>", unreadable("2", 500)},
        {"plain text", "login2", 200, "Welcome racer, " + token + " " + password, unreadable("2", 200)},
        {"text after the object", "login2", 200, good + " " + token, unreadable("2", 200)},
        {"two objects", "login2", 200, good + good, unreadable("2", 200)},
        {"the object cut short", "login2", 200, good.substr(0, good.size() - 12), unreadable("2", 200)},
        {"a JSON text", "login2", 200, "\"" + token + "\"", unreadable("2", 200)},
        {"a JSON array", "login2", 200, "[" + good + "]", unreadable("2", 200)},
        {"a body with a failure status", "login2", -1, good, unreachable},
        {"a body with status 0", "login2", 0, "Login failed: " + token, unreachable},
        {"game id as HTML", "gameid", 200, "<p>" + token + "</p>", unreadable("12", 200)},
        {"game data as text", "patch", 200, token + " " + password, unreadable("12", 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        log.clear();
        // An earlier row may have left a bad sign-in answer, so the good one is put back first;
        // the row's own body follows and replaces it where the row is about login2.
        transport.answers["login2"] = kLogin;
        transport.answers[c.api] = c.body;
        transport.statuses = {{c.api, c.status}};
        ASSERT_TRUE(enable());
        qs_ra_login("racer", password.c_str());
        qs_ra_idle();
        // The game rows sign in with the good answer and then load a game, the step they are
        // about.
        if (std::string(c.api) != "login2") {
            qs_ra_load_game_hash("0123456789abcdef0123456789abcdef");
            for (int i = 0; i < 5; i++) qs_ra_idle();
        }
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.back(), c.notice);
        // Looks through the whole log and all notices, not just the last one, and also in the rows
        // where the sign-in succeeds.
        for (const std::string& secret : {token, password}) {
            for (const std::string& line : log) EXPECT_EQ(line.find(secret), std::string::npos) << line;
            for (const std::string& n : notices) EXPECT_EQ(n.find(secret), std::string::npos) << n;
        }
        // The next row enables again and must start signed out.
        qs_ach_shutdown();
    }
}

}  // namespace
}  // namespace korvane::test
