// Level mixer: DAC-like sources report time-stamped level steps; the mixer
// box-averages their weighted sum over each 48 kHz sample period, removes DC
// and applies an output gain.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane {
struct StateIO;
}

namespace korvane::audio {

class Mixer {
public:
    static constexpr int kMaxSources = 16;
    // Time runs in 24 MHz units; one sample covers 500 of them.
    static constexpr uint64_t kUnitsPerSample = 500;
    static constexpr double kDcPole = 0.99869;

    struct Source {
        float gain = 0.0f;
        float level = 0.0f;
    };

    Source sources[kMaxSources]{};
    int32_t source_count = 0;
    double mix = 0.0;    // sum of gain * level over all sources
    double accum = 0.0;  // integral of mix from the period start up to last_time
    uint64_t last_time = 0;
    uint64_t next_boundary = kUnitsPerSample;
    double dc_in = 0.0;
    double dc_out = 0.0;
    float output_gain = 1.0f;
    std::vector<float> samples;  // finished, not yet drained

    // Index of the new source; with all 16 in use, 15 and nothing changes.
    int add_source(float gain);
    void set_gain(int index, float gain);
    // A level step of one source. A time already passed takes effect at
    // last_time; an unchanged level does nothing at all.
    // Whether set_level(index, any time, level) would do nothing, for
    // callers whose time costs something to work out.
    bool holds(int index, float level) const {
        return index < 0 || index >= kMaxSources || level == sources[index].level;
    }
    void set_level(int index, uint64_t time, float level) {
        if (index < 0 || index >= kMaxSources) return;
        if (level == sources[index].level) return;
        change_level(index, time, level);
    }
    // Integrates up to time, finishing every period that ends at or before it.
    void advance_to(uint64_t time) {
        if (time <= last_time) return;
        while (next_boundary <= time) finish_sample();
        accum += static_cast<double>(time - last_time) * mix;
        last_time = time;
    }
    // Appends the finished samples to out and forgets them.
    void drain(std::vector<float>& out);

    // The mixer's share of the arcade "DEVS" chunk: the 16 levels, then mix,
    // accum, last_time, next_boundary, dc_in, dc_out.
    void serialize(StateIO& io);

private:
    void finish_sample();
    // The step itself, out of line: the callers' common case is an unchanged level.
    void change_level(int index, uint64_t time, float level);
};

}  // namespace korvane::audio
