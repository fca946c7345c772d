// The help texts of the menu items, one row an item.
#pragma once

#include <span>
#include <string>

#include "app/menu_model.h"

namespace korvane {

// One item's help: a fixed text, or one that follows the state (`follows`,
// with index naming the mod of a Mod line in facts.mods).
struct HelpRow {
    MenuItem item;
    const char* text = nullptr;
    std::string (*follows)(const MenuFacts& facts, int index) = nullptr;
};

// Every item's row, each item once.
std::span<const HelpRow> help_rows();

}  // namespace korvane
