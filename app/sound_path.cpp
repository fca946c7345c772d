/*
 * Shapes the machine's samples by gain and stereo width, and steers the device queue: the latency
 * index gives a target length, and the queue's distance from it bends the playback rate by at most
 * half a percent.
 */
#include "app/sound_path.h"

#include <algorithm>

namespace korvane {

float volume_gain(int32_t volume) {
    // Squared, so 50 gives a gain of 0.25 rather than 0.5.
    const float fraction = static_cast<float>(std::clamp(volume, 0, 100)) / 100.0f;
    return fraction * fraction;
}

void apply_gain(std::vector<float>& samples, float gain) {
    for (float& s : samples) s *= gain;
}

void stereo_output(const std::vector<float>& in, bool wide, std::vector<float>& out) {
    out.clear();
    if (wide) {
        out.assign(in.begin(), in.end());
        return;
    }
    out.resize(in.size());
    size_t i = 0;
    for (; i + 1 < in.size(); i += 2) {
        const float m = (in[i] + in[i + 1]) * 0.5f;
        out[i] = m;
        out[i + 1] = m;
    }
    if (i < in.size()) out[i] = in[i];
}

int64_t latency_target_frames(int32_t latency_index) {
    return static_cast<int64_t>(kLatencyMs[std::clamp(latency_index, 0, 2)]) * (kOutputRate / 1000);
}

bool queue_overflow(int64_t queued_frames, int64_t target_frames) {
    return queued_frames > target_frames + kQueueSlack;
}

// Rises with the queue: 4320 frames queued against a target of 2880 give 1 + 1440 * 0.005 / 2880 =
// 1.0025. The early return avoids a division by zero.
double rate_correction(int64_t queued_frames, int64_t target_frames) {
    if (target_frames <= 0) return 1.0;
    const double c = 1.0 + static_cast<double>(queued_frames - target_frames) * 0.005 /
                               static_cast<double>(target_frames);
    return std::clamp(c, 0.995, 1.005);
}

double rate_ratio(int64_t speed, int64_t queued_frames, int64_t target_frames) {
    return static_cast<double>(speed) / 1000.0 / 100.0 * rate_correction(queued_frames, target_frames);
}

}  // namespace korvane
