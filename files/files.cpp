#include "files/files.h"

#include <cstdlib>
#include <cstring>

namespace korvane {
namespace fs = std::filesystem;

namespace {

struct Freed {
    char* bytes = nullptr;
    size_t size = 0;
    ~Freed() { std::free(bytes); }
};

ReadOutcome outcome(kv_read_status status, int error, uint64_t cap) {
    return ReadOutcome{static_cast<FileRead>(status), error, cap};
}

}  // namespace

std::string ReadOutcome::reason() const {
    char text[160];
    return kv_read_reason(static_cast<kv_read_status>(status), error, static_cast<size_t>(cap), text, sizeof text);
}

ReadOutcome read_regular_file(const fs::path& file, uint64_t cap, std::string& out) {
    out.clear();
    Freed data;
    int error = 0;
    const kv_read_status status = kv_read_regular(file.c_str(), static_cast<size_t>(cap), &data.bytes, &data.size, &error);
    if (status == KV_READ_OK) out.assign(data.bytes, data.size);
    return outcome(status, error, cap);
}

ReadOutcome read_regular_file(const fs::path& file, uint64_t cap, std::vector<uint8_t>& out) {
    out.clear();
    Freed data;
    int error = 0;
    const kv_read_status status = kv_read_regular(file.c_str(), static_cast<size_t>(cap), &data.bytes, &data.size, &error);
    if (status == KV_READ_OK) out.assign(data.bytes, data.bytes + data.size);
    return outcome(status, error, cap);
}

int open_regular_file(const fs::path& file) { return kv_open_regular(file.c_str(), nullptr, nullptr); }

ReadOutcome read_regular_prefix(const fs::path& file, uint8_t* buffer, size_t n, size_t* got) {
    int error = 0;
    size_t count = 0;
    const kv_read_status status = kv_read_prefix(file.c_str(), buffer, n, &count, &error);
    if (got) *got = count;
    return outcome(status, error, n);
}

bool read_data_file(const fs::path& file, uint64_t cap, std::string& out, const ReadLog& log) {
    const ReadOutcome read = read_regular_file(file, cap, out);
    if (read.ok()) return true;
    if (read.status != FileRead::Missing && log.fn)
        log.fn(log.context, "Skipped " + file.native() + ": " + read.reason());
    return false;
}

const FileOps& system_file_ops() {
    static const FileOps ops{*kv_system_file_ops()};
    return ops;
}

std::string WriteOutcome::reason() const {
    char text[160];
    return kv_write_reason(step, error, text, sizeof text);
}

WriteOutcome write_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& options) {
    WriteOutcome out;
    out.step = kv_write_atomic(target.c_str(), bytes.data(), bytes.size(), options.mode, options.sync ? 1 : 0,
                               options.ops, &out.error);
    return out;
}

std::string SyncOutcome::reason() const {
    const char* what = status == KV_SYNC_OPEN ? "can't open the folder" : "can't sync the folder";
    return std::string(what) + ": " + std::strerror(error);
}

SyncOutcome sync_folder(const fs::path& folder) {
    SyncOutcome out;
    out.status = kv_sync_folder(folder.empty() ? "." : folder.c_str(), &out.error);
    return out;
}

bool write_file_atomic(const fs::path& target, std::string_view bytes) {
    return write_file_atomic(target, bytes, system_file_ops());
}

bool write_file_atomic(const fs::path& target, std::string_view bytes, const FileOps& ops) {
    if (!write_atomic(target, bytes, WriteOptions{true, 0666, &ops}).ok()) return false;
    (void)sync_folder(target.parent_path());
    return true;
}

}  // namespace korvane
