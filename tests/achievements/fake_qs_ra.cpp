/*
 * Defines the qs_ra C functions on top of one global record, fake_ra, so a test can see what the
 * achievements code asked for and in what order. Most calls append a short text to calls, while
 * the getters return whatever values the test has put in the record. Nothing here changes the
 * status by itself. Callbacks are stored so that a test can raise notices or log lines.
 */
#include "tests/achievements/fake_qs_ra.h"

#include <algorithm>

namespace korvane::test {

FakeRa fake_ra;

// Matches whole entries: "load:32768" is not counted by asking for "load".
int FakeRa::count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace korvane::test

using korvane::test::fake_ra;

extern "C" {

int qs_ra_available(void) { return fake_ra.available; }
void qs_ra_set_data_dir(const char* folder) { fake_ra.calls.push_back(std::string("data_dir:") + folder); }
// Leaves no trace in calls, so a test can't observe it.
void qs_ra_keep_sign_in(int) {}
void qs_ra_on_notice(qs_ra_notice_fn callback, void* user_data) {
    fake_ra.calls.push_back("on_notice");
    fake_ra.notice = callback;
    fake_ra.notice_data = user_data;
}
void qs_ra_on_log(qs_ra_log_fn callback, void*) {
    fake_ra.calls.push_back("on_log");
    fake_ra.log = callback;
}
void qs_ra_set_host(const char* host) { fake_ra.calls.push_back(std::string("host:") + host); }
int qs_ra_enable(const char* name, const char* version) {
    fake_ra.calls.push_back(std::string("enable:") + name + "/" + version);
    return fake_ra.enable_result;
}
const char* qs_ra_user_agent(void) { return "KorvanePlayer/0.5.5 (Linux 6.1) qs_achievements/1.2"; }
void qs_ra_login(const char* user, const char* password) {
    fake_ra.calls.push_back(std::string("login:") + user);
    // A null password is stored as an empty string.
    fake_ra.password = password ? password : "";
}
void qs_ra_logout(void) { fake_ra.calls.push_back("logout"); }
void qs_ra_load_game_data(const void*, size_t size) { fake_ra.calls.push_back("load:" + std::to_string(size)); }
void qs_ra_hold(int hold) { fake_ra.calls.push_back("hold:" + std::to_string(hold)); }
void qs_ra_idle(void) { fake_ra.calls.push_back("idle"); }
int qs_ra_status(void) { return fake_ra.status; }
const char* qs_ra_user(void) { return fake_ra.user.c_str(); }
const char* qs_ra_game_title(void) { return fake_ra.title.c_str(); }
void qs__ra_frame(void) { fake_ra.calls.push_back("ra_frame"); }
void qs__ra_shutdown(void) { fake_ra.calls.push_back("ra_shutdown"); }
}
