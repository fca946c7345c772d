/* Built in place of qs_ra_http.c where the libcurl headers are missing: there
 * is no built-in transport, so RetroAchievements needs the game's own. */
#include "achievements/qs_ra_http.h"

int qs__ra_http_builtin_usable(void) { return 0; }

void qs__ra_http_builtin(const char* url, const char* body, const char* content_type, const char* user_agent,
                         qs_ra_http_done_fn done, void* done_data) {
    (void)url;
    (void)body;
    (void)content_type;
    (void)user_agent;
    if (done) done(done_data, -1, NULL, 0);
}

void qs__ra_http_stop(unsigned wait_ms) { (void)wait_ms; }

int qs__ra_http_busy(void) { return 0; }

void qs__ra_http_set_opener(void* (*open_library)(const char* name)) { (void)open_library; }

void qs__ra_http_set_timeouts(long total_ms, long connect_ms) {
    (void)total_ms;
    (void)connect_ms;
}
