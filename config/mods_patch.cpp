// IPS and BPS patches applied to a byte image in memory, all or nothing.
#include <zlib.h>

#include <cstring>

#include "config/mods.h"
#include "config/mods_internal.h"

namespace korvane {

namespace {

constexpr const char* kNotIps = "not an IPS patch";
constexpr const char* kIpsShort = "the IPS patch is cut short";
constexpr const char* kNotBps = "not a BPS patch";
constexpr const char* kBpsDamaged = "the BPS patch is damaged";
constexpr const char* kBpsOtherFile = "made for a different file (or version) than yours";
constexpr const char* kBpsOtherSize = "made for a different file than yours";
constexpr const char* kBpsWrongResult = "the patched file came out wrong";

// Three little-endian CRC-32 values of four bytes each: the source file's at size - 12, the
// result's at size - 8 and the patch's own at size - 4.
constexpr size_t kBpsFooter = 12;

uint32_t crc32_of(const uint8_t* data, size_t size) {
    // crc32_z takes a size_t length, so large images need no splitting. Empty input gives 0, even
    // with a null pointer.
    return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data, size));
}

uint32_t read_le32(const uint8_t* p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not overflow a
    // signed int. The bytes 78 56 34 12 read as 0x12345678.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t read_be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

// Returns false so that callers can set the reason and leave in one statement.
bool fail(std::string& reason, const char* why) {
    reason = why;
    return false;
}

// A number of at most ten bytes that ends before `end`; arithmetic wraps at 2^64.
bool read_number(std::span<const uint8_t> patch, size_t& pos, size_t end, uint64_t& out) {
    // Seven bits per byte, lowest first, with the high bit marking the last byte. The extra factor
    // added after each continued byte gives every value one spelling: 0xFF is 127, and 0x00 0x80
    // is 0 + 128 = 128.
    uint64_t value = 0, factor = 1;
    for (int i = 0; i < 10; ++i) {
        if (pos >= end) return false;
        const uint8_t b = patch[pos++];
        value += (b & 0x7F) * factor;
        if (b & 0x80) {
            out = value;
            return true;
        }
        factor <<= 7;
        value += factor;
    }
    return false;
}

// Moves a relative offset by a signed step coded in e. The new offset must lie
// below `limit`; every test is made on the room left so huge steps never wrap.
bool move_offset(uint64_t& offset, uint64_t e, uint64_t limit) {
    // The lowest bit is the sign and the rest the distance: from offset 10, e = 4 moves to 12 and
    // e = 5 moves to 8.
    const uint64_t step = e >> 1;
    if (e & 1) {
        if (step > offset) return false;
        offset -= step;
    } else {
        if (offset > limit || step > limit - offset) return false;
        offset += step;
    }
    return offset < limit;
}

}  // namespace

// Works on a copy and swaps it in only at the end marker, so a failure midway leaves the image as
// it was.
bool apply_ips(std::vector<uint8_t>& image, std::span<const uint8_t> patch, std::string& reason) {
    // Eight bytes are the smallest patch: "PATCH" followed at once by "EOF".
    if (patch.size() < 8 || std::memcmp(patch.data(), "PATCH", 5) != 0) return fail(reason, kNotIps);
    std::vector<uint8_t> out = image;
    size_t pos = 5;
    const size_t size = patch.size();
    for (;;) {
        // Each record is checked to fit before pos moves past it, so pos never exceeds size and
        // this subtraction cannot wrap.
        if (size - pos < 3) return fail(reason, kIpsShort);
        if (std::memcmp(patch.data() + pos, "EOF", 3) == 0) {
            // Three bytes after "EOF" give the final size, which cuts the image or pads it with
            // zeros.
            if (size - pos >= 6) out.resize(read_be24(patch.data() + pos + 3));
            image.swap(out);
            return true;
        }
        if (size - pos < 5) return fail(reason, kIpsShort);
        const size_t offset = read_be24(patch.data() + pos);
        const size_t length = size_t(patch[pos + 3]) << 8 | patch[pos + 4];
        // A zero length marks a run instead of literal data. 00 01 00, 00 00, 00 04, FF fills four
        // bytes with FF from offset 0x100.
        if (length != 0) {
            if (size - pos - 5 < length) return fail(reason, kIpsShort);
            // Writing past the end grows the image, and a gap before the offset is zero-filled.
            // With 24-bit offsets and 16-bit lengths a record reaches at most 16,842,750 bytes.
            if (out.size() < offset + length) out.resize(offset + length);
            std::memcpy(out.data() + offset, patch.data() + pos + 5, length);
            pos += 5 + length;
        } else {
            if (size - pos < 8) return fail(reason, kIpsShort);
            const size_t run = size_t(patch[pos + 5]) << 8 | patch[pos + 6];
            if (out.size() < offset + run) out.resize(offset + run);
            std::memset(out.data() + offset, patch[pos + 7], run);
            pos += 8;
        }
    }
}

bool apply_bps(std::vector<uint8_t>& image, std::span<const uint8_t> patch, std::string& reason) {
    const size_t size = patch.size();
    // 19 bytes is the minimum: 4 of magic, at least one for each of the three header numbers, and
    // 12 of footer.
    if (size < 19 || std::memcmp(patch.data(), "BPS1", 4) != 0) return fail(reason, kNotBps);
    // The patch's own checksum is tested first, so a damaged patch is not reported as one made for
    // a different file.
    if (crc32_of(patch.data(), size - 4) != read_le32(patch.data() + size - 4))
        return fail(reason, kBpsDamaged);
    if (crc32_of(image.data(), image.size()) != read_le32(patch.data() + size - 12))
        return fail(reason, kBpsOtherFile);

    // Reading stops before the footer, so no number or literal run can take checksum bytes as
    // commands.
    const size_t end = size - kBpsFooter;
    size_t pos = 4;
    uint64_t source_size, target_size, meta_size;
    if (!read_number(patch, pos, end, source_size) || !read_number(patch, pos, end, target_size) ||
        !read_number(patch, pos, end, meta_size))
        return fail(reason, kBpsDamaged);
    if (source_size != image.size()) return fail(reason, kBpsOtherSize);
    // Tested before the target is allocated, so a huge coded size is refused rather than requested
    // from memory.
    if (target_size > kModFileLimit) return fail(reason, kBpsDamaged);
    if (meta_size > end - pos) return fail(reason, kBpsDamaged);
    pos += static_cast<size_t>(meta_size);

    std::vector<uint8_t> target(static_cast<size_t>(target_size));
    const uint64_t source_len = image.size();
    // The two copy cursors persist between commands, and each copy moves its own cursor relative
    // to where the last one ended.
    uint64_t out = 0, source_rel = 0, target_rel = 0;
    while (pos < end) {
        uint64_t d;
        if (!read_number(patch, pos, end, d)) return fail(reason, kBpsDamaged);
        // The low two bits choose the command and the rest hold the length less one: d = 13 is
        // command 1 with length 3 + 1 = 4.
        const uint64_t length = (d >> 2) + 1;
        // out never exceeds target_size, so the room left cannot wrap and every write below stays
        // inside target.
        if (length > target_size - out) return fail(reason, kBpsDamaged);
        switch (d & 3) {
            case 0:  // source read
                // This command copies from the same position in the source. The target may be
                // longer than the source, so out can already lie past its end.
                if (out > source_len || length > source_len - out) return fail(reason, kBpsDamaged);
                std::memcpy(target.data() + out, image.data() + out, static_cast<size_t>(length));
                break;
            case 1:  // target read
                if (length > end - pos) return fail(reason, kBpsDamaged);
                std::memcpy(target.data() + out, patch.data() + pos, static_cast<size_t>(length));
                pos += static_cast<size_t>(length);
                break;
            case 2: {  // source copy
                uint64_t e;
                if (!read_number(patch, pos, end, e) || !move_offset(source_rel, e, source_len) ||
                    length > source_len - source_rel)
                    return fail(reason, kBpsDamaged);
                std::memcpy(target.data() + out, image.data() + source_rel,
                            static_cast<size_t>(length));
                source_rel += length;
                break;
            }
            default: {  // target copy: byte by byte, so it may repeat what it just wrote
                uint64_t e;
                // The limit is out, so a copy starts only at a byte already written; as the first
                // command it fails.
                if (!read_number(patch, pos, end, e) || !move_offset(target_rel, e, out))
                    return fail(reason, kBpsDamaged);
                uint8_t* t = target.data();
                // The ranges may overlap: with out = 1, target_rel = 0 and length 3, the first
                // byte is repeated three times. A block copy would not give this repetition.
                for (uint64_t i = 0; i < length; ++i) t[out + i] = t[target_rel + i];
                target_rel += length;
                break;
            }
        }
        out += length;
    }
    // Commands must fill the target exactly; a shortfall would otherwise leave zeros at its end.
    if (out != target_size) return fail(reason, kBpsDamaged);
    if (crc32_of(target.data(), target.size()) != read_le32(patch.data() + size - 8))
        return fail(reason, kBpsWrongResult);
    image.swap(target);
    return true;
}

namespace mods_detail {

bool apply_any(const std::filesystem::path& file, std::vector<uint8_t>& image,
               std::vector<uint8_t>& patch, std::string& reason) {
    if (!read_mod_file(file, kModFileLimit, patch)) return fail(reason, "can't read it");
    // Only the extension selects the format. Everything else goes to apply_ips, which refuses data
    // without its magic.
    if (lower(file_ext(file.filename().native())) == ".bps") return apply_bps(image, patch, reason);
    return apply_ips(image, patch, reason);
}

}  // namespace mods_detail

}  // namespace korvane
