// Start-up in its fixed order, the log file, and shutdown.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

// The log sink outlives the App: SDL may log until the process ends.
enum class LogFile { NotYet, Open, None };
LogFile g_log_state = LogFile::NotYet;
int g_log = -1;
SDL_LogOutputFunction g_default_log = nullptr;
void* g_default_log_userdata = nullptr;
// Lines logged before the file opens (the data folder's own refusals among
// them), written into it first; a bounded few.
std::vector<std::string> g_early;
constexpr size_t kEarlyLines = 64;

bool env_set(const char* name) { return switch_on(std::getenv(name)); }

// A regular file only: a write never waits. A failed write loses that line.
void log_write(const std::string& line) {
    for (size_t done = 0; done < line.size();) {
        const ssize_t w = ::write(g_log, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
}

void SDLCALL log_to_file(void*, int category, SDL_LogPriority priority, const char* message) {
    if (g_log_state == LogFile::NotYet) {
        if (g_early.size() < kEarlyLines) g_early.emplace_back(message ? message : "");
    } else if (g_log_state == LogFile::Open) {
        log_write(std::string(message ? message : "") + '\n');
    }
    if (g_default_log) g_default_log(g_default_log_userdata, category, priority, message);
}

fs::path open_log(const fs::path& logs, int n) { return logs / log_file_name(n); }

void route_log() {
    SDL_LogOutputFunction current = nullptr;
    void* current_data = nullptr;
    SDL_GetLogOutputFunction(&current, &current_data);
    if (current != log_to_file) {
        g_default_log = current;
        g_default_log_userdata = current_data;
    }
    SDL_SetLogOutputFunction(log_to_file, nullptr);
}

void close_log() {
    if (g_log >= 0) ::close(g_log);
    g_log = -1;
}

// The run goes on without a log file; the terminal had the early lines.
void end_log() {
    close_log();
    g_log_state = LogFile::None;
    g_early.clear();
}

// Rotates the logs and opens this run's; the reason when the run goes on
// without a log file (a FIFO, a folder or a link under the name, or no logs
// folder): nothing here ever waits.
std::string start_log(const fs::path& data) {
    const fs::path logs = data / "logs";
    std::error_code ec;
    fs::create_directories(logs, ec);
    rotate_logs(logs);
    close_log();
    const fs::path file = open_log(logs, 0);
    const WriteOpen opened = open_write_regular(file);
    std::string problem;
    if (opened.fd >= 0) {
        g_log = opened.fd;
        g_log_state = LogFile::Open;
        for (const std::string& line : g_early) log_write(line + '\n');
        g_early.clear();
    } else {
        problem = path_to_utf8(file) + ": " + opened.reason();
        end_log();
    }
    route_log();
    return problem;
}

constexpr const char* kBusVariable = "DBUS_SESSION_BUS_ADDRESS";

// With no session bus to find, libdbus tries to start one through X11
// ("autolaunch"), and when that fails (a display that is not there) it loses
// the kilobyte it read the answer into. Nothing here needs a bus that only
// autolaunch could give (no portal or input method runs on one), so while
// SDL starts the video (where it connects, once) the attempt is not made.
// True when the variable was set for that.
bool no_dbus_autolaunch() {
    if (std::getenv(kBusVariable)) return false;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        std::error_code ec;
        if (fs::exists(fs::path(runtime) / "bus", ec)) return false;  // libdbus finds this one itself
    }
    // Through SDL, so that its own copy of the environment has it too.
    SDL_setenv_unsafe(kBusVariable, "disabled:", 0);
    return true;
}

// The programs the player starts (the file dialog, the folder opener) get
// the environment it was given.
void restore_dbus_variable(bool was_set_here) {
    if (!was_set_here) return;
    SDL_unsetenv_unsafe(kBusVariable);
    SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), kBusVariable);
}

[[maybe_unused]] bool env_named(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// True when a compositor takes a connection on the socket WAYLAND_DISPLAY
// names. After ssh or su from a desktop the name is still set while the
// socket is not there (or nobody listens on it any more). Never waits.
[[maybe_unused]] bool wayland_answers() {
    const std::string path = wayland_socket_path(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR"));
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The text goes to the terminal first, so a script sees it without waiting
// for OK; without a display the printed text is all. Where X11 and Wayland
// are the only ways to a screen, SDL's Wayland box is a dialog program
// (zenity) that, with no Wayland display to reach, fails on the terminal
// instead: it is used only where a compositor answers. X11's own box
// connects first and fails quietly when its display is not there.
void message_box(const std::string& text, std::FILE* terminal) {
    std::fputs(text.c_str(), terminal);
    std::fflush(terminal);
#if defined(__unix__) && !defined(__APPLE__) && !defined(__ANDROID__)
    if (!wayland_answers()) {
        if (!env_named("DISPLAY")) return;
        SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "x11", SDL_HINT_DEFAULT);  // a driver asked for still wins
    }
#endif
    (void)SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, kAppName, text.c_str(), nullptr);
}

}  // namespace

App::App()
    : content_(std::make_unique<Content>()),
      front_(std::make_unique<Frontend>()),
      sched_(std::make_unique<Scheduler>()),
      sound_(std::make_unique<SoundOut>()),
      menu_(std::make_unique<MenuState>()),
      trial_(std::make_unique<TimeTrial>()),
      race_(std::make_unique<RaceWatch>()),
      online_(std::make_unique<OnlinePlay>()),
      ach_(std::make_unique<AchievementsGlue>()),
      recomp_(std::make_unique<Recompiling>()) {
    content_->slot(Edition::Arcade).recompiled = make_arcade_code();
    content_->slot(Edition::Snes).recompiled = make_snes_code();
}

void App::set_data_dir(const fs::path& folder) {
    content_->data_dir = folder;
    content_->version_dir = content_->slot(Edition::Arcade).folder = content_->data_dir;
    EditionSlot& console = content_->slot(Edition::Snes);
    console.folder = snes_version_dir(content_->data_dir, console.fingerprint);
    content_->settings_path = content_->data_dir / "config.ini";
}

// A second player on the same folder would overwrite this one's files and
// rotate its log away: it plays, but keeps its hands off them. Without a
// lock there is no telling whether another player is there, so a folder
// that cannot be locked is treated the same way.
void App::claim_data_dir() {
    unlock_file(content_->data_lock);
    content_->data_lock = lock_file(content_->data_dir / kDataLockFile);
    content_->read_only = content_->data_lock.status != LockStatus::Taken;
}

int App::run(int argc, char** argv) {
    args = parse_args(argc, argv);
    SDL_SetAppMetadata(kAppName, kAppVersion, kAppIdentifier);

    if (args.version && args.errors.empty()) {
        std::printf("Korvane Player %s\n", kAppVersion);
        return 0;
    }
    if (args.help || !args.errors.empty()) {
        std::string text;
        for (const std::string& error : args.errors) text += error + "\n";
        text += usage_text();
        message_box(text, args.errors.empty() ? stdout : stderr);
        return args.errors.empty() ? 0 : 2;
    }

    // From here on every line reaches the log file, those before it opens too.
    route_log();
    set_data_dir(resolve_data_dir(args.data));

    claim_data_dir();
    std::string log_problem;
    if (!keeps_files()) end_log();
    else log_problem = start_log(content_->data_dir);
    route_edition_logs();
    SDL_Log("Korvane Player %s", kAppVersion);
    SDL_Log("Data folder: %s", path_to_utf8(content_->data_dir).c_str());
    if (content_->data_lock.status == LockStatus::Busy) {
        SDL_Log("Another Korvane Player is using the data folder %s: this one won't save settings, slots, NVRAM, "
                "best times, code maps or a sign-in, and writes no log file (--data <folder> chooses another)",
                path_to_utf8(content_->data_dir).c_str());
    } else if (content_->read_only) {
        SDL_Log("This data folder can't be locked: %s: %s; another Korvane Player may be using it, so this one "
                "won't save settings, slots, NVRAM, best times, code maps or a sign-in, and writes no log file "
                "(--data <folder> chooses another)",
                path_to_utf8(content_->data_dir / kDataLockFile).c_str(), content_->data_lock.reason().c_str());
    }
    if (!log_problem.empty()) SDL_Log("Log: no log file this run: %s", log_problem.c_str());
    if (env_set("QUILLSTART")) SDL_Log("Started by Quillstart");

    keep_unread_settings(read_settings(content_->settings_path, settings, sdl_read_log()));

    std::error_code ec;
    if (keeps_files()) fs::create_directories(mods_dir(), ec);
    rescan_mods();
    if (!content_->mods.empty()) SDL_Log("Mods found: %zu, on: %zu", content_->mods.size(), enabled_mods().size());

    std::optional<fs::path> romset_path;
    if (args.game) romset_path = path_from_utf8(*args.game);
    else if (!settings.romset.empty()) romset_path = path_from_utf8(settings.romset);
    else romset_path = find_romset_nearby();

    if (args.verify) return verify_romset(romset_path);

    const bool bus_disabled = no_dbus_autolaunch();
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        SDL_Log("SDL_Init failed: %s", SDL_GetError());
        return 1;
    }
    init_audio();
    if (!init_video()) return 1;
    restore_dbus_variable(bus_disabled);

    front_->input.configure(settings);
    start_achievements();

    const bool romset_failed = romset_path && !load_romset_from(*romset_path);

    std::optional<fs::path> snes_path;
    if (args.snes && !args.snes->empty()) snes_path = path_from_utf8(*args.snes);
    else if (!settings.snes.empty()) snes_path = path_from_utf8(settings.snes);
    else snes_path = find_snes_nearby();
    if (snes_path) load_snes_from(*snes_path);

    if (const auto start =
            starting_edition(args.edition, content_->loaded(Edition::Arcade) != nullptr,
                             content_->loaded(Edition::Snes) != nullptr))
        set_edition(*start);
    // The SNES edition plays instead: the named romset's failure is not only in the log.
    if (romset_failed && args.game && content_->machine && content_->romset_report)
        show_toast("Arcade version not loaded: " + romset_summary());

    net_start_from_args();

    // A refused --data is easy to miss in the log: the settings just look lost.
    if (args.data && !args.data->empty() && content_->data_dir != path_from_utf8(*args.data))
        queue_toast("Data folder from --data is not writable; using " + path_to_utf8(content_->data_dir));
    if (content_->data_lock.status == LockStatus::Busy)
        queue_toast("Another Korvane Player uses this data folder: settings and saves won't be kept");
    else if (content_->read_only)
        queue_toast("This data folder can't be locked: settings and saves won't be kept");
    if (!log_problem.empty()) queue_toast("No log file this run: " + log_problem);

    sched_->last_pass = sched_->stats_start = sched_->last_save = menu_->idle_stamp = SDL_GetTicksNS();
    while (sched_->running) tick();

    save();
    sound_->leave_sound_device = true;
    return 0;
}

// Settings that could not be read are still the user's: moved aside before
// the first save writes the defaults, or, when they cannot be moved, left
// alone by every save of this run.
void App::keep_unread_settings(const ReadOutcome& read) {
    if (!keeps_files() || !holds_lost_settings(read)) return;
    const std::string file = path_to_utf8(content_->settings_path);
    fs::path moved;
    std::string why;
    if (move_aside(content_->settings_path, &moved, &why)) {
        SDL_Log("Settings: can't read %s (%s); moved it to %s and started from the defaults", file.c_str(),
                read.reason().c_str(), path_to_utf8(moved.filename()).c_str());
        queue_toast("config.ini couldn't be read: kept as " + path_to_utf8(moved.filename()));
        return;
    }
    SDL_Log("Settings: can't read %s (%s) nor move it aside (%s): settings won't be saved this run", file.c_str(),
            read.reason().c_str(), why.c_str());
    queue_toast("config.ini couldn't be read: settings won't be saved");
    content_->settings_held = true;
}

bool App::init_video() {
    const char* tenfoot = std::getenv("SteamTenfoot");
    front_->television = television_mode(tenfoot, std::getenv("QUILLSTART_MODE"));
    SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (start_fullscreen(args.fullscreen, front_->television, settings.fullscreen)) flags |= SDL_WINDOW_FULLSCREEN;

    front_->window = SDL_CreateWindow(kAppName, 1280, 960, flags);
    if (!front_->window) {
        SDL_Log("SDL_CreateWindow failed: %s", SDL_GetError());
        return false;
    }
    front_->renderer = SDL_CreateRenderer(front_->window, nullptr);
    if (!front_->renderer) {
        SDL_Log("SDL_CreateRenderer failed: %s", SDL_GetError());
        return false;
    }
    SDL_SetRenderVSync(front_->renderer, settings.vsync ? 1 : 0);
    const char* name = SDL_GetRendererName(front_->renderer);
    SDL_Log("Renderer: %s", name ? name : "?");
    front_->presenter = std::make_unique<Presenter>(front_->renderer);
    if (content_->machine) front_->presenter->submit(content_->machine->frame());
    apply_hd_pack();
    front_->shader_chain = std::make_unique<ShaderChain>(front_->renderer);
    front_->presenter->shader_chain = front_->shader_chain.get();
    apply_shader();
    front_->overlay = std::make_unique<Overlay>(front_->renderer);
    front_->overlay->ui_scale = static_cast<float>(settings.ui_scale) / 100.0f;
    return true;
}

// Every SDL handle the members hold goes before SDL_Quit; what is left for
// the member destructors holds nothing of SDL's.
void App::release_platform() {
    // Closing the sound device waits on SDL's sound thread, which sleeps
    // twice the device's buffer first: up to two seconds with a sound server.
    // When the program ends everything is written by now: the device goes
    // silent and ends with the process.
    if (sound_->stream && sound_->leave_sound_device) SDL_PauseAudioStreamDevice(sound_->stream);
    else if (sound_->stream) SDL_DestroyAudioStream(sound_->stream);
    sound_->stream = nullptr;
    // The chain's GL objects go while their renderer is still there.
    if (front_->presenter) front_->presenter->shader_chain = nullptr;
    front_->shader_chain.reset();
    front_->presenter.reset();
    front_->overlay.reset();
    for (PadInfo& pad : front_->input.pads)
        if (pad.gamepad) SDL_CloseGamepad(pad.gamepad);
    front_->input.pads.clear();
    if (front_->renderer) SDL_DestroyRenderer(front_->renderer);
    front_->renderer = nullptr;
    if (front_->window) SDL_DestroyWindow(front_->window);
    front_->window = nullptr;
}

App::~App() {
    net_shutdown();
    ach_->achievements.stop();
    wipe_password();
    // When the program ends with this object, a build still running after a
    // moment is not waited for: no file waits on it, and once the code map
    // has grown a build takes seconds. It reads the game's images and the
    // compiler, so they stay; it calls nothing of SDL's, so SDL can be quit
    // under it. The process ends below with everything written.
    const bool build_left = sound_->leave_sound_device && !finish_build(kBuildWaitNs);
    if (build_left) SDL_Log("Recompiled code: the build still running is left unfinished");
    else stop_recompile();
    save_codemap();

    // Each loaded machine into its own folder; no folder was ever resolved
    // when the start-up stopped early.
    if (keeps_files())
        for (const EditionSlot& slot : content_->slots)
            if (slot.adapter) slot.adapter->machine().save_nvram(slot.folder);
    for (Edition e : kEditions) drop_runtimes(e);

    // A dialog still open keeps the hand-over alive and writes into it alone.
    {
        std::lock_guard<std::mutex> lock(content_->dialog->mutex);
        content_->dialog->picked.reset();
    }
    release_platform();
    net_finish_parting();
    unlock_file(content_->data_lock);
    if (sound_->leave_sound_device && sound_->audio_started) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
        // The sound thread may still log while the statics go: not into the file.
        SDL_SetLogOutputFunction(g_default_log, g_default_log_userdata);
    } else {
        SDL_Quit();
    }
    if (build_left) {
        std::fflush(nullptr);
        std::_Exit(0);  // run returned 0: the only way here
    }
}

bool App::finish_build(uint64_t wait_ns) {
    const uint64_t start = SDL_GetTicksNS();
    while (recomp_->worker.running() && !recomp_->build_done.load()) {
        if (SDL_GetTicksNS() - start >= wait_ns) return false;
        SDL_Delay(1);
    }
    return true;
}

}  // namespace korvane
