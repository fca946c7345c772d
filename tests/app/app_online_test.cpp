// Online play in the App: starting, its refusals and texts, and two Apps
// playing through a lossy, slow, reordering relay on the loopback address.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <optional>
#include <random>

#include "app/app.h"
#include "net/udp_link.h"
#include "net/wire.h"
#include "tests/app/app_probe.h"
#include "tests/app/app_fixture.h"
#include "tests/app/plain_edition.h"
#include "tests/app/log_lines.h"
#include "tests/net/chaos_relay.h"
#include "tests/net/free_port.h"
#include "tests/net/net_fixture.h"

namespace korvane {
namespace {

using net::test::ChaosLeg;
using net::test::ChaosRelay;
using net::test::FakeMachine;
using net::test::free_port;
using net::test::kMs;
using testing::LogLines;

struct SdlEvents {
    SdlEvents() {
        setenv("KORVANE_NET_LOCAL", "1", 1);
        ok = SDL_Init(SDL_INIT_EVENTS);
    }
    bool ok = false;
};

// An App playing a FakeMachine as its arcade edition, offline-ready.
void give_machine(App& app, uint64_t seed) {
    auto m = std::make_unique<FakeMachine>(seed);
    m->ballast.assign(4096, static_cast<uint8_t>(seed));
    AppProbe(app).put(Edition::Arcade, std::make_unique<testing::PlainEdition>(std::move(m)), true);
    AppProbe(app).settings().frame_limit = FrameLimit::Off;
    AppProbe(app).settings().vsync = false;
    AppProbe(app).settings().rewind = false;
}

FakeMachine& fake(App& app) { return static_cast<FakeMachine&>(*AppProbe(app).content().machine); }

TEST(AppOnline, GameIdFollowsEditionAndMods) {
    App app;
    give_machine(app, 1);
    const uint32_t arcade = app.net_game_id();
    AppProbe(app).content().slot(Edition::Arcade).fingerprint = 77;
    const uint32_t modded = app.net_game_id();
    EXPECT_NE(modded, arcade);
    static_cast<testing::PlainEdition*>(AppProbe(app).content().active)->online = "arcade:korvane3";
    EXPECT_NE(app.net_game_id(), modded);

    AppProbe(app).put(Edition::Snes, std::make_unique<testing::PlainEdition>(std::make_unique<FakeMachine>(2), true),
                      true);
    const uint32_t snes = app.net_game_id();
    EXPECT_NE(snes, arcade);
    AppProbe(app).content().slot(Edition::Snes).fingerprint = 5;
    EXPECT_NE(app.net_game_id(), snes);
    const std::string text = "snes:5";
    EXPECT_EQ(app.net_game_id(), fnv1a32(text.data(), text.size()));
}

TEST(AppOnline, HostWithoutAPortUsesTheSetting) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    App app;
    give_machine(app, 1);
    AppProbe(app).settings().online_port = free_port();
    AppProbe(app).settings().speed_percent = 50;
    AppProbe(app).set_speed_from_settings();
    const int64_t offline_speed = AppProbe(app).sched().speed;
    app.net_start(true, 0);
    ASSERT_TRUE(app.online());
    EXPECT_EQ(AppProbe(app).online().net_link->socket.port(), AppProbe(app).settings().online_port);
    EXPECT_EQ(AppProbe(app).sched().speed, 100 * kSpeedUnit);
    EXPECT_EQ(app.net_status(),
              "Waiting for a player on port " + std::to_string(AppProbe(app).settings().online_port) + "...");

    // A second App can't take the port the first one holds.
    App other;
    give_machine(other, 2);
    AppProbe(other).settings().online_port = AppProbe(app).settings().online_port;
    other.net_start(true, 0);
    EXPECT_FALSE(other.online());
    EXPECT_EQ(AppProbe(other).menu().toast,
              "Can't host: port " + std::to_string(AppProbe(app).settings().online_port) + " is in use");

    // Leaving ends the session on the next poll and gives the speed back.
    AppProbe(app).online().net_session->leave();
    app.net_update(SDL_GetTicksNS());
    EXPECT_FALSE(app.online());
    EXPECT_EQ(AppProbe(app).menu().toast, "Online play ended: you left");
    EXPECT_EQ(AppProbe(app).sched().speed, offline_speed);
    // Its byes still go a gap apart over the old link, outside online play;
    // hosting again at once says the rest and takes the port back.
    ASSERT_TRUE(AppProbe(app).online().net_parting);
    EXPECT_TRUE(AppProbe(app).online().net_parting_link);
    app.net_start(true, 0);
    EXPECT_TRUE(app.online());
    EXPECT_FALSE(AppProbe(app).online().net_parting);
    EXPECT_EQ(AppProbe(app).online().net_link->socket.port(), AppProbe(app).settings().online_port);
}

// Quitting at once, while the byes of a session's end are still spread out,
// or with the session still on: the App is gone only once every bye is out.
TEST(AppOnline, QuittingRightAfterAnEndSendsEveryBye) {
    for (const bool ended_first : {true, false}) {
        SCOPED_TRACE(ended_first ? "the session ended, then quit" : "quit while online");
        SdlEvents sdl;
        ASSERT_TRUE(sdl.ok);
        // The other side: a bare socket the guest's datagrams land in.
        net::UdpLink peer;
        std::string error;
        const uint16_t port = free_port();
        ASSERT_TRUE(peer.host(port, error, true)) << error;
        auto app = std::make_unique<App>();
        give_machine(*app, 1);
        AppProbe(*app).settings().online_address = "127.0.0.1:" + std::to_string(port);
        app->net_start(false, 0);
        ASSERT_TRUE(app->online());
        if (ended_first) {
            AppProbe(*app).online().net_session->leave();
            app->net_update(SDL_GetTicksNS());
            ASSERT_FALSE(app->online());
            EXPECT_TRUE(AppProbe(*app).online().net_parting) << "byes still to send";
        }
        app.reset();
        // On the loopback address a datagram sent is one waiting here.
        int byes = 0;
        std::vector<uint8_t> datagram;
        net::Sender from;
        while (peer.receive_from(datagram, from))
            if (net::wire::has_magic(datagram) && datagram[5] == static_cast<uint8_t>(net::Type::bye)) ++byes;
        EXPECT_EQ(byes, net::Session::kByes);
    }
}

// Online play runs at 100 %, so pacing by the game's rate must too: at the
// setting's 50 % each pass would run two frames and show one.
TEST(AppOnline, PacesAtFullSpeed) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    App app;
    give_machine(app, 1);
    AppProbe(app).settings().frame_limit = FrameLimit::Game;
    AppProbe(app).settings().speed_percent = 50;
    AppProbe(app).settings().online_port = free_port();
    app.net_start(true, 0);
    ASSERT_TRUE(app.online());
    AppProbe(app).pace_frame(SDL_GetTicksNS());
    const uint64_t t0 = SDL_GetTicksNS();
    for (int i = 0; i < 10; ++i) AppProbe(app).pace_frame(SDL_GetTicksNS());
    const double ms = static_cast<double>(SDL_GetTicksNS() - t0) / 1e6;
    EXPECT_GT(ms, 10 * 15.16 - 5);   // one arcade frame per pass
    EXPECT_LT(ms, 10 * 15.16 + 60);  // far from 303 ms at half speed
}

TEST(AppOnline, JoinRefusals) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    App app;
    app.net_start(false, 0);  // no machine: nothing happens
    EXPECT_TRUE(AppProbe(app).menu().toast.empty());
    give_machine(app, 1);
    app.net_start(false, 0);
    EXPECT_FALSE(app.online());
    EXPECT_EQ(AppProbe(app).menu().toast, "Type the host's address first");
    AppProbe(app).settings().online_address = "[::1";
    app.net_start(false, 0);
    EXPECT_FALSE(app.online());
    EXPECT_EQ(AppProbe(app).menu().toast, "Can't join: missing ] in the address");
    AppProbe(app).settings().online_address = "127.0.0.1:70000";  // the command line's --join lands here too
    app.net_start(false, 0);
    EXPECT_FALSE(app.online());
    EXPECT_EQ(AppProbe(app).menu().toast, "Can't join: port 70000 is not a number from 1 to 65535");
    AppProbe(app).settings().online_address = "[::1]junk";
    app.net_start(false, 0);
    EXPECT_FALSE(app.online());
    EXPECT_EQ(AppProbe(app).menu().toast, "Can't join: only :port may follow ] in the address");
}

TEST(AppOnline, CallingStatusAndTheGuestsGameKept) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    App app;
    give_machine(app, 3);
    for (int i = 0; i < 10; ++i) AppProbe(app).content().machine->run_frame(MachineInputs{});
    std::vector<uint8_t> before;
    ASSERT_TRUE(AppProbe(app).content().machine->save_state(before));
    AppProbe(app).settings().online_address = "127.0.0.1:" + std::to_string(free_port());
    app.net_start(false, 0);
    ASSERT_TRUE(app.online());
    EXPECT_EQ(app.net_status(), "Calling " + AppProbe(app).settings().online_address + "...");
    AppProbe(app).content().machine->run_frame(MachineInputs{});  // as if the host's game had come in
    AppProbe(app).online().net_session->leave();
    app.net_update(SDL_GetTicksNS());
    std::vector<uint8_t> after;
    ASSERT_TRUE(AppProbe(app).content().machine->save_state(after));
    EXPECT_EQ(after, before);
}

// A session from the command line opens the page one from the menus is
// started on, so its status shows while it calls or waits; Back leaves the
// page to the game, and an end gives the game back with the toast.
TEST(AppOnline, CommandLineSessionsShowTheirPage) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    struct Case {
        const char* what;
        bool host;
        bool back;  // Back before the session ends
    };
    for (const Case c : {Case{"join", false, false}, Case{"host", true, false}, Case{"join, then Back", false, true}}) {
        SCOPED_TRACE(c.what);
        App app;
        give_machine(app, 1);
        const uint16_t port = free_port();
        AppProbe(app).settings().online_port = port + 1;  // --host's port is not the setting's
        if (c.host) AppProbe(app).args().host = port;
        else AppProbe(app).args().join = "127.0.0.1:" + std::to_string(port);
        app.net_start_from_args();
        ASSERT_TRUE(app.online());
        EXPECT_EQ(AppProbe(app).menu().page, MenuPage::OnlinePlay);
        EXPECT_FALSE(AppProbe(app).menu().board_flag);
        const MenuLines lines = app.menu_items();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().second.label, c.host ? "Waiting for a player on port " + std::to_string(port) + "..."
                                                     : "Calling 127.0.0.1:" + std::to_string(port) + "...");
        EXPECT_EQ(lines[static_cast<size_t>(AppProbe(app).menu().cursor)].first, MenuItem::Leave);
        if (c.host) {  // the port hosted on, not the setting's
            const std::string forward = "Over the internet, forward UDP port " + std::to_string(port) + " to this computer.";
            EXPECT_NE(std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.second.label == forward; }),
                      lines.end())
                << forward;
        } else {
            EXPECT_EQ(AppProbe(app).settings().online_address, "127.0.0.1:" + std::to_string(port));
        }
        if (c.back) {
            app.handle(Action::Back);
            EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
            EXPECT_TRUE(app.online());
            app.handle(Action::Menu);  // PAUSED, opened by the player, stays when play ends
        }
        AppProbe(app).online().net_session->leave();
        app.net_update(SDL_GetTicksNS());
        EXPECT_FALSE(app.online());
        EXPECT_EQ(AppProbe(app).menu().page, c.back ? MenuPage::Paused : MenuPage::None);
        EXPECT_EQ(AppProbe(app).menu().toast, "Online play ended: you left");
    }
}

// --join or --host that cannot start says why, in a toast and the log, and
// leaves the remembered address alone.
TEST(AppOnline, CommandLineRefusalsAreSaid) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    struct Case {
        const char* what;
        bool machine;
        std::optional<std::string> join;
        std::optional<int32_t> host;
        const char* toast;
        const char* log;  // the log's detail after its subject is in lower case
    };
    const Case cases[] = {
        {"join, no game", false, "127.0.0.1:47999", std::nullopt, "Can't join: no game is loaded",
         "Online: can't join: no game is loaded"},
        {"host, no game", false, std::nullopt, 0, "Can't host: no game is loaded", "Online: can't host: no game is loaded"},
        {"join, no address", true, "", std::nullopt, "Can't join: --join needs the host's address",
         "Online: can't join: --join needs the host's address"},
        {"join with no game and no address", false, "", std::nullopt, "Can't join: no game is loaded",
         "Online: can't join: no game is loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogLines log;
        App app;
        if (c.machine) give_machine(app, 1);
        AppProbe(app).settings().online_address = "10.0.0.9";
        AppProbe(app).args().join = c.join;
        AppProbe(app).args().host = c.host;
        app.net_start_from_args();
        EXPECT_FALSE(app.online());
        EXPECT_EQ(AppProbe(app).menu().toast, c.toast);
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), c.log), log.lines.end());
        EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
        EXPECT_EQ(AppProbe(app).settings().online_address, "10.0.0.9");
    }
}

// While a session exists nothing may change the game under it: each
// refusal is a toast and leaves the machine as it was.
TEST(AppOnline, GameChangesRefusedWhileOnline) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    App app;
    give_machine(app, 1);
    AppProbe(app).put(Edition::Snes, std::make_unique<testing::PlainEdition>(std::make_unique<FakeMachine>(2), true));
    AppProbe(app).content().mods.push_back(ModInfo{});
    AppProbe(app).settings().online_port = free_port();
    app.net_start(true, 0);
    ASSERT_TRUE(app.online());
    Machine* playing = AppProbe(app).content().machine;
    std::vector<uint8_t> before;
    ASSERT_TRUE(AppProbe(app).content().machine->save_state(before));

    struct Case {
        const char* what;
        void (*act)(App&);
        const char* toast;
    };
    const Case cases[] = {
        {"save a slot", [](App& a) { a.save_slot(1); }, "Not during online play"},
        {"load a slot", [](App& a) { a.load_slot(1); }, "Not during online play"},
        {"toggle a mod", [](App& a) { a.toggle_mod(0); }, "Not during online play"},
        {"switch editions", [](App& a) { a.toggle_edition(); }, "Leave online play to switch versions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppProbe(app).menu().toast.clear();
        c.act(app);
        EXPECT_EQ(AppProbe(app).menu().toast, c.toast);
        EXPECT_EQ(AppProbe(app).content().machine, playing);
        EXPECT_EQ(AppProbe(app).settings().mods_enabled, "");
    }
    EXPECT_FALSE(app.trial_available());
    app.start_trial();
    EXPECT_FALSE(app.trial_active());
    std::vector<uint8_t> after;
    ASSERT_TRUE(AppProbe(app).content().machine->save_state(after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(AppProbe(app).sched().speed, 100 * kSpeedUnit);
    EXPECT_FALSE(std::filesystem::exists(app.slot_path(1)));
}

// A resolver that answers only once the test opens its gate; it outlives
// every App, since a detached lookup may still be inside it.
struct SlowResolver {
    std::atomic<bool> open{false};
    std::atomic<int> calls{0};
};
SlowResolver g_slow;

net::Lookup slow_lookup() {
    net::Lookup l;
    l.fn = [](void* ctx, const std::string&, const std::string&, int, std::vector<net::Address>& out) {
        auto* r = static_cast<SlowResolver*>(ctx);
        ++r->calls;
        while (!r->open.load()) SDL_Delay(1);
        out.push_back(net::Address::ipv4(0xC0000207, 0));  // 192.0.2.7
        out.push_back(net::Address::ipv4(0x7F000001, 0));
        return true;
    };
    l.context = &g_slow;
    return l;
}

net::HostName fixed_name() {
    net::HostName n;
    n.fn = [](void*, std::string& name) {
        name = "box";
        return true;
    };
    return n;
}

// Hosting never waits on the resolver: the addresses come once it answers,
// and a lookup still running when the session ends is let go.
TEST(AppOnline, AddressesAreLookedUpOnAWorker) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    g_slow.open = false;
    g_slow.calls = 0;
    {
        App app;
        give_machine(app, 1);
        AppProbe(app).online().net_lookup_with = slow_lookup();
        AppProbe(app).online().net_name_with = fixed_name();
        AppProbe(app).settings().online_port = free_port();
        app.net_start(true, 0);
        ASSERT_TRUE(app.online());
        const uint64_t t0 = SDL_GetTicksNS();
        for (int i = 0; i < 20; ++i) {
            app.tick();
            EXPECT_EQ(app.net_addresses(), nullptr);
            EXPECT_EQ(app.menu_facts().local_addresses, "");
        }
        EXPECT_LT(SDL_GetTicksNS() - t0, 1'000 * kMs);
        g_slow.open = true;
        const std::vector<std::string>* list = nullptr;
        for (int i = 0; i < 2000 && !list; ++i) {
            list = app.net_addresses();
            SDL_Delay(1);
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(*list, std::vector<std::string>{"192.0.2.7"});
        EXPECT_EQ(g_slow.calls.load(), 1);  // once per hosting session, not per look
        EXPECT_EQ(app.menu_facts().local_addresses, "192.0.2.7");
        EXPECT_TRUE(app.menu_facts().hosting_connecting);
        app.tick();
        EXPECT_FALSE(AppProbe(app).online().net_lookup_thread.joinable());  // joined once done
    }
    g_slow.open = false;
    {
        App app;
        give_machine(app, 1);
        AppProbe(app).online().net_lookup_with = slow_lookup();
        AppProbe(app).online().net_name_with = fixed_name();
        AppProbe(app).settings().online_port = free_port();
        app.net_start(true, 0);
        AppProbe(app).online().net_session->leave();
        app.net_update(SDL_GetTicksNS());
        EXPECT_FALSE(app.online());
        EXPECT_FALSE(AppProbe(app).online().net_lookup_thread.joinable());  // detached, owning its record
    }
    g_slow.open = true;
    SDL_Delay(20);
}

// The host's side stops (its program frozen): the guest's game soon cannot
// move on. Its game rate says 0, and after a second a line says it waits;
// the line goes once frames move again, and the end of play replaces it.
TEST(AppOnline, AStalledGameSaysItWaits) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    const std::string waiting = "Waiting for the other player...";
    App host, guest;
    give_machine(host, 1);
    give_machine(guest, 2);
    AppProbe(host).settings().online_port = free_port();
    ChaosRelay relay(static_cast<uint16_t>(AppProbe(host).settings().online_port), ChaosLeg{}, ChaosLeg{}, 5);
    ASSERT_TRUE(relay.ok());
    AppProbe(guest).settings().online_address = "127.0.0.1:" + std::to_string(relay.port());
    host.net_start(true, 0);
    guest.net_start(false, 0);
    auto frames = [](App& app) { return app.online() ? AppProbe(app).online().net_session->current() : 0u; };
    // Passes of the guest, and of the host while it runs, until `done` or the cap.
    auto run = [&](bool with_host, uint64_t cap_ns, auto done) {
        const uint64_t start = SDL_GetTicksNS();
        while (!done() && SDL_GetTicksNS() - start < cap_ns) {
            relay.pump(SDL_GetTicksNS());
            if (with_host) host.tick();
            guest.tick();
        }
    };

    run(true, 20'000 * kMs, [&] {
        EXPECT_NE(AppProbe(guest).menu().toast, waiting);
        return frames(host) >= 120 && frames(guest) >= 120;
    });
    ASSERT_GE(frames(guest), 120u) << AppProbe(guest).menu().toast;
    // Any pace will do while frames move: two Apps under the sanitizers on a
    // loaded machine run well below 60. The held game must say 0.
    EXPECT_GT(AppProbe(guest).sched().game_fps, 0.0);

    const uint64_t stop = SDL_GetTicksNS();
    run(false, 1'600 * kMs, [&] {
        // The guest's last frame came after the stop: no line within a second of it.
        if (SDL_GetTicksNS() - stop < 900 * kMs) {
            EXPECT_NE(AppProbe(guest).menu().toast, waiting);
        }
        return false;
    });
    ASSERT_TRUE(guest.online());
    EXPECT_EQ(AppProbe(guest).menu().toast, waiting);
    EXPECT_EQ(AppProbe(guest).sched().game_fps, 0.0);

    const uint32_t held = frames(guest);
    run(true, 10'000 * kMs, [&] { return frames(guest) >= held + 30; });
    ASSERT_GE(frames(guest), held + 30);
    EXPECT_EQ(AppProbe(guest).menu().toast, "");
    EXPECT_GT(AppProbe(guest).sched().game_fps, 0.0);

    // Held again, then the host leaves: the end's toast as always.
    run(false, 1'600 * kMs, [] { return false; });
    EXPECT_EQ(AppProbe(guest).menu().toast, waiting);
    host.net_shutdown();
    run(false, 8'000 * kMs, [&] { return !guest.online(); });
    EXPECT_FALSE(guest.online());
    EXPECT_EQ(AppProbe(guest).menu().toast, "Online play ended: the other player left");
}

struct Row {
    const char* name;
    ChaosLeg leg;
    int delay;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class AppOnlineRelay : public ::testing::TestWithParam<Row> {};

// Both Apps run their own passes in turn; the relay sits between them.
TEST_P(AppOnlineRelay, TwoAppsStayInStep) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok);
    const Row row = GetParam();
    App host, guest;
    give_machine(host, 1);
    give_machine(guest, 2);
    for (int i = 0; i < 7; ++i) AppProbe(guest).content().machine->run_frame(MachineInputs{});
    std::vector<uint8_t> guest_before;
    ASSERT_TRUE(AppProbe(guest).content().machine->save_state(guest_before));
    AppProbe(host).settings().online_delay = AppProbe(guest).settings().online_delay = row.delay;
    AppProbe(host).settings().online_port = free_port();
    ChaosRelay relay(static_cast<uint16_t>(AppProbe(host).settings().online_port), row.leg, row.leg, 42);
    ASSERT_TRUE(relay.ok());
    AppProbe(guest).settings().online_address = "127.0.0.1:" + std::to_string(relay.port());

    host.net_start(true, 0);
    guest.net_start(false, 0);
    ASSERT_TRUE(host.online() && guest.online());

    std::mt19937 rng(7);
    const uint64_t start = SDL_GetTicksNS();
    const uint32_t target = 600;
    while (SDL_GetTicksNS() - start < 30'000 * kMs) {
        relay.pump(SDL_GetTicksNS());
        for (App* app : {&host, &guest}) {
            if (rng() % 8 == 0) AppProbe(*app).sched().nitro_pulse = static_cast<int32_t>(rng() % 5);
            if (rng() % 40 == 0) AppProbe(*app).sched().coin_pulse = 1;
            app->tick();
        }
        ASSERT_TRUE(host.online() && guest.online())
            << AppProbe(host).menu().toast << " / " << AppProbe(guest).menu().toast;
        if (AppProbe(host).online().net_session->current() >= target &&
            AppProbe(guest).online().net_session->current() >= target)
            break;
    }
    net::Session& hs = *AppProbe(host).online().net_session;
    net::Session& gs = *AppProbe(guest).online().net_session;
    ASSERT_GE(hs.current(), target);
    ASSERT_GE(gs.current(), target);
    EXPECT_EQ(host.net_status().rfind("Online as player 1, ping ", 0), 0u) << host.net_status();
    EXPECT_EQ(guest.net_status(), "Online as player 2, ping " + std::to_string(gs.rtt_ms()) + " ms, delay " +
                                      std::to_string(row.delay));
    EXPECT_GT(hs.counters().hash_matches, 0u);
    EXPECT_GT(gs.counters().hash_matches, 0u);

    // After every frame both sides hold with both inputs known, the two
    // machines are in the same state (the sessions hash only every 60th).
    // Far enough back that loss and a slow pass have let both inputs in.
    const uint32_t settled = std::min(hs.current(), gs.current()) - 30;
    // The machine's own frame number of a session frame: both machines start
    // from the host's state, and a session frame runs one machine frame.
    auto state_after = [](App& app, const net::Session& s, uint32_t f) -> const FakeMachine::After* {
        const int64_t frame = fake(app).frames - s.current() + f;
        const FakeMachine::After& a = fake(app).after[static_cast<size_t>(frame) % FakeMachine::kAfter];
        return a.frame == frame ? &a : nullptr;
    };
    int compared = 0;
    int checked = 0;
    for (uint32_t f = settled - 90; f < settled; ++f) {
        const net::FrameRecord* a = hs.find(f);
        const net::FrameRecord* b = gs.find(f);
        if (!a || !b || !a->ran || !b->ran || !a->present[0] || !a->present[1] || !b->present[0] ||
            !b->present[1])
            continue;
        const FakeMachine::After* ha = state_after(host, hs, f);
        const FakeMachine::After* ga = state_after(guest, gs, f);
        ASSERT_TRUE(ha && ga) << "frame " << f;
        EXPECT_EQ(ha->hash, ga->hash) << "frame " << f;
        if (f % 60 == 0) {  // a frame whose hash the sessions compare
            EXPECT_EQ(a->hash, b->hash) << "frame " << f;
            EXPECT_EQ(a->hash, ha->hash) << "frame " << f;
            ++checked;
        }
        ++compared;
    }
    EXPECT_GT(compared, 30) << "frames held by both sides";
    EXPECT_GE(checked, 1) << "checked frames held by both sides";
    if (row.leg.loss > 0.0) {
        EXPECT_GT(relay.dropped[0] + relay.dropped[1], 0u);
    }

    // The guest leaves: its old game is back and the host hears of it.
    guest.net_shutdown();
    std::vector<uint8_t> guest_after;
    ASSERT_TRUE(AppProbe(guest).content().machine->save_state(guest_after));
    EXPECT_EQ(guest_after, guest_before);
    EXPECT_EQ(fake(guest).frames, 7);
    // On a lossy line all three byes can be lost (2.7 % at 30 %); the host then
    // ends on the silence after six seconds instead. The guest's passes send
    // the byes after the first.
    const uint64_t leave = SDL_GetTicksNS();
    while (host.online() && SDL_GetTicksNS() - leave < 8'000 * kMs) {
        relay.pump(SDL_GetTicksNS());
        host.tick();
        guest.tick();
    }
    EXPECT_FALSE(host.online());
    if (row.leg.loss > 0.0 && AppProbe(host).menu().toast != "Online play ended: the other player left") {
        EXPECT_EQ(AppProbe(host).menu().toast, "Online play ended: the other player stopped answering");
    } else {
        EXPECT_EQ(AppProbe(host).menu().toast, "Online play ended: the other player left");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chaos, AppOnlineRelay,
    ::testing::Values(Row{"clean", ChaosLeg{}, 2},
                      Row{"loss10", ChaosLeg{0.10, 15 * kMs, 20 * kMs, 0.0}, 2},
                      Row{"loss30dup", ChaosLeg{0.30, 35 * kMs, 80 * kMs, 0.05}, 2},
                      Row{"loss10delay0", ChaosLeg{0.10, 15 * kMs, 20 * kMs, 0.0}, 0},
                      Row{"loss10delay8", ChaosLeg{0.10, 15 * kMs, 20 * kMs, 0.0}, 8}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace korvane
