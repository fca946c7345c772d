// zexdoc and zexall: every group must print OK.
#include <gtest/gtest.h>

#include <string>

#include "tests/cpu/z80_zex.h"

namespace korvane::z80::testing {
namespace {

// Resumes each search just past the previous match, so occurrences do not overlap. The word must
// not be empty, or the position would never advance.
int count(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

void run_exerciser(const char* name) {
    const std::string path = std::string(KORVANE_TESTDATA) + "/zex/" + name;
    auto machine = std::make_unique<ZexMachine>();
    if (!machine->load(path, true)) GTEST_SKIP() << path << " not found";
    // The limit counts emulated T-states, so a program that never reaches its final jump still
    // returns here and fails the next assertion.
    machine->run(200'000'000'000ull);
    ASSERT_TRUE(machine->done()) << "still running after " << machine->cpu().cycles << " T-states";
    const std::string& out = machine->output();
    EXPECT_EQ(count(out, "ERROR"), 0) << out;
    // Guards against a run that ends early without printing ERROR.
    EXPECT_EQ(count(out, "OK"), 67) << out;
    EXPECT_NE(out.find("Tests complete"), std::string::npos) << out;
}

TEST(Z80Zex, Zexdoc) { run_exerciser("zexdoc.com"); }

TEST(Z80Zex, Zexall) { run_exerciser("zexall.com"); }

}  // namespace
}  // namespace korvane::z80::testing
