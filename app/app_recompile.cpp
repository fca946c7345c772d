// Recompiled code: builds on one worker thread while the game plays, adopts
// the result between passes and keeps what was learned in "codemap.txt".
#include <SDL3/SDL.h>

#include <chrono>
#include <system_error>

#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"
#include "snes/snes_machine.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCodemapFile = "codemap.txt";

// The error as logged: its first 400 characters.
std::string log_error(const std::string& error) { return error.substr(0, 400); }

snes::SnesMachine* snes_of(const std::unique_ptr<Machine>& machine) {
    return static_cast<snes::SnesMachine*>(machine.get());
}

}  // namespace

ArcadeCodemap split_arcade_codemap(std::string_view text) {
    ArcadeCodemap out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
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
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(at, end - at);
            at = end + 1;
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
    if (worker.running()) {
        recompile_wanted = true;
        return;
    }
    const bool snes = content_->snes_machine && content_->machine == content_->snes_machine.get();
    if (!snes && !content_->arcade) return;
    recompile_wanted = false;

    if (!compiler_tried) {
        compiler_tried = true;
        if (!compiler.load(compiler_dir))
            SDL_Log("Recompiled code unavailable, using the interpreter: %s", compiler.error.c_str());
    }
    if (!compiler.loaded()) return;

    build_done.store(false);
    build_error.clear();
    if (snes) {
        snes::SnesMachine* console = snes_of(content_->snes_machine);
        if (console->rom_patched()) return;
        std::string text = read_text(snes_dir() / kCodemapFile);
        if (snes_runtime) recomp::append_entry_text(text, snes_runtime->entries_text());
        const std::vector<uint8_t>& rom = console->snes->cart.rom;
        pending_snes = std::make_unique<recomp::w65::Runtime>(rom.data(), rom.size());
        build_snes = true;
        worker.thread = std::thread([this, text = std::move(text)] {
            const auto start = std::chrono::steady_clock::now();
            std::string error;
            pending_snes->build(compiler, text, &error);
            build_error = error;
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            SDL_Log("Recompiled SNES code: %zu instructions, built in %.0f ms%s%s",
                    static_cast<size_t>(pending_snes->code_map().instruction_count()), ms,
                    error.empty() ? "" : ", failed: ", log_error(error).c_str());
            build_done.exchange(true);
        });
        return;
    }

    if (content_->arcade->rom_patched()) return;
    ArcadeCodemap texts = split_arcade_codemap(read_text(content_->arcade_dir / kCodemapFile));
    if (main_runtime) recomp::append_entry_text(texts.main, main_runtime->entries_text());
    if (sound_runtime) recomp::append_entry_text(texts.sound, sound_runtime->entries_text());
    pending_main = std::make_unique<recomp::Runtime>(content_->arcade->code_layout(0));
    pending_sound = std::make_unique<recomp::Runtime>(content_->arcade->code_layout(1));
    build_snes = false;
    worker.thread = std::thread([this, texts = std::move(texts)] {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        if (pending_main->build(compiler, texts.main, &error)) pending_sound->build(compiler, texts.sound, &error);
        build_error = error;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        SDL_Log("Recompiled code: %zu + %zu instructions, built in %.0f ms%s%s",
                pending_main->code_map().instruction_count(), pending_sound->code_map().instruction_count(), ms,
                error.empty() ? "" : ", failed: ", log_error(error).c_str());
        build_done.exchange(true);
    });
}

void App::poll_recompile() {
    if (!worker.running()) {
        // A start asked for where none could begin at once: a dropped trial,
        // a stopped build. Never during a trial, whose patches a build would read.
        if (recompile_wanted && !trial_active()) {
            recompile_wanted = false;
            if (!active_runtime()) start_recompile();
        }
        return;
    }
    if (!build_done.load()) return;
    worker.join();
    if (build_snes) {
        if (build_error.empty() && content_->snes_machine) {
            snes_of(content_->snes_machine)->snes->runtime = pending_snes.get();
            snes_runtime = std::move(pending_snes);
            snes_map_written = 0;
            content_->snes_code = "recompiled";
        } else {
            pending_snes.reset();
            if (!snes_runtime) content_->snes_code = "interpreter (recompile failed)";
        }
    } else {
        if (build_error.empty() && content_->arcade) {
            content_->arcade->master_runtime = pending_main.get();
            content_->arcade->slave_runtime = pending_sound.get();
            main_runtime = std::move(pending_main);
            sound_runtime = std::move(pending_sound);
            arcade_map_written = 0;
            content_->arcade_code = "recompiled";
        } else {
            pending_main.reset();
            pending_sound.reset();
            if (!main_runtime) content_->arcade_code = "interpreter (recompile failed)";
        }
    }
    // An edition made active while this build ran.
    if (recompile_wanted && !active_runtime()) start_recompile();
    recompile_wanted = false;
}

void App::stop_recompile() {
    worker.join();
    pending_main.reset();
    pending_sound.reset();
    pending_snes.reset();
}

void App::stop_build(bool snes) {
    if (worker.running() && build_snes == snes) stop_recompile();
}

// Learned entries only grow while a runtime lives, so a count above the one
// last written means something new to keep.
void App::save_codemap() {
    if (content_->data_dir.empty()) return;
    const size_t arcade_learned =
        main_runtime ? main_runtime->learned_count() + (sound_runtime ? sound_runtime->learned_count() : 0) : 0;
    if (main_runtime && arcade_learned > arcade_map_written) {
        const std::string text =
            join_arcade_codemap(main_runtime->entries_text(), sound_runtime ? sound_runtime->entries_text() : "");
        write_file_atomic(content_->arcade_dir / kCodemapFile, text);
        arcade_map_written = arcade_learned;
    }
    if (snes_runtime && snes_runtime->learned_count() > snes_map_written) {
        std::error_code ec;
        fs::create_directories(snes_dir(), ec);
        write_file_atomic(snes_dir() / kCodemapFile, snes_runtime->entries_text());
        snes_map_written = snes_runtime->learned_count();
    }
}

void App::set_recompile(bool on) {
    settings.recompile = on;
    if (on) {
        start_recompile();
        return;
    }
    stop_recompile();
    recompile_wanted = false;
    save_codemap();
    drop_arcade_runtimes();
    drop_snes_runtime();
}

void App::drop_arcade_runtimes() {
    if (content_->arcade) {
        content_->arcade->master_runtime = nullptr;
        content_->arcade->slave_runtime = nullptr;
    }
    main_runtime.reset();
    sound_runtime.reset();
    arcade_map_written = 0;
    content_->arcade_code = "interpreter";
}

void App::drop_snes_runtime() {
    // Without a runtime the console points at none, whatever machine sits in the slot.
    if (snes_runtime && content_->snes_machine) snes_of(content_->snes_machine)->snes->runtime = nullptr;
    snes_runtime.reset();
    snes_map_written = 0;
    content_->snes_code = "interpreter";
}

bool App::active_runtime() const {
    if (content_->snes_machine && content_->machine == content_->snes_machine.get()) return snes_runtime != nullptr;
    return main_runtime != nullptr;
}

bool App::active_runtime_learned() const {
    if (content_->snes_machine && content_->machine == content_->snes_machine.get()) return snes_runtime && snes_runtime->learned_count() > 0;
    return main_runtime &&
           (main_runtime->learned_count() > 0 || (sound_runtime && sound_runtime->learned_count() > 0));
}

uint32_t App::net_game_id() const {
    const bool snes = content_->snes_machine && content_->machine == content_->snes_machine.get();
    const char* set_name = "";
    for (const leland::GameSet& set : leland::kSets)
        if (set.version == content_->romset.version) set_name = set.name;
    return korvane::net_game_id(snes, set_name, snes ? content_->snes_fingerprint : content_->arcade_fingerprint);
}

}  // namespace korvane
