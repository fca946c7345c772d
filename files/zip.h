// Zips through libzip: one way to open them, one way to let them go.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace korvane {

// Letting an archive go discards it: a read one is closed, a new one never written.
struct ZipCloser {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct ZipEntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
using ZipEntry = std::unique_ptr<zip_file_t, ZipEntryCloser>;

// A zip read through a descriptor, which it takes: on failure the descriptor
// is closed. Null for a negative descriptor.
Zip open_zip(int fd);
// A zip held in memory that outlives it. Null when the bytes are no zip,
// fewer than its 22-byte end record included (libzip takes those for an
// empty archive).
Zip open_zip(std::span<const uint8_t> bytes);

ZipEntry open_zip_entry(zip_t* zip, uint64_t index);

// A new zip at file, replacing what is there once save_zip writes it.
Zip create_zip(const std::filesystem::path& file);
// Adds bytes, which must live until save_zip, as the entry name.
bool add_zip_entry(zip_t* zip, const std::string& name, std::span<const uint8_t> bytes);
// Writes the archive out; a zip that fails to write is discarded.
bool save_zip(Zip zip);

}  // namespace korvane
