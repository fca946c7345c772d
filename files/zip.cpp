#include "files/zip.h"

#include <unistd.h>

namespace korvane {

namespace {

// The smallest zip is its end record.
constexpr size_t kMinZipBytes = 22;

}  // namespace

Zip open_zip(int fd) {
    if (fd < 0) return nullptr;
    int err = 0;
    zip_t* zip = zip_fdopen(fd, 0, &err);
    if (!zip) ::close(fd);  // libzip owns the descriptor only on success
    return Zip(zip);
}

Zip open_zip(std::span<const uint8_t> bytes) {
    if (bytes.size() < kMinZipBytes) return nullptr;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (!source) return nullptr;
    zip_error_init(&error);
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!zip) zip_source_free(source);  // the archive owns the source only on success
    return Zip(zip);
}

ZipEntry open_zip_entry(zip_t* zip, uint64_t index) { return ZipEntry(zip_fopen_index(zip, index, 0)); }

Zip create_zip(const std::filesystem::path& file) {
    int err = 0;
    return Zip(zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err));
}

bool add_zip_entry(zip_t* zip, const std::string& name, std::span<const uint8_t> bytes) {
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    if (!source) return false;
    if (zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);  // the archive owns the source only once added
        return false;
    }
    return true;
}

bool save_zip(Zip zip) {
    if (zip_close(zip.get()) != 0) return false;  // the closer discards it
    zip.release();
    return true;
}

}  // namespace korvane
