// Decoder records for the edge cases, as a table.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/z80.h"
#include "recomp/z80_decode.h"

namespace korvane::recomp {
namespace {

// One row of the table: the bytes fed to decode, the address they sit at, and the value expected
// in each compared field. Rows are filled by position, so changing the order of the fields here
// shifts the meaning of every row below.
struct Case {
    // May hold fewer than four bytes, but never more, because the test copies them into a
    // four-byte buffer without a bounds check.
    std::vector<uint8_t> bytes;
    uint16_t pc;
    // A DD prefix is recorded as 1, FD as 2 and neither as 0. CB and ED are stored as the opcode
    // itself, with the byte that selects the operation in opcode2. The displacement is the raw
    // byte, so (IX-16) is expected as 0xF0.
    uint8_t length, prefix, opcode, opcode2, displacement;
    // Immediates are little-endian: the bytes 34 12 give 0x1234. Relative targets count from the
    // end of the instruction and wrap at 16 bits: 18 02 at 0xFFFE gives 0xFFFE + 2 + 2 = 0x0002,
    // and DD 18 05 at 0x0200 gives 0x0200 + 3 + 5 = 0x0208. A repeating block instruction targets
    // its own address.
    uint16_t immediate, target;
    Flow flow;
    uint8_t io, ei, interpret;
};

TEST(Z80Decode, RecordsOfTheEdgeCases) {
    const Case cases[] = {
        // redundant prefixes: the prefix byte alone, for the interpreter
        {{0xDD, 0xDD}, 0, 1, 1, 0, 0, 0, 0, 0, Flow::plain, 0, 0, 1},
        {{0xDD, 0xED}, 0, 1, 1, 0, 0, 0, 0, 0, Flow::plain, 0, 0, 1},
        {{0xDD, 0xFD}, 0, 1, 1, 0, 0, 0, 0, 0, Flow::plain, 0, 0, 1},
        {{0xFD, 0xDD}, 0, 1, 2, 0, 0, 0, 0, 0, Flow::plain, 0, 0, 1},
        {{0xFD, 0xED}, 0, 1, 2, 0, 0, 0, 0, 0, Flow::plain, 0, 0, 1},
        {{0xFD, 0xFD}, 0, 1, 2, 0, 0, 0, 0, 0, Flow::plain, 0, 0, 1},
        // DDCB/FDCB, whatever the last byte
        {{0xDD, 0xCB, 0x85, 0xFF}, 0, 4, 1, 0xCB, 0xFF, 0x85, 0, 0, Flow::plain, 0, 0, 0},
        {{0xFD, 0xCB, 0x7F, 0x46}, 0, 4, 2, 0xCB, 0x46, 0x7F, 0, 0, Flow::plain, 0, 0, 0},
        {{0xDD, 0x36, 0xF0, 0x99}, 0, 4, 1, 0x36, 0, 0xF0, 0x99, 0, Flow::plain, 0, 0, 0},
        {{0xDD, 0x21, 0x34, 0x12}, 0, 4, 1, 0x21, 0, 0, 0x1234, 0, Flow::plain, 0, 0, 0},
        {{0xDD, 0xE9}, 0, 2, 1, 0xE9, 0, 0, 0, 0, Flow::jump_indirect, 0, 0, 0},
        {{0xDD, 0x7E, 0x80}, 0, 3, 1, 0x7E, 0, 0x80, 0, 0, Flow::plain, 0, 0, 0},
        {{0xDD, 0x66, 0x05}, 0, 3, 1, 0x66, 0, 0x05, 0, 0, Flow::plain, 0, 0, 0},   // LD H,(IX+5)
        {{0xDD, 0x64}, 0, 2, 1, 0x64, 0, 0, 0, 0, Flow::plain, 0, 0, 0},            // LD IXH,IXH
        {{0xDD, 0x34, 0x01}, 0, 3, 1, 0x34, 0, 0x01, 0, 0, Flow::plain, 0, 0, 0},
        {{0xDD, 0x00}, 0, 2, 1, 0x00, 0, 0, 0, 0, Flow::plain, 0, 0, 0},
        // relative targets, wrapping, with a prefix
        {{0x18, 0xFE}, 0x1234, 2, 0, 0x18, 0, 0, 0, 0x1234, Flow::jump, 0, 0, 0},
        {{0x18, 0x02}, 0xFFFE, 2, 0, 0x18, 0, 0, 0, 0x0002, Flow::jump, 0, 0, 0},
        {{0x10, 0x80}, 0x0100, 2, 0, 0x10, 0, 0, 0, 0x0082, Flow::branch, 0, 0, 0},
        {{0x38, 0x7F}, 0x0100, 2, 0, 0x38, 0, 0, 0, 0x0181, Flow::branch, 0, 0, 0},
        {{0xDD, 0x18, 0x05}, 0x0200, 3, 1, 0x18, 0, 0, 0, 0x0208, Flow::jump, 0, 0, 0},
        {{0xC3, 0x00, 0x80}, 0, 3, 0, 0xC3, 0, 0, 0x8000, 0x8000, Flow::jump, 0, 0, 0},
        {{0xDA, 0x34, 0x12}, 0, 3, 0, 0xDA, 0, 0, 0x1234, 0x1234, Flow::branch, 0, 0, 0},
        {{0xCD, 0x34, 0x12}, 0, 3, 0, 0xCD, 0, 0, 0x1234, 0x1234, Flow::call, 0, 0, 0},
        {{0xDC, 0x34, 0x12}, 0, 3, 0, 0xDC, 0, 0, 0x1234, 0x1234, Flow::call_if, 0, 0, 0},
        {{0xFF}, 0x4000, 1, 0, 0xFF, 0, 0, 0, 0x0038, Flow::call, 0, 0, 0},
        {{0xC7}, 0x4000, 1, 0, 0xC7, 0, 0, 0, 0x0000, Flow::call, 0, 0, 0},
        {{0xC0}, 0, 1, 0, 0xC0, 0, 0, 0, 0, Flow::ret_if, 0, 0, 0},
        {{0xC9}, 0, 1, 0, 0xC9, 0, 0, 0, 0, Flow::ret, 0, 0, 0},
        {{0x76}, 0, 1, 0, 0x76, 0, 0, 0, 0, Flow::halt, 0, 0, 0},
        {{0xFD, 0x76}, 0, 2, 2, 0x76, 0, 0, 0, 0, Flow::halt, 0, 0, 0},
        // ED group
        {{0xED, 0xB0}, 0x0300, 2, 0, 0xED, 0xB0, 0, 0, 0x0300, Flow::repeat, 0, 0, 0},
        {{0xED, 0xB2}, 0x0300, 2, 0, 0xED, 0xB2, 0, 0, 0x0300, Flow::repeat, 1, 0, 0},
        {{0xED, 0xBB}, 0x0300, 2, 0, 0xED, 0xBB, 0, 0, 0x0300, Flow::repeat, 1, 0, 0},
        {{0xED, 0xA2}, 0x0300, 2, 0, 0xED, 0xA2, 0, 0, 0, Flow::plain, 1, 0, 0},
        {{0xED, 0xA1}, 0x0300, 2, 0, 0xED, 0xA1, 0, 0, 0, Flow::plain, 0, 0, 0},
        {{0xED, 0x70}, 0, 2, 0, 0xED, 0x70, 0, 0, 0, Flow::plain, 1, 0, 0},
        {{0xED, 0x71}, 0, 2, 0, 0xED, 0x71, 0, 0, 0, Flow::plain, 1, 0, 0},
        {{0xED, 0x4D}, 0, 2, 0, 0xED, 0x4D, 0, 0, 0, Flow::ret, 0, 0, 0},
        {{0xED, 0x7D}, 0, 2, 0, 0xED, 0x7D, 0, 0, 0, Flow::ret, 0, 0, 0},
        {{0xED, 0x43, 0x34, 0x12}, 0, 4, 0, 0xED, 0x43, 0, 0x1234, 0, Flow::plain, 0, 0, 0},
        {{0xED, 0x7B, 0xFF, 0xFF}, 0, 4, 0, 0xED, 0x7B, 0, 0xFFFF, 0, Flow::plain, 0, 0, 0},
        {{0xED, 0x00}, 0, 2, 0, 0xED, 0x00, 0, 0, 0, Flow::plain, 0, 0, 0},
        {{0xED, 0xFF}, 0, 2, 0, 0xED, 0xFF, 0, 0, 0, Flow::plain, 0, 0, 0},
        {{0xED, 0xA4}, 0, 2, 0, 0xED, 0xA4, 0, 0, 0, Flow::plain, 0, 0, 0},
        // ports, EI, DI, CB
        {{0xDB, 0x7F}, 0, 2, 0, 0xDB, 0, 0, 0x7F, 0, Flow::plain, 1, 0, 0},
        {{0xD3, 0x80}, 0, 2, 0, 0xD3, 0, 0, 0x80, 0, Flow::plain, 1, 0, 0},
        {{0xFD, 0xDB, 0x01}, 0, 3, 2, 0xDB, 0, 0, 0x01, 0, Flow::plain, 1, 0, 0},
        {{0xFB}, 0, 1, 0, 0xFB, 0, 0, 0, 0, Flow::plain, 0, 1, 0},
        {{0xF3}, 0, 1, 0, 0xF3, 0, 0, 0, 0, Flow::plain, 0, 0, 0},
        {{0xCB, 0x7E}, 0, 2, 0, 0xCB, 0x7E, 0, 0, 0, Flow::plain, 0, 0, 0},
        {{0x3E, 0x99}, 0, 2, 0, 0x3E, 0, 0, 0x99, 0, Flow::plain, 0, 0, 0},
        {{0x32, 0x00, 0xFF}, 0, 3, 0, 0x32, 0, 0, 0xFF00, 0, Flow::plain, 0, 0, 0},
        {{0x01, 0x34, 0x12}, 0, 3, 0, 0x01, 0, 0, 0x1234, 0, Flow::plain, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Short rows are padded with zeros, so decode can look at four bytes whatever the
        // instruction's length.
        uint8_t bytes[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < c.bytes.size(); ++i) bytes[i] = c.bytes[i];
        const Insn in = decode(bytes, c.pc);
        // The cast to int makes the bytes print as hex numbers; a uint8_t would be streamed as a
        // character. The trace names the failing row, which the shared EXPECT lines cannot do.
        SCOPED_TRACE(::testing::Message() << std::hex << int{c.bytes[0]} << " " << int{bytes[1]} << " at " << c.pc);
        EXPECT_EQ(in.pc, c.pc);
        EXPECT_EQ(in.length, c.length);
        EXPECT_EQ(in.prefix, c.prefix);
        EXPECT_EQ(in.opcode, c.opcode);
        EXPECT_EQ(in.opcode2, c.opcode2);
        EXPECT_EQ(in.displacement, c.displacement);
        EXPECT_EQ(in.immediate, c.immediate);
        EXPECT_EQ(in.target, c.target);
        EXPECT_EQ(in.flow, c.flow);
        EXPECT_EQ(in.io, c.io);
        EXPECT_EQ(in.ei, c.ei);
        EXPECT_EQ(in.interpret, c.interpret);
    }
}

// For every first and second byte, a straight instruction's length is what
// the interpreter's step consumes.
TEST(Z80Decode, LengthsAreWhatTheInterpreterConsumes) {
    // Reads and writes map to this one array, so an instruction sees its own stores. It isn't
    // cleared between pairs, since only the final pc is compared.
    std::vector<uint8_t> ram(0x10000, 0);
    z80::Bus bus{};
    bus.map_read(0, 0x10000, ram.data());
    bus.map_write(0, 0x10000, ram.data());
    bus.in = [](void*, uint16_t) -> uint8_t { return 0; };
    bus.out = [](void*, uint16_t, uint8_t) {};
    int checked = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // The last two bytes are fixed filler for operands. They are varied only through a and
            // b, which covers prefixed opcodes as well.
            const uint8_t bytes[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), 0x12, 0x34};
            const Insn in = decode(bytes, 0x8000);
            ASSERT_GE(in.length, 1);
            ASSERT_LE(in.length, 4);
            // Anything that may send pc elsewhere is skipped, because its pc after a step says
            // nothing about its length. HALT stays in: the check below expects pc to be just past
            // it.
            if (in.interpret || (in.flow != Flow::plain && in.flow != Flow::halt)) continue;
            // All four bytes are stored again for each pair, so the step sees exactly what decode
            // was given.
            for (int i = 0; i < 4; ++i) ram[0x8000 + static_cast<size_t>(i)] = bytes[i];
            // A new Cpu per pair keeps a halt or an interrupt enable from one instruction out of
            // the next.
            z80::Cpu cpu{};
            cpu.bus = &bus;
            cpu.pc = 0x8000;
            // The stack lies well away from the code at 0x8000, so a push cannot overwrite the
            // bytes under test.
            cpu.sp = 0x4000;
            cpu.step();
            ASSERT_EQ(cpu.pc, 0x8000 + in.length) << std::hex << a << " " << b;
            ++checked;
        }
    }
    // Guards the skip above: if decode began to mark far more pairs as jumps or for the
    // interpreter, the loop would pass while checking little. There are 65536 pairs in total.
    EXPECT_GT(checked, 50000);
}

}  // namespace
}  // namespace korvane::recomp
