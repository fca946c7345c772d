// A real rc_client on the built-in transport against the fake service: the
// whole road from sign-in to unlocks and presence, the token file, failures
// and their retries, and the races between sign-ins and loads.
#include "tests/achievements/qs_ra_fixture.h"

#include <cjson/cJSON.h>
#include <rc_api_runtime.h>
#include <rc_api_user.h>
#include <rc_error.h>
#include <unistd.h>

#include <deque>

namespace korvane::test {
namespace {

// Counts the calls that were answered with 200. The log also holds cut and refused attempts, so
// its plain size says how often something was tried, not how often it was accepted.
int ok_calls(const std::vector<ServiceCall>& calls) {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.status == 200; }));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Hands the service's own answers straight to rcheevos's parsers, with no client between them. If
// this fails, the other tests' failures may come from the fake's formats. Each parsed response is
// destroyed again, as it owns memory of its own.
TEST_F(QsRa, TheFakesAnswersAreWhatRcheevosReads) {
    auto sample = [&](const std::string& api, const std::string& params) {
        Json reply = service->command(R"({"op":"sample","r":")" + api + R"(","params":)" + params + "}");
        // A deque leaves its earlier strings in place when one is added, so the pointers in
        // responses already handed out stay valid. A vector could move them as it grows.
        static std::deque<std::string> bodies;  // kept alive while rcheevos reads them
        bodies.push_back(cJSON_GetObjectItemCaseSensitive(reply.get(), "body")->valuestring);
        rc_api_server_response_t r{bodies.back().c_str(), bodies.back().size(), 200};
        return r;
    };
    // A fragment without braces, to be spliced into the params object of the calls that need a
    // signed-in user.
    std::string who = R"("u":"racer","t":")" + std::string(kToken) + "\"";
    {
        rc_api_server_response_t r = sample("login2", R"({"u":"racer","p":")" + std::string(kPassword) + "\"}");
        rc_api_login_response_t out;
        EXPECT_EQ(rc_api_process_login_server_response(&out, &r), RC_OK);
        EXPECT_STREQ(out.api_token, kToken);
        EXPECT_STREQ(out.display_name, "Racer One");
        rc_api_destroy_login_response(&out);
    }
    {
        rc_api_server_response_t r = sample("gameid", R"({"m":")" + hash + "\"}");
        rc_api_resolve_hash_response_t out;
        EXPECT_EQ(rc_api_process_resolve_hash_server_response(&out, &r), RC_OK);
        EXPECT_EQ(out.game_id, 7001u);
        rc_api_destroy_resolve_hash_response(&out);
    }
    {
        rc_api_server_response_t r = sample("patch", "{" + who + R"(,"g":"7001"})");
        rc_api_fetch_game_data_response_t out;
        EXPECT_EQ(rc_api_process_fetch_game_data_server_response(&out, &r), RC_OK);
        EXPECT_EQ(out.num_achievements, 1u);
        EXPECT_STREQ(out.achievements[0].definition, "0xH0010=5");
        EXPECT_EQ(out.num_leaderboards, 1u);
        EXPECT_NE(std::string(out.rich_presence_script).find("@Num(0xH0010)"), std::string::npos);
        rc_api_destroy_fetch_game_data_response(&out);
    }
    {
        rc_api_server_response_t r = sample("startsession", "{" + who + R"(,"g":"7001"})");
        rc_api_start_session_response_t out;
        EXPECT_EQ(rc_api_process_start_session_server_response(&out, &r), RC_OK);
        EXPECT_TRUE(out.response.succeeded);
        rc_api_destroy_start_session_response(&out);
    }
    {
        rc_api_server_response_t r = sample("awardachievement", "{" + who + R"(,"a":"101","h":"0"})");
        rc_api_award_achievement_response_t out;
        EXPECT_EQ(rc_api_process_award_achievement_server_response(&out, &r), RC_OK);
        EXPECT_EQ(out.awarded_achievement_id, 101u);
        // Nothing remains after the default game's one achievement, which is what the completion
        // notice in a later test relies on.
        EXPECT_EQ(out.achievements_remaining, 0u);
        rc_api_destroy_award_achievement_response(&out);
    }
    {
        rc_api_server_response_t r = sample("submitlbentry", "{" + who + R"(,"i":"201","s":"42"})");
        rc_api_submit_lboard_entry_response_t out;
        EXPECT_EQ(rc_api_process_submit_lboard_entry_server_response(&out, &r), RC_OK);
        EXPECT_EQ(out.submitted_score, 42);
        rc_api_destroy_submit_lboard_entry_response(&out);
    }
    {
        rc_api_server_response_t r = sample("ping", "{" + who + R"(,"g":"7001","m":"Gear 1"})");
        rc_api_ping_response_t out;
        EXPECT_EQ(rc_api_process_ping_server_response(&out, &r), RC_OK);
        EXPECT_TRUE(out.response.succeeded);
        rc_api_destroy_ping_response(&out);
    }
}

TEST_F(QsRa, PasswordSignInKeepsTheTokenInAPrivateFile) {
    ASSERT_TRUE(start());
    // The status is 1 with no user signed in and 3 after the sign-in.
    EXPECT_EQ(qs_ra_status(), 1);
    sign_in();
    Seen n = last(1);
    EXPECT_EQ(n.title, "RetroAchievements");
    EXPECT_EQ(n.text, "Signed in as Racer One");
    EXPECT_TRUE(contains(n.badge, "UserPic")) << n.badge;
    EXPECT_EQ(qs_ra_status(), 3);
    EXPECT_EQ(std::string(qs_ra_user()), "Racer One");
    auto logins = service->calls("login2");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].params["u"], "racer");
    EXPECT_EQ(logins[0].params["p"], kPassword);

    struct stat st;
    // lstat() looks at the name itself, so a symbolic link there would fail the regular-file check
    // even if its target were a regular file.
    ASSERT_EQ(lstat(token_file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = read_file(token_file());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(contains(text, "\n\t")) << "indented";
    Json saved = parse_json(text);
    ASSERT_TRUE(saved);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(saved.get(), "user")->valuestring, "racer");
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(saved.get(), "token")->valuestring, kToken);
    // The temporary name must be gone once the token file is in place.
    EXPECT_FALSE(exists(token_file() + ".tmp"));
}

TEST_F(QsRa, TheTokenFileReplacesAWideFileOrAPlantedLinkWithoutTouchingTheTarget) {
    // The client starts before anything is planted, so a planted file is not there to be taken for
    // a saved sign-in.
    ASSERT_TRUE(start());
    std::string victim = dir.file("victim");
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a 0644 file", [&] { std::ofstream(token_file()) << "old"; chmod(token_file().c_str(), 0644); }},
        {"a link at the name", [&] { ASSERT_EQ(symlink(victim.c_str(), token_file().c_str()), 0); }},
        {"a link at the temporary name",
         [&] { ASSERT_EQ(symlink(victim.c_str(), (token_file() + ".tmp").c_str()), 0); }},
    };
    // Each case plants its obstacle, signs in, and checks both sides: the token file must be a new
    // regular file with mode 0600, and the victim must keep its text and its 0644.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(victim) << "victim";
        chmod(victim.c_str(), 0644);
        c.plant();
        sign_in();
        EXPECT_EQ(last(1).text, "Signed in as Racer One");
        struct stat st;
        ASSERT_EQ(lstat(token_file().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(contains(read_file(token_file()), kToken));
        EXPECT_EQ(read_file(victim), "victim");
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_FALSE(exists(token_file() + ".tmp"));
        // Signing out removes the token file, so the next case starts signed out and with the name
        // free for its own obstacle.
        qs_ra_logout();
        EXPECT_FALSE(exists(token_file()));
    }
}

// Follows one game through two runs. The first signs in by password, loads, unlocks and sends
// presence, and the second signs in with the token the first one saved.
TEST_F(QsRa, SignInLoadUnlockPresenceAndTheNextRunByToken) {
    ASSERT_TRUE(start());
    sign_in();
    load(rom);
    auto ids = service->calls("gameid");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].params["m"], hash);
    Seen loaded = last(4);
    EXPECT_EQ(loaded.title, "Korvane Rally");
    EXPECT_EQ(loaded.text, "0 of 1 achievements unlocked (casual)");
    EXPECT_EQ(loaded.id, 7001u);
    EXPECT_EQ(loaded.points, 5u);
    EXPECT_TRUE(contains(loaded.badge, "000001.png")) << loaded.badge;
    EXPECT_EQ(qs_ra_status(), 5);
    EXPECT_EQ(std::string(qs_ra_game_title()), "Korvane Rally");
    EXPECT_GT(qs_ra_state_size(), 0u);

    std::vector<qs_ra_entry_t> listed;
    std::vector<std::string> badges;
    // The list goes through a C callback, so the lambda captures nothing and gets its vector
    // through the user pointer. The return value is the number of entries. Each entry is turned
    // into text during the call, so nothing rests on how long its strings live.
    EXPECT_EQ(qs_ra_list(
                  [](const qs_ra_entry_t* e, void* out) {
                      static_cast<std::vector<std::string>*>(out)->push_back(std::to_string(e->id) + " " + e->title +
                                                                             " " + std::to_string(e->unlocked) + " " +
                                                                             e->badge);
                  },
                  &badges),
              1);
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_TRUE(contains(badges[0], "101 First Gear 0 ")) << badges[0];
    // A locked achievement shows its "_lock" badge, while the unlock notice below carries the
    // plain one.
    EXPECT_TRUE(contains(badges[0], "00101_lock.png")) << badges[0];

    // rcheevos arms a trigger only after it has seen it false. These frames, with 0x10 still 0,
    // have to run before the 5 is written, or the unlock would not fire.
    frames(3);
    EXPECT_EQ(count(6), 0);
    ram[0x10] = 5;
    frames(1);
    // The notice is there after a single frame, before the test gives the award call any time to
    // be answered.
    ASSERT_EQ(count(6), 1);
    Seen unlock = last(6);
    EXPECT_EQ(unlock.title, "First Gear");
    EXPECT_EQ(unlock.text, "Put five into 0x10");
    EXPECT_EQ(unlock.id, 101u);
    EXPECT_EQ(unlock.points, 5u);
    EXPECT_TRUE(contains(unlock.badge, "00101.png")) << unlock.badge;
    settle();
    auto awards = service->calls("awardachievement");
    ASSERT_EQ(awards.size(), 1u);
    EXPECT_EQ(awards[0].params["a"], "101");
    EXPECT_EQ(awards[0].params["h"], "0");
    // Leaderboards run only in hardcore: the one whose start and submit are
    // met never reaches the service.
    frames(5);
    settle();
    EXPECT_TRUE(service->calls("submitlbentry").empty());
    // The service said nothing is left: the game is complete.
    EXPECT_EQ(last(7).title, "Completed Korvane Rally");
    EXPECT_EQ(last(7).text, "Racer One");

    // Moves the test's clock past the next presence ping instead of waiting for it. The ping's
    // text reads 0x10 through the presence script, hence "Gear 5". The last ping is checked,
    // because an earlier one may already have gone out.
    g_now_ms += 31'000;
    frames(1);
    settle();
    auto pings = service->calls("ping");
    ASSERT_FALSE(pings.empty());
    EXPECT_EQ(pings.back().params["m"], "Gear 5");

    stop();
    // Clears the log and the notices, so that the single sign-in found below belongs to the second
    // run.
    service->clear_log();
    seen.clear();
    ASSERT_TRUE(start());
    // Signing in is already under way straight after the start, without a call to qs_ra_login().
    EXPECT_EQ(qs_ra_status(), 2);
    ASSERT_TRUE(until([&] { return ends() > 0; }));
    EXPECT_EQ(last(1).text, "Signed in as Racer One");
    auto logins = service->calls("login2");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].params["t"], kToken);
    // The second run sends the token and no password.
    EXPECT_EQ(logins[0].params.count("p"), 0u);
}

// Separates failures that say nothing about the token from a refusal of it. The first kind gives
// notice 2, keeps the token file and tries again after a minute. The refusal gives notice 3,
// deletes the file and is not tried again.
TEST_F(QsRa, FailedTokenSignIns) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        int kind;
        std::string text;
        bool file_kept;
        bool retried;
    } cases[] = {
        {"server down", [&] { service->down(true); }, 2, kUnreachable, true, true},
        {"500 page",
         [&] {
             service->script("login2",
                             R"([{"status":500,"body":"<html><head><title>500 Internal Server Error</title></head></html>"}])");
         },
         2, unreadable(500), true, true},
        {"503", [&] { service->script("login2", R"([{"status":503,"body":""}])"); }, 2, kUnreachable, true, true},
        {"bad JSON", [&] { service->script("login2", R"([{"status":200,"body":"{\"Success\":tru"}])"); }, 2,
         unreadable(200), true, true},
        {"slower than the time-out",
         [&] {
             // A limit of 300 ms against an answer that takes 1.5 seconds.
             qs__ra_http_set_timeouts(300, 300);
             service->script("login2", R"([{"delay":1.5}])");
         },
         2, kUnreachable, true, true},
        {"expired token", [&] { service->ok(R"({"op":"expire","token":")" + std::string(kToken) + "\"}"); }, 3,
         "Please sign in to RetroAchievements again", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->clear_log();
        seen.clear();
        // The token must be on disk before start(), which is when the saved sign-in begins.
        write_token("racer", kToken);
        c.fault();
        ASSERT_TRUE(start());
        ASSERT_TRUE(until([&] { return ends() > 0; }));
        // One failure must raise exactly one notice.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, c.kind);
        EXPECT_EQ(seen[0].text, c.text);
        EXPECT_EQ(qs_ra_status(), 1);
        EXPECT_EQ(exists(token_file()), c.file_kept);

        // Removes the fault before the clock moves, so the retry has a working service to reach.
        service->down(false);
        qs__ra_http_set_timeouts(0, 0);
        // 59,000 ms is just short of the retry time, and the 1,000 ms added further down completes
        // the 60,000. Together the two steps pin the delay from both sides.
        g_now_ms += 59'000;
        frames(30);
        settle();
        EXPECT_EQ(service->calls("login2").size(), 1u) << "not before a minute";
        g_now_ms += 1'000;
        frames(30);
        if (c.retried) {
            ASSERT_TRUE(until([&] { return count(1) > 0; }));
            EXPECT_EQ(service->calls("login2").size(), 2u);
        } else {
            settle();
            // The count of 1 is the refused attempt itself.
            EXPECT_EQ(service->calls("login2").size(), 1u);
            EXPECT_EQ(count(1), 0);
        }
        stop();
        // The retried cases leave their token file behind, so it is removed here for the next
        // case.
        unlink(token_file().c_str());
    }
}

TEST_F(QsRa, AnUnknownGameIsReportedOnceAndNotLoadedAgain) {
    ASSERT_TRUE(start());
    sign_in();
    // The service was given no game with this image's hash.
    load(test_rom(9));
    Seen n = last(5);
    EXPECT_EQ(n.title, "RetroAchievements");
    EXPECT_EQ(n.text, "RetroAchievements doesn't recognise this copy of the game");
    EXPECT_EQ(qs_ra_status(), 6);
    // Signing out and in again must not ask about the same image a second time: the status returns
    // to 6 while the "gameid" count stays at 1 and no second notice appears.
    qs_ra_logout();
    sign_in();
    settle();
    EXPECT_EQ(service->calls("gameid").size(), 1u);
    EXPECT_EQ(qs_ra_status(), 6);
    EXPECT_EQ(count(5), 1);
}

TEST_F(QsRa, AFailedLoadIsTriedAgainAMinuteLater) {
    ASSERT_TRUE(start());
    sign_in();
    // The scripted answer serves one call, so the retry gets the normal one.
    service->script("gameid", R"([{"status":500,"body":"<html><title>500 Internal Server Error</title></html>"}])");
    load(rom);
    EXPECT_EQ(last(12).text, unreadable(500));
    // A failed load falls back to 3, signed in without a game, and does not become 6, which is
    // kept for a copy the service doesn't know.
    EXPECT_EQ(qs_ra_status(), 3);
    // The same two steps as for the sign-in: nothing at 59 seconds, a new attempt at 60.
    g_now_ms += 59'000;
    frames(30);
    settle();
    EXPECT_EQ(service->calls("gameid").size(), 1u);
    g_now_ms += 1'000;
    frames(30);
    ASSERT_TRUE(until([&] { return count(4) > 0; }));
    EXPECT_EQ(qs_ra_status(), 5);
}

TEST_F(QsRa, AnUnlockWhileTheServiceIsDownIsSentWhenItIsBack) {
    ASSERT_TRUE(start());
    sign_in();
    load(rom);
    // Lets the trigger be seen false before the value is written.
    frames(2);
    service->down(true);
    ram[0x10] = 5;
    frames(1);
    // The player sees the unlock at once, even though the service can't take it yet.
    EXPECT_EQ(count(6), 1);
    // Frames keep running inside the wait, since the client's work is carried on by them.
    ASSERT_TRUE(until([&] {
        frames(1);
        return count(13) > 0;
    }));
    EXPECT_EQ(last(13).text, "Offline: unlocks are kept and sent when the connection is back");
    EXPECT_EQ(count(14), 0);
    service->down(false);
    // Two seconds on the test's clock are enough to make the waiting retry due.
    g_now_ms += 2'000;
    ASSERT_TRUE(until([&] {
        frames(1);
        return count(14) > 0;
    }));
    EXPECT_EQ(last(14).text, "Back online: unlocks sent");
    settle();
    // Counts accepted awards, as the failed attempts may be in the log as well.
    EXPECT_EQ(ok_calls(service->calls("awardachievement")), 1);
    // Asks the service what it has recorded for the user, which shows that the unlock really
    // arrived.
    Json unlocked = service->command(R"({"op":"unlocked","name":"racer"})");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(unlocked.get(), "ids")), 1);
    // Sending it late must not announce the unlock a second time.
    EXPECT_EQ(count(6), 1);
}

TEST_F(QsRa, BackOnlineWaitsUntilEveryUnlockIsAccepted) {
    auto two = test_rom(3);
    // Gives this image its own two achievements on separate addresses, so that two awards can be
    // owed at the same time.
    ASSERT_TRUE(service->ok(R"({"op":"game","hash":")" + snes_hash(two) + R"(","id":7003,"achievements":[)"
                            R"({"ID":101,"Title":"First Gear","MemAddr":"0xH0010=5"},)"
                            R"({"ID":102,"Title":"Second Gear","MemAddr":"0xH0011=6"}]})"));
    ASSERT_TRUE(start());
    sign_in();
    load(two);
    frames(2);
    service->down(true);
    ram[0x10] = 5;
    ram[0x11] = 6;
    frames(1);
    EXPECT_EQ(count(6), 2);
    ASSERT_TRUE(until([&] {
        frames(1);
        return count(13) > 0;
    }));
    settle();
    // Back up, but the first unlock to arrive is slow and then cut: the other
    // one goes through while it is still owed.
    service->down(false);
    // The scripted action applies to whichever award arrives first, so the test does not depend on
    // the order of the two.
    service->script("awardachievement", R"([{"delay":0.5,"cut":true}])");
    g_now_ms += 2'000;
    frames(1);
    settle();
    frames(1);
    // One award is accepted here and the other was cut. The count of "back online" notices must
    // stay at 0, and no second "offline" notice may appear for the same outage.
    EXPECT_EQ(ok_calls(service->calls("awardachievement")), 1);
    EXPECT_EQ(count(14), 0) << "an unlock is still owed";
    EXPECT_EQ(count(13), 1) << "still the same time offline";
    // Makes the cut award's next retry due. After it both are recorded, and one offline and one
    // online notice cover the whole outage.
    g_now_ms += 2'000;
    ASSERT_TRUE(until([&] {
        frames(1);
        return count(14) > 0;
    }));
    settle();
    EXPECT_EQ(ok_calls(service->calls("awardachievement")), 2);
    Json unlocked = service->command(R"({"op":"unlocked","name":"racer"})");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(unlocked.get(), "ids")), 2);
    EXPECT_EQ(count(13), 1);
    EXPECT_EQ(count(14), 1);
}

// The slow token answer belongs to the client closed by the password sign-in,
// so it is dropped rather than waited for.
TEST_F(QsRa, APasswordSignInDuringASlowTokenSignInDropsItsAnswer) {
    service->add_user("rival", "rival-pass-2", "tok3n-rival-5ecret", "Rival Two");
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        bool sign_out_first;
        const char* shown;
        const char* token;
    } cases[] = {
        {"same user", "racer", kPassword, false, "Racer One", kToken},
        {"other user", "rival", "rival-pass-2", false, "Rival Two", "tok3n-rival-5ecret"},
        {"after a sign-out", "rival", "rival-pass-2", true, "Rival Two", "tok3n-rival-5ecret"},
    };
    // Each case starts a sign-in by token, delays its answer by a second, and signs in by password
    // during that second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->clear_log();
        seen.clear();
        write_token("racer", kToken);
        service->script("login2", R"([{"delay":1.0}])");
        ASSERT_TRUE(start());
        // Waits until the token request has reached the service. Without this the password sign-in
        // might overtake it, and there would be no late answer to drop.
        ASSERT_TRUE(until([&] { return !service->calls("login2").empty(); }));
        if (c.sign_out_first) qs_ra_logout();
        qs_ra_login(c.user, c.password);
        EXPECT_EQ(qs_ra_status(), 2);
        ASSERT_TRUE(until([&] { return ends() > 0; }));
        // Gives the late answer time to come in, so that a client which still listened to it would
        // show a second notice.
        settle();
        ASSERT_EQ(seen.size(), 1u) << seen[0].text;
        EXPECT_EQ(seen[0].text, std::string("Signed in as ") + c.shown);
        EXPECT_EQ(std::string(qs_ra_user()), c.shown);
        EXPECT_EQ(qs_ra_status(), 3);
        // The file must hold the token of the password sign-in, not be overwritten by the older
        // answer.
        EXPECT_TRUE(contains(read_file(token_file()), c.token));
        auto logins = service->calls("login2");
        ASSERT_EQ(logins.size(), 2u);
        EXPECT_EQ(logins[0].params["t"], kToken);
        EXPECT_EQ(logins[1].params["p"], c.password);
        // The token answer takes 1.0 second, so a gap under 0.9 between the two requests shows
        // that they overlapped.
        EXPECT_LT(logins[1].start - logins[0].start, 0.9) << "the password did not wait for the token's answer";
        // Without this check, a token request that was merely cut off would look the same as one
        // whose answer was dropped.
        EXPECT_EQ(logins[0].status, 200) << "the token's answer did come";
        stop();
        unlink(token_file().c_str());
    }
}

TEST_F(QsRa, ASecondRomMidLoadReplacesTheFirst) {
    auto other = test_rom(2);
    service->add_game(snes_hash(other), 7002, "Rival Rally");
    ASSERT_TRUE(start());
    sign_in();
    service->script("gameid", R"([{"delay":1.0}])");
    // Calls the library directly, as the test has to act while this load is still running.
    qs_ra_load_game_data(rom.data(), rom.size());
    ASSERT_TRUE(until([&] { return !service->calls("gameid").empty(); }));
    EXPECT_EQ(qs_ra_status(), 4);
    load(other);
    settle();
    // One "loaded" notice, for the second game. The replaced load must raise neither a notice of
    // its own nor the failure notice 12.
    ASSERT_EQ(count(4), 1);
    EXPECT_EQ(last(4).title, "Rival Rally");
    EXPECT_EQ(std::string(qs_ra_game_title()), "Rival Rally");
    EXPECT_EQ(qs_ra_status(), 5);
    EXPECT_EQ(count(12), 0);
}

TEST_F(QsRa, ALoadWhileSignedOutStartsRightAfterTheSignIn) {
    ASSERT_TRUE(start());
    qs_ra_load_game_data(rom.data(), rom.size());
    // While signed out, even many frames must not send the hash to the service. The request is
    // held back but not lost: it goes out after the sign-in without a second call to load.
    frames(60);
    settle();
    EXPECT_TRUE(service->calls("gameid").empty());
    EXPECT_EQ(qs_ra_status(), 1);
    sign_in();
    ASSERT_TRUE(until([&] { return count(4) > 0; }));
    EXPECT_EQ(service->calls("gameid").size(), 1u);
}

TEST_F(QsRa, WhileHeldNothingIsCheckedAndIdleWorkRunsEvery30Frames) {
    ASSERT_TRUE(start());
    sign_in();
    load(rom);
    frames(2);
    qs_ra_hold(1);
    // Memory now meets the achievement and a ping is due, so both would happen within a frame if
    // the client were not held.
    ram[0x10] = 5;
    g_now_ms += 31'000;
    // 29 held frames send nothing and the 30th sends the ping.
    frames(29);
    quiet();
    EXPECT_TRUE(service->calls("ping").empty());
    frames(1);
    quiet();
    EXPECT_EQ(service->calls("ping").size(), 1u);
    frames(60);
    EXPECT_EQ(count(6), 0);
    // The value is still in memory, so the first frame after the hold unlocks the achievement.
    qs_ra_hold(0);
    frames(1);
    EXPECT_EQ(count(6), 1);
}

TEST_F(QsRa, ShutdownMidSignInIsQuickAndDropsTheAnswer) {
    service->script("login2", R"([{"delay":5}])");
    ASSERT_TRUE(start());
    qs_ra_login("racer", kPassword);
    // The request has to be at the service already, or the shutdown would have nothing to
    // interrupt.
    ASSERT_TRUE(until([&] { return !service->calls("login2").empty(); }));
    auto t0 = std::chrono::steady_clock::now();
    qs_ach_shutdown();
    // The shutdown was called directly and not through stop(), so the flag is updated by hand.
    running = false;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The answer takes 5 seconds, so finishing within 600 ms means that the shutdown does not wait
    // for it.
    EXPECT_LT(spent, 600);
    EXPECT_EQ(qs__ra_http_busy(), 0);
    EXPECT_TRUE(seen.empty());
    // A sign-in that never completed must not leave a token behind.
    EXPECT_FALSE(exists(token_file()));
    EXPECT_FALSE(leaked_now()) << "rcheevos's record of the sign-in is freed";
}

TEST_F(QsRa, ASelfSignedServiceIsNotTrusted) {
    auto tls = FakeService::start(true);
    if (!tls) GTEST_SKIP() << "openssl cannot make the certificate";
    tls->add_user("racer", kPassword, kToken, "Racer One");
    ASSERT_TRUE(start());
    // The host is changed after the start and before the sign-in, so the sign-in goes to the TLS
    // service.
    qs_ra_set_host(tls->host().c_str());
    sign_in();
    EXPECT_EQ(last(2).text, kUnreachable);
    // The service logged no request at all, which means the connection ended at the certificate
    // and the password was not sent.
    EXPECT_TRUE(tls->calls().empty());
    EXPECT_FALSE(exists(token_file()));
}

TEST_F(QsRa, ProgressStateSavesAndRestores) {
    ASSERT_TRUE(start());
    char none[8];
    // Without a loaded game there is no progress: the size is 0 and saving is refused.
    EXPECT_EQ(qs_ra_state_size(), 0u);
    EXPECT_FALSE(qs_ra_state_save(none, sizeof none));
    sign_in();
    load(rom);
    std::vector<uint8_t> state(qs_ra_state_size());
    ASSERT_FALSE(state.empty());
    EXPECT_TRUE(qs_ra_state_save(state.data(), state.size()));
    // Saving into a null buffer fails, while loading a null state of size 0 is accepted.
    EXPECT_FALSE(qs_ra_state_save(nullptr, state.size()));
    EXPECT_TRUE(qs_ra_state_load(state.data(), state.size()));
    EXPECT_TRUE(qs_ra_state_load(nullptr, 0));
}

TEST_F(QsRa, TheConsoleNameIsMatchedIgnoringCase) {
    ASSERT_TRUE(start("SNES"));
    sign_in();
    load(rom);
    auto ids = service->calls("gameid");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].params["m"], hash);
}

TEST_F(QsRa, HashingAfterALoadDoesNotReachAClientThatIsGone) {
    ASSERT_TRUE(start());
    sign_in();
    load(rom);
    qs_ra_on_log(nullptr, nullptr);
    load(test_rom(2));
    stop();
    // This hashes with the client already closed. Anything the client had left hooked into
    // rcheevos's hashing would be called here, after its data is gone.
    EXPECT_EQ(snes_hash(rom), hash);
}

TEST_F(QsRa, SecretsNeverReachTheLogOrStandardError) {
    // Capturing starts before the client does, so messages from the start are included.
    StderrCapture err;
    ASSERT_TRUE(start());
    sign_in("racer", "wrong-password");
    EXPECT_EQ(last(2).text, "Invalid User/Password combination. Please try again.");
    sign_in();
    load(rom);
    ram[0x10] = 5;
    frames(2);
    settle();
    stop();
    ASSERT_TRUE(start());
    // seen still holds the first run's sign-in notice, so the count has to pass 1 for the token
    // sign-in to have happened.
    ASSERT_TRUE(until([&] { return count(1) > 1; }));
    // Expires the token between runs, so the third start goes through the refused-token path too.
    service->ok(R"({"op":"expire","token":")" + std::string(kToken) + "\"}");
    stop();
    ASSERT_TRUE(start());
    ASSERT_TRUE(until([&] { return count(3) > 0; }));
    // Without callbacks, notices and library lines go to standard error.
    qs_ra_on_notice(nullptr, nullptr);
    qs_ra_on_log(nullptr, nullptr);
    // 600 characters are over the 511 limit, which produces the message looked for at the end.
    qs_ra_set_data_dir(std::string(600, 'd').c_str());
    qs_ra_login("racer", "wrong-again");
    settle();
    stop();
    // Ends the capture and restores standard error before the checks run.
    std::string text = err.text();
    // An empty log would let the search below pass without having looked at anything.
    EXPECT_FALSE(log.empty());
    for (const std::string& secret :
         {std::string(kPassword), std::string(kToken), std::string("wrong-password"), std::string("wrong-again")}) {
        EXPECT_FALSE(contains(text, secret)) << secret;
        for (const std::string& line : log) EXPECT_FALSE(contains(line, secret)) << line;
    }
    EXPECT_TRUE(contains(text, "[RetroAchievements] RetroAchievements: Invalid User/Password combination."));
    EXPECT_TRUE(contains(text, "[RetroAchievements] data folder over 511 characters"));
}


// Compares whole lines, where contains() looks for a part.
bool logged_line(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

// rcheevos kept the retry across its logout, and the answer of the signed-out
// session reached it while the next sign-in loaded its game (no game yet):
// a segfault in its award callback.
TEST_F(QsRa, AnUnlockStillRetriedAtSignOutNeverReachesTheNextSession) {
    struct Case {
        const char* name;
        bool retry_on_wire;
        bool sign_out_first;  // Sign Out, then Sign In, as on the page; else qs_ra_login while signed in
    } cases[] = {
        {"sign out and in, retry waiting", false, true},
        {"sign out and in, retry on the wire", true, true},
        {"sign in while signed in, retry waiting", false, false},
        {"sign in while signed in, retry on the wire", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        log.clear();
        // An ASSERT inside the helper leaves only the helper. This wrapper makes such a failure
        // end the test as well.
        ASSERT_NO_FATAL_FAILURE(unlock_while_down(c.retry_on_wire));
        ram[0x10] = 0;  // no unlock of the next session's own
        // The attempts made so far. The count must be the same at the end, even after every retry
        // time has passed.
        size_t awards = service->calls("awardachievement").size();
        service->script("patch", R"([{"delay":3.0}])");  // the game loads again by its hash
        if (c.sign_out_first) qs_ra_logout();
        qs_ra_login("racer", kPassword);
        // The first sign-in notice came from the helper, the second from the new session.
        ASSERT_TRUE(until([&] { return count(1) == 2; }));
        ASSERT_EQ(qs_ra_status(), 4) << "the game loads again";
        // Every retry rcheevos had is due, and the one on the wire answers,
        // while the game loads.
        g_now_ms += 300'000;
        ASSERT_TRUE(until([&] {
            frames(1);
            return count(4) == 2;
        }));
        // Moves the clock again with the game loaded, so that a retry rescheduled during the load
        // would also come due.
        g_now_ms += 300'000;
        frames(60);
        settle();
        frames(60);
        EXPECT_EQ(qs_ra_status(), 5);
        EXPECT_EQ(count(1), 2);
        EXPECT_EQ(count(12), 0);
        EXPECT_EQ(count(14), 0) << "that unlock was never sent";
        EXPECT_EQ(service->calls("awardachievement").size(), awards) << "no retry after the sign-out";
        // Dropping the unlock must be told in the log, in these exact words.
        EXPECT_TRUE(logged_line(log, "1 unlock not sent before signing out"));
        stop();
    }
}

// Quitting used to drop the retry with rcheevos's records of it (88 bytes)
// and without a word.
TEST_F(QsRa, QuittingWithAnUnlockStillRetriedFreesItAndSaysSo) {
    for (bool on_wire : {false, true}) {
        SCOPED_TRACE(on_wire ? "retry on the wire" : "retry waiting");
        seen.clear();
        log.clear();
        ASSERT_NO_FATAL_FAILURE(unlock_while_down(on_wire));
        // Remembers the number of notices, to show that quitting adds none.
        size_t notices = seen.size();
        auto t0 = std::chrono::steady_clock::now();
        qs_ach_shutdown();
        running = false;
        auto spent = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(spent, std::chrono::milliseconds(600));
        EXPECT_TRUE(logged_line(log, "1 unlock not sent before quitting"));
        EXPECT_EQ(seen.size(), notices) << "closing raises no notice";
        // Checks the library's own count as well as the leak check, so a record that is still
        // reachable but never released is noticed too.
        EXPECT_EQ(qs__ra_outstanding(), 0);
        EXPECT_FALSE(leaked_now());
    }
    // The opposite case: a run with no unlock owed must not log that something was not sent.
    log.clear();
    ASSERT_TRUE(start());
    sign_in();
    stop();
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return contains(l, "not sent"); }));
}

// rcheevos keeps an unlock's retry when the game is replaced, and reads the
// game when it takes the unlock's acceptance: one that came while the same
// game loaded again (from another copy, of another hash) found none.
TEST_F(QsRa, AnUnlockAcceptedWhileItsGameLoadsAgainWaitsForTheGame) {
    for (bool on_wire : {false, true}) {
        SCOPED_TRACE(on_wire ? "retry on the wire" : "retry waiting");
        seen.clear();
        ASSERT_NO_FATAL_FAILURE(unlock_while_down(on_wire));
        // Clears the value, so that the reloaded game doesn't unlock the achievement again by
        // itself.
        ram[0x10] = 0;
        // Keeps the game loading for 3 seconds, long enough for the award's answer to arrive in
        // the middle of it.
        service->script("patch", R"([{"delay":3.0}])");
        qs_ra_load_game_data(rom.data(), rom.size());
        g_now_ms += 300'000;  // a waiting retry is due during the load
        ASSERT_TRUE(until([&] {
            frames(1);
            return count(4) == 2;
        }));
        settle();
        frames(60);
        EXPECT_EQ(qs_ra_status(), 5);
        // Exactly one award is accepted: it is neither lost with the replaced game nor sent twice.
        EXPECT_EQ(ok_calls(service->calls("awardachievement")), 1);
        EXPECT_EQ(count(14), 1) << "the acceptance reached rcheevos once the game was there";
        stop();
    }
}

}  // namespace
}  // namespace korvane::test
