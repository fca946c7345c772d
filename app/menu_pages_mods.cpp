// The MODS and ADD MODS pages.
#include <algorithm>

#include "app/menu_pages.h"
#include "app/menu_text.h"

namespace korvane::menu_pages {

using menu_text::on_off;

namespace {

std::string mod_label(const ModInfo& mod) {
    std::string label;
    // The 10 extra characters cover the space before the version and the longest suffix, "
    // (arcade)", which has 9.
    label.reserve(mod.name.size() + mod.version.size() + 10);
    label += mod.name;
    if (!mod.version.empty()) {
        label += ' ';
        label += mod.version;
    }
    // The suffix follows from which patch lists are filled: SNES patches alone give "(SNES)", and
    // both lists give "(both)". An empty SNES list decides first, whatever the arcade list holds.
    if (mod.snes_patches.empty())
        label += " (arcade)";
    else if (mod.arcade_patches.empty())
        label += " (SNES)";
    else
        label += " (both)";
    return label;
}

}  // namespace

void mods(const MenuFacts& f, const Settings& s, Builder& b) {
    if (f.mods.empty()) {
        b.info("No mods yet. Put each mod in its own folder in the mods folder:");
        b.info(f.mods_dir);
    } else {
        b.info("Switching a mod restarts the game.");
        b.info("Modded games keep their own saves; achievements count as Casual.");
        std::vector<std::string> enabled = split_mod_list(s.mods_enabled);
        // binary_search() below needs a sorted range. Only this local list is reordered, not the
        // setting.
        std::sort(enabled.begin(), enabled.end());
        for (const ModInfo& mod : f.mods) {
            const bool on = std::binary_search(enabled.begin(), enabled.end(), mod.id);
            // Mod lines must keep the order of facts.mods, because a line's mod is found by its
            // index there. The last argument greys the switch out during an online session.
            b.line(MenuItem::Mod, mod_label(mod), on_off(on), true, !f.online);
        }
    }
    // Caps the notices at three so that they can't crowd the page: with five mods not applied, the
    // first three are named.
    const size_t shown = std::min<size_t>(f.mods_not_applied.size(), 3);
    for (size_t i = 0; i < shown; ++i) b.info("Not applied: " + f.mods_not_applied[i]);
    b.line(MenuItem::AddMods, "Add Mods...", {}, false, !f.online);
    // Left out on a television, so code that looks for a line should go by its item and not by a
    // fixed position.
    if (!f.television) b.line(MenuItem::OpenModsFolder, "Open Mods Folder");
    b.back();
}

void add_mods(const MenuFacts& f, Builder& b) {
    if (!f.mod_job.empty()) {
        // The sources are stale until the search or install ends.
        b.info(f.mod_job);
        // The page keeps these two lines while a job runs, so there is still something to choose
        // and a way back.
        b.line(MenuItem::LookAgain, "Look Again");
        b.back();
        return;
    }
    if (f.mod_sources.empty()) {
        b.info("No mods found in Downloads or on a USB stick or SD card.");
        b.info("A mod is a folder with a mod.ini or patches, a .zip of one, or a lone .ips or .bps patch.");
    } else {
        b.info("Pick a mod to copy it into the game. Then switch it on in Mods.");
    }
    for (const ModSource& source : f.mod_sources) {
        // Works on a copy, as the facts are read-only here. A zip named "Neon" reads "Neon (zip)",
        // and a source of neither kind keeps its bare name.
        std::string label = source.name;
        if (source.kind == kModSourceZip) label += " (zip)";
        if (source.kind == kModSourcePatch) label += " (patch)";
        b.line(MenuItem::ModSource, std::move(label), source.place);
    }
    b.line(MenuItem::LookAgain, "Look Again");
    b.back();
}

}  // namespace korvane::menu_pages
