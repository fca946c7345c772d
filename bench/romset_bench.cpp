// Loading a synthetic set that fills every region (about 2 MiB of ROM) from a zip.
#include <benchmark/benchmark.h>

#include "arcade/romset.h"
#include "tests/arcade/romset_fixture.h"

namespace korvane::leland {
namespace {

using testing::Member;
using testing::SyntheticTable;

// Low-entropy bytes, so the zip really deflates as ROM images do.
std::vector<uint8_t> rom_bytes(uint32_t seed, size_t size) {
    std::vector<uint8_t> bytes = testing::make_bytes(seed, size);
    // Keeping five low bits leaves 32 values, and bit 7 is set or clear for 64 bytes at a time:
    // offsets 0x00-0x3F stay below 0x20, offsets 0x40-0x7F lie in 0x80-0x9F.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((bytes[i] & 0x1F) | (i & 0x40 ? 0x80 : 0));
    return bytes;
}

// Everything is built in the constructor; `dir` has to live as long as the set is loaded, since
// `zip` is a path inside it.
struct FullSet {
    SyntheticTable table;
    testing::TempDir dir;
    std::filesystem::path zip;
    size_t rom_bytes_total = 0;

    FullSet() {
        std::vector<SyntheticTable::Row> rows;
        uint32_t seed = 1;
        // `seed` gives each chip both its file name and its contents, so it may only advance after
        // the row is made. The sum counts unpacked bytes and ends at 0x208080.
        auto add = [&](Region region, uint32_t offset, uint32_t size, LoadMode load) {
            rows.push_back({"chip" + std::to_string(seed) + ".bin", region, offset, load,
                            rom_bytes(seed, size)});
            ++seed;
            rom_bytes_total += size;
        };
        for (uint32_t at = 0; at < 0x40000; at += 0x10000)
            add(Region::Master, at, 0x10000, LoadMode::Contiguous);
        for (uint32_t at = 0; at < 0x90000; at += 0x10000)
            add(Region::Slave, at, 0x10000, LoadMode::Contiguous);
        // Each pass fills 0x20000 bytes from two 0x10000-byte chips, one on the odd addresses and
        // one on the even, hence the step of twice a chip's size.
        for (uint32_t at = 0; at < 0x100000; at += 0x20000) {
            add(Region::AudioCpu, at + 1, 0x10000, LoadMode::EveryOtherByte);
            add(Region::AudioCpu, at, 0x10000, LoadMode::EveryOtherByte);
        }
        for (uint32_t at = 0; at < 0x18000; at += 0x8000)
            add(Region::BgGfx, at, 0x8000, LoadMode::Contiguous);
        for (uint32_t at = 0; at < 0x20000; at += 0x4000)
            add(Region::BgProm, at, 0x4000, LoadMode::Contiguous);
        add(Region::Eeprom, 0, 0x80, LoadMode::Contiguous);
        table.add_set(GameVersion::MileKit, "fullset", "Full-size synthetic set", 0x90000,
                      std::move(rows));
        zip = dir / "fullset.zip";
        testing::write_zip(zip, table.members(0));
    }
};

void BM_LoadFullSizeSetFromZip(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles on an
    // iteration count; the set is then generated and zipped once.
    static FullSet set;
    const RomsetLoadOptions options = set.table.options();
    // The Romset is new in each pass, so its construction and destruction are part of the measured
    // time.
    for (auto _ : state) {
        Romset romset;
        const RomsetReport report = load_romset(set.zip, &romset, std::nullopt, options);
        if (!report.ok()) {
            state.SkipWithError("the synthetic set did not load");
            break;
        }
        benchmark::DoNotOptimize(romset.regions[0].data());
    }
    // The rate is in unpacked ROM bytes, not in bytes of the smaller zip.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.rom_bytes_total));
    state.counters["rom_bytes"] = static_cast<double>(set.rom_bytes_total);
}
BENCHMARK(BM_LoadFullSizeSetFromZip)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane::leland
