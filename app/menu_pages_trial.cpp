// The Time Trial's pages: the choice of track, the results and the best times.
#include "app/menu_pages.h"

namespace korvane::menu_pages {

namespace {

// Returns a reference, so the empty list is static: it outlives the call when there is no record
// of best times.
const std::vector<BestTimes::Entry>& times_of(const MenuFacts& f, int32_t key) {
    static const std::vector<BestTimes::Entry> kNone;
    return f.trial.best ? f.trial.best->list(key) : kNone;
}

}  // namespace

void trial_choice(const MenuFacts& f, Builder& b) {
    const int32_t key = trial_key(f);
    const std::vector<BestTimes::Entry>& times = times_of(f, key);
    b.adjust(MenuItem::Track, "Track", trial_layout_name(f, f.trial.track));
    // A track without a reverse reads "Forward only" whatever the reverse flag still holds from
    // another track.
    const char* direction = !trial_has_reverse(f) ? "Forward only" : f.trial.reverse ? "Reverse" : "Forward";
    b.adjust(MenuItem::Direction, "Direction", direction);
    b.line(MenuItem::Start, "Start");
    b.line(MenuItem::BestTimes, "Best Times");
    b.back();
    // The times come after Back, so the lines to choose from keep their places however long the
    // list is.
    const std::string track = trial_track_name(f, key);
    if (times.empty()) {
        b.info("No times on " + track + " yet.");
        b.info("Four laps alone in a new player's stock truck,");
        b.info("so times can be compared.");
        return;
    }
    b.info("Best on " + track + ":");
    for (size_t k = 0; k < times.size(); ++k)
        b.info(std::to_string(k + 1) + ".  " + trial_time_text(f, times[k].time) + "   " + times[k].date);
}

// The place counts from 0: 0 is a new best, and 2 in a list of 10 reads "3 of 10". A negative
// place gives neither message, only the standing best if there is one.
void trial_results(const MenuFacts& f, Builder& b) {
    const int32_t key = trial_key(f);
    const std::vector<BestTimes::Entry>& times = times_of(f, key);
    b.info(trial_track_name(f, key), trial_time_text(f, f.trial.time));
    if (f.trial.place == 0)
        b.info("A new best time!");
    else if (!times.empty())
        b.info("Best", trial_time_text(f, times.front().time));
    if (f.trial.place > 0)
        b.info("Among your best times:",
               std::to_string(f.trial.place + 1) + " of " + std::to_string(times.size()));
    b.line(MenuItem::RaceAgain, "Race Again");
    b.line(MenuItem::OtherTrack, "Choose Another Track");
    b.line(MenuItem::EndTrial, "Main Menu");
}

// Forward times are kept under the layout's number and reverse times under that number plus the
// count of layouts: with 8 layouts, layout 2 reversed is key 10.
void best_times(const MenuFacts& f, Builder& b) {
    const int32_t layouts = trial_layouts(f);
    auto best = [&](int32_t key) {
        const std::vector<BestTimes::Entry>& times = times_of(f, key);
        // The placeholder is eight characters wide, as is the blank used below for a missing
        // reverse.
        return times.empty() ? std::string("--:--.--") : trial_time_text(f, times.front().time);
    };
    for (int32_t i = 0; i < layouts; ++i) {
        // Bit i of reverse_races says whether layout i has a reverse, but only in editions that
        // decide it by layout; in the others each layout has one.
        const bool reverse = !f.edition.reverse_by_layout || ((f.trial.reverse_races >> i) & 1u);
        b.info(trial_layout_name(f, i), best(i) + "   R " + (reverse ? best(i + layouts) : std::string(8, ' ')));
    }
    b.back();
}

}  // namespace korvane::menu_pages
