#include "snes/snes_machine.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "machine/fnv.h"

namespace korvane::snes {

const PadButton kPadButtons[12] = {
    {"B", kPadB},       {"Y", kPadY},       {"Select", kPadSelect}, {"Start", kPadStart},
    {"Up", kPadUp},     {"Down", kPadDown}, {"Left", kPadLeft},     {"Right", kPadRight},
    {"A", kPadA},       {"X", kPadX},       {"L", kPadL},           {"R", kPadR},
};

SnesMachine::SnesMachine(Cartridge cart) {
    identity = cart.sha1;
    frame_buffer.rgb = true;
    frame_buffer.width = kWidth;
    frame_buffer.height = kHeight;
    frame_buffer.pixel_aspect = 8.0f / 7.0f;
    frame_buffer.rgb_pixels.assign(static_cast<size_t>(kWidth) * kHeight, 0);
    snes = std::make_unique<Snes>(std::move(cart));
}

SnesMachine::~SnesMachine() = default;

const char* SnesMachine::name() const { return "SNES"; }

uint16_t SnesMachine::pad_bits(const PlayerInput& p, bool start) {
    uint16_t w = 0;
    if (p.gas >= 128 || p.nitro) w |= kPadB;
    if (p.nitro) w |= kPadY;
    if (start) w |= kPadSelect | kPadStart;
    if (p.y < 0) w |= kPadUp;
    if (p.y > 0) w |= kPadDown;
    if (p.x < 0) w |= kPadLeft;
    if (p.x > 0) w |= kPadRight;
    return w;
}

void SnesMachine::run_frame(const MachineInputs& inputs) {
    run_pads(pad_bits(inputs.players[0], inputs.coin[0] != 0), pad_bits(inputs.players[1], inputs.coin[1] != 0));
}

void SnesMachine::run_pads(uint16_t pad1, uint16_t pad2) {
    snes->pad[0] = pad1;
    snes->pad[1] = pad2;
    // Compiled code holds the image's bytes as constants: while the race
    // table is patched the interpreter runs, and the runtime stays attached.
    recomp::w65::Runtime* const runtime = snes->runtime;
    if (rom_patched()) snes->runtime = nullptr;
    snes->run_frame();
    snes->runtime = runtime;
    snes->apu.drain(samples);
    // An undrawn picture is not published: both copies keep the last drawn one.
    if (snes->ppu.skip_picture) snes->ppu.skip_picture = false;
    else update_frame();
}

void SnesMachine::skip_next_picture() { snes->ppu.skip_picture = true; }

void SnesMachine::update_frame() {
    const Ppu& ppu = snes->ppu;
    std::memcpy(frame_buffer.rgb_pixels.data(), ppu.frame, sizeof ppu.frame);
    frame_buffer.pixel_tiles = ppu.record_tiles ? ppu.published : nullptr;
}

void SnesMachine::record_tiles(bool on) { snes->ppu.record_tiles = on; }

void SnesMachine::drain_audio(std::vector<float>& out) {
    const size_t n = samples.size() / 2;
    const int16_t* s = samples.data();
    // Three input periods are four and a half output periods; each output
    // lies f/3 of the way from pair i-1 to pair i, pair -1 being the last
    // pair of the previous call.
    while (static_cast<size_t>(phase / 3) + 1 <= n) {
        const size_t i = static_cast<size_t>(phase / 3);
        const int f = phase % 3;
        const int l0 = i == 0 ? prev_left : s[2 * i - 2];
        const int r0 = i == 0 ? prev_right : s[2 * i - 1];
        const int l1 = s[2 * i];
        const int r1 = s[2 * i + 1];
        out.push_back(static_cast<float>(3 * l0 + f * (l1 - l0)) / 98304.0f);
        out.push_back(static_cast<float>(3 * r0 + f * (r1 - r0)) / 98304.0f);
        phase += 2;
    }
    if (n >= 1) {
        prev_left = s[2 * n - 2];
        prev_right = s[2 * n - 1];
        phase -= static_cast<int32_t>(3 * n);
    }
    samples.clear();
}

uint64_t SnesMachine::sync_hash() const { return fnv1a64(snes->wram, sizeof snes->wram); }

void SnesMachine::identity_field(char (&field)[kIdentityBytes]) const {
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, identity.data(), std::min(identity.size(), sizeof field));
}

bool SnesMachine::save_state(std::vector<uint8_t>& out) {
    StateIO io = StateIO::saver();
    // The caller's buffer, so a state saved every frame reuses its storage.
    io.out.swap(out);
    io.out.clear();
    io.out.reserve(kStateSize);
    uint32_t magic = kStateMagic;
    uint32_t version = kStateVersion;
    char id[kIdentityBytes];
    identity_field(id);
    io.value(magic);
    io.value(version);
    io.bytes(id, sizeof id);
    snes->serialize(io);
    out.swap(io.out);
    return true;
}

bool SnesMachine::load_state(const uint8_t* data, size_t size) {
    if (data == nullptr || size < kHeaderSize) return false;
    uint32_t magic = 0;
    uint32_t version = 0;
    std::memcpy(&magic, data, 4);
    std::memcpy(&version, data + 4, 4);
    char id[kIdentityBytes];
    identity_field(id);
    if (magic != kStateMagic || version != kStateVersion || std::memcmp(data + 8, id, sizeof id) != 0) return false;

    save_state(backup_);
    StateIO io = StateIO::loader(data, size);
    io.pos = kHeaderSize;
    snes->serialize(io);
    if (io.complete()) {
        update_frame();
        return true;
    }
    // A state the machine saved itself always loads back.
    StateIO back = StateIO::loader(backup_.data(), backup_.size());
    back.pos = kHeaderSize;
    snes->serialize(back);
    update_frame();
    return false;
}

}  // namespace korvane::snes
