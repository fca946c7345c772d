/* Reading and writing the program's own files, in C so that every component,
 * the achievements library included, shares one copy.
 *
 * Reads take regular files only, opened without blocking (a FIFO under the
 * name would otherwise wait for a writer) and held to a size cap (a link to
 * /dev/zero would otherwise never end). Writes go to a temporary of their own
 * beside the name, created afresh and never through a link, and are renamed
 * over the name. */
#ifndef KORVANE_FILES_FILE_IO_H
#define KORVANE_FILES_FILE_IO_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum kv_read_status {
    KV_READ_OK = 0,
    KV_READ_MISSING,     /* nothing under the name */
    KV_READ_NOT_REGULAR, /* a folder, FIFO, device or socket: never read */
    KV_READ_TOO_LARGE,   /* more bytes than the cap */
    KV_READ_FAILED       /* it could not be opened or read; the error says why */
} kv_read_status;

/* The whole file into a malloc'd buffer with a NUL after the last byte (the
 * caller frees it). The size on open is only a hint: a file that grows
 * meanwhile is still held to the cap. error gets errno for KV_READ_FAILED. */
kv_read_status kv_read_regular(const char* path, size_t cap, char** bytes, size_t* size, int* error);

/* The first n bytes (or fewer, see got) of a regular file; a longer file is fine. */
kv_read_status kv_read_prefix(const char* path, void* buffer, size_t n, size_t* got, int* error);

/* A descriptor of a regular file for blocking reads, or -1 with the status
 * saying why not (never KV_READ_TOO_LARGE). */
int kv_open_regular(const char* path, kv_read_status* status, int* error);

/* A short English reason for a failed read, e.g. "not a regular file". */
const char* kv_read_reason(kv_read_status status, int error, size_t cap, char* text, size_t size);

/* The system calls a write makes, replaceable so tests can fail each one. */
typedef struct kv_file_ops {
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
} kv_file_ops;
const kv_file_ops* kv_system_file_ops(void);

typedef enum kv_write_step {
    KV_WRITE_OK = 0,
    KV_WRITE_CREATE,
    KV_WRITE_WRITE,
    KV_WRITE_SYNC,
    KV_WRITE_CLOSE,
    KV_WRITE_REPLACE
} kv_write_step;

/* Flags of kv_write_atomic. */
enum {
    KV_WRITE_FLAG_SYNC = 1,     /* the file's bytes on the disk before the rename, the folder's after it */
    KV_WRITE_FLAG_KEEP_STALE = 2 /* leave other runs' temporaries alone (a folder of many files) */
};

/* The write of every file the program keeps. Writes a temporary that belongs
 * to this call alone, path + ".tmp-<pid>-<n>" (created exclusively, with the
 * mode), syncs it with KV_WRITE_FLAG_SYNC, closes it and renames it over
 * path: any number of writers, in threads or processes, each publish a whole
 * file. On any failure before the rename the temporary is removed, path is
 * untouched and the failing step is returned with errno in error. With
 * KV_WRITE_FLAG_SYNC the folder is synced after the rename so that the
 * rename lasts; a folder that refuses (some file systems do) still counts as
 * written: the whole new file is published by then, and the old one is gone,
 * so a failure would only send the caller to retry a write that was done.
 * Unless KV_WRITE_FLAG_KEEP_STALE, the stale temporaries of path (see
 * kv_stale_temporary) are removed first. ops may be null for the system's;
 * its fsync serves the file and the folder. */
kv_write_step kv_write_atomic(const char* path, const void* data, size_t size, mode_t mode, int flags,
                              const kv_file_ops* ops, int* error);

/* Whether name (an entry of the folder that holds target) is a temporary of
 * target's that no writer will finish: "<target>.tmp" (the fixed name older
 * versions used; a link planted there goes too), or "<target>.tmp-<pid>-<n>"
 * whose writer is gone from this system or that was left untouched for an
 * hour. age is the seconds since it last changed. */
int kv_stale_temporary(const char* target_name, const char* name, double age);

/* "can't create the file: <reason>" and the like. */
const char* kv_write_reason(kv_write_step step, int error, char* text, size_t size);

typedef enum kv_sync_status { KV_SYNC_OK = 0, KV_SYNC_OPEN, KV_SYNC_SYNC } kv_sync_status;

/* Makes a rename inside the folder lasting. */
kv_sync_status kv_sync_folder(const char* folder, int* error);

/* A regular file opened for writing from its start (created with the mode,
 * or truncated), or -1 with the status saying why: KV_READ_NOT_REGULAR for a
 * FIFO, device or folder, KV_READ_FAILED with errno in error otherwise (a
 * link under the name among them: it is never followed). Never waits. */
int kv_open_write_regular(const char* path, mode_t mode, kv_read_status* status, int* error);

typedef enum kv_lock_status {
    KV_LOCK_TAKEN = 0, /* fd holds the lock until it is closed or the process ends */
    KV_LOCK_BUSY,      /* another open of the file holds it */
    KV_LOCK_NOT_REGULAR, /* a folder, FIFO or device under the name */
    KV_LOCK_FAILED     /* the lock file could not be opened or locked; error says why */
} kv_lock_status;

/* An exclusive advisory lock on the regular file path (created when
 * missing), taken without waiting. The descriptor is not inherited by
 * programs this process starts. */
kv_lock_status kv_lock_file(const char* path, int* fd, int* error);

/* kv_lock_file with the open(2) it makes replaceable, so tests can refuse one
 * kind of open. A file that refuses to open for writing is locked through a
 * read-only open. */
typedef int (*kv_open_fn)(const char* path, int flags, mode_t mode);
kv_lock_status kv_lock_file_with(const char* path, kv_open_fn open_fn, int* fd, int* error);

#ifdef __cplusplus
}
#endif

#endif
