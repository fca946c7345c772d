// The two editions' game data: loading and checking it, applying the mods,
// the version folders, switching editions, dropped and picked files.
#include <algorithm>
#include <system_error>

#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"
#include "files/text.h"
#include "arcade/korvane_machine.h"
#include "snes/snes_machine.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

// Brings in the game data of the two editions and keeps one of them in play. A picked or dropped
// file goes through open_file to the loader for its kind, then to adopt_romset or adopt_cart, and
// both end in adopt. That puts away the old game, applies the mods, picks the folder and builds
// the new machine, in this order because each step needs the one before. set_edition then makes an
// edition the active one and resets the clock, sound and rewind that belonged to the last. A file
// that fails its checks is turned away before adopt, so the loaded game runs on.
void make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
}

// The path goes into the settings and must still work from another working directory. If it can't
// be made absolute it is kept as given. The normal form folds "a/../b" to "b" by text alone.
std::string absolute_utf8(const fs::path& source) {
    std::error_code ec;
    const fs::path full = fs::absolute(source, ec);
    return path_to_utf8(ec ? source : full.lexically_normal());
}

// Kept for as long as SDL may read them: the dialog's whole life.
const SDL_DialogFileFilter kDialogFilters[] = {
    {"Arcade romset (korvane.zip) or SNES dump", "zip;sfc;smc"},
    {"Arcade romset (korvane.zip)", "zip"},
    {"SNES dump (Korvane Rally (USA))", "sfc;smc;zip"},
};

}  // namespace

// The romset exists before any file is loaded because edition_menu reads its version, and
// adopt_romset binds a reference to it.
Content::Content() : romset(std::make_unique<leland::Romset>()) {}

Content::~Content() = default;

// The result follows the order of the mods found, not the order of the setting. An enabled id
// whose mod isn't found is left out here but stays in the setting.
std::vector<ModInfo> App::enabled_mods() const {
    const std::vector<std::string> on = split_mod_list(settings.mods_enabled);
    std::vector<ModInfo> out;
    for (const ModInfo& mod : content_->mods)
        if (std::find(on.begin(), on.end(), mod.id) != on.end()) out.push_back(mod);
    return out;
}

void App::rescan_mods() {
    // Unpacking comes before the search so that find_mods sees the new folders. When this player
    // may not write to the data folder, the zips are left as they are.
    const int unpacked = keeps_files() ? unpack_dropped_mods(mods_dir()) : 0;
    if (unpacked > 0)
        SDL_Log("Mods: unpacked %d zip%s found in the mods folder", unpacked, unpacked == 1 ? "" : "s");
    content_->mods = find_mods(mods_dir(), sdl_read_log());
}

void App::log_mods(const char* which, const ModResult& result) {
    for (const std::string& line : result.applied) SDL_Log("%s mod: applied %s", which, line.c_str());
    for (const std::string& line : result.errors) SDL_Log("%s mod: NOT applied: %s", which, line.c_str());
    if (!result.errors.empty()) show_toast("A mod couldn't be applied: see Options, Mods");
}

fs::path App::folder_of(Edition edition) const { return content_->slot(edition).folder; }

// The images load into a local romset, so a failed load leaves the one in use untouched. A setting
// that names no known set leaves the wanted version open.
bool App::load_romset_from(const fs::path& source) {
    std::optional<leland::GameVersion> wanted;
    if (const leland::GameSet* set = leland::find_game_set(settings.game_version)) wanted = set->version;
    leland::Romset images;
    leland::RomsetReport report = leland::load_romset(source, &images, wanted);
    SDL_Log("%s", report.details().c_str());
    return adopt_romset(std::move(images), std::move(report));
}

namespace {

// A verified romset: its images become the App's own, which the mods patch.
class RomsetData final : public GameData {
public:
    RomsetData(leland::Romset images, leland::Romset& kept) : images_(std::move(images)), kept_(kept) {}
    const char* mods_name() const override { return "Arcade"; }
    // This must run before folder and make_edition: both read the kept romset, which gets the new
    // images here.
    ModResult apply_mods(const std::vector<ModInfo>& mods) override {
        kept_ = std::move(images_);
        return apply_arcade_mods(mods, kept_);
    }
    fs::path folder(const fs::path& data_dir, uint32_t fingerprint) const override {
        return arcade_version_dir(data_dir, kept_.version, fingerprint);
    }
    std::unique_ptr<GameEdition> make_edition() override {
        return make_arcade_edition(std::make_unique<leland::KorvaneMachine>(kept_));
    }

private:
    leland::Romset images_;
    leland::Romset& kept_;
};

// A cartridge of this game: the achievements see its image as dumped, before the mods.
class CartData final : public GameData {
public:
    CartData(snes::Cartridge cart, App& app) : cart_(std::move(cart)), app_(app) {}
    const char* mods_name() const override { return "SNES"; }
    ModResult apply_mods(const std::vector<ModInfo>& mods) override {
        app_.achievements_cart(cart_);
        return apply_snes_mods(mods, cart_.rom);
    }
    fs::path folder(const fs::path& data_dir, uint32_t fingerprint) const override {
        return snes_version_dir(data_dir, fingerprint);
    }
    // The cartridge moves into the machine, so this is the last call and works once.
    std::unique_ptr<GameEdition> make_edition() override {
        return make_snes_edition(std::make_unique<snes::SnesMachine>(std::move(cart_)));
    }

private:
    snes::Cartridge cart_;
    App& app_;
};

}  // namespace

// A failed report replaces the old one only while no arcade game is loaded; otherwise the kept
// report would stop describing the set that is running. It is copied rather than moved because its
// source is still needed below.
bool App::adopt_romset(leland::Romset images, leland::RomsetReport report) {
    const bool ok = report.ok();
    if (ok || !content_->loaded(Edition::Arcade))
        content_->romset_report = std::make_unique<leland::RomsetReport>(report);
    if (!ok) return false;
    RomsetData data(std::move(images), *content_->romset);
    adopt(Edition::Arcade, data, report.source, settings.romset);
    return true;
}

void App::adopt(Edition edition, GameData& data, const fs::path& source, std::string& setting) {
    EditionSlot& slot = content_->slot(edition);
    // Taken now because the active pointer is cleared further down, and the choice at the end
    // still needs the answer.
    const bool was_active = content_->in_play(edition);
    // A trial runs on the machine in play: one on the other edition goes on.
    if (was_active) drop_trial();
    // The slot's folder changes below, so the old machine's NVRAM has to be written while it still
    // names the old one.
    if (slot.adapter && keeps_files()) slot.adapter->machine().save_nvram(slot.folder);
    // The old machine's code map goes into the old folder. The other
    // edition's build reads nothing of this data and runs on.
    stop_build(edition);
    save_codemap();
    drop_runtimes(edition);
    // Both pointers lead into the adapter that is replaced below. Clearing them keeps set_edition
    // from saving through a destroyed machine, and makes it treat the reloaded game as a new one,
    // with rewind and sound cleared.
    if (was_active) {
        content_->active = nullptr;
        content_->machine = nullptr;
    }

    const ModResult result = data.apply_mods(enabled_mods());
    log_mods(data.mods_name(), result);
    slot.fingerprint = result.fingerprint;
    slot.mod_problems = result.errors;
    // The list is put together again from all slots, so a reload of one edition keeps the other's
    // problems in it.
    content_->mod_problems.clear();
    for (const EditionSlot& s : content_->slots)
        content_->mod_problems.insert(content_->mod_problems.end(), s.mod_problems.begin(), s.mod_problems.end());

    // The folder depends on the fingerprint, which is known only once the mods are applied.
    slot.folder = data.folder(content_->data_dir, slot.fingerprint);
    if (keeps_files()) make_folder(slot.folder);
    if (!source.empty()) {
        setting = absolute_utf8(source);
        save();
    }
    slot.adapter = data.make_edition();
    // Reading needs just a data folder, so NVRAM is loaded even where keeps_files forbids writing.
    if (!content_->data_dir.empty()) slot.adapter->machine().load_nvram(slot.folder);

    // Reloading the edition that is not in play leaves the other one playing. It takes over only
    // when it was active before or nothing runs yet.
    if (was_active || !content_->machine) set_edition(edition);
    else if (!active_runtime()) start_recompile();  // the one in play waited on the build stopped above
}

bool App::load_snes_from(const fs::path& source) {
    snes::Cartridge cart;
    std::string error;
    if (!snes::load_cart(source, &cart, &error)) {
        content_->snes_problem = error;
        SDL_Log("SNES: %s: %s", path_to_utf8(source).c_str(), error.c_str());
        return false;
    }
    // Status 2 marks another game's cartridge and is refused. Status 1, an unknown dump, goes
    // through and is only noted in the log.
    if (cart.status == 2) {
        content_->snes_problem = "\"" + cart.title + "\" is not Korvane Rally";
        SDL_Log("SNES: %s: %s", path_to_utf8(source).c_str(), content_->snes_problem.c_str());
        return false;
    }
    return adopt_cart(std::move(cart), source);
}

// Beside the cartridge's loading, the one other part of the App that reads the cartridge record.
void App::achievements_cart(const snes::Cartridge& cart) {
    // Toggling a mod reloads the same cartridge. The matching SHA-1 then keeps the achievements
    // from loading the game a second time.
    if (!ach_->achievements.ra_on() || cart.sha1 == ach_->ra_cart_sha1) return;
    ach_->achievements.ra_load_game(cart.rom);
    ach_->ra_cart_sha1 = cart.sha1;
}

// The status is tested here as well, so a caller that brings its own cartridge gets the same
// refusal as load_snes_from gives.
bool App::adopt_cart(snes::Cartridge cart, const fs::path& source) {
    if (cart.status == 2) {
        content_->snes_problem = "\"" + cart.title + "\" is not Korvane Rally";
        return false;
    }
    SDL_Log("SNES: %s (%s%s)", (cart.name.empty() ? cart.title : cart.name).c_str(), cart.sha1.c_str(),
            cart.status == 1 ? ", not a known dump: it may not play as tested" : "");
    content_->snes_problem.clear();
    CartData data(std::move(cart), *this);
    adopt(Edition::Snes, data, source, settings.snes);
    return true;
}

// Serves both a switch and a call for the edition already in play. The second refreshes the
// folder, timing and speed, and stops before the steps that throw away rewind states and sound. An
// edition that isn't loaded changes nothing.
void App::set_edition(Edition wanted) {
    GameEdition* next = content_->loaded(wanted);
    if (!next) return;
    const bool same = next == content_->active;
    const bool from_other = !same && content_->active;
    if (!same) {
        drop_trial();
        // version_dir still names the outgoing edition's folder here; it is set to the new one
        // only below.
        if (content_->machine && keeps_files()) content_->machine->save_nvram(content_->version_dir);
        content_->active = next;
        content_->machine = &next->machine();
    }
    content_->edition = wanted;
    content_->version_dir = folder_of(wanted);

    if (keeps_files()) make_folder(content_->version_dir);
    sched_->clock_hz = static_cast<uint64_t>(content_->machine->clock_hz());
    // The length is held in units of 1/kFrameScale tick, so the code that needs plain ticks
    // divides by kFrameScale again.
    sched_->frame_length = static_cast<uint64_t>(content_->machine->frame_ticks()) * kFrameScale;
    // The carry is unspent time measured against the old machine's clock and frame length, so it
    // means nothing for the new one.
    sched_->carry = 0;
    set_speed_from_settings();
    front_->input.arrows_reserved = next->menus_take_arrows();
    front_->input.menu_mode = false;
    if (front_->presenter) front_->presenter->submit(content_->machine->frame());
    if (!active_runtime()) start_recompile();
    if (same) return;

    // The kept states belong to the machine that just left and can't be loaded into this one. The
    // sound still queued in the stream is the old game's too.
    sched_->rewind.clear();
    discard_audio();
    if (sound_->stream) SDL_ClearAudioStream(sound_->stream);
    SDL_Log("Playing the %s version", next->log_name());
    if (content_->slot(wanted).fingerprint != 0) ach_->achievements.casual("mods");
    // The statistics' game line named the other edition: this one's text at
    // once, not at its next frame, which a paused menu holds back.
    if (from_other) ach_->achievements.presence(next->presence(nullptr));
}

void App::toggle_edition() {
    if (online()) {
        show_toast("Leave online play to switch versions");
        return;
    }
    if (content_->other_loaded()) {
        set_edition(content_->other());
        show_toast(edition_menu().switched_toast);
    } else {
        show_toast(edition_menu().add_other_toast);
        open_romset_dialog();
    }
}

// A .zip can hold either edition, so it is first tried as a cartridge and counts as a romset if
// that fails. A zip with another game's cartridge still loads in this trial, which sends it to
// load_snes_from for a refusal that names the title. A file taken for SNES is not tried as a
// romset afterwards.
void App::open_file(const fs::path& file) {
    if (file.empty()) return;  // nothing was picked
    const std::string ext = lower(file.extension().string());
    bool snes_file = snes_file_name(file);
    if (!snes_file && ext == ".zip") {
        snes::Cartridge probe;
        std::string error;
        snes_file = snes::load_cart(file, &probe, &error);
    }
    if (snes_file) {
        if (load_snes_from(file)) {
            // adopt leaves a running game of the other edition in play, so the picked one has to
            // be switched to here.
            set_edition(Edition::Snes);
            show_toast("SNES version added");
        } else {
            show_toast("Not the SNES version: " + content_->snes_problem);
        }
        return;
    }
    if (load_romset_from(file)) {
        set_edition(Edition::Arcade);
        if (content_->loaded(Edition::Snes)) show_toast("Arcade version added");
        return;
    }
    if (content_->machine) show_toast("Not a romset for this game: see the log for details");
}

void App::open_romset_dialog() {
    {
        // The open flag allows one dialog at a time. The lock ends with this block because
        // on_dialog takes the same mutex, and an answer given within the call below would
        // otherwise wait for ever.
        std::lock_guard<std::mutex> lock(content_->dialog->mutex);
        if (content_->dialog->open) return;
        content_->dialog->open = true;
    }
    // The dialog holds its own reference to the hand-over and drops it in the callback.
    auto* hold = new std::shared_ptr<DialogHandoff>(content_->dialog);
    content_->show_file_dialog(on_dialog, hold, front_->window, kDialogFilters, 3, nullptr, false);
}

// SDL may call this on another thread, so it only fills the hand-over; take_dialog_answer does the
// work in the main loop. The unique_ptr frees the holder on every way out.
void SDLCALL App::on_dialog(void* userdata, const char* const* files, int) {
    std::unique_ptr<std::shared_ptr<DialogHandoff>> hold(static_cast<std::shared_ptr<DialogHandoff>*>(userdata));
    if (!hold || !*hold) return;
    DialogHandoff& handoff = **hold;
    // Declared after the holder, so the mutex is unlocked before the holder drops what may be the
    // last reference to it.
    std::lock_guard<std::mutex> lock(handoff.mutex);
    handoff.open = false;
    // A cancelled dialog answers with an empty list or, with some back-ends, one empty name.
    if (files && files[0] && *files[0]) handoff.picked = std::string(files[0]);
    // SDL's error is per thread: read it on the thread that answers.
    if (!files) {
        const char* why = SDL_GetError();
        handoff.failed = why && *why ? why : "no file dialog on this desktop";
    }
}

void App::take_dialog_answer() {
    std::optional<std::string> picked, failed;
    {
        std::lock_guard<std::mutex> lock(content_->dialog->mutex);
        // Swapping with empty values takes the answer and clears it in one step, so it is handled
        // once. The lock is gone before open_file, which may load a whole game.
        picked.swap(content_->dialog->picked);
        failed.swap(content_->dialog->failed);
    }
    if (failed) {
        SDL_Log("File dialog: %s", failed->c_str());
        show_toast("No file chooser here: drop the file onto this window or start with --game or --snes");
    }
    if (picked && !picked->empty()) open_file(path_from_utf8(*picked));
}

EditionMenu App::edition_menu() const {
    // Before any game is loaded the pages read as the arcade's with the set found.
    return content_->active ? content_->active->menu() : arcade_set_menu(content_->romset->version);
}

void App::choose_revision(int dir) {
    if (online()) {
        show_toast("Leave online play to change revision");
        return;
    }
    // With fewer than two complete sets there is nothing to step to.
    if (!content_->romset_report || content_->romset_report->complete.size() < 2) return;
    const auto& versions = content_->romset_report->complete;
    int position = 0;
    for (size_t i = 0; i < versions.size(); ++i)
        if (versions[i] == content_->romset->version) position = static_cast<int>(i);
    const leland::GameVersion chosen = versions[static_cast<size_t>(wrap(position + dir, static_cast<int>(versions.size())))];
    // load_romset_from looks this name up to pick the version, so it has to be set before the
    // reload. That reload replaces the report, and the versions reference into it may not be used
    // afterwards.
    settings.game_version = leland::game_set(chosen).name;
    save();
    load_romset_from(path_from_utf8(settings.romset));
    close_menu();
}

int32_t App::complete_versions() const {
    return content_->romset_report ? static_cast<int32_t>(content_->romset_report->complete.size()) : 0;
}

std::string App::romset_summary() const { return content_->romset_report ? content_->romset_report->summary() : ""; }

std::vector<std::string> App::no_game_lines() const {
    const std::string details = content_->romset_report ? content_->romset_report->details() : std::string();
    return message_lines(content_->romset_report ? &details : nullptr, content_->snes_problem);
}

// Passing no place for the images makes this a check alone: no game is loaded. The result serves
// as an exit code, 0 for a good set and 1 for a bad or missing one.
int App::verify_romset(const std::optional<fs::path>& romset_path) {
    leland::RomsetReport report;
    if (romset_path) report = leland::load_romset(*romset_path, nullptr, std::nullopt);
    else report.error = "no romset given (use --romset)";
    const std::string details = report.details();
    // Asked for by name, and no player keeps or reads it: written even when
    // another player holds the folder.
    if (!write_file_atomic(content_->data_dir / "romset-report.txt", details).ok())
        SDL_Log("Romset report: can't write %s", path_to_utf8(content_->data_dir / "romset-report.txt").c_str());
    SDL_Log("%s", details.c_str());
    return report.ok() ? 0 : 1;
}

std::string App::edition_label() const {
    const EditionMenu menu = edition_menu();
    return content_->other_loaded() ? menu.version_label : menu.version_label_alone;
}

void App::toggle_mod(int index) {
    if (online()) {
        show_toast("Not during online play");
        return;
    }
    if (index < 0 || static_cast<size_t>(index) >= content_->mods.size()) return;
    const ModInfo mod = content_->mods[static_cast<size_t>(index)];
    std::vector<std::string> on = split_mod_list(settings.mods_enabled);
    const auto at = std::find(on.begin(), on.end(), mod.id);
    const bool turning_on = at == on.end();
    if (turning_on) on.push_back(mod.id);
    else on.erase(at);
    settings.mods_enabled = join_mod_list(on);
    save();

    // The reloads below can go through set_edition and drop a trial, so the page and cursor are
    // put back to keep the player on the mod's line.
    const MenuPage kept_page = menu_->page;
    const int32_t kept_cursor = menu_->cursor;
    // Each loaded edition again from its file, in slot order.
    struct Source {
        Edition edition;
        const std::string& file;
        bool (App::*load)(const fs::path&);
    };
    const Source sources[] = {{Edition::Arcade, settings.romset, &App::load_romset_from},
                              {Edition::Snes, settings.snes, &App::load_snes_from}};
    bool reloaded = true;
    // The &= calls the loader even after an earlier failure, so both editions get their reload.
    // The path is built as a separate value because adopt assigns to the same setting that s.file
    // refers to.
    for (const Source& s : sources)
        if (content_->loaded(s.edition) && !s.file.empty()) reloaded &= (this->*s.load)(path_from_utf8(s.file));
    menu_->page = kept_page;
    menu_->cursor = kept_cursor;

    SDL_Log("Mod %s: %s", turning_on ? "on" : "off", mod.id.c_str());
    // A mod without a name is shown by its id. When mods had problems, no toast is set below, so
    // the one from log_mods stays up.
    const std::string name = mod.name.empty() ? mod.id : mod.name;
    // A reload that failed left the old game running: say so rather than "restarted".
    if (!reloaded) show_toast(name + (turning_on ? " on" : " off") + ": the game could not be reloaded, see the log");
    else if (content_->mod_problems.empty())
        show_toast(name + (turning_on ? " on: game restarted" : " off: game restarted"));
}

fs::path App::hd_packs_dir() const { return content_->data_dir / "hd-packs"; }
fs::path App::shaders_dir() const { return content_->data_dir / "shaders"; }
fs::path App::mods_dir() const { return content_->data_dir / "mods"; }
// The folder changes with the edition, revision and mods, so ask for this path anew after a switch
// instead of keeping it.
fs::path App::best_times_path() const { return content_->version_dir / "best-times.txt"; }

}  // namespace korvane
