// Helpers for sound-unit tests: a 65C816 stand-in that plays the boot
// program's upload protocol on the ports, and a way to start a sound
// program without the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "snes/apu.h"

namespace korvane::snes::test {

// The 65C816 side of the ports. Every port access first catches the unit up
// to `now`, as the console core does; waiting polls like a tight CPU loop.
struct Uploader {
    Apu* apu;
    uint64_t now = 0;
    int poll_cycles = 6;        // SPC700 cycles between two polls
    int write_gap = 2;          // cycles between two port writes
    uint8_t last_index = 0xFF;  // index of the last byte sent
    bool started = false;

    explicit Uploader(Apu& a) : apu(&a) {}

    void wait(uint64_t cycles) {
        now += cycles;
        apu->run_until(now);
    }
    uint8_t port(int n) {
        apu->run_until(now);
        return apu->out_ports[n];
    }
    void poke(int n, uint8_t v) {
        apu->run_until(now);
        apu->in_ports[n] = v;
        now += static_cast<uint64_t>(write_gap);
    }
    bool wait_for(int n, uint8_t v, int limit = 200000) {
        while (port(n) != v) {
            now += static_cast<uint64_t>(poll_cycles);
            if (--limit == 0) return false;
        }
        return true;
    }
    bool ready() { return wait_for(0, 0xAA) && port(1) == 0xBB; }

    uint8_t next_kick() const {
        if (!started) return 0xCC;
        const auto kick = static_cast<uint8_t>(last_index + 2);
        return kick == 0 ? 1 : kick;
    }
    // Announces a block at address (more = true) or the jump to it.
    bool announce(uint16_t address, bool more) {
        const uint8_t kick = next_kick();
        poke(2, static_cast<uint8_t>(address));
        poke(3, static_cast<uint8_t>(address >> 8));
        poke(1, more ? 1 : 0);
        poke(0, kick);
        started = true;
        return wait_for(0, kick);
    }
    // One byte: data into port 1, then its index into port 0. `settle`
    // cycles pass between the two writes.
    bool send(uint8_t index, uint8_t value, uint64_t settle = 0) {
        poke(1, value);
        now += settle;
        poke(0, index);
        last_index = index;
        return wait_for(0, index);
    }
    bool block(uint16_t address, const std::vector<uint8_t>& data, uint64_t first_settle = 0) {
        if (!announce(address, true)) return false;
        for (size_t i = 0; i < data.size(); ++i) {
            if (!send(static_cast<uint8_t>(i), data[i], i == 0 ? first_settle : 0)) return false;
        }
        return true;
    }
    bool jump(uint16_t entry) { return announce(entry, false); }
};

// Puts code at `at` and lets the SPC700 run it from there, loader off.
inline void start_program(Apu& apu, uint16_t at, const uint8_t* code, size_t size) {
    uint16_t a = at;
    for (size_t i = 0; i < size; ++i) apu.aram[a++] = code[i];
    apu.loader_state = Apu::kLoaderOff;
    apu.loader_countdown = 0;
    apu.cpu.pc = at;
}
inline void start_program(Apu& apu, uint16_t at, std::initializer_list<uint8_t> code) {
    start_program(apu, at, code.begin(), code.size());
}

// A looping BRR sample at `at`: `blocks` blocks of a rising and falling
// wave (shift 10, filter 0), the last with end and loop set.
inline void put_brr(uint8_t* aram, uint16_t at, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        const auto base = static_cast<uint16_t>(at + b * 9);
        aram[base] = static_cast<uint8_t>(0xA0 | (b == blocks - 1 ? 0x03 : 0x00));
        for (int i = 0; i < 8; ++i) {
            const int hi = (b + i) & 7, lo = 7 - ((b + i) & 7);
            aram[static_cast<uint16_t>(base + 1 + i)] = static_cast<uint8_t>(hi << 4 | lo);
        }
    }
}

// Eight audible looped voices with directory at 0x0300 and samples at
// 0x1000, ADSR envelopes, main volume up, echo writes off.
inline void voices_playing(Apu& apu) {
    Dsp& dsp = apu.dsp;
    put_brr(apu.aram, 0x1000, 4);
    for (int v = 0; v < 8; ++v) {
        apu.aram[0x0300 + v * 4] = 0x00;
        apu.aram[0x0301 + v * 4] = 0x10;
        apu.aram[0x0302 + v * 4] = 0x09;
        apu.aram[0x0303 + v * 4] = 0x10;
        dsp.write(static_cast<uint8_t>(v * 16 + Dsp::kVolL), 0x30);
        dsp.write(static_cast<uint8_t>(v * 16 + Dsp::kVolR), static_cast<uint8_t>(0x10 + v * 4));
        dsp.write(static_cast<uint8_t>(v * 16 + Dsp::kPitchL), static_cast<uint8_t>(0x40 * v));
        dsp.write(static_cast<uint8_t>(v * 16 + Dsp::kPitchH), static_cast<uint8_t>(0x08 + v));
        dsp.write(static_cast<uint8_t>(v * 16 + Dsp::kSrcn), static_cast<uint8_t>(v));
        dsp.write(static_cast<uint8_t>(v * 16 + Dsp::kAdsr1), 0x8B);
        dsp.write(static_cast<uint8_t>(v * 16 + Dsp::kAdsr2), 0x6A);
    }
    dsp.write(Dsp::kDir, 0x03);
    dsp.write(Dsp::kMvolL, 0x60);
    dsp.write(Dsp::kMvolR, 0x60);
    dsp.write(Dsp::kFlg, 0x20);
    dsp.write(Dsp::kKon, 0xFF);
}

// The benchmark's sound program: reads a timer, walks a table, writes a DSP
// register, does word arithmetic.
inline constexpr uint8_t kBusyProgram[] = {
    0x8F, 0x20, 0xFA,  // MOV $FA,#$20
    0x8F, 0x01, 0xF1,  // MOV $F1,#$01
    0xCD, 0x00,        // outer: MOV X,#0
    0xE4, 0xFD,        // inner: MOV A,$FD
    0x60,              // CLRC
    0x95, 0x00, 0x30,  // ADC A,!$3000+X
    0xD5, 0x00, 0x31,  // MOV !$3100+X,A
    0x3D,              // INC X
    0x8F, 0x02, 0xF2,  // MOV $F2,#$02 (voice 0 pitch, low byte)
    0xC4, 0xF3,        // MOV $F3,A
    0xBA, 0x20,        // MOVW YA,$20
    0x3A, 0x20,        // INCW $20
    0x7A, 0x22,        // ADDW YA,$22
    0xDA, 0x22,        // MOVW $22,YA
    0xC8, 0x40,        // CMP X,#$40
    0xD0, 0xE5,        // BNE inner
    0x2F, 0xE1,        // BRA outer
};

// The benchmark's mix: the eight voices above with pitch modulation on
// voices 1-7, noise on voice 7 and an echo over every voice with all FIR taps.
inline void full_mix(Apu& apu) {
    voices_playing(apu);
    Dsp& dsp = apu.dsp;
    dsp.write(Dsp::kPmon, 0xFE);
    dsp.write(Dsp::kNon, 0x80);
    dsp.write(Dsp::kEon, 0xFF);
    dsp.write(Dsp::kEsa, 0x80);
    dsp.write(Dsp::kEdl, 0x0F);
    dsp.write(Dsp::kEfb, 0x40);
    dsp.write(Dsp::kEvolL, 0x30);
    dsp.write(Dsp::kEvolR, 0x30);
    const uint8_t taps[8] = {0x40, 0x10, 0x08, 0x04, 0x04, 0x08, 0x10, 0x20};
    for (int k = 0; k < 8; ++k) dsp.write(static_cast<uint8_t>(k * 16 + Dsp::kFir), taps[k]);
    dsp.write(Dsp::kFlg, 0x10);  // echo writes on, noise rate 16
}

}  // namespace korvane::snes::test
