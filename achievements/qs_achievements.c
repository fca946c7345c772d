/* Quillstart achievements channel and local memory rules.
 *
 * g_lock guards the socket, the outgoing queue and the connection state only:
 * it is never held while a received line is handled, nor around the memory
 * reader, the rule runtime or any callback. Everything the launcher sends is
 * untrusted: whoever listens on the session's socket first gets the token. */
#define _GNU_SOURCE

#include "achievements/qs_achievements.h"
#include "achievements/qs_ra.h"
#include "achievements/qs_text.h"
#include "files/file_io.h"

#include <cjson/cJSON.h>
#include <rc_error.h>
#include <rc_runtime.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

/* Names ending in _MS are milliseconds; PRESENCE_FRAMES counts calls of qs_ach_frame.
   PATH_MAX_BYTES is 107 because sun_path on Linux holds 108 bytes with the terminator.
   READS_PER_FRAME times READ_CHUNK limits what one frame takes in to 8 * 8192 = 65536 bytes. */
enum {
    RX_SIZE = 0x40000,
    QUEUE_SIZE = 4096,
    READ_CHUNK = 8192,
    READS_PER_FRAME = 8,
    RETRY_MS = 2000,
    CONNECT_GIVE_UP_MS = 2000,
    INIT_WAIT_MS = 100,
    SHUTDOWN_MS = 250,
    SHUTDOWN_NAP_MS = 5,
    PRESENCE_FRAMES = 300,
    PRESENCE_MAX = 255,
    TOKEN_MAX = 128,
    PATH_MAX_BYTES = 107,
    PEEK_DEFAULT = 16,
    PEEK_MAX = 256,
    TEST_SAY_MAX = 700,
    TEST_LIST_LIMIT = 4194304,
};

static struct {
    int initialised;
    int sock;
    rc_runtime_t runtime;
    int runtime_ready;
    int rule_count;
    int board_count;
    int presence_loaded;
    char presence[PRESENCE_MAX + 1];
    /* The value of frame when rich presence was last worked out. */
    uint64_t presence_frame;
    qs_ach_reader_fn reader;
    void* reader_ud;
    uint64_t frame;
    int quiet;
    char game[96];
    char version[48];
    char console[16];
    char* rx;
    size_t rx_len;
    qs_ach_unlock_fn on_unlock;
    /* Goes before the QS_SESSION variable when not empty. qs_ach_init reads it, so it must be set
       earlier. */
    char set_session[160];
    void* unlock_ud;
    /* The native achievement list, kept after sending because each new connection gets it again. */
    cJSON* native;
    int native_pending;
    int test_mode;
    cJSON* test_list;
    FILE* test_log;
    char session[160];
    /* Ring of QUEUE_SIZE owned lines, each ending in a newline, the oldest at queue_head. Unused
       slots are NULL, which lets shutdown free every slot. queue_sent counts the bytes of the head
       line already written. */
    char** queue;
    int queue_head;
    int queue_count;
    size_t queue_sent;
    uint64_t next_attempt;
    /* A non-blocking connect still under way, and when to give it up. */
    int connecting;
    uint64_t connect_deadline;
    /* The token line of a TCP session, sent before anything else. */
    char token_line[TOKEN_MAX + 2];
    size_t token_len;
    size_t token_sent;
    /* Set under g_lock when the connection changes; the receiver then drops
     * what it holds of the old one. */
    int rx_stale;
    /* Inside a line too long for the buffer: skip through its "\n". */
    int rx_discard;
} g = {.sock = -1};

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

/* Runtime events, collected while the runtime runs and acted on after it
 * (its handler has no user data and must not send). */
static struct {
    /* The array is reused from frame to frame; setting count to 0 empties it. */
    rc_runtime_event_t* items;
    size_t count;
    size_t capacity;
} events;

/* Messages about the present moment. send_obj drops them while no launcher is connected, whereas
   an unlock waits in the queue for the next connection. */
static const char* const live_only[] = {"progress", "presence", "mem", "lboard_start", "lboard_cancel", "list_ok"};

static const char* const earlier_text = " (already had it: kept, never Ranked)";

static uint64_t now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static void nap_ms(unsigned ms) {
    struct timespec ts = {.tv_sec = 0, .tv_nsec = (long)ms * 1000000L};
    /* After a signal nanosleep leaves the remaining time in ts, so the loop sleeps just the rest.
       ms must stay below 1000, as tv_nsec may not reach a full second. */
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static int env_on(const char* name) {
    const char* v = getenv(name);
    /* Unset, empty and exactly "0" mean off; other text means on. */
    return v && v[0] && strcmp(v, "0") != 0;
}

/* A JSON number that is a whole value in 0..2^32-1; anything else (negative,
 * fractional, too large, not finite, not a number) counts as missing. */
static int get_u32(const cJSON* item, uint32_t* out) {
    if (!cJSON_IsNumber(item)) return 0;
    double d = item->valuedouble;
    /* The range check has to come before the cast, since converting an out-of-range double to
       uint32_t is undefined. floor turns away values such as 1.5. */
    if (!isfinite(d) || d < 0.0 || d > 4294967295.0 || d != floor(d)) return 0;
    *out = (uint32_t)d;
    return 1;
}

static int get_u32_field(const cJSON* obj, const char* key, uint32_t* out) {
    return get_u32(cJSON_GetObjectItemCaseSensitive(obj, key), out);
}

static const char* get_text(const cJSON* obj, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : NULL;
}

/* A missing or unusable number reads as 0, so callers can't tell it from a real 0. */
static uint32_t msg_u32(const cJSON* obj, const char* key) {
    uint32_t v = 0;
    get_u32_field(obj, key, &v);
    return v;
}

static cJSON* new_msg(const char* type) {
    cJSON* obj = cJSON_CreateObject();
    if (obj) cJSON_AddStringToObject(obj, "t", type);
    return obj;
}

/* ---- test mode ---------------------------------------------------------- */

static void test_say(const char* format, ...) {
    char line[TEST_SAY_MAX + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fprintf(stderr, "[Quillstart Achievements] %s\n", line);
    /* The flush gets each line out of the process at once, so a crash later in the game doesn't
       lose it. Without a log file the line still goes to stderr. */
    if (g.test_log) {
        fprintf(g.test_log, "%s\n", line);
        fflush(g.test_log);
    }
}

/* With text, the entry's key is compared as a string; with NULL, as a number against id. The first
   match wins. A missing list gives no rounds, as cJSON_ArrayForEach accepts NULL. */
static const cJSON* test_entry(const char* key, const char* text, uint32_t id) {
    const cJSON* list = g.test_list ? cJSON_GetObjectItemCaseSensitive(g.test_list, "achievements") : NULL;
    const cJSON* entry;
    cJSON_ArrayForEach(entry, list) {
        if (text) {
            const char* v = get_text(entry, key);
            if (v && strcmp(v, text) == 0) return entry;
        } else {
            uint32_t v;
            if (get_u32_field(entry, key, &v) && v == id) return entry;
        }
    }
    return NULL;
}

/* Stands in for the launcher: prints what would have been sent. It only reads the message, which
   send_obj frees afterwards. Types without a branch here, such as list_ok, print nothing. */
static void test_report(const cJSON* m) {
    const char* t = get_text(m, "t");
    if (!t) return;
    const char* earlier = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(m, "earlier")) ? earlier_text : "";
    if (strcmp(t, "event") == 0) {
        const char* name = get_text(m, "name");
        if (!name) name = "";
        if (!g.test_list) {
            test_say("Event \"%s\"%s", name, earlier);
            return;
        }
        const cJSON* entry = test_entry("event", name, 0);
        if (!entry) {
            test_say("PROBLEM: event \"%s\" isn't on your list, so it unlocks nothing. Check the spelling.", name);
            return;
        }
        const char* title = get_text(entry, "title");
        test_say("Unlocked #%u \"%s\" from event \"%s\"%s", msg_u32(entry, "id"), title ? title : "", name, earlier);
    } else if (strcmp(t, "unlock") == 0) {
        uint32_t id = msg_u32(m, "id");
        const cJSON* entry = test_entry("id", NULL, id);
        const char* title = entry ? get_text(entry, "title") : NULL;
        test_say("Unlocked #%u \"%s\" from a memory rule", id, title ? title : "");
    } else if (strcmp(t, "native") == 0) {
        test_say("Native achievement %u%s", msg_u32(m, "id"), earlier);
    } else if (strcmp(t, "progress") == 0) {
        test_say("Progress on #%u: %u of %u", msg_u32(m, "id"), msg_u32(m, "value"), msg_u32(m, "target"));
    } else if (strcmp(t, "lboard") == 0) {
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(m, "value");
        test_say("Leaderboard #%u: %d", msg_u32(m, "id"), cJSON_IsNumber(v) ? (int)v->valuedouble : 0);
    } else if (strcmp(t, "lboard_start") == 0 || strcmp(t, "lboard_cancel") == 0) {
        /* Index 7 is the first letter after "lboard_": 's' for start, 'c' for cancel. */
        test_say("Leaderboard #%u %s", msg_u32(m, "id"),
                 t[7] == 's' ? "attempt started" : "attempt ended with no result");
    } else if (strcmp(t, "presence") == 0) {
        const char* text = get_text(m, "text");
        test_say("Now playing: %s", text ? text : "");
    } else if (strcmp(t, "save_loaded") == 0) {
        test_say("Save loaded: unlocks in the next few seconds count as Casual");
    } else if (strcmp(t, "casual") == 0) {
        const char* reason = get_text(m, "reason");
        test_say("From now on unlocks count as Casual (%s)", reason ? reason : "");
    } else if (strcmp(t, "broken") == 0) {
        int board = cJSON_GetObjectItemCaseSensitive(m, "board") != NULL;
        const char* why = get_text(m, "why");
        test_say("PROBLEM: %s #%u: %s", board ? "leaderboard" : "achievement", msg_u32(m, board ? "board" : "id"),
                 why ? why : "it reads memory this game doesn't have");
    } else if (strcmp(t, "native_list") == 0) {
        test_say("Native list: %d achievements", cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(m, "achievements")));
    }
}

/* ---- socket and queue (all under g_lock) -------------------------------- */

static int queue_ready(void) {
    /* Allocated on first use; calloc leaves the slots NULL, as the cleanup in qs_ach_shutdown
       needs. */
    if (!g.queue) g.queue = calloc(QUEUE_SIZE, sizeof *g.queue);
    return g.queue != NULL;
}

static void wipe_token_line(void) {
    /* volatile keeps the compiler from dropping these writes as dead stores, which would leave the
       token in memory. */
    volatile char* p = g.token_line;
    for (size_t i = 0; i < sizeof g.token_line; i++) p[i] = 0;
    g.token_len = 0;
    g.token_sent = 0;
}

/* Queued lines survive a lost connection. Clearing queue_sent makes a half-written head line start
   again from its first byte on the next one, because the new peer has seen none of it. */
static void close_locked(void) {
    if (g.sock >= 0) close(g.sock);
    g.sock = -1;
    g.connecting = 0;
    g.queue_sent = 0;
    g.rx_stale = 1;
    wipe_token_line();
}

typedef struct {
    struct sockaddr_storage addr;
    socklen_t addr_len;
    const char* token;
    size_t token_len;
} session_target;

/* "tcp:" port ":" token, or a Unix socket path. */
static int parse_session(const char* s, session_target* out) {
    memset(out, 0, sizeof *out);
    if (strncmp(s, "tcp:", 4) == 0) {
        const char* p = s + 4;
        unsigned port = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            /* Five digits at most keep port below 100000, so the sum can't overflow before the
               range check. "tcp:8080:abc" gives port 8080 and token "abc"; "tcp:70000:abc" is
               refused. */
            if (++digits > 5) return 0;
            port = port * 10u + (unsigned)(*p++ - '0');
        }
        if (digits == 0 || *p != ':' || port < 1 || port > 65535) return 0;
        const char* token = p + 1;
        size_t len = strlen(token);
        /* The token is sent as one line, so a newline inside it would end that line early. */
        if (len < 1 || len > TOKEN_MAX || memchr(token, '\n', len)) return 0;
        struct sockaddr_in* in = (struct sockaddr_in*)&out->addr;
        in->sin_family = AF_INET;
        in->sin_port = htons((uint16_t)port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        out->addr_len = sizeof *in;
        /* Points into s instead of copying, so the target is good only as long as s is unchanged. */
        out->token = token;
        out->token_len = len;
        return 1;
    }
    size_t len = strlen(s);
    if (len < 1 || len > PATH_MAX_BYTES) return 0;
    struct sockaddr_un* un = (struct sockaddr_un*)&out->addr;
    un->sun_family = AF_UNIX;
    memcpy(un->sun_path, s, len + 1);
    /* Counts the family field, the path and its terminator, not the unused rest of sun_path. */
    out->addr_len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + len + 1);
    return 1;
}

static char* hello_line(void) {
    cJSON* obj = new_msg("hello");
    if (!obj) return NULL;
    cJSON_AddNumberToObject(obj, "sdk", 1);
    cJSON_AddStringToObject(obj, "console", g.console);
    cJSON_AddBoolToObject(obj, "memory", g.reader != NULL);
    if (g.game[0]) cJSON_AddStringToObject(obj, "game", g.game);
    if (g.version[0]) cJSON_AddStringToObject(obj, "version", g.version);
    char* text = cJSON_PrintUnformatted(obj);
    cJSON_Delete(obj);
    if (!text) return NULL;
    size_t len = strlen(text);
    /* Makes room for the newline and the terminator. When realloc fails the old block still exists
       and has to be freed. Using realloc here relies on cJSON allocating with the C library's
       malloc. */
    char* line = realloc(text, len + 2);
    if (!line) {
        free(text);
        return NULL;
    }
    line[len] = '\n';
    line[len + 1] = '\0';
    return line;
}

/* A fresh connection: token (TCP), then the hello, then the queue. */
static void connected_locked(void) {
    g.connecting = 0;
    g.queue_sent = 0;
    g.rx_stale = 1;
    session_target target;
    wipe_token_line();
    if (parse_session(g.session, &target) && target.token) {
        memcpy(g.token_line, target.token, target.token_len);
        g.token_line[target.token_len] = '\n';
        g.token_len = target.token_len + 1;
    }
    char* hello = hello_line();
    if (hello && queue_ready()) {
        if (g.queue_count == QUEUE_SIZE) {
            /* The newest line makes room: the hello must come first. */
            int last = (g.queue_head + g.queue_count - 1) % QUEUE_SIZE;
            free(g.queue[last]);
            g.queue[last] = NULL;
            g.queue_count--;
        }
        /* Steps the head back one slot with wrap-around: from 0 it becomes (0 + 4095) % 4096 =
           4095. The hello so goes out ahead of lines queued while there was no connection. */
        g.queue_head = (g.queue_head + QUEUE_SIZE - 1) % QUEUE_SIZE;
        g.queue[g.queue_head] = hello;
        g.queue_count++;
    } else {
        free(hello);
    }
    /* Flagged and not sent, because send_obj takes g_lock, which is already held here. qs_ach_init
       or a later frame sends the list. */
    if (g.native) g.native_pending = 1;
}

static void connect_start_locked(void) {
    session_target target;
    if (!parse_session(g.session, &target)) return;
    int fd = socket(target.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, (const struct sockaddr*)&target.addr, target.addr_len) == 0) {
        g.sock = fd;
        connected_locked();
        return;
    }
    /* In both cases the connect carries on in the background, after a signal too, so it is waited
       for with poll instead of being called again. */
    if (errno == EINPROGRESS || errno == EINTR) {
        g.sock = fd;
        g.connecting = 1;
        g.connect_deadline = now_ms() + CONNECT_GIVE_UP_MS;
        return;
    }
    close(fd);
}

/* Finishes a connect under way without waiting; gives it up when overdue. */
static int connect_finish_locked(int wait_ms) {
    struct pollfd p = {.fd = g.sock, .events = POLLOUT};
    int r = poll(&p, 1, wait_ms);
    /* An interrupted poll counts as one that timed out; the deadline below then decides. */
    if (r < 0 && errno == EINTR) r = 0;
    if (r > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        /* A socket also becomes writable when its connect has failed; SO_ERROR tells the two
           apart. */
        if (getsockopt(g.sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
            connected_locked();
            return 1;
        }
        close_locked();
        g.next_attempt = now_ms() + RETRY_MS;
        return 0;
    }
    if (r < 0 || now_ms() >= g.connect_deadline) {
        close_locked();
        g.next_attempt = now_ms() + RETRY_MS;
    }
    return 0;
}

static int pending_output_locked(void) {
    return g.connecting || g.token_sent < g.token_len || g.queue_count > 0;
}

/* Moves output as far as the socket takes it without blocking: start a connect if one is due,
   finish it, then the token, then the queue. A socket that is full causes an early return, and
   token_sent and queue_sent let the next call go on from the same byte. */
static void flush_locked(void) {
    if (!g.session[0]) return;
    if (g.sock < 0) {
        uint64_t now = now_ms();
        if (now < g.next_attempt) return;
        /* Set before trying, so attempts stay at least 2000 ms apart however often frames and
           messages call in. */
        g.next_attempt = now + RETRY_MS;
        connect_start_locked();
        if (g.sock < 0) return;
    }
    if (g.connecting && !connect_finish_locked(0)) return;
    while (g.token_sent < g.token_len) {
        /* MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
           would by default end the whole game. */
        ssize_t n = send(g.sock, g.token_line + g.token_sent, g.token_len - g.token_sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            close_locked();
            return;
        }
        g.token_sent += (size_t)n;
    }
    if (g.token_len) wipe_token_line();
    while (g.queue_count > 0) {
        char* line = g.queue[g.queue_head];
        size_t len = strlen(line);
        ssize_t n = send(g.sock, line + g.queue_sent, len - g.queue_sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            close_locked();
            return;
        }
        g.queue_sent += (size_t)n;
        /* If 60 bytes of a 100-byte line went out, it stays at the head with queue_sent = 60 and
           the next call sends the last 40. */
        if (g.queue_sent < len) return;
        free(line);
        g.queue[g.queue_head] = NULL;
        g.queue_head = (g.queue_head + 1) % QUEUE_SIZE;
        g.queue_count--;
        g.queue_sent = 0;
    }
}

static int is_live_only(const char* type) {
    for (size_t i = 0; i < sizeof live_only / sizeof live_only[0]; i++)
        if (strcmp(type, live_only[i]) == 0) return 1;
    return 0;
}

/* Takes the message. */
static void send_obj(cJSON* obj) {
    /* NULL is accepted, so callers can pass on a message that could not be built. Otherwise the
       message is freed on every path below, and callers must not touch it again. */
    if (!obj) return;
    if (!g.initialised) {
        cJSON_Delete(obj);
        return;
    }
    if (g.test_mode) {
        test_report(obj);
        cJSON_Delete(obj);
        return;
    }
    if (!g.session[0]) {
        cJSON_Delete(obj);
        return;
    }
    const char* type = get_text(obj, "t");
    int live = type && is_live_only(type);
    char* text = cJSON_PrintUnformatted(obj);
    cJSON_Delete(obj);
    if (!text) return;
    size_t len = strlen(text);
    char* line = realloc(text, len + 2);
    if (!line) {
        free(text);
        return;
    }
    line[len] = '\n';
    line[len + 1] = '\0';
    pthread_mutex_lock(&g_lock);
    /* A full queue refuses the new line and keeps the older ones. The connection state is tested
       under the same lock as the queueing, so it can't change in between. */
    if ((live && (g.sock < 0 || g.connecting)) || !queue_ready() || g.queue_count >= QUEUE_SIZE) {
        free(line);
    } else {
        g.queue[(g.queue_head + g.queue_count) % QUEUE_SIZE] = line;
        g.queue_count++;
    }
    flush_locked();
    pthread_mutex_unlock(&g_lock);
}

/* ---- rules -------------------------------------------------------------- */

static void runtime_fresh(void) {
    /* Frees the previous rules before the runtime is set up anew; runtime_ready is 0 when there is
       nothing to destroy. */
    if (g.runtime_ready) rc_runtime_destroy(&g.runtime);
    rc_runtime_init(&g.runtime);
    g.runtime_ready = 1;
    g.rule_count = 0;
    g.board_count = 0;
    g.presence_loaded = 0;
    g.presence[0] = '\0';
}

static void on_runtime_event(const rc_runtime_event_t* e) {
    switch (e->type) {
        case RC_RUNTIME_EVENT_ACHIEVEMENT_TRIGGERED:
        case RC_RUNTIME_EVENT_LBOARD_STARTED:
        case RC_RUNTIME_EVENT_LBOARD_CANCELED:
        case RC_RUNTIME_EVENT_LBOARD_TRIGGERED:
        case RC_RUNTIME_EVENT_ACHIEVEMENT_DISABLED:
        case RC_RUNTIME_EVENT_LBOARD_DISABLED:
        case RC_RUNTIME_EVENT_ACHIEVEMENT_PROGRESS_UPDATED:
            break;
        default:
            return;
    }
    /* Grows to 64, 128, 256 and so on. If realloc fails, the old array stays valid and just this
       event is dropped. */
    if (events.count == events.capacity) {
        size_t capacity = events.capacity ? events.capacity * 2 : 64;
        rc_runtime_event_t* items = realloc(events.items, capacity * sizeof *items);
        if (!items) return;
        events.items = items;
        events.capacity = capacity;
    }
    events.items[events.count++] = *e;
}

/* 1 to 4 bytes, little-endian; 0 when the reader comes back short. */
static uint32_t peek(uint32_t address, uint32_t num_bytes, void* ud) {
    (void)ud;
    uint8_t b[4];
    if (!g.reader || num_bytes < 1 || num_bytes > 4) return 0;
    /* A short read may leave part of b unset, so none of it is used. */
    if (g.reader(address, b, num_bytes, g.reader_ud) < num_bytes) return 0;
    uint32_t v = 0;
    /* Starts with the last byte and shifts it up: bytes 0x34 0x12 give 0x1234. */
    for (uint32_t i = num_bytes; i-- > 0;) v = v << 8 | b[i];
    return v;
}

/* Asks the reader for a single byte; if that doesn't come back, the address counts as outside the
   game's memory. */
static int validate_address(uint32_t address) {
    uint8_t b;
    return g.reader && g.reader(address, &b, 1, g.reader_ud) == 1;
}

static cJSON* id_msg(const char* type, const char* key, uint32_t id, int with_frame) {
    cJSON* obj = new_msg(type);
    if (!obj) return NULL;
    cJSON_AddNumberToObject(obj, key, id);
    if (with_frame) cJSON_AddNumberToObject(obj, "frame", (double)g.frame);
    return obj;
}

/* The unlock callback may load another list or shut the channel down, which resets events and may
   free its array. So the loop works on a copy of each event and tests events.count and
   runtime_ready again on each round. */
static void act_on_events(void) {
    size_t count = events.count;
    for (size_t i = 0; i < count && i < events.count && g.runtime_ready; i++) {
        rc_runtime_event_t e = events.items[i];
        switch (e.type) {
            case RC_RUNTIME_EVENT_ACHIEVEMENT_TRIGGERED:
                /* The unlock is queued and the rule taken out before the callback runs, so the
                   rule can't fire twice, whatever the callback does. rule_count follows, which
                   lets qs_ach_frame skip the runtime once nothing is left to run. */
                send_obj(id_msg("unlock", "id", e.id, 1));
                rc_runtime_deactivate_achievement(&g.runtime, e.id);
                if (g.rule_count > 0) g.rule_count--;
                if (g.on_unlock) g.on_unlock(e.id, g.unlock_ud);
                break;
            case RC_RUNTIME_EVENT_LBOARD_STARTED:
                send_obj(id_msg("lboard_start", "id", e.id, 1));
                break;
            case RC_RUNTIME_EVENT_LBOARD_CANCELED:
                send_obj(id_msg("lboard_cancel", "id", e.id, 1));
                break;
            case RC_RUNTIME_EVENT_LBOARD_TRIGGERED: {
                cJSON* obj = id_msg("lboard", "id", e.id, 0);
                if (obj) {
                    cJSON_AddNumberToObject(obj, "value", e.value);
                    cJSON_AddNumberToObject(obj, "frame", (double)g.frame);
                }
                send_obj(obj);
                break;
            }
            case RC_RUNTIME_EVENT_ACHIEVEMENT_DISABLED:
                send_obj(id_msg("broken", "id", e.id, 0));
                break;
            case RC_RUNTIME_EVENT_LBOARD_DISABLED:
                send_obj(id_msg("broken", "board", e.id, 0));
                break;
            case RC_RUNTIME_EVENT_ACHIEVEMENT_PROGRESS_UPDATED: {
                unsigned value = 0, target = 0;
                /* Both numbers are read from the runtime. A target of 0 gives nothing to measure
                   against, so no message is sent. */
                if (!rc_runtime_get_achievement_measured(&g.runtime, e.id, &value, &target) || target == 0) break;
                cJSON* obj = id_msg("progress", "id", e.id, 0);
                if (obj) {
                    cJSON_AddNumberToObject(obj, "value", value);
                    cJSON_AddNumberToObject(obj, "target", target);
                }
                send_obj(obj);
                break;
            }
            default:
                break;
        }
    }
    events.count = 0;
}

/* key is the field that carries id: "id" for an achievement, "board" for a leaderboard. NULL, used
   for rich presence, leaves the number out. */
static void broken_msg(const char* key, uint32_t id, const char* why) {
    cJSON* obj = new_msg("broken");
    if (!obj) return;
    if (key) cJSON_AddNumberToObject(obj, key, id);
    cJSON_AddStringToObject(obj, "why", why);
    send_obj(obj);
}

/* A NULL list matches nothing, and entries that are not whole numbers in range are passed over. */
static int in_unlocked(const cJSON* unlocked, uint32_t id) {
    const cJSON* item;
    cJSON_ArrayForEach(item, unlocked) {
        uint32_t v;
        if (get_u32(item, &v) && v == id) return 1;
    }
    return 0;
}

/* rcheevos copies each clause of a value ("VAL:" parts, rich-presence macro
 * parameters) into a 64-byte stack buffer without a bound: "A:", the clause
 * with an 'f' added after each '*', and a terminator. Launcher texts whose
 * clauses would not fit are refused before they reach it; so is the
 * service's game data (qs_ra). */
enum { VALUE_CLAUSE_MAX = 61 };

int qs__clauses_fit(const char* text, const char* end) {
    size_t run = 0;
    for (const char* p = text; p < end && *p; p++) {
        char c = *p;
        /* These characters end a clause, so the count starts again. At the limit, 2 bytes for
           "A:", 61 counted ones and 1 terminator fill the 64. */
        if (c == '_' || c == '$' || c == ':' || c == ')') {
            run = 0;
            continue;
        }
        /* "0xH1234*2" counts 7 + 2 + 1 = 10. */
        run += c == '*' ? 2 : 1;
        if (run > VALUE_CLAUSE_MAX) return 0;
    }
    return 1;
}

/* The parameters of "@Macro(...)" in every line of a rich-presence script. */
int qs__presence_clauses_fit(const char* script) {
    for (const char* p = script; (p = strchr(p, '@')) != NULL; p++) {
        /* Brackets are looked for no further than the end of the '@' line; a macro without a
           complete pair is skipped. */
        const char* line_end = p + strcspn(p, "\r\n");
        const char* open = memchr(p, '(', (size_t)(line_end - p));
        if (!open) continue;
        const char* close = memchr(open, ')', (size_t)(line_end - open));
        if (close && !qs__clauses_fit(open + 1, close)) return 0;
    }
    return 1;
}

/* A ready-made "mem" text wins; otherwise all four parts are required. The result is allocated and
   the caller frees it. NULL makes load_list pass over the entry without a message. */
static char* board_definition(const cJSON* entry) {
    const char* mem = get_text(entry, "mem");
    if (mem && mem[0]) return strdup(mem);
    const char* start = get_text(entry, "start");
    const char* cancel = get_text(entry, "cancel");
    const char* submit = get_text(entry, "submit");
    const char* value = get_text(entry, "value");
    if (!start || !cancel || !submit || !value) return NULL;
    /* The fixed text takes 4 + 6 + 6 + 6 = 22 bytes and the terminator 1, so 24 is enough. */
    size_t size = strlen(start) + strlen(cancel) + strlen(submit) + strlen(value) + 24;
    char* def = malloc(size);
    if (def) snprintf(def, size, "STA:%s::CAN:%s::SUB:%s::VAL:%s", start, cancel, submit, value);
    return def;
}

/* Replaces the whole set: the fresh runtime drops the earlier rules, boards and presence script
   first. An entry that can't be used is skipped or reported as broken while the others still load. */
static int load_list(const cJSON* root) {
    runtime_fresh();
    const cJSON* achievements = cJSON_GetObjectItemCaseSensitive(root, "achievements");
    const cJSON* unlocked = cJSON_GetObjectItemCaseSensitive(root, "unlocked");
    const cJSON* boards = cJSON_GetObjectItemCaseSensitive(root, "leaderboards");
    const cJSON* entry;
    if (!cJSON_IsArray(unlocked)) unlocked = NULL;
    if (cJSON_IsArray(achievements)) {
        cJSON_ArrayForEach(entry, achievements) {
            uint32_t id;
            const char* trigger = get_text(entry, "trigger");
            if (!get_u32_field(entry, "id", &id) || !trigger || !trigger[0]) continue;
            /* What the player already has gets no rule, so it isn't unlocked again. */
            if (in_unlocked(unlocked, id)) continue;
            if (rc_runtime_activate_achievement(&g.runtime, id, trigger, NULL, 0) == RC_OK)
                g.rule_count++;
            else
                broken_msg("id", id, "rule didn't parse");
        }
    }
    if (cJSON_IsArray(boards)) {
        cJSON_ArrayForEach(entry, boards) {
            uint32_t id;
            if (!get_u32_field(entry, "id", &id)) continue;
            char* def = board_definition(entry);
            if (!def) continue;
            if (qs__clauses_fit(def, def + strlen(def)) && rc_runtime_activate_lboard(&g.runtime, id, def, NULL, 0) == RC_OK)
                g.board_count++;
            else
                broken_msg("board", id, "leaderboard didn't parse");
            free(def);
        }
    }
    const char* script = get_text(root, "rich_presence");
    if (script && script[0]) {
        if (qs__presence_clauses_fit(script) && rc_runtime_activate_richpresence(&g.runtime, script, NULL, 0) == RC_OK)
            g.presence_loaded = 1;
        else
            broken_msg(NULL, 0, "rich presence didn't parse");
    }
    if (g.reader) {
        /* Rules over memory the game doesn't have would read nothing for ever. */
        events.count = 0;
        /* Rules that read an address refused by validate_address come back as DISABLED events, and
           act_on_events reports them as broken before list_ok goes out. */
        rc_runtime_validate_addresses(&g.runtime, on_runtime_event, validate_address);
        act_on_events();
    }
    cJSON* ok = new_msg("list_ok");
    if (ok) {
        cJSON_AddNumberToObject(ok, "rules", g.rule_count);
        cJSON_AddNumberToObject(ok, "boards", g.board_count);
        cJSON_AddBoolToObject(ok, "presence", g.presence_loaded);
    }
    send_obj(ok);
    return g.rule_count;
}

/* Cuts first and compares after, so the text is compared in the form in which it was stored.
   Unchanged text sends nothing, which lets qs_ach_frame call this at every refresh. */
static void presence_send(const char* text) {
    char cut[PRESENCE_MAX + 1];
    copy_text(cut, sizeof cut, text);
    if (strcmp(cut, g.presence) == 0) return;
    memcpy(g.presence, cut, sizeof cut);
    cJSON* obj = new_msg("presence");
    if (obj) cJSON_AddStringToObject(obj, "text", cut);
    send_obj(obj);
}

/* ---- receiving ---------------------------------------------------------- */

static void handle_peek(const cJSON* m) {
    if (!g.reader) return;
    uint32_t size = PEEK_DEFAULT;
    const cJSON* s = cJSON_GetObjectItemCaseSensitive(m, "size");
    /* A missing size means 16, 20 stays 20, and a negative size or one above 256 becomes 256, so
       the read always fits in bytes. A size of 0 reads nothing and is answered with empty hex. */
    if (cJSON_IsNumber(s)) size = s->valuedouble >= 0.0 && s->valuedouble <= PEEK_MAX ? (uint32_t)s->valuedouble : PEEK_MAX;
    uint8_t bytes[PEEK_MAX];
    char hex[PEEK_MAX * 2 + 1];
    uint32_t n = 0, address;
    if (get_u32_field(m, "address", &address) && size > 0) {
        n = g.reader(address, bytes, size, g.reader_ud);
        /* Keeps the loop below inside bytes if a reader reports more than it was asked for. */
        if (n > size) n = size;
    }
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n; i++) {
        hex[i * 2] = digits[bytes[i] >> 4];
        hex[i * 2 + 1] = digits[bytes[i] & 15];
    }
    hex[n * 2] = '\0';
    cJSON* obj = new_msg("mem");
    if (!obj) return;
    const cJSON* seq = cJSON_GetObjectItemCaseSensitive(m, "seq");
    /* Echoed as the launcher wrote it; a value JSON can't print back is left out. */
    if (cJSON_IsNumber(seq) && isfinite(seq->valuedouble)) cJSON_AddNumberToObject(obj, "seq", seq->valuedouble);
    cJSON_AddStringToObject(obj, "hex", hex);
    send_obj(obj);
}

static void handle_line(char* line, size_t len) {
    /* Overwrites the newline, so the buffer must be writable at line[len]. len + 1 then counts
       this terminator, and the last argument makes the parser refuse text after the JSON value. */
    line[len] = '\0';
    cJSON* m = cJSON_ParseWithLengthOpts(line, len + 1, NULL, 1);
    if (!m) return;
    const char* t = cJSON_IsObject(m) ? get_text(m, "t") : NULL;
    if (t && strcmp(t, "list") == 0)
        load_list(m);
    else if (t && strcmp(t, "quiet") == 0)
        g.quiet = 1;
    else if (t && strcmp(t, "peek") == 0)
        handle_peek(m);
    cJSON_Delete(m);
}

/* Joins lines however the stream was split: "ab", then "c", a newline and "d" handles "abc" and
   keeps "d" for the next call. g.rx is tested again after each line in case handling it released
   the buffer. */
void qs__receive(const char* data, size_t n) {
    while (n > 0 && g.rx) {
        if (g.rx_discard) {
            const char* nl = memchr(data, '\n', n);
            if (!nl) return;
            size_t skip = (size_t)(nl - data) + 1;
            data += skip;
            n -= skip;
            g.rx_discard = 0;
            continue;
        }
        size_t room = RX_SIZE - g.rx_len;
        size_t take = n < room ? n : room;
        memcpy(g.rx + g.rx_len, data, take);
        /* Bytes before this point were searched by an earlier round, so a long line arriving in
           pieces isn't searched again from its start. */
        size_t scan = g.rx_len;
        g.rx_len += take;
        data += take;
        n -= take;
        size_t start = 0;
        char* nl;
        while (g.rx && (nl = memchr(g.rx + scan, '\n', g.rx_len - scan)) != NULL) {
            size_t end = (size_t)(nl - g.rx);
            handle_line(g.rx + start, end - start);
            start = scan = end + 1;
        }
        if (!g.rx) return;
        if (start > 0) {
            memmove(g.rx, g.rx + start, g.rx_len - start);
            g.rx_len -= start;
        }
        /* Full at this point means no newline was found, since a handled line would have been
           moved out. Emptying the buffer also gives the next round room, so the loop keeps
           advancing. */
        if (g.rx_len == RX_SIZE) {
            /* A line longer than the buffer: drop it through its end. */
            g.rx_len = 0;
            g.rx_discard = 1;
        }
    }
}

static void pump(void) {
    char chunk[READ_CHUNK];
    for (int reads = 0; reads < READS_PER_FRAME && g.rx; reads++) {
        pthread_mutex_lock(&g_lock);
        /* The receive buffer is not covered by g_lock, so close_locked only sets the flag and the
           reset is done here by the receiver itself. */
        if (g.rx_stale) {
            g.rx_len = 0;
            g.rx_discard = 0;
            g.rx_stale = 0;
        }
        if (g.sock < 0 || g.connecting) {
            pthread_mutex_unlock(&g_lock);
            return;
        }
        ssize_t n = recv(g.sock, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pthread_mutex_unlock(&g_lock);
            return;
        }
        /* 0 means the launcher closed its end. flush_locked connects again once next_attempt is
           reached. */
        if (n <= 0) {
            close_locked();
            pthread_mutex_unlock(&g_lock);
            return;
        }
        /* Released before handling, because a line can lead to send_obj, which takes g_lock; the
           mutex is not recursive, so the thread would wait for itself. */
        pthread_mutex_unlock(&g_lock);
        qs__receive(chunk, (size_t)n);
    }
}

/* ---- test mode start ---------------------------------------------------- */

static cJSON* read_list_file(const char* path) {
    char* text = NULL;
    size_t size = 0;
    cJSON* root = NULL;
    /* The length size + 1 counts a terminator after the text, which kv_read_regular has to supply.
       Reading at most TEST_LIST_LIMIT - 1 bytes leaves that one within the limit. */
    if (kv_read_regular(path, TEST_LIST_LIMIT - 1, &text, &size, NULL) == KV_READ_OK && size >= 1)
        root = cJSON_ParseWithLengthOpts(text, size + 1, NULL, 1);
    free(text);
    return root;
}

static void test_mode_start(void) {
    const char* value = getenv("QS_ACH_TEST");
    const char* log_path = getenv("QS_ACH_TEST_LOG");
    g.test_mode = 1;
    /* Mode "w" starts a new log on each run. */
    g.test_log = fopen(log_path && log_path[0] ? log_path : "qs_achievements_test.log", "w");
    test_say("Test Mode: no launcher, every unlock is written here (console \"%s\", %s)", g.console,
             g.reader ? "reads memory" : "no memory reader");
    /* "1" means test mode without a list; other text is the path of one. value is not NULL here
       because qs_ach_init has checked the variable with env_on. */
    if (strcmp(value, "1") == 0) return;
    g.test_list = read_list_file(value);
    if (!g.test_list) {
        test_say("PROBLEM: couldn't read the list at %s (missing, or not valid JSON)", value);
        return;
    }
    load_list(g.test_list);
    test_say("List: %d achievements, memory rules running: %d, leaderboards: %d",
             cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(g.test_list, "achievements")), g.rule_count,
             g.board_count);
}

/* ---- public interface --------------------------------------------------- */

static void send_native_list(void) {
    cJSON* obj = new_msg("native_list");
    /* The message gets a copy, because send_obj frees what it is given and g.native is needed for
       later connections. */
    if (obj) cJSON_AddItemToObject(obj, "achievements", cJSON_Duplicate(g.native, 1));
    send_obj(obj);
    g.native_pending = 0;
}

/* Returns whether a launcher is connected, not whether the channel was started: after 0 with a
   session set, frames go on trying. On a second call the arguments are ignored. */
int qs_ach_init(const char* console, qs_ach_reader_fn reader, void* user_data) {
    if (g.initialised) return qs_ach_connected();
    const char* session = g.set_session[0] ? g.set_session : getenv("QS_SESSION");
    g.reader = reader;
    g.reader_ud = user_data;
    g.initialised = 1;
    g.sock = -1;
    g.frame = 0;
    g.presence_frame = 0;
    copy_text(g.console, sizeof g.console, console);
    runtime_fresh();
    if (!session || !session[0]) {
        if (env_on("QS_ACH_TEST")) test_mode_start();
        return 0;
    }
    g.rx = malloc(RX_SIZE);
    if (!g.rx) return 0;
    g.rx_len = 0;
    g.rx_discard = 0;
    g.rx_stale = 0;
    /* Copied because every reconnect parses the session again, while the text from getenv may
       change by then. */
    size_t len = strnlen(session, sizeof g.session - 1);
    memcpy(g.session, session, len);
    g.session[len] = '\0';

    pthread_mutex_lock(&g_lock);
    uint64_t start = now_ms();
    /* Set up front, as connect_start_locked leaves it alone on failure; the first retry is then
       due 2000 ms from here. */
    g.next_attempt = start + RETRY_MS;
    connect_start_locked();
    /* A short wait, so a launcher that is there is reported connected. */
    while (g.sock >= 0 && g.connecting) {
        uint64_t spent = now_ms() - start;
        if (spent >= INIT_WAIT_MS) break;
        /* Waits no longer than the time left: after 30 ms, 70 of the 100. A failed connect sets
           sock to -1, which ends the loop. */
        connect_finish_locked((int)(INIT_WAIT_MS - spent));
    }
    if (g.sock >= 0 && !g.connecting) flush_locked();
    pthread_mutex_unlock(&g_lock);

    if (!qs_ach_connected()) return 0;
    if (g.native_pending && g.native) send_native_list();
    return 1;
}

void qs_ach_set_session(const char* text) {
    /* NULL clears the override, so qs_ach_init goes back to the environment variable. */
    size_t len = text ? strnlen(text, sizeof g.set_session - 1) : 0;
    if (len) memcpy(g.set_session, text, len);
    g.set_session[len] = '\0';
}

/* These are read when a hello is built, so call this before qs_ach_init. A later change goes out
   with the next connection's hello. */
void qs_ach_set_info(const char* game, const char* version) {
    copy_text(g.game, sizeof g.game, game);
    copy_text(g.version, sizeof g.version, version);
}

void qs_ach_frame(void) {
    if (!g.initialised) return;
    g.frame++;
    /* Receiving comes first, so a list that has arrived is loaded in time for this frame's rules
       and a closed connection is noticed before the flush. */
    if (g.rx) pump();
    pthread_mutex_lock(&g_lock);
    flush_locked();
    pthread_mutex_unlock(&g_lock);
    if (g.native_pending && g.native && (qs_ach_connected() || g.test_mode)) send_native_list();
    if ((g.rule_count > 0 || g.board_count > 0 || g.presence_loaded) && g.reader && g.runtime_ready) {
        events.count = 0;
        rc_runtime_do_frame(&g.runtime, on_runtime_event, peek, NULL, NULL);
        act_on_events();
        /* At 60 frames a second, 300 frames are 5 seconds. runtime_ready is tested again because
           an unlock callback in act_on_events may have shut the channel down. */
        if (g.presence_loaded && g.runtime_ready && g.frame - g.presence_frame >= PRESENCE_FRAMES) {
            char text[PRESENCE_MAX + 1];
            g.presence_frame = g.frame;
            if (rc_runtime_get_richpresence(&g.runtime, text, sizeof text, peek, NULL, NULL) > 0) presence_send(text);
        }
    }
    qs__ra_frame();
}

static void send_event(const char* name, int earlier) {
    if (!g.initialised || !name) return;
    cJSON* obj = new_msg("event");
    if (!obj) return;
    cJSON_AddStringToObject(obj, "name", name);
    /* Added only when set, so the field is absent from an ordinary event. */
    if (earlier) cJSON_AddBoolToObject(obj, "earlier", 1);
    cJSON_AddNumberToObject(obj, "frame", (double)g.frame);
    send_obj(obj);
}

void qs_ach_event(const char* name) { send_event(name, 0); }

void qs_ach_event_earlier(const char* name) { send_event(name, 1); }

void qs_ach_lboard(unsigned id, int value) {
    if (!g.initialised) return;
    cJSON* obj = id_msg("lboard", "id", id, 0);
    if (obj) {
        cJSON_AddNumberToObject(obj, "value", value);
        cJSON_AddNumberToObject(obj, "frame", (double)g.frame);
    }
    send_obj(obj);
}

void qs_ach_presence(const char* text) {
    if (!g.initialised || !text) return;
    presence_send(text);
}

void qs_ach_save_loaded(void) {
    if (!g.initialised) return;
    cJSON* obj = new_msg("save_loaded");
    if (obj) cJSON_AddNumberToObject(obj, "frame", (double)g.frame);
    send_obj(obj);
}

void qs_ach_casual(const char* reason) {
    if (!g.initialised) return;
    cJSON* obj = new_msg("casual");
    if (obj) cJSON_AddStringToObject(obj, "reason", reason ? reason : "");
    send_obj(obj);
}

void qs_ach_native(unsigned id) {
    if (!g.initialised) return;
    send_obj(id_msg("native", "id", id, 1));
    /* Called directly because native achievements have no runtime event to trigger it.
       qs_ach_native_earlier leaves the callback out, as nothing is newly unlocked there. */
    if (g.on_unlock) g.on_unlock(id, g.unlock_ud);
}

void qs_ach_native_earlier(unsigned id) {
    if (!g.initialised) return;
    cJSON* obj = id_msg("native", "id", id, 0);
    if (obj) cJSON_AddBoolToObject(obj, "earlier", 1);
    send_obj(obj);
}

void qs_ach_native_define(unsigned id, const char* title, const char* description, unsigned gamerscore) {
    if (!g.native) g.native = cJSON_CreateArray();
    cJSON* entry = cJSON_CreateObject();
    if (!g.native || !entry) {
        /* entry may be NULL here, which cJSON_Delete accepts. */
        cJSON_Delete(entry);
        return;
    }
    cJSON_AddNumberToObject(entry, "id", id);
    cJSON_AddStringToObject(entry, "title", title ? title : "");
    cJSON_AddStringToObject(entry, "description", description ? description : "");
    cJSON_AddNumberToObject(entry, "gamerscore", gamerscore);
    cJSON_AddItemToArray(g.native, entry);
    /* Once connected, each definition sends the whole list again. Those made before qs_ach_init
       are flagged and go out together in one message. */
    if (g.initialised && (qs_ach_connected() || g.test_mode))
        send_native_list();
    else
        g.native_pending = 1;
}

int qs_ach_quiet_toasts(void) { return g.quiet; }

/* Takes g_lock, so it must not be called by code that holds it. A connect still under way counts
   as not connected. */
int qs_ach_connected(void) {
    pthread_mutex_lock(&g_lock);
    int on = g.initialised && g.session[0] && g.sock >= 0 && !g.connecting;
    pthread_mutex_unlock(&g_lock);
    return on;
}

int qs_ach_load_list(const char* json) {
    if (!json) return 0;
    cJSON* root = cJSON_Parse(json);
    if (!root) return 0;
    /* Lets a list be parsed and its rules counted before qs_ach_init; until then send_obj discards
       the messages this produces. */
    if (!g.initialised && !g.runtime_ready) runtime_fresh();
    int rules = load_list(root);
    cJSON_Delete(root);
    return rules;
}

/* The callback runs inside qs_ach_frame or qs_ach_native on the calling thread and without g_lock,
   so it may call this channel again. NULL turns it off. */
void qs_ach_on_unlock(qs_ach_unlock_fn callback, void* user_data) {
    g.on_unlock = callback;
    g.unlock_ud = user_data;
}

void qs_ach_shutdown(void) {
    /* Comes first, while qs__read_fn still hands out the reader; that ends when initialised is
       cleared below. */
    qs__ra_shutdown();

    pthread_mutex_lock(&g_lock);
    uint64_t start = now_ms();
    /* Gives waiting output up to 250 ms to leave. The lock is released during each nap so that
       other threads can get it. A connection lost meanwhile ends the wait, and lines still queued
       are freed unsent. */
    while (g.sock >= 0 && pending_output_locked()) {
        flush_locked();
        if (g.sock < 0 || !pending_output_locked()) break;
        uint64_t spent = now_ms() - start;
        if (spent >= SHUTDOWN_MS) break;
        pthread_mutex_unlock(&g_lock);
        nap_ms(SHUTDOWN_MS - spent < SHUTDOWN_NAP_MS ? (unsigned)(SHUTDOWN_MS - spent) : SHUTDOWN_NAP_MS);
        pthread_mutex_lock(&g_lock);
    }
    if (g.sock >= 0) close_locked();
    if (g.queue) {
        for (int i = 0; i < QUEUE_SIZE; i++) free(g.queue[i]);
        free(g.queue);
        g.queue = NULL;
    }
    /* With no session, flush_locked can't reconnect and send_obj discards further messages. */
    g.session[0] = '\0';
    g.queue_head = 0;
    g.queue_count = 0;
    g.queue_sent = 0;
    g.next_attempt = 0;
    wipe_token_line();
    pthread_mutex_unlock(&g_lock);

    if (g.runtime_ready) rc_runtime_destroy(&g.runtime);
    g.runtime_ready = 0;
    free(g.rx);
    g.rx = NULL;
    cJSON_Delete(g.native);
    g.native = NULL;
    /* Has to come before the log is closed, or the last line would miss the file. */
    if (g.test_mode) test_say("Test Mode: game closed");
    cJSON_Delete(g.test_list);
    g.test_list = NULL;
    if (g.test_log) fclose(g.test_log);
    g.test_log = NULL;
    free(events.items);
    events.items = NULL;
    events.count = events.capacity = 0;
    g.native_pending = 0;
    g.test_mode = 0;
    g.rx_len = 0;
    g.rx_discard = 0;
    g.rx_stale = 0;
    g.rule_count = 0;
    g.board_count = 0;
    g.presence_loaded = 0;
    g.initialised = 0;
}

const char* qs__console(void) { return g.console; }

/* NULL before qs_ach_init and after shutdown, so a caller must be ready for having no reader. */
qs_ach_reader_fn qs__read_fn(void) { return g.initialised ? g.reader : NULL; }

void* qs__read_ud(void) { return g.reader_ud; }
