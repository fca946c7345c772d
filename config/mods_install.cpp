// Installing a found mod into a new folder of the mods folder, and unpacking dropped zips.
//
// An install fills a hidden ".installing-<pid>-<n>" folder and renames it into
// place only when complete, so a crash never leaves a half mod that the list
// shows or that stops its zip from being unpacked again.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>

#include "config/mods.h"
#include "config/mods_internal.h"
#include "config/paths.h"
#include "files/zip.h"

namespace korvane {
namespace fs = std::filesystem;

using namespace mods_detail;

namespace {

constexpr const char* kNoFolder = "can't make its folder in the mods folder";
constexpr const char* kUnpackFailed = "it couldn't be unpacked";
// Bounds both the search for a staging number and the search for a free mod name.
constexpr int kMaxNameTries = 10000;

// Tells apart the staging folders of one process, as the pid does between processes. It is atomic
// because installs can run on a thread of their own.
std::atomic<uint32_t> g_staging_number{0};

// Bytes one install may still unpack or copy.
struct Budget {
    // `file` caps each single file, while `left` shrinks as files are taken. With `file` at 64 and
    // `left` at 10, the next file may have 10 bytes.
    uint64_t file;
    uint64_t left;
    uint64_t file_limit() const { return std::min(file, left); }
};

bool make_staging(const fs::path& mods_folder, fs::path& staging) {
    const std::string head = std::string(kStagingPrefix) + std::to_string(::getpid()) + "-";
    for (int tries = 0; tries < kMaxNameTries; ++tries) {
        staging = mods_folder / (head + std::to_string(g_staging_number.fetch_add(1)));
        // Making the folder is also the claim on its name, with no gap between a check and the
        // creation. EEXIST, say from a crashed process that had the same pid, moves on to the next
        // number; other errors won't improve by retrying.
        if (::mkdir(staging.c_str(), 0777) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Moves the filled folder to `name`, else "name 2", "name 3" ..., never over
// an entry of any kind. Returns the name taken, or empty.
std::string publish(const fs::path& staging, const fs::path& mods_folder, const std::string& name) {
    for (int number = 1; number <= kMaxNameTries; ++number) {
        const std::string candidate = number == 1 ? name : name + " " + std::to_string(number);
        const fs::path target = mods_folder / path_from_utf8(candidate);
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return {};
        // No RENAME_NOREPLACE on this file system: claim the name with an
        // exclusive mkdir, then move the folder over that empty one.
        if (::mkdir(target.c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        // A rename may replace an empty folder but not a filled one. If something was put into the
        // claimed folder meanwhile, this fails, and the rmdir below leaves that content alone.
        if (::rename(staging.c_str(), target.c_str()) == 0) return candidate;
        ::rmdir(target.c_str());
        return {};
    }
    return {};
}

bool write_new_file(const fs::path& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    return write_file_atomic(folder / name, std::span<const uint8_t>(bytes)).ok();
}

bool read_entry(zip_t* z, uint64_t index, Budget& budget, std::vector<uint8_t>& bytes) {
    const ZipEntry file = open_zip_entry(z, index);
    if (!file) return false;
    // Only what really inflates counts: the sizes the zip states are not trusted.
    const uint64_t limit = budget.file_limit();
    bytes.clear();
    uint8_t chunk[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
        if (n < 0) return false;
        if (n == 0) break;
        // Checked before the bytes are added, so the buffer never passes the limit. With a limit
        // of 100 and 70 held, a chunk of 40 fails against the remaining 30. The subtraction can't
        // wrap, since the size held never exceeds the limit.
        if (static_cast<uint64_t>(n) > limit - bytes.size()) return false;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    budget.left -= bytes.size();
    return true;
}

// Picks the mod files first, then reads each by its index through a second handle. All of them
// land flat in the staging folder under their base names.
bool fill_from_zip(const fs::path& zip, const fs::path& staging, Budget& budget,
                   bool& has_patch, std::string& reason) {
    std::vector<ZipModFile> files;
    if (!zip_mod_files(zip, &files) || files.empty()) {
        reason = "it holds no mod";
        return false;
    }
    const Zip z = open_zip(open_regular_file(zip));
    if (!z) {
        reason = "can't read it";
        return false;
    }
    // Holds lowercased names, because entries from different folders of the zip can end up with
    // the same base name. Duplicates are skipped before unpacking and cost no budget.
    std::set<std::string> taken;
    std::vector<uint8_t> bytes;
    for (const ZipModFile& file : files) {
        const std::string key = lower(file.name);
        if (!taken.insert(key).second) continue;  // the first of a name wins
        if (!read_entry(z.get(), file.index, budget, bytes) || !write_new_file(staging, file.name, bytes)) {
            reason = kUnpackFailed;
            return false;
        }
        // A mod.ini alone leaves this false, and the install is then refused.
        if (is_patch_ext(file_ext(key))) has_patch = true;
    }
    return true;
}

bool copy_file(const fs::path& from, const fs::path& staging, const std::string& name,
               Budget& budget) {
    std::vector<uint8_t> bytes;
    // The remaining budget is passed as the read limit, so the subtraction below can't go under
    // zero.
    if (!read_mod_file(from, budget.file_limit(), bytes)) return false;
    budget.left -= bytes.size();
    return write_new_file(staging, name, bytes);
}

bool fill_from_patch(const fs::path& file, const fs::path& staging, Budget& budget,
                     bool& has_patch, std::string& reason) {
    const std::string name = file.filename().native();
    const std::string lowered = lower(name);
    // A loose patch can have any name. One that mod_patch_name turns down is stored with the stem
    // "snes", which makes it a patch for the cartridge image: "My Hack.IPS" would become
    // "snes.ips".
    const std::string target = mod_patch_name(lowered) ? name : "snes" + lower(file_ext(name));
    if (!copy_file(file, staging, target, budget)) {
        reason = "can't copy it";
        return false;
    }
    has_patch = is_patch_ext(file_ext(lower(target)));
    return true;
}

// Copies only mod.ini and patch files from the top level; subfolders and other files stay behind.
bool fill_from_folder(const fs::path& folder, const fs::path& staging, Budget& budget,
                      bool& has_patch, std::string& reason) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().native();
        const std::string lowered = lower(name);
        const bool patch = is_patch_ext(file_ext(lowered));
        if (lowered != "mod.ini" && !patch) continue;
        // A folder or FIFO under a patch's name is not a file to copy.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        if (!copy_file(it->path(), staging, name, budget)) {
            reason = "can't copy " + path_to_utf8(it->path().filename());
            return false;
        }
        has_patch = has_patch || patch;
    }
    return true;
}

// ".installing-<pid>-<n>" of a process that no longer runs.
bool stale_staging(const std::string& name) {
    if (!name.starts_with(kStagingPrefix)) return false;
    const std::string rest = name.substr(kStagingPrefix.size());
    const size_t dash = rest.find('-');
    // At least one and at most nine digits must stand before the dash, which keeps the number
    // within a pid_t. In "4242-0" the dash is at 4 and the pid is 4242.
    if (dash == 0 || dash == std::string::npos || dash > 9) return false;
    long pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return false;
        pid = pid * 10 + (rest[i] - '0');
    }
    // To kill(), 0 means the caller's own process group rather than one process.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only tests whether the process exists. Just ESRCH proves it
    // gone; EPERM means it runs under another user, so its folder must stay.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

namespace mods_detail {

// Turns a wished name into one that can be a single folder name and survive the enabled list.
// Bytes from 0x80 up are kept, so UTF-8 names stay readable.
std::string clean_mod_name(std::string_view wished) {
    std::string name(wished);
    for (char& c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
    }
    // Trimming and dropping dots until neither changes anything, so the name
    // can neither end in a dot nor in a space that the enabled list would lose.
    for (;;) {
        // One pass isn't enough: "A_ B. ." loses its last dot, then the space and the dot that
        // uncovers, and ends as "A_ B".
        std::string next(trim(name));
        while (!next.empty() && next.back() == '.') next.pop_back();
        if (next == name) break;
        name = std::move(next);
    }
    // Names made only of dots and spaces end up here, so ".." can't lead to the parent folder.
    if (name.empty()) return "mod";
    // With that prefix the finished mod would look like an unfinished install, and
    // unpack_dropped_mods might delete it.
    if (name.starts_with(kStagingPrefix)) name[0] = '_';
    return name;
}

// Runs in fixed steps: make a staging folder, fill it, require a patch, then publish it under a
// free name. A failure after staging exists leads to the one cleanup below.
bool install_mod(const ModSource& source, const fs::path& mods_folder, std::string& folder_name,
                 std::string& reason, const InstallLimits& limits) {
    std::error_code ec;
    // The error is not looked at here; if the folder can't be used, make_staging fails next and
    // sets the reason.
    fs::create_directories(mods_folder, ec);
    const std::string name = clean_mod_name(source.name);

    fs::path staging;
    if (!make_staging(mods_folder, staging)) {
        reason = kNoFolder;
        return false;
    }
    Budget budget{limits.file, limits.total};
    bool has_patch = false;
    bool ok;
    switch (source.kind) {
        case kModSourceZip: ok = fill_from_zip(source.path, staging, budget, has_patch, reason); break;
        case kModSourcePatch: ok = fill_from_patch(source.path, staging, budget, has_patch, reason); break;
        default: ok = fill_from_folder(source.path, staging, budget, has_patch, reason); break;
    }
    if (ok && !has_patch) {
        reason = "it has no patches";
        ok = false;
    }
    std::string taken;
    if (ok) {
        // Done before the rename, so the final name doesn't appear ahead of the synced content.
        // The second sync, on the mods folder, covers the rename itself.
        sync_folder(staging);
        taken = publish(staging, mods_folder, name);
        if (taken.empty()) {
            reason = kNoFolder;
            ok = false;
        }
    }
    if (!ok) {
        // Reached only while the files are still under the staging name, since a successful
        // publish has moved them. An error in the removal leaves `reason` as it was.
        fs::remove_all(staging, ec);
        return false;
    }
    sync_folder(mods_folder);
    folder_name = std::move(taken);
    return true;
}

}  // namespace mods_detail

bool install_mod(const ModSource& source, const fs::path& mods_folder, std::string& folder_name,
                 std::string& reason) {
    return mods_detail::install_mod(source, mods_folder, folder_name, reason, InstallLimits{});
}

int unpack_dropped_mods(const fs::path& mods_folder) {
    // Paths are gathered first and acted on after the loop, because removing and adding entries
    // while iterating could make the listing skip or repeat some.
    std::vector<fs::path> zips;
    std::vector<fs::path> stale;
    std::error_code ec;
    for (fs::directory_iterator it(mods_folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (name.starts_with(kStagingPrefix)) {
            // The staging folder of a process that still runs is left alone, as its install may be
            // under way.
            if (stale_staging(name)) stale.push_back(it->path());
            continue;
        }
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && lower(file_ext(name)) == ".zip") zips.push_back(it->path());
    }
    for (const fs::path& leftover : stale) fs::remove_all(leftover, ec);

    int unpacked = 0;
    for (const fs::path& zip : zips) {
        const std::string stem = path_to_utf8(zip.stem());
        // Must clean the name just as install_mod does. Otherwise the test would look for a folder
        // the install never makes, and the zip would be unpacked again on each call.
        const fs::path existing = mods_folder / path_from_utf8(clean_mod_name(stem));
        struct stat st;
        // lstat doesn't follow links, so even a dangling link counts as a taken name.
        if (::lstat(existing.c_str(), &st) == 0) continue;
        // Zips without mod files are passed over before any staging folder is made for them.
        if (!zip_mod_files(zip, nullptr)) continue;
        std::string folder, reason;
        // A failed zip isn't counted and doesn't stop the others. As no folder appears for it, the
        // next call tries it again.
        if (install_mod({kModSourceZip, zip, stem, {}}, mods_folder, folder, reason)) ++unpacked;
    }
    return unpacked;
}

}  // namespace korvane
