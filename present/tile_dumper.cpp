// Writing the arcade tiles that show as 8x8 PNG files.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "present/hd_pack.h"
#include "present/png_io.h"
#include "present/tile_run.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

// Written whole to a fresh temporary (never through a link) and renamed, so
// a crash or a full disk never leaves a broken tile under the name. Not
// synced: dumping runs between frames, and a sync per tile would stall the
// game for milliseconds each. The folder holds thousands of tiles: it is not
// searched for other runs' temporaries on every one.
bool write_tile(const fs::path& target, const std::string& bytes, const FileOps& ops) {
    return write_file_atomic(target, bytes, WriteOptions{false, 0666, &ops, false}).ok();
}

}  // namespace

bool TileDumper::claim(const std::string& name) {
    if (!seen.insert(name).second) return false;
    if (!folder_made) {
        std::error_code ec;
        fs::create_directories(folder, ec);  // a failure shows when the file is written
        folder_made = true;
    }
    std::error_code ec;
    // A file (or a link) already under the name is an earlier run's: keep it.
    return !fs::exists(fs::symlink_status(folder / name, ec));
}

bool TileDumper::save(const std::string& name, const uint32_t* pixels, bool alpha) {
    std::string bytes;
    if (!png_encode(pixels, 8, 8, alpha, bytes) || !write_tile(folder / name, bytes, *ops)) return false;
    ++written;
    return true;
}

int TileDumper::dump(const uint16_t* /*pixels*/, const uint32_t* palette, const TileSet& tiles,
                     const std::vector<TileSpan>& spans) {
    const size_t count = tiles.count > 0 ? static_cast<size_t>(tiles.count) : 0;
    const size_t usable = std::min({count, tiles.keys.size(), tiles.pixels.size() / 64});
    uint32_t bank_hash[8];
    for (int bank = 0; bank < 8; ++bank) bank_hash[bank] = tile_colours_hash(palette + bank * 8);

    // A tile shows in a run on each of its lines: remember the tile and bank
    // pairs this call has handled, so each pair costs one name lookup a frame.
    uint32_t recent[1024];
    std::fill(std::begin(recent), std::end(recent), ~0u);
    int saved = 0;
    for (const TileSpan& span : spans) {
        if (!tile_run_fits(span, FrameBuffer::kWidth) || span.tile >= usable) continue;
        const uint32_t id = uint32_t{span.tile} << 3 | span.bank;
        uint32_t& slot = recent[(id * 2654435761u) >> 22];
        if (slot == id) continue;
        slot = id;
        const std::string name = tile_file_name(tiles.keys[span.tile], bank_hash[span.bank], false);
        if (!claim(name)) continue;
        uint32_t picture[64];
        const uint8_t* colours = tiles.pixels.data() + static_cast<size_t>(span.tile) * 64;
        for (int i = 0; i < 64; ++i) picture[i] = 0xFF000000u | palette[span.bank * 8 + colours[i]];
        if (save(name, picture, false)) ++saved;
    }
    return saved;
}

}  // namespace korvane
