// The sound output's state: the SDL stream, the scratch buffers the
// machine's samples pass through and the mono post-processing.
#pragma once

#include <SDL3/SDL_audio.h>

#include <cstdint>
#include <vector>

#include "audio/post.h"

namespace korvane {

struct SoundOut {
    SDL_AudioStream* stream = nullptr;
    bool audio_started = false;
    bool leave_sound_device = false;  // run ended normally: the process ends with the App
    std::vector<float> audio_scratch;
    std::vector<float> audio_out;
    audio::Post post;
    uint64_t audio_clears = 0;  // times the queue ran too long and was emptied
};

}  // namespace korvane
