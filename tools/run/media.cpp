/*
 * Writes a picture as an 8-bit RGB PNG through libpng, and sound as a 16-bit stereo WAV file built
 * byte by byte. The sound is streamed: opening writes a header with a data size of 0, each append
 * converts and counts samples, and finishing goes back to the start to write the header again with
 * the real size. The calls must come in that order. After a failure good_ is false, further
 * appends are refused, and the file is deleted when the writer is finished or destroyed.
 */
#include "tools/run/media.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace korvane::run {
namespace {

// Low byte first, as RIFF requires, whatever the host's byte order: 0x1234 becomes 34 12. put32
// keeps the same order by sending the low half first.
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put_text(std::vector<uint8_t>& b, const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
}

// Always 44 bytes long, whatever the arguments, which is why finish can write over the first
// header without moving the samples.
std::vector<uint8_t> wav_header(int rate, uint32_t data_bytes) {
    std::vector<uint8_t> b;
    put_text(b, "RIFF");
    // Counts everything after this field: 4 bytes for "WAVE", 24 for the format chunk, 8 for the
    // data chunk's header, then the samples.
    put32(b, 36 + data_bytes);
    put_text(b, "WAVE");
    put_text(b, "fmt ");
    put32(b, 16);
    put16(b, 1);  // PCM
    put16(b, 2);
    put32(b, static_cast<uint32_t>(rate));
    // Bytes per second: two channels of two bytes make 4 per sample pair, so 48000 Hz gives
    // 192000.
    put32(b, static_cast<uint32_t>(rate) * 4);
    put16(b, 4);
    put16(b, 16);
    put_text(b, "data");
    put32(b, data_bytes);
    return b;
}

constexpr uint64_t kMaxData = 0xFFFFFFFFull - 36;  // what the RIFF sizes can say

}  // namespace

// Pixels are packed as 0xRRGGBB and any top byte is dropped: 0x00112233 becomes 11 22 33. The
// array must hold width * height pixels with no gap between rows.
bool write_png(const std::string& path, const uint32_t* pixels, int width, int height, std::string* error) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        *error = std::string("can't write the picture: ") + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

// file_ is still set only if finish never got to close the file.
WavWriter::~WavWriter() {
    if (file_) {
        std::fclose(file_);
        std::remove(path_.c_str());  // never finished: not a usable file
    }
}

bool WavWriter::open(const std::string& path, int rate, std::string* error) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        *error = std::string("can't create the sound file: ") + std::strerror(errno);
        return false;
    }
    path_ = path;
    buffer_ = wav_header(rate, 0);
    good_ = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
    if (!good_) *error = std::string("can't write the sound file: ") + std::strerror(errno);
    header_rate_ = rate;
    return good_;
}

bool WavWriter::append(const std::vector<float>& stereo, std::string* error) {
    if (!good_) return false;
    buffer_.clear();
    for (float v : stereo) {
        // Full scale is 32768, so 0.5 becomes 16384 and -1.0 becomes -32768; 1.0 would be one too
        // high for 16 bits and is clamped to 32767.
        const long s = std::lround(std::clamp(v * 32768.0f, -32768.0f, 32767.0f));
        put16(buffer_, static_cast<uint32_t>(s) & 0xFFFF);
    }
    data_bytes_ += buffer_.size();
    // Checked before writing, so the total still fits the header's 32-bit fields when finish
    // narrows it.
    if (data_bytes_ > kMaxData) {
        *error = "the sound is too long for a WAV file";
        return good_ = false;
    }
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        *error = std::string("can't write the sound file: ") + std::strerror(errno);
        return good_ = false;
    }
    return true;
}

bool WavWriter::finish(std::string* error) {
    if (!file_) return false;
    if (good_) {
        const std::vector<uint8_t> header = wav_header(header_rate_, static_cast<uint32_t>(data_bytes_));
        good_ = std::fseek(file_, 0, SEEK_SET) == 0 &&
                std::fwrite(header.data(), 1, header.size(), file_) == header.size() && std::fflush(file_) == 0;
        if (!good_) *error = std::string("can't write the sound file: ") + std::strerror(errno);
    }
    // Closes even after a failure, and clears file_ so the destructor won't close it again. The
    // result counts, because buffered data may fail to reach the disk only at this point.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (good_ && !closed) {
        *error = std::string("can't write the sound file: ") + std::strerror(errno);
        good_ = false;
    }
    if (!good_) std::remove(path_.c_str());
    return good_;
}

}  // namespace korvane::run
