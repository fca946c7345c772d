/*
 * Checks the register, port and saved-state behaviour of the Ay8910 sound chip through its address
 * and data calls. Wired joins a chip to a Port, whose callbacks log what port A drives and count
 * how often it is read. A register is reached in two steps, first the address and then the data,
 * and the chip keeps the address between them. Tests that need no port use a bare chip without
 * callbacks.
 */
#include "arcade/ay8910.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::leland {
namespace {

struct Port {
    std::vector<int> writes;
    // The level that a read of port A returns; tests change it to tell it from the latch.
    uint8_t input = 0x5A;
    int reads = 0;
};

void on_write(void* context, uint8_t value) {
    static_cast<Port*>(context)->writes.push_back(value);
}
uint8_t on_read(void* context) {
    auto* port = static_cast<Port*>(context);
    ++port->reads;
    return port->input;
}

struct Wired {
    Port port;
    Ay8910 ay;
    Wired() {
        // The chip keeps a pointer to this object's own port, so a copied Wired would still report
        // to the first one.
        ay.context = &port;
        ay.port_write = on_write;
        ay.port_read = on_read;
        ay.reset();
        // The reset reports 0xFF once; clearing the log lets each test start from an empty one.
        port.writes.clear();
    }
    void set(int reg, uint8_t value) {
        ay.address_w(static_cast<uint8_t>(reg));
        ay.data_w(value);
    }
    uint8_t get(int reg) {
        ay.address_w(static_cast<uint8_t>(reg));
        return ay.data_r();
    }
};

TEST(Ay8910, ResetClearsR0ToR13KeepsPortsAndReportsPortAHigh) {
    Wired w;
    // Every register gets a nonzero value of its own, so the two that survive, 0x1E and 0x1F, can
    // be told from cleared ones.
    for (int r = 0; r < 16; ++r) w.ay.regs[r] = static_cast<uint8_t>(0x10 + r);
    w.ay.address_w(3);
    w.ay.reset();
    for (int r = 0; r < 14; ++r) EXPECT_EQ(w.ay.regs[r], 0) << r;
    EXPECT_EQ(w.ay.regs[14], 0x1E);
    EXPECT_EQ(w.ay.regs[15], 0x1F);
    EXPECT_EQ(w.ay.address, 0);
    EXPECT_FALSE(w.ay.address_valid);
    EXPECT_EQ(w.port.writes, std::vector<int>{0xFF});

    Ay8910 bare;  // no callbacks: nothing to report
    bare.regs[7] = 0x40;
    bare.last_mode = 0x40;
    bare.reset();
    EXPECT_EQ(bare.last_mode, 0);
}

TEST(Ay8910, AddressWithHighNibbleDeselectsUntilAValidAddress) {
    Wired w;
    w.set(2, 0x12);
    w.ay.address_w(0x12);  // high nibble set
    EXPECT_EQ(w.ay.data_r(), 0xFF);
    w.ay.data_w(0x99);
    EXPECT_EQ(w.ay.regs[2], 0x12);
    EXPECT_EQ(w.ay.address, 2);  // the invalid value is not latched
    w.ay.address_w(2);
    EXPECT_EQ(w.ay.data_r(), 0x12);
}

TEST(Ay8910, ReadsApplyTheRegisterWidths) {
    // The mask of implemented bits per register; the entry for R7 is skipped in the loop.
    const uint8_t expected[16] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                  0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};
    Ay8910 ay;  // no port_read: R14 reads back its latch
    for (int r = 0; r < 16; ++r) {
        if (r == 7) continue;  // tested with the direction callbacks
        ay.address_w(static_cast<uint8_t>(r));
        ay.data_w(0xFF);
        EXPECT_EQ(ay.data_r(), expected[r]) << "R" << r;
        EXPECT_EQ(ay.regs[r], 0xFF) << "R" << r;  // the register itself keeps all bits
    }
}

TEST(Ay8910, PortADirectionChangesReportTheDrivenLevel) {
    Wired w;
    w.set(14, 0x3C);  // input: latched, not driven
    EXPECT_TRUE(w.port.writes.empty());
    // Bit 6 of R7 sets the direction of port A. Turning it on sends out the 0x3C latched earlier.
    w.set(7, 0x40);   // becomes an output: drives R14
    w.set(7, 0x7F);   // direction unchanged: no report
    w.set(14, 0xA5);  // output: each write drives
    w.set(7, 0x00);   // back to input: floats high
    w.set(14, 0x11);
    w.set(15, 0x22);  // port B never reports
    EXPECT_EQ(w.port.writes, (std::vector<int>{0x3C, 0xA5, 0xFF}));
    EXPECT_EQ(w.ay.last_mode, 0x00);
}

TEST(Ay8910, R14ReadTakesThePortInputInEitherDirection) {
    Wired w;
    EXPECT_EQ(w.get(14), 0x5A);
    w.set(7, 0x40);
    w.port.input = 0xC3;
    EXPECT_EQ(w.get(14), 0xC3);
    // The read also stores the input in the latch, replacing its old value.
    EXPECT_EQ(w.ay.regs[14], 0xC3);
    EXPECT_EQ(w.port.reads, 2);
    w.get(15);
    EXPECT_EQ(w.port.reads, 2);
}

TEST(Ay8910, StateRoundTripsAndRefusesBadFields) {
    Wired w;
    w.set(7, 0x40);
    w.set(3, 0x0B);
    w.ay.address_w(9);
    StateIO out = StateIO::saver();
    w.ay.serialize(out);
    // Sixteen registers, four bytes of address, one valid flag and one mode byte make 22.
    ASSERT_EQ(out.out.size(), 22u);
    EXPECT_EQ(out.out[3], 0x0B);
    EXPECT_EQ(out.out[16], 9);     // address, little-endian
    EXPECT_EQ(out.out[20], 1);     // address_valid
    EXPECT_EQ(out.out[21], 0x40);  // last_mode

    Ay8910 copy;
    StateIO in = StateIO::loader(out.out.data(), out.out.size());
    copy.serialize(in);
    EXPECT_TRUE(in.complete());
    EXPECT_EQ(std::vector<uint8_t>(copy.regs, copy.regs + 16),
              std::vector<uint8_t>(w.ay.regs, w.ay.regs + 16));
    EXPECT_EQ(copy.address, 9);
    EXPECT_TRUE(copy.address_valid);
    EXPECT_EQ(copy.last_mode, 0x40);

    struct Corruption {
        size_t offset;
        uint8_t value;
    };
    // Address 16 is one past the last register, 0x80 in the top byte puts the address far out of
    // range, and a flag may only be 0 or 1.
    for (const Corruption& c : {Corruption{16, 16}, Corruption{19, 0x80}, Corruption{20, 2}}) {
        std::vector<uint8_t> bad = out.out;
        bad[c.offset] = c.value;
        StateIO load = StateIO::loader(bad.data(), bad.size());
        Ay8910 target;
        target.serialize(load);
        EXPECT_FALSE(load.ok) << "offset " << c.offset;
    }
}

}  // namespace
}  // namespace korvane::leland
