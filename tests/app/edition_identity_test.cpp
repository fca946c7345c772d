// What each edition makes the App do, held as recorded traces: the watchers'
// events and presence texts, what a frame hands to the achievements, the Time
// Trial from the choice to the best-times file, every menu page, and the
// pictures of the fixture romset and cartridge offline and online. The traces
// are in tests/app/data/edition_identity.txt; a change in any line is a change
// in what the player does. With KORVANE_TEST_TRACES naming a folder, each
// trace this run made is written there as <name>.txt.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <stdlib.h>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "files/text.h"
#include "machine/fnv.h"
#include "tests/app/app_fixture.h"
#include "tests/app/app_probe.h"
#include "tests/app/log_lines.h"
#include "tests/net/free_port.h"
#include "tools/fixture/game_fixture.h"

namespace korvane {
namespace {

using testing::TempDir;
using testing::read_text_file;
namespace fs = std::filesystem;

// ---- traces ----

struct Trace {
    std::string text;
    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char buffer[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
        text += '\n';
    }
};

// The recorded traces: sections "== name ==" followed by their lines.
std::map<std::string, std::string> recorded_traces() {
    std::map<std::string, std::string> out;
    std::istringstream in(read_text_file(fs::path(KORVANE_SOURCE_DIR) / "tests/app/data/edition_identity.txt"));
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.rfind("== ", 0) == 0 && line.size() > 6 && line.compare(line.size() - 3, 3, " ==") == 0) {
            name = line.substr(3, line.size() - 6);
            out[name];
        } else if (!name.empty()) {
            out[name] += line + '\n';
        }
    }
    return out;
}

void expect_trace(const std::string& name, const Trace& trace) {
    if (const char* keep = std::getenv("KORVANE_TEST_TRACES")) {
        std::error_code ec;
        fs::create_directories(keep, ec);
        std::ofstream(fs::path(keep) / (name + ".txt"), std::ios::binary) << "== " << name << " ==\n" << trace.text;
    }
    const auto all = recorded_traces();
    const auto it = all.find(name);
    ASSERT_TRUE(it != all.end()) << "no recorded trace " << name << "; this run:\n" << trace.text;
    // Line by line, so that a failure names the first line that differs.
    std::istringstream want(it->second), got(trace.text);
    std::string w, g;
    for (int n = 1;; ++n) {
        const bool more_w = static_cast<bool>(std::getline(want, w));
        const bool more_g = static_cast<bool>(std::getline(got, g));
        if (!more_w && !more_g) break;
        ASSERT_EQ(more_g ? g : "(end)", more_w ? w : "(end)") << name << " line " << n;
    }
}

uint64_t picture_hash(const FrameBuffer& frame) {
    if (frame.rgb) return fnv1a64(frame.rgb_pixels.data(), frame.rgb_pixels.size() * sizeof(uint32_t));
    uint64_t h = fnv1a64(frame.pixels.data(), frame.pixels.size() * sizeof(uint16_t));
    return fnv1a64(frame.palette.data(), frame.palette.size() * sizeof(uint32_t), h);
}

uint64_t state_hash(Machine& machine) {
    std::vector<uint8_t> state;
    if (!machine.save_state(state)) return 0;
    return fnv1a64(state.data(), state.size());
}

std::string events_text(const std::vector<GameEvent>& events) {
    std::string out;
    for (const GameEvent& e : events)
        out += (out.empty() ? "" : " ") + std::to_string(e.kind) + "/" + std::to_string(e.player) + "/" +
               std::to_string(e.value);
    return out.empty() ? "-" : out;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += (out.empty() ? "" : ",") + t;
    return out.empty() ? "-" : out;
}

// Log lines that start with one of the prefixes, in order, since `from`.
std::vector<std::string> log_since(const testing::LogLines& log, size_t from, std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    for (size_t i = from; i < log.lines.size(); ++i)
        for (const char* p : prefixes)
            if (log.lines[i].rfind(p, 0) == 0) out.push_back(log.lines[i]);
    return out;
}

// ---- the App with both editions of the fixture ----

struct Poke {
    uint32_t at;
    uint8_t value;
};
// Pokes before a frame, then that many frames.
struct Step {
    std::vector<Poke> pokes;
    int frames = 1;
};

class EditionIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
        std::string error;
        ASSERT_TRUE(fixture::write_fixture_zip(dir / "korvane.zip", &error)) << error;
        ASSERT_TRUE(fixture::write_fixture_snes(dir / "korvane.sfc", &error)) << error;
        app.set_data_dir(dir / "data");
        ASSERT_TRUE(app.load_romset_from(dir / "korvane.zip"));
        ASSERT_TRUE(app.load_snes_from(dir / "korvane.sfc"));
    }
    void TearDown() override { SDL_Quit(); }
    // One frame as the loop runs it, then what the App made of it.
    void frame_line(Trace& t, const testing::LogLines& log, size_t& seen) {
        AppProbe(app).play_frames(1);
        const GameOutput& out = AppProbe(app).game_output();
        t.line("frame %lld: events %s | presence \"%s\" | output %s lboard %d score %lld | attract %d launch %d "
               "board %d menu_mode %d",
               static_cast<long long>(AppProbe(app).content().machine->frame_number()),
               events_text(AppProbe(app).frame_events()).c_str(), out.presence.c_str(), joined(out.events).c_str(),
               out.lboard, static_cast<long long>(out.score), app.attract_mode(), app.launch_screen(),
               app.launch_board_shown(), AppProbe(app).view().input.menu_mode);
        for (const std::string& l : log_since(log, seen, {"Race start", "Time Trial"})) t.line("  log: %s", l.c_str());
        seen = log.lines.size();
    }
    // The steps over the game RAM the watcher reads, a line a frame.
    Trace run_steps(uint8_t* ram, const std::vector<Step>& steps) {
        testing::LogLines log;
        size_t seen = 0;
        Trace t;
        for (const Step& step : steps) {
            for (const Poke& p : step.pokes) ram[p.at] = p.value;
            for (int i = 0; i < step.frames; ++i) frame_line(t, log, seen);
        }
        return t;
    }
    TempDir dir;
    App app;
};

// The arcade watcher over rev 4's RAM: the menus, a race with every kind of
// event, a finish, the end of the race and attract mode.
TEST_F(EditionIdentity, ArcadeWatcherEventsAndPresence) {
    app.set_edition(Edition::Arcade);
    uint8_t* ram = AppProbe(app).arcade_ram();
    ASSERT_TRUE(ram);
    const std::vector<Step> steps = {
        {{}, 2},
        {{{0x3E, 1}}, 2},                                                  // attract mode
        {{{0x3E, 0}, {0x105, 0x53}, {0x106, 0x46}, {0x16E, 2}}, 1},        // a menu
        {{{0x04, 0x89}, {0x05, 0x78}, {0x0E, 0x68}, {0x10, 0xB2}, {0x176, 1}, {0x276, 1}, {0x168, 3}}, 2},
        {{{0x186, 1}}, 1},                                                 // a lap
        {{{0x168, 2}}, 1},                                                 // a nitro
        {{{0x134, 0x9C}, {0x135, 0xFF}}, 1},                               // fast...
        {{{0x134, 0xF6}, {0x135, 0xFF}}, 1},                               // ...and stopped: an impact
        {{{0x1AF, 1}}, 1},                                                 // a knock
        {{{0x676, 1}}, 1},                                                 // a contact
        {{{0x676, 0}}, 1},
        {{{0x172, 41}, {0x174, 1}}, 1},                                    // player 1 wins
        {{{0x274, 2}}, 1},                                                 // player 2 second
        {{{0x04, 0}, {0x05, 0}}, 2},                                       // the race is over
        {{{0x3E, 1}}, 1},
    };
    expect_trace("arcade-watcher", run_steps(ram, steps));
}

// The SNES watcher over work RAM: the title, a race on a reversed track, a
// lap and a nitro, a finish that shows its places after the delay.
TEST_F(EditionIdentity, SnesWatcherEventsAndPresence) {
    app.set_edition(Edition::Snes);
    uint8_t* w = AppProbe(app).snes_wram();
    ASSERT_TRUE(w);
    const std::vector<Step> steps = {
        {{}, 2},                                                                    // the title
        {{{0x0558, 3}}, 1},                                                         // two players in
        {{{0x0006, 3}, {0x0083, 31}, {0x001B, 2}, {0x00D0, 1}, {0x04E5, 1}, {0x04E6, 1},
          {0x061B, 0x03}, {0x062F, 0}, {0x0630, 1}, {0x0631, 2}, {0x0632, 3}}, 2},  // the race
        {{{0x04E5, 2}}, 1},                                                         // a lap
        {{{0x061B, 0x02}}, 1},                                                      // a nitro
        {{{0x0562 + 5, 7}, {0x04E5, 5}, {0x04E6, 5}}, 1},                           // the last lap
        {{{0x0083, 0}}, 32},                                  // the race is over: the places after the delay
        {{{0x0558, 0}}, 1},                                   // back to the title
    };
    expect_trace("snes-watcher", run_steps(w, steps));
}

// Every menu page of both editions, in play and in attract mode: the lines,
// the hint, the launch entries and the board around them.
TEST_F(EditionIdentity, MenuPagesOfBothEditions) {
    Trace t;
    // The data folder is the test's own: shown as TMP.
    const std::string tmp = dir.path().string();
    auto clean = [&](std::string text) {
        for (size_t at = text.find(tmp); at != std::string::npos; at = text.find(tmp, at)) text.replace(at, tmp.size(), "TMP");
        return text;
    };
    for (const Edition edition : {Edition::Arcade, Edition::Snes}) {
        app.set_edition(edition);
        for (const bool attract : {false, true}) {
            if (uint8_t* ram = AppProbe(app).arcade_ram()) ram[0x3E] = attract ? 1 : 0;
            if (uint8_t* w = AppProbe(app).snes_wram()) w[0x0558] = attract ? 0 : 1;
            t.line("%s%s: label \"%s\" hint \"%s\"", edition == Edition::Snes ? "snes" : "arcade",
                   attract ? " attract" : "", app.edition_label().c_str(), app.control_hint().c_str());
            for (const MenuLine& l : app.launch_lines())
                t.line("  launch \"%s\" \"%s\" \"%s\"", l.label.c_str(), l.extra.c_str(), l.help.c_str());
            for (int page = 1; page < kMenuPageCount; ++page) {
                app.open_menu(static_cast<MenuPage>(page), attract);
                const MenuLines lines = app.menu_items();
                t.line("  page %d %s", page, page_title(static_cast<MenuPage>(page)));
                for (const auto& [item, l] : lines)
                    t.line("    %d \"%s\" \"%s\"%s%s%s", static_cast<int>(item), clean(l.label).c_str(),
                           clean(l.value).c_str(),
                           l.adjustable ? " adj" : "", l.enabled ? "" : " off", l.info ? " info" : "");
                const BoardView view = app.board_view(lines);
                t.line("    board \"%s\" %s note \"%s\" footer \"%s\" hint \"%s\"", view.title.c_str(),
                       view.tag.c_str(), view.note.c_str(), view.footer.c_str(), app.control_hint().c_str());
            }
            app.close_menu();
        }
    }
    expect_trace("menu-pages", t);
}

// The fixture's pictures, states and sound, offline.
TEST_F(EditionIdentity, FixtureFramesOfBothEditions) {
    Trace t;
    for (const Edition edition : {Edition::Arcade, Edition::Snes}) {
        app.set_edition(edition);
        Machine& m = *AppProbe(app).content().machine;
        t.line("%s: %s, %d channels, %lld Hz, %lld ticks a frame, %d players",
               edition == Edition::Snes ? "snes" : "arcade", m.name(), m.audio_channels(),
               static_cast<long long>(m.clock_hz()), static_cast<long long>(m.frame_ticks()), m.players());
        for (int n : {1, 29, 30, 60}) {
            AppProbe(app).play_frames(n);
            std::vector<float> sound;
            m.drain_audio(sound);
            t.line("  frame %lld: picture %016" PRIx64 " state %016" PRIx64 " sync %016" PRIx64 " presence \"%s\"",
                   static_cast<long long>(m.frame_number()), picture_hash(m.frame()), state_hash(m), m.sync_hash(),
                   AppProbe(app).game_output().presence.c_str());
        }
    }
    expect_trace("fixture-frames", t);
}

// Both sides of an online race on the fixture romset, one due frame a pass:
// the state and picture of frames 60, 120 and 180 on each side, and what the
// watcher told the achievements.
TEST(EditionIdentityOnline, BothSidesOfTheFixture) {
    setenv("KORVANE_NET_LOCAL", "1", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
    TempDir dir;
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(dir / "korvane.zip", &error)) << error;
    App host, guest;
    int side = 0;
    for (App* app : {&host, &guest}) {
        app->set_data_dir(dir / (side++ == 0 ? "host" : "guest"));
        ASSERT_TRUE(app->load_romset_from(dir / "korvane.zip"));
        AppProbe(*app).settings().frame_limit = FrameLimit::Off;
        AppProbe(*app).settings().vsync = true;
        AppProbe(*app).settings().rewind = false;
    }
    AppProbe(host).settings().online_port = net::test::free_port();
    AppProbe(guest).settings().online_address = "127.0.0.1:" + std::to_string(AppProbe(host).settings().online_port);
    host.net_start(true, 0);
    guest.net_start(false, 0);
    ASSERT_TRUE(host.online() && guest.online());

    std::map<int64_t, std::string> seen[2];
    const uint64_t start = SDL_GetTicksNS();
    while (SDL_GetTicksNS() - start < 30'000'000'000ull && (seen[0].size() < 3 || seen[1].size() < 3)) {
        side = 0;
        for (App* app : {&host, &guest}) {
            Scheduler& sched = AppProbe(*app).sched();
            sched.carry = 0;
            const uint64_t one = (sched.frame_length / kFrameScale) * 1'000'000'000ull / sched.clock_hz + 1'000;
            sched.last_pass = SDL_GetTicksNS() - one;
            app->tick();
            ASSERT_TRUE(app->online()) << AppProbe(*app).menu().toast;
            Machine& m = *AppProbe(*app).content().machine;
            const int64_t f = m.frame_number();
            if ((f == 60 || f == 120 || f == 180) && !seen[side].count(f)) {
                char text[160];
                std::snprintf(text, sizeof text, "picture %016" PRIx64 " state %016" PRIx64 " presence \"%s\"",
                              picture_hash(m.frame()), state_hash(m), AppProbe(*app).game_output().presence.c_str());
                seen[side][f] = text;
            }
            ++side;
        }
    }
    Trace t;
    side = 0;
    for (const char* name : {"host", "guest"}) {
        for (const auto& [f, text] : seen[side]) t.line("%s frame %lld: %s", name, static_cast<long long>(f), text.c_str());
        ++side;
    }
    guest.net_shutdown();
    host.net_shutdown();
    SDL_Quit();
    unsetenv("KORVANE_NET_LOCAL");
    expect_trace("online-fixture", t);
}

// ---- the Time Trial ----

std::vector<uint8_t> snes_image(const std::string& name) {
    std::ifstream in(std::string(KORVANE_SNES_ROMS) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The best-times file with today's date in its lines made fixed.
std::string dated(std::string text) {
    const std::string today = BestTimes::today_date();
    for (size_t at = text.find(today); at != std::string::npos; at = text.find(today, at)) text.replace(at, today.size(), "DATE");
    return text;
}

void trial_facts(App& app, Trace& t) {
    t.line("available %d layouts %d", app.trial_available(), app.trial_layouts());
    for (int i = 0; i < app.trial_layouts(); ++i) {
        AppProbe(app).trial().trial_choice = i;
        AppProbe(app).trial().trial_reverse = false;
        const int forward = app.trial_track();
        AppProbe(app).trial().trial_reverse = true;
        t.line("  %d \"%s\" reverse %d keys %d %d \"%s\" \"%s\"", i, app.trial_layout_name(i).c_str(),
               app.trial_has_reverse(), forward, app.trial_track(), app.trial_track_name(forward).c_str(),
               app.trial_track_name(app.trial_track()).c_str());
    }
    t.line("  names -1 \"%s\" %d \"%s\"", app.trial_track_name(-1).c_str(), 2 * app.trial_layouts(),
           app.trial_track_name(2 * app.trial_layouts()).c_str());
    for (int time : {-5, 0, 1, 33, 1234, 60000, 123456, 9999999})
        t.line("  time %d \"%s\"", time, app.trial_time_text(time).c_str());
}

// The trial's facts, then from the choice (reversed) to the start line, a
// finish, the results page and the best-times file, a restart and a second
// finish, then the end.
Trace trial_trace(App& app, int choice, const std::function<void()>& at_start_line,
                  const std::function<void(int)>& finish) {
    testing::LogLines log;
    Trace t;
    trial_facts(app, t);
    AppProbe(app).trial().trial_choice = choice;
    AppProbe(app).trial().trial_reverse = true;
    size_t seen = log.lines.size();
    auto logged = [&] {
        for (const std::string& l : log_since(log, seen, {"Time Trial", "Race start"})) t.line("  log: %s", l.c_str());
        seen = log.lines.size();
    };
    AppProbe(app).trial().trial_pass_ns = UINT64_MAX;  // whole passes, whatever the machine's load
    app.start_trial();
    t.line("start: state %d page %d speed %.1f", static_cast<int>(AppProbe(app).trial().trial_state),
           static_cast<int>(AppProbe(app).menu().page), app.effective_speed());
    logged();
    for (int pass = 0; pass < 4 && AppProbe(app).trial().trial_state == TrialState::Loading; ++pass) {
        if (pass == 2) at_start_line();
        app.trial_loading();
        t.line("  loading pass %d: state %d counter %d", pass, static_cast<int>(AppProbe(app).trial().trial_state),
               AppProbe(app).trial().trial_counter);
    }
    logged();
    Machine& m = *AppProbe(app).content().machine;
    t.line("  start line: frame %lld state %016" PRIx64 " saved %zu bytes", static_cast<long long>(m.frame_number()),
           state_hash(m), AppProbe(app).trial().trial_start.size());
    for (int i = 0; i < 3; ++i) {
        AppProbe(app).play_frames(1);
        t.line("  running: presence \"%s\" events %s", AppProbe(app).game_output().presence.c_str(),
               events_text(AppProbe(app).frame_events()).c_str());
    }
    for (const int run : {0, 1}) {
        finish(run);
        AppProbe(app).play_frames(1);
        t.line("  finish %d: state %d time %d \"%s\" rank %d page %d", run,
               static_cast<int>(AppProbe(app).trial().trial_state), AppProbe(app).trial().trial_time,
               app.trial_time_text(AppProbe(app).trial().trial_time).c_str(), AppProbe(app).trial().trial_rank,
               static_cast<int>(AppProbe(app).menu().page));
        for (const auto& [item, l] : app.menu_items())
            t.line("    %d \"%s\" \"%s\"", static_cast<int>(item), l.label.c_str(), l.value.c_str());
        t.line("    best-times.txt:");
        const std::string best = dated(read_text_file(app.best_times_path()));
        for (const std::string_view l : lines(best))
            t.line("      %.*s", static_cast<int>(l.size()), l.data());
        logged();
        if (run == 0) {
            app.restart_trial();
            t.line("  restart: state %d state %016" PRIx64, static_cast<int>(AppProbe(app).trial().trial_state),
                   state_hash(m));
        }
    }
    app.end_trial(MenuPage::TrialChoice);
    t.line("  end: state %d page %d frame %lld picture %016" PRIx64 " state %016" PRIx64,
           static_cast<int>(AppProbe(app).trial().trial_state), static_cast<int>(AppProbe(app).menu().page),
           static_cast<long long>(m.frame_number()), picture_hash(m.frame()), state_hash(m));
    logged();
    return t;
}

TEST_F(EditionIdentity, ArcadeTimeTrial) {
    app.set_edition(Edition::Arcade);
    uint8_t* ram = AppProbe(app).arcade_ram();
    const Trace t = trial_trace(
        app, 3,
        [&] {
            // The computer's trucks on the start line.
            for (int truck = 1; truck <= 3; ++truck) {
                ram[0x100u * truck + 0x10E] = 0x28;
                ram[0x100u * truck + 0x10F] = 0x03;
            }
        },
        [&](int run) {
            const uint16_t time = run == 0 ? 1234 : 2000;
            ram[0x176] = 1;
            ram[0x172] = static_cast<uint8_t>(time);
            ram[0x173] = static_cast<uint8_t>(time >> 8);
            ram[0x174] = 1;
        });
    expect_trace("arcade-trial", t);
}

TEST_F(EditionIdentity, SnesTimeTrial) {
    std::vector<uint8_t> rom = snes_image("trial.sfc");
    ASSERT_EQ(rom.size(), 0x8000u) << "trial.sfc is missing";
    snes::Cartridge cart;
    cart.rom = std::move(rom);
    cart.sha1 = "0123456789abcdef0123456789abcdef01234567";
    cart.title = "KORVANE RALLY";
    cart.status = 1;
    ASSERT_TRUE(app.adopt_cart(std::move(cart)));
    app.set_edition(Edition::Snes);
    const Trace t = trial_trace(
        app, 2, [] {},
        [&](int run) {
            uint8_t* w = AppProbe(app).snes_wram();
            w[0x06C3] = run == 0 ? 0x56 : 0x00;
            w[0x06C4] = run == 0 ? 0x34 : 0x00;
            w[0x06C5] = run == 0 ? 0x12 : 0x20;
            w[0x04E7] = 5;
        });
    expect_trace("snes-trial", t);
}

}  // namespace
}  // namespace korvane
