// Pack names, lookups and loading.
#include "present/hd_pack.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>

#include "files/text.h"
#include "machine/fnv.h"
#include "present/png_io.h"

namespace korvane {
namespace fs = std::filesystem;

// The top byte of each colour is left out, so colours that differ only there hash alike. Tile file
// names carry this hash, so changing the byte order would stop existing packs from matching.
uint32_t tile_colours_hash(const uint32_t colours[8]) {
    uint8_t bytes[24];
    for (int i = 0; i < 8; ++i) {
        bytes[i * 3] = static_cast<uint8_t>(colours[i] >> 16);
        bytes[i * 3 + 1] = static_cast<uint8_t>(colours[i] >> 8);
        bytes[i * 3 + 2] = static_cast<uint8_t>(colours[i]);
    }
    return fnv1a32(bytes, sizeof bytes);
}

std::string tile_file_name(uint64_t tile, uint32_t colours, bool any_palette) {
    // The longest name takes 16 + 1 + 8 + 4 characters and the terminator, 30 in all.
    char name[40];
    if (any_palette) {
        std::snprintf(name, sizeof name, "%016llx.png", static_cast<unsigned long long>(tile));
    } else {
        std::snprintf(name, sizeof name, "%016llx_%08x.png", static_cast<unsigned long long>(tile),
                      static_cast<unsigned>(colours));
    }
    return name;
}

namespace {

// The caller makes sure that the digits lie within the text and number at most 16, which is what
// 64 bits hold. "1f" gives 1, then 1 << 4 | 15 = 31.
std::optional<uint64_t> parse_hex(const std::string& text, size_t from, size_t digits) {
    uint64_t value = 0;
    for (size_t i = from; i < from + digits; ++i) {
        const char c = text[i];
        uint64_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<uint64_t>(c - 'A' + 10);
        else return std::nullopt;
        value = value << 4 | d;
    }
    return value;
}

// The key a file's stem names, if it names one.
std::optional<HdPack::Key> key_of_stem(const std::string& stem) {
    if (stem.size() == 16) {
        // The colours must be 0 here, because find looks for exactly that key and equality
        // compares all three fields.
        if (auto tile = parse_hex(stem, 0, 16)) return HdPack::Key{*tile, 0, true};
    } else if (stem.size() == 25 && stem[16] == '_') {
        // 25 characters are 16 digits, the underscore and 8 digits.
        auto tile = parse_hex(stem, 0, 16);
        auto colours = parse_hex(stem, 17, 8);
        if (tile && colours) return HdPack::Key{*tile, static_cast<uint32_t>(*colours), false};
    }
    return std::nullopt;
}

bool is_png_name(const fs::path& path) {
    return lower(path.extension().string()) == ".png";
}

}  // namespace

void HdPack::clear() {
    scale = 0;
    skipped = 0;
    tiles.clear();
    index.clear();
}

const std::vector<uint32_t>* HdPack::find(uint64_t tile, uint32_t colours) const {
    auto it = index.find(Key{tile, colours, false});
    if (it == index.end()) it = index.find(Key{tile, 0, true});
    if (it == index.end()) return nullptr;
    // Points into the pack, so it is good only until the next load or clear.
    return &tiles[static_cast<size_t>(it->second)];
}

bool HdPack::load(const fs::path& folder, std::string& error, const ReadLog& log) {
    clear();
    std::vector<fs::path> paths;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!is_png_name(it->path())) continue;
        // A separate error code, so that one unreadable entry doesn't end the loop and fail the
        // whole folder.
        std::error_code entry_ec;
        const fs::file_type type = it->status(entry_ec).type();
        if (type == fs::file_type::regular) paths.push_back(it->path());
        else if (type != fs::file_type::not_found && log.fn)  // a dangling link is as good as absent
            log.fn(log.context, "Skipped " + it->path().native() + ": not a regular file");
    }
    if (ec) {
        error = "can't read the folder";
        return false;
    }
    // Directory order is unspecified. Sorting makes it repeatable which tile sets the scale and
    // which of two files with the same key wins.
    std::sort(paths.begin(), paths.end());

    std::string bytes;
    std::vector<uint32_t> argb;
    for (const fs::path& path : paths) {
        const std::optional<Key> key = key_of_stem(path.stem().string());
        if (!key) continue;
        // The header decides before any pixel is decoded, so a file that
        // declares a huge picture costs nothing.
        uint32_t w = 0, h = 0;
        // The first tile accepted fixes the scale: after a 32-pixel one (scale 4), a 16-pixel one
        // is skipped.
        const bool fits = read_data_file(path, kMaxTileFileBytes, bytes, log) && png_header_size(bytes, w, h) &&
                          w == h && w >= 8 && w <= 64 && w % 8 == 0 &&
                          (scale == 0 || w == static_cast<uint32_t>(scale) * 8);
        if (!fits || !png_decode(bytes, w, h, argb)) {
            ++skipped;
            continue;
        }
        // Alpha becomes all or nothing: 128 and up is opaque with the top byte cleared, anything
        // less is the marker.
        for (uint32_t& p : argb) p = (p >> 24) >= 128 ? (p & 0xFFFFFFu) : kTransparent;
        if (scale == 0) scale = static_cast<int32_t>(w / 8);
        // Names differing only in letter case give the same key; the later file takes over the
        // index entry.
        index[*key] = static_cast<int32_t>(tiles.size());
        tiles.push_back(argb);
    }

    if (tiles.empty()) {
        // skipped has to be read before clear sets it to zero.
        error = skipped > 0 ? "its tiles aren't the same size" : "no tiles in it";
        clear();
        return false;
    }
    return true;
}

}  // namespace korvane
