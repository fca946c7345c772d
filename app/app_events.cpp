// After each frame: the watcher's events as rumble and achievement output,
// and the arcade menu assist that turns pad presses into steering pulses.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>

#include "app/app.h"
#include "app/parts.h"

namespace korvane {

// Turns what happens in the game into rumble and achievement output, once per frame run.
// watch_game empties the last frame's output, lets the active edition list its events, passes them
// in order to on_game_event and then sets the presence text. The order counts: a race start stores
// the track and direction that a later finish reports. The rumble strengths come from this pure
// function, and finish_output, also free of App state, builds the achievement events.
Rumble event_rumble(int32_t kind, int32_t value) {
    switch (kind) {
    case kEventLap: return {true, 0.0f, 0.18f, 70};
    case kEventNitro: return {true, 0.8f, 0.5f, 450};
    case kEventFinish: return value == 1 ? Rumble{true, 0.6f, 0.9f, 900} : Rumble{};
    case kEventImpact: {
        // A value of 90 gives s = 0.5, so low 0.5, high 0.3 and 220 ms. Values up to 70 stay at
        // 0.3 and those from 140 on at 1.0.
        const float s = std::clamp((static_cast<float>(value) - 40.0f) / 100.0f, 0.3f, 1.0f);
        return {true, s, 0.6f * s, static_cast<int>(120.0f * s + 160.0f)};
    }
    case kEventKnock: return {true, 0.55f, 0.35f, 150};
    case kEventContact: return {true, 0.35f, 0.45f, 110};
    default: return {};
    }
}

// A win in reverse by one player without nitro adds race_finished, race_won, the track's own
// event, race_won_reverse and race_won_no_nitro, each with the edition's prefix. The leaderboard
// entry is set for any place, not just a win; at the arcade's scale a race value of 95 scores
// 95000.
void finish_output(const RaceFinishRecord& f, GameOutput& out) {
    const std::string prefix = f.rules.prefix;
    out.events.push_back(prefix + "race_finished");
    if (f.place == 1) {
        out.events.push_back(prefix + "race_won");
        if (!f.track.empty()) out.events.push_back(prefix + "race_won_" + achievement_key(f.track));
        if (f.reverse) out.events.push_back(prefix + "race_won_reverse");
        if (f.nitro_uses == 0) out.events.push_back(prefix + "race_won_no_nitro");
        if (f.humans > 1) out.events.push_back(prefix + "race_won_multiplayer");
        if (f.rules.three_players && f.humans > 2) out.events.push_back(prefix + "race_won_three_players");
    }
    out.lboard = f.rules.lboard;
    out.score = static_cast<int64_t>(f.race_value) * f.rules.score_scale;
}

void App::reprime_watchers() {
    for (EditionSlot& slot : content_->slots)
        if (slot.adapter) slot.adapter->reprime();
}

// One frame's events and presence text, after the achievements' own step.
void App::watch_game() {
    // Cleared before the test for a game, so a frame without one leaves no old output behind.
    race_->game_output = GameOutput{};
    race_->events.clear();
    GameEdition* game = content_->active;
    if (!game) return;
    game->watch(race_->events);
    for (const GameEvent& e : race_->events) on_game_event(e);
    const std::string track_text = trial_active() ? trial_track_name(trial_track()) : std::string();
    race_->game_output.presence = game->presence(trial_active() ? &track_text : nullptr);
    ach_->achievements.presence(race_->game_output.presence);
}

void App::on_game_event(const GameEvent& e) {
    const GameEdition* game = content_->active;
    if (!game) return;
    // -1 is no seat; the cue times three seats, the watcher's views hold more trucks.
    const bool seat = e.player >= 0 && e.player < kSeatCount;
    switch (e.kind) {
    case kEventRaceStart: {
        const char* name = game->track_name(e.value);
        race_->race_track = name ? name : "";
        race_->race_reverse = game->race_reverse();
        race_->race_start_ns = SDL_GetTicksNS();
        SDL_Log("Race start: %s%s", race_->race_track.empty() ? "unknown track" : race_->race_track.c_str(),
                race_->race_reverse ? " (reverse)" : "");
        return;
    }
    case kEventFinish: {
        const std::optional<FinishFacts> facts = game->finish_facts(e.player);
        // A Time Trial's finish ends here, with neither rumble nor achievement events.
        if (trial_active() || !facts) return;
        const Rumble r = event_rumble(e.kind, e.value);
        if (r.on && seat) front_->input.rumble(e.player, r.low, r.high, r.ms);
        RaceFinishRecord f;
        f.rules = game->finish_rules();
        f.place = e.value;
        f.track = race_->race_track;
        f.reverse = race_->race_reverse;
        f.nitro_uses = facts->nitro_uses;
        f.humans = facts->humans;
        f.race_value = facts->race_value;
        finish_output(f, race_->game_output);
        achievements_race_finished(f);
        return;
    }
    case kEventKnock:
    case kEventContact: {
        if (!seat) return;
        const uint64_t now = SDL_GetTicks();
        uint64_t& last = race_->contact_ms[static_cast<size_t>(e.player)];
        // Knocks and contacts of a seat share one timer, and 0 means none yet. After one at 1000
        // ms another at 1200 is dropped and one at 1300 passes. A dropped one doesn't move the
        // timer, so steady scraping still rumbles now and then.
        if (last != 0 && now - last < kContactGapMs) return;
        last = now;
        break;
    }
    default: break;
    }
    if (!seat) return;
    const Rumble r = event_rumble(e.kind, e.value);
    if (r.on) front_->input.rumble(e.player, r.low, r.high, r.ms);
}

bool App::menu_assist_active() const {
    return std::any_of(race_->assists.begin(), race_->assists.end(), [](const MenuAssist& a) { return a.active; });
}

void App::menu_vertical(MachineInputs& inputs, int seat, bool take_new) {
    if (!content_->active) {
        // Without a game no assist could finish, and the loop in step_play runs while one is
        // active.
        for (MenuAssist& a : race_->assists) a.active = false;
        return;
    }
    content_->active->menu_assist(race_->assists, front_->input.nav, front_->input.menu_mode, inputs, seat, take_new);
}

}  // namespace korvane
