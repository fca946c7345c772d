// The lines of the Time Trial's pages: the track and its direction, the
// start, the best times and the ways out of a run.
#include "app/app.h"
#include "app/parts.h"

namespace korvane {

bool App::trial_command(Item item, int dir) {
    switch (item) {
    case Item::Track:
    case Item::Direction: track_command(item, dir); return true;
    default: break;
    }
    if (dir != 0) return false;  // the rest are presses only
    switch (item) {
    case Item::Start: start_trial(); break;
    case Item::BestTimes:
        show_page(Page::BestTimes, 0);
        menu_->cursor = static_cast<int32_t>(menu_items().size()) - 1;
        break;
    case Item::RaceAgain: restart_trial(); break;
    case Item::OtherTrack: end_trial(Page::TrialChoice); break;
    case Item::EndTrial: end_trial(MenuPage::None); break;
    default: return false;
    }
    return true;
}

void App::track_command(Item item, int dir) {
    if (item == Item::Track) {
        trial_->trial_choice = wrap(trial_->trial_choice + (dir == 0 ? 1 : dir), trial_layouts());
    } else if (trial_has_reverse()) {
        trial_->trial_reverse = !trial_->trial_reverse;
    }
}

}  // namespace korvane
