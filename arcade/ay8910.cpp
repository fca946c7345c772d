/*
 * Models the chip as a latched address and a register file, of which only R7's direction bit and
 * R14 reach the outside, through the port A callbacks. While deselected it ignores data writes and
 * reads as 0xFF.
 */
#include "arcade/ay8910.h"

namespace korvane::leland {

void Ay8910::reset() {
    address = 0;
    address_valid = false;
    // R14 and R15 keep their values across a reset.
    for (int r = 0; r < 14; ++r) regs[r] = 0;
    if (port_write) {
        port_write(context, 0xFF);
        last_mode = regs[7];
    } else {
        last_mode = 0;
    }
}

void Ay8910::address_w(uint8_t value) {
    // Bits 4-7 act as a chip address: anything there deselects the chip.
    address_valid = (value & 0xF0) == 0;
    if (address_valid) address = value;
}

void Ay8910::data_w(uint8_t value) {
    if (!address_valid) return;
    write_reg(address, value);
}

void Ay8910::write_reg(int reg, uint8_t value) {
    reg &= 0x0F;
    regs[reg] = value;
    if (reg == 7) {
        // The XOR picks out a change of direction: rewriting R7 with the same bit 6 does not call
        // the port again.
        if ((value ^ last_mode) & kPortAOutput) {
            // An input floats high; an output drives the latched R14.
            if (port_write) port_write(context, (value & kPortAOutput) ? regs[14] : 0xFF);
        }
        last_mode = regs[7];
    } else if (reg == 14 && (regs[7] & kPortAOutput)) {
        if (port_write) port_write(context, regs[14]);
    }
}

uint8_t Ay8910::data_r() {
    if (!address_valid) return 0xFF;
    if (address == 14 && port_read) regs[14] = port_read(context);
    return regs[address] & kReadMask[address];
}

void Ay8910::serialize(StateIO& io) {
    io.array(regs, "regs");
    io.value(address, "address");
    io.value(address_valid, "address_valid");
    io.value(last_mode, "last_mode");
    // data_r indexes two 16-entry arrays with the address unchecked, so a loaded one must be in
    // range.
    if (io.loading && (address < 0 || address > 15)) io.fail();
}

}  // namespace korvane::leland
