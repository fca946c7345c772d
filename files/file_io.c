/*
 * Bounded reads, atomic replacement, folder syncs and lock files built on plain system calls, with
 * results returned as an enum plus an errno value. Opens for reading go through open_regular,
 * which checks the file type on the open descriptor; the functions that fetch bytes then loop over
 * read_some. kv_write_atomic clears stale temporaries, creates its own, then writes, syncs, closes
 * and renames in that order, and the first step to fail decides the result. The only changing
 * state kept between calls is the counter in create_temporary, so no call depends on an earlier
 * one.
 */
#define _GNU_SOURCE
#include "files/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The type is checked with fstat on the descriptor, not with stat on the path, so the file checked
   is the file read even if the name is replaced in between. Links are followed here. O_NOCTTY
   keeps a terminal under the name from becoming the controlling one. A file of the wrong type
   leaves error as it was, so callers zero it first. */
static int open_regular(const char* path, kv_read_status* status, int* error) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        *status = errno == ENOENT || errno == ENOTDIR ? KV_READ_MISSING : KV_READ_FAILED;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = errno;
        *status = KV_READ_FAILED;
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *status = KV_READ_NOT_REGULAR;
        close(fd);
        return -1;
    }
    *status = KV_READ_OK;
    return fd;
}

/* Restarts a read that a signal interrupted. The result may still be short, and 0 means end of
   file, so callers loop until they have enough. */
static ssize_t read_some(int fd, void* buffer, size_t n) {
    for (;;) {
        ssize_t r = read(fd, buffer, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

/* The outputs are cleared first, so a caller that fails at any point sees a null buffer and size
   0. Memory passes to the caller only with KV_READ_OK. */
kv_read_status kv_read_regular(const char* path, size_t cap, char** bytes, size_t* size, int* error) {
    int local_error = 0;
    if (!error) error = &local_error;
    *error = 0;
    *bytes = NULL;
    *size = 0;
    kv_read_status status;
    int fd = open_regular(path, &status, error);
    if (fd < 0) return status;
    struct stat st;
    size_t room = fstat(fd, &st) == 0 && st.st_size > 0 ? (size_t)st.st_size : 0;
    if (room > cap) {
        close(fd);
        return KV_READ_TOO_LARGE;
    }
    /* One byte past the cap tells a file that grew too large. */
    room = room < cap ? room + 1 : cap + 1;
    /* room is at least 1 here, and the extra byte is for the final NUL. With cap 1000 and a file
       of 100 bytes, room is 101: the first read can bring 100, and the spare byte lets the next
       read report the end without growing the buffer. */
    char* data = malloc(room + 1);
    size_t have = 0;
    status = data ? KV_READ_OK : KV_READ_FAILED;
    if (!data) *error = ENOMEM;
    while (status == KV_READ_OK) {
        if (have == room) {
            /* Doubles until that could pass the cap, then jumps to cap + 1. With cap 1000, room
               goes 101, 202, 404, 808, 1001. Doubling happens only up to cap / 2, so it can't
               overflow, and the test for grown > room keeps a wrapped cap + 1 away from realloc. */
            size_t grown = room > cap / 2 ? cap + 1 : room * 2;
            char* more = grown > room ? realloc(data, grown + 1) : NULL;
            /* A failed realloc leaves the old block valid, so data still points at it and the
               cleanup below wipes and frees it. */
            if (!more) {
                status = have > cap ? KV_READ_TOO_LARGE : KV_READ_FAILED;
                if (status == KV_READ_FAILED) *error = ENOMEM;
                break;
            }
            data = more;
            room = grown;
        }
        ssize_t r = read_some(fd, data + have, room - have);
        if (r < 0) {
            *error = errno;
            status = KV_READ_FAILED;
        } else if (r == 0) {
            break;
        } else {
            have += (size_t)r;
            /* Reaching cap + 1 bytes proves the file is over the cap, whatever size fstat gave;
               exactly cap bytes still pass. */
            if (have > cap) status = KV_READ_TOO_LARGE;
        }
    }
    close(fd);
    if (status != KV_READ_OK) {
        /* explicit_bzero is used because a plain memset just before free may be optimized away. */
        if (data) explicit_bzero(data, have); /* it may be a secret */
        free(data);
        return status;
    }
    data[have] = '\0';
    *bytes = data;
    *size = have;
    return KV_READ_OK;
}

/* O_NONBLOCK is needed only to get through the open. Once the file is known to be regular the flag
   is taken off, so the caller gets an ordinary blocking descriptor, which it must close. */
int kv_open_regular(const char* path, kv_read_status* status, int* error) {
    kv_read_status local_status;
    int local_error = 0;
    if (!status) status = &local_status;
    if (!error) error = &local_error;
    *error = 0;
    int fd = open_regular(path, status, error);
    if (fd < 0) return -1;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

/* Loops because one read may return less than asked. If a later read fails, got still counts the
   bytes already placed in buffer, so the status has to be checked as well as the count. */
kv_read_status kv_read_prefix(const char* path, void* buffer, size_t n, size_t* got, int* error) {
    int local_error = 0;
    if (!error) error = &local_error;
    *error = 0;
    *got = 0;
    kv_read_status status;
    int fd = open_regular(path, &status, error);
    if (fd < 0) return status;
    while (*got < n) {
        ssize_t r = read_some(fd, (char*)buffer + *got, n - *got);
        if (r < 0) {
            *error = errno;
            status = KV_READ_FAILED;
            break;
        }
        if (r == 0) break;
        *got += (size_t)r;
    }
    close(fd);
    return status;
}

const char* kv_read_reason(kv_read_status status, int error, size_t cap, char* text, size_t size) {
    switch (status) {
    case KV_READ_OK: snprintf(text, size, "read"); break;
    case KV_READ_MISSING: snprintf(text, size, "no such file"); break;
    case KV_READ_NOT_REGULAR: snprintf(text, size, "not a regular file"); break;
    case KV_READ_TOO_LARGE:
        /* The largest unit that divides the cap exactly is used, so the number shown is never
           rounded: 1048576 gives "1 MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 bytes". */
        if (cap >= ((size_t)1 << 20) && cap % ((size_t)1 << 20) == 0)
            snprintf(text, size, "larger than %zu MiB", cap >> 20);
        else if (cap >= 1024 && cap % 1024 == 0)
            snprintf(text, size, "larger than %zu KiB", cap >> 10);
        else
            snprintf(text, size, "larger than %zu bytes", cap);
        break;
    case KV_READ_FAILED: snprintf(text, size, "can't read the file: %s", strerror(error)); break;
    }
    return text;
}

/* These wrappers give the system calls the exact signatures of the kv_file_ops members. */
static ssize_t sys_write(int fd, const void* data, size_t size) { return write(fd, data, size); }
static int sys_fsync(int fd) { return fsync(fd); }
static int sys_close(int fd) { return close(fd); }
static int sys_rename(const char* from, const char* to) { return rename(from, to); }

const kv_file_ops* kv_system_file_ops(void) {
    /* The initializers follow the member order of kv_file_ops. The table is static, so the pointer
       stays valid for the whole run. */
    static const kv_file_ops ops = {sys_write, sys_fsync, sys_close, sys_rename};
    return &ops;
}

/* The folder part of path (with its last "/") and the name after it. */
static size_t name_offset(const char* path) {
    const char* slash = strrchr(path, '/');
    /* For "a/b.txt" this is 2, and for "b.txt" it is 0, which callers take to mean the current
       folder. */
    return slash ? (size_t)(slash - path) + 1 : 0;
}

/* Works from the name and age alone, apart from asking the system about the pid. For target
   "a.cfg" and name "a.cfg.tmp-123-4", rest is "-123-4", pid is 123 and end points at "-4". A name
   that doesn't match the pattern completely gives 0 and so is kept. */
int kv_stale_temporary(const char* target_name, const char* name, double age) {
    size_t n = strlen(target_name);
    if (strncmp(name, target_name, n) != 0 || strncmp(name + n, ".tmp", 4) != 0) return 0;
    const char* rest = name + n + 4;
    /* Only older versions of the program write the fixed name: none of this
     * one's writers can be working on it. */
    if (*rest == '\0') return 1;
    /* A live writer finishes in seconds; an hour's silence is a lost one. */
    int old = age > 3600.0;
    /* strtoll would accept spaces, a sign or leading zeros; create_temporary writes none of these,
       so the first character must be 1 to 9. */
    if (*rest != '-' || rest[1] < '1' || rest[1] > '9') return 0;
    char* end = NULL;
    errno = 0;
    long long pid = strtoll(rest + 1, &end, 10);
    /* Refuses a number that overflowed, one that doesn't fit pid_t, and a name without a counter
       after the second dash. The cast matters because a narrowed pid would ask kill about some
       other process. */
    if (errno != 0 || *end != '-' || end[1] == '\0' || pid <= 0 || pid != (pid_t)pid) return 0;
    for (const char* c = end + 1; *c; ++c)
        if (*c < '0' || *c > '9') return 0;
    /* Age comes before the pid checks because a pid can be reused: a lost writer's number may now
       belong to a live process, even this one. */
    if (old) return 1;
    if ((pid_t)pid == getpid()) return 0; /* another thread's, being written */
    /* Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves that
       it is gone; EPERM means it runs under another user, so its file stays. */
    return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

/* Removes what kv_stale_temporary calls stale beside path; best effort: a
 * temporary that will not go costs this write nothing. */
static void remove_stale_temporaries(const char* path) {
    size_t at = name_offset(path);
    const char* target_name = path + at;
    /* Both branches give heap memory, so one free serves either. */
    char* folder = at ? strndup(path, at) : strdup(".");
    if (!folder) return;
    DIR* dir = opendir(folder);
    if (!dir) {
        free(folder);
        return;
    }
    /* File times are wall-clock times, so the age needs CLOCK_REALTIME and not a monotonic clock. */
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    size_t n = strlen(target_name);
    for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
        /* A cheap filter that spares unrelated entries the fstatat call; kv_stale_temporary
           repeats the test in full. */
        if (strncmp(entry->d_name, target_name, n) != 0 || strncmp(entry->d_name + n, ".tmp", 4) != 0) continue;
        struct stat st;
        /* A link is judged by its own type and time, and unlinkat below removes the link, not what
           it points to. Going through dirfd keeps both calls in the folder that was listed. */
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        double age = difftime(now.tv_sec, st.st_mtim.tv_sec);
        if (S_ISDIR(st.st_mode) || !kv_stale_temporary(target_name, entry->d_name, age)) continue;
        unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
    free(folder);
}

/* Syncs the folder that holds path; the outcome changes nothing (see kv_write_atomic). */
static void sync_parent(char* path, const kv_file_ops* ops) {
    /* Cuts the string in place just after the last slash, "/d/f" becoming "/d/", and puts the
       character back straight after the open. The path must therefore be writable, which is why
       kv_write_atomic passes its temporary's name, in the same folder as the target. */
    size_t at = name_offset(path);
    char kept = path[at];
    path[at] = '\0';
    int dir = open(at ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    path[at] = kept;
    if (dir < 0) return;
    (void)ops->fsync(dir);
    close(dir);
}

/* Creates path + ".tmp-<pid>-<n>" exclusively, n counting this process's
 * writes, so no two writers ever share one. */
static int create_temporary(const char* path, mode_t mode, char** name, int* error) {
    /* Threads share the counter. Relaxed order is enough, since only the distinct values matter
       and no other data is published through it. */
    static unsigned long counter;
    /* The suffix needs at most 47 bytes with 64-bit longs: 5 for ".tmp-", 20 for the pid, 1 for
       the dash, 20 for the counter and 1 for the NUL. */
    size_t length = strlen(path) + 64;
    char* tmp = malloc(length);
    if (!tmp) {
        *error = ENOMEM;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long n = __atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED);
        snprintf(tmp, length, "%s.tmp-%ld-%lu", path, (long)getpid(), n);
        /* O_EXCL makes the open fail if anything has the name, a link included. The umask still
           applies to mode. On success the caller owns both the descriptor and the name. */
        int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            *name = tmp;
            return fd;
        }
        *error = errno;
        if (errno != EEXIST) break; /* else a dead run's with this pid: the next number */
    }
    free(tmp);
    return -1;
}

kv_write_step kv_write_atomic(const char* path, const void* data, size_t size, mode_t mode, int flags,
                              const kv_file_ops* ops, int* error) {
    int local_error = 0;
    if (!error) error = &local_error;
    *error = 0;
    if (!ops) ops = kv_system_file_ops();
    /* Runs before this call's own temporary exists, so the sweep never meets it. */
    if (!(flags & KV_WRITE_FLAG_KEEP_STALE)) remove_stale_temporaries(path);
    char* tmp = NULL;
    int fd = create_temporary(path, mode, &tmp, error);
    if (fd < 0) return KV_WRITE_CREATE;
    kv_write_step step = KV_WRITE_OK;
    const char* bytes = data;
    /* A write may take only part of the data, so done moves on by what was accepted. With size 0
       the loop is skipped and an empty file is published. */
    for (size_t done = 0; done < size;) {
        ssize_t w = ops->write(fd, bytes + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        /* A write that takes nothing sets no errno, and repeating it could loop forever, so it is
           reported as EIO. */
        if (w <= 0) {
            step = KV_WRITE_WRITE;
            *error = w < 0 ? errno : EIO;
            break;
        }
        done += (size_t)w;
    }
    /* The sync must come before the rename; otherwise a crash could leave the new name on a file
       whose bytes never reached the disk. */
    if (step == KV_WRITE_OK && (flags & KV_WRITE_FLAG_SYNC) && ops->fsync(fd) != 0) {
        step = KV_WRITE_SYNC;
        *error = errno;
    }
    /* The close runs even after a failed step, so the descriptor doesn't leak, but its error
       counts only if nothing failed earlier. */
    if (ops->close(fd) != 0 && step == KV_WRITE_OK) {
        step = KV_WRITE_CLOSE;
        *error = errno;
    }
    /* The one step that publishes: the name holds the old file or the whole new one. */
    if (step == KV_WRITE_OK && ops->rename(tmp, path) != 0) {
        step = KV_WRITE_REPLACE;
        *error = errno;
    }
    if (step != KV_WRITE_OK) {
        /* A partly written temporary must never replace the good file. */
        int kept = *error;
        /* unlink may change errno, and a caller may have passed the address of errno itself, hence
           the saved copy. */
        unlink(tmp);
        *error = kept;
    } else if (flags & KV_WRITE_FLAG_SYNC) {
        /* After the rename nothing has the temporary's name any more, but its folder part is still
           that of path. */
        sync_parent(tmp, ops);
    }
    free(tmp);
    return step;
}

const char* kv_write_reason(kv_write_step step, int error, char* text, size_t size) {
    const char* what = "written";
    switch (step) {
    /* Success returns early because there is no errno text to add. */
    case KV_WRITE_OK: snprintf(text, size, "%s", what); return text;
    case KV_WRITE_CREATE: what = "can't create the file"; break;
    case KV_WRITE_WRITE: what = "can't write the file"; break;
    case KV_WRITE_SYNC: what = "can't sync the file"; break;
    case KV_WRITE_CLOSE: what = "can't close the file"; break;
    case KV_WRITE_REPLACE: what = "can't replace the file"; break;
    }
    snprintf(text, size, "%s: %s", what, strerror(error));
    return text;
}

kv_sync_status kv_sync_folder(const char* folder, int* error) {
    int local_error = 0;
    if (!error) error = &local_error;
    *error = 0;
    /* A null or empty folder means the current one, which suits the folder part of a bare file
       name. */
    int dir = open(folder && folder[0] ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *error = errno;
        return KV_SYNC_OPEN;
    }
    if (fsync(dir) != 0) {
        *error = errno;
        close(dir);
        return KV_SYNC_SYNC;
    }
    /* An error may surface only at close, so it counts as a failed sync. */
    if (close(dir) != 0) {
        *error = errno;
        return KV_SYNC_SYNC;
    }
    return KV_SYNC_OK;
}

/* Unlike kv_write_atomic, this opens the named file itself, so its old contents are gone once the
   call succeeds. The status starts as KV_READ_FAILED, and the branches below change it only for a
   wrong type or for success. */
int kv_open_write_regular(const char* path, mode_t mode, kv_read_status* status, int* error) {
    kv_read_status local_status;
    int local_error = 0;
    if (!status) status = &local_status;
    if (!error) error = &local_error;
    *error = 0;
    *status = KV_READ_FAILED;
    /* No O_TRUNC here: a FIFO or device is refused before anything is done to it. */
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = errno;
        /* A FIFO that no one reads refuses a non-blocking open. */
        if (errno == ENXIO || errno == EISDIR) *status = KV_READ_NOT_REGULAR;
        return -1;
    }
    struct stat st;
    /* The chain below runs strictly left to right: the type is known before ftruncate touches the
       file, and blocking mode is restored last. Whichever call fails leaves its errno for error. */
    int flags = -1;
    if (fstat(fd, &st) != 0) {
        *error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        *status = KV_READ_NOT_REGULAR;
    } else if (ftruncate(fd, 0) != 0 || (flags = fcntl(fd, F_GETFL)) < 0 ||
               fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *error = errno;
    } else {
        *status = KV_READ_OK;
        return fd;
    }
    close(fd);
    return -1;
}

/* open is variadic, so it needs this wrapper to match kv_open_fn. */
static int system_open(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

kv_lock_status kv_lock_file(const char* path, int* fd, int* error) {
    return kv_lock_file_with(path, system_open, fd, error);
}

kv_lock_status kv_lock_file_with(const char* path, kv_open_fn open_fn, int* fd, int* error) {
    int local_error = 0;
    if (!error) error = &local_error;
    *error = 0;
    *fd = -1;
    /* The access mode is left out so that both opens below can share these flags. */
    const int flags = O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int f = open_fn(path, O_RDWR | flags, 0644);
    /* A lock file another user made (a run under sudo) or a read-only mount
     * still locks: flock does not care how the file was opened. */
    if (f < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        const int refused = errno;
        /* The second try drops O_CREAT, since it can only help with a file that already exists. If
           it fails too, the first error is put back: for a missing file on a read-only mount the
           caller sees EROFS, not the later ENOENT. */
        f = open_fn(path, O_RDONLY | (flags & ~O_CREAT), 0);
        if (f < 0) errno = refused;
    }
    if (f < 0) {
        *error = errno;
        return errno == ENXIO || errno == EISDIR ? KV_LOCK_NOT_REGULAR : KV_LOCK_FAILED;
    }
    struct stat st;
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        kv_lock_status status = KV_LOCK_NOT_REGULAR;
        if (fstat(f, &st) != 0) {
            *error = errno;
            status = KV_LOCK_FAILED;
        }
        close(f);
        return status;
    }
    /* flock's lock belongs to this open file: the system drops it when the
     * process ends, however it ends. */
    while (flock(f, LOCK_EX | LOCK_NB) != 0) {
        /* A signal can interrupt even a non-waiting call, so it is tried again; any other error
           ends the attempt and closes the descriptor. */
        if (errno == EINTR) continue;
        kv_lock_status status = errno == EWOULDBLOCK ? KV_LOCK_BUSY : KV_LOCK_FAILED;
        *error = errno;
        close(f);
        return status;
    }
    *fd = f;
    return KV_LOCK_TAKEN;
}
