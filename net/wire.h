// Datagram layout shared by the session's files: the KVNP header, and
// little-endian writing and reading of fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvane::net {

// The number goes out as the datagram's sixth byte, so renumbering an entry changes the format.
enum class Type : uint8_t {
    hello = 1,
    game_header = 2,
    refuse = 3,
    chunk = 4,
    chunk_ack = 5,
    ready = 6,
    inputs = 7,
    ping = 8,
    pong = 9,
    bye = 10,
};

namespace wire {

constexpr uint8_t kMagic[4] = {'K', 'V', 'N', 'P'};
constexpr uint8_t kVersion = 1;
// Four magic bytes, the version and the type: 4 + 1 + 1 = 6, which is what Writer's constructor
// puts down.
constexpr size_t kHeaderSize = 6;
constexpr size_t kChunkSize = 1024;
constexpr size_t kInputSize = 8;
constexpr size_t kInputsHeader = 35;  // through the count byte
constexpr int kMaxInputs = 64;

// The size test runs first, so memcmp can't read past a short datagram, and a true result means
// bytes 4 and 5, version and type, exist too.
inline bool has_magic(const std::vector<uint8_t>& d) {
    return d.size() > 5 && std::memcmp(d.data(), kMagic, 4) == 0;
}

struct Writer {
    explicit Writer(Type type) {
        bytes.assign(kMagic, kMagic + 4);
        bytes.push_back(kVersion);
        bytes.push_back(static_cast<uint8_t>(type));
    }
    Writer& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Writer& u32(uint32_t v) {
        // Lowest byte first whatever the host's order: 0x01020304 goes out as 04 03 02 01.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Writer& u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Writer& raw(const uint8_t* data, size_t n) {
        bytes.insert(bytes.end(), data, data + n);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// Reads from byte 6 on; a read past the end returns 0 and marks it bad.
struct Reader {
    explicit Reader(const std::vector<uint8_t>& d) : data(d) {}
    bool take(size_t n) {
        // With fewer than 6 bytes the unsigned subtraction wraps to a huge number, and the last
        // test catches that. Once set, bad stays set, so a caller can read a run of fields and
        // check it once at the end.
        if (bad || data.size() - pos < n || pos > data.size()) {
            bad = true;
            return false;
        }
        return true;
    }
    uint8_t u8() {
        if (!take(1)) return 0;
        return data[pos++];
    }
    uint32_t u32() {
        if (!take(4)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data[pos++]) << (8 * i);
        return v;
    }
    uint64_t u64() {
        if (!take(8)) return 0;
        uint64_t v = 0;
        // Without the cast the byte would be shifted as an int, which is too narrow for these
        // shifts.
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(data[pos++]) << (8 * i);
        return v;
    }
    size_t left() const { return bad || pos > data.size() ? 0 : data.size() - pos; }
    // Held by reference: the datagram must outlive the Reader.
    const std::vector<uint8_t>& data;
    size_t pos = kHeaderSize;
    bool bad = false;
};

}  // namespace wire
}  // namespace korvane::net
