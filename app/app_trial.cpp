// The Time Trial: the machine's trial hooks, the hidden drive to the start
// line, the restartable start-line state, the finish and the best times.
#include <SDL3/SDL.h>

#include <cstdlib>

#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"
#include "snes/snes_machine.h"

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

int trial_key(bool snes, int track, bool reverse, bool snes_reverse_race) {
    if (!reverse) return track;
    if (!snes) return track + 8;
    return snes_reverse_race ? track + 16 : track;
}

snes::SnesMachine* App::snes_typed() const {
    return snes_playing() ? static_cast<snes::SnesMachine*>(content_->snes_machine.get()) : nullptr;
}

bool App::trial_available() const {
    if (online()) return false;
    if (leland::KorvaneMachine* board = arcade_playing()) return board->version == leland::GameVersion::Rev4;
    return snes_playing();
}

int App::trial_layouts() const { return content_->edition == Edition::Snes ? 16 : 8; }

bool App::trial_has_reverse() const {
    if (content_->edition == Edition::Snes && content_->snes_machine)
        return static_cast<const snes::SnesMachine*>(content_->snes_machine.get())
                   ->race_for(trial_->trial_choice, true) >= 0;
    return true;
}

std::string App::trial_layout_name(int i) const {
    const char* name = content_->edition == Edition::Snes ? snes::track_name(i) : leland::layout_name(i);
    return name ? name : "?";
}

std::string App::trial_time_text(int t) const {
    return content_->edition == Edition::Snes ? snes::race_time_text(t) : leland::race_time_text(t);
}

int App::trial_track() const {
    return trial_key(content_->edition == Edition::Snes, trial_->trial_choice, trial_->trial_reverse,
                     trial_has_reverse());
}

std::string App::trial_track_name(int key) const {
    const int span = content_->edition == Edition::Snes ? 16 : 8;
    if (key < 0) return "?";
    const char* name =
        content_->edition == Edition::Snes ? snes::track_name(key % span) : leland::layout_name(key % span);
    if (!name) return "?";
    return std::string(name) + (key >= span ? " (reverse)" : "");
}

void App::start_trial() {
    if (!content_->machine || online()) return;
    leland::KorvaneMachine* board = arcade_playing();
    snes::SnesMachine* console = board ? nullptr : snes_typed();
    if (board ? board->version != leland::GameVersion::Rev4 : !console) return;
    // A build reads the ROM image the trial is about to patch.
    if (recomp_->worker.running()) {
        stop_recompile();
        recomp_->recompile_wanted = true;
    }
    if (board) {
        if (keeps_files()) board->save_nvram(content_->arcade_dir);
        if (!board->begin_trial(trial_track())) {
            show_toast("Time Trial couldn't start");
            return;
        }
        board->reset();
    } else {
        console->trial_begin(trial_->trial_choice, trial_->trial_reverse && trial_has_reverse(), rival_wanted());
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
    leland::KorvaneMachine* board = arcade_playing();
    snes::SnesMachine* console = snes_typed();
    const bool rival = rival_wanted();
    for (int i = 0; i < kTrialLoadFrames && trial_->trial_state == TrialState::Loading; ++i) {
        // The window keeps answering while a race loads.
        if (i > 0 && SDL_GetTicksNS() - begun > trial_->trial_pass_ns) break;
        bool at_start = false;
        if (board) {
            board->run_frame(trial_loading_inputs(trial_->trial_counter));
            if (board->park_computer_trucks(rival)) {
                board->trial_finish_time = 0;
                at_start = true;
            }
        } else if (console) {
            at_start = console->trial_frame();
        } else {
            break;
        }
        if (at_start) {
            trial_->trial_start.clear();
            if (!content_->machine->save_state(trial_->trial_start)) trial_->trial_start.clear();
            trial_->trial_state = TrialState::Running;
            reprime_watchers();
            sched_->carry = 0;
            if (view_->presenter) view_->presenter->submit(content_->machine->frame());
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
    sched_->dropped_samples.clear();
    content_->machine->drain_audio(sched_->dropped_samples);
    sched_->dropped_samples.clear();
}

void App::trial_check_finish() {
    if (trial_->trial_state != TrialState::Running || !content_->machine) return;
    int32_t time = 0;
    if (snes::SnesMachine* console = snes_typed()) {
        const uint8_t* w = console->snes->wram;
        bool done = false;
        for (int t = 0; t < 4; ++t) done = done || w[0x04E5 + t] >= 5;
        if (!done) return;
        time = snes::race_time_ms(w);
    } else if (leland::KorvaneMachine* board = arcade_playing()) {
        time = board->trial_finish_time;
    }
    if (time <= 0) return;

    trial_->trial_time = time;
    trial_->trial_state = TrialState::Finished;
    const int key = trial_track();
    trial_->trial_rank = trial_->best_times.add(key, time, BestTimes::today_date());
    if (trial_->trial_rank >= 0 && !trial_->best_times.save(best_times_path()))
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
    Machine* ran = trial.trial_machine;
    if (ran && ran == content.arcade_machine.get()) {
        content.arcade->end_trial();
        content.arcade->reset();
    } else if (ran && ran == content.snes_machine.get()) {
        auto* console = static_cast<snes::SnesMachine*>(ran);
        console->trial_end();
        console->snes->reset();
    }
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
        sched_->dropped_samples.clear();
        content_->machine->drain_audio(sched_->dropped_samples);
        sched_->dropped_samples.clear();
        if (view_->presenter) view_->presenter->submit(content_->machine->frame());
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
