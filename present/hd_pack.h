// HD tile packs: folders of PNG pictures that replace the game's 8x8 tiles at
// 1 to 8 times the size, named after the tile they replace; and the dumper
// that writes every tile on screen under the name its replacement must bear.
//
// Names: "%016llx_%08x.png" (tile key, colours hash: the tile in exactly those
// colours) and "%016llx.png" (the tile in any colours). Reading accepts either
// letter case in the digits and the extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/paths.h"
#include "machine/frame_buffer.h"

namespace korvane {

// FNV-1a 32-bit over the red, green and blue bytes of the eight colours.
uint32_t tile_colours_hash(const uint32_t colours[8]);

// The pack file name of a tile in these colours, or in any colours.
std::string tile_file_name(uint64_t tile, uint32_t colours, bool any_palette);

// Largest file a pack or dump tile may be; anything larger is skipped unread.
inline constexpr uint64_t kMaxTileFileBytes = 1u << 20;

struct HdPack {
    struct Key {
        uint64_t tile = 0;
        uint32_t colours = 0;
        bool any_palette = false;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return static_cast<size_t>(key.tile ^ (key.colours * 0x9E3779B97F4A7C15ull) ^
                                       (key.any_palette ? 1u : 0u));
        }
    };

    // Replacement pixels are 0x00RRGGBB, or this marker where the tile is transparent.
    static constexpr uint32_t kTransparent = 0xFF000000u;

    int32_t scale = 0;    // 1 to 8 once a tile is in, 0 for an empty pack
    uint64_t skipped = 0; // tile files the last load rejected
    std::vector<std::vector<uint32_t>> tiles;  // (8 * scale)^2 pixels each, row-major
    std::unordered_map<Key, int32_t, KeyHash> index;

    void clear();

    // Reads the PNG files of `folder` (not its subfolders). False with a short
    // reason when the folder can't be read or gives no tile; the pack is then empty.
    // Takes the folder as given: callers confine user-chosen names first. A
    // tile name under which no regular file (or one over the cap) stands
    // gets a line in the log.
    bool load(const std::filesystem::path& folder, std::string& error, const ReadLog& log = {});

    // The tile in exactly these colours, else in any colours, else none.
    const std::vector<uint32_t>* find(uint64_t tile, uint32_t colours) const;

    // The arcade frame at the pack's scale (1 for an empty pack): `pixels` is
    // width x height palette indices, `palette` 1,024 entries, `line_starts`
    // height + 1 entries into `spans`. Runs that don't fit the frame or the
    // tile are passed over. Allocates nothing once `out` has the size.
    void compose(const uint16_t* pixels, int width, int height, const uint32_t* palette,
                 const TileSet& tiles, const std::vector<TileSpan>& spans,
                 const uint32_t* line_starts, std::vector<uint32_t>& out) const;

    // The SNES frame at the pack's scale: `rgb` is width x height xRGB pixels.
    // Allocates nothing once `out` and the lookup scratch have their sizes.
    void compose_pixels(const uint32_t* rgb, int width, int height, const PixelTiles& tiles,
                        std::vector<uint32_t>& out) const;

    // compose_pixels' per-record replacements, kept to be reused frame after frame.
    mutable std::vector<const std::vector<uint32_t>*> record_lookup;
};

// Writes each tile that shows, once per name, as an 8x8 PNG into the folder.
// Takes the folder as given: callers confine user-chosen names first.
struct TileDumper {
    explicit TileDumper(std::filesystem::path folder, const FileOps& ops = system_file_ops())
        : folder(std::move(folder)), ops(&ops) {}

    std::filesystem::path folder;
    std::unordered_set<std::string> seen;  // names met since the dumper was made
    bool folder_made = false;
    uint64_t written = 0;                  // files saved in the dumper's life
    const FileOps* ops;                    // how files are written (tests fail it)

    // Files written by this call. `pixels` is not used.
    int dump(const uint16_t* pixels, const uint32_t* palette, const TileSet& tiles,
             const std::vector<TileSpan>& spans);
    int dump_pixels(const PixelTiles& tiles);

private:
    bool claim(const std::string& name);  // first time the name is met, and no file has it
    bool save(const std::string& name, const uint32_t* pixels, bool alpha);
};

}  // namespace korvane
