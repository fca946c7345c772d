// The arcade board as an edition: its master RAM, the rev 4 watcher, the
// menu assist and the board's Time Trial hooks. Other sets than rev 4 are
// played but not watched.
#include <SDL3/SDL_log.h>

#include <algorithm>

#include "app/edition.h"
#include "app/edition_code.h"
#include "app/version_folders.h"
#include "arcade/korvane_machine.h"
#include "arcade/korvane_ram.h"
#include "arcade/romset.h"
#include "files/text.h"

namespace korvane {

namespace {

constexpr float kAssistSteer = 12.0f;
constexpr int32_t kAssistGiveUp = 20;  // frames without the cursor moving

// Attract mode, presence and race_on_screen() read the master RAM at the moment of the call.
// racing(), menu_mode() and finish_facts() use the watcher's view instead, so they are as old as
// the last watch(), and watch() updates nothing for sets other than rev 4.
class ArcadeEdition final : public GameEdition {
public:
    // The base is initialised first and takes ownership through get(); release() then gives up the
    // parameter's claim and leaves arcade_ as a plain typed pointer to the same machine. Without
    // the release, two owners would delete it.
    explicit ArcadeEdition(std::unique_ptr<leland::KorvaneMachine> arcade)
        : GameEdition(std::unique_ptr<Machine>(arcade.get())),
          arcade_(arcade.release()),
          menu_(arcade_set_menu(arcade_->version)) {}

    leland::KorvaneMachine* arcade() const override { return arcade_; }

    std::string online_name() const override {
        return std::string("arcade:") + leland::game_set(arcade_->version).name;
    }
    const char* log_name() const override { return "arcade"; }
    const FinishRules& finish_rules() const override { return kArcadeFinishRules; }
    const EditionMenu& menu() const override { return menu_; }

    bool watched() const override { return rev4(); }
    bool attract() const override { return leland::attract_mode(arcade_->master_ram.data()); }
    bool racing() const override { return watcher_.cur.racing; }
    bool menu_mode() const override { return rev4() && !attract() && !watcher_.cur.racing; }
    bool menus_take_arrows() const override { return false; }

    void reprime() override { watcher_.primed = false; }
    void watch(std::vector<GameEvent>& out) override {
        if (rev4()) watcher_.update(arcade_->master_ram.data(), out);
    }
    std::string presence(const std::string* trial_track) const override {
        if (!rev4()) return std::string("Playing ") + leland::game_set(arcade_->version).title;
        if (trial_track) return "Time Trial on " + *trial_track;
        // The game RAM as it is now: an edition just switched to has not run a frame yet.
        leland::GameView now;
        now.read(arcade_->master_ram.data());
        return leland::presence_text(now);
    }
    const char* track_name(int track) const override { return leland::track_name(track); }
    bool race_reverse() const override { return false; }
    std::optional<FinishFacts> finish_facts(int truck) const override {
        if (truck < 0 || truck >= leland::kTruckCount) return std::nullopt;
        const size_t t = static_cast<size_t>(truck);
        // The range check above keeps the truck number inside the watcher's per-truck arrays; the
        // race value here is the truck's score.
        return FinishFacts{watcher_.nitros_used[t], watcher_.cur.humans(), watcher_.cur.trucks[t].score};
    }

    void menu_assist(MenuAssists& assists, const int* moves, bool in_menus, MachineInputs& inputs, int seat,
                     bool take_new) const override;

    std::span<const uint8_t> work_ram() const override { return arcade_->master_ram; }
    bool ra_game() const override { return false; }
    bool birth_year_screen() const override {
        for (int seat = 0; seat < kSeatCount; ++seat)
            if (leland::menu_task(arcade_->master_ram.data(), seat) == leland::kTaskTwoScreenMenu) return true;
        return false;
    }
    bool race_on_screen() const override {
        // A fresh view instead of watcher_, so the answer depends neither on an earlier watch()
        // nor on the set being watched.
        leland::GameView view;
        view.read(arcade_->master_ram.data());
        return view.racing;
    }

    bool trial_available() const override { return rev4(); }
    int trial_layouts() const override { return 8; }
    const char* trial_layout_name(int layout) const override { return leland::layout_name(layout); }
    std::string time_text(int time) const override { return leland::race_time_text(time); }
    bool trial_has_reverse(int) const override { return true; }
    bool trial_begin(int layout, bool reverse, bool, const std::filesystem::path& folder) override {
        // Saved first, because the trial blanks the battery RAM. When begin_trial() then refuses,
        // the board is not reset and the game goes on.
        if (!folder.empty()) arcade_->save_nvram(folder);
        if (!arcade_->begin_trial(trial_key(layout, reverse))) return false;
        arcade_->reset();
        return true;
    }
    // Runs one frame on the scripted inputs for this counter, then asks whether the computer
    // trucks could be parked; until they can, the caller has to come back with another frame.
    bool trial_loading_frame(int32_t counter, bool rival) override {
        arcade_->run_frame(trial_loading_inputs(counter));
        if (!arcade_->park_computer_trucks(rival)) return false;
        // Cleared at the start line so that a time left from the loading frames is not taken for
        // the trial's finish.
        arcade_->trial_finish_time = 0;
        return true;
    }
    int32_t trial_finish_time() const override { return arcade_->trial_finish_time; }
    void trial_park() override {}
    void trial_end() override {
        arcade_->end_trial();
        arcade_->reset();
    }

private:
    bool rev4() const { return arcade_->version == leland::GameVersion::Rev4; }

    // Not an owner: the base class holds the machine. Declared before menu_, whose initialiser
    // reads the version through it.
    leland::KorvaneMachine* arcade_;  // the machine, typed
    EditionMenu menu_;
    leland::GameWatcher watcher_;
};

// Sends one steering pulse each time the cursor byte in RAM changes, until it equals the target.
// With the cursor at 1, the target 3 and direction 1, a new assist steers 12 at once, waits,
// steers 12 again when the byte reads 2, and ends without a pulse when it reads 3.
void ArcadeEdition::menu_assist(MenuAssists& assists, const int* moves, bool in_menus, MachineInputs& inputs,
                                int seat, bool take_new) const {
    if (!in_menus) {
        // Every seat's assist ends here, even when the call is for a single seat.
        for (MenuAssist& a : assists) a.active = false;
        return;
    }
    const uint8_t* ram = arcade_->master_ram.data();
    const int first = seat < 0 ? 0 : seat;
    const int last = seat < 0 ? kSeatCount - 1 : seat;
    if (first >= kSeatCount) return;
    for (int s = first; s <= std::min(last, kSeatCount - 1); ++s) {
        MenuAssist& a = assists[static_cast<size_t>(s)];
        const int move = moves[seat < 0 ? s : 0];
        if (take_new && (move == -1 || move == 1)) {
            // A running assist passes its present target along, and -1 stands for none. When no
            // jump comes back, the assist stays as it was.
            if (auto jump = leland::menu_jump(ram, s, move, a.active ? a.target : -1)) {
                // Keeping the last value seen stops a changed target from sending a second pulse
                // for the same cursor position. A new assist starts at -1, which no RAM byte can
                // equal, so its first pulse goes out at once.
                const int32_t seen = a.active ? a.last : -1;
                a = MenuAssist{true, jump->cursor, jump->target, jump->direction, jump->task, seen, 0};
            }
        }
        if (!a.active) continue;
        const int32_t value = a.offset < leland::kMasterRamSize ? ram[a.offset] : 0;
        const uint16_t task = leland::menu_task(ram, s);
        // The two-screen menu passes through this task on its way, so the assist waits without a
        // pulse and without counting the frame as still.
        if (task == leland::kTaskBetweenScreens && a.task == leland::kTaskTwoScreenMenu) continue;
        // Under another task the offset and target no longer describe the menu on the screen, so
        // the assist ends there just as it does on arrival.
        if (task != a.task || value == a.target) {
            a.active = false;
            continue;
        }
        if (value != a.last) {
            inputs.players[s].steer = static_cast<float>(a.direction) * kAssistSteer;
            a.last = value;
            a.still = 0;
        } else if (++a.still > kAssistGiveUp) {
            a.active = false;
        }
    }
}

}  // namespace

// Sorts lines by their first character and drops the two-character mark: "m 0100" adds "0100" to
// the main text. Lines with another mark, or with nothing after it, are skipped.
ArcadeCodemap split_arcade_codemap(std::string_view text) {
    ArcadeCodemap out;
    for (const std::string_view line : lines(text)) {
        if (line.size() <= 2) continue;
        std::string* to = line[0] == 'm' ? &out.main : line[0] == 's' ? &out.sound : nullptr;
        if (!to) continue;
        to->append(line.substr(2));
        to->push_back('\n');
    }
    return out;
}

std::string join_arcade_codemap(std::string_view main, std::string_view sound) {
    std::string out;
    const auto add = [&out](std::string_view text, const char* mark) {
        for (const std::string_view line : lines(text)) {
            // An empty line would become a bare mark, which split_arcade_codemap() skips anyway.
            if (line.empty()) continue;
            out += mark;
            out.append(line);
            out.push_back('\n');
        }
    };
    add(main, "m ");
    add(sound, "s ");
    return out;
}

bool ArcadeCode::runs(const GameEdition& edition) const { return edition.arcade() != nullptr; }

// Creates both pending runtimes now and returns the build as a job to run later. An edition
// without the arcade board, or a board with a patched ROM, gets an empty job and leaves any
// pending runtimes alone.
CodeBuild ArcadeCode::prepare(const GameEdition& edition, std::string map_text) {
    const leland::KorvaneMachine* arcade = edition.arcade();
    if (!arcade || arcade->rom_patched()) return {};
    ArcadeCodemap texts = split_arcade_codemap(map_text);
    // Entries of the live runtimes join the map's text, so the new build also covers what was
    // learned since that text was made.
    if (main) recomp::append_entry_text(texts.main, main->entries_text());
    if (sound) recomp::append_entry_text(texts.sound, sound->entries_text());
    pending_main = std::make_unique<recomp::Runtime>(arcade->code_layout(0));
    pending_sound = std::make_unique<recomp::Runtime>(arcade->code_layout(1));
    // The job holds plain pointers to the pending runtimes, so they must not be reset or replaced
    // while it can still run.
    return [to_main = pending_main.get(), to_sound = pending_sound.get(), texts = std::move(texts)](
               recomp::Compiler& compiler, std::string* error) {
        // The sound build is tried only after the main one succeeds, so the error of a failed main
        // build is not overwritten. The summary is returned in either case.
        if (to_main->build(compiler, texts.main, error)) to_sound->build(compiler, texts.sound, error);
        return "Recompiled code: " + std::to_string(to_main->code_map().instruction_count()) + " + " +
               std::to_string(to_sound->code_map().instruction_count()) + " instructions";
    };
}

bool ArcadeCode::adopt(GameEdition* edition, RetiredRuntimes& retired) {
    leland::KorvaneMachine* arcade = edition ? edition->arcade() : nullptr;
    if (!arcade) return false;
    // The board is pointed at the new runtimes before the old ones retire. Moving the unique_ptrs
    // below does not move the objects, so these pointers stay valid.
    arcade->master_runtime = pending_main.get();
    arcade->slave_runtime = pending_sound.get();
    retire(retired, std::move(main));
    retire(retired, std::move(sound));
    main = std::move(pending_main);
    sound = std::move(pending_sound);
    return true;
}

// Only the pending pair retires; the live pair keeps running, and the result tells whether there
// is one.
bool ArcadeCode::reject(RetiredRuntimes& retired) {
    retire(retired, std::move(pending_main));
    retire(retired, std::move(pending_sound));
    return main != nullptr;
}

void ArcadeCode::discard() {
    pending_main.reset();
    pending_sound.reset();
}

void ArcadeCode::drop(GameEdition* edition) {
    if (leland::KorvaneMachine* arcade = edition ? edition->arcade() : nullptr) {
        // The board must let go of the runtimes before they are destroyed below, or its pointers
        // would dangle. Without an arcade edition they are simply freed.
        arcade->master_runtime = nullptr;
        arcade->slave_runtime = nullptr;
    }
    main.reset();
    sound.reset();
}

size_t ArcadeCode::learned() const {
    if (!main) return 0;
    return main->learned_count() + (sound ? sound->learned_count() : 0);
}

// Needs a live main runtime, so check live() first; a missing sound runtime just adds no lines.
std::string ArcadeCode::map_text() const {
    return join_arcade_codemap(main->entries_text(), sound ? sound->entries_text() : "");
}

std::unique_ptr<RecompiledCode> make_arcade_code() { return std::make_unique<ArcadeCode>(); }

std::filesystem::path arcade_version_dir(const std::filesystem::path& data, leland::GameVersion version,
                                         uint32_t fingerprint) {
    const int v = static_cast<int>(version);
    // The number is checked before the set table is asked; one outside it falls back to a fixed
    // folder name.
    const char* name = v >= 0 && v < leland::kGameVersionCount ? leland::game_set(version).name : "korvane";
    // Mods are tested first, so a modded rev 4 set gets its own folder and not the data folder
    // itself.
    if (fingerprint != 0) return data / "modded" / mod_folder_name(name, fingerprint);
    if (version == leland::GameVersion::Rev4) return data;
    return data / "versions" / name;
}

EditionMenu arcade_set_menu(leland::GameVersion version) {
    return arcade_menu(leland::game_set(version).title, version == leland::GameVersion::Rev4);
}

void route_edition_logs() {
    // The line goes through "%s" so that a percent sign in it is not read as a format.
    leland::set_board_log({[](void*, const char* line) { SDL_Log("%s", line); }, nullptr});
}

std::unique_ptr<GameEdition> make_arcade_edition(std::unique_ptr<leland::KorvaneMachine> arcade) {
    return std::make_unique<ArcadeEdition>(std::move(arcade));
}

}  // namespace korvane
