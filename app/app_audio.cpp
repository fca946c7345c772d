// The sound output: one SDL stream fed once per pass, kept near its latency
// target by bending its rate a little.
#include "app/app.h"
#include "app/parts.h"

namespace korvane {

// Sets audio_started only once the audio subsystem is up. open_audio_output returns at once
// without it, so a failure here leaves the program running without sound.
void App::init_audio() {
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        SDL_Log("Audio unavailable: %s", SDL_GetError());
        return;
    }
    sound_->audio_started = true;
    open_audio_output();
}

// Can be called again at any time: the old stream is destroyed first, and the pointer stays null
// when no output opens, which pump_audio checks before it queues anything.
void App::open_audio_output() {
    if (!sound_->audio_started) return;
    if (sound_->stream) SDL_DestroyAudioStream(sound_->stream);
    sound_->stream = nullptr;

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
            sound_->stream = SDL_OpenAudioDeviceStream(chosen, &spec, nullptr, nullptr);
        }
    }
    // Reached with a null stream in three cases: no output is named in the settings, the named one
    // is not in the list, or it was found but would not open.
    if (!sound_->stream)
        sound_->stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (!sound_->stream) {
        SDL_Log("Audio unavailable: %s", SDL_GetError());
        return;
    }
    // SDL opens a device stream paused, so nothing would play without this call.
    SDL_ResumeAudioStreamDevice(sound_->stream);
    SDL_Log("Audio: %d Hz, %s", kOutputRate, wanted.empty() ? "system default output" : wanted.c_str());
}

// Without this a named output that is unplugged stays silent until restart;
// reopening falls back to the default when the name is gone.
void App::audio_device_removed(SDL_AudioDeviceID which) {
    // SDL gives 0 as the device of a stream that has none, so a zero id must not count as a match.
    if (sound_->stream && which != 0 && which == SDL_GetAudioStreamDevice(sound_->stream)) open_audio_output();
}

// Takes the samples before looking for a stream, so they are drained even with no output open.
// While a net session is running the sound comes from it, not from the machine.
void App::pump_audio() {
    if (!content_->machine) return;
    sound_->audio_scratch.clear();
    if (online_->net_session && online_->net_session->state() == net::SessionState::running)
        online_->net_session->take_audio(sound_->audio_scratch);
    else content_->machine->drain_audio(sound_->audio_scratch);
    if (!sound_->stream || sound_->audio_scratch.empty()) return;

    apply_gain(sound_->audio_scratch, volume_gain(settings.audio_volume));
    if (content_->machine->audio_channels() == 2) {
        stereo_output(sound_->audio_scratch, settings.audio_wide, sound_->audio_out);
    } else {
        sound_->audio_out.clear();
        sound_->post.configure(settings.audio_character == SoundCharacter::Cabinet, settings.audio_wide, kOutputRate);
        sound_->post.process(sound_->audio_scratch.data(), sound_->audio_scratch.size(), sound_->audio_out);
    }

    const int64_t target = latency_target_frames(settings.audio_latency);
    // SDL counts bytes, and a frame is two 4-byte floats: 3840 bytes are 480 frames. An error
    // result of -1 divides to 0.
    int64_t queued = SDL_GetAudioStreamQueued(sound_->stream) / 8;
    // Too long a backlog is dropped whole rather than played off; queued goes to 0 with it so that
    // the rate below is worked out from the emptied stream.
    if (queue_overflow(queued, target)) {
        SDL_ClearAudioStream(sound_->stream);
        queued = 0;
        ++sound_->audio_clears;
    }
    SDL_PutAudioStreamData(sound_->stream, sound_->audio_out.data(),
                           static_cast<int>(sound_->audio_out.size() * sizeof(float)));
    SDL_SetAudioStreamFrequencyRatio(sound_->stream, static_cast<float>(rate_ratio(sched_->speed, queued, target)));
}

}  // namespace korvane
