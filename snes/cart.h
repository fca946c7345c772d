// SNES cartridge dumps: reading a file or zip, removing a copier header,
// finding and checking the cartridge header, and identifying the game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::snes {

// SHA-1 of the known-good dump of the game, without copier header.
inline constexpr const char kKnownGoodSha1[] = "1784c53c1b60047337109a5a9bf6a638d77b4219";
// The game's header title.
inline constexpr const char kGameTitle[] = "KORVANE RALLY";

struct Cartridge {
    std::vector<uint8_t> rom;  // without copier header
    bool copier_header = false;
    std::string title;  // printable ASCII, trailing spaces removed
    bool hirom = false;
    bool fast_rom = false;
    uint8_t map_mode = 0;
    uint8_t rom_type = 0;
    uint32_t rom_kb = 0;
    uint32_t sram_kb = 0;
    uint8_t region = 0;
    uint16_t checksum = 0;
    uint16_t complement = 0;
    bool checksum_ok = false;
    uint16_t reset_vector = 0;  // emulation mode, $FFFC
    uint16_t nmi_vector = 0;    // native mode, $FFEA
    uint16_t irq_vector = 0;    // native mode, $FFEE
    std::string sha1;           // 40 lower-case hex digits of `rom`
    int32_t status = 2;         // 0 known-good dump, 1 unverified dump of the game, 2 anything else
    std::string name;           // empty for status 2
    std::string file_name;      // the file's last path component, or the zip entry's stored name
};

// Reads a plain dump or the first usable ".sfc"/".smc"/".swc"/".fig" entry
// of a ".zip". On false `*error` holds a short lower-case reason and `*out`
// is untouched.
bool load_cart(const std::filesystem::path& file, Cartridge* out, std::string* error);

// Checks and describes an image in memory; on success its bytes end up in
// the cartridge's `rom` (`file_name` stays empty).
bool parse_cart(std::vector<uint8_t> image, Cartridge* out, std::string* error);

// The SNES header checksum, mirroring a size that is not a power of two;
// only the low 16 bits are meaningful.
int rom_checksum(const std::vector<uint8_t>& rom);

// File offset of a 24-bit CPU address under LoROM, -1 for none.
long lorom_offset(uint32_t address, size_t size);

}  // namespace korvane::snes
