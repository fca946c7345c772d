// What a host may send as its game, into the machine's load_state: the
// first byte picks raw state bytes or a blob to inflate first. Seeds are
// real states of the arcade board, raw and packed.
#include <memory>

#include "tests/arcade/board_fixture.h"
#include "tests/net/fuzz/fuzz.h"
#include "tests/net/fuzz/load_state_fuzz.h"

using namespace korvane;

namespace {

leland::KorvaneMachine& board() {
    static std::unique_ptr<leland::KorvaneMachine> m = [] {
        auto b = std::make_unique<leland::KorvaneMachine>(leland::test::busy_romset());
        for (int f = 0; f < 3; ++f) b->run_frame(MachineInputs{});
        return b;
    }();
    return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return test::fuzz_load_state(board(), data, size);
}

std::vector<std::vector<uint8_t>> fuzz_seeds() {
    leland::KorvaneMachine m(leland::test::busy_romset());
    std::vector<std::vector<uint8_t>> seeds;
    for (int f = 0; f < 3; ++f) {
        m.run_frame(MachineInputs{});
        test::add_state_seeds(m, seeds);
    }
    return seeds;
}
