/*
 * Packs 64 KiB with zlib's one-call functions and unpacks it again, and checks its CRC-32 against
 * a known value.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(Zlib, DeflateRoundTrip) {
  std::vector<std::uint8_t> input(64 * 1024);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));

  // Goes in as the room in the buffer and comes back as the bytes used, the length uncompress
  // needs below.
  uLongf packed_size = compressBound(input.size());
  std::vector<std::uint8_t> packed(packed_size);
  ASSERT_EQ(compress2(packed.data(), &packed_size, input.data(), input.size(), Z_BEST_COMPRESSION), Z_OK);
  EXPECT_LT(packed_size, input.size());

  uLongf unpacked_size = input.size();
  std::vector<std::uint8_t> unpacked(unpacked_size);
  ASSERT_EQ(uncompress(unpacked.data(), &unpacked_size, packed.data(), packed_size), Z_OK);
  ASSERT_EQ(unpacked_size, input.size());
  EXPECT_EQ(unpacked, input);
}

TEST(Zlib, Crc32MatchesKnownValue) {
  const char text[] = "123456789";
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(text), 9), 0xCBF43926u);
}

}  // namespace
