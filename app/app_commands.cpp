// The user acting on the menus and the launch screen: actions and hot keys,
// the pointer, and a press or change of the cursor's line handed to the
// commands of its page group. Every refusal is one toast and leaves the
// state as it was.
#include <algorithm>

#include "app/app.h"
#include "app/menu_options.h"
#include "app/parts.h"

namespace korvane {
namespace {

bool hit_rect(const SDL_FRect& r, float x, float y) {
    // Half-open and never a zero area: rows off screen come as all-zero rectangles.
    return r.w > 0.0f && r.h > 0.0f && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

}  // namespace

int App::hit_index(const std::vector<SDL_FRect>& hits, float x, float y) {
    for (size_t i = 0; i < hits.size(); ++i)
        if (hit_rect(hits[i], x, y)) return static_cast<int>(i);
    return -1;
}

void App::handle(Action action) {
    menu_->idle_stamp = SDL_GetTicksNS();
    const bool wakes = action == Action::Confirm || action == Action::Menu || action == Action::Back ||
                       action == Action::Up || action == Action::Down || action == Action::Left ||
                       action == Action::Right;
    if (menu_->launch_idle && wakes && launch_screen()) {
        menu_->launch_idle = false;
        return;
    }
    if (const MenuOption* option = hot_key_option(action)) {
        change_option(*option, 1, true);
        return;
    }
    const int last_entry = static_cast<int>(launch_ids().size()) - 1;
    switch (action) {
    case Action::ControllerTest:
        menu_->controller_test = !menu_->controller_test;
        break;
    case Action::Confirm:
        if (menu_->page != MenuPage::None)
            menu_activate(0);
        else if (launch_screen())
            launch_press(menu_->launch_cursor);
        else if (!content_->machine)
            open_romset_dialog();
        break;
    case Action::Menu:
        if (trial_->trial_state == TrialState::Loading) break;  // a Time Trial loading
        if (menu_->page == Page::TrialResults) {
            menu_back();
        } else if (menu_->page != MenuPage::None) {
            close_menu();
        } else if (menu_->controller_test) {
            menu_->controller_test = false;
        } else if (launch_screen()) {
            menu_->launch_cursor = last_entry;
        } else if (!content_->machine) {
            sched_->running = false;
        } else {
            open_menu(Page::Paused, false);
        }
        break;
    case Action::Back:
        if (menu_->page != MenuPage::None)
            menu_back();
        else if (menu_->controller_test)
            menu_->controller_test = false;
        else if (launch_screen())
            menu_->launch_cursor = last_entry;
        break;
    case Action::Up:
    case Action::Down: {
        const int dir = action == Action::Up ? -1 : 1;
        if (menu_->page != MenuPage::None)
            menu_move(dir);
        else if (launch_screen())
            menu_->launch_cursor = std::clamp(menu_->launch_cursor + dir, 0, std::max(last_entry, 0));
        break;
    }
    case Action::Left:
    case Action::Right:
        if (menu_->page != MenuPage::None) menu_activate(action == Action::Left ? -1 : 1);
        break;
    default: break;  // the option keys, above
    }
}

void App::change_option(const MenuOption& option, int dir, bool hot_key) {
    Settings& s = settings;
    switch (option.follow) {
    case OptionFollow::Speed:
        if (online()) {
            show_toast("Not during online play");
            return;
        }
        break;
    case OptionFollow::Fullscreen:
        s.fullscreen = front_->window && (SDL_GetWindowFlags(front_->window) & SDL_WINDOW_FULLSCREEN) != 0;
        break;
    default: break;
    }
    if (hot_key && option.hot_step)
        option.hot_step(s);
    else
        option.step(s, dir);
    switch (option.follow) {
    case OptionFollow::None: break;
    case OptionFollow::Input: front_->input.configure(s); break;
    case OptionFollow::Rumble:
        front_->input.configure(s);
        front_->input.rumble(0, 0.6f, 0.6f, 250);
        break;
    case OptionFollow::MenuSize:
        if (front_->overlay) front_->overlay->ui_scale = static_cast<float>(s.ui_scale) / 100.0f;
        break;
    case OptionFollow::Speed: set_speed_from_settings(); break;
    case OptionFollow::View: menu_->view_switched_ns = SDL_GetTicksNS(); break;
    case OptionFollow::Vsync:
        if (front_->renderer) SDL_SetRenderVSync(front_->renderer, s.vsync ? 1 : 0);
        break;
    case OptionFollow::Fullscreen:
        if (front_->window) SDL_SetWindowFullscreen(front_->window, s.fullscreen);
        break;
    case OptionFollow::Rewind:
        if (!s.rewind) sched_->rewind.clear();
        break;
    case OptionFollow::Recompile: set_recompile(s.recompile); break;
    }
    save();
}

void App::menu_activate(int dir) {
    const MenuLines lines = menu_items();
    if (menu_->cursor < 0 || menu_->cursor >= static_cast<int32_t>(lines.size())) return;
    if (!lines[static_cast<size_t>(menu_->cursor)].second.enabled) return;
    const Item item = lines[static_cast<size_t>(menu_->cursor)].first;
    // Acting on another line ends typing: no key may feed a field left behind.
    if (menu_->typing && item != Item::Address) stop_typing();
    if (const MenuOption* option = menu_option(item)) {
        change_option(*option, dir == 0 ? 1 : dir, false);  // a press steps as Right
        return;
    }
    // Every other line is one page group's; a group answers false for a line
    // it does not act on.
    if (page_command(item, dir) || settings_command(item, dir) || online_command(item, dir) ||
        trial_command(item, dir)) {
        return;
    }
    // Which of the page's lines of this item the cursor is on: the mod or the source it names.
    int nth = 0;
    for (int32_t i = 0; i < menu_->cursor; ++i) nth += lines[static_cast<size_t>(i)].first == item;
    mods_command(item, dir, nth);
}

void App::handle_mouse(const SDL_Event& event) {
    const bool motion = event.type == SDL_EVENT_MOUSE_MOTION && (event.motion.xrel != 0.0f || event.motion.yrel != 0.0f);
    const bool click = event.type == SDL_EVENT_MOUSE_BUTTON_DOWN && event.button.button == SDL_BUTTON_LEFT;
    if (!motion && !click) return;
    float x = motion ? event.motion.x : event.button.x;
    float y = motion ? event.motion.y : event.button.y;
    if (front_->renderer) SDL_RenderCoordinatesFromWindow(front_->renderer, x, y, &x, &y);
    if (menu_->page != MenuPage::None) {
        const int i = hit_index(menu_->menu_hits, x, y);
        if (i < 0) return;
        const MenuLines lines = menu_items();
        if (i >= static_cast<int>(lines.size())) return;
        const MenuLine& line = lines[static_cast<size_t>(i)].second;
        if (!line.enabled || line.info) return;
        if (menu_->cursor != i && menu_->typing) stop_typing();  // a press elsewhere ends typing
        menu_->cursor = i;
        if (click) menu_activate(0);
        return;
    }
    if (!launch_screen()) return;
    if (menu_->launch_idle) {
        if (click) {
            menu_->launch_idle = false;
            menu_->idle_stamp = SDL_GetTicksNS();
        }
        return;
    }
    menu_->idle_stamp = SDL_GetTicksNS();
    const int i = hit_index(menu_->launch_hits, x, y);
    if (i < 0) return;
    menu_->launch_cursor = i;
    if (click) launch_press(i);
}

}  // namespace korvane
