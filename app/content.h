// The game data the App holds: the two editions' machines, the loaded
// romset and cartridge identities, the mods, the folders of the active
// edition and the file dialog's hand-over.
#pragma once

#include <SDL3/SDL_dialog.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/edition.h"
#include "app/edition_choice.h"
#include "app/recompiled_code.h"
#include "config/mods.h"
#include "files/files.h"
#include "machine/machine.h"

namespace korvane {

namespace leland {
struct Romset;
struct RomsetReport;
}

// Held in the data folder for the run, so that a second player sees the first.
inline constexpr const char* kDataLockFile = "korvane-player.lock";

// The file-dialog hand-over. The App and every open dialog hold it, so a
// dialog that answers after the App is gone still writes into live memory.
struct DialogHandoff {
    std::mutex mutex;
    bool open = false;
    std::optional<std::string> picked;  // UTF-8
    std::optional<std::string> failed;  // why the dialog could not open
};

// SDL_ShowOpenFileDialog's shape, replaceable so tests can hold the callback.
using ShowFileDialog = void (*)(SDL_DialogFileCallback callback, void* userdata, SDL_Window* window,
                                const SDL_DialogFileFilter* filters, int nfilters,
                                const char* default_location, bool allow_many);

// One edition's place: the edition once loaded, the fingerprint of the mods
// applied to it and the lines of those that did not apply, what runs its
// code (for the HUD), its recompiled code with its runtimes (set up with the
// slot) and how much of what they learned its code map holds, and its
// version folder (set with the data folder and again when the edition is
// loaded).
struct EditionSlot {
    std::unique_ptr<GameEdition> adapter;
    uint32_t fingerprint = 0;
    std::vector<std::string> mod_problems;
    std::string code = "interpreter";
    std::unique_ptr<RecompiledCode> recompiled;
    size_t map_written = 0;  // learned() of the live runtimes when the code map was last written
    std::filesystem::path folder;
};

// New game data on its way into its edition's slot, with the edition's own
// steps, which the App's one adopt path runs in this order.
class GameData {
public:
    virtual ~GameData() = default;
    virtual const char* mods_name() const = 0;  // "Arcade" or "SNES", as its mods' log lines begin
    // The mods applied to the data.
    virtual ModResult apply_mods(const std::vector<ModInfo>& mods) = 0;
    // Its version folder, by the fingerprint of the mods applied.
    virtual std::filesystem::path folder(const std::filesystem::path& data_dir, uint32_t fingerprint) const = 0;
    // The edition over the data, which it takes over.
    virtual std::unique_ptr<GameEdition> make_edition() = 0;
};

struct Content {
    Content();  // in app_content.cpp, which knows the romset's types
    ~Content();
    Content(const Content&) = delete;
    Content& operator=(const Content&) = delete;

    std::vector<ModInfo> mods;
    std::unique_ptr<leland::Romset> romset;  // always there; blank before a set is loaded
    std::unique_ptr<leland::RomsetReport> romset_report;  // the last load's, null before any
    // The two editions, by Edition; the active one's machine is `machine`.
    std::array<EditionSlot, 2> slots;
    GameEdition* active = nullptr;  // not owned
    Machine* machine = nullptr;     // the active edition's, not owned
    Edition edition = Edition::Arcade;
    std::vector<std::string> mod_problems;  // both slots' lines, in slot order: the mods page's
    std::string snes_problem;

    EditionSlot& slot(Edition e) { return slots[static_cast<size_t>(e)]; }
    const EditionSlot& slot(Edition e) const { return slots[static_cast<size_t>(e)]; }
    GameEdition* loaded(Edition e) const { return slot(e).adapter.get(); }
    bool in_play(Edition e) const { return active && active == loaded(e); }
    Edition other() const { return static_cast<Edition>(1 - static_cast<int32_t>(edition)); }  // the slot not chosen
    GameEdition* other_loaded() const { return loaded(other()); }

    // ---- folders ----
    std::filesystem::path data_dir;
    std::filesystem::path version_dir;  // the active edition's
    std::filesystem::path settings_path;
    FileLock data_lock;
    // Another player holds the data folder, or it could not be locked: App::keeps_files says no.
    bool read_only = false;
    bool settings_held = false;  // an unreadable config.ini that could not be moved aside: never replaced
    std::string settings_problem;  // why the last save of config.ini failed, empty when it worked

    // ---- mods found and installed from the ADD MODS page ----
    std::vector<ModSource> mod_sources;  // of ADD MODS, from the last search
    ModSearch mod_job;                   // the search or install running off the main thread
    bool mod_job_search = false;         // the running job is a search
    bool mod_job_toast = false;          // Look Again: toast the count
    ModSource mod_installing;

    std::shared_ptr<DialogHandoff> dialog = std::make_shared<DialogHandoff>();
    ShowFileDialog show_file_dialog = SDL_ShowOpenFileDialog;
    const FileOps* slot_ops = nullptr;  // the system calls when null; tests fail them
};

}  // namespace korvane
