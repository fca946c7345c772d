/*
 * Runs a text list of 65C816 cases on the shared machine and counts each case as passed, failed,
 * skipped or an accepted deviation. The file is first split into cases that hold plain strings;
 * only when a case runs are its register lines parsed, the machine loaded, the instruction
 * assembled and stepped, and the result compared. Registers must be in place before assembling,
 * because the M and X flags decide how long an immediate is. Running a case only collects
 * differences; whether they are excused is decided afterwards, against the deviation table.
 */
#include "tools/cputest/w65816_vectors.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "tools/cputest/w65816_asm.h"
#include "tools/cputest/w65816_machine.h"

namespace korvane::cputest::w65 {
namespace {

// What the cases leave unsaid, inferred from them: stack-relative cases read
// at S + offset from 01EF, direct-page and long cases imply D = 0 and DBR = 0,
// and the cases that show their code have it at 7E:8000. Memory is zero.
constexpr uint16_t kDefaultS = 0x01ef;
constexpr uint16_t kDefaultD = 0x0000;
constexpr uint8_t kDefaultDbr = 0x00;
constexpr uint8_t kCodeBank = 0x7e;
constexpr uint16_t kCodePc = 0x8000;
// A block move of 64 KiB ends well within this.
constexpr int kMaxSteps = 0x20000;

// Memory the cases rely on without listing it: the (d,X) cases whose pointer
// lies at 00:FFA0 (in the cartridge ROM of the machine they came from) all
// expect it to point at $1212.
constexpr std::pair<uint32_t, uint8_t> kAssumedMemory[] = {{0x00ffa0, 0x12}, {0x00ffa1, 0x12}};

// Where this core differs from the cases: case number, field (a trailing '*'
// covers a prefix; "*" any field that follows from the difference), reason.
constexpr const char* kDpxPageWrap =
    "emulation-mode (d,X) with D's low byte set takes the pointer's high byte from the next page "
    "(00:0300); the case wraps it within the page (00:0200)";
// The opcode member of Deviation holds a case number here, since these cases are told apart by
// number.
constexpr Deviation kDeviations[] = {
    {"0027", "*", kDpxPageWrap}, {"0074", "*", kDpxPageWrap}, {"015f", "*", kDpxPageWrap},
    {"0194", "*", kDpxPageWrap}, {"0216", "*", kDpxPageWrap}, {"02cc", "*", kDpxPageWrap},
    {"0397", "*", kDpxPageWrap}, {"046f", "*", kDpxPageWrap}, {"04e0", "*", kDpxPageWrap},
    {"0518", "*", kDpxPageWrap}, {"05d2", "*", kDpxPageWrap}, {"0621", "*", kDpxPageWrap},
};

// For a trailing '*' only the characters before it are compared: a lone "*" compares none and so
// matches any field, while "ram*" would match "ram[00ffa0]" but not "A". The search goes on after
// a row that doesn't fit, so a case may have several rows.
bool covered(const std::string& number, const std::string& field) {
    for (const Deviation& d : kDeviations) {
        if (number != d.opcode) continue;
        const std::string want = d.field;
        if (!want.empty() && want.back() == '*' ? field.compare(0, want.size() - 1, want, 0, want.size() - 1) == 0
                                                : field == want) {
            return true;
        }
    }
    return false;
}

struct Registers {
    // Index: A X Y P E S DBR D; `given` marks the ones the line names.
    uint32_t value[8] = {};
    // On the input line a register not given gets its default; on the expected line it is left
    // unchecked.
    bool given[8] = {};
    std::vector<std::pair<uint32_t, uint8_t>> mem;
};

// The order here, in kDigits, in the `value` indexes of run_case and in its `got` array must stay
// the same, as all are tied together by index alone.
constexpr const char* kNames[8] = {"A", "X", "Y", "P", "E", "S", "DBR", "D"};
constexpr int kDigits[8] = {4, 4, 4, 2, 1, 4, 2, 4};

// The '$' is optional, but at least one digit must follow it: "$" and an empty text are both
// refused. `out` is written only on success.
bool parse_hex(const std::string& text, uint32_t* out) {
    size_t at = text.empty() || text[0] != '$' ? 0 : 1;
    if (at >= text.size()) return false;
    uint32_t v = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        v = v * 16 + static_cast<uint32_t>(digit);
    }
    *out = v;
    return true;
}

// "A=$1234 X=$3456 ... S=01eb ($7effff)=$ea", after the line's label.
bool parse_registers(const std::string& line, Registers* out) {
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = word.substr(0, eq);
        uint32_t value;
        if (!parse_hex(word.substr(eq + 1), &value)) return false;
        // A key in parentheses is a memory byte rather than a register: "($7effff)=$ea" stores
        // 0xea for address 0x7effff. The length test makes sure that something stands between the
        // parentheses.
        if (key.size() > 2 && key.front() == '(' && key.back() == ')') {
            uint32_t addr;
            if (!parse_hex(key.substr(1, key.size() - 2), &addr) || addr > 0xffffff || value > 0xff) return false;
            out->mem.emplace_back(addr, static_cast<uint8_t>(value));
            continue;
        }
        const auto* name = std::find_if(std::begin(kNames), std::end(kNames), [&](const char* n) { return key == n; });
        if (name == std::end(kNames)) return false;
        const auto i = static_cast<size_t>(name - std::begin(kNames));
        out->value[i] = value;
        out->given[i] = true;
    }
    // A, X, Y, P and E are required on both lines; S, DBR and D may be left out. A case whose
    // input or expected line is absent has an empty string here and also fails this test, so it is
    // reported as malformed.
    return out->given[0] && out->given[1] && out->given[2] && out->given[3] && out->given[4];
}

// The strings are kept as read, with the blank that follows each colon; parsing waits until
// run_case.
struct Case {
    std::string number, text, input, expected;
    bool extra = false;  // needs more set-up or checks than the lines give
};

std::string after(const std::string& line, const char* label) {
    const size_t at = line.find(label);
    return at == std::string::npos ? std::string() : line.substr(at + std::string(label).size());
}

// A line starting with "Test " opens a case, and the lines after it fill in the latest one. Lines
// before the first case, and lines with none of the known labels, are ignored.
std::vector<Case> read_cases(std::istream& in) {
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Test ", 0) == 0) {
            Case c;
            const size_t colon = line.find(':');
            // In "Test 0027: ..." the colon is at 9, so 9 - 5 = 4 characters are taken: "0027".
            // The deviation table is matched against exactly this text. Without a colon the rest
            // of the line is the number and the instruction stays empty.
            c.number = line.substr(5, colon == std::string::npos ? std::string::npos : colon - 5);
            if (colon != std::string::npos) c.text = line.substr(colon + 1);
            cases.push_back(std::move(c));
        } else if (!cases.empty()) {
            Case& c = cases.back();
            if (line.find("Input:") != std::string::npos) c.input = after(line, "Input:");
            else if (line.find("Expected output:") != std::string::npos) c.expected = after(line, "Expected output:");
            else if (line.find("Additional initialization or checks") != std::string::npos) c.extra = true;
        }
    }
    return cases;
}

// Appends every difference; false when the case cannot be run at all.
bool run_case(const Case& c, std::vector<Mismatch>& out, std::string* error) {
    Registers in, want;
    if (!parse_registers(c.input, &in) || !parse_registers(c.expected, &want)) {
        *error = "malformed case";
        return false;
    }

    Machine& m = machine();
    m.clear();
    // The assumed bytes go in before the case's own, so a case that lists 00:FFA0 itself overrides
    // them.
    for (const auto& [addr, value] : kAssumedMemory) m.poke(addr, value);
    for (const auto& [addr, value] : in.mem) m.poke(addr, value);
    w65816::Cpu& cpu = m.cpu;
    cpu.a = static_cast<uint16_t>(in.value[0]);
    cpu.x = static_cast<uint16_t>(in.value[1]);
    cpu.y = static_cast<uint16_t>(in.value[2]);
    cpu.p = static_cast<uint8_t>(in.value[3]);
    cpu.e = static_cast<uint8_t>(in.value[4] & 1);
    cpu.s = in.given[5] ? static_cast<uint16_t>(in.value[5]) : kDefaultS;
    cpu.db = in.given[6] ? static_cast<uint8_t>(in.value[6]) : kDefaultDbr;
    cpu.d = in.given[7] ? static_cast<uint16_t>(in.value[7]) : kDefaultD;
    cpu.pb = kCodeBank;
    cpu.pc = kCodePc;
    // The registers as the processor can hold them: emulation widths, 8-bit
    // index high bytes clear, S in page 1.
    w65_fix_mode(&cpu);

    std::vector<uint8_t> code;
    // The widths are read after w65_fix_mode, not from the input line, because emulation mode
    // forces both to 8 bits. An "lda" immediate is two bytes long with an 8-bit accumulator and
    // three with a 16-bit one, so a wrong width would make the core read a different instruction.
    if (!w65::assemble(c.text, w65_m8(&cpu), w65_x8(&cpu), &code, error)) {
        *error = "can't assemble: " + *error;
        return false;
    }
    const uint32_t code_at = static_cast<uint32_t>(kCodeBank) << 16 | kCodePc;
    for (size_t i = 0; i < code.size(); ++i) {
        const uint32_t addr = code_at + static_cast<uint32_t>(i);
        // Code and data share one memory, and poking the code would silently replace a byte the
        // case relies on. Such a case is refused instead of run with altered data.
        for (const auto& e : in.mem) {
            if (e.first == addr) {
                *error = "the case's memory overlaps the code at " + hex_text(code_at, 6);
                return false;
            }
        }
        m.poke(addr, code[i]);
    }

    // 0x44 and 0x54 are MVP and MVN, which move one byte at a time and stay on the same PC until
    // the count in A runs out. The loop therefore steps again while PB:PC is still at the opcode:
    // A=$0002 means three bytes and so three steps. Any other instruction gets one step, even a
    // branch to itself.
    const bool block_move = code[0] == 0x44 || code[0] == 0x54;
    int steps = 0;
    do {
        cpu.step();
    } while (block_move && cpu.pb == kCodeBank && cpu.pc == kCodePc && ++steps < kMaxSteps);

    const uint32_t got[8] = {cpu.a, cpu.x, cpu.y, cpu.p, cpu.e, cpu.s, cpu.db, cpu.d};
    for (int i = 0; i < 8; ++i) {
        if (want.given[i] && got[i] != want.value[i]) {
            out.push_back({kNames[i], hex_text(want.value[i], kDigits[i]), hex_text(got[i], kDigits[i])});
        }
    }
    // Only the bytes listed on the expected line are compared; neither other writes nor bus calls
    // are looked at here.
    for (const auto& [addr, value] : want.mem) {
        if (m.mem[addr] != value) {
            out.push_back({"ram[" + hex_text(addr, 6) + "]", hex_text(value, 2), hex_text(m.mem[addr], 2)});
        }
    }
    return true;
}

}  // namespace

void run_vectors(const std::string& path, FileTotals& totals) {
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is
    // kept.
    const std::string file = path.substr(path.find_last_of('/') + 1);
    std::ifstream in(path);
    if (!in) {
        std::printf("%s: can't read the file\n", file.c_str());
        // An unreadable file, like one without cases below, counts as a failure, so that a wrong
        // path can't look like a run with nothing wrong.
        ++totals.failed;
        return;
    }
    const std::vector<Case> cases = read_cases(in);
    if (cases.empty()) {
        std::printf("%s: no cases\n", file.c_str());
        ++totals.failed;
        return;
    }
    std::vector<Mismatch> mismatches;
    for (const Case& c : cases) {
        if (c.extra) {
            ++totals.skipped;
            continue;
        }
        // Drops the blank after the colon, for messages only; the assembler gets the text with it.
        // An empty text is left alone so the pointer stays inside the string.
        const char* text = c.text.c_str() + (c.text.empty() ? 0 : 1);
        // run_case only appends, so differences left from the previous case would be charged to
        // this one.
        mismatches.clear();
        std::string error;
        if (!run_case(c, mismatches, &error)) {
            std::printf("%s: test %s (%s): %s\n", file.c_str(), c.number.c_str(), text, error.c_str());
            ++totals.failed;
            continue;
        }
        // One difference that isn't covered fails the whole case, and the first such one is
        // printed. The case counts as a deviation only if it has differences and all of them are
        // covered.
        const auto real = std::find_if(mismatches.begin(), mismatches.end(),
                                       [&](const Mismatch& x) { return !covered(c.number, x.field); });
        if (real != mismatches.end()) {
            std::printf("%s: test %s (%s): %s expected %s, got %s\n", file.c_str(), c.number.c_str(), text,
                        real->field.c_str(), real->expected.c_str(), real->actual.c_str());
            ++totals.failed;
        } else if (!mismatches.empty()) {
            ++totals.deviations;
        } else {
            ++totals.passed;
        }
    }
}

}  // namespace korvane::cputest::w65
