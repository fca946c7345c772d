// Save-state slots: four per version folder, each the active machine's own
// state bytes. Also the bounded text-file routines the code maps use.
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

// The row says empty wherever loading would: no file, nothing in it, or one
// that can't be read (a FIFO, a folder, a file over the limit). An open and
// an fstat, never a read: the page asks on every pass it is drawn.
std::string App::slot_label(int n) const {
    const std::string plain = "Slot " + std::to_string(n);
    const int fd = open_regular_file(slot_path(n));
    if (fd < 0) return plain + ": empty";
    struct stat st {};
    const bool loadable = ::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kReadLimit;
    ::close(fd);
    if (!loadable) return plain + ": empty";
    const time_t t = st.st_mtime;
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
    const fs::path file = slot_path(n);
    std::vector<uint8_t> bytes;
    const ReadOutcome read = read_regular_file(file, kReadLimit, bytes);
    // The toast stays the fixed one; the log has why.
    if (!read.ok() && read.status != FileRead::Missing)
        SDL_Log("Slots: can't read %s: %s", path_to_utf8(file.filename()).c_str(), read.reason().c_str());
    if (!content_->machine || bytes.empty()) {
        show_toast("Slot " + std::to_string(n) + " is empty");
        return;
    }
    if (!content_->machine->load_state(bytes.data(), bytes.size())) {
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
