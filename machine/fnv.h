// FNV-1a hashes shared across the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

constexpr uint32_t kFnv32Basis = 0x811c9dc5u;
constexpr uint32_t kFnv32Prime = 0x01000193u;
// The 64-bit hash deliberately starts from this value, not the usual basis:
// tile keys name HD replacement files, so it can never change.
constexpr uint64_t kFnv64Start = 0x14650fb0739d0383ull;
constexpr uint64_t kFnv64Prime = 0x100000001b3ull;

inline uint32_t fnv1a32(const void* data, size_t size, uint32_t hash = kFnv32Basis) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * kFnv32Prime;
    return hash;
}

inline uint64_t fnv1a64(const void* data, size_t size, uint64_t hash = kFnv64Start) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * kFnv64Prime;
    return hash;
}

}  // namespace korvane
