// The 65C816 code map: decoding with widths, discovery over the LoROM image,
// the entry text and its reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "recomp/codemap.h"
#include "recomp/w65816_map.h"

namespace korvane::recomp::w65 {
namespace {

// A ROM of `banks` 32 KiB banks filled with STP ($DB), which ends every path
// it reaches without being special in any other way.
std::vector<uint8_t> rom_of(size_t banks) { return std::vector<uint8_t>(banks * 0x8000, 0xdb); }

// The bytes go to consecutive offsets without a range check, so the caller keeps the whole run
// inside the image. Bytes beyond the run keep their former values, which matters where a test
// patches the same image several times.
void put(std::vector<uint8_t>& rom, uint32_t offset, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) rom[offset++] = b;
}

// The vector at $00:FFFC lies at file offset 0x7ffc under LoROM, low byte first: $8000 is stored
// as 00 80. The image needs at least one full bank.
void set_reset(std::vector<uint8_t>& rom, uint16_t vector) {
    rom[0x7ffc] = static_cast<uint8_t>(vector);
    rom[0x7ffd] = static_cast<uint8_t>(vector >> 8);
}

bool has(const std::set<Key>& keys, uint32_t offset, uint8_t mode) { return keys.count(Key{offset, mode}) != 0; }

// Discovery from one entry key.
CodeMap discovered(const std::vector<uint8_t>& rom, uint32_t offset, uint8_t mode) {
    // The vectors are not added here, so everything in the result stems from the one given key.
    CodeMap map(rom.data(), rom.size());
    map.entries.insert({offset, mode});
    map.discover();
    return map;
}

TEST(W65Map, ResetVectorOf8000IsOffsetZeroInEmulationMode) {
    std::vector<uint8_t> rom = rom_of(32);  // 1 MiB
    set_reset(rom, 0x8000);
    CodeMap map(rom.data(), rom.size());
    map.add_vectors();
    EXPECT_EQ(map.save_entries(), "000000 7\n");
    map.discover();
    // The byte at offset 0 is the STP filler, so the path ends after one instruction and only bank
    // 0 gets a unit.
    ASSERT_EQ(map.units.size(), 1u);
    EXPECT_EQ(map.units[0].bank, 0u);
    EXPECT_EQ(map.units[0].insns[0].mode, kEmulation);
}

TEST(W65Map, NoResetEntryBelow32KiBOrOutsideTheRom) {
    // One byte short of a bank: the vector's two bytes at 0x7ffc would still fit, yet no entry may
    // come of them.
    std::vector<uint8_t> small(0x7fff, 0xdb);
    CodeMap a(small.data(), small.size());
    a.add_vectors();
    EXPECT_TRUE(a.entries.empty());
    std::vector<uint8_t> rom = rom_of(1);
    set_reset(rom, 0x1234);  // A15 clear: no ROM byte
    CodeMap b(rom.data(), rom.size());
    b.add_vectors();
    EXPECT_TRUE(b.entries.empty());
    b.discover();
    EXPECT_TRUE(b.units.empty());
    EXPECT_EQ(b.save_entries(), "");
}

TEST(W65Map, RepAndSepSetTheNextMode) {
    struct Case {
        uint8_t opcode, operand, mode, next;
    };
    // In modes 0 to 3, bit 1 is the M flag ($20) and bit 0 the X flag ($10), that is, the operand
    // shifted right by four. REP #$20 in mode 3 clears bit 1 and gives 1. Operand $CF holds
    // neither bit, so the mode stays. In emulation mode both widths are fixed at 8 bits, so 7
    // stays 7.
    const Case cases[] = {
        {0xc2, 0x30, 3, 0}, {0xc2, 0x20, 3, 1}, {0xc2, 0x10, 3, 2}, {0xe2, 0x10, 0, 1}, {0xe2, 0x30, 0, 3},
        {0xe2, 0x20, 1, 3}, {0xc2, 0x30, 7, 7}, {0xe2, 0x30, 7, 7}, {0xc2, 0xcf, 3, 3}, {0xe2, 0x00, 2, 2},
    };
    for (const Case& c : cases) {
        const uint8_t bytes[2] = {c.opcode, c.operand};
        const Insn in = decode(bytes, 2, 0, c.mode);
        EXPECT_EQ(in.next_mode, c.next) << std::hex << int(c.opcode) << " " << int(c.operand) << " mode " << int(c.mode);
        EXPECT_EQ(in.flow, plain);
        EXPECT_EQ(in.length, 2);
    }
}

TEST(W65Map, DecodeFlowsAndTargets) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t offset;
        uint8_t flow;
        uint16_t target;
    };
    // A relative target counts from the next instruction: BNE at $8100 with $10 gives $8102 + $10
    // = $8112, and BRL at $8300 with $1000 gives $8303 + $1000 = $9303. A conditional branch below
    // $8000 keeps its flow and target, because its fall-through path is still good; an
    // unconditional jump or a call there turns special with target 0.
    const Case cases[] = {
        {{0xd0, 0x10}, 0x0100, branch, 0x8112},
        {{0xf0, 0x80}, 0x0010, branch, 0x7f92},  // wraps below $8000: discovery ignores it
        {{0x80, 0xfe}, 0x0200, jump, 0x8200},
        {{0x80, 0x80}, 0x0010, special, 0},      // BRA below $8000
        {{0x82, 0x00, 0x10}, 0x0300, jump, 0x9303},
        {{0x4c, 0x00, 0x90}, 0x0000, jump, 0x9000},
        {{0x4c, 0x00, 0x20}, 0x0000, special, 0},
        {{0x20, 0x34, 0x92}, 0x0000, call, 0x9234},
        {{0x20, 0x34, 0x12}, 0x0000, special, 0},
        {{0x54, 0x7e, 0x00}, 0x0000, block_move, 0},
        {{0x44, 0x7e, 0x00}, 0x0000, block_move, 0},
        {{0x22, 0x00, 0x80, 0x01}, 0x0000, special, 0},
        {{0x28}, 0x0000, special, 0},
        {{0xfb}, 0x0000, special, 0},
        {{0xea}, 0x0000, plain, 0},
        {{0x42, 0x00}, 0x0000, plain, 0},
    };
    for (const Case& c : cases) {
        // A fresh image for each case, so no operand bytes of the case before can lie behind a
        // shorter instruction.
        std::vector<uint8_t> rom = rom_of(1);
        for (size_t i = 0; i < c.bytes.size(); ++i) rom[c.offset + i] = c.bytes[i];
        const Insn in = decode(rom.data(), rom.size(), c.offset, 3);
        EXPECT_EQ(in.flow, c.flow) << std::hex << int(c.bytes[0]);
        EXPECT_EQ(in.target, c.target) << std::hex << int(c.bytes[0]);
        EXPECT_EQ(in.length, c.bytes.size()) << std::hex << int(c.bytes[0]);
        // The cases all sit in bank 0 below 0x8000, so setting A15 is the whole conversion from
        // file offset to pc.
        EXPECT_EQ(in.pc, 0x8000 | c.offset);
    }
}

TEST(W65Map, TransfersIsTheFixedSetOf29) {
    const uint8_t listed[] = {0x00, 0x02, 0x10, 0x20, 0x22, 0x28, 0x30, 0x40, 0x44, 0x4c, 0x50, 0x54, 0x5c, 0x60, 0x6b,
                              0x6c, 0x70, 0x7c, 0x80, 0x82, 0x90, 0xb0, 0xcb, 0xd0, 0xdb, 0xdc, 0xf0, 0xfb, 0xfc};
    std::set<int> set(std::begin(listed), std::end(listed));
    // All 256 opcodes are compared, so an opcode wrongly added to the set fails as surely as one
    // left out. The counter is an int because a uint8_t would wrap before reaching 256.
    for (int op = 0; op < 256; ++op) EXPECT_EQ(transfers(static_cast<uint8_t>(op)), set.count(op) != 0) << op;
}

TEST(W65Map, BankEndAndRomEndLimitDecoding) {
    // Two banks, so that offset 0x8000 exists: the zero length at 0x7ffe comes from the bank end
    // and not from the end of the image.
    std::vector<uint8_t> rom = rom_of(2);
    put(rom, 0x7ffe, {0xad, 0x00});  // LDA abs would take 7FFE-8000
    EXPECT_EQ(decode(rom.data(), rom.size(), 0x7ffe, 3).length, 0);
    // The opcode is reported even when the instruction does not fit; a length of 0 is what marks
    // the failure.
    EXPECT_EQ(decode(rom.data(), rom.size(), 0x7ffe, 3).opcode, 0xad);
    put(rom, 0x7ffd, {0xad, 0x00, 0x00});  // ends exactly at the bank end
    EXPECT_EQ(decode(rom.data(), rom.size(), 0x7ffd, 3).length, 3);
    const CodeMap map = discovered(rom, 0x7ffd, 3);
    EXPECT_EQ(map.decoded.size(), 1u);  // nothing after it is followed
    EXPECT_TRUE(map.entries.size() == 1);
    // The second bank has only 16 bytes. At 0x800e a three-byte LDA would need offset 0x8010,
    // which equals the size, while the two-byte form ends on the last byte, 0x800f.
    std::vector<uint8_t> short_rom(0x8010, 0xea);
    short_rom[0x800e] = 0xa9;  // LDA #imm16 in mode 0 would pass the end
    EXPECT_EQ(decode(short_rom.data(), short_rom.size(), 0x800e, 0).length, 0);
    EXPECT_EQ(decode(short_rom.data(), short_rom.size(), 0x800e, 2).length, 2);
    EXPECT_EQ(decode(short_rom.data(), short_rom.size(), 0x8010, 2).length, 0);
}

TEST(W65Map, XceContinuesInTheOtherMode) {
    std::vector<uint8_t> rom = rom_of(1);
    put(rom, 0x0000, {0xfb});
    // Emulation mode holds both width flags set, so leaving it lands in mode 3 whatever came
    // before. The byte after the XCE is STP, which ends the path there.
    const CodeMap from_emulation = discovered(rom, 0, kEmulation);
    EXPECT_TRUE(has(from_emulation.decoded, 1, 3));
    EXPECT_TRUE(has(from_emulation.entries, 1, 3));
    for (uint8_t mode = 0; mode < 4; ++mode) {
        const CodeMap native = discovered(rom, 0, mode);
        EXPECT_TRUE(has(native.decoded, 1, kEmulation)) << int(mode);
        EXPECT_TRUE(has(native.entries, 1, kEmulation)) << int(mode);
    }
}

TEST(W65Map, TwoWidthsOfOneOffsetSitSideBySide) {
    std::vector<uint8_t> rom = rom_of(1);
    // From key 0, REP turns mode 3 into 1 and the BRA at 2 goes to 4 + 2 = 6, where the LDA takes
    // three bytes. From key 4, mode 3 stays and the same LDA takes two, so that path goes on at
    // offset 8, inside the operand of the wider form.
    put(rom, 0x0000, {0xc2, 0x20, 0x80, 0x02, 0xe2, 0x20, 0xa9, 0x12, 0x34});
    // REP #$20 then BRA +2 to the LDA; the SEP path reaches it in mode 3.
    CodeMap map(rom.data(), rom.size());
    map.entries.insert({0, 3});
    map.entries.insert({4, 3});
    map.discover();
    ASSERT_EQ(map.units.size(), 1u);
    const std::vector<Insn>& insns = map.units[0].insns;
    size_t found = 0;
    // Written as i + 1 < size() because size() - 1 would wrap on an empty list.
    for (size_t i = 0; i + 1 < insns.size(); ++i) {
        if (insns[i].offset == 6 && insns[i + 1].offset == 6) {
            EXPECT_EQ(insns[i].mode, 1);
            EXPECT_EQ(insns[i].length, 3);
            EXPECT_EQ(insns[i + 1].mode, 3);
            EXPECT_EQ(insns[i + 1].length, 2);
            ++found;
        }
    }
    EXPECT_EQ(found, 1u);
    // The order is strict, by pc and then by mode, so a key listed twice would fail here as well.
    for (size_t i = 1; i < insns.size(); ++i) {
        EXPECT_TRUE(insns[i - 1].pc < insns[i].pc || (insns[i - 1].pc == insns[i].pc && insns[i - 1].mode < insns[i].mode));
    }
}

TEST(W65Map, BranchesBelow8000AreNotFollowedAndJumpsThereEndThePath) {
    std::vector<uint8_t> rom = rom_of(1);
    // The target is $8002 - $80 = $7F82. Only the fall-through path is left, and it runs into the
    // filler.
    put(rom, 0x0000, {0xd0, 0x80, 0xea});  // BNE to $7F82
    const CodeMap a = discovered(rom, 0, 3);
    EXPECT_EQ(a.decoded.size(), 3u);  // BNE, NOP, the STP after it
    put(rom, 0x0000, {0x80, 0x80, 0xea});  // BRA to $7F82
    const CodeMap b = discovered(rom, 0, 3);
    EXPECT_EQ(b.decoded.size(), 1u);
    put(rom, 0x0000, {0x4c, 0x00, 0x10, 0xea});  // JMP $1000
    EXPECT_EQ(discovered(rom, 0, 3).decoded.size(), 1u);
}

TEST(W65Map, CallsAndLongCallsLeaveTheirReturnPointsAsEntries) {
    std::vector<uint8_t> rom = rom_of(4);
    put(rom, 0x0000, {0x20, 0x00, 0x90, 0xea});  // JSR $9000
    put(rom, 0x1000, {0x60});                    // RTS
    const CodeMap call = discovered(rom, 0, 2);
    // The return point is kept as an entry with the caller's mode, 2, since the callee's RTS does
    // not say where it goes.
    EXPECT_TRUE(has(call.entries, 3, 2));
    EXPECT_TRUE(has(call.decoded, 0x1000, 2));
    EXPECT_NE(call.save_entries().find("000003 2\n"), std::string::npos);

    // The target has no file offset, so bank 0 stays the only unit, but the path after the call is
    // still followed.
    put(rom, 0x0000, {0x22, 0x00, 0x20, 0x7e, 0xea});  // JSL $7E2000: work RAM
    const CodeMap ram = discovered(rom, 0, 3);
    EXPECT_TRUE(has(ram.decoded, 4, 3));
    EXPECT_EQ(ram.units.size(), 1u);

    // Bank $83 mirrors bank 3, so the target is file offset 3 * 0x8000. Units follow in bank order
    // and banks without code get none, which puts bank 3 at index 1.
    put(rom, 0x0000, {0x22, 0x00, 0x80, 0x83, 0xea});  // JSL $83:8000, file bank 3
    const CodeMap far = discovered(rom, 0, 1);
    EXPECT_TRUE(has(far.decoded, 3 * 0x8000, 1));
    ASSERT_EQ(far.units.size(), 2u);
    EXPECT_EQ(far.units[1].bank, 3u);
    EXPECT_TRUE(has(far.entries, 4, 1));

    put(rom, 0x0000, {0x5c, 0x00, 0x80, 0x02, 0xea});  // JML $02:8000: no return point
    const CodeMap jml = discovered(rom, 0, 0);
    EXPECT_TRUE(has(jml.decoded, 2 * 0x8000, 0));
    EXPECT_FALSE(has(jml.decoded, 4, 0));
    EXPECT_EQ(jml.entries.size(), 1u);
}

TEST(W65Map, PlpAndInterruptsContinueInTheSameMode) {
    std::vector<uint8_t> rom = rom_of(1);
    for (uint8_t op : {0x28, 0x00, 0x02, 0xcb, 0xfc}) {
        put(rom, 0x0000, {op, 0x00, 0x00});
        // PLP and WAI are one byte long, JSR (abs,X) three, and BRK and COP two with their
        // signature byte.
        const uint32_t next = op == 0x28 || op == 0xcb ? 1 : op == 0xfc ? 3 : 2;
        const CodeMap map = discovered(rom, 0, 1);
        EXPECT_TRUE(has(map.entries, next, 1)) << std::hex << int(op);
    }
    // Returns, indirect jumps and STP: no next address can be read from the bytes, so only the
    // instruction itself is decoded.
    for (uint8_t op : {0x40, 0x60, 0x6b, 0x6c, 0x7c, 0xdc, 0xdb}) {
        put(rom, 0x0000, {op, 0x00, 0x00});
        EXPECT_EQ(discovered(rom, 0, 1).decoded.size(), 1u) << std::hex << int(op);
    }
}

TEST(W65Map, DiscoveryAgainGivesTheSameUnits) {
    std::vector<uint8_t> rom = rom_of(2);
    // The BNE at 7 loops to 9 - 7 = 2 and the BRA at 13 to 15 - 15 = 0. The first pass leaves
    // emulation mode at the XCE; the BRA comes back in mode 0, and the XCE then leads into mode 7.
    // The same bytes are thus decoded in several modes, with calls into both banks.
    put(rom, 0x0000, {0x18, 0xfb, 0xc2, 0x30, 0x20, 0x00, 0x90, 0xd0, 0xf9, 0x22, 0x00, 0x80, 0x01, 0x80, 0xf1});
    CodeMap map(rom.data(), rom.size());
    map.entries.insert({0, kEmulation});
    map.discover();
    const std::string text = map.save_entries();
    const std::set<Key> decoded = map.decoded;
    map.discover();
    EXPECT_EQ(map.decoded, decoded);
    EXPECT_EQ(map.save_entries(), text);
    // An offset decoded in two modes counts twice, once for each key.
    EXPECT_EQ(map.instruction_count(), decoded.size());
}

TEST(W65Map, EntryLines) {
    struct Case {
        const char* line;
        bool ok;
        uint32_t offset;
        uint8_t mode;
    };
    // Both numbers are hexadecimal with an optional 0x, and the mode must be 0 to 3 or 7. Text
    // after the mode is ignored once a blank or a semicolon ends the number. Offset ffffffff
    // passes because a single line knows nothing of the ROM size; load_entries applies that limit.
    const Case cases[] = {
        {"00012c 7", true, 0x12c, 7},
        {"0x12c 7", true, 0x12c, 7},
        {"  \t12c 3", true, 0x12c, 3},
        {"12c 0 learned at frame 9", true, 0x12c, 0},
        {"12c\t2", true, 0x12c, 2},
        {"12C 0x1", true, 0x12c, 1},
        {"12c 7;", true, 0x12c, 7},
        {"12c", false, 0, 0},
        {"12c ", false, 0, 0},
        {"", false, 0, 0},
        {"# comment", false, 0, 0},
        {"12c 4", false, 0, 0},
        {"12c 5", false, 0, 0},
        {"12c 6", false, 0, 0},
        {"12c 8", false, 0, 0},
        {"12c f", false, 0, 0},
        {"12c -1", false, 0, 0},
        {"12c 7f", false, 0, 0},                      // a longer number, not a mode
        {"12c 100000000000000000000007", false, 0, 0},  // would wrap in a plain scanner
        {"-1 7", false, 0, 0},
        {"1ffffffff 7", false, 0, 0},
        {"ffffffff 7", true, 0xffffffffu, 7},
        {"12c,7", false, 0, 0},
        {"g 7", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t offset = 0;
        uint8_t mode = 0;
        EXPECT_EQ(parse_entry_line(c.line, &offset, &mode), c.ok) << c.line;
        // The outputs are compared only for accepted lines; what a rejected line leaves in them is
        // not part of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(offset, c.offset) << c.line;
            EXPECT_EQ(mode, c.mode) << c.line;
        }
    }
}

TEST(W65Map, LoadKeepsKeysBelowTheRomSize) {
    std::vector<uint8_t> rom = rom_of(1);
    CodeMap map(rom.data(), rom.size());
    // Offset 7fff is the last byte of the image and stays; 8000 equals the size and goes. The
    // repeated key collapses in the set, the unreadable line is skipped, and the last line counts
    // without a newline.
    map.load_entries("007fff 3\n008000 3\n000010 7\n000010 7\nnothing\n000020 0");
    EXPECT_EQ(map.save_entries(), "000010 7\n000020 0\n007fff 3\n");
}

TEST(W65Map, SavedTextIsSixDigitsAndKeyOrder) {
    // 40 banks are 0x140000 bytes, which keeps 0x123456 inside the image.
    std::vector<uint8_t> rom = rom_of(40);
    CodeMap map(rom.data(), rom.size());
    map.entries = {{0x12345, 7}, {0x12345, 0}, {5, 3}, {0x123456, 1}};
    EXPECT_EQ(map.save_entries(), "000005 3\n012345 0\n012345 7\n123456 1\n");
    EXPECT_EQ(CodeMap(rom.data(), rom.size()).save_entries(), "");
}

// Random texts: only valid keys come out, and reading what was saved gives
// the same text again.
TEST(W65Map, RandomEntryTextsLoadOnlyValidKeysAndRoundTrip) {
    std::vector<uint8_t> rom = rom_of(3);
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    const char alphabet[] = "0123456789abcdefABCDEFxX +-\t\n\r;#";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int lines = static_cast<int>(random() % 12);
        for (int l = 0; l < lines; ++l) {
            if (random() % 3 == 0) {
                // The offset is written in decimal but read as hexadecimal, so some lines fall on
                // each side of the 0x18000 limit: 17999 is kept as 0x17999 and 18000 is dropped.
                // Modes 4, 5, 6 and 8 turn up too and must be refused.
                text += std::to_string(random() % 0x20000) + " " + std::to_string(random() % 9);
            } else {
                const int n = static_cast<int>(random() % 24);
                // The - 1 leaves out the terminating zero of the array.
                for (int k = 0; k < n; ++k) text += alphabet[random() % (sizeof alphabet - 1)];
            }
            // About one line in eight gets no newline and runs into the next one.
            if (random() % 8) text += '\n';
        }
        CodeMap map(rom.data(), rom.size());
        map.load_entries(text);
        for (const Key& k : map.entries) {
            EXPECT_LT(k.offset, rom.size());
            EXPECT_TRUE(k.mode <= 3 || k.mode == kEmulation);
        }
        const std::string saved = map.save_entries();
        CodeMap again(rom.data(), rom.size());
        again.load_entries(saved);
        EXPECT_EQ(again.entries, map.entries);
        EXPECT_EQ(again.save_entries(), saved);
    }
}

TEST(W65Map, JoinedTextsKeepTheLastLineOfTheFirst) {
    std::vector<uint8_t> rom = rom_of(1);
    for (const std::string first : {"000010 7", "000010 7\n"}) {
        std::string text = first;
        // Plain joining would give "000010 7000020 3", a single line whose mode is too long, and
        // both keys would be lost. A newline is put in only where the first text lacks one.
        append_entry_text(text, "000020 3\n");
        CodeMap map(rom.data(), rom.size());
        map.load_entries(text);
        EXPECT_EQ(map.save_entries(), "000010 7\n000020 3\n") << first;
    }
    std::string empty;
    append_entry_text(empty, "000020 3\n");
    EXPECT_EQ(empty, "000020 3\n");
    // Adding nothing must not add the separator either.
    std::string unchanged = "000010 7";
    append_entry_text(unchanged, "");
    EXPECT_EQ(unchanged, "000010 7");
}

}  // namespace
}  // namespace korvane::recomp::w65
