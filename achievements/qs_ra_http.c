/* Built-in HTTP transport over a libcurl found at run time. Only the headers
 * are compiled in: a system without libcurl still runs, with no transport.
 *
 * Requests wait in a list and at most MAX_WORKERS detached threads take them
 * in order; a worker leaves when the list is empty. Stopping bumps the epoch:
 * the progress callback of a request from an older epoch aborts it and the
 * sockets under way are shut down, so workers leave libcurl promptly. */
#define _GNU_SOURCE
#define CURL_DISABLE_DEPRECATION

#include "achievements/qs_ra_http.h"

#include <curl/curl.h>

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Carries one HTTP exchange per request and hands the result to the caller's callback. A call
   copies its arguments into a request, links it at the tail of W and starts a worker if there is
   room. The worker moves it from the list to an active slot, lets libcurl fill an answer through
   callbacks, runs done, then wipes and frees both. W.lock guards the list, the slots and the
   recorded sockets, and is released before any done callback runs. The libcurl table and the
   condition variable are each set up once, before their first use. */
enum {
    MAX_WORKERS = 4,
    SOCKS_PER_REQUEST = 4,
    ANSWER_LIMIT = 33554432,
    ANSWER_FIRST = 16384,
    CONTENT_TYPE_MAX = 255,
    TOTAL_MS_DEFAULT = 30000,
    CONNECT_MS_DEFAULT = 15000,
};

typedef CURLcode (*global_init_fn)(long flags);
typedef CURL* (*easy_init_fn)(void);
typedef CURLcode (*easy_setopt_fn)(CURL* handle, CURLoption option, ...);
typedef CURLcode (*easy_perform_fn)(CURL* handle);
typedef CURLcode (*easy_getinfo_fn)(CURL* handle, CURLINFO info, ...);
typedef void (*easy_cleanup_fn)(CURL* handle);
typedef struct curl_slist* (*slist_append_fn)(struct curl_slist* list, const char* text);
typedef void (*slist_free_fn)(struct curl_slist* list);

/* Filled once by curl_load under c_once and only read afterwards, so workers use it without a
   lock. The pointers may be called only when usable is 1. */
static struct {
    global_init_fn global_init;
    easy_init_fn easy_init;
    easy_setopt_fn easy_setopt;
    easy_perform_fn easy_perform;
    easy_getinfo_fn easy_getinfo;
    easy_cleanup_fn easy_cleanup;
    slist_append_fn slist_append;
    slist_free_fn slist_free_all;
    int usable;
} c;

static pthread_once_t c_once = PTHREAD_ONCE_INIT;

static void* open_default(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

static void* (*c_open)(const char* name) = open_default;

typedef struct request {
    struct request* next;
    char* url;
    char* body;
    size_t body_len;
    char* content_type;
    char* user_agent;
    qs_ra_http_done_fn done;
    void* done_data;
    unsigned epoch;
    /* Sockets libcurl opened for it, -1 when free; under W.lock. */
    int socks[SOCKS_PER_REQUEST];
} request;

/* bytes stays NULL until data arrives. After that capacity is at least length + 1, because a NUL
   that length does not count follows the data. */
typedef struct {
    char* bytes;
    size_t length;
    size_t capacity;
    int overflow;
} answer;

/* A request is in the list or in one active slot, and both moves happen under lock. head and tail
   are NULL together. workers counts the threads that have not yet decided to leave, and changed is
   signalled when one does. */
static struct {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    request* head;
    request* tail;
    int waiting;
    int workers;
    request* active[MAX_WORKERS];
} W = {.lock = PTHREAD_MUTEX_INITIALIZER};

static pthread_once_t w_once = PTHREAD_ONCE_INIT;
static atomic_uint w_epoch;
static atomic_long t_total_ms = TOTAL_MS_DEFAULT;
static atomic_long t_connect_ms = CONNECT_MS_DEFAULT;

/* ---- libcurl ------------------------------------------------------------ */

static int find(void* lib, const char* name, void* fn, size_t size) {
    /* The pointer's bytes are copied because ISO C defines no conversion from void* to a function
       pointer; POSIX makes the two representations match. */
    void* p = dlsym(lib, name);
    if (!p) return 0;
    memcpy(fn, &p, size);
    return 1;
}

static void curl_load(void) {
    static const char* const names[] = {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl-nss.so.4", "libcurl.so"};
    void* lib = NULL;
    /* The first name that opens ends the search. If that library lacks one of the functions, the
       later names are not tried and usable stays 0. */
    for (size_t i = 0; i < sizeof names / sizeof names[0] && !lib; i++) lib = c_open(names[i]);
    if (!lib) return;
    int all = find(lib, "curl_global_init", &c.global_init, sizeof c.global_init) &&
              find(lib, "curl_easy_init", &c.easy_init, sizeof c.easy_init) &&
              find(lib, "curl_easy_setopt", &c.easy_setopt, sizeof c.easy_setopt) &&
              find(lib, "curl_easy_perform", &c.easy_perform, sizeof c.easy_perform) &&
              find(lib, "curl_easy_getinfo", &c.easy_getinfo, sizeof c.easy_getinfo) &&
              find(lib, "curl_easy_cleanup", &c.easy_cleanup, sizeof c.easy_cleanup) &&
              find(lib, "curl_slist_append", &c.slist_append, sizeof c.slist_append) &&
              find(lib, "curl_slist_free_all", &c.slist_free_all, sizeof c.slist_free_all);
    /* Never closed: libcurl keeps global state for the rest of the process. */
    c.usable = all && c.global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}

int qs__ra_http_builtin_usable(void) {
    /* Threads that arrive during the first load wait here for its end, so they all see the final
       usable and a complete table. */
    pthread_once(&c_once, curl_load);
    return c.usable;
}

void qs__ra_http_set_opener(void* (*open_library)(const char* name)) { c_open = open_library ? open_library : open_default; }

/* Both values are read when a worker sets up a request, so a change reaches requests still waiting
   but not one already running. */
void qs__ra_http_set_timeouts(long total_ms, long connect_ms) {
    atomic_store(&t_total_ms, total_ms > 0 ? total_ms : TOTAL_MS_DEFAULT);
    atomic_store(&t_connect_ms, connect_ms > 0 ? connect_ms : CONNECT_MS_DEFAULT);
}

/* ---- buffers ------------------------------------------------------------ */

/* Bodies carry passwords and tokens; answers carry tokens. */
static void wipe_free(void* p, size_t size) {
    if (!p) return;
    /* A plain memset just before free may be optimised away as a dead store; explicit_bzero is
       kept. */
    explicit_bzero(p, size);
    free(p);
}

static void wipe_free_text(char* s) {
    if (s) wipe_free(s, strlen(s));
}

static void request_free(request* r) {
    if (!r) return;
    wipe_free_text(r->url);
    if (r->body) wipe_free(r->body, r->body_len);
    wipe_free_text(r->content_type);
    wipe_free_text(r->user_agent);
    free(r);
}

/* Appends one chunk to the answer. libcurl treats a return that differs from the chunk's size as a
   write error, so returning 0 ends the transfer and perform gives -1. */
static size_t on_data(char* data, size_t size, size_t count, void* user) {
    answer* a = user;
    if (size != 0 && count > SIZE_MAX / size) {
        a->overflow = 1;
        return 0;
    }
    size_t n = size * count;
    /* length never passes ANSWER_LIMIT, so the subtraction cannot wrap. Comparing with the room
       left also avoids an overflow in length + n. */
    if (n > ANSWER_LIMIT - a->length) {
        a->overflow = 1;
        return 0;
    }
    size_t need = a->length + n + 1;
    if (need > a->capacity) {
        /* Capacity doubles from 16384 until the data and its NUL fit: a first chunk of 20000 bytes
           needs 20001 and gets 32768. An answer of exactly 33554432 bytes needs one more for the
           NUL and ends up in a block of 67108864. */
        size_t capacity = a->capacity ? a->capacity : ANSWER_FIRST;
        while (capacity < need) capacity *= 2;
        /* A fresh block, not realloc, so the old bytes can be wiped. */
        char* bytes = malloc(capacity);
        if (!bytes) return 0;
        if (a->length) memcpy(bytes, a->bytes, a->length);
        wipe_free(a->bytes, a->capacity);
        a->bytes = bytes;
        a->capacity = capacity;
    }
    memcpy(a->bytes + a->length, data, n);
    a->length += n;
    a->bytes[a->length] = '\0';
    return count;
}

/* ---- aborting ----------------------------------------------------------- */

static int on_progress(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total, curl_off_t ul_now) {
    (void)dl_total;
    (void)dl_now;
    (void)ul_total;
    (void)ul_now;
    const request* r = user;
    /* A nonzero return makes libcurl abort the transfer. The test is for inequality, so it still
       works when the unsigned counter wraps. */
    return r->epoch != atomic_load(&w_epoch);
}

static curl_socket_t on_open_socket(void* user, curlsocktype purpose, struct curl_sockaddr* address) {
    (void)purpose;
    request* r = user;
    int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    pthread_mutex_lock(&W.lock);
    /* Checked under the same lock that stop holds while it bumps the epoch. Either the bump came
       first and the socket is refused here, or the socket is recorded first and stop finds it to
       shut down. */
    int stale = r->epoch != atomic_load(&w_epoch);
    for (int i = 0; !stale && i < SOCKS_PER_REQUEST; i++) {
        if (r->socks[i] < 0) {
            r->socks[i] = fd;
            break;
        }
    }
    pthread_mutex_unlock(&W.lock);
    if (stale) {
        close(fd);
        return CURL_SOCKET_BAD;
    }
    return fd;
}

static int on_close_socket(void* user, curl_socket_t fd) {
    request* r = user;
    /* The slot is cleared before close. The system may reuse the number at once, and stop must not
       shut down a descriptor that now belongs to something else. */
    pthread_mutex_lock(&W.lock);
    for (int i = 0; i < SOCKS_PER_REQUEST; i++)
        if (r->socks[i] == fd) r->socks[i] = -1;
    pthread_mutex_unlock(&W.lock);
    return close(fd);
}

/* ---- one request -------------------------------------------------------- */

typedef size_t (*write_fn)(char*, size_t, size_t, void*);
typedef int (*xferinfo_fn)(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
typedef curl_socket_t (*open_socket_fn)(void*, curlsocktype, struct curl_sockaddr*);
typedef int (*close_socket_fn)(void*, curl_socket_t);

/* libcurl reads a long for every number option: passing an int is undefined. */
static int set_long(CURL* h, CURLoption option, long value) { return c.easy_setopt(h, option, value) == CURLE_OK; }

static int set_ptr(CURL* h, CURLoption option, const void* value) { return c.easy_setopt(h, option, value) == CURLE_OK; }

static int set_protocols(CURL* h) {
    CURLcode r = c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    /* The library found at run time may be older than the headers and not know the string option,
       in which case the older bit mask sets the same two protocols. */
    if (r == CURLE_UNKNOWN_OPTION) r = c.easy_setopt(h, CURLOPT_PROTOCOLS, (long)(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    return r == CURLE_OK;
}

/* Accepts at most 255 bytes without control characters: a CR or LF inside the value would end the
   header line and start another. */
static int content_type_ok(const char* type) {
    size_t n = strlen(type);
    if (n > CONTENT_TYPE_MAX) return 0;
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)type[i] < 0x20 || type[i] == 0x7F) return 0;
    return 1;
}

/* Runs one transfer on a fresh handle and returns the HTTP status, or -1. An error status such as
   404 is still a result, since libcurl counts the transfer as done. The first option that fails
   stops the chain, and cleanup runs all the same. */
static int perform(request* r, answer* a) {
    CURL* h = c.easy_init();
    if (!h) return -1;
    struct curl_slist* headers = NULL;
    /* NOSIGNAL keeps libcurl from using signals for time-outs, which is required with several
       threads. on_progress is called only with NOPROGRESS at 0. Redirects are not followed, so a
       302 reaches the caller as status 302. */
    int ok = set_ptr(h, CURLOPT_URL, r->url) && set_ptr(h, CURLOPT_USERAGENT, r->user_agent) &&
             set_long(h, CURLOPT_NOSIGNAL, 1L) && set_long(h, CURLOPT_TIMEOUT_MS, atomic_load(&t_total_ms)) &&
             set_long(h, CURLOPT_CONNECTTIMEOUT_MS, atomic_load(&t_connect_ms)) &&
             set_ptr(h, CURLOPT_ACCEPT_ENCODING, "") && set_protocols(h) && set_long(h, CURLOPT_FOLLOWLOCATION, 0L) &&
             set_long(h, CURLOPT_SSL_VERIFYPEER, 1L) && set_long(h, CURLOPT_SSL_VERIFYHOST, 2L) &&
             c.easy_setopt(h, CURLOPT_WRITEFUNCTION, (write_fn)on_data) == CURLE_OK &&
             set_ptr(h, CURLOPT_WRITEDATA, a) && set_long(h, CURLOPT_NOPROGRESS, 0L) &&
             c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, (xferinfo_fn)on_progress) == CURLE_OK &&
             set_ptr(h, CURLOPT_XFERINFODATA, r) &&
             c.easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, (open_socket_fn)on_open_socket) == CURLE_OK &&
             set_ptr(h, CURLOPT_OPENSOCKETDATA, r) &&
             c.easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, (close_socket_fn)on_close_socket) == CURLE_OK &&
             set_ptr(h, CURLOPT_CLOSESOCKETDATA, r);
    if (ok && r->body) {
        /* "Content-Type: " takes 14 bytes, the longest accepted type 255 and the NUL 1: 270 of the
           271 here, so the line is never cut. */
        char line[CONTENT_TYPE_MAX + 16];
        const char* type = r->content_type ? r->content_type : "application/x-www-form-urlencoded";
        ok = content_type_ok(type) && r->body_len <= LONG_MAX;
        if (ok) {
            snprintf(line, sizeof line, "Content-Type: %s", type);
            headers = c.slist_append(NULL, line);
            /* POSTFIELDS makes the request a POST, even with an empty body. libcurl keeps the
               pointer without copying, so r->body must outlive the transfer. */
            ok = headers && set_ptr(h, CURLOPT_HTTPHEADER, headers) &&
                 set_long(h, CURLOPT_POSTFIELDSIZE, (long)r->body_len) && set_ptr(h, CURLOPT_POSTFIELDS, r->body);
        }
    }
    long code = 0;
    ok = ok && c.easy_perform(h) == CURLE_OK && c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK;
    /* The handle goes first: it still refers to the header list, and cleanup can close a kept
       connection through on_close_socket, which needs r alive. */
    c.easy_cleanup(h);
    if (headers) c.slist_free_all(headers);
    if (!ok || a->overflow || code < 1 || code > INT_MAX) return -1;
    return (int)code;
}

static void finish(request* r, int status, const char* body, size_t length) {
    r->done(r->done_data, status, body, length);
    request_free(r);
}

static void* worker(void* unused) {
    (void)unused;
    for (;;) {
        pthread_mutex_lock(&W.lock);
        request* r = W.head;
        if (!r) {
            /* The empty list is seen and the count lowered under one lock. A request queued later
               therefore finds either a worker that will look at the list again or a count that
               lets it start a new one. */
            W.workers--;
            pthread_cond_broadcast(&W.changed);
            pthread_mutex_unlock(&W.lock);
            return NULL;
        }
        W.head = r->next;
        if (!W.head) W.tail = NULL;
        W.waiting--;
        r->next = NULL;
        /* At most MAX_WORKERS threads exist and each holds one slot at most, so a free one is
           found. It is filled before the lock is released, so stop sees the request in the list or
           here, never in between. */
        int slot = 0;
        while (slot < MAX_WORKERS && W.active[slot]) slot++;
        if (slot < MAX_WORKERS) W.active[slot] = r;
        pthread_mutex_unlock(&W.lock);

        answer a = {0};
        /* done runs without the lock and may start another request. The bytes are wiped right
           after it returns, so it must copy what it wants to keep; a reply without data gives NULL
           and length 0. */
        int status = qs__ra_http_builtin_usable() ? perform(r, &a) : -1;
        if (status > 0)
            r->done(r->done_data, status, a.bytes, a.length);
        else
            r->done(r->done_data, -1, NULL, 0);
        wipe_free(a.bytes, a.capacity);
        /* Counted busy until done has run, so a caller that waits for idle
         * finds the answer already handed over. */
        pthread_mutex_lock(&W.lock);
        if (slot < MAX_WORKERS) W.active[slot] = NULL;
        pthread_mutex_unlock(&W.lock);
        request_free(r);
    }
}

static void w_init(void) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    /* The deadline in stop is taken from the same clock, so setting the system time neither
       stretches nor cuts the wait. */
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&W.changed, &attr);
    pthread_condattr_destroy(&attr);
}

/* Workers take no signals: the game's handlers stay on its own threads. */
static int start_worker(void) {
    sigset_t all, old;
    sigfillset(&all);
    /* A new thread inherits the signal mask of its creator, so everything is blocked around
       pthread_create and the caller's mask is put back afterwards, whether or not the thread
       started. */
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_t thread;
    int ok = pthread_attr_init(&attr) == 0;
    if (ok) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        ok = pthread_create(&thread, &attr, worker, NULL) == 0;
        pthread_attr_destroy(&attr);
    }
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    return ok;
}

/* NULL in gives NULL out and leaves length untouched. length is set even when the allocation
   fails, so the caller must test the pointer. */
static char* copy_text(const char* s, size_t* length) {
    if (!s) return NULL;
    size_t n = strlen(s);
    char* out = malloc(n + 1);
    if (out) memcpy(out, s, n + 1);
    if (length) *length = n;
    return out;
}

void qs__ra_http_builtin(const char* url, const char* body, const char* content_type, const char* user_agent,
                         qs_ra_http_done_fn done, void* done_data) {
    if (!done) return;
    request* r = calloc(1, sizeof *r);
    if (!r) {
        done(done_data, -1, NULL, 0);
        return;
    }
    /* calloc leaves 0, which is a valid descriptor, so the free slots have to be marked with -1. */
    for (int i = 0; i < SOCKS_PER_REQUEST; i++) r->socks[i] = -1;
    r->done = done;
    r->done_data = done_data;
    r->url = copy_text(url, NULL);
    r->body = copy_text(body, &r->body_len);
    r->content_type = copy_text(content_type, NULL);
    r->user_agent = copy_text(user_agent, NULL);
    if (!r->url || (body && !r->body) || !r->user_agent) {
        finish(r, -1, NULL, 0);
        return;
    }
    pthread_once(&w_once, w_init);
    pthread_mutex_lock(&W.lock);
    /* Read under the lock that queues the request: a stop either came before, and the request
       belongs to the new epoch, or comes later and finds it in the list. */
    r->epoch = atomic_load(&w_epoch);
    if (W.tail)
        W.tail->next = r;
    else
        W.head = r;
    W.tail = r;
    W.waiting++;
    int orphan = 0;
    if (W.workers < MAX_WORKERS) {
        /* Called with the lock held. The new thread blocks on that lock until workers has been
           raised, so it cannot lower the count first. If the start fails while other workers
           exist, one of them takes the request. */
        if (start_worker()) {
            W.workers++;
        } else if (W.workers == 0) {
            /* Nobody would ever take it: take it back. It is the tail. */
            request** p = &W.head;
            while (*p != r) p = &(*p)->next;
            *p = NULL;
            /* The links run one way, so the new last entry is found by walking from the head; an
               empty list leaves tail NULL. */
            W.tail = NULL;
            for (request* q = W.head; q; q = q->next) W.tail = q;
            W.waiting--;
            orphan = 1;
        }
    }
    pthread_mutex_unlock(&W.lock);
    if (orphan) finish(r, -1, NULL, 0);
}

void qs__ra_http_stop(unsigned wait_ms) {
    pthread_once(&w_once, w_init);
    pthread_mutex_lock(&W.lock);
    /* Bumped under the lock together with emptying the list, so everything queued earlier is
       either dropped here or running with an old epoch. */
    atomic_fetch_add(&w_epoch, 1u);
    request* dropped = W.head;
    W.head = W.tail = NULL;
    W.waiting = 0;
    for (int i = 0; i < MAX_WORKERS; i++) {
        request* r = W.active[i];
        if (!r) continue;
        /* shutdown wakes a transfer blocked on the socket but keeps the descriptor open; libcurl
           still owns it and closes it through on_close_socket. */
        for (int s = 0; s < SOCKS_PER_REQUEST; s++)
            if (r->socks[s] >= 0) shutdown(r->socks[s], SHUT_RDWR);
    }
    pthread_mutex_unlock(&W.lock);
    /* The dropped requests end on the calling thread, after the lock is released, so their done
       may call back into the transport. The wait's deadline is computed only after them. */
    while (dropped) {
        request* r = dropped;
        dropped = r->next;
        finish(r, -1, NULL, 0);
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += wait_ms / 1000u;
    deadline.tv_nsec += (long)(wait_ms % 1000u) * 1000000L;
    /* tv_nsec must stay below one second. With wait_ms 2500 and a clock at 700000000 ns, the sum
       is 1200000000, which becomes one more second and 200000000 ns. */
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&W.lock);
    /* The loop tests the count again after each wake, since one leaving worker or a spurious wake
       does not mean all have gone. After a time-out the remaining workers finish by themselves. */
    while (W.workers > 0)
        if (pthread_cond_timedwait(&W.changed, &W.lock, &deadline) == ETIMEDOUT) break;
    pthread_mutex_unlock(&W.lock);
}

int qs__ra_http_busy(void) {
    pthread_mutex_lock(&W.lock);
    /* A request whose done is still running counts as busy, because its slot is cleared only after
       the callback returns. */
    int busy = W.waiting;
    for (int i = 0; i < MAX_WORKERS; i++) busy += W.active[i] != NULL;
    pthread_mutex_unlock(&W.lock);
    return busy;
}
