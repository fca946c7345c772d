#define _GNU_SOURCE
#include "files/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

static ssize_t read_some(int fd, void* buffer, size_t n) {
    for (;;) {
        ssize_t r = read(fd, buffer, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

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
    char* data = malloc(room + 1);
    size_t have = 0;
    status = data ? KV_READ_OK : KV_READ_FAILED;
    if (!data) *error = ENOMEM;
    while (status == KV_READ_OK) {
        if (have == room) {
            size_t grown = room > cap / 2 ? cap + 1 : room * 2;
            char* more = grown > room ? realloc(data, grown + 1) : NULL;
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
            if (have > cap) status = KV_READ_TOO_LARGE;
        }
    }
    close(fd);
    if (status != KV_READ_OK) {
        if (data) explicit_bzero(data, have); /* it may be a secret */
        free(data);
        return status;
    }
    data[have] = '\0';
    *bytes = data;
    *size = have;
    return KV_READ_OK;
}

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

static ssize_t sys_write(int fd, const void* data, size_t size) { return write(fd, data, size); }
static int sys_fsync(int fd) { return fsync(fd); }
static int sys_close(int fd) { return close(fd); }
static int sys_rename(const char* from, const char* to) { return rename(from, to); }

const kv_file_ops* kv_system_file_ops(void) {
    static const kv_file_ops ops = {sys_write, sys_fsync, sys_close, sys_rename};
    return &ops;
}

kv_write_step kv_write_atomic(const char* path, const void* data, size_t size, mode_t mode, int sync,
                              const kv_file_ops* ops, int* error) {
    int local_error = 0;
    if (!error) error = &local_error;
    *error = 0;
    if (!ops) ops = kv_system_file_ops();
    size_t length = strlen(path);
    char* tmp = malloc(length + 5);
    if (!tmp) {
        *error = ENOMEM;
        return KV_WRITE_CREATE;
    }
    memcpy(tmp, path, length);
    memcpy(tmp + length, ".tmp", 5);
    /* A leftover from a crash, or a link planted under the name, goes first. */
    if (unlink(tmp) != 0 && errno != ENOENT) {
        *error = errno;
        free(tmp);
        return KV_WRITE_REMOVE_OLD;
    }
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = errno;
        free(tmp);
        return KV_WRITE_CREATE;
    }
    kv_write_step step = KV_WRITE_OK;
    const char* bytes = data;
    for (size_t done = 0; done < size;) {
        ssize_t w = ops->write(fd, bytes + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            step = KV_WRITE_WRITE;
            *error = w < 0 ? errno : EIO;
            break;
        }
        done += (size_t)w;
    }
    if (step == KV_WRITE_OK && sync && ops->fsync(fd) != 0) {
        step = KV_WRITE_SYNC;
        *error = errno;
    }
    if (ops->close(fd) != 0 && step == KV_WRITE_OK) {
        step = KV_WRITE_CLOSE;
        *error = errno;
    }
    if (step == KV_WRITE_OK && ops->rename(tmp, path) != 0) {
        step = KV_WRITE_REPLACE;
        *error = errno;
    }
    if (step != KV_WRITE_OK) {
        /* A partly written ".tmp" must never replace the good file. */
        int kept = *error;
        unlink(tmp);
        *error = kept;
    }
    free(tmp);
    return step;
}

const char* kv_write_reason(kv_write_step step, int error, char* text, size_t size) {
    const char* what = "written";
    switch (step) {
    case KV_WRITE_OK: snprintf(text, size, "%s", what); return text;
    case KV_WRITE_REMOVE_OLD: what = "can't remove the old temporary file"; break;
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
    if (close(dir) != 0) {
        *error = errno;
        return KV_SYNC_SYNC;
    }
    return KV_SYNC_OK;
}
