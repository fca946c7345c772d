#include "app/edition_choice.h"

#include "files/text.h"

namespace korvane {
namespace fs = std::filesystem;

std::optional<Edition> starting_edition(const std::optional<std::string>& edition_option, bool arcade,
                                        bool snes) {
    const bool loaded[] = {arcade, snes};  // by Edition
    // "--edition snes" asks for the console; else, and when the one asked
    // for is missing, the first loaded in slot order plays.
    const Edition asked = edition_option && *edition_option == "snes" ? Edition::Snes : Edition::Arcade;
    if (loaded[static_cast<size_t>(asked)]) return asked;
    for (const Edition e : kEditions)
        if (loaded[static_cast<size_t>(e)]) return e;
    return std::nullopt;
}

bool snes_file_name(const fs::path& file) {
    const std::string ext = lower(file.extension().string());
    return ext == ".sfc" || ext == ".smc";
}

}  // namespace korvane
