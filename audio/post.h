// Output stage for mono machines: an optional "cabinet" filter (7 kHz
// low-pass, 70 Hz high-pass) and the conversion to interleaved stereo,
// optionally widened by a short delayed side signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::audio {

class Post {
public:
    uint8_t cabinet = 0;
    uint8_t wide = 0;
    // Low-pass biquad, normalised to a0 = 1 (48 kHz until configured).
    double b0 = 0.12531780853796456;
    double b1 = 0.25063561707592913;
    double b2 = 0.12531780853796456;
    double a1 = -0.7799706252123392;
    double a2 = 0.2812418593641975;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double hp_coeff = 0.9908788735874952;  // exp(-2 pi 70 / 48000)
    double hp_x1 = 0.0, hp_y1 = 0.0;
    std::vector<float> delay;
    uint64_t delay_pos = 0;

    // rate <= 0 means 48,000 Hz.
    void configure(bool cabinet_on, bool wide_on, int rate);
    // Appends 2 * count floats to out: left then right for each input sample.
    void process(const float* in, size_t count, std::vector<float>& out);
};

}  // namespace korvane::audio
