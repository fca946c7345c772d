// The 5A22's own registers at $4200-$421F and its eight DMA channels: general
// DMA runs inside the processor's write to $420B, HDMA one table step per line.
#include "snes/snes.h"

namespace korvane::snes {
namespace {

// Channel register bytes.
constexpr int kDmap = 0;
constexpr int kBbad = 1;
constexpr int kA1t = 2;
constexpr int kA1b = 4;
// Serves two purposes: general DMA takes it as the byte count, indirect HDMA as the running data
// address, with the bank at kDasb.
constexpr int kDas = 5;
constexpr int kDasb = 7;
constexpr int kA2a = 8;
constexpr int kNtrl = 10;

uint16_t get16(const uint8_t* ch, int at) { return static_cast<uint16_t>(ch[at] | ch[at + 1] << 8); }
void put16(uint8_t* ch, int at, uint16_t v) {
    ch[at] = static_cast<uint8_t>(v);
    ch[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The register pages that general DMA cannot reach through the A bus.
bool shielded(uint8_t bank, uint16_t a) {
    // Bit 6 of the bank is clear in banks $00-$3F and $80-$BF, the only ones where these pages
    // appear. A shielded read yields mdr and a shielded write is dropped.
    return (bank & 0x40) == 0 && ((a & 0xFF00) == 0x2100 || (a >= 0x4300 && a < 0x4380));
}

}  // namespace

void Snes::write_cpu_reg(uint16_t address, uint8_t v) {
    switch (address) {
    case 0x4200:
        // Enabling NMI inside V-blank before RDNMI was read fires at once.
        if ((v & 0x80) && !(nmitimen & 0x80) && (nmi_flag & 0x80)) {
            ++nmi_count;
            cpu_regs().nmi_pending = 1;
        }
        nmitimen = v;
        // With both timer enables off, a waiting IRQ is withdrawn. Flag and processor line must
        // fall together, or the processor would still take the interrupt.
        if ((v & 0x30) == 0) {
            irq_flag = 0;
            cpu_regs().irq_line = 0;
        }
        break;
    case 0x4201: wrio = v; break;
    case 0x4202: wrmpya = v; break;
    case 0x4203:
        // The product is ready at once, and the multiplier is left in rddiv, replacing any
        // quotient there.
        rddiv = v;
        rdmpy = static_cast<uint16_t>(wrmpya * v);
        break;
    case 0x4204: wrdiv = static_cast<uint16_t>((wrdiv & 0xFF00) | v); break;
    case 0x4205: wrdiv = static_cast<uint16_t>((wrdiv & 0x00FF) | v << 8); break;
    case 0x4206:
        // The remainder lands in rdmpy, so a division replaces the last product: 1000 / 7 leaves
        // 142 in rddiv and 6 in rdmpy. Division by zero gives $FFFF and the dividend itself.
        if (v != 0) {
            rddiv = static_cast<uint16_t>(wrdiv / v);
            rdmpy = static_cast<uint16_t>(wrdiv % v);
        } else {
            rddiv = 0xFFFF;
            rdmpy = wrdiv;
        }
        break;
    case 0x4207: htime = static_cast<uint16_t>((htime & 0x100) | v); break;
    case 0x4208: htime = static_cast<uint16_t>((htime & 0x0FF) | (v & 1) << 8); break;
    case 0x4209: vtime = static_cast<uint16_t>((vtime & 0x100) | v); break;
    case 0x420A: vtime = static_cast<uint16_t>((vtime & 0x0FF) | (v & 1) << 8); break;
    case 0x420B:
        if (v != 0) run_dma(v);
        break;
    case 0x420C:
        // hdma_line also wants the channel's hdma_active bit, which hdma_start_frame takes from
        // this register. Clearing a bit here therefore stops a channel at its next line.
        hdmaen = v;
        hdma_seen |= v;
        break;
    case 0x420D: memsel = v & 1; break;
    default: break;
    }
}

uint8_t Snes::read_cpu_reg(uint16_t address) {
    switch (address) {
    case 0x4210: {
        const uint8_t v = static_cast<uint8_t>((mdr & 0x70) | nmi_flag | 0x02);
        // Reading acknowledges the NMI: a second read finds bit 7 clear, and a later NMI enable in
        // the same V-blank no longer fires at once.
        nmi_flag &= 0x7F;
        return v;
    }
    case 0x4211: {
        const uint8_t v = static_cast<uint8_t>((mdr & 0x7F) | irq_flag);
        irq_flag = 0;
        cpu_regs().irq_line = 0;
        return v;
    }
    case 0x4212: {
        uint8_t v = mdr & 0x3E;
        if (h_clock < 4 || h_clock > 1095) v |= 0x40;
        if (line >= kVblankLine) {
            v |= 0x80;
            if ((nmitimen & 0x01) && line < joypad_busy_until) v |= 0x01;
        }
        return v;
    }
    case 0x4213: return wrio;
    case 0x4214: return static_cast<uint8_t>(rddiv);
    case 0x4215: return static_cast<uint8_t>(rddiv >> 8);
    case 0x4216: return static_cast<uint8_t>(rdmpy);
    case 0x4217: return static_cast<uint8_t>(rdmpy >> 8);
    default:
        if (address >= 0x4218 && address <= 0x421F) {
            // Two addresses share a word: $4218 and $4219 both select joy[0], the odd one giving
            // its high byte.
            const uint16_t j = joy[(address - 0x4218) / 2];
            return static_cast<uint8_t>(address & 1 ? j >> 8 : j);
        }
        return mdr;
    }
}

void Snes::auto_joypad() {
    joy[0] = pad[0];
    joy[1] = pad[1];
    joy[2] = 0;
    joy[3] = 0;
    joypad_busy_until = 228;
}

// Runs the chosen channels one after another, lowest number first. Time passes through advance as
// the bytes move, so line events can fall inside a transfer: 2,048 bytes on one channel take 8 + 8
// + 2,048 * 8 = 16,400 clocks, just over 12 lines.
void Snes::run_dma(uint8_t mask) {
    if (mask == 0) return;
    advance(8);
    for (int c = 0; c < 8; ++c) {
        if (!(mask & (1 << c))) continue;
        advance(8);
        uint8_t* ch = &dma[16 * c];
        const uint8_t dmap = ch[kDmap];
        const uint32_t das = get16(ch, kDas);
        // A count of zero stands for 65,536 bytes, hence the wider type.
        const uint32_t count = das ? das : 0x10000;
        const uint8_t pattern = dmap & 7;
        const uint8_t len = kDmaPatternLen[pattern];
        const bool to_a = dmap & 0x80;
        // Bit 3 holds the A address still and wins over bit 4, which makes it count down.
        const int step = dmap & 0x08 ? 0 : (dmap & 0x10 ? -1 : 1);
        uint16_t a = get16(ch, kA1t);
        for (uint32_t j = 0; j < count; ++j) {
            const uint8_t b = static_cast<uint8_t>(ch[kBbad] + kDmaPattern[pattern][j % len]);
            advance(8);
            const uint8_t bank = ch[kA1b];
            const uint32_t address = static_cast<uint32_t>(bank) << 16 | a;
            // Tested for each byte, since the moving address can enter or leave the shielded pages
            // midway.
            const bool shield = shielded(bank, a);
            if (!to_a) {
                write_b(b, shield ? mdr : peek_a(address));
            } else {
                // The B register is read even when the byte is then dropped, so the side effects
                // of that read still happen.
                const uint8_t v = read_b(b);
                if (!shield) poke_a(address, v);
            }
            // Only 16 bits step, so $FFFF is followed by $0000 in the same bank.
            a = static_cast<uint16_t>(a + step);
        }
        // The address stays where the transfer ended, and the zero count means that a restart
        // without a new count moves 65,536 bytes.
        put16(ch, kA1t, a);
        put16(ch, kDas, 0);
    }
}

void Snes::hdma_start_frame() {
    hdma_active = 0;
    hdma_transfer = 0;
    for (int c = 0; c < 8; ++c) {
        if (!(hdmaen & (1 << c))) continue;
        // Set before hdma_load, which clears it again when the table starts with a zero byte.
        hdma_active |= static_cast<uint8_t>(1 << c);
        uint8_t* ch = &dma[16 * c];
        put16(ch, kA2a, get16(ch, kA1t));
        hdma_load(c);
    }
}

// Takes the next table entry: a line count, then for indirect channels a two-byte data address. In
// direct mode the pointer is left on the data itself, which follows the count.
void Snes::hdma_load(int c) {
    uint8_t* ch = &dma[16 * c];
    const uint32_t bank = static_cast<uint32_t>(ch[kA1b]) << 16;
    const uint16_t a2a = get16(ch, kA2a);
    const uint8_t ntrl = peek_a(bank | a2a);
    ch[kNtrl] = ntrl;
    if (ch[kDmap] & 0x40) {
        ch[kDas] = peek_a(bank | static_cast<uint16_t>(a2a + 1));
        ch[kDas + 1] = peek_a(bank | static_cast<uint16_t>(a2a + 2));
        put16(ch, kA2a, static_cast<uint16_t>(a2a + 3));
    } else {
        put16(ch, kA2a, static_cast<uint16_t>(a2a + 1));
    }
    const uint8_t bit = static_cast<uint8_t>(1 << c);
    if (ntrl == 0) hdma_active &= static_cast<uint8_t>(~bit);
    // A new entry transfers on its first line whatever its repeat bit says. A finished channel
    // gets the bit too, but hdma_line tests hdma_active first.
    hdma_transfer |= bit;
}

// Does one line's work for the active channels and returns its clocks without moving the beam
// itself. One direct channel sending two bytes, with no new entry to load, costs 18 + 8 + 2 * 8 =
// 42.
int Snes::hdma_line() {
    int cost = 18;
    for (int c = 0; c < 8; ++c) {
        const uint8_t bit = static_cast<uint8_t>(1 << c);
        if (!(hdma_active & hdmaen & bit)) continue;
        cost += 8;
        uint8_t* ch = &dma[16 * c];
        const uint8_t dmap = ch[kDmap];
        const bool indirect = dmap & 0x40;
        if (hdma_transfer & bit) {
            const uint8_t pattern = dmap & 7;
            for (int k = 0; k < kDmaPatternLen[pattern]; ++k) {
                const uint8_t b = static_cast<uint8_t>(ch[kBbad] + kDmaPattern[pattern][k]);
                uint32_t address;
                if (indirect) {
                    const uint16_t das = get16(ch, kDas);
                    address = static_cast<uint32_t>(ch[kDasb]) << 16 | das;
                    put16(ch, kDas, static_cast<uint16_t>(das + 1));
                } else {
                    const uint16_t a2a = get16(ch, kA2a);
                    address = static_cast<uint32_t>(ch[kA1b]) << 16 | a2a;
                    put16(ch, kA2a, static_cast<uint16_t>(a2a + 1));
                }
                if (dmap & 0x80)
                    poke_a(address, read_b(b));
                else
                    write_b(b, peek_a(address));
                cost += 8;
            }
        }
        // The low seven bits count lines and bit 7 asks for a transfer on each. $83 transfers on
        // three lines, $03 on the first of three; $80 becomes $7F, which gives 128 lines with one
        // transfer.
        const uint8_t ntrl = static_cast<uint8_t>(ch[kNtrl] - 1);
        ch[kNtrl] = ntrl;
        if (ntrl & 0x80)
            hdma_transfer |= bit;
        else
            hdma_transfer &= static_cast<uint8_t>(~bit);
        // Must follow the update of hdma_transfer above, because hdma_load sets the bit again for
        // the new entry's first line.
        if ((ntrl & 0x7F) == 0) {
            hdma_load(c);
            cost += indirect ? 24 : 8;
        }
    }
    return cost;
}

}  // namespace korvane::snes
