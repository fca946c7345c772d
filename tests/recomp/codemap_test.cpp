// Layout lookups, entry texts and the control-flow walk.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "recomp/codemap.h"

namespace korvane::recomp {
namespace {

// Fixed code at 0x0000-0x3FFF and two banks at 0x4000-0x7FFF, the second likely.
struct Banked {
    // The layout from layout() points into these vectors and doesn't own the bytes, so a Banked
    // has to outlive the CodeMap made from it. HALT as filler ends a walk wherever it lands.
    std::vector<uint8_t> fixed = std::vector<uint8_t>(0x4000, 0x76);  // HALT everywhere
    std::vector<uint8_t> banks = std::vector<uint8_t>(0x8000, 0x76);
    CpuLayout layout() const {
        CpuLayout l;
        l.regions = {{fixed.data(), static_cast<uint32_t>(fixed.size())}, {banks.data(), 0x8000}};
        // Region, first offset, offset past the end, CPU address, likely flag. Both banks appear
        // at 0x4000, so CPU address 0x4100 is offset 0x0100 of region 1 through the middle
        // placement and offset 0x4100 through the last.
        l.placements = {{0, 0, 0x4000, 0x0000, 0}, {1, 0, 0x4000, 0x4000, 0}, {1, 0x4000, 0x8000, 0x4000, 1}};
        l.vectors = {0x0000, 0x4000};
        return l;
    }
};

TEST(CodeMap, LayoutLookups) {
    Banked b;
    const CpuLayout l = b.layout();
    EXPECT_EQ(l.placement_of({1, 0x4100}), &l.placements[2]);
    EXPECT_EQ(l.placement_of({1, 0x8000}), nullptr);
    EXPECT_EQ(l.placement_of({2, 0}), nullptr);
    EXPECT_EQ(l.fixed_at(0x0100), &l.placements[0]);
    EXPECT_EQ(l.fixed_at(0x4100), nullptr);  // two banks share it
    EXPECT_EQ(l.likely_at(0x4100), &l.placements[2]);
    EXPECT_EQ(l.fixed_at(0x8000), nullptr);
    EXPECT_EQ(l.likely_at(0x8000), nullptr);
}

TEST(CodeMap, EmptyTextAndEmptyLayout) {
    CodeMap empty{CpuLayout{}};
    empty.add_vectors();
    empty.load_entries("");
    empty.discover();
    EXPECT_TRUE(empty.units.empty());
    EXPECT_EQ(empty.save_entries(), "");

    Banked b;
    CpuLayout l = b.layout();
    // The two vectors remain, but without a placement there is no region offset to turn them into.
    l.placements.clear();
    CodeMap none(std::move(l));
    none.add_vectors();
    EXPECT_TRUE(none.entries.empty());
}

TEST(CodeMap, VectorsInSharedWindowsAddNothingButBranchesGoToTheLikelyBank) {
    Banked b;
    b.fixed[0] = 0xC3;  // JP 0x4010
    b.fixed[1] = 0x10;
    b.fixed[2] = 0x40;
    CodeMap m(b.layout());
    m.add_vectors();
    EXPECT_EQ(m.entries, (std::set<CodeKey>{{0, 0}}));
    m.discover();
    // The shared vector 0x4000 gave no key, but the jump is settled by the likely flag: 0x4010
    // lies 0x10 into the window, and that bank starts at offset 0x4000, so the key is offset
    // 0x4010 of region 1.
    EXPECT_EQ(m.entries, (std::set<CodeKey>{{0, 0}, {1, 0x4010}}));
    ASSERT_EQ(m.units.size(), 2u);
    EXPECT_EQ(m.units[1].placement, &m.layout.placements[2]);
    EXPECT_EQ(m.units[1].insns.at(0).pc, 0x4010);
    EXPECT_EQ(m.decoded, (std::set<CodeKey>{{0, 0}, {1, 0x4010}}));
}

TEST(CodeMap, EntryLines) {
    struct Line {
        const char* text;
        bool ok;
        int32_t region;
        uint32_t offset;
    };
    // A decimal region, a colon and a hex offset, with blanks allowed before either number but not
    // before the colon; text after the offset is ignored. Region -1 parses, as checking against
    // the layout is left to load_entries. The upper limits are those of int32_t and uint32_t.
    const Line lines[] = {
        {"0:00038", true, 0, 0x38},       {" 0:38", true, 0, 0x38},           {"0:0x38", true, 0, 0x38},
        {"0:38 other text", true, 0, 0x38}, {"\t1:1ffff", true, 1, 0x1FFFF}, {"0: 38", true, 0, 0x38},
        {"+1:0X7", true, 1, 7},           {"0:0xg", true, 0, 0},              {"0:-0", true, 0, 0},
        {"-1:38", true, -1, 0x38},        {"0:", false, 0, 0},                {"", false, 0, 0},
        {"# comment", false, 0, 0},       {"abc", false, 0, 0},               {"0 :38", false, 0, 0},
        {":38", false, 0, 0},             {"0:-1", false, 0, 0},              {"0:100000000", false, 0, 0},
        {"0:ffffffff", true, 0, 0xFFFFFFFF}, {"2147483648:0", false, 0, 0},   {"2147483647:0", true, 0x7FFFFFFF, 0},
        {"99999999999999999999:1", false, 0, 0}, {"0:99999999999999999999", false, 0, 0},
    };
    for (const Line& l : lines) {
        int32_t region = -7;
        uint32_t offset = 7;
        EXPECT_EQ(parse_entry_line(l.text, &region, &offset), l.ok) << l.text;
        if (l.ok) {
            EXPECT_EQ(region, l.region) << l.text;
            EXPECT_EQ(offset, l.offset) << l.text;
        }
    }

    Banked b;
    CodeMap m(b.layout());
    m.load_entries("0:00038\n 0:38\n0:0x38\n0:38 x\n-1:10\n2:10\n0:\nnothing\n0:4000\n0:3fff\n1:7fff\n\n1:18000");
    // The first four lines are one key, and regions -1 and 2 don't exist. 0:4000 and 1:18000 lie
    // past the ends of their regions, while 0:3fff and 1:7fff are the last offsets inside.
    EXPECT_EQ(m.entries, (std::set<CodeKey>{{0, 0x38}, {0, 0x3FFF}, {1, 0x7FFF}}));
    EXPECT_EQ(m.save_entries(), "0:00038\n0:03fff\n1:07fff\n");
    CodeMap wide(b.layout());
    // Setting entries directly skips the range check of load_entries, and saving doesn't add one.
    wide.entries = {{1, 0x18000}, {0, 0}};
    EXPECT_EQ(wide.save_entries(), "0:00000\n1:18000\n");
}

TEST(CodeMap, KeysOutsideEveryPlacementStayButDecodeNothing) {
    Banked b;
    CpuLayout l = b.layout();
    l.placements.pop_back();  // bank 1 is never seen
    CodeMap m(std::move(l));
    // Offset 0x4100 is still inside region 1, which is enough to load and save the key; decoding
    // needs a placement as well.
    m.load_entries("1:04100\n");
    m.discover();
    EXPECT_TRUE(m.units.empty());
    EXPECT_EQ(m.save_entries(), "1:04100\n");
    EXPECT_FALSE(m.buildable({1, 0x4100}));
}

TEST(CodeMap, InstructionsRunningPastTheirPlacement) {
    std::vector<uint8_t> rom(0x200, 0x00);
    CpuLayout l;
    l.regions = {{rom.data(), 0x200}};
    l.placements = {{0, 0, 0x100, 0x0000, 0}, {0, 0x100, 0x200, 0x0100, 0}};
    rom[0xFE] = 0x01;  // LD BC,nn at 0xFE runs to 0x101
    CodeMap m(std::move(l));
    m.load_entries("0:000fe\n0:000fc\n");
    m.discover();
    ASSERT_EQ(m.units.size(), 1u);
    ASSERT_EQ(m.units[0].insns.size(), 3u);  // 0xFC, 0xFD (NOPs), 0xFE
    // The operand's last byte lies at 0x100, in the next placement, so the instruction is marked
    // for the interpreter even though the bytes are contiguous in the ROM. The walk stops there
    // too: going on to 0x101 would have made a second unit.
    EXPECT_EQ(m.units[0].insns[2].interpret, 1);
    EXPECT_EQ(m.units[0].insns[1].interpret, 0);

    // Ending exactly at the end: followed, but its fall-through is dropped.
    rom[0xFE] = 0x00;
    rom[0xFD] = 0x3E;  // LD A,n ends at 0xFF
    rom[0xFF] = 0x00;
    // The region stays 0x200 bytes long: its last three bytes are never decoded, and with a region
    // of 0x100 those would be 0xFD to 0xFF, the very bytes tested here.
    CodeMap again(CpuLayout{{{rom.data(), 0x200}}, {{0, 0, 0x100, 0, 0}}, {}});
    again.load_entries("0:000fd\n");
    again.discover();
    ASSERT_EQ(again.units.size(), 1u);
    ASSERT_EQ(again.units[0].insns.size(), 2u);
    EXPECT_EQ(again.units[0].insns[1].pc, 0xFF);
    EXPECT_EQ(again.units[0].insns[1].interpret, 0);
    EXPECT_EQ(again.entries.size(), 1u);
}

TEST(CodeMap, AddressesWrapAtSixteenBitsAndRegionEndsAreNeverDecoded) {
    // Four bytes more than the 64 KiB window, to keep 0xFFFE clear of the region's undecoded tail.
    // The jump goes to 0xFFFE + 2 + 2 = 0x10002, cut to 16 bits: 0x0002.
    std::vector<uint8_t> rom(0x10004, 0x76);
    rom[0xFFFE] = 0x18;  // JR +2 at 0xFFFE: to 0x0002
    rom[0xFFFF] = 0x02;
    CodeMap m(CpuLayout{{{rom.data(), 0x10004}}, {{0, 0, 0x10000, 0, 0}}, {}});
    m.load_entries("0:0fffe\n");
    m.discover();
    ASSERT_EQ(m.units.size(), 1u);
    ASSERT_EQ(m.units[0].insns.size(), 2u);
    EXPECT_EQ(m.units[0].insns[0].pc, 0x0002);
    EXPECT_EQ(m.units[0].insns[1].target, 0x0002);

    // The last three bytes of a region: covered by the placement, never decoded.
    std::vector<uint8_t> small(0x100, 0x00);
    CodeMap s(CpuLayout{{{small.data(), 0x100}}, {{0, 0, 0x100, 0, 0}}, {}});
    s.load_entries("0:000fd\n0:000f0\n");
    s.discover();
    ASSERT_EQ(s.units.size(), 1u);
    // 0xFC is the last start with four bytes left in the region, so a fetch of that length stays
    // inside it.
    EXPECT_EQ(s.units[0].insns.back().pc, 0xFC);
    EXPECT_EQ(s.decoded.count({0, 0xFD}), 0u);
    EXPECT_FALSE(s.buildable({0, 0xFD}));
    EXPECT_TRUE(s.buildable({0, 0xFC}));
}

TEST(CodeMap, TheWalkFollowsBranchesCallsAndStopsWhereItShould) {
    std::vector<uint8_t> rom(0x4000, 0x00);
    const std::vector<uint8_t> code = {
        0x20, 0x02,        // 0x100 JR NZ,+2 -> 0x104
        0xE9,              // 0x102 JP (HL): the path ends
        0x00,              // 0x103 never reached
        0xCD, 0x00, 0x02,  // 0x104 CALL 0x200
        0xED, 0xB0,        // 0x107 LDIR
        0xFB,              // 0x109 EI, the walk goes on
        0xDB, 0x10,        // 0x10A IN A,(0x10)
        0x76,              // 0x10C HALT: the path ends
        0x00,              // 0x10D never reached
    };
    for (size_t i = 0; i < code.size(); ++i) rom[0x100 + i] = code[i];
    rom[0x200] = 0xC9;  // RET
    rom[0x300] = 0xC3;  // JP 0x8000: outside every window, dropped
    rom[0x301] = 0x00;
    rom[0x302] = 0x80;
    CodeMap m(CpuLayout{{{rom.data(), 0x4000}}, {{0, 0, 0x4000, 0, 0}}, {}});
    m.load_entries("0:00100\n0:00300\n");
    m.discover();
    ASSERT_EQ(m.units.size(), 1u);
    std::vector<uint16_t> pcs;
    for (const Insn& in : m.units[0].insns) pcs.push_back(in.pc);
    // 0x300 is listed though its target is dropped: a jump out of the layout is still decoded
    // itself. 0x107 is reached as the return address of the call.
    EXPECT_EQ(pcs, (std::vector<uint16_t>{0x100, 0x102, 0x104, 0x107, 0x109, 0x10A, 0x10C, 0x200, 0x300}));
    EXPECT_EQ(m.instruction_count(), 9u);
    const std::vector<CodeUnit> first = m.units;
    // A second walk has to replace the units, not add to them, hence the copy to compare with.
    m.discover();
    ASSERT_EQ(m.units.size(), first.size());
    EXPECT_EQ(m.units[0].insns.size(), first[0].insns.size());
}

// Random entry texts: only valid keys load, nothing crashes, and a saved
// text loads back to itself.
TEST(CodeMap, RandomEntryTexts) {
    Banked b;
    std::mt19937 rng(7);
    // Mostly characters that mean something in an entry line, so random text often comes close to
    // a valid one.
    const char alphabet[] = "0123456789abcdefABCDEFxX:+- \t\n#g";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 80);
        for (int i = 0; i < n; ++i) {
            // Regions from -1 to 1, with offsets written in decimal but read as hex, so a
            // ten-digit one overflows 32 bits and must be refused.
            if (rng() % 5 == 0) text += std::to_string(static_cast<int>(rng() % 3) - 1) + ":" + std::to_string(rng());
            else text += alphabet[rng() % (sizeof alphabet - 1)];
        }
        CodeMap m(b.layout());
        m.load_entries(text);
        for (const CodeKey& k : m.entries) {
            ASSERT_GE(k.region, 0);
            ASSERT_LT(k.region, 2);
            ASSERT_LT(k.offset, k.region == 0 ? 0x4000u : 0x8000u);
        }
        const std::string saved = m.save_entries();
        CodeMap again(b.layout());
        again.load_entries(saved);
        ASSERT_EQ(again.entries, m.entries) << text;
        ASSERT_EQ(again.save_entries(), saved);
    }
}

}  // namespace
}  // namespace korvane::recomp
