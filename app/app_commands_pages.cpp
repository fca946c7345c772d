// The page tree: opening pages, the cursor, the way back up, the launch
// screen's entries, and the lines of the PAUSED and OPTIONS pages and every
// page's Back.
#include <algorithm>

#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"

namespace korvane {

// Steps in the given direction, around the ends, to the next line that is enabled and not mere
// information. The loop is bounded by the number of lines, so a page with nothing to choose cannot
// hang it.
void App::menu_move(int dir) {
    const MenuLines lines = menu_items();
    const int n = static_cast<int>(lines.size());
    if (n == 0) return;
    int p = menu_->cursor;
    for (int i = 0; i < n; ++i) {
        p = ((p + dir + n) % n + n) % n;
        const MenuLine& line = lines[static_cast<size_t>(p)].second;
        if (line.enabled && !line.info) break;
    }
    menu_->cursor = p;
}

// Typing stops before the page changes, so no key reaches a field of the page left behind. The
// cursor is set as given, without a check that its line can be chosen.
void App::show_page(Page target, int32_t at) {
    stop_typing();
    menu_->page = target;
    menu_->cursor = at;
}

void App::show_page_first(Page target) {
    show_page(target, -1);
    menu_move(+1);
}

void App::show_page_on(Page target, Item item) {
    show_page(target, 0);
    menu_->cursor = std::max(0, item_index(menu_items(), item));
}

// Goes one level up the page tree. A page opened straight from the launch screen has no parent, so
// Back closes the menu there: Mods normally leads to Options, but not when launch_page is Mods.
// Every path first resets assign_seat.
void App::menu_back() {
    front_->input.assign_seat = -1;
    const Page current = static_cast<Page>(menu_->page);
    if (menu_->launch_page != MenuPage::None && menu_->launch_page == menu_->page) {
        stop_typing();
        close_menu();
        return;
    }
    switch (current) {
    case Page::TrialResults:
        end_trial(Page::TrialChoice);
        return;
    case Page::BestTimes:
        show_page_on(Page::TrialChoice, Item::BestTimes);
        return;
    case Page::AddMods:
        if (content_->mod_job.busy() && content_->mod_job_search)
            content_->mod_job.cancel();  // an install always finishes
        show_page_on(Page::Mods, Item::AddMods);
        return;
    // HowToPlay has several ways in, so its parent is the page that page_command stored; None, as
    // set by the launch screen, closes the menu.
    case Page::HowToPlay:
        if (menu_->how_to_return == Page::Options)
            show_page_on(Page::Options, Item::HowToPlay);
        else if (menu_->how_to_return == Page::Paused)
            show_page_on(Page::Paused, Item::HowToPlay);
        else
            close_menu();
        return;
    case Page::KeyboardKeys:
        show_page_on(Page::Controls, Item::KeyboardKeys);
        return;
    case Page::ControllerButtons:
        show_page_on(Page::Controls, Item::ControllerButtons);
        return;
    // The numbers from here to RetroAchievements are line positions on the Options page. They must
    // change with the order of its lines, or Back puts the cursor on the wrong one.
    case Page::Display: show_page(Page::Options, 0); return;
    case Page::Sound: show_page(Page::Options, 1); return;
    case Page::Controls: show_page(Page::Options, 2); return;
    case Page::Players: show_page(Page::Options, 3); return;
    case Page::Gameplay: show_page(Page::Options, 4); return;
    case Page::OnlinePlay: show_page(Page::Options, 5); return;
    case Page::Mods: show_page(Page::Options, 6); return;
    case Page::RetroAchievements: show_page(Page::Options, 7); return;
    // board_flag is set when the launch screen opens a page; there is then no Paused page to
    // return to.
    case Page::Options:
        if (menu_->board_flag)
            close_menu();
        else
            show_page_on(Page::Paused, Item::Options);
        return;
    default:
        close_menu();
        return;
    }
}

// First of the groups menu_activate asks. False hands the line on to the next group, so an item
// not handled here must not answer true.
bool App::page_command(Item item, int dir) {
    switch (item) {
    case Item::Version: {
        const Edition before = content_->edition;
        toggle_edition();
        // The menu stays open when the toggle left the edition as it was.
        if (content_->edition != before) close_menu();
        return true;
    }
    case Item::SaveState:
    case Item::LoadState:
        if (dir == 0)
            slot_command(item == Item::SaveState);
        else
            menu_->slot = wrap(menu_->slot - 1 + dir, 4) + 1;
        return true;
    default: break;
    }
    if (dir != 0) return false;  // the rest are presses only
    switch (item) {
    case Item::Resume: close_menu(); break;
    case Item::Options: show_page(Page::Options, 0); break;
    case Item::Display:
        scan_shaders();
        show_page(Page::Display, 0);
        break;
    case Item::Sound: show_page(Page::Sound, 0); break;
    case Item::Controls: show_page(Page::Controls, 0); break;
    case Item::Players: show_page(Page::Players, 0); break;
    case Item::Gameplay: show_page(Page::Gameplay, 0); break;
    case Item::RetroAchievements: show_page_first(Page::RetroAchievements); break;
    case Item::OnlinePlay: show_page_first(Page::OnlinePlay); break;
    case Item::Mods:
        // The list is refreshed first because show_page_first chooses its line from it.
        rescan_mods();
        show_page_first(Page::Mods);
        break;
    case Item::HowToPlay:
        // Stored before show_page overwrites the page, or Back would find HowToPlay as its own
        // parent.
        menu_->how_to_return = menu_->page;
        show_page(Page::HowToPlay, 0);
        menu_->cursor = static_cast<int32_t>(menu_items().size()) - 1;
        break;
    case Item::ControllerTest:
        // The menu must be closed, since handle gives Back and Menu to an open page before it lets
        // them end the test.
        close_menu();
        menu_->controller_test = true;
        break;
    case Item::ExitGame: sched_->running = false; break;
    case Item::Back: menu_back(); break;
    default: return false;
    }
    return true;
}

void App::slot_command(bool save_it) {
    if (save_it)
        save_slot(menu_->slot);
    else
        load_slot(menu_->slot);
}

// Keeps the cursor on a usable line when the open page's lines change by themselves. Only the
// items are compared, so a line that is merely disabled in place does not move the cursor; a
// switch to another page is only recorded.
void App::follow_page_lines() {
    if (menu_->page == MenuPage::None) {
        menu_->seen_items.clear();
        return;
    }
    const MenuLines lines = menu_items();
    std::vector<Item> items;
    items.reserve(lines.size());
    for (const auto& line : lines) items.push_back(line.first);
    // Compared before the two assignments below replace what was seen last time.
    const bool changed = menu_->page == menu_->seen_page && items != menu_->seen_items;
    menu_->seen_page = menu_->page;
    menu_->seen_items = std::move(items);
    if (!changed) return;
    // The cursor may be -1, or past the end once lines have gone, so the range is tested before
    // the line is read.
    const auto choosable = [&lines](int32_t i) {
        return i >= 0 && static_cast<size_t>(i) < lines.size() && lines[static_cast<size_t>(i)].second.enabled &&
               !lines[static_cast<size_t>(i)].second.info;
    };
    if (choosable(menu_->cursor)) return;
    for (int32_t i = 0; static_cast<size_t>(i) < lines.size(); ++i)
        if (choosable(i)) {
            menu_->cursor = i;
            return;
        }
}

// index is a row on the screen and launch_ids turns it into an entry's fixed id, so the cases do
// not depend on which entries are listed. An index outside the list is ignored.
void App::launch_press(int index) {
    const std::vector<int> ids = launch_ids();
    if (index < 0 || index >= static_cast<int>(ids.size())) return;
    switch (ids[static_cast<size_t>(index)]) {
    case 0:
        sched_->auto_coin = 1980;
        SDL_Log("Play chosen on the launch screen");
        break;
    case 1: {
        // Both conditions must hold; online play is told apart in the refusals so that the toast
        // gives the reason that applies.
        const bool can_run = content_->active && content_->active->trial_available();
        if (can_run && !online()) {
            trial_->best_times.load(best_times_path(), sdl_read_log());
            menu_->board_flag = true;
            menu_->page = Page::TrialChoice;
            menu_->controller_test = false;
            // Marks the page as opened from here, which makes menu_back close the menu instead of
            // climbing to a parent.
            menu_->launch_page = menu_->page;
            menu_->cursor = 2;
            trial_->trial_choice = wrap(trial_->trial_choice, trial_layouts());
        } else if (!online()) {
            show_toast("Time Trial needs the rev 4 romset (korvane.zip) for now");
        } else {
            show_toast("Time Trial isn't available online");
        }
        break;
    }
    case 2:
        menu_->board_flag = true;
        menu_->page = Page::OnlinePlay;
        menu_->controller_test = false;
        menu_->launch_page = menu_->page;
        menu_->cursor = -1;
        menu_move(+1);
        break;
    case 3:
        menu_->board_flag = true;
        menu_->page = Page::HowToPlay;
        menu_->controller_test = false;
        // With None as the way back, menu_back closes the menu, so launch_page is not needed for
        // this entry.
        menu_->how_to_return = MenuPage::None;
        menu_->cursor = static_cast<int32_t>(menu_items().size()) - 1;
        break;
    case 4:
        menu_->page = Page::Options;
        // Enough for Back from Options to close the menu. launch_page is not set here, so the
        // pages below still return to Options.
        menu_->board_flag = true;
        menu_->cursor = 0;
        menu_->controller_test = false;
        break;
    case 5:
        // Must come before menu_move, which picks the first usable line of the refreshed list.
        rescan_mods();
        menu_->board_flag = true;
        menu_->page = Page::Mods;
        menu_->controller_test = false;
        menu_->launch_page = menu_->page;
        menu_->cursor = -1;
        menu_move(+1);
        break;
    case 6:
        toggle_edition();
        menu_->launch_cursor = 0;
        break;
    case 7: sched_->running = false; break;
    default: break;
    }
}

}  // namespace korvane
