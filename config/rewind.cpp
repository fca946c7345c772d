/*
 * Keeps save states as separate zlib streams in a deque used as a bounded stack: push adds at the
 * back and trims the front, pop takes from the back. Both adjust total_bytes with every entry they
 * add or remove.
 */
#include "config/rewind.h"

#include <zlib.h>

namespace korvane {

void RewindBuffer::push(std::span<const uint8_t> state) {
    if (capacity == 0 || state.empty()) return;
    const uLong bound = compressBound(static_cast<uLong>(state.size()));
    if (scratch_.size() < bound) scratch_.resize(bound);
    uLongf size = bound;
    // Level 1 favours speed over size. size goes in as the room available and comes out as the
    // length written.
    if (compress2(scratch_.data(), &size, state.data(), static_cast<uLong>(state.size()), 1) !=
        Z_OK)
        return;
    // A fresh vector of the exact length: no entry carries spare bytes.
    Entry entry;
    entry.data.assign(scratch_.data(), scratch_.data() + size);
    entry.raw_size = state.size();
    total_bytes += size;
    entries.push_back(std::move(entry));
    // A loop, because capacity may have been lowered since the last push.
    while (entries.size() > capacity) {
        total_bytes -= entries.front().data.size();
        entries.pop_front();
    }
}

bool RewindBuffer::pop(std::vector<uint8_t>& out) {
    while (!entries.empty()) {
        const Entry entry = std::move(entries.back());
        entries.pop_back();
        total_bytes -= entry.data.size();
        out.resize(entry.raw_size);
        uLongf size = static_cast<uLongf>(entry.raw_size);
        if (uncompress(out.data(), &size, entry.data.data(), static_cast<uLong>(entry.data.size())) ==
                Z_OK &&
            size == entry.raw_size)
            return true;
    }
    return false;
}

void RewindBuffer::clear() {
    entries.clear();
    total_bytes = 0;
}

}  // namespace korvane
