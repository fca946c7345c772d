/*
 * Models a serial EEPROM at the level of its pins: write_lines turns level changes into clock and
 * select edges, and rising clocks drive a small state machine. A selected chip takes a start bit
 * and eight command bits, then goes on to a read stream, 16 data bits or a programming cycle.
 * These steps share state, bit_count and data_shift, which read_do only looks at. Once a command
 * ends or is refused, select has to drop and rise again before the next one.
 */
#include "arcade/eeprom_93c46.h"

namespace korvane::leland {
namespace {

// A READ may run on for ever; its word index depends only on the count modulo
// 16 * 64, so the count wraps there instead of overflowing.
constexpr int32_t kReadCountWrap = 16 * Eeprom93C46::kWords;

}  // namespace

// A select line that is high across the reset gives no new edge, so the chip stays idle until
// select drops and rises again.
void Eeprom93C46::reset() {
    state = kIdle;
    command = kNone;
    locked = true;
    bit_count = 0;
    command_bits = 0;
    address = 0;
    data_shift = 0;
    busy_until = 0;
}

void Eeprom93C46::write_lines(bool di_level, bool clk_level, bool cs_level, uint64_t now) {
    // Data goes in first because the clock edge samples it. The clock runs before the select edge,
    // so a write that raises both finds the chip still idle and that clock is lost.
    di = di_level;
    if (clk_level != clk) {
        clk = clk_level;
        if (clk) clk_rising(now);
    }
    cs_edge(cs_level, now);
}

void Eeprom93C46::cs_edge(bool cs_level, uint64_t now) {
    if (cs_level == cs) return;
    cs = cs_level;
    if (cs) {
        cs_time = now;
        if (state == kIdle) state = kSelected;
    } else {
        // Dropping select abandons a half-shifted command or data word, but busy_until stays, so
        // the next selection still shows the programming cycle as busy.
        state = kIdle;
    }
}

bool Eeprom93C46::read_do(uint64_t now) const {
    if (state == kReading) return (data_shift >> 31) != 0;
    if (state == kSelected) return now >= busy_until;
    return true;
}

void Eeprom93C46::clk_rising(uint64_t now) {
    switch (state) {
    case kSelected:
        // Leading zeros, clocks during a programming cycle and a clock at the
        // very moment of selection are not a start bit.
        if (di && now >= busy_until && cs_time < now) {
            bit_count = 0;
            command_bits = 0;
            state = kCommand;
        }
        break;
    case kCommand:
        command_bits = command_bits * 2 + (di ? 1 : 0);
        if (++bit_count == 8) execute_command(now);
        break;
    case kReading: {
        const int32_t n = bit_count;
        bit_count = (n + 1) % kReadCountWrap;
        if (n % 16 == 0) {
            // At address 62, n = 0 loads word 62, n = 16 word 63 and n = 32 wraps to word 0. The
            // word sits in the top half, so its bit 15 is on data out at once and 15 shifts bring
            // up bit 0.
            const int index = (address + (n + 1) / 16) % kWords;
            data_shift = static_cast<uint32_t>(words[index]) << 16;
        } else {
            data_shift = data_shift * 2 + 1;
        }
        break;
    }
    case kWriting:
        data_shift = data_shift * 2 + (di ? 1 : 0);
        if (++bit_count == 16) execute_write(now);
        break;
    default:
        break;
    }
}

void Eeprom93C46::execute_command(uint64_t now) {
    // 0x85 is 10 000101: opcode 2, address 5.
    const uint32_t opcode = (command_bits >> 6) & 3;
    address = static_cast<int32_t>(command_bits & 0x3F);
    bit_count = 0;
    switch (opcode) {
    case 2:
        command = kRead;
        data_shift = 0;
        state = kReading;
        return;
    case 1:
        command = kWrite;
        data_shift = 0;
        state = kWriting;
        return;
    case 3:
        command = kErase;
        if (locked) {
            state = kIdle;
            return;
        }
        set_word(address, 0xFFFF);
        busy_until = now + kEraseBusy;
        state = kProgramming;
        return;
    default:
        break;
    }
    // Opcode 0 takes no word address; the top two address bits pick the command, so 0x30 gives sub
    // 3 and lifts the lock.
    const uint32_t sub = (command_bits >> 4) & 3;
    address = 0;
    switch (sub) {
    case 0:
        command = kEwds;
        locked = true;
        state = kIdle;
        break;
    case 1:
        command = kWral;
        data_shift = 0;
        state = kWriting;
        break;
    case 2:
        command = kEral;
        if (locked) {
            state = kIdle;
            break;
        }
        for (int i = 0; i < kWords; ++i) set_word(i, 0xFFFF);
        busy_until = now + kEralBusy;
        state = kProgramming;
        break;
    default:
        command = kEwen;
        locked = false;
        state = kIdle;
        break;
    }
}

void Eeprom93C46::execute_write(uint64_t now) {
    if (locked) {
        state = kIdle;
        return;
    }
    const uint16_t data = static_cast<uint16_t>(data_shift);
    if (command == kWral) {
        // Without a preceding ERAL, WRAL can only clear bits.
        for (int i = 0; i < kWords; ++i) set_word(i, words[i] & data);
        busy_until = now + kWralBusy;
    } else {
        set_word(address, data);
        busy_until = now + kWriteBusy;
    }
    state = kProgramming;
}

void Eeprom93C46::set_word(int index, uint16_t value) {
    // Storing an equal value must not set dirty, which stands for changed contents.
    if (words[index] == value) return;
    words[index] = value;
    dirty = true;
}

void Eeprom93C46::load_image(const uint8_t* bytes) {
    for (int i = 0; i < kWords; ++i)
        words[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    dirty = false;
}

void Eeprom93C46::save_image(uint8_t* bytes) const {
    for (int i = 0; i < kWords; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(words[i]);
    }
}

void Eeprom93C46::serialize(StateIO& io) {
    io.array(words, "words");
    io.value(state, "state");
    io.value(command, "command");
    io.value(cs, "cs");
    io.value(clk, "clk");
    io.value(di, "di");
    io.value(locked, "locked");
    io.value(bit_count, "bit_count");
    io.value(command_bits, "command_bits");
    io.value(address, "address");
    io.value(data_shift, "data_shift");
    io.value(cs_time, "cs_time");
    io.value(busy_until, "busy_until");
    if (!io.loading) return;
    dirty = true;
    const bool valid = state >= kIdle && state <= kProgramming && command >= kNone &&
                       command <= kEral && address >= 0 && address < kWords && bit_count >= 0 &&
                       bit_count < kReadCountWrap && command_bits < 0x100;
    // A count at 8 (command) or 16 (data) would never end its step and count on
    // past any bound.
    const bool counting = (state != kCommand || bit_count < 8) &&
                          (state != kWriting || bit_count < 16);
    // The members already hold the loaded values when the stream fails, so the caller has to
    // discard or restore them.
    if (!valid || !counting) io.fail();
}

}  // namespace korvane::leland
