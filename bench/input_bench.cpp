// Input: one frame's sampling with the keyboard and three virtual pads, and
// one gamepad event through handle_event.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <memory>
#include <vector>

#include "present/input.h"

namespace {

using korvane::Input;
using korvane::MachineInputs;
using korvane::Settings;
using korvane::SteerMode;

// Owns SDL, three virtual gamepads and the Input under test. The constructor attaches and opens
// the pads first, then creates and configures Input, then pumps events so that Input has seen both
// the new pads and their axis positions before a benchmark uses it.
struct Pads {
    Pads() {
        // The result is only stored; the constructor carries on either way. Users must check ok,
        // and that Input lists all three pads, before timing anything.
        ok = SDL_Init(SDL_INIT_GAMEPAD);
        static const SDL_VirtualJoystickSensorDesc sensors[] = {{SDL_SENSOR_GYRO, 200.0f}};
        static const SDL_VirtualJoystickTouchpadDesc touchpads[] = {{2, {0, 0, 0}}};
        for (int i = 0; i < 3; ++i) {
            SDL_VirtualJoystickDesc desc;
            // Clears the description and fills in its version field, which SDL checks on
            // attaching, so it has to come before the other fields are set.
            SDL_INIT_INTERFACE(&desc);
            desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
            desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
            desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
            desc.nsensors = 1;
            desc.sensors = sensors;
            desc.ntouchpads = 1;
            desc.touchpads = touchpads;
            desc.name = "Bench Pad";
            ids.push_back(SDL_AttachVirtualJoystick(&desc));
            joysticks.push_back(SDL_OpenJoystick(ids.back()));
        }
        input = std::make_unique<Input>();
        input->configure(Settings{});
        pump();
        for (SDL_Joystick* j : joysticks) {
            SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTX, 20000);
            SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 30000);
        }
        // Virtual axis values take effect only at the next joystick update, so without this second
        // pump Input would not see the stick and trigger moves.
        pump();
        input->injected[SDL_SCANCODE_Z] = true;
    }
    ~Pads() {
        // Released by hand because members are destroyed after this body, which would be after
        // SDL_Quit.
        input.reset();
        for (SDL_Joystick* j : joysticks) SDL_CloseJoystick(j);
        for (SDL_JoystickID id : ids) SDL_DetachVirtualJoystick(id);
        SDL_Quit();
    }
    void pump() {
        SDL_UpdateJoysticks();
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) input->handle_event(event, nullptr);
    }

    bool ok = false;
    std::vector<SDL_JoystickID> ids;
    std::vector<SDL_Joystick*> joysticks;
    std::unique_ptr<Input> input;
};

// The pads, the steering mode and the single begin_frames call are set up outside the timed loop,
// so sample_frame alone is measured.
void sample(benchmark::State& state, SteerMode mode) {
    Pads pads;
    if (!pads.ok || pads.input->pads.size() != 3) {
        state.SkipWithError("no virtual pads");
        return;
    }
    pads.input->steer_mode = mode;
    for (korvane::PadInfo& pad : pads.input->pads) pad.gyro_accum = 0.05;
    pads.input->begin_frames(1);
    for (auto _ : state) {
        MachineInputs in = pads.input->sample_frame();
        benchmark::DoNotOptimize(in);
    }
}

void BM_SampleFrameStick(benchmark::State& state) { sample(state, SteerMode::Stick); }
void BM_SampleFrameGyro(benchmark::State& state) { sample(state, SteerMode::Gyro); }

// Alternating button and axis events of a listed pad, as SDL hands them over.
void BM_HandleGamepadEvent(benchmark::State& state) {
    Pads pads;
    if (!pads.ok || pads.input->pads.size() != 3) {
        state.SkipWithError("no virtual pads");
        return;
    }
    Input& input = *pads.input;
    input.log_count = Input::kLogLimit;  // past the log lines, as in a long session
    // Four events, so that the index can wrap with a mask of 3. All of them name the last pad
    // attached.
    SDL_Event events[4] = {};
    events[0].type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    events[0].gbutton.which = pads.ids[2];
    events[0].gbutton.button = SDL_GAMEPAD_BUTTON_SOUTH;
    events[1].type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    events[1].gaxis.which = pads.ids[2];
    events[1].gaxis.axis = SDL_GAMEPAD_AXIS_LEFTX;
    events[1].gaxis.value = 20000;
    events[2].type = SDL_EVENT_GAMEPAD_SENSOR_UPDATE;
    events[2].gsensor.which = pads.ids[2];
    events[2].gsensor.sensor = SDL_SENSOR_GYRO;
    events[2].gsensor.data[2] = 0.5f;
    events[3].type = SDL_EVENT_GAMEPAD_TOUCHPAD_MOTION;
    events[3].gtouchpad.which = pads.ids[2];
    events[3].gtouchpad.x = 0.5f;
    std::vector<korvane::Action> actions;
    actions.reserve(8);
    uint64_t stamp = 1;
    size_t i = 0;
    for (auto _ : state) {
        // The stamp grows by 5 ms on each pass, but the sensor event is sent on every fourth:
        // first at 15,000,001 ns, then at 35,000,001 ns, so the gyro sees steps of 20 ms.
        events[2].gsensor.sensor_timestamp = stamp += 5'000'000;
        input.handle_event(events[i++ & 3], &actions);
        actions.clear();
    }
}

}  // namespace

BENCHMARK(BM_SampleFrameStick);
BENCHMARK(BM_SampleFrameGyro);
BENCHMARK(BM_HandleGamepadEvent);
