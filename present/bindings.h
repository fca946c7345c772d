// The control bindings: the settings' key lists and pad names, what may be
// bound, rebinding from a capture, and the labels shown for the controls.
#pragma once

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "present/input.h"
#include "present/pad_kind.h"

namespace korvane {

// How a controller family names its buttons.
enum class PadFamily : int32_t { Nintendo = 0, PlayStation = 1, Steam = 2, Other = 3 };

// The type string decides Steam, so a newer SDL that has the type finds it.
PadKind pad_kind(SDL_GamepadType type, const char* type_string);
PadFamily pad_family(PadKind kind);
PadFamily pad_family(SDL_GamepadType type, const char* type_string);

// SDL_GetScancodeFromName of each piece of a key list; unknown names dropped.
std::vector<SDL_Scancode> parse_keys(const std::string& list);
// A trigger or button name; anything else (sticks, unknown, empty) is unset.
PadBinding parse_pad(const std::string& name);

// Keys no control may take: unknown, Escape, F1 to F12, and keys whose name
// holds the list separator.
bool key_reserved(SDL_Scancode key);
// Unset bindings and the guide and start buttons.
bool pad_reserved(const std::string& name);

// Makes the key the whole list of the control and takes it out of every other list.
void bind_key(Settings& settings, Bind bind, SDL_Scancode key);
// Makes the name the control's pad input and clears it from every other control.
void bind_pad(Settings& settings, Bind bind, const std::string& name);

// "Up or Z", "Space, X or Left Ctrl"; "None" for no pieces.
std::string keys_label(const std::string& list);
// The first piece as written, or "None".
std::string first_key_label(const std::string& list);
// The controller family's name for a binding, or "None" when it is unset.
std::string pad_label(const std::string& name, PadKind kind);
std::string pad_label(const std::string& name, SDL_GamepadType type);
std::string pad_label(const std::string& name, SDL_GamepadType type, const char* type_string);

}  // namespace korvane
