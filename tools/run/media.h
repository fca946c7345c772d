// The picture and sound files korvane-run writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korvane::run {

// xRGB pixels (0x00RRGGBB), row by row, as an 8-bit RGB PNG.
bool write_png(const std::string& path, const uint32_t* pixels, int width, int height, std::string* error);

// A 16-bit stereo PCM WAV file written as the sound comes; the sizes in the
// header are filled in by finish().
class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();

    bool open(const std::string& path, int rate, std::string* error);
    // Interleaved left/right floats, -1 to 1.
    bool append(const std::vector<float>& stereo, std::string* error);
    bool finish(std::string* error);

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    uint64_t data_bytes_ = 0;
    int header_rate_ = 0;
    bool good_ = true;
    std::vector<uint8_t> buffer_;
};

}  // namespace korvane::run
