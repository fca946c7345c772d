#pragma once
// A program the tests start as a child process, without a shell, its output
// going to files; killed when the object goes away so a failed test leaves no
// process behind. While it runs, its threads' run-queue wait is followed.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/run_queue.h"

extern char** environ;

namespace korvane::testing {

// This process's environment as "NAME=value" entries, with `changes` applied:
// a value replaces the inherited one, an empty value removes the variable.
inline std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value.empty()) vars.erase(name);
        else vars[name] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    return entries;
}

struct ChildSpec {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;  // the whole environment; empty inherits this process's
    std::filesystem::path work;    // working folder; empty keeps this process's
    std::filesystem::path out;     // standard output; empty keeps this process's
    std::filesystem::path err;     // standard error; empty keeps this process's
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(SIGKILL); }

    bool start(const ChildSpec& spec) {
        // Everything the child needs is built before the fork.
        std::vector<char*> argv{const_cast<char*>(spec.program.c_str())};
        for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        exit_code = -1;
        pid = fork();
        if (pid < 0) return false;
        if (pid > 0) {
            run_queue.watch(pid);
            return true;
        }
        if (!spec.work.empty() && chdir(spec.work.c_str()) != 0) _exit(127);
        if (!redirect(spec.out, 1) || !redirect(spec.err, 2)) _exit(127);
        if (spec.env.empty()) execv(argv[0], argv.data());
        else execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    // True once the process has ended; `exit_code` is then its status (-1 when killed).
    bool poll() {
        if (pid < 0) return true;
        run_queue.sample();
        // Seen ended but not reaped, its main thread's figure is still there.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) return false;
            pid = -1;  // not ours to wait for
            return true;
        }
        if (info.si_pid != pid) return false;
        run_queue.read_main();
        return reap(0);
    }
    void wait() {
        while (!poll()) usleep(2000);
    }
    void stop(int signal_number) {
        if (pid < 0) return;
        kill(pid, signal_number);
        reap(0);
    }

    pid_t pid = -1;
    int exit_code = -1;
    RunQueueWait run_queue;

private:
    static bool redirect(const std::filesystem::path& file, int fd) {
        if (file.empty()) return true;
        const int f = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return f >= 0 && dup2(f, fd) >= 0;
    }
    bool reap(int options) {
        int status = 0;
        if (waitpid(pid, &status, options) != pid) return false;
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid = -1;
        return true;
    }
};

}  // namespace korvane::testing
