// The 80186 suite, run on the public 8086 files: one instruction (with its
// prefixes) per test over a flat 1 MiB RAM, comparing registers and RAM.
// Flags the file's metadata marks undefined for the opcode are masked.
#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/i186.h"
#include "tools/cputest/suite.h"

namespace korvane::cputest {
namespace {

using i186::Cpu;

// Reads go through page pointers; writes through the callback, so that every
// written address is known and stray writes show up. The pages holding the
// byte just past each segment's 64 KiB are read through the callback too:
// a word at offset 0xFFFF takes its high byte from there.
struct Machine {
    uint8_t ram[0x100000];
    std::vector<uint32_t> touched;
    uint32_t past_end[4] = {};  // (segment << 4) + 0x10000 of ES CS SS DS, masked to 20 bits
    bool reached_past_end = false;
};

Machine g_machine;

void note_access(Machine* m, uint32_t address) {
    for (uint32_t past : m->past_end) m->reached_past_end = m->reached_past_end || address == past;
}

uint8_t mem_read(void* ctx, uint32_t address) {
    Machine* m = static_cast<Machine*>(ctx);
    note_access(m, address);
    return m->ram[address];
}

void mem_write(void* ctx, uint32_t address, uint8_t value) {
    Machine* m = static_cast<Machine*>(ctx);
    note_access(m, address);
    m->ram[address] = value;
    m->touched.push_back(address);
}

// Nothing answers on the 8086 test bus: reads float high.
uint16_t port_in(void*, uint16_t, uint16_t) { return 0xFFFF; }
void port_out(void*, uint16_t, uint16_t, uint16_t) {}

struct Metadata {
    bool loaded = false;
    std::string folder;
    cJSON* root = nullptr;
};
Metadata g_metadata;
uint16_t g_flags_mask = 0xFFFF;

void load_metadata(const std::string& folder) {
    if (g_metadata.loaded && g_metadata.folder == folder) return;
    cJSON_Delete(g_metadata.root);
    g_metadata.root = nullptr;
    g_metadata.loaded = true;
    g_metadata.folder = folder;
    const std::string path = folder.empty() ? "metadata.json" : folder + "/metadata.json";
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;  // no masks
    std::string text, reason;
    if (!read_file_text(path, max_file_bytes(), text, reason)) {
        std::printf("%s: %s\n", path.c_str(), reason.c_str());
        return;
    }
    g_metadata.root = cJSON_ParseWithLength(text.data(), text.size());
    if (!g_metadata.root) std::printf("%s: not JSON\n", path.c_str());
}

// "D2.6" -> opcodes["D2"]["reg"]["6"]; "00" -> opcodes["00"].
void begin_file(const std::string& opcode, const std::string& folder) {
    load_metadata(folder);
    g_flags_mask = 0xFFFF;
    const cJSON* opcodes = cJSON_GetObjectItemCaseSensitive(g_metadata.root, "opcodes");
    const size_t dot = opcode.find('.');
    const std::string base = opcode.substr(0, dot);
    const cJSON* entry = cJSON_GetObjectItemCaseSensitive(opcodes, base.c_str());
    if (dot != std::string::npos) {
        const cJSON* regs = cJSON_GetObjectItemCaseSensitive(entry, "reg");
        entry = cJSON_GetObjectItemCaseSensitive(regs, opcode.substr(dot + 1).c_str());
    }
    uint32_t mask;
    if (entry && json_u32(entry, "flags-mask", mask)) g_flags_mask = static_cast<uint16_t>(mask);
}

struct Reg {
    const char* name;
    uint16_t* (*field)(Cpu&);
};

const Reg kRegs[] = {
    {"ax", [](Cpu& c) { return &c.regs[i186::kAX]; }}, {"bx", [](Cpu& c) { return &c.regs[i186::kBX]; }},
    {"cx", [](Cpu& c) { return &c.regs[i186::kCX]; }}, {"dx", [](Cpu& c) { return &c.regs[i186::kDX]; }},
    {"cs", [](Cpu& c) { return &c.sregs[i186::kCS]; }}, {"ss", [](Cpu& c) { return &c.sregs[i186::kSS]; }},
    {"ds", [](Cpu& c) { return &c.sregs[i186::kDS]; }}, {"es", [](Cpu& c) { return &c.sregs[i186::kES]; }},
    {"sp", [](Cpu& c) { return &c.regs[i186::kSP]; }}, {"bp", [](Cpu& c) { return &c.regs[i186::kBP]; }},
    {"si", [](Cpu& c) { return &c.regs[i186::kSI]; }}, {"di", [](Cpu& c) { return &c.regs[i186::kDI]; }},
    {"ip", [](Cpu& c) { return &c.ip; }},
};

bool is_prefix(uint8_t b) {
    return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0 || b == 0xF2 || b == 0xF3;
}

// Tests whose whole class the 80186 treats otherwise get their mismatches
// tagged, so that the deviation table can name exactly that class.
std::string deviation_tag(const std::vector<uint8_t>& bytes, size_t prefixes,
                          const uint16_t* initial, uint16_t flags) {
    const uint8_t op = prefixes < bytes.size() ? bytes[prefixes] : 0;
    const uint8_t modrm = prefixes + 1 < bytes.size() ? bytes[prefixes + 1] : 0;
    const uint16_t ax = initial[0], cx = initial[2];
    bool rep = false;
    for (size_t i = 0; i < prefixes; ++i) rep = rep || bytes[i] == 0xF2 || bytes[i] == 0xF3;
    if ((op == 0xD2 || op == 0xD3) && (cx & 0xFF) >= 32) return "count>=32:";
    if ((op == 0xF6 || op == 0xF7) && rep) return "rep:";
    if (op == 0x8E && (((modrm >> 3) & 7) == 1 || ((modrm >> 3) & 7) >= 4)) return "invalid-sreg:";
    const bool adjust = (ax & 0x0F) > 9 || (flags & 0x10);
    if (op == 0x37 && adjust && (ax & 0xFF) >= 0xFA) return "carry-into-ah:";
    if (op == 0x3F && adjust && (ax & 0xFF) < 6) return "carry-into-ah:";
    if (op == 0xDF && modrm == 0xE0) return "fstsw-ax:";
    if (op == 0xD4 && modrm == 0) return "aam-0:";  // the byte after AAM is its base
    const uint8_t al = ax & 0xFF;
    const bool af = flags & 0x10, cf = flags & 1;
    if ((op == 0x27 || op == 0x2F) && af && !cf && al >= 0x9A && al <= 0x9F) return "bcd-edge:";
    if (op == 0x2F && adjust && !cf && al < 6) return "bcd-edge:";
    return "";
}

bool run_test(const TestCase& test, std::vector<Mismatch>& mismatches) {
    const cJSON* initial = cJSON_GetObjectItemCaseSensitive(test.json, "initial");
    const cJSON* final_state = cJSON_GetObjectItemCaseSensitive(test.json, "final");
    const cJSON* bytes_json = cJSON_GetObjectItemCaseSensitive(test.json, "bytes");
    if (!cJSON_IsObject(initial) || !cJSON_IsObject(final_state) || !cJSON_IsArray(bytes_json)) return false;
    const cJSON* regs_in = cJSON_GetObjectItemCaseSensitive(initial, "regs");
    const cJSON* regs_out = cJSON_GetObjectItemCaseSensitive(final_state, "regs");
    if (!cJSON_IsObject(regs_in) || !cJSON_IsObject(regs_out)) return false;

    std::vector<uint8_t> bytes;
    const cJSON* b;
    cJSON_ArrayForEach(b, bytes_json) {
        uint32_t byte;
        if (!json_whole(b, 0xFF, byte)) return false;
        bytes.push_back(static_cast<uint8_t>(byte));
    }
    size_t prefixes = 0;
    while (prefixes < bytes.size() && is_prefix(bytes[prefixes])) ++prefixes;

    std::vector<std::pair<uint32_t, uint8_t>> ram_in, ram_out;
    if (!json_ram(initial, 0xFFFFF, ram_in) || !json_ram(final_state, 0xFFFFF, ram_out)) return false;

    Machine& m = g_machine;
    for (uint32_t a : m.touched) m.ram[a] = 0;
    m.touched.clear();
    for (const auto& [addr, value] : ram_in) {
        m.ram[addr] = value;
        m.touched.push_back(addr);
    }
    const size_t loaded = m.touched.size();

    i186::Bus bus{};
    bus.ctx = &m;
    bus.read8 = mem_read;
    bus.write8 = mem_write;
    bus.in16 = port_in;
    bus.out16 = port_out;
    bus.map_read(0, 0x100000, m.ram);

    Cpu cpu;
    cpu.bus = &bus;
    uint16_t initial_regs[13];
    for (size_t i = 0; i < std::size(kRegs); ++i) {
        uint32_t v;
        if (!json_u32(regs_in, kRegs[i].name, v)) return false;
        initial_regs[i] = static_cast<uint16_t>(v);
        *kRegs[i].field(cpu) = static_cast<uint16_t>(v);
    }
    // Only a byte the file does not list: one it lists is that of another segment.
    m.reached_past_end = false;
    for (int s = 0; s < 4; ++s) {
        const uint32_t past = ((uint32_t{cpu.sregs[s]} << 4) + 0x10000) & 0xFFFFF;
        bool listed = false;
        for (const auto& entry : ram_in) listed = listed || entry.first == past;
        m.past_end[s] = listed ? ~0u : past;
        if (!listed) bus.rd[past >> 12] = nullptr;
    }
    uint32_t flags_in;
    if (!json_u32(regs_in, "flags", flags_in)) return false;
    cpu.expand_flags(static_cast<uint16_t>(flags_in));
    // Keep the control block away from the ports the test may use (DX, 0-255).
    cpu.relocation = (cpu.regs[i186::kDX] >> 8) == 0xFF ? 0x20FE : 0x20FF;
    cpu.target = 1u << 24;

    // Each prefix takes at most a step of its own, the instruction one more.
    const uint16_t cs0 = cpu.sregs[i186::kCS], ip0 = cpu.ip;
    for (size_t n = 0; n <= prefixes; ++n) {
        cpu.step();
        if (cpu.sregs[i186::kCS] != cs0 || static_cast<uint16_t>(cpu.ip - ip0) > prefixes) break;
    }

    const std::string tag = m.reached_past_end
                                ? "offset-ffff:"
                                : deviation_tag(bytes, prefixes, initial_regs, static_cast<uint16_t>(flags_in));
    for (size_t i = 0; i < std::size(kRegs); ++i) {
        uint32_t expected;
        if (!json_u32(regs_out, kRegs[i].name, expected)) expected = initial_regs[i];
        const uint16_t actual = *kRegs[i].field(cpu);
        if (actual != expected) mismatches.push_back({tag + kRegs[i].name, hex_text(expected, 4), hex_text(actual, 4)});
    }
    uint32_t flags_out;
    if (!json_u32(regs_out, "flags", flags_out)) flags_out = flags_in;
    const uint16_t flags = cpu.compress_flags();
    if ((flags ^ flags_out) & g_flags_mask) {
        mismatches.push_back({tag + "flags", hex_text(flags_out & g_flags_mask, 4), hex_text(flags & g_flags_mask, 4)});
    }

    // A divide error pushes FLAGS; its undefined bits are masked there too.
    uint32_t flags_at = ~0u;
    if (g_flags_mask != 0xFFFF && static_cast<uint16_t>(initial_regs[8] - cpu.regs[i186::kSP]) == 6) {
        flags_at = ((uint32_t{cpu.sregs[i186::kSS]} << 4) + static_cast<uint16_t>(cpu.regs[i186::kSP] + 4)) & 0xFFFFF;
    }
    for (const auto& [addr, value] : ram_out) {
        uint8_t lane_mask = 0xFF;
        const bool pushed_flags = addr == flags_at || addr == ((flags_at + 1) & 0xFFFFF);
        if (addr == flags_at) lane_mask = static_cast<uint8_t>(g_flags_mask);
        if (addr == ((flags_at + 1) & 0xFFFFF)) lane_mask = static_cast<uint8_t>(g_flags_mask >> 8);
        if ((m.ram[addr] ^ value) & lane_mask) {
            const char* what = pushed_flags ? "pushed-flags[" : "ram[";
            mismatches.push_back({tag + what + hex_text(addr, 5) + "]", hex_text(value, 2), hex_text(m.ram[addr], 2)});
        }
    }
    // A write the file does not list must have left the byte as it was.
    for (size_t i = loaded; i < m.touched.size(); ++i) {
        const uint32_t addr = m.touched[i];
        bool listed = false;
        for (const auto& entry : ram_out) listed = listed || entry.first == addr;
        if (listed) continue;
        uint8_t before = 0;
        for (const auto& entry : ram_in) {
            if (entry.first == addr) before = entry.second;
        }
        if (m.ram[addr] != before) {
            mismatches.push_back({tag + "ram[" + hex_text(addr, 5) + "]", hex_text(before, 2), hex_text(m.ram[addr], 2)});
        }
    }
    return true;
}

#define KORVANE_SHIFT_COUNT(op)                                                                       \
    {op, "count>=32:*",                                                                               \
     "the 80186 masks shift and rotate counts to 5 bits; the 8086 shifts by the whole of CL"}

const Deviation kDeviations[] = {
    {"0F", "*", "0x0F is an invalid opcode (type 6 interrupt) on the 80186; the 8086 runs POP CS"},
    {"60", "*", "PUSHA on the 80186; an alias of 0x70 (JO) on the 8086"},
    {"61", "*", "POPA on the 80186; an alias of 0x71 (JNO) on the 8086"},
    {"62", "*", "BOUND on the 80186; an alias of 0x72 (JB) on the 8086"},
    {"68", "*", "PUSH imm16 on the 80186; an alias of 0x78 (JS) on the 8086"},
    {"69", "*", "IMUL r16, r/m16, imm16 on the 80186; an alias of 0x79 (JNS) on the 8086"},
    {"6A", "*", "PUSH imm8 on the 80186; an alias of 0x7A (JP) on the 8086"},
    {"6B", "*", "IMUL r16, r/m16, imm8 on the 80186; an alias of 0x7B (JNP) on the 8086"},
    {"6C", "*", "INSB on the 80186; an alias of 0x7C (JL) on the 8086"},
    {"6D", "*", "INSW on the 80186; an alias of 0x7D (JGE) on the 8086"},
    {"6E", "*", "OUTSB on the 80186; an alias of 0x7E (JLE) on the 8086"},
    {"6F", "*", "OUTSW on the 80186; an alias of 0x7F (JG) on the 8086"},
    {"C0", "*", "shift/rotate r/m8 by imm8 on the 80186; an alias of 0xC2 (RET imm16) on the 8086"},
    {"C1", "*", "shift/rotate r/m16 by imm8 on the 80186; an alias of 0xC3 (RET) on the 8086"},
    {"C8", "*", "ENTER on the 80186; an alias of 0xCA (RETF imm16) on the 8086"},
    {"C9", "*", "LEAVE on the 80186; an alias of 0xCB (RETF) on the 8086"},
    KORVANE_SHIFT_COUNT("D2.0"), KORVANE_SHIFT_COUNT("D2.1"), KORVANE_SHIFT_COUNT("D2.2"),
    KORVANE_SHIFT_COUNT("D2.3"), KORVANE_SHIFT_COUNT("D2.4"), KORVANE_SHIFT_COUNT("D2.5"),
    KORVANE_SHIFT_COUNT("D2.7"), KORVANE_SHIFT_COUNT("D3.0"), KORVANE_SHIFT_COUNT("D3.1"),
    KORVANE_SHIFT_COUNT("D3.2"), KORVANE_SHIFT_COUNT("D3.3"), KORVANE_SHIFT_COUNT("D3.4"),
    KORVANE_SHIFT_COUNT("D3.5"), KORVANE_SHIFT_COUNT("D3.7"),
    {"D0.6", "*", "reg field 6 is SHL on the 80186; SETMO (all ones) on the 8086"},
    {"D1.6", "*", "reg field 6 is SHL on the 80186; SETMO (all ones) on the 8086"},
    {"D2.6", "*", "reg field 6 is SHL on the 80186; SETMOC on the 8086"},
    {"D3.6", "*", "reg field 6 is SHL on the 80186; SETMOC on the 8086"},
    {"37", "carry-into-ah:*", "AAA adds 0x106 to AX, so a carry out of AL reaches AH; the 8086 adds 6 to AL only"},
    {"3F", "carry-into-ah:*", "AAS subtracts 0x106 from AX, so a borrow out of AL reaches AH; the 8086 does not"},
    {"27", "bcd-edge:*",
     "DAA follows Intel's published rule (AL > 0x99 or CF before the high adjustment); on non-BCD input with AF "
     "set the 8086 compares with 0x9F instead"},
    {"2F", "bcd-edge:*",
     "DAS follows Intel's published rule (the borrow of the low adjustment sets CF, AL > 0x99 selects the high "
     "one); on these non-BCD inputs the 8086 keeps CF clear or compares with 0x9F"},
    {"8E", "invalid-sreg:*", "MOV to CS or to sreg 4-7 is an invalid opcode (type 6) on the 80186; the 8086 loads it"},
    {"F6.7", "rep:*", "a REP prefix before IDIV is dropped on the 80186; the 8086 negates the quotient"},
    {"F7.7", "rep:*", "a REP prefix before IDIV is dropped on the 80186; the 8086 negates the quotient"},
#define KORVANE_FE_FORM(op) {op, "*", "0xFE /2-/7 read their byte operand and do nothing else on the 80186; the 8086 " \
                                          "runs them as the 0xFF group on a byte"}
    KORVANE_FE_FORM("FE.2"), KORVANE_FE_FORM("FE.3"), KORVANE_FE_FORM("FE.4"),
    KORVANE_FE_FORM("FE.5"), KORVANE_FE_FORM("FE.6"), KORVANE_FE_FORM("FE.7"),
    {"FF.7", "*", "0xFF /7 reads its operand and does nothing else; the 8086 runs it as PUSH r/m"},
    {"DF", "fstsw-ax:*", "0xDF 0xE0 (FNSTSW AX with no coprocessor) sets AX to 0xFFFF; the 8086 leaves AX"},
    // Intel documents AAM as setting SF, ZF and PF from its result in AL and
    // a base of 0 as raising the divide error; it gives no flags for the
    // aborted instruction. With no result there is nothing to set them from,
    // so the 80186 core enters the interrupt with the flags as they were; the
    // 8086's SF, ZF and PF there are what its microcode's division left
    // behind, both in FLAGS and in the copy it pushes.
    {"D4", "aam-0:flags", "AAM with base 0 raises the divide error with the flags unchanged; the 8086 leaves the "
                          "flags of its aborted division"},
    {"D4", "aam-0:pushed-flags*", "AAM with base 0: the pushed FLAGS are those before the instruction; the 8086 "
                                  "pushes the flags of its aborted division"},
    // Any instruction with a word operand can meet it: loads and stores,
    // pushes and pops at SP 0xFFFF, pointers read by indirect jumps and calls.
    {"*", "offset-ffff:*", "a word at offset 0xFFFF takes its high byte from the linear address after its low "
                           "one (segment + 0x10000); the 8086 takes it from offset 0 of the same segment"},
};

const Suite kSuite{"i186", begin_file, run_test, kDeviations, std::size(kDeviations)};
const SuiteRegistrar kRegistrar(kSuite);

}  // namespace
}  // namespace korvane::cputest
