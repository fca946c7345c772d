// The overlay's shared colours.
#pragma once

#include <SDL3/SDL_pixels.h>

namespace korvane::colours {

// The overlay screens take their shared text and trim colours from these red, green, blue, alpha
// constants; all are opaque except kFaintWhite, whose alpha of 28 leaves it barely visible.
inline constexpr SDL_Color kBlack{0, 0, 0, 255};
inline constexpr SDL_Color kKerb{224, 36, 42, 255};
inline constexpr SDL_Color kChalk{244, 241, 234, 255};
inline constexpr SDL_Color kGold{255, 210, 31, 255};
inline constexpr SDL_Color kSlate{167, 172, 211, 255};
inline constexpr SDL_Color kPale{232, 233, 244, 255};
inline constexpr SDL_Color kDarkInk{20, 20, 30, 255};
inline constexpr SDL_Color kFaintWhite{255, 255, 255, 28};
inline constexpr SDL_Color kWhite{255, 255, 255, 255};

}  // namespace korvane::colours
