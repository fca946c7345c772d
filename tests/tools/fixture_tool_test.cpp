// korvane-fixture's own command line: asked-for usage, and wrong use.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/tool_output.h"

namespace {

using Result = korvane::test::ToolResult;

// Only the tool's path is quoted; args is appended as it stands, so "tape out.zip" makes two
// arguments and "" makes none.
Result run(const std::string& args) {
    return korvane::test::run_tool(std::string("'") + KORVANE_FIXTURE + "' " + args);
}

TEST(FixtureTool, HelpPrintsUsageAndSucceeds) {
    for (const char* flag : {"--help", "-h"}) {
        const Result r = run(flag);
        EXPECT_EQ(r.status, 0) << flag;
        // rfind from position 0 can match only at the start, so nothing may be printed before the
        // usage line.
        EXPECT_EQ(r.out.rfind("usage: korvane-fixture romset <out.zip>", 0), 0u) << r.out;
    }
}

TEST(FixtureTool, WrongUseIsAnErrorOnStandardError) {
    // In turn: no command, romset without its output path, an unknown command, and --help, which
    // is refused once another argument follows it.
    for (const char* args : {"", "romset", "tape out.zip", "--help extra"}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

}  // namespace
