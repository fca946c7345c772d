// The places to look for new mods and the bounded search of them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

#include "config/mods.h"
#include "config/mods_internal.h"
#include "config/paths.h"
#include "files/zip.h"

namespace korvane {
namespace fs = std::filesystem;

using namespace mods_detail;

namespace {

// Bounds the time spent on one zip; entries past this number are ignored.
constexpr zip_int64_t kZipEntriesLooked = 4096;
constexpr size_t kZipNameCut = 511;

// A stored link's data is its target's name, not a mod file.
bool is_link_entry(zip_t* z, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return false;
    // For Unix entries the high 16 bits hold the file mode. Attributes 0xA1FF0000 give mode
    // 0120777, whose type bits 0120000 mark a link.
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// One Walk serves all places and depths, so the budget covers the whole search. Once `stopped` is
// set it stays set, which lets each level of the recursion unwind.
struct Walk {
    uint64_t budget;
    uint64_t seen = 0;
    bool stopped = false;
    const std::atomic<bool>* cancel;
    std::vector<ModSource>* found;
};

// Counts one entry; false once the budget is spent or the search was cancelled.
bool take_entry(Walk& walk) {
    if (walk.stopped) return false;
    // The count goes up before the comparison: a budget of 3 lets three entries pass and stops at
    // the fourth. Relaxed order is enough because the flag guards no other data.
    if ((walk.cancel && walk.cancel->load(std::memory_order_relaxed)) || ++walk.seen > walk.budget) {
        walk.stopped = true;
        return false;
    }
    return true;
}

void walk_folder(Walk& walk, const fs::path& folder, int depth, const std::string& label) {
    std::vector<fs::path> subfolders;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (!take_entry(walk)) return;
        const std::string name = it->path().filename().native();
        // Hidden and system names are skipped, though they have already counted against the
        // budget.
        if (name.empty() || name[0] == '.' || name[0] == '$') continue;
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            subfolders.push_back(it->path());
            continue;
        }
        // Only regular files are ever opened or offered: a FIFO would block.
        if (!it->is_regular_file(type_ec)) continue;
        const std::string ext = lower(file_ext(name));
        uint32_t kind;
        // With a null list the zip check ends at the first mod file, so a zip is offered only if
        // it holds at least one.
        if (ext == ".zip" && zip_mod_files(it->path(), nullptr))
            kind = kModSourceZip;
        else if (is_patch_ext(ext))
            kind = kModSourcePatch;
        else
            continue;
        walk.found->push_back({kind, it->path(), path_to_utf8(file_stem(name)), label});
    }

    // Directory order is arbitrary; sorting fixes which subfolders are reached before the budget
    // runs out.
    std::sort(subfolders.begin(), subfolders.end());
    for (const fs::path& sub : subfolders) {
        bool has_patch = false;
        std::optional<fs::path> ini;
        std::error_code sub_ec;
        for (fs::directory_iterator it(sub, sub_ec); !sub_ec && it != fs::directory_iterator();
             it.increment(sub_ec)) {
            // Stopping here leaves the half-read subfolder out, while mods already found stay in
            // the list.
            if (!take_entry(walk)) return;
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec)) continue;
            const std::string name = lower(it->path().filename().native());
            if (name == "mod.ini") {
                // Names differing only in case can stand side by side; the first one listed
                // supplies the title.
                if (!ini) ini = it->path();
            } else if (mod_patch_name(name)) {
                has_patch = true;
            }
        }
        if (ini || has_patch) {
            std::string name = ini ? ini_name(*ini) : std::string();
            if (name.empty()) name = path_to_utf8(sub.filename());
            walk.found->push_back({kModSourceFolder, sub, std::move(name), label});
        } else if (depth < 2) {
            // Starting from depth 0, place/a/b/c can still be offered as a mod, but nothing below
            // c is looked at. The limit also ends loops made by folder links. A folder walked here
            // is listed a second time, so its entries count twice.
            walk_folder(walk, sub, depth + 1, label);
            if (walk.stopped) return;
        }
    }
}

}  // namespace

namespace mods_detail {

// Has two uses: with a null `out` it answers whether the zip holds a mod file and stops at the
// first, otherwise it collects them all. Files come in index order, and an install reads them by
// that index.
bool zip_mod_files(const fs::path& zip, std::vector<ZipModFile>* out) {
    // Through a descriptor that open_regular_file checked.
    const Zip z = open_zip(open_regular_file(zip));
    if (!z) return false;
    const zip_int64_t count = std::min(zip_get_num_entries(z.get(), 0), kZipEntriesLooked);
    bool any = false;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(z.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw) continue;
        std::string entry(raw, strnlen(raw, kZipNameCut));
        // Tested on the full name, since the shortened copy may have lost its final slash.
        if (std::string_view(raw).ends_with('/')) continue;  // a folder
        // Both separators count, so "pack\art/snes.ips" becomes "snes.ips". Only the last part is
        // kept, and folders named in the zip, ".." included, have no say in where the file lands.
        const size_t cut = entry.find_last_of("/\\");
        std::string base = cut == std::string::npos ? entry : entry.substr(cut + 1);
        const std::string lowered = lower(base);
        if (lowered != "mod.ini" && !is_patch_ext(file_ext(lowered))) continue;
        if (is_link_entry(z.get(), index)) continue;
        any = true;
        if (!out) return true;
        out->push_back({index, std::move(base)});
    }
    return any;
}

}  // namespace mods_detail

std::optional<fs::path> downloads_folder(const char* named, const char* home) {
    // This folder isn't checked for existence; if it is missing, the walk simply finds nothing in
    // it.
    if (named && *named) return path_from_utf8(named);
    if (!home || !*home) return std::nullopt;
    fs::path standard = path_from_utf8(home) / "Downloads";
    std::error_code ec;
    if (!fs::is_directory(standard, ec)) return std::nullopt;
    return standard;
}

std::vector<ModPlace> mod_search_places(const ModPlaceEnv& env) {
    std::vector<ModPlace> places;
    // A non-empty value replaces all the other places and is taken as a single folder.
    if (env.mod_places && !env.mod_places->empty()) {
        places.push_back({path_from_utf8(*env.mod_places), "Test folder"});
        return places;
    }
    if (env.downloads) places.push_back({*env.downloads, "Downloads"});
    for (const fs::path& root : env.mount_roots) {
        std::error_code ec;
        for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            std::error_code type_ec;
            if (!it->is_directory(type_ec)) continue;
            const std::string name = path_to_utf8(it->path().filename());
            // Some systems mount drives under a folder named after the user, others directly under
            // the root. For the user "player", /run/media/player/STICK gives "Drive: STICK", and
            // /media/usb0 gives "Drive: usb0".
            if (env.user && name == *env.user) {
                std::error_code inner_ec;
                for (fs::directory_iterator drive(it->path(), inner_ec);
                     !inner_ec && drive != fs::directory_iterator(); drive.increment(inner_ec)) {
                    if (drive->is_directory(type_ec))
                        places.push_back(
                            {drive->path(), "Drive: " + path_to_utf8(drive->path().filename())});
                }
            } else if (!name.starts_with('.')) {
                places.push_back({it->path(), "Drive: " + name});
            }
        }
    }
    return places;
}

std::vector<ModSource> find_mod_sources(const std::vector<ModPlace>& places, uint32_t budget,
                                        const std::atomic<bool>* cancel) {
    std::vector<ModSource> found;
    // Places share this budget in order, so Downloads is searched before any drive can use it up.
    Walk walk{budget, 0, false, cancel, &found};
    for (const ModPlace& place : places) {
        walk_folder(walk, place.folder, 0, place.label);
        if (walk.stopped) break;
    }
    // Being stable, the sort keeps sources with equal names in the order they were found. A
    // stopped search still returns what it had, sorted.
    std::stable_sort(found.begin(), found.end(), [](const ModSource& a, const ModSource& b) {
        return lower(a.name) < lower(b.name);
    });
    return found;
}

}  // namespace korvane
