// The App's side of the menu model: the live state gathered afresh for every
// build, so that no page ever shows a stale value.
#include <algorithm>

#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"
#include "present/bindings.h"
#include "ui/overlay_text.h"

namespace korvane {

// Fills one snapshot for the free menu functions, which the wrappers at the end of the file feed
// from it. Most of it is copied, but the settings and the best times go in as pointers and the
// trial callbacks hold the game pointer, so the facts are for immediate use and must not outlive
// what they point at.
MenuFacts App::menu_facts() const {
    MenuFacts f;
    f.page = static_cast<MenuPage>(menu_->page);
    f.cursor = menu_->cursor;
    f.launch_cursor = menu_->launch_cursor;
    f.slot = menu_->slot;
    // The target is recognised by its address, not its text: two fields with equal contents stay
    // distinct. A target that is none of the three gives None.
    if (menu_->typing && menu_->typed_text) {
        f.typing = menu_->typed_text == &settings.online_address ? TypingField::Address
                   : menu_->typed_text == &menu_->ra_user_text           ? TypingField::User
                   : menu_->typed_text == &menu_->ra_password_text       ? TypingField::Password
                                                           : TypingField::None;
    }
    f.settings = &settings;

    // May be null when no game is active, so each use further down sits behind a check.
    const GameEdition* game = content_->active;
    f.edition = edition_menu();
    f.machine_active = content_->machine != nullptr;
    f.other_exists = content_->other_loaded() != nullptr;
    // Looks through every slot, not just the active one, and skips slots that hold no adapter.
    f.ra_game_loaded = std::any_of(content_->slots.begin(), content_->slots.end(),
                                   [](const EditionSlot& s) { return s.adapter && s.adapter->ra_game(); });
    f.players = content_->machine ? content_->machine->players() : 3;
    f.complete_versions = complete_versions();
    f.edition_label = edition_label();

    f.pads = front_->input.pads;
    f.assign_seat = front_->input.assign_seat;
    f.capture_target = menu_->capture_target;
    f.capture_mode = front_->input.capture_mode;
    f.buttons = front_->input.button_names();
    // Only the first pad decides the kind; with no pads the field keeps its default.
    if (!front_->input.pads.empty()) {
        const SDL_GamepadType type = SDL_GetGamepadType(front_->input.pads.front().gamepad);
        f.pad_kind = pad_kind(type, SDL_GetGamepadStringForType(type));
    }

    f.dumping_tiles = front_->tile_dumper != nullptr;
    f.shader_error = !front_->shader_error.empty();
    f.hd_pack_error = !front_->hd_pack_error.empty();
    f.fullscreen = front_->window && (SDL_GetWindowFlags(front_->window) & SDL_WINDOW_FULLSCREEN) != 0;
    f.television = front_->television;
    f.mods_dir = path_to_utf8(mods_dir());
    f.mods = content_->mods;
    f.mod_sources = content_->mod_sources;
    if (content_->mod_job.busy())
        f.mod_job = content_->mod_job_search ? std::string("Looking for mods...")
                                             : "Adding " + content_->mod_installing.name + "...";
    f.mods_not_applied = content_->mod_problems;
    f.online = online();
    // net_start fills the link and the session together and net_let_go empties both, so a live
    // session here means the port can be read from the link.
    f.hosting_connecting =
        online_->net_session && online_->net_host && online_->net_session->state() == net::SessionState::connecting;
    if (f.hosting_connecting) f.hosting_port = online_->net_link->socket.port();
    f.net_status = net_status();
    // Null until the address lookup has finished, which leaves the text empty. Two addresses A and
    // B come out as "A, B".
    if (const std::vector<std::string>* list = net_addresses())
        for (const std::string& a : *list) f.local_addresses += (f.local_addresses.empty() ? "" : ", ") + a;
    f.ra_started = ach_->achievements.ra_on();
    f.ra_status = ach_->achievements.ra_status();
    f.ra_user = ach_->achievements.ra_user();
    f.ra_game = ach_->achievements.ra_game();
    f.ra_summary = ach_->achievements.game_summary();
    f.typed_user = menu_->ra_user_text;
    // The password's text stays out of the facts; only its measure in cells goes in.
    f.typed_password_cells = overlay_text::cells(menu_->ra_password_text);

    if (f.page == MenuPage::Paused) f.slot_label = slot_label(menu_->slot);  // a file lookup: only for its page
    f.trial.state = trial_->trial_state;
    f.trial.track = trial_->trial_choice;
    f.trial.reverse = trial_->trial_reverse;
    f.trial.time = trial_->trial_time;
    f.trial.place = trial_->trial_rank;
    f.trial.best = &trial_->best_times;
    // Without a game the two callbacks stay unset, so a reader has to test them or know that a
    // game is active.
    if (game) {
        f.trial.reverse_races = game->reverse_layouts();
        f.trial.layout_name = [game](int layout) { return game->trial_layout_name(layout); };
        f.trial.time_text = [game](int time) { return game->time_text(time); };
    }

    f.attract = attract_mode();
    if (game) {
        f.birth_year_screen = game->birth_year_screen();
        f.racing = game->race_on_screen();
    }
    return f;
}

// The korvane:: prefix is needed in these wrappers: inside the class the plain name would find the
// member itself and hide the free function.
MenuLines App::menu_items() const { return korvane::menu_items(menu_facts()); }
std::string App::item_help(Item item, int index) const { return korvane::item_help(menu_facts(), item, index); }
float App::item_level(Item item) const { return korvane::item_level(settings, item); }
std::vector<int> App::launch_ids() const { return korvane::launch_ids(); }
std::vector<MenuLine> App::launch_lines() const { return korvane::launch_lines(menu_facts()); }
// The lines are the caller's, while the facts are gathered now, so the two agree only if nothing
// has changed since the lines were built.
BoardView App::board_view(const MenuLines& lines) const { return korvane::board_view(menu_facts(), lines); }
std::string App::control_hint() const { return korvane::control_hint(menu_facts()); }

}  // namespace korvane
