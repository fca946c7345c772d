// korvane-fixture's own command line: asked-for usage, and wrong use.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Result {
    int status = -1;
    std::string out;
};

Result run(const std::string& args) {
    const std::string cmd = std::string("'") + KORVANE_FIXTURE + "' " + args + " 2>/dev/null";
    Result r;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) r.out += buffer;
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(FixtureTool, HelpPrintsUsageAndSucceeds) {
    for (const char* flag : {"--help", "-h"}) {
        const Result r = run(flag);
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out.rfind("usage: korvane-fixture romset <out.zip>", 0), 0u) << r.out;
    }
}

TEST(FixtureTool, WrongUseIsAnErrorOnStandardError) {
    for (const char* args : {"", "romset", "tape out.zip", "--help extra"}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

}  // namespace
