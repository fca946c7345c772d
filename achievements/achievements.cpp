/*
 * Sits between the App and two C interfaces, the launcher channel (qs_ach) and the
 * RetroAchievements client (qs_ra). start opens the launcher channel, then the client if it is
 * enabled and there is a memory reader; channel_on_ and ra_on_ record this and gate the later
 * calls. frame drives both through qs_ach_frame, while idle covers stretches without frames.
 * Client notices arrive through a callback and wait in notices_ until take_ra_notices empties it.
 * The class has no lock, so its calls and that callback must not overlap on different threads.
 */
#include "achievements/achievements.h"

#include "achievements/qs_achievements.h"
#include "achievements/qs_ra.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace korvane {

namespace {

// Compared with <=, so a gap passes from 1,000,000,000 ns, one full second.
constexpr uint64_t kIdleGapNs = 999'999'999;

const char* or_empty(const char* text) { return text ? text : ""; }

}  // namespace

Achievements::Achievements() : Achievements([] { return static_cast<uint64_t>(SDL_GetTicksNS()); }) {}

Achievements::Achievements(Clock clock) : clock_(std::move(clock)) {}

void Achievements::start(const char* version, bool enabled, const std::string& data_folder, Reader reader) {
    // Comes before qs_ach_init, which may connect at once and queue a hello line that carries this
    // version.
    qs_ach_set_info("", version);
    // Set whatever qs_ach_init returns: 0 can mean that the launcher is not there yet, and frame
    // has to keep running for the retries.
    channel_on_ = true;
    reader_ = std::move(reader);
    if (!enabled || !reader_) {
        bool on = qs_ach_init("", nullptr, this);
        SDL_Log("Achievements: %s", on ? "connected to Quillstart" : "not started by Quillstart");
        return;
    }
    bool on = qs_ach_init("snes", ra_read, this);
    SDL_Log("Achievements: %s", on ? "connected to Quillstart" : "not started by Quillstart");
    if (!qs_ra_available()) {
        SDL_Log("RetroAchievements: not in this build");
        return;
    }
    qs_ra_keep_sign_in(keep_sign_in_ ? 1 : 0);
    qs_ra_set_data_dir(data_folder.c_str());
    // A lambda without captures converts to the plain function pointer a C interface takes. The
    // object travels as user data, so it must outlive the client's use of it.
    qs_ra_on_notice(
        [](const qs_ra_notice_t* n, void* self) {
            static_cast<Achievements*>(self)->add_ra_notice(n->kind, n->title, n->text, n->points);
        },
        this);
    qs_ra_on_log([](const char* line, void*) { SDL_Log("RetroAchievements: %s", or_empty(line)); }, nullptr);
    if (const char* host = std::getenv("KORVANE_RA_HOST")) qs_ra_set_host(host);
    ra_on_ = qs_ra_enable("KorvanePlayer", version) != 0;
    SDL_Log("RetroAchievements: %s (%s)", ra_on_ ? "on" : "couldn't start", or_empty(qs_ra_user_agent()));
}

void Achievements::stop() {
    // A second stop returns here. The first ends the client too, as qs_ach_shutdown shuts that
    // down before the channel.
    if (!channel_on_) return;
    qs_ach_shutdown();
    channel_on_ = false;
}

void Achievements::frame() {
    if (!channel_on_) return;
    last_frame_ns_ = clock_();
    qs_ach_frame();
}

void Achievements::idle() {
    if (!ra_on_) return;
    uint64_t now = clock_();
    // Both gaps must have passed. With the last frame at 5.0 s, a call at 5.9 s returns, one at
    // 6.0 s goes through and the next can follow at 7.0 s. The subtraction is unsigned, so a clock
    // that ran backwards would look like a huge gap.
    if (now - last_frame_ns_ <= kIdleGapNs || now - last_idle_ns_ <= kIdleGapNs) return;
    last_idle_ns_ = now;
    qs_ra_idle();
}

void Achievements::event(const std::string& name) {
    SDL_Log("Achievement event: %s", name.c_str());
    if (channel_on_) qs_ach_event(name.c_str());
}

void Achievements::lboard(int id, int value) {
    SDL_Log("Leaderboard %d: %d", id, value);
    if (channel_on_) qs_ach_lboard(static_cast<unsigned>(id), value);
}

void Achievements::presence(const std::string& text) {
    if (text == presence_) return;
    // Stored even with the channel off, because game_text returns it.
    presence_ = text;
    if (channel_on_) qs_ach_presence(text.c_str());
}

void Achievements::casual(const char* reason) {
    // One way: nothing sets casual_ back, so the first reason is the one that gets logged.
    if (casual_) return;
    casual_ = true;
    SDL_Log("Achievements: Casual from now on (%s)", or_empty(reason));
    if (channel_on_) qs_ach_casual(reason);
}

void Achievements::save_loaded() {
    if (channel_on_) qs_ach_save_loaded();
}

bool Achievements::connected() const { return channel_on_ && qs_ach_connected(); }

int Achievements::ra_status() const { return ra_on_ ? qs_ra_status() : 0; }

// or_empty is needed because building a std::string from a null pointer is undefined.
std::string Achievements::ra_user() const { return ra_on_ ? or_empty(qs_ra_user()) : std::string(); }

std::string Achievements::ra_game() const { return ra_on_ ? or_empty(qs_ra_game_title()) : std::string(); }

void Achievements::ra_login(const std::string& user, const std::string& password) {
    if (ra_on_) qs_ra_login(user.c_str(), password.c_str());
}

void Achievements::ra_logout() {
    if (!ra_on_) return;
    qs_ra_logout();
    game_summary_.clear();
}

void Achievements::ra_load_game(const std::vector<uint8_t>& rom) {
    if (ra_on_ && !rom.empty()) qs_ra_load_game_data(rom.data(), rom.size());
}

void Achievements::ra_hold(bool hold) {
    if (!ra_on_ || hold == held_) return;
    held_ = hold;
    qs_ra_hold(hold ? 1 : 0);
    SDL_Log("RetroAchievements: %s", hold ? "paused" : "checking again");
}

std::vector<Achievements::Notice> Achievements::take_ra_notices() {
    std::vector<Notice> out;
    // The swap empties the queue as it hands it over, so each notice is delivered once.
    out.swap(notices_);
    return out;
}

void Achievements::add_ra_notice(int kind, const char* title, const char* text, unsigned points) {
    title = or_empty(title);
    text = or_empty(text);
    // Kind 4 replaces the summary, kinds 1 and 3 clear it, and all three still reach the log and
    // the queue. Kinds 8 to 11 leave before both.
    if (kind == 4) {
        game_summary_ = text;
    } else if (kind == 1 || kind == 3) {
        game_summary_.clear();
    } else if (kind >= 8 && kind <= 11) {
        return;  // progress and challenge indicators are not toasts
    }
    // The line already starts with the name: a title that is just the name
    // is left out, as on the toast.
    const char* named = std::strcmp(title, "RetroAchievements") == 0 ? "" : title;
    SDL_Log("RetroAchievements: %s%s%s", named, named[0] && text[0] ? ": " : "", text);
    notices_.push_back(Notice{kind, title, text, points});
}

unsigned Achievements::ra_read(unsigned address, unsigned char* out, unsigned length, void* self) {
    auto* a = static_cast<Achievements*>(self);
    return a && a->reader_ ? a->reader_(address, out, length) : 0;
}

// Title "First Steps", text "Finish level 1" and 5 points give "RetroAchievements: First Steps -
// Finish level 1 (5 points)"; the dash needs both a title and a text.
std::string notice_toast(const Achievements::Notice& notice) {
    std::string toast = "RetroAchievements: ";
    bool titled = !notice.title.empty() && notice.title != "RetroAchievements";
    if (titled) toast += notice.title;
    if (!notice.text.empty()) {
        if (titled) toast += " - ";
        toast += notice.text;
    }
    if (notice.points != 0) toast += " (" + std::to_string(notice.points) + " points)";
    return toast;
}

unsigned read_work_ram(std::span<const uint8_t> ram, unsigned address, unsigned char* out, unsigned length) {
    size_t limit = std::min<size_t>(ram.size(), kWorkRamSize);
    if (address >= limit) return 0;
    // With the full 0x20000 bytes, address 0x1FFFE and length 4 give n = 2. The check above keeps
    // limit - address from wrapping.
    unsigned n = static_cast<unsigned>(std::min<size_t>(length, limit - address));
    std::memcpy(out, ram.data() + address, n);
    return n;
}

}  // namespace korvane
