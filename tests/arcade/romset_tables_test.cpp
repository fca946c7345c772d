/*
 * Checks the built-in set tables and the small lookups around them without reading a ROM file. The
 * expected layout is built here by expected_shape, apart from the tables, and compared row by row;
 * other tests count the bytes each row covers, check the form of names and digests, and compare
 * rows that several sets share. row_at and expect_same_file serve that last group. Known rows have
 * a name, unknown ones an empty name and no digest, and several checks depend on that distinction.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "arcade/romset.h"

namespace korvane::leland {
namespace {

constexpr LoadMode C = LoadMode::Contiguous;
constexpr LoadMode E = LoadMode::EveryOtherByte;

// Where a row goes and how, without name or digest, so that one list can describe several sets.
struct Shape {
    Region region;
    uint32_t offset;
    uint32_t size;
    LoadMode load;
};

// Builds the rows in table order, since the comparison goes by index. The slave loop gives 5 rows
// from 0x30000 or 7 from 0x10000, so the total is 4 + 1 + 5 + 6 + 3 + 4 + 1 = 24, or 26 for a
// Mile-Kit set.
std::vector<Shape> expected_shape(bool mile_kit) {
    std::vector<Shape> rows;
    for (uint32_t i = 0; i < 4; ++i) rows.push_back({Region::Master, i * 0x10000, 0x10000, C});
    rows.push_back({Region::Slave, 0, 0x2000, C});
    for (uint32_t at = mile_kit ? 0x10000 : 0x30000; at <= 0x70000; at += 0x10000)
        rows.push_back({Region::Slave, at, 0x10000, C});
    // Each pair lists the odd address first, the order the tables must keep.
    for (uint32_t at : {0x40001u, 0x40000u, 0x60001u, 0x60000u, 0xE0001u, 0xE0000u})
        rows.push_back({Region::AudioCpu, at, 0x10000, E});
    for (uint32_t i = 0; i < 3; ++i) rows.push_back({Region::BgGfx, i * 0x8000, 0x8000, C});
    for (uint32_t at : {0x04000u, 0x08000u, 0x14000u, 0x18000u})
        rows.push_back({Region::BgProm, at, 0x4000, C});
    rows.push_back({Region::Eeprom, 0, 0x80, C});
    return rows;
}

const RomEntry& row_at(GameVersion v, Region region, uint32_t offset) {
    for (const RomEntry& row : *game_set(v).roms)
        if (row.region == region && row.offset == offset) return row;
    // Records the failure without stopping, because the fatal assertions of GoogleTest cannot be
    // used in a function that returns a value.
    ADD_FAILURE() << "no row at " << region_name(region) << " " << offset;
    // Static, so the returned reference stays valid. Its empty name makes expect_same_file fail as
    // well.
    static const RomEntry none{"", Region::Master, 0, 0, 0, "", C};
    return none;
}

void expect_same_file(const RomEntry& a, const RomEntry& b, const char* what) {
    EXPECT_STREQ(a.name, b.name) << what;
    EXPECT_EQ(a.size, b.size) << what;
    EXPECT_EQ(a.crc, b.crc) << what;
    EXPECT_STREQ(a.sha1, b.sha1) << what;
    // Two unknown rows would agree in their empty fields, so equality alone would not prove that a
    // file is shared.
    EXPECT_STRNE(a.name, "") << what << ": a shared row is a known row";
}

TEST(RomsetTables, SetRowsInVersionOrder) {
    struct Row {
        const char* name;
        const char* title;
        const std::vector<RomEntry>* roms;
        size_t count;
        uint32_t slave_size;
        bool mile_kit;
        bool two_players;
    };
    const Row rows[] = {
        {"korvane", "Korvane Rally (rev 4)", &kKorvaneRev4, 24, 0x80000, false, false},
        {"korvane3", "Korvane Rally (rev 3)", &kKorvaneRev3, 24, 0x80000, false, false},
        {"korvanem", "Korvane Rally Mile-Kit", &kKorvaneMileKit, 26, 0x90000, true, false},
        {"korvanem2p", "Korvane Rally Mile-Kit (2 players)", &kKorvaneMileKit2P, 26, 0x90000, true,
         true},
    };
    // game_set and kSets are indexed by the enum value, so a set at the wrong place would answer
    // for another version.
    for (int v = 0; v < kGameVersionCount; ++v) {
        const GameSet& set = kSets[v];
        SCOPED_TRACE(rows[v].name);
        EXPECT_EQ(static_cast<int>(set.version), v);
        EXPECT_EQ(&game_set(static_cast<GameVersion>(v)), &set);
        EXPECT_STREQ(set.name, rows[v].name);
        EXPECT_STREQ(set.title, rows[v].title);
        // Compares addresses: the set must point at that very list, not at an equal copy.
        EXPECT_EQ(set.roms, rows[v].roms);
        EXPECT_EQ(set.roms->size(), rows[v].count);
        EXPECT_EQ(set.slave_size, rows[v].slave_size);
        EXPECT_EQ(set.mile_kit, rows[v].mile_kit);
        EXPECT_EQ(set.two_players, rows[v].two_players);
    }
    EXPECT_EQ(&korvane_rev4_entries(), &kKorvaneRev4);
}

TEST(RomsetTables, ListsFollowTheRegionShape) {
    for (const GameSet& set : kSets) {
        SCOPED_TRACE(set.name);
        const std::vector<Shape> shape = expected_shape(set.mile_kit);
        // Fatal, because the loop below indexes the table by the shape's length.
        ASSERT_EQ(set.roms->size(), shape.size());
        for (size_t i = 0; i < shape.size(); ++i) {
            const RomEntry& row = (*set.roms)[i];
            EXPECT_EQ(row.region, shape[i].region) << "row " << i + 1;
            EXPECT_EQ(row.offset, shape[i].offset) << "row " << i + 1;
            EXPECT_EQ(row.size, shape[i].size) << "row " << i + 1;
            EXPECT_EQ(row.load, shape[i].load) << "row " << i + 1;
        }
    }
}

// Counts how often each byte of a region is written, which shows overlaps that a check of offsets
// alone could miss for interleaved rows.
TEST(RomsetTables, RowsFitTheirRegionsAndMileKitLeavesTheSlaveTailEmpty) {
    for (const GameSet& set : kSets) {
        SCOPED_TRACE(set.name);
        std::vector<std::vector<int>> cover(kRegionCount);
        for (int r = 0; r < kRegionCount; ++r)
            cover[r].assign(r == 1 ? set.slave_size : kRegionSizes[r], 0);
        for (const RomEntry& row : *set.roms) {
            const uint32_t step = row.load == E ? 2 : 1;
            // The last byte a row touches. For the audio row at 0xE0001 that is 0xE0001 + 2 *
            // 0xFFFF = 0xFFFFF, the end of a 0x100000 region. The 64-bit product cannot wrap.
            const uint64_t last = row.offset + uint64_t{step} * (row.size - 1);
            auto& bytes = cover[static_cast<size_t>(row.region)];
            // Must come before the counting loop, which would otherwise write past the vector.
            ASSERT_LT(last, bytes.size()) << row.name;
            for (uint32_t i = 0; i < row.size; ++i) ++bytes[row.offset + step * i];
        }
        // At most one row may own a byte. Gaps are allowed, for example between the first slave
        // row and the next.
        for (int r = 0; r < kRegionCount; ++r)
            for (size_t at = 0; at < cover[r].size(); ++at)
                ASSERT_LE(cover[r][at], 1) << region_name(static_cast<Region>(r)) << " " << at;
        if (set.mile_kit) {
            const auto& slave = cover[1];
            // With a slave size of 0x90000 the tail starts at 0x80000, just after the last row at
            // 0x70000.
            for (size_t at = slave.size() - 0x10000; at < slave.size(); ++at)
                ASSERT_EQ(slave[at], 0) << at;
        }
    }
    EXPECT_EQ(game_set(GameVersion::Rev3).slave_size, 0x80000u);
    EXPECT_EQ(game_set(GameVersion::MileKit2P).slave_size, 0x90000u);
}

TEST(RomsetTables, AudioRowsComeInOddFirstPairsOf0x20000Bytes) {
    for (const GameSet& set : kSets) {
        SCOPED_TRACE(set.name);
        std::vector<const RomEntry*> audio;
        for (const RomEntry& row : *set.roms)
            if (row.region == Region::AudioCpu) audio.push_back(&row);
        // Fatal, since the loop reads entries i and i + 1 up to index 5.
        ASSERT_EQ(audio.size(), 6u);
        for (size_t i = 0; i < 6; i += 2) {
            EXPECT_EQ(audio[i]->offset % 2, 1u);
            // The pair must be adjacent in the list and one byte apart, such as 0x40001 and
            // 0x40000, so that together they fill a range without holes.
            EXPECT_EQ(audio[i]->offset, audio[i + 1]->offset + 1);
            EXPECT_EQ(audio[i]->size + audio[i + 1]->size, 0x20000u);
        }
    }
}

TEST(RomsetTables, KnownRowsCarryAnIdentityAndUnknownRowsNone) {
    for (const GameSet& set : kSets) {
        SCOPED_TRACE(set.name);
        std::set<std::string> names;
        for (const RomEntry& row : *set.roms) {
            const std::string sha1 = row.sha1;
            // A named row may lack a SHA-1, but one that is given must be complete.
            EXPECT_TRUE(sha1.empty() || sha1.size() == 40) << row.name;
            // Requires lower-case hex digits.
            for (char c : sha1) EXPECT_TRUE(std::isxdigit(c) && !std::isupper(c)) << row.name;
            if (row.name[0] == '\0') {
                EXPECT_EQ(row.crc, 0u);
                EXPECT_TRUE(sha1.empty());
                // Unknown rows all have the same empty name, so they must skip the uniqueness
                // check.
                continue;
            }
            std::string lower = row.name;
            for (char& c : lower) c = static_cast<char>(std::tolower(c));
            // Names are compared in lower case because the loader's name fallback ignores case;
            // two rows differing only in case would compete for one file.
            EXPECT_TRUE(names.insert(lower).second) << "two rows named " << row.name;
        }
    }
    // Only rev 4 and Mile-Kit are fully known.
    for (GameVersion v : {GameVersion::Rev4, GameVersion::MileKit})
        for (const RomEntry& row : *game_set(v).roms) EXPECT_STRNE(row.name, "");
}

TEST(RomsetTables, SharedFilesAreTheSameFileInEverySetThatShares) {
    using enum GameVersion;
    for (GameVersion v : {Rev3, MileKit, MileKit2P}) {
        expect_same_file(row_at(v, Region::Master, 0x20000), row_at(Rev4, Region::Master, 0x20000),
                         "third master row");
        expect_same_file(row_at(v, Region::Eeprom, 0), row_at(Rev4, Region::Eeprom, 0), "eeprom");
    }
    // Only the top two slave rows are shared between these revisions.
    for (uint32_t at : {0x60000u, 0x70000u})
        expect_same_file(row_at(Rev3, Region::Slave, at), row_at(Rev4, Region::Slave, at), "slave");
    for (uint32_t at : {0x04000u, 0x08000u})
        expect_same_file(row_at(Rev3, Region::BgProm, at), row_at(Rev4, Region::BgProm, at),
                         "bg_prom");
    const auto& mk = *game_set(MileKit).roms;
    const auto& mk2 = *game_set(MileKit2P).roms;
    // The Mile-Kit sets may differ in the first two master rows; from the third row on each file
    // is the same.
    for (size_t i = 2; i < mk.size(); ++i) expect_same_file(mk2[i], mk[i], mk[i].name);
}

TEST(RomsetTables, LookupsAndTexts) {
    EXPECT_EQ(find_game_set("korvane3"), &kSets[1]);
    EXPECT_EQ(find_game_set("korvanem2p"), &kSets[3]);
    // The lookup is exact: case counts, and a prefix such as "korvanem2" is not enough.
    EXPECT_EQ(find_game_set("KORVANE"), nullptr);
    EXPECT_EQ(find_game_set("korvanem2"), nullptr);
    EXPECT_EQ(find_game_set(""), nullptr);
    const char* names[] = {"master", "slave", "audiocpu", "bg_gfx", "bg_prom", "eeprom"};
    // The slave entry is the general size; a Mile-Kit set overrides it with 0x90000.
    const uint32_t sizes[] = {0x40000, 0x80000, 0x100000, 0x18000, 0x20000, 0x80};
    for (int r = 0; r < kRegionCount; ++r) {
        EXPECT_STREQ(region_name(static_cast<Region>(r)), names[r]);
        EXPECT_EQ(region_size(static_cast<Region>(r)), sizes[r]);
    }
    // Values just outside the enum, below and above, must give a placeholder instead of reading
    // past a name table.
    EXPECT_STREQ(region_name(static_cast<Region>(6)), "?");
    EXPECT_STREQ(region_name(static_cast<Region>(-1)), "?");
    EXPECT_STREQ(rom_status_text(RomStatus::Ok), "OK");
    EXPECT_STREQ(rom_status_text(RomStatus::Missing), "MISSING");
    EXPECT_STREQ(rom_status_text(RomStatus::WrongSize), "WRONG SIZE");
    EXPECT_STREQ(rom_status_text(RomStatus::WrongChecksum), "WRONG CHECKSUM");
    EXPECT_STREQ(rom_status_text(static_cast<RomStatus>(4)), "?");
}

// The loader fills only the bytes its rows cover, so gaps depend on this zero fill, and the slave
// size has to come from the version.
TEST(RomsetTables, BlankRomsetIsZeroFilledToTheSetsSizes) {
    const Romset mk = Romset::blank(GameVersion::MileKit2P);
    EXPECT_EQ(mk.version, GameVersion::MileKit2P);
    for (int r = 0; r < kRegionCount; ++r) {
        const auto& bytes = mk.regions[r];
        EXPECT_EQ(bytes.size(), r == 1 ? 0x90000u : kRegionSizes[r]);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<ptrdiff_t>(bytes.size()));
    }
    EXPECT_EQ(Romset::blank(GameVersion::Rev3).region(Region::Slave).size(), 0x80000u);
}

}  // namespace
}  // namespace korvane::leland
