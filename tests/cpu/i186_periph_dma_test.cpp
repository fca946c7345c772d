/*
 * Runs the two DMA channels through register writes and checks the memory, ports, counters and
 * interrupts that result. A test first programs addresses and count, then starts the channel,
 * since a start without synchronisation transfers at once. Synchronised channels wait for
 * drq_callback, which moves one unit per call, and timer-requested ones wait for timer 2.
 * Transfers to or from ports are seen in port_writes and port_reads.
 */
#include <gtest/gtest.h>

#include "tests/cpu/i186_periph_fixture.h"

namespace korvane::i186::test {
namespace {

// With this bit a start only arms the channel. Leaving it out, with no timer request either, makes
// the start itself run the whole transfer.
constexpr uint16_t kSourceSync = 0x0040;
constexpr uint16_t kMemToMem = kDmaDestMem | kDmaSrcMem;

class I186DmaTest : public PeriphTest {
protected:
    // The start bit only takes effect when the change bit is written with it. Call this after
    // program_dma, because the transfer may run inside the write.
    void start(int ch, uint16_t control) { w(dma_reg(ch, 0xA), control | kDmaChg | kDmaStart); }
};

TEST_F(I186DmaTest, AddressesStepByDirectionBits) {
    struct Case {
        const char* name;
        uint16_t bits;
        bool word;
        uint32_t source_after;
        uint32_t dest_after;
    };
    // Addresses move by 1 for bytes and by 2 for words: the word row going down ends at 0x54321 -
    // 2 = 0x5431F. Setting both direction bits holds the address, just like setting neither.
    const Case cases[] = {
        {"bytes up", kDmaSrcInc | kDmaDestInc, false, 0x12346, 0x54322},
        {"words up", kDmaSrcInc | kDmaDestInc, true, 0x12347, 0x54323},
        {"source down", kDmaSrcDec | kDmaDestInc, false, 0x12344, 0x54322},
        {"dest down words", kDmaSrcInc | kDmaDestDec, true, 0x12347, 0x5431F},
        {"both bits hold", kDmaSrcInc | kDmaSrcDec | kDmaDestInc | kDmaDestDec, false, 0x12345, 0x54321},
        {"no bits hold", 0, true, 0x12345, 0x54321},
    };
    for (const Case& c : cases) {
        ram[0x12345] = 0xAB;
        ram[0x12346] = 0xCD;
        // Clearing both bytes lets the byte rows prove that the neighbouring byte is not written.
        ram[0x54321] = ram[0x54322] = 0;
        program_dma(0, 0x12345, 0x54321, 10);
        start(0, kMemToMem | kSourceSync | c.bits | (c.word ? kDmaWord : 0));
        cpu.drq_callback(0);
        EXPECT_EQ(ram[0x54321], 0xAB) << c.name;
        EXPECT_EQ(ram[0x54322], c.word ? 0xCD : 0) << c.name;
        EXPECT_EQ(cpu.dma[0].source, c.source_after) << c.name;
        EXPECT_EQ(cpu.dma[0].dest, c.dest_after) << c.name;
        // The count is in transfers, not bytes, so a word also lowers it by one.
        EXPECT_EQ(cpu.dma[0].count, 9) << c.name;
    }
}

TEST_F(I186DmaTest, AddressesWrapAtOneMegabyte) {
    program_dma(1, 0xFFFFF, 0x00000, 4);
    start(1, kMemToMem | kSourceSync | kDmaSrcInc | kDmaDestDec);
    cpu.drq_callback(1);
    // Addresses have 20 bits: 0xFFFFF + 1 becomes 0, and 0 - 1 becomes 0xFFFFF.
    EXPECT_EQ(cpu.dma[1].source, 0u);
    EXPECT_EQ(cpu.dma[1].dest, 0xFFFFFu);
}

TEST_F(I186DmaTest, UnsynchronisedStartMovesTheWholeCountAtOnce) {
    for (int i = 0; i < 16; ++i) ram[0x1000 + i] = static_cast<uint8_t>(i + 1);
    // The channel's interrupt control resets to 0x000F. Writing 0 unmasks it, so that the request
    // can reach the interrupt output.
    w(kDma1Ctl, 0);
    program_dma(1, 0x1000, 0x2000, 16);
    start(1, kMemToMem | kDmaSrcInc | kDmaDestInc | kDmaInt);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ram[0x2000 + i], i + 1);
    EXPECT_EQ(ram[0x2010], 0);
    EXPECT_EQ(cpu.dma[1].count, 0);
    // An unsynchronised channel stops at count 0 even though the terminal count bit was not set.
    EXPECT_EQ(cpu.dma[1].control & kDmaStart, 0);
    EXPECT_TRUE(intr());
    EXPECT_EQ(cpu.inta_callback(), 11);
}

TEST_F(I186DmaTest, ControlWriteWithoutChgKeepsStart) {
    program_dma(0, 0x1000, 0x2000, 5);
    w(dma_reg(0, 0xA), kMemToMem | kSourceSync | kDmaStart);  // no CHG: ST stays clear
    EXPECT_EQ(r(dma_reg(0, 0xA)), kMemToMem | kSourceSync);
    start(0, kMemToMem | kSourceSync);
    w(dma_reg(0, 0xA), kMemToMem | kSourceSync | kDmaWord);  // ST survives
    EXPECT_EQ(r(dma_reg(0, 0xA)), kMemToMem | kSourceSync | kDmaWord | kDmaStart);
    // With the change bit set and the start bit clear, the write stops the channel. The change bit
    // itself does not read back.
    w(dma_reg(0, 0xA), kDmaChg);
    EXPECT_EQ(r(dma_reg(0, 0xA)), 0);
}

TEST_F(I186DmaTest, SynchronisedWithoutTcWrapsAndKeepsRunning) {
    w(kDma0Ctl, 0);
    program_dma(0, 0x1000, 0x2000, 2);
    start(0, kMemToMem | kSourceSync | kDmaInt);
    cpu.drq_callback(0);
    EXPECT_FALSE(intr());
    cpu.drq_callback(0);
    EXPECT_EQ(cpu.dma[0].count, 0);
    EXPECT_EQ(cpu.dma[0].control & kDmaStart, kDmaStart);
    EXPECT_TRUE(intr()) << "INT still fires at count 0";
    EXPECT_EQ(cpu.inta_callback(), 10);
    cpu.drq_callback(0);
    // Without the terminal count bit the channel is still running at 0, so the next request moves
    // another unit and the count wraps.
    EXPECT_EQ(cpu.dma[0].count, 0xFFFF);
}

TEST_F(I186DmaTest, TerminalCountStopsASynchronisedChannel) {
    program_dma(0, 0x1000, 0x2000, 2);
    start(0, kMemToMem | kSourceSync | kDmaTc);
    cpu.drq_callback(0);
    EXPECT_EQ(cpu.dma[0].control & kDmaStart, kDmaStart);
    cpu.drq_callback(0);
    EXPECT_EQ(cpu.dma[0].control & kDmaStart, 0);
    EXPECT_EQ(cpu.int_request & kIntDma0, 0) << "no INT bit, no request";
    ram[0x1002] = 0x77;
    cpu.drq_callback(0);  // stopped: nothing moves
    EXPECT_EQ(ram[0x2002], 0);
    // A channel still running would have wrapped to 0xFFFF, as in the test above.
    EXPECT_EQ(cpu.dma[0].count, 0);
}

TEST_F(I186DmaTest, PortTransfersUseTheByteLanes) {
    ram[0x3000] = 0x5A;
    ram[0x3001] = 0x11;
    ram[0x3002] = 0x22;
    program_dma(0, 0x3000, 0x0081, 3);
    start(0, kDmaSrcMem | kSourceSync | kDmaSrcInc);  // memory to an odd port, bytes
    cpu.drq_callback(0);
    ASSERT_EQ(port_writes.size(), 1u);
    // An odd byte port goes out as the even port below it, with the data in the upper lane: 0x81
    // becomes 0x80 and 0x5A becomes 0x5A00.
    EXPECT_EQ(port_writes[0], (PortAccess{0x80, 0x5A00, 0xFF00}));

    // The source is not programmed again. It advanced to 0x3001 with the byte transfer, so the
    // word is made of 0x11 and 0x22, low byte first.
    start(0, kDmaSrcMem | kSourceSync | kDmaSrcInc | kDmaWord);
    cpu.dma[0].dest = 0x0040;
    cpu.drq_callback(0);
    ASSERT_EQ(port_writes.size(), 2u);
    EXPECT_EQ(port_writes[1], (PortAccess{0x40, 0x2211, 0xFFFF}));

    port_value = 0xBEEF;
    program_dma(1, 0x0066, 0x4000, 1);
    start(1, kDmaDestMem | kSourceSync | kDmaWord);  // port to memory, word
    cpu.drq_callback(1);
    ASSERT_EQ(port_reads.size(), 1u);
    EXPECT_EQ(port_reads[0], (PortAccess{0x66, 0, 0xFFFF}));
    EXPECT_EQ(ram[0x4000], 0xEF);
    EXPECT_EQ(ram[0x4001], 0xBE);
}

TEST_F(I186DmaTest, TransfersBypassTheControlBlock) {
    w(kInService, kIntTimer);
    ram[0x3000] = 0x00;
    ram[0x3001] = 0x80;
    program_dma(0, 0x3000, 0xFF22, 1);  // the EOI port of the I/O-mapped block
    start(0, kDmaSrcMem | kSourceSync | kDmaWord);
    cpu.drq_callback(0);
    ASSERT_EQ(port_writes.size(), 1u);
    EXPECT_EQ(port_writes[0], (PortAccess{0xFF22, 0x8000, 0xFFFF}));
    // The word went to the outside bus as an ordinary port write. Had it reached the EOI register,
    // the timer's in-service bit could have been cleared.
    EXPECT_EQ(cpu.in_service, kIntTimer);
}

TEST_F(I186DmaTest, AddressAndCountWritesDelayRequests) {
    struct Case {
        int reg;
        uint16_t value;
        uint16_t read_back;
        bool delays;
    };
    const Case cases[] = {{0x0, 0x1234, 0x1234, true}, {0x2, 0xFFF7, 0x0007, true}, {0x4, 0xABCD, 0xABCD, true},
                          {0x6, 0x0013, 0x0003, true}, {0x8, 0x0100, 0x0100, true}, {0xA, 0x1000, 0x1000, false}};
    for (const Case& c : cases) {
        // The delay is cleared for each row, so a leftover 8 from an earlier write cannot pass for
        // a new one.
        cpu.dma_gap = 0;
        w(dma_reg(1, c.reg), c.value);
        EXPECT_EQ(r(dma_reg(1, c.reg)), c.read_back) << "register " << c.reg;
        EXPECT_EQ(cpu.dma_gap, c.delays ? 8 : 0) << "register " << c.reg;
    }
    // An address is spread over two registers, and the upper one keeps only four bits: 0xFFF7
    // gives 7, so the source is 0x71234.
    EXPECT_EQ(cpu.dma[1].source, 0x71234u);
    EXPECT_EQ(cpu.dma[1].dest, 0x3ABCDu);
}

TEST_F(I186DmaTest, TimerTwoRequestsTransfersOnTdrqChannels) {
    ram[0x1000] = 1;
    ram[0x1001] = 2;
    program_dma(0, 0x1000, 0x2000, 100);
    program_dma(1, 0x1001, 0x2001, 100);
    // The timer request bit holds the channel back without source synchronisation. Otherwise this
    // start would move all 100 units at once.
    start(0, kMemToMem | kDmaTdrq);
    start(1, kMemToMem | kSourceSync);  // not timer-requested
    w(timer_max_a(2), 10);
    w(timer_mode(2), kTimerEn | kTimerInh | kTimerCont);

    // The timer counts at a quarter of the CPU clock, so ten counts take 40 clocks and the two
    // runs end at its first and second expiry. The first request is lost to the delay, which
    // leaves one transfer and a count of 99.
    run_to(40);
    EXPECT_EQ(ram[0x2000], 0) << "the address writes still hold DMA off";
    cpu.dma_gap = 0;
    run_to(80);
    EXPECT_EQ(ram[0x2000], 1);
    EXPECT_EQ(cpu.dma[0].count, 99);
    EXPECT_EQ(ram[0x2001], 0);
    EXPECT_EQ(cpu.dma[1].count, 100);
}

}  // namespace
}  // namespace korvane::i186::test
