/*
 * Turns timed level changes into samples. mix is the running sum of gain times level, and accum
 * its integral over the current sample period. finish_sample averages that period, removes the DC
 * offset with a one-pole filter and queues the result until drain.
 */
#include "audio/mixer.h"

#include <cmath>

#include "machine/state_io.h"

namespace korvane::audio {

int Mixer::add_source(float gain) {
    if (source_count >= kMaxSources) return kMaxSources - 1;
    sources[source_count].gain = gain;
    return source_count++;
}

void Mixer::set_gain(int index, float gain) {
    if (index < 0 || index >= kMaxSources) return;
    Source& s = sources[index];
    // Adjusts the sum by the difference alone, which avoids adding up all sources again.
    mix += (static_cast<double>(gain) - s.gain) * s.level;
    s.gain = gain;
}

void Mixer::change_level(int index, uint64_t time, float level) {
    Source& s = sources[index];
    // Must come before mix changes, so that the time up to now is integrated at the old level.
    advance_to(time);
    mix += static_cast<double>(s.gain) * (static_cast<double>(level) - s.level);
    s.level = level;
}

void Mixer::finish_sample() {
    const uint64_t h = next_boundary;
    const double s = (accum + static_cast<double>(h - last_time) * mix) / static_cast<double>(kUnitsPerSample);
    last_time = h;
    next_boundary = h + kUnitsPerSample;
    accum = 0.0;
    // Uses the previous input and output, so both are replaced only afterwards.
    const double d = s - dc_in + kDcPole * dc_out;
    dc_in = s;
    dc_out = d;
    samples.push_back(static_cast<float>(d) * output_gain);
}

void Mixer::drain(std::vector<float>& out) {
    out.insert(out.end(), samples.begin(), samples.end());
    samples.clear();
}

// Gains are not stored, so the loading mixer must already have those that mix was built with.
void Mixer::serialize(StateIO& io) {
    for (int i = 0; i < kMaxSources; ++i) {
        StateScope scope(io, "sources", i);
        io.value(sources[i].level, "level");
    }
    io.value(mix, "mix");
    io.value(accum, "accum");
    io.value(last_time, "last_time");
    io.value(next_boundary, "next_boundary");
    io.value(dc_in, "dc_in");
    io.value(dc_out, "dc_out");
    if (!io.loading) return;
    // A period boundary that is not just ahead of last_time would make the
    // next advance run backwards or emit samples without end.
    if (next_boundary <= last_time || next_boundary - last_time > kUnitsPerSample) io.fail();
    // One NaN or infinity would poison every later sample.
    bool finite = std::isfinite(mix) && std::isfinite(accum) && std::isfinite(dc_in) && std::isfinite(dc_out);
    for (const Source& s : sources) finite = finite && std::isfinite(s.level);
    if (!finite) io.fail();
}

}  // namespace korvane::audio
