// korvane-cputest --cpu NAME PATH...: runs per-instruction test files against a core.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cputest/suite.h"

namespace fs = std::filesystem;
using namespace korvane::cputest;

namespace {

bool ends_with(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    // The size check comes first because a text shorter than the tail would make the unsigned
    // subtraction wrap to a huge start position.
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Decides which folder entries are picked up, and later which files go through the JSON path.
// metadata.json ends in .json too, so it has to be excluded by its full name.
bool is_test_file(const fs::path& path) {
    const std::string name = path.filename().string();
    return name != "metadata.json" && (ends_with(name, ".json") || ends_with(name, ".json.gz"));
}

// Both "37.json" and "37.json.gz" give "37", the form that Deviation::opcode is compared with. A
// name with neither ending comes back whole.
std::string opcode_of(const fs::path& path) {
    std::string name = path.filename().string();
    for (const char* tail : {".json.gz", ".json"}) {
        if (ends_with(name, tail)) return name.substr(0, name.size() - std::strlen(tail));
    }
    return name;
}

// Tells whether some deviation of the suite excuses this field for this opcode. The first matching
// entry settles it, so the table's order does not affect the answer.
bool covered(const Suite& suite, const std::string& opcode, const std::string& field) {
    for (size_t i = 0; i < suite.deviation_count; ++i) {
        const Deviation& d = suite.deviations[i];
        if (opcode != d.opcode && std::strcmp(d.opcode, "*") != 0) continue;
        const size_t n = std::strlen(d.field);
        // The conditional picks between a prefix match and an exact one. A pattern "ram[*" has n =
        // 5, so the first 4 characters are compared and "ram[0x1234]" matches; a bare "*" compares
        // nothing and matches every field.
        if (n > 0 && d.field[n - 1] == '*' ? field.compare(0, n - 1, d.field, n - 1) == 0 : field == d.field) {
            return true;
        }
    }
    return false;
}

struct Totals {
    long passed = 0, failed = 0, deviations = 0, skipped = 0;
};

// Puts each test of one JSON file in exactly one tally: passed, failed or deviations. A file that
// can't be read or parsed counts as a single failure, so it can't go unnoticed in the exit status.
void run_file(const Suite& suite, const fs::path& path, Totals& totals) {
    const std::string file = path.filename().string();
    const std::string opcode = opcode_of(path);
    std::string text, reason;
    if (!read_file_text(path.string(), max_file_bytes(), text, reason)) {
        std::printf("%s: %s\n", file.c_str(), reason.c_str());
        ++totals.failed;
        return;
    }
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    // A parse error gives a null root, which also fails this check, and cJSON_Delete accepts null.
    if (!cJSON_IsArray(root)) {
        std::printf("%s: not a JSON array of tests\n", file.c_str());
        ++totals.failed;
        cJSON_Delete(root);
        return;
    }
    // Runs once per file and before its first test, so a suite can rely on its per-opcode
    // preparation inside run.
    if (suite.begin_file) suite.begin_file(opcode, path.parent_path().string());
    std::vector<Mismatch> mismatches;
    const cJSON* test;
    cJSON_ArrayForEach(test, root) {
        // The vector is reused between tests; without the clear, one test's differences would be
        // charged to the next.
        mismatches.clear();
        const cJSON* name = cJSON_GetObjectItemCaseSensitive(test, "name");
        const char* test_name = cJSON_IsString(name) ? name->valuestring : "?";
        if (!suite.run(TestCase{test, &opcode}, mismatches)) {
            std::printf("%s: %s: malformed test\n", file.c_str(), test_name);
            ++totals.failed;
            continue;
        }
        // Looks for the first mismatch that no deviation covers. One such field fails the test
        // even when its other differences are covered, and only that field is printed, so the
        // order in which a suite appends mismatches decides what the user sees.
        const auto real = std::find_if(mismatches.begin(), mismatches.end(),
                                       [&](const Mismatch& m) { return !covered(suite, opcode, m.field); });
        if (real != mismatches.end()) {
            std::printf("%s: %s: %s expected %s, got %s\n", file.c_str(), test_name, real->field.c_str(),
                        real->expected.c_str(), real->actual.c_str());
            ++totals.failed;
        } else if (!mismatches.empty()) {
            ++totals.deviations;
        } else {
            ++totals.passed;
        }
    }
    cJSON_Delete(root);
}

// --help asks for it (standard output, success); a wrong command line gets
// it on standard error.
int usage(std::FILE* to, int status) {
    std::fprintf(to,
                 "usage: korvane-cputest --cpu NAME [--max-file-mib N] PATH...\n"
                 "Runs per-instruction test files (.json or .json.gz; a folder: every such file in it)\n"
                 "against a core. Fails when a test fails or when no test ran. A file may inflate\n"
                 "to N MiB at most (default %zu).\n"
                 "cpus:",
                 kMaxFileMiB);
    for (const Suite* s : suites()) std::fprintf(to, " %s", s->cpu);
    std::fprintf(to, "\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cpu;
    std::vector<fs::path> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return usage(stdout, 0);
        } else if (arg == "--cpu" && i + 1 < argc) {
            cpu = argv[++i];
        } else if (arg.rfind("--cpu=", 0) == 0) {
            cpu = arg.substr(6);
        } else if (arg == "--max-file-mib" && i + 1 < argc) {
            char* end = nullptr;
            // strtoull reports overflow only through errno and never resets it, so it is cleared
            // first.
            errno = 0;
            const unsigned long long mib = std::strtoull(argv[++i], &end, 10);
            // Rejects overflow, a word without digits, trailing characters such as in "64k", and
            // zero. The upper bound keeps the shift by 20 below from overflowing size_t.
            if (errno != 0 || end == argv[i] || *end != '\0' || mib == 0 || mib > (SIZE_MAX >> 21))
                return usage(stderr, 2);
            set_max_file_bytes(static_cast<size_t>(mib) << 20);
        } else if (arg.rfind("--", 0) == 0) {
            // Also reached when --cpu or --max-file-mib is the last word, because their branches
            // need a value after them.
            return usage(stderr, 2);
        } else {
            paths.emplace_back(arg);
        }
    }
    const Suite* suite = nullptr;
    for (const Suite* s : suites()) {
        if (cpu == s->cpu) suite = s;
    }
    if (!suite || paths.empty()) return usage(stderr, 2);

    std::vector<fs::path> files;
    for (const fs::path& path : paths) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            std::vector<fs::path> found;
            // The error_code overloads keep a folder that can't be read from throwing; the loop
            // stops on an error and the check after it reports the folder.
            for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->is_regular_file(ec) && is_test_file(it->path())) found.push_back(it->path());
            }
            if (ec) {
                std::printf("%s: can't read the folder\n", path.string().c_str());
                return 1;
            }
            // Directory iteration has no defined order, so sorting keeps the output the same from
            // run to run. Only the files within a folder are sorted; the paths themselves stay in
            // command line order.
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(path, ec)) {
            files.push_back(path);
        } else {
            std::printf("%s: no such file or folder\n", path.string().c_str());
            return 1;
        }
    }

    Totals totals;
    for (const fs::path& file : files) {
        // Files found in a folder have all passed is_test_file, so only a file named on the
        // command line can take this branch. When the suite has no run_file, such a file is parsed
        // as JSON whatever its name.
        if (suite->run_file && !is_test_file(file)) {
            FileTotals own;
            suite->run_file(file.string(), own);
            totals.passed += own.passed;
            totals.failed += own.failed;
            totals.skipped += own.skipped;
            totals.deviations += own.deviations;
        } else {
            run_file(*suite, file, totals);
        }
    }
    std::printf("%ld deviations\n", totals.deviations);
    if (totals.skipped) {
        std::printf("%ld passed, %ld failed, %ld skipped\n", totals.passed, totals.failed, totals.skipped);
    } else {
        std::printf("%ld passed, %ld failed\n", totals.passed, totals.failed);
    }
    // Skipped tests are left out of the sum, so a run in which every test was skipped fails here,
    // while one with nothing but deviations counts as having run.
    if (totals.passed + totals.failed + totals.deviations == 0) {
        std::printf("no tests were run: no test files, or only empty ones\n");
        return 1;
    }
    return totals.failed == 0 ? 0 : 1;
}
