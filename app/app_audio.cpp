// The sound output: one SDL stream fed once per pass, kept near its latency
// target by bending its rate a little.
#include "app/app.h"
#include "app/parts.h"

namespace korvane {

void App::init_audio() {
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        SDL_Log("Audio unavailable: %s", SDL_GetError());
        return;
    }
    audio_started = true;
    open_audio_output();
}

void App::open_audio_output() {
    if (!audio_started) return;
    if (stream) SDL_DestroyAudioStream(stream);
    stream = nullptr;

    const SDL_AudioSpec spec{SDL_AUDIO_F32LE, 2, kOutputRate};
    const std::string& wanted = settings.audio_device;
    if (!wanted.empty()) {
        SDL_AudioDeviceID chosen = 0;
        int count = 0;
        if (SDL_AudioDeviceID* list = SDL_GetAudioPlaybackDevices(&count)) {
            for (int i = 0; i < count; ++i) {
                const char* name = SDL_GetAudioDeviceName(list[i]);
                if (name && wanted == name) chosen = list[i];
            }
            SDL_free(list);
        }
        if (chosen == 0) {
            SDL_Log("Audio output \"%s\" not found: using the default", wanted.c_str());
        } else {
            stream = SDL_OpenAudioDeviceStream(chosen, &spec, nullptr, nullptr);
        }
    }
    if (!stream) stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (!stream) {
        SDL_Log("Audio unavailable: %s", SDL_GetError());
        return;
    }
    SDL_ResumeAudioStreamDevice(stream);
    SDL_Log("Audio: %d Hz, %s", kOutputRate, wanted.empty() ? "system default output" : wanted.c_str());
}

// Without this a named output that is unplugged stays silent until restart;
// reopening falls back to the default when the name is gone.
void App::audio_device_removed(SDL_AudioDeviceID which) {
    if (stream && which != 0 && which == SDL_GetAudioStreamDevice(stream)) open_audio_output();
}

void App::pump_audio() {
    if (!content_->machine) return;
    audio_scratch.clear();
    if (online_->net_session && online_->net_session->state == net::SessionState::running) online_->net_session->take_audio(audio_scratch);
    else content_->machine->drain_audio(audio_scratch);
    if (!stream || audio_scratch.empty()) return;

    apply_gain(audio_scratch, volume_gain(settings.audio_volume));
    if (content_->machine->audio_channels() == 2) {
        stereo_output(audio_scratch, settings.audio_wide, audio_out);
    } else {
        audio_out.clear();
        post.configure(settings.audio_character == SoundCharacter::Cabinet, settings.audio_wide, kOutputRate);
        post.process(audio_scratch.data(), audio_scratch.size(), audio_out);
    }

    const int64_t target = latency_target_frames(settings.audio_latency);
    int64_t queued = SDL_GetAudioStreamQueued(stream) / 8;
    if (queue_overflow(queued, target)) {
        SDL_ClearAudioStream(stream);
        queued = 0;
        ++audio_clears;
    }
    SDL_PutAudioStreamData(stream, audio_out.data(), static_cast<int>(audio_out.size() * sizeof(float)));
    SDL_SetAudioStreamFrequencyRatio(stream, static_cast<float>(rate_ratio(sched_->speed, queued, target)));
}

}  // namespace korvane
