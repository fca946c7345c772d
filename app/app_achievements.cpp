// The App's side of the achievement channels: start-up, the memory reader
// over the SNES work RAM, the per-frame work, the casual reasons, the notice
// toasts and the menu's sign-in and sign-out.
#include <string.h>

#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"

namespace korvane {

// Serves the edition RetroAchievements follows whenever it is loaded, also
// while the other one runs. The edition is looked up on every read: a new
// cartridge replaces it.
Achievements::Reader App::achievements_reader() {
    return [this](unsigned address, unsigned char* out, unsigned length) -> unsigned {
        for (const EditionSlot& slot : content_->slots)
            if (slot.adapter && slot.adapter->ra_game())
                return read_work_ram(slot.adapter->work_ram(), address, out, length);
        return 0;
    };
}

void App::start_achievements() {
    ach_->achievements.keep_sign_in(keeps_files());
    ach_->achievements.start(kAppVersion, settings.retroachievements, path_to_utf8(content_->data_dir),
                             achievements_reader());
}

namespace {

constexpr int kNoticeSignInFailed = 2;

}  // namespace

void App::show_ra_notices() {
    for (const Achievements::Notice& notice : ach_->achievements.take_ra_notices()) {
        show_toast(notice_toast(notice));
        if (notice.kind == kNoticeSignInFailed) ra_sign_in_failed();
    }
}

// The password was wiped when it was sent, so Sign In is greyed out now: the
// cursor goes back to the password, where Enter starts typing it again.
void App::ra_sign_in_failed() {
    if (menu_->page != Page::RetroAchievements) return;
    const MenuLines lines = menu_items();
    if (menu_->cursor != item_index(lines, Item::SignIn)) return;
    const int32_t password = item_index(lines, Item::RaPassword);
    if (password >= 0) menu_->cursor = password;
}

void App::achievements_pass() {
    ach_->achievements.idle();
    show_ra_notices();
}

// RetroAchievements holds its session unless its game runs unmodded. Speeds
// other than 100 % only count against runs the watchers follow.
void App::achievements_after_frame() {
    const GameEdition* game = content_->active;
    ach_->achievements.ra_hold(!(game && game->ra_game() && content_->slot(content_->edition).fingerprint == 0));
    ach_->achievements.frame();
    show_ra_notices();
    if (game && game->watched() && settings.speed_percent != 100.0) ach_->achievements.casual("game_speed");
}

void App::achievements_state_loaded() {
    ach_->achievements.casual("save_state");
    ach_->achievements.save_loaded();
}

void App::achievements_online_started() { ach_->achievements.casual("netplay"); }

void App::ra_sign_in() {
    ach_->achievements.ra_login(menu_->ra_user_text, menu_->ra_password_text);
    // The whole buffer, not just the text: an earlier, longer password may
    // still sit behind the terminator.
    explicit_bzero(menu_->ra_password_text.data(), menu_->ra_password_text.capacity());
    menu_->ra_password_text.clear();
}

void App::ra_sign_out() {
    ach_->achievements.ra_logout();
    show_toast("Signed out of RetroAchievements");
}

std::string achievement_key(const std::string& name) {
    std::string key;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') key += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
        else if (c == ' ' || c == '-') key += '_';
    }
    return key;
}

// The same events and entry as the frame's output has them, in its order.
void App::achievements_race_finished(const RaceFinishRecord& finish) {
    GameOutput out;
    finish_output(finish, out);
    for (const std::string& event : out.events) ach_->achievements.event(event);
    ach_->achievements.lboard(out.lboard, static_cast<int>(out.score));
}

}  // namespace korvane
