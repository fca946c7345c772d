// The invariants the mods fuzzers hold the parsers and the installer to:
// no crash, the image untouched on failure, nothing written outside the mods folder.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/mods.h"
#include "config/mods_internal.h"
#include "files/text.h"

namespace korvane::testing {

inline const std::vector<uint8_t>& fuzz_image() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> v(256);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
        return v;
    }();
    return image;
}

inline bool known_reason(const std::string& reason) {
    static const char* const kReasons[] = {
        "not an IPS patch", "the IPS patch is cut short", "not a BPS patch", "the BPS patch is damaged",
        "made for a different file (or version) than yours", "made for a different file than yours",
        "the patched file came out wrong"};
    return std::find(std::begin(kReasons), std::end(kReasons), reason) != std::end(kReasons);
}

// One patch through one applier; empty when every rule held.
inline std::string check_patch(bool bps, std::span<const uint8_t> patch) {
    std::vector<uint8_t> image = fuzz_image();
    std::string reason = "untouched";
    const bool ok = bps ? apply_bps(image, patch, reason) : apply_ips(image, patch, reason);
    if (!ok) {
        if (image != fuzz_image()) return "a failed patch changed the image";
        if (!known_reason(reason)) return "unknown reason: " + reason;
        return {};
    }
    if (reason != "untouched") return "a patch that applied set a reason";
    if (bps ? image.size() > kModFileLimit : image.size() > 0xFFFFFF + 0x10000)
        return "the image grew past what the format allows";
    return {};
}

// Wraps fuzz bytes as a BPS body with a valid patch checksum and the fuzz
// image's source checksum, so the numbers and actions get exercised.
inline std::vector<uint8_t> sealed_bps(std::span<const uint8_t> body, uint32_t target_crc) {
    std::vector<uint8_t> out(4 + body.size());
    std::copy_n("BPS1", 4, out.begin());
    std::copy(body.begin(), body.end(), out.begin() + 4);
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(crc32_z(0, fuzz_image().data(), fuzz_image().size())));
    put(target_crc);
    put(static_cast<uint32_t>(crc32_z(0, out.data(), out.size())));
    return out;
}

inline std::string check_ini(std::string_view text) {
    mods_detail::IniFields fields;
    fields.name = "id";
    mods_detail::read_mod_ini(text, fields);
    if (fields.name.empty()) return "empty name";
    for (const std::string* s : {&fields.name, &fields.author, &fields.version, &fields.description})
        if (trim(*s) != *s) return "untrimmed value: " + *s;
    return {};
}

// Installs the bytes as a dropped zip of `work` (a folder of its own) and
// checks what the mods folder holds afterwards; `work` is emptied again.
inline std::string check_zip_install(std::span<const uint8_t> zip, const std::filesystem::path& work) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work / "src", ec);
    {
        std::ofstream out(work / "src/x.zip", std::ios::binary);
        out.write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
    }
    std::string folder, reason;
    const bool ok = install_mod({kModSourceZip, work / "src/x.zip", "x", ""}, work / "mods", folder, reason);
    std::string why;
    std::vector<std::string> seen;
    for (fs::recursive_directory_iterator it(work, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), work).string();
        seen.push_back(rel);
        const bool top = rel == "src" || rel == "src/x.zip" || rel == "mods";
        const bool in_mod = ok && (rel == "mods/" + folder || rel.starts_with("mods/" + folder + "/"));
        if (!top && !in_mod) why = "unexpected entry " + rel;
        if (in_mod && rel != "mods/" + folder) {
            if (it->is_symlink() || !it->is_regular_file()) why = "not a plain file: " + rel;
            if (it->path().parent_path() != work / "mods" / folder) why = "nested: " + rel;
        }
        if (!why.empty()) break;
    }
    if (why.empty() && ok) {
        bool patch = false;
        for (const std::string& rel : seen)
            patch = patch || mods_detail::is_patch_ext(lower(fs::path(rel).extension().string()));
        if (!patch) why = "installed without a patch";
    }
    if (why.empty() && !ok && reason.empty()) why = "failed without a reason";
    fs::remove_all(work, ec);
    return why;
}

}  // namespace korvane::testing
