// The game blob: raw size and zlib stream, and what a guest refuses.
#include <gtest/gtest.h>

#include <random>

#include "net/game_blob.h"

namespace korvane::net {
namespace {

std::vector<uint8_t> sample(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 r(5);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 7 == 0 ? r() : i / 64);
    return v;
}

TEST(GameBlob, RoundTripsAnySize) {
    for (size_t n : {0u, 1u, 1023u, 300000u}) {
        std::vector<uint8_t> blob, back;
        ASSERT_TRUE(pack_game(sample(n), blob));
        EXPECT_EQ(blob[0] | blob[1] << 8 | blob[2] << 16 | blob[3] << 24, static_cast<int>(n));
        ASSERT_TRUE(unpack_game(blob.data(), blob.size(), back));
        EXPECT_EQ(back, sample(n));
    }
}

TEST(GameBlob, RefusesWhatDoesNotMatchItsSize) {
    std::vector<uint8_t> blob, out;
    ASSERT_TRUE(pack_game(sample(5000), blob));
    auto bigger = blob;
    bigger[0] = static_cast<uint8_t>(bigger[0] + 1);  // one byte more claimed than the stream holds
    auto smaller = blob;
    smaller[0] = static_cast<uint8_t>(smaller[0] - 1);  // the stream is longer than claimed
    auto cut = blob;
    cut.resize(cut.size() - 1);
    auto huge = blob;
    huge[3] = 0x10, huge[0] = 1;  // 256 MiB + 1
    auto flipped = blob;
    flipped[blob.size() / 2] ^= 0x40;
    for (const auto& bad : {bigger, smaller, cut, huge, flipped}) {
        EXPECT_FALSE(unpack_game(bad.data(), bad.size(), out));
        EXPECT_TRUE(out.empty());
    }
    EXPECT_FALSE(unpack_game(blob.data(), 3, out));
    EXPECT_FALSE(unpack_game(nullptr, 0, out));
}

TEST(GameBlob, ClaimedSizeIsNotAllocatedUpFront) {
    // 256 MiB claimed, a few bytes of stream: refused without taking the claim.
    std::vector<uint8_t> blob, out;
    ASSERT_TRUE(pack_game(sample(100), blob));
    blob[0] = 0, blob[1] = 0, blob[2] = 0, blob[3] = 0x10;
    EXPECT_FALSE(unpack_game(blob.data(), blob.size(), out));
    EXPECT_LT(out.capacity(), 1u << 20);
}

}  // namespace
}  // namespace korvane::net
