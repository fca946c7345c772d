// Runs korvane-player as a child process with a chosen environment and
// working folder, and collects its exit code and output.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/child_process.h"

namespace korvane::testing {

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
    RunQueueWait run_queue;  // how long the machine kept its threads from a CPU
};

// `env` entries replace the inherited ones; an empty value removes the variable.
inline RunResult run_player(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                            const std::filesystem::path& work) {
    const std::filesystem::path out_file = work / ".player-stdout", err_file = work / ".player-stderr";
    RunResult result;
    ChildProcess child;
    if (!child.start({KORVANE_PLAYER, args, environment_with(env), work, out_file, err_file})) return result;
    child.wait();
    result.exit_code = child.exit_code;
    result.run_queue = child.run_queue;
    auto slurp = [](const std::filesystem::path& file) {
        std::string text;
        if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
        return text;
    };
    result.out = slurp(out_file);
    result.err = slurp(err_file);
    std::error_code ec;
    std::filesystem::remove(out_file, ec);
    std::filesystem::remove(err_file, ec);
    return result;
}

}  // namespace korvane::testing
