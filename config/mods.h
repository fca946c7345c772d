// Mods: the installed list and the enabled list, IPS and BPS patches, applying
// them to the game images, and finding and installing new ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arcade/romset.h"
#include "files/files.h"

namespace korvane {

// One installed mod: a folder of the mods folder holding at least one patch.
struct ModInfo {
    std::string id;  // the folder's own name; stored in the enabled list
    std::string name;
    std::string author;
    std::string version;
    std::string description;
    std::filesystem::path folder;
    std::vector<std::filesystem::path> arcade_patches;  // sorted
    std::vector<std::filesystem::path> snes_patches;    // stem "snes", sorted
};

// Sorted by id ignoring letter case; empty when the folder is missing or
// unreadable. Folders whose name could not survive the enabled list's text
// (see mod_id_storable) and unfinished installs are left out. Names under which no regular file stands (a FIFO, a device, a folder), a
// mod.ini over the cap, and a mods folder that is no folder get a log line.
std::vector<ModInfo> find_mods(const std::filesystem::path& mods_folder, const ReadLog& log = {});

// The `mods.enabled` text: ids joined by "|".
std::vector<std::string> split_mod_list(std::string_view text);
std::string join_mod_list(const std::vector<std::string>& ids);

// True when an id comes back unchanged from join_mod_list and split_mod_list
// and can be kept in "config.ini": not empty, no "|", no byte below 0x20, no
// white space at either end.
bool mod_id_storable(std::string_view id);

// ---- patches ----

// Largest patch file read and largest BPS target made.
inline constexpr uint64_t kModFileLimit = 64ull << 20;

// All or nothing: on false the image is untouched and `reason` is set; on
// true `reason` is left as it was.
bool apply_ips(std::vector<uint8_t>& image, std::span<const uint8_t> patch, std::string& reason);
bool apply_bps(std::vector<uint8_t>& image, std::span<const uint8_t> patch, std::string& reason);

// ---- applying ----

// Sizes a SNES cartridge image may have after the patches.
inline constexpr size_t kSnesImageMin = 32768;
inline constexpr size_t kSnesImageMax = 8388608;

struct ModResult {
    std::vector<std::string> applied;  // "id: file"
    std::vector<std::string> errors;   // "id: file: why"
    uint32_t fingerprint = 0;          // FNV-1a of what applied; 0 only when nothing did
};

// The mods in the installed list's order; each patch sees the ones before it.
ModResult apply_snes_mods(const std::vector<ModInfo>& mods, std::vector<uint8_t>& image);
ModResult apply_arcade_mods(const std::vector<ModInfo>& mods, leland::Romset& romset);

// ---- finding and installing ----

struct ModPlace {
    std::filesystem::path folder;
    std::string label;  // "Downloads", "Drive: <name>" or "Test folder"
};

enum : uint32_t {
    kModSourceFolder = 0,
    kModSourceZip = 1,
    kModSourcePatch = 2,
};

struct ModSource {
    uint32_t kind = kModSourceFolder;
    std::filesystem::path path;
    std::string name;   // shown, and wished for the new mod folder
    std::string place;  // the label of its place; empty for dropped zips
};

// What the search of places depends on besides the file system.
struct ModPlaceEnv {
    std::optional<std::string> mod_places;            // KORVANE_MOD_PLACES
    std::optional<std::filesystem::path> downloads;   // the user's Downloads folder
    std::optional<std::string> user;                  // USER
    std::vector<std::filesystem::path> mount_roots = {"/run/media", "/media"};
};

// The Downloads folder: the one the desktop names, else $HOME/Downloads when
// that folder exists (the desktop's own default), else none.
std::optional<std::filesystem::path> downloads_folder(const char* named, const char* home);

// The environment and SDL's Downloads folder (needs SDL).
ModPlaceEnv process_mod_place_env();
std::vector<ModPlace> mod_search_places();  // over process_mod_place_env()
std::vector<ModPlace> mod_search_places(const ModPlaceEnv& env);

// Looks at no more than `budget` directory entries over all places; stops at
// the next entry once `cancel` (may be null) is set. Sorted by name ignoring case.
std::vector<ModSource> find_mod_sources(const std::vector<ModPlace>& places, uint32_t budget,
                                        const std::atomic<bool>* cancel = nullptr);

// Caps of one install, counting the bytes really unpacked or copied.
inline constexpr uint64_t kModInstallLimit = 256ull << 20;

// Fills a hidden folder of the mods folder and renames it to a fresh name
// only when complete. On false `reason` is set and nothing is left behind.
bool install_mod(const ModSource& source, const std::filesystem::path& mods_folder,
                 std::string& folder_name, std::string& reason);

// Unpacks the zips dropped straight into the mods folder that have no folder
// of their name yet; first removes what crashed installs left. Returns how many.
int unpack_dropped_mods(const std::filesystem::path& mods_folder);

// ---- off the main thread ----

struct ModJobResult {
    bool search = false;             // a search, else an install
    bool cancelled = false;          // the search stopped early on cancel()
    std::vector<ModPlace> places;    // search
    std::vector<ModSource> sources;  // search
    bool installed = false;          // install
    std::string folder_name;         // install, when installed
    std::string reason;              // install, when not
};

// Runs one search or one install on its own thread; the caller polls once a
// pass. Destroying it never waits: the thread owns copies of all it touches
// and drops its result when nobody is left to take it.
class ModSearch {
public:
    using Job = std::function<ModJobResult(const std::atomic<bool>& cancel)>;

    ModSearch() = default;
    ~ModSearch();
    ModSearch(const ModSearch&) = delete;
    ModSearch& operator=(const ModSearch&) = delete;

    // False while a job runs or its result waits to be polled.
    bool start_search(ModPlaceEnv env, uint32_t budget);
    bool start_install(ModSource source, std::filesystem::path mods_folder);
    bool start_job(Job job);

    bool busy() const { return shared_ != nullptr; }
    // The finished job's result, once; nothing while it runs or when idle.
    std::optional<ModJobResult> poll();
    // Asks a running search to stop at its next entry (an install finishes).
    void cancel();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace korvane
