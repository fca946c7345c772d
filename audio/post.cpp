/*
 * Turns mono samples into interleaved stereo. With the cabinet filter on, each input passes the
 * low-pass and then the high-pass; it then goes to both channels alike or through the delay ring.
 * Filter history and ring position last between calls of process, so cutting a stream into other
 * blocks leaves the output the same, while configure decides what of that state starts afresh.
 */
#include "audio/post.h"

#include <cmath>

namespace korvane::audio {

void Post::configure(bool cabinet_on, bool wide_on, int rate) {
    const bool default_rate = rate <= 0;
    const double r = default_rate ? 48000.0 : static_cast<double>(rate);
    if (default_rate) {
        b0 = b2 = 0.12531780853796456;
        b1 = 0.25063561707592913;
        a1 = -0.7799706252123392;
        a2 = 0.2812418593641975;
        hp_coeff = std::exp(-0.009162978572970229);
    } else {
        // Second-order Butterworth at 7 kHz (w = 2 pi 7000 / r), Q = 1/sqrt(2).
        const double w = 43982.2971502571 / r;
        const double alpha = std::sin(w) / 1.41421356;
        const double cw = std::cos(w);
        const double a0 = 1.0 + alpha;
        b0 = b2 = (1.0 - cw) / 2.0 / a0;
        b1 = (1.0 - cw) / a0;
        a1 = -2.0 * cw / a0;
        a2 = (1.0 - alpha) / a0;
        hp_coeff = std::exp(-439.822971502571 / r);
    }
    // Only switching the filter on or off clears its history; a new rate alone keeps it.
    if (cabinet_on != (cabinet != 0)) {
        x1 = x2 = y1 = y2 = 0.0;
        hp_x1 = hp_y1 = 0.0;
    }
    cabinet = cabinet_on ? 1 : 0;
    const size_t n = static_cast<size_t>(std::lround(r * 0.0007));
    // A repeated call with the same settings leaves the ring alone. At 48,000 Hz it holds 34
    // samples (33.6 rounded).
    if (wide_on && (!wide || delay.size() != n)) {
        delay.assign(n, 0.0f);
        delay_pos = 0;
    }
    wide = wide_on ? 1 : 0;
}

void Post::process(const float* in, size_t count, std::vector<float>& out) {
    out.reserve(out.size() + 2 * count);
    const size_t n = delay.size();
    for (size_t i = 0; i < count; ++i) {
        float x = in[i];
        if (cabinet) {
            const double xd = x;
            const double y = b0 * xd + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = xd;
            y2 = y1;
            y1 = y;
            const double v = hp_coeff * (hp_y1 + y - hp_x1);
            hp_x1 = y;
            hp_y1 = v;
            x = static_cast<float>(v);
        }
        if (wide && n != 0) {
            // The slot holds x from n samples ago, so it is read before the new x replaces it.
            // Left plus right gives 2x, the delayed part cancelling.
            const double d = 0.35 * delay[delay_pos];
            delay[delay_pos] = x;
            delay_pos = (delay_pos + 1) % n;
            out.push_back(static_cast<float>(x + d));
            out.push_back(static_cast<float>(x - d));
        } else {
            out.push_back(x);
            out.push_back(x);
        }
    }
}

}  // namespace korvane::audio
