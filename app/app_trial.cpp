// The Time Trial: the machine's trial hooks, the hidden drive to the start
// line, the restartable start-line state, the finish and the best times.
#include <SDL3/SDL.h>

#include <cstdlib>

#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"

namespace korvane {

namespace {

bool rival_wanted() { return switch_on(std::getenv("KORVANE_TRIAL_RIVAL")); }

}  // namespace

MachineInputs trial_loading_inputs(int32_t counter) {
    MachineInputs in{};
    if (counter >= 600 && counter <= 605) in.coin[0] = 1;
    if (counter >= 700 && counter <= 705) in.players[0].nitro = 1;
    return in;
}

int trial_key(int track, bool reverse, bool reverse_race, int layouts) {
    return reverse && reverse_race ? track + layouts : track;
}

bool App::trial_available() const { return !online() && content_->active && content_->active->trial_available(); }

// Without a game the page is never shown; the arcade's eight layouts stand in.
int App::trial_layouts() const { return content_->active ? content_->active->trial_layouts() : 8; }

bool App::trial_has_reverse() const {
    return !content_->active || content_->active->trial_has_reverse(trial_->trial_choice);
}

std::string App::trial_layout_name(int i) const {
    const char* name = content_->active ? content_->active->trial_layout_name(i) : nullptr;
    return name ? name : "?";
}

std::string App::trial_time_text(int t) const { return content_->active ? content_->active->time_text(t) : ""; }

int App::trial_track() const {
    return content_->active ? content_->active->trial_key(trial_->trial_choice, trial_->trial_reverse)
                            : trial_->trial_choice;
}

std::string App::trial_track_name(int key) const {
    return content_->active ? content_->active->trial_track_name(key) : "?";
}

void App::start_trial() {
    if (!content_->machine || online()) return;
    GameEdition& game = *content_->active;
    if (!game.trial_available()) return;
    // A build reads the ROM image the trial is about to patch.
    if (recomp_->worker.running()) {
        stop_recompile();
        recomp_->recompile_wanted = true;
    }
    if (!game.trial_begin(trial_->trial_choice, trial_->trial_reverse, rival_wanted(),
                          keeps_files() ? content_->version_dir : std::filesystem::path())) {
        show_toast("Time Trial couldn't start");
        return;
    }
    // The records of the folder this trial runs in, whatever was shown before.
    trial_->best_times.load(best_times_path(), sdl_read_log());
    trial_->trial_machine = content_->machine;
    trial_->trial_state = TrialState::Loading;
    trial_->trial_counter = 0;
    trial_->trial_start.clear();
    sched_->coin_pulse = sched_->auto_coin = sched_->nitro_pulse = 0;
    sched_->rewind.clear();
    set_speed_from_settings();
    close_menu();
    SDL_Log("Time Trial: %s", trial_track_name(trial_track()).c_str());
}

void App::trial_loading() {
    if (!content_->machine) return;
    const uint64_t begun = SDL_GetTicksNS();
    GameEdition& game = *content_->active;
    const bool rival = rival_wanted();
    for (int i = 0; i < kTrialLoadFrames && trial_->trial_state == TrialState::Loading; ++i) {
        // The window keeps answering while a race loads.
        if (i > 0 && SDL_GetTicksNS() - begun > trial_->trial_pass_ns) break;
        if (game.trial_loading_frame(trial_->trial_counter, rival)) {
            trial_->trial_start.clear();
            if (!content_->machine->save_state(trial_->trial_start)) trial_->trial_start.clear();
            trial_->trial_state = TrialState::Running;
            reprime_watchers();
            sched_->carry = 0;
            if (front_->presenter) front_->presenter->submit(content_->machine->frame());
            SDL_Log("Time Trial: on the start line after %d frames", trial_->trial_counter);
            ++trial_->trial_counter;
        } else if (trial_->trial_counter <= kTrialGiveUp) {
            ++trial_->trial_counter;
        } else {
            SDL_Log("Time Trial: the race didn't load");
            show_toast("Time Trial couldn't start");
            end_trial(MenuPage::None);
        }
    }
    discard_audio();
}

void App::trial_check_finish() {
    if (trial_->trial_state != TrialState::Running || !content_->machine) return;
    const int32_t time = content_->active->trial_finish_time();
    if (time <= 0) return;

    trial_->trial_time = time;
    trial_->trial_state = TrialState::Finished;
    const int key = trial_track();
    trial_->trial_rank = trial_->best_times.add(key, time, BestTimes::today_date());
    // Saved from this run's table, which holds only the records read when
    // the trial began: another player's since then would be lost.
    if (trial_->trial_rank >= 0 && !keeps_files())
        SDL_Log("Time Trial: the best times are not saved: %s", kept_from_files().c_str());
    else if (trial_->trial_rank >= 0 && !trial_->best_times.save(best_times_path()))
        show_toast("Couldn't save the best times");
    SDL_Log("Time Trial: %s in %s (%d)%s", trial_track_name(key).c_str(), trial_time_text(time).c_str(), time,
            trial_->trial_rank == 0 ? ", a new best" : "");
    open_menu(Page::TrialResults, false);
    cursor_to(Item::RaceAgain);
}

void App::cursor_to(Item item) {
    const MenuLines lines = menu_items();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].first == item) {
            menu_->cursor = static_cast<int32_t>(i);
            return;
        }
}

void App::restart_trial() {
    if (trial_->trial_state == TrialState::None || trial_->trial_start.empty() || !content_->machine) return;
    if (!content_->machine->load_state(trial_->trial_start.data(), trial_->trial_start.size())) return;
    trial_->trial_state = TrialState::Running;
    sched_->rewind.clear();
    reprime_watchers();
    close_menu();
}

namespace {

// Undoes the trial's patches on the machine that ran it; the other
// edition's game goes on untouched.
void undo_trial(TimeTrial& trial, Content& content) {
    for (EditionSlot& slot : content.slots)
        if (slot.adapter && trial.trial_machine == &slot.adapter->machine()) slot.adapter->trial_end();
    trial.trial_machine = nullptr;
}

}  // namespace

void App::end_trial(Page next_page) {
    trial_->trial_state = TrialState::None;
    trial_->trial_start.clear();
    sched_->rewind.clear();
    undo_trial(*trial_, *content_);
    set_speed_from_settings();
    if (content_->machine) {
        const MachineInputs neutral{};
        for (int i = 0; i < 30; ++i) content_->machine->run_frame(neutral);
        discard_audio();
        if (front_->presenter) front_->presenter->submit(content_->machine->frame());
    }
    reprime_watchers();
    start_recompile();  // none ran while the image was patched
    if (next_page == Page::None) {
        close_menu();
        return;
    }
    open_menu(next_page, true);
    menu_->launch_page = next_page;
    cursor_to(Item::Start);
}

void App::drop_trial() {
    if (trial_->trial_state == TrialState::None) return;
    trial_->trial_state = TrialState::None;
    trial_->trial_start.clear();
    sched_->rewind.clear();
    undo_trial(*trial_, *content_);
    set_speed_from_settings();
    reprime_watchers();
    // The next pass starts it: the callers replace or switch the machine
    // first, and a build begun here would only be waited for.
    recomp_->recompile_wanted = true;
}

bool App::trial_active() const { return trial_->trial_state != TrialState::None; }

}  // namespace korvane
