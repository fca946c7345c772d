// A LoROM test bus for running the 65C816 runtime against the interpreter:
// work RAM in $7E/$7F and the low 8 KiB of the system banks, a register page
// at $2000-$7FFF, ROM above $8000. Every bus cycle counts one (a fetch its
// count), and events fire at chosen counts.
//
// With pages, plain memory is served to the processor through the page table
// as a console's bus serves it: work RAM writable, ROM readable, the register
// page by calls only. Every call then takes the pending time first. Work RAM
// sits between two guard areas that only a stray access can change.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "cpu/w65816.h"
#include "recomp/w65816_runtime.h"
#include "snes/cart.h"
#include "w65_fixture.h"
#include "w65_program.h"

namespace korvane::recomp::w65::test {

class LoRomBus {
public:
    struct Event {
        uint64_t at;
        char kind;  // 'n' NMI, 'i' IRQ line 1, 'j' IRQ line 2, 's' stop
    };
    static constexpr size_t kGuard = 0x2000;

    explicit LoRomBus(const std::vector<uint8_t>& image, bool paged = false) : rom(image) {
        bus.ctx = this;
        bus.read = [](void* ctx, uint32_t a) -> uint8_t { return static_cast<LoRomBus*>(ctx)->read(a); };
        bus.write = [](void* ctx, uint32_t a, uint8_t v) { static_cast<LoRomBus*>(ctx)->write(a, v); };
        bus.io = [](void* ctx) {
            auto* b = static_cast<LoRomBus*>(ctx);
            b->mix('i', 0, 0);
            b->tick(1);
        };
        bus.fetch = [](void* ctx, uint32_t a, uint32_t count, uint8_t last) {
            auto* b = static_cast<LoRomBus*>(ctx);
            ++b->fetches;
            for (uint32_t i = 0; i < count; ++i) b->read((a & 0xff0000u) | ((a + i) & 0xffffu));
            if (b->last_read != last) b->bad_fetch = true;
        };
        // The timed calls of compiled code: the same time, handed over in sums.
        bus.read_after = [](void* ctx, uint32_t a) -> uint8_t {
            auto* b = static_cast<LoRomBus*>(ctx);
            b->take_pending();
            const uint8_t v = b->read(a);
            b->publish();
            return v;
        };
        bus.write_after = [](void* ctx, uint32_t a, uint8_t v) {
            auto* b = static_cast<LoRomBus*>(ctx);
            b->take_pending();
            b->write(a, v);
            b->publish();
        };
        bus.idle = [](void* ctx) {
            auto* b = static_cast<LoRomBus*>(ctx);
            b->take_pending();
            b->publish();
        };
        timing.io = 1;
        timing.code[0] = timing.code[1] = 1;
        timing.open_bus = &last_read;
        bus.timing = &timing;
        if (paged) {
            paged_ = true;
            map_pages();
            // The interpreter's calls too take the pending time first.
            bus.read = bus.read_after;
            bus.write = bus.write_after;
            bus.io = [](void* ctx) {
                auto* b = static_cast<LoRomBus*>(ctx);
                b->take_pending();
                b->mix('i', 0, 0);
                b->tick(1);
                b->publish();
            };
        }
        cpu.bus = &bus;
        const uint8_t ram_routine[] = {0x08, 0xe2, 0x20, 0xe6, 0x30, 0x28, 0x6b};  // PHP SEP INC $30 PLP RTL
        std::memcpy(wram.data() + (ProgramWriter::kRamRoutine & 0xffff), ram_routine, sizeof ram_routine);
        cpu.reset();
    }
    LoRomBus(const LoRomBus&) = delete;
    LoRomBus& operator=(const LoRomBus&) = delete;

    uint8_t read(uint32_t a) {
        const uint32_t bank = a >> 16, off = a & 0xffff;
        uint8_t v = 0;
        if (bank == 0x7e || bank == 0x7f) {
            v = wram[a & 0x1ffff];
        } else if (off & 0x8000) {
            const long o = snes::lorom_offset(a, rom.size());
            v = o < 0 ? 0 : rom[static_cast<size_t>(o)];
        } else if (!(bank & 0x40)) {
            if (off < 0x2000) v = wram[off];
            else v = regs[off];
            if (off == ProgramWriter::kAck) cpu.irq_line = 0, ++acks;
        }
        last_read = v;
        mix('r', a, v);
        tick(1);
        return v;
    }
    void write(uint32_t a, uint8_t v) {
        const uint32_t bank = a >> 16, off = a & 0xffff;
        if (bank == 0x7e || bank == 0x7f) wram[a & 0x1ffff] = v;
        else if (!(off & 0x8000) && !(bank & 0x40)) (off < 0x2000 ? wram[off] : regs[off]) = v;
        if (paged_) last_read = v;  // the data bus, as a console's holds it
        mix('w', a, v);
        stores = (stores ^ (static_cast<uint64_t>(a) << 8 | v)) * 0x100000001b3ull;
        stores = (stores ^ cycles) * 0x100000001b3ull;
        tick(1);
    }
    void take_pending() {
        const int32_t pending = timing.pending;
        timing.pending = 0;
        tick(static_cast<uint64_t>(pending));
    }
    // The cycles before the next event, for compiled code that keeps time.
    void publish() {
        ++timed_calls;
        const uint64_t left = next < events.size() && events[next].at > cycles ? events[next].at - cycles - 1 : 0;
        timing.window = next < events.size() ? static_cast<int32_t>(std::min<uint64_t>(left, 1u << 30)) : 1 << 30;
    }
    void tick(uint64_t n) {
        cycles += n;
        while (next < events.size() && events[next].at <= cycles) {
            switch (events[next].kind) {
            case 'n': cpu.nmi_pending = 1; break;
            case 'i': cpu.irq_line = 1; break;
            case 'j': cpu.irq_line = 2; break;
            default: stop = true; break;
            }
            ++next;
        }
    }
    void mix(char kind, uint32_t a, uint8_t v) {
        trace = (trace ^ static_cast<uint64_t>(kind)) * 0x100000001b3ull;
        trace = (trace ^ a) * 0x100000001b3ull;
        trace = (trace ^ v) * 0x100000001b3ull;
        ++calls;
    }

    // What must agree when compiled code hands over its time in sums: every
    // store with its cycle, registers and the time.
    std::string timed_state() const {
        return regs_text(cpu) + " cycles=" + std::to_string(cycles) + " stores=" + std::to_string(stores);
    }

    std::string state() const {
        return regs_text(cpu) + " cycles=" + std::to_string(cycles) + " calls=" + std::to_string(calls) +
               " trace=" + std::to_string(trace);
    }
    // What must agree for code built with `time`.
    std::string state_for(Time time) const { return time == Time::batched ? timed_state() : state(); }

    // The first byte where work RAM with its guards, the register page or
    // this bus's ROM differs from the other bus's, or nothing.
    std::string memory_difference(const LoRomBus& other) const {
        auto first = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const char* what, long base) {
            if (a == b) return std::string();
            for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
                if (a[i] != b[i]) {
                    char text[80];
                    const long at = static_cast<long>(i) - base;
                    std::snprintf(text, sizeof text, "%s %s%lx: %02x vs %02x", what, at < 0 ? "-" : "", at < 0 ? -at : at,
                                  a[i], b[i]);
                    return std::string(text);
                }
            }
            return std::string(a.size() == b.size() ? "" : "sizes differ");
        };
        std::string d = first(ram, other.ram, "work RAM (guards below 0 and from 20000)", static_cast<long>(kGuard));
        if (d.empty()) d = first(regs, other.regs, "register page", 0);
        if (d.empty()) d = first(rom, other.rom, "ROM offset", 0);
        return d;
    }

    std::vector<uint8_t> rom;  // this bus's own copy: a page write to ROM would show here
    std::vector<uint8_t> ram = std::vector<uint8_t>(kGuard + 0x20000 + kGuard);
    std::span<uint8_t> wram{ram.data() + kGuard, 0x20000};
    std::vector<uint8_t> regs = std::vector<uint8_t>(0x10000);
    std::vector<w65816_page> pages;
    w65816_bus bus{};
    w65816_timing timing{};
    w65816::Cpu cpu{};
    std::vector<Event> events;
    size_t next = 0;
    uint64_t cycles = 0;
    uint64_t calls = 0;
    uint64_t fetches = 0;  // only compiled code fetches
    uint64_t timed_calls = 0;  // only compiled code on a timed build
    uint64_t acks = 0;         // IRQ handlers that ran to their acknowledge
    uint64_t trace = 0xcbf29ce484222325ull;
    uint64_t stores = 0xcbf29ce484222325ull;
    uint8_t last_read = 0;
    bool bad_fetch = false;
    bool stop = false;

private:
    bool paged_ = false;

    void map_pages() {
        pages.assign(2048, w65816_page{nullptr, 1, 0});
        for (uint32_t n = 0; n < 2048; ++n) {
            w65816_page& p = pages[n];
            const uint32_t bank = n >> 3, offset = (n & 7) << 13;
            if ((bank & 0xfe) == 0x7e) {
                p.data = wram.data() + ((bank & 1) << 16 | offset);
                p.writable = 1;
            } else if (offset & 0x8000) {
                const long o = snes::lorom_offset(bank << 16 | offset, rom.size());
                if (o >= 0 && static_cast<size_t>(o) + 0x2000 <= rom.size()) p.data = rom.data() + o;
            } else if (!(bank & 0x40) && offset == 0) {
                p.data = wram.data();
                p.writable = 1;
            }
        }
        bus.pages = pages.data();
    }
};

// One slice of a lockstep run: the interpreter steps up to the next stop,
// the runtime runs to the same one; with `settle` each then takes the rest
// of the instruction that met the stop, as a frame's end takes it.
inline void run_slice(Runtime& rt, LoRomBus& interpreted, LoRomBus& compiled, bool settle) {
    interpreted.stop = compiled.stop = false;
    while (!interpreted.stop) interpreted.cpu.step();
    rt.run(compiled.cpu, &compiled.stop);
    if (!settle) return;
    for (LoRomBus* b : {&interpreted, &compiled}) {
        if (b->timing.pending) b->bus.idle(b);
    }
}

}  // namespace korvane::recomp::w65::test
