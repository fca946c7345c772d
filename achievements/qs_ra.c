/* Stand-in for the RetroAchievements client in builds without it: it reports
 * itself unavailable and every call does nothing. */
#include "achievements/qs_ra.h"

int qs_ra_available(void) { return 0; }
void qs_ra_set_data_dir(const char* folder) { (void)folder; }
void qs_ra_on_notice(qs_ra_notice_fn callback, void* user_data) { (void)callback; (void)user_data; }
void qs_ra_on_log(qs_ra_log_fn callback, void* user_data) { (void)callback; (void)user_data; }
void qs_ra_set_http(qs_ra_http_fn function, void* user_data) { (void)function; (void)user_data; }
void qs_ra_set_host(const char* host) { (void)host; }
int qs_ra_enable(const char* name, const char* version) {
    (void)name;
    (void)version;
    return 0;
}
const char* qs_ra_user_agent(void) { return ""; }
void qs_ra_login(const char* user, const char* password) { (void)user; (void)password; }
void qs_ra_logout(void) {}
void qs_ra_load_game_file(const char* path) { (void)path; }
void qs_ra_load_game_data(const void* data, size_t size) { (void)data; (void)size; }
void qs_ra_load_game_hash(const char* hash) { (void)hash; }
void qs_ra_reset(void) {}
void qs_ra_hold(int hold) { (void)hold; }
void qs_ra_idle(void) {}
int qs_ra_status(void) { return 0; }
const char* qs_ra_user(void) { return ""; }
const char* qs_ra_game_title(void) { return ""; }
int qs_ra_list(qs_ra_list_fn callback, void* user_data) {
    (void)callback;
    (void)user_data;
    return 0;
}
size_t qs_ra_state_size(void) { return 0; }
int qs_ra_state_save(void* buffer, size_t size) {
    (void)buffer;
    (void)size;
    return 0;
}
int qs_ra_state_load(const void* buffer, size_t size) {
    (void)buffer;
    (void)size;
    return 0;
}
void qs_ra_shutdown(void) {}
void qs__ra_frame(void) {}
void qs__ra_shutdown(void) {}
