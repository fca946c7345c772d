// The C++ face of the shared file helpers (files/file_io.h): bounded reads of
// regular files, atomic writes and the folder sync.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_io.h"

namespace korvane {

enum class FileRead {
    Ok = KV_READ_OK,
    Missing = KV_READ_MISSING,
    NotRegular = KV_READ_NOT_REGULAR,
    TooLarge = KV_READ_TOO_LARGE,
    Failed = KV_READ_FAILED,
};

struct ReadOutcome {
    FileRead status = FileRead::Missing;
    int error = 0;  // errno for Failed
    uint64_t cap = 0;
    bool ok() const { return status == FileRead::Ok; }
    // "not a regular file", "larger than 1 MiB", "can't read the file: ...".
    std::string reason() const;
};

// The whole regular file, at most cap bytes; out is empty unless the read is Ok.
ReadOutcome read_regular_file(const std::filesystem::path& file, uint64_t cap, std::string& out);
ReadOutcome read_regular_file(const std::filesystem::path& file, uint64_t cap, std::vector<uint8_t>& out);
// The first n bytes of a regular file (a longer one is fine); got says how many came.
ReadOutcome read_regular_prefix(const std::filesystem::path& file, uint8_t* buffer, size_t n, size_t* got);

// A descriptor of a regular file for blocking reads, or -1: a FIFO or device
// under the name is never opened.
int open_regular_file(const std::filesystem::path& file);

// Reads a data file the program can do without: a missing file is quiet; a
// FIFO, a device, a file over the cap or a failed read gets one log line
// naming the file and the reason, and the result is as if it were absent.
struct ReadLog {
    void (*fn)(void* context, const std::string& line) = nullptr;
    void* context = nullptr;
};
// outcome, when given, gets the read's status.
bool read_data_file(const std::filesystem::path& file, uint64_t cap, std::string& out, const ReadLog& log,
                    ReadOutcome* outcome = nullptr);

// A struct of its own so that headers can name it ahead.
struct FileOps : kv_file_ops {};
const FileOps& system_file_ops();

struct WriteOutcome {
    kv_write_step step = KV_WRITE_OK;
    int error = 0;
    bool ok() const { return step == KV_WRITE_OK; }
    std::string reason() const;  // "can't create the file: Permission denied"
};

struct WriteOptions {
    bool sync = true;     // the file's bytes on the disk before the rename, the folder after it
    mode_t mode = 0666;   // before the umask
    const FileOps* ops = nullptr;
    bool clean_stale = true;  // remove the target's temporaries that killed runs left
};

// The one write of every file the program keeps: through a temporary of this
// call's own beside the target and one rename, so that whatever the number of
// writers the target is always the old file or a whole new one; on failure
// it is untouched. A folder that refuses the sync after the rename still
// counts as written (the new file is in place by then): see kv_write_atomic.
WriteOutcome write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const WriteOptions& options = {});
inline WriteOutcome write_file_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                                      const WriteOptions& options = {}) {
    return write_file_atomic(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                             options);
}

struct SyncOutcome {
    kv_sync_status status = KV_SYNC_OK;
    int error = 0;
    bool ok() const { return status == KV_SYNC_OK; }
    std::string reason() const;  // "can't open the folder: ..." or "can't sync the folder: ..."
};
SyncOutcome sync_folder(const std::filesystem::path& folder);

// Moves a file aside to "<name>.bad" (or "<name>.bad.1" to ".bad.9" when
// taken, never replacing one) so that a save cannot write over it; reason
// gets the system's text or "no free \".bad\" name".
bool move_aside(const std::filesystem::path& path, std::filesystem::path* moved_to, std::string* reason);

// A regular file opened for writing from its start, never through a link,
// never waiting on a FIFO; fd is -1 unless status is Ok.
struct WriteOpen {
    int fd = -1;
    FileRead status = FileRead::Failed;  // Ok, NotRegular or Failed
    int error = 0;
    std::string reason() const;  // "not a regular file" or "can't open the file: ..."
};
WriteOpen open_write_regular(const std::filesystem::path& file, mode_t mode = 0666);

// An exclusive lock on a regular file, taken without waiting and held until
// unlock_file or the end of the process (the system drops it however the
// process ends). Programs this one starts do not inherit it.
enum class LockStatus { Taken = KV_LOCK_TAKEN, Busy = KV_LOCK_BUSY, NotRegular = KV_LOCK_NOT_REGULAR, Failed = KV_LOCK_FAILED };
struct FileLock {
    int fd = -1;
    LockStatus status = LockStatus::Failed;
    int error = 0;
    std::string reason() const;  // "held by another process", "not a regular file", "...: <errno text>"
};
FileLock lock_file(const std::filesystem::path& file);
void unlock_file(FileLock& lock);

}  // namespace korvane
