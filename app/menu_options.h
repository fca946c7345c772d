// The simple lines of the option pages, each once: its item, label, value
// text and step, and the hot key that changes the same setting. The page
// builder shows them; the App's line presses and hot keys step them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/menu_model.h"

namespace korvane {

// What the App does around an option's step beyond the setting itself.
enum class OptionFollow : int32_t {
    None = 0,
    Input = 1,       // the input takes the steering and rumble settings again
    Rumble = 2,      // as Input, then a short rumble to feel the strength by
    MenuSize = 3,    // the overlay's scale
    Speed = 4,       // refused during online play; the game speed follows
    View = 5,        // the view's tag is shown
    Vsync = 6,       // the renderer's vsync
    Fullscreen = 7,  // steps from the window's state, which then follows
    Rewind = 8,      // switching it off drops the history
    Recompile = 9,   // the recompiler starts or stops
};

struct MenuOption {
    MenuItem item;
    const char* label;
    std::string (*value)(const MenuFacts& facts, const Settings& settings);
    // dir is -1 for Left and 1 for Right; a press steps as Right.
    void (*step)(Settings& settings, int dir);
    OptionFollow follow = OptionFollow::None;
    std::optional<Action> hot_key = std::nullopt;
    // The hot key's own change where it is not a step right.
    void (*hot_step)(Settings& settings) = nullptr;
};

// Null for an item that is no simple option line.
const MenuOption* menu_option(MenuItem item);
// Null for an action that changes no option.
const MenuOption* hot_key_option(Action action);

}  // namespace korvane
