/*
 * Keeps the list of registered suites and gives them shared helpers for reading test files and
 * checking JSON values. Suites add themselves during static initialization, and the command line
 * tool looks them up afterwards. File text comes in through read_file_text, which inflates gzip
 * data up to a size limit. The JSON helpers return false on a missing or malformed value instead
 * of substituting a default, so the caller can reject the test.
 */
#include "tools/cputest/suite.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "files/file_io.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace korvane::cputest {
namespace {

std::vector<const Suite*>& registry() {
    // A function-local static is built on first use, so a registrar in another translation unit
    // can run before this one's globals are initialized.
    static std::vector<const Suite*> list;
    return list;
}

}  // namespace

SuiteRegistrar::SuiteRegistrar(const Suite& suite) { registry().push_back(&suite); }

const std::vector<const Suite*>& suites() { return registry(); }

bool json_whole(const cJSON* item, uint32_t max, uint32_t& value) {
    // Covers a missing key as well, since cJSON_IsNumber is false for null.
    if (!cJSON_IsNumber(item)) return false;
    // The double is read because it holds every uint32_t exactly. With max 0xFF, 255 passes while
    // 256, -1 and 1.5 are refused.
    const double v = item->valuedouble;
    // Also false for NaN: every comparison with it fails.
    if (!(v >= 0.0 && v <= static_cast<double>(max)) || v != std::floor(v)) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool test_states(const TestCase& test, TestStates& out) {
    out.initial = cJSON_GetObjectItemCaseSensitive(test.json, "initial");
    out.final_state = cJSON_GetObjectItemCaseSensitive(test.json, "final");
    out.cycles = cJSON_GetObjectItemCaseSensitive(test.json, "cycles");
    return cJSON_IsObject(out.initial) && cJSON_IsObject(out.final_state) && cJSON_IsArray(out.cycles);
}

bool json_u32(const cJSON* object, const char* key, uint32_t& value) {
    return json_whole(cJSON_GetObjectItemCaseSensitive(object, key), UINT32_MAX, value);
}

bool json_ram(const cJSON* state, uint32_t address_mask, std::vector<std::pair<uint32_t, uint8_t>>& out) {
    const cJSON* ram = cJSON_GetObjectItemCaseSensitive(state, "ram");
    if (!cJSON_IsArray(ram)) return false;
    const cJSON* entry;
    cJSON_ArrayForEach(entry, ram) {
        uint32_t addr, value;
        if (!json_whole(cJSON_GetArrayItem(entry, 0), UINT32_MAX, addr) ||
            !json_whole(cJSON_GetArrayItem(entry, 1), 0xFF, value))
            return false;
        // With a mask of 0xffff, address 0x12345 becomes 0x2345. Pairs are appended as they are
        // read, so after a false return the list may hold the ones before the bad entry.
        out.emplace_back(addr & address_mask, static_cast<uint8_t>(value));
    }
    return true;
}

namespace {
// The default is 256 << 20, or 268435456 bytes.
size_t g_max_file_bytes = kMaxFileMiB << 20;
}  // namespace

size_t max_file_bytes() { return g_max_file_bytes; }
void set_max_file_bytes(size_t bytes) { g_max_file_bytes = bytes; }

bool read_file_text(const std::string& path, size_t max_bytes, std::string& text, std::string& reason) {
    kv_read_status status = KV_READ_OK;
    int open_error = 0;
    const int fd = kv_open_regular(path.c_str(), &status, &open_error);
    if (fd < 0) {
        reason = status == KV_READ_NOT_REGULAR ? "not a regular file"
                                               : std::string("can't open the file: ") + std::strerror(open_error);
        return false;
    }
    // From here on the gzFile owns the descriptor and gzclose_r closes it; only when gzdopen fails
    // must it be closed by hand.
    gzFile file = gzdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        reason = "can't read the file";
        return false;
    }
    text.clear();
    std::vector<char> chunk(1 << 16);
    int n;
    bool ok = true;
    while ((n = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0) {
        // Checked before the append, so the text never grows past the limit however far the data
        // would inflate. A file of exactly max_bytes is accepted.
        if (text.size() + static_cast<size_t>(n) > max_bytes) {
            reason = "inflates to more than " + std::to_string(max_bytes >> 20) + " MiB";
            ok = false;
            break;
        }
        text.append(chunk.data(), static_cast<size_t>(n));
    }
    // gzread reports a stream cut short (no trailer) only through gzerror.
    int error = Z_OK;
    // Must come before gzclose_r, which frees the stream that owns the message; the reason keeps
    // its own copy.
    const char* message = gzerror(file, &error);
    if (ok && (n < 0 || error != Z_OK)) {
        reason = std::string("can't read the file: ") + (error == Z_BUF_ERROR ? "the data ends early" : message);
        ok = false;
    }
    // The close runs in every case to release the file, but its result matters only if no earlier
    // reason was set.
    if (gzclose_r(file) != Z_OK && ok) {
        reason = "can't read the file: the data ends early";
        ok = false;
    }
    return ok;
}

// The digits are a minimum width: 5 with 4 digits gives "0x0005", and a larger value is written in
// full.
std::string hex_text(uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace korvane::cputest
