// The Z80 suite: one instruction per test over a flat 64 KiB RAM.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/z80.h"
#include "tools/cputest/suite.h"

namespace korvane::cputest {
namespace {

// Used both for the accesses a test expects and for those the core makes; dir is 'r' for IN and
// 'w' for OUT.
struct PortAccess {
    uint32_t port, value;
    char dir;
};

// Reads go through page pointers; writes go through the callback so that
// every written address is known and stray writes show up.
struct Machine {
    uint8_t ram[0x10000];
    std::vector<uint16_t> written;
    std::vector<PortAccess> expected_ports;  // the file's list, "r" entries feed IN
    // Position in expected_ports from which port_in looks for its next value.
    size_t next_read = 0;
    // What the core really did, in order; compared with expected_ports after the step.
    std::vector<PortAccess> ports;
};

// Outlives the tests, so run_test has to reset every member before each step.
Machine g_machine;

// A 16-bit address can't leave the 64 KiB array, so neither this nor mem_write needs a range
// check.
uint8_t mem_read(void* ctx, uint16_t addr) { return static_cast<Machine*>(ctx)->ram[addr]; }

void mem_write(void* ctx, uint16_t addr, uint8_t value) {
    Machine* m = static_cast<Machine*>(ctx);
    m->ram[addr] = value;
    m->written.push_back(addr);
}

// Returns the value of the next "r" entry, passing over writes: with a write and then a read of
// 0x5a listed, the first IN gets 0x5a. The port isn't checked here, but the one the core used is
// logged, so a wrong port shows when the lists are compared. Once the entries run out IN reads
// 0xff, and the extra log entry makes the lists differ.
uint8_t port_in(void* ctx, uint16_t port) {
    Machine* m = static_cast<Machine*>(ctx);
    uint8_t value = 0xff;
    while (m->next_read < m->expected_ports.size()) {
        const PortAccess& p = m->expected_ports[m->next_read++];
        if (p.dir == 'r') {
            value = static_cast<uint8_t>(p.value);
            break;
        }
    }
    m->ports.push_back({port, value, 'r'});
    return value;
}

void port_out(void* ctx, uint16_t port, uint8_t value) {
    static_cast<Machine*>(ctx)->ports.push_back({port, value, 'w'});
}

using Field = CpuField<z80::Cpu>;

// #n makes the JSON key from the member's name, so this works only where the two are spelled
// alike. "ei" is written out in the table because its member is ei_shadow.
#define KORVANE_FIELD8(n) \
    {#n, 2, [](const z80::Cpu& c) -> uint32_t { return c.n; }, [](z80::Cpu& c, uint32_t v) { c.n = static_cast<uint8_t>(v); }}
#define KORVANE_FIELD16(n) \
    {#n, 4, [](const z80::Cpu& c) -> uint32_t { return c.n; }, [](z80::Cpu& c, uint32_t v) { c.n = static_cast<uint16_t>(v); }}
// For register pairs that are reached through a getter and a setter function instead of a member.
#define KORVANE_PAIR(n, get_fn, set_fn)                                 \
    {#n, 4, [](const z80::Cpu& c) -> uint32_t { return get_fn(&c); }, \
     [](z80::Cpu& c, uint32_t v) { set_fn(&c, static_cast<uint16_t>(v)); }}

// p and q (the flag-change latch) are not part of this core's state.
const Field kFields[] = {
    KORVANE_FIELD16(pc),  KORVANE_FIELD16(sp),  KORVANE_FIELD8(a),    KORVANE_FIELD8(b),
    KORVANE_FIELD8(c),    KORVANE_FIELD8(d),    KORVANE_FIELD8(e),    KORVANE_FIELD8(f),
    KORVANE_FIELD8(h),    KORVANE_FIELD8(l),    KORVANE_FIELD8(i),    KORVANE_FIELD8(r),
    {"ei", 2, [](const z80::Cpu& c) -> uint32_t { return c.ei_shadow; },
     [](z80::Cpu& c, uint32_t v) { c.ei_shadow = static_cast<uint8_t>(v); }},
    KORVANE_FIELD16(wz),  KORVANE_PAIR(ix, z80_ix, z80_set_ix),      KORVANE_PAIR(iy, z80_iy, z80_set_iy),
    KORVANE_FIELD16(af_), KORVANE_FIELD16(bc_), KORVANE_FIELD16(de_), KORVANE_FIELD16(hl_),
    KORVANE_FIELD8(im),   KORVANE_FIELD8(iff1), KORVANE_FIELD8(iff2),
};

bool read_ports(const cJSON* test, std::vector<PortAccess>& out) {
    const cJSON* ports = cJSON_GetObjectItemCaseSensitive(test, "ports");
    // No "ports" key means that no port access is expected, which is valid; a "ports" that isn't
    // an array makes the test unreadable.
    if (!ports) return true;
    if (!cJSON_IsArray(ports)) return false;
    const cJSON* entry;
    cJSON_ArrayForEach(entry, ports) {
        uint32_t port, value;
        const cJSON* dir = cJSON_GetArrayItem(entry, 2);
        if (!json_whole(cJSON_GetArrayItem(entry, 0), 0xFFFF, port) ||
            !json_whole(cJSON_GetArrayItem(entry, 1), 0xFF, value) || !cJSON_IsString(dir))
            return false;
        out.push_back({port, value, dir->valuestring[0]});
    }
    return true;
}

std::string ports_text(const std::vector<PortAccess>& ports) {
    std::string text = "[";
    for (const PortAccess& p : ports) {
        // The text starts with "[", so a length above 1 means an entry is already there and needs
        // a separator.
        if (text.size() > 1) text += ' ';
        text += hex_text(p.port, 4) + "=" + hex_text(p.value, 2) + p.dir;
    }
    return text + "]";
}

// False means the test itself can't be read. A wrong result still returns true and is reported
// through `mismatches`.
bool run_test(const TestCase& test, std::vector<Mismatch>& mismatches) {
    TestStates states;
    if (!test_states(test, states)) return false;
    const auto [initial, final_state, cycles] = states;

    Machine& m = g_machine;
    std::vector<std::pair<uint32_t, uint8_t>> ram_in, ram_out;
    // read_ports appends, so the previous test's list has to go before it runs.
    m.expected_ports.clear();
    if (!json_ram(initial, 0xffff, ram_in) || !json_ram(final_state, 0xffff, ram_out) ||
        !read_ports(test.json, m.expected_ports)) {
        return false;
    }
    std::memset(m.ram, 0, sizeof m.ram);
    // The initial bytes are stored directly, not through mem_write, so that `written` holds only
    // what the instruction wrote.
    for (const auto& [addr, value] : ram_in) m.ram[addr] = value;
    m.written.clear();
    m.ports.clear();
    m.next_read = 0;

    z80::Bus bus{};
    bus.ctx = &m;
    bus.read = mem_read;
    bus.write = mem_write;
    bus.in = port_in;
    bus.out = port_out;
    // Maps the whole address space for reading. No write mapping is set up, since writes must
    // reach mem_write to be recorded. The bus keeps using m.ram during the step, so the memory has
    // to be filled in place.
    bus.map_read(0, 0x10000, m.ram);

    z80::Cpu cpu{};
    cpu.bus = &bus;
    if (!json_set_fields(kFields, initial, cpu)) return false;

    const int t = cpu.step();

    if (!json_check_fields(kFields, final_state, cpu, mismatches)) return false;
    check_ram(ram_out, m.ram, m.written, 4, mismatches);
    const auto same = [](const PortAccess& x, const PortAccess& y) {
        return x.port == y.port && x.value == y.value && x.dir == y.dir;
    };
    // This form of std::equal also compares the lengths, so a missing or extra access at the end
    // is found as well.
    if (!std::equal(m.ports.begin(), m.ports.end(), m.expected_ports.begin(), m.expected_ports.end(), same)) {
        mismatches.push_back({"ports", ports_text(m.expected_ports), ports_text(m.ports)});
    }
    // The file has one cycle entry per T-state, so the length of the list is the expected step()
    // result: 4 for a NOP. What the entries say about the bus is not compared.
    const int want_cycles = cJSON_GetArraySize(cycles);
    if (t != want_cycles) mismatches.push_back({"cycles", std::to_string(want_cycles), std::to_string(t)});
    return true;
}

// The suite models the "flags changed by the last instruction" latch (q) and
// the extra flag and WZ changes of repeating block steps; this core does not.
constexpr const char* kScfCcf = "X and Y from (F or A) whatever the previous instruction; the suite uses q";
constexpr const char* kRepeatXY = "a repeating step keeps the single step's X and Y; the suite takes them from PC";
constexpr const char* kRepeatIoFlags = "a repeating step keeps the single step's X, Y, H and P; the suite changes them";
constexpr const char* kRepeatIoWz = "WZ follows the single step; the suite sets it to PC + 1 while repeating";

// Each row excuses one field of one opcode, so a block instruction that differs in both F and WZ
// needs two rows. SCF (37) and CCF (3F) are also listed with DD and FD, as those prefixes don't
// change what they do.
const Deviation kDeviations[] = {
    {"37", "f", kScfCcf},           {"dd 37", "f", kScfCcf},        {"fd 37", "f", kScfCcf},
    {"3f", "f", kScfCcf},           {"dd 3f", "f", kScfCcf},        {"fd 3f", "f", kScfCcf},
    {"ed b0", "f", kRepeatXY},      {"ed b1", "f", kRepeatXY},      {"ed b8", "f", kRepeatXY},
    {"ed b9", "f", kRepeatXY},      {"ed b2", "f", kRepeatIoFlags}, {"ed b3", "f", kRepeatIoFlags},
    {"ed ba", "f", kRepeatIoFlags}, {"ed bb", "f", kRepeatIoFlags}, {"ed b2", "wz", kRepeatIoWz},
    {"ed b3", "wz", kRepeatIoWz},   {"ed ba", "wz", kRepeatIoWz},   {"ed bb", "wz", kRepeatIoWz},
};

// The count is worked out from the table, so rows can be added without touching this line.
const Suite kSuite = {"z80", nullptr, run_test, kDeviations, sizeof kDeviations / sizeof kDeviations[0]};
const SuiteRegistrar kRegistrar(kSuite);

}  // namespace
}  // namespace korvane::cputest
