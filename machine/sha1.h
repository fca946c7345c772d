// SHA-1 (FIPS 180-4), used only to identify ROM data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

class Sha1 {
public:
    Sha1();
    void update(const void* data, size_t length);
    // Pads and returns the digest; the object is spent afterwards.
    std::array<uint8_t, 20> finish();
    void block(const uint8_t* block);

    // The digest of a whole buffer as 40 lower-case hex digits.
    static std::string hex(const void* data, size_t length);
    static std::string to_hex(const std::array<uint8_t, 20>& digest);

private:
    uint32_t state_[5];
    uint8_t buffer_[64];
    uint64_t buffered_ = 0;
    uint64_t total_ = 0;
};

}  // namespace korvane
