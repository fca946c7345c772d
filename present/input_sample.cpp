// Per-frame sampling, steering and rumble.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cmath>

#include "present/input.h"

namespace korvane {

namespace {

// Steering units per frame before sensitivity: a held key or d-pad gives 6, a fully pushed stick
// 8, and both on one pad add up to 14.
constexpr float kDigitalStep = 6.0f;
constexpr float kStickGain = 8.0f;
constexpr float kStickDeadZone = 0.12f;
constexpr float kStickCurve = 1.5f;
constexpr int kStickDigital = 16000;
constexpr int kTriggerHeld = 16384;
constexpr double kGyroGain = 40.0;
constexpr double kTrackpadGain = 96.0;
constexpr float kSteerLimit = 31.0f;
constexpr float kMenuPulse = 12.0f;
constexpr uint64_t kFirstRepeatNs = 400'000'000;
constexpr uint64_t kRepeatNs = 150'000'000;

constexpr int kArrowDown = SDL_SCANCODE_DOWN;  // 81
constexpr int kArrowUp = SDL_SCANCODE_UP;      // 82
constexpr int kCoinKeys[3] = {SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_9};

int digital(int value) { return value > kStickDigital ? 1 : value < -kStickDigital ? -1 : 0; }

// The range outside the dead zone is stretched back to 0..1, so steering grows from zero at its
// edge instead of jumping. For 16384, mag is about 0.5, t is 0.38 / 0.88 = 0.43, and the curve
// gives 8 * 0.28 = about 2.3. The cap on t matters for -32768, whose magnitude is just over 1.
float stick_amount(int value) {
    const float v = static_cast<float>(value) / 32767.0f;
    const float mag = std::fabs(v);
    if (mag < kStickDeadZone) return 0.0f;
    const float t = std::min((mag - kStickDeadZone) / (1.0f - kStickDeadZone), 1.0f);
    return std::copysign(kStickGain * std::pow(t, kStickCurve), v);
}

int button(SDL_Gamepad* gamepad, SDL_GamepadButton b) { return SDL_GetGamepadButton(gamepad, b) ? 1 : 0; }

// One pulse at once, the next after the first delay, then one per interval;
// a late frame catches up by one pulse only.
bool pulse(Repeat& repeat, int dir, uint64_t now) {
    if (dir == 0) {
        repeat.dir = 0;
        return false;
    }
    // A direct flip from one direction to the other counts as a fresh press: it pulses now and
    // waits the long delay again.
    if (dir != repeat.dir) {
        repeat.dir = dir;
        repeat.next_ns = now + kFirstRepeatNs;
        return true;
    }
    if (now < repeat.next_ns) return false;
    // A slightly late frame keeps the rhythm: due at 550 ms and seen at 560, the next is due at
    // 700. Seen at 720, a whole interval late, it restarts from now and the next is due at 870.
    repeat.next_ns = now >= repeat.next_ns + kRepeatNs ? now + kRepeatNs : repeat.next_ns + kRepeatNs;
    return true;
}

float motor(float value, float strength) {
    const float v = value * strength;
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN gives 0
}

}  // namespace

bool Input::key_held(const bool* state, Bind bind) const {
    for (SDL_Scancode key : keys[static_cast<int>(bind)]) {
        // Reserved arrows are ignored for every bind that lists them, while sample_frame still
        // reads them directly for the vertical direction.
        if (arrows_reserved && (key == kArrowUp || key == kArrowDown)) continue;
        if (key >= 0 && key < kKeyCount && state[key]) return true;
    }
    return false;
}

bool Input::pad_held(SDL_Gamepad* gamepad, const PadBinding& binding) {
    if (!binding.set) return false;
    // Only the positive half of an axis can count as held, and exactly 16384 does not.
    if (binding.is_axis) return SDL_GetGamepadAxis(gamepad, static_cast<SDL_GamepadAxis>(binding.axis)) > kTriggerHeld;
    return SDL_GetGamepadButton(gamepad, static_cast<SDL_GamepadButton>(binding.button));
}

MachineInputs Input::sample_frame() { return sample_frame(SDL_GetTicksNS()); }

// Sources are layered: keyboard into seat 0, then each pad into its own seat, then the menu
// pulses, and the limit on steer last, since the earlier steps all add to it.
MachineInputs Input::sample_frame(uint64_t now) {
    MachineInputs in{};
    refresh_keys();

    // Keyboard: seat 0.
    PlayerInput& kb = in.players[0];
    const int kx = (key_held(keys_down, Bind::Right) ? 1 : 0) - (key_held(keys_down, Bind::Left) ? 1 : 0);
    // In menu mode a held direction must not steer continuously; it goes through mx and becomes
    // timed pulses further down.
    if (!menu_mode) kb.steer = static_cast<float>(kx) * kDigitalStep * sensitivity;
    if (key_held(keys_down, Bind::Gas)) kb.gas = 255;
    if (key_held(keys_down, Bind::Nitro)) kb.nitro = 1;
    in.coin[0] = key_held(keys_down, Bind::Coin) ? 1 : 0;
    kb.x = static_cast<int8_t>(kx);
    kb.y = static_cast<int8_t>((keys_down[kArrowDown] ? 1 : 0) - (keys_down[kArrowUp] ? 1 : 0));
    for (int i = 0; i < 3; ++i) in.coin[i + 1] = keys_down[kCoinKeys[i]] ? 1 : 0;
    int mx[kSeats] = {kx, 0, 0};

    // Pads: pad i plays in seat i, on top of what is there.
    const PadBinding& gas = pad_binds[static_cast<int>(Bind::Gas)];
    const PadBinding& nitro = pad_binds[static_cast<int>(Bind::Nitro)];
    const PadBinding& coin = pad_binds[static_cast<int>(Bind::Coin)];
    const int seated = std::min(static_cast<int>(pads.size()), kSeats);
    for (int i = 0; i < seated; ++i) {
        const PadInfo& pad = pads[i];
        SDL_Gamepad* g = pad.gamepad;
        PlayerInput& p = in.players[i];
        const int ax = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTX);
        const int ay = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTY);
        const int dx = button(g, SDL_GAMEPAD_BUTTON_DPAD_RIGHT) - button(g, SDL_GAMEPAD_BUTTON_DPAD_LEFT);
        const int dy = button(g, SDL_GAMEPAD_BUTTON_DPAD_DOWN) - button(g, SDL_GAMEPAD_BUTTON_DPAD_UP);
        const int sx = digital(ax);
        const int sy = digital(ay);
        // The keyboard wins over the pad, and the d-pad over the stick; a later source only fills
        // in a direction that is still 0.
        if (p.x == 0) p.x = static_cast<int8_t>(dx != 0 ? dx : sx);
        if (p.y == 0) p.y = static_cast<int8_t>(dy != 0 ? dy : sy);

        double a = 0.0;
        if (menu_mode) {
            if (mx[i] == 0) mx[i] = dx != 0 ? dx : sx;
        } else {
            a = static_cast<double>(dx) * kDigitalStep + stick_amount(ax);
        }
        if (steer_mode == SteerMode::Gyro) {
            // The step is this frame's share of the motion, set by begin_frames: 0.05 rad gives 2
            // units, negative unless invert is set. It is added in menu mode too.
            a += pad.gyro_step * kGyroGain * (invert ? 1.0 : -1.0);
        } else if (steer_mode == SteerMode::Trackpad) {
            a += pad.trackpad_step * kTrackpadGain;
        }
        p.steer += static_cast<float>(a * sensitivity);

        if (gas.set) {
            int g_value = 0;
            if (gas.is_axis) {
                const int v = SDL_GetGamepadAxis(g, static_cast<SDL_GamepadAxis>(gas.axis));
                // Scales 0..32767 to 0..255, so half travel, 16384, gives 127. The negative half
                // of a stick axis counts as no gas.
                g_value = std::max(v, 0) * 255 / 32767;
            } else if (SDL_GetGamepadButton(g, static_cast<SDL_GamepadButton>(gas.button))) {
                g_value = 255;
            }
            // The larger value wins, so a pad at rest can't cancel the gas key.
            p.gas = static_cast<uint8_t>(std::max<int>(p.gas, g_value));
        }
        if (p.nitro == 0 && pad_held(g, nitro)) p.nitro = 1;
        if (in.coin[i] == 0 && pad_held(g, coin)) in.coin[i] = 1;
    }

    // Menu pulses in real time, however many frames run.
    for (int s = 0; s < kSeats; ++s) {
        if (!menu_mode) {
            // Forgetting the direction outside menus makes one that is still held on entering a
            // menu pulse at once.
            repeat_x[s].dir = 0;
            repeat_y[s].dir = 0;
            nav[s] = 0;
            continue;
        }
        PlayerInput& p = in.players[s];
        if (pulse(repeat_x[s], mx[s], now)) p.steer += static_cast<float>(mx[s]) * kMenuPulse;
        const int dy = p.y;
        // nav is nonzero only on the frame of a pulse, whereas p.y stays set for as long as the
        // direction is held.
        nav[s] = pulse(repeat_y[s], dy, now) ? dy : 0;
    }

    for (PlayerInput& p : in.players) {
        // This has to come before the clamp, which would let NaN through; an infinite value also
        // becomes 0 here, not the limit.
        if (!std::isfinite(p.steer)) p.steer = 0.0f;  // never hand NaN to the machine or the peer
        p.steer = std::clamp(p.steer, -kSteerLimit, kSteerLimit);
    }
    return in;
}

void Input::begin_frames(int n) {
    // With no frames to run, the accumulated motion is kept for the next pass.
    if (n <= 0) return;
    for (PadInfo& pad : pads) {
        // Shares the motion evenly over the n frames about to be sampled: 0.06 rad over 3 frames
        // is 0.02 each. sample_frame reads the step without using it up, so call this once before
        // each batch.
        pad.gyro_step = pad.gyro_accum / n;
        pad.trackpad_step = pad.trackpad_accum / n;
        pad.gyro_accum = 0.0;
        pad.trackpad_accum = 0.0;
    }
}

bool Input::rewind_held() {
    refresh_keys();
    if (key_held(keys_down, Bind::Rewind)) return true;
    const PadBinding& binding = pad_binds[static_cast<int>(Bind::Rewind)];
    // Looks at every open pad, including those beyond the seats that sample_frame serves.
    for (const PadInfo& pad : pads)
        if (pad_held(pad.gamepad, binding)) return true;
    return false;
}

bool Input::coin_held() {
    refresh_keys();
    if (key_held(keys_down, Bind::Coin) || keys_down[SDL_SCANCODE_6] || keys_down[SDL_SCANCODE_7]) return true;
    const PadBinding& binding = pad_binds[static_cast<int>(Bind::Coin)];
    for (const PadInfo& pad : pads)
        if (pad_held(pad.gamepad, binding)) return true;
    return false;
}

void Input::rumble(int seat, float low, float high, int ms) {
    // Written as a negated comparison so that a NaN strength is refused along with zero and
    // negative ones.
    if (seat < 0 || seat >= static_cast<int>(pads.size()) || seat >= kSeats || !(rumble_strength > 0.0f)) return;
    // motor limits the product to 0..1, so the result fits 16 bits: 0.5 at strength 0.5 gives
    // 16383.
    const auto value = [this](float v) { return static_cast<Uint16>(motor(v, rumble_strength) * 65535.0f); };
    SDL_RumbleGamepad(pads[seat].gamepad, value(low), value(high), static_cast<Uint32>(std::max(ms, 0)));
}

}  // namespace korvane
