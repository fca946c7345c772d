// The 93C46 serial EEPROM in 16-bit organisation (64 words), with a timing
// model for its programming cycles. Times are in the caller's unit; the board
// passes master Z80 clocks (6 MHz).
#pragma once

#include <cstdint>

#include "machine/state_io.h"

namespace korvane::leland {

class Eeprom93C46 {
public:
    enum State : int32_t {
        kIdle = 0,      // deselected
        kSelected = 1,  // waiting for the start bit; data out shows ready/busy
        kCommand = 2,   // shifting in opcode and address
        kReading = 3,   // shifting data out
        kWriting = 4,   // shifting in 16 data bits (WRITE, WRAL)
        kProgramming = 5,
    };
    enum Command : int32_t {
        kNone = 0,
        kRead = 1,
        kWrite = 2,
        kErase = 3,
        kEwds = 4,
        kEwen = 5,
        kWral = 6,
        kEral = 7,
    };

    static constexpr int kWords = 64;
    static constexpr int kImageBytes = 128;
    // Programming times in 6 MHz clocks: 1.75 ms, 8 ms, 1 ms, 8 ms.
    static constexpr uint64_t kWriteBusy = 10500;
    static constexpr uint64_t kWralBusy = 48000;
    static constexpr uint64_t kEraseBusy = 6000;
    static constexpr uint64_t kEralBusy = 48000;

    // Keeps words, dirty, the line levels and cs_time; locks programming.
    void reset();
    // Called on every write of the board's control port.
    void write_lines(bool di, bool clk, bool cs, uint64_t now);
    bool read_do(uint64_t now) const;

    // 128 bytes, each word high byte first. load_image clears dirty.
    void load_image(const uint8_t* bytes);
    void save_image(uint8_t* bytes) const;

    void cs_edge(bool cs, uint64_t now);
    void clk_rising(uint64_t now);
    void execute_write(uint64_t now);  // the end of the 16 data bits

    // Every field but dirty (172 bytes). A load sets dirty, so loaded contents
    // reach the image file; a load with an out-of-range state, command,
    // address or counter fails the stream.
    void serialize(StateIO& io);

    uint16_t words[kWords] = {};
    int32_t state = kIdle;
    int32_t command = kNone;
    bool cs = false;
    bool clk = false;
    bool di = false;
    bool locked = true;
    int32_t bit_count = 0;
    uint32_t command_bits = 0;
    int32_t address = 0;
    uint32_t data_shift = 0;  // bit 31 is data out while reading
    uint64_t cs_time = 0;
    uint64_t busy_until = 0;
    bool dirty = false;  // words changed since the image was last loaded; not saved

private:
    void execute_command(uint64_t now);
    void set_word(int index, uint16_t value);
};

}  // namespace korvane::leland
