/* The RetroAchievements client's built-in HTTP transport: libcurl loaded at
 * run time, at most four requests at once, the rest waiting in order. */
#ifndef QS_RA_HTTP_H
#define QS_RA_HTTP_H

#include "achievements/qs_ra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads libcurl once per process; whether it can be used. */
int qs__ra_http_builtin_usable(void);

/* Starts one request: a POST when `body` is given, else a GET. `done` runs
 * exactly once, on a worker thread, or at once on this thread when the request
 * cannot be started; status >= 1 is the HTTP status, -1 a failure. */
void qs__ra_http_builtin(const char* url, const char* body, const char* content_type, const char* user_agent,
                         qs_ra_http_done_fn done, void* done_data);

/* Aborts the requests under way, ends the waiting ones with -1 and waits up to
 * `wait_ms` for the workers to finish. Later requests run normally. */
void qs__ra_http_stop(unsigned wait_ms);

/* Requests started and not yet done (waiting or running). */
int qs__ra_http_busy(void);

/* Test seams. The opener replaces dlopen and counts only before the first
 * load; time-outs of 0 restore 30 s in all and 15 s to connect. */
void qs__ra_http_set_opener(void* (*open_library)(const char* name));
void qs__ra_http_set_timeouts(long total_ms, long connect_ms);

#ifdef __cplusplus
}
#endif

#endif
