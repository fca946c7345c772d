/*
 * Chooses a writable data folder, finds game files near the program and turns names into paths
 * inside a folder. The folders to search come in as arguments, so the choices here depend on no
 * global state except the file system. Each finder tries its candidates in a fixed order and
 * returns the first that fits. File system errors count as "not there" and move the search on
 * instead of throwing.
 */
#include "config/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "files/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

void log_line(const DataDirPlaces& places, const std::string& line) {
    if (places.log) places.log(places.log_context, line);
}

// Accepts files and folders alike, which lets an unpacked "roms/korvane" folder count as a ROM
// set. A dangling link counts as absent.
bool exists_any(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// One folder of the dump search; nullopt when nothing in it fits.
std::optional<fs::path> search_snes_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::optional<fs::path> zip;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        const std::string ext = lower(entry.extension().string());
        // A dump ends the scan at once, while a zip is only remembered, so a dump listed after it
        // still wins.
        if (ext == ".sfc" || ext == ".smc") return entry;
        if (ext == ".zip" && !zip &&
            lower(entry.filename().string()).find("korvane rally") != std::string::npos)
            zip = entry;
    }
    return zip;
}

}  // namespace

std::string path_to_utf8(const fs::path& path) { return path.native(); }

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

bool writable_dir(const fs::path& folder) {
    std::error_code ec;
    // The error is ignored because the folder test on the next line decides.
    fs::create_directories(folder, ec);
    if (!fs::is_directory(fs::status(folder, ec))) return false;
    // mkstemp creates exclusively: a planted link or file is never opened.
    std::string probe = (folder / ".write-test-XXXXXX").native();
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Creating a file can succeed on a full disk, so two bytes are written too, and close is
    // checked because it may report a delayed write error.
    const bool wrote = ::write(fd, "ok", 2) == 2;
    const bool closed = ::close(fd) == 0;
    ::unlink(probe.c_str());
    return wrote && closed;
}

fs::path resolve_data_dir(const std::optional<std::string>& data, const DataDirPlaces& places) {
    // An empty value counts as not given. A refused one is logged and the search goes on.
    if (data && !data->empty()) {
        const fs::path folder = path_from_utf8(*data);
        if (writable_dir(folder)) return folder;
        log_line(places, "Data folder from --data is not writable: " + *data);
    }
    if (places.quillstart_data && !places.quillstart_data->empty()) {
        const fs::path folder = path_from_utf8(*places.quillstart_data);
        if (writable_dir(folder)) return folder;
        log_line(places, "QUILLSTART_DATA is not writable: " + *places.quillstart_data);
    }
    {
        const fs::path folder = places.exe_dir / "quilldata";
        if (writable_dir(folder)) return folder;
    }
    if (places.pref_dir) {
        if (std::optional<fs::path> pref = places.pref_dir(places.pref_context);
            pref && writable_dir(*pref))
            return *pref;
    }
    // The last resort is returned unchecked, so callers can still receive a folder that is not
    // writable.
    return places.work_dir / "quilldata";
}

std::optional<fs::path> find_romset_nearby(const fs::path& exe, const fs::path& work) {
    static constexpr const char* kNames[] = {"korvane.zip", "roms/korvane.zip", "roms/korvane"};
    // All names are tried beside the program before the working folder, so "roms/korvane" there
    // beats "korvane.zip" in the working folder.
    for (const fs::path* base : {&exe, &work}) {
        for (const char* name : kNames) {
            const fs::path candidate = *base / name;
            if (exists_any(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_snes_nearby(const fs::path& exe, const fs::path& work) {
    for (const fs::path* base : {&exe, &work}) {
        // Folder order outranks file kind: a matching zip in the base folder is returned before a
        // dump in its "roms" is looked for.
        for (const fs::path& folder : {*base, *base / "roms"}) {
            if (std::optional<fs::path> found = search_snes_folder(folder)) return found;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> confined_path(const fs::path& folder, std::string_view name) {
    if (name.empty()) return std::nullopt;
    const fs::path relative = path_from_utf8(name);
    // Joining an absolute path with "/" would discard the folder altogether.
    if (relative.is_absolute() || relative.has_root_path()) return std::nullopt;
    // Whole components are compared, so "a/../b" is refused although it stays inside, while "..a"
    // is allowed.
    for (const fs::path& part : relative)
        if (part == "..") return std::nullopt;
    return folder / relative;
}

}  // namespace korvane
