// The user acting on the menus and the launch screen: hot keys, line presses
// and changes, the page tree, the pointer and the text fields. Every refusal
// is one toast and leaves the state as it was.
#include <string.h>

#include <algorithm>

#include "app/app.h"
#include "app/parts.h"
#include "app/menu_options.h"
#include "config/paths.h"

namespace korvane {
namespace {

constexpr size_t kFieldLimit = 100;

int32_t item_int(MenuItem item) { return static_cast<int32_t>(item); }

bool hit_rect(const SDL_FRect& r, float x, float y) {
    // Half-open and never a zero area: rows off screen come as all-zero rectangles.
    return r.w > 0.0f && r.h > 0.0f && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

}  // namespace

std::string folder_url(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec) absolute = folder;
    const std::string bytes = path_to_utf8(absolute.lexically_normal());
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 15]);
        }
    }
    return url;
}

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

void App::start_typing(std::string* target, bool blank) {
    menu_->typed_text = target;
    menu_->typing_blank = blank;
    menu_->typing = true;
    menu_->typing_since = SDL_GetTicksNS();
    menu_->untyped_key = 0;
    menu_->typed_ahead = 0;
    if (front_->window) SDL_StartTextInput(front_->window);
}

void App::stop_typing() {
    if (!menu_->typing) return;
    menu_->typing = false;
    if (front_->window) SDL_StopTextInput(front_->window);
    // The typed address is a setting: leaving the field keeps it.
    if (menu_->typed_text == nullptr || menu_->typed_text == &settings.online_address) save();
}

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
    case Page::Display: show_page(Page::Options, 0); return;
    case Page::Sound: show_page(Page::Options, 1); return;
    case Page::Controls: show_page(Page::Options, 2); return;
    case Page::Players: show_page(Page::Options, 3); return;
    case Page::Gameplay: show_page(Page::Options, 4); return;
    case Page::OnlinePlay: show_page(Page::Options, 5); return;
    case Page::Mods: show_page(Page::Options, 6); return;
    case Page::RetroAchievements: show_page(Page::Options, 7); return;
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

void App::menu_activate(int dir) {
    const MenuLines lines = menu_items();
    if (menu_->cursor < 0 || menu_->cursor >= static_cast<int32_t>(lines.size())) return;
    if (!lines[static_cast<size_t>(menu_->cursor)].second.enabled) return;
    const Item item = lines[static_cast<size_t>(menu_->cursor)].first;
    // Acting on another line ends typing: no key may feed a field left behind.
    if (menu_->typing && item != Item::Address) stop_typing();
    const int d = dir == 0 ? 1 : dir;  // a press acts as Right
    if (const MenuOption* option = menu_option(item)) {
        change_option(*option, d, false);
        return;
    }
    bool changed = true;
    switch (item) {
    case Item::Output: choose_output(d); break;
    case Item::HdPack: choose_hd_pack(d); break;
    case Item::Shader:
    case Item::ShaderPreset: choose_shader(item, d); return;
    case Item::DumpTiles: toggle_tile_dump(); return;
    case Item::ArcadeRevision: choose_revision(d); return;
    case Item::Mod: {
        int k = 0;
        for (int32_t i = 0; i < menu_->cursor; ++i) k += lines[static_cast<size_t>(i)].first == Item::Mod;
        toggle_mod(k);
        return;
    }
    case Item::Version: {
        const Edition before = content_->edition;
        toggle_edition();
        if (content_->edition != before) close_menu();
        return;
    }
    case Item::Player1:
    case Item::Player2:
    case Item::Player3: {
        const int seat = item_int(item) - item_int(Item::Player1);
        if (dir == 0)
            front_->input.assign_seat = seat;
        else
            front_->input.swap_seats(seat, dir);
        return;
    }
    case Item::SaveState:
    case Item::LoadState:
        if (dir == 0)
            slot_command(item == Item::SaveState);
        else
            menu_->slot = wrap(menu_->slot - 1 + dir, 4) + 1;
        return;
    case Item::Track:
    case Item::Direction:
        track_command(item, dir);
        return;
    default:
        changed = false;
        break;
    }
    if (changed) {
        save();
        return;
    }
    if (dir != 0) return;  // the rest are presses only

    if (item_int(item) >= item_int(Item::BindLeft) && item_int(item) <= item_int(Item::BindView)) {
        menu_->capture_target = item_int(item) - item_int(Item::BindLeft);
        front_->input.capture_mode = menu_->page == Page::ControllerButtons ? CaptureMode::Pad : CaptureMode::Key;
        front_->input.capture.reset();
        return;
    }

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
    case Item::KeyboardKeys: show_page(Page::KeyboardKeys, 0); break;
    case Item::ControllerButtons: show_page(Page::ControllerButtons, 0); break;
    case Item::RetroAchievements: show_page_first(Page::RetroAchievements); break;
    case Item::OnlinePlay: show_page_first(Page::OnlinePlay); break;
    case Item::Mods:
        rescan_mods();
        show_page_first(Page::Mods);
        break;
    case Item::HowToPlay:
        menu_->how_to_return = menu_->page;
        show_page(Page::HowToPlay, 0);
        menu_->cursor = static_cast<int32_t>(menu_items().size()) - 1;
        break;
    case Item::BestTimes:
        show_page(Page::BestTimes, 0);
        menu_->cursor = static_cast<int32_t>(menu_items().size()) - 1;
        break;
    case Item::ControllerTest:
        close_menu();
        menu_->controller_test = true;
        break;
    case Item::ExitGame: sched_->running = false; break;
    case Item::RaUser:
        stop_typing();
        start_typing(&menu_->ra_user_text, false);
        break;
    case Item::RaPassword:
        stop_typing();
        menu_->ra_password_text.reserve(kFieldLimit + 1);  // no reallocation leaves copies behind
        start_typing(&menu_->ra_password_text, true);
        break;
    case Item::Address:
        if (menu_->typing && menu_->typed_text == &settings.online_address)
            stop_typing();
        else {
            stop_typing();
            start_typing(&settings.online_address, false);
        }
        break;
    case Item::Start: start_trial(); break;
    case Item::RaceAgain: restart_trial(); break;
    case Item::OtherTrack: end_trial(Page::TrialChoice); break;
    case Item::EndTrial: end_trial(MenuPage::None); break;
    case Item::SignIn:
        stop_typing();
        ra_sign_in();
        break;
    case Item::ResetBindings: {
        const bool pads = menu_->page == Page::ControllerButtons;
        if (pads)
            settings.pad = default_pad_buttons();
        else
            settings.keys = default_keys();
        front_->input.configure(settings);
        show_toast(pads ? "Controller buttons reset" : "Keyboard keys reset");
        save();
        break;
    }
    case Item::Back: menu_back(); break;
    case Item::SignOut: ra_sign_out(); break;
    case Item::OpenModsFolder: {
        std::error_code ec;
        if (keeps_files()) std::filesystem::create_directories(mods_dir(), ec);
        if (!SDL_OpenURL(folder_url(mods_dir()).c_str()))
            show_toast("Mods folder: " + path_to_utf8(mods_dir()));
        break;
    }
    case Item::AddMods:
        if (!content_->mod_job.busy())
            content_->mod_job_search = content_->mod_job.start_search(process_mod_place_env(), 6000);
        show_page_first(Page::AddMods);
        break;
    case Item::LookAgain:
        if (!content_->mod_job.busy()) {
            content_->mod_job_search = content_->mod_job.start_search(process_mod_place_env(), 6000);
            content_->mod_job_toast = true;
        }
        break;
    case Item::ModSource: {
        int k = 0;
        for (int32_t i = 0; i < menu_->cursor; ++i) k += lines[static_cast<size_t>(i)].first == Item::ModSource;
        if (k >= static_cast<int>(content_->mod_sources.size()) || content_->mod_job.busy()) break;
        if (!keeps_files()) {
            show_toast("Not installed: " + kept_from_files());
            break;
        }
        if (content_->mod_job.start_install(content_->mod_sources[static_cast<size_t>(k)], mods_dir())) {
            content_->mod_job_search = false;
            content_->mod_installing = content_->mod_sources[static_cast<size_t>(k)];
        }
        break;
    }
    case Item::Host: net_start(true, 0); break;
    case Item::Join: net_start(false, 0); break;
    case Item::Leave:
        if (online_->net_session) online_->net_session->leave();
        break;
    default: break;
    }
}

void App::follow_page_lines() {
    if (menu_->page == MenuPage::None) {
        menu_->seen_items.clear();
        return;
    }
    const MenuLines lines = menu_items();
    std::vector<Item> items;
    items.reserve(lines.size());
    for (const auto& line : lines) items.push_back(line.first);
    const bool changed = menu_->page == menu_->seen_page && items != menu_->seen_items;
    menu_->seen_page = menu_->page;
    menu_->seen_items = std::move(items);
    if (!changed) return;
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

void App::poll_mod_job() {
    std::optional<ModJobResult> done = content_->mod_job.poll();
    if (!done) return;
    if (done->search) {
        if (done->cancelled) return;
        content_->mod_sources = std::move(done->sources);
        if (content_->mod_job_toast) {
            const size_t n = content_->mod_sources.size();
            show_toast(n == 0 ? std::string("No mods found")
                              : "Found " + std::to_string(n) + (n == 1 ? " mod" : " mods"));
        }
        content_->mod_job_toast = false;
        return;
    }
    if (!done->installed) {
        show_toast("Can't add " + content_->mod_installing.name + ": " + done->reason);
        return;
    }
    SDL_Log("Mods: added %s as %s", path_to_utf8(content_->mod_installing.path).c_str(), done->folder_name.c_str());
    rescan_mods();
    show_toast("Added " + done->folder_name + ": switch it on here");
    show_page(Page::Mods, 0);
    const MenuLines lines = menu_items();
    int k = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].first != Item::Mod) continue;
        if (static_cast<size_t>(k) < content_->mods.size() &&
            content_->mods[static_cast<size_t>(k)].id == done->folder_name) {
            menu_->cursor = static_cast<int32_t>(i);
            break;
        }
        ++k;
    }
}

void App::choose_output(int dir) {
    std::vector<std::string> choices{std::string()};
    int count = 0;
    if (SDL_AudioDeviceID* ids = SDL_GetAudioPlaybackDevices(&count)) {
        for (int i = 0; i < count; ++i)
            if (const char* name = SDL_GetAudioDeviceName(ids[i])) choices.emplace_back(name);
        SDL_free(ids);
    }
    int position = 0;
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == settings.audio_device) position = static_cast<int>(i);
    settings.audio_device = choices[static_cast<size_t>(wrap(position + dir, static_cast<int>(choices.size())))];
    open_audio_output();
}

void App::slot_command(bool save_it) {
    if (save_it)
        save_slot(menu_->slot);
    else
        load_slot(menu_->slot);
}

void App::track_command(Item item, int dir) {
    if (item == Item::Track) {
        trial_->trial_choice = wrap(trial_->trial_choice + (dir == 0 ? 1 : dir), trial_layouts());
    } else if (trial_has_reverse()) {
        trial_->trial_reverse = !trial_->trial_reverse;
    }
}

void App::choose_hd_pack(int dir) {
    std::vector<std::string> choices{std::string()};
    for (std::string& name : hd_pack_names()) choices.push_back(std::move(name));
    int position = 0;
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == settings.hd_pack) position = static_cast<int>(i);
    settings.hd_pack = choices[static_cast<size_t>(wrap(position + dir, static_cast<int>(choices.size())))];
    if (choices.size() == 1) show_toast("No HD tile packs: put one in " + path_to_utf8(hd_packs_dir()));
    apply_hd_pack();
}

namespace {

// A preset's folder: its text before the last "/", empty at the top.
std::string_view preset_folder(std::string_view preset) {
    const size_t slash = preset.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : preset.substr(0, slash);
}

}  // namespace

void App::choose_shader(Item item, int dir) {
    std::string& chosen = settings.shader;
    if (front_->shader_presets.empty()) {
        std::string error;
        if (!ShaderChain::library_found(error))
            show_toast("Shaders need librashader: " + error);
        else
            show_toast("No shaders: put slang shaders in " + path_to_utf8(shaders_dir()));
        if (item == Item::Shader && !chosen.empty()) {
            chosen.clear();
            apply_shader();
            save();
        }
        return;
    }
    std::vector<std::string_view> choices;
    int position = 0;
    if (item == Item::Shader) {
        // Off, then one choice per folder: its first preset.
        choices.push_back({});
        for (const std::string& preset : front_->shader_presets)
            if (choices.size() == 1 || preset_folder(preset) != preset_folder(choices.back()))
                choices.push_back(preset);
        if (!chosen.empty())
            for (size_t i = 1; i < choices.size(); ++i)
                if (preset_folder(choices[i]) == preset_folder(chosen)) position = static_cast<int>(i);
    } else {
        for (const std::string& preset : front_->shader_presets)
            if (preset_folder(preset) == preset_folder(chosen)) choices.push_back(preset);
        if (choices.empty()) return;
        for (size_t i = 0; i < choices.size(); ++i)
            if (choices[i] == chosen) position = static_cast<int>(i);
    }
    chosen = std::string(choices[static_cast<size_t>(wrap(position + dir, static_cast<int>(choices.size())))]);
    apply_shader();
    save();
}

void App::toggle_tile_dump() {
    if (front_->tile_dumper) {
        // The running total: one dump call counts only its own frame.
        show_toast(std::to_string(front_->tile_dumper->written) + " tiles in " +
                   path_to_utf8(front_->tile_dumper->folder));
        front_->tile_dumper.reset();
        return;
    }
    if (!keeps_files()) {
        show_toast("Tiles not dumped: " + kept_from_files());
        return;
    }
    front_->tile_dumper = std::make_unique<TileDumper>(content_->data_dir / "hd-dump");
    show_toast("Writing each new tile to " + path_to_utf8(front_->tile_dumper->folder));
}

void App::wipe_password() {
    // The capacity, not the size: a shorter text leaves older bytes behind it.
    explicit_bzero(menu_->ra_password_text.data(), menu_->ra_password_text.capacity());
    menu_->ra_password_text.clear();
}

void App::launch_press(int index) {
    const std::vector<int> ids = launch_ids();
    if (index < 0 || index >= static_cast<int>(ids.size())) return;
    switch (ids[static_cast<size_t>(index)]) {
    case 0:
        sched_->auto_coin = 1980;
        SDL_Log("Play chosen on the launch screen");
        break;
    case 1: {
        const bool can_run = content_->active && content_->active->trial_available();
        if (can_run && !online()) {
            trial_->best_times.load(best_times_path(), sdl_read_log());
            menu_->board_flag = true;
            menu_->page = Page::TrialChoice;
            menu_->controller_test = false;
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
        menu_->how_to_return = MenuPage::None;
        menu_->cursor = static_cast<int32_t>(menu_items().size()) - 1;
        break;
    case 4:
        menu_->page = Page::Options;
        menu_->board_flag = true;
        menu_->cursor = 0;
        menu_->controller_test = false;
        break;
    case 5:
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

void App::type_text(const char* text) {
    std::string& target = menu_->typed_text ? *menu_->typed_text : settings.online_address;
    const unsigned char lowest = menu_->typing_blank ? ' ' : '!';
    for (const char* p = text; p && *p; ++p) {
        if (target.size() >= kFieldLimit) break;
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < lowest || c > '~') continue;
        target.push_back(static_cast<char>(c));
    }
}

void App::type_key(const SDL_KeyboardEvent& key) {
    const SDL_Keycode code = SDL_GetKeyFromScancode(key.scancode, key.mod, false);
    if (code < 0x20 || code > 0x7e) return;
    const char text[2] = {static_cast<char>(code), 0};
    type_text(text);
    menu_->typed_ahead = text[0];
}

void App::type_untyped_key() {
    if (menu_->untyped_key == 0) return;
    SDL_KeyboardEvent key{};
    key.scancode = static_cast<SDL_Scancode>(menu_->untyped_key & 0xffff);
    key.mod = static_cast<SDL_Keymod>(menu_->untyped_key >> 16);
    menu_->untyped_key = 0;
    if (menu_->typing) type_key(key);
}

void App::handle_address_typing(const SDL_Event& event) {
    if (event.type == SDL_EVENT_TEXT_INPUT) {
        menu_->untyped_key = 0;  // its own text came
        const char ahead[2] = {menu_->typed_ahead, 0};
        menu_->typed_ahead = 0;
        if (ahead[0] == 0 || !event.text.text || strcmp(event.text.text, ahead) != 0) type_text(event.text.text);
        return;
    }
    if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat) menu_->typed_ahead = 0;  // texts now are this key's
    type_untyped_key();  // no text followed it
    if (event.type != SDL_EVENT_KEY_DOWN) return;
    // A key pressed before the text input began: SDL may have made no text
    // of it. It is typed unless its text follows.
    if (!event.key.repeat && event.key.timestamp < menu_->typing_since)
        menu_->untyped_key = static_cast<uint32_t>(event.key.scancode) | (static_cast<uint32_t>(event.key.mod) << 16);
    std::string& target = menu_->typed_text ? *menu_->typed_text : settings.online_address;
    switch (event.key.key) {
    case SDLK_BACKSPACE:
        if (!target.empty()) target.pop_back();
        break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_ESCAPE:
        stop_typing();
        break;
    case SDLK_V:
        if (event.key.mod & SDL_KMOD_CTRL) {
            if (char* pasted = SDL_GetClipboardText()) {
                type_text(pasted);
                explicit_bzero(pasted, strlen(pasted));
                SDL_free(pasted);
            }
        }
        break;
    default: break;
    }
}

}  // namespace korvane
