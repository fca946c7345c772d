// The installed mods, the enabled list and the name rules the other mods sources share.
#include <algorithm>
#include <system_error>

#include "arcade/romset.h"
#include "config/mods.h"
#include "config/mods_internal.h"
#include "config/paths.h"

namespace korvane {
namespace fs = std::filesystem;

namespace mods_detail {

namespace {

// Every named ROM file of the four versions, lower-cased; unknown rows have no name.
const std::vector<std::string>& known_rom_names() {
    // Built on the first call and kept for the life of the program, so later lookups cost only a
    // search.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const leland::GameSet& set : leland::kSets)
            for (const leland::RomEntry& rom : *set.roms)
                if (rom.name && *rom.name) all.push_back(lower(rom.name));
        // Sorting comes first: unique drops only neighbouring duplicates, and mod_patch_name
        // searches this list with binary_search, which gives wrong answers on unsorted names.
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }();
    return names;
}

// Splits a line at its first "="; false when there is none.
bool split_setting(std::string_view line, std::string& key, std::string& value) {
    // Only the first "=" counts, so "Name = a=b" gives the key "name" and the value "a=b". Keys
    // are lower-cased for comparison; values keep their case.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = lower(trim(line.substr(0, eq)));
    value = trim(line.substr(eq + 1));
    return true;
}

}  // namespace

bool is_patch_ext(std::string_view ext) { return ext == ".ips" || ext == ".bps"; }

// A name that begins with its only dot counts as all stem: ".ips" gives an empty extension, so no
// caller takes it for a patch.
std::string file_ext(std::string_view name) {
    return fs::path(std::string(name)).extension().native();
}

std::string file_stem(std::string_view name) { return fs::path(std::string(name)).stem().native(); }

// Expects a lower-cased name, because the extension test, "snes" and the known names are compared
// exactly. "SNES.IPS" passed unlowered would be refused.
bool mod_patch_name(std::string_view lowered_name) {
    if (!is_patch_ext(file_ext(lowered_name))) return false;
    const std::string stem = file_stem(lowered_name);
    if (stem == "snes") return true;
    const std::vector<std::string>& names = known_rom_names();
    return std::binary_search(names.begin(), names.end(), stem);
}

// Lines without "=" and unknown keys are skipped. A repeated key overwrites the earlier value, so
// the last one stands.
void read_mod_ini(std::string_view text, IniFields& fields) {
    for (const std::string_view line : lines(text)) {
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        std::string key, value;
        if (!split_setting(line, key, value)) continue;
        if (key == "name") {
            // An empty name is ignored, which keeps the folder name that find_mods puts in
            // beforehand. The other fields have no such fallback and may be set to empty.
            if (!value.empty()) fields.name = std::move(value);
        } else if (key == "author") {
            fields.author = std::move(value);
        } else if (key == "version") {
            fields.version = std::move(value);
        } else if (key == "description") {
            fields.description = std::move(value);
        }
    }
}

std::string ini_name(const fs::path& file) {
    std::vector<uint8_t> bytes;
    if (!read_mod_file(file, kModFileLimit, bytes)) return {};
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (const std::string_view line : lines(text)) {
        std::string key, value;
        // Stops at the first "name", even an empty one, while read_mod_ini lets later lines win.
        // Comment lines need no test here: "#name=x" yields the key "#name", which does not match.
        if (split_setting(line, key, value) && key == "name") return value;
    }
    return {};
}

}  // namespace mods_detail

using namespace mods_detail;

// An id must survive join_mod_list and split_mod_list unchanged: "|" would cut it in two, and
// outer spaces would be trimmed away.
bool mod_id_storable(std::string_view id) {
    if (id.empty() || id.front() == ' ' || id.back() == ' ') return false;
    for (const char c : id)
        if (c == '|' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

std::vector<ModInfo> find_mods(const fs::path& mods_folder, const ReadLog& log) {
    std::vector<ModInfo> mods;
    std::error_code ec;
    fs::directory_iterator it(mods_folder, ec);
    // Something else under the folder's name: said once; a missing folder is quiet.
    if (ec && ec != std::errc::no_such_file_or_directory && log.fn)
        log.fn(log.context, "Skipped " + mods_folder.native() + ": " +
                                (ec == std::errc::not_a_directory ? std::string("not a folder") : ec.message()));
    // An error while stepping ends the scan but keeps the mods found so far. Each folder test has
    // its own error code, so one bad entry does not end the loop.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        const std::string id = path_to_utf8(it->path().filename());
        // Folders still being filled by an install are passed over, as are names the enabled list
        // could not hold.
        if (id.starts_with(kStagingPrefix) || !mod_id_storable(id)) continue;

        ModInfo mod;
        mod.id = id;
        mod.folder = it->path();
        IniFields ini;
        // The folder name stands in until a "mod.ini" supplies a non-empty name.
        ini.name = id;
        std::error_code list_ec;
        for (fs::directory_iterator file(mod.folder, list_ec);
             !list_ec && file != fs::directory_iterator(); file.increment(list_ec)) {
            const std::string name = lower(file->path().filename().native());
            const bool wanted = name == "mod.ini" || is_patch_ext(file_ext(name));
            if (!wanted) continue;
            // status follows links, so a link to a regular file is accepted. A dangling link
            // reports not_found and is skipped without a log line.
            const fs::file_type type = file->status(type_ec).type();
            if (type != fs::file_type::regular) {
                if (type != fs::file_type::not_found && log.fn)
                    log.fn(log.context, "Skipped " + file->path().native() + ": not a regular file");
                continue;
            }
            if (name == "mod.ini") {
                std::string text;
                if (read_data_file(file->path(), kModFileLimit, text, log)) read_mod_ini(text, ini);
            } else {
                (file_stem(name) == "snes" ? mod.snes_patches : mod.arcade_patches)
                    .push_back(file->path());
            }
        }
        // A folder with no patch is not a mod, even when it holds a "mod.ini".
        if (mod.arcade_patches.empty() && mod.snes_patches.empty()) continue;
        // Directory order is unspecified; sorting by path makes the patch order repeatable.
        std::sort(mod.arcade_patches.begin(), mod.arcade_patches.end());
        std::sort(mod.snes_patches.begin(), mod.snes_patches.end());
        mod.name = std::move(ini.name);
        mod.author = std::move(ini.author);
        mod.version = std::move(ini.version);
        mod.description = std::move(ini.description);
        mods.push_back(std::move(mod));
    }
    std::sort(mods.begin(), mods.end(),
              [](const ModInfo& a, const ModInfo& b) { return lower(a.id) < lower(b.id); });
    return mods;
}

// Empty pieces vanish and order is kept: "a| b ||c" gives "a", "b", "c". Repeated ids are not
// merged.
std::vector<std::string> split_mod_list(std::string_view text) {
    std::vector<std::string> ids;
    for (const std::string_view piece : split(text, '|')) {
        const std::string_view id = trim(piece);
        if (!id.empty()) ids.emplace_back(id);
    }
    return ids;
}

// Adds no escaping, so the text splits back into the same ids only when each one passes
// mod_id_storable.
std::string join_mod_list(const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids) {
        if (!text.empty()) text += '|';
        text += id;
    }
    return text;
}

}  // namespace korvane
