// The bounded history of compressed save states behind rewinding.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace korvane {

struct RewindBuffer {
    struct Entry {
        std::vector<uint8_t> data;  // one zlib stream, exactly its compressed length
        uint64_t raw_size = 0;
    };

    std::deque<Entry> entries;  // oldest at the front
    uint64_t capacity = 0;      // 0 turns the buffer off
    uint64_t total_bytes = 0;   // sum of the entries' compressed sizes

    RewindBuffer() = default;
    explicit RewindBuffer(uint64_t capacity) : capacity(capacity) {}

    // Stores a compressed copy as the newest entry, dropping the oldest past
    // the capacity. An empty state, or one the compressor refuses, is not kept.
    void push(std::span<const uint8_t> state);

    // Takes the newest entry out into `out`, skipping damaged ones; false once
    // the buffer ran empty (`out` untouched when it was empty to begin with).
    bool pop(std::vector<uint8_t>& out);

    void clear();

private:
    // The compressor's worst case for the last size, reused by every push.
    std::vector<uint8_t> scratch_;
};

}  // namespace korvane
