// Shared helpers of the board tests: a tiny Z80 emitter, blank romsets with
// programs, and a sound board that records what the machine asks of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arcade/korvane_machine.h"
#include "machine/state_io.h"

namespace korvane::leland::test {

// Hand assembly, one instruction per call.
struct Asm {
    std::vector<uint8_t> b;
    uint16_t origin = 0;

    uint16_t here() const { return static_cast<uint16_t>(origin + b.size()); }
    Asm& raw(std::initializer_list<uint8_t> bytes) {
        b.insert(b.end(), bytes);
        return *this;
    }
    Asm& ld_a(uint8_t n) { return raw({0x3E, n}); }
    Asm& out(uint8_t port) { return raw({0xD3, port}); }                  // OUT (n),A
    Asm& in(uint8_t port) { return raw({0xDB, port}); }                   // IN A,(n)
    Asm& out_n(uint8_t port, uint8_t v) { return ld_a(v).out(port); }
    Asm& st(uint16_t a) { return raw({0x32, lo(a), hi(a)}); }             // LD (nn),A
    Asm& ld(uint16_t a) { return raw({0x3A, lo(a), hi(a)}); }             // LD A,(nn)
    Asm& st_n(uint16_t a, uint8_t v) { return ld_a(v).st(a); }
    Asm& ld_hl(uint16_t nn) { return raw({0x21, lo(nn), hi(nn)}); }
    Asm& ld_bc(uint16_t nn) { return raw({0x01, lo(nn), hi(nn)}); }
    Asm& ld_sp(uint16_t nn) { return raw({0x31, lo(nn), hi(nn)}); }
    Asm& halt() { return raw({0x76}); }
    Asm& jp(uint16_t a) { return raw({0xC3, lo(a), hi(a)}); }
    Asm& in_to(uint8_t port, uint16_t a) { return in(port).st(a); }      // IN A,(n); LD (nn),A
    // A video address as the 0xF800/0xF801 registers take it (bit 0 is always 0).
    Asm& vaddr(uint16_t address) {
        return st_n(0xF800, static_cast<uint8_t>((address >> 1) & 0xFF))
            .st_n(0xF801, static_cast<uint8_t>(address >> 9));
    }

    static uint8_t lo(uint16_t v) { return static_cast<uint8_t>(v); }
    static uint8_t hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
};

struct SoundCall {
    char kind;       // 'u' run_until, 'c' control, 'l' command low, 'h' command high, 'r' response
    uint64_t value;  // time for 'u', the byte otherwise
};

// Records every call; its chunk is a tag and one byte, so states stay small.
class FakeSound final : public SoundBoard {
public:
    explicit FakeSound(std::vector<SoundCall>* log = nullptr) : log_(log) {}
    void reset() override {}
    void control_w(uint8_t v) override { note('c', v); }
    void command_lo_w(uint8_t v) override { note('l', v); }
    void command_hi_w(uint8_t v) override { note('h', v); }
    uint8_t response_r() override {
        note('r', response);
        return response;
    }
    void run_until(uint64_t t) override { note('u', t); }
    void serialize(StateIO& io, uint64_t) override {
        io.tag(chunk_tag("SND "));
        io.value(response);
    }
    uint8_t response = 0x5C;

private:
    void note(char k, uint64_t v) {
        if (log_) log_->push_back({k, v});
    }
    std::vector<SoundCall>* log_;
};

inline void put(std::vector<uint8_t>& rom, size_t at, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) rom[at + i] = bytes[i];
}

// A blank romset of the version with the two programs at address 0.
inline Romset program_romset(const Asm& master, const Asm& slave = Asm().halt(),
                             GameVersion v = GameVersion::Rev4) {
    Romset rs = Romset::blank(v);
    put(rs.region(Region::Master), 0, master.b);
    put(rs.region(Region::Slave), 0, slave.b);
    return rs;
}

inline std::unique_ptr<KorvaneMachine> make_board(const Romset& rs, std::vector<SoundCall>* log = nullptr) {
    return std::make_unique<KorvaneMachine>(rs, std::make_unique<FakeSound>(log));
}

// Builds the board and runs one frame with no input.
inline std::unique_ptr<KorvaneMachine> run_program(const Asm& master, const Asm& slave = Asm().halt(),
                                                   GameVersion v = GameVersion::Rev4) {
    auto m = make_board(program_romset(master, slave, v));
    m->run_frame(MachineInputs{});
    return m;
}

// Master: starts the sound board, then walks video RAM through the ports,
// switches banks and counts interrupts. Slave: transparent video writes.
// The 80186 writes its first DAC in a loop.
inline Romset busy_romset() {
    Asm a;
    a.origin = 0x100;
    a.ld_sp(0xF000).out_n(0xF0, 0x00).out_n(0xF0, 0x80).raw({0xED, 0x56, 0xFB});  // IM 1; EI
    a.vaddr(0x0000);
    const uint16_t loop = a.here();
    a.raw({0x06, 0x40});  // LD B,64
    const uint16_t inner = a.here();
    a.raw({0x78, 0xD3, 0x0B, 0x10, static_cast<uint8_t>(inner - (a.here() + 5))});  // LD A,B; OUT; DJNZ
    a.out_n(0xF0, 0x82).ld(0x2000).st(0xE010).out_n(0xF0, 0x80);
    a.ld(0xE000).raw({0x3C}).st(0xE000).jp(loop);
    Romset rs = Romset::blank(GameVersion::Rev4);
    put(rs.region(Region::Master), 0, Asm().jp(0x100).b);
    put(rs.region(Region::Master), 0x100, a.b);
    put(rs.region(Region::Master), 0x38, {0xF5, 0x3A, 0x01, 0xE0, 0x3C, 0x32, 0x01, 0xE0, 0xF1, 0xFB, 0xED, 0x4D});
    put(rs.region(Region::Slave), 0,
        {0x3E, 0x01, 0xD3, 0x1B, 0x3C, 0x3A, 0x02, 0xF8, 0x32, 0x00, 0xE0, 0x18, 0xF5});
    auto& sound = rs.region(Region::AudioCpu);
    put(sound, 0xFFFF0, {0xEA, 0x00, 0x00, 0x00, 0xF0});  // JMP F000:0000
    put(sound, 0xF0000, {0xE6, 0x00, 0xFE, 0xC0, 0xEB, 0xFA});  // OUT 0,AL; INC AL; JMP $-4
    return rs;
}

// The busy board whose two Z80s share a stretch of video RAM: the master
// writes it byte by byte and as words and reads some of it back, the slave
// reads, sums and writes it again through its transparent port, then
// halts; the master notes the halt flag and resets the slave once a pass.
// The order of their accesses shows in the video RAM and in both work RAMs.
inline Romset shared_vram_romset() {
    Romset rs = busy_romset();
    Asm m;
    m.origin = 0x100;
    m.ld_sp(0xF000).out_n(0xF0, 0x00).out_n(0xF0, 0x80).raw({0xED, 0x56, 0xFB});  // IM 1; EI
    const uint16_t loop = m.here();
    m.vaddr(0x2000).ld_hl(0xE020).raw({0x06, 0x18});  // LD B,24
    const uint16_t writes = m.here();
    m.raw({0x78, 0xAE}).out(0x0B).raw({0x10, static_cast<uint8_t>(writes - (m.here() + 2))});  // LD A,B; XOR (HL); DJNZ
    m.raw({0x34}).out(0x0A);  // INC (HL); a word: A, then latch 1
    m.vaddr(0x2000).ld_hl(0xE021).raw({0x06, 0x08});
    const uint16_t reads = m.here();
    m.in(0x0B).raw({0x86, 0x77, 0x10, static_cast<uint8_t>(reads - (m.here() + 4))});  // ADD A,(HL); LD (HL),A; DJNZ
    m.ld_hl(0xE022).in(0x81).raw({0x86, 0x77});  // the slave's halt flag, summed
    m.out_n(0x89, 0x0C).out_n(0x89, 0x0D);       // the slave's reset, held and let go
    m.jp(loop);
    put(rs.region(Region::Master), 0x100, m.b);
    Asm s;
    s.vaddr(0x2000).ld_hl(0xE000).raw({0x06, 0x14});  // LD B,20
    const uint16_t each = s.here();
    s.in(0x0B).raw({0x86, 0x77}).out(0x1B).raw({0x10, static_cast<uint8_t>(each - (s.here() + 2))});
    s.halt();
    put(rs.region(Region::Slave), 0, s.b);
    return rs;
}

}  // namespace korvane::leland::test
