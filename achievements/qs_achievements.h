/* Quillstart achievements: the channel to the launcher (newline-delimited JSON
 * over a local stream socket named by QS_SESSION) and local evaluation of the
 * memory rules it sends. A plain C library any game can link; all state is
 * static, so there is one channel per process. */
#ifndef QS_ACHIEVEMENTS_H
#define QS_ACHIEVEMENTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies up to `length` bytes of game memory from `address` into `out` and
 * returns how many it wrote (fewer, down to 0, past the end of memory). */
typedef uint32_t (*qs_ach_reader_fn)(uint32_t address, uint8_t* out, uint32_t length, void* user_data);
typedef void (*qs_ach_unlock_fn)(uint32_t id, void* user_data);

/* True when connected on return. A second call changes nothing. */
int qs_ach_init(const char* console, qs_ach_reader_fn reader, void* user_data);
/* Used by qs_ach_init instead of QS_SESSION when not empty. */
void qs_ach_set_session(const char* text);
/* Sent in the hello; null = empty. */
void qs_ach_set_info(const char* game, const char* version);
/* Once per emulated frame. */
void qs_ach_frame(void);

void qs_ach_event(const char* name);
/* An event that happened before this run. */
void qs_ach_event_earlier(const char* name);
void qs_ach_lboard(unsigned id, int value);
/* Sent only when it differs from the last text sent. */
void qs_ach_presence(const char* text);
void qs_ach_save_loaded(void);
void qs_ach_casual(const char* reason);

/* Achievements the game decides itself. */
void qs_ach_native(unsigned id);
void qs_ach_native_earlier(unsigned id);
void qs_ach_native_define(unsigned id, const char* title, const char* description, unsigned gamerscore);

/* True once the launcher asked to show its own toasts. */
int qs_ach_quiet_toasts(void);
int qs_ach_connected(void);
/* Loads a list in the launcher's "list" form; returns the achievement rules
 * running, 0 when the text is not JSON. */
int qs_ach_load_list(const char* json);
void qs_ach_on_unlock(qs_ach_unlock_fn callback, void* user_data);
void qs_ach_shutdown(void);

/* For the RetroAchievements client. */
const char* qs__console(void);
qs_ach_reader_fn qs__read_fn(void);
void* qs__read_ud(void);
/* Whether every value clause of a leaderboard or value text (up to `end`), or
 * of each macro parameter of a rich-presence script, fits the rule library's
 * clause buffer. */
int qs__clauses_fit(const char* text, const char* end);
int qs__presence_clauses_fit(const char* script);

/* Hands bytes to the receive path as if the launcher had sent them (the
 * socket reader uses it; so do the fuzzers). Needs an open session. */
void qs__receive(const char* bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif
