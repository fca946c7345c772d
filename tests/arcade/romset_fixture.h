// Temporary folders, generated zips and synthetic set tables for the romset tests.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "arcade/romset.h"
#include "machine/sha1.h"
#include "tests/temp_dir.h"

namespace korvane::leland::testing {

namespace fs = std::filesystem;

using korvane::testing::TempDir;

// Distinct, poorly compressible contents per seed.
inline std::vector<uint8_t> make_bytes(uint32_t seed, size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

inline uint32_t crc_of(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

inline void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

struct Member {
    std::string name;
    std::vector<uint8_t> bytes;
    bool folder = false;  // a folder entry; name without the trailing "/"
    bool stored = false;  // no compression, so tests can find and damage the data
};

// Writes a zip with libzip; returns false when libzip refuses.
inline bool write_zip(const fs::path& path, const std::vector<Member>& members) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const Member& m : members) {
        if (m.folder) {
            if (zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) return zip_discard(z), false;
            continue;
        }
        zip_source_t* src = zip_source_buffer(z, m.bytes.data(), m.bytes.size(), 0);
        if (!src) return zip_discard(z), false;
        const zip_int64_t index = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            return zip_discard(z), false;
        }
        if (m.stored)
            zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    // An archive without entries is written as its end record alone.
    if (members.empty()) {
        zip_discard(z);
        const std::vector<uint8_t> end = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                                          0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0};
        write_file(path, end);
        return true;
    }
    return zip_close(z) == 0;
}

// A zip of `count` copies of one member, compressed once: the copies reuse
// its deflated data.
inline bool write_copies_zip(const fs::path& path, const Member& member, int count) {
    const fs::path single = path.string() + ".one";
    if (!write_zip(single, {member})) return false;
    int err = 0;
    zip_t* from = zip_open(single.c_str(), ZIP_RDONLY, &err);
    if (!from) return false;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    bool ok = z != nullptr;
    for (int i = 0; ok && i < count; ++i) {
        zip_source_t* src = zip_source_zip(z, from, 0, ZIP_FL_COMPRESSED, 0, -1);
        const std::string name = member.name + std::to_string(i);
        ok = src && zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) >= 0;
        if (!ok && src) zip_source_free(src);
    }
    if (z) ok = ok ? zip_close(z) == 0 : (zip_discard(z), false);
    zip_discard(from);
    std::error_code ec;
    fs::remove(single, ec);
    return ok;
}

// A table of synthetic sets whose rows carry the real CRC-32 and SHA-1 of
// generated contents.
class SyntheticTable {
public:
    struct Row {
        std::string file;  // empty: a row whose identity is not known
        Region region;
        uint32_t offset;
        LoadMode load;
        std::vector<uint8_t> content;
        std::string sha1_override = {};  // replaces the real digest when set
    };

    void add_set(GameVersion version, const std::string& name, const std::string& title,
                 uint32_t slave_size, std::vector<Row> rows) {
        auto& list = lists_.emplace_back();
        for (Row& row : rows) {
            const std::string sha1 = row.sha1_override.empty()
                                         ? Sha1::hex(row.content.data(), row.content.size())
                                         : row.sha1_override;
            list.push_back(RomEntry{keep(row.file), row.region, row.offset,
                                    static_cast<uint32_t>(row.content.size()), crc_of(row.content),
                                    keep(sha1), row.load});
        }
        rows_.push_back(std::move(rows));
        sets_.push_back(GameSet{version, keep(name), keep(title), &list, slave_size,
                                version >= GameVersion::MileKit,
                                version == GameVersion::MileKit2P});
    }

    std::span<const GameSet> sets() const { return sets_; }
    RomsetLoadOptions options() const { return RomsetLoadOptions{sets(), kRomsetTotalLimit}; }

    // The set's files under their own names (unknown rows left out).
    std::vector<Member> members(size_t set) const {
        std::vector<Member> out;
        for (const Row& row : rows_[set])
            if (!row.file.empty()) out.push_back({row.file, row.content});
        return out;
    }
    const std::vector<uint8_t>& content(size_t set, size_t row) const {
        return rows_[set][row].content;
    }

private:
    const char* keep(const std::string& text) { return strings_.emplace_back(text).c_str(); }

    std::deque<std::string> strings_;
    std::deque<std::vector<RomEntry>> lists_;
    std::deque<std::vector<Row>> rows_;
    std::vector<GameSet> sets_;
};

}  // namespace korvane::leland::testing
