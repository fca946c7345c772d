// PNG files built byte by byte (chunks, CRCs and zlib data by hand), so the
// tests control every field the loader reads, including ones that lie.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::testing {

inline void put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

inline void put_chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
}

// An 8-bit RGBA PNG of width x height 0xAARRGGBB pixels; the header may claim
// another size than the pixel data holds.
inline std::string rgba_png(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels,
                            uint32_t claim_width = 0, uint32_t claim_height = 0) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, claim_width ? claim_width : width);
    put32(header, claim_height ? claim_height : height);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    put_chunk(out, "IHDR", header);
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // row filter: none
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = pixels.empty() ? 0xFF000000u : pixels[y * width + x];
            raw.push_back(static_cast<char>(p >> 16));
            raw.push_back(static_cast<char>(p >> 8));
            raw.push_back(static_cast<char>(p));
            raw.push_back(static_cast<char>(p >> 24));
        }
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", "");
    return out;
}

// A square opaque tile of one colour.
inline std::string solid_png(uint32_t size, uint32_t colour) {
    return rgba_png(size, size, std::vector<uint32_t>(size * size, 0xFF000000u | colour));
}

}  // namespace korvane::testing
