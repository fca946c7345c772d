// Every case of the public per-instruction 65C816 suite, and every case of
// the hand-made list (the addressing modes the suite lacks), compiled as a
// one-instruction unit and run against the interpreter's step from the same
// state: registers, memory and the list of bus calls must be equal, with the
// compiled code's fetch expanded into the reads it stands for. (What the
// interpreter itself must produce is korvane-cputest's business.)
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cputest/w65816_asm.h"
#include "suite_files.h"
#include "w65_fixture.h"

namespace korvane::recomp::w65::test {
namespace {

namespace fs = std::filesystem;

using namespace suite_files;

void set_up(Machine& m, const cJSON* initial) {
    m.clear();
    const cJSON* entry;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(initial, "ram")) {
        m.poke(static_cast<uint32_t>(cJSON_GetArrayItem(entry, 0)->valuedouble),
               static_cast<uint8_t>(cJSON_GetArrayItem(entry, 1)->valuedouble));
    }
    w65816::Cpu& c = m.cpu;
    c.pc = static_cast<uint16_t>(number(initial, "pc"));
    c.s = static_cast<uint16_t>(number(initial, "s"));
    c.p = static_cast<uint8_t>(number(initial, "p"));
    c.a = static_cast<uint16_t>(number(initial, "a"));
    c.x = static_cast<uint16_t>(number(initial, "x"));
    c.y = static_cast<uint16_t>(number(initial, "y"));
    c.db = static_cast<uint8_t>(number(initial, "dbr"));
    c.d = static_cast<uint16_t>(number(initial, "d"));
    c.pb = static_cast<uint8_t>(number(initial, "pbr"));
    c.e = static_cast<uint8_t>(number(initial, "e"));
    // Between instructions an emulation-mode S is always in page 1.
    if (c.e) c.s = static_cast<uint16_t>(0x100 | (c.s & 0xff));
}

// The four bytes at PB:PC, wrapping within the bank as the fetches do.
void code_bytes(const Machine& m, uint8_t out[4]) {
    for (uint32_t i = 0; i < 4; ++i) out[i] = m.mem[(uint32_t)m.cpu.pb << 16 | ((m.cpu.pc + i) & 0xffff)];
}

TEST(W65Suite, EveryCaseCompiledEqualsTheInterpreter) {
    const fs::path folder = fs::path(KORVANE_TESTDATA) / "65816";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no 65816 test data in " << folder;
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    const std::vector<fs::path> files = case_files(folder);
    ASSERT_GT(files.size(), 50u);

    auto compiled = std::make_unique<Machine>();
    auto interpreted = std::make_unique<Machine>();
    const uint8_t stop = 1;  // every unit returns after its one instruction
    size_t cases = 0, failures = 0;
    for (const fs::path& path : files) {
        const Json cases_json = read_cases(path);
        ASSERT_TRUE(cases_json) << path;
        const cJSON* root = cases_json.get();

        // One module per file, one unit per case.
        std::string source = std::string(w65816_sem_source()) + translate_prelude();
        std::vector<const cJSON*> tests;
        const cJSON* test;
        cJSON_ArrayForEach(test, root) {
            set_up(*compiled, cJSON_GetObjectItemCaseSensitive(test, "initial"));
            uint8_t bytes[4];
            code_bytes(*compiled, bytes);
            source += one_instruction_unit(bytes, compiled->cpu.pc, mode_of(compiled->cpu.e, compiled->cpu.p),
                                           "t" + std::to_string(tests.size()));
            tests.push_back(test);
        }
        auto module = compiler().compile(source, {});
        ASSERT_NE(module, nullptr) << path << ": " << compiler().error.substr(0, 1000);

        for (size_t k = 0; k < tests.size(); ++k) {
            const cJSON* initial = cJSON_GetObjectItemCaseSensitive(tests[k], "initial");
            set_up(*compiled, initial);
            set_up(*interpreted, initial);
            auto fn = reinterpret_cast<UnitFn>(module->symbol(("t" + std::to_string(k)).c_str()));
            ASSERT_NE(fn, nullptr);
            const int result = fn(&compiled->cpu, 0, &stop);
            interpreted->cpu.step();
            ++cases;
            const std::string diff = result != 0 ? "result " + std::to_string(result) : difference(*compiled, *interpreted);
            if (!diff.empty() && ++failures <= 10) {
                ADD_FAILURE() << path.filename() << " " << case_name(tests[k]) << diff;
            }
        }
    }
    EXPECT_EQ(failures, 0u) << "of " << cases << " cases";
    EXPECT_GT(cases, 10000u);
}

// ---- the hand-made list ----

struct VectorCase {
    std::string number, text, input;
};

std::vector<VectorCase> read_vector_cases(std::istream& in) {
    std::vector<VectorCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Test ", 0) == 0) {
            VectorCase c;
            const size_t colon = line.find(':');
            c.number = line.substr(5, colon == std::string::npos ? std::string::npos : colon - 5);
            if (colon != std::string::npos) c.text = line.substr(colon + 1);
            cases.push_back(std::move(c));
        } else if (!cases.empty()) {
            const size_t at = line.find("Input:");
            if (at != std::string::npos) cases.back().input = line.substr(at + 6);
        }
    }
    return cases;
}

uint32_t hex(const std::string& text) {
    return static_cast<uint32_t>(std::stoul(text.substr(text.empty() || text[0] != '$' ? 0 : 1), nullptr, 16));
}

// "A=$1234 ... ($7effff)=$ea" into the machine, with the defaults the cases
// leave unsaid (S 01EF, D 0, DBR 0, code at 7E:8000); false when malformed.
bool set_up_vector(Machine& m, const std::string& input) {
    m.clear();
    w65816::Cpu& c = m.cpu;
    c.s = 0x01ef;
    c.pb = 0x7e;
    c.pc = 0x8000;
    m.poke(0x00ffa0, 0x12);  // the (d,X) pointer the cases assume
    m.poke(0x00ffa1, 0x12);
    std::istringstream words(input);
    std::string word;
    while (words >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = word.substr(0, eq);
        const uint32_t value = hex(word.substr(eq + 1));
        if (key.front() == '(') m.poke(hex(key.substr(1, key.size() - 2)), static_cast<uint8_t>(value));
        else if (key == "A") c.a = static_cast<uint16_t>(value);
        else if (key == "X") c.x = static_cast<uint16_t>(value);
        else if (key == "Y") c.y = static_cast<uint16_t>(value);
        else if (key == "P") c.p = static_cast<uint8_t>(value);
        else if (key == "E") c.e = static_cast<uint8_t>(value & 1);
        else if (key == "S") c.s = static_cast<uint16_t>(value);
        else if (key == "DBR") c.db = static_cast<uint8_t>(value);
        else if (key == "D") c.d = static_cast<uint16_t>(value);
        else return false;
    }
    w65_fix_mode(&c);
    return true;
}

TEST(W65Suite, EveryHandMadeCaseCompiledEqualsTheInterpreter) {
    const fs::path path = fs::path(KORVANE_TESTDATA) / "65816-vectors" / "tests-full.txt";
    std::ifstream in(path);
    if (!in) GTEST_SKIP() << "no 65816 case list at " << path;
    ASSERT_TRUE(compiler().loaded()) << compiler().error;
    const std::vector<VectorCase> all = read_vector_cases(in);
    ASSERT_GT(all.size(), 1000u);

    auto compiled = std::make_unique<Machine>();
    auto interpreted = std::make_unique<Machine>();
    std::string source = std::string(w65816_sem_source()) + translate_prelude();
    std::vector<const VectorCase*> cases;
    size_t unassembled = 0;
    // The cases that need more set-up than their lines give run too: only
    // the two paths must agree, from whatever state the lines make.
    for (const VectorCase& c : all) {
        ASSERT_TRUE(set_up_vector(*compiled, c.input)) << c.number;
        std::vector<uint8_t> code;
        std::string error;
        // Branches to labels of the case's own assembly text.
        if (!cputest::w65::assemble(c.text, w65_m8(&compiled->cpu), w65_x8(&compiled->cpu), &code, &error)) {
            ++unassembled;
            continue;
        }
        code.resize(4, 0);
        source += one_instruction_unit(code.data(), 0x8000, mode_of(compiled->cpu.e, compiled->cpu.p),
                                       "v" + std::to_string(cases.size()));
        cases.push_back(&c);
    }
    auto module = compiler().compile(source, {});
    ASSERT_NE(module, nullptr) << compiler().error.substr(0, 1000);

    const uint8_t stop = 1;
    size_t failures = 0, steps = 0;
    for (size_t k = 0; k < cases.size(); ++k) {
        const VectorCase& c = *cases[k];
        std::vector<uint8_t> code;
        std::string error;
        set_up_vector(*compiled, c.input);
        set_up_vector(*interpreted, c.input);
        cputest::w65::assemble(c.text, w65_m8(&compiled->cpu), w65_x8(&compiled->cpu), &code, &error);
        compiled->load(0x7e8000, code);
        interpreted->load(0x7e8000, code);
        auto fn = reinterpret_cast<UnitFn>(module->symbol(("v" + std::to_string(k)).c_str()));
        ASSERT_NE(fn, nullptr);
        // A block move repeats until A passes zero; compare after every byte.
        const bool block_move = code[0] == 0x44 || code[0] == 0x54;
        std::string diff;
        for (int n = 0; n < 0x20000 && diff.empty(); ++n) {
            compiled->calls.clear();
            interpreted->calls.clear();
            const int result = fn(&compiled->cpu, 0, &stop);
            interpreted->cpu.step();
            ++steps;
            diff = result != 0 ? "result " + std::to_string(result) : difference(*compiled, *interpreted, false);
            if (!block_move || interpreted->cpu.pc != 0x8000 || interpreted->cpu.pb != 0x7e) break;
        }
        if (diff.empty()) diff = difference(*compiled, *interpreted);
        if (!diff.empty() && ++failures <= 10) ADD_FAILURE() << "test " << c.number << " (" << c.text << ")" << diff;
    }
    EXPECT_EQ(failures, 0u) << "of " << cases.size() << " cases";
    EXPECT_GT(steps, cases.size());
    EXPECT_LT(unassembled, 20u);
}

}  // namespace
}  // namespace korvane::recomp::w65::test
