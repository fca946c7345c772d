// A small BPS encoder for tests and benchmarks: header numbers, the four
// actions and the three zlib CRC-32s written by hand from the public format.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::testing {

inline uint32_t crc32_of(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

// The variable-length number: seven bits a byte, the last marked by bit 7.
inline void put_number(std::vector<uint8_t>& out, uint64_t n) {
    for (;;) {
        const uint8_t low = n & 0x7F;
        n >>= 7;
        if (n == 0) {
            out.push_back(0x80 | low);
            return;
        }
        out.push_back(low);
        --n;
    }
}

inline void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Actions are appended in order; finish() adds the header and the footer.
class BpsWriter {
public:
    void source_read(uint64_t length) { put_number(body_, (length - 1) << 2 | 0); }
    void target_read(const std::vector<uint8_t>& bytes) {
        put_number(body_, (bytes.size() - 1) << 2 | 1);
        body_.insert(body_.end(), bytes.begin(), bytes.end());
    }
    // A signed move of the relative offset, then `length` bytes.
    void source_copy(uint64_t length, int64_t move) { copy(2, length, move); }
    void target_copy(uint64_t length, int64_t move) { copy(3, length, move); }
    // Raw numbers for actions no honest encoder makes.
    void raw_number(uint64_t n) { put_number(body_, n); }
    void raw_bytes(const std::vector<uint8_t>& bytes) {
        body_.insert(body_.end(), bytes.begin(), bytes.end());
    }

    // With the CRC-32s of the given images.
    std::vector<uint8_t> finish(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target,
                                const std::string& metadata = {}) const {
        return finish_raw(source.size(), target.size(), metadata.size(), metadata, crc32_of(source),
                          crc32_of(target));
    }
    std::vector<uint8_t> finish_raw(uint64_t source_size, uint64_t target_size, uint64_t meta_size,
                                    const std::string& metadata, uint32_t source_crc,
                                    uint32_t target_crc) const {
        std::vector<uint8_t> out = {'B', 'P', 'S', '1'};
        put_number(out, source_size);
        put_number(out, target_size);
        put_number(out, meta_size);
        out.insert(out.end(), metadata.begin(), metadata.end());
        out.insert(out.end(), body_.begin(), body_.end());
        put_le32(out, source_crc);
        put_le32(out, target_crc);
        put_le32(out, crc32_of(out));
        return out;
    }

private:
    void copy(uint64_t command, uint64_t length, int64_t move) {
        put_number(body_, (length - 1) << 2 | command);
        const uint64_t magnitude = move < 0 ? uint64_t(-(move + 1)) + 1 : uint64_t(move);
        put_number(body_, magnitude << 1 | (move < 0 ? 1 : 0));
    }

    std::vector<uint8_t> body_;
};

// Mends the patch checksum after a test changed the body.
inline void reseal(std::vector<uint8_t>& patch) {
    patch.resize(patch.size() - 4);
    put_le32(patch, crc32_of(patch));
}

}  // namespace korvane::testing
