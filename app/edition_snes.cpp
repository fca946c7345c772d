// The SNES console as an edition: its work RAM, the race watcher, and the
// console's Time Trial hooks. It has no menus to assist.
#include "app/edition.h"
#include "app/edition_code.h"
#include "snes/snes_machine.h"
#include "snes/snes_ram.h"

namespace korvane {

namespace {

constexpr int kTracks = 16;

// Two sources answer the queries: watcher_ holds the race state as of its last look, while
// console_ gives what the machine holds right now. racing(), race_reverse() and finish_facts() are
// therefore only as fresh as the watcher.
class SnesEdition final : public GameEdition {
public:
    // The base is initialised before console_, so get() hands the pointer to the base's owner
    // first and release() then gives up the parameter's claim. Without release() the machine would
    // be deleted twice.
    explicit SnesEdition(std::unique_ptr<snes::SnesMachine> console)
        : GameEdition(std::unique_ptr<Machine>(console.get())), console_(console.release()) {}

    snes::SnesMachine* console() const override { return console_; }

    std::string online_name() const override { return "snes"; }
    const char* log_name() const override { return "SNES"; }
    const FinishRules& finish_rules() const override { return kSnesFinishRules; }
    const EditionMenu& menu() const override { return menu_; }

    bool watched() const override { return true; }
    // With no core loaded the answer is false, and work RAM is not touched.
    bool attract() const override { return console_->snes && snes::on_title(console_->snes->wram); }
    bool racing() const override { return watcher_.cur.racing; }
    bool menu_mode() const override { return false; }
    bool menus_take_arrows() const override { return true; }

    void reprime() override { watcher_.resync(); }
    // Needs console_->snes to exist. The race queries read what this leaves in watcher_, so it has
    // to run before their answers mean anything for the current frame.
    void watch(std::vector<GameEvent>& out) override { watcher_.update(console_->snes->wram, out); }
    // From work RAM as it is now, not the watcher's last look: an edition
    // just switched to has not run a frame yet.
    std::string presence(const std::string*) const override {
        snes::RaceView now;
        now.read(console_->snes ? console_->snes->wram : nullptr);
        return snes::presence_text(now);
    }
    const char* track_name(int track) const override { return snes::track_name(track); }
    bool race_reverse() const override { return watcher_.cur.reverse; }
    // The range check comes before the cast, since a negative truck would turn into a huge index.
    std::optional<FinishFacts> finish_facts(int truck) const override {
        if (truck < 0 || truck >= snes::kTruckCount) return std::nullopt;
        const size_t t = static_cast<size_t>(truck);
        return FinishFacts{watcher_.nitros_used[t], watcher_.cur.humans(), watcher_.cur.trucks[t].score};
    }

    // Switches every assist off, so none stays active from an earlier call. The inputs are left as
    // they are.
    void menu_assist(MenuAssists& assists, const int*, bool, MachineInputs&, int, bool) const override {
        for (MenuAssist& a : assists) a.active = false;
    }

    std::span<const uint8_t> work_ram() const override {
        if (!console_->snes) return {};
        // sizeof gives the full size only while wram is an array member; a pointer there would
        // yield the pointer's own size.
        return std::span<const uint8_t>(console_->snes->wram, sizeof console_->snes->wram);
    }

    bool ra_game() const override { return true; }
    bool birth_year_screen() const override { return false; }
    bool race_on_screen() const override { return watcher_.cur.racing; }

    bool trial_available() const override { return true; }
    int trial_layouts() const override { return kTracks; }
    const char* trial_layout_name(int layout) const override { return snes::track_name(layout); }
    std::string time_text(int time) const override { return snes::race_time_text(time); }
    // A negative race number means the layout has no reverse race.
    bool trial_has_reverse(int layout) const override { return console_->race_for(layout, true) >= 0; }
    // A reverse request on a one-way layout falls back to forward instead of failing. The path is
    // not used.
    bool trial_begin(int layout, bool reverse, bool rival, const std::filesystem::path&) override {
        console_->trial_begin(layout, reverse && trial_has_reverse(layout), rival);
        return true;
    }
    bool trial_loading_frame(int32_t, bool) override { return console_->trial_frame(); }
    // 0 stands for "no truck has finished yet", so a caller must not show it as a time.
    int32_t trial_finish_time() const override {
        const uint8_t* w = console_->snes->wram;
        return snes::a_truck_finished(w) ? snes::race_time_ms(w) : 0;
    }
    void trial_park() override { console_->trial_park(); }
    void trial_end() override {
        console_->trial_end();
        // Reset comes last, so the console's own trial_end() still runs on the machine as the
        // trial left it.
        console_->snes->reset();
    }

private:
    // Not owned here: the base was given the owning pointer, and this one is good only while that
    // machine lives.
    snes::SnesMachine* console_;  // the machine, typed
    EditionMenu menu_ = snes_menu();
    snes::Watcher watcher_;
};

}  // namespace

bool SnesCode::runs(const GameEdition& edition) const { return edition.console() != nullptr; }

// First step of a build: it makes the pending runtime and returns the job that fills it.
// Afterwards adopt() puts that runtime to use or reject() retires it. A missing console or a
// patched ROM gives an empty CodeBuild and leaves pending alone.
CodeBuild SnesCode::prepare(const GameEdition& edition, std::string map_text) {
    const snes::SnesMachine* console = edition.console();
    if (!console || console->rom_patched()) return {};
    // Entries held by the runtime in use go into the new map text, so the next build starts from
    // them as well.
    if (runtime) recomp::append_entry_text(map_text, runtime->entries_text());
    const std::vector<uint8_t>& rom = console->snes->cart.rom;
    // Assigning here destroys an earlier pending runtime, so no job from a previous prepare() may
    // still be using it.
    pending = std::make_unique<recomp::w65::Runtime>(recomp::w65::RomView{rom.data(), rom.size()},
                                                     recomp::w65::Time::batched);
    // The job holds a bare pointer while pending keeps ownership, so pending must stay in place
    // until the job has run. The map text is moved in and belongs to the job.
    return [built = pending.get(), text = std::move(map_text)](recomp::Compiler& compiler, std::string* error) {
        built->build(compiler, text, error);
        return "Recompiled SNES code: " +
               std::to_string(static_cast<size_t>(built->code_map().instruction_count())) + " instructions";
    };
}

// Without a console nothing changes and pending is kept. Otherwise the console is pointed at the
// new runtime before the old one is retired, so it is not left on a retired runtime.
bool SnesCode::adopt(GameEdition* edition, RetiredRuntimes& retired) {
    snes::SnesMachine* console = edition ? edition->console() : nullptr;
    if (!console) return false;
    console->snes->runtime = pending.get();
    retire(retired, std::move(runtime));
    // Moving the unique_ptr does not move the runtime itself, so the address just given to the
    // console stays valid.
    runtime = std::move(pending);
    return true;
}

// Retires the failed build and reports whether an earlier runtime is still there to run.
bool SnesCode::reject(RetiredRuntimes& retired) {
    retire(retired, std::move(pending));
    return runtime != nullptr;
}

// The console's pointer is cleared before reset() frees the runtime; the other order would leave
// it dangling. A pending build is not touched.
void SnesCode::drop(GameEdition* edition) {
    // Without a runtime the console points at none, whatever machine sits in the slot.
    if (snes::SnesMachine* console = edition ? edition->console() : nullptr; runtime && console)
        console->snes->runtime = nullptr;
    runtime.reset();
}

std::unique_ptr<RecompiledCode> make_snes_code() { return std::make_unique<SnesCode>(); }

std::unique_ptr<GameEdition> make_snes_edition(std::unique_ptr<snes::SnesMachine> console) {
    return std::make_unique<SnesEdition>(std::move(console));
}

}  // namespace korvane
