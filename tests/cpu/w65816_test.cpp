// Interpreter bus sequences that the per-instruction suites do not reach:
// wrap rules, index cycles, interrupts in both modes, block moves, the idle
// states, reset, and instruction_length against what execute really reads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "cpu/w65816.h"
#include "tests/cpu/w65816_trace.h"

namespace korvane::w65816::testing {
namespace {

// Native mode with 16-bit registers, code at 00:8000, stack at 00:1FF0.
struct Machine {
    // The bus and the processor live in one object because cpu.bus is a pointer into t. A copied
    // or moved Machine would keep talking to the old object's bus, so the tests build it in place
    // on the heap.
    TraceBus t;
    Cpu cpu{};

    // Sets only what differs from Cpu{}. The cases below count on e, p, the bank registers and D
    // starting at zero, which is what makes the default state native with both widths at 16 bits.
    Machine() {
        cpu.bus = &t.bus;
        cpu.pc = 0x8000;
        cpu.s = 0x1ff0;
    }
    // Writes the mode straight into the fields instead of running XCE, so it does no other
    // clean-up. It replaces all of P, so a case that needs further flags must set them after this
    // call.
    void emulation(uint16_t s = 0x01ff) {
        cpu.e = 1;
        cpu.p = W65_M | W65_X;
        cpu.s = s;
    }
};

// One row of the table: setup prepares memory and registers, step() runs the given number of
// times, then the whole recorded trace must equal the expected one before check looks at the
// registers.
struct TraceCase {
    const char* name;
    std::function<void(Machine&)> setup;
    // Counts calls of step(), not instructions. An interrupt entry, one byte of a block move and
    // one idle cycle of WAI or STP each take a step of their own.
    int steps;
    std::vector<Cycle> trace;
    std::function<void(const Cpu&)> check;                    // may be empty
    // Gets the zero-based step number, so a line can be raised in the middle of a run. Setting it
    // in setup would have the interrupt taken before the first instruction.
    std::function<void(Cpu&, int step)> before = nullptr;     // before each step; may be empty
};

// In the expected traces rd and wr carry a 24-bit address and the byte moved, and io is a cycle
// without a bus access. Memory that a case does not load reads as 00, and several traces rely on
// that.
const std::vector<TraceCase>& trace_cases() {
    static const std::vector<TraceCase> cases = {
        // ---- bank-0 wrap against carry into the next bank ----
        {"16-bit LDA d at 00:FFFF takes its high byte from 00:0000",
         [](Machine& m) {
             // D + FF = FF00 + 00FF = FFFF, the last byte of bank 0. The next address is cut to 16
             // bits, so the high byte 12 comes from 00:0000 and not from 01:0000.
             m.cpu.d = 0xff00;
             m.t.load(0x8000, {0xa5, 0xff});
             m.t.load(0x00ffff, {0x34});
             m.t.load(0x000000, {0x12});
         },
         1, {rd(0x8000, 0xa5), rd(0x8001, 0xff), rd(0x00ffff, 0x34), rd(0x000000, 0x12)},
         [](const Cpu& c) { EXPECT_EQ(c.a, 0x1234); }},
        {"16-bit LDA a at 7E:FFFF takes its high byte from 7F:0000",
         [](Machine& m) {
             // Absolute data addresses are 24 bits wide once DB is joined on, so the byte after
             // 7E:FFFF is in bank 7F. The load below also runs on across the bank boundary.
             m.cpu.db = 0x7e;
             m.t.load(0x8000, {0xad, 0xff, 0xff});
             m.t.load(0x7effff, {0x34, 0x12});
         },
         1, {rd(0x8000, 0xad), rd(0x8001, 0xff), rd(0x8002, 0xff), rd(0x7effff, 0x34), rd(0x7f0000, 0x12)},
         [](const Cpu& c) { EXPECT_EQ(c.a, 0x1234); }},

        // ---- emulation page wrap of (d,X) and (d), none for [d] ----
        {"emulation LDA (d,X) wraps its pointer in the page",
         [](Machine& m) {
             // D is 0000 and X is 0, so the pointer starts at 00FF. With the low byte of D at zero
             // its high byte comes from 0000, giving 9000 in bank DB; without the wrap the trace
             // would show a read of 0100. The internal cycle is for adding X and is spent even
             // when X is 0.
             m.emulation();
             m.cpu.db = 0x7e;
             m.t.load(0x8000, {0xa1, 0xff});
             m.t.load(0x0000ff, {0x00});
             m.t.load(0x000000, {0x90});
             m.t.load(0x7e9000, {0x55});
         },
         1, {rd(0x8000, 0xa1), rd(0x8001, 0xff), io(), rd(0x0000ff, 0x00), rd(0x000000, 0x90), rd(0x7e9000, 0x55)},
         [](const Cpu& c) { EXPECT_EQ(c.a & 0xff, 0x55); }},
        {"emulation LDA (d) wraps its pointer in the page",
         [](Machine& m) {
             // The same wrap as for (d,X), but with no index to add there is no internal cycle
             // between the operand and the pointer.
             m.emulation();
             m.cpu.db = 0x7e;
             m.t.load(0x8000, {0xb2, 0xff});
             m.t.load(0x0000ff, {0x00});
             m.t.load(0x000000, {0x90});
         },
         1, {rd(0x8000, 0xb2), rd(0x8001, 0xff), rd(0x0000ff, 0x00), rd(0x000000, 0x90), rd(0x7e9000, 0x00)}, {}},
        {"emulation LDA [d] reads its pointer across the page",
         [](Machine& m) {
             // The long pointer takes 00FF, 0100 and 0101 in a row although D is 0000 here too.
             // Its third byte supplies bank 7E, so DB stays at 0 and must not matter.
             m.emulation();
             m.t.load(0x8000, {0xa7, 0xff});
             m.t.load(0x0000ff, {0x00, 0x90, 0x7e});
         },
         1,
         {rd(0x8000, 0xa7), rd(0x8001, 0xff), rd(0x0000ff, 0x00), rd(0x000100, 0x90), rd(0x000101, 0x7e),
          rd(0x7e9000, 0x00)},
         {}},

        // ---- index cycles by width and for stores ----
        {"LDA a,X with 8-bit index in the page: no index cycle",
         [](Machine& m) {
             // 1200 + 10 = 1210 stays in page 12, the one combination where an indexed absolute
             // read has no extra cycle: 8-bit index and no carry out of the low byte.
             m.cpu.p = W65_M | W65_X;
             m.cpu.x = 0x10;
             m.cpu.db = 0x7e;
             m.t.load(0x8000, {0xbd, 0x00, 0x12});
         },
         1, {rd(0x8000, 0xbd), rd(0x8001, 0x00), rd(0x8002, 0x12), rd(0x7e1210, 0x00)}, {}},
        {"LDA a,X with 16-bit index pays without a crossing",
         [](Machine& m) {
             // Same address as the case before, but with X clear in P the index is 16 bits wide,
             // and that alone costs the cycle.
             m.cpu.p = W65_M;
             m.cpu.x = 0x0010;
             m.cpu.db = 0x7e;
             m.t.load(0x8000, {0xbd, 0x00, 0x12});
         },
         1, {rd(0x8000, 0xbd), rd(0x8001, 0x00), rd(0x8002, 0x12), io(), rd(0x7e1210, 0x00)}, {}},
        {"STA a,X with 8-bit index always pays",
         [](Machine& m) {
             // A store cannot use the shortcut that reads have, even though 1210 is in the same
             // page. With M set only the low byte 55 of A goes out; 44 must not appear on the bus.
             m.cpu.p = W65_M | W65_X;
             m.cpu.x = 0x10;
             m.cpu.a = 0x4455;
             m.cpu.db = 0x7e;
             m.t.load(0x8000, {0x9d, 0x00, 0x12});
         },
         1, {rd(0x8000, 0x9d), rd(0x8001, 0x00), rd(0x8002, 0x12), io(), wr(0x7e1210, 0x55)}, {}},
        {"LDA (d),Y with 8-bit index pays for a crossing",
         [](Machine& m) {
             // The pointer gives 12F0, and 12F0 + 20 = 1310 carries into the next page, hence the
             // internal cycle after the pointer reads.
             m.cpu.p = W65_M | W65_X;
             m.cpu.y = 0x20;
             m.cpu.db = 0x7e;
             m.t.load(0x8000, {0xb1, 0x10});
             m.t.load(0x000010, {0xf0, 0x12});
         },
         1, {rd(0x8000, 0xb1), rd(0x8001, 0x10), rd(0x000010, 0xf0), rd(0x000011, 0x12), io(), rd(0x7e1310, 0x00)},
         {}},
        {"STZ a,X always pays and stores at the accumulator width",
         [](Machine& m) {
             // M is clear and X is set, so the index is 8 bits but the store is 16 bits: two zero
             // bytes, low address first. A plain store keeps this order, unlike the
             // read-modify-write case further down.
             m.cpu.p = W65_X;
             m.cpu.db = 0x7e;
             m.t.load(0x8000, {0x9e, 0x00, 0x12});
         },
         1, {rd(0x8000, 0x9e), rd(0x8001, 0x00), rd(0x8002, 0x12), io(), wr(0x7e1200, 0x00), wr(0x7e1201, 0x00)},
         {}},
        {"LDX a,Y with 16-bit index pays and reads two bytes",
         [](Machine& m) {
             // The X flag, clear here, sets the width of the load, not M. 1200 + 1 = 1201 holds 34
             // 92, so X becomes 9234 and N comes from bit 15.
             m.cpu.y = 0x0001;
             m.cpu.db = 0x7e;
             m.t.load(0x8000, {0xbe, 0x00, 0x12});
             m.t.load(0x7e1201, {0x34, 0x92});
         },
         1, {rd(0x8000, 0xbe), rd(0x8001, 0x00), rd(0x8002, 0x12), io(), rd(0x7e1201, 0x34), rd(0x7e1202, 0x92)},
         [](const Cpu& c) {
             EXPECT_EQ(c.x, 0x9234);
             EXPECT_TRUE(c.p & W65_N);
         }},

        // ---- read-modify-write ----
        {"16-bit INC a writes the high byte first",
         [](Machine& m) {
             // 00FF + 1 = 0100, so both bytes change and the order of the writes can be seen: 01
             // goes to 1235, then 00 to 1234. The internal cycle before them is the modify step.
             m.cpu.db = 0x7e;
             m.t.load(0x8000, {0xee, 0x34, 0x12});
             m.t.load(0x7e1234, {0xff, 0x00});
         },
         1,
         {rd(0x8000, 0xee), rd(0x8001, 0x34), rd(0x8002, 0x12), rd(0x7e1234, 0xff), rd(0x7e1235, 0x00), io(),
          wr(0x7e1235, 0x01), wr(0x7e1234, 0x00)},
         {}},
        {"ASL a,X takes the index cycle even within the page",
         [](Machine& m) {
             // Two internal cycles with different causes: the first adds the index, the second
             // sits between read and write. 81 shifted left is 102, so 02 is stored and the lost
             // bit lands in C.
             m.cpu.p = W65_M | W65_X;
             m.cpu.x = 0x01;
             m.t.load(0x8000, {0x1e, 0x00, 0x12});
             m.t.load(0x001201, {0x81});
         },
         1, {rd(0x8000, 0x1e), rd(0x8001, 0x00), rd(0x8002, 0x12), io(), rd(0x001201, 0x81), io(), wr(0x001201, 0x02)},
         [](const Cpu& c) { EXPECT_TRUE(c.p & W65_C); }},

        // ---- decimal arithmetic ----
        {"decimal ADC 8-bit 99 + 01",
         [](Machine& m) {
             // 99 + 01 = 100 in decimal: the low byte becomes 00 and C is set. AB in the high half
             // has to survive, since an 8-bit operation leaves B alone. V is left out of the flag
             // mask and so is not tested.
             m.cpu.p = W65_M | W65_D;
             m.cpu.a = 0xab99;
             m.t.load(0x8000, {0x69, 0x01});
         },
         1, {rd(0x8000, 0x69), rd(0x8001, 0x01)},
         [](const Cpu& c) {
             EXPECT_EQ(c.a, 0xab00);
             EXPECT_EQ(c.p & (W65_C | W65_Z | W65_N), W65_C | W65_Z);
         }},
        {"decimal SBC 8-bit 00 - 01",
         [](Machine& m) {
             // C set on entry means no borrow. 00 - 01 wraps to 99 and leaves C clear to report
             // the borrow; N follows bit 7 of 99.
             m.cpu.p = W65_M | W65_D | W65_C;
             m.cpu.a = 0x0000;
             m.t.load(0x8000, {0xe9, 0x01});
         },
         1, {rd(0x8000, 0xe9), rd(0x8001, 0x01)},
         [](const Cpu& c) {
             EXPECT_EQ(c.a, 0x0099);
             EXPECT_EQ(c.p & (W65_C | W65_Z | W65_N), W65_N);
         }},
        {"decimal ADC 16-bit carries through all four digits",
         [](Machine& m) {
             // With M clear the immediate operand is two bytes, so the instruction is three long.
             // 0999 + 0001 = 1000 needs the decimal carry to pass through three digits.
             m.cpu.p = W65_D;
             m.cpu.a = 0x0999;
             m.t.load(0x8000, {0x69, 0x01, 0x00});
         },
         1, {rd(0x8000, 0x69), rd(0x8001, 0x01), rd(0x8002, 0x00)},
         [](const Cpu& c) { EXPECT_EQ(c.a, 0x1000); }},

        // ---- branch costs ----
        {"BNE not taken",
         [](Machine& m) {
             // Z is set, so the branch falls through. The offset byte is still read, and there is
             // no internal cycle.
             m.cpu.p = W65_Z;
             m.t.load(0x8000, {0xd0, 0x40});
         },
         1, {rd(0x8000, 0xd0), rd(0x8001, 0x40)}, [](const Cpu& c) { EXPECT_EQ(c.pc, 0x8002); }},
        {"native BRA across a page: one internal cycle",
         [](Machine& m) {
             // The offset counts from the next instruction: 80F2 + 20 = 8112. Native mode charges
             // for taking the branch but not for leaving page 80.
             m.cpu.pc = 0x80f0;
             m.t.load(0x80f0, {0x80, 0x20});
         },
         1, {rd(0x80f0, 0x80), rd(0x80f1, 0x20), io()}, [](const Cpu& c) { EXPECT_EQ(c.pc, 0x8112); }},
        {"emulation BRA across a page: two internal cycles",
         [](Machine& m) {
             // The same jump as above. Only the mode differs, so the second internal cycle is the
             // emulation-mode charge for the page crossing.
             m.emulation();
             m.cpu.pc = 0x80f0;
             m.t.load(0x80f0, {0x80, 0x20});
         },
         1, {rd(0x80f0, 0x80), rd(0x80f1, 0x20), io(), io()}, [](const Cpu& c) { EXPECT_EQ(c.pc, 0x8112); }},
        {"BRL wraps within the bank",
         [](Machine& m) {
             // 8003 + 8000 = 10003, which is cut to 0003. The carry is dropped and must not reach
             // PB.
             m.cpu.pb = 0x12;
             m.t.load(0x128000, {0x82, 0x00, 0x80});
         },
         1, {rd(0x128000, 0x82), rd(0x128001, 0x00), rd(0x128002, 0x80), io()},
         [](const Cpu& c) {
             EXPECT_EQ(c.pc, 0x0003);
             EXPECT_EQ(c.pb, 0x12);
         }},

        // ---- software and hardware interrupts ----
        {"native BRK pushes PB, PC past the signature and P",
         [](Machine& m) {
             m.cpu.pb = 0x12;
             m.cpu.p = W65_D | W65_Z | W65_C;
             m.t.load(0x128000, {0x00, 0xea});
             m.t.load(0x00ffe6, {0x00, 0x90});
         },
         1,
         {rd(0x128000, 0x00), rd(0x128001, 0xea), wr(0x001ff0, 0x12), wr(0x001fef, 0x80), wr(0x001fee, 0x02),
          wr(0x001fed, 0x0b), rd(0x00ffe6, 0x00), rd(0x00ffe7, 0x90)},
         [](const Cpu& c) {
             EXPECT_EQ(c.pb, 0);
             EXPECT_EQ(c.pc, 0x9000);
             EXPECT_EQ(c.p, W65_I | W65_Z | W65_C);
             EXPECT_EQ(c.instructions, 1u);
         }},
        {"emulation BRK goes through FFFE with bit 4 set",
         [](Machine& m) {
             // Emulation mode pushes no PB, so there are three writes and not four. The pushed P
             // is 30 from emulation() plus D and C, giving 39. The flags are ORed in because
             // emulation() has just replaced P.
             m.emulation();
             m.cpu.p |= W65_D | W65_C;
             m.t.load(0x8000, {0x00, 0xea});
             m.t.load(0x00fffe, {0x00, 0x90});
         },
         1,
         {rd(0x8000, 0x00), rd(0x8001, 0xea), wr(0x0001ff, 0x80), wr(0x0001fe, 0x02), wr(0x0001fd, 0x39),
          rd(0x00fffe, 0x00), rd(0x00ffff, 0x90)},
         [](const Cpu& c) { EXPECT_EQ(c.p, W65_M | W65_X | W65_I | W65_C); }},
        {"emulation COP goes through FFF4",
         [](Machine& m) {
             // The vector differs from that of BRK, while the pushes have the same form: PC past
             // the signature, then P with bits 4 and 5 set, here 30.
             m.emulation();
             m.t.load(0x8000, {0x02, 0x00});
             m.t.load(0x00fff4, {0x00, 0x90});
         },
         1,
         {rd(0x8000, 0x02), rd(0x8001, 0x00), wr(0x0001ff, 0x80), wr(0x0001fe, 0x02), wr(0x0001fd, 0x30),
          rd(0x00fff4, 0x00), rd(0x00fff5, 0x90)},
         {}},
        {"native COP goes through FFE4",
         [](Machine& m) {
             // P is 00 in this state and is pushed as 00. In native mode bits 4 and 5 are the real
             // X and M flags, so nothing may be forced on.
             m.t.load(0x8000, {0x02, 0x00});
             m.t.load(0x00ffe4, {0x00, 0x90});
         },
         1,
         {rd(0x8000, 0x02), rd(0x8001, 0x00), wr(0x001ff0, 0x00), wr(0x001fef, 0x80), wr(0x001fee, 0x02),
          wr(0x001fed, 0x00), rd(0x00ffe4, 0x00), rd(0x00ffe5, 0x90)},
         {}},
        {"emulation IRQ goes through FFFE with bit 4 clear and counts no instruction",
         [](Machine& m) {
             // Two internal cycles stand where BRK fetches its opcode and signature. P holds 30
             // but 20 is pushed: a handler reached through the shared vector FFFE tells IRQ from
             // BRK by that bit. The return address is 8000, as no instruction has run.
             m.emulation();
             m.cpu.irq_line = 1;
             m.t.load(0x00fffe, {0x00, 0x90});
         },
         1,
         {io(), io(), wr(0x0001ff, 0x80), wr(0x0001fe, 0x00), wr(0x0001fd, 0x20), rd(0x00fffe, 0x00),
          rd(0x00ffff, 0x90)},
         [](const Cpu& c) {
             EXPECT_EQ(c.pc, 0x9000);
             EXPECT_EQ(c.instructions, 0u);
             EXPECT_EQ(c.irq_line, 1);  // level-triggered: the machine drops it
         }},
        {"emulation NMI goes through FFFA",
         [](Machine& m) {
             // Also pushes 20, with bit 4 clear as for an IRQ. Only the vector is different.
             m.emulation();
             m.cpu.nmi_pending = 1;
             m.t.load(0x00fffa, {0x00, 0x90});
         },
         1,
         {io(), io(), wr(0x0001ff, 0x80), wr(0x0001fe, 0x00), wr(0x0001fd, 0x20), rd(0x00fffa, 0x00),
          rd(0x00fffb, 0x90)},
         {}},
        {"NMI and IRQ together: NMI first, the IRQ waits for CLI",
         [](Machine& m) {
             // Step one enters the NMI and sets I, which holds back the IRQ even though its line
             // is up. CLI then clears I, and step three takes the IRQ from 00:9001 with P at 00.
             // Its pushes go on from 1FEC, below the NMI frame. CLI is the only instruction
             // counted.
             m.cpu.pb = 0x12;
             m.cpu.pc = 0x3456;
             m.cpu.nmi_pending = 1;
             m.cpu.irq_line = 1;
             m.t.load(0x00ffea, {0x00, 0x90});
             m.t.load(0x009000, {0x58});
             m.t.load(0x00ffee, {0x00, 0xa0});
         },
         3,
         {io(), io(), wr(0x001ff0, 0x12), wr(0x001fef, 0x34), wr(0x001fee, 0x56), wr(0x001fed, 0x00),
          rd(0x00ffea, 0x00), rd(0x00ffeb, 0x90),  // NMI
          rd(0x009000, 0x58), io(),                // CLI in the handler
          io(), io(), wr(0x001fec, 0x00), wr(0x001feb, 0x90), wr(0x001fea, 0x01), wr(0x001fe9, 0x00),
          rd(0x00ffee, 0x00), rd(0x00ffef, 0xa0)},
         [](const Cpu& c) {
             EXPECT_EQ(c.pc, 0xa000);
             // NMI is a latched request that taking it uses up, in contrast to the IRQ line, which
             // stays as the machine drives it.
             EXPECT_EQ(c.nmi_pending, 0);
             EXPECT_EQ(c.instructions, 1u);
         }},

        // ---- block moves ----
        {"MVN with A = 0 moves one byte and ends past the instruction",
         [](Machine& m) {
             // A holds the count less one, so 0 means one byte, and the move is over when A goes
             // to FFFF. The destination bank 7F comes before the source bank 7E in the code, and
             // DB is left holding the destination.
             m.cpu.a = 0;
             m.cpu.x = 0x1000;
             m.cpu.y = 0x2000;
             m.t.load(0x8000, {0x54, 0x7f, 0x7e});
             m.t.load(0x7e1000, {0xaa});
         },
         1,
         {rd(0x8000, 0x54), rd(0x8001, 0x7f), rd(0x8002, 0x7e), rd(0x7e1000, 0xaa), wr(0x7f2000, 0xaa), io(), io()},
         [](const Cpu& c) {
             EXPECT_EQ(c.a, 0xffff);
             EXPECT_EQ(c.pc, 0x8003);
             EXPECT_EQ(c.x, 0x1001);
             EXPECT_EQ(c.y, 0x2001);
             EXPECT_EQ(c.db, 0x7f);
         }},
        {"MVP with an IRQ between its bytes returns to the instruction",
         [](Machine& m) {
             // A = 1 asks for two bytes. After the first, A is 0 and one byte remains, so PC still
             // points at 8000 and that is what the IRQ pushes. Returning there fetches the
             // instruction again and carries on from the updated A, X and Y.
             m.cpu.a = 1;
             m.cpu.x = 0x1001;
             m.cpu.y = 0x2001;
             m.t.load(0x8000, {0x44, 0x7f, 0x7e});
             m.t.load(0x7e1001, {0xbb});
             m.t.load(0x00ffee, {0x00, 0x90});
         },
         2,
         {rd(0x8000, 0x44), rd(0x8001, 0x7f), rd(0x8002, 0x7e), rd(0x7e1001, 0xbb), wr(0x7f2001, 0xbb), io(), io(),
          io(), io(), wr(0x001ff0, 0x00), wr(0x001fef, 0x80), wr(0x001fee, 0x00), wr(0x001fed, 0x00),
          rd(0x00ffee, 0x00), rd(0x00ffef, 0x90)},
         [](const Cpu& c) {
             EXPECT_EQ(c.a, 0x0000);
             EXPECT_EQ(c.x, 0x1000);
             EXPECT_EQ(c.y, 0x2000);
             EXPECT_EQ(c.pc, 0x9000);
         },
         [](Cpu& c, int step) {
             // Raised after the first byte has moved; at step 0 the interrupt would come before
             // the move began.
             if (step == 1) c.irq_line = 1;
         }},

        // ---- WAI and STP ----
        {"WAI with I set: the IRQ line ends the wait without the interrupt",
         [](Machine& m) {
             m.cpu.p = W65_I;
             m.t.load(0x8000, {0xcb, 0xea});
         },
         3, {rd(0x8000, 0xcb), io(), io(), io(), rd(0x8001, 0xea), io()},
         [](const Cpu& c) {
             EXPECT_EQ(c.waiting, 0);
             EXPECT_EQ(c.pc, 0x8002);
             EXPECT_EQ(c.instructions, 2u);
         },
         [](Cpu& c, int step) {
             if (step == 2) c.irq_line = 1;
         }},
        {"WAI ends with NMI, which is taken",
         [](Machine& m) {
             // The third step ends the wait and enters the interrupt at once. The pushed PC is
             // 8001, so a return goes on after WAI and does not wait again.
             m.t.load(0x8000, {0xcb});
             m.t.load(0x00ffea, {0x00, 0x90});
         },
         3,
         {rd(0x8000, 0xcb), io(), io(), io(), io(), io(), wr(0x001ff0, 0x00), wr(0x001fef, 0x80),
          wr(0x001fee, 0x01), wr(0x001fed, 0x00), rd(0x00ffea, 0x00), rd(0x00ffeb, 0x90)},
         [](const Cpu& c) {
             EXPECT_EQ(c.waiting, 0);
             EXPECT_EQ(c.pc, 0x9000);
         },
         [](Cpu& c, int step) {
             if (step == 2) c.nmi_pending = 1;
         }},
        {"STP holds through NMI: one internal cycle per step, the NMI stays pending",
         [](Machine& m) { m.t.load(0x8000, {0xdb}); }, 3, {rd(0x8000, 0xdb), io(), io(), io(), io()},
         [](const Cpu& c) {
             // The first step spends three cycles on STP itself and the other two spend one each.
             // The raised NMI neither wakes the processor nor gets used up, and idle steps do not
             // add to the instruction count.
             EXPECT_EQ(c.stopped, 1);
             EXPECT_EQ(c.nmi_pending, 1);
             EXPECT_EQ(c.instructions, 1u);
         },
         [](Cpu& c, int step) {
             if (step == 1) c.nmi_pending = 1;
         }},

        // ---- transfers and stack instructions ----
        {"TAX with an 8-bit accumulator and 16-bit index copies B",
         [](Machine& m) {
             // The width of the transfer is that of the destination. X is 16 bits here, so the
             // hidden high half of A goes along and N is taken from bit 15 of 8234.
             m.cpu.p = W65_M;
             m.cpu.a = 0x8234;
             m.t.load(0x8000, {0xaa});
         },
         1, {rd(0x8000, 0xaa), io()},
         [](const Cpu& c) {
             EXPECT_EQ(c.x, 0x8234);
             EXPECT_TRUE(c.p & W65_N);
         }},
        {"XBA sets N and Z from the new low byte with a 16-bit accumulator",
         [](Machine& m) {
             // Swapping 8000 gives 0080. As a 16-bit value that is positive, yet N is set, because
             // the flags look at bit 7 of the new low byte at either width.
             m.cpu.a = 0x8000;
             m.t.load(0x8000, {0xeb});
         },
         1, {rd(0x8000, 0xeb), io(), io()},
         [](const Cpu& c) {
             EXPECT_EQ(c.a, 0x0080);
             EXPECT_EQ(c.p & (W65_N | W65_Z), W65_N);
         }},
        {"emulation PLB with S = 01FF reads 00:0200 and ends in page 1",
         [](Machine& m) {
             // This pull raises S to 0200 and reads there with no wrap in page 1. Only after the
             // instruction is the high byte of S forced back to 01, which gives 0100.
             m.emulation(0x01ff);
             m.t.load(0x8000, {0xab});
             m.t.load(0x000200, {0x80});
         },
         1, {rd(0x8000, 0xab), io(), io(), rd(0x000200, 0x80)},
         [](const Cpu& c) {
             EXPECT_EQ(c.db, 0x80);
             EXPECT_EQ(c.s, 0x0100);
             EXPECT_TRUE(c.p & W65_N);
         }},
        {"emulation JSR a with S = 0100 pushes at 00:0100 and 00:01FF",
         [](Machine& m) {
             // Here each push wraps by itself: after 0100 comes 01FF, and S ends at 01FE. The
             // value pushed is 8002, the last byte of the instruction, not the address after it.
             m.emulation(0x0100);
             m.t.load(0x8000, {0x20, 0x00, 0x90});
         },
         1, {rd(0x8000, 0x20), rd(0x8001, 0x00), rd(0x8002, 0x90), io(), wr(0x000100, 0x80), wr(0x0001ff, 0x02)},
         [](const Cpu& c) {
             EXPECT_EQ(c.s, 0x01fe);
             EXPECT_EQ(c.pc, 0x9000);
         }},
        {"emulation JSR (a,X) pushes across the page, then S returns to page 1",
         [](Machine& m) {
             // The second push goes to 00FF, outside page 1, and S is corrected from 00FE to 01FE
             // at the end. Both pushes come before the high operand byte is read. The target is
             // then read from 9000 + 2 in the program bank.
             m.emulation(0x0100);
             m.cpu.x = 0x02;
             m.t.load(0x8000, {0xfc, 0x00, 0x90});
             m.t.load(0x009002, {0x34, 0x12});
         },
         1,
         {rd(0x8000, 0xfc), rd(0x8001, 0x00), wr(0x000100, 0x80), wr(0x0000ff, 0x02), rd(0x8002, 0x90), io(),
          rd(0x009002, 0x34), rd(0x009003, 0x12)},
         [](const Cpu& c) {
             EXPECT_EQ(c.s, 0x01fe);
             EXPECT_EQ(c.pc, 0x1234);
         }},
        {"JSL pushes PB, then the address of its last byte",
         [](Machine& m) {
             // PB has to be pushed before the last operand byte, the new bank, is fetched. The
             // return address is 8003, where that byte lies.
             m.cpu.pb = 0x12;
             m.t.load(0x128000, {0x22, 0x00, 0x90, 0x7e});
         },
         1,
         {rd(0x128000, 0x22), rd(0x128001, 0x00), rd(0x128002, 0x90), wr(0x001ff0, 0x12), io(), rd(0x128003, 0x7e),
          wr(0x001fef, 0x80), wr(0x001fee, 0x03)},
         [](const Cpu& c) {
             EXPECT_EQ(c.pb, 0x7e);
             EXPECT_EQ(c.pc, 0x9000);
         }},
        {"RTS pulls and adds one",
         [](Machine& m) {
             // S points at the next free byte, so the pull starts at 1FEE. 9002 + 1 = 9003 makes
             // up for the calls pushing the address of their last byte.
             m.cpu.s = 0x1fed;
             m.t.load(0x8000, {0x60});
             m.t.load(0x001fee, {0x02, 0x90});
         },
         1, {rd(0x8000, 0x60), io(), io(), rd(0x001fee, 0x02), rd(0x001fef, 0x90), io()},
         [](const Cpu& c) { EXPECT_EQ(c.pc, 0x9003); }},
        {"emulation RTI pulls P and PC only, and forces M and X",
         [](Machine& m) {
             // The pulled P is 03, and 03 with 30 forced on gives 33. PC is used as pulled, 9234,
             // without the added one of RTS. Three bytes move S from 01FC to 01FF, and no bank
             // byte is read.
             m.emulation(0x01fc);
             m.cpu.pb = 0x00;
             m.t.load(0x8000, {0x40});
             m.t.load(0x0001fd, {0x03, 0x34, 0x92});
         },
         1, {rd(0x8000, 0x40), io(), io(), rd(0x0001fd, 0x03), rd(0x0001fe, 0x34), rd(0x0001ff, 0x92)},
         [](const Cpu& c) {
             EXPECT_EQ(c.p, W65_M | W65_X | W65_Z | W65_C);
             EXPECT_EQ(c.pc, 0x9234);
             EXPECT_EQ(c.s, 0x01ff);
         }},
        {"emulation PEI reads its pointer across the page",
         [](Machine& m) {
             // D is 0000 as in the LDA (d) case, but this pointer takes its high byte from 0100.
             // It is then pushed high byte first, so it lies in memory in the usual low-high
             // order.
             m.emulation(0x01ff);
             m.t.load(0x8000, {0xd4, 0xff});
             m.t.load(0x0000ff, {0x34, 0x12});
         },
         1, {rd(0x8000, 0xd4), rd(0x8001, 0xff), rd(0x0000ff, 0x34), rd(0x000100, 0x12), wr(0x0001ff, 0x12),
             wr(0x0001fe, 0x34)},
         [](const Cpu& c) { EXPECT_EQ(c.s, 0x01fd); }},
        {"emulation PHP pushes bits 4 and 5 set",
         [](Machine& m) {
             // P is set to C alone, without M and X, so the 31 on the stack shows that the push
             // itself adds the 30.
             m.emulation(0x01ff);
             m.cpu.p = W65_C;
             m.t.load(0x8000, {0x08});
         },
         1, {rd(0x8000, 0x08), io(), wr(0x0001ff, 0x31)}, {}},
        {"WDM skips its second byte unread",
         [](Machine& m) { m.t.load(0x8000, {0x42, 0x99}); }, 1, {rd(0x8000, 0x42), io()},
         [](const Cpu& c) { EXPECT_EQ(c.pc, 0x8002); }},
        {"REP in emulation mode keeps M and X",
         [](Machine& m) {
             // The operand asks to clear both width bits, and P has to stay at 30: emulation mode
             // has no 16-bit registers.
             m.emulation();
             m.t.load(0x8000, {0xc2, 0x30});
         },
         1, {rd(0x8000, 0xc2), rd(0x8001, 0x30), io()},
         [](const Cpu& c) { EXPECT_EQ(c.p, W65_M | W65_X); }},
        {"XCE into emulation: widths forced, S into page 1, index high bytes cleared",
         [](Machine& m) {
             // XCE swaps C with the mode bit, so C goes from 1 to 0 while e becomes 1. Setting the
             // widths to 8 bits also drops the high halves of X and Y, 1234 to 0034, and S keeps
             // its low byte: 1FF0 to 01F0.
             m.cpu.p = W65_C;
             m.cpu.x = 0x1234;
             m.cpu.y = 0x5678;
             m.t.load(0x8000, {0xfb});
         },
         1, {rd(0x8000, 0xfb), io()},
         [](const Cpu& c) {
             EXPECT_EQ(c.e, 1);
             EXPECT_EQ(c.p, W65_M | W65_X);
             EXPECT_EQ(c.s, 0x01f0);
             EXPECT_EQ(c.x, 0x0034);
             EXPECT_EQ(c.y, 0x0078);
         }},
        {"TCS in emulation mode keeps page 1",
         [](Machine& m) {
             // Only the low byte 34 of A reaches S; 12 is replaced by the fixed 01.
             m.emulation();
             m.cpu.a = 0x1234;
             m.t.load(0x8000, {0x1b});
         },
         1, {rd(0x8000, 0x1b), io()}, [](const Cpu& c) { EXPECT_EQ(c.s, 0x0134); }},
    };
    return cases;
}

// Runs each row on a fresh Machine, so memory, registers and trace cannot leak between cases. The
// trace is compared as a whole: a missing, extra or swapped cycle fails even if the registers come
// out right.
TEST(W65816, InstructionsMakeTheirBusCallsInOrder) {
    for (const TraceCase& c : trace_cases()) {
        SCOPED_TRACE(c.name);
        auto m = std::make_unique<Machine>();
        c.setup(*m);
        for (int i = 0; i < c.steps; ++i) {
            if (c.before) c.before(m->cpu, i);
            m->cpu.step();
        }
        EXPECT_EQ(m->t.trace, c.trace);
        EXPECT_FALSE(m->t.bad_address);
        // The guard is needed because many rows give {} here, and calling an empty std::function
        // throws.
        if (c.check) c.check(m->cpu);
    }
}

// Each register starts with a value that shows which part is kept. X goes from 5678 to 0078 and S
// from 12AB to 01AB, as the switch to emulation mode drops the high bytes.
TEST(W65816, ResetKeepsAccumulatorLowIndexBytesAndTheIrqLine) {
    auto m = std::make_unique<Machine>();
    Cpu& c = m->cpu;
    c.a = 0x1234;
    c.x = 0x5678;
    c.y = 0x9abc;
    c.s = 0x12ab;
    c.d = 0x4444;
    c.pb = 0x12;
    c.db = 0x34;
    c.p = 0xff;
    c.irq_line = 1;
    c.nmi_pending = 1;
    c.stopped = 1;
    c.waiting = 1;
    c.instructions = 77;
    m->t.load(0x00fffc, {0x00, 0x80});
    c.reset();
    // Only the two vector reads may appear: this reset models no stack or internal cycles.
    EXPECT_EQ(m->t.trace, (std::vector<Cycle>{rd(0x00fffc, 0x00), rd(0x00fffd, 0x80)}));
    EXPECT_EQ(c.pc, 0x8000);
    EXPECT_EQ(c.a, 0x1234);
    EXPECT_EQ(c.x, 0x0078);
    EXPECT_EQ(c.y, 0x00bc);
    EXPECT_EQ(c.s, 0x01ab);
    EXPECT_EQ(c.d, 0);
    EXPECT_EQ(c.pb, 0);
    EXPECT_EQ(c.db, 0);
    // From FF only D is cleared.
    EXPECT_EQ(c.p, W65_N | W65_V | W65_M | W65_X | W65_I | W65_Z | W65_C);
    EXPECT_EQ(c.e, 1);
    EXPECT_EQ(c.irq_line, 1);
    // The OR is zero only if all three latches are. The IRQ line above is an input driven from
    // outside, so reset leaves it alone, and the instruction count runs on.
    EXPECT_EQ(c.nmi_pending | c.stopped | c.waiting, 0);
    EXPECT_EQ(c.instructions, 77u);
}

// Opcodes whose next PC is not the following instruction.
bool changes_flow(uint8_t op) {
    // The sweep below expects PC to end at start plus length, so it skips whatever loads PC from
    // an operand, the stack or a vector. Conditional branches are listed whether or not they would
    // be taken.
    switch (op) {
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xb0: case 0xd0: case 0xf0: case 0x80: case 0x82:
    case 0x4c: case 0x5c: case 0x6c: case 0x7c: case 0xdc:  // jumps
    case 0x20: case 0x22: case 0xfc:                        // calls
    case 0x40: case 0x60: case 0x6b:                        // returns
    // WDM does move PC by two but fetches one byte, so a read count of 1 would not match its
    // length of 2.
    case 0x00: case 0x02: case 0x42:                        // BRK COP, WDM (skips unread)
        return true;
    default:
        return false;
    }
}

// Runs the remaining opcodes once at each of the four width settings and counts the bytes fetched
// from the code bank. This ties the length table to the interpreter: a change to one without the
// other fails here.
TEST(W65816, InstructionLengthMatchesWhatExecuteReads) {
    constexpr uint32_t kCode = 0x128000;  // nothing else lives in bank 12
    auto m = std::make_unique<Machine>();
    for (int op = 0; op < 256; ++op) {
        if (changes_flow(static_cast<uint8_t>(op))) continue;
        for (int widths = 0; widths < 4; ++widths) {
            // Bit 0 of the counter is the accumulator width and bit 1 the index width, so widths =
            // 2 means 16-bit A with 8-bit X and Y.
            const bool m8 = widths & 1, x8 = widths & 2;
            SCOPED_TRACE(::testing::Message() << "opcode " << std::hex << op << " m8 " << m8 << " x8 " << x8);
            // Earlier opcodes have stored and pushed here. Leftover bytes could turn a pointer
            // towards bank 12, and its data reads would then count as code.
            std::fill(m->t.mem.begin(), m->t.mem.begin() + 0x20000, 0);  // bank 0 and 1: data, stack, pointers
            // Only the opcode is written. The operand bytes after it stay zero, so long addresses
            // lead to bank 0.
            m->t.mem[kCode] = static_cast<uint8_t>(op);
            m->t.trace.clear();
            Cpu& c = m->cpu;
            // Starting from a new Cpu also clears the stopped and waiting states left by STP and
            // WAI. It wipes the bus pointer too, which has to be set again before step().
            c = Cpu{};
            c.bus = &m->t.bus;
            c.pb = kCode >> 16;
            c.pc = kCode & 0xffff;
            c.s = 0x1ff0;
            c.db = 0x7e;
            c.a = 0;  // MVN and MVP move one byte
            c.p = static_cast<uint8_t>((m8 ? W65_M : 0) | (x8 ? W65_X : 0));
            c.step();
            int code_reads = 0;
            for (const Cycle& cycle : m->t.trace) {
                // DB is 7E and the pointers are zero, so a read in bank 12 can only be an
                // instruction fetch.
                if (cycle.kind == 'r' && (cycle.addr >> 16) == (kCode >> 16)) ++code_reads;
            }
            const int length = instruction_length(static_cast<uint8_t>(op), m8, x8);
            EXPECT_EQ(code_reads, length);
            EXPECT_EQ(c.pb, kCode >> 16);
            EXPECT_EQ(c.pc, (kCode & 0xffff) + length);
        }
    }
}

// Covers what the sweep leaves out, such as BRK, WDM, JSL, BRL and RTI. For the immediates the two
// widths are given opposite values: A9 must follow the first flag and A2 the second, so swapped
// arguments would show.
TEST(W65816, LengthsAndMnemonicsOfTheSpecialCases) {
    EXPECT_EQ(instruction_length(0xa9, true, false), 2);
    EXPECT_EQ(instruction_length(0xa9, false, true), 3);
    EXPECT_EQ(instruction_length(0xa2, false, true), 2);
    EXPECT_EQ(instruction_length(0xa2, true, false), 3);
    EXPECT_EQ(instruction_length(0x00, true, true), 2);  // the signature byte counts
    EXPECT_EQ(instruction_length(0x42, true, true), 2);
    EXPECT_EQ(instruction_length(0x22, true, true), 4);
    EXPECT_EQ(instruction_length(0x82, true, true), 3);
    EXPECT_EQ(instruction_length(0x40, true, true), 1);
    // The direct long jump and the one through a pointer share a single mnemonic.
    EXPECT_STREQ(mnemonic(0x5c), "JML");
    EXPECT_STREQ(mnemonic(0xdc), "JML");
    EXPECT_STREQ(mnemonic(0x42), "WDM");
    EXPECT_STREQ(mnemonic(0x02), "COP");
    EXPECT_STREQ(mnemonic(0xfb), "XCE");
    // Every opcode value must have a name of exactly three letters, so a gap in the table shows up
    // with its number.
    for (int op = 0; op < 256; ++op) EXPECT_EQ(std::strlen(mnemonic(static_cast<uint8_t>(op))), 3u) << op;
}

}  // namespace
}  // namespace korvane::w65816::testing
