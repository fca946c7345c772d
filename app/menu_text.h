// Small text pieces shared by the menu model's files.
#pragma once

#include <cstdint>
#include <string>

#include "app/menu_model.h"

namespace korvane::menu_text {

inline const Settings& settings_of(const MenuFacts& facts) {
    static const Settings kDefaults;
    return facts.settings ? *facts.settings : kDefaults;
}

inline std::string percent(int32_t value) { return std::to_string(value) + "%"; }
inline const char* on_off(bool on) { return on ? "On" : "Off"; }

}  // namespace korvane::menu_text
