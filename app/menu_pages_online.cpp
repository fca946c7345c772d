// The ONLINE PLAY and RETROACHIEVEMENTS pages.
#include "app/menu_pages.h"

namespace korvane::menu_pages {

// The online branch returns early, so the port, address and input delay lines appear only while no
// session is up.
void online_play(const MenuFacts& f, const Settings& s, Builder& b) {
    if (f.online) {
        b.info(f.net_status);
        if (f.hosting_connecting) {
            if (!f.local_addresses.empty()) b.info("Your address here: " + f.local_addresses);
            b.info("Over the internet, forward UDP port " + std::to_string(f.hosting_port) + " to this computer.");
        }
        b.line(MenuItem::Leave, "Leave");
        b.back();
        return;
    }
    b.info("Race a friend over the internet or a home network.");
    b.info("One hosts; the other joins with the host's address.");
    b.line(MenuItem::Host, "Host a Game", "Port " + std::to_string(s.online_port));
    // While the field is being typed into, the raw text shows with a trailing underscore as its
    // cursor, so an empty field reads "_" and not "(type it)".
    if (f.typing == TypingField::Address)
        b.line(MenuItem::Address, "Address (Enter: done)", s.online_address + "_");
    else
        b.line(MenuItem::Address, "Address to Join", s.online_address.empty() ? "(type it)" : s.online_address);
    // With no address the line stays on the page but disabled, so the lines below it don't move.
    b.line(MenuItem::Join, "Join", {}, false, !s.online_address.empty());
    b.option_lines({MenuItem::InputDelay});
    b.back();
}

namespace {

// The underscore goes on a returned copy; the typed text itself never holds it.
std::string typed(const std::string& text, bool typing) { return typing ? text + "_" : text; }

}  // namespace

void retro_achievements(const MenuFacts& f, const Settings& s, Builder& b) {
    b.info(std::string("Powered by RetroAchievements (") + kRetroAchievementsSite + ")");
    b.info("Its achievements for the SNES version, in casual mode.");
    b.option_lines({MenuItem::RaEnabled});
    // A switch that differs from what was started is tested first, since it counts only from the
    // next start: the page then gives that notice in place of any account lines. With both off,
    // neither branch runs and only the switch and Back remain.
    if (s.retroachievements != f.ra_started) {
        b.info(s.retroachievements ? "On from the next time the game starts." : "Off from the next start.");
    } else if (f.ra_started) {
        // Statuses 1 and 2 show the sign-in form; any other value takes the signed-in branch,
        // where 4, 5 and 6 have their own text and the rest fall to the default hint.
        if (f.ra_status != 1 && f.ra_status != 2) {
            b.info("Signed in as " + f.ra_user);
            switch (f.ra_status) {
            case 5: b.info(f.ra_game + ": " + f.ra_summary); break;
            case 4: b.info("Looking up the game..."); break;
            case 6: b.info("RetroAchievements doesn't know this copy of the game."); break;
            default:
                b.info(f.ra_game_loaded ? "Play the SNES version to start." : "Add the SNES version to play for them.");
                break;
            }
            b.line(MenuItem::SignOut, "Sign Out");
        } else {
            const bool user_typing = f.typing == TypingField::User;
            if (user_typing)
                b.line(MenuItem::RaUser, "User Name (Enter: done)", typed(f.typed_user, true));
            else
                b.line(MenuItem::RaUser, "User Name", f.typed_user.empty() ? "(type it)" : f.typed_user);
            const bool pass_typing = f.typing == TypingField::Password;
            // The stars are made from a count of cells alone, so this page never handles the
            // password's text.
            std::string stars(f.typed_password_cells, '*');
            if (pass_typing)
                stars += "_";
            else if (stars.empty())
                stars = "(type it)";
            b.line(MenuItem::RaPassword, pass_typing ? "Password (Enter: done)" : "Password", std::move(stars));
            // During status 2 the line is disabled, so it can't be chosen a second time; otherwise
            // it needs both a name and a password.
            if (f.ra_status == 2)
                b.line(MenuItem::SignIn, "Signing In...", {}, false, false);
            else
                b.line(MenuItem::SignIn, "Sign In", {}, false, !f.typed_user.empty() && f.typed_password_cells > 0);
            b.info("The password is sent once; only RetroAchievements' token is kept.");
        }
    }
    b.back();
}

}  // namespace korvane::menu_pages
