// The load_state fuzz body and seeds, shared by the arcade and SNES targets:
// the first byte picks raw state bytes or a blob to inflate first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/machine.h"
#include "net/game_blob.h"

namespace korvane::test {

template <class M>
int fuzz_load_state(M& m, const uint8_t* data, size_t size) {
    if (size < 1) return 0;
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

// Appends the machine's current state as a raw seed and as a packed one.
template <class M>
void add_state_seeds(M& m, std::vector<std::vector<uint8_t>>& seeds) {
    std::vector<uint8_t> state, blob;
    m.save_state(state);
    std::vector<uint8_t> raw{0};
    raw.insert(raw.end(), state.begin(), state.end());
    seeds.push_back(raw);
    net::pack_game(state, blob);
    std::vector<uint8_t> packed{1};
    packed.insert(packed.end(), blob.begin(), blob.end());
    seeds.push_back(packed);
}

}  // namespace korvane::test
