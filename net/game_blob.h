// The game as it travels to the guest: a u32 little-endian raw size, then a
// zlib stream (level 6) of the host machine's saved state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::net {

constexpr uint32_t kMaxRawState = 0x10000000;  // 256 MiB

// False when compression fails.
bool pack_game(const std::vector<uint8_t>& state, std::vector<uint8_t>& blob);
// False for a raw size above kMaxRawState, a broken stream or one that
// inflates to another size. The output never grows past the raw size.
bool unpack_game(const uint8_t* blob, size_t size, std::vector<uint8_t>& state);

}  // namespace korvane::net
