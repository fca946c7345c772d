// A tool run through the shell for its standard output and exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace korvane::test {

struct ToolResult {
    int status = -1;  // -1 when the tool did not exit normally
    std::string out;
};

// Runs the command line with standard error dropped.
inline ToolResult run_tool(const std::string& command) {
    ToolResult r;
    std::FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return r;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) r.out += buffer;
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace korvane::test
