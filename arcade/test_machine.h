// A machine that emulates nothing: it shows the romset's background tiles as
// a sheet and live meters of the three seats' inputs, for checking the
// presenter and the input path without the board.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "arcade/romset.h"
#include "machine/frame_buffer.h"
#include "machine/machine.h"

namespace korvane {

class TestMachine final : public Machine {
public:
    static constexpr int kTileCount = 4096;
    static constexpr int kTilesPerPage = 800;  // 20 rows of 40

    explicit TestMachine(const leland::Romset& romset);

    const char* name() const override { return "Test pattern (phase 1)"; }
    void run_frame(const MachineInputs& inputs) override;
    const FrameBuffer& frame() const override { return frame_; }
    int64_t frame_number() const override { return frame_count_; }

    int tile_pages() const { return (kTileCount + kTilesPerPage - 1) / kTilesPerPage; }
    int page() const { return page_; }

    // Drawing on the indexed picture, clipped per pixel to 320 x 240.
    void put(int x, int y, int colour);
    void fill(int x, int y, int w, int h, int colour);
    void line(int x0, int y0, int x1, int y1, int colour);
    void circle(int cx, int cy, int r, int colour);

    // Redraws the whole picture from the state.
    void draw();

private:
    void draw_tiles();
    void draw_timeline();
    void draw_seat(int seat);

    FrameBuffer frame_;
    std::vector<uint8_t> tiles_;  // tile t, row r, column c at t*64 + r*8 + c
    int64_t frame_count_ = 0;
    std::array<float, 3> steer_{};
    int page_ = 0;
    MachineInputs last_{};
};

std::unique_ptr<Machine> make_test_machine(const leland::Romset& romset);

}  // namespace korvane
