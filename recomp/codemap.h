// Where one Z80's program lies: ROM regions, the windows through which the
// CPU sees them, and the instructions found by following the control flow
// from known entry points. Rebuilt from scratch for every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "recomp/z80_decode.h"

namespace korvane::recomp {

// One ROM region; data points into the machine's own ROM copy, the buffer
// its read pages point into.
struct CodeRegion {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// The slice [start, end) of one region, seen by the CPU at address. Among
// placements sharing a window (banks), `likely` marks the one a branch
// target there is taken to mean.
struct Placement {
    int32_t region = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    uint16_t address = 0;
    uint8_t likely = 0;
};

// A code address as region and offset, independent of banking.
struct CodeKey {
    int32_t region = 0;
    uint32_t offset = 0;
    friend bool operator==(const CodeKey&, const CodeKey&) = default;
    friend bool operator<(const CodeKey& a, const CodeKey& b) {
        return a.region != b.region ? a.region < b.region : a.offset < b.offset;
    }
};

struct CpuLayout {
    std::vector<CodeRegion> regions;
    std::vector<Placement> placements;  // in the machine's order: unit order and ties
    std::vector<uint16_t> vectors;      // where execution starts without a branch

    // The first placement of the key's region holding its offset.
    const Placement* placement_of(CodeKey key) const;
    // The one placement whose window holds the address; null for none or several.
    const Placement* fixed_at(uint32_t address) const;
    // fixed_at, else the first likely placement whose window holds the address.
    const Placement* likely_at(uint32_t address) const;
};

struct CodeUnit {
    const Placement* placement = nullptr;  // inside the code map's own layout
    std::vector<Insn> insns;               // ascending pc, one per address
};

// Parses one entry line ("%d:%x" as the C scanner reads it: leading blanks,
// a "0x" and trailing text accepted) with range checks on both numbers.
// False for anything that is not a region index and an offset.
bool parse_entry_line(const std::string& line, int32_t* region, uint32_t* offset);

// One number of an entry line from `at` on, as the C scanner reads it:
// leading blanks, an optional sign, digits in base 10 or 16 (with an
// optional "0x"). False without digits or above limit; `at` ends after the digits.
bool scan_entry_number(const std::string& s, size_t& at, int base, uint64_t limit, bool* negative, uint64_t* value);

// Appends one entry text to another; a first text without its final line
// feed gets one, so its last line never runs into the first added one.
void append_entry_text(std::string& text, const std::string& more);

class CodeMap {
public:
    CodeMap() = default;
    explicit CodeMap(CpuLayout layout) : layout(std::move(layout)) {}
    // units point into layout.
    CodeMap(const CodeMap&) = delete;
    CodeMap& operator=(const CodeMap&) = delete;

    // The address lies in p's window and four bytes from it lie in the region.
    bool decodable(const Placement& p, uint16_t address) const;
    // Whether a build would decode from the key: inside a placement, four bytes readable.
    bool buildable(CodeKey key) const;
    void add_vectors();
    void load_entries(const std::string& text);
    std::string save_entries() const;
    void discover();
    size_t instruction_count() const;

    CpuLayout layout;
    std::set<CodeKey> entries;
    std::set<CodeKey> decoded;
    std::vector<CodeUnit> units;
};

// "%d:%05x\n" for each key, in key order.
std::string entry_lines(const std::set<CodeKey>& keys);

}  // namespace korvane::recomp
