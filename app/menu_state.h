// The menus' state: the open page and its cursor, the launch screen, the
// field being typed into, the toast, the hit areas of the last picture and
// the UI script's commands.
#pragma once

#include <SDL3/SDL_rect.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/menu_model.h"
#include "app/ui_script.h"

namespace korvane {

struct MenuState {
    static constexpr size_t kFieldLimit = 100;  // the bytes a typed field holds

    MenuPage page = MenuPage::None;
    bool board_flag = false;
    int32_t cursor = 0;
    MenuPage launch_page = MenuPage::None;  // the page the launch screen opened
    bool controller_test = false;
    int32_t capture_target = -1;
    bool typing = false;
    bool launch_idle = false;
    uint64_t idle_stamp = 0;
    int32_t launch_cursor = 0;
    MenuPage how_to_return = MenuPage::Options;  // the page that opened HOW TO PLAY, None the launch screen
    int32_t slot = 1;                   // of Save State and Load State, 1 to 4
    std::string* typed_text = nullptr;  // the field being typed into while `typing`
    bool typing_blank = false;          // the blank goes through (the password)
    std::string ra_user_text;           // typed for sign-in, never saved
    std::string ra_password_text;       // never saved, logged or copied; zeroed after sign-in
    std::string toast;
    uint64_t toast_ns = 0;
    std::vector<std::string> toasts_waiting;  // shown one after the other once the toast has gone
    uint64_t view_switched_ns = 0;
    uint64_t typing_since = 0;  // when the field began taking text
    uint32_t untyped_key = 0;   // scancode | mod << 16 of a key awaiting its text; 0 none
    char typed_ahead = 0;       // typed for such a key: its text, should it still come, is not typed again

    std::vector<SDL_FRect> menu_hits;    // the menu page's or board's line areas
    std::vector<SDL_FRect> launch_hits;  // the launch screen's entry areas

    // The open page's lines as last seen, for a cursor left on a line that
    // can no longer be chosen.
    MenuPage seen_page = MenuPage::None;
    std::vector<MenuItem> seen_items;

    // ---- UI script ----
    uint64_t script_pass = 0;
    bool script_read = false;
    std::vector<ScriptItem> script;
    std::string shot_path;
    // Texts of pushed text-input events: the events point into them, so each
    // lives until the event step that takes it has drained the queue.
    std::vector<std::unique_ptr<char[]>> script_texts;
    std::vector<std::unique_ptr<char[]>> texts_in_flight;
};

}  // namespace korvane
