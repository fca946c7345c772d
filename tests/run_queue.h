#pragma once
// How long a process's threads sat ready to run while the rest of the machine
// held every CPU: Linux keeps each task's run-queue wait in its schedstat file
// (second field, ns), readable by its owner without privileges. A test paced by
// the wall clock tells by it a stall of the program from one of the machine.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace korvane::testing {

// The run-queue wait in a schedstat file, in ns; -1 when the file can't be read
// (a kernel without it, or a task gone) or holds only zeros (a kernel keeping
// no figures writes those).
inline int64_t read_run_delay(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return -1;
    unsigned long long ran = 0, waited = 0;
    const int got = std::fscanf(f, "%llu %llu", &ran, &waited);
    std::fclose(f);
    return got == 2 && (ran || waited) ? static_cast<int64_t>(waited) : -1;
}

// One child's threads, followed while it runs. A thread's figure only grows, so
// its last reading stands for it once it has ended; the main thread is read
// once more after the child exits, before it is reaped.
class RunQueueWait {
public:
    void watch(pid_t pid) {
        pid_ = pid;
        threads_.clear();
        main_ns_ = -1;
        last_sample_ = {};
    }

    // Every thread's figure now; at most every 10 ms, so a caller may poll fast.
    void sample() {
        if (pid_ <= 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_sample_ < std::chrono::milliseconds(10)) return;
        last_sample_ = now;
        const std::string dir = "/proc/" + std::to_string(pid_) + "/task";
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            const int64_t ns = read_run_delay(dir + "/" + e->d_name + "/schedstat");
            if (ns < 0) continue;
            int64_t& kept = threads_[static_cast<pid_t>(std::stol(e->d_name))];
            if (ns > kept) kept = ns;
        }
        closedir(d);
    }

    // The exited child's main thread, while it is still a zombie.
    void read_main() {
        if (pid_ <= 0) return;
        const int64_t ns = read_run_delay("/proc/" + std::to_string(pid_) + "/schedstat");
        if (ns >= 0) main_ns_ = ns;
        else if (auto it = threads_.find(pid_); it != threads_.end()) main_ns_ = it->second;
    }

    bool known() const { return main_ns_ >= 0; }
    double main_seconds() const { return static_cast<double>(main_ns_) / 1e9; }
    double all_seconds() const {
        int64_t sum = main_ns_ > 0 ? main_ns_ : 0;
        for (const auto& [tid, ns] : threads_)
            if (tid != pid_) sum += ns;
        return static_cast<double>(sum) / 1e9;
    }
    std::string describe() const {
        if (!known()) return "run-queue wait unknown";
        char text[96];
        std::snprintf(text, sizeof text, "run-queue wait %.1f ms on the main thread, %.1f ms on all %zu threads",
                      main_seconds() * 1e3, all_seconds() * 1e3, threads_.size() + (threads_.count(pid_) ? 0 : 1));
        return text;
    }

private:
    pid_t pid_ = -1;
    std::map<pid_t, int64_t> threads_;
    int64_t main_ns_ = -1;
    std::chrono::steady_clock::time_point last_sample_{};
};

}  // namespace korvane::testing
