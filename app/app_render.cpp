// One picture per pass: the game or the message screen, then what the
// overlay lays over it.
#include <algorithm>
#include <optional>

#include "app/app.h"
#include "app/parts.h"

namespace korvane {

// Both branches start from a default PresentSettings, so the original view sets only the few
// fields it must pin and leaves the rest at their defaults. The enhanced view copies the user's
// settings, then corrects them to what is really loaded.
PresentSettings App::view_present() const {
    PresentSettings present;
    if (settings.original_view) {
        // The machine's own picture: nothing of the enhanced view, its pack or its shader.
        present.scale = ScaleMode::Integer;
        present.filter = FilterMode::Nearest;
        present.scanlines = 0;
    } else {
        present = settings.enhanced;
        // The copied flags are overwritten here: a pack or preset that failed to load leaves
        // shown_pack null or shader_name empty, and the picture is drawn without it.
        present.hd_pack = front_->shown_pack != nullptr;
        present.shader = front_->shader_chain && !front_->shader_name.empty();
    }
    // Set after the branches, so the colour filter applies to both views.
    present.colour_filter = settings.colour_filter;
    return present;
}

void App::render() {
    if (!front_->renderer) return;
    SDL_SetRenderDrawColor(front_->renderer, 0, 0, 0, 255);
    SDL_RenderClear(front_->renderer);
    const uint64_t now = SDL_GetTicksNS();
    // All ages in a pass are measured against the one reading above. The subtraction is unsigned,
    // so "then" must not lie after now, or the age wraps to centuries.
    auto seconds_since = [now](uint64_t then) { return static_cast<double>(now - then) / 1e9; };
    if (front_->overlay) front_->overlay->begin_picture();
    // The view tag is drawn last, so that nothing covers or dims it; over a
    // menu page it goes into the page's title row, which the page leaves free.
    const bool game_shown = content_->machine && trial_->trial_state != TrialState::Loading;
    // A switch time of 0 means no switch yet and must be ruled out first, as its age would count
    // from SDL's start. A true result also proves the overlay exists, so the tag calls below don't
    // test it again.
    const bool tagged = front_->overlay && game_shown && menu_->view_switched_ns != 0 &&
                        seconds_since(menu_->view_switched_ns) <= 2.0;
    const bool over_page = menu_->page != MenuPage::None && !launch_board_shown();
    // Filled in one of three places: above the launch board, over the bare game, or in the menu
    // page's title row. Empty means no tag is drawn.
    std::optional<SDL_FRect> tag_area;

    if (game_shown) {
        const PresentSettings present = view_present();
        // The share of a frame still carried over: a carry of a quarter of frame_length gives
        // 0.25. A frame_length of 0 must never reach this line.
        const double blend = static_cast<double>(sched_->carry) / static_cast<double>(sched_->frame_length);
        // Holds borrowed pointers to the local present and to strings owned elsewhere, so it must
        // not be kept beyond this block.
        HudStats stats;
        if (front_->overlay && settings.show_hud) {
            stats.display_fps = sched_->display_fps;
            stats.game_fps = sched_->game_fps;
            // Speed is kept in thousandths of a percent: 100000 shows as 100.0.
            stats.speed_percent = static_cast<double>(sched_->speed) / 1000.0;
            stats.frame = static_cast<uint64_t>(content_->machine->frame_number());
            stats.vsync = settings.vsync;
            stats.original_view = settings.original_view;
            stats.present = &present;
            stats.steer_mode = settings.steer_mode;
            stats.machine_name = content_->machine->name();
            stats.code_label = content_->slot(content_->edition).code.c_str();
            stats.game_text = ach_->achievements.game_text().c_str();
        }
        SDL_FRect inside{};
        const bool boxed = front_->overlay && launch_board_shown();
        if (boxed) {
            // The board is drawn after the statistics and the view tag: it
            // starts below them.
            if (settings.show_hud) front_->overlay->take(front_->overlay->hud_area(stats));
            if (tagged) {
                tag_area = front_->overlay->view_tag_area(settings.original_view);
                front_->overlay->take(*tag_area);
            }
            // Read only after both take calls above, so that the bottom includes the statistics
            // and the tag.
            front_->overlay->canvas_top = front_->overlay->taken_bottom();
            inside = front_->overlay->board_back(content_->active->menu().console_board);
        }
        if (front_->presenter) {
            // Handed over only on a change. This also reaches a presenter that did not exist yet
            // when apply_hd_pack ran.
            if (front_->presenter->hd_pack != front_->shown_pack) front_->presenter->set_hd_pack(front_->shown_pack);
            front_->presenter->shader_chain = front_->shader_chain.get();
            front_->presenter->draw(present, blend, boxed ? &inside : nullptr);
        }
        if (front_->overlay && settings.show_hud) front_->overlay->hud(stats);
        // With a page open the area is left unset here, because the title row is only asked for
        // once draw_menus has drawn the page.
        if (tagged && !tag_area && !over_page) {
            tag_area = front_->overlay->view_tag_area(settings.original_view);
            front_->overlay->take(*tag_area);
        }
    } else if (front_->overlay) {
        front_->overlay->message_screen(kNoDataTitle, no_game_lines());
    }
    if (front_->overlay && menu_->controller_test)
        front_->overlay->controller_test(front_->input.pads, settings.steer_mode);

    draw_menus(seconds_since(race_->race_start_ns));
    if (tagged && over_page) tag_area = front_->overlay->menu_tag_area(settings.original_view);
    if (tag_area) front_->overlay->view_tag(settings.original_view, seconds_since(menu_->view_switched_ns), *tag_area);

    // Loading makes game_shown false, so this pass has no game picture and no view tag, and the
    // board goes over the message screen. An active edition is required here.
    if (front_->overlay && trial_->trial_state == TrialState::Loading) {
        front_->overlay->board_back(false);
        BoardView view;
        view.title = "Time Trial";
        view.snes = content_->active->menu().console_board;
        view.tag = content_->active->tag();
        const std::string name = trial_track_name(trial_track());
        MenuLine line;
        line.label = "Taking a stock truck to the start line of " + name + "...";
        line.info = true;
        view.lines.push_back(line);
        view.note = name;
        view.footer = "v0.5.5";
        front_->overlay->board(view);
    }

    // Runs before the toast is drawn, so a change it makes to the toast shows in this same pass.
    next_toast(now);
    if (front_->overlay && !menu_->toast.empty()) front_->overlay->toast(menu_->toast, seconds_since(menu_->toast_ns));

    // Must come before the present: SDL doesn't promise that the back buffer keeps its pixels
    // afterwards.
    if (!menu_->shot_path.empty()) ui_script_shot();
    SDL_RenderPresent(front_->renderer);
}

// The menu page, the board or the hint bar; the hit areas of what was drawn.
void App::draw_menus(double race_seconds) {
    // Emptied before any return, so areas drawn in an earlier pass can't be clicked once their
    // menu is gone.
    menu_->menu_hits.clear();
    menu_->launch_hits.clear();
    if (!front_->overlay) return;
    if (menu_->page != MenuPage::None) {
        const MenuLines items = menu_items();
        if (launch_board_shown()) {
            menu_->menu_hits = front_->overlay->board(board_view(items));
            return;
        }
        std::vector<MenuLine> lines;
        lines.reserve(items.size());
        for (const auto& item : items) lines.push_back(item.second);
        const MenuFacts facts = menu_facts();
        menu_->menu_hits = front_->overlay->menu(page_title(facts.page), lines, menu_->cursor, menu_hint(facts));
        return;
    }
    // Without a page the board's areas go to launch_hits, while the same board under an open page
    // fills menu_hits.
    if (launch_board_shown()) {
        menu_->launch_hits = front_->overlay->board(board_view({}));
        return;
    }
    if (menu_->controller_test || !settings.ui_hints || (launch_screen() && menu_->launch_idle)) return;
    // The bar fades out between 12 and 13 s into a race.
    const float fade = racing() ? std::clamp(static_cast<float>(13.0 - race_seconds), 0.0f, 1.0f) : 1.0f;
    // At 12.25 s into a race the fade is 0.75; outside a race it stays 1. The last argument is
    // false only when a machine is in attract mode.
    front_->overlay->hint_bar(control_hint(), fade, !content_->machine || !attract_mode());
}

}  // namespace korvane
