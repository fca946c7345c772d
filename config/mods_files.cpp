// Reading outside files without being stalled or fooled by what sits under the name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/mods_internal.h"

namespace korvane::mods_detail {

int open_regular(const std::filesystem::path& file) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool read_regular_file(const std::filesystem::path& file, uint64_t limit, std::vector<uint8_t>& out) {
    const int fd = open_regular(file);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= limit;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // The size is only a hint: a file that grows meanwhile is still held to the limit.
        for (;;) {
            ssize_t n;
            if (done < out.size()) {
                n = ::read(fd, out.data() + done, out.size() - done);
            } else {
                uint8_t more;
                n = ::read(fd, &more, 1);
                if (n == 1) {
                    if (out.size() >= limit) {
                        ok = false;
                        break;
                    }
                    out.push_back(more);
                }
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        out.resize(done);
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

}  // namespace korvane::mods_detail
