// A minimal CP/M machine for the zexdoc/zexall exercisers: RAM only, BDOS
// calls 2 and 9 trapped through a port, the final jump to 0 ends the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cpu/z80.h"

namespace korvane::z80::testing {

class ZexMachine {
public:
    // keep_output false discards what the program prints.
    bool load(const std::string& path, bool keep_output) {
        keep_output_ = keep_output;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) return false;
        std::memset(ram_, 0, sizeof ram_);
        const size_t n = std::fread(ram_ + 0x100, 1, 0xfe00 - 0x100, file);
        std::fclose(file);
        if (n == 0) return false;
        static const uint8_t kWarmBoot[] = {0xd3, 0x01, 0x76};  // OUT (1),A: stop
        static const uint8_t kBdosJump[] = {0xc3, 0x00, 0xfe};  // JP 0xFE00
        static const uint8_t kBdos[] = {0xd3, 0x00, 0xc9};      // OUT (0),A: call; RET
        std::memcpy(ram_ + 0x0000, kWarmBoot, sizeof kWarmBoot);
        std::memcpy(ram_ + 0x0005, kBdosJump, sizeof kBdosJump);
        std::memcpy(ram_ + 0xfe00, kBdos, sizeof kBdos);

        bus_ = Bus{};
        bus_.ctx = this;
        bus_.read = [](void*, uint16_t) -> uint8_t { return 0xff; };
        bus_.write = [](void*, uint16_t, uint8_t) {};
        bus_.in = [](void*, uint16_t) -> uint8_t { return 0xff; };
        bus_.out = [](void* ctx, uint16_t port, uint8_t) { static_cast<ZexMachine*>(ctx)->port_out(port); };
        bus_.map_read(0, 0x10000, ram_);
        bus_.map_write(0, 0x10000, ram_);

        cpu_ = Cpu{};
        cpu_.bus = &bus_;
        cpu_.reset();
        cpu_.pc = 0x0100;
        cpu_.sp = 0xfdfe;  // the return address 0x0000 is on the stack
        done_ = false;
        output_.clear();
        return true;
    }

    // Runs until the program ends or `limit` T-states have passed.
    void run(uint64_t limit) {
        while (!done_ && cpu_.cycles < limit) cpu_.step();
    }

    bool done() const { return done_; }
    const std::string& output() const { return output_; }
    const Cpu& cpu() const { return cpu_; }

private:
    void port_out(uint16_t port) {
        if ((port & 0xff) == 1) {
            done_ = true;
            return;
        }
        if (cpu_.c == 2) {
            put(static_cast<char>(cpu_.e));
        } else if (cpu_.c == 9) {
            uint16_t a = z80_de(&cpu_);
            for (int n = 0; n < 0x10000 && ram_[a] != '$'; ++n, a = static_cast<uint16_t>(a + 1)) {
                put(static_cast<char>(ram_[a]));
            }
        }
    }

    void put(char ch) {
        if (!keep_output_) return;
        output_ += ch;
        std::fputc(ch, stdout);
        if (ch == '\n') std::fflush(stdout);
    }

    uint8_t ram_[0x10000];
    Bus bus_{};
    Cpu cpu_{};
    std::string output_;
    bool done_ = false;
    bool keep_output_ = true;
};

}  // namespace korvane::z80::testing
