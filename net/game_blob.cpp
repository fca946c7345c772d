#include "net/game_blob.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace korvane::net {

bool pack_game(const std::vector<uint8_t>& state, std::vector<uint8_t>& blob) {
    if (state.size() > UINT32_MAX || state.size() > ULONG_MAX) return false;
    uLongf packed = compressBound(static_cast<uLong>(state.size()));
    blob.assign(4 + packed, 0);
    const uint32_t raw = static_cast<uint32_t>(state.size());
    for (int i = 0; i < 4; ++i) blob[static_cast<size_t>(i)] = static_cast<uint8_t>(raw >> (8 * i));
    if (compress2(blob.data() + 4, &packed, state.data(), static_cast<uLong>(state.size()), 6) != Z_OK) {
        blob.clear();
        return false;
    }
    blob.resize(4 + packed);
    return true;
}

bool unpack_game(const uint8_t* blob, size_t size, std::vector<uint8_t>& state) {
    state.clear();
    if (!blob || size < 4) return false;
    const uint32_t raw = static_cast<uint32_t>(blob[0]) | static_cast<uint32_t>(blob[1]) << 8 |
                         static_cast<uint32_t>(blob[2]) << 16 | static_cast<uint32_t>(blob[3]) << 24;
    if (raw > kMaxRawState) return false;

    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(blob + 4);
    z.avail_in = static_cast<uInt>(std::min<size_t>(size - 4, UINT_MAX));
    // Grow with the output instead of trusting the claimed size up front:
    // a few bytes cannot make the guest allocate 256 MiB.
    size_t have = 0;
    int rc = Z_OK;
    uint8_t spare = 0;
    for (;;) {
        // Full: one more byte out means the stream is longer than claimed.
        const bool probing = have == raw;
        if (probing) {
            z.next_out = &spare;
            z.avail_out = 1;
        } else {
            const size_t grow = std::min<size_t>(raw - have, std::max<size_t>(have, 64 * 1024));
            state.resize(have + grow);
            z.next_out = state.data() + have;
            z.avail_out = static_cast<uInt>(grow);
        }
        rc = inflate(&z, Z_NO_FLUSH);
        if (probing) {
            if (z.avail_out == 0) rc = Z_DATA_ERROR;
        } else {
            have = state.size() - z.avail_out;
        }
        // Z_OK always means progress; anything else but the end is a
        // broken or cut stream.
        if (rc != Z_OK) break;
    }
    inflateEnd(&z);
    state.resize(have);
    if (rc != Z_STREAM_END || have != raw) {
        state.clear();
        return false;
    }
    return true;
}

}  // namespace korvane::net
