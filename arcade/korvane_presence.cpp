#include "arcade/korvane_ram.h"

#include <algorithm>
#include <string>

namespace korvane::leland {

namespace {

constexpr int kLapsPerRace = 4;

const char* ordinal(int32_t place) {
    switch (place) {
        case 0: return "1st";
        case 1: return "2nd";
        case 2: return "3rd";
        case 3: return "4th";
        default: return nullptr;
    }
}

}  // namespace

std::string presence_text(const GameView& view) {
    if (view.attract) return "On the title screen";
    if (!view.racing) return "In the Speed Shop";

    const char* track = track_name(view.track);
    std::string text = track ? track : "Racing";

    for (const TruckView& t : view.trucks) {
        if (!t.human) continue;
        const int64_t lap = std::min<int64_t>(int64_t{t.lap} + 1, kLapsPerRace);
        text += ", lap " + std::to_string(lap) + " of " + std::to_string(kLapsPerRace);
        // An unknown place drops its whole clause rather than leave ", place".
        if (const char* place = ordinal(t.place)) text += std::string(", ") + place + " place";
        break;
    }

    const int humans = view.humans();
    if (humans >= 2) text += " (" + std::to_string(humans) + " players)";
    return text;
}

}  // namespace korvane::leland
