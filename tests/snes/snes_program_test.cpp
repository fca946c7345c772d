// Whole programs on the console: the assembled test cartridges.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "snes_fixture.h"

namespace korvane::snes {
namespace {

using test::cartridge_image;
using test::make_snes;

constexpr uint32_t kMarker = 0x0010;

// Every processor read of one address, with the clock after it.
struct ReadLog {
    Snes* snes = nullptr;
    uint32_t address = 0;
    std::vector<std::pair<uint64_t, uint8_t>> reads;
};
ReadLog* g_log = nullptr;

uint8_t logging_read(void* ctx, uint32_t address) {
    const uint8_t v = Snes::bus_read(ctx, address);
    if (g_log && (address & 0xFFFF) == g_log->address) g_log->reads.emplace_back(g_log->snes->clock, v);
    return v;
}

TEST(SnesProgram, SoundPortsShowTheReadySignatureAfter2400Cycles) {
    std::vector<uint8_t> image = cartridge_image("ports.sfc");
    ASSERT_EQ(image.size(), 0x8000u);
    auto s = make_snes(image);
    ReadLog log{s.get(), 0x2140, {}};
    g_log = &log;
    s->bus.read = logging_read;
    for (int i = 0; i < 100000 && s->wram[kMarker] == 0; ++i) s->cpu.step();
    g_log = nullptr;
    ASSERT_EQ(s->wram[kMarker], 1);

    // The first master clock at which 2,400 sound cycles have passed.
    const uint64_t ready = (2400 * Snes::kMasterHz + Snes::kApuHz - 1) / Snes::kApuHz;
    ASSERT_GE(log.reads.size(), 2u);
    const auto& hit = log.reads.back();
    const auto& miss = log.reads[log.reads.size() - 2];
    EXPECT_EQ(hit.second, 0xAA);
    EXPECT_NE(miss.second, 0xAA);
    EXPECT_GE(hit.first, ready);
    EXPECT_LT(miss.first, ready);
    EXPECT_EQ(s->apu.out_ports[1], 0xBB);
}

TEST(SnesProgram, SoundProgramUploadedThroughThePortsRunsAndAnswers) {
    std::vector<uint8_t> image = cartridge_image("upload.sfc");
    ASSERT_EQ(image.size(), 0x8000u);
    auto s = make_snes(image);
    for (int f = 0; f < 10 && s->wram[kMarker] == 0; ++f) s->run_frame();
    ASSERT_EQ(s->wram[kMarker], 1);
    EXPECT_EQ(s->apu.loader_bytes, 6u);
    EXPECT_EQ(s->apu.loader_jumps, 1u);
    EXPECT_EQ(s->apu.loader_entry, 0x0200);
    const uint8_t code[6] = {0xE8, 0x5A, 0xC4, 0xF4, 0x2F, 0xFE};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s->apu.aram[0x0200 + i], code[i]) << i;
    EXPECT_EQ(s->apu.out_ports[0], 0x5A);
    // The frame's end caught the sound unit up to the console's clock (to
    // within the instruction that crossed it).
    const uint64_t due = s->clock * Snes::kApuHz / Snes::kMasterHz;
    EXPECT_GE(s->apu.total, due);
    EXPECT_LT(s->apu.total, due + 16);
}

TEST(SnesProgram, LongDmaSpansTwoFramesThenFramesAreSingle) {
    std::vector<uint8_t> image = cartridge_image("longdma.sfc");
    ASSERT_EQ(image.size(), 0x8000u);
    auto s = make_snes(image);

    // The program starts its 65,536-byte DMA at line 225 of this frame; the
    // transfer (524,304 clocks) ends inside the frame after next.
    s->run_frame();
    EXPECT_EQ(s->wram[kMarker], 1);
    EXPECT_EQ(s->frames, 2u);
    EXPECT_EQ(s->nmi_count, 2u);  // both V-blanks raised their NMI
    EXPECT_EQ(s->joypad_busy_until, 228);
    EXPECT_GT(s->clock, 2u * 357368u);
    EXPECT_EQ(s->dma[5] | s->dma[6], 0);
    // HDMA restarted at both line 0s it passed, inside the transfer.
    EXPECT_EQ(s->wmadd, 0x1002u);
    EXPECT_EQ(s->wram[0x1000], 0x5A);
    EXPECT_EQ(s->wram[0x1001], 0x5A);
    EXPECT_EQ(s->ppu.vram[0x1234], 0xC3C3);

    // The next frame is an ordinary one; its HDMA starts only at the line 0
    // where it stops.
    s->run_frame();
    EXPECT_EQ(s->frames, 3u);
    EXPECT_EQ(s->nmi_count, 3u);
    EXPECT_EQ(s->wmadd, 0x1002u);
    EXPECT_LT(s->clock - 3u * 357368u, 100u);
}

// The frame benchmark's cartridge does what the benchmark claims.
TEST(SnesProgram, BusyCartridgeDmasEveryVblankAndRunsFourHdmaChannels) {
    std::vector<uint8_t> image = cartridge_image("busy.sfc");
    ASSERT_EQ(image.size(), 0x8000u);
    auto s = make_snes(image);
    for (int i = 0; i < 5; ++i) s->run_frame();
    EXPECT_EQ(s->nmi_count, 5u);  // NMI is on from the first frame
    EXPECT_EQ(s->hdma_seen, 0xF0);
    EXPECT_EQ(s->cpu.stopped, 0);
    EXPECT_EQ(s->cpu.e, 0);
    // The routine copied to work RAM arrived and ran.
    EXPECT_EQ(s->wram[0x2000], 0xC2);  // REP #$20
    EXPECT_EQ(s->wram[0x2001], 0x20);
    EXPECT_NE(s->wram[0x0202], 0);
    // The last V-blank's DMA: 4 KiB of ROM from $8000 into VRAM words 0-2047.
    EXPECT_EQ(s->ppu.vram[0], image[0] | image[1] << 8);
    EXPECT_EQ(s->ppu.vram[2047], image[4094] | image[4095] << 8);
    EXPECT_EQ(s->dma[5] | s->dma[6], 0);
    // Mid-frame, every channel is still inside its table.
    s->advance(100 * Snes::kLineClocks);
    EXPECT_EQ(s->hdma_active, 0xF0);
}

}  // namespace
}  // namespace korvane::snes
