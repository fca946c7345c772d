/*
 * Turns a dump on disk, plain or zipped, into a described Cartridge. load_cart reads the whole
 * file, then hands the bytes to parse_cart or tries the entries of a zip in turn through the same
 * parser. The parser strips a copier header, scores the two possible header positions, decodes the
 * fields at the winner and moves the image into the result. Results are built in a local Cartridge
 * and moved to the caller's only on success.
 */
#include "snes/cart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

#include "files/files.h"
#include "files/text.h"
#include "files/zip.h"
#include "machine/sha1.h"
#include "snes/cart_internal.h"

namespace korvane::snes {
namespace {

constexpr uint64_t kFileLimit = 64ull << 20;
// The largest accepted image plus a 512-byte copier header.
constexpr uint64_t kEntryLimit = (8u << 20) + 512;
constexpr size_t kMinImage = 32u << 10;
constexpr size_t kMaxImage = 8u << 20;
constexpr size_t kLoRomHeader = 0x7fc0;
constexpr size_t kHiRomHeader = 0xffc0;
// The strongest single test gives 4 points, so at least two must agree.
constexpr int kMinScore = 5;

constexpr const char kErrorRead[] = "could not read the file";
constexpr const char kErrorZip[] = "not a valid .zip file";
constexpr const char kErrorNoRom[] = "no SNES ROM in the zip";
constexpr const char kErrorSize[] = "not a SNES ROM (wrong size)";
constexpr const char kErrorHeader[] = "not a SNES ROM (no cartridge header found)";

uint16_t word_at(const std::vector<uint8_t>& rom, size_t at) {
    return static_cast<uint16_t>(rom[at] | rom[at + 1] << 8);
}

bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7e; }

// Plausibility of a header at `header`, at most 11.
int score(const std::vector<uint8_t>& rom, size_t header, bool hirom) {
    // The fields read reach header + 0x3d, so a short image must not be probed; -100 also makes
    // this position lose.
    if (rom.size() < (header == kLoRomHeader ? 0x8000u : 0x10000u)) return -100;
    int points = 0;
    if ((word_at(rom, header + 0x1c) ^ word_at(rom, header + 0x1e)) == 0xffff) points += 4;
    const uint8_t map = rom[header + 0x15];
    // The masks ignore the speed bit 0x10 and one variant bit: LoROM accepts 0x20, 0x22, 0x30 and
    // 0x32, HiROM 0x21, 0x25, 0x31 and 0x35.
    if (hirom ? (map & 0xeb) == 0x21 : (map & 0xed) == 0x20) points += 3;
    // High byte of the reset vector: in bank 0 cartridge ROM appears from 0x8000 up.
    if (rom[header + 0x3d] & 0x80) points += 2;
    if (std::all_of(rom.begin() + static_cast<long>(header), rom.begin() + static_cast<long>(header + 21), printable)) {
        points += 2;
    }
    return points;
}

uint32_t byte_sum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    return sum;
}

// The tail beyond the largest power of two is mirrored up to its own power of
// two and counted as often as that fits into the lower part.
uint32_t mirrored_sum(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if ((size & (size - 1)) == 0) return byte_sum(data, size);
    size_t lower = 1;
    while (lower * 2 < size) lower *= 2;
    const size_t tail = size - lower;
    size_t mirror = 1;
    while (mirror < tail) mirror *= 2;
    // For 3 MiB, lower is 2 MiB and the tail 1 MiB, counted twice. For 7 MiB, the 3 MiB tail
    // mirrors to 4 MiB in the recursive call and counts once.
    return byte_sum(data, lower) + mirrored_sum(data + lower, tail) * static_cast<uint32_t>(lower / mirror);
}

// Regular files only: a FIFO or device named like a dump would block or never end.
bool read_file(const std::filesystem::path& file, std::vector<uint8_t>* out) {
    return read_regular_file(file, kFileLimit, *out).ok();
}

bool rom_entry_name(const std::string& name) {
    const std::string l = lower(name);
    if (l.size() <= 4) return false;
    const std::string ext = l.substr(l.size() - 4);
    return ext == ".sfc" || ext == ".smc" || ext == ".swc" || ext == ".fig";
}

// The caller sizes `bytes` to the entry's stated size; an entry that ends sooner fails.
bool extract(zip_t* archive, zip_uint64_t index, std::vector<uint8_t>* bytes) {
    const ZipEntry file = open_zip_entry(archive, index);
    if (!file) return false;
    size_t done = 0;
    while (done < bytes->size()) {
        const zip_int64_t n = zip_fread(file.get(), bytes->data() + done, bytes->size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // Reading on to the end lets libzip check the entry's CRC, and catches an
    // entry longer than its stated size.
    uint8_t probe;
    return zip_fread(file.get(), &probe, 1) == 0;
}

bool load_zip(std::vector<uint8_t>& data, Cartridge* out, std::string* error) {
    const Zip archive = open_zip(data);
    if (!archive) {
        *error = kErrorZip;
        return false;
    }
    *error = kErrorNoRom;
    // The "no ROM" message stands until a candidate is parsed and refused; after that the latest
    // refusal's reason is reported.
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), index, 0, &st) != 0) continue;
        if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || st.name == nullptr) continue;
        const std::string name = st.name;
        if (name.empty() || name.back() == '/') continue;  // a folder
        // Checked before the buffer below is allocated from the stated size.
        if (!rom_entry_name(name) || st.size > kEntryLimit) continue;
        std::vector<uint8_t> bytes(static_cast<size_t>(st.size));
        if (!extract(archive.get(), index, &bytes)) continue;
        Cartridge cart;
        std::string message;
        if (parse_cart(std::move(bytes), &cart, &message)) {
            cart.file_name = name;
            *out = std::move(cart);
            return true;
        }
        *error = message;
    }
    return false;
}

}  // namespace

namespace internal {

bool parse_cart_as(std::vector<uint8_t> image, std::string_view known_good_sha1, Cartridge* out,
                   std::string* error) {
    Cartridge c;
    // A dump of whole kilobytes plus 512 bytes carries a copier header: 524,800 bytes become
    // 524,288. This precedes the size check and all offsets, sums and hashes, which refer to the
    // bare image.
    if (image.size() % 1024 == 512) {
        image.erase(image.begin(), image.begin() + 512);
        c.copier_header = true;
    }
    if (image.size() < kMinImage || image.size() > kMaxImage) {
        *error = kErrorSize;
        return false;
    }
    const int lo = score(image, kLoRomHeader, false);
    const int hi = score(image, kHiRomHeader, true);
    if (std::max(lo, hi) < kMinScore) {
        *error = kErrorHeader;
        return false;
    }
    // A tie goes to LoROM, as does any accepted image under 64 KiB, whose HiROM score is -100.
    c.hirom = hi > lo;
    const size_t h = c.hirom ? kHiRomHeader : kLoRomHeader;

    for (size_t i = 0; i < 21; ++i) {
        const uint8_t b = image[h + i];
        c.title += printable(b) ? static_cast<char>(b) : ' ';
    }
    // For an all-blank title the search gives npos, and npos + 1 wraps to 0, clearing the string.
    c.title.erase(c.title.find_last_not_of(' ') + 1);
    c.map_mode = image[h + 0x15];
    c.fast_rom = (c.map_mode & 0x10) != 0;
    c.rom_type = image[h + 0x16];
    const uint8_t rom_size = image[h + 0x17];
    const uint8_t sram_size = image[h + 0x18];
    // The byte is a power of two in kilobytes, so 9 means 512; values from 16 up give 0.
    c.rom_kb = rom_size < 16 ? 1u << rom_size : 0;
    // Here 0 means no SRAM, not 1 KB; 3 means 8 KB.
    c.sram_kb = sram_size >= 1 && sram_size <= 15 ? 1u << sram_size : 0;
    c.region = image[h + 0x19];
    c.complement = word_at(image, h + 0x1c);
    c.checksum = word_at(image, h + 0x1e);
    c.reset_vector = word_at(image, h + 0x3c);
    c.nmi_vector = word_at(image, h + 0x2a);
    c.irq_vector = word_at(image, h + 0x2e);
    // The sum includes the checksum fields themselves, but a complementary pair adds 510 whatever
    // its value.
    c.checksum_ok = c.checksum == static_cast<uint16_t>(rom_checksum(image)) && (c.checksum ^ c.complement) == 0xffff;
    c.sha1 = Sha1::hex(image.data(), image.size());

    // An unrecognized game is still a successful parse; callers tell it apart by status.
    c.status = 2;
    if (c.sha1 == known_good_sha1) {
        c.status = 0;
        c.name = "Korvane Rally (USA)";
    } else if (c.title == kGameTitle && c.checksum_ok) {
        c.status = 1;
        c.name = "Korvane Rally (unverified dump)";
    }
    // Comes last because everything above reads the image.
    c.rom = std::move(image);
    *out = std::move(c);
    return true;
}

}  // namespace internal

bool parse_cart(std::vector<uint8_t> image, Cartridge* out, std::string* error) {
    return internal::parse_cart_as(std::move(image), kKnownGoodSha1, out, error);
}

bool load_cart(const std::filesystem::path& file, Cartridge* out, std::string* error) {
    std::vector<uint8_t> data;
    if (!read_file(file, &data)) {
        *error = kErrorRead;
        return false;
    }
    // The extension alone, in any case, selects the zip path; the contents are not probed.
    if (lower(file.extension().string()) == ".zip") return load_zip(data, out, error);
    Cartridge cart;
    if (!parse_cart(std::move(data), &cart, error)) return false;
    cart.file_name = file.filename().string();
    *out = std::move(cart);
    return true;
}

int rom_checksum(const std::vector<uint8_t>& rom) {
    // Fits an int for images up to 8 MiB: 8,388,608 * 255 = 2,139,095,040.
    return static_cast<int>(mirrored_sum(rom.data(), rom.size()));
}

long lorom_offset(uint32_t address, size_t size) {
    const uint32_t bank = (address >> 16) & 0xff;
    // Banks 7e and 7f are work RAM. Testing them before the mask below keeps banks fe and ff
    // mapped.
    if (size == 0 || bank == 0x7e || bank == 0x7f || !(address & 0x8000)) return -1;
    // Each bank supplies 32 KiB, and banks 80 up repeat 00 up: 0x818123 gives 0x8123, or 0x0123 in
    // a 32 KiB image after the modulo.
    return static_cast<long>((((bank & 0x7f) << 15) | (address & 0x7fff)) % size);
}

}  // namespace korvane::snes
