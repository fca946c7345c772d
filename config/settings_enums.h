// The small enumerations of the settings and their config words.
#pragma once

#include <cstdint>

namespace korvane {

// The numbering is stored nowhere but the words are: keep both fixed.
enum class ScaleMode : int32_t { Integer = 0, Fit = 1, Stretch = 2 };
enum class FilterMode : int32_t { Nearest = 0, Sharp = 1, Smooth = 2 };
enum class SteerMode : int32_t { Stick = 0, Gyro = 1, Trackpad = 2 };
enum class FrameLimit : int32_t { Screen = 0, Game = 1, Off = 2 };
enum class ColourFilter : int32_t { None = 0, Protan = 1, Deutan = 2, Tritan = 3 };
enum class SoundCharacter : int32_t { Clean = 0, Cabinet = 1 };

// The seven bindable controls, in the order of the keys.<bind> and pad.<bind> slots.
enum class Bind : int32_t { Left = 0, Right = 1, Gas = 2, Nitro = 3, Coin = 4, Rewind = 5, View = 6 };
inline constexpr int kBindCount = 7;

// The config words of each enumeration, in value order.
inline constexpr const char* kScaleModeWords[] = {"integer", "fit", "stretch"};
inline constexpr const char* kFilterModeWords[] = {"nearest", "sharp", "smooth"};
inline constexpr const char* kSteerModeWords[] = {"stick", "gyro", "trackpad"};
inline constexpr const char* kFrameLimitWords[] = {"screen", "game", "off"};
inline constexpr const char* kColourFilterWords[] = {"none", "protan", "deutan", "tritan"};
inline constexpr const char* kSoundCharacterWords[] = {"clean", "cabinet"};

// Each gives the config word; any value outside the list gives the word of 0.
// The texts live for the whole run.
const char* scale_mode_name(ScaleMode mode);
const char* filter_mode_name(FilterMode mode);
const char* steer_mode_name(SteerMode mode);
const char* frame_limit_name(FrameLimit limit);
const char* colour_filter_name(ColourFilter filter);
const char* sound_character_name(SoundCharacter character);

// Indexed by the bind's value modulo 7 (a negative value counts from the end).
const char* bind_id(Bind bind);     // the keys.<bind> / pad.<bind> suffix
const char* bind_title(Bind bind);  // the label of the control menus

}  // namespace korvane
