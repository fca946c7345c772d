/*
 * Round-trips a small RGBA image through memory with libpng's simplified API, then checks that a
 * bare signature is refused.
 */
#include <png.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(Libpng, WritesAndReadsBackRgba) {
  constexpr unsigned kWidth = 7;
  constexpr unsigned kHeight = 5;
  std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
  // The cast wraps at 256: index 7 gives 270, stored as 14. As 37 is odd, all 140 bytes differ, so
  // swapped channels or rows would show.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);

  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = kWidth;
  out.height = kHeight;
  out.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only reports the size needed; the second one fills the file.
  ASSERT_TRUE(png_image_write_to_memory(&out, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::vector<std::uint8_t> file(size);
  ASSERT_TRUE(png_image_write_to_memory(&out, file.data(), &size, 0, pixels.data(), 0, nullptr))
      << out.message;
  ASSERT_GE(size, 8u);
  EXPECT_EQ(png_sig_cmp(file.data(), 0, 8), 0);

  png_image in{};
  in.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&in, file.data(), size)) << in.message;
  EXPECT_EQ(in.width, kWidth);
  EXPECT_EQ(in.height, kHeight);
  // Set before PNG_IMAGE_SIZE, which derives the buffer size from the format.
  in.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(in));
  ASSERT_TRUE(png_image_finish_read(&in, nullptr, back.data(), 0, nullptr)) << in.message;
  EXPECT_EQ(back, pixels);
}

TEST(Libpng, RejectsTruncatedFile) {
  const std::uint8_t signature_only[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  png_image in{};
  in.version = PNG_IMAGE_VERSION;
  EXPECT_FALSE(png_image_begin_read_from_memory(&in, signature_only, sizeof signature_only));
  png_image_free(&in);
}

}  // namespace
