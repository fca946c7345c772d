// The few PNG operations the tile packs need, on libpng's simplified API.
// Pixels are uint32 0xAARRGGBB, row-major.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane {

// Reads a whole regular file of at most `cap` bytes without ever blocking
// (a FIFO or device is refused, not opened for waiting). False when the file
// can't be read, is not regular or is larger than `cap`.
bool read_file_capped(const std::filesystem::path& file, uint64_t cap, std::string& bytes);

// The width and height declared by the PNG's header, read before any pixel is
// decoded. False when the bytes don't start with a PNG signature and header.
bool png_header_size(const std::string& bytes, uint32_t& width, uint32_t& height);

// Decodes the whole picture as 8-bit ARGB into `pixels`; false when it is not
// a readable PNG or its size differs from the one expected.
bool png_decode(const std::string& bytes, uint32_t width, uint32_t height, std::vector<uint32_t>& pixels);

// Encodes width x height pixels as an 8-bit RGB PNG, or RGBA when `alpha`.
bool png_encode(const uint32_t* pixels, int width, int height, bool alpha, std::string& bytes);

}  // namespace korvane
