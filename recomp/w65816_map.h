// Which code of the LoROM image the 65C816 runs, and in which register
// widths: every address is a file offset with a mode, found by following the
// control flow from the reset vector and from saved entry points. Each 32 KiB
// bank of the file holding such code becomes one unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace korvane::recomp::w65 {

// The image as the 65C816 sees it: its bytes and how the address space maps
// onto them, without the cartridge's header record. LoROM is the one mapping:
// the upper 32 KiB of banks $00-$7D and $80-$FF are the file's 32 KiB banks in
// turn (bank bit 7 ignored), and a smaller image repeats.
struct RomView {
    const uint8_t* data = nullptr;
    uint64_t size = 0;

    // File offset of a 24-bit address, -1 for none.
    long offset_of(uint32_t address) const {
        const uint32_t bank = (address >> 16) & 0xffu;
        if (size == 0 || bank == 0x7e || bank == 0x7f || !(address & 0x8000u)) return -1;
        return static_cast<long>(((bank & 0x7fu) << 15 | (address & 0x7fffu)) % size);
    }
};

// The image's banks as the 65C816 sees them.
inline constexpr uint32_t kBankSize = 0x8000;

// Native modes 0-3: bit 1 = 8-bit accumulator (M), bit 0 = 8-bit index (X).
inline constexpr uint8_t kEmulation = 7;

// A code address under one mode; ordered as offset * 8 + mode, which is
// also the runtime's dispatch key.
struct Key {
    uint32_t offset = 0;
    uint8_t mode = 0;
    uint32_t value() const { return offset * 8u + mode; }
    friend bool operator==(const Key& a, const Key& b) { return a.value() == b.value(); }
    friend bool operator<(const Key& a, const Key& b) { return a.value() < b.value(); }
};

enum Flow : uint8_t { plain = 0, branch = 1, jump = 2, call = 3, block_move = 4, special = 5 };

struct Insn {
    uint32_t offset = 0;
    uint16_t pc = 0;  // 0x8000 | (offset & 0x7FFF)
    uint8_t opcode = 0;
    uint8_t length = 0;  // 0: not decodable here
    uint8_t mode = 0;
    uint8_t next_mode = 0;  // REP and SEP change it; nothing else does statically
    uint8_t flow = plain;
    uint16_t target = 0;  // branch, jump or call target in the bank
};

struct Unit {
    uint32_t bank = 0;         // offset / 0x8000
    std::vector<Insn> insns;   // by pc, then mode
};

// The opcodes that end straight-line code or change the mode or PC in ways
// not known statically (REP and SEP are not among them).
bool transfers(uint8_t opcode);

// One instruction at offset in the given mode; length 0 when it would run
// past the ROM or its bank.
Insn decode(const uint8_t* rom, uint64_t size, uint32_t offset, uint8_t mode);

// The mode a processor state runs in: 7 in emulation, else (P >> 4) & 3.
inline uint8_t mode_of(uint8_t e, uint8_t p) { return e ? kEmulation : static_cast<uint8_t>((p >> 4) & 3); }

// One entry line, "%x %x" as the C scanner reads it, with range checks: an
// offset below 2^32 (leading blanks and "0x" allowed), white space, then a
// mode of 0-3 or 7; anything may follow the mode after a non-digit. False
// for every other line.
bool parse_entry_line(const std::string& line, uint32_t* offset, uint8_t* mode);

// "%06x %x\n" per key, in key order.
std::string entry_lines(const std::set<Key>& keys);

class CodeMap {
public:
    // Keys hold offset * 8 in 32 bits: bytes past 512 MiB count as absent.
    explicit CodeMap(RomView view) : rom(view.data), size(view.size < kMaxSize ? view.size : kMaxSize) {}
    CodeMap(const uint8_t* rom, uint64_t size) : CodeMap(RomView{rom, size}) {}
    static constexpr uint64_t kMaxSize = 1ull << 29;

    long offset_of(uint32_t address) const { return view().offset_of(address); }
    RomView view() const { return {rom, size}; }
    uint64_t instruction_count() const { return decoded.size(); }
    std::string save_entries() const { return entry_lines(entries); }
    void load_entries(const std::string& text);
    void add_vectors();
    void discover();

    const uint8_t* rom;
    uint64_t size;
    std::set<Key> entries;
    std::set<Key> decoded;
    std::vector<Unit> units;
};

}  // namespace korvane::recomp::w65
