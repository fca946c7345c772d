/*
 * Checks the 32-bit and 64-bit FNV-1a functions against fixed values; an empty input must return
 * the starting value unchanged.
 */
#include "machine/fnv.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Fnv, ThirtyTwoBitUsesTheStandardBasis) {
    EXPECT_EQ(fnv1a32("", 0), 0x811c9dc5u);
    EXPECT_EQ(fnv1a32("a", 1), 0xe40c292cu);
    EXPECT_EQ(fnv1a32("foobar", 6), 0xbf9cf968u);
}

TEST(Fnv, SixtyFourBitStartsFromTheTileKeyValue) {
    EXPECT_EQ(fnv1a64("", 0), 0x14650fb0739d0383ull);
    const uint8_t zero = 0;
    // XOR with a zero byte changes nothing, so one multiplication modulo 2^64 remains.
    EXPECT_EQ(fnv1a64(&zero, 1), 0x14650fb0739d0383ull * 0x100000001b3ull);
    // Chaining continues one hash across buffers.
    EXPECT_EQ(fnv1a64("bar", 3, fnv1a64("foo", 3)), fnv1a64("foobar", 6));
}

}  // namespace
}  // namespace korvane
