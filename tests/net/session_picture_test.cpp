// Rollbacks on the SNES: every saved snapshot's bytes and every shown picture
// held as hashes recorded while every re-run frame still drew its picture.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "tests/net/net_fixture.h"
#include "tests/net/snes_rig.h"

namespace korvane::net::test {
namespace {

#ifdef KORVANE_SNES_ROMS

// Passes everything to the SNES machine and folds the bytes of every state it
// saves, in order, into one hash.
class SavesHashed final : public Machine {
public:
    explicit SavesHashed(std::unique_ptr<Machine> m) : inner(std::move(m)) {}
    const char* name() const override { return inner->name(); }
    void run_frame(const MachineInputs& in) override { inner->run_frame(in); }
    const FrameBuffer& frame() const override { return inner->frame(); }
    int64_t frame_number() const override { return inner->frame_number(); }
    void drain_audio(std::vector<float>& s) override { inner->drain_audio(s); }
    int audio_channels() const override { return inner->audio_channels(); }
    int64_t clock_hz() const override { return inner->clock_hz(); }
    int64_t frame_ticks() const override { return inner->frame_ticks(); }
    int players() const override { return inner->players(); }
    bool save_state(std::vector<uint8_t>& out) override {
        const bool ok = inner->save_state(out);
        saves = fnv1a64(out.data(), out.size(), saves);
        ++count;
        return ok;
    }
    bool load_state(const uint8_t* data, size_t size) override { return inner->load_state(data, size); }
    uint64_t sync_hash() const override { return inner->sync_hash(); }
    void skip_next_picture() override {
        inner->skip_next_picture();
        ++skips;
    }

    std::unique_ptr<Machine> inner;
    uint64_t saves = kFnv64Start;
    int count = 0;
    int skips = 0;
};

SeatInput wheel(float w) {
    SeatInput in;
    in.wheel = w;
    in.pedal = 200;
    return in;
}

// The scene cartridge moves its sprites and bends its scroll every frame, so
// a snapshot or a shown frame holding another frame's picture changes a hash.
TEST(SessionPictures, RollbacksSaveAndShowTheSamePictures) {
    auto cart = make_snes_cart("scene.sfc");
    ASSERT_TRUE(cart);
    SavesHashed machine(std::move(cart));
    ScriptLink link{addr(0x0A000002, 51000)};
    Session session(machine, link, true, 1, 0);
    SessionProbe(session).start_running();
    uint64_t now = kStart;

    // The peer's input changes every third frame; it arrives in bursts, the
    // longest ten frames late, so rollbacks of one to ten frames happen.
    const auto remote_input = [](uint32_t f) { return wheel(static_cast<float>(((f + 2) / 3) % 7) - 3.0f); };
    uint64_t shown = kFnv64Start;
    uint32_t sent = 0, last = 0;
    for (uint32_t step = 0; step < 150; ++step) {
        const uint32_t late = last == 100 ? 10 : 1 + step % 4;
        if (step >= last + late) {
            last = step;
            std::vector<SeatInput> inputs;
            for (uint32_t f = sent; f < session.current(); ++f) inputs.push_back(remote_input(f));
            SessionProbe(session).handle(inputs_datagram(session.current(), 0, 0, kNoFrame, 0, sent, inputs), now);
            sent = session.current();
        }
        ASSERT_TRUE(session.step(wheel(static_cast<float>(step % 5)), now += 16 * kMs)) << step;
        const std::vector<uint32_t>& px = machine.frame().rgb_pixels;
        shown = fnv1a64(px.data(), px.size() * sizeof px[0], shown);
    }
    EXPECT_EQ(session.counters().rollbacks, 35u);
    EXPECT_EQ(session.counters().frames_rerun, 113u);
    EXPECT_EQ(machine.count, 150);
    EXPECT_GT(machine.skips, 50);  // most re-run frames went undrawn
    EXPECT_EQ(machine.saves, 0x739d650af2253f2full) << std::hex << "0x" << machine.saves;
    EXPECT_EQ(shown, 0xeddae4006bf27a0aull) << std::hex << "0x" << shown;
}

#endif

}  // namespace
}  // namespace korvane::net::test
