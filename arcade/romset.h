// The known arcade romsets, and loading one from a zip or a folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane::leland {

// Stored in save states: the numbering is fixed.
enum class GameVersion : int32_t {
    Rev4 = 0,
    Rev3 = 1,
    MileKit = 2,
    MileKit2P = 3,
};
inline constexpr int kGameVersionCount = 4;

enum class Region : int32_t {
    Master = 0,
    Slave = 1,
    AudioCpu = 2,
    BgGfx = 3,
    BgProm = 4,
    Eeprom = 5,
};
inline constexpr int kRegionCount = 6;

// Default region sizes, indexed by Region; the slave size is replaced per set.
inline constexpr uint32_t kRegionSizes[kRegionCount] = {0x40000, 0x80000, 0x100000,
                                                        0x18000, 0x20000, 0x80};

enum class LoadMode : int32_t {
    Contiguous = 0,
    EveryOtherByte = 1,  // byte i goes to offset + 2*i
};

// One expected file of a set. A row with an empty name is not known yet: it
// never matches any file. A row with an empty sha1 is identified by size and
// CRC-32 alone.
struct RomEntry {
    const char* name;
    Region region;
    uint32_t offset;
    uint32_t size;
    uint32_t crc;
    const char* sha1;  // 40 lower-case hex digits, or empty when not known
    LoadMode load;
};

struct GameSet {
    GameVersion version;
    const char* name;  // also the base name of the set's zip or folder
    const char* title;
    const std::vector<RomEntry>* roms;
    uint32_t slave_size;
    bool mile_kit;
    bool two_players;
};

// The file lists of the four versions, in region order.
extern const std::vector<RomEntry> kKorvaneRev4;
extern const std::vector<RomEntry> kKorvaneRev3;
extern const std::vector<RomEntry> kKorvaneMileKit;
extern const std::vector<RomEntry> kKorvaneMileKit2P;

// One row per GameVersion, in GameVersion order.
extern const GameSet kSets[kGameVersionCount];

const char* region_name(Region region);                 // "?" for any other value
uint32_t region_size(Region region);                    // the six regions only
const GameSet& game_set(GameVersion version);           // not validated
const GameSet* find_game_set(const std::string& name);  // exact, case-sensitive
const std::vector<RomEntry>& korvane_rev4_entries();

struct Romset {
    GameVersion version = GameVersion::Rev4;
    std::array<std::vector<uint8_t>, kRegionCount> regions;

    std::vector<uint8_t>& region(Region r) { return regions[static_cast<size_t>(r)]; }
    const std::vector<uint8_t>& region(Region r) const { return regions[static_cast<size_t>(r)]; }

    // Every region zero-filled to its size; the slave region to the set's slave_size.
    static Romset blank(GameVersion version);
    static Romset blank(const GameSet& set);
};

enum class RomStatus : int32_t {
    Ok = 0,
    Missing = 1,
    WrongSize = 2,
    WrongChecksum = 3,
};
const char* rom_status_text(RomStatus status);  // "?" for any other value

struct RomCheck {
    const RomEntry* entry = nullptr;
    RomStatus status = RomStatus::Missing;
    std::string found;  // name of the file taken for the row, empty when none
};

struct RomsetReport {
    std::filesystem::path source;
    GameVersion version = GameVersion::Rev4;  // chosen, or the closest
    std::vector<GameVersion> complete;
    bool opened = false;
    std::string error;
    std::vector<RomCheck> checks;
    std::vector<std::string> extra;
    // The table the report was made against (kSets unless a test injects one).
    std::span<const GameSet> sets = kSets;

    bool ok() const;
    std::string summary() const;        // one line, no line end
    std::string details() const;        // every line ends with "\n"
    const GameSet* chosen_set() const;  // the row of `version` in `sets`, null if absent
};

// Limits of one load. The total covers the source and its neighbouring sets.
inline constexpr uint64_t kRomsetZipLimit = 0x4000000;     // 64 MiB
inline constexpr uint64_t kRomsetMemberLimit = 0x400000;   // 4 MiB
inline constexpr uint64_t kRomsetTotalLimit = 0x10000000;  // 256 MiB

struct RomsetLoadOptions {
    std::span<const GameSet> sets = kSets;
    uint64_t total_limit = kRomsetTotalLimit;
};

// `out` may be null; it is overwritten only when the report is ok().
RomsetReport load_romset(const std::filesystem::path& source, Romset* out,
                         std::optional<GameVersion> wanted);
RomsetReport load_romset(const std::filesystem::path& source, Romset* out,
                         std::optional<GameVersion> wanted, const RomsetLoadOptions& options);

std::string to_utf8(const std::filesystem::path& path);

}  // namespace korvane::leland
