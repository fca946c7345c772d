// An edition of any machine for the App tests: no watcher, no menus, no
// Time Trial; its RAM is none.
#pragma once

#include <memory>

#include "app/edition.h"

namespace korvane::testing {

// Answers the edition's queries with fixed values around a machine that the base class holds. One
// constructor flag picks the SNES or arcade answer for the online name, the menu and whether menus
// take the arrows; the other answers are the same for both. No method here changes the edition, so
// they can be called in any order.
class PlainEdition final : public GameEdition {
public:
    // The flag is not compared with the machine, so the caller must pass a matching pair.
    explicit PlainEdition(std::unique_ptr<Machine> machine, bool snes = false)
        : GameEdition(std::move(machine)), online(snes ? "snes" : "arcade:korvane"), snes_(snes) {}
    std::string online_name() const override { return online; }
    const char* log_name() const override { return "arcade"; }
    bool watched() const override { return false; }
    bool attract() const override { return false; }
    bool racing() const override { return false; }
    bool menu_mode() const override { return false; }
    bool menus_take_arrows() const override { return snes_; }
    void reprime() override {}
    void watch(std::vector<GameEvent>&) override {}
    std::string presence(const std::string*) const override { return ""; }
    const char* track_name(int) const override { return nullptr; }
    bool race_reverse() const override { return false; }
    // Arcade rules even when the flag says SNES.
    const FinishRules& finish_rules() const override { return kArcadeFinishRules; }
    const EditionMenu& menu() const override { return menu_; }
    std::optional<FinishFacts> finish_facts(int) const override { return std::nullopt; }
    // Clears only the active flag of each entry and leaves the inputs untouched.
    void menu_assist(MenuAssists& assists, const int*, bool, MachineInputs&, int, bool) const override {
        for (MenuAssist& a : assists) a.active = false;
    }
    std::span<const uint8_t> work_ram() const override { return {}; }
    bool ra_game() const override { return false; }
    bool birth_year_screen() const override { return false; }
    bool race_on_screen() const override { return false; }
    bool trial_available() const override { return false; }
    int trial_layouts() const override { return 8; }
    const char* trial_layout_name(int) const override { return nullptr; }
    std::string time_text(int) const override { return ""; }
    bool trial_has_reverse(int) const override { return true; }
    bool trial_begin(int, bool, bool, const std::filesystem::path&) override { return false; }
    bool trial_loading_frame(int32_t, bool) override { return false; }
    int32_t trial_finish_time() const override { return 0; }
    void trial_park() override {}
    void trial_end() override {}

    // Public and not const, so a test can replace it after construction and online_name() returns
    // the new text.
    std::string online;  // the online game id's name

private:
    bool snes_;
    // Its initializer reads snes_, so it must stay declared after it: members are initialized in
    // declaration order.
    EditionMenu menu_ = snes_ ? snes_menu() : arcade_set_menu(leland::GameVersion::Rev4);
};

}  // namespace korvane::testing
