// The mod search and installs, run off the main thread.
#include <system_error>
#include <thread>

#include "config/mods.h"

namespace korvane {

// What the job's thread and the owner share; the last of the two frees it.
struct ModSearch::Shared {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    ModJobResult result;  // written by the thread before `done` is set
};

ModSearch::~ModSearch() { cancel(); }

bool ModSearch::start_job(Job job) {
    if (shared_ || !job) return false;
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, job = std::move(job)] {
            shared->result = job(shared->cancel);
            shared->done.store(true, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        return false;  // no thread could be made
    }
    shared_ = std::move(shared);
    return true;
}

bool ModSearch::start_search(ModPlaceEnv env, uint32_t budget) {
    return start_job([env = std::move(env), budget](const std::atomic<bool>& cancel) {
        ModJobResult result;
        result.search = true;
        result.places = mod_search_places(env);
        result.sources = find_mod_sources(result.places, budget, &cancel);
        result.cancelled = cancel.load(std::memory_order_relaxed);
        return result;
    });
}

bool ModSearch::start_install(ModSource source, std::filesystem::path mods_folder) {
    return start_job([source = std::move(source),
                      mods_folder = std::move(mods_folder)](const std::atomic<bool>&) {
        ModJobResult result;
        result.installed = install_mod(source, mods_folder, result.folder_name, result.reason);
        return result;
    });
}

std::optional<ModJobResult> ModSearch::poll() {
    if (!shared_ || !shared_->done.load(std::memory_order_acquire)) return std::nullopt;
    ModJobResult result = std::move(shared_->result);
    shared_.reset();
    return result;
}

void ModSearch::cancel() {
    if (shared_) shared_->cancel.store(true, std::memory_order_relaxed);
}

}  // namespace korvane
