/*
 * Gives the settings' enumerations their config words, and each bindable control its id, menu
 * title and default bindings. The enumeration lookups share one bounds-checked helper, while the
 * bind functions and both sets of defaults read one table by position. The texts handed out are
 * string literals, so nobody frees them.
 */
#include "config/config.h"

namespace korvane {

namespace {

template <size_t N>
const char* word(const char* const (&words)[N], int32_t value) {
    return value >= 0 && static_cast<size_t>(value) < N ? words[value] : words[0];
}

struct BindRow {
    const char* id;
    const char* title;
    const char* keys;
    const char* pad;
};

// Rows stand in the order of Bind's values, since bind_row and the default texts index them by
// number. An empty text leaves that control without a default binding.
constexpr BindRow kBinds[kBindCount] = {
    {"left", "Steer Left", "Left", ""},
    {"right", "Steer Right", "Right", ""},
    {"gas", "Gas", "Up,Z", "righttrigger"},
    {"nitro", "Nitro", "Space,X,Left Ctrl", "a"},
    {"coin", "Insert Coin", "5", "back"},
    {"rewind", "Rewind (hold)", "R", "lefttrigger"},
    {"view", "Original / Enhanced View", "", "leftshoulder"},
};

const BindRow& bind_row(Bind bind) {
    // The remainder keeps the sign of the value: -1 % 7 is -1, and adding 7 gives 6, the view row.
    // A value of 7 gives row 0.
    int32_t i = static_cast<int32_t>(bind) % kBindCount;
    if (i < 0) i += kBindCount;
    return kBinds[i];
}

}  // namespace

const char* scale_mode_name(ScaleMode mode) {
    return word(kScaleModeWords, static_cast<int32_t>(mode));
}

const char* filter_mode_name(FilterMode mode) {
    return word(kFilterModeWords, static_cast<int32_t>(mode));
}

const char* steer_mode_name(SteerMode mode) {
    return word(kSteerModeWords, static_cast<int32_t>(mode));
}

const char* frame_limit_name(FrameLimit limit) {
    return word(kFrameLimitWords, static_cast<int32_t>(limit));
}

const char* colour_filter_name(ColourFilter filter) {
    return word(kColourFilterWords, static_cast<int32_t>(filter));
}

const char* sound_character_name(SoundCharacter character) {
    return word(kSoundCharacterWords, static_cast<int32_t>(character));
}

const char* bind_id(Bind bind) { return bind_row(bind).id; }
const char* bind_title(Bind bind) { return bind_row(bind).title; }

BindTexts default_keys() {
    BindTexts texts;
    for (int i = 0; i < kBindCount; ++i) texts[i] = kBinds[i].keys;
    return texts;
}

BindTexts default_pad_buttons() {
    BindTexts texts;
    for (int i = 0; i < kBindCount; ++i) texts[i] = kBinds[i].pad;
    return texts;
}

}  // namespace korvane
