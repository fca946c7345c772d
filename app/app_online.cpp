// The App's side of online play: hosting and joining, the game identity both
// players must share, polling the session each pass, the status line, and
// what happens when play starts and ends.
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/parts.h"

namespace korvane {

// Opens the link and leaves a session in the connecting state; from there net_update polls it
// through to its end and step_online runs its frames. A refusal or a link that won't open returns
// with no session made, which callers can tell from online().
void App::net_start(bool host, int port) {
    if (trial_active()) drop_trial();
    if (online_->net_session || !content_->machine) return;
    if (!host && settings.online_address.empty()) {
        show_toast("Type the host's address first");
        return;
    }
    // The last session's goodbye goes whole before a new link may need its port.
    if (online_->net_parting) online_->net_parting->send_remaining_byes();
    // The session goes before its link, because it was built on that link and may still use it
    // while it is destroyed.
    online_->net_parting.reset();
    online_->net_parting_link.reset();
    if (front_->window) SDL_StopTextInput(front_->window);
    menu_->typing = false;

    // Held locally until it has opened, so a failure leaves no half-made link in the shared online
    // state.
    auto link = std::make_unique<net::UdpLink>();
    const bool local = std::getenv("KORVANE_NET_LOCAL") != nullptr;
    std::string error;
    // A host's port argument wins when it is above 0; net_start(true, 0) falls back to the port in
    // the settings. A guest's argument is ignored, as joining always takes the settings' port.
    const bool ok = host ? link->host(static_cast<uint16_t>(port > 0 ? port : settings.online_port), error, local)
                         : link->join(settings.online_address, static_cast<uint16_t>(settings.online_port),
                                      error, local);
    if (!ok) {
        show_toast((host ? "Can't host: " : "Can't join: ") + error);
        SDL_Log("Online: %s", error.c_str());
        return;
    }

    online_->net_saved.clear();
    online_->net_has_saved = false;
    // Only the guest's game is saved, since the host's is the one sent over. If saving fails the
    // flag stays false and net_restore loads nothing.
    if (!host) online_->net_has_saved = content_->machine->save_state(online_->net_saved);
    online_->net_host = host;
    // The link must be in place first: the session is constructed from it on the next line.
    online_->net_link = std::move(link);
    online_->net_session = std::make_unique<net::Session>(*content_->machine, *online_->net_link, host, net_game_id(),
                                                          settings.online_delay);

    // The last state net_update has dealt with. It compares this with the current state, so that
    // work done on entering a state happens once.
    online_->net_seen = net::SessionState::connecting;
    online_->net_started = SDL_GetTicksNS();
    online_->net_running_since = 0;
    // Fixed for the length of the session; net_update goes back to the player's own speed when
    // play ends.
    sched_->speed = 100 * kSpeedUnit;
    ach_->achievements.casual("netplay");

    if (host) {
        // An earlier thread has to be joined or detached before the member is assigned again, as
        // assigning over a joinable std::thread ends the program.
        net_drop_lookup();
        // The thread shares ownership of the result and takes its other inputs by value, so it can
        // be detached and still finish after the App has dropped its own pointer.
        auto lookup = std::make_shared<AddressLookup>();
        online_->net_lookup = lookup;
        online_->net_lookup_thread =
            std::thread([lookup, with = online_->net_lookup_with, name = online_->net_name_with] {
                lookup->addresses = net::local_addresses(with, name);
                lookup->done.store(true, std::memory_order_release);
            });
    }
    if (host) SDL_Log("Online: hosting on port %u", static_cast<unsigned>(online_->net_link->socket.port()));
    else SDL_Log("Online: joining %s", settings.online_address.c_str());
    save();
    net_cursor_home();
}

// The guest goes back to the game it had before joining.
void App::net_restore() {
    // The host never has a saved state, so for it this only clears. Loading replaces the whole
    // machine state, which is why the watchers are primed again and the rewind history, which
    // belongs to the online game, is thrown away.
    if (!online_->net_host && online_->net_has_saved && content_->machine) {
        content_->machine->load_state(online_->net_saved.data(), online_->net_saved.size());
        reprime_watchers();
        sched_->rewind.clear();
        if (front_->presenter) front_->presenter->submit(content_->machine->frame());
    }
    online_->net_saved.clear();
    online_->net_has_saved = false;
}

// Polls the session once and acts on the state it is then in. The time must come from the same
// nanosecond clock as SDL_GetTicksNS, since it is measured against stamps taken from it.
void App::net_update(uint64_t now) {
    if (!online_->net_session) return;
    net::Session& s = *online_->net_session;
    s.poll(now);
    // The thread's last act is to set done, so this join hardly waits. The addresses stay
    // available afterwards, as they live in net_lookup and not in the thread.
    if (online_->net_lookup_thread.joinable() && net_addresses()) online_->net_lookup_thread.join();
    const double since_start = static_cast<double>(now - online_->net_started) / 1e9;
    switch (s.state()) {
    case net::SessionState::transferring:
        if (online_->net_seen == net::SessionState::connecting)
            SDL_Log("Online: connected after %.1f s, sending the game", since_start);
        online_->net_seen = s.state();
        break;
    case net::SessionState::running:
        // Runs on the first pass in this state only. Later passes must not repeat it, or they
        // would close any menu the player opens during play.
        if (online_->net_seen != net::SessionState::running) {
            reprime_watchers();
            sched_->rewind.clear();
            if (front_->presenter) front_->presenter->submit(content_->machine->frame());
            show_toast(online_->net_host ? "Player 2 joined: you are player 1" : "Joined: you are player 2");
            SDL_Log("Online: running after %.1f s, input delay %d", since_start, s.delay());
            // The stall clock starts here too; otherwise net_watch_stall would measure from a
            // frame of an earlier session.
            online_->net_running_since = online_->net_last_frame = now;
            online_->net_page_for_args = false;
            close_menu();
            online_->net_seen = s.state();
        }
        break;
    case net::SessionState::ended:
    // The order matters: the log and the toast read the session through s, which net_let_go moves
    // away or destroys, and the log needs net_running_since before it is zeroed.
    case net::SessionState::out_of_sync: {
        net_log_end(now);
        online_->net_running_since = 0;
        show_toast("Online play ended: " + s.message());
        net_restore();
        net_let_go();
        net_drop_lookup();
        set_speed_from_settings();
        // The page the command line opened has had its say: back to the game.
        if (online_->net_page_for_args && menu_->page == MenuPage::OnlinePlay &&
            menu_->launch_page == MenuPage::OnlinePlay)
            close_menu();
        online_->net_page_for_args = false;
        net_cursor_home();
        break;
    }
    default: online_->net_seen = s.state(); break;
    }
    // The session may be gone by now, so the stall check tests the pointer afresh.
    net_watch_stall(now);
}

void App::net_start_from_args() {
    if (!args.join && !args.host) return;
    // Joining wins if both arguments were given.
    const bool host = !args.join;
    const char* refused = !content_->machine                 ? "no game is loaded"
                          : args.join && args.join->empty() ? "--join needs the host's address"
                                                            : nullptr;
    if (refused) {
        const char* verb = host ? "host" : "join";
        show_toast(std::string("Can't ") + verb + ": " + refused);
        SDL_Log("Online: can't %s: %s", verb, refused);
        return;
    }
    if (args.join) settings.online_address = *args.join;
    net_start(host, host ? *args.host : 0);
    // net_start reports its own failures by toast and returns nothing, so this is how success is
    // told.
    if (!online()) return;
    // The page a session started from the menus shows: who is called, or
    // where to join. Back leaves it for the game, as from the launch board.
    open_menu(Page::OnlinePlay, false);
    menu_->launch_page = MenuPage::OnlinePlay;
    // Lets net_update close this page if the session ends before play begins; once play runs the
    // mark is cleared, and a page the player opens later is left alone.
    online_->net_page_for_args = true;
    net_cursor_home();
}

// Needs a live session, which it does not check, so callers run it before net_let_go.
void App::net_log_end(uint64_t now) const {
    const net::Session& s = *online_->net_session;
    const net::SessionCounters& c = s.counters();
    // SDL's clock starts again after an SDL_Quit, which another App in the process may call.
    const double played = online_->net_running_since && now > online_->net_running_since
                              ? static_cast<double>(now - online_->net_running_since) / 1e9
                              : 0.0;
    SDL_Log("Online: ended: %s (%llu frames in %.1f s, %llu rollbacks of %llu frames, %llu waits, "
            "%llu checks, ping %d ms)",
            s.message().c_str(), static_cast<unsigned long long>(s.current()), played,
            static_cast<unsigned long long>(c.rollbacks), static_cast<unsigned long long>(c.frames_rerun),
            static_cast<unsigned long long>(c.waits), static_cast<unsigned long long>(c.hash_matches),
            static_cast<int>(s.rtt_ms()));
}

std::string App::net_status() const {
    if (!online_->net_session) return {};
    const net::Session& s = *online_->net_session;
    switch (s.state()) {
    case net::SessionState::connecting:
        if (online_->net_host)
            return "Waiting for a player on port " + std::to_string(online_->net_link->socket.port()) + "...";
        return "Calling " + settings.online_address + "...";
    case net::SessionState::transferring:
        return online_->net_host ? "Sending the game to player 2..." : "Getting the host's game...";
    case net::SessionState::running:
        return "Online as player " + std::string(online_->net_host ? "1" : "2") + ", ping " +
               std::to_string(s.rtt_ms()) + " ms, delay " + std::to_string(s.delay());
    default: return s.message();
    }
}

// Player 1's controls drive this side's seat (0 on the host, 1 on the guest),
// whose own menu task and cursor the assist follows; an open menu sends
// neutral input.
net::SeatInput App::local_seat_input(MachineInputs& in) {
    net::SeatInput seat;
    // A default seat is the neutral input; the frame's controls are left untouched.
    if (menu_->page != MenuPage::None) return seat;
    const int local = online_->net_host ? 0 : 1;
    // On the guest this copies player 1's controls into seat 1, so that menu_vertical works on the
    // seat the guest really plays. On the host it copies seat 0 onto itself.
    in.players[local] = in.players[0];
    menu_vertical(in, local, true);
    const PlayerInput& p = in.players[local];
    seat.wheel = p.steer;
    seat.pedal = p.gas;
    seat.nitro = p.nitro != 0;
    seat.steer = p.x;
    seat.vertical = p.y;
    // Taken from the first coin input on either side, as that input is not moved to the local
    // seat.
    seat.coin = in.coin[0] != 0;
    return seat;
}

// Returns how many of the requested frames really ran. If 3 are asked for and the session holds
// one back, the result is 2.
int App::step_online(int frames) {
    front_->input.begin_frames(frames);
    int moved = 0;
    for (int i = 0; i < frames && online_->net_session; ++i) {
        MachineInputs in = frame_inputs();
        const net::SeatInput seat = local_seat_input(in);
        content_->machine->record_tiles(tiles_wanted());
        const uint64_t now = SDL_GetTicksNS();
        // A refused step leaves net_last_frame alone, and that growing gap is what net_watch_stall
        // measures. The watchers and the picture move only with a frame that ran.
        if (online_->net_session->step(seat, now)) {
            ++moved;
            online_->net_last_frame = now;
            achievements_after_frame();
            watch_game();
            if (front_->presenter) front_->presenter->submit(content_->machine->frame());
        }
    }
    return moved;
}

// Without the other side's inputs the game cannot move on: after a second of
// that a line says so, until frames move again or play ends.
void App::net_watch_stall(uint64_t now) {
    const bool running = online_->net_session && online_->net_session->state() == net::SessionState::running;
    // The first comparison guards the unsigned subtraction: with a clock reading behind the last
    // frame's stamp it would wrap to a huge gap and look like a stall.
    const bool stalled = running && now > online_->net_last_frame && now - online_->net_last_frame > kStallNs;
    if (stalled) show_toast(kWaitingText);  // stamped every pass: it stays at full strength
    else if (online_->net_stalled && menu_->toast == kWaitingText) menu_->toast.clear();
    // Remembers that the waiting line was up, so the next pass without a stall removes it, and
    // then only if no other toast has taken its place.
    online_->net_stalled = stalled;
}

// Written before done is set and never after, so reading needs no lock.
const std::vector<std::string>* App::net_addresses() const {
    if (!online_->net_lookup || !online_->net_lookup->done.load(std::memory_order_acquire)) return nullptr;
    return &online_->net_lookup->addresses;
}

// Puts the cursor on the first line that can be chosen. With an info line, a disabled line and
// then an enabled one, it lands on index 2; if none qualifies it stays at 0.
void App::net_cursor_home() {
    if (menu_->page != MenuPage::OnlinePlay) return;
    const MenuLines lines = menu_items();
    menu_->cursor = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].second.enabled && !lines[i].second.info) {
            menu_->cursor = static_cast<int32_t>(i);
            break;
        }
}

// Does not wait for a slow lookup: a finished thread is joined, an unfinished one is detached and
// keeps its result alive through its own shared pointer.
void App::net_drop_lookup() {
    if (online_->net_lookup_thread.joinable()) {
        if (online_->net_lookup && online_->net_lookup->done.load(std::memory_order_acquire))
            online_->net_lookup_thread.join();
        else online_->net_lookup_thread.detach();
    }
    online_->net_lookup.reset();
}

void App::net_shutdown() {
    net_drop_lookup();
    if (!online_->net_session) return;
    // Leaving comes first, because net_let_go then asks the session whether it is still parting.
    online_->net_session->leave();
    net_log_end(SDL_GetTicksNS());  // the closing run's figures too
    net_restore();
    net_let_go();
}

void App::net_let_go() {
    // A session that still has goodbyes to send takes its link along, as it needs that link to
    // send them. The resets below then find empty pointers; otherwise they destroy the session
    // first and its link second.
    if (online_->net_session && online_->net_session->parting()) {
        online_->net_parting = std::move(online_->net_session);
        online_->net_parting_link = std::move(online_->net_link);
    }
    online_->net_session.reset();
    online_->net_link.reset();
}

// Keeps a departed session going until it has finished parting, then frees it ahead of its link.
void App::net_poll_parting(uint64_t now) {
    if (!online_->net_parting) return;
    online_->net_parting->poll(now);
    if (online_->net_parting->parting()) return;
    online_->net_parting.reset();
    online_->net_parting_link.reset();
}

// Blocks until the parting session is done. Elapsed time and the number of waits, counted as 1 ms
// each, are both held to the bound: were it 500,000,000 ns, the 501st wait would trigger the
// remaining byes even with a clock that stood still.
void App::net_finish_parting() {
    // The byes are kByeGapNs apart; the bound holds whatever the clock does.
    const uint64_t bound = net::Session::kByes * net::Session::kByeGapNs + 100'000'000;
    const uint64_t start = SDL_GetTicksNS();
    for (uint64_t waits = 0; online_->net_parting; ++waits) {
        const uint64_t now = SDL_GetTicksNS();
        if (now - start > bound || waits * 1'000'000 > bound) online_->net_parting->send_remaining_byes();
        net_poll_parting(now);
        if (online_->net_parting) SDL_Delay(1);
    }
}

// True from net_start until net_let_go, so also while connecting; a session that is only parting
// does not count.
bool App::online() const { return online_->net_session != nullptr; }

}  // namespace korvane
