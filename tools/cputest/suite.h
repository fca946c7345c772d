// A per-instruction test suite for one CPU core, run by korvane-cputest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct cJSON;

namespace korvane::cputest {

// One field whose final value differs from the file's expectation.
struct Mismatch {
    std::string field;  // "a", "wz", "ram[0x1234]", "cycles", "ports", ...
    std::string expected;
    std::string actual;
};

// A case where the core deliberately behaves otherwise than the suite.
// `opcode` is the test file's stem ("37", "ed 4c", "D2.6"), or "*" for a
// class of tests any opcode may hold (its field then names the class's tag);
// `field` is compared to Mismatch::field and may end in '*' to cover a
// prefix.
struct Deviation {
    const char* opcode;
    const char* field;
    const char* reason;
};

struct TestCase {
    const cJSON* json;          // the whole test object
    const std::string* opcode;  // the file's stem
};

// Tallies of a file that a suite reads itself.
struct FileTotals {
    long passed = 0, failed = 0, skipped = 0, deviations = 0;
};

struct Suite {
    const char* cpu;  // the --cpu word
    // Prepares a file's tests (for example loads per-opcode metadata); may be null.
    void (*begin_file)(const std::string& opcode, const std::string& folder);
    // Runs one test and appends every differing field to `mismatches`.
    // Returns false when the test itself cannot be read (counted as a failure).
    bool (*run)(const TestCase& test, std::vector<Mismatch>& mismatches);
    const Deviation* deviations;
    size_t deviation_count;
    // Runs a file that is not per-instruction JSON (a text list of cases, say),
    // printing each failure; may be null.
    void (*run_file)(const std::string& path, FileTotals& totals) = nullptr;
};

// Suites register themselves from their own translation unit.
struct SuiteRegistrar {
    explicit SuiteRegistrar(const Suite& suite);
};
const std::vector<const Suite*>& suites();

// JSON helpers for suites. A number must be whole, finite and within
// 0..max (anything else makes the test malformed).
bool json_whole(const cJSON* item, uint32_t max, uint32_t& value);
bool json_u32(const cJSON* object, const char* key, uint32_t& value);
// Appends a state's "ram" list of [address, value] pairs, addresses masked
// to the core's address space. False when the list is missing or malformed.
bool json_ram(const cJSON* state, uint32_t address_mask, std::vector<std::pair<uint32_t, uint8_t>>& out);
std::string hex_text(uint64_t value, int digits);

// A test's "initial" and "final" states and its "cycles" list; false when
// any is missing or of the wrong kind.
struct TestStates {
    const cJSON* initial = nullptr;
    const cJSON* final_state = nullptr;
    const cJSON* cycles = nullptr;
};
bool test_states(const TestCase& test, TestStates& out);

// One register as the suite names it, with how to read and set it on a core.
template <class Cpu>
struct CpuField {
    const char* name;
    int digits;
    uint32_t (*get)(const Cpu&);
    void (*set)(Cpu&, uint32_t);
};

// Sets every field from a state; false when one is missing or malformed.
template <class Cpu, size_t N>
bool json_set_fields(const CpuField<Cpu> (&fields)[N], const cJSON* state, Cpu& cpu) {
    for (const CpuField<Cpu>& field : fields) {
        uint32_t value;
        if (!json_u32(state, field.name, value)) return false;
        field.set(cpu, value);
    }
    return true;
}

// Appends every field that differs from a state; false when one is missing
// or malformed.
template <class Cpu, size_t N>
bool json_check_fields(const CpuField<Cpu> (&fields)[N], const cJSON* state, const Cpu& cpu,
                       std::vector<Mismatch>& mismatches) {
    for (const CpuField<Cpu>& field : fields) {
        uint32_t want;
        if (!json_u32(state, field.name, want)) return false;
        const uint32_t got = field.get(cpu);
        if (got != want) mismatches.push_back({field.name, hex_text(want, field.digits), hex_text(got, field.digits)});
    }
    return true;
}

// Appends every listed byte of `mem` that differs, and every written address
// the final state does not list.
template <class Memory, class Address>
void check_ram(const std::vector<std::pair<uint32_t, uint8_t>>& want, const Memory& mem,
               const std::vector<Address>& written, int digits, std::vector<Mismatch>& mismatches) {
    for (const auto& [addr, value] : want) {
        if (mem[addr] != value) {
            mismatches.push_back({"ram[" + hex_text(addr, digits) + "]", hex_text(value, 2), hex_text(mem[addr], 2)});
        }
    }
    for (Address addr : written) {
        const bool listed = std::any_of(want.begin(), want.end(), [&](const auto& e) { return e.first == addr; });
        if (!listed) mismatches.push_back({"ram[" + hex_text(addr, digits) + "]", "unwritten", hex_text(mem[addr], 2)});
    }
}

// What one test file (or metadata.json) may inflate to, unless the command
// line says otherwise.
inline constexpr size_t kMaxFileMiB = 256;

// Reads a regular file whole, gunzipped when it is gzip (plain text passes
// unchanged). Never blocks on a FIFO or device; fails on a gzip stream
// without its trailer or one that inflates past max_bytes. False with a
// short reason.
bool read_file_text(const std::string& path, size_t max_bytes, std::string& text, std::string& reason);
// The limit the command line chose, for the suites' own files.
size_t max_file_bytes();
void set_max_file_bytes(size_t bytes);

}  // namespace korvane::cputest
