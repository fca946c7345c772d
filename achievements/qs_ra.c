/* RetroAchievements client over rcheevos's rc_client.
 *
 * Everything runs on the caller's (main) thread. HTTP answers come back on
 * other threads and wait in the response queue until drain() hands them to
 * rcheevos, so rcheevos's callbacks and the notices run on the main thread.
 *
 * Signing out closes the rcheevos client and makes a new one, as shutting
 * down closes it: rcheevos keeps the retries of unlocks (and takes an earlier
 * sign-in's answer for the next sign-in) across its own logout, and their
 * answers must not reach the next session. Sign-ins and loads carry a ticket
 * as callback data; a result whose ticket is no longer the current one is
 * stale and does nothing. */
#define _GNU_SOURCE

#include "achievements/qs_ra.h"

#include "achievements/qs_achievements.h"
#include "achievements/qs_ra_http.h"
#include "achievements/qs_text.h"
#include "files/file_io.h"

#include <cjson/cJSON.h>
#include <rc_api_request.h>
#include <rc_client.h>
#include <rc_error.h>
#include <rc_hash.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

enum {
    NAME_MAX_LEN = 48,
    VERSION_MAX_LEN = 32,
    DIR_SIZE = 512,
    HOST_SIZE = 256,
    SECRET_SIZE = 128,
    HASH_SIZE = 64,
    TITLE_SIZE = 256,
    PATH_LIMIT = 600,
    PATH_BUFFER = PATH_LIMIT + 8,
    TOKEN_FILE_LIMIT = 65536,
    URL_SIZE = 512,
    RETRY_MS = 60000,
    HELD_FRAMES = 30,
    STOP_WAIT_MS = 500,
    CLOSE_ROUNDS = 8,
    CLOSE_SKEW_MS = 86400000,
};

enum { LOAD_NONE, LOAD_FILE, LOAD_DATA, LOAD_HASH };
enum { STATE_IDLE, STATE_LOADING, STATE_READY, STATE_NOTHING };

static const char* const kTitle = "RetroAchievements";
static const char* const kUnreachable = "Couldn't reach RetroAchievements. Check the internet connection.";

static struct {
    rc_client_t* client;
    int console_id;
    char name[NAME_MAX_LEN + 1];
    char version[VERSION_MAX_LEN + 1];
    char user_agent[320];
    char data_dir[DIR_SIZE];
    int read_only_sign_in; /* qs_ra_keep_sign_in(0) */
    char host[HOST_SIZE];
    int signing_in;
    int token_signin;
    char user[SECRET_SIZE];
    char token[SECRET_SIZE];
    uint64_t login_retry_at;
    int load_kind;
    char* load_path;
    uint8_t* load_data;
    size_t load_size;
    char load_hash[HASH_SIZE];
    int load_state;
    uint64_t load_retry_at;
    int held;
    int frame_count;
    char display_name[SECRET_SIZE];
    char title[TITLE_SIZE];
    qs_ra_notice_fn on_notice;
    void* notice_ud;
    qs_ra_http_fn http;
    void* http_ud;
    qs_ra_log_fn on_log;
    void* log_ud;
    /* The tickets of the sign-in and of the load under way (0 = none). */
    uintptr_t next_ticket;
    uintptr_t login_ticket;
    uintptr_t load_ticket;
    /* The client is being closed: its notices and log lines are not passed
     * on, its requests are not sent, and its clock runs ahead so that every
     * retry waiting for its time is due. */
    int closing;
    uint64_t skew_ms;
    /* "Offline" shown and "Back online" not yet; rcheevos is back online
     * but that notice waits for the unlocks still owed. */
    int offline_shown;
    int back_due;
} R;

/* ---- small helpers ------------------------------------------------------ */

static uint64_t mono_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static uint64_t (*R_now)(void) = mono_ms;

void qs__ra_set_clock(uint64_t (*now_ms)(void)) { R_now = now_ms ? now_ms : mono_ms; }

static rc_clock_t rc_now(const rc_client_t* client) {
    (void)client;
    return R_now() + R.skew_ms;
}

static void wipe_free(void* p, size_t size) {
    if (!p) return;
    explicit_bzero(p, size);
    free(p);
}

static char* dup_text(const char* s) {
    size_t n = strlen(s);
    char* out = malloc(n + 1);
    if (out) memcpy(out, s, n + 1);
    return out;
}

/* Texts from the service and the token file may hold the token. */
static void json_wipe(cJSON* node) {
    for (cJSON* item = node ? node->child : NULL; item; item = item->next) {
        if (item->valuestring) explicit_bzero(item->valuestring, strlen(item->valuestring));
        json_wipe(item);
    }
}

/* Library messages: to the log callback, else to standard error. Never given
 * a URL, a body, a password or a token. */
static void say(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (R.on_log)
        R.on_log(line, R.log_ud);
    else
        fprintf(stderr, "[RetroAchievements] %s\n", line);
}

static void notice(int kind, uint32_t id, const char* title, const char* text, const char* badge, uint32_t points) {
    if (R.closing) return;
    qs_ra_notice_t n = {kind, id, title ? title : "", text ? text : "", badge ? badge : "", points};
    if (R.on_notice)
        R.on_notice(&n, R.notice_ud);
    else
        fprintf(stderr, "[RetroAchievements] %s%s%s\n", n.title, n.title[0] && n.text[0] ? ": " : "", n.text);
}

static int signed_in(void) { return R.client && rc_client_get_user_info(R.client) != NULL; }

static void* new_ticket(uintptr_t* slot) {
    if (++R.next_ticket == 0) ++R.next_ticket;
    *slot = R.next_ticket;
    return (void*)*slot;
}

static const char* failure_text(int result, const char* message) {
    const char* own = rc_error_str(result);
    if (message && message[0] && (!own || strcmp(message, own) != 0)) return message;
    if (result == RC_NO_RESPONSE || result == RC_API_FAILURE || result == RC_INVALID_STATE) return kUnreachable;
    return own ? own : "";
}

static const struct {
    const char* name;
    int id;
} consoles[] = {
    {"n64", 2},     {"snes", 3},   {"nes", 7},        {"fds", 81},    {"gb", 4},      {"gbc", 6},    {"gba", 5},
    {"nds", 18},    {"gc", 16},    {"wii", 19},       {"vb", 28},     {"psx", 12},    {"ps1", 12},   {"ps2", 21},
    {"psp", 41},    {"dc", 40},    {"saturn", 39},    {"md", 1},      {"genesis", 1}, {"segacd", 9}, {"32x", 10},
    {"sms", 11},    {"gg", 15},    {"pce", 8},        {"pcecd", 76},  {"arcade", 27}, {"atari2600", 25},
    {"lynx", 13},   {"jaguar", 17}, {"ngp", 14},      {"3do", 43},    {"msx", 29},
};

static int console_id(const char* name) {
    for (size_t i = 0; name && i < sizeof consoles / sizeof consoles[0]; i++)
        if (strcasecmp(name, consoles[i].name) == 0) return consoles[i].id;
    return 0;
}

/* ---- response queue ----------------------------------------------------- */

/* Made by the server call and carried through the transport; it becomes the
 * queue entry, so an answer always has a place to go. Every record is also
 * on the live list until it is freed, so closing the client can find the
 * requests still under way. */
typedef struct pending {
    struct pending* next;
    struct pending* live_prev;
    struct pending* live_next;
    rc_client_server_callback_t callback;
    void* callback_data;
    /* Given to a transport, which still owes (or has made) its done call. */
    int sent;
    /* The done call has come; under q_mutex. */
    int arrived;
    /* rcheevos has had its answer from the closing client: the real one is
     * dropped when it comes. Main thread only. */
    int answered;
    int status;
    char* body;
    size_t length;
    int game_data;
    int unlock;
    int refused;
} pending;

static pthread_mutex_t q_mutex = PTHREAD_MUTEX_INITIALIZER;
static pending* q_head;
static pending* q_tail;
static pending* q_live;

/* What an answer that is not a JSON object becomes: rcheevos takes a body
 * that is not JSON as the error text. */
#define UNREADABLE_ANSWER "Couldn't read the answer from RetroAchievements (HTTP %d)"

static int is_request(const char* post, const char* api) {
    size_t n = strlen(api);
    for (const char* p = post; p && *p; p = strchr(p, '&')) {
        if (*p == '&') p++;
        if (strncmp(p, "r=", 2) == 0 && strncmp(p + 2, api, n) == 0 && (p[2 + n] == '&' || p[2 + n] == '\0'))
            return 1;
    }
    return 0;
}

/* Blanks leaderboard and rich-presence texts whose value clauses would
 * overrun rcheevos's clause buffer; -1 when one could not be blanked. */
static int blank_long_clauses(cJSON* node) {
    int blanked = 0;
    for (cJSON* item = node ? node->child : NULL; item; item = item->next) {
        if (cJSON_IsString(item) && item->string && item->valuestring) {
            const char* v = item->valuestring;
            int bad = (strcasecmp(item->string, "Mem") == 0 && !qs__clauses_fit(v, v + strlen(v))) ||
                      (strcasecmp(item->string, "RichPresencePatch") == 0 && !qs__presence_clauses_fit(v));
            if (!bad) continue;
            if (!cJSON_SetValuestring(item, "")) return -1;
            blanked++;
        } else {
            int n = blank_long_clauses(item);
            if (n < 0) return -1;
            blanked += n;
        }
    }
    return blanked;
}

/* rcheevos reads an answer only as cJSON printed it back from what it read,
 * so both read the same texts (byte order mark, leading space, duplicate keys,
 * escapes). Anything that is not a JSON object is replaced by our own words:
 * rcheevos would show such a body whole, and it may hold the token. */
static void check_answer(pending* p) {
    if (p->status <= 0) {
        /* A failure carries no text, whatever the transport handed over. */
        if (p->body) wipe_free(p->body, p->length + 1);
        p->body = NULL;
        p->length = 0;
        return;
    }
    if (!p->body) return;
    char* text = NULL;
    /* The terminator is counted: cJSON then refuses anything after the object. */
    cJSON* root = cJSON_ParseWithLengthOpts(p->body, p->length + 1, NULL, 1);
    if (cJSON_IsObject(root)) {
        p->refused = p->game_data ? blank_long_clauses(root) : 0;
        if (p->refused >= 0) text = cJSON_PrintUnformatted(root);
    }
    json_wipe(root);
    cJSON_Delete(root);
    if (!text) {
        char error[96];
        snprintf(error, sizeof error, UNREADABLE_ANSWER, p->status);
        text = dup_text(error);
        p->refused = 0;
    }
    wipe_free(p->body, p->length + 1);
    p->body = text;
    p->length = text ? strlen(text) : 0;
    if (!text) p->status = -1;
}

static void http_done(void* done_data, int status, const char* body, size_t length) {
    pending* p = done_data;
    if (!p) return;
    if (body && length) {
        p->body = malloc(length + 1);
        if (p->body) {
            memcpy(p->body, body, length);
            p->body[length] = '\0';
            p->length = length;
        } else {
            status = -1;
        }
    }
    p->status = status;
    check_answer(p);
    pthread_mutex_lock(&q_mutex);
    p->arrived = 1;
    if (q_tail)
        q_tail->next = p;
    else
        q_head = p;
    q_tail = p;
    pthread_mutex_unlock(&q_mutex);
}

static void pending_free(pending* p) {
    pthread_mutex_lock(&q_mutex);
    if (p->live_prev)
        p->live_prev->live_next = p->live_next;
    else
        q_live = p->live_next;
    if (p->live_next) p->live_next->live_prev = p->live_prev;
    pthread_mutex_unlock(&q_mutex);
    if (p->body) wipe_free(p->body, p->length + 1);
    free(p);
}

static void server_call(const rc_api_request_t* request, rc_client_server_callback_t callback, void* callback_data,
                        rc_client_t* client) {
    (void)client;
    pending* p = calloc(1, sizeof *p);
    if (!p) {
        rc_api_server_response_t none = {"", 0, RC_API_SERVER_RESPONSE_RETRYABLE_CLIENT_ERROR};
        callback(&none, callback_data);
        return;
    }
    p->callback = callback;
    p->callback_data = callback_data;
    p->game_data = is_request(request->post_data, "patch");
    p->unlock = is_request(request->post_data, "awardachievement") || is_request(request->post_data, "submitlbentry");
    p->sent = !R.closing;
    pthread_mutex_lock(&q_mutex);
    p->live_next = q_live;
    if (q_live) q_live->live_prev = p;
    q_live = p;
    pthread_mutex_unlock(&q_mutex);
    /* A closing client's retries are answered by close_client, not sent. */
    if (!p->sent) return;
    if (R.http)
        R.http(request->url, request->post_data, request->content_type, R.user_agent, http_done, p, R.http_ud);
    else
        qs__ra_http_builtin(request->url, request->post_data, request->content_type, R.user_agent, http_done, p);
}

static void drain(void) {
    pthread_mutex_lock(&q_mutex);
    pending* list = q_head;
    q_head = q_tail = NULL;
    pthread_mutex_unlock(&q_mutex);
    pending* kept = NULL;
    pending* kept_last = NULL;
    while (list) {
        pending* p = list;
        list = p->next;
        p->next = NULL;
        if (!p->answered && R.client && p->callback) {
            /* rcheevos reads the game when it takes an unlock's answer, and
             * has none while one loads: the answer waits for the game. */
            if (p->unlock && !rc_client_is_game_loaded(R.client)) {
                if (kept_last)
                    kept_last->next = p;
                else
                    kept = p;
                kept_last = p;
                continue;
            }
            if (p->refused > 0) say("game data: %d text(s) left out, a value clause is too long", p->refused);
            rc_api_server_response_t response;
            response.body = p->body ? p->body : "";
            response.body_length = p->body ? p->length : 0;
            response.http_status_code = p->status <= 0 ? RC_API_SERVER_RESPONSE_RETRYABLE_CLIENT_ERROR : p->status;
            p->callback(&response, p->callback_data);
        }
        pending_free(p);
    }
    if (kept) {
        /* Back at the front, ahead of what came meanwhile. */
        pthread_mutex_lock(&q_mutex);
        kept_last->next = q_head;
        if (!q_head) q_tail = kept_last;
        q_head = kept;
        pthread_mutex_unlock(&q_mutex);
    }
}

/* Unlocks and leaderboard entries sent and not yet handed to rcheevos. */
static int unlocks_owed(void) {
    int n = 0;
    pthread_mutex_lock(&q_mutex);
    for (const pending* p = q_live; p; p = p->live_next) n += p->unlock && !p->answered;
    pthread_mutex_unlock(&q_mutex);
    return n;
}

int qs__ra_outstanding(void) {
    int n = 0;
    pthread_mutex_lock(&q_mutex);
    for (const pending* p = q_live; p; p = p->live_next) n++;
    pthread_mutex_unlock(&q_mutex);
    return n;
}

/* ---- closing ------------------------------------------------------------ */

static const char kClosedAnswer[] = "{\"Success\":false,\"Error\":\"Signed out\"}";

/* Gives rcheevos an answer for one request of the closing client that has
 * none yet; 0 when there is none left. An unlock whose accepted answer has
 * not come counts in `unsent`. */
static int answer_one(int* unsent) {
    pthread_mutex_lock(&q_mutex);
    pending* p = q_live;
    while (p && p->answered) p = p->live_next;
    int accepted = p && p->arrived && p->status >= 200 && p->status < 300;
    pthread_mutex_unlock(&q_mutex);
    if (!p) return 0;
    p->answered = 1;
    if (p->unlock && !accepted) (*unsent)++;
    /* An error the service meant: rcheevos frees its record of the request
     * and schedules no retry. */
    rc_api_server_response_t response = {kClosedAnswer, sizeof kClosedAnswer - 1, 200};
    if (p->callback) p->callback(&response, p->callback_data);
    if (!p->sent) pending_free(p);
    return 1;
}

/* Closes the client while it still exists: every request it waits for, and
 * every retry it has scheduled, gets an answer that ends it, so no answer
 * from the service reaches rcheevos for it later and nothing it holds is
 * lost. `when` ends the line about unlocks left unsent. */
static void close_client(const char* when) {
    if (!R.client) return;
    R.closing = 1;
    R.login_ticket = 0;
    R.load_ticket = 0;
    /* The pings of a loaded game would be due in every round. */
    if (rc_client_is_game_loaded(R.client) || rc_client_get_load_game_state(R.client) != RC_CLIENT_LOAD_GAME_STATE_NONE)
        rc_client_unload_game(R.client);
    int unsent = 0;
    for (int round = 0; round < CLOSE_ROUNDS; round++) {
        /* Every retry still waiting for its time is due now. */
        R.skew_ms += CLOSE_SKEW_MS;
        rc_client_idle(R.client);
        int answered = 0;
        while (answer_one(&unsent)) answered++;
        if (!answered) break;
    }
    rc_client_destroy(R.client);
    R.client = NULL;
    R.closing = 0;
    R.skew_ms = 0;
    if (unsent) say("%d unlock%s not sent before %s", unsent, unsent == 1 ? "" : "s", when);
}

/* ---- token file --------------------------------------------------------- */

static int token_path(char* out, const char* suffix) {
    size_t n = strlen(R.data_dir);
    if (n == 0) return 0;
    const char* sep = R.data_dir[n - 1] == '/' || R.data_dir[n - 1] == '\\' ? "" : "/";
    int len = snprintf(out, PATH_BUFFER, "%s%sretroachievements.json", R.data_dir, sep);
    if (len < 0 || len >= PATH_LIMIT) return 0;
    strcat(out, suffix);
    return 1;
}

static void secrets_clear(void) {
    explicit_bzero(R.user, sizeof R.user);
    explicit_bzero(R.token, sizeof R.token);
}

static void token_load(void) {
    secrets_clear();
    char path[PATH_BUFFER];
    if (!token_path(path, "")) return;
    char* text = NULL;
    size_t got = 0;
    int err = 0;
    kv_read_status status = kv_read_regular(path, TOKEN_FILE_LIMIT, &text, &got, &err);
    if (status != KV_READ_OK) {
        char why[128];
        if (status != KV_READ_MISSING)
            say("skipped %s: %s", path, kv_read_reason(status, err, TOKEN_FILE_LIMIT, why, sizeof why));
        return;
    }
    cJSON* root = cJSON_ParseWithLength(text, got);
    explicit_bzero(text, got);
    free(text);
    if (cJSON_IsObject(root)) {
        const cJSON* user = cJSON_GetObjectItemCaseSensitive(root, "user");
        const cJSON* token = cJSON_GetObjectItemCaseSensitive(root, "token");
        if (cJSON_IsString(user) && cJSON_IsString(token) && user->valuestring && token->valuestring) {
            copy_text(R.user, sizeof R.user, user->valuestring);
            copy_text(R.token, sizeof R.token, token->valuestring);
        }
    }
    json_wipe(root);
    cJSON_Delete(root);
}

/* Made 0600 from the start, never widened for a moment, and never written
 * through a link planted at the temporary name; the rename replaces whatever
 * sits at the final name (a link included) rather than writing through it. */
static void token_save(const char* user, const char* token) {
    char path[PATH_BUFFER];
    char tmp[PATH_BUFFER];
    if (R.read_only_sign_in || !token_path(path, "") || !token_path(tmp, ".tmp")) return;
    cJSON* obj = cJSON_CreateObject();
    char* text = NULL;
    if (obj && cJSON_AddStringToObject(obj, "user", user) && cJSON_AddStringToObject(obj, "token", token))
        text = cJSON_Print(obj);
    json_wipe(obj);
    cJSON_Delete(obj);
    if (!text) {
        say("couldn't save the sign-in: out of memory");
        return;
    }
    size_t n = strlen(text);
    int err = 0;
    int ok = 0;
    char* line = malloc(n + 2);
    if (line) {
        memcpy(line, text, n);
        memcpy(line + n, "\n", 2);
        ok = kv_write_atomic(path, line, n + 1, 0600, KV_WRITE_FLAG_SYNC, NULL, &err) == KV_WRITE_OK;
        explicit_bzero(line, n + 1);
        free(line);
    } else {
        err = ENOMEM;
    }
    explicit_bzero(text, n);
    cJSON_free(text);
    if (!ok) say("couldn't save the sign-in (%s): it is asked for again next time", strerror(err));
}

static void token_forget(void) {
    secrets_clear();
    char path[PATH_BUFFER];
    if (!R.read_only_sign_in && token_path(path, "")) unlink(path);
}

/* ---- sign-in ------------------------------------------------------------ */

static void load_start(void);
static int make_client(void);

static void login_done(int result, const char* message) {
    int token = R.token_signin;
    R.signing_in = 0;
    R.token_signin = 0;
    if (result == RC_OK) {
        const rc_client_user_t* u = rc_client_get_user_info(R.client);
        R.login_retry_at = 0;
        const char* shown = u && u->display_name && u->display_name[0] ? u->display_name : u ? u->username : "";
        copy_text(R.display_name, sizeof R.display_name, shown);
        if (!token && u && u->username && u->token) {
            token_save(u->username, u->token);
            copy_text(R.user, sizeof R.user, u->username);
            copy_text(R.token, sizeof R.token, u->token);
        }
        char avatar[URL_SIZE] = "";
        if (!u || rc_client_user_get_image_url(u, avatar, sizeof avatar) != RC_OK) avatar[0] = '\0';
        char text[SECRET_SIZE + 16];
        snprintf(text, sizeof text, "Signed in as %s", R.display_name);
        notice(1, 0, kTitle, text, avatar, 0);
        load_start();
        return;
    }
    R.display_name[0] = '\0';
    if (token && (result == RC_EXPIRED_TOKEN || result == RC_INVALID_CREDENTIALS || result == RC_ACCESS_DENIED)) {
        token_forget();
        notice(3, 0, kTitle, "Please sign in to RetroAchievements again", "", 0);
        return;
    }
    if (token) R.login_retry_at = R_now() + RETRY_MS;
    notice(2, 0, kTitle, failure_text(result, message), "", 0);
}

static void login_cb(int result, const char* message, rc_client_t* client, void* userdata) {
    (void)client;
    if (R.login_ticket == 0 || (uintptr_t)userdata != R.login_ticket) return;
    R.login_ticket = 0;
    login_done(result, message);
}

static void login_begin(int with_token, const char* user, const char* secret) {
    void* ticket = new_ticket(&R.login_ticket);
    if (with_token)
        rc_client_begin_login_with_token(R.client, user, secret, login_cb, ticket);
    else
        rc_client_begin_login_with_password(R.client, user, secret, login_cb, ticket);
}

static void token_signin(void) {
    if (!R.client || R.signing_in || signed_in() || !R.user[0] || !R.token[0]) return;
    R.signing_in = 1;
    R.token_signin = 1;
    login_begin(1, R.user, R.token);
}

/* Ends the session: the client is closed and a new one takes its place, so
 * whatever the old one still waited for is stale. */
static void sign_out(void) {
    close_client("signing out");
    if (!make_client()) say("couldn't start again after signing out: out of memory");
    if (R.load_state != STATE_NOTHING) R.load_state = STATE_IDLE;
    R.display_name[0] = '\0';
    /* The unlocks of that outage are gone with it. */
    R.offline_shown = 0;
    R.back_due = 0;
}

void qs_ra_login(const char* user, const char* password) {
    if (!R.client) return;
    if (!user || !user[0] || !password || !password[0]) {
        notice(2, 0, kTitle, "Enter your RetroAchievements user name and password", "", 0);
        return;
    }
    if (signed_in() || R.signing_in) sign_out();
    R.signing_in = 0;
    R.token_signin = 0;
    R.login_retry_at = 0;
    if (!R.client) return;
    R.signing_in = 1;
    login_begin(0, user, password);
}

void qs_ra_logout(void) {
    if (!R.client) return;
    sign_out();
    R.signing_in = 0;
    R.token_signin = 0;
    R.login_retry_at = 0;
    R.title[0] = '\0';
    token_forget();
}

/* ---- loading ------------------------------------------------------------ */

static void load_free(void) {
    free(R.load_path);
    free(R.load_data);
    R.load_path = NULL;
    R.load_data = NULL;
    R.load_size = 0;
    R.load_hash[0] = '\0';
    R.load_kind = LOAD_NONE;
}

static void load_done(int result, const char* message) {
    if (result == RC_OK) {
        const rc_client_game_t* game = rc_client_get_game_info(R.client);
        copy_text(R.title, sizeof R.title, game && game->title ? game->title : "");
        size_t hash_len = game && game->hash ? strlen(game->hash) : 0;
        if (hash_len >= 1 && hash_len < HASH_SIZE && R.load_kind != LOAD_HASH) {
            char hash[HASH_SIZE];
            memcpy(hash, game->hash, hash_len + 1);
            load_free();
            memcpy(R.load_hash, hash, hash_len + 1);
            R.load_kind = LOAD_HASH;
        }
        rc_client_user_game_summary_t summary;
        rc_client_get_user_game_summary(R.client, &summary);
        char badge[URL_SIZE] = "";
        if (!game || rc_client_game_get_image_url(game, badge, sizeof badge) != RC_OK) badge[0] = '\0';
        if (summary.num_core_achievements > 0) {
            char text[96];
            snprintf(text, sizeof text, "%u of %u achievements unlocked (casual)", summary.num_unlocked_achievements,
                     summary.num_core_achievements);
            R.load_state = STATE_READY;
            notice(4, game ? game->id : 0, R.title, text, badge, summary.points_core);
        } else {
            R.load_state = STATE_NOTHING;
            notice(5, 0, R.title, "RetroAchievements has no achievements for this game yet", badge, 0);
        }
        return;
    }
    if (result == RC_NO_GAME_LOADED) {
        R.load_state = STATE_NOTHING;
        load_free();
        notice(5, 0, kTitle, "RetroAchievements doesn't recognise this copy of the game", "", 0);
        return;
    }
    R.load_state = STATE_IDLE;
    if (result == RC_ABORTED || result == RC_LOGIN_REQUIRED) return;
    R.load_retry_at = R_now() + RETRY_MS;
    notice(12, 0, kTitle, failure_text(result, message), "", 0);
}

static void load_cb(int result, const char* message, rc_client_t* client, void* userdata) {
    (void)client;
    if (R.load_ticket == 0 || (uintptr_t)userdata != R.load_ticket) return;
    R.load_ticket = 0;
    load_done(result, message);
}

static void load_start(void) {
    if (!R.client || R.load_kind == LOAD_NONE || R.load_state != STATE_IDLE || !signed_in()) return;
    if (R.load_retry_at && R_now() < R.load_retry_at) return;
    R.load_retry_at = 0;
    R.load_state = STATE_LOADING;
    rc_client_set_hardcore_enabled(R.client, 0);
    void* ticket = new_ticket(&R.load_ticket);
    if (R.load_kind == LOAD_HASH)
        rc_client_begin_load_game(R.client, R.load_hash, load_cb, ticket);
    else if (R.load_kind == LOAD_FILE)
        rc_client_begin_identify_and_load_game(R.client, (uint32_t)R.console_id, R.load_path, NULL, 0, load_cb, ticket);
    else
        rc_client_begin_identify_and_load_game(R.client, (uint32_t)R.console_id, NULL, R.load_data, R.load_size, load_cb,
                                               ticket);
    /* With logging on, rcheevos points the hash library's global message
     * hooks at this client and never takes them back: a later hash, by anyone,
     * would log through a client that is gone. With the console known the
     * hash is made inside the call above, so they can go now. */
    rc_hash_init_error_message_callback(NULL);
    rc_hash_init_verbose_message_callback(NULL);
}

/* A new game replaces whatever rcheevos has: loaded, or still loading. */
static void load_replace(int kind) {
    if (R.client &&
        (rc_client_is_game_loaded(R.client) || rc_client_get_load_game_state(R.client) != RC_CLIENT_LOAD_GAME_STATE_NONE))
        rc_client_unload_game(R.client);
    R.load_ticket = 0;
    R.load_state = STATE_IDLE;
    R.title[0] = '\0';
    R.load_retry_at = 0;
    R.load_kind = kind;
    load_start();
}

void qs_ra_load_game_data(const void* data, size_t size) {
    if (!data || size == 0) return;
    load_free();
    R.load_data = malloc(size);
    if (!R.load_data) return;
    memcpy(R.load_data, data, size);
    R.load_size = size;
    load_replace(LOAD_DATA);
}

void qs_ra_load_game_file(const char* path) {
    if (!path || !path[0]) return;
    load_free();
    R.load_path = dup_text(path);
    if (!R.load_path) return;
    load_replace(LOAD_FILE);
}

void qs_ra_load_game_hash(const char* hash) {
    if (!hash || !hash[0] || strlen(hash) >= HASH_SIZE) return;
    load_free();
    memcpy(R.load_hash, hash, strlen(hash) + 1);
    load_replace(LOAD_HASH);
}

/* ---- events ------------------------------------------------------------- */

static void achievement_notice(int kind, const rc_client_achievement_t* a, int image_state, const char* text) {
    if (!a) return;
    char badge[URL_SIZE] = "";
    if (rc_client_achievement_get_image_url(a, image_state, badge, sizeof badge) != RC_OK) badge[0] = '\0';
    notice(kind, a->id, a->title, text, badge, a->points);
}

static void on_event(const rc_client_event_t* e, rc_client_t* client) {
    const rc_client_achievement_t* a = e->achievement;
    switch (e->type) {
        case RC_CLIENT_EVENT_ACHIEVEMENT_TRIGGERED:
            achievement_notice(6, a, RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED, a ? a->description : "");
            break;
        case RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW:
        case RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE:
            achievement_notice(e->type == RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW ? 10 : 11, a,
                               RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED, a ? a->description : "");
            break;
        case RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW:
        case RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE:
            achievement_notice(8, a, RC_CLIENT_ACHIEVEMENT_STATE_ACTIVE, a ? a->measured_progress : "");
            break;
        case RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE:
            notice(9, 0, "", "", "", 0);
            break;
        case RC_CLIENT_EVENT_GAME_COMPLETED: {
            const rc_client_game_t* game = rc_client_get_game_info(client);
            char title[TITLE_SIZE + 16];
            snprintf(title, sizeof title, "Completed %s", game && game->title ? game->title : R.title);
            notice(7, 0, title, R.display_name, "", 0);
            break;
        }
        case RC_CLIENT_EVENT_SERVER_ERROR: {
            const rc_client_server_error_t* se = e->server_error;
            const char* text = se && se->error_message && se->error_message[0] ? se->error_message : "Server error";
            notice(12, se ? se->related_id : 0, kTitle, text, "", 0);
            break;
        }
        case RC_CLIENT_EVENT_DISCONNECTED:
            /* Back offline before "Back online" was shown: the same outage. */
            R.back_due = 0;
            if (!R.offline_shown)
                notice(13, 0, kTitle, "Offline: unlocks are kept and sent when the connection is back", "", 0);
            R.offline_shown = 1;
            break;
        case RC_CLIENT_EVENT_RECONNECTED:
            /* rcheevos reconnects once no retry is scheduled, even while one
             * is on the wire and may yet fail. */
            R.back_due = 1;
            break;
        default:
            break;
    }
}

/* Run after rcheevos has raised its events: an owed unlock that failed has
 * taken the client offline again by then. */
static void back_online_check(void) {
    if (!R.back_due || unlocks_owed() > 0) return;
    R.back_due = 0;
    R.offline_shown = 0;
    notice(14, 0, kTitle, "Back online: unlocks sent", "", 0);
}

static uint32_t read_memory(uint32_t address, uint8_t* buffer, uint32_t num_bytes, rc_client_t* client) {
    (void)client;
    qs_ach_reader_fn reader = qs__read_fn();
    if (!reader) return 0;
    uint32_t n = reader(address, buffer, num_bytes, qs__read_ud());
    return n > num_bytes ? num_bytes : n;
}

static void log_line(const char* message, const rc_client_t* client) {
    (void)client;
    if (R.on_log && !R.closing) R.on_log(message ? message : "", R.log_ud);
}

/* ---- settings ----------------------------------------------------------- */

int qs_ra_available(void) { return 1; }

void qs_ra_set_data_dir(const char* folder) {
    size_t n = folder ? strlen(folder) : 0;
    if (n >= DIR_SIZE) {
        /* A cut folder would be some other folder. */
        say("data folder over %d characters: the sign-in is not kept", DIR_SIZE - 1);
        return;
    }
    if (n) memcpy(R.data_dir, folder, n);
    R.data_dir[n] = '\0';
    if (!R.client || signed_in()) return;
    token_load();
    token_signin();
}

void qs_ra_keep_sign_in(int keep) { R.read_only_sign_in = !keep; }

void qs_ra_on_notice(qs_ra_notice_fn callback, void* user_data) {
    R.on_notice = callback;
    R.notice_ud = user_data;
}

void qs_ra_on_log(qs_ra_log_fn callback, void* user_data) {
    R.on_log = callback;
    R.log_ud = user_data;
    if (R.client)
        rc_client_enable_logging(R.client, callback ? RC_CLIENT_LOG_LEVEL_INFO : RC_CLIENT_LOG_LEVEL_NONE,
                                 callback ? log_line : NULL);
}

void qs_ra_set_http(qs_ra_http_fn function, void* user_data) {
    R.http = function;
    R.http_ud = user_data;
}

static int host_byte_ok(unsigned char ch) { return ch > 0x20 && ch != 0x7F && ch != '@' && ch != '?' && ch != '#'; }

/* "http://" or "https://", then host[:port][/path]; a bare host gets
 * "https://" (rcheevos would make it http:// and send the password in the
 * clear). 0 when refused. */
static int host_normalise(const char* in, char out[HOST_SIZE], int* plain) {
    const char* rest = in;
    const char* scheme = "https://";
    *plain = 0;
    if (strncasecmp(in, "https://", 8) == 0) {
        rest = in + 8;
    } else if (strncasecmp(in, "http://", 7) == 0) {
        rest = in + 7;
        scheme = "http://";
        *plain = 1;
    } else if (strstr(in, "://")) {
        return 0;
    }
    for (const char* p = rest; *p; p++)
        if (!host_byte_ok((unsigned char)*p)) return 0;
    size_t authority = strcspn(rest, "/");
    size_t host = authority;
    if (rest[0] == '[') {
        const char* close = memchr(rest, ']', authority);
        if (!close) return 0;
        host = (size_t)(close - rest) + 1;
    } else {
        const char* colon = memchr(rest, ':', authority);
        if (colon) host = (size_t)(colon - rest);
        for (size_t i = 0; i < host; i++)
            if (rest[i] == '[' || rest[i] == ']') return 0;
    }
    if (host == 0 || (rest[0] == '[' && host < 3)) return 0;
    if (host < authority) {
        if (rest[host] != ':' || host + 1 == authority || authority - host - 1 > 5) return 0;
        unsigned port = 0;
        for (size_t i = host + 1; i < authority; i++) {
            if (rest[i] < '0' || rest[i] > '9') return 0;
            port = port * 10u + (unsigned)(rest[i] - '0');
        }
        if (port < 1 || port > 65535) return 0;
    }
    size_t len = strlen(rest);
    while (len > authority && rest[len - 1] == '/') len--;
    int n = snprintf(out, HOST_SIZE, "%s%.*s", scheme, (int)len, rest);
    return n > 0 && n < HOST_SIZE;
}

void qs_ra_set_host(const char* host) {
    char normal[HOST_SIZE] = "";
    int plain = 0;
    if (host && host[0]) {
        if (strlen(host) >= HOST_SIZE || !host_normalise(host, normal, &plain)) {
            say("host refused (give http:// or https:// and a host name, port and path): the default host stays");
            return;
        }
        if (plain) say("host %s uses plain http: the password and the token travel unencrypted", normal);
    }
    memcpy(R.host, normal, sizeof R.host);
    if (R.client) rc_client_set_host(R.client, R.host[0] ? R.host : NULL);
}

/* ---- enabling ----------------------------------------------------------- */

/* Names of the launcher, of this library and of an outside front end: a game
 * must bring its own. */
static const char* const reserved_names[] = {"Quillstart", "QuillstartLauncher", "qs_achievements", "qs_ra",
                                             "Lanternfront"};

static int name_ok(const char* name) {
    size_t n = name ? strlen(name) : 0;
    if (n < 1 || n > NAME_MAX_LEN) return 0;
    for (size_t i = 0; i < n; i++) {
        char ch = name[i];
        int ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                 ch == '_' || ch == '-';
        if (!ok) return 0;
    }
    for (size_t i = 0; i < sizeof reserved_names / sizeof reserved_names[0]; i++)
        if (strcasecmp(name, reserved_names[i]) == 0) return 0;
    return 1;
}

static int version_ok(const char* version) {
    size_t n = version ? strlen(version) : 0;
    if (n < 1 || n > VERSION_MAX_LEN || version[0] < '0' || version[0] > '9') return 0;
    for (size_t i = 0; i < n; i++) {
        char ch = version[i];
        int ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '+' ||
                 ch == '-' || ch == '.' || ch == '_';
        if (!ok) return 0;
    }
    return 1;
}

static void make_user_agent(void) {
    char os[96] = "Unknown";
    struct utsname u;
    if (uname(&u) == 0) {
        int r = 0;
        while (r < 63 && ((u.release[r] >= '0' && u.release[r] <= '9') || u.release[r] == '.')) r++;
        snprintf(os, sizeof os, "%s %.*s", u.sysname, r, u.release);
        for (char* p = os; *p; p++)
            if (*p == '(' || *p == ')' || (unsigned char)*p < 0x20 || *p == 0x7F) *p = ' ';
    }
    char clause[64] = "";
    rc_client_get_user_agent_clause(R.client, clause, sizeof clause);
    snprintf(R.user_agent, sizeof R.user_agent, "%s/%s (%s) qs_achievements/%s%s%s", R.name, R.version, os, "1.2",
             clause[0] ? " " : "", clause);
}

/* Also after each sign-out. */
static int make_client(void) {
    rc_client_t* client = rc_client_create(read_memory, server_call);
    if (!client) return 0;
    /* A new client starts in hardcore; everything here counts as casual. */
    rc_client_set_hardcore_enabled(client, 0);
    rc_client_set_encore_mode_enabled(client, 0);
    rc_client_set_unofficial_enabled(client, 0);
    rc_client_set_spectator_mode_enabled(client, 0);
    rc_client_set_event_handler(client, on_event);
    rc_client_set_get_time_millisecs_function(client, rc_now);
    if (R.host[0]) rc_client_set_host(client, R.host);
    if (R.on_log) rc_client_enable_logging(client, RC_CLIENT_LOG_LEVEL_INFO, log_line);
    R.client = client;
    return 1;
}

int qs_ra_enable(const char* name, const char* version) {
    if (R.client) return 1;
    if (!name_ok(name) || !version_ok(version)) {
        fputs("[RetroAchievements] not enabled: the name must be your game's own (letters, digits, . _ -) and the "
              "version must start with a number\n",
              stderr);
        return 0;
    }
    if (!qs__read_fn()) {
        fputs("[RetroAchievements] not enabled: call qs_ach_init with the console and a memory reader first\n", stderr);
        return 0;
    }
    int id = console_id(qs__console());
    if (!id) {
        fprintf(stderr, "[RetroAchievements] not enabled: RetroAchievements has no support for console \"%s\"\n",
                qs__console());
        return 0;
    }
    if (!R.http && !qs__ra_http_builtin_usable()) {
        fputs("[RetroAchievements] not enabled: no built-in internet code on this system, give your own with "
              "qs_ra_set_http\n",
              stderr);
        return 0;
    }
    if (!make_client()) {
        fputs("[RetroAchievements] not enabled: out of memory\n", stderr);
        return 0;
    }
    R.console_id = id;
    copy_text(R.name, sizeof R.name, name);
    copy_text(R.version, sizeof R.version, version);
    make_user_agent();
    if (!R.signing_in && !signed_in()) {
        token_load();
        token_signin();
    }
    load_start();
    return 1;
}

const char* qs_ra_user_agent(void) { return R.user_agent; }

/* ---- running ------------------------------------------------------------ */

static void retries(void) {
    uint64_t now = R_now();
    if (R.login_retry_at && now >= R.login_retry_at) {
        R.login_retry_at = 0;
        token_signin();
    }
    if (R.load_retry_at && now >= R.load_retry_at) load_start();
}

void qs__ra_frame(void) {
    if (!R.client) return;
    drain();
    if (R.load_state == STATE_READY && !R.held) {
        rc_client_do_frame(R.client);
        back_online_check();
        return;
    }
    if (++R.frame_count < HELD_FRAMES) return;
    R.frame_count = 0;
    retries();
    if (R.client) rc_client_idle(R.client);
    back_online_check();
}

void qs_ra_idle(void) {
    if (!R.client) return;
    drain();
    retries();
    if (R.client) rc_client_idle(R.client);
    back_online_check();
}

void qs_ra_reset(void) {
    if (R.client) rc_client_reset(R.client);
}

void qs_ra_hold(int hold) { R.held = hold != 0; }

int qs_ra_status(void) {
    if (!R.client) return 0;
    if (R.signing_in) return 2;
    if (!signed_in()) return 1;
    switch (R.load_state) {
        case STATE_LOADING:
            return 4;
        case STATE_READY:
            return 5;
        case STATE_NOTHING:
            return 6;
        default:
            return 3;
    }
}

const char* qs_ra_user(void) { return signed_in() ? R.display_name : ""; }

const char* qs_ra_game_title(void) { return R.title; }

int qs_ra_list(qs_ra_list_fn callback, void* user_data) {
    if (!R.client || R.load_state != STATE_READY) return 0;
    rc_client_achievement_list_t* list = rc_client_create_achievement_list(
        R.client, RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE, RC_CLIENT_ACHIEVEMENT_LIST_GROUPING_PROGRESS);
    if (!list) return 0;
    int count = 0;
    for (uint32_t b = 0; b < list->num_buckets; b++) {
        const rc_client_achievement_bucket_t* bucket = &list->buckets[b];
        for (uint32_t i = 0; i < bucket->num_achievements; i++) {
            const rc_client_achievement_t* a = bucket->achievements[i];
            count++;
            if (!callback) continue;
            int unlocked = a->unlocked != 0;
            char badge[URL_SIZE] = "";
            int state = unlocked ? RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED : RC_CLIENT_ACHIEVEMENT_STATE_ACTIVE;
            if (rc_client_achievement_get_image_url(a, state, badge, sizeof badge) != RC_OK) badge[0] = '\0';
            qs_ra_entry_t entry = {bucket->label ? bucket->label : "",
                                   a->id,
                                   a->title ? a->title : "",
                                   a->description ? a->description : "",
                                   a->points,
                                   unlocked,
                                   !unlocked && a->measured_progress[0] ? a->measured_progress : "",
                                   badge};
            callback(&entry, user_data);
        }
    }
    rc_client_destroy_achievement_list(list);
    return count;
}

size_t qs_ra_state_size(void) {
    return R.client && R.load_state == STATE_READY ? rc_client_progress_size(R.client) : 0;
}

int qs_ra_state_save(void* buffer, size_t size) {
    if (!R.client || R.load_state != STATE_READY || !buffer) return 0;
    return rc_client_serialize_progress_sized(R.client, buffer, size) == RC_OK;
}

int qs_ra_state_load(const void* buffer, size_t size) {
    if (!R.client || R.load_state != STATE_READY) return 0;
    return rc_client_deserialize_progress_sized(R.client, buffer, buffer ? size : 0) == RC_OK;
}

void qs_ra_shutdown(void) {
    close_client("quitting");
    /* Requests under way are aborted; answers already back are dropped. */
    qs__ra_http_stop(STOP_WAIT_MS);
    drain();
    load_free();
    secrets_clear();
    R.signing_in = 0;
    R.token_signin = 0;
    R.load_state = STATE_IDLE;
    R.user_agent[0] = '\0';
    R.title[0] = '\0';
    R.display_name[0] = '\0';
    R.login_retry_at = 0;
    R.load_retry_at = 0;
    R.held = 0;
    R.frame_count = 0;
    R.login_ticket = 0;
    R.load_ticket = 0;
    R.offline_shown = 0;
    R.back_due = 0;
}

void qs__ra_shutdown(void) { qs_ra_shutdown(); }
