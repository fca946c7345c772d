/*
 * Works out which instructions of the image are reachable, and in which modes, by a worklist walk
 * from a set of entry points. Entries come from saved text and the reset vector, and must be in
 * place before discover runs, since the walk starts from them. The walk fills the decoded set,
 * adds return points to the entries, and groups the instructions into one sorted unit per bank.
 * The entries, grown by the walk, can be written out as text that the parser here reads back.
 */
#include "recomp/w65816_map.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>

#include "cpu/w65816.h"
#include "files/text.h"
#include "recomp/codemap.h"

namespace korvane::recomp::w65 {
namespace {

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f' || ch == '\r'; }

bool is_hex(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

}  // namespace

// The outputs are written only after the whole line has passed, so a false result leaves them
// untouched.
bool parse_entry_line(const std::string& line, uint32_t* offset, uint8_t* mode) {
    size_t at = 0;
    bool negative;
    uint64_t value;
    if (!scan_entry_number(line, at, 16, 0xffffffffull, &negative, &value)) return false;
    // The scanner negates in 32 bits: only -0 stays a plain offset.
    if (negative && value != 0) return false;
    const uint32_t o = static_cast<uint32_t>(value);
    if (at >= line.size() || !is_space(line[at])) return false;
    if (!scan_entry_number(line, at, 16, 0xffffffffull, &negative, &value)) return false;
    // A mode followed directly by more hexadecimal digits was a longer number.
    if (at < line.size() && is_hex(line[at])) return false;
    if (negative && value != 0) return false;
    if (value > 3 && value != kEmulation) return false;
    *offset = o;
    *mode = static_cast<uint8_t>(value);
    return true;
}

std::string entry_lines(const std::set<Key>& keys) {
    std::string text;
    // Nine is six digits, a blank, the mode digit and a newline; longer offsets just make the
    // string grow.
    text.reserve(keys.size() * 9);
    char line[32];
    for (const Key& k : keys) {
        std::snprintf(line, sizeof line, "%06x %x\n", k.offset, static_cast<unsigned>(k.mode));
        text += line;
    }
    return text;
}

void CodeMap::load_entries(const std::string& text) {
    for (const std::string_view line : lines(text)) {
        uint32_t offset;
        uint8_t mode;
        if (parse_entry_line(std::string(line), &offset, &mode) && offset < size) entries.insert({offset, mode});
    }
}

void CodeMap::add_vectors() {
    if (size <= 0x7fff) return;
    const long o = offset_of(0xfffc);
    if (o < 0 || static_cast<uint64_t>(o) + 1 >= size) return;
    const uint16_t v = static_cast<uint16_t>(rom[o] | rom[o + 1] << 8);
    const long e = offset_of(v);
    // The processor leaves reset in emulation mode; a vector below 0x8000 maps to -1 and adds no
    // entry.
    if (e >= 0) entries.insert({static_cast<uint32_t>(e), kEmulation});
}

void CodeMap::discover() {
    decoded.clear();
    units.clear();
    // The queue is a copy, so the walk can insert into entries while it runs.
    std::deque<Key> queue(entries.begin(), entries.end());
    std::map<uint32_t, std::vector<Insn>> banks;

    auto push = [&](uint64_t offset, uint8_t mode) {
        if (offset >= size) return;
        const Key k{static_cast<uint32_t>(offset), mode};
        if (!decoded.count(k)) queue.push_back(k);
    };

    while (!queue.empty()) {
        const Key key = queue.front();
        queue.pop_front();
        // A key can be queued twice before its first decoding, so push's test alone is not enough.
        if (decoded.count(key)) continue;
        const Insn in = decode(rom, size, key.offset, key.mode);
        if (in.length == 0) continue;
        decoded.insert(key);
        banks[key.offset / kBankSize].push_back(in);

        // False when the next instruction would start past the bank: three bytes at 0x7ffd end at
        // 0x8000, where the program counter wraps to 0x0000, outside the image.
        const bool in_bank = (key.offset & 0x7fffu) + in.length <= 0x7fffu;
        const uint64_t next = static_cast<uint64_t>(key.offset) + in.length;
        const uint32_t target = (key.offset & ~0x7fffu) | (in.target & 0x7fffu);
        // Control comes back here from outside compiled code: an entry point.
        auto continuation = [&](uint8_t mode) {
            if (!in_bank) return;
            entries.insert({static_cast<uint32_t>(next), mode});
            push(next, mode);
        };

        switch (in.flow) {
        case plain:
        case block_move:
            if (in_bank) push(next, in.next_mode);
            break;
        case branch:
            if (in_bank) push(next, in.next_mode);
            // Without this test the mask above would turn a target such as 0x7ff0 into an
            // unrelated offset near the bank's end.
            if (in.target & 0x8000) push(target, in.next_mode);
            break;
        case jump: push(target, in.next_mode); break;
        case call:
            push(target, in.next_mode);
            continuation(in.next_mode);
            break;
        default:
            switch (in.opcode) {
            // The mode on return is assumed unchanged, though PLP may alter it; the runtime can
            // learn a key for another mode when control arrives in it.
            case 0x00: case 0x02: case 0x20: case 0x28: case 0xcb: case 0xfc:
                continuation(key.mode);
                break;
            case 0x22:
            case 0x5c: {
                const uint8_t* b = rom + key.offset;
                const long t = offset_of(static_cast<uint32_t>(b[1] | b[2] << 8 | b[3] << 16));
                if (t >= 0) push(static_cast<uint64_t>(t), key.mode);
                if (in.opcode == 0x22) continuation(key.mode);
                break;
            }
            // XCE swaps carry with the emulation flag, and carry is unknown here, so the walk
            // assumes a switch; leaving emulation keeps both widths at 8 bits, hence mode 3.
            case 0xfb: continuation(key.mode == kEmulation ? 3 : kEmulation); break;
            default: break;
            }
            break;
        }
    }

    units.reserve(banks.size());
    for (auto& [bank, insns] : banks) {
        // The walk finds instructions in queue order, and one address may occur under several
        // modes, so mode breaks the tie.
        std::sort(insns.begin(), insns.end(), [](const Insn& a, const Insn& b) {
            return a.pc != b.pc ? a.pc < b.pc : a.mode < b.mode;
        });
        units.push_back({bank, std::move(insns)});
    }
}

}  // namespace korvane::recomp::w65
