/*
 * Builds a one-line status from a GameView: title screen, shop, or the track with lap, place and
 * player count.
 */
#include "arcade/korvane_ram.h"

#include <algorithm>
#include <string>

#include "files/text.h"

namespace korvane::leland {

namespace {

constexpr int kLapsPerRace = 4;

constexpr int32_t kPlaces = 4;

}  // namespace

std::string presence_text(const GameView& view) {
    if (view.attract) return "On the title screen";
    if (!view.racing) return "In the Speed Shop";

    const char* track = track_name(view.track);
    std::string text = track ? track : "Racing";

    for (const TruckView& t : view.trucks) {
        if (!t.human) continue;
        // The stored lap counts from 0, so 0 shows as lap 1 of 4; the cap keeps 4 from showing as
        // lap 5.
        const int64_t lap = std::min<int64_t>(int64_t{t.lap} + 1, kLapsPerRace);
        text += ", lap " + std::to_string(lap) + " of " + std::to_string(kLapsPerRace);
        // An unknown place drops its whole clause rather than leave ", place".
        if (t.place >= 0 && t.place < kPlaces)
            text += ", " + ordinal(static_cast<uint32_t>(t.place) + 1) + " place";
        // Only the first human truck is described, even with several players.
        break;
    }

    const int humans = view.humans();
    if (humans >= 2) text += " (" + std::to_string(humans) + " players)";
    return text;
}

}  // namespace korvane::leland
