// The App's one object for both achievement channels: the Quillstart launcher
// channel (which also runs the launcher's memory rules) and the
// RetroAchievements client. Every call is a no-op while its channel is off.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace korvane {

class Achievements {
public:
    struct Notice {
        int kind = 0;
        std::string title;
        std::string text;
        uint32_t points = 0;
    };

    // (address, out, length) -> bytes written
    using Reader = std::function<unsigned(unsigned address, unsigned char* out, unsigned length)>;
    // Monotonic nanoseconds.
    using Clock = std::function<uint64_t()>;

    Achievements();  // on SDL_GetTicksNS
    explicit Achievements(Clock clock);
    Achievements(const Achievements&) = delete;
    Achievements& operator=(const Achievements&) = delete;
    // Frees what it holds; the App calls stop() first.
    ~Achievements() = default;

    void start(const char* version, bool enabled, const std::string& data_folder, Reader reader);
    // Off: a sign-in is read from the data folder but never written into it
    // nor removed from it. Set before start.
    void keep_sign_in(bool keep) { keep_sign_in_ = keep; }
    void stop();
    void frame();
    void idle();
    void event(const std::string& name);
    void lboard(int id, int value);
    void presence(const std::string& text);
    void casual(const char* reason);
    void save_loaded();
    bool connected() const;

    int ra_status() const;
    std::string ra_user() const;
    std::string ra_game() const;
    void ra_login(const std::string& user, const std::string& password);
    void ra_logout();
    void ra_load_game(const std::vector<uint8_t>& rom);
    void ra_hold(bool hold);

    std::vector<Notice> take_ra_notices();
    void add_ra_notice(int kind, const char* title, const char* text, unsigned points);
    static unsigned ra_read(unsigned address, unsigned char* out, unsigned length, void* self);

    // Shown by the menus after the game title.
    const std::string& game_summary() const { return game_summary_; }
    bool ra_on() const { return ra_on_; }
    // The rich-presence text last stored; the HUD's game line.
    const std::string& game_text() const { return presence_; }

private:
    Reader reader_;
    bool ra_on_ = false;
    bool held_ = false;
    uint64_t last_frame_ns_ = 0;
    uint64_t last_idle_ns_ = 0;
    std::vector<Notice> notices_;
    std::string game_summary_;
    std::string presence_;
    bool casual_ = false;
    bool channel_on_ = false;
    bool keep_sign_in_ = true;
    Clock clock_;
};

// The toast line of one notice: "RetroAchievements: " with the title (unless
// it is that very word), the text and the points.
std::string notice_toast(const Achievements::Notice& notice);

// The SNES work RAM as both channels see it: addresses 0 to 0x1FFFF. An empty
// view (no SNES machine) reads nothing.
constexpr unsigned kWorkRamSize = 0x20000;
unsigned read_work_ram(std::span<const uint8_t> ram, unsigned address, unsigned char* out, unsigned length);

}  // namespace korvane
