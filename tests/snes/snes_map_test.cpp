#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "snes_fixture.h"

namespace korvane::snes {
namespace {

using test::make_snes;
using test::pattern_rom;

constexpr uint8_t kOpenBus = 0xA3;
constexpr uint32_t kNoCheck = 0xFFFFFFFF;
const std::vector<uint8_t> kRom = pattern_rom();

// One bus cycle: a read gives `value`; a write of `value` leaves `check_value`
// at `check_address` (read back without time). Either way it costs `cost`.
struct MapRow {
    uint32_t address;
    char op;
    uint8_t memsel;
    uint8_t value;
    int cost;
    uint32_t check_address = kNoCheck;
    uint8_t check_value = 0;
};

std::vector<MapRow> map_rows() {
    return {
        // Work RAM, its banks and the low mirror.
        {0x7E0000, 'r', 0, 0x10, 8},
        {0x7E2000, 'r', 0, 0x44, 8},
        {0x7F2345, 'r', 0, 0x33, 8},
        {0x7FFFFF, 'r', 1, 0x55, 8},
        {0x7F0001, 'w', 0, 0x99, 8, 0x7F0001, 0x99},
        {0x000123, 'r', 0, 0x11, 8},
        {0x3F1FFF, 'r', 0, 0x22, 8},
        {0x800123, 'r', 1, 0x11, 8},
        {0xBF0456, 'w', 1, 0x77, 8, 0x7E0456, 0x77},
        {0x002000, 'r', 0, kOpenBus, 6},  // $2000 is not the mirror's continuation
        // B bus: picture unit registers are write-only below $2134.
        {0x002100, 'r', 0, kOpenBus, 6},
        {0x8021FF, 'r', 0, kOpenBus, 6},
        {0x002180, 'r', 0, 0x66, 6},
        {0x002122, 'w', 0, 0x1F, 6},
        // Unused system pages.
        {0x0020FF, 'r', 0, kOpenBus, 6},
        {0x002200, 'r', 0, kOpenBus, 6},
        {0x3F3FFF, 'r', 0, kOpenBus, 6},
        {0x002000, 'w', 0, 0xA1, 6, 0x002000, 0xA1},
        // Serial joypad ports; $4017 adds its fixed high bits.
        {0x004016, 'r', 0, 0xA0, 12},
        {0x004017, 'r', 0, 0xBC, 12},
        {0x004016, 'w', 0, 0x00, 12},
        {0x004017, 'w', 0, 0x01, 12},
        {0x004000, 'r', 0, kOpenBus, 12},
        {0x8041FF, 'r', 1, kOpenBus, 12},
        {0x004100, 'w', 0, 0x12, 12},
        // CPU registers: $4200-$420F write-only, $4210-$421F read-only.
        {0x004200, 'r', 0, kOpenBus, 6},
        {0x00420F, 'r', 0, kOpenBus, 6},
        {0x004202, 'w', 0, 0x10, 6},
        {0x004213, 'r', 0, 0xFF, 6},
        {0x804216, 'r', 0, 0x00, 6},
        {0x004213, 'w', 0, 0x00, 6, 0x004213, 0xFF},
        // DMA registers.
        {0x004305, 'r', 0, 0x5D, 6},
        {0x80437F, 'w', 0, 0x12, 6, 0x00437F, 0x12},
        {0x004380, 'r', 0, kOpenBus, 6},
        {0x004220, 'r', 0, kOpenBus, 6},
        {0x005FFF, 'r', 0, kOpenBus, 6},
        {0x005000, 'w', 0, 0x34, 6},
        // No cartridge RAM.
        {0x006000, 'r', 0, kOpenBus, 8},
        {0x807FFF, 'r', 1, kOpenBus, 8},
        {0x006000, 'w', 0, 0xB2, 8, 0x006000, 0xB2},
        // ROM in the system banks; fast only from bank $80 with MEMSEL.
        {0x008000, 'r', 0, kRom[0x0000], 8},
        {0x018123, 'r', 1, kRom[0x8123], 8},
        {0x3FFFFF, 'r', 0, kRom[0xFFFF], 8},
        {0x008000, 'w', 1, 0x01, 8, 0x008000, kRom[0x0000]},
        {0x808000, 'r', 0, kRom[0x0000], 8},
        {0x808000, 'r', 1, kRom[0x0000], 6},
        {0xBF9234, 'r', 1, kRom[0xF9234 % 0x10000], 6},
        {0x808000, 'w', 1, 0x02, 6, 0x808000, kRom[0x0000]},
        {0x808000, 'w', 0, 0x02, 8, 0x808000, kRom[0x0000]},
        // Banks $40-$7D and $C0-$FF: ROM in the upper half, open bus below.
        {0x408000, 'r', 1, kRom[0x0000], 8},
        {0x40FFFF, 'r', 0, kRom[0x7FFF], 8},
        {0x400000, 'r', 1, kOpenBus, 8},
        {0x707FFF, 'r', 0, kOpenBus, 8},
        {0x7D8001, 'r', 0, kRom[(0x7D * 0x8000 + 1) % 0x10000], 8},
        {0x700000, 'w', 0, 0xC4, 8, 0x700000, 0xC4},
        {0x708000, 'w', 0, 0xC5, 8, 0x708000, kRom[0]},
        {0xC00000, 'r', 0, kOpenBus, 8},
        {0xC00000, 'r', 1, kOpenBus, 6},
        {0xC18000, 'r', 1, kRom[0x8000], 6},
        {0xFFFFFF, 'r', 1, kRom[0xFFFF], 6},
        {0xFFFFFF, 'r', 0, kRom[0xFFFF], 8},
        {0xC08000, 'w', 1, 0x03, 6, 0xC08000, kRom[0]},
    };
}

TEST(SnesMap, EveryRowReadsWritesAndCosts) {
    for (const MapRow& row : map_rows()) {
        SCOPED_TRACE(::testing::Message() << std::hex << "$" << row.address << " " << row.op << " memsel "
                                          << int(row.memsel));
        auto s = make_snes();
        s->wram[0x0000] = 0x10;
        s->wram[0x0123] = 0x11;
        s->wram[0x1FFF] = 0x22;
        s->wram[0x2000] = 0x44;
        s->wram[0x12345] = 0x33;
        s->wram[0x1FFFF] = 0x55;
        s->wram[0x0400] = 0x66;
        s->wmadd = 0x0400;
        s->dma[5] = 0x5D;
        s->memsel = row.memsel;
        s->mdr = kOpenBus;
        const uint64_t before = s->clock;
        if (row.op == 'r') {
            EXPECT_EQ(s->read(row.address), row.value);
            EXPECT_EQ(s->mdr, row.value);
        } else {
            s->write(row.address, row.value);
            EXPECT_EQ(s->mdr, row.value);
            if (row.check_address != kNoCheck) {
                EXPECT_EQ(s->peek_a(row.check_address), row.check_value);
            }
        }
        EXPECT_EQ(s->clock - before, static_cast<uint64_t>(row.cost));
        EXPECT_EQ(s->access_cost(row.address), row.cost);
    }
}

TEST(SnesMap, RomWritesStoreNothing) {
    auto s = make_snes();
    for (uint32_t a : {0x008000u, 0x80FFFFu, 0x408000u, 0xC12345u | 0x8000u}) s->write(a, 0xEE);
    EXPECT_EQ(s->cart.rom, kRom);
}

TEST(SnesMap, ImageSmallerThanTheMapWraps) {
    std::vector<uint8_t> rom(0x8000);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i >> 4);
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    auto s = test::make_snes(rom);
    EXPECT_EQ(s->peek_a(0x018010), rom[0x0010]);
    EXPECT_EQ(s->peek_a(0xA0FFF0), rom[0x7FF0]);
}

// The page table that the processor reads plain memory through, against the
// map's own branches: images of whole banks, of a size that is no power of
// two, one that ends inside a page, and none. A page with data must show the
// bytes the map shows at the time the map charges; the rest must be I/O,
// open bus, or ROM that wraps inside the page.
TEST(SnesMap, ThePageTableAgreesWithTheMap) {
    for (size_t size : {size_t{0x10000}, size_t{0x18000}, size_t{0x9000}, size_t{0}}) {
        SCOPED_TRACE(::testing::Message() << "image of 0x" << std::hex << size);
        std::vector<uint8_t> rom(size);
        for (size_t o = 0; o < size; ++o) rom[o] = static_cast<uint8_t>(o * 7 + (o >> 9));
        auto s = make_snes(rom);
        for (size_t i = 0; i < sizeof s->wram; ++i) s->wram[i] = static_cast<uint8_t>(i * 5 + (i >> 11));
        for (int fast = 0; fast < 2; ++fast) {
            s->memsel = static_cast<uint8_t>(fast);
            for (uint32_t n = 0; n < 2048; ++n) {
                const w65816_page& p = s->pages[fast][n];
                const uint32_t bank = n >> 3, offset = (n & 7) << 13;
                const bool wram = (bank & 0xFE) == 0x7E || ((bank & 0x40) == 0 && offset == 0);
                const bool rom_half = (offset & 0x8000) != 0;
                EXPECT_EQ(p.writable != 0, wram) << std::hex << "page " << n;
                if (!p.data) {
                    // Only ROM that does not fill the page whole may go without data.
                    EXPECT_FALSE(wram) << std::hex << "page " << n;
                    if (rom_half && size != 0) {
                        const size_t at = (((bank & 0x7F) << 15) | (offset & 0x7FFF)) % size;
                        EXPECT_GT(at + 0x2000, size) << std::hex << "page " << n;
                    }
                    continue;
                }
                EXPECT_TRUE(wram || rom_half) << std::hex << "page " << n;
                for (uint32_t o : {0u, 1u, 0x0FFFu, 0x1FFEu, 0x1FFFu}) {
                    const uint32_t address = n << 13 | o;
                    ASSERT_EQ(p.data[o], s->peek_a(address)) << std::hex << "$" << address;
                    ASSERT_EQ(p.cost, s->access_cost(address)) << std::hex << "$" << address;
                }
            }
        }
    }
}

TEST(SnesMap, WramPortAndItsAddress) {
    auto s = make_snes();
    s->write(0x002181, 0xFE);
    s->write(0x002182, 0xFF);
    s->write(0x002183, 0x03);  // only bit 0 counts
    EXPECT_EQ(s->wmadd, 0x1FFFEu);
    s->write(0x002180, 0x01);
    s->write(0x002180, 0x02);
    s->write(0x002180, 0x03);  // wraps to 0
    EXPECT_EQ(s->wram[0x1FFFE], 0x01);
    EXPECT_EQ(s->wram[0x1FFFF], 0x02);
    EXPECT_EQ(s->wram[0x00000], 0x03);
    EXPECT_EQ(s->wmadd, 1u);
    s->write(0x002181, 0xFF);
    s->write(0x002182, 0xFF);
    EXPECT_EQ(s->wmadd, 0x0FFFFu);  // bit 16 kept from before
    s->write(0x002183, 0x01);
    EXPECT_EQ(s->read(0x002180), 0x02);
    EXPECT_EQ(s->wmadd, 0x00000u);
}

TEST(SnesMap, FetchChargesTheFirstAddressForEveryByte) {
    auto s = make_snes();
    uint64_t t = s->clock;
    Snes::bus_fetch(s.get(), 0x008000, 5, 0x77);
    EXPECT_EQ(s->clock - t, 40u);
    EXPECT_EQ(s->mdr, 0x77);
    s->memsel = 1;
    t = s->clock;
    Snes::bus_fetch(s.get(), 0x80FFFE, 3, 0x12);  // the run wraps in its bank; the cost is still $80's
    EXPECT_EQ(s->clock - t, 18u);
    EXPECT_EQ(s->mdr, 0x12);
    t = s->clock;
    Snes::bus_io(s.get());
    EXPECT_EQ(s->clock - t, 6u);
}

TEST(SnesMap, SerialJoypadShiftsSixteenBitsThenOnes) {
    auto s = make_snes();
    s->pad[0] = 0xA5C3;
    s->pad[1] = 0x0001;
    s->mdr = 0;
    s->write(0x004016, 1);
    s->write(0x004016, 0);
    std::vector<int> bits0, bits1;
    for (int i = 0; i < 18; ++i) {
        s->mdr = 0;
        bits0.push_back(s->peek_a(0x004016));
        s->mdr = 0;
        bits1.push_back(s->peek_a(0x004017));
    }
    const std::vector<int> want0 = {1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
    std::vector<int> want1(18, 0x1C);
    want1[15] = want1[16] = want1[17] = 0x1D;
    EXPECT_EQ(bits0, want0);
    EXPECT_EQ(bits1, want1);

    // While the latch is held every read gives the first bit again.
    s->write(0x004016, 1);
    for (int i = 0; i < 4; ++i) {
        s->mdr = 0;
        EXPECT_EQ(s->peek_a(0x004016), 1);
    }
    // Open-bus bits 2-7 show through.
    s->mdr = 0xFF;
    EXPECT_EQ(s->peek_a(0x004016), 0xFD);
}

}  // namespace
}  // namespace korvane::snes
