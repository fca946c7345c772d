// The lines of the MODS and ADD MODS pages: switching a mod, the mods
// folder, and looking for and adding mods off the main thread.
#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"

namespace korvane {

std::string folder_url(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec) absolute = folder;
    const std::string bytes = path_to_utf8(absolute.lexically_normal());
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char ch : bytes) {
        // char may be signed; without the cast a byte above 127 would be negative and index kHex
        // out of range.
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 15]);
        }
    }
    return url;
}

// nth is the number of lines with the same item above the cursor, counted by menu_activate, and so
// the index into the mods or the sources. A mod's line acts on a press and on Left and Right
// alike.
bool App::mods_command(Item item, int dir, int nth) {
    if (item == Item::Mod) {
        toggle_mod(nth);
        return true;
    }
    if (dir != 0) return false;  // the rest are presses only
    switch (item) {
    case Item::OpenModsFolder: {
        std::error_code ec;
        if (keeps_files()) std::filesystem::create_directories(mods_dir(), ec);
        if (!SDL_OpenURL(folder_url(mods_dir()).c_str()))
            show_toast("Mods folder: " + path_to_utf8(mods_dir()));
        break;
    }
    case Item::AddMods:
        // mod_job_search records that the running job is a search, which lets menu_back cancel it.
        // A job already under way is left alone and the page just opens.
        if (!content_->mod_job.busy())
            content_->mod_job_search = content_->mod_job.start_search(process_mod_place_env(), 6000);
        show_page_first(Page::AddMods);
        break;
    case Item::LookAgain:
        if (!content_->mod_job.busy()) {
            content_->mod_job_search = content_->mod_job.start_search(process_mod_place_env(), 6000);
            // Makes poll_mod_job report the count in a toast, as the user asked for this search by
            // hand.
            content_->mod_job_toast = true;
        }
        break;
    case Item::ModSource: {
        if (nth >= static_cast<int>(content_->mod_sources.size()) || content_->mod_job.busy()) break;
        if (!keeps_files()) {
            show_toast("Not installed: " + kept_from_files());
            break;
        }
        // Clearing mod_job_search keeps Back from cancelling the install. The source is copied
        // because poll_mod_job names it once the job ends.
        if (content_->mod_job.start_install(content_->mod_sources[static_cast<size_t>(nth)], mods_dir())) {
            content_->mod_job_search = false;
            content_->mod_installing = content_->mod_sources[static_cast<size_t>(nth)];
        }
        break;
    }
    default: return false;
    }
    return true;
}

// Does nothing until a job has finished, then handles its result once. A cancelled search leaves
// the earlier list of sources in place.
void App::poll_mod_job() {
    std::optional<ModJobResult> done = content_->mod_job.poll();
    if (!done) return;
    if (done->search) {
        if (done->cancelled) return;
        content_->mod_sources = std::move(done->sources);
        if (content_->mod_job_toast) {
            const size_t n = content_->mod_sources.size();
            show_toast(n == 0 ? std::string("No mods found")
                              : "Found " + std::to_string(n) + (n == 1 ? " mod" : " mods"));
        }
        content_->mod_job_toast = false;
        return;
    }
    if (!done->installed) {
        show_toast("Can't add " + content_->mod_installing.name + ": " + done->reason);
        return;
    }
    SDL_Log("Mods: added %s as %s", path_to_utf8(content_->mod_installing.path).c_str(), done->folder_name.c_str());
    // The rescan comes before the page is shown and its lines are read, so that the new mod has a
    // line for the cursor to find.
    rescan_mods();
    show_toast("Added " + done->folder_name + ": switch it on here");
    show_page(Page::Mods, 0);
    const MenuLines lines = menu_items();
    int k = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].first != Item::Mod) continue;
        if (static_cast<size_t>(k) < content_->mods.size() &&
            content_->mods[static_cast<size_t>(k)].id == done->folder_name) {
            menu_->cursor = static_cast<int32_t>(i);
            break;
        }
        ++k;
    }
}

}  // namespace korvane
