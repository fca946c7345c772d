// The switched-on mods applied to the SNES cartridge image or the arcade ROM images.
#include "config/mods.h"
#include "config/mods_internal.h"
#include "config/paths.h"

namespace korvane {

using namespace mods_detail;

namespace {

// FNV-1a, 32 bits, over exactly the patches that applied.
struct Fingerprint {
    uint32_t state = 0x811c9dc5u;
    void feed(const uint8_t* data, size_t size) {
        // The XOR comes before the multiply, as FNV-1a asks, and the product wraps at 32 bits.
        // Another order would change every fingerprint.
        for (size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 0x01000193u;
    }
    void feed(std::string_view text) {
        feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    void finish(ModResult& result) const {
        // A state that happens to end at 0 is stored as 1, so 0 keeps meaning that nothing
        // applied.
        if (!result.applied.empty()) result.fingerprint = state == 0 ? 1 : state;
    }
};

std::string line_head(const ModInfo& mod, const std::filesystem::path& patch) {
    return mod.id + ": " + path_to_utf8(patch.filename());
}

}  // namespace

// Each patch runs on a copy, which replaces the image only after the patch and the size check both
// pass. A failed patch therefore costs one error line, and the next one continues from the last
// good image.
ModResult apply_snes_mods(const std::vector<ModInfo>& mods, std::vector<uint8_t>& image) {
    ModResult result;
    Fingerprint print;
    std::vector<uint8_t> work, patch;
    for (const ModInfo& mod : mods) {
        for (const std::filesystem::path& file : mod.snes_patches) {
            const std::string head = line_head(mod, file);
            std::string reason;
            work = image;
            if (!apply_any(file, work, patch, reason)) {
                result.errors.push_back(head + ": " + reason);
                continue;
            }
            // The cartridge check takes nothing outside this range.
            if (work.size() < kSnesImageMin || work.size() > kSnesImageMax) {
                result.errors.push_back(head + ": makes the cartridge image a size the console can't hold");
                continue;
            }
            image.swap(work);
            // Patches are fed in the order they applied, so the fingerprint depends on the order
            // as well as on the bytes.
            print.feed(patch.data(), patch.size());
            result.applied.push_back(head);
        }
    }
    print.finish(result);
    return result;
}

// A patch is matched to one ROM file by name. That file's bytes are gathered from its region,
// patched in a buffer and written back in the same layout.
ModResult apply_arcade_mods(const std::vector<ModInfo>& mods, leland::Romset& romset) {
    ModResult result;
    Fingerprint print;
    const leland::GameSet& set = leland::game_set(romset.version);
    const std::vector<leland::RomEntry>& roms = *set.roms;
    std::vector<uint8_t> buffer, patch;
    for (const ModInfo& mod : mods) {
        for (const std::filesystem::path& file : mod.arcade_patches) {
            const std::string head = line_head(mod, file);
            const std::string name = file.filename().native();
            const std::string stem = file_stem(name);
            const std::string key = lower(stem);
            const leland::RomEntry* rom = nullptr;
            // Entries without a name can't be matched, and the first entry with the wanted name
            // wins.
            for (const leland::RomEntry& entry : roms)
                if (entry.name && *entry.name && lower(entry.name) == key) {
                    rom = &entry;
                    break;
                }
            if (!rom) {
                result.errors.push_back(head + ": no file " + stem + " in this version (" +
                                        set.name + ")");
                continue;
            }
            std::vector<uint8_t>& region = romset.region(rom->region);
            // With EveryOtherByte, byte i of the file sits at offset + 2 * i: four bytes from
            // offset 1 occupy 1, 3, 5 and 7.
            const uint64_t stride = rom->load == leland::LoadMode::EveryOtherByte ? 2 : 1;
            // Tests the last byte the loops below will touch. Offset 1, size 4 and stride 2 end at
            // 7, so the region needs at least 8 bytes. Size 0 is ruled out first because size - 1
            // would mean nothing.
            if (rom->size == 0 || rom->offset + uint64_t(rom->size - 1) * stride >= region.size())
                continue;
            buffer.resize(rom->size);
            for (uint32_t i = 0; i < rom->size; ++i) buffer[i] = region[rom->offset + i * stride];
            std::string reason;
            if (!apply_any(file, buffer, patch, reason)) {
                result.errors.push_back(head + ": " + reason);
                continue;
            }
            // The write-back below relies on this: the range was checked for rom->size bytes only,
            // and a patch may have resized the buffer.
            if (buffer.size() != rom->size) {
                result.errors.push_back(head + ": changes the size of " + rom->name +
                                        ", which the board can't hold");
                continue;
            }
            // The region is first changed here, so the failures above have nothing to undo.
            for (uint32_t i = 0; i < rom->size; ++i) region[rom->offset + i * stride] = buffer[i];
            // The ROM's name is fed too, because the same patch bytes applied to a different ROM
            // give a different game.
            print.feed(key);
            print.feed(patch.data(), patch.size());
            result.applied.push_back(head);
        }
    }
    print.finish(result);
    return result;
}

}  // namespace korvane
