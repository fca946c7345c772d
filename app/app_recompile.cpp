// Recompiled code: builds on one worker thread while the game plays, adopts
// the result between passes and keeps what was learned in "codemap.txt".
#include <SDL3/SDL.h>

#include <chrono>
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

constexpr const char* kCodemapFile = "codemap.txt";

// The error as logged: its first 400 characters.
std::string log_error(const std::string& error) { return error.substr(0, 400); }

// Each edition's machine as its own kind, null when it is not loaded.
leland::KorvaneMachine* arcade_of(const Content& content) {
    const GameEdition* arcade = content.loaded(Edition::Arcade);
    return arcade ? arcade->arcade() : nullptr;
}

snes::SnesMachine* console_of(const Content& content) {
    const GameEdition* console = content.loaded(Edition::Snes);
    return console ? console->console() : nullptr;
}

}  // namespace

ArcadeCodemap split_arcade_codemap(std::string_view text) {
    ArcadeCodemap out;
    for (const std::string_view line : lines(text)) {
        if (line.size() <= 2) continue;
        std::string* to = line[0] == 'm' ? &out.main : line[0] == 's' ? &out.sound : nullptr;
        if (!to) continue;
        to->append(line.substr(2));
        to->push_back('\n');
    }
    return out;
}

std::string join_arcade_codemap(std::string_view main, std::string_view sound) {
    std::string out;
    const auto add = [&out](std::string_view text, const char* mark) {
        for (const std::string_view line : lines(text)) {
            if (line.empty()) continue;
            out += mark;
            out.append(line);
            out.push_back('\n');
        }
    };
    add(main, "m ");
    add(sound, "s ");
    return out;
}

uint32_t net_game_id(bool snes, std::string_view set_name, uint32_t fingerprint) {
    const std::string text = snes ? "snes:" + std::to_string(fingerprint)
                                  : "arcade:" + std::string(set_name) + ":" + std::to_string(fingerprint);
    uint32_t hash = 0x811c9dc5u;
    for (const char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

void App::start_recompile() {
    if (!settings.recompile) return;
    // Builds read the ROM images, which a Time Trial patches.
    if (trial_active()) return;
    if (recomp_->worker.running()) {
        recomp_->recompile_wanted = true;
        return;
    }
    snes::SnesMachine* console = content_->active ? content_->active->console() : nullptr;
    leland::KorvaneMachine* arcade = arcade_of(*content_);
    if (!console && !arcade) return;
    recomp_->recompile_wanted = false;

    if (!recomp_->compiler_tried) {
        recomp_->compiler_tried = true;
        if (!recomp_->compiler.load(recomp_->compiler_dir))
            SDL_Log("Recompiled code unavailable, using the interpreter: %s", recomp_->compiler.error.c_str());
    }
    if (!recomp_->compiler.loaded()) return;

    recomp_->build_done.store(false);
    recomp_->build_error.clear();
    if (console) {
        if (console->rom_patched()) return;
        std::string text = read_text(snes_dir() / kCodemapFile);
        if (recomp_->snes_runtime) recomp::append_entry_text(text, recomp_->snes_runtime->entries_text());
        const std::vector<uint8_t>& rom = console->snes->cart.rom;
        recomp_->pending_snes = std::make_unique<recomp::w65::Runtime>(recomp::w65::RomView{rom.data(), rom.size()},
                                                              recomp::w65::Time::batched);
        recomp_->build_snes = true;
        recomp_->worker.thread = std::thread([this, text = std::move(text),
                                              retired = std::move(recomp_->retired)]() mutable {
            retired = {};
            const auto start = std::chrono::steady_clock::now();
            std::string error;
            recomp_->pending_snes->build(recomp_->compiler, text, &error);
            recomp_->build_error = error;
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            SDL_Log("Recompiled SNES code: %zu instructions, built in %.0f ms%s%s",
                    static_cast<size_t>(recomp_->pending_snes->code_map().instruction_count()), ms,
                    error.empty() ? "" : ", failed: ", log_error(error).c_str());
            recomp_->build_done.exchange(true);
        });
        return;
    }

    if (arcade->rom_patched()) return;
    ArcadeCodemap texts = split_arcade_codemap(read_text(content_->slot(Edition::Arcade).folder / kCodemapFile));
    if (recomp_->main_runtime) recomp::append_entry_text(texts.main, recomp_->main_runtime->entries_text());
    if (recomp_->sound_runtime) recomp::append_entry_text(texts.sound, recomp_->sound_runtime->entries_text());
    recomp_->pending_main = std::make_unique<recomp::Runtime>(arcade->code_layout(0));
    recomp_->pending_sound = std::make_unique<recomp::Runtime>(arcade->code_layout(1));
    recomp_->build_snes = false;
    recomp_->worker.thread = std::thread([this, texts = std::move(texts),
                                          retired = std::move(recomp_->retired)]() mutable {
        retired = {};
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        if (recomp_->pending_main->build(recomp_->compiler, texts.main, &error))
            recomp_->pending_sound->build(recomp_->compiler, texts.sound, &error);
        recomp_->build_error = error;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        SDL_Log("Recompiled code: %zu + %zu instructions, built in %.0f ms%s%s",
                recomp_->pending_main->code_map().instruction_count(),
                recomp_->pending_sound->code_map().instruction_count(), ms,
                error.empty() ? "" : ", failed: ", log_error(error).c_str());
        recomp_->build_done.exchange(true);
    });
}

void App::poll_recompile() {
    if (!recomp_->worker.running()) {
        // A start asked for where none could begin at once: a dropped trial,
        // a stopped build. Never during a trial, whose patches a build would read.
        if (recomp_->recompile_wanted && !trial_active()) {
            recomp_->recompile_wanted = false;
            if (!active_runtime()) start_recompile();
        }
        return;
    }
    if (!recomp_->build_done.load()) return;
    recomp_->worker.join();
    if (recomp_->build_snes) {
        snes::SnesMachine* console = console_of(*content_);
        if (recomp_->build_error.empty() && console) {
            console->snes->runtime = recomp_->pending_snes.get();
            recomp_->retired.snes = std::move(recomp_->snes_runtime);
            recomp_->snes_runtime = std::move(recomp_->pending_snes);
            recomp_->snes_map_written = 0;
            content_->slot(Edition::Snes).code = "recompiled";
        } else {
            recomp_->retired.snes = std::move(recomp_->pending_snes);
            if (!recomp_->snes_runtime) content_->slot(Edition::Snes).code = "interpreter (recompile failed)";
        }
    } else {
        leland::KorvaneMachine* arcade = arcade_of(*content_);
        if (recomp_->build_error.empty() && arcade) {
            arcade->master_runtime = recomp_->pending_main.get();
            arcade->slave_runtime = recomp_->pending_sound.get();
            recomp_->retired.main = std::move(recomp_->main_runtime);
            recomp_->retired.sound = std::move(recomp_->sound_runtime);
            recomp_->main_runtime = std::move(recomp_->pending_main);
            recomp_->sound_runtime = std::move(recomp_->pending_sound);
            recomp_->arcade_map_written = 0;
            content_->slot(Edition::Arcade).code = "recompiled";
        } else {
            recomp_->retired.main = std::move(recomp_->pending_main);
            recomp_->retired.sound = std::move(recomp_->pending_sound);
            if (!recomp_->main_runtime) content_->slot(Edition::Arcade).code = "interpreter (recompile failed)";
        }
    }
    // An edition made active while this build ran.
    if (recomp_->recompile_wanted && !active_runtime()) start_recompile();
    recomp_->recompile_wanted = false;
}

void App::stop_recompile() {
    recomp_->worker.join();
    recomp_->pending_main.reset();
    recomp_->pending_sound.reset();
    recomp_->pending_snes.reset();
    recomp_->retired = {};
}

void App::stop_build(bool snes) {
    if (recomp_->worker.running() && recomp_->build_snes == snes) stop_recompile();
}

// Learned entries only grow while a runtime lives, so a count above the one
// last written means something new to keep.
void App::save_codemap() {
    if (!keeps_files()) return;
    const size_t arcade_learned = recomp_->main_runtime
                                      ? recomp_->main_runtime->learned_count() +
                                            (recomp_->sound_runtime ? recomp_->sound_runtime->learned_count() : 0)
                                      : 0;
    if (recomp_->main_runtime && arcade_learned > recomp_->arcade_map_written) {
        const std::string text =
            join_arcade_codemap(recomp_->main_runtime->entries_text(),
                                recomp_->sound_runtime ? recomp_->sound_runtime->entries_text() : "");
        // A map that could not be written is tried again at the next save.
        if (write_text(content_->slot(Edition::Arcade).folder / kCodemapFile, text))
            recomp_->arcade_map_written = arcade_learned;
    }
    if (recomp_->snes_runtime && recomp_->snes_runtime->learned_count() > recomp_->snes_map_written) {
        std::error_code ec;
        fs::create_directories(snes_dir(), ec);
        if (write_text(snes_dir() / kCodemapFile, recomp_->snes_runtime->entries_text()))
            recomp_->snes_map_written = recomp_->snes_runtime->learned_count();
    }
}

void App::set_recompile(bool on) {
    settings.recompile = on;
    if (on) {
        start_recompile();
        return;
    }
    stop_recompile();
    recomp_->recompile_wanted = false;
    save_codemap();
    drop_arcade_runtimes();
    drop_snes_runtime();
}

void App::drop_arcade_runtimes() {
    if (leland::KorvaneMachine* arcade = arcade_of(*content_)) {
        arcade->master_runtime = nullptr;
        arcade->slave_runtime = nullptr;
    }
    recomp_->main_runtime.reset();
    recomp_->sound_runtime.reset();
    recomp_->arcade_map_written = 0;
    content_->slot(Edition::Arcade).code = "interpreter";
}

void App::drop_snes_runtime() {
    // Without a runtime the console points at none, whatever machine sits in the slot.
    if (snes::SnesMachine* console = console_of(*content_); recomp_->snes_runtime && console)
        console->snes->runtime = nullptr;
    recomp_->snes_runtime.reset();
    recomp_->snes_map_written = 0;
    content_->slot(Edition::Snes).code = "interpreter";
}

bool App::active_runtime() const {
    if (content_->active && content_->active->console()) return recomp_->snes_runtime != nullptr;
    return recomp_->main_runtime != nullptr;
}

bool App::active_runtime_learned() const {
    if (content_->active && content_->active->console())
        return recomp_->snes_runtime && recomp_->snes_runtime->learned_count() > 0;
    return recomp_->main_runtime && (recomp_->main_runtime->learned_count() > 0 ||
                                     (recomp_->sound_runtime && recomp_->sound_runtime->learned_count() > 0));
}

uint32_t App::net_game_id() const {
    const bool snes = content_->active && content_->active->snes();
    const char* set_name = "";
    for (const leland::GameSet& set : leland::kSets)
        if (set.version == content_->romset.version) set_name = set.name;
    return korvane::net_game_id(snes, set_name, content_->slot(content_->edition).fingerprint);
}

}  // namespace korvane
