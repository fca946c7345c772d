// The plain rules behind the Time Trial and the game events: what the loading
// frames press, the best-times key, the rumble per event and what a finish
// reports to the achievements. No App, no SDL state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/files.h"
#include "machine/machine.h"

namespace korvane {

struct RaceFinishRecord;

inline constexpr int kSeatCount = 3;
inline constexpr int kTrialLoadFrames = 500;  // one pass's share of loading
inline constexpr int kTrialGiveUp = 6000;
inline constexpr uint64_t kContactGapMs = 300;
inline constexpr int kAssistRunOn = 90;

// One seat's arcade menu move in progress.
struct MenuAssist {
    bool active = false;
    uint16_t offset = 0;
    int32_t target = 0;
    int32_t direction = 0;
    uint16_t task = 0;
    int32_t last = -1;
    int32_t still = 0;
};

// A loading frame's inputs: a coin, then player 1's nitro, each six frames.
MachineInputs trial_loading_inputs(int32_t counter);

// The best-times key: a reverse race counts past the edition's `layouts`
// forward ones. reverse_race: the track has a reverse race.
int trial_key(int track, bool reverse, bool reverse_race, int layouts);

struct Rumble {
    bool on = false;
    float low = 0.0f;
    float high = 0.0f;
    int ms = 0;
};
// The rumble an event kind asks for; finishes rumble only when won.
Rumble event_rumble(int32_t kind, int32_t value);

// What one frame handed to the achievements, kept for the tests and tools.
struct GameOutput {
    std::vector<std::string> events;  // in order
    int32_t lboard = 0;                // 0: none
    int64_t score = 0;
    std::string presence;
};

// How one edition names its race finishes for the achievements.
struct FinishRules {
    const char* prefix;   // before every event name
    bool three_players;   // a win among three humans has its own event
    int32_t lboard;
    int64_t score_scale;  // the race value times this is the leaderboard score
};
inline constexpr FinishRules kArcadeFinishRules{"", true, 1, 1000};
inline constexpr FinishRules kSnesFinishRules{"snes_", false, 2, 1};

// Appends a finish's events and sets its leaderboard entry.
void finish_output(const RaceFinishRecord& finish, GameOutput& out);

// A regular file read whole without blocking, up to 16 MiB; anything else
// (missing, a pipe, a device, too big, unreadable) reads as empty, and all
// but a missing file get a log line naming the file and the reason.
inline constexpr uint64_t kReadLimit = 16u << 20;
std::string read_text(const std::filesystem::path& file);
// Replaces target through a synced temporary file; what stopped it when it
// could not (no log line: the caller says it once and tries again later).
WriteOutcome write_text(const std::filesystem::path& target, const std::string& text);

}  // namespace korvane
