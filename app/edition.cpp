// What both editions answer alike, from their own answers.
#include "app/edition.h"

namespace korvane {

GameEdition::GameEdition(std::unique_ptr<Machine> machine) : machine_(std::move(machine)) {}

GameEdition::~GameEdition() = default;

// Builds the mask one layout at a time: if only layouts 0 and 2 have a reverse race, the result is
// 5.
uint32_t GameEdition::reverse_layouts() const {
    uint32_t mask = 0;
    // The mask has 32 bits, so layouts from 32 up are left out; shifting by 32 or more would be
    // undefined.
    for (int layout = 0; layout < trial_layouts() && layout < 32; ++layout)
        if (trial_has_reverse(layout)) mask |= 1u << layout;
    return mask;
}

int GameEdition::trial_key(int layout, bool reverse) const {
    return korvane::trial_key(layout, reverse, trial_has_reverse(layout), trial_layouts());
}

uint32_t net_game_id(std::string_view name, uint32_t fingerprint) {
    const std::string text = std::string(name) + ":" + std::to_string(fingerprint);
    uint32_t hash = 0x811c9dc5u;
    for (const char c : text) {
        // Without the cast, a signed char above 127 would sign-extend and change the hash from one
        // platform to another.
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

uint32_t GameEdition::online_id(uint32_t fingerprint) const {
    return korvane::net_game_id(online_name(), fingerprint);
}

std::string GameEdition::trial_track_name(int key) const {
    const int span = trial_layouts();
    if (key < 0) return "?";
    // With eight layouts, key 10 gives layout 2 and, being at least 8, the reverse suffix.
    const char* name = trial_layout_name(key % span);
    if (!name) return "?";
    return std::string(name) + (key >= span ? " (reverse)" : "");
}

}  // namespace korvane
