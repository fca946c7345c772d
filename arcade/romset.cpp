/*
 * Finds the ROM files of one game set, checks them and builds the memory regions from them.
 * load_romset() gathers the source's own files first and those of neighbouring sets after them, in
 * one list whose order the later steps rely on. It scores each set by content, chooses one, and
 * records a RomCheck for each of its rows. Own files that no row used become extras in the report.
 * Only when every row is Ok does place_rows() copy the bytes into a blank Romset for the caller.
 */
#include "arcade/romset.h"

#include <unordered_map>

#include "arcade/romset_gather.h"
#include "files/text.h"

namespace korvane::leland {
namespace fs = std::filesystem;

namespace {

// "sets/korvanem/" names the folder "sets/korvanem"; the root stays "/".
fs::path strip_trailing_separators(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == fs::path::preferred_separator) text.pop_back();
    return fs::path(text);
}

// A trailing "." or ".." names a folder only through the folders before it:
// resolve it so that the stem and the neighbouring sets come from that folder.
fs::path source_folder_path(const fs::path& given) {
    // The separators must go first: filename() of "sets/../" is empty, and the test for dots below
    // would miss it.
    fs::path path = strip_trailing_separators(given);
    const fs::path last = path.filename();
    if (last != "." && last != "..") return path;
    std::error_code ec;
    // For "sets/korvanem/." the normal form ends in a separator, "sets/korvanem/" under the
    // current folder, so it is stripped again. If the absolute path cannot be found, the path
    // stays as given.
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : strip_trailing_separators(absolute.lexically_normal());
}

// Matches by content and never by file name, so a renamed file still counts. Size and CRC must
// agree, and SHA-1 too where the row gives one. A file without a SHA-1 identifies nothing, even
// for a row that has none.
bool identifies(const FoundFile& file, const RomEntry& row) {
    if (row.name[0] == '\0' || file.sha1.empty()) return false;
    if (file.bytes.size() != row.size || file.crc != row.crc) return false;
    return row.sha1[0] == '\0' || file.sha1 == row.sha1;
}

const GameSet* find_row(std::span<const GameSet> sets, GameVersion version) {
    for (const GameSet& set : sets)
        if (set.version == version) return &set;
    return nullptr;
}

bool contains(const std::vector<GameVersion>& list, GameVersion version) {
    for (GameVersion v : list)
        if (v == version) return true;
    return false;
}

// Sets of the same game lying beside the source (and inside it, when it is a
// folder) are read into the same list. Their problems stay silent: one that
// would pass the total budget is left out as a whole.
void gather_neighbours(const fs::path& source, bool source_is_dir, std::span<const GameSet> sets,
                       std::vector<FoundFile>* files, GatherBudget* budget) {
    // A bare name such as "korvane.zip" has an empty parent, and joining a set name to that gives
    // a path relative to the current folder.
    std::vector<fs::path> places = {source.parent_path()};
    if (source_is_dir) places.push_back(source);
    std::vector<fs::path> gathered;
    for (const fs::path& place : places) {
        for (const GameSet& set : sets) {
            for (const bool zip : {true, false}) {
                const fs::path candidate = place / (std::string(set.name) + (zip ? ".zip" : ""));
                std::error_code ec;
                if (!fs::exists(candidate, ec)) continue;
                if (fs::equivalent(candidate, source, ec)) continue;
                const bool is_dir = fs::is_directory(candidate, ec);
                // Skips a folder whose name ends in ".zip" and a plain file that has a set's name
                // without the ending.
                if (zip == is_dir) continue;
                bool seen = false;
                // Links can lead to the same set under two names; equivalent() compares the real
                // files, not the spelling.
                for (const fs::path& done : gathered)
                    seen = seen || fs::equivalent(candidate, done, ec);
                if (seen) continue;
                gathered.push_back(candidate);
                std::string ignored;
                const size_t before = files->size();
                // Both the list length and the budget are saved, so a set that does not fit leaves
                // no trace and a smaller one after it can still be read.
                const GatherBudget left = *budget;
                if (zip)
                    gather_zip(candidate, files, &ignored, budget);
                else
                    gather_dir(candidate, files, &ignored, budget);
                if (budget->exceeded) {
                    files->resize(before);
                    *budget = left;
                }
            }
        }
    }
}

// checks and taken run in parallel, and each taken pointer must be non-null. load_romset() ensures
// this by calling only when report.ok() holds.
void place_rows(const std::vector<RomCheck>& checks, const std::vector<const FoundFile*>& taken,
                Romset* romset) {
    for (size_t i = 0; i < checks.size(); ++i) {
        const RomEntry& row = *checks[i].entry;
        const uint8_t* bytes = taken[i]->bytes.data();
        std::vector<uint8_t>& region = romset->region(row.region);
        const uint64_t offset = row.offset;
        if (row.load == LoadMode::Contiguous) {
            if (offset + row.size > region.size()) continue;  // only a faulty table gets here
            std::copy(bytes, bytes + row.size, region.begin() + static_cast<ptrdiff_t>(offset));
        } else {
            // Bytes go to every second address: 4 bytes at offset 1 land on 1, 3, 5 and 7, so the
            // last is offset + 2 * (4 - 1) and the region needs at least 8 bytes. Size 0 is tested
            // first because size - 1 would wrap.
            if (row.size != 0 && offset + 2 * (uint64_t{row.size} - 1) >= region.size()) continue;
            for (uint32_t b = 0; b < row.size; ++b) region[offset + 2 * uint64_t{b}] = bytes[b];
        }
    }
}

// Control characters (C0, DEL and C1 in UTF-8) as \xHH, so that no name
// can break a line of the report or steer a terminal.
std::string shown(const std::string& name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    auto escape = [&](unsigned char byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    };
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // C1 characters are the pairs C2 80 to C2 9F. The lead byte has to be checked, since bytes
        // 80 to 9F also end ordinary letters, such as C3 89. At the end of the name next is 0,
        // which matches no pair.
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escape(c);
            escape(next);
            ++i;
        } else {
            out += name[i];
        }
    }
    return out;
}

}  // namespace

std::string to_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

const char* rom_status_text(RomStatus status) {
    switch (status) {
    case RomStatus::Ok:
        return "OK";
    case RomStatus::Missing:
        return "MISSING";
    case RomStatus::WrongSize:
        return "WRONG SIZE";
    case RomStatus::WrongChecksum:
        return "WRONG CHECKSUM";
    }
    // Reached only by a value outside the enum.
    return "?";
}

// Bytes that no row covers stay 0. The Slave region is assigned a second time because its size
// depends on the set.
Romset Romset::blank(const GameSet& set) {
    Romset romset;
    romset.version = set.version;
    for (int r = 0; r < kRegionCount; ++r) romset.regions[r].assign(kRegionSizes[r], 0);
    romset.region(Region::Slave).assign(set.slave_size, 0);
    return romset;
}

Romset Romset::blank(GameVersion version) { return blank(game_set(version)); }

const GameSet* RomsetReport::chosen_set() const { return find_row(sets, version); }

bool RomsetReport::ok() const {
    // Without the test for empty checks, a report with no chosen set would pass, as the loop would
    // find nothing wrong.
    if (!opened || checks.empty()) return false;
    for (const RomCheck& check : checks)
        if (check.status != RomStatus::Ok) return false;
    return true;
}

std::string RomsetReport::summary() const {
    if (!opened) return "Could not open romset: " + error;
    if (ok()) {
        const GameSet* set = chosen_set();
        return "Romset OK: all " + std::to_string(checks.size()) + " files verified (" +
               (set ? set->title : "?") + ")";
    }
    size_t good = 0;
    for (const RomCheck& check : checks) good += check.status == RomStatus::Ok;
    return "Romset problem: " + std::to_string(good) + " of " + std::to_string(checks.size()) +
           " files verified";
}

std::string RomsetReport::details() const {
    std::string text = "Source: " + shown(to_utf8(source)) + "\n" + summary() + "\n";
    for (const RomCheck& check : checks) {
        if (check.status == RomStatus::Ok) continue;
        text += "  ";
        text += shown(check.entry->name);
        text += ": ";
        text += rom_status_text(check.status);
        if (!check.found.empty() && check.found != check.entry->name)
            text += " (as " + shown(check.found) + ")";
        text += "\n";
    }
    // Extras in a complete set do no harm and are not listed; in an incomplete one they may be the
    // files that failed to match.
    if (!ok() && !extra.empty()) {
        text += "Files not part of this set:";
        for (const std::string& name : extra) text += " " + shown(name);
        text += "\n";
        const GameSet* set = chosen_set();
        text += "Closest set: MAME '";
        text += set ? set->name : "?";
        text +=
            "'. Supported: korvane (rev 4), korvane3 (rev 3), korvanem (Mile-Kit), "
            "korvanem2p (Mile-Kit, 2 players).\n";
    }
    return text;
}

RomsetReport load_romset(const fs::path& source, Romset* out, std::optional<GameVersion> wanted) {
    return load_romset(source, out, wanted, RomsetLoadOptions{});
}

RomsetReport load_romset(const fs::path& given, Romset* out, std::optional<GameVersion> wanted,
                         const RomsetLoadOptions& options) {
    RomsetReport report;
    report.source = given;
    report.sets = options.sets;
    const std::span<const GameSet> sets = options.sets;

    const fs::path source = source_folder_path(given);
    std::vector<FoundFile> files;
    GatherBudget budget{options.total_limit, false};
    std::error_code ec;
    // A path that cannot be examined counts as no folder and goes to gather_zip(), which gets
    // report.error for the reason.
    const bool source_is_dir = fs::is_directory(source, ec);
    const bool read = source_is_dir ? gather_dir(source, &files, &report.error, &budget)
                                    : gather_zip(source, &files, &report.error, &budget);
    if (!read) return report;
    // Marks the border in the list: indexes below own come from the source, later ones from
    // neighbours. It must be taken before the neighbours are added.
    const size_t own = files.size();

    gather_neighbours(source, source_is_dir, sets, &files, &budget);
    report.opened = true;

    // Score every set by the rows some gathered file identifies.
    int best = -1;
    for (const GameSet& set : sets) {
        int count = 0;
        // A row counts once however many files match it, and one file may serve several rows. On
        // equal scores the earlier set stays: with 3, 5 and 5 rows found, the second set is
        // chosen.
        for (const RomEntry& row : *set.roms) {
            for (const FoundFile& file : files) {
                if (identifies(file, row)) {
                    ++count;
                    break;
                }
            }
        }
        if (count == static_cast<int>(set.roms->size())) report.complete.push_back(set.version);
        if (count > best) {
            best = count;
            report.version = set.version;
        }
    }

    const std::string stem = lower(to_utf8(source.stem()));
    const GameSet* named = nullptr;
    for (const GameSet& set : sets)
        if (stem == set.name) named = &set;
    // A complete set beats the best score, so 10 rows of 10 win over 12 of 14. Among complete sets
    // the caller's wish comes first, then the one the source is named after, then the first in the
    // table. A wanted set that is incomplete is passed over.
    if (wanted && contains(report.complete, *wanted))
        report.version = *wanted;
    else if (named && contains(report.complete, named->version))
        report.version = named->version;
    else if (!report.complete.empty())
        report.version = report.complete.front();

    std::unordered_map<std::string, size_t> by_name;
    // Only the source's own files are entered, so a neighbour's file is never reported as a bad
    // copy. If two names differ only in case, the later one wins.
    for (size_t i = 0; i < own; ++i) by_name[lower(files[i].name)] = i;

    std::vector<bool> used(own, false);
    // Holds pointers into files, so that list must not grow or move from here on.
    std::vector<const FoundFile*> taken;
    if (const GameSet* set = report.chosen_set()) {
        for (const RomEntry& row : *set->roms) {
            RomCheck check;
            check.entry = &row;
            const FoundFile* match = nullptr;
            // Own files stand first in the list, so they are preferred to a neighbour's equal
            // copy. Only own files have a used mark.
            for (size_t i = 0; i < files.size() && !match; ++i) {
                if (!identifies(files[i], row)) continue;
                match = &files[i];
                if (i < own) used[i] = true;
            }
            if (match) {
                check.status = RomStatus::Ok;
                check.found = match->name;
            } else if (row.name[0] != '\0') {
                const auto it = by_name.find(lower(row.name));
                if (it != by_name.end()) {
                    const FoundFile& file = files[it->second];
                    // A member that failed its CRC has the row's size if the archive says so.
                    const uint64_t size = file.bytes.empty() ? file.damaged_size : file.bytes.size();
                    check.status = size == row.size ? RomStatus::WrongChecksum : RomStatus::WrongSize;
                    check.found = file.name;
                    used[it->second] = true;
                }
            }
            // A missing row is pushed as null too, which keeps taken in step with report.checks.
            taken.push_back(match);
            report.checks.push_back(std::move(check));
        }
    }

    for (size_t i = 0; i < own; ++i) {
        if (used[i]) continue;
        const std::string lowered = lower(files[i].name);
        bool neighbour_zip = false;
        // When the source is a folder, archives of other known sets may lie in it; "KORVANE3.ZIP"
        // is cut to "korvane3" and left out of the extras.
        if (lowered.size() > 4 && lowered.ends_with(".zip")) {
            const std::string base = lowered.substr(0, lowered.size() - 4);
            for (const GameSet& set : sets) neighbour_zip = neighbour_zip || base == set.name;
        }
        if (!neighbour_zip) report.extra.push_back(files[i].name);
    }

    // The set is built aside and moved at the end, so the caller's Romset stays as it was unless
    // every row is Ok.
    if (out && report.ok()) {
        Romset romset = Romset::blank(*report.chosen_set());
        place_rows(report.checks, taken, &romset);
        *out = std::move(romset);
    }
    return report;
}

}  // namespace korvane::leland
