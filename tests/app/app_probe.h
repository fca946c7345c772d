// The tests' one way into the App's parts: the App names this probe its
// friend, and the probe hands out each part.
#pragma once

#include "app/app.h"
#include "app/edition_code.h"
#include "app/parts.h"
#include "arcade/korvane_machine.h"
#include "snes/snes_machine.h"

namespace korvane {

struct AppProbe {
    explicit AppProbe(App& app) : app(app) {}
    App& app;

    static constexpr uint64_t kIdleNs = App::kIdleNs;

    Content& content() { return *app.content_; }
    Frontend& view() { return *app.front_; }  // the window, what draws into it and the input
    Scheduler& sched() { return *app.sched_; }
    SoundOut& sound() { return *app.sound_; }
    MenuState& menu() { return *app.menu_; }
    TimeTrial& trial() { return *app.trial_; }
    RaceWatch& race() { return *app.race_; }
    Settings& settings() { return app.settings; }
    Args& args() { return app.args; }
    OnlinePlay& online() { return *app.online_; }
    AchievementsGlue& ach() { return *app.ach_; }
    Recompiling& recomp() { return *app.recomp_; }

    // The loop's and the menus' own steps, driven one at a time.
    void pace_frame(uint64_t start) { app.pace_frame(start); }
    void take_dialog_answer() { app.take_dialog_answer(); }
    void run_ui_script(std::vector<Action>& actions) { app.run_ui_script(actions); }
    void watch_game() { app.watch_game(); }
    void on_game_event(const GameEvent& event) { app.on_game_event(event); }
    void menu_vertical(MachineInputs& inputs, int seat, bool take_new) { app.menu_vertical(inputs, seat, take_new); }
    bool menu_assist_active() const { return app.menu_assist_active(); }
    bool tiles_wanted() const { return app.tiles_wanted(); }

    // What the editions' identity tests reach: the game RAM each edition's
    // watcher reads (null without the edition), one frame step as the loop
    // runs it, and what the last frame gave the achievements.
    uint8_t* arcade_ram() { return arcade() ? arcade()->master_ram.data() : nullptr; }
    uint8_t* snes_wram() { return console() && console()->snes ? console()->snes->wram : nullptr; }

    // Each edition's machine, null while it is not loaded, and as its own kind.
    Machine* arcade_machine() { return machine_of(Edition::Arcade); }
    Machine* snes_machine() { return machine_of(Edition::Snes); }
    leland::KorvaneMachine* arcade() {
        const GameEdition* e = app.content_->loaded(Edition::Arcade);
        return e ? e->arcade() : nullptr;
    }
    snes::SnesMachine* console() {
        const GameEdition* e = app.content_->loaded(Edition::Snes);
        return e ? e->console() : nullptr;
    }
    // Each slot's recompiled code with its runtimes.
    ArcadeCode& arcade_code() { return static_cast<ArcadeCode&>(*app.content_->slot(Edition::Arcade).recompiled); }
    SnesCode& snes_code() { return static_cast<SnesCode&>(*app.content_->slot(Edition::Snes).recompiled); }
    std::filesystem::path& arcade_dir() { return app.content_->slot(Edition::Arcade).folder; }
    std::string& code(Edition e) { return app.content_->slot(e).code; }
    // A console put into the SNES slot as it is (no folder, no mods), in play
    // if the one it replaces was.
    void put_snes(std::unique_ptr<snes::SnesMachine> console) {
        put(Edition::Snes, make_snes_edition(std::move(console)));
    }
    // Any edition put into a slot, in play if the one it replaces was or
    // `play` asks for it.
    void put(Edition e, std::unique_ptr<GameEdition> edition, bool play = false) {
        Content& c = *app.content_;
        const bool was_active = play || c.in_play(e);
        c.slot(e).adapter = std::move(edition);
        if (was_active) {
            c.active = c.loaded(e);
            c.machine = c.active ? &c.active->machine() : nullptr;
            c.edition = e;
        }
    }
    void play_frames(int frames) { app.step_play(frames); }
    Machine* machine_of(Edition e) {
        GameEdition* edition = app.content_->loaded(e);
        return edition ? &edition->machine() : nullptr;
    }
    const std::vector<GameEvent>& frame_events() const { return app.race_->events; }
    const GameOutput& game_output() const { return app.race_->game_output; }
    void step_rewind(int frames) { app.step_rewind(frames); }
    void step_play(int frames) { app.step_play(frames); }
    MachineInputs frame_inputs() { return app.frame_inputs(); }
    void set_speed_from_settings() { app.set_speed_from_settings(); }
    void poll_mod_job() { app.poll_mod_job(); }
    void follow_page_lines() { app.follow_page_lines(); }
    void choose_revision(int dir) { app.choose_revision(dir); }
};

}  // namespace korvane
