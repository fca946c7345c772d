// Recompiled code: builds on one worker thread while the game plays, adopts
// the result between passes and keeps what was learned in "codemap.txt".
#include <SDL3/SDL.h>

#include <chrono>
#include <system_error>

#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"
#include "files/text.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCodemapFile = "codemap.txt";

// The error as logged: its first 400 characters.
std::string log_error(const std::string& error) { return error.substr(0, 400); }

}  // namespace

void App::start_recompile() {
    if (!settings.recompile) return;
    // Builds read the ROM images, which a Time Trial patches.
    if (trial_active()) return;
    if (recomp_->worker.running()) {
        recomp_->recompile_wanted = true;
        return;
    }
    const Edition edition = content_->edition;
    EditionSlot& slot = content_->slot(edition);
    const GameEdition* game = content_->active;
    if (!game || !slot.recompiled->runs(*game)) return;
    recomp_->recompile_wanted = false;

    if (!recomp_->compiler_tried) {
        recomp_->compiler_tried = true;
        if (!recomp_->compiler.load(recomp_->compiler_dir))
            SDL_Log("Recompiled code unavailable, using the interpreter: %s", recomp_->compiler.error.c_str());
    }
    if (!recomp_->compiler.loaded()) return;

    recomp_->build_done.store(false);
    recomp_->build_error.clear();
    recomp_->build_line.clear();
    CodeBuild build = slot.recompiled->prepare(*game, read_text(slot.folder / kCodemapFile));
    if (!build) return;
    recomp_->building = edition;
    recomp_->worker.thread = std::thread([this, build = std::move(build),
                                          retired = std::move(recomp_->retired)]() mutable {
        retired = {};
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        const std::string built = build(recomp_->compiler, &error);
        recomp_->build_error = error;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        recomp_->build_line =
            built + format_text(", built in %.0f ms", ms) + (error.empty() ? "" : ", failed: " + log_error(error));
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
    join_build();
    EditionSlot& slot = content_->slot(recomp_->building);
    if (recomp_->build_error.empty() && slot.recompiled->adopt(slot.adapter.get(), recomp_->retired)) {
        slot.code = "recompiled";
        slot.map_written = 0;
    } else if (!slot.recompiled->reject(recomp_->retired)) {
        slot.code = "interpreter (recompile failed)";
    }
    // An edition made active while this build ran.
    if (recomp_->recompile_wanted && !active_runtime()) start_recompile();
    recomp_->recompile_wanted = false;
}

void App::join_build() {
    if (!recomp_->worker.running()) return;
    recomp_->worker.join();
    if (!recomp_->build_line.empty()) SDL_Log("%s", recomp_->build_line.c_str());
    recomp_->build_line.clear();
}

void App::stop_recompile() {
    join_build();
    for (EditionSlot& slot : content_->slots) slot.recompiled->discard();
    recomp_->retired.clear();
}

void App::stop_build(Edition edition) {
    if (recomp_->worker.running() && recomp_->building == edition) stop_recompile();
}

// Learned entries only grow while a runtime lives, so a count above the one
// last written means something new to keep.
void App::save_codemap() {
    if (!keeps_files()) return;
    for (EditionSlot& slot : content_->slots) {
        const RecompiledCode& code = *slot.recompiled;
        const size_t learned = code.learned();
        if (!code.live() || learned <= slot.map_written) continue;
        std::error_code ec;
        fs::create_directories(slot.folder, ec);
        // A map that could not be written is tried again at the next save;
        // each kind of failure is said once, not at every try.
        const fs::path file = slot.folder / kCodemapFile;
        const WriteOutcome written = write_text(file, code.map_text());
        if (written.ok()) {
            slot.map_written = learned;
            continue;
        }
        std::string line = "Code map: can't write " + path_to_utf8(file) + ": " + written.reason();
        if (recomp_->map_failures.insert(line).second) SDL_Log("%s", line.c_str());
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
    for (Edition e : kEditions) drop_runtimes(e);
}

void App::drop_runtimes(Edition edition) {
    EditionSlot& slot = content_->slot(edition);
    slot.recompiled->drop(slot.adapter.get());
    slot.code = "interpreter";
    slot.map_written = 0;
}

bool App::active_runtime() const { return content_->slot(content_->edition).recompiled->live(); }

bool App::active_runtime_learned() const { return content_->slot(content_->edition).recompiled->learned() > 0; }

uint32_t App::net_game_id() const {
    const GameEdition* game = content_->active;
    return game ? game->online_id(content_->slot(content_->edition).fingerprint) : 0;
}

}  // namespace korvane
