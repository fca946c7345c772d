// The lines of the ONLINE PLAY and RETROACHIEVEMENTS pages: hosting, the
// address, joining and leaving; the account's fields, signing in and out.
#include "app/app.h"
#include "app/parts.h"

namespace korvane {

bool App::online_command(Item item, int dir) {
    if (dir != 0) return false;  // presses only
    switch (item) {
    case Item::Host: net_start(true, 0); break;
    case Item::Address:
        if (menu_->typing && menu_->typed_text == &settings.online_address)
            stop_typing();
        else {
            stop_typing();
            start_typing(&settings.online_address, false);
        }
        break;
    case Item::Join: net_start(false, 0); break;
    case Item::Leave:
        if (online_->net_session) online_->net_session->leave();
        break;
    case Item::RaUser:
        stop_typing();
        start_typing(&menu_->ra_user_text, false);
        break;
    case Item::RaPassword:
        stop_typing();
        menu_->ra_password_text.reserve(MenuState::kFieldLimit + 1);  // no reallocation leaves copies behind
        start_typing(&menu_->ra_password_text, true);
        break;
    case Item::SignIn:
        stop_typing();
        ra_sign_in();
        break;
    case Item::SignOut: ra_sign_out(); break;
    default: return false;
    }
    return true;
}

}  // namespace korvane
