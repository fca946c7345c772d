// The tests' one way into the App's parts: the App names this probe its
// friend, and the probe hands out each part.
#pragma once

#include "app/app.h"
#include "app/parts.h"
#include "snes/snes_machine.h"

namespace korvane {

struct AppProbe {
    explicit AppProbe(App& app) : app(app) {}
    App& app;

    static constexpr uint64_t kIdleNs = App::kIdleNs;

    Content& content() { return *app.content_; }
    Presentation& view() { return *app.view_; }
    Scheduler& sched() { return *app.sched_; }
    SoundOut& sound() { return *app.sound_; }
    MenuController& menu() { return *app.menu_; }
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
    uint8_t* arcade_ram() { return app.content_->arcade ? app.content_->arcade->master_ram.data() : nullptr; }
    uint8_t* snes_wram() {
        auto* console = static_cast<snes::SnesMachine*>(app.content_->snes_machine.get());
        return console && console->snes ? console->snes->wram : nullptr;
    }
    void play_frames(int frames) { app.step_play(frames); }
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
