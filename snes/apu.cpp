#include "snes/apu.h"

#include <algorithm>
#include <cstring>

#include "cpu/spc700_exec.h"
#include "machine/state_io.h"

namespace korvane::snes {

// The SPC700's memory with RAM inline and the registers at 0x00F0-0x00FF
// out of line. It also keeps the clock of one run: `now` counts the run's
// cycles, so the timers and the next sample need no field of the unit
// touched per instruction.
struct ApuMem {
    Apu* apu;
    int32_t now = 0;
    int32_t next_sample = 0;  // `now` at which the next sample falls due
    int32_t budget = 0;       // the run ends at the first instruction that reaches it
    int32_t next_event = 0;   // the nearer of the two

    [[gnu::always_inline]] uint8_t read(uint16_t address) {
        if ((address & 0xFFF0) != 0x00F0) [[likely]] return apu->aram[address];
        return apu->io_read(address, now);
    }
    [[gnu::always_inline]] void write(uint16_t address, uint8_t value) {
        apu->aram[address] = value;
        if ((address & 0xFFF0) == 0x00F0) [[unlikely]] apu->io_write(address, value, now);
    }
    // Of the reads whose value is dropped only a timer output's has an
    // effect: it clears the counter.
    [[gnu::always_inline]] void touch(uint16_t address) {
        if (address >= 0x00FD && address <= 0x00FF) [[unlikely]] apu->io_read(address, now);
    }
    // A store's read of its target and its write, behind one test.
    [[gnu::always_inline]] void store(uint16_t address, uint8_t value) {
        if ((address & 0xFFF0) != 0x00F0) [[likely]] {
            apu->aram[address] = value;
            return;
        }
        touch(address);
        write(address, value);
    }
    // The program jumped back to the boot entry with the boot ROM mapped in.
    [[gnu::always_inline]] bool stop_before(const spc700::Cpu& cpu) const {
        return cpu.pc == 0xFFC0 && (apu->control & 0x80);
    }
    // After each instruction; a timer read inside one sees the timers as
    // they stood when it began, and a sample that fell due is made before
    // the next instruction can change what it reads.
    [[gnu::always_inline]] bool advance(int cycles) {
        now += cycles;
        if (now < next_event) [[likely]] return true;
        // An instruction is at most 12 cycles: one sample at a time.
        if (now >= next_sample) {
            next_sample += 32;
            apu->make_sample();
        }
        next_event = std::min(next_sample, budget);
        return now < budget;
    }
};

Apu::Apu() {
    std::memset(aram, 0, sizeof aram);
    // Room for several frames of samples, so making one never allocates
    // while the owner drains every frame.
    samples.reserve(4096);
    attach();
    reset();
}

Apu::Apu(const Apu& other) { *this = other; }

Apu& Apu::operator=(const Apu& other) {
    if (this == &other) return *this;
    std::memcpy(aram, other.aram, sizeof aram);
    cpu = other.cpu;
    dsp = other.dsp;
    std::copy(std::begin(other.timers), std::end(other.timers), timers);
    control = other.control;
    dsp_address = other.dsp_address;
    std::memcpy(in_ports, other.in_ports, sizeof in_ports);
    std::memcpy(out_ports, other.out_ports, sizeof out_ports);
    total = other.total;
    sample_phase = other.sample_phase;
    std::copy(std::begin(other.timer_lag), std::end(other.timer_lag), timer_lag);
    run_mark = other.run_mark;
    samples = other.samples;
    loader_state = other.loader_state;
    loader_countdown = other.loader_countdown;
    loader_address = other.loader_address;
    loader_index = other.loader_index;
    loader_entry = other.loader_entry;
    loader_bytes = other.loader_bytes;
    loader_jumps = other.loader_jumps;
    attach();
    return *this;
}

void Apu::attach() {
    cpu_bus.context = this;
    cpu_bus.read = bus_read;
    cpu_bus.write = bus_write;
    cpu.bus = &cpu_bus;
    dsp.aram = aram;
}

void Apu::reset() {
    std::memset(aram, 0, sizeof aram);
    dsp.reset();
    for (Timer& t : timers) t = Timer{};
    control = 0xB0;
    dsp_address = 0;
    std::memset(in_ports, 0, sizeof in_ports);
    std::memset(out_ports, 0, sizeof out_ports);
    total = 0;
    sample_phase = 0;
    std::fill(std::begin(timer_lag), std::end(timer_lag), 0);
    run_mark = 0;
    samples.clear();
    cpu.a = cpu.x = cpu.y = 0;
    cpu.sp = 0xEF;
    cpu.psw = 0x02;
    cpu.pc = 0;
    cpu.stopped = 0;
    loader_entry = 0;
    loader_bytes = 0;
    loader_jumps = 0;
    enter_loader();
}

uint8_t Apu::bus_read(void* context, uint16_t address) { return ApuMem{static_cast<Apu*>(context)}.read(address); }

void Apu::bus_write(void* context, uint16_t address, uint8_t value) {
    ApuMem{static_cast<Apu*>(context)}.write(address, value);
}

uint8_t Apu::read(uint16_t address) { return ApuMem{this}.read(address); }

void Apu::write(uint16_t address, uint8_t value) { ApuMem{this}.write(address, value); }

uint8_t Apu::io_read(uint16_t address, int32_t now) {
    switch (address) {
        case 0xF2: return dsp_address;
        case 0xF3: return dsp.regs[dsp_address & 0x7F];
        case 0xF4: case 0xF5: case 0xF6: case 0xF7: return in_ports[address - 0xF4];
        case 0xF8: case 0xF9: return aram[address];
        case 0xFD: case 0xFE: case 0xFF: {
            lag_timers(now - run_mark);
            run_mark = now;
            sync_timer(address - 0xFD);
            Timer& t = timers[address - 0xFD];
            const uint8_t v = t.output;
            t.output = 0;
            return v;
        }
        default: return 0;
    }
}

void Apu::io_write(uint16_t address, uint8_t value, int32_t now) {
    switch (address) {
        case 0xF1:
            sync_timers_at(now);
            for (int i = 0; i < 3; ++i) {
                Timer& t = timers[i];
                const uint8_t on = (value >> i) & 1;
                if (on && !t.enabled) {
                    t.stage = 0;
                    t.output = 0;
                }
                t.enabled = on;
            }
            if (value & 0x10) in_ports[0] = in_ports[1] = 0;
            if (value & 0x20) in_ports[2] = in_ports[3] = 0;
            control = value;
            break;
        case 0xF2: dsp_address = value; break;
        case 0xF3: dsp.write(dsp_address, value); break;
        case 0xF4: case 0xF5: case 0xF6: case 0xF7: out_ports[address - 0xF4] = value; break;
        case 0xFA: case 0xFB: case 0xFC:
            sync_timers_at(now);
            timers[address - 0xFA].target = value;
            break;
        default: break;
    }
}

void Apu::lag_timers(int32_t cycles) {
    for (int32_t& lag : timer_lag) lag += cycles;
}

void Apu::sync_timers_at(int32_t now) {
    lag_timers(now - run_mark);
    run_mark = now;
    sync_timers();
}

void Apu::sync_timers() {
    for (int i = 0; i < 3; ++i) sync_timer(i);
}

// Counted out rather than tick by tick: a catch-up covers a varying number
// of input ticks, and a loop over them mispredicts its exit.
void Apu::sync_timer(int i) {
    const int32_t cycles = timer_lag[i];
    if (cycles == 0) return;
    timer_lag[i] = 0;
    Timer& t = timers[i];
    const int period = kTimerPeriod[i];
    const int shift = period == 16 ? 4 : 7;
    // An input tick each time the countdown falls below 1; it started at no
    // more than a period, so the division is a shift.
    const int32_t left = t.countdown - cycles;
    const int32_t ticks = (period - left) >> shift;
    t.countdown = left + (ticks << shift);
    if (!t.enabled) return;
    // The stage counts up to the target (0 counting as 256), wrapping at 256
    // when it starts above it; each time it gets there the output counts and
    // the stage restarts from 0.
    const int to_target = ((t.target - t.stage - 1) & 0xFF) + 1;
    if (ticks < to_target) [[likely]] {
        t.stage = static_cast<uint8_t>(t.stage + ticks);
    } else {
        const int target = t.target ? t.target : 256;
        const int after = ticks - to_target;
        t.output = static_cast<uint8_t>((t.output + 1 + after / target) & 15);
        t.stage = static_cast<uint8_t>(after % target);
    }
}

void Apu::make_sample() {
    int16_t left, right;
    dsp.sample(left, right);
    samples.push_back(left);
    samples.push_back(right);
}

void Apu::tick(int cycles) {
    lag_timers(cycles);
    sync_timers();
    sample_phase += cycles;
    while (sample_phase >= 32) {
        sample_phase -= 32;
        make_sample();
    }
}

void Apu::run_cpu(uint64_t target) {
    const int budget = static_cast<int>(std::min<uint64_t>(target - total, 1u << 30));
    int ran;
    if (cpu.stopped) {
        ran = (budget + 1) & ~1;  // two cycles a step
        tick(ran);
    } else {
        ApuMem mem{this, 0, 32 - sample_phase, budget, std::min(32 - sample_phase, budget)};
        cpu.run_with(mem);
        ran = mem.now;
        lag_timers(mem.now - run_mark);
        run_mark = 0;
        sample_phase = mem.now - (mem.next_sample - 32);
    }
    total += static_cast<uint64_t>(ran);
}

uint64_t Apu::run_until(uint64_t target) {
    while (total < target) {
        if (loader_state != kLoaderOff) {
            const int n = static_cast<int>(std::min<uint64_t>(target - total, 64));
            loader_step(n);
            tick(n);
            total += static_cast<uint64_t>(n);
        } else if (ApuMem{this}.stop_before(cpu)) {
            enter_loader();
        } else {
            run_cpu(target);
        }
    }
    sync_timers();
    return total;
}

void Apu::drain(std::vector<int16_t>& out) {
    out.insert(out.end(), samples.begin(), samples.end());
    samples.clear();
}

void Apu::enter_loader() {
    std::memset(aram + 1, 0, 0xEF);
    cpu.sp = 0xEF;
    loader_state = kLoaderBoot;
    loader_countdown = kBootDelay;
}

void Apu::loader_step(int n) {
    switch (loader_state) {
        case kLoaderBoot:
            loader_countdown -= n;
            if (loader_countdown < 1) {
                out_ports[0] = 0xAA;
                out_ports[1] = 0xBB;
                loader_state = kLoaderWaiting;
            }
            return;
        case kLoaderWaiting:
            if (in_ports[0] != 0xCC) return;
            loader_state = kLoaderStart;
            loader_countdown = 4;
            [[fallthrough]];
        case kLoaderStart: {
            loader_countdown -= n;
            if (loader_countdown > 0) return;
            const auto address = static_cast<uint16_t>(in_ports[2] | in_ports[3] << 8);
            loader_address = address;
            aram[0] = in_ports[2];
            aram[1] = in_ports[3];
            out_ports[0] = in_ports[0];
            if (in_ports[1] != 0) {
                loader_index = 0;
                loader_state = kLoaderNext;
                return;
            }
            loader_entry = address;
            ++loader_jumps;
            cpu.pc = address;
            cpu.a = cpu.x = cpu.y = 0;
            cpu.psw = 0x02;
            cpu.stopped = 0;
            loader_state = kLoaderOff;
            return;
        }
        case kLoaderNext: {
            const uint8_t c = in_ports[0];
            const uint8_t d = loader_index;
            if (c == d) {
                loader_state = kLoaderStore;
                loader_countdown = 4;
                loader_step(n);
            } else if (static_cast<uint8_t>(c - d) >= 1 && static_cast<uint8_t>(c - d) <= 128 && c != out_ports[0]) {
                // A new block or the jump; the value the loader has just
                // echoed is the start of the current block, not a new one.
                loader_state = kLoaderStart;
                loader_countdown = 4;
                loader_step(n);
            }
            return;
        }
        case kLoaderStore: {
            loader_countdown -= n;
            if (loader_countdown > 0) return;
            const uint8_t d = loader_index;
            write(loader_address, in_ports[1]);
            ++loader_address;
            ++loader_bytes;
            out_ports[0] = d;
            loader_index = static_cast<uint8_t>(d + 1);
            loader_state = kLoaderNext;
            return;
        }
        default: return;
    }
}

void Apu::Timer::serialize(StateIO& io) {
    io.value(enabled, "enabled");
    io.value(target, "target");
    io.value(stage, "stage");
    io.value(output, "output");
    io.value(countdown, "countdown");
}

void Apu::serialize(StateIO& io) {
    sync_timers();
    io.tag(kTag);
    io.array(aram, "aram");
    {
        StateScope scope(io, "cpu");
        cpu.serialize(io);
    }
    {
        StateScope scope(io, "dsp");
        dsp.serialize(io);
    }
    for (int i = 0; i < 3; ++i) {
        StateScope scope(io, "timers", i);
        timers[i].serialize(io);
    }
    io.value(control, "control");
    io.value(dsp_address, "dsp_address");
    io.array(in_ports, "in_ports");
    io.array(out_ports, "out_ports");
    io.value(total, "total");
    io.value(sample_phase, "sample_phase");
    io.value(loader_state, "loader_state");
    io.value(loader_address, "loader_address");
    io.value(loader_index, "loader_index");
    io.value(loader_entry, "loader_entry");
    io.value(loader_bytes, "loader_bytes");
    io.value(loader_jumps, "loader_jumps");
    io.value(loader_countdown, "loader_countdown");
    if (io.loading && io.ok && !fields_valid()) io.fail();
}

bool Apu::fields_valid() const {
    if (sample_phase < 0 || sample_phase > 31) return false;
    for (int i = 0; i < 3; ++i) {
        if (!timers[i].valid(kTimerPeriod[i])) return false;
    }
    // Between steps a counting state still has 1 to its full wait left; the
    // others keep what the last count left over (at most one 64-cycle slice).
    switch (loader_state) {
        case kLoaderBoot: return loader_countdown >= 1 && loader_countdown <= kBootDelay;
        case kLoaderStart:
        case kLoaderStore: return loader_countdown >= 1 && loader_countdown <= 4;
        case kLoaderOff:
        case kLoaderWaiting:
        case kLoaderNext: return loader_countdown >= -64 && loader_countdown <= 0;
        default: return false;
    }
}

}  // namespace korvane::snes
