// The main board's AY-8910, used only as an I/O port chip: its register file
// and port A callbacks. No sound is generated.
#pragma once

#include <cstdint>

#include "machine/state_io.h"

namespace korvane::leland {

class Ay8910 {
public:
    using PortWrite = void (*)(void* context, uint8_t value);
    using PortRead = uint8_t (*)(void* context);

    // Install the callbacks before reset: reset reports port A floating high.
    void reset();
    void address_w(uint8_t value);
    void data_w(uint8_t value);
    uint8_t data_r();
    void write_reg(int reg, uint8_t value);  // reg is taken modulo 16

    // regs, address, address_valid, last_mode (22 bytes). A load with an
    // address outside 0-15 fails the stream.
    void serialize(StateIO& io);

    uint8_t regs[16] = {};
    int32_t address = 0;
    bool address_valid = false;
    uint8_t last_mode = 0;  // R7 as of the last port A direction check

    // Not saved; either may be null.
    void* context = nullptr;
    PortWrite port_write = nullptr;
    PortRead port_read = nullptr;

    static constexpr uint8_t kReadMask[16] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                              0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};
    static constexpr uint8_t kPortAOutput = 0x40;  // R7 bit 6
};

}  // namespace korvane::leland
