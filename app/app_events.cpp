// After each frame: the watcher's events as rumble and achievement output,
// and the arcade menu assist that turns pad presses into steering pulses.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>

#include "app/app.h"
#include "app/parts.h"
#include "snes/snes_machine.h"

namespace korvane {

Rumble event_rumble(int32_t kind, int32_t value) {
    switch (kind) {
    case kEventLap: return {true, 0.0f, 0.18f, 70};
    case kEventNitro: return {true, 0.8f, 0.5f, 450};
    case kEventFinish: return value == 1 ? Rumble{true, 0.6f, 0.9f, 900} : Rumble{};
    case kEventImpact: {
        const float s = std::clamp((static_cast<float>(value) - 40.0f) / 100.0f, 0.3f, 1.0f);
        return {true, s, 0.6f * s, static_cast<int>(120.0f * s + 160.0f)};
    }
    case kEventKnock: return {true, 0.55f, 0.35f, 150};
    case kEventContact: return {true, 0.35f, 0.45f, 110};
    default: return {};
    }
}

void finish_output(const RaceFinishRecord& f, GameOutput& out) {
    const std::string prefix = f.snes ? "snes_" : "";
    out.events.push_back(prefix + "race_finished");
    if (f.place == 1) {
        out.events.push_back(prefix + "race_won");
        if (!f.track.empty()) out.events.push_back(prefix + "race_won_" + achievement_key(f.track));
        if (f.reverse) out.events.push_back(prefix + "race_won_reverse");
        if (f.nitro_uses == 0) out.events.push_back(prefix + "race_won_no_nitro");
        if (f.humans > 1) out.events.push_back(prefix + "race_won_multiplayer");
        if (!f.snes && f.humans > 2) out.events.push_back("race_won_three_players");
    }
    out.lboard = f.snes ? 2 : 1;
    out.score = f.snes ? f.race_value : static_cast<int64_t>(f.race_value) * 1000;
}

void App::reprime_watchers() {
    race_->arcade_watcher.primed = false;
    race_->snes_watcher.resync();
}

void App::watch_game() {
    achievements_after_frame();
    race_->game_output = GameOutput{};
    race_->events.clear();
    if (snes::SnesMachine* console = snes_typed()) {
        race_->snes_watcher.update(console->snes->wram, race_->events);
        for (const GameEvent& e : race_->events) on_game_event(e);
        race_->game_output.presence = snes::presence_text(race_->snes_watcher.cur);
        ach_->achievements.presence(race_->game_output.presence);
        return;
    }
    leland::KorvaneMachine* board = arcade_playing();
    if (!board) return;
    if (board->version != leland::GameVersion::Rev4) {
        race_->game_output.presence = std::string("Playing ") + leland::game_set(board->version).title;
        ach_->achievements.presence(race_->game_output.presence);
        return;
    }
    race_->arcade_watcher.update(board->master_ram.data(), race_->events);
    for (const GameEvent& e : race_->events) on_game_event(e);
    race_->game_output.presence = trial_active() ? "Time Trial on " + trial_track_name(trial_track())
                                          : leland::presence_text(race_->arcade_watcher.cur);
    ach_->achievements.presence(race_->game_output.presence);
}

void App::on_game_event(const GameEvent& e) {
    const bool snes = snes_typed() != nullptr;
    // -1 is no seat; the views hold four trucks, the cue times three seats.
    const bool seat = e.player >= 0 && e.player < kSeatCount;
    const bool truck = e.player >= 0 && e.player < leland::kTruckCount;
    switch (e.kind) {
    case kEventRaceStart: {
        const char* name = snes ? snes::track_name(e.value) : leland::track_name(e.value);
        race_->race_track = name ? name : "";
        race_->race_reverse = snes && race_->snes_watcher.cur.reverse;
        race_->race_start_ns = SDL_GetTicksNS();
        SDL_Log("Race start: %s%s", race_->race_track.empty() ? "unknown track" : race_->race_track.c_str(),
                race_->race_reverse ? " (reverse)" : "");
        return;
    }
    case kEventFinish: {
        if (trial_active() || !truck) return;
        const Rumble r = event_rumble(e.kind, e.value);
        if (r.on && seat) view_->input.rumble(e.player, r.low, r.high, r.ms);
        RaceFinishRecord f;
        f.snes = snes;
        f.place = e.value;
        f.track = race_->race_track;
        f.reverse = race_->race_reverse;
        f.nitro_uses = snes ? race_->snes_watcher.nitros_used[e.player] : race_->arcade_watcher.nitros_used[e.player];
        f.humans = snes ? race_->snes_watcher.cur.humans() : race_->arcade_watcher.cur.humans();
        f.race_value =
            snes ? race_->snes_watcher.cur.trucks[e.player].score : race_->arcade_watcher.cur.trucks[e.player].score;
        finish_output(f, race_->game_output);
        achievements_race_finished(f);
        return;
    }
    case kEventKnock:
    case kEventContact: {
        if (!seat) return;
        const uint64_t now = SDL_GetTicks();
        uint64_t& last = race_->contact_ms[static_cast<size_t>(e.player)];
        if (last != 0 && now - last < kContactGapMs) return;
        last = now;
        break;
    }
    default: break;
    }
    if (!seat) return;
    const Rumble r = event_rumble(e.kind, e.value);
    if (r.on) view_->input.rumble(e.player, r.low, r.high, r.ms);
}

bool App::menu_assist_active() const {
    return std::any_of(race_->assists.begin(), race_->assists.end(), [](const MenuAssist& a) { return a.active; });
}

void App::menu_vertical(MachineInputs& inputs, int seat, bool take_new) {
    leland::KorvaneMachine* board = arcade_playing();
    if (!board || !view_->input.menu_mode) {
        for (MenuAssist& a : race_->assists) a.active = false;
        return;
    }
    const uint8_t* ram = board->master_ram.data();
    const int first = seat < 0 ? 0 : seat;
    const int last = seat < 0 ? kSeatCount - 1 : seat;
    if (first >= kSeatCount) return;
    for (int s = first; s <= std::min(last, kSeatCount - 1); ++s) {
        MenuAssist& a = race_->assists[static_cast<size_t>(s)];
        const int move = view_->input.nav[seat < 0 ? s : 0];
        if (take_new && (move == -1 || move == 1)) {
            if (auto jump = leland::menu_jump(ram, s, move, a.active ? a.target : -1)) {
                const int32_t seen = a.active ? a.last : -1;
                a = MenuAssist{true, jump->cursor, jump->target, jump->direction, jump->task, seen, 0};
            }
        }
        if (!a.active) continue;
        const int32_t value = a.offset < leland::kMasterRamSize ? ram[a.offset] : 0;
        const uint16_t task = leland::menu_task(ram, s);
        if (task == 0x4FFB && a.task == 0x508D) continue;  // between two screens of one menu
        if (task != a.task || value == a.target) {
            a.active = false;
            continue;
        }
        if (value != a.last) {
            inputs.players[s].steer = static_cast<float>(a.direction) * 12.0f;
            a.last = value;
            a.still = 0;
        } else if (++a.still > 20) {
            a.active = false;
        }
    }
}

}  // namespace korvane
