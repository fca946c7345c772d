// Every case of the public per-instruction Z80 suite, compiled as a
// one-instruction unit and run against the interpreter's step from the same
// state: registers, memory, ports, epoch and cycles must be equal. (What the
// interpreter itself must produce is korvane-cputest's business.)
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "recomp/translate.h"
#include "recomp/z80_sem_text.h"
#include "recomp_fixture.h"
#include "suite_files.h"

namespace korvane::recomp::test {
namespace {

namespace fs = std::filesystem;

using namespace suite_files;

// Flat 64 KiB; `mode` picks how memory is reached: 0 page pointers, 1 writes
// through the callback, 2 reads and writes through the callbacks.
struct Machine {
    // Has no initialiser of its own; wiped starts out true, so the first setup clears it all.
    uint8_t ram[0x10000];
    z80::Bus bus{};
    z80::Cpu cpu{};
    std::vector<uint8_t> port_values;  // the suite's "r" values, in order
    size_t next_value = 0;
    // Callback writes and port accesses, each stamped with the cycle count at that moment, such as
    // "w16384=5@1007;". Comparing two logs therefore checks order and timing within the
    // instruction as well as values.
    std::string log;

    // Written through page pointers the whole RAM must be cleared; otherwise
    // only what was set up or written through the callback.
    bool wiped = true;
    // May list an address more than once; clearing it twice does no harm.
    std::vector<uint16_t> touched;

    // Puts the machine into a case's initial state, whatever the previous case left behind. The
    // same object serves all cases, so anything a case can change has to be reset here.
    void setup(const cJSON* initial, const std::vector<uint8_t>& values, int mode) {
        // Here wiped still describes the previous case. It must be tested before it is set for the
        // new mode, or direct writes from a mode 0 case would survive into the next one.
        if (wiped) {
            std::memset(ram, 0, sizeof ram);
        } else {
            // Much cheaper than clearing 64 KiB, and enough because each write of the previous
            // case went through the callback and was recorded.
            for (uint16_t a : touched) ram[a] = 0;
        }
        touched.clear();
        wiped = mode == 0;
        const cJSON* entry;
        cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(initial, "ram")) {
            const uint16_t a = static_cast<uint16_t>(static_cast<uint32_t>(cJSON_GetArrayItem(entry, 0)->valuedouble));
            ram[a] = static_cast<uint8_t>(cJSON_GetArrayItem(entry, 1)->valuedouble);
            // Bytes placed by the case need clearing later too, even if the instruction never
            // writes to them.
            touched.push_back(a);
        }
        // A fresh bus drops the page pointers of the previous mode and restarts the epoch, which
        // is compared after the run.
        bus = z80::Bus{};
        bus.ctx = this;
        bus.read = [](void* ctx, uint16_t a) -> uint8_t { return static_cast<Machine*>(ctx)->ram[a]; };
        bus.write = [](void* ctx, uint16_t a, uint8_t v) {
            Machine* m = static_cast<Machine*>(ctx);
            m->ram[a] = v;
            m->touched.push_back(a);
            m->log += "w" + std::to_string(a) + "=" + std::to_string(v) + "@" + std::to_string(m->cpu.cycles) + ";";
        };
        bus.in = [](void* ctx, uint16_t port) -> uint8_t {
            Machine* m = static_cast<Machine*>(ctx);
            // Once the listed values run out, further reads give 0xFF. Both machines follow the
            // same rule, so an extra read on one side shows up in the log.
            const uint8_t v = m->next_value < m->port_values.size() ? m->port_values[m->next_value++] : 0xFF;
            m->log += "i" + std::to_string(port) + "=" + std::to_string(v) + "@" + std::to_string(m->cpu.cycles) + ";";
            return v;
        };
        bus.out = [](void* ctx, uint16_t port, uint8_t v) {
            Machine* m = static_cast<Machine*>(ctx);
            m->log += "o" + std::to_string(port) + "=" + std::to_string(v) + "@" + std::to_string(m->cpu.cycles) + ";";
        };
        // Must come after the bus is reset. Mode 0 maps both directions, mode 1 only reads, and
        // mode 2 neither, leaving the rest to the callbacks.
        if (mode != 2) bus.map_read(0, 0x10000, ram);
        if (mode == 0) bus.map_write(0, 0x10000, ram);
        port_values = values;
        next_value = 0;
        log.clear();

        cpu = z80::Cpu{};
        cpu.bus = &bus;
        cpu.pc = static_cast<uint16_t>(number(initial, "pc"));
        cpu.sp = static_cast<uint16_t>(number(initial, "sp"));
        cpu.wz = static_cast<uint16_t>(number(initial, "wz"));
        cpu.af_ = static_cast<uint16_t>(number(initial, "af_"));
        cpu.bc_ = static_cast<uint16_t>(number(initial, "bc_"));
        cpu.de_ = static_cast<uint16_t>(number(initial, "de_"));
        cpu.hl_ = static_cast<uint16_t>(number(initial, "hl_"));
        // Paired by index with the fields below, so both lists must keep the same order and the
        // loop count must match their length.
        const char* const bytes[] = {"a", "f", "b", "c", "d", "e", "h", "l", "i", "r"};
        uint8_t* const fields[] = {&cpu.a, &cpu.f, &cpu.b, &cpu.c, &cpu.d, &cpu.e, &cpu.h, &cpu.l, &cpu.i, &cpu.r};
        for (size_t i = 0; i < 10; ++i) *fields[i] = static_cast<uint8_t>(number(initial, bytes[i]));
        z80_set_ix(&cpu, static_cast<uint16_t>(number(initial, "ix")));
        z80_set_iy(&cpu, static_cast<uint16_t>(number(initial, "iy")));
        cpu.im = static_cast<uint8_t>(number(initial, "im"));
        cpu.iff1 = static_cast<uint8_t>(number(initial, "iff1"));
        cpu.iff2 = static_cast<uint8_t>(number(initial, "iff2"));
        cpu.cycles = 1000;  // units are entered only with the EI shadow clear
    }
};

// Collects what the ports must return, in order. An entry is an array with the value at index 1
// and the direction at index 2; writes are left out because the log compares them. A case without
// "ports" gives an empty list.
std::vector<uint8_t> read_values(const cJSON* test) {
    std::vector<uint8_t> values;
    const cJSON* entry;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(test, "ports")) {
        const cJSON* dir = cJSON_GetArrayItem(entry, 2);
        if (cJSON_IsString(dir) && dir->valuestring[0] == 'r')
            values.push_back(static_cast<uint8_t>(cJSON_GetArrayItem(entry, 1)->valuedouble));
    }
    return values;
}

TEST(Z80Suite, EveryCaseCompiledEqualsTheInterpreter) {
    const fs::path folder = fs::path(KORVANE_TESTDATA) / "z80";
    // The data is optional, so its absence skips the test, while a folder with too few files fails
    // it below.
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no Z80 test data in " << folder;
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    const std::vector<fs::path> files = case_files(folder);
    ASSERT_GT(files.size(), 1000u);

    // Both machines are reused for every case; setup makes that valid.
    auto compiled = std::make_unique<Machine>();
    auto interpreted = std::make_unique<Machine>();
    size_t cases = 0, failures = 0;
    // Each unit keeps only a pointer to this, so it has to outlive them all.
    const Placement whole{0, 0, 0x10000, 0, 0};
    for (const fs::path& path : files) {
        const Json cases_json = read_cases(path);
        ASSERT_TRUE(cases_json) << path;
        const cJSON* root = cases_json.get();

        // One module per file, one unit per case.
        std::string source = std::string(z80_sem_source()) + translate_prelude();
        // These point into the tree owned by cases_json, so they are valid only within this pass
        // of the file loop. The position in this list is also the number in the unit's name.
        std::vector<const cJSON*> tests;
        const cJSON* test;
        cJSON_ArrayForEach(test, root) {
            // The four bytes from pc, wrapping past 0xFFFF as the processor does.
            const cJSON* initial = cJSON_GetObjectItemCaseSensitive(test, "initial");
            const uint16_t pc = static_cast<uint16_t>(number(initial, "pc"));
            // Bytes the case doesn't list stay zero, which matches the RAM that setup clears.
            uint8_t bytes[4] = {0, 0, 0, 0};
            const cJSON* entry;
            cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(initial, "ram")) {
                const uint16_t a = static_cast<uint16_t>(static_cast<uint32_t>(cJSON_GetArrayItem(entry, 0)->valuedouble));
                // The distance from pc, modulo 64 KiB. With pc 0xFFFE, address 0x0001 gives 3 and
                // counts as the fourth byte, while an address just below pc gives 0xFFFF and is
                // rejected.
                const uint16_t k = static_cast<uint16_t>(a - pc);
                if (k < 4) bytes[k] = static_cast<uint8_t>(cJSON_GetArrayItem(entry, 1)->valuedouble);
            }
            CodeUnit unit;
            unit.placement = &whole;
            unit.insns.push_back(decode(bytes, pc));
            // The name uses the list's size before the push, so the first case becomes t0 and the
            // lookup by k below finds the right unit.
            source += translate_unit(unit, "t" + std::to_string(tests.size()));
            tests.push_back(test);
        }
        auto module = compiler().compile(source, {{"z80_sz", z80_sz}, {"z80_szp", z80_szp}});
        ASSERT_NE(module, nullptr) << path << ": " << compiler().error.substr(0, 1000);

        for (size_t k = 0; k < tests.size(); ++k) {
            const cJSON* initial = cJSON_GetObjectItemCaseSensitive(tests[k], "initial");
            const std::vector<uint8_t> values = read_values(tests[k]);
            // Rotates the memory modes over the cases: 0, 3 and 6 use page pointers, 1, 4 and 7
            // write through the callback, 2, 5 and 8 also read through it.
            const int mode = static_cast<int>(k % 3);
            compiled->setup(initial, values, mode);
            interpreted->setup(initial, values, mode);
            auto fn = reinterpret_cast<Runtime::UnitFn>(module->symbol(("t" + std::to_string(k)).c_str()));
            ASSERT_NE(fn, nullptr);
            // The budget ends one cycle past the start, at 1001, for a unit that holds a single
            // instruction.
            const int result = fn(&compiled->cpu, 0, compiled->cpu.cycles + 1, 1);
            // The unit can hand its instruction back. Stepping the same machine here means that
            // both sides have run one instruction before they are compared.
            if (result == kUnitInterpret) compiled->cpu.step();  // as the runtime does
            interpreted->cpu.step();
            ++cases;
            // Through the callback every write is in the log.
            const bool same = regs_text(compiled->cpu) == regs_text(interpreted->cpu) &&
                              compiled->log == interpreted->log && compiled->bus.epoch == interpreted->bus.epoch &&
                              (mode != 0 || std::memcmp(compiled->ram, interpreted->ram, sizeof compiled->ram) == 0);
            // The count rises for every mismatch, but only the first ten are printed, so a broad
            // failure stays readable and the total below is still right.
            if (!same && ++failures <= 10) {
                ADD_FAILURE() << path.filename() << " " << case_name(tests[k])
                              << " result " << result << "\n compiled    " << regs_text(compiled->cpu) << " "
                              << compiled->log << "\n interpreted " << regs_text(interpreted->cpu) << " "
                              << interpreted->log;
            }
        }
    }
    EXPECT_EQ(failures, 0u) << "of " << cases << " cases";
    // Keeps the test from passing on files that parse but hold few cases.
    EXPECT_GT(cases, 100000u);
}

}  // namespace
}  // namespace korvane::recomp::test
