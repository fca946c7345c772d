// The texts made from the race: presence, race times and track names.
#include <algorithm>
#include <cstdio>
#include <string>

#include "files/text.h"
#include "snes/snes_ram.h"

namespace korvane::snes {
namespace {

const char* const kTrackNames[16] = {
    "Track 1", "Track 2",  "Track 3",  "Track 4",  "Track 5",  "Track 6",  "Track 7",  "Track 8",
    "Track 9", "Track 10", "Track 11", "Track 12", "Track 13", "Track 14", "Track 15", "Track 16",
};

constexpr int32_t kPlaces = 4;

}  // namespace

const char* track_name(int track) {
    // The cast turns a negative track into a huge number, so one comparison guards both ends.
    // Callers must expect null.
    return static_cast<unsigned>(track) < 16 ? kTrackNames[track] : nullptr;
}

// Hundredths are cut, not rounded: 83456 ms gives 1:23.45. Minutes run on past 59.
std::string race_time_text(int ms) {
    if (ms < 0) ms = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d.%02d", ms / 60000, (ms / 1000) % 60, (ms / 10) % 100);
    return text;
}

std::string presence_text(const RaceView& view) {
    if (view.on_title) return "On the title screen";
    if (!view.racing) return "Between races";
    const char* track = track_name(view.track);
    std::string text = track ? track : "Racing";
    if (view.reverse) text += " (reverse)";
    // Only the first player-driven truck is described; the loop ends there, and further players
    // appear just as a count.
    for (const TruckView& t : view.trucks) {
        if (!t.human) continue;
        // lap counts finished laps, so one is added; the limit keeps a truck that has finished on
        // the last lap.
        const int lap = std::min(t.lap + 1, kLapsPerRace);
        text += ", lap " + std::to_string(lap) + " of " + std::to_string(kLapsPerRace);
        // RaceView::read sets a place only from a complete ranking.
        if (t.place >= 0 && t.place < kPlaces)
            text += ", " + ordinal(static_cast<uint32_t>(t.place) + 1) + " place";
        const int humans = view.humans();
        if (humans >= 2) text += " (" + std::to_string(humans) + " players)";
        break;
    }
    return text;
}

}  // namespace korvane::snes
