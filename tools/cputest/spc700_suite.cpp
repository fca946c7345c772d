// The SPC700 suite: one instruction per test over a flat 64 KiB RAM, with
// the core's bus accesses checked in order against the trace.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/spc700.h"
#include "tools/cputest/suite.h"

namespace korvane::cputest {
namespace {

struct Access {
    uint16_t address;
    uint8_t value;
    char dir;  // 'r' or 'w'
};

// What the bus callbacks work on: the RAM the core sees, and a log of what it did there for
// run_test to compare afterwards.
struct Machine {
    uint8_t ram[0x10000];
    std::vector<Access> accesses;
    // Addresses in the order written, repeats included. check_ram uses them to find writes that
    // the final state does not list.
    std::vector<uint16_t> written;
};

// A single static instance keeps the 64 KiB array off the stack. It carries over between tests, so
// run_test must reset all three members each time.
Machine g_machine;

uint8_t mem_read(void* ctx, uint16_t address) {
    Machine* m = static_cast<Machine*>(ctx);
    // The access is logged with the value the core receives, so a wrong address and a wrong value
    // both show up in the bus comparison.
    m->accesses.push_back({address, m->ram[address], 'r'});
    return m->ram[address];
}

void mem_write(void* ctx, uint16_t address, uint8_t value) {
    Machine* m = static_cast<Machine*>(ctx);
    m->ram[address] = value;
    m->accesses.push_back({address, value, 'w'});
    m->written.push_back(address);
}

using Field = CpuField<spc700::Cpu>;

// The member name doubles as the JSON key through #n, so a field must be called the same in the
// core and in the test files. The lambdas capture nothing, which lets them convert to CpuField's
// plain function pointers.
#define KORVANE_FIELD(n, type, digits)                                     \
    {#n, digits, [](const spc700::Cpu& c) -> uint32_t { return c.n; }, \
     [](spc700::Cpu& c, uint32_t v) { c.n = static_cast<type>(v); }}

const Field kFields[] = {
    KORVANE_FIELD(pc, uint16_t, 4), KORVANE_FIELD(a, uint8_t, 2),  KORVANE_FIELD(x, uint8_t, 2),
    KORVANE_FIELD(y, uint8_t, 2),   KORVANE_FIELD(sp, uint8_t, 2), KORVANE_FIELD(psw, uint8_t, 2),
};

// The trace's entries that carry a value; a null-valued read is a dummy
// read this core does not make, a null write is an internal cycle.
bool read_trace(const cJSON* cycles, std::vector<Access>& out) {
    const cJSON* entry;
    cJSON_ArrayForEach(entry, cycles) {
        const cJSON* address = cJSON_GetArrayItem(entry, 0);
        const cJSON* value = cJSON_GetArrayItem(entry, 1);
        const cJSON* kind = cJSON_GetArrayItem(entry, 2);
        // The kind is checked before the null test, so even an entry that gets skipped must have a
        // string there.
        if (!cJSON_IsString(kind)) return false;
        if (cJSON_IsNull(value)) continue;
        uint32_t at, byte;
        if (!json_whole(address, 0xFFFF, at) || !json_whole(value, 0xFF, byte)) return false;
        const std::string k = kind->valuestring;
        if (k != "read" && k != "write") return false;
        // The kind is known to be "read" or "write" by now, so its first letter is the 'r' or 'w'
        // that the callbacks log.
        out.push_back({static_cast<uint16_t>(at), static_cast<uint8_t>(byte), k[0]});
    }
    return true;
}

// Renders accesses for a mismatch message: a read of 0x12 at 0x0200 followed by a write of 0x34
// there gives "[0x0200=0x12 0x0200<-0x34]".
std::string trace_text(const std::vector<Access>& list) {
    std::string text = "[";
    for (const Access& a : list) {
        if (text.size() > 1) text += ' ';
        text += hex_text(a.address, 4) + (a.dir == 'r' ? "=" : "<-") + hex_text(a.value, 2);
    }
    return text + "]";
}

bool run_test(const TestCase& test, std::vector<Mismatch>& mismatches) {
    TestStates states;
    if (!test_states(test, states)) return false;
    const auto [initial, final_state, cycles] = states;

    Machine& m = g_machine;
    std::vector<std::pair<uint32_t, uint8_t>> ram_in, ram_out;
    std::vector<Access> trace;
    // All the lists are parsed before the machine is touched, and a malformed one ends the test
    // before the core runs.
    if (!json_ram(initial, 0xffff, ram_in) || !json_ram(final_state, 0xffff, ram_out) || !read_trace(cycles, trace)) {
        return false;
    }
    // RAM the test does not list must read as zero, not as what an earlier test left there.
    std::memset(m.ram, 0, sizeof m.ram);
    for (const auto& [addr, value] : ram_in) m.ram[addr] = value;
    m.accesses.clear();
    m.written.clear();

    spc700::Bus bus{&m, mem_read, mem_write};
    spc700::Cpu cpu{};
    cpu.bus = &bus;
    if (!json_set_fields(kFields, initial, cpu)) return false;

    const int t = cpu.step();

    // Registers are compared first, so a register difference is reported ahead of the RAM, bus and
    // cycle differences it may have caused.
    if (!json_check_fields(kFields, final_state, cpu, mismatches)) return false;
    check_ram(ram_out, m.ram, m.written, 4, mismatches);
    const auto same = [](const Access& x, const Access& y) {
        return x.address == y.address && x.value == y.value && x.dir == y.dir;
    };
    // With both end iterators given, std::equal also returns false when the lengths differ, so a
    // missing or extra access is a mismatch.
    if (!std::equal(m.accesses.begin(), m.accesses.end(), trace.begin(), trace.end(), same)) {
        mismatches.push_back({"bus", trace_text(trace), trace_text(m.accesses)});
    }
    // Counts every entry, including the null-valued ones that read_trace drops: a trace of 4
    // entries with one null expects 4 cycles but only 3 accesses.
    const int want_cycles = cJSON_GetArraySize(cycles);
    if (t != want_cycles) mismatches.push_back({"cycles", std::to_string(want_cycles), std::to_string(t)});
    return true;
}

constexpr const char* kStop = "SLEEP and STOP cost 3 and then halt; the suite traces the halted cycles up to 7";
constexpr const char* kSubw = "SUBW reads its word twice (difference from the first pair, flags from the second)";
constexpr const char* kTset = "TSET1 and TCLR1 read their target once; the suite reads it twice";
constexpr const char* kDpDp = "the ALU dp,dp forms fetch both operand bytes before reading the source";
constexpr const char* kTcall = "TCALL has no operand and reads nothing after its opcode; the suite reads the next byte";

// Each entry excuses one field of one opcode. For "ef" only the cycle count may differ; a wrong
// register or RAM byte there still fails the test.
const Deviation kDeviations[] = {
    {"ef", "cycles", kStop}, {"ff", "cycles", kStop}, {"9a", "bus", kSubw}, {"0e", "bus", kTset},
    {"4e", "bus", kTset},    {"09", "bus", kDpDp},    {"29", "bus", kDpDp}, {"49", "bus", kDpDp},
    {"69", "bus", kDpDp},    {"89", "bus", kDpDp},    {"a9", "bus", kDpDp},    {"01", "bus", kTcall},
    {"11", "bus", kTcall},   {"21", "bus", kTcall},   {"31", "bus", kTcall},   {"41", "bus", kTcall},
    {"51", "bus", kTcall},   {"61", "bus", kTcall},   {"71", "bus", kTcall},   {"81", "bus", kTcall},
    {"91", "bus", kTcall},   {"a1", "bus", kTcall},   {"b1", "bus", kTcall},   {"c1", "bus", kTcall},
    {"d1", "bus", kTcall},   {"e1", "bus", kTcall},   {"f1", "bus", kTcall},
};

const Suite kSuite = {"spc700", nullptr, run_test, kDeviations, sizeof kDeviations / sizeof kDeviations[0]};
// Constructing this object during static initialization is what adds the suite to suites(), so it
// has to stay even though nothing refers to it.
const SuiteRegistrar kRegistrar(kSuite);

}  // namespace
}  // namespace korvane::cputest
