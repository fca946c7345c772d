// One pass of the main loop, the frame scheduler, pacing and the small
// queries the loop and the menus share.
#include <algorithm>
#include <cstring>

#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"
#include "present/bindings.h"

namespace korvane {

// Drives the program one pass at a time. tick takes the events, runs the commands they led to,
// works out from the time gone by how many game frames are due, steps the game, saves now and
// then, draws if the picture may have changed, and sleeps. The scheduler's state carries the clock
// rate, frame length, speed and unspent time between these steps, while the menu's page decides
// whether the game stands still. Commands come before the frame count, so a press that opens or
// closes a menu takes effect in the same pass. The small queries here tell the loop and menus what
// is on screen.
double App::setting_speed() const {
    return korvane::setting_speed(settings.speed_percent, content_->machine != nullptr, sched_->clock_hz,
                                  sched_->frame_length / kFrameScale);
}

double App::effective_speed() const { return trial_active() ? 100.0 : setting_speed(); }

bool App::attract_mode() const { return content_->active && content_->active->attract(); }

bool App::launch_screen() const {
    return content_->machine && menu_->page == MenuPage::None && !menu_->controller_test && !online() && attract_mode();
}

bool App::launch_visible() const { return launch_screen() && !menu_->launch_idle; }

// Differs from launch_visible in that it also holds while a page opened as a board is up. The game
// runs on behind such a page, whereas other pages stop it when offline.
bool App::launch_board_shown() const {
    if (!content_->machine || menu_->controller_test || menu_->launch_idle || !attract_mode()) return false;
    if (menu_->page != MenuPage::None) return menu_->board_flag;
    return !online();
}

bool App::racing() const { return content_->active && content_->active->racing(); }

void App::open_menu(Page new_page, bool as_board) {
    menu_->page = new_page;
    menu_->board_flag = as_board;
    menu_->cursor = 0;
    menu_->controller_test = false;
}

void App::close_menu() {
    stop_typing();  // no key may feed a hidden field
    menu_->page = MenuPage::None;
    menu_->launch_page = MenuPage::None;
    // Time left over from before the menu must not count towards the first frame after it.
    sched_->carry = 0;
}

void App::show_toast(std::string text) {
    menu_->toast = std::move(text);
    menu_->toast_ns = SDL_GetTicksNS();
}

void App::queue_toast(std::string text) {
    // A toast still on screen is not cut short: the new text waits for next_toast. show_toast, in
    // contrast, replaces it at once.
    if (menu_->toast.empty() || SDL_GetTicksNS() - menu_->toast_ns > kToastNs) show_toast(std::move(text));
    else menu_->toasts_waiting.push_back(std::move(text));
}

void App::next_toast(uint64_t now) {
    // A toast can be stamped after this pass took its time. Without the test for an earlier now,
    // the unsigned difference would wrap to a huge number and end that toast at once.
    if (menu_->toasts_waiting.empty() || now < menu_->toast_ns || now - menu_->toast_ns <= kToastNs) return;
    menu_->toast = std::move(menu_->toasts_waiting.front());
    menu_->toast_ns = now;
    menu_->toasts_waiting.erase(menu_->toasts_waiting.begin());
}

bool App::keeps_files() const { return !content_->data_dir.empty() && !content_->read_only; }

std::string App::kept_from_files() const {
    return content_->data_lock.status == LockStatus::Busy ? "another Korvane Player uses this data folder"
                                                          : "this data folder can't be locked";
}

void App::save() {
    if (!keeps_files() || content_->settings_held || content_->settings_path.empty()) return;
    const WriteOutcome written = write_settings(content_->settings_path, settings);
    std::string problem = written.ok() ? std::string() : written.reason();
    // Every option change saves: the same failure is said once, not at each one.
    if (!problem.empty() && problem != content_->settings_problem)
        SDL_Log("Settings: can't write %s: %s", path_to_utf8(content_->settings_path).c_str(), problem.c_str());
    // A successful write stores an empty problem, so the same failure is logged again if it comes
    // back later.
    content_->settings_problem = std::move(problem);
}

void App::set_speed_from_settings() { sched_->speed = speed_thousandths(effective_speed(), trial_active()); }

MachineInputs App::frame_inputs() {
    // Set before sampling, so the inputs are read in the mode that this frame needs.
    front_->input.menu_mode = content_->active && content_->active->menu_mode();
    MachineInputs in = front_->input.sample_frame();
    // While the launch picture is up, presses are meant for the player's own menu. A board page
    // takes all of them; the bare launch screen lets only coins through to the game.
    if (!online() && !menu_->controller_test && !menu_->launch_idle && attract_mode()) {
        if (menu_->page != MenuPage::None && menu_->board_flag) {
            in = MachineInputs{};
        } else if (menu_->page == MenuPage::None) {
            MachineInputs masked{};
            for (int i = 0; i < 3; ++i) masked.coin[i] = in.coin[i];
            in = masked;
        }
    }
    // The pulses are added after the masking above, so they reach the game even from the launch
    // screen.
    if (sched_->coin_pulse > 0) {
        --sched_->coin_pulse;
        in.coin[0] = 1;
    }
    if (sched_->auto_coin > 0) {
        if (!attract_mode()) {
            sched_->auto_coin = 0;
        } else {
            --sched_->auto_coin;
            // Counting down from 120, the coin is held for the ten frames 119 to 110, released for
            // fifty and then pressed again. The count is dropped as soon as the game leaves
            // attract mode.
            if (sched_->auto_coin % 60 > 49) in.coin[0] = 1;
        }
    }
    if (sched_->nitro_pulse > 0) {
        --sched_->nitro_pulse;
        in.players[0].nitro = 1;
    }
    // This comes last so that it also removes the coins added above: a trial belongs to player 1
    // alone.
    if (trial_active()) {
        in.players[1] = in.players[2] = PlayerInput{};
        in.coin[0] = in.coin[1] = in.coin[2] = 0;
    }
    return in;
}

void App::step_rewind(int frames) {
    // step_play keeps a state at every second frame and this takes one back per frame due, so 60
    // frames of play rewind in 30. When no state is left, the game stays where it is.
    for (int i = 0; i < frames; ++i)
        if (sched_->rewind.pop(sched_->state_scratch))
            content_->machine->load_state(sched_->state_scratch.data(), sched_->state_scratch.size());
    // The game has jumped under the watchers, so they start afresh from the state just loaded.
    reprime_watchers();
    ach_->achievements.casual("rewind");
    if (front_->presenter) front_->presenter->submit(content_->machine->frame());
    discard_audio();
    front_->input.begin_frames(0);
}

// With a setting of 2, the state is saved, two more frames run on the last inputs, the second is
// shown and the state is put back. The player sees the game two frames early while its real course
// is unchanged. If the state can't be saved, the present frame is shown instead.
void App::run_ahead_or_submit() {
    const int ahead = settings.run_ahead;
    if (ahead > 0 && content_->machine->save_state(sched_->ahead_state)) {
        // The real frame's sound goes out first, because discard_audio later drops whatever the
        // machine holds, including anything not yet pumped.
        pump_audio();
        const MachineInputs& repeat = sched_->last_inputs;
        for (int i = 0; i < ahead; ++i) content_->machine->run_frame(repeat);
        if (front_->presenter) front_->presenter->submit(content_->machine->frame());
        discard_audio();
        content_->machine->load_state(sched_->ahead_state.data(), sched_->ahead_state.size());
        return;
    }
    if (front_->presenter) front_->presenter->submit(content_->machine->frame());
}

void App::discard_audio() {
    sched_->dropped_samples.clear();
    content_->machine->drain_audio(sched_->dropped_samples);
    sched_->dropped_samples.clear();
}

bool App::tiles_wanted() const { return front_->tile_dumper != nullptr || front_->shown_pack != nullptr; }

// Needs tile_dumper to be set; step_play tests it. A frame that carries neither form of tile
// record writes nothing.
void App::dump_frame_tiles() {
    const FrameBuffer& frame = content_->machine->frame();
    if (frame.tiles_valid && frame.tiles)
        front_->tile_dumper->dump(frame.pixels.data(), frame.palette.data(), *frame.tiles, frame.spans);
    else if (frame.pixel_tiles)
        front_->tile_dumper->dump_pixels(*frame.pixel_tiles);
}

void App::step_play(int frames) {
    front_->input.begin_frames(frames);
    for (int i = 0; i < frames; ++i) {
        sched_->last_inputs = frame_inputs();
        menu_vertical(sched_->last_inputs, -1, true);
        // Set before each frame because the tiles are recorded while it runs, and a command may
        // have changed the wish since the last one.
        content_->machine->record_tiles(tiles_wanted());
        content_->machine->run_frame(sched_->last_inputs);
        if (front_->tile_dumper) dump_frame_tiles();
        if (trial_active()) content_->active->trial_park();
        achievements_after_frame();
        watch_game();
        // The finish is looked for after watch_game has seen the frame. On a finish the rest of
        // the due frames are dropped, so the game doesn't run on past it.
        if (trial_->trial_state == TrialState::Running) {
            trial_check_finish();
            if (trial_->trial_state == TrialState::Finished) {
                if (front_->presenter) front_->presenter->submit(content_->machine->frame());
                return;
            }
        }
        if (menu_assist_active()) {
            // Hidden frames until the game's cursor has moved.
            pump_audio();
            // The inputs here are neutral except for what the assist adds, and no new move is
            // taken. kAssistRunOn ends the wait if the cursor never arrives. The sound of these
            // frames is dropped, which is why the real sound was pumped before.
            for (int k = 0; k < kAssistRunOn && menu_assist_active(); ++k) {
                MachineInputs neutral{};
                menu_vertical(neutral, -1, false);
                content_->machine->run_frame(neutral);
                achievements_after_frame();
                watch_game();
            }
            discard_audio();
        }
        if (settings.rewind && !trial_active() && content_->machine->frame_number() % 2 == 0) {
            sched_->state_scratch.clear();
            if (!content_->machine->save_state(sched_->state_scratch)) sched_->state_scratch.clear();
            sched_->rewind.push(sched_->state_scratch);
        }
        // Running ahead costs extra frames, so it is done only for the last frame of the pass.
        if (i == frames - 1) run_ahead_or_submit();
        else if (front_->presenter) front_->presenter->submit(content_->machine->frame());
    }
}

// What the event step of one pass hands to its command step.
struct App::PassEvents {
    std::vector<Action> actions;
    // Keys pressed after this pass's last action: when that action starts
    // typing they were meant for the field, but SDL made no text of them.
    std::vector<SDL_KeyboardEvent> early_keys;
    bool stirred = false;  // an event came or a command ran: a held picture may have changed
};

void App::tick() {
    PassEvents pass;
    take_events(pass);                        // 1. events
    run_commands(pass);                       // 2. script, achievements, capture, actions
    const uint64_t now = keep_timers();       // 3. idle timer, dialog answer, online play
    const int due = schedule_frames(now);     // 4. frames due
    const int frames = step_game(due);        // 5. the game's frames and their sound
    save_periodically(now);                   // 6. NVRAM and code maps every 3 s
    finish_pass(now, frames, pass.stirred);   // 7. statistics, picture, pacing
}

void App::take_events(PassEvents& pass) {
    // Texts pushed by the script last pass are taken now.
    for (auto& text : menu_->script_texts) menu_->texts_in_flight.push_back(std::move(text));
    // The script's texts have moved to the in-flight list, which is emptied after this pass's
    // events: a text pushed in one pass is good for the next alone.
    menu_->script_texts.clear();
    read_ui_script();
    // SDL makes the window again when the renderer needs another kind of
    // window (X11: GL for the software renderer's surface); with the pointer
    // over it the focus goes and comes back within the first pass's events.
    // Only a loss that still stands after the events pauses.
    bool focus_gone = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        pass.stirred = true;
        switch (event.type) {
        case SDL_EVENT_QUIT: sched_->running = false; break;
        case SDL_EVENT_DROP_FILE:
            if (event.drop.data) open_file(path_from_utf8(event.drop.data));
            break;
        case SDL_EVENT_AUDIO_DEVICE_REMOVED: audio_device_removed(event.adevice.which); break;
        case SDL_EVENT_WINDOW_FOCUS_LOST:
        case SDL_EVENT_WILL_ENTER_BACKGROUND: focus_gone = true; break;
        case SDL_EVENT_WINDOW_FOCUS_GAINED:
        case SDL_EVENT_DID_ENTER_FOREGROUND: focus_gone = false; break;
        default: break;
        }
        // While a field is being typed in, keys go to it alone; skipping the rest keeps them from
        // steering the game or a menu.
        if (menu_->typing && (event.type == SDL_EVENT_KEY_DOWN || event.type == SDL_EVENT_KEY_UP ||
                       event.type == SDL_EVENT_TEXT_INPUT)) {
            handle_address_typing(event);
            continue;
        }
        // A grown list shows that this event made an action, and keys from before it are then no
        // longer of interest. A text event takes its key off the list again, since SDL did make
        // text of that one.
        const size_t had = pass.actions.size();
        front_->input.handle_event(event, &pass.actions);
        if (pass.actions.size() != had) pass.early_keys.clear();
        else if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat) pass.early_keys.push_back(event.key);
        else if (event.type == SDL_EVENT_TEXT_INPUT && !pass.early_keys.empty()) pass.early_keys.pop_back();
        if (menu_->script.empty()) handle_mouse(event);
        if (menu_->typing) pass.early_keys.clear();  // a click started it: later keys come as typing events
    }
    type_untyped_key();
    // An online race cannot pause: the page would say PAUSED while it runs on.
    if (focus_gone && settings.pause_unfocused && content_->machine && menu_->page == MenuPage::None && !online() &&
        menu_->script.empty())
        open_menu(Page::Paused, false);
    menu_->texts_in_flight.clear();
    poll_recompile();
}

void App::run_commands(PassEvents& pass) {
    // The UI script.
    const size_t event_actions = pass.actions.size();
    run_ui_script(pass.actions);
    if (pass.actions.size() != event_actions) pass.early_keys.clear();  // pressed before the script's actions
    achievements_pass();

    // A finished key or button capture.
    if (front_->input.capture) {
        Capture done = std::move(*front_->input.capture);
        // Reset before use so that a capture is applied once; its contents were moved out above.
        front_->input.capture.reset();
        if (menu_->capture_target >= 0) {
            if (!done.cancelled) {
                const Bind bind = static_cast<Bind>(menu_->capture_target);
                if (!done.button.empty()) bind_pad(settings, bind, done.button);
                else bind_key(settings, bind, done.key);
                front_->input.configure(settings);
                save();
            }
            menu_->capture_target = -1;
        }
    }
    // Capturing has ended, so a target left without a result is let go and can't receive a later
    // key.
    if (front_->input.capture_mode == CaptureMode::None) menu_->capture_target = -1;

    if (!pass.actions.empty() || !menu_->shot_path.empty()) pass.stirred = true;

    // Actions.
    const bool was_typing = menu_->typing;
    for (Action action : pass.actions) handle(action);
    if (!was_typing && menu_->typing)
        for (const SDL_KeyboardEvent& key : pass.early_keys) type_key(key);
    poll_mod_job();
    follow_page_lines();
}

uint64_t App::keep_timers() {
    // The launch screen's idle timer.
    const uint64_t stamp = SDL_GetTicksNS();
    // Outside attract mode the whole idle state starts over. On other screens within it just the
    // stamp moves, so the wait counts from the return to the launch screen. A running script keeps
    // the idle picture away.
    if (!content_->machine || !attract_mode()) {
        menu_->launch_idle = false;
        menu_->launch_cursor = 0;
        menu_->idle_stamp = stamp;
    } else if (!launch_screen()) {
        menu_->idle_stamp = stamp;
    } else if (!menu_->launch_idle && menu_->script.empty() && stamp - menu_->idle_stamp > kIdleNs) {
        menu_->launch_idle = true;
    }

    // A file picked in the system dialog.
    take_dialog_answer();

    // Read again because the dialog's answer may have loaded a whole game since the first stamp.
    const uint64_t now = SDL_GetTicksNS();
    if (online_->net_session) net_update(now);
    net_poll_parting(now);
    return now;
}

int App::schedule_frames(uint64_t now) {
    int frames = 0;
    // Until the session is running neither side steps, and the time spent waiting is not owed as
    // frames later.
    const bool net_waiting = online_->net_session && online_->net_session->state() != net::SessionState::running;
    if (net_waiting) {
        sched_->carry = 0;
    } else if (content_->machine && (online() || menu_->page == MenuPage::None || launch_board_shown())) {
        const FramesDue due =
            frames_due(static_cast<int64_t>(now - sched_->last_pass), sched_->clock_hz,
                       sched_->frame_length / kFrameScale, static_cast<uint64_t>(sched_->speed), sched_->carry);
        frames = due.frames;
        sched_->carry = due.carry;
    }
    // Updated even when no frame ran, so the time spent in a menu isn't made up in a burst when
    // the game goes on.
    sched_->last_pass = now;
    return frames;
}

int App::step_game(int frames) {
    // Rewinding under a session would leave the other side's game behind;
    // each press says so once.
    const bool rewind_asked = settings.rewind && (front_->input.rewind_held() || sched_->rewind_count > 0);
    if (online() && rewind_asked && !sched_->rewind_refused) show_toast("Not during online play");
    sched_->rewind_refused = online() && rewind_asked;
    // Frames must be due, so a paused game doesn't step back. A trial, the launch board and online
    // play refuse rewinding altogether.
    const bool rewinding = frames > 0 && !online() && rewind_asked && !launch_board_shown() && !trial_active();
    // Counts passes, whether or not this one rewinds.
    if (sched_->rewind_count > 0) --sched_->rewind_count;
    if (trial_->trial_state == TrialState::Loading) {
        // Loading runs its own frames, so the due ones are replaced by zero and don't enter the
        // statistics.
        trial_loading();
        front_->input.begin_frames(0);
        frames = 0;
    } else if (rewinding) {
        step_rewind(frames);
    } else if (frames > 0 && online()) {
        frames = step_online(frames);  // a frame waiting for the other side did not run
    } else if (frames > 0) {
        step_play(frames);
    } else {
        front_->input.begin_frames(0);
    }

    // Sound; rewinding is silent.
    if (!rewinding) pump_audio();
    return frames;
}

void App::save_periodically(uint64_t now) {
    // An online guest is left out: it writes neither NVRAM nor code map while the session lasts.
    // As its timer doesn't move either, a save is due soon after it leaves.
    if (content_->machine && now - sched_->last_save > kSaveIntervalNs && !(online() && !online_->net_host)) {
        if (keeps_files()) content_->machine->save_nvram(content_->version_dir);
        sched_->last_save = now;
        save_codemap();
        if (active_runtime_learned()) start_recompile();
    }
}

void App::finish_pass(uint64_t now, int frames, bool stirred) {
    ++sched_->stat_passes;
    sched_->stat_frames += static_cast<uint32_t>(frames);
    // Rates are worked out about twice a second: 30 passes in 0.5 s show as 60. Passes and game
    // frames are counted apart, since a pass may run no frame or several.
    if (now - sched_->stats_start > 499'999'999) {
        const double seconds = static_cast<double>(now - sched_->stats_start) / 1e9;
        sched_->display_fps = sched_->stat_passes / seconds;
        sched_->game_fps = sched_->stat_frames / seconds;
        sched_->stat_passes = sched_->stat_frames = 0;
        sched_->stats_start = now;
    }

    // Picture and pacing.
    const bool drawn = picture_due(now, stirred);
    if (drawn) render();
    pace_frame(now, drawn);
}

// True when the picture can't change by itself. The session is asked before the menu page because
// an online game moves on behind an open menu and is held only while waiting.
bool App::picture_held() const {
    if (!content_->machine) return true;
    if (menu_->controller_test || trial_->trial_state == TrialState::Loading) return false;
    if (online_->net_session) return online_->net_session->state() != net::SessionState::running;
    return menu_->page != MenuPage::None && !launch_board_shown();
}

bool App::picture_due(uint64_t now, bool stirred) {
    if (!menu_->shot_path.empty()) return true;  // the script's picture is taken while drawing
    // A window that can't be seen gets no picture, not even for a toast or an event.
    if (front_->window &&
        (SDL_GetWindowFlags(front_->window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN | SDL_WINDOW_OCCLUDED)))
        return false;
    // A toast from later in this pass is stamped after `now`.
    const auto within = [now](uint64_t since, uint64_t span) {
        return since != 0 && (since > now || now - since <= span);
    };
    // Even a held picture is drawn again after kHeldPictureNs. The time is noted only when a
    // picture is due, so the span counts from the last one.
    const bool due = !picture_held() || stirred || now - sched_->last_picture >= kHeldPictureNs ||
                     (!menu_->toast.empty() && within(menu_->toast_ns, kToastNs)) ||
                     within(menu_->view_switched_ns, kViewTagNs);
    if (due) sched_->last_picture = now;
    return due;
}

void App::pace_frame(uint64_t start, bool drawn) {
    uint64_t period = 0;
    // Without a picture nothing waits on the screen: the pass waits for the
    // game's next frame.
    switch (drawn ? settings.frame_limit : FrameLimit::Game) {
    case FrameLimit::Game:
        // The speed setting doesn't apply to a trial or online play, so the pacing uses 100
        // percent there.
        period = game_period_ns(content_->machine != nullptr, sched_->clock_hz, sched_->frame_length / kFrameScale,
                                trial_active() || online() ? 100.0 : setting_speed());
        break;
    case FrameLimit::Off:
        // Cleared so that a later change back to a timed limit doesn't start from an old deadline.
        sched_->pace_deadline = 0;
        if (!settings.vsync) {
            const uint64_t wait = off_wait_ns(start, SDL_GetTicksNS());
            if (wait > 0) SDL_DelayPrecise(wait);
        }
        return;
    case FrameLimit::Screen:
    default: {
        if (settings.vsync) {
            sched_->pace_deadline = 0;
            return;
        }
        // Stays 0 without a window or a known display mode, and screen_period_ns is then called
        // with that.
        float refresh = 0.0f;
        if (front_->window) {
            const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(front_->window));
            if (mode) refresh = mode->refresh_rate;
        }
        period = screen_period_ns(refresh);
        break;
    }
    }
    const uint64_t clock = SDL_GetTicksNS();
    const PaceStep step = pace_step(sched_->pace_deadline, clock, period);
    // A pass that is already late doesn't sleep. The test also keeps the unsigned difference from
    // wrapping into an enormous delay.
    if (step.sleep_until > clock) SDL_DelayPrecise(step.sleep_until - clock);
    sched_->pace_deadline = step.deadline;
}

}  // namespace korvane
