// Save-state slots: four per version folder, each the active machine's own
// state bytes. Also the bounded text-file routines the code maps use.
#include <SDL3/SDL.h>
#include <time.h>

#include <chrono>
#include <cstdio>

#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"

namespace korvane {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
    std::string out;
    (void)read_data_file(file, kReadLimit, out, sdl_read_log());
    return out;
}

WriteOutcome write_text(const fs::path& target, const std::string& text) { return write_file_atomic(target, text); }

fs::path App::slot_path(int n) const {
    return content_->version_dir / "states" / ("slot" + std::to_string(n) + ".state");
}

std::string App::slot_label(int n) const {
    const std::string plain = "Slot " + std::to_string(n);
    std::error_code ec;
    const fs::path file = slot_path(n);
    if (!fs::exists(file, ec)) return plain + ": empty";
    const fs::file_time_type when = fs::last_write_time(file, ec);
    if (ec) return plain;
    const auto sys = std::chrono::file_clock::to_sys(when);
    const time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(sys));
    struct tm local {};
    if (!localtime_r(&t, &local) || local.tm_mon < 0 || local.tm_mon > 11) return plain;
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "Slot %d: %d %s %02d:%02d", n, local.tm_mday, kMonths[local.tm_mon], local.tm_hour,
                  local.tm_min);
    return text;
}

void App::save_slot(int n) {
    if (online()) {
        show_toast("Not during online play");
        return;
    }
    if (!keeps_files()) {
        SDL_Log("Slot %d not saved: %s", n,
                content_->data_lock.status == LockStatus::Busy ? "another Korvane Player is using the data folder"
                                                               : "this data folder can't be locked");
        show_toast("Not saved: " + kept_from_files());
        return;
    }
    std::vector<uint8_t> bytes;
    if (!content_->machine || !content_->machine->save_state(bytes)) {
        show_toast("Saving is not available");
        return;
    }
    const fs::path file = slot_path(n);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const WriteOutcome written = write_file_atomic(file, view, WriteOptions{true, 0666, content_->slot_ops});
    if (!written.ok()) {
        SDL_Log("Could not write slot %d to %s: %s", n, path_to_utf8(file).c_str(), written.reason().c_str());
        show_toast("Could not write slot " + std::to_string(n));
        return;
    }
    SDL_Log("Saved state to %s", path_to_utf8(file).c_str());
    show_toast("Saved to slot " + std::to_string(n));
    close_menu();
}

void App::load_slot(int n) {
    if (online()) {
        show_toast("Not during online play");
        return;
    }
    const std::string bytes = read_text(slot_path(n));
    if (!content_->machine || bytes.empty()) {
        show_toast("Slot " + std::to_string(n) + " is empty");
        return;
    }
    if (!content_->machine->load_state(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
        show_toast("Slot " + std::to_string(n) + " is from another version or romset");
        return;
    }
    if (front_->presenter) front_->presenter->submit(content_->machine->frame());
    reprime_watchers();
    achievements_state_loaded();
    show_toast("Loaded slot " + std::to_string(n));
    close_menu();
}

}  // namespace korvane
