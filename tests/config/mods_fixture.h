// Mod folders, zips written with libzip, IPS patches and guards against
// reads that block, for the mods tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/config/test_files.h"

namespace korvane::testing {

namespace fs = std::filesystem;

inline std::vector<uint8_t> bytes_of(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline void write_bytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> read_bytes(const fs::path& file) {
    const std::string text = read_file(file);
    return bytes_of(text);
}

// A sparse file of `size` bytes whose first bytes are `head`.
inline bool write_sparse(const fs::path& file, const std::vector<uint8_t>& head, uint64_t size) {
    write_bytes(file, head);
    return ::truncate(file.c_str(), static_cast<off_t>(size)) == 0;
}

// Sorted names of a folder's entries (no descent).
inline std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every path below a folder, relative, sorted; links are not followed.
inline std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.push_back(fs::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

struct ZipMember {
    std::string name;
    std::vector<uint8_t> data;
    bool folder = false;  // a folder entry; the name without the trailing "/"
    bool link = false;    // marked as a Unix symbolic link; the data is its target
};

// Writes a zip with libzip; false when libzip refuses.
inline bool write_zip(const fs::path& file, const std::vector<ZipMember>& members) {
    fs::create_directories(file.parent_path());
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const ZipMember& m : members) {
        if (m.folder) {
            if (zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) return zip_discard(z), false;
            continue;
        }
        zip_source_t* src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
        if (!src) return zip_discard(z), false;
        const zip_int64_t index = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            return zip_discard(z), false;
        }
        if (m.link &&
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (S_IFLNK | 0777u) << 16) < 0)
            return zip_discard(z), false;
    }
    return zip_close(z) == 0;
}

// IPS records built by hand.
class IpsWriter {
public:
    IpsWriter() : bytes_(bytes_of("PATCH")) {}
    IpsWriter& data(uint32_t offset, const std::vector<uint8_t>& bytes) {
        put24(offset);
        put16(static_cast<uint16_t>(bytes.size()));
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    IpsWriter& run(uint32_t offset, uint16_t length, uint8_t value) {
        put24(offset);
        put16(0);
        put16(length);
        bytes_.push_back(value);
        return *this;
    }
    std::vector<uint8_t> eof() const { return with(bytes_of("EOF")); }
    std::vector<uint8_t> eof(uint32_t new_size) const {
        std::vector<uint8_t> tail = bytes_of("EOF");
        tail.insert(tail.end(), {uint8_t(new_size >> 16), uint8_t(new_size >> 8), uint8_t(new_size)});
        return with(tail);
    }
    std::vector<uint8_t> open() const { return bytes_; }

private:
    std::vector<uint8_t> with(const std::vector<uint8_t>& tail) const {
        std::vector<uint8_t> out = bytes_;
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }
    void put24(uint32_t v) { bytes_.insert(bytes_.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
    void put16(uint16_t v) { bytes_.insert(bytes_.end(), {uint8_t(v >> 8), uint8_t(v)}); }

    std::vector<uint8_t> bytes_;
};

// Runs `work` on a thread and gives it 10 s. Should it hang in a FIFO's open,
// opening each FIFO for writing releases it, and the result is false.
inline bool finishes_despite_fifos(const std::vector<fs::path>& fifos, std::function<void()> work) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread runner([&] {
        work();
        done.set_value();
    });
    const bool in_time = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!in_time) {
        for (const fs::path& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    runner.join();
    return in_time;
}

inline fs::path make_fifo(const fs::path& file) {
    fs::create_directories(file.parent_path());
    ::mkfifo(file.c_str(), 0600);
    return file;
}

// The id of a process that has ended and been reaped.
inline pid_t dead_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace korvane::testing
