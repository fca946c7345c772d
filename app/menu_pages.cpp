// The PAUSED and OPTIONS pages, and the open page's lines from its builder.
#include "app/menu_pages.h"

#include "app/menu_text.h"

namespace korvane {
namespace menu_pages {

void paused(const MenuFacts& f, Builder& b) {
    // Any trial state other than None gets this shorter page and returns early, so a Time Trial
    // offers no save states, version switch or controller test.
    if (f.trial.state != TrialState::None) {
        b.line(MenuItem::Resume, "Resume");
        b.line(MenuItem::RaceAgain, "Restart Run");
        b.line(MenuItem::Options, "Options");
        b.line(MenuItem::HowToPlay, "How to Play");
        b.line(MenuItem::OtherTrack, "Choose Another Track");
        b.line(MenuItem::EndTrial, "End Time Trial");
        b.line(MenuItem::ExitGame, "Exit Game");
        return;
    }
    b.line(MenuItem::Resume, "Resume");
    // Both state lines show the same slot, the first by its number and the second by the label
    // prepared for it. They go through adjust() so that they are marked as adjustable.
    b.adjust(MenuItem::SaveState, "Save State", "Slot " + std::to_string(f.slot));
    // Always choosable: Left/Right pick another slot; loading an empty one is refused with a toast.
    b.adjust(MenuItem::LoadState, "Load State", f.slot_label);
    b.line(MenuItem::Options, "Options");
    b.line(MenuItem::HowToPlay, "How to Play");
    b.adjust(MenuItem::Version, "Version", f.edition_label);
    b.line(MenuItem::ControllerTest, "Controller Test");
    b.line(MenuItem::ExitGame, "Exit Game");
}

void options(Builder& b) {
    b.line(MenuItem::Display, "Display");
    b.line(MenuItem::Sound, "Sound");
    b.line(MenuItem::Controls, "Controls");
    b.line(MenuItem::Players, "Players");
    b.line(MenuItem::Gameplay, "Gameplay");
    b.line(MenuItem::OnlinePlay, "Online Play");
    b.line(MenuItem::Mods, "Mods");
    b.line(MenuItem::RetroAchievements, "RetroAchievements");
    b.line(MenuItem::HowToPlay, "How to Play");
    b.back();
}

}  // namespace menu_pages

// Picks the builder by page and lets it append to one list, so the order of calls inside a builder
// is the order on screen. A new page needs a case here, or it shows no lines.
MenuLines menu_items(const MenuFacts& facts) {
    using namespace menu_pages;
    MenuLines lines;
    // Only spares the list from growing in steps: room for 32 fixed lines plus one for each mod
    // and each source. It is no limit, and a longer page still works.
    lines.reserve(32 + facts.mods.size() + facts.mod_sources.size());
    const Settings& s = menu_text::settings_of(facts);
    // The builder keeps references to all three arguments, so the list, the facts and the settings
    // must outlive it. Its lines land directly in the list returned below.
    Builder b(lines, facts, s);
    switch (facts.page) {
    case MenuPage::Paused: paused(facts, b); break;
    case MenuPage::Options: options(b); break;
    case MenuPage::Display: display(facts, s, b); break;
    case MenuPage::Sound: sound(facts, s, b); break;
    case MenuPage::Controls: controls(facts, b); break;
    case MenuPage::Players: players(facts, b); break;
    case MenuPage::Gameplay: gameplay(facts, b); break;
    case MenuPage::HowToPlay: how_to_play(facts, s, b); break;
    case MenuPage::KeyboardKeys: keyboard_keys(facts, s, b); break;
    case MenuPage::ControllerButtons: controller_buttons(facts, s, b); break;
    case MenuPage::OnlinePlay: online_play(facts, s, b); break;
    case MenuPage::Mods: mods(facts, s, b); break;
    case MenuPage::RetroAchievements: retro_achievements(facts, s, b); break;
    case MenuPage::AddMods: add_mods(facts, b); break;
    case MenuPage::TrialChoice: trial_choice(facts, b); break;
    case MenuPage::TrialResults: trial_results(facts, b); break;
    case MenuPage::BestTimes: best_times(facts, b); break;
    // None and numbers outside the enum end here, and the list stays empty.
    default: break;
    }
    return lines;
}

}  // namespace korvane
