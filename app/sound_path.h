// The sound on its way to the device as plain functions: the volume's gain,
// the stereo choice, the queue's target and the rate that holds it there.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

inline constexpr int kLatencyMs[3] = {40, 60, 100};
inline constexpr int kOutputRate = 48000;
inline constexpr int64_t kQueueSlack = 9120;  // frames past the target before the queue is cleared

float volume_gain(int32_t volume);
void apply_gain(std::vector<float>& samples, float gain);
// Stereo from a stereo machine: unchanged when wide, else each pair averaged
// to both sides (a lone last sample stays as it is).
void stereo_output(const std::vector<float>& in, bool wide, std::vector<float>& out);
int64_t latency_target_frames(int32_t latency_index);
bool queue_overflow(int64_t queued_frames, int64_t target_frames);
double rate_correction(int64_t queued_frames, int64_t target_frames);
double rate_ratio(int64_t speed_thousandths, int64_t queued_frames, int64_t target_frames);

}  // namespace korvane
