/*
 * Holds the chip lists of the four game versions and the lookups over them. A GameVersion or a set
 * name leads to a row of kSets, which points to a list of files, each placed by region, offset and
 * load mode. The lists are vectors built at program start while kSets holds just their addresses,
 * so a static initialiser in another source file may find a list still empty. The header has to be
 * included here, because its extern declarations give these const objects external linkage.
 */
#include "arcade/romset.h"

namespace korvane::leland {

namespace {
// Contiguous rows fill one unbroken run each. Four chips of 0x10000 bytes at 0x00000 to 0x30000
// cover the 0x40000 bytes of Master exactly, and three of 0x8000 cover the 0x18000 bytes of BgGfx.
// Slave and BgProm have gaps between their rows, which no file fills.
constexpr LoadMode C = LoadMode::Contiguous;
// These rows come in pairs, odd address first. The chip at 0x40001 lands on every second byte up
// to 0x40001 + 2 * 0xFFFF = 0x5FFFF, and the one at 0x40000 takes the even addresses, so together
// they fill 0x40000 to 0x5FFFF. The pair at 0xE0000 ends at 0xFFFFF, the last byte of AudioCpu. An
// offset that changes must keep its lowest bit, or one chip overwrites the other.
constexpr LoadMode E = LoadMode::EveryOtherByte;
}  // namespace

// No SHA-1 is known for any chip yet, so rows match by size and CRC-32; rows
// with an empty name are chips whose identity is not known at all.
const std::vector<RomEntry> kKorvaneRev4 = {
    {"03-22121-04.u58t", Region::Master, 0x00000, 0x10000, 0xc5790988, "", C},
    {"03-22122-03.u59t", Region::Master, 0x10000, 0x10000, 0xae862fdc, "", C},
    {"03-22120-01.u57t", Region::Master, 0x20000, 0x10000, 0xe9f0f175, "", C},
    {"03-22119-02.u56t", Region::Master, 0x30000, 0x10000, 0x38642f22, "", C},
    {"03-22100-02.u3", Region::Slave, 0x00000, 0x02000, 0x08c96a4b, "", C},
    {"03-22108-02.u4t", Region::Slave, 0x30000, 0x10000, 0x0d72780a, "", C},
    {"03-22109-02.u5t", Region::Slave, 0x40000, 0x10000, 0x5429ce2c, "", C},
    {"03-22110-02.u6t", Region::Slave, 0x50000, 0x10000, 0xf97bad5c, "", C},
    {"03-22111-01.u7t", Region::Slave, 0x60000, 0x10000, 0xf79157a1, "", C},
    {"03-22112-01.u8t", Region::Slave, 0x70000, 0x10000, 0x3eef38d3, "", C},
    {"03-22116-03.u25t", Region::AudioCpu, 0x40001, 0x10000, 0x95bb31d3, "", E},
    {"03-22113-03.u13t", Region::AudioCpu, 0x40000, 0x10000, 0x71b28df6, "", E},
    {"03-22117-03.u26t", Region::AudioCpu, 0x60001, 0x10000, 0x703d81ce, "", E},
    {"03-22114-03.u14t", Region::AudioCpu, 0x60000, 0x10000, 0xf8b31bf8, "", E},
    {"03-22118-03.u27t", Region::AudioCpu, 0xE0001, 0x10000, 0x806ccf8b, "", E},
    {"03-22115-03.u15t", Region::AudioCpu, 0xE0000, 0x10000, 0xc8439a7a, "", E},
    {"03-22105-02.u93", Region::BgGfx, 0x00000, 0x08000, 0x4426e367, "", C},
    {"03-22106-02.u94", Region::BgGfx, 0x08000, 0x08000, 0x687dc1fc, "", C},
    {"03-22107-02.u95", Region::BgGfx, 0x10000, 0x08000, 0xcee6ee5f, "", C},
    {"03-22104-01.u92", Region::BgProm, 0x04000, 0x04000, 0x03e0497d, "", C},
    {"03-22102-01.u69", Region::BgProm, 0x08000, 0x04000, 0xc3f2e443, "", C},
    {"03-22103-02.u90", Region::BgProm, 0x14000, 0x04000, 0x2266757a, "", C},
    {"03-22101-02.u67", Region::BgProm, 0x18000, 0x04000, 0xecab0527, "", C},
    {"eeprom-offroad.bin", Region::Eeprom, 0x00000, 0x00080, 0x57955248, "", C},
};

// The layout is that of rev 4, row for row, but only six of the 24 rows are named, and those six
// are the same chips as in rev 4. The other 18 keep region, offset, size and load mode, so naming
// a chip later means filling in its name and checksum. Their zero CRC is a placeholder and not a
// value to compare with.
const std::vector<RomEntry> kKorvaneRev3 = {
    {"", Region::Master, 0x00000, 0x10000, 0x00000000, "", C},
    {"", Region::Master, 0x10000, 0x10000, 0x00000000, "", C},
    {"03-22120-01.u57t", Region::Master, 0x20000, 0x10000, 0xe9f0f175, "", C},
    {"", Region::Master, 0x30000, 0x10000, 0x00000000, "", C},
    {"", Region::Slave, 0x00000, 0x02000, 0x00000000, "", C},
    {"", Region::Slave, 0x30000, 0x10000, 0x00000000, "", C},
    {"", Region::Slave, 0x40000, 0x10000, 0x00000000, "", C},
    {"", Region::Slave, 0x50000, 0x10000, 0x00000000, "", C},
    {"03-22111-01.u7t", Region::Slave, 0x60000, 0x10000, 0xf79157a1, "", C},
    {"03-22112-01.u8t", Region::Slave, 0x70000, 0x10000, 0x3eef38d3, "", C},
    {"", Region::AudioCpu, 0x40001, 0x10000, 0x00000000, "", E},
    {"", Region::AudioCpu, 0x40000, 0x10000, 0x00000000, "", E},
    {"", Region::AudioCpu, 0x60001, 0x10000, 0x00000000, "", E},
    {"", Region::AudioCpu, 0x60000, 0x10000, 0x00000000, "", E},
    {"", Region::AudioCpu, 0xE0001, 0x10000, 0x00000000, "", E},
    {"", Region::AudioCpu, 0xE0000, 0x10000, 0x00000000, "", E},
    {"", Region::BgGfx, 0x00000, 0x08000, 0x00000000, "", C},
    {"", Region::BgGfx, 0x08000, 0x08000, 0x00000000, "", C},
    {"", Region::BgGfx, 0x10000, 0x08000, 0x00000000, "", C},
    {"03-22104-01.u92", Region::BgProm, 0x04000, 0x04000, 0x03e0497d, "", C},
    {"03-22102-01.u69", Region::BgProm, 0x08000, 0x04000, 0xc3f2e443, "", C},
    {"", Region::BgProm, 0x14000, 0x04000, 0x00000000, "", C},
    {"", Region::BgProm, 0x18000, 0x04000, 0x00000000, "", C},
    {"eeprom-offroad.bin", Region::Eeprom, 0x00000, 0x00080, 0x57955248, "", C},
};

// Has two rows more than rev 4: Slave chips at 0x10000 and 0x20000, where the rev 4 list leaves a
// gap. Only the Master chip at 0x20000 and the EEPROM image are shared with rev 4. The names
// ending in u3 and u3t are two different Slave chips, so the suffix matters.
const std::vector<RomEntry> kKorvaneMileKit = {
    {"03-25016-0x.u58t", Region::Master, 0x00000, 0x10000, 0xadbc6211, "", C},
    {"03-25017-0x.u59t", Region::Master, 0x10000, 0x10000, 0x296dd3b6, "", C},
    {"03-22120-01.u57t", Region::Master, 0x20000, 0x10000, 0xe9f0f175, "", C},
    {"03-25015-01.u56t", Region::Master, 0x30000, 0x10000, 0x2c1a22b3, "", C},
    {"03-25000-01.u3", Region::Slave, 0x00000, 0x02000, 0x95abb9f1, "", C},
    {"03-25001-01.u2t", Region::Slave, 0x10000, 0x10000, 0xc46c1627, "", C},
    {"03-25002-01.u3t", Region::Slave, 0x20000, 0x10000, 0x2276546f, "", C},
    {"03-25003-01.u4t", Region::Slave, 0x30000, 0x10000, 0xaa4b5975, "", C},
    {"03-25004-01.u5t", Region::Slave, 0x40000, 0x10000, 0x69100b06, "", C},
    {"03-25005-01.u6t", Region::Slave, 0x50000, 0x10000, 0xb75015b8, "", C},
    {"03-25006-01.u7t", Region::Slave, 0x60000, 0x10000, 0xa5af5b4f, "", C},
    {"03-25007-01.u8t", Region::Slave, 0x70000, 0x10000, 0x0f735078, "", C},
    {"03-25021-01.u25t", Region::AudioCpu, 0x40001, 0x10000, 0xf952f800, "", E},
    {"03-25018-01.u13t", Region::AudioCpu, 0x40000, 0x10000, 0x7beec9fc, "", E},
    {"03-25022-01.u26t", Region::AudioCpu, 0x60001, 0x10000, 0x6227ea94, "", E},
    {"03-25019-01.u14t", Region::AudioCpu, 0x60000, 0x10000, 0x0a44331d, "", E},
    {"03-25023-01.u27t", Region::AudioCpu, 0xE0001, 0x10000, 0xb80c5f99, "", E},
    {"03-25020-01.u15t", Region::AudioCpu, 0xE0000, 0x10000, 0x2a1a1c3c, "", E},
    {"03-25012-01.u93", Region::BgGfx, 0x00000, 0x08000, 0xf0c1d8b0, "", C},
    {"03-25013-01.u94", Region::BgGfx, 0x08000, 0x08000, 0x7460d8c0, "", C},
    {"03-25014-01.u95", Region::BgGfx, 0x10000, 0x08000, 0x081ee7a8, "", C},
    {"03-25011-01.u92", Region::BgProm, 0x04000, 0x04000, 0xf9988e28, "", C},
    {"03-25009-01.u69", Region::BgProm, 0x08000, 0x04000, 0xfe5f8d8f, "", C},
    {"03-25010-01.u90", Region::BgProm, 0x14000, 0x04000, 0xbda2ecb1, "", C},
    {"03-25008-01.u67", Region::BgProm, 0x18000, 0x04000, 0x38c9bf29, "", C},
    {"eeprom-offroad.bin", Region::Eeprom, 0x00000, 0x00080, 0x57955248, "", C},
};

// Equal to the Mile-Kit list except for the first two Master rows, which are unnamed. The files of
// a Mile-Kit set therefore match the other 24 rows here as well, and these two rows are all that
// tells the lists apart.
const std::vector<RomEntry> kKorvaneMileKit2P = {
    {"", Region::Master, 0x00000, 0x10000, 0x00000000, "", C},
    {"", Region::Master, 0x10000, 0x10000, 0x00000000, "", C},
    {"03-22120-01.u57t", Region::Master, 0x20000, 0x10000, 0xe9f0f175, "", C},
    {"03-25015-01.u56t", Region::Master, 0x30000, 0x10000, 0x2c1a22b3, "", C},
    {"03-25000-01.u3", Region::Slave, 0x00000, 0x02000, 0x95abb9f1, "", C},
    {"03-25001-01.u2t", Region::Slave, 0x10000, 0x10000, 0xc46c1627, "", C},
    {"03-25002-01.u3t", Region::Slave, 0x20000, 0x10000, 0x2276546f, "", C},
    {"03-25003-01.u4t", Region::Slave, 0x30000, 0x10000, 0xaa4b5975, "", C},
    {"03-25004-01.u5t", Region::Slave, 0x40000, 0x10000, 0x69100b06, "", C},
    {"03-25005-01.u6t", Region::Slave, 0x50000, 0x10000, 0xb75015b8, "", C},
    {"03-25006-01.u7t", Region::Slave, 0x60000, 0x10000, 0xa5af5b4f, "", C},
    {"03-25007-01.u8t", Region::Slave, 0x70000, 0x10000, 0x0f735078, "", C},
    {"03-25021-01.u25t", Region::AudioCpu, 0x40001, 0x10000, 0xf952f800, "", E},
    {"03-25018-01.u13t", Region::AudioCpu, 0x40000, 0x10000, 0x7beec9fc, "", E},
    {"03-25022-01.u26t", Region::AudioCpu, 0x60001, 0x10000, 0x6227ea94, "", E},
    {"03-25019-01.u14t", Region::AudioCpu, 0x60000, 0x10000, 0x0a44331d, "", E},
    {"03-25023-01.u27t", Region::AudioCpu, 0xE0001, 0x10000, 0xb80c5f99, "", E},
    {"03-25020-01.u15t", Region::AudioCpu, 0xE0000, 0x10000, 0x2a1a1c3c, "", E},
    {"03-25012-01.u93", Region::BgGfx, 0x00000, 0x08000, 0xf0c1d8b0, "", C},
    {"03-25013-01.u94", Region::BgGfx, 0x08000, 0x08000, 0x7460d8c0, "", C},
    {"03-25014-01.u95", Region::BgGfx, 0x10000, 0x08000, 0x081ee7a8, "", C},
    {"03-25011-01.u92", Region::BgProm, 0x04000, 0x04000, 0xf9988e28, "", C},
    {"03-25009-01.u69", Region::BgProm, 0x08000, 0x04000, 0xfe5f8d8f, "", C},
    {"03-25010-01.u90", Region::BgProm, 0x14000, 0x04000, 0xbda2ecb1, "", C},
    {"03-25008-01.u67", Region::BgProm, 0x18000, 0x04000, 0x38c9bf29, "", C},
    {"eeprom-offroad.bin", Region::Eeprom, 0x00000, 0x00080, 0x57955248, "", C},
};
// The row order has to follow the enum values, since game_set indexes by them. The Slave size is
// 0x80000 for the first two sets, which is where their last Slave chip ends (0x70000 + 0x10000).
// The Mile-Kit sets have 0x90000, so the top 0x10000 bytes of their Slave region belong to no row
// and stay zero after Romset::blank.
const GameSet kSets[kGameVersionCount] = {
    {GameVersion::Rev4, "korvane", "Korvane Rally (rev 4)", &kKorvaneRev4, 0x80000, false, false},
    {GameVersion::Rev3, "korvane3", "Korvane Rally (rev 3)", &kKorvaneRev3, 0x80000, false, false},
    {GameVersion::MileKit, "korvanem", "Korvane Rally Mile-Kit", &kKorvaneMileKit, 0x90000, true,
     false},
    {GameVersion::MileKit2P, "korvanem2p", "Korvane Rally Mile-Kit (2 players)",
     &kKorvaneMileKit2P, 0x90000, true, true},
};

const char* region_name(Region region) {
    static const char* const kNames[kRegionCount] = {"master", "slave",   "audiocpu",
                                                     "bg_gfx", "bg_prom", "eeprom"};
    // The unsigned cast lets one comparison reject both ends: -1 becomes 0xFFFFFFFF, which fails
    // the test just as 6 does.
    const auto index = static_cast<uint32_t>(region);
    return index < kRegionCount ? kNames[index] : "?";
}

// Gives the default size, so Slave yields 0x80000 for any version. For the Mile-Kit sets the real
// figure is GameSet::slave_size. A value outside the enum would index past the array.
uint32_t region_size(Region region) { return kRegionSizes[static_cast<size_t>(region)]; }

// The enum value is the index, so a number that comes from a save state has to be checked against
// kGameVersionCount before it gets here.
const GameSet& game_set(GameVersion version) { return kSets[static_cast<size_t>(version)]; }

// Searches the short names and not the titles: "korvanem" finds the Mile-Kit row, while "Korvane"
// or an empty string gives null. The pointer refers to the static table, so it stays valid and
// must not be freed. A table injected through RomsetLoadOptions is not searched.
const GameSet* find_game_set(const std::string& name) {
    for (const GameSet& set : kSets)
        if (name == set.name) return &set;
    return nullptr;
}

const std::vector<RomEntry>& korvane_rev4_entries() { return kKorvaneRev4; }

}  // namespace korvane::leland
