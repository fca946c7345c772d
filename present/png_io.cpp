/*
 * Reads, checks, decodes and encodes PNG pictures held in memory as byte strings, with pixels as
 * 0xAARRGGBB words. A caller can load a file under a size cap, learn the declared size from the
 * header alone, and then pass that size to the decoder, which refuses a picture that disagrees.
 * The functions share no state and report failure only by returning false.
 */
#include "present/png_io.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/files.h"

namespace korvane {

bool read_file_capped(const std::filesystem::path& file, uint64_t cap, std::string& bytes) {
    return read_regular_file(file, cap, bytes).ok();
}

bool png_header_size(const std::string& bytes, uint32_t& width, uint32_t& height) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Signature, then the header chunk: length 13, "IHDR", width, height.
    if (bytes.size() < 24) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (std::memcmp(p, kSignature, 8) != 0) return false;
    if (p[8] != 0 || p[9] != 0 || p[10] != 0 || p[11] != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return false;
    // PNG stores numbers high byte first: 00 00 01 40 is 320. Widening before the shift keeps a
    // top byte of 0x80 or more out of the sign bit of an int.
    width = uint32_t{p[16]} << 24 | uint32_t{p[17]} << 16 | uint32_t{p[18]} << 8 | p[19];
    height = uint32_t{p[20]} << 24 | uint32_t{p[21]} << 16 | uint32_t{p[22]} << 8 | p[23];
    return true;
}

bool png_decode(const std::string& bytes, uint32_t width, uint32_t height, std::vector<uint32_t>& pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    // Compared before the pixel buffer is allocated, so the expected size bounds the memory used.
    if (image.width != width || image.height != height) {
        png_image_free(&image);
        return false;
    }
    // libpng converts whatever the file holds to 8-bit RGBA, so the loop below handles a single
    // layout.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    if (!ok) return false;
    pixels.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const unsigned char* q = rgba.data() + i * 4;
        // Reorders the bytes: R 11, G 22, B 33, A FF in hex becomes 0xFF112233.
        pixels[i] = uint32_t{q[3]} << 24 | uint32_t{q[0]} << 16 | uint32_t{q[1]} << 8 | q[2];
    }
    return true;
}

bool png_encode(const uint32_t* pixels, int width, int height, bool alpha, std::string& bytes) {
    bytes.clear();
    if (width < 1 || height < 1) return false;
    const size_t channels = alpha ? 4 : 3;
    std::vector<unsigned char> raw(static_cast<size_t>(width) * static_cast<size_t>(height) * channels);
    for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; ++i) {
        unsigned char* q = raw.data() + i * channels;
        q[0] = static_cast<unsigned char>(pixels[i] >> 16);
        q[1] = static_cast<unsigned char>(pixels[i] >> 8);
        q[2] = static_cast<unsigned char>(pixels[i]);
        if (alpha) q[3] = static_cast<unsigned char>(pixels[i] >> 24);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // The first call only computes the size needed, the second writes; the string is then cut to
    // the size actually written.
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, raw.data(), 0, nullptr)) return false;
    bytes.resize(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, raw.data(), 0, nullptr)) {
        bytes.clear();
        return false;
    }
    bytes.resize(size);
    return true;
}

}  // namespace korvane
