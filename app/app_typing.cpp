// The text fields: typing starts and ends, typed text and keys, a key
// pressed before the text input began, the clipboard, and the password's wipe.
#include <string.h>

#include "app/app.h"
#include "app/parts.h"

namespace korvane {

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

void App::type_text(const char* text) {
    std::string& target = menu_->typed_text ? *menu_->typed_text : settings.online_address;
    const unsigned char lowest = menu_->typing_blank ? ' ' : '!';
    for (const char* p = text; p && *p; ++p) {
        if (target.size() >= MenuState::kFieldLimit) break;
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

void App::wipe_password() {
    // The capacity, not the size: a shorter text leaves older bytes behind it.
    explicit_bzero(menu_->ra_password_text.data(), menu_->ra_password_text.capacity());
    menu_->ra_password_text.clear();
}

}  // namespace korvane
