// What a host may send as its game, into the SNES machine's load_state: the
// first byte picks raw state bytes or a blob to inflate first. Seeds are
// real states of the joypad cartridge, raw and packed.
#include <memory>

#include "tests/net/fuzz/fuzz.h"
#include "tests/net/fuzz/load_state_fuzz.h"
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
    return test::fuzz_load_state(machine(), data, size);
}

std::vector<std::vector<uint8_t>> fuzz_seeds() {
    auto m = net::test::make_snes_pads();
    if (!m) return {};
    std::vector<std::vector<uint8_t>> seeds;
    MachineInputs in{};
    for (int f = 0; f < 3; ++f) {
        in.players[1].x = static_cast<int8_t>(f - 1);
        m->run_frame(in);
        test::add_state_seeds(*m, seeds);
    }
    return seeds;
}
