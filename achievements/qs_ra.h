/* RetroAchievements client of the Quillstart achievements library. It reads
 * game memory through the reader given to qs_ach_init and is driven by
 * qs_ach_frame. */
#ifndef QS_RA_H
#define QS_RA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Texts are owned by the library and valid only during the callback. */
typedef struct qs_ra_notice_t {
    int kind;
    uint32_t id;
    const char* title;
    const char* text;
    const char* badge;
    uint32_t points;
} qs_ra_notice_t;

typedef struct qs_ra_entry_t {
    const char* bucket;
    uint32_t id;
    const char* title;
    const char* description;
    uint32_t points;
    int unlocked;
    const char* progress;
    const char* badge;
} qs_ra_entry_t;

typedef void (*qs_ra_notice_fn)(const qs_ra_notice_t* notice, void* user_data);
typedef void (*qs_ra_log_fn)(const char* line, void* user_data);
typedef void (*qs_ra_list_fn)(const qs_ra_entry_t* entry, void* user_data);
/* status: the HTTP status, or a value <= 0 for failure. */
typedef void (*qs_ra_http_done_fn)(void* done_data, int status, const char* body, size_t length);
typedef void (*qs_ra_http_fn)(const char* url, const char* body, const char* content_type, const char* user_agent,
                              qs_ra_http_done_fn done, void* done_data, void* user_data);

int qs_ra_available(void);
void qs_ra_set_data_dir(const char* folder);
/* 0: the sign-in is read from the data folder but never saved there nor
 * removed (another program keeps the folder's files); 1, the default: kept. */
void qs_ra_keep_sign_in(int keep);
void qs_ra_on_notice(qs_ra_notice_fn callback, void* user_data);
void qs_ra_on_log(qs_ra_log_fn callback, void* user_data);
void qs_ra_set_http(qs_ra_http_fn function, void* user_data);
void qs_ra_set_host(const char* host);
int qs_ra_enable(const char* name, const char* version);
const char* qs_ra_user_agent(void);
void qs_ra_login(const char* user, const char* password);
void qs_ra_logout(void);
void qs_ra_load_game_file(const char* path);
void qs_ra_load_game_data(const void* data, size_t size);
void qs_ra_load_game_hash(const char* hash);
void qs_ra_reset(void);
void qs_ra_hold(int hold);
void qs_ra_idle(void);
int qs_ra_status(void);
const char* qs_ra_user(void);
const char* qs_ra_game_title(void);
int qs_ra_list(qs_ra_list_fn callback, void* user_data);
size_t qs_ra_state_size(void);
int qs_ra_state_save(void* buffer, size_t size);
int qs_ra_state_load(const void* buffer, size_t size);
void qs_ra_shutdown(void);

/* Driven by qs_ach_frame and qs_ach_shutdown. */
void qs__ra_frame(void);
void qs__ra_shutdown(void);

/* The millisecond clock of the retries, also rcheevos's (null restores the
 * monotonic clock); a test seam. */
void qs__ra_set_clock(uint64_t (*now_ms)(void));
/* Requests whose answers have not yet been handed to rcheevos or dropped. */
int qs__ra_outstanding(void);

#ifdef __cplusplus
}
#endif

#endif
