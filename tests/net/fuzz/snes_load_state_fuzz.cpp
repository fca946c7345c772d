// What a host may send as its game, into the SNES machine's load_state: the
// first byte picks raw state bytes or a blob to inflate first. Seeds are
// real states of the joypad cartridge, raw and packed.
#include <memory>

#include "net/game_blob.h"
#include "tests/net/fuzz/fuzz.h"
#include "tests/net/snes_rig.h"

using namespace korvane;

namespace {

snes::SnesMachine& machine() {
    static std::unique_ptr<snes::SnesMachine> m = [] {
        auto s = net::test::make_snes_pads();
        if (!s) __builtin_trap();
        MachineInputs in{};
        in.players[0].gas = 255;
        for (int f = 0; f < 3; ++f) s->run_frame(in);
        return s;
    }();
    return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    snes::SnesMachine& m = machine();
    std::vector<uint8_t> state;
    if (data[0] & 1) {
        if (!net::unpack_game(data + 1, size - 1, state)) return 0;
    } else {
        state.assign(data + 1, data + size);
    }
    std::vector<uint8_t> before;
    m.save_state(before);
    if (m.load_state(state.data(), state.size())) {
        // Whatever it took must run, and must go back to where it was.
        m.run_frame(MachineInputs{});
        std::vector<float> audio;
        m.drain_audio(audio);
        (void)m.sync_hash();
        if (!m.load_state(before.data(), before.size())) __builtin_trap();
    } else {
        std::vector<uint8_t> after;
        m.save_state(after);
        if (after != before) __builtin_trap();  // a refused state leaves the machine as it was
    }
    return 0;
}

std::vector<std::vector<uint8_t>> fuzz_seeds() {
    auto m = net::test::make_snes_pads();
    if (!m) return {};
    std::vector<std::vector<uint8_t>> seeds;
    MachineInputs in{};
    for (int f = 0; f < 3; ++f) {
        in.players[1].x = static_cast<int8_t>(f - 1);
        m->run_frame(in);
        std::vector<uint8_t> state, blob;
        m->save_state(state);
        std::vector<uint8_t> raw{0};
        raw.insert(raw.end(), state.begin(), state.end());
        seeds.push_back(raw);
        net::pack_game(state, blob);
        std::vector<uint8_t> packed{1};
        packed.insert(packed.end(), blob.begin(), blob.end());
        seeds.push_back(packed);
    }
    return seeds;
}
