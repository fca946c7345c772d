/*
 * Pushes states through a RewindBuffer and pops them back, checking that they return newest first
 * and that the capacity limits how many stay. Some tests reach into the entries directly, to
 * damage them or to inflate them with zlib on their own. After pushes, pops and clears the tests
 * also compare total_bytes with what the entries hold. Each test builds its own buffer, so none
 * depends on another having run.
 */
#include "config/rewind.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>
#include <random>
#include <vector>

namespace korvane {
namespace {

// One byte in seven is random and the rest repeat the seed, so states compress well yet differ.
// The same seed and size give the same bytes, which lets a test rebuild an expected state instead
// of keeping it.
std::vector<uint8_t> state(uint8_t seed, size_t size = 4096) {
    std::vector<uint8_t> s(size);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size; ++i) s[i] = (i % 7 == 0) ? static_cast<uint8_t>(rng()) : seed;
    return s;
}

uint64_t sum_of_entries(const RewindBuffer& rb) {
    uint64_t total = 0;
    for (const auto& e : rb.entries) total += e.data.size();
    return total;
}

TEST(Rewind, CapacityZeroStoresNothing) {
    RewindBuffer rb(0);
    rb.push(state(1));
    EXPECT_TRUE(rb.entries.empty());
    EXPECT_EQ(rb.total_bytes, 0u);
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(rb.pop(out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(Rewind, EmptyStateIsNotStored) {
    RewindBuffer rb(4);
    rb.push({});
    EXPECT_TRUE(rb.entries.empty());
}

TEST(Rewind, PopsNewestFirstThenRunsEmpty) {
    RewindBuffer rb(600);
    const auto s1 = state(1), s2 = state(2, 100), s3 = state(3, 9000);
    rb.push(s1);
    rb.push(s2);
    rb.push(s3);
    // Longer than any pushed state and filled with other bytes, so each pop has to set the size as
    // well: 9000, then 100, then 4096.
    std::vector<uint8_t> out(20000, 0xEE);
    ASSERT_TRUE(rb.pop(out));
    EXPECT_EQ(out, s3);
    ASSERT_TRUE(rb.pop(out));
    EXPECT_EQ(out, s2);
    ASSERT_TRUE(rb.pop(out));
    EXPECT_EQ(out, s1);
    const auto last = out;
    EXPECT_FALSE(rb.pop(out));
    EXPECT_EQ(out, last);  // untouched by a pop of an empty buffer
    EXPECT_EQ(rb.total_bytes, 0u);
}

TEST(Rewind, OldestFallsOutPastTheCapacity) {
    RewindBuffer rb(600);
    // Seeds wrap at 256, so the length tells the states apart: push i has 512 + i bytes, and the
    // 601st push drops the one of 512.
    for (int i = 0; i < 601; ++i) rb.push(state(static_cast<uint8_t>(i), 512 + i));
    ASSERT_EQ(rb.entries.size(), 600u);
    EXPECT_EQ(rb.entries.front().raw_size, 513u);  // the first state is gone
    EXPECT_EQ(rb.total_bytes, sum_of_entries(rb));
    // No spare room in an entry, so the byte count matches the memory its data reserves.
    for (const auto& e : rb.entries) EXPECT_EQ(e.data.capacity(), e.data.size());
    std::vector<uint8_t> out;
    ASSERT_TRUE(rb.pop(out));
    EXPECT_EQ(out, state(static_cast<uint8_t>(600), 1112));
    EXPECT_EQ(rb.total_bytes, sum_of_entries(rb));
}

TEST(Rewind, EntriesAreZlibStreams) {
    RewindBuffer rb(2);
    const auto s = state(9);
    rb.push(s);
    const auto& e = rb.entries.back();
    std::vector<uint8_t> back(s.size());
    uLongf size = back.size();
    ASSERT_EQ(uncompress(back.data(), &size, e.data.data(), e.data.size()), Z_OK);
    EXPECT_EQ(back, s);
    EXPECT_EQ(e.data[0] & 0x0F, 8);  // deflate in a zlib header
}

TEST(Rewind, DamagedEntriesAreSkipped) {
    RewindBuffer rb(8);
    const auto s1 = state(1);
    rb.push(s1);
    rb.push(state(2));
    // Flipping bits in place keeps the entry's size, so total_bytes still holds.
    rb.entries.back().data[rb.entries.back().data.size() / 2] ^= 0x55;  // damaged S2
    rb.push(state(3));
    rb.entries.back().raw_size += 1;  // S3 inflates to the wrong length
    std::vector<uint8_t> out;
    // A single pop has to discard both damaged entries, with their bytes, before it reaches S1.
    ASSERT_TRUE(rb.pop(out));
    EXPECT_EQ(out, s1);
    EXPECT_TRUE(rb.entries.empty());
    EXPECT_EQ(rb.total_bytes, 0u);
    // Only damaged entries left: false.
    rb.push(state(4));
    rb.entries.back().data.resize(3);
    // The entry was cut behind the buffer's back, so the count is set by hand to match its 3
    // bytes.
    rb.total_bytes = 3;
    EXPECT_FALSE(rb.pop(out));
    EXPECT_EQ(rb.total_bytes, 0u);
}

TEST(Rewind, ClearKeepsTheCapacity) {
    RewindBuffer rb(3);
    rb.push(state(1));
    rb.push(state(2));
    rb.clear();
    EXPECT_TRUE(rb.entries.empty());
    EXPECT_EQ(rb.total_bytes, 0u);
    EXPECT_EQ(rb.capacity, 3u);
    for (int i = 0; i < 5; ++i) rb.push(state(static_cast<uint8_t>(i)));
    EXPECT_EQ(rb.entries.size(), 3u);
}

}  // namespace
}  // namespace korvane
