// One version of the game as the App asks about it: the arcade board or the
// SNES console, each owning its machine and its game watcher. The App asks
// the edition in play and never which one it is; only the places that
// choose an edition (start-up, switching, a dropped file) make one.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_game.h"
#include "app/edition_menu.h"
#include "machine/machine.h"

namespace korvane {

namespace leland {
class KorvaneMachine;
enum class GameVersion : int32_t;
}
namespace snes {
class SnesMachine;
}

// What the watcher knew of a truck when it finished.
struct FinishFacts {
    int nitro_uses = 0;
    int humans = 0;
    int race_value = 0;  // the edition's own race value of the truck
};

using MenuAssists = std::array<MenuAssist, kSeatCount>;

class GameEdition {
public:
    virtual ~GameEdition();
    GameEdition(const GameEdition&) = delete;
    GameEdition& operator=(const GameEdition&) = delete;

    Machine& machine() const { return *machine_; }

    // ---- what it is ----
    // The online game id's text before ":<fingerprint>": "arcade:<set>" or "snes".
    virtual std::string online_name() const = 0;
    uint32_t online_id(uint32_t fingerprint) const;  // FNV-1a of the whole text: peers must agree
    virtual const char* log_name() const = 0;  // "arcade" or "SNES", as "Playing the %s version" has it
    // Its own texts and choices on the menu pages, the launch board and the hint bar.
    virtual const EditionMenu& menu() const = 0;
    const char* tag() const { return menu().tag; }  // "ARCADE" or "SNES", on the board pages

    // ---- the running game ----
    // The watcher follows its races: speeds other than 100 % make a run casual.
    virtual bool watched() const = 0;
    virtual bool attract() const = 0;  // the game's own attract mode or title screen, read now
    virtual bool racing() const = 0;   // as the watcher saw the last frame
    // The game's menus, where the pad's up and down steer the cursor.
    virtual bool menu_mode() const = 0;
    // The game's own menus move on Up and Down, so no key binding sends them.
    virtual bool menus_take_arrows() const = 0;

    // ---- the watcher ----
    virtual void reprime() = 0;  // the game's state jumped: the next frame only takes a look
    // One frame: appends what happened to `out`.
    virtual void watch(std::vector<GameEvent>& out) = 0;
    // The one-line status of the game as it is now, also before its first
    // frame; `trial_track` names the Time Trial's track while one runs.
    virtual std::string presence(const std::string* trial_track) const = 0;
    virtual const char* track_name(int track) const = 0;  // a race start's value; null when unknown
    virtual bool race_reverse() const = 0;                // the race started runs in reverse
    // How its finishes are named for the achievements.
    virtual const FinishRules& finish_rules() const = 0;
    // None for a truck outside the watcher's views.
    virtual std::optional<FinishFacts> finish_facts(int truck) const = 0;

    // ---- the menu assist ----
    // Turns the seats' up and down into steering pulses until the game's
    // cursor reaches the line asked for. seat < 0: every seat, each with its
    // own move; else that seat with moves[0]. Outside the game's menus
    // (`in_menus` is menu_mode() as the frame's inputs were taken) every
    // assist ends.
    virtual void menu_assist(MenuAssists& assists, const int* moves, bool in_menus, MachineInputs& inputs,
                             int seat, bool take_new) const = 0;

    // ---- game RAM ----
    virtual std::span<const uint8_t> work_ram() const = 0;  // the game's work RAM, all of it
    // RetroAchievements follows this edition's game; its reader sees this RAM.
    virtual bool ra_game() const = 0;
    // Some seat is at the game's birth-year entry, where the hint bar says
    // how to enter a year past 1999.
    virtual bool birth_year_screen() const = 0;
    // A race on the screen now: read from RAM where the game keeps it, or as
    // the watcher saw the last frame.
    virtual bool race_on_screen() const = 0;

    // ---- the Time Trial ----
    virtual bool trial_available() const = 0;
    virtual int trial_layouts() const = 0;
    virtual const char* trial_layout_name(int layout) const = 0;  // null outside the layouts
    virtual std::string time_text(int time) const = 0;
    virtual bool trial_has_reverse(int layout) const = 0;
    uint32_t reverse_layouts() const;  // bit n: layout n has a reverse race
    int trial_key(int layout, bool reverse) const;  // the best-times key
    std::string trial_track_name(int key) const;    // "?" when unknown
    // Patches the game for the trial and restarts it; false when it cannot.
    // `folder` keeps the battery RAM the trial is about to blank (empty: kept nowhere).
    virtual bool trial_begin(int layout, bool reverse, bool rival, const std::filesystem::path& folder) = 0;
    // One hidden frame towards the start line; true once there.
    virtual bool trial_loading_frame(int32_t counter, bool rival) = 0;
    virtual int32_t trial_finish_time() const = 0;  // the race's time once finished, else 0
    virtual void trial_park() = 0;  // after each frame of a running trial
    virtual void trial_end() = 0;   // the patches undone and the game restarted

    // The machine as its own kind, for the runtimes of recompiled code; null
    // for the other kind.
    virtual leland::KorvaneMachine* arcade() const { return nullptr; }
    virtual snes::SnesMachine* console() const { return nullptr; }

protected:
    explicit GameEdition(std::unique_ptr<Machine> machine);

private:
    std::unique_ptr<Machine> machine_;
};

// FNV-1a over "<name>:<fingerprint>", the name being "snes" or "arcade:<set>".
uint32_t net_game_id(std::string_view name, uint32_t fingerprint);

// The machines' own log lines (the board's NVRAM notes) go to SDL's log
// from now on; until then they go to standard error.
void route_edition_logs();

// arcade_menu for that set.
EditionMenu arcade_set_menu(leland::GameVersion version);

// The arcade set's version folder: the data folder itself for the rev 4
// set, "versions/<set>" for the others, "modded/<set>-<fingerprint>" with mods.
std::filesystem::path arcade_version_dir(const std::filesystem::path& data, leland::GameVersion version,
                                         uint32_t fingerprint);

std::unique_ptr<GameEdition> make_arcade_edition(std::unique_ptr<leland::KorvaneMachine> arcade);
std::unique_ptr<GameEdition> make_snes_edition(std::unique_ptr<snes::SnesMachine> console);

}  // namespace korvane
