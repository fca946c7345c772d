// The two editions by number, and which one plays: at start, and for a file
// opened by name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvane {

enum class Edition : int32_t { Arcade = 0, Snes = 1 };
inline constexpr Edition kEditions[] = {Edition::Arcade, Edition::Snes};

std::optional<Edition> starting_edition(const std::optional<std::string>& edition_option, bool arcade,
                                        bool snes);

// ".sfc" or ".smc", ignoring case.
bool snes_file_name(const std::filesystem::path& file);

}  // namespace korvane
