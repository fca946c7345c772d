// The one application object: it owns every component for the whole run,
// starts and stops the program, loads the game data, runs the main loop,
// feeds the sound output, draws each pass and drives the UI script.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "achievements/achievements.h"
#include "app/app_game.h"
#include "config/args.h"
#include "config/config.h"

namespace korvane {

// What the App's operations take and give; the parts' own headers
// (app/parts.h) bring them in full.
namespace leland {
struct Romset;
struct RomsetReport;
}  // namespace leland
namespace snes {
struct Cartridge;
}  // namespace snes
namespace net {
struct SeatInput;
}
enum class Action : int32_t;
enum class Edition : int32_t;
enum class MenuItem : int32_t;
enum class MenuPage : int32_t;
struct BoardView;
class GameData;
struct GameEvent;
struct MachineInputs;
struct MenuFacts;
struct EditionMenu;
struct MenuLine;
using MenuLines = std::vector<std::pair<MenuItem, MenuLine>>;  // as app/menu_model.h has it
struct MenuOption;
struct ModInfo;
struct ModResult;

// The App's parts, each in its own header.
struct AchievementsGlue;  // app/achievements_glue.h
struct Content;           // app/content.h
struct MenuState;         // app/menu_state.h
struct OnlinePlay;        // app/online.h
struct Frontend;          // app/frontend.h
struct RaceWatch;         // app/race_watch.h
struct Recompiling;       // app/recompiling.h
struct Scheduler;         // app/scheduler.h
struct SoundOut;          // app/sound_out.h
struct TimeTrial;         // app/time_trial.h

// One race finish as the achievements see it. `track` is the track's name
// (empty when unknown); `race_value` the player's race value from the
// edition's view.
struct RaceFinishRecord {
    FinishRules rules = kArcadeFinishRules;
    int place = 0;
    std::string track;
    bool reverse = false;
    int nitro_uses = 0;
    int humans = 0;
    int race_value = 0;
};

// A track name as an event key: letters and digits in lower case, spaces and
// hyphens as "_", the rest dropped.
std::string achievement_key(const std::string& name);

// "file://" and the absolute, normal folder with every byte but A-Z a-z 0-9 - . _ ~ /
// percent-encoded: blanks, "#" and "%" would break the address.
std::string folder_url(const std::filesystem::path& folder);

class App {
public:
    using Edition = korvane::Edition;
    using Page = MenuPage;
    using Item = MenuItem;

    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- start-up and shutdown ----
    int run(int argc, char** argv);
    bool init_video();
    void init_audio();
    // The data folder; the version folders and config.ini follow it.
    void set_data_dir(const std::filesystem::path& folder);
    // Locks the data folder for the run; a folder held by another player, or
    // one that cannot be locked, is played from without writing into it.
    void claim_data_dir();
    void keep_unread_settings(const ReadOutcome& read);

    // ---- main loop ----
    void tick();
    double effective_speed() const;
    double setting_speed() const;  // effective_speed without the Time Trial rule
    bool attract_mode() const;
    bool launch_screen() const;
    bool launch_visible() const;
    // The launch screen or a page opened from it is drawn as a board.
    bool launch_board_shown() const;
    bool racing() const;  // the edition in play is in a race, as its watcher saw the last frame
    void open_menu(Page page, bool as_board);
    void close_menu();
    void show_toast(std::string text);
    // Shown after the toast on screen (if any) has had its time.
    void queue_toast(std::string text);
    void next_toast(uint64_t now);  // each pass: the first waiting toast, once the last has gone
    static constexpr uint64_t kToastNs = 2'500'000'000;  // a toast's life, its fade the last half second
    void save();
    // The one test of every write into the data folder (settings, slots,
    // NVRAM, code maps, best times, logs, the sign-in, tile dumps, mods): a
    // data folder, locked by this player.
    bool keeps_files() const;
    // Why nothing is written: "another Korvane Player uses this data folder"
    // or "this data folder can't be locked".
    std::string kept_from_files() const;
    bool online() const;
    bool trial_active() const;

    // ---- menu model: the live state handed to the builders at each call ----
    MenuFacts menu_facts() const;
    MenuLines menu_items() const;
    std::string item_help(Item item, int index) const;
    float item_level(Item item) const;
    std::vector<int> launch_ids() const;
    std::vector<MenuLine> launch_lines() const;
    BoardView board_view(const MenuLines& lines) const;
    std::string control_hint() const;

    // The menus' entry points.
    void handle(Action action);
    void handle_mouse(const SDL_Event& event);
    void handle_address_typing(const SDL_Event& event);
    void menu_activate(int dir);  // 0 presses the cursor's line, -1 / +1 change it
    void menu_move(int dir);
    void menu_back();
    void launch_press(int index);
    void start_typing(std::string* target, bool blank);
    void stop_typing();  // saves when the field was the address
    // The first area holding the point, -1 none; empty areas never hold one.
    static int hit_index(const std::vector<SDL_FRect>& hits, float x, float y);

    // ---- sound ----
    void open_audio_output();
    void pump_audio();
    // SDL's removal event: the stream's own output going away reopens it.
    void audio_device_removed(SDL_AudioDeviceID which);

    // ---- editions and content ----
    bool load_romset_from(const std::filesystem::path& source);
    bool adopt_romset(leland::Romset images, leland::RomsetReport report);
    // --verify: the romset's report into the log and romset-report.txt; the exit code.
    int verify_romset(const std::optional<std::filesystem::path>& romset_path);
    int32_t complete_versions() const;  // in the last romset report
    std::string romset_summary() const;  // of the last romset report, empty without
    std::vector<std::string> no_game_lines() const;  // the no-game screen's, with the last report
    bool load_snes_from(const std::filesystem::path& source);
    // `source`, when given, is remembered as the dump to load at the next start.
    bool adopt_cart(snes::Cartridge cart, const std::filesystem::path& source = {});
    void set_edition(Edition edition);
    void toggle_edition();
    void open_file(const std::filesystem::path& file);
    void open_romset_dialog();
    EditionMenu edition_menu() const;  // the active edition's texts and choices
    std::string edition_label() const;
    std::vector<ModInfo> enabled_mods() const;
    void toggle_mod(int index);
    void rescan_mods();
    std::filesystem::path folder_of(Edition edition) const;  // the edition's version folder

    // ---- recompiled code (app_recompile.cpp) ----
    void start_recompile();
    void poll_recompile();
    void save_codemap();         // the maps that learned something since last written
    void set_recompile(bool on);
    uint32_t net_game_id() const;

    // ---- shader presets and HD packs (app_shaders.cpp) ----
    void apply_hd_pack();
    void apply_shader();
    void scan_shaders();
    std::vector<std::string> hd_pack_names() const;

    // ---- picture ----
    void render();
    PresentSettings view_present() const;  // the view's settings for this picture
    std::filesystem::path best_times_path() const;

    // ---- online play ----
    void net_start(bool host, int port);
    // --join or --host: refused with a reason, or started with its page open.
    void net_start_from_args();
    void net_update(uint64_t now);
    std::string net_status() const;
    void net_shutdown();
    // Waits out the byes an ended session still has to send; at exit, once
    // the window is gone.
    void net_finish_parting();
    net::SeatInput local_seat_input(MachineInputs& in);  // this side's seat for one frame
    // This machine's addresses for the online page; null until looked up.
    const std::vector<std::string>* net_addresses() const;

    // ---- achievements ----
    Achievements::Reader achievements_reader();
    void start_achievements();
    void show_ra_notices();
    void achievements_pass();         // every main-loop pass: idle, then the toasts
    // After every frame run normally or online, before the watcher: the hold,
    // the channel's frame, the toasts and the game-speed marker.
    void achievements_after_frame();
    void achievements_cart(const snes::Cartridge& cart);  // a SNES cartridge was taken
    void achievements_state_loaded();                     // a save-state slot was loaded
    void achievements_online_started();
    // A race finish (not in a Time Trial): its events and leaderboard entry.
    void achievements_race_finished(const RaceFinishRecord& finish);
    // The RETROACHIEVEMENTS page's Sign In: the typed user name and password
    // go to the client once, then every byte of the password is zeroed and
    // the text emptied, whether or not the client runs.
    void ra_sign_in();
    void ra_sign_in_failed();  // a failed sign-in's notice: the cursor back on the password
    // Its Sign Out: the client forgets the user and the token; a toast says so.
    void ra_sign_out();
    // ---- save-state slots ----
    std::filesystem::path slot_path(int n) const;
    std::string slot_label(int n) const;
    void save_slot(int n);
    void load_slot(int n);

    // ---- Time Trial ----
    bool trial_available() const;
    int trial_layouts() const;
    bool trial_has_reverse() const;
    std::string trial_layout_name(int i) const;
    std::string trial_time_text(int t) const;
    int trial_track() const;
    std::string trial_track_name(int key) const;
    void start_trial();
    void trial_loading();
    void trial_check_finish();
    void restart_trial();
    void end_trial(Page page);
    void drop_trial();

private:
    friend struct AppProbe;  // the tests' one way in

    // ---- the steps of tick ----
    struct PassEvents;
    void take_events(PassEvents& pass);
    void run_commands(PassEvents& pass);
    uint64_t keep_timers();  // the pass's time stamp
    int schedule_frames(uint64_t now);
    int step_game(int frames);  // the frames run, for the statistics
    void save_periodically(uint64_t now);
    void finish_pass(uint64_t now, int frames, bool stirred);

    // ---- the loop's and the menus' own steps ----
    // The picture cannot change by itself: no game, a page over the game it
    // holds, or online play not yet running.
    bool picture_held() const;
    // Whether this pass draws: never into a hidden window; a held picture only
    // when the pass was stirred, something on it fades, or at a low rate.
    bool picture_due(uint64_t now, bool stirred);
    void pace_frame(uint64_t start, bool drawn = true);
    void change_option(const MenuOption& option, int dir, bool hot_key);  // from its line or its key
    static void SDLCALL on_dialog(void* userdata, const char* const* files, int filter);
    void take_dialog_answer();  // once a pass: the pick, or why no dialog opened
    // The one way new data goes into an edition's slot, for either edition;
    // `source`, when given, is remembered in `setting`.
    void adopt(Edition edition, GameData& data, const std::filesystem::path& source, std::string& setting);
    void log_mods(const char* edition, const ModResult& result);
    void stop_recompile();
    void join_build();  // joins the worker, when there is one, and logs its build's line
    // Waits up to wait_ns for a running build to end; false when it still runs.
    bool finish_build(uint64_t wait_ns);
    void stop_build(Edition edition);  // stop_recompile when the running build is that edition's
    void drop_runtimes(Edition edition);
    bool active_runtime() const;          // the active edition runs recompiled code
    bool active_runtime_learned() const;  // and it has met code its build did not know
    void draw_menus(double race_seconds);  // render step 5
    std::filesystem::path hd_packs_dir() const;
    std::filesystem::path shaders_dir() const;
    std::filesystem::path mods_dir() const;
    void net_restore();
    void net_log_end(uint64_t now) const;
    int step_online(int frames);  // the frames the game moved on
    void net_watch_stall(uint64_t now);
    void net_cursor_home();  // the online page's cursor on its first selectable line
    void net_drop_lookup();
    void net_let_go();  // the ended session and its link go, or part first
    void net_poll_parting(uint64_t now);
    // ---- UI script ----
    void run_ui_script(std::vector<Action>& actions);
    // Before the first pass takes its events: while a command is pending the
    // events of start-up must not pause the game or reach the mouse.
    void read_ui_script();
    void ui_script_shot();
    void cursor_to(Item item);  // on the open page, when it has that line
    // ---- game events and the menu assist ----
    void watch_game();
    void on_game_event(const GameEvent& event);
    void menu_vertical(MachineInputs& inputs, int seat, bool take_new);
    bool menu_assist_active() const;
    void reprime_watchers();
    // ---- shader presets and HD packs ----
    bool tiles_wanted() const;  // the machine records its tiles for the dumper or a pack
    void dump_frame_tiles();
    // Steps of tick.
    void step_rewind(int frames);
    void discard_audio();  // the frame's sound, not to be heard
    void step_play(int frames);
    MachineInputs frame_inputs();  // one frame's inputs with masking and pulses
    void run_ahead_or_submit();
    void set_speed_from_settings();
    void release_platform();
    // Pieces of the menu commands. Each page group's commands act on a line
    // of theirs (dir as menu_activate's; nth: which of the page's lines of
    // that item it is) and answer false for any other line.
    bool page_command(Item item, int dir);           // PAUSED, OPTIONS, Back
    bool settings_command(Item item, int dir);       // the settings pages
    bool online_command(Item item, int dir);         // ONLINE PLAY, RETROACHIEVEMENTS
    bool mods_command(Item item, int dir, int nth);  // MODS, ADD MODS
    bool trial_command(Item item, int dir);          // the Time Trial's pages
    void show_page(Page target, int32_t at);  // ends typing first
    void show_page_first(Page target);        // on the first selectable line
    void show_page_on(Page target, Item item);
    void choose_output(int dir);
    void poll_mod_job();  // once a pass
    // Once a pass: when the open page's lines changed under a cursor whose
    // line can no longer be chosen, the cursor goes to the first that can.
    void follow_page_lines();
    void choose_revision(int dir);
    void type_text(const char* text);
    void type_key(const SDL_KeyboardEvent& key);  // the key's character, when it has one
    void type_untyped_key();  // the held-back key that no text followed
    void wipe_password();  // every byte of its capacity, then empty (at shutdown)
    void slot_command(bool save_it);
    void track_command(Item item, int dir);  // Track and Direction on the TIME TRIAL page
    void choose_hd_pack(int dir);
    void choose_shader(Item item, int dir);  // the Shader or Shader Preset line
    void toggle_tile_dump();

    static constexpr uint64_t kSaveIntervalNs = 2'999'999'999;
    static constexpr uint64_t kIdleNs = 60'000'000'000;
    static constexpr uint64_t kHeldPictureNs = 250'000'000;  // a held picture's rate: 4 a second
    static constexpr uint64_t kViewTagNs = 2'000'000'000;
    static constexpr uint64_t kBuildWaitNs = 50'000'000;  // at the program's end
    static constexpr uint64_t kStallNs = 1'000'000'000;  // an online game held this long says why
    static constexpr const char* kWaitingText = "Waiting for the other player...";
    static constexpr int kCoinPulseFrames = 10;
    static constexpr int kNitroPulseFrames = 6;

    // The parts; they go in reverse order, so the build worker goes first.
    std::unique_ptr<Content> content_;
    std::unique_ptr<Frontend> front_;
    std::unique_ptr<Scheduler> sched_;
    std::unique_ptr<SoundOut> sound_;
    std::unique_ptr<MenuState> menu_;
    std::unique_ptr<TimeTrial> trial_;
    std::unique_ptr<RaceWatch> race_;
    std::unique_ptr<OnlinePlay> online_;
    std::unique_ptr<AchievementsGlue> ach_;
    std::unique_ptr<Recompiling> recomp_;

    Args args;
    Settings settings;
};

}  // namespace korvane
