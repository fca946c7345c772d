/*
 * Finds a program's code by following control flow from known entry points, and reads and writes
 * those entries as text. Entries are gathered first, from the vectors and from saved lines.
 * discover() then decodes from them into one unit per placement and adds entries for the jumps and
 * calls that lead into other placements, so saving after it can keep more than was loaded. Entries
 * name a region and offset; placements translate these to and from 16-bit addresses.
 */
#include "recomp/codemap.h"

#include <cstdio>

#include "files/text.h"

namespace korvane::recomp {
namespace {

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f' || ch == '\r'; }

int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

}  // namespace

// On success, at stands on the first character after the number, so the caller can check what
// follows. Check the result before using value, which is not set when the limit is passed.
bool scan_entry_number(const std::string& s, size_t& at, int base, uint64_t limit, bool* negative, uint64_t* value) {
    while (at < s.size() && blank(s[at])) ++at;
    *negative = false;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        *negative = s[at] == '-';
        ++at;
    }
    // The prefix is skipped only when a hex digit follows. "0x1F" reads as 31, but "0x:" reads as
    // 0 and stops at the x.
    if (base == 16 && at + 1 < s.size() && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X') &&
        at + 2 < s.size() && hex_digit(s[at + 2]) >= 0) {
        at += 2;
    }
    uint64_t v = 0;
    size_t digits = 0;
    for (; at < s.size(); ++at, ++digits) {
        const int d = hex_digit(s[at]);
        if (d < 0 || d >= base) break;
        // The limit is tested after every digit and callers pass at most 32 bits, so this can't
        // overflow 64 bits.
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (v > limit) return false;  // out of range, whatever follows
    }
    *value = v;
    return digits > 0;
}

void append_entry_text(std::string& text, const std::string& more) {
    if (more.empty()) return;
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += more;
}

// Reads a decimal region, a colon and a hex offset: "2:001a3" gives region 2, offset 0x1A3. The
// outputs are written only on success.
bool parse_entry_line(const std::string& line, int32_t* region, uint32_t* offset) {
    size_t at = 0;
    bool negative;
    uint64_t value;
    // The limit allows for the lowest negative value, -2147483648; the next line refuses the same
    // digits without a minus.
    if (!scan_entry_number(line, at, 10, 0x80000000ull, &negative, &value)) return false;
    if (negative ? value > 0x80000000ull : value > 0x7FFFFFFFull) return false;
    const int64_t r = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    if (at >= line.size() || line[at] != ':') return false;
    ++at;
    if (!scan_entry_number(line, at, 16, 0xFFFFFFFFull, &negative, &value)) return false;
    // The scanner negates in 32 bits: only -0 stays a plain offset.
    if (negative && value != 0) return false;
    *region = static_cast<int32_t>(r);
    *offset = static_cast<uint32_t>(value);
    return true;
}

void CodeMap::add_vectors() {
    for (uint16_t address : layout.vectors) {
        // A vector whose address lies in no placement, or in more than one, adds nothing. With
        // address 0x8000 and start 0x4000, vector 0x8010 becomes offset 0x4010.
        if (const Placement* p = layout.fixed_at(address)) {
            entries.insert({p->region, p->start + (address - p->address)});
        }
    }
}

// Adds to the entries already there. Lines that don't parse or that point outside the layout's
// regions are skipped.
void CodeMap::load_entries(const std::string& text) {
    for (const std::string_view line : lines(text)) {
        int32_t region;
        uint32_t offset;
        if (parse_entry_line(std::string(line), &region, &offset) && region >= 0 &&
            static_cast<size_t>(region) < layout.regions.size() &&
            offset < layout.regions[static_cast<size_t>(region)].size) {
            entries.insert({region, offset});
        }
    }
}

std::string entry_lines(const std::set<CodeKey>& keys) {
    std::string text;
    char line[32];
    for (const CodeKey& k : keys) {
        std::snprintf(line, sizeof line, "%d:%05x\n", k.region, k.offset);
        text += line;
    }
    return text;
}

std::string CodeMap::save_entries() const { return entry_lines(entries); }

void CodeMap::discover() {
    decoded.clear();
    units.clear();
    std::vector<CodeKey> work(entries.begin(), entries.end());
    std::set<CodeKey> queued(entries.begin(), entries.end());
    std::vector<std::map<uint16_t, Insn>> maps(layout.placements.size());
    std::vector<uint16_t> stack;

    while (!work.empty()) {
        const CodeKey key = work.back();
        work.pop_back();
        const Placement* p = layout.placement_of(key);
        if (!p || p->region < 0 || static_cast<size_t>(p->region) >= layout.regions.size()) continue;
        // One map per placement, since the same address can hold different code in different
        // placements.
        std::map<uint16_t, Insn>& map = maps[static_cast<size_t>(p - layout.placements.data())];
        const uint8_t* data = layout.regions[static_cast<size_t>(p->region)].data;
        stack.assign(1, static_cast<uint16_t>(p->address + (key.offset - p->start)));

        // A target in the current placement stays on the local stack. Any other is looked up by
        // address and becomes an entry of its own, queued once; a target with no likely placement
        // is dropped.
        auto follow = [&](uint16_t t) {
            if (decodable(*p, t)) {
                stack.push_back(t);
                return;
            }
            const Placement* q = layout.likely_at(t);
            if (!q) return;
            const CodeKey k{q->region, q->start + (t - q->address)};
            if (queued.insert(k).second) {
                entries.insert(k);
                work.push_back(k);
            }
        };

        while (!stack.empty()) {
            const uint16_t a = stack.back();
            stack.pop_back();
            // Ends loops in the code, and drops addresses that fell through past the window or
            // have fewer than 4 bytes left in the region.
            if (map.count(a) || !decodable(*p, a)) continue;
            const uint32_t off = p->start + (a - p->address);
            Insn in = decode(data + off, a);
            // An instruction that crosses the window's end is left to interpretation. In a window
            // of 0x100 bytes, 3 bytes at 0xFE need 0x101. Its successors are not followed.
            if (p->end - p->start < static_cast<uint32_t>(a - p->address) + in.length) in.interpret = 1;
            map.emplace(a, in);
            decoded.insert({p->region, off});
            if (in.interpret) continue;
            const uint16_t next = static_cast<uint16_t>(a + in.length);
            switch (in.flow) {
            case Flow::plain:
            case Flow::ret_if:
            case Flow::repeat: stack.push_back(next); break;
            case Flow::jump: follow(in.target); break;
            case Flow::branch:
            case Flow::call:
            case Flow::call_if:
                follow(in.target);
                stack.push_back(next);
                break;
            case Flow::ret:
            case Flow::jump_indirect:
            case Flow::halt: break;
            }
        }
    }

    for (size_t i = 0; i < maps.size(); ++i) {
        if (maps[i].empty()) continue;
        CodeUnit unit;
        unit.placement = &layout.placements[i];
        unit.insns.reserve(maps[i].size());
        // The map is ordered, so a unit's instructions come out by rising address.
        for (const auto& [address, in] : maps[i]) unit.insns.push_back(in);
        units.push_back(std::move(unit));
    }
}

size_t CodeMap::instruction_count() const {
    size_t n = 0;
    for (const CodeUnit& u : units) n += u.insns.size();
    return n;
}

}  // namespace korvane::recomp
