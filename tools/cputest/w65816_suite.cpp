// The 65C816 suites: one instruction per JSON test over a flat 16 MiB space,
// checking registers, memory and every bus call; and the text list of cases
// (w65816_vectors.cpp).
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/cputest/suite.h"
#include "tools/cputest/w65816_machine.h"
#include "tools/cputest/w65816_vectors.h"

namespace korvane::cputest {
namespace w65 {

// The 16 MiB are allocated at the first call and kept until exit. The JSON tests and the text
// cases share this one object, so both call clear() before they set anything up.
Machine& machine() {
    static Machine m;
    return m;
}

}  // namespace w65

namespace {

using w65::BusCall;

using Field = CpuField<w65816::Cpu>;

// The getter widens the member to 32 bits; the setter narrows the JSON value to the member's own
// type. The JSON key is given apart from the member because they can differ, as with "dbr" and db.
#define KORVANE_FIELD(json, member, type, digits)                              \
    {json, digits, [](const w65816::Cpu& c) -> uint32_t { return c.member; }, \
     [](w65816::Cpu& c, uint32_t v) { c.member = static_cast<type>(v); }}

// One table drives both loading the initial state and checking the final one, so a register added
// here is set and compared alike.
const Field kFields[] = {
    KORVANE_FIELD("pc", pc, uint16_t, 4), KORVANE_FIELD("s", s, uint16_t, 4),  KORVANE_FIELD("p", p, uint8_t, 2),
    KORVANE_FIELD("a", a, uint16_t, 4),   KORVANE_FIELD("x", x, uint16_t, 4),  KORVANE_FIELD("y", y, uint16_t, 4),
    KORVANE_FIELD("dbr", db, uint8_t, 2), KORVANE_FIELD("d", d, uint16_t, 4),  KORVANE_FIELD("pbr", pb, uint8_t, 2),
    KORVANE_FIELD("e", e, uint8_t, 1),
};

// A cycle entry showing VDA or VPA is one memory access; any other is internal.
bool read_cycles(const cJSON* cycles, std::vector<BusCall>& out) {
    const cJSON* entry;
    cJSON_ArrayForEach(entry, cycles) {
        const cJSON* addr = cJSON_GetArrayItem(entry, 0);
        const cJSON* value = cJSON_GetArrayItem(entry, 1);
        const cJSON* pins = cJSON_GetArrayItem(entry, 2);
        // The length test covers the p[3] read below. Address and value are looked at only once
        // the entry is known to be a memory access, so an internal cycle may leave them null.
        if (!cJSON_IsString(pins) || std::string(pins->valuestring).size() < 4) return false;
        const char* p = pins->valuestring;
        if (p[0] != 'd' && p[1] != 'p') {
            out.push_back({'i', 0, 0});
            continue;
        }
        uint32_t at, byte;
        if (!json_whole(addr, UINT32_MAX, at) || !json_whole(value, 0xFF, byte)) return false;
        // The expected address is cut to 24 bits, but Machine records the one the core passed
        // uncut, so a core that passes higher bits shows up as a mismatch.
        out.push_back({p[3] == 'w' ? 'w' : 'r', at & 0xffffff, static_cast<uint8_t>(byte)});
    }
    return true;
}

// An index equal to the list's length is valid: it means this side ran out of calls first.
std::string call_text(const std::vector<BusCall>& calls, size_t i) {
    if (i >= calls.size()) return "end after " + std::to_string(calls.size());
    const BusCall& c = calls[i];
    std::string text = "#" + std::to_string(i) + " ";
    if (c.kind == 'i') return text + "io";
    return text + c.kind + " " + hex_text(c.addr, 6) + "=" + hex_text(c.value, 2);
}

bool run_test(const TestCase& test, std::vector<Mismatch>& mismatches) {
    TestStates states;
    if (!test_states(test, states)) return false;
    const auto [initial, final_state, cycles] = states;
    std::vector<std::pair<uint32_t, uint8_t>> ram_in, ram_out;
    std::vector<BusCall> want_calls;
    if (!json_ram(initial, 0xffffff, ram_in) || !json_ram(final_state, 0xffffff, ram_out) ||
        !read_cycles(cycles, want_calls)) {
        return false;
    }

    w65::Machine& m = w65::machine();
    // Clearing comes first, as it also gives a fresh CPU attached to the bus. The bytes then go in
    // through poke, which notes them for the next clear(); written straight to mem they would leak
    // into later tests.
    m.clear();
    for (const auto& [addr, value] : ram_in) m.poke(addr, value);
    w65816::Cpu& cpu = m.cpu;
    if (!json_set_fields(kFields, initial, cpu)) return false;
    // Between instructions an emulation-mode S is always in page 1.
    if (cpu.e) cpu.s = static_cast<uint16_t>(0x100 | (cpu.s & 0xff));

    cpu.step();

    if (!json_check_fields(kFields, final_state, cpu, mismatches)) return false;
    check_ram(ram_out, m.mem, m.written, 6, mismatches);
    // Both ends have to be tested, since one list may be a prefix of the other. With three calls
    // wanted and only the first two made, i is 2: the wanted side shows call #2 and the actual
    // side "end after 2".
    const auto differ = std::mismatch(m.calls.begin(), m.calls.end(), want_calls.begin(), want_calls.end());
    if (differ.first != m.calls.end() || differ.second != want_calls.end()) {
        const size_t i = static_cast<size_t>(differ.first - m.calls.begin());
        mismatches.push_back({"cycles", call_text(want_calls, i), call_text(m.calls, i)});
    }
    return true;
}

const Suite kSuite = {"w65816", nullptr, run_test, nullptr, 0, w65::run_vectors};
// Objects in one file are initialized from top to bottom, so this has to stay below kSuite, which
// it takes.
const SuiteRegistrar kRegistrar(kSuite);

}  // namespace
}  // namespace korvane::cputest
