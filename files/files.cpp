/*
 * Wraps the C file helpers in C++ types: paths and views go in, and small outcome structs that can
 * word their own failure come out. Each wrapper calls its kv_ function, copies the status and
 * errno into the struct and leaves the text to reason(), which builds it only on request. Buffers
 * from the C side are owned by Freed while they are copied. Descriptors are returned as plain
 * ints, so the caller has to close them, through unlock_file in the case of a lock.
 */
#include "files/files.h"

#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvane {
namespace fs = std::filesystem;

namespace {

// Frees a buffer that kv_read_regular took from malloc, also when copying it into the result
// throws. Must not be copied, as both copies would free the same block.
struct Freed {
    char* bytes = nullptr;
    size_t size = 0;
    ~Freed() { std::free(bytes); }
};

ReadOutcome outcome(kv_read_status status, int error, uint64_t cap) {
    // The cast is sound because FileRead takes each of its values from the matching kv_read_status
    // constant.
    return ReadOutcome{static_cast<FileRead>(status), error, cap};
}

}  // namespace

std::string ReadOutcome::reason() const {
    // A longer message is cut to fit, as snprintf never writes past the size; the returned string
    // is a copy, so the local buffer may go.
    char text[160];
    return kv_read_reason(static_cast<kv_read_status>(status), error, static_cast<size_t>(cap), text, sizeof text);
}

ReadOutcome read_regular_file(const fs::path& file, uint64_t cap, std::string& out) {
    out.clear();
    Freed data;
    int error = 0;
    const kv_read_status status = kv_read_regular(file.c_str(), static_cast<size_t>(cap), &data.bytes, &data.size, &error);
    // The length is passed explicitly, so NUL bytes inside the file are kept.
    if (status == KV_READ_OK) out.assign(data.bytes, data.size);
    return outcome(status, error, cap);
}

ReadOutcome read_regular_file(const fs::path& file, uint64_t cap, std::vector<uint8_t>& out) {
    out.clear();
    Freed data;
    int error = 0;
    const kv_read_status status = kv_read_regular(file.c_str(), static_cast<size_t>(cap), &data.bytes, &data.size, &error);
    // An empty file still has a buffer of its own holding the NUL, so the two pointers are valid
    // and equal.
    if (status == KV_READ_OK) out.assign(data.bytes, data.bytes + data.size);
    return outcome(status, error, cap);
}

int open_regular_file(const fs::path& file) { return kv_open_regular(file.c_str(), nullptr, nullptr); }

ReadOutcome read_regular_prefix(const fs::path& file, uint8_t* buffer, size_t n, size_t* got) {
    int error = 0;
    size_t count = 0;
    const kv_read_status status = kv_read_prefix(file.c_str(), buffer, n, &count, &error);
    if (got) *got = count;
    // n stands in as the cap only to fill the struct; a prefix read never ends as TooLarge.
    return outcome(status, error, n);
}

bool read_data_file(const fs::path& file, uint64_t cap, std::string& out, const ReadLog& log, ReadOutcome* outcome) {
    const ReadOutcome read = read_regular_file(file, cap, out);
    // Set before any return, so the caller can tell a missing file from a refused one although
    // both give false. In this function the parameter hides the helper of the same name.
    if (outcome) *outcome = read;
    if (read.ok()) return true;
    if (read.status != FileRead::Missing && log.fn)
        log.fn(log.context, "Skipped " + file.native() + ": " + read.reason());
    return false;
}

const FileOps& system_file_ops() {
    // Copies the C table into the derived type once, on first use.
    static const FileOps ops{*kv_system_file_ops()};
    return ops;
}

std::string WriteOutcome::reason() const {
    char text[160];
    return kv_write_reason(step, error, text, sizeof text);
}

WriteOutcome write_file_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& options) {
    WriteOutcome out;
    // clean_stale is on by default while the C flag asks for the opposite, hence the inverted
    // test.
    const int flags = (options.sync ? KV_WRITE_FLAG_SYNC : 0) | (options.clean_stale ? 0 : KV_WRITE_FLAG_KEEP_STALE);
    out.step = kv_write_atomic(target.c_str(), bytes.data(), bytes.size(), options.mode, flags, options.ops, &out.error);
    return out;
}

std::string SyncOutcome::reason() const {
    const char* what = status == KV_SYNC_OPEN ? "can't open the folder" : "can't sync the folder";
    return std::string(what) + ": " + std::strerror(error);
}

SyncOutcome sync_folder(const fs::path& folder) {
    SyncOutcome out;
    // An empty path, such as parent_path() gives for a bare file name, means the current folder.
    out.status = kv_sync_folder(folder.empty() ? "." : folder.c_str(), &out.error);
    return out;
}

bool move_aside(const fs::path& path, fs::path* moved_to, std::string* reason) {
    for (int n = 0; n < 10; ++n) {
        fs::path bad = path;
        // The first try is "x.bad", then "x.bad.1" up to "x.bad.9". The suffix is appended to the
        // whole name, so the original extension stays.
        bad += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
        struct stat st;
        // lstat doesn't follow links, so even a dangling link counts as a taken name and isn't
        // replaced by the rename.
        if (::lstat(bad.c_str(), &st) == 0) continue;
        if (errno != ENOENT) break;
        if (::rename(path.c_str(), bad.c_str()) != 0) {
            if (reason) *reason = std::strerror(errno);
            return false;
        }
        if (moved_to) *moved_to = bad;
        return true;
    }
    if (reason) *reason = "no free \".bad\" name";
    return false;
}

std::string WriteOpen::reason() const {
    if (status == FileRead::NotRegular) return "not a regular file";
    return std::string("can't open the file: ") + std::strerror(error);
}

WriteOpen open_write_regular(const fs::path& file, mode_t mode) {
    WriteOpen out;
    // The fd is -1 unless the status becomes KV_READ_OK; the caller closes it.
    kv_read_status status = KV_READ_FAILED;
    out.fd = kv_open_write_regular(file.c_str(), mode, &status, &out.error);
    out.status = static_cast<FileRead>(status);
    return out;
}

std::string FileLock::reason() const {
    switch (status) {
    case LockStatus::Taken: return "taken";
    case LockStatus::Busy: return "held by another process";
    case LockStatus::NotRegular: return "not a regular file";
    // Leaves the switch for the errno text below, the only case that needs it.
    case LockStatus::Failed: break;
    }
    return std::string("can't lock the file: ") + std::strerror(error);
}

FileLock lock_file(const fs::path& file) {
    FileLock out;
    int error = 0;
    // LockStatus takes its values from kv_lock_status, so the cast keeps the meaning. out.fd is -1
    // unless the lock was taken.
    out.status = static_cast<LockStatus>(kv_lock_file(file.c_str(), &out.fd, &error));
    out.error = error;
    return out;
}

void unlock_file(FileLock& lock) {
    // Closing the descriptor is what releases the lock; the file itself stays. Setting fd to -1
    // makes a second call do nothing, so it can't close a number that has since been reused.
    if (lock.fd >= 0) ::close(lock.fd);
    lock.fd = -1;
}

}  // namespace korvane
