// The frame loop: inputs, processor slices per line, interrupts, DACs and the picture.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "arcade/korvane_machine.h"
#include "arcade/korvane_tiles.h"
#include "machine/fnv.h"
#include "recomp/runtime.h"

namespace korvane {

// Widens each field by repeating its top bits, so the highest value reaches 255: a red of 7 gives
// 252 | 3, a blue of 3 gives 3 * 85. 0xC7 becomes 0xFF00FF.
uint32_t bgr233_to_xrgb(uint8_t v) {
    const uint32_t r = v & 7, g = (v >> 3) & 7, b = v >> 6;
    const uint32_t red = (r * 36) | (r >> 1);
    const uint32_t green = (g * 36) | (g >> 1);
    const uint32_t blue = b * 85;
    return red << 16 | green << 8 | blue;
}

namespace leland {

size_t decode_tiles(const std::vector<uint8_t>& gfx, std::span<uint8_t> pixels) {
    // The planes are thirds of the whole ROM, not of each tile, so one row's three bytes lie
    // `plane` apart. Rounding down keeps count * 8 within a plane.
    const size_t plane = gfx.size() / 3;
    const size_t count = std::min(gfx.size() / kTileBytes, pixels.size() / 64);
    for (size_t t = 0; t < count; ++t) {
        uint8_t* tile = pixels.data() + t * 64;
        for (size_t r = 0; r < 8; ++r) {
            const size_t at = t * 8 + r;
            const uint8_t p0 = gfx[at], p1 = gfx[plane + at], p2 = gfx[2 * plane + at];
            for (int x = 0; x < 8; ++x) {
                // Bit 7 is the leftmost pixel. Plane bits 1, 0, 1 make colour 5.
                const int bit = 7 - x;
                tile[r * 8 + x] = static_cast<uint8_t>(((p0 >> bit) & 1) << 2 |
                                                       ((p1 >> bit) & 1) << 1 | ((p2 >> bit) & 1));
            }
        }
    }
    return count;
}

namespace {

// Line length times processor rate; run_frame divides it by kMasterClockHz to get the processor
// clocks of a line and carries the remainder.
constexpr uint64_t kLineNumerator = KorvaneMachine::kLineClocks * KorvaneMachine::kCpuHz;

// Eight pixels at a time for whole tiles.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint16_t Words8 __attribute__((vector_size(16)));
typedef uint64_t Quads2 __attribute__((vector_size(16)));

// Eight bytes at p as eight 16-bit values (one unpack with zero).
inline Words8 widen8(const uint8_t* p) {
    uint64_t eight;
    std::memcpy(&eight, p, 8);
    const Bytes16 bytes = (Bytes16)(Quads2{eight, 0});
    // Indices 16 to 23 pick zeros from the second vector, so each byte is followed by a zero. That
    // makes it the low half of its word only on a little-endian host.
    return (Words8)__builtin_shufflevector(bytes, Bytes16{}, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7,
                                           23);
}


// Steering arrives as a float from the input side or from a peer; anything
// outside -31..31 (NaN included) is brought into range before it can reach a
// float-to-int conversion.
float clamp_steer(float v) {
    // The comparison is negated because NaN fails every comparison: this one branch catches both
    // NaN and values that are too low.
    if (!(v >= -31.0f)) return std::isnan(v) ? 0.0f : -31.0f;
    if (v > 31.0f) return 31.0f;
    return v;
}

}  // namespace

void KorvaneMachine::run_frame(const MachineInputs& in) {
    // Inputs are active low: a pressed button clears its bits. With two players one nitro clears a
    // pair of bits, so player 0 alone gives 0xEE.
    uint8_t button_bits = 0xFF;
    if (two_players) {
        if (in.players[0].nitro) button_bits &= static_cast<uint8_t>(~0x11);
        if (in.players[1].nitro) button_bits &= static_cast<uint8_t>(~0x44);
    } else {
        if (in.players[0].nitro) button_bits &= static_cast<uint8_t>(~0x10);
        if (in.players[1].nitro) button_bits &= static_cast<uint8_t>(~0x20);
        if (in.players[2].nitro) button_bits &= static_cast<uint8_t>(~0x40);
    }
    buttons = button_bits;
    uint8_t coin_bits = 0xFF;
    if (in.coin[0]) coin_bits &= static_cast<uint8_t>(~0x08);
    if (in.coin[1]) coin_bits &= static_cast<uint8_t>(~0x04);
    if (in.coin[2]) coin_bits &= static_cast<uint8_t>(~0x02);
    coins = coin_bits;
    extra_inputs = in.coin[3] ? 0xF7 : 0xFF;
    for (int s = 0; s < 3; ++s) {
        pedals[s] = in.players[s].gas;
        // |v| < 32 here, so the conversion is always defined.
        const float v = clamp_steer(in.players[s].steer) + steer_fraction[s];
        // The conversion truncates toward zero and the signed rest waits for the next frame, so
        // slow steering is not lost: 2.75 plus a saved 0.5 moves the dial by 3 and keeps 0.25. The
        // counter wraps at 256.
        const int whole = static_cast<int>(v);
        dial_counter[s] = static_cast<uint8_t>(dial_counter[s] + whole);
        steer_fraction[s] = v - static_cast<float>(whole);
    }

    for (int l = 0; l < kLines; ++l) {
        begin_line(l);
        // Carrying the remainder keeps `time` exact over any number of lines, where rounding each
        // line would drift.
        time_remainder += kLineNumerator;
        time += time_remainder / kMasterClockHz;
        time_remainder %= kMasterClockHz;
        // The line is drawn after its processor slice, so it shows the scroll and bank values left
        // at the end of that slice.
        run_cpus(time);
        if (l < kVisibleLines) render_line(l);
    }
    sound_board->run_until(time);
    // The mixer counts four ticks per Z80 clock, the same scale as the sound board's three per
    // 80186 clock.
    mixer.advance_to(time * 4);
    ++frame_count;
    if (trial) note_trial_finish();
    if (recording) build_spans();
}

// Advances the master in stretches that end at the target or before an I/O instruction. The slave
// is brought level before that instruction runs, so the master's port access sees the slave's work
// up to the same time.
void KorvaneMachine::run_cpus(uint64_t target) {
    // Compiled master code may hold ROM bytes as constants: while the ROM is
    // patched the master is interpreted.
    recomp::Runtime* const master_rt = rom_patched() ? nullptr : master_runtime;
    for (;;) {
        if (master_rt) master_rt->run(master_cpu, target, false);
        else master_cpu.run_with_sync(target);
        // An instruction can carry the master past the target; the slave still stops at the
        // target, which is as far as this slice goes.
        catch_up_slave(std::min(master_cpu.cycles, target));
        if (master_cpu.cycles >= target) {
            sound_board->run_until(target);
            return;
        }
        // its I/O instruction, with the slave caught up
        if (master_rt) master_rt->run(master_cpu, target, true);
        else master_cpu.step();
    }
}

// The slave up to limit, its port accesses made as they come: the master is
// never behind it.
void KorvaneMachine::catch_up_slave(uint64_t limit) {
    recomp::Runtime* const slave_rt = slave_runtime;
    for (;;) {
        if (slave_rt) slave_rt->run(slave_cpu, limit, false);
        else slave_cpu.run_with_sync(limit);
        if (slave_cpu.cycles >= limit) return;
        if (slave_rt) slave_rt->run(slave_cpu, limit, true);
        else slave_cpu.step();
    }
}

void KorvaneMachine::begin_line(int l) {
    line = l;
    const size_t row = static_cast<size_t>((l - 1) & 0xFF) * 256;
    // A set disable bit skips the update, so the source keeps its last level. A byte of 64 is
    // level 0, and 0 is -1.
    if (!(dac_disable & 1))
        mixer.set_level(dac_source[0], time * 4, static_cast<float>(video_ram[row + 160] / 64.0 - 1.0));
    if (!(dac_disable & 2))
        mixer.set_level(dac_source[1], time * 4, static_cast<float>(video_ram[row + 161] / 64.0 - 1.0));
    if ((l & 15) == 8) master_cpu.irq_hold = 1;
    if (l == 240) {
        snapshot_palette();
        // Any of the first three coin inputs being low raises the NMI; the fourth is in
        // extra_inputs and does not. It becomes pending only when the line was not already set, so
        // a line still held does not trigger again.
        if ((coins & 0x0E) != 0x0E) {
            if (!master_cpu.nmi_line) master_cpu.nmi_pending = 1;
            master_cpu.nmi_line = 1;
        }
    }
}

void KorvaneMachine::snapshot_palette() {
    // Built once, on the first call, and shared by all machines.
    static const std::array<uint32_t, 256> colours = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t v = 0; v < 256; ++v) t[v] = bgr233_to_xrgb(static_cast<uint8_t>(v));
        return t;
    }();
    // One palette serves the whole picture, because the pixels hold palette indices: a change
    // after this snapshot shows in the next frame.
    for (size_t i = 0; i < palette_ram.size(); ++i) frame_.palette[i] = colours[palette_ram[i]];
}

// Builds palette indices: the foreground nibble in bits 6-9, the top three bits of the tile code
// in bits 3-5 and the tile's colour in bits 0-2. The scroll and bank are stored per line because
// build_spans needs them after the frame.
void KorvaneMachine::render_line(int y) {
    line_scroll_x[static_cast<size_t>(y)] = scroll_x;
    line_scroll_y[static_cast<size_t>(y)] = scroll_y;
    line_bank[static_cast<size_t>(y)] = gfx_bank;

    const uint32_t by = static_cast<uint32_t>(scroll_y) + static_cast<uint32_t>(y);
    // The map address holds the tile row in bits 8-12, the bank bit in 13 and the upper scroll
    // bits in 14-16; the column fills bits 0-7 later. With bank bit 3 clear, by = 300 gives 0x500
    // | 0x4000.
    const uint32_t map_row = ((by >> 3) & 0x1F) << 8 | ((gfx_bank >> 3) & 1) * 0x2000u |
                             ((by >> 8) & 7) * 0x4000u;
    // Extends the 8-bit map code to a 12-bit tile number: by = 600 adds 0x100 when bank bits 4-5
    // are clear.
    const uint32_t tile_high = ((by >> 9) & 3) << 8 | ((gfx_bank >> 4) & 3u) << 10;
    const uint8_t* __restrict map = tilemap_rom.data() + map_row;
    const uint8_t* __restrict tiles = tile_pixels.data() + (by & 7) * 8;
    const uint8_t* __restrict fg = video_ram.data() + static_cast<size_t>(y) * 256;
    uint16_t* __restrict out = frame_.pixels.data() + static_cast<size_t>(y) * FrameBuffer::kWidth;

    // Foreground first, sixteen pixels at a time, then the background: a
    // part of a tile up to the first tile edge, whole tiles eight pixels at
    // a time, and what is left of the last one.
    static_assert(FrameBuffer::kWidth % 16 == 0);
    // This pass stores rather than merges, which also wipes the previous frame's pixels, so it
    // must precede the background's ORs. A byte of 0xA3 becomes 0x280, then 0x0C0.
    for (int i = 0; i < FrameBuffer::kWidth / 2; i += 8) {
        // Eight bytes, sixteen pixels: each byte's high nibble, then its low one.
        const Words8 v = widen8(fg + i);
        const Words8 left = (v >> 4) << 6, right = (v & 0x0F) << 6;
        const Words8 first = __builtin_shufflevector(left, right, 0, 8, 1, 9, 2, 10, 3, 11);
        const Words8 second = __builtin_shufflevector(left, right, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(out + 2 * i, &first, sizeof first);
        std::memcpy(out + 2 * i + 8, &second, sizeof second);
    }
    // A run of n pixels of the tile under bx, from its column bx & 7.
    auto part = [&](int x, uint32_t bx, int n) {
        // The mask wraps the map after 256 tiles, or 2048 pixels.
        const uint8_t code = map[(bx >> 3) & 0xFF];
        const uint8_t* __restrict row = tiles + ((code | tile_high) << 6) + (bx & 7);
        const uint16_t bank = static_cast<uint16_t>((code >> 5) << 3);
        for (int i = 0; i < n; ++i) out[x + i] = static_cast<uint16_t>(out[x + i] | bank | row[i]);
    };
    // The outer mask turns a full 8 into 0 when the scroll is already on a tile edge; a scroll of
    // 3 leaves 5 pixels.
    const int lead = static_cast<int>((8 - (scroll_x & 7)) & 7);
    if (lead) part(0, scroll_x, lead);
    int x = lead;
    uint32_t bx = scroll_x + static_cast<uint32_t>(lead);
    for (; x + 8 <= FrameBuffer::kWidth; x += 8, bx += 8) {
        const uint8_t code = map[(bx >> 3) & 0xFF];
        const uint16_t bank = static_cast<uint16_t>((code >> 5) << 3);
        Words8 merged;
        std::memcpy(&merged, out + x, 16);
        // bx is a multiple of 8 here, so the eight bytes read are exactly one row of one tile.
        merged |= widen8(tiles + ((code | tile_high) << 6)) | bank;
        std::memcpy(out + x, &merged, 16);
    }
    if (x < FrameBuffer::kWidth) part(x, bx, FrameBuffer::kWidth - x);
}

// Lists the background as tile pieces, using the registers render_line stored for each line. The
// address and tile arithmetic must stay the same as there, or the spans would disagree with the
// pixels.
void KorvaneMachine::build_spans() {
    frame_.spans.clear();
    for (int y = 0; y < kVisibleLines; ++y) {
        frame_.line_start[static_cast<size_t>(y)] = static_cast<uint32_t>(frame_.spans.size());
        const uint32_t sx0 = line_scroll_x[static_cast<size_t>(y)];
        const uint32_t by = (static_cast<uint32_t>(line_scroll_y[static_cast<size_t>(y)]) +
                             static_cast<uint32_t>(y)) & 0x7FF;
        const uint8_t bank = line_bank[static_cast<size_t>(y)];
        int sx = 0;
        while (sx < FrameBuffer::kWidth) {
            const uint32_t bx = static_cast<uint32_t>(sx) + sx0;
            const uint32_t address = ((bx >> 3) & 0xFF) | ((by >> 3) & 0x1F) << 8 |
                                     ((bank >> 3) & 1) * 0x2000u | ((by >> 8) & 7) * 0x4000u;
            const uint8_t code = tilemap_rom[address];
            const uint32_t tile = code | ((by >> 9) & 3) << 8 | ((bank >> 4) & 3u) << 10;
            // A span ends at the tile edge or at the right border, whichever comes first.
            int n = 8 - static_cast<int>(bx & 7);
            if (n > FrameBuffer::kWidth - sx) n = FrameBuffer::kWidth - sx;
            TileSpan span;
            span.x = static_cast<int16_t>(sx);
            span.count = static_cast<uint8_t>(n);
            span.column = static_cast<uint8_t>(bx & 7);
            span.row = static_cast<uint8_t>(by & 7);
            span.bank = static_cast<uint8_t>(code >> 5);
            span.tile = static_cast<uint16_t>(tile);
            frame_.spans.push_back(span);
            sx += n;
        }
    }
    // The extra entry closes the last line: line y owns the spans from line_start[y] up to
    // line_start[y + 1].
    frame_.line_start[kVisibleLines] = static_cast<uint32_t>(frame_.spans.size());
    frame_.tiles_valid = true;
    frame_.tiles = tile_set;
}

void KorvaneMachine::record_tiles(bool on) {
    if (recording == on) return;
    recording = on;
    frame_.tiles_valid = false;
    frame_.spans.clear();
    frame_.line_start.fill(0);
    // Once a frame has run, its stored line registers are enough to build the spans at once,
    // without waiting for the next frame.
    if (on && frame_count > 0) build_spans();
}

void KorvaneMachine::drain_audio(std::vector<float>& samples) { mixer.drain(samples); }

// The first hash seeds the second, so both RAMs and their order count. Registers, video RAM and
// sound are not covered.
uint64_t KorvaneMachine::sync_hash() const {
    const uint64_t h = fnv1a64(master_ram.data(), master_ram.size());
    return fnv1a64(slave_ram.data(), slave_ram.size(), h);
}

}  // namespace leland
}  // namespace korvane
