/*
 * Turns a romset source into FoundFile records, one for each regular file listed in a folder or
 * each usable entry of a zip. Both gatherers first list the files and sum their sizes, then read
 * them one at a time. The shared GatherBudget is compared with the sum and then charged file by
 * file, so what one source uses is gone for the next. A file that is too large or unreadable still
 * gets a record, with empty bytes, and does not stop the rest. When the budget fails in the second
 * pass, records already appended stay in the list.
 */
#include "arcade/romset_gather.h"

#include <zlib.h>

#include <cstdio>
#include <memory>

#include "arcade/romset.h"
#include "files/files.h"
#include "files/zip.h"
#include "machine/sha1.h"

namespace korvane::leland {
namespace fs = std::filesystem;

namespace {

// Comparing before subtracting keeps the unsigned count from wrapping. A request for exactly what
// remains passes and leaves 0; a refused one leaves remaining as it was.
bool take_budget(GatherBudget* budget, uint64_t bytes, std::string* error) {
    if (bytes > budget->remaining) {
        budget->exceeded = true;
        *error = kErrorTooLarge;
        return false;
    }
    budget->remaining -= bytes;
    return true;
}

// Cuts at the last separator of either kind, so "a/b.u3" and "a\b.u3" both give "b.u3".
std::string base_name(const char* entry_name) {
    std::string name = entry_name;
    const size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

enum class Extract { Ok, BadCrc, Failed };

// The caller sizes bytes to the length the archive states, and the data must match it exactly: a
// member that ends early fails in the loop, a longer one at the probe. An empty member skips the
// loop and is judged by the probe alone.
Extract extract(zip_t* archive, zip_uint64_t index, std::vector<uint8_t>* bytes) {
    const ZipEntry file = open_zip_entry(archive, index);
    if (!file) return Extract::Failed;
    auto failure = [&] {
        const zip_error_t* error = zip_file_get_error(file.get());
        return error && zip_error_code_zip(error) == ZIP_ER_CRC ? Extract::BadCrc : Extract::Failed;
    };
    size_t done = 0;
    while (done < bytes->size()) {
        const zip_int64_t n = zip_fread(file.get(), bytes->data() + done, bytes->size() - done);
        if (n < 0) return failure();
        if (n == 0) return Extract::Failed;
        done += static_cast<size_t>(n);
    }
    // Reading on to the end lets libzip check the member's CRC.
    uint8_t probe;
    const zip_int64_t n = zip_fread(file.get(), &probe, 1);
    if (n < 0) return failure();
    return n == 0 ? Extract::Ok : Extract::Failed;
}

}  // namespace

bool read_whole_file(const fs::path& file, uint64_t max_bytes, std::vector<uint8_t>* out) {
    std::vector<uint8_t> bytes;
    if (!read_regular_file(file, max_bytes, bytes).ok()) return false;
    *out = std::move(bytes);
    return true;
}

void finalize(FoundFile* file) {
    file->crc = static_cast<uint32_t>(crc32_z(0, file->bytes.data(), file->bytes.size()));
    file->sha1 = Sha1::hex(file->bytes.data(), file->bytes.size());
}

bool gather_dir(const fs::path& folder, std::vector<FoundFile>* files, std::string* error,
                GatherBudget* budget) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        *error = kErrorFolder;
        return false;
    }
    std::vector<fs::path> taken;
    uint64_t wanted = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // Follows links, and stats entries whose type the listing leaves unknown.
        if (!it->is_regular_file(ec)) continue;
        taken.push_back(it->path());
        const uintmax_t size = fs::file_size(it->path(), ec);
        // Files over the member limit stay out of the sum because the read below refuses them, so
        // they cost no budget.
        if (!ec && size <= kRomsetMemberLimit) wanted += size;
    }
    // Refuse before reading anything when the sizes already tell.
    if (wanted > budget->remaining) return take_budget(budget, wanted, error);

    for (const fs::path& path : taken) {
        FoundFile found;
        found.name = to_utf8(path.filename());
        if (read_whole_file(path, kRomsetMemberLimit, &found.bytes)) {
            // The file may have grown since it was listed.
            if (!take_budget(budget, found.bytes.size(), error)) return false;
            finalize(&found);
        }
        files->push_back(std::move(found));
    }
    return true;
}

bool gather_zip(const fs::path& zip_path, std::vector<FoundFile>* files, std::string* error,
                GatherBudget* budget) {
    std::vector<uint8_t> data;
    if (!read_whole_file(zip_path, kRomsetZipLimit, &data)) {
        *error = kErrorZipRead;
        return false;
    }
    const Zip archive = open_zip(data);
    if (!archive) {
        *error = kErrorZipInvalid;
        return false;
    }

    struct Member {
        zip_uint64_t index;
        std::string name;
        uint64_t size;
    };
    std::vector<Member> members;
    uint64_t wanted = 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        const auto index = static_cast<zip_uint64_t>(i);
        if (zip_stat_index(archive.get(), index, 0, &st) != 0) continue;
        if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || st.name == nullptr)
            continue;
        const std::string full = st.name;
        if (full.empty() || full.back() == '/' || full.back() == '\\') continue;  // a folder
        // From here on the index identifies an entry, since base names can repeat: "a/x.bin" and
        // "b/x.bin" become two records named "x.bin".
        members.push_back({index, base_name(st.name), st.size});
        if (st.size <= kRomsetMemberLimit) wanted += st.size;
    }
    // A small zip of highly compressed members may ask for far more than it holds.
    if (wanted > budget->remaining) return take_budget(budget, wanted, error);

    for (Member& member : members) {
        FoundFile found;
        found.name = std::move(member.name);
        if (member.size <= kRomsetMemberLimit) {
            // Charged before the resize, so the budget bounds the allocation too. A member that
            // then fails to extract is not refunded.
            if (!take_budget(budget, member.size, error)) return false;
            found.bytes.resize(static_cast<size_t>(member.size));
            const Extract result = extract(archive.get(), member.index, &found.bytes);
            if (result != Extract::Ok) found.bytes.clear();
            if (result == Extract::BadCrc) found.damaged_size = member.size;
            finalize(&found);
        }
        files->push_back(std::move(found));
    }
    return true;
}

}  // namespace korvane::leland
