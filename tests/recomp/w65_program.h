// Random 65C816 programs for the lockstep tests: a LoROM image of four banks
// whose routines change widths (REP, SEP, PLP), switch to emulation mode and
// back (XCE), branch, loop, jump and call within and across banks and into
// work RAM, move blocks and wait for interrupts, with interrupt handlers
// behind every vector. The generator tracks the widths so that each path
// decodes as it runs.
//
// With `edges`, routines also take the stack where compiled code's short
// forms end (S at $0000, at $1FFF and $2000, at page 1's edges in emulation
// mode, with calls and returns there), return into another bank onto one of
// their own bank's return points by RTL and RTI, and move blocks across page
// and bank edges and into ROM. The stack may then stand in ROM, so such a
// program is for a bus that raises no NMI.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace korvane::recomp::w65::test {

class ProgramWriter {
public:
    static constexpr uint32_t kBanks = 4;
    static constexpr uint32_t kRamRoutine = 0x7e2000;  // PHP SEP INC PLP RTL, loaded by the test
    static constexpr uint16_t kAck = 0x4211;          // a read drops the IRQ line

    // console: the reset code also turns on the SNES's V-blank NMI and its
    // H/V timer IRQ (whose handler acknowledges through $4211 as well).
    explicit ProgramWriter(uint32_t seed, bool console = false, bool edges = false)
        : rom(kBanks * 0x8000, 0xea), random_(seed), console_(console), edges_(edges) {}

    // The whole image: handlers, routines in every bank, the reset code.
    void write() {
        // Handlers and the vectors at the end of bank 0.
        at_ = 0x7f00;
        const uint16_t nmi = pc();
        // Long reads: DB is $7E, where $4210 would be work RAM.
        bytes({0x48, 0xaf, 0x10, 0x42, 0x00, 0xee, 0x40, 0x00, 0x68, 0x40});  // PHA LDA $004210 INC $0040 PLA RTI
        const uint16_t irq = pc();
        bytes({0x48, 0xaf, 0x11, 0x42, 0x00, 0xee, 0x42, 0x00, 0x68, 0x40});  // PHA LDA $004211 INC $0042 PLA RTI
        const uint16_t brk = pc();
        bytes({0xee, 0x44, 0x00, 0x40});                                  // INC $0044 RTI
        auto vector = [&](uint32_t offset, uint16_t v) {
            rom[offset] = static_cast<uint8_t>(v);
            rom[offset + 1] = static_cast<uint8_t>(v >> 8);
        };
        vector(0x7fe4, brk);  // COP
        vector(0x7fe6, brk);  // BRK
        vector(0x7fea, nmi);
        vector(0x7fee, irq);
        vector(0x7ff4, brk);  // COP, emulation
        vector(0x7ffa, nmi);
        vector(0x7ffe, irq);  // IRQ and BRK, emulation

        // Leaf routines first, so that later ones can call them.
        for (int level = 0; level < 3; ++level) {
            for (uint32_t bank = 0; bank < kBanks; ++bank) {
                for (int n = 0; n < 2; ++n) routine(bank, level);
            }
        }
        // Reset: native mode, S at 01FF, D = 0, DB = $7E, interrupts on.
        at_ = cursor_[0];
        vector(0x7ffc, pc());
        // With edges, S starts at $017F: page 1's top half is for the stacks
        // that wrap there in emulation mode.
        bytes({0x18, 0xfb, 0xc2, 0x30, 0xa2, static_cast<uint8_t>(edges_ ? 0x7f : 0xff), 0x01, 0x9a, 0xa9, 0x00, 0x00,
               0x5b});  // CLC XCE REP LDX TXS LDA TCD
        bytes({0xe2, 0x20, 0xa9, 0x7e, 0x48, 0xab});                                  // SEP LDA PHA PLB
        if (console_) {
            // A random VTIME, HTIME 128; NMI, the H/V timer IRQ, joypad reading.
            const uint16_t line = static_cast<uint16_t>(20 + pick(180));
            bytes({0xa9, static_cast<uint8_t>(line), 0x8f, 0x09, 0x42, 0x00, 0xa9, 0x00, 0x8f, 0x0a, 0x42, 0x00});
            bytes({0xa9, 0x80, 0x8f, 0x07, 0x42, 0x00, 0xa9, 0x00, 0x8f, 0x08, 0x42, 0x00});
            bytes({0xa9, 0xb1, 0x8f, 0x00, 0x42, 0x00});
        }
        bytes({0xc2, 0x20, 0x58});                                                    // REP CLI
        mode_ = 0;
        bank_ = 0;
        level_ = 3;
        const uint16_t main = pc();
        for (int n = 0; n < 6; ++n) call_any(3);
        body(10);
        // The loop starts again with the widths it was written for.
        if (edges_) bytes({0xc2, 0x30});
        bytes({0x4c, static_cast<uint8_t>(main), static_cast<uint8_t>(main >> 8)});  // JMP main
    }

    std::vector<uint8_t> rom;

private:
    struct Routine {
        uint32_t bank;
        uint16_t pc;
        uint16_t stub;
        int level;
        bool emulates;  // it or a routine it calls switches to emulation mode
        bool moves;     // it or a routine it calls calls with its stack about $2000
    };

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
    uint16_t pc() const { return static_cast<uint16_t>(0x8000 | (at_ & 0x7fff)); }
    void byte(uint8_t b) { rom[at_++] = b; }
    void bytes(std::initializer_list<uint8_t> list) {
        for (uint8_t b : list) byte(b);
    }
    bool m8() const { return mode_ & 2; }
    bool x8() const { return mode_ & 1; }
    void imm(bool eight, uint16_t v) {
        byte(static_cast<uint8_t>(v));
        if (!eight) byte(static_cast<uint8_t>(v >> 8));
    }
    // An address in work RAM at $7E:2000 and above (DB is $7E): away from
    // the stack and the direct page that bank 0 mirrors.
    void ram_word() {
        const uint16_t a = static_cast<uint16_t>(0x2000 + pick(0x6000));
        byte(static_cast<uint8_t>(a));
        byte(static_cast<uint8_t>(a >> 8));
    }
    // A direct-page byte below the loop counter at $F0.
    void dp_byte() { byte(static_cast<uint8_t>(pick(0xf0))); }

    // One instruction that touches registers, flags or memory but not the
    // control flow, the widths or the stack depth.
    void data() {
        static const uint8_t loads[] = {0x01, 0x03, 0x05, 0x07, 0x0d, 0x0f, 0x11, 0x12, 0x13, 0x15, 0x17, 0x19, 0x1d, 0x1f};
        switch (pick(12)) {
        case 0:
        case 1: {  // the accumulator group, loads and operations in any addressing mode
            const uint8_t row = static_cast<uint8_t>(pick(8));
            if (row == 4) {
                store();
                return;
            }
            const uint8_t am = pick(4) == 0 ? 0x09 : loads[pick(sizeof loads)];
            byte(static_cast<uint8_t>(row << 5 | am));
            if (am == 0x09) imm(m8(), static_cast<uint16_t>(random_()));
            else if (am == 0x0d || am == 0x19 || am == 0x1d) ram_word();
            else if (am == 0x0f || am == 0x1f) {
                ram_word();
                byte(static_cast<uint8_t>(0x7e + pick(2)));
            } else if (am == 0x03 || am == 0x13) byte(static_cast<uint8_t>(1 + pick(8)));
            else dp_byte();
            return;
        }
        case 2: store(); return;
        case 3: {  // read-modify-write on memory
            static const uint8_t ops[] = {0x06, 0x0e, 0x1e, 0x26, 0x2e, 0x3e, 0x46, 0x4e, 0x5e, 0x66, 0x6e, 0x7e,
                                          0xc6, 0xce, 0xde, 0xe6, 0xee, 0xfe, 0x04, 0x0c, 0x14, 0x1c};
            const uint8_t op = ops[pick(sizeof ops)];
            byte(op);
            if ((op & 0x0f) == 0x06 || (op & 0x0f) == 0x04) dp_byte();
            else ram_word();
            return;
        }
        case 4: {  // implied: transfers, shifts, steps, flags (no CLI/SEI, XCE, stack)
            static const uint8_t ops[] = {0x0a, 0x2a, 0x4a, 0x6a, 0x1a, 0x3a, 0xaa, 0xa8, 0x8a, 0x98, 0x9b, 0xbb,
                                          0xba, 0xe8, 0xc8, 0xca, 0x88, 0x18, 0x38, 0xb8, 0xd8, 0xf8, 0xeb, 0x7b,
                                          0x3b, 0xea, 0x42};
            const uint8_t op = ops[pick(sizeof ops)];
            byte(op);
            if (op == 0x42) byte(static_cast<uint8_t>(random_()));
            return;
        }
        case 5: {  // index loads and compares
            static const uint8_t ops[] = {0xa0, 0xa2, 0xc0, 0xe0, 0xa4, 0xa6, 0xc4, 0xe4, 0xac, 0xae, 0xcc, 0xec,
                                          0xb4, 0xb6, 0xbc, 0xbe, 0x24, 0x2c, 0x34, 0x3c, 0x89};
            const uint8_t op = ops[pick(sizeof ops)];
            byte(op);
            if (op == 0x89) imm(m8(), static_cast<uint16_t>(random_()));
            else if ((op & 0x1f) == 0x00 || op == 0xa2) imm(x8(), static_cast<uint16_t>(random_()));
            else if ((op & 0x0f) == 0x04 || (op & 0x0f) == 0x06) dp_byte();
            else ram_word();
            return;
        }
        case 6: {  // balanced pushes and pulls
            static const uint8_t pairs[][2] = {{0x48, 0x68}, {0xda, 0xfa}, {0x5a, 0x7a}, {0x0b, 0x2b}, {0x8b, 0xab}};
            const auto& p = pairs[pick(5)];
            byte(p[0]);
            if (pick(2)) data();
            byte(p[1]);
            return;
        }
        case 7: {  // PEA, PEI or PER and pulls of the two bytes
            static const uint8_t ops[] = {0xf4, 0xd4, 0x62};
            const uint8_t op = ops[pick(3)];
            byte(op);
            if (op == 0xd4) dp_byte();
            else imm(false, static_cast<uint16_t>(random_()));
            if (x8()) bytes({0xfa, 0xfa});  // PLX, as wide as X is
            else byte(0xfa);
            return;
        }
        default: {  // loads of a register from the direct page or immediate
            byte(pick(2) ? 0xa5 : 0xa9);
            if (rom[at_ - 1] == 0xa9) imm(m8(), static_cast<uint16_t>(random_()));
            else dp_byte();
            return;
        }
        }
    }

    void store() {
        static const uint8_t ops[] = {0x85, 0x8d, 0x9d, 0x99, 0x8f, 0x9f, 0x64, 0x9c, 0x9e, 0x84, 0x8c, 0x86, 0x8e};
        const uint8_t op = ops[pick(sizeof ops)];
        byte(op);
        if (op == 0x85 || op == 0x64 || op == 0x84 || op == 0x86) dp_byte();
        else {
            ram_word();
            if (op == 0x8f || op == 0x9f) byte(static_cast<uint8_t>(0x7e + pick(2)));
        }
    }

    // Items that keep the widths: data, forward branches and jumps, loops.
    void flat(int n, int depth) {
        for (int i = 0; i < n && !full(); ++i) {
            uint32_t kind = depth > 0 ? pick(edges_ ? 11 : 10) : 0;
            if (kind >= 9 && emulation_) kind = 0;  // REP cannot widen there
            if (kind == 10) {
                edge_block_move();
                continue;
            }
            if (kind <= 5) {
                data();
            } else if (kind == 6) {  // a conditional branch over a few items
                static const uint8_t ops[] = {0x10, 0x30, 0x50, 0x70, 0x90, 0xb0, 0xd0, 0xf0};
                byte(ops[pick(8)]);
                const uint32_t patch = at_;
                byte(0);
                flat(1 + static_cast<int>(pick(3)), 0);
                rom[patch] = static_cast<uint8_t>(at_ - patch - 1);
            } else if (kind == 7) {  // BRA, BRL or JMP over a few items
                const uint32_t which = pick(3);
                const uint32_t start = at_;
                byte(which == 0 ? 0x80 : which == 1 ? 0x82 : 0x4c);
                byte(0);
                if (which) byte(0);
                const uint32_t after = at_;
                flat(1 + static_cast<int>(pick(3)), 0);
                const uint32_t d = at_ - after;
                if (which == 0) rom[start + 1] = static_cast<uint8_t>(d);
                if (which == 1) rom[start + 1] = static_cast<uint8_t>(d), rom[start + 2] = 0;
                if (which == 2) {
                    rom[start + 1] = static_cast<uint8_t>(pc());
                    rom[start + 2] = static_cast<uint8_t>(pc() >> 8);
                }
            } else if (kind == 8) {  // a counted loop on $F0
                byte(0xa9);
                imm(m8(), static_cast<uint16_t>(1 + pick(5)));
                bytes({0x85, 0xf0});
                const uint32_t top = at_;
                flat(1 + static_cast<int>(pick(3)), 0);
                bytes({0xc6, 0xf0, 0xd0});
                byte(static_cast<uint8_t>(top - (at_ + 1)));
            } else {  // a block move within work RAM, three to eight bytes
                bytes({0x08, 0x8b, 0xc2, 0x30, 0xa9});
                imm(false, static_cast<uint16_t>(2 + pick(6)));
                bytes({0xa2});
                imm(false, static_cast<uint16_t>(0x3000 + pick(0x100)));
                bytes({0xa0});
                imm(false, static_cast<uint16_t>(0x3100 + pick(0x100)));
                bytes({pick(2) ? uint8_t{0x54} : uint8_t{0x44}, 0x7e, 0x7e, 0xab, 0x28});
            }
        }
    }

    // A mix of everything, widths included.
    void body(int n) {
        for (int i = 0; i < n && !full(); ++i) {
            uint32_t kind = pick(edges_ ? 20 : 16);
            // An interrupt in emulation mode returns to bank 0 (RTI pulls no PB).
            if (kind == 11 && bank_ != 0) kind = 0;
            if (kind < 8) {
                flat(1, 1);
            } else if (kind < 10) {  // REP or SEP
                const uint8_t bits = static_cast<uint8_t>((1 + pick(3)) << 4);
                const bool rep = pick(2);
                bytes({rep ? uint8_t{0xc2} : uint8_t{0xe2}, bits});
                mode_ = rep ? static_cast<uint8_t>(mode_ & ~(bits >> 4) & 3) : static_cast<uint8_t>((mode_ | bits >> 4) & 3);
            } else if (kind == 10) {  // PHP, new widths, a little work, PLP
                byte(0x08);
                const uint8_t saved = mode_;
                mode_ = static_cast<uint8_t>(pick(4));
                bytes({0xc2, 0x30, 0xe2, static_cast<uint8_t>(mode_ << 4)});
                flat(2, 1);
                byte(0x28);
                mode_ = saved;
            } else if (kind == 11) {  // into emulation mode and back
                bytes({0x08, 0x38, 0xfb});
                const uint8_t saved = mode_;
                mode_ = 3;
                emulation_ = true;
                emulates_ = true;
                flat(2, 1);
                emulation_ = false;
                bytes({0x18, 0xfb, 0x28});
                mode_ = saved;
            } else if (kind == 12 && level_ > 0) {
                call_any(level_ - 1);
            } else if (kind == 13) {  // work RAM routine
                const uint32_t a = kRamRoutine;
                bytes({0x22, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16)});
            } else if (kind == 14 && pick(4) == 0) {  // wait for an interrupt, or take a software one
                const uint32_t which = pick(3);
                if (which == 0) byte(0xcb);
                else bytes({which == 1 ? uint8_t{0x00} : uint8_t{0x02}, static_cast<uint8_t>(random_())});
            } else if (kind == 16) {
                stack_excursion();
            } else if (kind == 17) {
                emulation_excursion();
            } else if (kind == 18) {
                return_across_banks();
            } else if (kind == 19) {
                edge_block_move();
            } else {
                flat(2, 1);
            }
        }
    }

    // JSR to a routine's stub in this bank, or JSL to any routine, of a lower level.
    void call_any(int max_level, bool native_only = false) {
        std::vector<const Routine*> choice;
        for (const Routine& r : routines_) {
            if (r.level <= max_level && !(native_only && (r.emulates || r.moves))) choice.push_back(&r);
        }
        if (choice.empty()) return;
        const Routine& r = *choice[pick(static_cast<uint32_t>(choice.size()))];
        emulates_ |= r.emulates;
        moves_ |= r.moves;
        if (r.bank == at_ / 0x8000 && pick(2)) {
            bytes({0x20, static_cast<uint8_t>(r.stub), static_cast<uint8_t>(r.stub >> 8)});
        } else {
            bytes({0x22, static_cast<uint8_t>(r.pc), static_cast<uint8_t>(r.pc >> 8),
                   static_cast<uint8_t>(0x80 * pick(2) + r.bank)});
        }
    }

    // PHP, its own widths, a body, PLP, RTL; then a stub for JSR callers
    // (JSL to it with PB as it is, then RTS).
    void routine(uint32_t bank, int level) {
        at_ = bank * 0x8000 + cursor_[bank];
        Routine r{bank, pc(), 0, level, false, false};
        level_ = level;
        emulates_ = moves_ = false;
        bank_ = bank;
        mode_ = static_cast<uint8_t>(pick(4));
        byte(0x08);
        bytes({0xc2, 0x30, 0xe2, static_cast<uint8_t>(mode_ << 4)});
        body(4 + static_cast<int>(pick(8)));
        bytes({0x28, 0x6b});
        r.stub = pc();
        bytes({0x22, static_cast<uint8_t>(r.pc), static_cast<uint8_t>(r.pc >> 8), static_cast<uint8_t>(bank), 0x60});
        cursor_[bank] = at_ - bank * 0x8000;
        r.emulates = emulates_;
        r.moves = moves_;
        routines_.push_back(r);
    }

    void word(uint16_t v) {
        byte(static_cast<uint8_t>(v));
        byte(static_cast<uint8_t>(v >> 8));
    }
    // Where a routine of this level keeps S while its stack is elsewhere
    // ($7F:8010 up: no store or block move reaches it).
    uint16_t s_slot() const { return static_cast<uint16_t>(0x8010 + 2 * level_); }
    // PHP PHD PHB SEI REP #$30, S saved, S = s; then back: S, PLB PLD PLP.
    void leave_stack(uint16_t s) {
        bytes({0x08, 0x0b, 0x8b, 0x78, 0xc2, 0x30, 0x3b, 0x8f});  // PHP PHD PHB SEI REP TSC STA long
        word(s_slot());
        bytes({0x7f, 0xa9});
        word(s);
        byte(0x1b);  // TCS
        mode_ = 0;
    }
    void back_to_stack(uint8_t saved) {
        bytes({0xc2, 0x30, 0xaf});  // REP LDA long
        word(s_slot());
        bytes({0x7f, 0x1b, 0xab, 0x2b, 0x28});  // TCS PLB PLD PLP
        mode_ = saved;
    }
    // Any push (the first ten), or a pull as wide as its register, or a read of S.
    void stack_op(bool push = false) {
        static const uint8_t ops[] = {0x48, 0xda, 0x5a, 0x0b, 0x8b, 0x4b, 0x08, 0xf4, 0xd4, 0x62,
                                      0x68, 0xfa, 0x7a, 0x68, 0xfa, 0x3b, 0xba};
        const uint8_t op = ops[pick(push ? 10 : sizeof ops)];
        byte(op);
        if (op == 0xf4 || op == 0x62) word(static_cast<uint16_t>(random_()));
        else if (op == 0xd4) dp_byte();
    }
    void random_widths() {
        mode_ = static_cast<uint8_t>(pick(4));
        bytes({0xe2, static_cast<uint8_t>(mode_ << 4)});
    }

    // A native stack at an edge of bank 0 with interrupts off: at its bottom
    // (the next bytes down are ROM), at $0100 (page 0 below it), or about
    // $2000, where it runs between work RAM and the register page; only the
    // last holds calls, whose frames must come back: to routines that
    // neither switch to emulation mode nor move their own stack there.
    void stack_excursion() {
        static const uint16_t low[] = {0x0000, 0x0000, 0x0001, 0x0002, 0xffff, 0x0100, 0x0101};
        static const uint16_t mid[] = {0x1ffe, 0x1fff, 0x2000, 0x2001, 0x2002, 0x2003};
        const uint8_t saved = mode_;
        const bool calls = pick(2);
        moves_ |= calls;
        leave_stack(calls ? mid[pick(sizeof mid / 2)] : low[pick(sizeof low / 2)]);
        random_widths();
        stack_op(true);
        for (int n = 1 + static_cast<int>(pick(6)); n > 0; --n) {
            const uint32_t what = pick(calls ? 6 : 3);
            if (what < 3) {
                stack_op();
            } else if (what == 3 && level_ > 0) {
                call_any(level_ - 1, true);
            } else if (what == 4) {
                const uint32_t a = kRamRoutine;
                bytes({0x22, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16)});
            } else {
                data();
            }
        }
        back_to_stack(saved);
    }

    // S at page 1's edges with interrupts off, one block run twice: in
    // native mode with 8-bit registers, then in emulation mode (XCE's carry
    // tells which), where pushes and pulls wrap in the page and the 65816's
    // own pushes leave it. The block calls a leaf written inside it by JSR;
    // the leaf returns by RTS, or by RTI onto the return point after
    // dropping its return address (PHK for native mode's RTI; emulation
    // mode's leaves that byte, and S is restored after all). So the return
    // point is compiled in both modes, and only one is right.
    void emulation_excursion() {
        static const uint16_t edge[] = {0x0100, 0x0101, 0x0102, 0x01ff, 0x01fe};
        const uint8_t saved = mode_;
        leave_stack(edge[pick(sizeof edge / 2)]);
        bytes({0xe2, 0x30, 0x18});  // SEP #$30 CLC
        mode_ = 3;
        emulation_ = true;
        // Unbalanced pushes and pulls only outside the leaf.
        auto ops = [&](int n, bool leaf = false) {
            static const uint8_t pairs[][2] = {{0x48, 0x68}, {0xda, 0xfa}, {0x08, 0x28}, {0x0b, 0x2b}, {0x8b, 0xab}};
            for (; n > 0; --n) {
                const uint32_t what = pick(4);
                if (what == 0) {
                    const auto& p = pairs[pick(5)];
                    byte(p[0]);
                    if (pick(2)) data();
                    byte(p[1]);
                } else if (what == 1) {
                    bytes({0xf4});  // PEA, pulled back a byte at a time
                    word(static_cast<uint16_t>(random_()));
                    bytes({0x7a, 0x7a});
                } else if (what == 2 && !leaf) {
                    byte(pick(2) ? 0x48 : 0x68);  // PHA or PLA alone
                } else {
                    data();
                }
            }
        };
        const uint32_t top = at_;
        ops(static_cast<int>(pick(3)));
        // BRA over the leaf, the leaf, JSR to it.
        bytes({0x80, 0x00});
        const uint32_t over = at_;
        const uint16_t leaf = pc();
        ops(static_cast<int>(pick(3)), true);
        uint32_t patch = 0;
        if (pick(2)) {
            byte(0x60);  // RTS
        } else {
            // PLA PLA PHK, ret by LDA PHA (PEA would leave the page), PHP RTI.
            bytes({0x68, 0x68, 0x4b, 0xa9, 0x00, 0x48, 0xa9, 0x00, 0x48, 0x08, 0x40});
            patch = at_ - 7;
        }
        rom[over - 1] = static_cast<uint8_t>(at_ - over);
        bytes({0x20, static_cast<uint8_t>(leaf), static_cast<uint8_t>(leaf >> 8)});
        if (patch) {
            rom[patch] = static_cast<uint8_t>(pc() >> 8);
            rom[patch + 3] = static_cast<uint8_t>(pc());
        }
        bytes({0x48, 0x08, 0x28, 0x68});  // PHA PHP PLP PLA: the second push wraps in emulation mode
        ops(static_cast<int>(pick(3)));
        bytes({0x38, 0xfb, 0x90});  // SEC XCE BCC top: the second pass in emulation mode
        byte(static_cast<uint8_t>(top - (at_ + 1)));
        emulation_ = false;
        bytes({0x18, 0xfb});  // CLC XCE
        back_to_stack(saved);
    }

    // RTL or RTI into another bank at $F0xx and up, where this bank has a
    // JSR right before: the landing address is one of this bank's return
    // points. The landing code comes back by JML; DB is $7E again.
    void return_across_banks() {
        const uint32_t bank = at_ / 0x8000;
        const uint32_t other = (bank + 1 + pick(kBanks - 1)) % kBanks;
        const uint32_t slot = 0x7000 + 16 * pads_++;
        if (slot + 16 > 0x7f00) return;
        const uint16_t land = static_cast<uint16_t>(0x8000 | (slot + 3));
        bytes({0x4c, static_cast<uint8_t>(land - 3), static_cast<uint8_t>((land - 3) >> 8)});  // JMP to the pad
        const uint32_t back = at_;
        const uint8_t b = static_cast<uint8_t>(other);
        at_ = bank * 0x8000 + slot;
        bytes({0x20, static_cast<uint8_t>(land + 8 + 1), static_cast<uint8_t>((land + 9) >> 8)});  // JSR to its RTS
        bytes({0xf4, b, b, 0xab, 0xf4});  // PEA, PLB: PB of the other bank on the stack
        if (pick(2)) {
            word(static_cast<uint16_t>(land - 1));
            bytes({0x6b, 0xea});  // RTL
        } else {
            word(land);
            bytes({0x08, 0x40});  // PHP RTI
        }
        byte(0x60);
        at_ = other * 0x8000 + slot + 3;
        bytes({0xf4, 0x7e, 0x7e, 0xab, 0xab, 0x5c});  // PEA PLB PLB JML back
        word(static_cast<uint16_t>(0x8000 | (back & 0x7fff)));
        byte(static_cast<uint8_t>(bank));
        at_ = back;
    }

    // MVN or MVP with 8- or 16-bit indexes across the ends of pages and
    // banks: MVP from a few bytes above a page's start, MVN from a few below
    // its end, with counts past it; from work RAM, bank 0's low RAM and
    // register page, or ROM, into $7E:3xxx-$7E:6xxx, $7F (wrapping at its
    // ends) or ROM, where the bytes go nowhere.
    void edge_block_move() {
        struct End {
            uint8_t bank;
            uint16_t at;
        };
        static const End down_from[] = {{0x7f, 0x0000}, {0x01, 0x8000}, {0x00, 0x8000}, {0x7e, 0x4000}, {0x00, 0x2000}};
        static const End down_to[] = {{0x7f, 0x0000}, {0x7e, 0x4000}, {0x7e, 0x6000}, {0x00, 0x9000}, {0x02, 0x8000}};
        static const End up_from[] = {{0x7f, 0xffff}, {0x7e, 0x1fff}, {0x00, 0x1fff}, {0x01, 0xffff}, {0x7e, 0x5fff}};
        static const End up_to[] = {{0x7f, 0xffff}, {0x7e, 0x3fff}, {0x00, 0xfff7}, {0x7f, 0x1fff}};
        const bool up = pick(2);
        const End s = up ? up_from[pick(5)] : down_from[pick(5)];
        const End d = up ? up_to[pick(4)] : down_to[pick(5)];
        // 8-bit indexes only into $7F: elsewhere they reach the direct page.
        const bool short_index = pick(4) == 0 && d.bank == 0x7f;
        // A few bytes inside the page, now and then just outside.
        auto near = [&](uint16_t at) {
            const uint16_t in = static_cast<uint16_t>(pick(6));
            return static_cast<uint16_t>(pick(6) == 0 ? (up ? at + 1 + in : at - 1 - in) : (up ? at - in : at + in));
        };
        bytes({0x08, 0x8b, 0xc2, 0x30, 0xa9});  // PHP PHB REP LDA
        word(static_cast<uint16_t>(6 + pick(36)));
        if (short_index) bytes({0xe2, 0x10});
        byte(0xa2);
        imm(short_index, near(s.at));
        byte(0xa0);
        imm(short_index, near(d.at));
        bytes({up ? uint8_t{0x54} : uint8_t{0x44}, d.bank, s.bank, 0xab, 0x28});  // MVN/MVP PLB PLP
    }

    // Room left in the bank (the handlers sit at the end of bank 0).
    bool full() const { return (at_ & 0x7fff) > 0x7000; }

    std::mt19937 random_;
    uint32_t at_ = 0;
    uint32_t cursor_[kBanks] = {0x0100, 0, 0, 0};  // bank 0 leaves its first page alone
    uint8_t mode_ = 0;
    int level_ = 0;
    uint32_t bank_ = 0;
    bool emulation_ = false;
    bool emulates_ = false;
    bool moves_ = false;
    bool console_ = false;
    bool edges_ = false;
    uint32_t pads_ = 0;  // pad slots used at $F000 and up, the same in every bank
    std::vector<Routine> routines_;
};

}  // namespace korvane::recomp::w65::test
