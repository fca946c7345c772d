// One line of the picture: windows, the mode's priority values, the layers,
// then colour math and brightness into frame, with the line's tile
// references while recording. render_line keeps the per-frame records.
#include <cstring>
#include <memory>

#include "machine/pixel_tiles.h"
#include "snes/ppu_render.h"

namespace korvane::snes {

using namespace render;

namespace {

// Bits per pixel of BG1-BG4 in modes 0-6 (0: no such layer).
constexpr uint8_t kBpp[7][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0},
                                {8, 2, 0, 0}, {4, 2, 0, 0}, {4, 0, 0, 0}};

// Drawing order front to back. 0-3: sprites of that priority; 4 + 2 x bg +
// tile priority bit: a background.
constexpr uint8_t O0 = 0, O1 = 1, O2 = 2, O3 = 3;
constexpr uint8_t bg_entry(int bg, bool high) { return static_cast<uint8_t>(4 + 2 * bg + (high ? 1 : 0)); }
constexpr uint8_t B1h = bg_entry(0, true), B1l = bg_entry(0, false), B2h = bg_entry(1, true),
                  B2l = bg_entry(1, false), B3h = bg_entry(2, true), B3l = bg_entry(2, false),
                  B4h = bg_entry(3, true), B4l = bg_entry(3, false);

struct Order {
    uint8_t count;
    uint8_t entries[12];
};
constexpr Order kMode0 = {12, {O3, B1h, B2h, O2, B1l, B2l, O1, B3h, B4h, O0, B3l, B4l}};
constexpr Order kMode1 = {10, {O3, B1h, B2h, O2, B1l, B2l, O1, B3h, O0, B3l}};
constexpr Order kMode1Bg3 = {10, {B3h, O3, B1h, B2h, O2, B1l, B2l, O1, O0, B3l}};
constexpr Order kMode2to5 = {8, {O3, B1h, O2, B2h, O1, B1l, O0, B2l}};
constexpr Order kMode6 = {6, {O3, B1h, O2, O1, B1l, O0}};
constexpr Order kMode7 = {8, {O3, O2, B2h, O1, B1l, B1h, O0, B2l}};

const Order& order_of(uint8_t bgmode) {
    switch (bgmode & 7) {
    case 0: return kMode0;
    case 1: return (bgmode & 0x08) ? kMode1Bg3 : kMode1;
    case 6: return kMode6;
    case 7: return kMode7;
    default: return kMode2to5;
    }
}

constexpr bool in_region(unsigned region, bool w) { return region == 3 || (region == 1 && !w) || (region == 2 && w); }

}  // namespace

void Ppu::render_line(int line) {
    if (line < 1 || line > kHeight) return;
    if (line == 1) {
        tiles.reset();
        tile_index.clear();
        if (record_tiles) {
            tiles = std::make_shared<PixelTiles>();
            tiles->tiles.assign(1, TileRecord{});
            tiles->refs.assign(static_cast<size_t>(PixelTiles::kWidth) * PixelTiles::kHeight, 0);
            tiles->brightness.assign(PixelTiles::kHeight, 15);
        }
    }
    draw_line(line);
    if (line == kHeight) published = tiles;
}

void Ppu::window(int layer, bool* mask) const {
    unsigned setting, logic;
    if (layer < 4) {
        setting = (regs[kW12sel + (layer >> 1)] >> (4 * (layer & 1))) & 15;
        logic = (regs[kWbglog] >> (2 * layer)) & 3;
    } else {
        setting = (regs[kWobjsel] >> (layer == 4 ? 0 : 4)) & 15;
        logic = (regs[kWobjlog] >> (layer == 4 ? 0 : 2)) & 3;
    }
    const bool on1 = setting & 2, on2 = setting & 8;
    const bool inv1 = setting & 1, inv2 = setting & 4;
    const int l1 = regs[kWh0], r1 = regs[kWh0 + 1], l2 = regs[kWh0 + 2], r2 = regs[kWh0 + 3];
    if (!on1 && !on2) {
        std::memset(mask, 0, kWidth);
        return;
    }
    for (int x = 0; x < kWidth; ++x) {
        const bool w1 = (l1 <= x && x <= r1) != inv1;
        const bool w2 = (l2 <= x && x <= r2) != inv2;
        bool v;
        if (!on2) {
            v = w1;
        } else if (!on1) {
            v = w2;
        } else {
            switch (logic) {
            case 0: v = w1 || w2; break;
            case 1: v = w1 && w2; break;
            case 2: v = w1 != w2; break;
            default: v = w1 == w2; break;
            }
        }
        mask[x] = v;
    }
}

void Ppu::draw_line(int line) {
    uint32_t* out = frame[line - 1];
    uint32_t* refs = tiles ? tiles->refs.data() + static_cast<size_t>(line - 1) * kWidth : nullptr;
    const uint8_t inidisp = regs[kInidisp];
    if (inidisp & 0x80) {
        std::memset(out, 0, kWidth * sizeof *out);
        if (refs) std::memset(refs, 0, kWidth * sizeof *refs);
        return;
    }

    Pixel main[kWidth];
    Pixel sub[kWidth];
    const Pixel backdrop = {cgram_colour(cgram, 0), 0, kLayerBackdrop, 0};
    const Pixel fixed = {static_cast<uint16_t>((fixed_r & 31) | ((fixed_g & 31) << 5) | ((fixed_b & 31) << 10)), 0, kLayerBackdrop, 0};
    for (int x = 0; x < kWidth; ++x) {
        main[x] = backdrop;
        sub[x] = fixed;
    }

    const uint8_t cgwsel = regs[kCgwsel];
    const uint8_t cgadsub = regs[kCgadsub];
    const unsigned clip_region = cgwsel >> 6;
    const unsigned prevent_region = (cgwsel >> 4) & 3;

    // Only the masks something will look at are worked out.
    bool masks[6][kWidth];
    const uint8_t windowed = static_cast<uint8_t>((regs[kTmw] | regs[kTsw]) & (regs[kTm] | regs[kTs]));
    for (int layer = 0; layer < 5; ++layer) {
        if (windowed & (1u << layer)) window(layer, masks[layer]);
        else std::memset(masks[layer], 0, kWidth);
    }
    const bool colour_window = clip_region == 1 || clip_region == 2 || prevent_region == 1 || prevent_region == 2;
    if (colour_window) window(5, masks[5]);
    else std::memset(masks[5], 0, kWidth);

    const uint8_t bgmode = regs[kBgmode];
    const Order& order = order_of(bgmode);
    uint8_t obj_prio[4] = {};
    uint8_t bg_prio[4][2] = {};
    for (int i = 0; i < order.count; ++i) {
        const auto value = static_cast<uint8_t>(order.count - i);
        const uint8_t e = order.entries[i];
        if (e < 4) obj_prio[e] = value;
        else bg_prio[(e - 4) >> 1][(e - 4) & 1] = value;
    }

    const unsigned mode = bgmode & 7;
    if (mode == 7) {
        draw_mode7(line, main, sub, masks, bg_prio);
    } else {
        for (int bg = 0; bg < 4; ++bg)
            if (kBpp[mode][bg]) draw_bg(bg, kBpp[mode][bg], line, main, sub, masks[bg], bg_prio[bg]);
    }
    draw_sprites(line, main, sub, masks[4], obj_prio);

    const unsigned brightness = inidisp & 15;
    if (brightness == 15 && clip_region == 0 && (prevent_region == 3 || (cgadsub & 0x3F) == 0)) {
        for (int x = 0; x < kWidth; ++x) out[x] = kRgb[main[x].colour];
        if (refs)
            for (int x = 0; x < kWidth; ++x) refs[x] = main[x].ref;
        return;
    }
    if (tiles) tiles->brightness[static_cast<size_t>(line - 1)] = static_cast<uint8_t>(brightness);

    const bool subtract = cgadsub & 0x80;
    const bool half = cgadsub & 0x40;
    const bool sub_operand = cgwsel & 0x02;
    const bool* cw = masks[5];
    for (int x = 0; x < kWidth; ++x) {
        const Pixel& m = main[x];
        const bool w = cw[x];
        const bool clipped = in_region(clip_region, w);
        const bool math = !in_region(prevent_region, w) && m.layer != kLayerSpriteNoMath &&
                          ((cgadsub >> m.layer) & 1);
        unsigned colour = clipped ? 0 : m.colour;
        uint32_t ref = clipped ? 0 : m.ref;
        if (math) {
            ref = 0;
            const bool sub_backdrop = sub_operand && sub[x].layer == kLayerBackdrop;
            const unsigned operand = sub_operand && !sub_backdrop ? sub[x].colour : fixed.colour;
            // Over the sub screen's own backdrop, or from a clipped main colour, nothing is halved.
            const bool halve = half && !clipped && !sub_backdrop;
            unsigned result = 0;
            for (unsigned shift = 0; shift < 15; shift += 5) {
                int v = subtract ? static_cast<int>((colour >> shift) & 31) - static_cast<int>((operand >> shift) & 31)
                                 : static_cast<int>((colour >> shift) & 31) + static_cast<int>((operand >> shift) & 31);
                if (halve) v >>= 1;
                v = v < 0 ? 0 : (v > 31 ? 31 : v);
                result |= static_cast<unsigned>(v) << shift;
            }
            colour = result;
        }
        if (brightness == 0) {
            colour = 0;
        } else if (brightness != 15) {
            unsigned scaled = 0;
            for (unsigned shift = 0; shift < 15; shift += 5)
                scaled |= ((((colour >> shift) & 31) * (brightness + 1)) / 16) << shift;
            colour = scaled;
        }
        out[x] = kRgb[colour];
        if (refs) refs[x] = ref;
    }
}

}  // namespace korvane::snes
